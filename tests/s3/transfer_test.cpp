#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>

#include "tests/s3/transfer_fixture.h"

namespace s3_test {
namespace {

using s3::TransferStatus;

// Signs the first requests with the valid key and every later one with an unknown key, until
// restored.
class RevokingProvider : public s3::CredentialsProvider {
  public:
    explicit RevokingProvider(int validRequests) : validLeft_(validRequests) {}
    s3::Credentials GetCredentials() override {
        std::lock_guard lock(mutex_);
        if (validLeft_ == 0) return UnknownKey();
        if (validLeft_ > 0) --validLeft_;
        return ValidKey();
    }
    void Restore() {
        std::lock_guard lock(mutex_);
        validLeft_ = -1;
    }

  private:
    std::mutex mutex_;
    int validLeft_;  // -1: no limit
};

class TransferTest : public ::testing::Test {
  protected:
    std::string MakeFile(const std::string& name, uint64_t size, uint32_t seed = 7) {
        return PatternFile(files_, name, size, seed);
    }

    test_support::TempFolder files_;
    S3rverPeer peer_;
};

TEST_F(TransferTest, BufferSizeFileGoesAsOnePutAndOneMoreByteAsTwoParts) {
    constexpr uint64_t kBuffer = 52428800;
    auto provider = std::make_shared<SwitchableProvider>(ValidKey());
    TransferSetup setup;
    setup.bufferSize = kBuffer;
    setup.heapSize = 10 * kBuffer;
    Transfer transfer(peer_.Endpoint(), provider, setup);

    const std::string exact = MakeFile("exact.zip", kBuffer);
    auto single = transfer.Manager().UploadFile(platform::RegularFile::Open(exact), exact, "builds",
                                                "builds/77/exact.zip", "application/zip", {});
    ASSERT_EQ(WaitUntilDone(single), TransferStatus::COMPLETED)
        << single->GetLastError().GetMessage();
    EXPECT_FALSE(single->IsMultipart());

    const std::string larger = MakeFile("larger.apk", kBuffer + 1, 9);
    auto multi =
        transfer.Manager().UploadFile(platform::RegularFile::Open(larger), larger, "builds",
                                      "builds/77/larger.apk", "application/apk", {});
    ASSERT_EQ(WaitUntilDone(multi), TransferStatus::COMPLETED)
        << multi->GetLastError().GetMessage();
    EXPECT_TRUE(multi->IsMultipart());

    EXPECT_EQ(peer_.Command("counts"), "counts put=1 create=1 complete=1 parts=1:1,2:1");
    EXPECT_TRUE(peer_.StoredObject("builds/77/exact.zip") == ReadWholeFile(exact));
    EXPECT_TRUE(peer_.StoredObject("builds/77/larger.apk") == ReadWholeFile(larger));
    const std::string singleMeta = peer_.StoredMetadata("builds/77/exact.zip");
    const std::string multiMeta = peer_.StoredMetadata("builds/77/larger.apk");
    EXPECT_EQ(singleMeta.find("cache-control"), std::string::npos) << singleMeta;
    EXPECT_NE(singleMeta.find("application/zip"), std::string::npos) << singleMeta;
    EXPECT_NE(multiMeta.find("public, max-age=31536000"), std::string::npos) << multiMeta;
    EXPECT_NE(multiMeta.find("application/apk"), std::string::npos) << multiMeta;
    EXPECT_EQ(multi->GetBytesTransferred(), kBuffer + 1);
    EXPECT_EQ(single->GetBytesTransferred(), kBuffer);
    EXPECT_FALSE(transfer.log.progressAboveTotal);
    EXPECT_TRUE(transfer.log.Errors().empty());
}

TEST_F(TransferTest, PartsGrowInWholeMebibytesWhenTheFileWouldNeedMoreThanTenThousand) {
    const uint64_t size = 10000 * 1000 + 1;  // 10,001 parts of the configured 1000 bytes
    const std::string path = MakeFile("grown.zip", size);
    Transfer transfer(peer_.Endpoint(), std::make_shared<SwitchableProvider>(ValidKey()),
                      TransferSetup{1000, 4000});
    auto handle = transfer.Manager().UploadFile(platform::RegularFile::Open(path), path, "builds",
                                                "grown.zip", "application/zip", {});
    ASSERT_EQ(WaitUntilDone(handle), TransferStatus::COMPLETED)
        << handle->GetLastError().GetMessage();
    EXPECT_EQ(peer_.Command("counts"),
              "counts put=0 create=1 complete=1 parts=1:1,2:1,3:1,4:1,5:1,6:1,7:1,8:1,9:1,10:1");
    EXPECT_TRUE(peer_.StoredObject("grown.zip") == ReadWholeFile(path));
    EXPECT_EQ(handle->GetBytesTransferred(), size);
}

TEST_F(TransferTest, ManyConcurrentPartsArriveWholeWithProgressReachingTheSize) {
    const uint64_t size = 23 * kMiB + 12345;
    const std::string path = MakeFile("many.zip", size);
    Transfer transfer(peer_.Endpoint(), std::make_shared<SwitchableProvider>(ValidKey()),
                      TransferSetup{kMiB, 4 * kMiB});
    auto handle = transfer.Manager().UploadFile(platform::RegularFile::Open(path), path, "builds",
                                                "many.zip", "application/zip", {});
    ASSERT_EQ(WaitUntilDone(handle), TransferStatus::COMPLETED)
        << handle->GetLastError().GetMessage();
    EXPECT_TRUE(peer_.StoredObject("many.zip") == ReadWholeFile(path));
    EXPECT_EQ(handle->GetBytesTransferred(), size);
    EXPECT_EQ(handle->GetBytesTotalSize(), size);
    EXPECT_EQ(transfer.log.highestProgress.load(), size);
    EXPECT_FALSE(transfer.log.progressAboveTotal);
}

TEST_F(TransferTest, KeysThatNeedEncodingAreSignedAsTheServerExpects) {
    const std::string path = MakeFile("small.zip", 3000);
    Transfer transfer(peer_.Endpoint(), std::make_shared<SwitchableProvider>(ValidKey()),
                      TransferSetup{1000, 4000});
    for (const std::string key :
         {"with blank/a b.zip", "plus+sign.zip", "per%cent.zip", "tilde~x.zip",
          "\xE6\xB8\xB8\xE6\x88\x8F/\xC3\xA9t\xC3\xA9.zip", "odd$&'(),;=@.zip"}) {
        auto handle = transfer.Manager().UploadFile(platform::RegularFile::Open(path), path,
                                                    "builds", key, "application/zip", {});
        ASSERT_EQ(WaitUntilDone(handle), TransferStatus::COMPLETED)
            << key << ": " << handle->GetLastError().GetExceptionName();
        EXPECT_TRUE(peer_.StoredObject(key) == ReadWholeFile(path)) << key;
    }
}

TEST_F(TransferTest, UnknownKeyFailsPartsAndRetryResendsOnlyThem) {
    const std::string path = MakeFile("refresh.zip", 6 * kMiB);
    // The create and parts 1 and 2 are signed with the valid key; one part in flight at a
    // time, so the key is revoked from part 3 on, however fast the parts go.
    auto provider = std::make_shared<RevokingProvider>(3);
    Transfer transfer(peer_.Endpoint(), provider, TransferSetup{kMiB, kMiB});
    auto handle = transfer.Manager().UploadFile(platform::RegularFile::Open(path), path, "builds",
                                                "refresh.zip", "application/zip", {});
    ASSERT_EQ(WaitUntilDone(handle), TransferStatus::FAILED);
    EXPECT_EQ(handle->GetLastError().GetExceptionName(), "InvalidAccessKeyId");
    const auto errors = transfer.log.Errors();
    ASSERT_FALSE(errors.empty());
    for (const std::string& name : errors) {
        EXPECT_EQ(name, "InvalidAccessKeyId");
    }
    EXPECT_LT(handle->GetBytesTransferred(), 6 * kMiB);
    const std::string before = peer_.Command("counts");
    EXPECT_NE(before.find("1:1,2:1"), std::string::npos) << before;

    provider->Restore();
    EXPECT_EQ(transfer.Manager().RetryUpload(path, handle), handle);
    ASSERT_EQ(WaitUntilDone(handle), TransferStatus::COMPLETED)
        << handle->GetLastError().GetMessage();
    EXPECT_EQ(peer_.Command("counts"),
              "counts put=0 create=1 complete=1 parts=1:1,2:1,3:1,4:1,5:1,6:1")
        << "before retry: " << before;
    EXPECT_TRUE(peer_.StoredObject("refresh.zip") == ReadWholeFile(path));
    EXPECT_EQ(handle->GetBytesTransferred(), 6 * kMiB);
    EXPECT_FALSE(transfer.log.progressAboveTotal);
}

TEST_F(TransferTest, UnknownKeyOnSinglePutIsRetriedWhole) {
    // Large enough that the server answers before it has read the body.
    const std::string path = MakeFile("single.zip", 24 * kMiB);
    auto provider = std::make_shared<SwitchableProvider>(UnknownKey());
    Transfer transfer(peer_.Endpoint(), provider, TransferSetup{32 * kMiB, 64 * kMiB});
    auto handle = transfer.Manager().UploadFile(platform::RegularFile::Open(path), path, "builds",
                                                "single.zip", "application/zip", {});
    ASSERT_EQ(WaitUntilDone(handle), TransferStatus::FAILED);
    EXPECT_EQ(transfer.log.Errors(), std::vector<std::string>{"InvalidAccessKeyId"});
    EXPECT_EQ(handle->GetBytesTransferred(), 0u);

    provider->SetCredentials(ValidKey());
    transfer.Manager().RetryUpload(path, handle);
    ASSERT_EQ(WaitUntilDone(handle), TransferStatus::COMPLETED);
    EXPECT_TRUE(peer_.StoredObject("single.zip") == ReadWholeFile(path));
}

// An upload reads the file it was given: the first attempt and the retry send that file, also
// when the path names another file in between.
TEST_F(TransferTest, EveryAttemptReadsTheFileOpenedForTheUpload) {
    const std::string path = MakeFile("given.zip", 3 * kMiB);
    const std::string original = ReadWholeFile(path);
    auto provider = std::make_shared<SwitchableProvider>(UnknownKey());
    Transfer transfer(peer_.Endpoint(), provider, TransferSetup{kMiB, 2 * kMiB});
    auto handle = transfer.Manager().UploadFile(platform::RegularFile::Open(path), path, "builds",
                                                "given.zip", "application/zip", {});
    ASSERT_EQ(WaitUntilDone(handle), TransferStatus::FAILED);
    const std::string other = MakeFile("other.zip", 3 * kMiB, 9);
    ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);

    provider->SetCredentials(ValidKey());
    transfer.Manager().RetryUpload(path, handle);
    ASSERT_EQ(WaitUntilDone(handle), TransferStatus::COMPLETED);
    EXPECT_TRUE(peer_.StoredObject("given.zip") == original);
}

TEST_F(TransferTest, ServerFaultsAreRetriedInsideTheClient) {
    const std::string path = MakeFile("faults.zip", 8 * kMiB);
    for (const char* fault : {"inject part 1 500", "inject part 1 503", "inject part 2 drop",
                              "inject create 1 503", "inject complete 1 error200"}) {
        EXPECT_EQ(peer_.Command(fault), "ok");
    }
    Transfer transfer(peer_.Endpoint(), std::make_shared<SwitchableProvider>(ValidKey()),
                      TransferSetup{2 * kMiB, 4 * kMiB});
    auto handle = transfer.Manager().UploadFile(platform::RegularFile::Open(path), path, "builds",
                                                "faults.zip", "application/zip", {});
    ASSERT_EQ(WaitUntilDone(handle), TransferStatus::COMPLETED)
        << handle->GetLastError().GetMessage();
    EXPECT_TRUE(transfer.log.Errors().empty());
    EXPECT_TRUE(peer_.StoredObject("faults.zip") == ReadWholeFile(path));
    EXPECT_EQ(handle->GetBytesTransferred(), 8 * kMiB);
    EXPECT_FALSE(transfer.log.progressAboveTotal);
}

TEST_F(TransferTest, FailedCompleteIsReportedAndRetriedAlone) {
    const std::string path = MakeFile("complete.zip", 3 * kMiB);
    EXPECT_EQ(peer_.Command("inject complete 3 error200"), "ok");
    TransferSetup setup{kMiB, 2 * kMiB};
    setup.maxRetries = 2;
    Transfer transfer(peer_.Endpoint(), std::make_shared<SwitchableProvider>(ValidKey()), setup);
    auto handle = transfer.Manager().UploadFile(platform::RegularFile::Open(path), path, "builds",
                                                "complete.zip", "application/zip", {});
    ASSERT_EQ(WaitUntilDone(handle), TransferStatus::FAILED);
    EXPECT_EQ(transfer.log.Errors(), std::vector<std::string>{"InternalError"});

    transfer.Manager().RetryUpload(path, handle);
    ASSERT_EQ(WaitUntilDone(handle), TransferStatus::COMPLETED);
    EXPECT_EQ(peer_.Command("counts"), "counts put=0 create=1 complete=1 parts=1:1,2:1,3:1");
    EXPECT_TRUE(peer_.StoredObject("complete.zip") == ReadWholeFile(path));
}

TEST_F(TransferTest, SilentServerEndsTheTransferAsFailed) {
    const std::string path = MakeFile("stall.zip", 2 * kMiB);
    EXPECT_EQ(peer_.Command("inject part 100 stall"), "ok");
    TransferSetup setup{kMiB, 2 * kMiB};
    // Long enough for s3rver's answer to the create on a busy machine.
    setup.inactivity = std::chrono::seconds(3);
    setup.maxRetries = 1;
    Transfer transfer(peer_.Endpoint(), std::make_shared<SwitchableProvider>(ValidKey()), setup);
    auto handle = transfer.Manager().UploadFile(platform::RegularFile::Open(path), path, "builds",
                                                "stall.zip", "application/zip", {});
    EXPECT_EQ(WaitUntilDone(handle), TransferStatus::FAILED);
    EXPECT_EQ(transfer.log.Errors(),
              (std::vector<std::string>{s3::kNetworkConnection, s3::kNetworkConnection}));
    EXPECT_EQ(handle->GetBytesTransferred(), 0u);
}

TEST_F(TransferTest, MalformedCreateAnswerFailsCleanly) {
    const std::string path = MakeFile("garbage.zip", 2 * kMiB);
    EXPECT_EQ(peer_.Command("inject create 1 garbage"), "ok");
    Transfer transfer(peer_.Endpoint(), std::make_shared<SwitchableProvider>(ValidKey()),
                      TransferSetup{kMiB, 2 * kMiB});
    auto handle = transfer.Manager().UploadFile(platform::RegularFile::Open(path), path, "builds",
                                                "garbage.zip", "application/zip", {});
    ASSERT_EQ(WaitUntilDone(handle), TransferStatus::FAILED);
    EXPECT_EQ(transfer.log.Errors(), std::vector<std::string>{s3::kMalformedResponse});
    // The create failed, so a retry starts the upload over.
    transfer.Manager().RetryUpload(path, handle);
    ASSERT_EQ(WaitUntilDone(handle), TransferStatus::COMPLETED);
    EXPECT_TRUE(peer_.StoredObject("garbage.zip") == ReadWholeFile(path));
}

// Bytes appended after opening are not the build that was described: the size at opening goes.
TEST_F(TransferTest, AFileThatGrowsAfterOpeningSendsTheSizeItHadWhenOpened) {
    const std::string path = MakeFile("growing.zip", 3 * kMiB);
    const std::string original = ReadWholeFile(path);
    const auto file = platform::RegularFile::Open(path);
    ASSERT_TRUE(file);
    {
        std::FILE* appended = std::fopen(path.c_str(), "ab");
        ASSERT_NE(appended, nullptr);
        std::fputs("appended after opening", appended);
        std::fclose(appended);
    }
    Transfer transfer(peer_.Endpoint(), std::make_shared<SwitchableProvider>(ValidKey()),
                      TransferSetup{kMiB, 2 * kMiB});
    auto handle =
        transfer.Manager().UploadFile(file, path, "builds", "growing.zip", "application/zip", {});
    ASSERT_EQ(WaitUntilDone(handle), TransferStatus::COMPLETED);
    EXPECT_EQ(handle->GetBytesTotalSize(), 3 * kMiB);
    EXPECT_TRUE(peer_.StoredObject("growing.zip") == original);
}

TEST_F(TransferTest, EmptyAndMissingFiles) {
    Transfer transfer(peer_.Endpoint(), std::make_shared<SwitchableProvider>(ValidKey()));
    const std::string empty = MakeFile("empty.zip", 0);
    auto handle = transfer.Manager().UploadFile(platform::RegularFile::Open(empty), empty, "builds",
                                                "empty.zip", "application/zip", {});
    ASSERT_EQ(WaitUntilDone(handle), TransferStatus::COMPLETED);
    EXPECT_EQ(handle->GetBytesTotalSize(), 0u);

    const std::string none = files_.Path() + "/none.zip";
    auto missing = transfer.Manager().UploadFile(platform::RegularFile::Open(none), none, "builds",
                                                 "none.zip", "application/zip", {});
    ASSERT_EQ(WaitUntilDone(missing), TransferStatus::FAILED);
    EXPECT_EQ(missing->GetLastError().GetExceptionName(), s3::kLocalFile);
    transfer.Manager().RetryUpload(none, missing);
    EXPECT_EQ(WaitUntilDone(missing), TransferStatus::FAILED);
}

}  // namespace
}  // namespace s3_test
