/*
 * Keeps the set of blocks one queue wants as a bitmap, one bit per block, beside the download's
 * shared byte-per-block state array. AddBlocks sets bits, Pick hands out the next wanted empty
 * block by switching its shared state to loading, and MarkBlock settles a block that left loading.
 * m_inProgress counts this queue's blocks that are loading.
 */
#include "client/httpdn/PriorityQueue.h"

#include <algorithm>

#include "client/httpdn/DnloadState.h"

CPriorityQueue::CPriorityQueue(std::uint32_t blockCount, std::uint8_t* blockStates)
    : m_bitmap((blockCount + kBitsPerWord - 1) / kBitsPerWord, 0u)
    , m_blockCount(blockCount)
    , m_blockStates(blockStates)
{
}

bool CPriorityQueue::Holds(std::uint32_t block) const
{
    // The range check comes first so the bitmap is never indexed past its last word.
    return block < m_blockCount && (m_bitmap[block / kBitsPerWord] & (1u << (block % kBitsPerWord))) != 0;
}

void CPriorityQueue::ClearBit(std::uint32_t block)
{
    if (block < m_blockCount)
        m_bitmap[block / kBitsPerWord] &= ~(1u << (block % kBitsPerWord));
}

void CPriorityQueue::Clear()
{
    std::fill(m_bitmap.begin(), m_bitmap.end(), 0u);
    m_inProgress = 0;
}

void CPriorityQueue::AddBlocks(std::uint32_t first, std::uint32_t end)
{
    end = std::min(end, m_blockCount);
    for (std::uint32_t i = first; i < end; ++i) {
        // Skipping held blocks keeps a block from being counted twice in m_inProgress.
        if (m_blockStates[i] == DNBLOCK_DONE || Holds(i))
            continue;
        m_bitmap[i / kBitsPerWord] |= 1u << (i % kBitsPerWord);
        if (m_blockStates[i] == DNBLOCK_LOADING)
            ++m_inProgress;
    }
}

CPriorityQueue::PickResult CPriorityQueue::Pick(std::uint32_t& current)
{
    if (m_blockCount > 0) {
        const std::uint32_t start = current < m_blockCount ? current : 0;
        std::uint32_t scanned = 0;
        std::uint32_t i = start;
        while (scanned < m_blockCount) {
            const std::uint32_t word = m_bitmap[i / kBitsPerWord];
            // A word is skipped whole only from its first bit; a start mid-word is scanned bit by
            // bit. The step stops at blockCount, so at most blockCount positions are scanned.
            if (word == 0 && i % kBitsPerWord == 0) {
                // A whole empty word: jump to the next one (or to the wrap point).
                const std::uint32_t step = std::min(kBitsPerWord, m_blockCount - i);
                scanned += step;
                i += step;
            } else {
                if ((word & (1u << (i % kBitsPerWord))) != 0 && m_blockStates[i] == DNBLOCK_EMPTY) {
                    m_blockStates[i] = DNBLOCK_LOADING;
                    ++m_inProgress;
                    current = i;
                    return PickResult::Picked;
                }
                ++scanned;
                ++i;
            }
            if (i >= m_blockCount)
                i = 0;
        }
    }
    // Busy tells the caller to wait for loading blocks rather than treat the queue as finished.
    return m_inProgress > 0 ? PickResult::Busy : PickResult::Empty;
}

bool CPriorityQueue::MarkBlock(std::uint32_t block, bool done)
{
    if (!Holds(block))
        return false;
    --m_inProgress;
    // A block not done keeps its bit, so Pick can hand it out again once its state is empty.
    if (done)
        ClearBit(block);
    return true;
}
