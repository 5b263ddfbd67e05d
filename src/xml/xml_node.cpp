/*
 * Builds nodes by hand and reads their attributes, text and children. Names, texts and child
 * arrays come from the node's store, so the node itself keeps plain pointers to them. The typed
 * getters fetch a value as bytes through PropertyBytes and convert it on each call, raising an
 * Error when the property is absent; the integer and float getters also raise one when the text
 * doesn't convert.
 */
#include "xml/xml_reader.h"

#include <cstring>

#include "platform/error.h"
#include "platform/numbers.h"
#include "platform/strings.h"
#include "xml/float_format.h"
#include "xml/node_store.h"

namespace quarvel {

namespace {

const std::string& EmptyText() {
    static const std::string empty;
    return empty;
}

}  // namespace

TXMLNode::TXMLNode(std::string_view name, std::int32_t position)
    : TXMLElement(std::make_unique<xml_detail::NodeStore>(), nullptr, position) {
    // The name can be interned only after the base has received its store, hence the null name
    // passed above; the interned string keeps its address for the life of the store.
    name_ = &Store().Name(Store().Intern(name));
}

// Everything the node refers to lives in a store; the store that this node owns
// (if any) goes with properties_.
TXMLNode::~TXMLNode() = default;

const std::string& TXMLNode::Text() const { return text_ ? *text_ : EmptyText(); }

// Without a child array any index gives null, but once there is one, a bad index throws: with
// three children, Child(3) fails.
TXMLNode* TXMLNode::Child(int index) const {
    if (!children_) return nullptr;
    if (index < 0 || static_cast<std::uint32_t>(index) >= childCount_) {
        throw Error(Format("List index out of bounds (%d)", index));
    }
    return children_[index];
}

void TXMLNode::AddChild(std::unique_ptr<TXMLNode> node) {
    if (!node) return;
    xml_detail::NodeStore& store = Store();
    if (childCount_ == childCapacity_) {
        const std::uint32_t capacity = childCapacity_ < 4 ? 4 : childCapacity_ * 2;
        auto** grown = store.AllocateArray<TXMLNode*>(capacity);
        if (childCount_) std::memcpy(grown, children_, childCount_ * sizeof(TXMLNode*));
        children_ = grown;
        childCapacity_ = capacity;
    }
    // The store takes ownership and children_ keeps only the raw pointer, which stays valid when
    // Owned reallocates because the node itself doesn't move.
    store.Owned.push_back(std::move(node));
    children_[childCount_++] = store.Owned.back().get();
}

void TXMLNode::AppendText(std::string_view text) {
    if (text.empty()) return;
    if (text_) {
        // Appending changes the string in place, so a reference from an earlier Text() call on a
        // node with text sees the addition.
        text_->append(text);
    } else {
        text_ = Store().NewText(text);
    }
}

bool TXMLElement::HasProperty(std::string_view name) const { return properties_.HasKey(name); }

std::string_view TXMLElement::PropertyBytes(std::string_view name) const {
    const int index = properties_.IndexOf(name);
    if (index < 0) {
        throw Error("Property \"" + std::string(name) + "\" not found for node \"" + *name_ + "\".");
    }
    return properties_.ValueView(index);
}

const std::string& TXMLElement::GetProperty(std::string_view name) const {
    const int index = properties_.IndexOf(name);
    if (index < 0) {
        throw Error("Property \"" + std::string(name) + "\" not found for node \"" + *name_ + "\".");
    }
    return properties_.Value(index);
}

bool TXMLElement::GetPropertyAsBoolean(std::string_view name) const {
    const std::string_view value = PropertyBytes(name);
    // "TRUE", "Yes" and "1" give true; any other text, such as "on" or an empty value, gives false
    // without an error.
    return SameText(value, "true") || value == "1" || SameText(value, "yes");
}

std::int32_t TXMLElement::GetPropertyAsInteger(std::string_view name) const {
    const std::string_view value = PropertyBytes(name);
    std::int32_t result = 0;
    if (!TryStrToInt(value, result)) throw Error("'" + std::string(value) + "' is not a valid integer value");
    return result;
}

float TXMLElement::GetPropertyAsFloat(std::string_view name) const {
    const std::string_view value = PropertyBytes(name);
    float result = 0;
    // The separator is "." in every locale, so ".5" reads as 0.5 while "1,5" raises the error.
    if (!TryStrToFloat(value, result)) throw Error("'" + std::string(value) + "' is not a valid floating point value");
    return result;
}

void TXMLNode::SetProperty(std::string_view name, std::string_view value) { properties_.SetValue(name, value); }

}  // namespace quarvel
