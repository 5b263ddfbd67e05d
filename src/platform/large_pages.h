// Large blocks that are about to be filled: asking the system to back them
// with large pages saves most of the page faults of touching fresh memory
// (one fault per 2 MB in place of one per 4 KB).
#pragma once

#include <cstddef>

namespace quarvel {

// Blocks from this size on are worth the advice.
inline constexpr std::size_t kLargePageBlock = std::size_t{4} << 20;
// The size of one large page.
inline constexpr std::size_t kLargePage = std::size_t{2} << 20;

// A hint only: the block's contents and ownership do not change, and a system
// without large pages ignores it. Smaller blocks are left alone.
void AdviseLargePages(void* block, std::size_t size);

// Backs the whole pages inside a block with memory now, where the system can
// (a hint as well: contents and ownership do not change). Threads that each
// take a part share the cost of the fresh pages, which the system zeroes as
// it hands them over.
void BackPages(void* block, std::size_t size);

// A block of its own from the system, for a large buffer that keeps growing:
// size bytes (whole large pages), advised for large pages as a whole. Given
// old (a block from here, of oldSize), the block grows to size by moving its
// pages rather than copying them, and old is gone. nullptr where the system
// has no such blocks or refuses; old is then still as it was.
void* MapGrowingBlock(void* old, std::size_t oldSize, std::size_t size);
void UnmapGrowingBlock(void* block, std::size_t size);

}  // namespace quarvel
