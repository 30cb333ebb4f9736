#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/output_sink.h"

namespace qel {
namespace {

// Writers append behind what the host's array already holds; the array ends
// up with whole elements only, however the bytes were reserved.
TEST(OutputSink, AppendsBehindTheHostsArrayAndKeepsWholeElements) {
    std::vector<int16_t> pcm = {7, 8};
    {
        CVectorSink<int16_t> sink(pcm);
        EXPECT_EQ(sink.Size(), 4);
        sink.Expect(1 << 20);
        int16_t* at = sink.ReserveSamples(3);
        ASSERT_NE(at, nullptr);
        at[0] = 1, at[1] = 2, at[2] = 3;
        sink.CommitSamples(2);  // the writer used less than it asked for
        const int16_t more[] = {4, 5};
        ASSERT_TRUE(sink.Append(more, 3));  // one byte short of a sample
    }
    EXPECT_EQ(pcm, (std::vector<int16_t>{7, 8, 1, 2, 4}));
}

// The engine closes its sink and then returns the array (moved out). The
// sink used to close again when it went, and grew the moved-from array back
// to the full length: an allocation and a page-faulting fill of a result's
// size on every call.
TEST(OutputSink, ArrayMovedAwayAfterCloseIsLeftAlone) {
    std::vector<int16_t> out;
    std::vector<int16_t> returned;
    {
        CVectorSink<int16_t> sink(out);
        const int16_t values[3] = {1, 2, 3};
        ASSERT_TRUE(sink.Append(values, sizeof values));
        sink.Close();
        returned = std::move(out);
        out.clear();
        EXPECT_EQ(sink.Reserve(8), nullptr) << "a closed sink takes nothing";
    }
    EXPECT_EQ(returned, (std::vector<int16_t>{1, 2, 3}));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(out.capacity(), 0u);
}

TEST(OutputSink, CommitIsBoundedByTheRoomAndTruncateTakesBack) {
    CHeapBlock block;
    CBlockSink sink(block);
    ASSERT_NE(sink.Reserve(10), nullptr);
    const int64_t room = sink.Room();
    sink.Commit(room + 100);
    EXPECT_EQ(sink.Size(), room);
    sink.Truncate(3);
    EXPECT_EQ(sink.Size(), 3);
    sink.Truncate(50);  // never lengthens
    EXPECT_EQ(sink.Size(), 3);
    EXPECT_EQ(sink.Reserve(-1), nullptr);
    EXPECT_EQ(sink.Reserve(kMaxHeapBlock + 1), nullptr);
    // Growing keeps what was written.
    std::memcpy(sink.Data(), "abc", 3);
    ASSERT_NE(sink.Reserve(1 << 16), nullptr);
    EXPECT_EQ(std::memcmp(sink.Data(), "abc", 3), 0);
    sink.Clear();
    EXPECT_EQ(sink.Size(), 0);
}

}  // namespace
}  // namespace qel
