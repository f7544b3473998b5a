// The S3 layer against a proxy that breaks chosen requests on their way to s3rver.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
    auto handle = transfer.Manager().UploadFile(platform::RegularFile::Open(path), path, "builds",
                                                "faults.zip", "application/zip", {});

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
        const auto outcome =
            client.PutObject({"builds",
                              "big.zip",
                              "application/zip",
                              "",
                              {},
                              s3::Payload::FromFile(platform::RegularFile::Open(path), 0, 8 * kMiB),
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
    auto handle = transfer.Manager().UploadFile(platform::RegularFile::Open(path), path, "builds",
                                                "slow.zip", "application/zip", {});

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
    auto handle = transfer.Manager().UploadFile(platform::RegularFile::Open(path), path, "builds",
                                                "silent.zip", "application/zip", {});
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
    auto handle = transfer.Manager().UploadFile(platform::RegularFile::Open(path), path, "builds",
                                                "kept.zip", "application/zip", {});
    ASSERT_EQ(WaitUntilDone(handle), TransferStatus::COMPLETED)
        << handle->GetLastError().GetMessage();
    EXPECT_EQ(proxy.Requests().size(), 8u);
    EXPECT_EQ(proxy.Connections(), 1u);
}

std::vector<std::string> UploadIdsOf(const std::vector<ProxiedRequest>& requests,
                                     const std::string& kind) {
    std::vector<std::string> ids;
    for (const ProxiedRequest& request : requests) {
        if (request.kind == kind) {
            ids.push_back(request.uploadId);
        }
    }
    return ids;
}

// Whoever completes an upload and loses the answer finds the upload gone when it asks again.
TEST_F(FaultTest, ACompletionSentAgainThatFindsNoUploadCountsWhenTheObjectHasTheFilesSize) {
    const uint64_t size = 3 * kMiB + 17;
    const struct {
        const char* name;
        Action firstComplete;  // every later one is answered "NoSuchUpload"
        int maxRetries;
        std::optional<uint64_t> objectBefore;  // the size of an object already under the key
        TransferStatus first;
        TransferStatus afterRetryUpload;
        std::size_t completes;  // one per attempt, and one per retry of the client's
        std::size_t heads;      // one per completion sent again that found no upload
    } cases[] = {
        {"answer lost, the client sends it again", Action::LoseAnswer(), 3, std::nullopt,
         TransferStatus::COMPLETED, TransferStatus::COMPLETED, 2, 1},
        // Far beyond the silence limit, which is noticed up to a second late.
        {"answer too late, RetryUpload sends it again",
         Action::Hold(std::chrono::milliseconds(5000)), 0, std::nullopt, TransferStatus::FAILED,
         TransferStatus::COMPLETED, 2, 1},
        {"never arrived, another object under the key", Action::Drop(0), 3, 1000,
         TransferStatus::FAILED, TransferStatus::FAILED, 3, 2},
        {"refused at once, though an object of that size is there",
         Action::Answer(404, "NoSuchUpload"), 3, size, TransferStatus::FAILED,
         TransferStatus::COMPLETED, 2, 1},
    };
    const std::string path = PatternFile(files_, "landed.zip", size);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = std::string("landed/") + c.name;
        FaultProxy proxy(s3_.Port(), [&](const ProxiedRequest& request) {
            if (request.kind != "complete") {
                return Action::Forward();
            }
            return request.attempt == 1 ? c.firstComplete : Action::Answer(404, "NoSuchUpload");
        });
        TransferSetup setup = Setup(kMiB, 4);
        setup.maxRetries = c.maxRetries;
        setup.completeInactivity = kSilence;
        Transfer transfer(proxy.Endpoint(), std::make_shared<SwitchableProvider>(ValidKey()),
                          setup);
        if (c.objectBefore) {
            const std::string before = PatternFile(files_, "before.zip", *c.objectBefore, 3);
            ASSERT_TRUE(transfer.Client()
                            .PutObject({"builds",
                                        key,
                                        "",
                                        "",
                                        {},
                                        s3::Payload::FromFile(platform::RegularFile::Open(before),
                                                              0, *c.objectBefore),
                                        {}})
                            .IsSuccess());
        }
        auto handle = transfer.Manager().UploadFile(platform::RegularFile::Open(path), path,
                                                    "builds", key, "application/zip", {});
        EXPECT_EQ(WaitUntilDone(handle), c.first) << handle->GetLastError().GetMessage();
        if (c.first == TransferStatus::FAILED) {
            transfer.Manager().RetryUpload(path, handle);
            EXPECT_EQ(WaitUntilDone(handle), c.afterRetryUpload);
        }
        EXPECT_EQ(CountOf(proxy.Requests(), "complete"), c.completes);
        EXPECT_EQ(CountOf(proxy.Requests(), "head"), c.heads);
        if (c.afterRetryUpload == TransferStatus::COMPLETED && !c.objectBefore) {
            EXPECT_TRUE(s3_.StoredObject(key) == ReadWholeFile(path));
        }
        if (c.afterRetryUpload == TransferStatus::FAILED) {
            EXPECT_EQ(handle->GetLastError().GetExceptionName(), "NoSuchUpload");
        }
    }
}

// The parts' answers come together and each part's last progress report is held until every
// part has answered, so that no thread has yet looked for parts still in flight when the last
// one ends.
TEST_F(FaultTest, PartsThatEndTogetherCompleteTheUploadOnce) {
    constexpr int kParts = 3;
    const std::string path = PatternFile(files_, "together.zip", kParts * kMiB);
    FaultProxy proxy(s3_.Port(), [](const ProxiedRequest& request) {
        // Long enough for every body to be sent before any answer.
        return request.kind == "part" ? Action::Hold(std::chrono::milliseconds(500))
                                      : Action::Forward();
    });
    std::mutex mutex;
    std::condition_variable reported;
    int reportsOfTheWhole = 0;
    TransferSetup setup = Setup(kMiB, kParts);
    setup.onProgress = [&](const s3::TransferHandle& handle) {
        if (handle.GetBytesTransferred() < handle.GetBytesTotalSize()) {
            return;
        }
        // The first report of the whole size comes with the last byte sent, each later one
        // after a part's answer.
        std::unique_lock lock(mutex);
        ++reportsOfTheWhole;
        reported.notify_all();
        if (reportsOfTheWhole > 1) {
            reported.wait_for(lock, std::chrono::seconds(10),
                              [&] { return reportsOfTheWhole > kParts; });
        }
    };
    Transfer transfer(proxy.Endpoint(), std::make_shared<SwitchableProvider>(ValidKey()), setup);
    auto handle = transfer.Manager().UploadFile(platform::RegularFile::Open(path), path, "builds",
                                                "together.zip", "application/zip", {});

    ASSERT_EQ(WaitUntilDone(handle), TransferStatus::COMPLETED)
        << handle->GetLastError().GetMessage();
    const auto requests = proxy.Requests();
    EXPECT_EQ(CountOf(requests, "part"), static_cast<std::size_t>(kParts));
    EXPECT_EQ(CountOf(requests, "complete"), 1u);
    EXPECT_EQ(CountOf(requests, "head"), 0u);
    EXPECT_TRUE(s3_.StoredObject("together.zip") == ReadWholeFile(path));
}

// Where the test holds the transfer's threads, and lets them go. Every wait ends by its
// deadline, and a gate let go opens every wait, so no thread outlives the test.
class Gates {
  public:
    void Open(const std::string& gate) {
        std::lock_guard lock(mutex_);
        open_.push_back(gate);
        changed_.notify_all();
    }
    // True when the gate opened in time.
    bool WaitFor(const std::string& gate, std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return IsOpen(gate) || IsOpen(kAll); });
    }
    void OpenAll() { Open(kAll); }

  private:
    static constexpr char kAll[] = "all";
    bool IsOpen(const std::string& gate) const {
        return std::find(open_.begin(), open_.end(), gate) != open_.end();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> open_;
};

// The handle's status once it has ended; IN_PROGRESS when it did not end in time.
TransferStatus StatusOnceEnded(const std::shared_ptr<s3::TransferHandle>& handle,
                               std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = Clock::now() + limit;
    while (handle->GetStatus() == TransferStatus::IN_PROGRESS && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return handle->GetStatus();
}

// Part 1's thread has ended its part and is held in its progress report before it looks for
// more parts. Meanwhile part 2 fails, the attempt ends and a retry sets part 2 pending again,
// while every other thread is busy. Part 1's late look must leave part 2 to the retry: if it
// took the part, no one would end the retry and the upload would never finish.
TEST_F(FaultTest, ALateLookOfAnEndedAttemptLeavesItsPartsToTheRetry) {
    const std::string path = PatternFile(files_, "late.zip", 2 * kMiB);
    // Refused before its body: every byte reported in the first attempt is part 1's.
    FaultProxy proxy(s3_.Port(), [](const ProxiedRequest& request) {
        return request.kind == "part" && request.partNumber == 2 && request.attempt == 1
                   ? Action::EarlyAnswer(403, "AccessDenied")
                   : Action::Forward();
    });
    Gates gates;
    std::atomic<int> reportsOfPartOne{0};
    TransferSetup setup = Setup(kMiB, 2);
    setup.threads = 2;
    // The first report of part 1 whole comes with its last byte, the second once it ended.
    setup.onProgress = [&](const s3::TransferHandle& handle) {
        if (handle.GetBytesTransferred() == kMiB && ++reportsOfPartOne == 2) {
            gates.Open("part 1 held");
            gates.WaitFor("part 1 goes on");
        }
    };
    setup.onError = [&](const s3::Error&) { gates.WaitFor("part 1 held"); };
    Transfer transfer(proxy.Endpoint(), std::make_shared<SwitchableProvider>(ValidKey()), setup);
    const struct OpenAtEnd {
        Gates& gates;
        ~OpenAtEnd() { gates.OpenAll(); }
    } openAtEnd{gates};

    auto handle = transfer.Manager().UploadFile(platform::RegularFile::Open(path), path, "builds",
                                                "late.zip", "application/zip", {});
    ASSERT_EQ(StatusOnceEnded(handle), TransferStatus::FAILED);
    ASSERT_TRUE(gates.WaitFor("part 1 held", std::chrono::seconds(0)));
    // The other thread is kept busy, so the retry's own look waits behind part 1's.
    ASSERT_TRUE(transfer.Executor().Submit([&gates] {
        gates.Open("other thread busy");
        gates.WaitFor("test ends");
    }));
    ASSERT_TRUE(gates.WaitFor("other thread busy"));
    transfer.Manager().RetryUpload(path, handle);
    gates.Open("part 1 goes on");

    const TransferStatus status = StatusOnceEnded(handle);
    ASSERT_NE(status, TransferStatus::IN_PROGRESS) << "the retry never ended";
    ASSERT_EQ(status, TransferStatus::COMPLETED) << handle->GetLastError().GetMessage();
    EXPECT_EQ(transfer.log.Errors(), std::vector<std::string>{"AccessDenied"});
    const auto requests = proxy.Requests();
    EXPECT_EQ(CountOf(requests, "part"), 3u);
    EXPECT_EQ(CountOf(requests, "complete"), 1u);
    EXPECT_TRUE(s3_.StoredObject("late.zip") == ReadWholeFile(path));
}

// Servers assemble the object before they answer a completion: Amazon S3 sends blanks meanwhile
// and may put an error after them; others stay silent.
TEST_F(FaultTest, ACompletionHasASilenceLimitOfItsOwnAndBlanksKeepItAlive) {
    const std::string path = PatternFile(files_, "assembled.zip", 3 * kMiB);
    const struct {
        const char* name;
        Action first;
        std::chrono::milliseconds completeInactivity;
        std::size_t completes;
        TransferStatus status;
    } cases[] = {
        {"silent within its limit", Action::Hold(std::chrono::milliseconds(2500)),
         std::chrono::milliseconds(5000), 1, TransferStatus::COMPLETED},
        {"silent beyond its limit", Action::Hold(std::chrono::milliseconds(2500)),
         std::chrono::milliseconds(1000), 1, TransferStatus::FAILED},
        {"blanks, then the answer", Action::Blanks(8, std::chrono::milliseconds(300)),
         std::chrono::milliseconds(1000), 1, TransferStatus::COMPLETED},
        {"blanks, then an error, then a good attempt",
         Action::Blanks(8, std::chrono::milliseconds(300), "InternalError"),
         std::chrono::milliseconds(1000), 2, TransferStatus::COMPLETED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaultProxy proxy(s3_.Port(), [&](const ProxiedRequest& request) {
            return request.kind == "complete" && request.attempt == 1 ? c.first : Action::Forward();
        });
        TransferSetup setup = Setup(kMiB, 4);  // every other request: 1 s of silence at most
        setup.completeInactivity = c.completeInactivity;
        setup.maxRetries = c.status == TransferStatus::FAILED ? 0 : 3;
        Transfer transfer(proxy.Endpoint(), std::make_shared<SwitchableProvider>(ValidKey()),
                          setup);
        const std::string key = std::string("assembled/") + c.name;
        auto handle = transfer.Manager().UploadFile(platform::RegularFile::Open(path), path,
                                                    "builds", key, "application/zip", {});
        ASSERT_EQ(WaitUntilDone(handle), c.status) << handle->GetLastError().GetMessage();
        EXPECT_EQ(CountOf(proxy.Requests(), "complete"), c.completes);
        if (c.status == TransferStatus::COMPLETED) {
            EXPECT_TRUE(transfer.log.Errors().empty());
            EXPECT_TRUE(s3_.StoredObject(key) == ReadWholeFile(path));
        } else {
            EXPECT_TRUE(handle->GetLastError().IsTimeout());
        }
    }
}

// An answer that trickles, a few bytes now and then, is never silent for long: the answer limit
// ends it, however long the rest would take, and the attempt counts as a time-out. A
// completion's answer, which a server may pad with blanks while it assembles the object, has a
// longer limit of its own.
TEST_F(FaultTest, AnAnswerThatTricklesEndsAtItsLimitAndACompletionHasALongerOne) {
    const std::string path = PatternFile(files_, "trickled.zip", 3 * kMiB);
    const auto trickle = Action::SlowAnswer(4, std::chrono::milliseconds(300));
    const auto blanks = Action::Blanks(10, std::chrono::milliseconds(300));
    const struct {
        const char* name;
        const char* kind;
        Action action;
        std::size_t sent;
        TransferStatus status;
    } cases[] = {
        {"the creation's answer trickles", "create", trickle, 1, TransferStatus::FAILED},
        {"every part's answer trickles", "part", trickle, 3, TransferStatus::FAILED},
        // Three seconds of blanks: longer than any other answer may take, well within its own.
        {"blanks before the completion's answer", "complete", blanks, 1, TransferStatus::COMPLETED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaultProxy proxy(s3_.Port(), [&](const ProxiedRequest& request) {
            return request.kind == c.kind && request.attempt == 1 ? c.action : Action::Forward();
        });
        TransferSetup setup = Setup(kMiB, 4);
        setup.answerTimeLimit = std::chrono::milliseconds(1500);
        setup.completeAnswerTimeLimit = std::chrono::milliseconds(6000);
        setup.maxRetries = 0;
        Transfer transfer(proxy.Endpoint(), std::make_shared<SwitchableProvider>(ValidKey()),
                          setup);
        const std::string key = std::string("trickled/") + c.name;
        const Clock::time_point start = Clock::now();
        auto handle = transfer.Manager().UploadFile(platform::RegularFile::Open(path), path,
                                                    "builds", key, "application/zip", {});
        ASSERT_EQ(WaitUntilDone(handle), c.status) << handle->GetLastError().GetMessage();
        EXPECT_LT(SecondsSince(start), 15);
        EXPECT_EQ(CountOf(proxy.Requests(), c.kind), c.sent);
        if (c.status == TransferStatus::FAILED) {
            EXPECT_TRUE(handle->GetLastError().IsTimeout()) << handle->GetLastError().GetMessage();
        } else {
            EXPECT_TRUE(s3_.StoredObject(key) == ReadWholeFile(path));
        }
    }
}

TEST_F(FaultTest, AnAbortTriesOnlyWithinItsTimeLimitAndChangesNothingElse) {
    const std::string path = PatternFile(files_, "refused.zip", 4 * kMiB);
    const struct {
        const char* name;
        Action abort;
        double minSeconds;
    } cases[] = {
        {"s3rver's refusal", Action::Forward(), 0},
        {"busy server", Action::Answer(503, "SlowDown"), 0},
        {"silent server", Action::Stall(), 4.5},
    };
    const double limit =
        std::chrono::duration<double>(s3::ClientConfiguration().abortTimeLimit).count();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaultProxy proxy(s3_.Port(), [&](const ProxiedRequest& request) {
            if (request.kind == "part") {
                return Action::Answer(403, "AccessDenied");
            }
            return request.kind == "abort" ? c.abort : Action::Forward();
        });
        TransferSetup setup = Setup(kMiB, 2);
        setup.inactivity = s3::ClientConfiguration().inactivityTimeout;
        Transfer transfer(proxy.Endpoint(), std::make_shared<SwitchableProvider>(ValidKey()),
                          setup);
        auto handle = transfer.Manager().UploadFile(platform::RegularFile::Open(path), path,
                                                    "builds", "refused.zip", "application/zip", {});
        ASSERT_EQ(WaitUntilDone(handle), TransferStatus::FAILED);
        const std::vector<std::string> errorsBefore = transfer.log.Errors();

        const auto start = Clock::now();
        EXPECT_FALSE(transfer.Manager().AbortMultipartUpload(handle));
        const double seconds = SecondsSince(start);
        EXPECT_GE(seconds, c.minSeconds);
        EXPECT_LE(seconds, limit + 1.5);

        const auto requests = proxy.Requests();
        const std::vector<std::string> partIds = UploadIdsOf(requests, "part");
        ASSERT_FALSE(partIds.empty());
        ASSERT_FALSE(partIds.front().empty());
        for (const std::string& id : UploadIdsOf(requests, "abort")) {
            EXPECT_EQ(id, partIds.front());
        }
        EXPECT_GE(CountOf(requests, "abort"), 1u);
        EXPECT_EQ(handle->GetStatus(), TransferStatus::FAILED);
        EXPECT_EQ(handle->GetMultipartUploadId(), partIds.front());
        EXPECT_EQ(transfer.log.Errors(), errorsBefore);
    }
}

TEST_F(FaultTest, NothingIsAbortedWithoutAnUploadId) {
    FaultProxy proxy(s3_.Port(), [](const ProxiedRequest& request) {
        return request.kind == "create" || request.kind == "put"
                   ? Action::Answer(403, "AccessDenied")
                   : Action::Forward();
    });
    Transfer transfer(proxy.Endpoint(), std::make_shared<SwitchableProvider>(ValidKey()),
                      Setup(kMiB, 2));
    for (const uint64_t size : {kMiB / 2, 3 * kMiB}) {  // a single put, a multipart upload
        SCOPED_TRACE(size);
        const std::string path = PatternFile(files_, "unstarted.zip", size);
        auto handle =
            transfer.Manager().UploadFile(platform::RegularFile::Open(path), path, "builds",
                                          "unstarted.zip", "application/zip", {});
        ASSERT_EQ(WaitUntilDone(handle), TransferStatus::FAILED);
        EXPECT_FALSE(transfer.Manager().AbortMultipartUpload(handle));
    }
    EXPECT_EQ(CountOf(proxy.Requests(), "abort"), 0u);
}

// The proxy refuses a request signed more than 15 minutes from its own time, as S3 does (s3rver
// cannot read the time in x-amz-date, so it never does).
TEST_F(FaultTest, AClockFarOffIsSetByTheServersAnswerForEveryLaterRequest) {
    const std::string path = PatternFile(files_, "skewed.zip", 6 * kMiB + 5);
    for (const auto offset : {std::chrono::minutes(20), std::chrono::minutes(-20)}) {
        SCOPED_TRACE(offset.count());
        FaultProxy proxy(s3_.Port(), [](const ProxiedRequest& request) {
            return SignedOutsideS3Window(request) ? Action::Answer(403, "RequestTimeTooSkewed")
                                                  : Action::Forward();
        });
        TransferSetup setup = Setup(kMiB, 4);
        setup.maxRetries = 1;  // the correction costs one retry, as any other
        setup.clock = [offset] { return std::chrono::system_clock::now() + offset; };
        Transfer transfer(proxy.Endpoint(), std::make_shared<SwitchableProvider>(ValidKey()),
                          setup);
        auto handle = transfer.Manager().UploadFile(platform::RegularFile::Open(path), path,
                                                    "builds", "skewed.zip", "application/zip", {});
        ASSERT_EQ(WaitUntilDone(handle), TransferStatus::COMPLETED)
            << handle->GetLastError().GetExceptionName();
        EXPECT_TRUE(transfer.log.Errors().empty());
        EXPECT_TRUE(s3_.StoredObject("skewed.zip") == ReadWholeFile(path));
        const auto requests = proxy.Requests();
        // Only the first request was refused.
        EXPECT_EQ(CountOf(requests, "create"), 2u);
        EXPECT_EQ(requests.size(), 2u + 7u + 1u);
    }
}

TEST_F(FaultTest, ASignatureRefusalCorrectsTheClockOnlyWhenTheServerShowsItFarOff) {
    const struct {
        const char* name;
        std::chrono::minutes clockOffset;
        Action refusal;
        bool created;
    } cases[] = {
        {"refused signature, server far off", std::chrono::minutes(20),
         Action::Answer(403, "SignatureDoesNotMatch"), true},
        {"refused signature, clock right", std::chrono::minutes(0),
         Action::Answer(403, "SignatureDoesNotMatch"), false},
        {"skew with a garbage Date: the ServerTime", std::chrono::minutes(-20),
         [] {
             Action refusal = Action::Answer(403, "RequestTimeTooSkewed");
             refusal.date = "Sun, 99 Foo 20x4 99:99:99 GMT";
             return refusal;
         }(),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaultProxy proxy(s3_.Port(), [&](const ProxiedRequest& request) {
            return request.attempt == 1 ? c.refusal : Action::Forward();
        });
        s3::ClientConfiguration configuration;
        configuration.endpointOverride = proxy.Endpoint();
        configuration.retryPolicy.maxRetries = 1;
        configuration.clock = [&c] { return std::chrono::system_clock::now() + c.clockOffset; };
        s3::Client client(std::make_shared<SwitchableProvider>(ValidKey()), configuration);
        const auto outcome = client.CreateMultipartUpload({"builds", "k", "", "", {}});
        EXPECT_EQ(outcome.IsSuccess(), c.created);
        EXPECT_EQ(proxy.Requests().size(), c.created ? 2u : 1u);
    }
}

}  // namespace
}  // namespace s3_test
