/*
 * Holds one upload's state for both the caller and the transfer manager. Status, last error,
 * upload id and the part list are read and written under mutex_, and WaitUntilFinished sleeps on
 * finished_ until SetStatus moves to COMPLETED, FAILED or CANCELED. Restart cuts the file into
 * numbered parts for a new attempt. Progress is lock-free: each part's bestProgress keeps the
 * highest acknowledged count, bytesTransferred_ gains only the rises, and GiveBackProgress takes
 * back what a failed part had added, so a part sent again is never counted twice.
 */
#include "s3/transfer_handle.h"

#include <utility>

#include "s3/part_plan.h"

namespace s3 {

TransferHandle::TransferHandle(std::shared_ptr<const platform::RegularFile> file,
                               std::string localPath, std::string bucket, std::string key,
                               std::string contentType, Metadata metadata)
    : file_(std::move(file)),
      localPath_(std::move(localPath)),
      bucket_(std::move(bucket)),
      key_(std::move(key)),
      contentType_(std::move(contentType)),
      metadata_(std::move(metadata)) {}

void TransferHandle::WaitUntilFinished() const {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] {
        return status_ != TransferStatus::NOT_STARTED && status_ != TransferStatus::IN_PROGRESS;
    });
}

TransferStatus TransferHandle::GetStatus() const {
    std::lock_guard lock(mutex_);
    return status_;
}

Error TransferHandle::GetLastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

bool TransferHandle::IsMultipart() const {
    std::lock_guard lock(mutex_);
    return multipart_;
}

std::string TransferHandle::GetMultipartUploadId() const {
    std::lock_guard lock(mutex_);
    return uploadId_;
}

void TransferHandle::Restart(uint64_t totalSize, uint64_t partSize, bool multipart) {
    multipart_ = multipart;
    uploadId_.clear();
    completeSent_ = false;
    parts_.clear();
    partsInFlight_ = 0;
    bytesTransferred_ = 0;
    bytesTotal_ = totalSize;
    // The step comes from PartSizeFor only for multipart; a single put is one part of the whole
    // size. Example: totalSize 12 MiB, step 5 MiB gives parts 1..3 of 5, 5 and 2 MiB.
    const uint64_t step = multipart ? PartSizeFor(totalSize, partSize) : totalSize;
    uint64_t offset = 0;
    int number = 1;
    // do-while so an empty file still gets one part of size 0, which RunSinglePut relies on.
    do {
        auto part = std::make_unique<Part>();
        part->number = number++;
        part->offset = offset;
        part->size = std::min<uint64_t>(step, totalSize - offset);
        offset += part->size;
        parts_.push_back(std::move(part));
    } while (offset < totalSize);
}

void TransferHandle::SetStatus(TransferStatus status) {
    status_ = status;
    // Only terminal statuses wake waiters; every caller shown holds mutex_ here.
    if (status != TransferStatus::NOT_STARTED && status != TransferStatus::IN_PROGRESS) {
        finished_.notify_all();
    }
}

void TransferHandle::RecordError(const Error& error) {
    lastError_ = error;
}

bool TransferHandle::RaiseProgress(Part& part, uint64_t acknowledged) {
    // Clamped so an acknowledgement past the part's end cannot add more than its size.
    acknowledged = std::min(acknowledged, part.size);
    uint64_t best = part.bestProgress.load();
    while (acknowledged > best) {
        // On failure compare_exchange_weak reloads best; the loop ends once another thread has
        // raised it to acknowledged or beyond. Example: best 3, ack 5 adds 2 and returns true; a
        // later ack 4 returns false.
        if (part.bestProgress.compare_exchange_weak(best, acknowledged)) {
            bytesTransferred_ += acknowledged - best;
            return true;
        }
    }
    return false;
}

void TransferHandle::CompletePartProgress(Part& part) {
    RaiseProgress(part, part.size);
}

void TransferHandle::GiveBackProgress(Part& part) {
    // exchange(0) returns exactly what this part had added, and the next attempt counts it from
    // zero.
    bytesTransferred_ -= part.bestProgress.exchange(0);
}

}  // namespace s3
