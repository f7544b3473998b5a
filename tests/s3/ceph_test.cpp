/*
 * Tests an S3 client and its transfer manager against a real Ceph gateway, which a gtest global
 * environment starts once for the whole process and gives one bucket. Each fixture test skips when
 * the gateway program is missing, and fails when the cluster or bucket could not be made. Tests
 * upload files of a generated pattern, then read them back with raw signed GET and HEAD requests
 * and compare bytes and ETags computed locally. A single PUT's ETag is the MD5 of the body; a
 * multipart ETag is the MD5 of the part MD5s plus the part count. Some tests put a FaultProxy in
 * front of the gateway's port to refuse parts, lose an answer or count requests. CephMultipart
 * creates an upload in its SetUp so its tests drive parts, listing, completion and abort directly.
 */
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "s3/digest.h"
#include "s3/signer.h"
#include "s3/xml_messages.h"
#include "tests/peers/s3/ceph_peer.h"
#include "tests/peers/s3/fault_proxy.h"
#include "tests/s3/transfer_fixture.h"

namespace s3_test {
namespace {

using s3::TransferStatus;

// The environment creates this bucket with a literal "/builds" path, so the two names must stay
// equal.
constexpr const char* kBucket = "builds";

// Only the method and path are set; callers add headers, a body or a payload hash to the returned
// request afterwards.
RawRequest Raw(std::string method, std::string path) {
    RawRequest request;
    request.method = std::move(method);
    request.path = std::move(path);
    return request;
}

// One cluster for every test of the process: it takes many seconds to start.
class CephEnvironment : public ::testing::Environment {
  public:
    // A missing program sets skipReason and leaves peer null. Any exception while starting becomes
    // startError instead of escaping, so each test reports the cause itself.
    void SetUp() override {
        const std::string missing = CephPeer::MissingProgram();
        if (!missing.empty()) {
            skipReason = missing + " is not installed";
            return;
        }
        try {
            peer = std::make_unique<CephPeer>(ValidKey());
            // Any status but 200 counts as a start failure, with the gateway's body as the
            // message.
            const auto made = SendRaw(peer->Endpoint(), ValidKey(), Raw("PUT", "/builds"));
            if (made.status != 200) {
                startError = "cannot make the bucket: " + made.body;
            }
        } catch (const std::exception& error) {
            startError = error.what();
        }
    }
    // Destroying the peer here ties the cluster's lifetime to the whole test run rather than to
    // any one test.
    void TearDown() override { peer.reset(); }

    std::unique_ptr<CephPeer> peer;
    std::string skipReason;
    std::string startError;
};

// Registered during static initialization, so gtest runs SetUp before the first test. The raw
// pointer stays usable because gtest keeps the object it was given.
CephEnvironment* const environment = static_cast<CephEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new CephEnvironment));  // gtest owns it

// Returns the raw digest bytes, 16 for MD5, not hex; callers hex-encode them for ETags or
// base64-encode them for Content-MD5.
std::string Md5(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// pread may return fewer bytes than asked, hence the loop. An error, end of file or a failed open
// stops it, and the string shrinks to what was read: for a 10-byte file, offset 8 and size 5 give
// 2 bytes, and a missing file gives an empty string.
std::string ReadRange(const std::string& path, uint64_t offset, uint64_t size) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string bytes(size, '\0');
    std::size_t filled = 0;
    while (fd >= 0 && filled < size) {
        const ssize_t got =
            pread(fd, bytes.data() + filled, size - filled, static_cast<off_t>(offset + filled));
        if (got <= 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    if (fd >= 0) {
        close(fd);
    }
    bytes.resize(filled);
    return bytes;
}

// The MD5 of a range of the file, read a block at a time.
std::string Md5OfRange(const std::string& path, uint64_t offset, uint64_t size) {
    // The deleter frees the context on every return path.
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr);
    for (uint64_t done = 0; done < size;) {
        // Reading at most kMiB per block keeps memory flat even for 50 MiB parts. The empty-block
        // check ends the loop on a short file, which would otherwise never advance done.
        const std::string block = ReadRange(path, offset + done, std::min(size - done, kMiB));
        if (block.empty()) {
            break;
        }
        EVP_DigestUpdate(context.get(), block.data(), block.size());
        done += block.size();
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// The ETag S3 gives a multipart object: the MD5 of the parts' MD5s, and the part count.
std::string MultipartETag(const std::string& path, uint64_t fileSize, uint64_t partSize) {
    // Ceiling division: 13 MiB + 5 bytes with 5 MiB parts gives 3 parts, the last being 3 MiB + 5
    // bytes.
    const uint64_t parts = (fileSize + partSize - 1) / partSize;
    std::vector<std::string> digests(parts);
    // At least two workers, even if hardware_concurrency reports 0 or 1. Worker w takes parts w, w
    // + workers, and so on, so each slot of digests is written by one thread only. That needs no
    // lock, because the joins come before any read.
    const uint64_t workers = std::max(2U, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (uint64_t worker = 0; worker < workers; ++worker) {
        threads.emplace_back([&, worker] {
            for (uint64_t part = worker; part < parts; part += workers) {
                const uint64_t offset = part * partSize;
                // The last part is cut to fileSize - offset.
                digests[part] = Md5OfRange(path, offset, std::min(partSize, fileSize - offset));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::string joined;
    for (const std::string& digest : digests) {
        joined += digest;
    }
    // The result is quoted, as the gateway's header is, e.g. "<32 hex digits>-3" for three parts.
    return "\"" + s3::HexEncode(Md5(joined)) + "-" + std::to_string(parts) + "\"";
}

class CephGateway : public ::testing::Test {
  protected:
    // The skip is checked before startError, so a missing program skips rather than fails.
    // Endpoint() dereferences peer and is only reached once both checks have passed.
    void SetUp() override {
        if (!environment->skipReason.empty()) {
            GTEST_SKIP() << environment->skipReason;
        }
        ASSERT_TRUE(environment->startError.empty()) << environment->startError;
    }

    static std::string Endpoint() { return environment->peer->Endpoint(); }

    static s3::ClientConfiguration Configuration() {
        s3::ClientConfiguration configuration;
        configuration.endpointOverride = Endpoint();
        // One retry with a 5 ms scale factor keeps requests that are meant to be refused from
        // slowing the tests.
        configuration.retryPolicy.maxRetries = 1;
        configuration.retryPolicy.scaleFactor = std::chrono::milliseconds(5);
        return configuration;
    }

    // Files live in this test's own temporary folder. The large test passes a new seed for each
    // region it writes.
    std::string MakeFile(const std::string& name, uint64_t size, uint32_t seed = 3) {
        const std::string path = files_.Path() + "/" + name;
        WritePatternFile(path, size, seed);
        return path;
    }

    // The key is URI-encoded for the path, so keys with spaces, reserved characters or UTF-8 reach
    // the same object the client wrote.
    static std::string ObjectPath(const std::string& key) {
        return "/" + std::string(kBucket) + "/" + s3::UriEncode(key, true);
    }

    // range is the text after "bytes=", e.g. "0-1048575"; an empty range asks for the whole
    // object.
    static http::HttpResponse Get(const std::string& key, const std::string& range = "") {
        RawRequest request = Raw("GET", ObjectPath(key));
        if (!range.empty()) {
            request.headers.emplace_back("Range", "bytes=" + range);
        }
        return SendRaw(Endpoint(), ValidKey(), request);
    }

    static http::HttpResponse Head(const std::string& key) {
        return SendRaw(Endpoint(), ValidKey(), Raw("HEAD", ObjectPath(key)));
    }

    // Ends the transfer's wait with a failure instead of hanging the whole run.
    static TransferStatus Wait(const s3::TransferHandle& handle, std::chrono::seconds limit) {
        // Polls every 20 ms and returns the first status past NOT_STARTED or IN_PROGRESS. At the
        // deadline the failure is recorded first, then abort ends the whole process, all remaining
        // tests included.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const TransferStatus status = handle.GetStatus();
            if (status != TransferStatus::NOT_STARTED && status != TransferStatus::IN_PROGRESS) {
                return status;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the transfer did not end within " << limit.count() << " s";
                std::abort();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // A fresh folder for each test, so file names can repeat across tests.
    test_support::TempFolder files_;
};

// Opens the file on each call and wraps the byte slice [offset, offset + size) as a request body.
s3::Payload Range(const std::string& path, uint64_t offset, uint64_t size) {
    return s3::Payload::FromFile(platform::RegularFile::Open(path), offset, size);
}

TEST_F(CephGateway, PutsSignedWithThePayloadHashArriveUnderTheirKeys) {
    const std::string path = MakeFile("small.apk", 300 * 1024 + 7);
    const s3::Client client(std::make_shared<SwitchableProvider>(ValidKey()), Configuration());
    // Three keys: a plain one, one full of characters that must be percent-encoded, and one in
    // UTF-8.
    for (const std::string key : {"builds/1/plain.apk", "builds/2/a b+c%d~e=f&g;h.apk",
                                  "builds/3/\xC3\xBC\xC3\x9F \xE2\x82\xAC.apk"}) {
        SCOPED_TRACE(key);
        const auto put = client.PutObject({kBucket,
                                           key,
                                           "application/vnd.android.package-archive",
                                           "",
                                           {},
                                           Range(path, 0, 300 * 1024 + 7),
                                           {}});
        ASSERT_TRUE(put.IsSuccess())
            << put.GetError().GetExceptionName() << ": " << put.GetError().GetMessage();
        // A single PUT's ETag is the quoted hex MD5 of the whole body.
        EXPECT_EQ(put.GetResult().eTag, "\"" + s3::HexEncode(Md5(ReadWholeFile(path))) + "\"");
        const auto stored = Get(key);
        EXPECT_EQ(stored.status, 200);
        // Using == inside EXPECT_TRUE keeps a mismatch from printing two 300 KiB bodies.
        EXPECT_TRUE(stored.body == ReadWholeFile(path));
    }
}

TEST_F(CephGateway, PayloadHashAndContentMd5AreChecked) {
    struct Case {
        const char* name;
        std::string payloadHash;
        std::string contentMd5;
        const char* code;
    };
    const std::string body = "the build's bytes";
    // Each case sends the correct body with exactly one wrong digest. The gateway must name which
    // check failed.
    const Case cases[] = {
        {"wrong payload hash", s3::HexEncode(s3::Sha256("other bytes")), "",
         "XAmzContentSHA256Mismatch"},
        {"wrong Content-MD5", "", s3::Base64Encode(Md5("other bytes")), "BadDigest"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawRequest request = Raw("PUT", "/builds/refused");
        request.body = body;
        request.payloadHash = c.payloadHash;
        if (!c.contentMd5.empty()) {
            request.headers.emplace_back("Content-MD5", c.contentMd5);
        }
        const auto answer = SendRaw(Endpoint(), ValidKey(), request);
        EXPECT_EQ(answer.status, 400);
        const auto error = s3::ParseErrorXml(answer.body);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, c.code);
    }
    // Neither refused PUT may leave an object behind.
    EXPECT_EQ(Head("refused").status, 404);
}

// Signs with the valid key; the first time, it first runs `once`: the body is hashed by then and
// not yet sent.
class SigningHook : public s3::CredentialsProvider {
  public:
    explicit SigningHook(std::function<void()> once) : once_(std::move(once)) {}
    s3::Credentials GetCredentials() override {
        // std::exchange empties once_ before the call, so the hook runs on the first signing only;
        // retries and later requests just get the key.
        if (once_) std::exchange(once_, nullptr)();
        return ValidKey();
    }

  private:
    std::function<void()> once_;
};

// Over plain HTTP the payload hash is checked before Content-MD5.
TEST_F(CephGateway, BodyChangedAfterHashingIsRefusedAndNotStored) {
    constexpr uint64_t kSize = 4 * kMiB;
    const std::string path = MakeFile("changing.zip", kSize);
    // Once the body is hashed, the rest of the file changes under the sender.
    const auto changeTheTail = [&path] {
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        const std::string junk(kMiB, 'x');
        // Overwrites the last MiB of the 4 MiB file, offset 3 MiB, with 'x' bytes after the hash
        // was computed, so the bytes sent no longer match the signed hash.
        EXPECT_EQ(pwrite(fd, junk.data(), junk.size(), 3 * kMiB), kMiB);
        close(fd);
    };
    const s3::Client client(std::make_shared<SigningHook>(changeTheTail), Configuration());
    const auto put = client.PutObject(
        {kBucket, "changing.zip", "application/zip", "", {}, Range(path, 0, kSize), {}});
    ASSERT_FALSE(put.IsSuccess());
    EXPECT_EQ(put.GetError().GetExceptionName(), "XAmzContentSHA256Mismatch");
    EXPECT_EQ(put.GetError().GetResponseCode(), 400);
    // A hash mismatch must come back as non-retryable, or the client would resend the same changed
    // file.
    EXPECT_FALSE(put.GetError().ShouldRetry());
    EXPECT_EQ(Head("changing.zip").status, 404);
}

TEST_F(CephGateway, TransferManagerCompletesPartsInOrderWithTheTemplateHeaders) {
    // With 5 MiB buffers, 13 MiB + 5 bytes splits into 3 parts, the last being 3 MiB + 5 bytes.
    constexpr uint64_t kSize = 13 * kMiB + 5;
    const std::string path = MakeFile("three.zip", kSize);
    TransferSetup setup;
    setup.bufferSize = 5 * kMiB;
    setup.heapSize = 10 * kMiB;  // two of the three parts at once
    Transfer transfer(Endpoint(), std::make_shared<SwitchableProvider>(ValidKey()), setup);
    const auto handle =
        transfer.Manager().UploadFile(platform::RegularFile::Open(path), path, kBucket,
                                      "builds/7/three.zip", "application/zip", {});
    ASSERT_EQ(Wait(*handle, std::chrono::seconds(60)), TransferStatus::COMPLETED)
        << handle->GetLastError().GetExceptionName() << ": " << handle->GetLastError().GetMessage();
    EXPECT_TRUE(handle->IsMultipart());
    EXPECT_EQ(handle->GetBytesTransferred(), kSize);
    // Progress must reach the total exactly and never pass it, even with parts running
    // concurrently.
    EXPECT_EQ(transfer.log.highestProgress.load(), kSize);
    EXPECT_FALSE(transfer.log.progressAboveTotal.load());
    EXPECT_TRUE(transfer.log.Errors().empty());

    const auto head = Head("builds/7/three.zip");
    ASSERT_EQ(head.status, 200);
    // The expected ETag is recomputed from the file with the same 5 MiB part size the transfer
    // used.
    EXPECT_EQ(head.Header("etag"), MultipartETag(path, kSize, 5 * kMiB));
    EXPECT_EQ(head.Header("content-length"), std::to_string(kSize));
    EXPECT_EQ(head.Header("cache-control"), "public, max-age=31536000");
    EXPECT_EQ(head.Header("content-type"), "application/zip");
    EXPECT_TRUE(Get("builds/7/three.zip").body == ReadWholeFile(path));
}

TEST_F(CephGateway, UploadAboveFourGiBArrivesWhole) {
    constexpr uint64_t kFourGiB = uint64_t{1} << 32;
    // 4 GiB + 2 MiB + 321 bytes, so sizes, offsets and part numbers all pass the 32-bit limit.
    constexpr uint64_t kSize = kFourGiB + 2 * kMiB + 321;
    constexpr uint64_t kPart = 50 * kMiB;
    const std::string path = files_.Path() + "/huge.zip";
    // Sparse but for data around every offset a 32-bit size or position would break.
    const uint64_t regions[] = {0, (kFourGiB / 2) - kMiB / 2, kFourGiB - kMiB / 2, kSize - kMiB};
    {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        // ftruncate gives the full size as a sparse file whose gaps read back as zeros.
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kSize)), 0);
        uint32_t seed = 11;
        for (const uint64_t offset : regions) {
            // Each region's bytes come from a 1 MiB pattern file with its own seed; the same
            // "region" file is rewritten on each pass.
            const std::string pattern = MakeFile("region", kMiB, seed++);
            const std::string bytes = ReadWholeFile(pattern);
            ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
                      static_cast<ssize_t>(kMiB));
        }
        close(fd);
    }

    TransferSetup setup;
    setup.bufferSize = kPart;
    // Ten 50 MiB buffers, 500 MiB in all, feeding 25 threads.
    setup.heapSize = 10 * kPart;
    setup.threads = 25;
    setup.inactivity = std::chrono::seconds(30);
    Transfer transfer(Endpoint(), std::make_shared<SwitchableProvider>(ValidKey()), setup);
    const auto handle = transfer.Manager().UploadFile(
        platform::RegularFile::Open(path), path, kBucket, "builds/huge.zip", "application/zip", {});
    ASSERT_EQ(Wait(*handle, std::chrono::seconds(240)), TransferStatus::COMPLETED)
        << handle->GetLastError().GetExceptionName() << ": " << handle->GetLastError().GetMessage();
    EXPECT_EQ(handle->GetBytesTotalSize(), kSize);
    EXPECT_EQ(handle->GetBytesTransferred(), kSize);
    EXPECT_EQ(transfer.log.highestProgress.load(), kSize);
    EXPECT_FALSE(transfer.log.progressAboveTotal.load());

    // Size and the digest of every part's digest prove the whole arrived; the regions
    // prove the bytes sit where they belong.
    const auto head = Head("builds/huge.zip");
    ASSERT_EQ(head.status, 200);
    EXPECT_EQ(head.Header("content-length"), std::to_string(kSize));
    EXPECT_EQ(head.Header("etag"), MultipartETag(path, kSize, kPart));
    // (4098 MiB + 321) / 50 MiB is 81, so at least 81 full parts plus the short last one: 82
    // parts.
    EXPECT_GT(kSize / kPart, 80U);
    for (const uint64_t offset : regions) {
        SCOPED_TRACE(offset);
        const auto stored = Get("builds/huge.zip",
                                std::to_string(offset) + "-" + std::to_string(offset + kMiB - 1));
        // A ranged GET answers 206 with only the requested MiB.
        EXPECT_EQ(stored.status, 206);
        EXPECT_TRUE(stored.body == ReadRange(path, offset, kMiB));
    }
}

uint16_t GatewayPort() {
    const std::string endpoint = environment->peer->Endpoint();
    // Takes the digits after the last ':', e.g. "host:7480" gives 7480; std::stoi throws if none
    // follow.
    return static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
}

TEST_F(CephGateway, FailedUploadIsAbortedAndARetryStartsAfresh) {
    constexpr uint64_t kSize = 11 * kMiB;
    const std::string path = MakeFile("aborted.zip", kSize);
    std::atomic<bool> refuseParts{true};
    // Every part request gets a 403 while refuseParts is set. It is atomic because the proxy reads
    // it on its own thread while the test writes it.
    FaultProxy proxy(GatewayPort(), [&refuseParts](const ProxiedRequest& request) {
        return request.kind == "part" && refuseParts ? FaultAction::Answer(403, "AccessDenied")
                                                     : FaultAction::Forward();
    });
    TransferSetup setup;
    setup.bufferSize = 5 * kMiB;
    // 11 MiB in 5 MiB buffers gives 3 parts, and 15 MiB of heap holds all of them at once.
    setup.heapSize = 15 * kMiB;
    Transfer transfer(proxy.Endpoint(), std::make_shared<SwitchableProvider>(ValidKey()), setup);
    const auto handle =
        transfer.Manager().UploadFile(platform::RegularFile::Open(path), path, kBucket,
                                      "builds/aborted.zip", "application/zip", {});
    ASSERT_EQ(Wait(*handle, std::chrono::seconds(60)), TransferStatus::FAILED);
    const std::string uploadId = handle->GetMultipartUploadId();
    ASSERT_FALSE(uploadId.empty());

    ASSERT_TRUE(transfer.Manager().AbortMultipartUpload(handle));
    // After the abort, the old upload id must be unknown to the gateway, hence 404.
    const auto listed = transfer.Client().ListParts({kBucket, "builds/aborted.zip", uploadId});
    ASSERT_FALSE(listed.IsSuccess());
    EXPECT_EQ(listed.GetError().GetResponseCode(), 404);

    // Parts are let through again before the retry; the retry must open a new upload, so its id
    // differs.
    refuseParts = false;
    transfer.Manager().RetryUpload(path, handle);
    ASSERT_EQ(Wait(*handle, std::chrono::seconds(60)), TransferStatus::COMPLETED)
        << handle->GetLastError().GetExceptionName() << ": " << handle->GetLastError().GetMessage();
    EXPECT_NE(handle->GetMultipartUploadId(), uploadId);
    EXPECT_TRUE(Get("builds/aborted.zip").body == ReadWholeFile(path));
}

// The gateway carries out the completion; the client never hears it and sends it again, which
// Ceph 16 answers as done where S3 may find no such upload.
TEST_F(CephGateway, ACompletionWhoseAnswerWasLostEndsComplete) {
    constexpr uint64_t kSize = 7 * kMiB;
    const std::string path = MakeFile("lost.zip", kSize);
    // Only the first completion loses its answer; its retry is forwarded.
    FaultProxy proxy(GatewayPort(), [](const ProxiedRequest& request) {
        return request.kind == "complete" && request.attempt == 1 ? FaultAction::LoseAnswer()
                                                                  : FaultAction::Forward();
    });
    TransferSetup setup;
    setup.bufferSize = 5 * kMiB;
    Transfer transfer(proxy.Endpoint(), std::make_shared<SwitchableProvider>(ValidKey()), setup);
    const auto handle = transfer.Manager().UploadFile(
        platform::RegularFile::Open(path), path, kBucket, "builds/lost.zip", "application/zip", {});
    ASSERT_EQ(Wait(*handle, std::chrono::seconds(60)), TransferStatus::COMPLETED)
        << handle->GetLastError().GetExceptionName() << ": " << handle->GetLastError().GetMessage();
    // At least five requests: the creation, two parts (7 MiB in 5 MiB buffers) and two
    // completions.
    EXPECT_GE(proxy.Requests().size(), 5u);
    EXPECT_TRUE(Get("builds/lost.zip").body == ReadWholeFile(path));
}

// The gateway refuses a request signed more than 15 minutes from its own time.
TEST_F(CephGateway, AClockFarOffIsSetByTheGatewaysRefusal) {
    constexpr uint64_t kSize = 11 * kMiB;
    const std::string path = MakeFile("skewed.zip", kSize);
    TransferSetup setup;
    setup.bufferSize = 5 * kMiB;
    setup.heapSize = 15 * kMiB;
    setup.maxRetries = 1;
    // The client's clock runs 20 minutes ahead, past the gateway's 15-minute limit.
    setup.clock = [] { return std::chrono::system_clock::now() + std::chrono::minutes(20); };
    FaultProxy proxy(GatewayPort(), nullptr);  // counts the requests
    Transfer transfer(proxy.Endpoint(), std::make_shared<SwitchableProvider>(ValidKey()), setup);
    const auto handle =
        transfer.Manager().UploadFile(platform::RegularFile::Open(path), path, kBucket,
                                      "builds/skewed.zip", "application/zip", {});
    ASSERT_EQ(Wait(*handle, std::chrono::seconds(60)), TransferStatus::COMPLETED)
        << handle->GetLastError().GetExceptionName() << ": " << handle->GetLastError().GetMessage();
    EXPECT_TRUE(transfer.log.Errors().empty());
    // Only the first request was refused.
    EXPECT_EQ(proxy.Requests().size(), 2u + 3u + 1u);
    EXPECT_TRUE(Get("builds/skewed.zip").body == ReadWholeFile(path));
}

class CephMultipart : public CephGateway {
  protected:
    // A failed ASSERT in the base SetUp only returns from that function, so skip and fatal failure
    // are checked here before the upload is created.
    void SetUp() override {
        CephGateway::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        client_ = std::make_unique<s3::Client>(std::make_shared<SwitchableProvider>(ValidKey()),
                                               Configuration());
        path_ = MakeFile("parts.bin", 11 * kMiB);
        const auto created = client_->CreateMultipartUpload({kBucket, key_, "", "", {}});
        ASSERT_TRUE(created.IsSuccess()) << created.GetError().GetMessage();
        // Every test of this fixture works inside this one upload.
        uploadId_ = created.GetResult().uploadId;
    }

    // Uploads bytes [offset, offset + size) of the fixture's file as part number `number`.
    s3::Outcome<s3::UploadPartResult> Part(int number, uint64_t offset, uint64_t size) {
        return client_->UploadPart(
            {kBucket, key_, uploadId_, number, Range(path_, offset, size), {}});
    }

    // Tests compare the exception name with the S3 error code the gateway sent.
    std::string ErrorOf(const s3::Error& error) { return error.GetExceptionName(); }

    // Built when the fixture is constructed, while the current test is already set, so each test
    // uses its own key.
    const std::string key_ =
        std::string("builds/") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::unique_ptr<s3::Client> client_;
    std::string path_;
    std::string uploadId_;
};

TEST_F(CephMultipart, PartsAreListedAndCompletionChecksTheirETags) {
    // Sent out of order, as concurrent parts may arrive.
    const auto second = Part(2, 5 * kMiB, 6 * kMiB);
    const auto first = Part(1, 0, 5 * kMiB);
    ASSERT_TRUE(first.IsSuccess() && second.IsSuccess());

    const auto listed = client_->ListParts({kBucket, key_, uploadId_});
    ASSERT_TRUE(listed.IsSuccess()) << listed.GetError().GetMessage();
    // Listing returns the parts ordered by number, even though part 2 was sent first.
    ASSERT_EQ(listed.GetResult().parts.size(), 2U);
    EXPECT_EQ(listed.GetResult().parts[0].partNumber, 1);
    EXPECT_EQ(listed.GetResult().parts[0].eTag, first.GetResult().eTag);
    EXPECT_EQ(listed.GetResult().parts[0].size, 5 * kMiB);
    EXPECT_EQ(listed.GetResult().parts[1].partNumber, 2);
    EXPECT_EQ(listed.GetResult().parts[1].eTag, second.GetResult().eTag);
    EXPECT_EQ(listed.GetResult().parts[1].size, 6 * kMiB);

    const s3::CompletedPart one{1, first.GetResult().eTag};
    const s3::CompletedPart two{2, second.GetResult().eTag};
    const struct {
        const char* name;
        std::vector<s3::CompletedPart> parts;
        const char* code;
    } refused[] = {
        {"wrong ETag", {one, {2, first.GetResult().eTag}}, "InvalidPart"},
        {"never uploaded", {one, two, {3, two.eTag}}, "InvalidPart"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const auto outcome = client_->CompleteMultipartUpload({kBucket, key_, uploadId_, c.parts});
        ASSERT_FALSE(outcome.IsSuccess());
        EXPECT_EQ(ErrorOf(outcome.GetError()), c.code);
    }

    // Refused completions leave the upload open, so the correct list still completes it.
    const auto completed = client_->CompleteMultipartUpload({kBucket, key_, uploadId_, {one, two}});
    ASSERT_TRUE(completed.IsSuccess()) << completed.GetError().GetMessage();
    // Ceph 16 leaves the answer's ETag empty; the stored object carries it.
    const std::string partDigests =
        Md5OfRange(path_, 0, 5 * kMiB) + Md5OfRange(path_, 5 * kMiB, 6 * kMiB);
    // Two parts, so the ETag ends in "-2".
    EXPECT_EQ(Head(key_).Header("etag"), "\"" + s3::HexEncode(Md5(partDigests)) + "-2\"");
    EXPECT_TRUE(Get(key_).body == ReadWholeFile(path_));
}

TEST_F(CephMultipart, PartBelowTheMinimumSizeIsTooSmallUnlessLast) {
    // Both parts are 1 MiB. The last part may be that small, but part 1 is not last, so completion
    // must fail.
    const auto first = Part(1, 0, kMiB);
    const auto second = Part(2, kMiB, kMiB);
    ASSERT_TRUE(first.IsSuccess() && second.IsSuccess());
    const auto outcome = client_->CompleteMultipartUpload(
        {kBucket, key_, uploadId_, {{1, first.GetResult().eTag}, {2, second.GetResult().eTag}}});
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(ErrorOf(outcome.GetError()), "EntityTooSmall");
}

TEST_F(CephMultipart, AbortedUploadIsGone) {
    ASSERT_TRUE(Part(1, 0, 5 * kMiB).IsSuccess());
    const auto aborted = client_->AbortMultipartUpload({kBucket, key_, uploadId_});
    ASSERT_TRUE(aborted.IsSuccess()) << aborted.GetError().GetMessage();

    const auto listed = client_->ListParts({kBucket, key_, uploadId_});
    ASSERT_FALSE(listed.IsSuccess());
    // Ceph 16 names the missing upload NoSuchKey here, where S3 says NoSuchUpload.
    EXPECT_THAT(ErrorOf(listed.GetError()), ::testing::AnyOf("NoSuchUpload", "NoSuchKey"));
    EXPECT_EQ(listed.GetError().GetResponseCode(), 404);
    // After the abort, uploading a part and aborting again must both find no upload, and no object
    // may have been created.
    const auto part = Part(2, 5 * kMiB, 5 * kMiB);
    ASSERT_FALSE(part.IsSuccess());
    EXPECT_EQ(ErrorOf(part.GetError()), "NoSuchUpload");
    const auto again = client_->AbortMultipartUpload({kBucket, key_, uploadId_});
    ASSERT_FALSE(again.IsSuccess());
    EXPECT_EQ(ErrorOf(again.GetError()), "NoSuchUpload");
    EXPECT_EQ(Head(key_).status, 404);
}

}  // namespace
}  // namespace s3_test
