// Parts in flight together on one slow link of their own (tests/peers/shaped_link): the link
// keeps moving, so each part goes once and the upload takes about the link's time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/regular_file.h"
#include "tests/peers/shaped_link/shaped_link.h"
#include "tests/s3/transfer_fixture.h"

namespace s3_test {
namespace {

using Clock = std::chrono::steady_clock;

// The valid key, counting the request attempts it signs: the client signs each one anew.
class CountingProvider : public s3::CredentialsProvider {
  public:
    s3::Credentials GetCredentials() override {
        ++signed_;
        return ValidKey();
    }
    int Signed() const { return signed_.load(); }

  private:
    std::atomic<int> signed_{0};
};

// The one place that hands the file to the transfer manager.
std::shared_ptr<s3::TransferHandle> StartUpload(s3::TransferManager& manager,
                                                const std::string& path, const std::string& key) {
    return manager.UploadFile(platform::RegularFile::Open(path), path, "builds", key,
                              "application/zip", {});
}

TEST(ShapedLinkTransferTest, PartsSharingASlowLinkEachGoOnce) {
    // Six parts of 1 MiB at once: each connection gets a sixth of the link, and its send queue
    // takes far longer to drain than the answer may keep silent.
    const shaped_link::LinkShape link{"1mbit", 0};
    constexpr uint64_t kParts = 6;
    const uint64_t size = kParts * kMiB;
    const double wireSeconds = shaped_link::WireSeconds(link, static_cast<double>(size));
    // The upload must end within twice the link's time (WaitUntilDone ends the run otherwise):
    // headers and acknowledgements cost far less, and the slack covers a busy machine.
    const auto limit = std::chrono::seconds(static_cast<int>(2 * wireSeconds + 30));
    if (!shaped_link::OnShapedLink(link)) {
        return shaped_link::RunThisTestOnIt(link, limit + std::chrono::seconds(60));
    }
    S3rverPeer s3;
    test_support::TempFolder files;
    const std::string path = PatternFile(files, "parts.zip", size);
    TransferSetup setup;
    setup.bufferSize = kMiB;
    setup.heapSize = kParts * kMiB;
    setup.inactivity = s3::ClientConfiguration().inactivityTimeout;  // the program's own
    auto provider = std::make_shared<CountingProvider>();
    Transfer transfer(s3.Endpoint(), provider, setup);

    const Clock::time_point start = Clock::now();
    const auto handle = StartUpload(transfer.Manager(), path, "parts.zip");
    const s3::TransferStatus status = WaitUntilDone(handle, limit);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%llu parts of 1 MiB at %s took %.1f s (link alone: %.1f s)\n",
                static_cast<unsigned long long>(kParts), link.rate.c_str(), seconds, wireSeconds);

    ASSERT_EQ(status, s3::TransferStatus::COMPLETED) << handle->GetLastError().GetMessage();
    EXPECT_TRUE(transfer.log.Errors().empty());
    EXPECT_TRUE(handle->IsMultipart());
    // The client's view: one create, each part once, one complete. The server's: a part the
    // client gave up on still lands once the kernel has sent its queue.
    EXPECT_EQ(provider->Signed(), static_cast<int>(kParts) + 2);
    EXPECT_EQ(s3.Command("counts"),
              "counts put=0 create=1 complete=1 parts=1:1,2:1,3:1,4:1,5:1,6:1");
    EXPECT_TRUE(SameContents(s3.StoredObjectPath("parts.zip"), path));
}

}  // namespace
}  // namespace s3_test
