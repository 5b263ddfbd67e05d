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
    constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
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

}  // namespace quarvel
