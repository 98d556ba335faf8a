#pragma once

#include <cstdint>
#include <vector>

// One priority queue of a download: a bitmap of wanted blocks over the shared block states.
// Not locked: the owner calls it under its queue lock.
class CPriorityQueue final {
public:
    enum class PickResult { Picked, Busy, Empty };

    // blockStates: the download's block-state array (one byte per block), shared, not owned.
    CPriorityQueue(std::uint32_t blockCount, std::uint8_t* blockStates);
    CPriorityQueue(const CPriorityQueue&) = delete;
    CPriorityQueue& operator=(const CPriorityQueue&) = delete;

    // Sets the bits of blocks [first, end) that are not done; a block being loaded counts as in progress.
    void AddBlocks(std::uint32_t first, std::uint32_t end);
    // From current upwards (wrapping): the first wanted empty block becomes loading and is returned
    // in current. Busy when none is free but some of this queue's blocks are still loading.
    PickResult Pick(std::uint32_t& current);
    // A block of this queue left the loading state; done clears its bit. False when not held.
    bool MarkBlock(std::uint32_t block, bool done);
    bool Holds(std::uint32_t block) const;
    void ClearBit(std::uint32_t block);
    void Clear();

    std::int32_t InProgress() const { return m_inProgress; }
    std::uint32_t BlockCount() const { return m_blockCount; }

private:
    static constexpr std::uint32_t kBitsPerWord = 32;

    std::vector<std::uint32_t> m_bitmap;
    std::uint32_t m_blockCount = 0;
    std::int32_t m_inProgress = 0;
    std::uint8_t* m_blockStates = nullptr;
};
