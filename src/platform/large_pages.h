// Large blocks that are about to be filled: asking the system to back them
// with large pages saves most of the page faults of touching fresh memory
// (one fault per 2 MB in place of one per 4 KB).
#pragma once

#include <cstddef>

namespace quarvel {

// Blocks from this size on are worth the advice.
inline constexpr std::size_t kLargePageBlock = std::size_t{4} << 20;

// A hint only: the block's contents and ownership do not change, and a system
// without large pages ignores it. Smaller blocks are left alone.
void AdviseLargePages(void* block, std::size_t size);

}  // namespace quarvel
