// The real executable and the build file it is given: only a regular file is taken, its name
// must be UTF-8, and an upload succeeds only with the very bytes it described to the store,
// whatever happens to the file meanwhile.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "store_client/profile/login_profile.h"
#include "tests/e2e/e2e_store.h"
#include "tests/e2e/orsinel_process.h"
#include "tests/peers/s3/fault_proxy.h"

namespace {

namespace fs = std::filesystem;
using e2e::Status;
using s3_test::FaultAction;
using s3_test::FaultProxy;
using s3_test::ProxiedRequest;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = std::chrono::seconds(60);
// SLICE runs ask this route for temporary S3 credentials, an upload path and a bucket; the answer
// built in AnswerAddress carries them.
constexpr char kSliceAddress[] = "/api/dms/developer-content/tem-upload-info";
// HTTP runs ask this route for a pre-signed URL. AnswerAddress points that URL back at the fake
// store under /put/<name>, so the store records the PUT itself.
constexpr char kHttpAddress[] = "/api/dms/developer-content/get-upload-url";
// Every run reports its outcome here. SetUp answers it with 200 for all tests, and
// ExpectNoOtherBytesPassed reads the last report's success flag.
constexpr char kStatusPath[] = "/api/dms/developer-content/update-upload-status";
// Both the s3rver peer in StartS3 and the SLICE address answer name this bucket.
constexpr char kBucket[] = "orsinel-builds";
// Exact output printed before the executable looks at the build file. Runs refused over the file's
// kind or name print this and then one status line.
const std::string kParsed = "Welcome orsinel\n" + Status("Loading command") +
                            Status("Loading command.") + Status("Loading command..");
// A run that notices the change must end its output with exactly this text.
const std::string kChangedFailure =
    Status("Failed to upload file.") +
    "\nerrcode:999\n\nerr_info:The file changed while it was being uploaded.\n";

// Returns the uppercase hex MD5 of the bytes, two characters per digest byte (a byte 0x0a becomes
// "0A"). It is matched against the "md5" field the executable sends with its address request.
std::string Md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char pair[3];
        // sizeof pair is 3: two hex digits and the terminator.
        std::snprintf(pair, sizeof pair, "%02X", digest[i]);
        hex += pair;
    }
    return hex;
}

// Holds a route's answer until the test lets it go.
class Gate {
  public:
    // Marks the gate as asked and wakes WaitUntilAsked. It then blocks the store's route thread
    // until Open is called or kPatience passes, and returns the answer unchanged in both cases. If
    // Open came first, it does not block at all.
    fake_store::Answer Pass(fake_store::Answer answer) {
        std::unique_lock<std::mutex> lock(mutex);
        asked = true;
        changed.notify_all();
        changed.wait_for(lock, kPatience, [this] { return open; });
        return answer;
    }
    // Returns at once if the route was already asked. It returns false if no request arrives
    // within kPatience, which the tests turn into a failed assertion.
    bool WaitUntilAsked() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kPatience, [this] { return asked; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }

  private:
    // asked and open only ever go from false to true, both under this mutex, and one condition
    // variable wakes both waiters.
    std::mutex mutex;
    std::condition_variable changed;
    bool asked = false;
    bool open = false;
};

// What happens to the build file while it is being uploaded.
struct Change {
    const char* name;
    void (*apply)(const std::string& path);
};

// Opening with in|out does not truncate. Writing 1 MiB from the middle keeps the size for the
// files used here: a 3 MiB file is overwritten from 1.5 MiB to 2.5 MiB and stays 3145728 bytes, so
// only the contents change.
void OverwriteTheMiddle(const std::string& path) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(fs::file_size(path) / 2));
    file << std::string(1 << 20, 'X');
}

// Grows the file by 1 MiB at its end and leaves every earlier byte as it was.
void Append(const std::string& path) {
    std::ofstream(path, std::ios::binary | std::ios::app) << std::string(1 << 20, 'A');
}

// Writes a same-size file of 'R' beside the build and renames it over the path. The name then
// refers to a new file, while a descriptor opened before the rename still reads the old file's
// bytes.
void ReplaceByRename(const std::string& path) {
    const std::string other = path + ".new";
    std::ofstream(other, std::ios::binary) << std::string(fs::file_size(path), 'R');
    fs::rename(other, path);
}

// Both transfer tests run every change in every mode: six uploads per test.
const Change kChanges[] = {
    {"overwrite", OverwriteTheMiddle},
    {"append", Append},
    {"rename", ReplaceByRename},
};

// word is the protocol argument given on the command line; address_path is the route that mode
// asks for its upload address.
struct Mode {
    const char* word;
    const char* address_path;
};
// OnlyAFileNameThatIsUtf8IsUploaded takes kModes[1] as the SLICE mode, so the order matters.
const Mode kModes[] = {{"HTTP", kHttpAddress}, {"SLICE", kSliceAddress}};

class BuildFileE2eTest : public e2e::StoreTest {
  protected:
    // Writes a profile holding an access token and starts the fake store. The status route is
    // answered here, so every run can report its end whatever the test does with the address
    // route.
    void SetUp() override {
        StoreTest::SetUp();
        WriteProfile(R"({"PasswordLoginOauthInfo":{"access_token":"t"}})");
        StartStore();
        store->Answer("POST", kStatusPath, {200, "{}"});
    }

    void TearDown() override {
        // Opening every gate releases any route thread still blocked in Pass before
        // StoreTest::TearDown resets the store. This also holds when an assertion ended the test
        // early.
        for (const auto& gate : gates) gate->Open();
        StoreTest::TearDown();
    }

    // s3rver behind the fault proxy, which holds the build's S3 port and takes the body of a
    // single put slowly while slow_puts is set.
    void StartS3() {
        s3_test::S3rverOptions options;
        options.bucket = kBucket;
        options.keys = {"BUILDKEY:buildsecret"};
        s3 = std::make_unique<s3_test::S3rverPeer>(options);
        // The proxy listens on the build's S3 port and forwards to s3rver's own port. The lambda
        // reads slow_puts on each request, so setting it after StartS3 still takes effect.
        proxy = std::make_unique<FaultProxy>(
            s3->Port(),
            [this](const ProxiedRequest& request) {
                return slow_puts && request.kind == "put"
                           ? FaultAction::SlowBody(256 * 1024, std::chrono::milliseconds(50))
                           : FaultAction::Forward();
            },
            e2e::S3rverAtBuildEndpoint(kBucket, {}).port);
    }

    // The address answer of the mode for a build file name; held until the gate opens when
    // there is one.
    void AnswerAddress(const Mode& mode, const std::string& name,
                       const std::shared_ptr<Gate>& gate = nullptr) {
        // The SLICE answer carries credentials matching the s3rver key, plus the apps/42/ path
        // that Landed reads under. The HTTP answer carries one URL on the store's own port ending
        // in the build's name. Each mode has its own build code.
        const std::string body =
            mode.address_path == std::string(kSliceAddress)
                ? R"({"data":{"accessKeyId":"BUILDKEY","secretAccessKey":"buildsecret",)"
                  R"("sessionToken":"s","uploadPath":"apps/42/","bucket":"orsinel-builds",)"
                  R"("region":"us-east-1","buildCode":"B-5005"}})"
                : R"({"data":{"files":["https://localhost:)" +
                      std::to_string(e2e::BuildStorePort()) + "/put/" + name +
                      R"("],"buildCode":"B-6006"}})";
        // The lambda holds its own copy of the body and a shared pointer to the gate, so the gate
        // outlives this call. Without a gate, the answer goes out at once.
        store->Route("POST", mode.address_path, [body, gate](const fake_store::RecordedRequest&) {
            const fake_store::Answer answer{200, body};
            return gate ? gate->Pass(answer) : answer;
        });
    }

    std::shared_ptr<Gate> HoldAddress(const Mode& mode, const std::string& name) {
        // The gate is also kept in gates so TearDown can open it.
        auto gate = gates.emplace_back(std::make_shared<Gate>());
        AnswerAddress(mode, name, gate);
        return gate;
    }

    // A build whose contents last changed an hour ago, as a finished build's have.
    std::string SettledBuild(const std::string& name, std::size_t size) {
        const std::string path = home->File(name);
        fake_store::WritePatternFile(path, size);
        // The contents are written first and the modification time is then set one hour back; a
        // later write or rename by a Change gives the file a newer time.
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
        return path;
    }

    // Starts the upload without waiting for it, so the test can act on the file while the child
    // runs. The appid 42 is the one under which Landed looks.
    static std::unique_ptr<test_support::ChildProcess> StartUpload(const std::string& path,
                                                                   const Mode& mode) {
        return std::make_unique<test_support::ChildProcess>(std::vector<std::string>{
            e2e::OrsinelPath(), "upload-pc-build", "-a", "42", "-d", path, mode.word});
    }

    // What reached S3 or the pre-signed URL under this name, if anything did.
    std::optional<std::string> Landed(const Mode& mode, const std::string& name) const {
        // For SLICE, the object key is the upload path plus the name. For HTTP, it is the body of
        // the last PUT the store recorded for /put/<name>. Both give nullopt when nothing arrived.
        if (mode.address_path == std::string(kSliceAddress)) {
            const std::string key = "apps/42/" + name;
            return s3->Has(key) ? std::optional<std::string>(s3->StoredObject(key)) : std::nullopt;
        }
        const auto puts = store->RequestsTo("/put/" + name);
        return puts.empty() ? std::nullopt : std::optional<std::string>(puts.back().body);
    }

    // The store was told of the file as it was before the change, and the run either failed
    // saying the file changed, or landed exactly the bytes it described.
    void ExpectNoOtherBytesPassed(const Mode& mode, const std::string& name,
                                  const std::string& original, const e2e::ProcessRun& run) {
        const std::string what = std::string(mode.word) + " " + name;
        const auto asked = store->RequestsTo(mode.address_path);
        ASSERT_FALSE(asked.empty()) << what;
        // The address request must describe the original: for a 3 MiB build, "fileSize":"3145728"
        // with the MD5 of the unchanged bytes, the size quoted as a string.
        EXPECT_THAT(asked.back().body, HasSubstr(R"("fileName":")" + name + R"(","fileSize":")" +
                                                 std::to_string(original.size()) + R"(","md5":")" +
                                                 Md5Hex(original) + "\""))
            << what;
        // UploadOutput strips the spinner frames and itself expects at least one.
        const std::string output = e2e::UploadOutput(run);
        const auto reports = store->RequestsTo(kStatusPath);
        // Both outcomes must end with a status report, so its absence fails before the exit code
        // is looked at.
        ASSERT_FALSE(reports.empty()) << what << ": the store was not told\n" << output;
        const std::string& report = reports.back().body;
        // On success the landed bytes are compared whole with the original. A run that sent
        // changed or partly changed bytes and still reported success fails here.
        if (run.exit_code == 0) {
            const std::optional<std::string> landed = Landed(mode, name);
            ASSERT_TRUE(landed) << what;
            EXPECT_TRUE(*landed == original) << what << ": other bytes reported as uploaded";
            EXPECT_THAT(report, HasSubstr(R"("success":true)")) << what;
            return;
        }
        // Any other failure, exit code or message fails too: only exit 1 with the changed-file
        // text is accepted.
        EXPECT_EQ(run.exit_code, 1) << what;
        EXPECT_THAT(output, EndsWith(kChangedFailure)) << what;
        EXPECT_THAT(report, HasSubstr(R"("success":false)")) << what;
    }

    std::unique_ptr<s3_test::S3rverPeer> s3;
    std::unique_ptr<FaultProxy> proxy;
    std::atomic<bool> slow_puts{false};
    std::vector<std::shared_ptr<Gate>> gates;
};

// The change falls between the description and the transfer: no byte of the changed file is
// sent.
TEST_F(BuildFileE2eTest, AChangeWhileTheStoreHoldsTheAddressFailsBeforeAnyByteIsSent) {
    StartS3();
    for (const Mode& mode : kModes) {
        for (const Change& change : kChanges) {
            const std::string name = std::string(mode.word) + "-held-" + change.name + ".zip";
            // 3u << 20 is 3145728 bytes.
            const std::string path = SettledBuild(name, 3u << 20);
            const std::string original = fake_store::ReadWholeFile(path);
            const std::shared_ptr<Gate> gate = HoldAddress(mode, name);
            auto child = StartUpload(path, mode);
            // The executable has computed the description and is waiting for its address, so the
            // change lands between description and transfer.
            ASSERT_TRUE(gate->WaitUntilAsked()) << name;
            change.apply(path);
            gate->Open();
            const e2e::ProcessRun run = child->Wait(std::chrono::seconds(120));
            EXPECT_EQ(run.exit_code, 1) << name;
            ExpectNoOtherBytesPassed(mode, name, original, run);
            // Nothing may land under the name even though the address was finally given.
            EXPECT_FALSE(Landed(mode, name)) << name;
        }
    }
    // Across all six runs the proxy saw no request, so no SLICE run reached S3 at all.
    EXPECT_TRUE(proxy->Requests().empty());
}

// The change falls in the middle of the transfer: the chunked PUT pauses before each chunk,
// and the proxy takes a single put's body slowly.
TEST_F(BuildFileE2eTest, AChangeDuringTheTransferNeverPassesForTheDescribedBuild) {
    StartS3();
    // Set before the first upload, so every put through the proxy in this test takes its body
    // slowly.
    slow_puts = true;
    for (const Mode& mode : kModes) {
        for (const Change& change : kChanges) {
            const std::string name = std::string(mode.word) + "-sending-" + change.name + ".zip";
            const bool http = mode.address_path == std::string(kHttpAddress);
            // Six chunks of the PUT, or sixteen slow pieces of the put.
            const std::string path = SettledBuild(name, http ? 24000000 : 4u << 20);
            const std::string original = fake_store::ReadWholeFile(path);
            AnswerAddress(mode, name);
            // Counted before the child starts, so the loop below waits for this run's own request
            // and not an earlier run's.
            const std::size_t puts_before = proxy->Requests().size();
            auto child = StartUpload(path, mode);
            if (http) {
                // HTTP puts go straight to the store and not through the proxy, so the first
                // progress line is the sign that the transfer has begun.
                ASSERT_TRUE(child->WaitForOutput("\rUpload progress: [", kPatience)) << name;
            } else {
                const Clock::time_point deadline = Clock::now() + kPatience;
                // Polls every 5 ms until the proxy records a new request or kPatience passes; the
                // assertion after it fails the run if none came.
                while (proxy->Requests().size() == puts_before && Clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                ASSERT_GT(proxy->Requests().size(), puts_before) << name;
            }
            change.apply(path);
            ExpectNoOtherBytesPassed(mode, name, original, child->Wait(std::chrono::seconds(120)));
        }
    }
}

// Nothing behind the name but a regular file is read, and looking never blocks: a FIFO would
// wait for a writer, /dev/zero never ends.
TEST_F(BuildFileE2eTest, WhatIsNoRegularFileIsRefusedAtOnce) {
    // These are the exact refusal texts for a bad path. Each case below expects one of them after
    // kParsed.
    const std::string zip_text =
        "[error]Please upload a valid *.zip file,\nThe path to the *.zip file should not "
        "contain spaces!!";
    const std::string apk_text = "[error]Please upload a valid *.apk file ";
    ASSERT_EQ(::mkfifo(home->File("fifo.zip").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(home->File("fifo.apk").c_str(), 0600), 0);
    // S_IFSOCK with mknod makes a socket node on disk that no process listens on.
    ASSERT_EQ(::mknod(home->File("socket.zip").c_str(), S_IFSOCK | 0600, 0), 0);
    fs::create_symlink("/dev/zero", home->File("zero.zip"));
    fs::create_symlink("/dev/zero", home->File("zero.apk"));
    fs::create_directory(home->File("folder.zip"));
    // text refers to zip_text or apk_text, which outlive the array.
    const struct {
        const char* command;
        const char* name;
        const char* protocol;
        const std::string& text;
    } cases[] = {
        {"upload-pc-build", "fifo.zip", "SLICE", zip_text},
        {"upload-pc-build", "zero.zip", "HTTP", zip_text},
        {"upload-pc-build", "socket.zip", "SLICE", zip_text},
        {"upload-pc-build", "folder.zip", "SLICE", zip_text},
        {"upload-apk-build", "fifo.apk", "HTTP", apk_text},
        {"upload-apk-build", "zero.apk", "SLICE", apk_text},
    };
    for (const auto& c : cases) {
        const Clock::time_point start = Clock::now();
        const e2e::ProcessRun run =
            e2e::RunOrsinel({c.command, "-a", "42", "-d", home->File(c.name), c.protocol},
                            std::chrono::seconds(30));
        // Each run is allowed 30 seconds but must finish in under five, so the refusal cannot come
        // from a timeout on a blocked open or an endless read.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << c.name;
        EXPECT_EQ(run.exit_code, 1) << c.name;
        EXPECT_EQ(run.output, kParsed + Status(c.text)) << c.name;
    }
    // No case got as far as asking the store anything.
    EXPECT_TRUE(store->Requests().empty());
}

// The name goes into the store's JSON and the S3 key, which take UTF-8 only; the folders
// around it are the local system's business.
TEST_F(BuildFileE2eTest, OnlyAFileNameThatIsUtf8IsUploaded) {
    const std::string refusal = Status("[error]The file name must be valid UTF-8.");
    // None of these names is valid UTF-8: 0xff never occurs in UTF-8, 0xe9 before 't' is a lead
    // byte without its continuation, and 0xc0 0xae is an overlong encoding.
    const struct {
        const char* command;
        std::string name;
        const char* protocol;
    } cases[] = {
        {"upload-pc-build", "build\xff.zip", "SLICE"},
        {"upload-pc-build", "latin1-\xe9t\xe9.zip", "HTTP"},
        {"upload-apk-build", "game\xc0\xae.apk", "HTTP"},
    };
    for (const auto& c : cases) {
        const std::string path = home->File(c.name);
        std::ofstream(path, std::ios::binary) << "PK";
        const e2e::ProcessRun run =
            e2e::RunOrsinel({c.command, "-a", "42", "-d", path, c.protocol});
        EXPECT_EQ(run.exit_code, 1) << c.name;
        EXPECT_EQ(run.output, kParsed + refusal) << c.name;
    }
    // The name check comes before any request to the store.
    EXPECT_TRUE(store->Requests().empty());

    // The second half shows that only the file's own name is checked: a valid UTF-8 name inside a
    // folder whose name is not UTF-8 uploads.
    StartS3();
    const Mode& slice = kModes[1];
    const std::string name = "spíel.zip";
    AnswerAddress(slice, name);
    // This folder name holds a lone 0xe9 byte, invalid as UTF-8.
    fs::create_directory(home->File("latin1-\xe9"));
    const std::string path = home->File("latin1-\xe9/" + name);
    fake_store::WritePatternFile(path, 5000);
    const e2e::ProcessRun run =
        e2e::RunOrsinel({"upload-pc-build", "-a", "42", "-d", path, slice.word});
    EXPECT_THAT(e2e::UploadOutput(run), EndsWith(e2e::Uploaded("B-5005")));
    EXPECT_EQ(run.exit_code, 0);
    // The object stored under apps/42/ plus the name must equal the file byte for byte.
    EXPECT_TRUE(s3->StoredObject("apps/42/" + name) == fake_store::ReadWholeFile(path));
}

}  // namespace
