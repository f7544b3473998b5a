// The S3 layer against a proxy that breaks chosen requests on their way to s3rver.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>

#include "tests/peers/s3/fault_proxy.h"
#include "tests/s3/transfer_fixture.h"

namespace s3_test {
namespace {

using s3::TransferStatus;
using Action = FaultAction;
using Clock = std::chrono::steady_clock;

// Silence limits. Against a peer that only stalls, a second is plenty. Where s3rver answers
// the healthy requests, the limit must outlast its slowest answer on a busy machine; each
// injected stall then costs that long.
constexpr std::chrono::milliseconds kSilence{1000};
constexpr std::chrono::milliseconds kSilenceBesideS3rver{10000};

std::size_t CountOf(const std::vector<ProxiedRequest>& requests, const std::string& kind,
                    int attempt = 0) {
    return static_cast<std::size_t>(
        std::count_if(requests.begin(), requests.end(), [&](const ProxiedRequest& request) {
            return request.kind == kind && (attempt == 0 || request.attempt == attempt);
        }));
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class FaultTest : public ::testing::Test {
  protected:
    TransferSetup Setup(uint64_t partSize, std::size_t partsInFlight) const {
        TransferSetup setup;
        setup.bufferSize = partSize;
        setup.heapSize = partSize * partsInFlight;
        setup.inactivity = kSilenceBesideS3rver;
        return setup;
    }

    test_support::TempFolder files_;
    S3rverPeer s3_;
};

TEST_F(FaultTest, PartFaultsAreRetriedAndTheObjectArrivesWhole) {
    const std::map<int, Action> firstAttemptFaults = {
        {1, Action::Drop(256 * 1024)},
        {2, Action::Answer(500, "InternalError")},
        {3, Action::Answer(503, "SlowDown")},
        {4, Action::Answer(400, "RequestTimeout")},
        {5, Action::Stall()},
        {6, Action::Drop(0)},
        {7, Action::EarlyAnswer(503, "SlowDown", 128 * 1024)},
    };
    FaultProxy proxy(s3_.Port(), [&](const ProxiedRequest& request) {
        const auto fault = firstAttemptFaults.find(request.partNumber);
        return request.kind == "part" && request.attempt == 1 && fault != firstAttemptFaults.end()
                   ? fault->second
                   : Action::Forward();
    });
    const uint64_t size = 8 * kMiB + 100;
    const std::string path = PatternFile(files_, "faults.zip", size);
    TransferSetup setup = Setup(kMiB, 4);
    setup.maxRetries = 10;
    Transfer transfer(proxy.Endpoint(), std::make_shared<SwitchableProvider>(ValidKey()), setup);
    auto handle =
        transfer.Manager().UploadFile(path, "builds", "faults.zip", "application/zip", {});

    ASSERT_EQ(WaitUntilDone(handle), TransferStatus::COMPLETED)
        << handle->GetLastError().GetMessage();
    EXPECT_TRUE(transfer.log.Errors().empty());
    EXPECT_TRUE(s3_.StoredObject("faults.zip") == ReadWholeFile(path));
    EXPECT_EQ(handle->GetBytesTransferred(), size);
    EXPECT_EQ(transfer.log.highestProgress.load(), size);
    EXPECT_FALSE(transfer.log.progressAboveTotal);
    const auto requests = proxy.Requests();
    EXPECT_EQ(CountOf(requests, "part", 1), 9u);
    EXPECT_EQ(CountOf(requests, "part", 2), firstAttemptFaults.size());
}

TEST_F(FaultTest, AnEarlyRefusalReachesTheCallerWithItsCode) {
    const std::string path = PatternFile(files_, "big.zip", 8 * kMiB);
    for (const uint64_t bodyBytesFirst : {uint64_t{0}, kMiB}) {
        SCOPED_TRACE(bodyBytesFirst);
        FaultProxy proxy(0, [&](const ProxiedRequest&) {
            return Action::EarlyAnswer(403, "InvalidAccessKeyId", bodyBytesFirst);
        });
        s3::ClientConfiguration configuration;
        configuration.endpointOverride = proxy.Endpoint();
        s3::Client client(std::make_shared<SwitchableProvider>(ValidKey()), configuration);
        uint64_t sent = 0;
        const auto outcome = client.PutObject(
            {"builds",
             "big.zip",
             "application/zip",
             "",
             {},
             s3::Payload::FromFile(std::make_shared<s3::FileHandle>(path), 0, 8 * kMiB),
             [&sent](uint64_t sentSoFar) { sent = sentSoFar; }});
        ASSERT_FALSE(outcome.IsSuccess());
        EXPECT_EQ(outcome.GetError().GetExceptionName(), "InvalidAccessKeyId");
        EXPECT_EQ(outcome.GetError().GetResponseCode(), 403);
        EXPECT_EQ(proxy.Requests().size(), 1u);
        EXPECT_LT(sent, 8 * kMiB);
        if (bodyBytesFirst == 0) {
            EXPECT_EQ(sent, 0u);
        }
    }
}

// A server that does not answer costs a request its retries five at a time; quick failures one
// at a time, with back-off doubling from 25 ms up to 1 s.
TEST_F(FaultTest, SilenceUsesUpTheRetriesSoonerThanQuickFailures) {
    const struct {
        const char* name;
        std::optional<Action> action;  // none: nothing listens
        bool tls;                      // attempts are then counted as connections
        std::size_t attempts;
        bool timeout;
        double minSeconds;
        double maxSeconds;
    } cases[] = {
        {"silent server", Action::Stall(), false, 3, true, 3.0, 12.0},
        {"silent TLS server", Action::Stall(), true, 3, true, 3.0, 12.0},
        {"busy server", Action::Answer(503, "SlowDown"), false, 11, false, 5.5, 12.0},
        {"refused connection", std::nullopt, false, 0, false, 5.5, 12.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<FaultProxy> proxy;
        proxy.emplace(0, [&](const ProxiedRequest&) { return *c.action; });
        const std::string endpoint =
            (c.tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(proxy->Port());
        if (!c.action) {
            proxy.reset();
        }
        s3::ClientConfiguration configuration;
        configuration.endpointOverride = endpoint;
        configuration.connectTimeout = kSilence;
        configuration.inactivityTimeout = kSilence;
        s3::Client client(std::make_shared<SwitchableProvider>(ValidKey()), configuration);
        const auto start = Clock::now();
        const auto outcome = client.CreateMultipartUpload({"builds", "k", "", "", {}});
        const double seconds = SecondsSince(start);
        ASSERT_FALSE(outcome.IsSuccess());
        EXPECT_EQ(outcome.GetError().IsTimeout(), c.timeout);
        EXPECT_GE(seconds, c.minSeconds);
        EXPECT_LE(seconds, c.maxSeconds);
        if (proxy) {
            EXPECT_EQ(c.tls ? proxy->Connections() : proxy->Requests().size(), c.attempts);
        }
    }
}

TEST_F(FaultTest, SlowButMovingRequestsNeverTimeOut) {
    // Each takes more than twice the inactivity limit, yet bytes keep moving. The body's pace
    // leaves room for the megabytes that loopback sockets buffer unseen.
    const std::chrono::milliseconds inactivity(2000);
    FaultProxy proxy(s3_.Port(), [](const ProxiedRequest& request) {
        if (request.kind == "part" && request.partNumber == 1) {
            return Action::SlowBody(256 * 1024, std::chrono::milliseconds(50));
        }
        if (request.kind == "complete") {
            return Action::SlowAnswer(32, std::chrono::milliseconds(300));
        }
        return Action::Forward();
    });
    const std::string path = PatternFile(files_, "slow.zip", 25 * kMiB);
    TransferSetup setup = Setup(24 * kMiB, 2);
    setup.inactivity = inactivity;
    setup.maxRetries = 0;  // a time-out would fail the transfer
    Transfer transfer(proxy.Endpoint(), std::make_shared<SwitchableProvider>(ValidKey()), setup);
    const auto start = Clock::now();
    auto handle = transfer.Manager().UploadFile(path, "builds", "slow.zip", "application/zip", {});

    ASSERT_EQ(WaitUntilDone(handle), TransferStatus::COMPLETED)
        << handle->GetLastError().GetMessage();
    EXPECT_GT(SecondsSince(start), 4 * std::chrono::duration<double>(inactivity).count());
    EXPECT_TRUE(transfer.log.Errors().empty());
    EXPECT_TRUE(s3_.StoredObject("slow.zip") == ReadWholeFile(path));
    EXPECT_EQ(proxy.Requests().size(), 4u);
}

TEST_F(FaultTest, AServerFallingSilentEndsTheAttemptAndTheRetrySendsTheRest) {
    std::atomic<bool> silent{false};
    FaultProxy proxy(s3_.Port(), [&](const ProxiedRequest& request) {
        if (request.kind == "part" && request.partNumber == 3 && request.attempt == 1) {
            silent = true;
        }
        return silent ? Action::Stall() : Action::Forward();
    });
    const std::string path = PatternFile(files_, "silent.zip", 10 * kMiB);
    // Parts one at a time, so the silence starts at part 3.
    Transfer transfer(proxy.Endpoint(), std::make_shared<SwitchableProvider>(ValidKey()),
                      Setup(kMiB, 1));
    auto handle =
        transfer.Manager().UploadFile(path, "builds", "silent.zip", "application/zip", {});
    ASSERT_EQ(WaitUntilDone(handle), TransferStatus::FAILED);
    EXPECT_EQ(transfer.log.Errors(), std::vector<std::string>{s3::kNetworkConnection});
    // Parts 4 to 10 never started: they would have met the same silence.
    EXPECT_EQ(CountOf(proxy.Requests(), "part"), 3u);

    silent = false;
    transfer.Manager().RetryUpload(path, handle);
    ASSERT_EQ(WaitUntilDone(handle), TransferStatus::COMPLETED)
        << handle->GetLastError().GetMessage();
    EXPECT_EQ(s3_.Command("counts"),
              "counts put=0 create=1 complete=1 parts=1:1,2:1,3:1,4:1,5:1,6:1,7:1,8:1,9:1,10:1");
    EXPECT_TRUE(s3_.StoredObject("silent.zip") == ReadWholeFile(path));
    EXPECT_EQ(handle->GetBytesTransferred(), 10 * kMiB);
}

TEST_F(FaultTest, ASendingThreadKeepsItsConnectionAcrossRequests) {
    FaultProxy proxy(s3_.Port(), nullptr);
    const std::string path = PatternFile(files_, "kept.zip", 6 * kMiB);
    TransferSetup setup = Setup(kMiB, 1);
    setup.threads = 1;
    Transfer transfer(proxy.Endpoint(), std::make_shared<SwitchableProvider>(ValidKey()), setup);
    auto handle = transfer.Manager().UploadFile(path, "builds", "kept.zip", "application/zip", {});
    ASSERT_EQ(WaitUntilDone(handle), TransferStatus::COMPLETED)
        << handle->GetLastError().GetMessage();
    EXPECT_EQ(proxy.Requests().size(), 8u);
    EXPECT_EQ(proxy.Connections(), 1u);
}

}  // namespace
}  // namespace s3_test
