/*
 * Runs uploads on the configured executor. UploadFile and RetryUpload make an Attempt and either
 * send the file in one PutObject, or run a multipart upload: RunCreate gets an upload id,
 * PumpParts starts pending parts up to MaxPartsInFlight, each finished RunPart calls PumpParts
 * again, and the one call that finds nothing in flight either sends CompleteMultipartUpload or
 * fails the attempt. Parts, in-flight count, upload id and status change under the handle's mutex;
 * progress goes through the handle's atomics and the callbacks. Finish sets the final status that
 * wakes WaitUntilFinished.
 */
#include "s3/transfer_manager.h"

#include <algorithm>
#include <utility>

namespace s3 {

// One run over a handle: the first upload or a retry, reading the handle's open file.
struct TransferManager::Attempt {
    // Captured by every task of the attempt, so the handle lives as long as any of them.
    std::shared_ptr<TransferHandle> handle;
    // Null until StartWholeUpload or StartRemainingParts has checked the handle's file;
    // RunSinglePut and RunPart read through it.
    std::shared_ptr<const platform::RegularFile> file;
    // Set, under the handle's mutex, once a part found no server to answer it even after the
    // client's retries: the parts not yet started are left to RetryUpload instead of each
    // waiting out the same silence.
    bool startNoMoreParts = false;
    // Set, under the handle's mutex, by the one call that found nothing left in flight: parts
    // ending together would otherwise each complete the upload or end the attempt. From then on
    // the attempt starts no part: a late call of its own would take the parts a retry set
    // pending, and no call of the retry's would then end it.
    bool ending = false;
};

namespace {

// Only this error name stops further parts; any other failure, such as a server's reply, lets the
// remaining parts start.
bool NoServerAnswered(const Error& error) {
    return error.GetExceptionName() == kNetworkConnection;
}

}  // namespace

std::shared_ptr<TransferManager> TransferManager::Create(
    const TransferManagerConfiguration& config) {
    // The constructor is private, so make_shared cannot reach it; shared ownership is needed
    // because tasks capture shared_from_this.
    return std::shared_ptr<TransferManager>(new TransferManager(config));
}

TransferManager::TransferManager(const TransferManagerConfiguration& config) : config_(config) {
    // Keeps MaxPartsInFlight from dividing by zero.
    if (config_.bufferSize == 0) {
        config_.bufferSize = 1;
    }
}

std::size_t TransferManager::MaxPartsInFlight() const {
    // With the defaults, 50 MiB / 5 MiB = 10 parts; a heap size below one part, say 3 MiB / 5 MiB
    // = 0, still allows 1.
    return static_cast<std::size_t>(
        std::max<uint64_t>(1, config_.transferBufferMaxHeapSize / config_.bufferSize));
}

std::shared_ptr<TransferHandle> TransferManager::UploadFile(
    std::shared_ptr<const platform::RegularFile> file, const std::string& localPath,
    const std::string& bucket, const std::string& key, const std::string& contentType,
    const Metadata& metadata) {
    auto handle = std::make_shared<TransferHandle>(std::move(file), localPath, bucket, key,
                                                   contentType, metadata);
    // The handle, no file yet, and both flags clear.
    StartWholeUpload(std::make_shared<Attempt>(Attempt{handle, nullptr, false, false}));
    return handle;
}

std::shared_ptr<TransferHandle> TransferManager::RetryUpload(
    const std::string& localPath, const std::shared_ptr<TransferHandle>& handle) {
    bool resumeParts = false;
    {
        std::lock_guard lock(handle->mutex_);
        // A handle still running or already completed is left alone, so a retry cannot start a
        // second attempt beside a live one.
        if (handle->status_ != TransferStatus::FAILED &&
            handle->status_ != TransferStatus::CANCELED) {
            return handle;
        }
        // Parts can be resumed only while an upload id is held; AbortMultipartUpload clears it,
        // sending the retry back to a whole upload.
        resumeParts = handle->multipart_ && !handle->uploadId_.empty();
    }
    // Each retry gets a fresh Attempt, so the ending and startNoMoreParts flags of the earlier one
    // stay with it.
    auto attempt = std::make_shared<Attempt>(Attempt{handle, nullptr, false, false});
    if (localPath != handle->GetLocalPath()) {
        // The parts already sent came from the handle's file; mixing files would corrupt it.
        resumeParts = false;
    }
    if (resumeParts) {
        StartRemainingParts(attempt);
    } else {
        StartWholeUpload(attempt);
    }
    return handle;
}

void TransferManager::Schedule(const std::shared_ptr<Attempt>& attempt,
                               std::function<void()> task) {
    // A task that cannot be submitted never runs, so the handle is failed here; otherwise
    // WaitUntilFinished would wait forever.
    if (!config_.transferExecutor || !config_.transferExecutor->Submit(std::move(task))) {
        std::lock_guard lock(attempt->handle->mutex_);
        attempt->handle->RecordError(
            Error("ExecutorUnavailable", "no executor to run on", 0, false));
        attempt->handle->SetStatus(TransferStatus::FAILED);
    }
}

void TransferManager::StartWholeUpload(const std::shared_ptr<Attempt>& attempt) {
    TransferHandle& handle = *attempt->handle;
    // The handle's own file, not a new open: every attempt reads the same file.
    const std::shared_ptr<const platform::RegularFile>& file = handle.file_;
    std::lock_guard lock(handle.mutex_);
    if (!file) {
        handle.RecordError(Error(kLocalFile, "cannot read " + handle.GetLocalPath(), 0, false));
        handle.SetStatus(TransferStatus::FAILED);
        return;
    }
    attempt->file = file;
    // The size at opening: bytes appended meanwhile are not the build that was described.
    const auto size = static_cast<uint64_t>(file->Size());
    // A file of exactly bufferSize still goes in one put; one byte more makes it multipart.
    const bool multipart = size > config_.bufferSize;
    // Restart also clears uploadId_ and completeSent_, so a whole upload always creates a new
    // multipart upload.
    handle.Restart(size, config_.bufferSize, multipart);
    // Set before scheduling so a failed Schedule, which sets FAILED, has the last word.
    handle.SetStatus(TransferStatus::IN_PROGRESS);
    auto self = shared_from_this();
    if (multipart) {
        Schedule(attempt, [self, attempt] { self->RunCreate(attempt); });
    } else {
        Schedule(attempt, [self, attempt] { self->RunSinglePut(attempt); });
    }
}

void TransferManager::StartRemainingParts(const std::shared_ptr<Attempt>& attempt) {
    TransferHandle& handle = *attempt->handle;
    const std::shared_ptr<const platform::RegularFile>& file = handle.file_;
    std::lock_guard lock(handle.mutex_);
    // Offsets of the parts already sent were cut from the recorded size; a file of another size no
    // longer lines up with them.
    if (!file || static_cast<uint64_t>(file->Size()) != handle.GetBytesTotalSize()) {
        handle.RecordError(
            Error(kLocalFile, "cannot read " + handle.GetLocalPath() + " as it was", 0, false));
        return;  // stays FAILED
    }
    attempt->file = file;
    // Failed parts go back to Pending; never-started parts are still Pending, and completed ones
    // keep their eTag.
    for (auto& part : handle.parts_) {
        if (part->state == TransferHandle::PartState::Failed) {
            part->state = TransferHandle::PartState::Pending;
        }
    }
    handle.SetStatus(TransferStatus::IN_PROGRESS);
    auto self = shared_from_this();
    // Goes straight to PumpParts: the upload id on the handle is reused.
    Schedule(attempt, [self, attempt] { self->PumpParts(attempt); });
}

void TransferManager::ReportError(const std::shared_ptr<Attempt>& attempt,
                                  const Error& error) const {
    {
        // The callback runs after the lock is released, so a callback that reads the handle, such
        // as GetLastError, does not lock mutex_ twice.
        std::lock_guard lock(attempt->handle->mutex_);
        attempt->handle->RecordError(error);
    }
    if (config_.errorCallback) {
        config_.errorCallback(this, attempt->handle, error);
    }
}

void TransferManager::ReportProgress(const std::shared_ptr<Attempt>& attempt) const {
    if (config_.uploadProgressCallback) {
        config_.uploadProgressCallback(this, attempt->handle);
    }
}

void TransferManager::RunSinglePut(const std::shared_ptr<Attempt>& attempt) {
    TransferHandle& handle = *attempt->handle;
    // Restart without multipart always leaves exactly one part.
    TransferHandle::Part& part = *handle.parts_.front();
    PutObjectRequest request;
    request.bucket = handle.GetBucketName();
    request.key = handle.GetKey();
    request.contentType = handle.GetContentType();
    request.metadata = handle.GetMetadata();
    request.body = Payload::FromFile(attempt->file, 0, part.size);
    // Parts sit behind unique_ptr in parts_, so the reference stays valid while the list is not
    // rebuilt.
    request.onProgress = [this, attempt, &part](uint64_t acknowledged) {
        // Callbacks fire only when the total rose, not for repeated or lower acknowledgements.
        if (attempt->handle->RaiseProgress(part, acknowledged)) {
            ReportProgress(attempt);
        }
    };
    const Outcome<PutObjectResult> outcome = config_.s3Client->PutObject(request);
    if (outcome.IsSuccess()) {
        // Credits the rest of the part even if acknowledgements stopped short of its size.
        handle.CompletePartProgress(part);
        ReportProgress(attempt);
        Finish(attempt, true);
        return;
    }
    // The failed part's bytes leave the total, which then counts only data that arrived.
    handle.GiveBackProgress(part);
    ReportError(attempt, outcome.GetError());
    Finish(attempt, false);
}

void TransferManager::RunCreate(const std::shared_ptr<Attempt>& attempt) {
    TransferHandle& handle = *attempt->handle;
    // Starts from the template so its fields ride along; the handle's content type wins, and
    // handle metadata replaces template entries with the same key while keeping the others.
    CreateMultipartUploadRequest request = config_.createMultipartUploadTemplate;
    request.bucket = handle.GetBucketName();
    request.key = handle.GetKey();
    request.contentType = handle.GetContentType();
    for (const auto& entry : handle.GetMetadata()) {
        request.metadata.insert_or_assign(entry.first, entry.second);
    }
    const Outcome<CreateMultipartUploadResult> outcome =
        config_.s3Client->CreateMultipartUpload(request);
    if (!outcome.IsSuccess()) {
        ReportError(attempt, outcome.GetError());
        Finish(attempt, false);
        return;
    }
    {
        std::lock_guard lock(handle.mutex_);
        // Written under the lock because GetMultipartUploadId and AbortMultipartUpload read it
        // from other threads.
        handle.uploadId_ = outcome.GetResult().uploadId;
    }
    PumpParts(attempt);
}

// Starts pending parts up to the in-flight limit; when nothing is pending or in flight,
// ends the attempt (completing the upload if every part arrived). Does nothing for an attempt
// that has ended.
void TransferManager::PumpParts(const std::shared_ptr<Attempt>& attempt) {
    TransferHandle& handle = *attempt->handle;
    std::vector<TransferHandle::Part*> toStart;
    bool allDone = false;
    bool allCompleted = true;
    {
        std::lock_guard lock(handle.mutex_);
        if (attempt->ending) {
            return;
        }
        for (auto& part : handle.parts_) {
            // The limit counts parts already in flight plus those picked now. Example: limit 10
            // with 7 in flight picks at most 3 pending parts.
            if (attempt->startNoMoreParts ||
                handle.partsInFlight_ + toStart.size() >= MaxPartsInFlight()) {
                break;
            }
            if (part->state == TransferHandle::PartState::Pending) {
                part->state = TransferHandle::PartState::InFlight;
                toStart.push_back(part.get());
            }
        }
        // Raised before unlocking so a concurrent PumpParts sees these parts as taken.
        handle.partsInFlight_ += toStart.size();
        // Nothing in flight after picking means every part finished or startNoMoreParts left some
        // pending; only this call ends the attempt.
        if (handle.partsInFlight_ == 0) {
            attempt->ending = true;
            allDone = true;
            // A part left Pending or Failed makes the attempt fail, leaving it for RetryUpload.
            for (const auto& part : handle.parts_) {
                allCompleted = allCompleted && part->state == TransferHandle::PartState::Completed;
            }
        }
    }
    auto self = shared_from_this();
    // Scheduled outside the lock: a refused Schedule locks the handle's mutex itself.
    for (TransferHandle::Part* part : toStart) {
        Schedule(attempt, [self, attempt, part] { self->RunPart(attempt, *part); });
    }
    if (!allDone) {
        return;
    }
    if (allCompleted) {
        RunComplete(attempt);
    } else {
        Finish(attempt, false);
    }
}

void TransferManager::RunPart(const std::shared_ptr<Attempt>& attempt, TransferHandle::Part& part) {
    TransferHandle& handle = *attempt->handle;
    UploadPartRequest request;
    request.bucket = handle.GetBucketName();
    request.key = handle.GetKey();
    request.uploadId = handle.GetMultipartUploadId();
    request.partNumber = part.number;
    request.body = Payload::FromFile(attempt->file, part.offset, part.size);
    request.onProgress = [this, attempt, &part](uint64_t acknowledged) {
        if (attempt->handle->RaiseProgress(part, acknowledged)) {
            ReportProgress(attempt);
        }
    };
    const Outcome<UploadPartResult> outcome = config_.s3Client->UploadPart(request);
    if (outcome.IsSuccess()) {
        handle.CompletePartProgress(part);
    } else {
        handle.GiveBackProgress(part);
        ReportError(attempt, outcome.GetError());
    }
    {
        // State and count change together so the following PumpParts sees this part out of flight
        // with its final state.
        std::lock_guard lock(handle.mutex_);
        if (outcome.IsSuccess()) {
            part.state = TransferHandle::PartState::Completed;
            part.eTag = outcome.GetResult().eTag;
        } else {
            part.state = TransferHandle::PartState::Failed;
            // Once set it stays set for this attempt.
            attempt->startNoMoreParts =
                attempt->startNoMoreParts || NoServerAnswered(outcome.GetError());
        }
        --handle.partsInFlight_;
    }
    if (outcome.IsSuccess()) {
        ReportProgress(attempt);
    }
    // Fills the freed slot with the next pending part, or ends the attempt when this was the last
    // one in flight.
    PumpParts(attempt);
}

void TransferManager::RunComplete(const std::shared_ptr<Attempt>& attempt) {
    TransferHandle& handle = *attempt->handle;
    CompleteMultipartUploadRequest request;
    request.bucket = handle.GetBucketName();
    request.key = handle.GetKey();
    bool sentBefore = false;
    {
        std::lock_guard lock(handle.mutex_);
        request.uploadId = handle.uploadId_;
        // Every part in parts_ order, which is ascending number as Restart assigned them.
        for (const auto& part : handle.parts_) {
            request.parts.push_back(CompletedPart{part->number, part->eTag});
        }
        // Tells whether a CompleteMultipartUpload already went out for this upload id; Restart
        // resets it for a new upload.
        sentBefore = std::exchange(handle.completeSent_, true);
    }
    const Outcome<CompleteMultipartUploadResult> outcome =
        config_.s3Client->CompleteMultipartUpload(request);
    const bool completed =
        outcome.IsSuccess() || LandedEarlier(handle, outcome.GetError(), sentBefore);
    if (!completed) {
        ReportError(attempt, outcome.GetError());
    }
    Finish(attempt, completed);
}

// A completion whose answer was lost leaves a retry nothing to complete: the object is there.
bool TransferManager::LandedEarlier(const TransferHandle& handle, const Error& error,
                                    bool sentBefore) const {
    // NoSuchUpload counts only when an earlier completion could have landed: the client resent
    // this one or an earlier attempt sent one. Example: attempts 1 and sentBefore false returns
    // false without a HeadObject.
    if (error.GetExceptionName() != "NoSuchUpload" || (error.GetAttempts() < 2 && !sentBefore)) {
        return false;
    }
    const Outcome<HeadObjectResult> head =
        config_.s3Client->HeadObject({handle.GetBucketName(), handle.GetKey()});
    // The object must exist with the file's size recorded at the start of the attempt.
    return head.IsSuccess() && head.GetResult().contentLength == handle.GetBytesTotalSize();
}

bool TransferManager::AbortMultipartUpload(const std::shared_ptr<TransferHandle>& handle) {
    AbortMultipartUploadRequest request;
    {
        std::lock_guard lock(handle->mutex_);
        const bool finished = handle->status_ == TransferStatus::FAILED ||
                              handle->status_ == TransferStatus::CANCELED;
        // Only a handle that has stopped, holding a multipart upload id, is aborted.
        if (!finished || !handle->multipart_ || handle->uploadId_.empty()) {
            return false;
        }
        // Copied under the lock; the network call runs unlocked.
        request = {handle->GetBucketName(), handle->GetKey(), handle->uploadId_};
    }
    if (!config_.s3Client->AbortMultipartUpload(request).IsSuccess()) {
        return false;
    }
    std::lock_guard lock(handle->mutex_);
    // A retry may have started a new upload meanwhile; its id is kept.
    if (handle->uploadId_ == request.uploadId) {
        handle->uploadId_.clear();
    }
    return true;
}

void TransferManager::Finish(const std::shared_ptr<Attempt>& attempt, bool success) {
    std::lock_guard lock(attempt->handle->mutex_);
    // A final status, so waiters in WaitUntilFinished wake.
    attempt->handle->SetStatus(success ? TransferStatus::COMPLETED : TransferStatus::FAILED);
}

}  // namespace s3
