// The release build of orsinel, whose store is a plain host name on port 443 and whose S3
// requests go to Amazon's own endpoints, run where a private /etc/hosts leads exactly those
// names to loopback: the fake store answers there, and a Ceph RADOS Gateway serves the S3
// domains, both over TLS with certificates of a test CA. Only the host names that the right
// request style uses are listed, and the certificates name only them, so a request in the
// wrong style finds no server. Runs through private_hosts.sh.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "store_client/profile/login_profile.h"
#include "tests/e2e/e2e_store.h"
#include "tests/e2e/orsinel_process.h"
#include "tests/peers/fake_store/fake_store.h"
#include "tests/peers/fake_store/test_environment.h"
#include "tests/peers/s3/ceph_peer.h"
#include "tests/support/child_process.h"

namespace {

using e2e::Status;
using e2e::Uploaded;
using e2e::UploadOutput;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The release build's store host, which the private hosts file sends to kStoreAddress.
constexpr char kStoreHost[] = ORSINEL_RELEASE_STORE_HOST;
constexpr char kUploadHost[] = "uploads.store.test";
// All three addresses are on loopback. Using separate addresses lets the gateway serve two
// different certificates on the same port 443.
constexpr char kStoreAddress[] = "127.0.0.1";  // where the fake store listens
constexpr char kS3Address[] = "127.0.0.2";     // the gateway, with the test CA's certificate
constexpr char kRogueAddress[] = "127.0.0.3";  // the gateway, with another CA's certificate
constexpr char kUser[] = "dev@orsinel.io";
constexpr char kPassword[] = "s3cret-Pass";
constexpr char kToken[] = "fake-access-token";

// Where the store sends a "SLICE" build, and the one host name its requests may use.
struct Destination {
    const char* region;
    const char* bucket;
    const char* host;
    const char* address;
};
// A virtual-hosted name: the bucket, then "s3", the region and Amazon's domain.
const Destination kUsEast{"us-east-1", "orsinel-builds",
                          "orsinel-builds.s3.us-east-1.amazonaws.com", kS3Address};
const Destination kEuWest{"eu-west-1", "orsinel-eu", "orsinel-eu.s3.eu-west-1.amazonaws.com",
                          kS3Address};
// A name with dots cannot sit under the wildcard certificate: path-style on the regional host.
const Destination kDotted{"us-west-2", "builds.orsinel.example", "s3.us-west-2.amazonaws.com",
                          kS3Address};
// China's regions use the amazonaws.com.cn domain, and the gateway certificate carries its own
// wildcard for it.
const Destination kChina{"cn-north-1", "orsinel-cn", "orsinel-cn.s3.cn-north-1.amazonaws.com.cn",
                         kS3Address};
// This destination is served at kRogueAddress with a certificate from rogue_ca, which a run trusts
// only when SSL_CERT_FILE names both CAs.
const Destination kUntrusted{"ap-south-1", "orsinel-rogue",
                             "orsinel-rogue.s3.ap-south-1.amazonaws.com", kRogueAddress};
// This list drives the hosts file, the gateway's host names and bucket creation, so a new
// destination is added here.
const Destination* const kDestinations[] = {&kUsEast, &kEuWest, &kDotted, &kChina, &kUntrusted};

// These are the gateway account's keys; GrantUploadTo hands the same key and secret to orsinel as
// its upload credentials.
const s3::Credentials kGatewayUser{"RELEASEKEY", "releasesecret", "", {}};
// Files larger than 50 MiB are expected to go up in parts. For example, kPartSize + 123457 bytes
// gives two parts and an ETag ending in "-2".
constexpr std::size_t kPartSize = 52428800;

// The banner and three frames, as e2e::CommandParsed builds them.
const std::string kLoginParsed = "Welcome orsinel\n" + Status("Loading command") +
                                 Status("Loading command.") + Status("Loading command..");
// The fourth frame, drawn before the upload address is requested.
const std::string kAddressRequested = Status("Loading command...");
// Printed from the task loop while the transfer already runs, so its place varies.
const std::string kAddressReady = Status("Get the upload address successfully.");

// Device and inode are compared, so a second name for the same file counts as equal; both stat
// calls must succeed.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::string HostsFile() {
    std::string hosts = "127.0.0.1 localhost\n";
    hosts += std::string(kStoreAddress) + " " + kStoreHost + " " + kUploadHost + "\n";
    for (const Destination* destination : kDestinations) {
        hosts += std::string(destination->address) + " " + destination->host + "\n";
    }
    return hosts;
}

// The certificates of the peers: the store's, the gateway's (wildcards as Amazon's own), and
// one for the untrusted host from a CA that no run trusts.
std::vector<fake_store::LeafCertificate> Certificates() {
    // Each entry holds a leaf name, the CA that signs it, and the leaf's subject alternative
    // names. LeafCert and LeafKey look these up by the leaf name.
    return {
        {"store", "ca", std::string("DNS:") + kStoreHost + ",DNS:" + kUploadHost},
        {"s3", "ca",
         "DNS:*.s3.us-east-1.amazonaws.com,DNS:*.s3.eu-west-1.amazonaws.com,"
         "DNS:s3.us-west-2.amazonaws.com,DNS:*.s3.cn-north-1.amazonaws.com.cn"},
        {"untrusted_s3", "rogue_ca", "DNS:*.s3.ap-south-1.amazonaws.com"},
    };
}

// The regional domains under which the gateway serves buckets, both styles.
std::string GatewayHostnames() {
    // The leading bucket label is stripped, so "orsinel-builds.s3.us-east-1.amazonaws.com" becomes
    // "s3.us-east-1.amazonaws.com". kDotted's host has no bucket label and stays as it is. The
    // names are joined by blanks and end in a trailing blank.
    std::string names;
    for (const Destination* destination : kDestinations) {
        std::string host = destination->host;
        const std::string bucket_label = std::string(destination->bucket) + ".";
        if (host.rfind(bucket_label, 0) == 0) host.erase(0, bucket_label.size());
        names += host + " ";
    }
    return names;
}

std::string GatewayFrontends(const fake_store::TestCa& ca) {
    // Two TLS endpoints on port 443 are described: kS3Address with the test CA's "s3" leaf, and
    // kRogueAddress with the "untrusted_s3" leaf.
    return std::string(" ssl_endpoint=") + kS3Address +
           ":443 ssl_certificate=" + ca.LeafCert("s3") + " ssl_private_key=" + ca.LeafKey("s3") +
           ", beast ssl_endpoint=" + kRogueAddress +
           ":443 ssl_certificate=" + ca.LeafCert("untrusted_s3") +
           " ssl_private_key=" + ca.LeafKey("untrusted_s3");
}

// The test CA, the private host names and the gateway, once for the whole run: the gateway
// takes many seconds to start.
class ReleasePeers : public ::testing::Environment {
  public:
    void SetUp() override {
        const char* private_hosts = std::getenv("ORSINEL_PRIVATE_HOSTS");
        // Setting problem fails every test at its SetUp instead of skipping it. The hosts file is
        // written only when it is /etc/hosts itself.
        if (private_hosts == nullptr || !SameFile(private_hosts, "/etc/hosts")) {
            problem = "/etc/hosts is not private: run through tests/e2e/release/private_hosts.sh";
            return;
        }
        // The names are written before anything in the run resolves them.
        std::ofstream(private_hosts) << HostsFile();
        const std::string missing = s3_test::CephPeer::MissingProgram();
        if (!missing.empty()) {
            // A missing gateway program skips the tests rather than failing them.
            skip_reason = missing + " is not installed";
            return;
        }
        try {
            ca = std::make_unique<fake_store::TestCa>(Certificates());
            ca->TrustInThisProcess();
            // These variables must be set before the CephPeer below is constructed.
            setenv("CEPH_PEER_FRONTENDS", GatewayFrontends(*ca).c_str(), 1);
            setenv("CEPH_PEER_HOSTNAMES", GatewayHostnames().c_str(), 1);
            gateway = std::make_unique<s3_test::CephPeer>(kGatewayUser);
            for (const Destination* destination : kDestinations) {
                s3_test::RawRequest make;
                make.method = "PUT";
                make.path = std::string("/") + destination->bucket;
                // A failure overwrites problem, so only the last bucket that could not be made is
                // named.
                if (SendRaw(gateway->Endpoint(), kGatewayUser, make).status != 200) {
                    problem = std::string("cannot make the bucket ") + destination->bucket;
                }
            }
        } catch (const std::exception& error) {
            // Any exception during setup becomes a problem, which fails every test.
            problem = error.what();
        }
    }
    void TearDown() override {
        gateway.reset();
        ca.reset();
    }

    std::unique_ptr<fake_store::TestCa> ca;
    std::unique_ptr<s3_test::CephPeer> gateway;
    std::string problem;
    std::string skip_reason;
};

// Google Test takes ownership of the environment; the pointer is kept so that tests can read its
// fields.
ReleasePeers* const peers =
    static_cast<ReleasePeers*>(::testing::AddGlobalTestEnvironment(new ReleasePeers));

class ReleaseE2eTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(peers->problem, "");
        if (!peers->skip_reason.empty()) GTEST_SKIP() << peers->skip_reason;
        home = std::make_unique<test_support::TempFolder>();
        fake_store::UsePrivateUserFolders(*home);
        // The store answers on port 443, the release build's port, so the Host header it records
        // carries no port.
        store = std::make_unique<fake_store::FakeStore>(peers->ca->LeafCert("store"),
                                                        peers->ca->LeafKey("store"), 443);
        store->SetAccount({kUser, kPassword});
        // Every upload reports its status here; StatusReports reads back the bodies of those
        // requests.
        store->Answer("POST", "/api/dms/developer-content/update-upload-status", {200, "{}"});
    }
    void TearDown() override {
        store.reset();
        home.reset();
    }

    // This runs the release executable rather than the one RunOrsinel starts. The child takes its
    // environment from this process, SSL_CERT_FILE included.
    static e2e::ProcessRun Run(const std::vector<std::string>& arguments,
                               std::chrono::seconds limit = std::chrono::seconds(120)) {
        std::vector<std::string> argv{ORSINEL_RELEASE_EXECUTABLE};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return test_support::RunProgram(argv, limit);
    }

    // A failed ASSERT here returns only from SignIn, not from the calling test.
    static void SignIn() {
        const e2e::ProcessRun run = Run({"login", "-u", kUser, "-p", kPassword});
        ASSERT_EQ(run.exit_code, 0) << run.output;
        ASSERT_EQ(ReadAccessToken(), kToken);
    }

    // An address route that answers only the stored token, as the store does.
    void ServeAddress(const std::string& path, const std::string& body) {
        // The route answers 200 only with the bearer token issued at login, and 401 otherwise.
        store->Route("POST", path, [body](const fake_store::RecordedRequest& request) {
            if (request.Header("Authorization") != std::string("bearer ") + kToken) {
                return fake_store::Answer{401, "{}"};
            }
            return fake_store::Answer{200, body};
        });
    }

    void GrantUploadTo(const Destination& destination, const std::string& build_code) {
        // uploadPath "apps/42/" makes the object key "apps/42/" plus the file name, which is the
        // key ReadObject is given later.
        ServeAddress("/api/dms/developer-content/tem-upload-info",
                     std::string(R"({"data":{"accessKeyId":")") + kGatewayUser.accessKeyId +
                         R"(","secretAccessKey":")" + kGatewayUser.secretKey +
                         R"(","sessionToken":"session-1","uploadPath":"apps/42/","bucket":")" +
                         destination.bucket + R"(","region":")" + destination.region +
                         R"(","buildCode":")" + build_code + R"("}})");
    }

    std::string MakeFile(const std::string& name, std::size_t size) const {
        const std::string path = home->File(name);
        fake_store::WritePatternFile(path, size);
        return path;
    }

    // The object as the gateway holds it, read back past the TLS front in ranges that stay
    // below the test transport's limit on an answer.
    struct StoredObject {
        http::HttpResponse first;  // the answer to the first range, with the object's headers
        std::string bytes;
        // Ranges are requested, so a stored object answers 206 Partial Content.
        bool Found() const { return first.status == 206; }
    };
    static StoredObject ReadObject(const Destination& destination, const std::string& key) {
        constexpr std::size_t kRange = 8u << 20;
        StoredObject object;
        std::size_t total = 0;
        // The first request runs with offset 0 before the size is known; total then comes from
        // Content-Range. Example: 52552257 bytes takes 7 requests of 8 MiB, and the server cuts
        // the last range short.
        for (std::size_t offset = 0; offset == 0 || offset < total; offset += kRange) {
            s3_test::RawRequest read;
            read.path = std::string("/") + destination.bucket + "/" + key;
            read.headers = {{"range", "bytes=" + std::to_string(offset) + "-" +
                                          std::to_string(offset + kRange - 1)}};
            http::HttpResponse piece = SendRaw(peers->gateway->Endpoint(), kGatewayUser, read);
            if (piece.status != 206) {
                // A failed first range keeps its answer, for example 404, so Found is false and
                // the status can be shown. A later failure keeps the bytes read so far.
                if (offset == 0) object.first = std::move(piece);
                break;
            }
            const std::string range = piece.Header("content-range");  // "bytes a-b/total"
            total = std::stoull(range.substr(range.rfind('/') + 1));
            object.bytes += piece.body;
            if (offset == 0) object.first = std::move(piece);
        }
        return object;
    }

    std::unique_ptr<test_support::TempFolder> home;
    std::unique_ptr<fake_store::FakeStore> store;
};

TEST_F(ReleaseE2eTest, LogsInAtTheStoresHostName) {
    ClearProfile();
    const e2e::ProcessRun run = Run({"login", "-u", kUser, "-p", kPassword});
    int frames = 0;
    // The spinner frames are removed because their number depends on timing.
    EXPECT_EQ(
        e2e::WithoutSpinner(run.output, "Logging in", frames),
        kLoginParsed + "\nlogin sucess!!!Please continue with other commands.\n" + e2e::kUsage);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(ReadAccessToken(), kToken);
    const auto requests = store->RequestsTo("/api/oauth/token");
    ASSERT_EQ(requests.size(), 1u);
    // The default port stays out of the Host header.
    EXPECT_EQ(requests[0].Header("Host"), kStoreHost);
}

struct SliceCase {
    const char* name;
    const Destination* destination;
    std::size_t size;
};

class ReleaseSliceTest : public ReleaseE2eTest, public ::testing::WithParamInterface<SliceCase> {};

TEST_P(ReleaseSliceTest, ArrivesWholeAtTheRegionsEndpointAtTheFirstAttempt) {
    SignIn();
    const Destination& destination = *GetParam().destination;
    const std::string build_code = std::string("B-") + GetParam().name;
    GrantUploadTo(destination, build_code);
    const std::string file_name = std::string(GetParam().name) + ".zip";
    const std::string path = MakeFile(file_name, GetParam().size);

    // The trailing "SLICE" argument picks the protocol; the tool prints it with two blanks before
    // "protocol".
    const e2e::ProcessRun run = Run({"upload-pc-build", "-a", "42", "-d", path, "SLICE"});
    const std::string output = UploadOutput(run);
    EXPECT_THAT(output,
                StartsWith(kLoginParsed + "\nUse the SLICE  protocol.\n" + kAddressRequested));
    EXPECT_THAT(output, HasSubstr(kAddressReady));
    EXPECT_THAT(output, HasSubstr("\rUpload progress: [####################] 100.00 %"));
    EXPECT_THAT(output, HasSubstr("\nFile upload finished.\n"));
    EXPECT_THAT(output, Not(HasSubstr("post-processing")));
    EXPECT_THAT(output, EndsWith(Uploaded(build_code)));
    EXPECT_EQ(run.exit_code, 0) << output;
    // Exactly one success report is expected for the build code.
    EXPECT_EQ(e2e::StatusReports(*store),
              R"({"buildCode":")" + build_code + R"(","success":true})");

    const StoredObject object = ReadObject(destination, "apps/42/" + file_name);
    ASSERT_TRUE(object.Found()) << object.first.status << " " << object.first.body;
    // EXPECT_TRUE with == keeps a mismatch from printing megabytes of file content.
    EXPECT_TRUE(object.bytes == fake_store::ReadWholeFile(path));
    EXPECT_EQ(object.first.Header("content-type"), "application/zip");
    // A multipart object's ETag counts its parts; only a multipart upload sets Cache-Control.
    const bool multipart = GetParam().size > kPartSize;
    const std::string etag = object.first.Header("etag");
    // The multipart case is kPartSize + 123457 bytes, so its ETag counts exactly two parts.
    EXPECT_EQ(etag.find("-2\"") != std::string::npos, multipart) << etag;
    EXPECT_EQ(object.first.Header("cache-control"), multipart ? "public, max-age=31536000" : "");
}

// The test names come from the name field, so each one must be unique and a valid identifier.
// kUntrusted is left out because its certificate is refused.
INSTANTIATE_TEST_SUITE_P(
    Regions, ReleaseSliceTest,
    ::testing::Values(SliceCase{"us_east_put", &kUsEast, 1000001},
                      SliceCase{"us_east_parts", &kUsEast, kPartSize + 123457},
                      SliceCase{"eu_west_put", &kEuWest, 1000001},
                      SliceCase{"eu_west_parts", &kEuWest, kPartSize + 123457},
                      SliceCase{"dotted_bucket_put", &kDotted, 1000001},
                      SliceCase{"dotted_bucket_parts", &kDotted, kPartSize + 123457},
                      SliceCase{"china_put", &kChina, 1000001}),
    [](const ::testing::TestParamInfo<SliceCase>& info) { return info.param.name; });

TEST_F(ReleaseE2eTest, SendsAnHttpBuildToAPresignedUrlOn443WithTheFullPause) {
    SignIn();
    ServeAddress("/api/dms/developer-content/get-upload-url",
                 std::string(R"({"data":{"files":["https://)") + kUploadHost +
                     R"(/put/builds/42?sig=x"],"buildCode":"B-2002"}})");
    const std::string path = MakeFile("game.zip", 6000000);  // two chunks

    const auto start = std::chrono::steady_clock::now();
    const e2e::ProcessRun run = Run({"upload-pc-build", "-a", "42", "-d", path, "HTTP"});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const std::string output = UploadOutput(run);
    EXPECT_THAT(output,
                StartsWith(kLoginParsed + "\nUse the HTTP protocol.\n" + kAddressRequested));
    EXPECT_THAT(output, HasSubstr(kAddressReady));
    EXPECT_THAT(output, HasSubstr("\nStart transmission :\n"));
    EXPECT_THAT(output, HasSubstr("]  0%, speed: "));
    EXPECT_THAT(output, HasSubstr("] 66%, speed: "));
    EXPECT_THAT(output, HasSubstr("] 100%, speed: 0.00 kB/s\n"));
    EXPECT_THAT(output, EndsWith(Uploaded("B-2002")));
    EXPECT_EQ(run.exit_code, 0) << output;
    // Two seconds before each chunk; nothing bounds it from above but the machine.
    EXPECT_GE(elapsed, std::chrono::seconds(4));

    const auto puts = store->RequestsTo("/put/builds/42");
    // Although the file goes up in two chunks, a single PUT carries all 6000000 bytes.
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].target, "/put/builds/42?sig=x");
    EXPECT_EQ(puts[0].Header("Host"), kUploadHost);
    EXPECT_EQ(puts[0].Header("Content-Length"), "6000000");
    EXPECT_TRUE(puts[0].body == fake_store::ReadWholeFile(path));
    EXPECT_EQ(e2e::StatusReports(*store), R"({"buildCode":"B-2002","success":true})");
}

TEST_F(ReleaseE2eTest, AnUntrustedCertificateOnTheS3HostIsRefused) {
    SignIn();
    GrantUploadTo(kUntrusted, "B-5005");
    const std::string accepted = MakeFile("accepted.zip", 1000001);
    const std::string refused = MakeFile("refused.zip", 1000001);

    // Trusting the other CA as well, the same host takes the build: the way is open.
    const std::string both_cas = home->File("both_cas.pem");
    std::ofstream(both_cas) << fake_store::ReadWholeFile(peers->ca->CaFile())
                            << fake_store::ReadWholeFile(peers->ca->RogueCaFile());
    // The child started by Run reads this from its inherited environment.
    setenv("SSL_CERT_FILE", both_cas.c_str(), 1);
    const e2e::ProcessRun through = Run({"upload-pc-build", "-a", "42", "-d", accepted});
    // This is called before the ASSERTs below, which would return from the test and skip it.
    peers->ca->TrustInThisProcess();
    ASSERT_EQ(through.exit_code, 0) << through.output;
    ASSERT_TRUE(ReadObject(kUntrusted, "apps/42/accepted.zip").Found());

    const auto start = std::chrono::steady_clock::now();
    const e2e::ProcessRun run =
        Run({"upload-pc-build", "-a", "42", "-d", refused}, std::chrono::seconds(600));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const std::string output = UploadOutput(run);
    EXPECT_THAT(output, HasSubstr(kAddressReady));
    EXPECT_THAT(output, Not(HasSubstr("File upload finished.")));
    EXPECT_THAT(output, HasSubstr("\npost-processing: \n"));
    EXPECT_THAT(output, HasSubstr("Post-processing results = failed\n"));
    EXPECT_THAT(output,
                EndsWith(Status("Failed to upload file.") + "\nerrcode:999\n\nerr_info:\n"));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_LT(elapsed, std::chrono::seconds(300));
    // Both uploads use B-5005: the first report is the accepted upload's success, the second the
    // refused upload's failure.
    EXPECT_EQ(e2e::StatusReports(*store), R"({"buildCode":"B-5005","success":true})"
                                          R"({"buildCode":"B-5005","success":false})");
    // A 404 shows that the refused upload stored nothing.
    EXPECT_EQ(ReadObject(kUntrusted, "apps/42/refused.zip").first.status, 404);
}

}  // namespace
