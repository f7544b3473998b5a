#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/orsinel_process.h"
#include "tests/peers/fake_store/fake_store.h"
#include "tests/peers/fake_store/test_environment.h"
#include "tests/peers/s3/s3rver_peer.h"

namespace e2e {

// The store calls of a "SLICE" upload, and a grant of the build's S3 peer for it.
constexpr char kSliceAddressPath[] = "/api/dms/developer-content/tem-upload-info";
constexpr char kStatusPath[] = "/api/dms/developer-content/update-upload-status";
constexpr char kSliceBucket[] = "orsinel-builds";
inline const std::string kSliceGrant =
    R"({"data":{"accessKeyId":"BUILDKEY","secretAccessKey":"buildsecret","sessionToken":"s-1",)"
    R"("uploadPath":"apps/7/","bucket":"orsinel-builds","region":"us-east-1","buildCode":"B-77"}})";

// The port of the build's store host setting, where the executable looks for its store.
int BuildStorePort();

// A login profile's document that holds the token.
std::string SignedInProfile(const std::string& token);

// The store's answer to "/api/dms/developer-content/get-upload-url": a pre-signed address on
// the fake store ("/put/builds/42") and the build code, given as JSON string content.
std::string PutAddress(const std::string& build_code_json);

// s3rver at the build's S3 endpoint, with one bucket and the given keys ("id:secret"); the test
// then holds CTest's s3_port lock.
s3_test::S3rverOptions S3rverAtBuildEndpoint(const std::string& bucket,
                                             std::vector<std::string> keys);

// The bodies of the status reports the store has received, run together in order.
std::string StatusReports(const fake_store::FakeStore& store);

// An upload's standard output without the spinner's frames, of which there must be some.
std::string UploadOutput(const ProcessRun& run);

// What a successful upload prints last.
std::string Uploaded(const std::string& build_code);

// Each test gets its own HOME and XDG folders, trusts a test CA, and may serve the fake store
// on the build's store port (the test then holds CTest's store_port lock).
class StoreTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // A fresh store on the build's port; an earlier one is stopped first.
    fake_store::FakeStore& StartStore();
    void StopStore() { store.reset(); }

    static std::unique_ptr<fake_store::TestCa> test_ca;
    std::unique_ptr<test_support::TempFolder> home;
    std::unique_ptr<fake_store::FakeStore> store;
};

}  // namespace e2e
