/*
 * Checks the arithmetic and memory helpers at their limits: rounding and overflow in MulDiv,
 * refused sizes and kept contents in CHeapBlock, and the sum made by SizeWithSlack. The block test
 * runs as one sequence on a single object, so each step relies on the state the previous one left.
 */
#include <gtest/gtest.h>

#include "platform/heap.h"

namespace qel {
namespace {

TEST(MulDiv, RoundsHalvesAwayFromZeroAndFlagsFailures) {
    struct Case {
        int32_t a, b, c, expected;
    } cases[] = {
        {10, 1, 4, 3},       // 2.5 -> 3
        {-10, 1, 4, -3},     // -2.5 -> -3
        {10, -1, 4, -3},
        {-10, -1, -4, -3},   // 2.5 with a negative divisor
        {7, 1, 4, 2},        // 1.75 -> 2
        {5, 1, 4, 1},        // 1.25 -> 1
        {22050, 100, 8000, 276},
        {1 << 30, 4, 2, -1},  // 2^31 does not fit
        {1 << 30, 4, 4, 1 << 30},
        {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},  // 64-bit intermediate
        {12, 34, 0, -1},
        {INT32_MIN, 1, 1, INT32_MIN},
        {INT32_MIN, -1, 1, -1},  // 2^31 overflows
    };
    // Failure is reported as -1, which a valid division can also give, so the result alone cannot
    // tell them apart.
    for (const Case& k : cases)
        EXPECT_EQ(MulDiv(k.a, k.b, k.c), k.expected) << k.a << " * " << k.b << " / " << k.c;
}

TEST(HeapBlock, RefusesUnusableSizesAndKeepsContentsWhenGrowing) {
    CHeapBlock block;
    EXPECT_FALSE(block.Allocate(-1));
    EXPECT_FALSE(block.Allocate(kMaxHeapBlock + 1));
    EXPECT_TRUE(block.Allocate(0));
    EXPECT_TRUE(block.empty());
    ASSERT_TRUE(block.Allocate(4, true));
    EXPECT_EQ(block.data()[3], 0);
    block.data()[0] = 42;
    ASSERT_TRUE(block.Grow(1 << 20));
    EXPECT_EQ(block.size(), size_t{1} << 20);
    EXPECT_EQ(block.data()[0], 42);
    EXPECT_TRUE(block.Grow(16));  // never shrinks
    EXPECT_EQ(block.size(), size_t{1} << 20);
    EXPECT_FALSE(block.Grow(kMaxHeapBlock + 1));
    EXPECT_EQ(block.data()[0], 42);  // a refused growth leaves the block as it was

    // A negative size and a sum above kMaxHeapBlock both give -1, a size Allocate refuses.
    EXPECT_EQ(SizeWithSlack(-1, 1024), -1);
    EXPECT_EQ(SizeWithSlack(kMaxHeapBlock, 1), -1);
    EXPECT_EQ(SizeWithSlack(100, 1024), 1124);
}

}  // namespace
}  // namespace qel
