// The real executable against a store whose answer trickles, a byte every 3 s, claiming a
// megabyte: never silent for its 5 s limit, each store call still ends a minute after it went
// out, as a failed read, and the run ends through its failure path with the usual texts. Each
// case runs in a network namespace of its own, on the build's fixed store port, all side by side.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "store_client/profile/login_profile.h"
#include "tests/e2e/e2e_store.h"
#include "tests/e2e/orsinel_process.h"
#include "tests/peers/shaped_link/shaped_link.h"

namespace {

using ::testing::EndsWith;
using Clock = std::chrono::steady_clock;
using e2e::Status;

constexpr char kLoginPath[] = "/api/oauth/token";
constexpr const char* kAddressPath = e2e::kSliceAddressPath;
constexpr const char* kStatusPath = e2e::kStatusPath;
constexpr const char* kBucket = e2e::kSliceBucket;
const std::string& kGrant = e2e::kSliceGrant;
// A namespace of its own is all these need of the link.
const shaped_link::LinkShape kLink{"20mbit", 0};
// The bound after the request, the program's start and the calls before the trickling one.
constexpr double kBoundSeconds = 60;
constexpr double kSlackSeconds = 25;

struct TrickleCase {
    const char* name;
    const char* method;
    const char* path;  // the call that trickles
    std::vector<std::string> command;
    std::string spinnerText;
    std::string ending;
};

const TrickleCase kCases[] = {
    {"login",
     "GET",
     kLoginPath,
     {"login", "-u", "developer", "-p", "pw"},
     "Logging in",
     Status("Login failed.") + "\nerrcode:999\n\nerr_info:Read\n"},
    {"upload-address",
     "POST",
     kAddressPath,
     {"upload-pc-build", "-a", "7", "-d", "build.zip", "SLICE"},
     "Calculating file and getting upload address",
     Status("Failed to get upload path.") + "\nerrcode:999\n\nerr_info:Read\n"},
    {"status-report",
     "POST",
     kStatusPath,
     {"upload-pc-build", "-a", "7", "-d", "build.zip", "SLICE"},
     "Calculating file and getting upload address",
     Status("Failed to upload file.") + "\nerrcode:999\n\nerr_info:Read\n"},
};

class StoreTrickleE2eTest : public e2e::StoreTest {
  protected:
    void RunCase(const TrickleCase& c) {
        WriteProfile(R"({"PasswordLoginOauthInfo":{"access_token":"t"}})");
        StartStore();
        store->Answer("POST", kAddressPath, {200, kGrant});
        store->Answer("POST", kStatusPath, {200, "{}"});
        fake_store::Answer trickling{200, c.path == std::string(kLoginPath)
                                              ? R"({"access_token":"t","token_type":"bearer"})"
                                              : kGrant};
        trickling.trickle = std::chrono::seconds(3);
        store->Answer(c.method, c.path, trickling);
        s3_test::S3rverPeer s3(e2e::S3rverAtBuildEndpoint(kBucket, {"BUILDKEY:buildsecret"}));
        fake_store::WritePatternFile(home->File("build.zip"), 100000);
        std::vector<std::string> arguments = c.command;
        for (std::string& argument : arguments) {
            if (argument == "build.zip") argument = home->File("build.zip");
        }

        const Clock::time_point start = Clock::now();
        const e2e::ProcessRun run = e2e::RunOrsinel(
            arguments, std::chrono::seconds(static_cast<int>(kBoundSeconds + 2 * kSlackSeconds)));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("%s: ended after %.1f s\n", c.name, seconds);

        int frames = 0;
        EXPECT_FALSE(run.timed_out);
        EXPECT_THAT(e2e::WithoutSpinner(run.output, c.spinnerText, frames), EndsWith(c.ending));
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_GE(seconds, kBoundSeconds);
        EXPECT_LT(seconds, kBoundSeconds + kSlackSeconds);
        EXPECT_EQ(store->RequestsTo(c.path).size(), 1u);
        if (std::string(c.path) == kStatusPath) {
            EXPECT_TRUE(s3.Has("apps/7/build.zip"));
        }
    }
};

TEST_F(StoreTrickleE2eTest, EveryStoreCallEndsAMinuteAfterItWentOut) {
    shaped_link::RunEachCaseOnALinkOfItsOwn(
        kCases, kLink, std::chrono::seconds(static_cast<int>(kBoundSeconds + 3 * kSlackSeconds)),
        [this](const TrickleCase& c) { RunCase(c); });
}

}  // namespace
