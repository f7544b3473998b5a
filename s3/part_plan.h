#pragma once

#include <cstdint>

namespace s3 {

// S3 refuses a part number above this.
inline constexpr uint64_t kMaxPartCount = 10000;
// A part that has to grow beyond the configured size grows in whole steps of this.
inline constexpr uint64_t kPartSizeStep = 1024 * 1024;

// The size of every part but the last of a multipart upload of fileSize bytes: partSize,
// unless the file would then need more than kMaxPartCount parts; then the smallest multiple of
// kPartSizeStep that keeps it within them.
uint64_t PartSizeFor(uint64_t fileSize, uint64_t partSize);

}  // namespace s3
