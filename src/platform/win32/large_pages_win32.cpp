#include "platform/large_pages.h"

namespace quarvel {

// Large pages on Windows need a privilege the plug-in does not have.
void AdviseLargePages(void*, std::size_t) {}

void BackPages(void*, std::size_t) {}

// Realloc may grow a block in place, which counts for more in a 32-bit
// address space than the moves a mapping of its own would save.
void* MapGrowingBlock(void*, std::size_t, std::size_t) { return nullptr; }

void UnmapGrowingBlock(void*, std::size_t) {}

}  // namespace quarvel
