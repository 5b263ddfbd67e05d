// The item list of an archive.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "zip/zip_types.h"

namespace quarvel {

// The items in the order of the file, indexed by stored name: 1021 buckets
// chosen by the PJW hash of the upper-cased name, each chaining its items with
// the most recent first; names compare ignoring ASCII case.
class TArchiveList {
public:
    static constexpr std::size_t kBuckets = 1021;

    TArchiveList();
    int Count() const { return static_cast<int>(items_.size()); }
    TZipItem& Item(int index) { return items_[static_cast<std::size_t>(index)]->item; }
    const TZipItem& Item(int index) const { return items_[static_cast<std::size_t>(index)]->item; }
    TZipItem& Add(std::unique_ptr<TZipItem> item);
    // The item, not Dropped, stored under name; nullptr if none.
    TZipItem* Find(std::string_view storedName) const;
    // The position of item in the list; -1 if it is not there. Walks the list.
    int IndexOf(const TZipItem* item) const;
    void Remove(const TZipItem* item);
    void RemoveDropped();
    void Clear();

private:
    struct Node {
        TZipItem item;
        Node* next = nullptr;  // in its bucket
    };
    void Rebuild();

    std::vector<std::unique_ptr<Node>> items_;
    std::array<Node*, kBuckets> buckets_ {};
};

}  // namespace quarvel
