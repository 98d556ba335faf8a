// labels: core
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "client/httpdn/DnloadState.h"
#include "client/httpdn/PriorityQueue.h"

namespace {

using Pick = CPriorityQueue::PickResult;

// One row of the Pick table: a queue over blockCount blocks with its wanted bits and block states,
// the block the search starts from, and the answer and block Pick should give.
struct PickCase {
    const char* name;
    std::uint32_t blockCount;
    std::vector<std::uint32_t> wanted;       // bits set in the queue
    std::vector<std::uint32_t> done;         // blocks already on disk
    std::vector<std::uint32_t> loading;      // blocks another worker fetches
    std::uint32_t current;
    Pick expected;
    std::uint32_t expectedBlock;             // when picked
};

class PriorityQueuePick : public testing::TestWithParam<PickCase> {};

TEST_P(PriorityQueuePick, PicksTheFirstWantedEmptyBlockFromTheCurrentOneWrapping)
{
    const PickCase& c = GetParam();
    // The test relies on the queue reading states through this pointer: the writes to the vector
    // made after construction change what Pick sees.
    std::vector<std::uint8_t> states(c.blockCount, DNBLOCK_EMPTY);
    CPriorityQueue queue(c.blockCount, states.data());
    // Loading states are set before AddBlocks and done states after it, because AddBlocks skips
    // done blocks; setting them afterwards keeps their bits, so Pick itself must pass over them.
    for (std::uint32_t b : c.loading)
        states[b] = DNBLOCK_LOADING;
    for (std::uint32_t b : c.wanted)
        queue.AddBlocks(b, b + 1);
    for (std::uint32_t b : c.done)
        states[b] = DNBLOCK_DONE;

    // On Picked, current moves to the chosen block and that block turns LOADING; on Busy or Empty,
    // current must come back unchanged.
    std::uint32_t current = c.current;
    EXPECT_EQ(queue.Pick(current), c.expected);
    if (c.expected == Pick::Picked) {
        EXPECT_EQ(current, c.expectedBlock);
        EXPECT_EQ(states[current], DNBLOCK_LOADING);
    } else {
        EXPECT_EQ(current, c.current);
    }
}

// "wraps": nothing wanted at or above 71, so the search goes round to 2. "busyWhileOwnBlockLoads":
// the only wanted block is loading, giving Busy rather than Empty. "emptyWithoutBits": a loading
// block without a bit still gives Empty. "currentPastTheEnd": 12 lies beyond the 10 blocks, yet 9
// is found.
INSTANTIATE_TEST_SUITE_P(
    Cases, PriorityQueuePick,
    testing::Values(PickCase{"upwards", 100, {2, 40, 70}, {}, {}, 41, Pick::Picked, 70},
                    PickCase{"atCurrent", 100, {2, 40, 70}, {}, {}, 40, Pick::Picked, 40},
                    PickCase{"wraps", 100, {2, 40, 70}, {}, {}, 71, Pick::Picked, 2},
                    PickCase{"skipsEmptyWordsToTheLastPartialWord", 97, {96}, {}, {}, 0, Pick::Picked, 96},
                    PickCase{"wrapsWithinTheStartWord", 64, {1}, {}, {}, 5, Pick::Picked, 1},
                    PickCase{"skipsDoneAndLoading", 10, {3, 4, 5}, {3}, {4}, 0, Pick::Picked, 5},
                    PickCase{"busyWhileOwnBlockLoads", 10, {4}, {}, {4}, 0, Pick::Busy, 0},
                    PickCase{"emptyWithoutBits", 10, {}, {}, {7}, 0, Pick::Empty, 0},
                    PickCase{"currentPastTheEnd", 10, {9}, {}, {}, 12, Pick::Picked, 9}),
    [](const testing::TestParamInfo<PickCase>& info) { return info.param.name; });

TEST(PriorityQueue, InProgressFollowsPicksAndMarks)
{
    std::vector<std::uint8_t> states(40, DNBLOCK_EMPTY);
    CPriorityQueue queue(40, states.data());
    // The end is exclusive: blocks 30 to 33 are queued.
    queue.AddBlocks(30, 34); // crosses a bitmap word
    std::uint32_t current = 0;
    ASSERT_EQ(queue.Pick(current), Pick::Picked);
    EXPECT_EQ(current, 30u);
    ASSERT_EQ(queue.Pick(current), Pick::Picked);
    EXPECT_EQ(current, 31u);
    EXPECT_EQ(queue.InProgress(), 2);

    // A failed block keeps its bit and is picked again.
    EXPECT_TRUE(queue.MarkBlock(31, false));
    // The test puts the state back to empty itself, as a worker would, so that Pick can take block
    // 31 again.
    states[31] = DNBLOCK_EMPTY;
    EXPECT_TRUE(queue.Holds(31));
    EXPECT_EQ(queue.InProgress(), 1);
    current = 31;
    ASSERT_EQ(queue.Pick(current), Pick::Picked);
    EXPECT_EQ(current, 31u);

    // These pick 32 and 33. With all four held blocks then loading, the next Pick is Busy.
    ASSERT_EQ(queue.Pick(current), Pick::Picked);
    ASSERT_EQ(queue.Pick(current), Pick::Picked);
    EXPECT_EQ(queue.Pick(current), Pick::Busy);

    for (std::uint32_t b = 30; b < 34; ++b) {
        EXPECT_TRUE(queue.MarkBlock(b, true));
        states[b] = DNBLOCK_DONE;
        EXPECT_FALSE(queue.Holds(b));
    }
    EXPECT_EQ(queue.InProgress(), 0);
    EXPECT_EQ(queue.Pick(current), Pick::Empty);
    EXPECT_FALSE(queue.MarkBlock(30, true)) << "a block the queue does not hold";
}

// Of the states {done, loading, empty, loading}, AddBlocks(0, 4) keeps bits for 1, 2 and 3, and
// InProgress counts the two loading ones (1 and 3).
TEST(PriorityQueue, AddBlocksSkipsDoneCountsLoadingAndIgnoresRepeats)
{
    std::vector<std::uint8_t> states{DNBLOCK_DONE, DNBLOCK_LOADING, DNBLOCK_EMPTY, DNBLOCK_LOADING};
    CPriorityQueue queue(4, states.data());
    queue.AddBlocks(0, 4);
    queue.AddBlocks(1, 3); // already held: not counted twice
    EXPECT_FALSE(queue.Holds(0));
    EXPECT_TRUE(queue.Holds(1));
    EXPECT_TRUE(queue.Holds(2));
    EXPECT_EQ(queue.InProgress(), 2);
    // Only block 3 is left after the cut. It is already held, so the count stays at 2.
    queue.AddBlocks(3, 100); // an end past the last block is cut
    EXPECT_EQ(queue.InProgress(), 2);

    queue.Clear();
    EXPECT_EQ(queue.InProgress(), 0);
    for (std::uint32_t b = 0; b < 4; ++b)
        EXPECT_FALSE(queue.Holds(b));
    std::uint32_t current = 0;
    EXPECT_EQ(queue.Pick(current), Pick::Empty);
}

} // namespace
