#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "s3/client.h"
#include "s3/error.h"

namespace s3 {

enum class TransferStatus { NOT_STARTED, IN_PROGRESS, COMPLETED, FAILED, CANCELED };

// One upload's state, shared by the caller and the transfer manager's threads.
class TransferHandle {
  public:
    // Every attempt on the handle reads the file through `file`; localPath only names it.
    TransferHandle(std::shared_ptr<const platform::RegularFile> file, std::string localPath,
                   std::string bucket, std::string key, std::string contentType, Metadata metadata);
    TransferHandle(const TransferHandle&) = delete;
    TransferHandle& operator=(const TransferHandle&) = delete;

    // Blocks while the transfer is not started or in progress.
    void WaitUntilFinished() const;
    TransferStatus GetStatus() const;
    uint64_t GetBytesTransferred() const { return bytesTransferred_.load(); }
    uint64_t GetBytesTotalSize() const { return bytesTotal_.load(); }
    Error GetLastError() const;

    const std::string& GetLocalPath() const { return localPath_; }
    const std::string& GetBucketName() const { return bucket_; }
    const std::string& GetKey() const { return key_; }
    const std::string& GetContentType() const { return contentType_; }
    const Metadata& GetMetadata() const { return metadata_; }
    bool IsMultipart() const;
    std::string GetMultipartUploadId() const;

  private:
    friend class TransferManager;

    enum class PartState { Pending, InFlight, Completed, Failed };
    struct Part {
        int number = 0;
        uint64_t offset = 0;
        uint64_t size = 0;
        PartState state = PartState::Pending;
        std::string eTag;
        // Highest byte count the server acknowledged for this part in any attempt.
        std::atomic<uint64_t> bestProgress{0};
    };

    // Under mutex_. Parts of partSize, or larger where S3's part count demands it.
    void Restart(uint64_t totalSize, uint64_t partSize, bool multipart);
    void SetStatus(TransferStatus status);
    void RecordError(const Error& error);

    // Lock-free: called for every piece acknowledged.
    bool RaiseProgress(Part& part, uint64_t acknowledged);
    void CompletePartProgress(Part& part);
    void GiveBackProgress(Part& part);

    const std::shared_ptr<const platform::RegularFile> file_;
    const std::string localPath_;
    const std::string bucket_;
    const std::string key_;
    const std::string contentType_;
    const Metadata metadata_;

    mutable std::mutex mutex_;
    mutable std::condition_variable finished_;
    TransferStatus status_ = TransferStatus::NOT_STARTED;
    Error lastError_;
    bool multipart_ = false;
    std::string uploadId_;
    // A CompleteMultipartUpload went out for uploadId_.
    bool completeSent_ = false;
    std::vector<std::unique_ptr<Part>> parts_;
    std::size_t partsInFlight_ = 0;

    std::atomic<uint64_t> bytesTransferred_{0};
    std::atomic<uint64_t> bytesTotal_{0};
};

}  // namespace s3
