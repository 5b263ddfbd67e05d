#include "platform/large_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace quarvel {

namespace {

// Advice for the whole pages of pageSize inside the block; the system's
// refusal (an older kernel's EINVAL) leaves the block as it was.
[[maybe_unused]] void AdviseWholePages(void* block, std::size_t size, std::uintptr_t pageSize, int advice) {
    const auto begin = (reinterpret_cast<std::uintptr_t>(block) + pageSize - 1) & ~(pageSize - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(block) + size) & ~(pageSize - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}

}  // namespace

void AdviseLargePages(void* block, std::size_t size) {
#ifdef MADV_HUGEPAGE
    // Only whole large pages inside the block can be backed by one.
    if (block != nullptr && size >= kLargePageBlock) AdviseWholePages(block, size, kLargePage, MADV_HUGEPAGE);
#else
    (void)block;
    (void)size;
#endif
}

void BackPages(void* block, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
    if (block != nullptr) AdviseWholePages(block, size, 4096, MADV_POPULATE_WRITE);
#else
    (void)block;
    (void)size;
#endif
}

// Once the advice of large pages has split a block's mapping, the system
// cannot move it whole, so realloc copies such a block into fresh small pages;
// a mapping of its own, advised whole, stays one mapping that mremap moves.
void* MapGrowingBlock(void* old, std::size_t oldSize, std::size_t size) {
#if defined(__linux__)
    void* block = old == nullptr ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                 : mremap(old, oldSize, size, MREMAP_MAYMOVE);
    if (block == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
    madvise(block, size, MADV_HUGEPAGE);
#endif
    return block;
#else
    (void)old;
    (void)oldSize;
    (void)size;
    return nullptr;
#endif
}

void UnmapGrowingBlock(void* block, std::size_t size) { munmap(block, size); }

}  // namespace quarvel
