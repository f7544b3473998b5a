// Uploads with the program's own limits over slow links that drop every packet for a while
// (tests/peers/shaped_link/drop_link.sh), each case alone on a link of its own, all side by
// side. A short drop costs no resend, once or again and again, whatever the TCP sender: the
// connections carry on once TCP gets through again. A long one costs no failure. A connection
// that dies while new ones work is given up as soon as it always was.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/regular_file.h"
#include "tests/peers/shaped_link/shaped_link.h"
#include "tests/s3/transfer_fixture.h"

namespace s3_test {
namespace {

using Clock = std::chrono::steady_clock;
using shaped_link::LinkDrop;
using std::chrono::seconds;

// The valid key, noting when it signs each request attempt: the client signs each one anew.
class SigningLog : public s3::CredentialsProvider {
  public:
    s3::Credentials GetCredentials() override {
        std::lock_guard lock(mutex_);
        signedAt_.push_back(Clock::now());
        return ValidKey();
    }
    std::vector<Clock::time_point> SignedAt() {
        std::lock_guard lock(mutex_);
        return signedAt_;
    }

  private:
    std::mutex mutex_;
    std::vector<Clock::time_point> signedAt_;
};

struct DropCase {
    const char* name;
    uint64_t parts;  // 1: a single put
    seconds length;  // of the drop; zero: for good
    LinkDrop::Kind kind;
    // Requests sent beyond one each: none after a short drop; after a long one each part may
    // have been given up once, the link back, and sent again.
    int mostResends;
    // A link that flaps: down `length` in every `every`, all along, at a higher rate, with a
    // sender that backs off on loss or one that probes the rate (bbr), and that may wait long
    // to resend.
    seconds every{0};
    bool bbr = false;
    std::chrono::milliseconds resendFloor{0};
    uint64_t partSize = kMiB;
};

const shaped_link::LinkShape kLink{"1mbit", 0};
const shaped_link::LinkShape kFlappingLink{"20mbit", 0};
// Well into the transfer: every part is on its way.
constexpr auto kDropAfter = seconds(5);

const DropCase kCases[] = {
    {"single-put-8s", 1, seconds(8), LinkDrop::Kind::kAll, 0},
    {"parts-8s", 3, seconds(8), LinkDrop::Kind::kAll, 0},
    {"single-put-45s", 1, seconds(45), LinkDrop::Kind::kAll, 1},
    {"parts-45s", 3, seconds(45), LinkDrop::Kind::kAll, 3},
    // Its connection dies for good while new ones get through, as when an address changes.
    {"single-put-cut", 1, seconds(0), LinkDrop::Kind::kConnectionsTo, 1},
    // Down 4 s in every 12, for the whole of about a minute.
    {"parts-flapping-loss-based", 6, seconds(4), LinkDrop::Kind::kAll, 0, seconds(12), false,
     std::chrono::milliseconds(0), 16 * kMiB},
    {"parts-flapping-bbr", 6, seconds(4), LinkDrop::Kind::kAll, 0, seconds(12), true,
     std::chrono::milliseconds(0), 16 * kMiB},
    // Each drop outlasts the first resend, and the next comes only after the silence limit,
    // while a try started during the drop connects once it ends: the resend decides. Down 4 s
    // in every 17: the round trips vary so widely here that TCP's timer at times reaches about
    // twelve seconds, and drops in step with it would take each of its resends until the next
    // came only after the patience, which no watch can wait for.
    {"parts-flapping-slow-resends", 6, seconds(4), LinkDrop::Kind::kAll, 0, seconds(17), false,
     std::chrono::milliseconds(3500), 16 * kMiB},
};

shaped_link::LinkShape ShapeOf(const DropCase& c) {
    if (c.every.count() == 0) {
        return kLink;
    }
    shaped_link::LinkShape flapping = kFlappingLink;
    flapping.bbr = c.bbr;
    flapping.resendFloor = c.resendFloor;
    return flapping;
}

// Each run lasts at most: the link's time twice over, the drop, and TCP's resend after the
// link's return, which comes up to about as long again as the drop.
constexpr auto kCaseLimit = seconds(300);

void RunCase(const DropCase& c) {
    S3rverPeer s3;
    test_support::TempFolder files;
    const uint64_t partSize = c.partSize;
    // A single put of two parts' size, so that it is well under way when the link drops.
    const uint64_t size = (c.parts == 1 ? 2 : c.parts) * partSize;
    const std::string path = PatternFile(files, "drop.zip", size);
    TransferSetup setup;
    // The parts all in flight at once, with the program's own limits and retries.
    setup.bufferSize = c.parts == 1 ? size : partSize;
    setup.heapSize = c.parts * partSize;
    setup.inactivity = s3::ClientConfiguration().inactivityTimeout;
    setup.maxRetries = s3::RetryPolicy().maxRetries;
    auto signing = std::make_shared<SigningLog>();
    Transfer transfer(s3.Endpoint(), signing, setup);
    const int requests = c.parts == 1 ? 1 : static_cast<int>(c.parts) + 2;

    const Clock::time_point start = Clock::now();
    std::optional<LinkDrop> drop;
    drop.emplace(kDropAfter, c.length, c.kind, s3.Port(), c.every);
    const auto handle = transfer.Manager().UploadFile(platform::RegularFile::Open(path), path,
                                                      "builds", "drop.zip", "application/zip", {});
    const s3::TransferStatus status = WaitUntilDone(handle, kCaseLimit - seconds(20));
    const double took = SecondsSince(start);
    const std::optional<Clock::time_point> droppedAt = drop->BeganAt();
    const int drops = drop->Drops();
    if (c.length.count() > 0) {
        drop.reset();  // the link back, for the counts
    }
    const std::vector<Clock::time_point> signedAt = signing->SignedAt();
    std::printf("%s: %d requests in %.1f s, %d drops (link alone: %.1f s)\n", c.name,
                static_cast<int>(signedAt.size()), took, drops,
                shaped_link::WireSeconds(ShapeOf(c), static_cast<double>(size)));

    ASSERT_TRUE(droppedAt) << "the upload ended before the drop";
    ASSERT_EQ(status, s3::TransferStatus::COMPLETED) << handle->GetLastError().GetMessage();
    EXPECT_TRUE(SameContents(s3.StoredObjectPath("drop.zip"), path));
    EXPECT_GE(static_cast<int>(signedAt.size()), requests);
    EXPECT_LE(static_cast<int>(signedAt.size()), requests + c.mostResends);
    if (c.mostResends == 0) {
        EXPECT_TRUE(transfer.log.Errors().empty());
        std::string parts;
        for (uint64_t part = 1; c.parts > 1 && part <= c.parts; ++part) {
            parts += (part > 1 ? "," : "") + std::to_string(part) + ":1";
        }
        EXPECT_EQ(s3.Command("counts"), c.parts == 1
                                            ? "counts put=1 create=0 complete=0 parts="
                                            : "counts put=0 create=1 complete=1 parts=" + parts);
    }
    if (c.every.count() > 0) {
        EXPECT_GE(drops, 3) << "the link flapped too little to show anything";
    }
    if (c.kind == LinkDrop::Kind::kConnectionsTo) {
        // Given up at the silence limit, as a connection that new ones replace always was.
        ASSERT_EQ(signedAt.size(), 2u);
        const double silence = std::chrono::duration<double>(signedAt[1] - *droppedAt).count();
        const double limit = std::chrono::duration<double>(setup.inactivity).count();
        EXPECT_GE(silence, limit - 1);
        EXPECT_LE(silence, limit + 3);
    }
}

TEST(LinkDropTest, UploadsRideOutALinkThatDrops) {
    shaped_link::RunEachCaseOnItsLink(kCases, ShapeOf, kCaseLimit, RunCase);
}

}  // namespace
}  // namespace s3_test
