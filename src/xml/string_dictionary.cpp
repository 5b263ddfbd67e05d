/*
 * Finds attributes by key in an entry array that lives in a NodeStore, with keys held as name
 * numbers and values as raw bytes or as a std::string. IndexOf does the searching for HasKey,
 * GetValue and SetValue, either along the array or through the hashed index. An entry starts as
 * bytes when adopted and turns into a text on its first Value call, or at once when SetValue
 * writes it.
 */
#include "xml/string_dictionary.h"

#include <algorithm>
#include <cstring>

#include "platform/error.h"
#include "platform/strings.h"
#include "xml/node_store.h"

namespace quarvel {

using xml_detail::DictionaryEntry;

namespace {

// Keys are searched from the front up to this many; a twelfth key moves them
// into the hashed index.
constexpr std::uint32_t kLinearKeys = 11;

}  // namespace

TStringDictionary::TStringDictionary() : TStringDictionary(std::make_unique<xml_detail::NodeStore>()) {}

TStringDictionary::TStringDictionary(xml_detail::NodeStore& store) : store_(&store) {}

// ownedStore_ is declared before store_, so it already holds the moved pointer when store_ reads
// it; swapping the two members would leave store_ reading an unset pointer.
TStringDictionary::TStringDictionary(std::unique_ptr<xml_detail::NodeStore>&& store)
    : ownedStore_(std::move(store)), store_(ownedStore_.get()) {}

TStringDictionary::~TStringDictionary() = default;

int TStringDictionary::IndexOf(std::string_view key) const {
    if (lastIndex_ >= 0 && Key(lastIndex_) == key) return lastIndex_;
    std::int32_t found = -1;
    if (index_) {
        const auto hit = index_->Map.find(LowerAscii(key));
        if (hit != index_->Map.end()) found = static_cast<std::int32_t>(hit->second);
    } else {
        for (std::uint32_t i = 0; i < count_; ++i) {
            // Name numbers can't be compared here: "Id" and "ID" are interned as different names,
            // so the texts are compared without regard to case.
            if (SameText(store_->Name(entries_[i].KeyId()), key)) {
                found = static_cast<std::int32_t>(i);
                break;
            }
        }
    }
    lastIndex_ = found;
    return found;
}

bool TStringDictionary::HasKey(std::string_view key) const { return IndexOf(key) >= 0; }

const std::string& TStringDictionary::GetValue(std::string_view key) const {
    const int index = IndexOf(key);
    if (index < 0) throw Error("Key \"" + std::string(key) + "\" not found.");
    return Value(index);
}

const std::string& TStringDictionary::Key(int index) const { return store_->Name(entries_[index].KeyId()); }

const std::string& TStringDictionary::Value(int index) const {
    DictionaryEntry& entry = entries_[index];
    if (!entry.HasText()) {
        // The value becomes a text of the store the first time it is asked for as one.
        entry.text = store_->NewText(std::string_view(entry.bytes, entry.size));
        // The flag must change together with the union: from here on the pointer is read as a text
        // and size is ignored.
        entry.key |= DictionaryEntry::kHasText;
    }
    return *entry.text;
}

std::string_view TStringDictionary::ValueView(int index) const {
    const DictionaryEntry& entry = entries_[index];
    return entry.HasText() ? std::string_view(*entry.text) : std::string_view(entry.bytes, entry.size);
}

void TStringDictionary::SetValue(std::string_view key, std::string_view value) {
    const int index = IndexOf(key);
    lastIndex_ = -1;
    if (index >= 0) {
        DictionaryEntry& entry = entries_[index];
        // A replacement gets a new text and leaves the old one untouched, so a reference returned
        // earlier by GetValue still reads the former value.
        entry.text = store_->NewText(value);
        entry.key |= DictionaryEntry::kHasText;
        return;
    }
    if (count_ == capacity_) {
        const std::uint32_t capacity = capacity_ < 4 ? 4 : capacity_ * 2;
        // Capacity runs 0, 4, 8, 16; the outgrown array stays in the store until the store is
        // released.
        auto* grown = store_->AllocateArray<DictionaryEntry>(capacity);
        if (count_) std::memcpy(static_cast<void*>(grown), entries_, count_ * sizeof(DictionaryEntry));
        entries_ = grown;
        capacity_ = capacity;
    }
    DictionaryEntry& entry = entries_[count_++];
    entry.text = store_->NewText(value);
    entry.size = 0;
    entry.key = store_->Intern(key) | DictionaryEntry::kHasText;
    if (index_) {
        index_->Map.emplace(LowerAscii(key), count_ - 1);
    } else if (count_ > kLinearKeys) {
        // count_ already includes the new entry, so the twelfth key is indexed along with the
        // first eleven.
        BuildIndex();
    }
}

void TStringDictionary::Adopt(DictionaryEntry* entries, std::uint32_t count, bool indexed) {
    entries_ = entries;
    count_ = count;
    capacity_ = count;
    lastIndex_ = -1;
    index_ = nullptr;
    if (indexed && count_ > kLinearKeys) BuildIndex();
}

void TStringDictionary::BuildIndex() {
    index_ = store_->NewIndex();
    index_->Map.reserve(count_ * 2);
    // emplace keeps the first entry of keys that differ only in case, the same one the search from
    // the front would find.
    for (std::uint32_t i = 0; i < count_; ++i) index_->Map.emplace(LowerAscii(store_->Name(entries_[i].KeyId())), i);
}

}  // namespace quarvel
