/*
 * Holds each item in its own heap node, owned by a vector in list order and chained by raw
 * pointers into hash buckets. References to items therefore survive growth of the vector, while
 * removals must rebuild the chains.
 */
#include "zip/archive_list.h"

#include <algorithm>

#include "platform/strings.h"
#include "zip/zip_utils.h"

namespace quarvel {

TArchiveList::TArchiveList() { buckets_.fill(nullptr); }

TZipItem& TArchiveList::Add(std::unique_ptr<TZipItem> item) {
    auto node = std::make_unique<Node>();
    // The contents are moved out, so callers must go on with the returned reference, not their old
    // pointer.
    node->item = std::move(*item);
    Node* raw = node.get();
    items_.push_back(std::move(node));
    const std::size_t bucket = NameHash(raw->item.FileName) % kBuckets;
    raw->next = buckets_[bucket];
    buckets_[bucket] = raw;
    return raw->item;
}

TZipItem* TArchiveList::Find(std::string_view storedName) const {
    for (Node* node = buckets_[NameHash(storedName) % kBuckets]; node != nullptr; node = node->next) {
        // Skipping Dropped items lets an older one of the same name be found.
        if (node->item.Action != TZipItemAction::Dropped && SameText(node->item.FileName, storedName)) {
            return &node->item;
        }
    }
    return nullptr;
}

int TArchiveList::IndexOf(const TZipItem* item) const {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (&items_[i]->item == item) return static_cast<int>(i);
    }
    return -1;
}

void TArchiveList::Remove(const TZipItem* item) {
    std::erase_if(items_, [item](const std::unique_ptr<Node>& node) { return &node->item == item; });
    // Until this runs, chains may still point to the freed node.
    Rebuild();
}

void TArchiveList::RemoveDropped() {
    std::erase_if(items_, [](const std::unique_ptr<Node>& node) { return node->item.Action == TZipItemAction::Dropped; });
    Rebuild();
}

void TArchiveList::Clear() {
    items_.clear();
    buckets_.fill(nullptr);
}

void TArchiveList::Rebuild() {
    buckets_.fill(nullptr);
    for (const auto& node : items_) {
        const std::size_t bucket = NameHash(node->item.FileName) % kBuckets;
        // Inserting at the head in list order repeats Add's result: A then B in one bucket gives
        // B, A.
        node->next = buckets_[bucket];
        buckets_[bucket] = node.get();
    }
}

}  // namespace quarvel
