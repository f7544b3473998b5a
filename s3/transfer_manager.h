#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "s3/client.h"
#include "s3/pooled_executor.h"
#include "s3/transfer_handle.h"

namespace s3 {

class TransferManager;

using UploadProgressCallback =
    std::function<void(const TransferManager*, const std::shared_ptr<const TransferHandle>&)>;
using TransferErrorCallback = std::function<void(
    const TransferManager*, const std::shared_ptr<const TransferHandle>&, const Error&)>;

struct TransferManagerConfiguration {
    explicit TransferManagerConfiguration(PooledExecutor* executor) : transferExecutor(executor) {}

    std::shared_ptr<Client> s3Client;
    // Not owned: must outlive the transfer manager's work.
    PooledExecutor* transferExecutor = nullptr;
    // Largest file sent in one put, and the size of every part but the last; parts grow
    // beyond it only for a file that would need more than S3's 10,000 of them.
    uint64_t bufferSize = 5 * 1024 * 1024;
    // transferBufferMaxHeapSize / bufferSize parts are in flight at most, however large the
    // parts grew: they are streamed from the file, so a larger part takes no more memory.
    uint64_t transferBufferMaxHeapSize = 10 * 5 * 1024 * 1024;
    // Its content type, cache control and metadata go with every multipart creation.
    CreateMultipartUploadRequest createMultipartUploadTemplate;
    UploadProgressCallback uploadProgressCallback;
    // Once for every request that fails, on the thread that saw it.
    TransferErrorCallback errorCallback;
};

// Uploads files as one put or as a multipart upload, on the configured executor. A failed
// upload can be resumed with RetryUpload; it is aborted only when the caller asks. A part that
// found no server to answer it ends the attempt once the parts in flight are done; the parts
// never started are left for RetryUpload. A CompleteMultipartUpload sent again that finds the
// upload gone counts as done when the object has the file's size: an earlier one landed.
class TransferManager : public std::enable_shared_from_this<TransferManager> {
  public:
    static std::shared_ptr<TransferManager> Create(const TransferManagerConfiguration& config);

    // Reads only through `file`, opened by the caller, on this upload and every retry of its
    // handle, and sends the size it had when opened; localPath only names it.
    std::shared_ptr<TransferHandle> UploadFile(std::shared_ptr<const platform::RegularFile> file,
                                               const std::string& localPath,
                                               const std::string& bucket, const std::string& key,
                                               const std::string& contentType,
                                               const Metadata& metadata);
    // Sends again, on the same handle, what did not arrive (failed and never-started parts, or
    // the whole file); a handle that is not FAILED or CANCELED is returned untouched.
    std::shared_ptr<TransferHandle> RetryUpload(const std::string& localPath,
                                                const std::shared_ptr<TransferHandle>& handle);
    // Ends the multipart upload of a FAILED or CANCELED handle on the server, which otherwise
    // keeps its parts (and bills them). Within the client's abortTimeLimit; no error callback.
    // True when the server confirmed it; a later RetryUpload then starts a new upload.
    bool AbortMultipartUpload(const std::shared_ptr<TransferHandle>& handle);

  private:
    explicit TransferManager(const TransferManagerConfiguration& config);

    struct Attempt;
    void StartWholeUpload(const std::shared_ptr<Attempt>& attempt);
    void StartRemainingParts(const std::shared_ptr<Attempt>& attempt);
    void Schedule(const std::shared_ptr<Attempt>& attempt, std::function<void()> task);
    void RunSinglePut(const std::shared_ptr<Attempt>& attempt);
    void RunCreate(const std::shared_ptr<Attempt>& attempt);
    void PumpParts(const std::shared_ptr<Attempt>& attempt);
    void RunPart(const std::shared_ptr<Attempt>& attempt, TransferHandle::Part& part);
    void RunComplete(const std::shared_ptr<Attempt>& attempt);
    bool LandedEarlier(const TransferHandle& handle, const Error& error, bool sentBefore) const;
    void Finish(const std::shared_ptr<Attempt>& attempt, bool success);
    void ReportError(const std::shared_ptr<Attempt>& attempt, const Error& error) const;
    void ReportProgress(const std::shared_ptr<Attempt>& attempt) const;
    std::size_t MaxPartsInFlight() const;

    TransferManagerConfiguration config_;
};

}  // namespace s3
