#include "xml/node_store.h"

#include <algorithm>

#include "platform/large_pages.h"
#include "xml/xml_reader.h"

namespace quarvel::xml_detail {

namespace {

constexpr std::size_t kAlignment = 8;
// Chunks double up to this size: a large tree lives in a few large blocks.
constexpr std::size_t kLargestChunk = std::size_t{64} << 20;

}  // namespace

NodeStore::NodeStore() = default;

NodeStore::~NodeStore() {
    // A node handed to AddChild owns a store of its own, which may own further
    // nodes: take them over here one level at a time instead of letting each
    // destructor release the next level.
    std::vector<std::unique_ptr<TXMLNode>> pending = std::move(Owned);
    while (!pending.empty()) {
        std::unique_ptr<TXMLNode> node = std::move(pending.back());
        pending.pop_back();
        if (NodeStore* inner = node->properties_.OwnedStore()) {
            for (auto& child : inner->Owned) pending.push_back(std::move(child));
            inner->Owned.clear();
        }
    }
}

void* NodeStore::Allocate(std::size_t bytes) {
    bytes = (std::max<std::size_t>(bytes, 1) + kAlignment - 1) & ~(kAlignment - 1);
    if (bytes > freeSize_) {
        if (bytes > nextChunkSize_ / 4) {
            // Large arrays get a chunk of their own, so the current one stays in use.
            chunks_.push_back(std::make_unique_for_overwrite<unsigned char[]>(bytes));
            AdviseLargePages(chunks_.back().get(), bytes);
            return chunks_.back().get();
        }
        chunks_.push_back(std::make_unique_for_overwrite<unsigned char[]>(nextChunkSize_));
        free_ = chunks_.back().get();
        AdviseLargePages(free_, nextChunkSize_);
        freeSize_ = nextChunkSize_;
        nextChunkSize_ = std::min(nextChunkSize_ * 2, kLargestChunk);
    }
    void* result = free_;
    free_ += bytes;
    freeSize_ -= bytes;
    return result;
}

std::uint32_t NodeStore::Intern(std::string_view name) {
    const auto found = nameIds_.find(name);
    if (found != nameIds_.end()) return found->second;
    const std::string* text = NewText(name);
    const auto id = static_cast<std::uint32_t>(names_.size());
    names_.push_back(text);
    nameIds_.emplace(*text, id);
    return id;
}

std::string* NodeStore::NewText(std::string_view text) {
    if (textBlockUsed_ == textBlockSize_) {
        textBlockSize_ = std::min<std::size_t>(textBlockSize_ ? textBlockSize_ * 2 : 1, 256);
        textBlocks_.push_back(std::make_unique<std::string[]>(textBlockSize_));
        textBlockUsed_ = 0;
    }
    std::string* result = &textBlocks_.back()[textBlockUsed_++];
    result->assign(text);
    return result;
}

DictionaryIndex* NodeStore::NewIndex() { return indexes_.emplace_back(std::make_unique<DictionaryIndex>()).get(); }

}  // namespace quarvel::xml_detail
