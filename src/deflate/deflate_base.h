// Shared pieces of the encoder's units: the failing consistency check and the
// node pool of the code-length computation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quarvel {

// Throws EDeflateCheckFailed with the check's text.
[[noreturn]] void DeflateCheckFailed(const char* text);

inline void DeflateCheck(bool condition, const char* text) {
    if (!condition) DeflateCheckFailed(text);
}

// A pool of equal-sized nodes taken from pages of 8 KB; nodes are never given
// back one by one, all pages go together when the pool is released.
class TNodeManager {
public:
    explicit TNodeManager(std::size_t nodeSize);
    TNodeManager(const TNodeManager&) = delete;
    TNodeManager& operator=(const TNodeManager&) = delete;

    void* AllocNode();
    std::size_t NodeSize() const { return nodeSize_; }
    std::size_t NodesPerPage() const { return nodesPerPage_; }

private:
    static constexpr std::size_t kPageSize = 8192;

    std::uint8_t* freeNext_ = nullptr;  // next unused node of the newest page
    std::size_t freeLeft_ = 0;          // nodes left on the newest page
    std::size_t nodeSize_;
    std::size_t nodesPerPage_;
    std::vector<std::unique_ptr<std::uint8_t[]>> pages_;
    std::size_t pageSize_;
};

}  // namespace quarvel
