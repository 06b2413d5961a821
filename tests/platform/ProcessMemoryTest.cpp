#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "platform/core/ProcessMemory.h"

namespace tessaly {
namespace {

// What the text reader's added engines go by: the peak so far, which holds memory touched and given
// back since, and is never below what is resident.
TEST(ProcessMemory, ThePeakHoldsMemoryGivenBack)
{
    const std::optional<std::int64_t> resident = residentBytes();
    const std::optional<std::int64_t> before = peakResidentBytes();
    ASSERT_TRUE(resident && before);
    EXPECT_GE(*before, *resident);

    constexpr std::int64_t kTouched = std::int64_t{96} << 20;
    {
        // Written, so that its pages are resident.
        const std::unique_ptr<char[]> block(new char[std::size_t(kTouched)]);
        std::memset(block.get(), 1, std::size_t(kTouched));
        ASSERT_GE(residentBytes().value_or(0), kTouched);
    }
    releaseFreedMemory();
    EXPECT_GE(peakResidentBytes().value_or(0), std::max(*before, kTouched));
    EXPECT_GE(peakResidentBytes().value_or(0), residentBytes().value_or(0));
}

} // namespace
} // namespace tessaly
