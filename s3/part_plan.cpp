/*
 * Chooses a part size that keeps a multipart upload within S3's part-count limit. A zero partSize
 * is treated as 1 byte.
 */
#include "s3/part_plan.h"

namespace s3 {

uint64_t PartSizeFor(uint64_t fileSize, uint64_t partSize) {
    if (partSize == 0) {
        partSize = 1;
    }
    const uint64_t parts = fileSize / partSize + (fileSize % partSize != 0 ? 1 : 0);
    if (parts <= kMaxPartCount) {
        return partSize;
    }
    // Example: 100 GiB with 5 MiB parts needs 20480 parts, so least is 10737419 bytes, which
    // rounds up to 11 MiB.
    const uint64_t least = fileSize / kMaxPartCount + (fileSize % kMaxPartCount != 0 ? 1 : 0);
    return (least + kPartSizeStep - 1) / kPartSizeStep * kPartSizeStep;
}

}  // namespace s3
