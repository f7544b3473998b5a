/*
 * Shared helpers and the fixture for the end-to-end tests. It derives the ports from the build's
 * configured store host and S3 endpoint, builds canned store answers and expected output texts,
 * and sets up a private home folder and a fake store for each test. The test CA is created once
 * per suite in SetUpTestSuite, and StartStore takes its server certificate and key, so it needs
 * that step to have run. TearDown releases the store before the home folder.
 */
#include "tests/e2e/e2e_store.h"

#include <cstdlib>

#include "orsinel/build_config.h"

namespace e2e {

// Shared by every test in the suite; set in SetUpTestSuite and reset in TearDownTestSuite.
std::unique_ptr<fake_store::TestCa> StoreTest::test_ca;

namespace {

int PortOf(const std::string& setting, int otherwise) {
    // Takes the text after the last colon, so "localhost:8443" gives 8443. Without a colon it
    // falls back to otherwise; atoi gives 0 for text that does not start with digits.
    const std::size_t colon = setting.rfind(':');
    return colon == std::string::npos ? otherwise : std::atoi(setting.c_str() + colon + 1);
}

}  // namespace

int BuildStorePort() {
    return PortOf(orsinel::build::kStoreHost, 443);
}

std::string SignedInProfile(const std::string& token) {
    return R"({"Account":{"username":"dev","password":"","encrypt_password":""},)"
           R"("PasswordLoginOauthInfo":{"access_token":")" +
           token + R"(","token_type":"bearer","expires_in":1,"userid":2}})";
}

std::string PutAddress(const std::string& build_code_json) {
    // build_code_json goes between quotes as given, so a caller can pass escaped or unusual JSON
    // text.
    return R"({"data":{"files":["https://localhost:)" + std::to_string(BuildStorePort()) +
           R"(/put/builds/42?sig=x"],"buildCode":")" + build_code_json + R"("}})";
}

s3_test::S3rverOptions S3rverAtBuildEndpoint(const std::string& bucket,
                                             std::vector<std::string> keys) {
    s3_test::S3rverOptions options;
    options.bucket = bucket;
    options.keys = std::move(keys);
    // With no port in the endpoint setting, s3rver listens on 80.
    options.port = static_cast<uint16_t>(PortOf(orsinel::build::kS3Endpoint, 80));
    return options;
}

std::string StatusReports(const fake_store::FakeStore& store) {
    std::string bodies;
    // Joins every status report body in the order the store recorded them.
    for (const auto& request :
         store.RequestsTo("/api/dms/developer-content/update-upload-status")) {
        bodies += request.body;
    }
    return bodies;
}

std::string UploadOutput(const ProcessRun& run) {
    int frames = 0;
    std::string output =
        WithoutSpinner(run.output, "Calculating file and getting upload address", frames);
    // A successful upload must have drawn the spinner at least once.
    EXPECT_GE(frames, 1);
    return output;
}

std::string Uploaded(const std::string& build_code) {
    return Status("Uploaded successfully!!!!!") + "\nbuild id :\n\n" + build_code + "\n";
}

void StoreTest::SetUpTestSuite() {
    test_ca = std::make_unique<fake_store::TestCa>();
    // Makes connections from this test process trust the CA that signs the fake store's
    // certificate.
    test_ca->TrustInThisProcess();
}

void StoreTest::TearDownTestSuite() {
    test_ca.reset();
}

void StoreTest::SetUp() {
    home = std::make_unique<test_support::TempFolder>();
    fake_store::UsePrivateUserFolders(*home);
}

void StoreTest::TearDown() {
    // The store is released before the home folder it may write into.
    store.reset();
    home.reset();
}

fake_store::FakeStore& StoreTest::StartStore() {
    store.reset();
    store = std::make_unique<fake_store::FakeStore>(test_ca->ServerCert(), test_ca->ServerKey(),
                                                    BuildStorePort());
    return *store;
}

}  // namespace e2e
