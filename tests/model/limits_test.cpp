/*
 * Checks how a limit is worded for each unit: counts stay bare numbers, bytes are never converted,
 * and sizes take the largest binary unit that divides them evenly.
 */
#include <gtest/gtest.h>

#include "model/limits.h"

namespace quillstead {
namespace {

TEST(LimitText, StatesEachLimitInItsUnit) {
    struct Case {
        std::uint64_t value;
        LimitUnit unit;
        const char* text;
    };
    // 3 << 29 is 1.5 GiB, so it reads as 1536 MiB.
    const Case cases[] = {
        {5'000'000, LimitUnit::count, "5000000"},
        {1ull << 30, LimitUnit::bytes, "1073741824 bytes"},
        {999, LimitUnit::size, "999 bytes"},
        {1ull << 20, LimitUnit::size, "1 MiB"},
        {256ull << 20, LimitUnit::size, "256 MiB"},
        {3ull << 29, LimitUnit::size, "1536 MiB"},  // not a whole number of GiB
        {4ull << 30, LimitUnit::size, "4 GiB"},
        {(4ull << 30) - 1, LimitUnit::size, "4294967295 bytes"},
    };
    for (const auto& c : cases) EXPECT_EQ(limitText(c.value, c.unit), c.text) << c.value;
}

} // namespace
} // namespace quillstead
