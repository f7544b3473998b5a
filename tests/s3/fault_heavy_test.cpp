// A large upload through a proxy that breaks a good share of the part attempts on their way to
// s3rver.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "tests/peers/s3/fault_proxy.h"
#include "tests/s3/transfer_fixture.h"

namespace s3_test {
namespace {

using Action = FaultAction;

TEST(FaultHeavy, HalfAGigabyteArrivesWholeThroughFrequentFaults) {
    const std::array<Action, 6> faults = {
        Action::Drop(2 * kMiB),
        Action::Answer(500, "InternalError"),
        Action::Answer(503, "SlowDown"),
        Action::Answer(400, "RequestTimeout"),
        Action::Stall(),
        Action::EarlyAnswer(503, "SlowDown", kMiB),
    };
    // Every fourth part fails its first attempt, every twentieth its second as well, and the
    // first completion is refused.
    const auto script = [&faults](const ProxiedRequest& request) {
        if (request.kind == "complete" && request.attempt == 1) {
            return Action::Answer(503, "SlowDown");
        }
        if (request.kind != "part") {
            return Action::Forward();
        }
        if (request.attempt == 1 && request.partNumber % 4 == 0) {
            return faults[static_cast<std::size_t>(request.partNumber / 4) % faults.size()];
        }
        if (request.attempt == 2 && request.partNumber % 20 == 0) {
            return Action::Drop(0);
        }
        return Action::Forward();
    };
    S3rverPeer s3;
    FaultProxy proxy(s3.Port(), script);
    test_support::TempFolder files;
    const uint64_t size = 512 * kMiB + 12345;
    const std::string path = PatternFile(files, "large.zip", size);
    TransferSetup setup;
    setup.bufferSize = 5 * kMiB;
    setup.heapSize = 50 * kMiB;
    setup.threads = 25;
    // Loopback buffers take in most of a part at once, so a healthy part is quiet while
    // s3rver works through it and up to nine others: 50 MiB, which a busy machine may take
    // many seconds over. Only the injected stalls must end by the silence limit.
    setup.inactivity = std::chrono::seconds(30);
    setup.maxRetries = 10;
    Transfer transfer(proxy.Endpoint(), std::make_shared<SwitchableProvider>(ValidKey()), setup);
    auto handle = transfer.Manager().UploadFile(platform::RegularFile::Open(path), path, "builds",
                                                "large.zip", "application/zip", {});

    ASSERT_EQ(WaitUntilDone(handle, std::chrono::seconds(540)), s3::TransferStatus::COMPLETED)
        << handle->GetLastError().GetMessage();
    EXPECT_TRUE(transfer.log.Errors().empty());
    EXPECT_EQ(handle->GetBytesTransferred(), size);
    EXPECT_EQ(transfer.log.highestProgress.load(), size);
    EXPECT_FALSE(transfer.log.progressAboveTotal);
    EXPECT_TRUE(SameContents(s3.StoredObjectPath("large.zip"), path));

    const auto requests = proxy.Requests();
    const auto parts = std::count_if(requests.begin(), requests.end(),
                                     [](const ProxiedRequest& r) { return r.kind == "part"; });
    const auto failed =
        std::count_if(requests.begin(), requests.end(), [](const ProxiedRequest& r) {
            return r.kind == "part" && r.action != FaultAction::Kind::Forward;
        });
    EXPECT_GE(failed * 10, parts) << failed << " of " << parts << " part attempts failed";
    EXPECT_EQ(parts - failed, 103);  // each part arrived once
}

// A server assembling a large object before it answers the completion (s3rver takes about a
// minute for 6 GiB): the client's own limits, and a completion held silent for 45 s.
TEST(FaultHeavy, ACompletionAnsweredAfterFortyFiveSilentSecondsSucceeds) {
    S3rverPeer s3;
    FaultProxy proxy(s3.Port(), [](const ProxiedRequest& request) {
        return request.kind == "complete" ? Action::Hold(std::chrono::seconds(45))
                                          : Action::Forward();
    });
    test_support::TempFolder files;
    const std::string path = PatternFile(files, "assembled.zip", 12 * kMiB + 3);
    const s3::ClientConfiguration defaults;
    TransferSetup setup;
    setup.inactivity = defaults.inactivityTimeout;
    setup.completeInactivity = defaults.completeInactivityTimeout;
    setup.maxRetries = defaults.retryPolicy.maxRetries;
    Transfer transfer(proxy.Endpoint(), std::make_shared<SwitchableProvider>(ValidKey()), setup);
    auto handle = transfer.Manager().UploadFile(platform::RegularFile::Open(path), path, "builds",
                                                "assembled.zip", "application/zip", {});

    ASSERT_EQ(WaitUntilDone(handle, std::chrono::seconds(120)), s3::TransferStatus::COMPLETED)
        << handle->GetLastError().GetMessage();
    EXPECT_TRUE(transfer.log.Errors().empty());
    const auto requests = proxy.Requests();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const ProxiedRequest& r) { return r.kind == "complete"; }),
              1);
    EXPECT_TRUE(s3.StoredObject("assembled.zip") == ReadWholeFile(path));
}

}  // namespace
}  // namespace s3_test
