#include "s3/part_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace s3 {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kPart = 52428800;  // 50 MiB
constexpr uint64_t kLargestWithFixedParts = 10000 * kPart;

uint64_t PartsFor(uint64_t size, uint64_t partSize) {
    return size / partSize + (size % partSize != 0 ? 1 : 0);
}

TEST(PartPlan, GrowsInWholeMebibytesOnlyBeyondTenThousandParts) {
    const struct {
        uint64_t size;
        uint64_t partSize;
        uint64_t expected;
    } cases[] = {
        {0, kPart, kPart},
        {kPart, kPart, kPart},
        {kPart + 1, kPart, kPart},
        {kLargestWithFixedParts - 1, kPart, kPart},
        {kLargestWithFixedParts, kPart, kPart},
        {kLargestWithFixedParts + 1, kPart, kPart + kMiB},
        {10000 * (kPart + kMiB), kPart, kPart + kMiB},
        {10000 * (kPart + kMiB) + 1, kPart, kPart + 2 * kMiB},
        {10000 * (kPart + 7 * kMiB) - 1, kPart, kPart + 7 * kMiB},
        {uint64_t{5} << 40, kPart, 525 * kMiB},  // 5 TiB, S3's largest object
        {std::numeric_limits<uint64_t>::max(), kPart, 1759218605 * kMiB},
        // A part size that is no whole number of MiB stays until it no longer fits.
        {10000 * 1000, 1000, 1000},
        {10000 * 1000 + 1, 1000, kMiB},
        {0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size << " bytes in parts of " << c.partSize);
        const uint64_t partSize = PartSizeFor(c.size, c.partSize);
        EXPECT_EQ(partSize, c.expected);
        EXPECT_LE(PartsFor(c.size, partSize), kMaxPartCount);
        if (partSize > c.partSize && partSize > kMiB) {
            // Nothing smaller would do.
            EXPECT_GT(PartsFor(c.size, partSize - kMiB), kMaxPartCount);
        }
    }
}

}  // namespace
}  // namespace s3
