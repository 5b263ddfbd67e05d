// Private to the XML toolkit: the memory behind one tree of nodes.
//
// A parsed tree lives in one store: the nodes and their child and attribute
// arrays are carved out of large chunks, element and attribute names are kept
// once each, and attribute values are views into the parsed text, which the
// store keeps. A text becomes a std::string only when a caller asks for it as
// one (GetProperty). Releasing the tree frees the chunks: no node is destroyed
// one by one, so even a million levels of nesting cost no stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarvel {

class TXMLNode;

namespace xml_detail {

// One attribute: the key as a name number of the store, the value as bytes in
// the store's text or, once made, as a std::string of the store.
struct DictionaryEntry {
    static constexpr std::uint32_t kHasText = 0x80000000u;
    union {
        const char* bytes;
        const std::string* text;
    };
    std::uint32_t size;
    std::uint32_t key;  // name number, kHasText set when text is valid

    std::uint32_t KeyId() const { return key & ~kHasText; }
    bool HasText() const { return (key & kHasText) != 0; }
};

// Lowercased key -> entry index, for tables of twelve keys and more.
struct DictionaryIndex {
    std::unordered_map<std::string, std::uint32_t> Map;
};

class NodeStore {
public:
    NodeStore();
    ~NodeStore();
    NodeStore(const NodeStore&) = delete;
    NodeStore& operator=(const NodeStore&) = delete;

    // Memory that lives as long as the store, aligned for any node field.
    void* Allocate(std::size_t bytes);
    template <typename T>
    T* AllocateArray(std::size_t count) {
        return static_cast<T*>(Allocate(count * sizeof(T)));
    }

    // The number of a name; the same text always gets the same number.
    std::uint32_t Intern(std::string_view name);
    const std::string& Name(std::uint32_t id) const { return *names_[id]; }

    // A text of the store whose address stays put.
    std::string* NewText(std::string_view text);
    DictionaryIndex* NewIndex();

    // Keeps the parsed text alive for the values that refer to it.
    std::shared_ptr<const std::string> Document;
    // Nodes handed to AddChild; released without recursion.
    std::vector<std::unique_ptr<TXMLNode>> Owned;

private:
    // Texts in blocks that double in size: a store that holds a single name
    // (a node made by hand) costs one small block.
    std::vector<std::unique_ptr<std::string[]>> textBlocks_;
    std::size_t textBlockUsed_ = 0;
    std::size_t textBlockSize_ = 0;
    std::vector<const std::string*> names_;
    std::unordered_map<std::string_view, std::uint32_t> nameIds_;
    std::vector<std::unique_ptr<DictionaryIndex>> indexes_;
    std::vector<std::unique_ptr<unsigned char[]>> chunks_;
    unsigned char* free_ = nullptr;
    std::size_t freeSize_ = 0;
    std::size_t nextChunkSize_ = 256;
};

}  // namespace xml_detail
}  // namespace quarvel
