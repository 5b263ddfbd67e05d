// The attribute table of an element: text keys to text values, keys compared
// without regard to ASCII letter case, each key keeping the case it was first
// added with.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quarvel {

namespace xml_detail {
class NodeStore;
class TreeBuilder;
struct DictionaryEntry;
struct DictionaryIndex;
}  // namespace xml_detail

// Up to eleven keys the table is searched from the front; when a twelfth key
// arrives the keys move once into a hashed index, which all later lookups and
// additions use. The most recent lookup is remembered, so that HasKey followed
// by GetValue with the same key searches once; every change forgets it.
//
// The texts live in a store shared by all the tables of one parsed tree (a
// table made on its own has a store of its own), so a parsed element costs a
// few words per attribute and no allocation of its own.
class TStringDictionary {
public:
    TStringDictionary();
    ~TStringDictionary();
    TStringDictionary(const TStringDictionary&) = delete;
    TStringDictionary& operator=(const TStringDictionary&) = delete;

    bool HasKey(std::string_view key) const;
    // Fails with "Key "key" not found." when key is absent.
    const std::string& GetValue(std::string_view key) const;
    // Replaces the value of an existing key, else appends key and value.
    void SetValue(std::string_view key, std::string_view value);

    int Count() const { return static_cast<int>(count_); }
    const std::string& Key(int index) const;  // 0 <= index < Count()
    const std::string& Value(int index) const;
    // The index of key, or -1; remembers the lookup.
    int IndexOf(std::string_view key) const;
    // The value's bytes without making a text of them (for typed conversion).
    std::string_view ValueView(int index) const;

private:
    friend class TXMLElement;
    friend class TXMLNode;
    friend class TXMLParser;
    friend class xml_detail::TreeBuilder;
    friend class xml_detail::NodeStore;
    // A table in a store shared with the rest of its tree, which outlives it.
    explicit TStringDictionary(xml_detail::NodeStore& store);
    // A table that owns its store (a node made on its own, the root of a tree).
    explicit TStringDictionary(std::unique_ptr<xml_detail::NodeStore>&& store);
    // Takes over entries made elsewhere; indexed: whether a long table gets its
    // hashed index (a table looked at once and dropped does without).
    void Adopt(xml_detail::DictionaryEntry* entries, std::uint32_t count, bool indexed = true);
    void BuildIndex();
    xml_detail::NodeStore* OwnedStore() const { return ownedStore_.get(); }

    std::unique_ptr<xml_detail::NodeStore> ownedStore_;  // null when the store is shared
    xml_detail::NodeStore* store_;                       // ownedStore_, or the shared one
    xml_detail::DictionaryEntry* entries_ = nullptr;  // in the store
    std::uint32_t count_ = 0;
    std::uint32_t capacity_ = 0;
    // The most recent lookup's index, -1: nothing remembered. The remembered key
    // text is the key stored there: a lookup spelt exactly like it needs no search
    // (any other spelling simply searches again).
    mutable std::int32_t lastIndex_ = -1;
    xml_detail::DictionaryIndex* index_ = nullptr;  // from the twelfth key on; in the store
};

}  // namespace quarvel
