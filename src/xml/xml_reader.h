// The node tree of an XML text and the readers that build it.
//
// Usage: TXMLStringReader reader(std::move(text)); auto root = reader.GetRootNode();
// then walk root with ChildCount/Child and read attributes with GetProperty and
// its typed forms. Element and attribute names arrive lowercased; attribute
// lookup ignores letter case. The caller owns the tree; it does not depend on
// the reader. A tree is read on one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stream.h"
#include "xml/string_dictionary.h"
#include "xml/xml_scanner.h"

namespace quarvel {

// Resolves &amp; &lt; &gt; &quot; &apos; (exactly, case-sensitive); every other
// "&...;" run, numeric references included, and a lone "&" stay as they are.
std::string DecodeEntities(std::string_view text);

class TXMLNode {
public:
    // A node of its own (the parser makes its nodes in the tree's store).
    explicit TXMLNode(std::string_view name, std::int32_t position = 0);
    ~TXMLNode();
    TXMLNode(const TXMLNode&) = delete;
    TXMLNode& operator=(const TXMLNode&) = delete;

    const std::string& Name() const { return *name_; }
    const std::string& Text() const;
    // The scanner's character count when the start tag's name was complete.
    std::int32_t Position() const { return position_; }

    int ChildCount() const { return static_cast<int>(child_count_); }
    // Null when the node never had a child, whatever the index; otherwise an
    // index outside 0..ChildCount()-1 fails with "List index out of bounds (%d)".
    TXMLNode* Child(int index) const;
    // Appends node as the last child and takes ownership of it.
    void AddChild(std::unique_ptr<TXMLNode> node);
    void AppendText(std::string_view text);

    bool HasProperty(std::string_view name) const;
    // Fails with "Property "name" not found for node "node"." when absent.
    const std::string& GetProperty(std::string_view name) const;
    // True exactly for "true", "1" and "yes" in any letter case.
    bool GetPropertyAsBoolean(std::string_view name) const;
    // The TryStrToInt rule; else "'text' is not a valid integer value".
    std::int32_t GetPropertyAsInteger(std::string_view name) const;
    // The TryStrToFloat rule; else "'text' is not a valid floating point value".
    float GetPropertyAsFloat(std::string_view name) const;
    void SetProperty(std::string_view name, std::string_view value);
    const TStringDictionary& Properties() const { return properties_; }

private:
    friend class TXMLParser;
    friend class xml_detail::NodeStore;
    TXMLNode(xml_detail::NodeStore* store, bool ownsStore, const std::string* name, std::int32_t position);
    xml_detail::NodeStore& Store() const { return *properties_.store_; }
    std::string_view PropertyBytes(std::string_view name) const;

    TStringDictionary properties_;  // also carries the store of this node
    const std::string* name_;
    std::string* text_ = nullptr;      // in the store; null: empty
    TXMLNode** children_ = nullptr;    // in the store; null: never had a child
    std::uint32_t child_count_ = 0;
    std::uint32_t child_capacity_ = 0;
    std::int32_t position_;
};

// The position reached and the total length of the text.
using TParseProgressEvent = std::function<void(std::int32_t position, std::int32_t total)>;

// Builds the tree from the scanner's tokens, without recursion: the open
// elements are a stack of our own, so nesting depth costs heap, not stack.
class TXMLParser {
public:
    explicit TXMLParser(TXMLScanner& scanner);
    ~TXMLParser();
    TXMLParser(const TXMLParser&) = delete;
    TXMLParser& operator=(const TXMLParser&) = delete;

    // Called at every 32nd token with its position and the text's length.
    TParseProgressEvent OnParseProgress;

    // The root, or null when the text holds no element. The tree belongs to the caller.
    std::unique_ptr<TXMLNode> Parse();

private:
    TXMLScanner& scanner_;
};

class TXMLReader {
public:
    // A reader over source, which the caller keeps; read whole from its start.
    explicit TXMLReader(Stream& source);
    virtual ~TXMLReader();
    TXMLReader(const TXMLReader&) = delete;
    TXMLReader& operator=(const TXMLReader&) = delete;

    TParseProgressEvent OnParseProgress;

    // Parses the text trimmed of codes 0..32 at both ends. Fails with "Could not
    // read rootnode from xml: no data available." on an empty source, or with
    // the scanner's or parser's message. The tree is handed over once: a
    // second call fails.
    std::unique_ptr<TXMLNode> GetRootNode();

protected:
    TXMLReader() = default;
    // The whole text; may hand over its own copy (it is read once).
    virtual std::string TakeText();

private:
    Stream* source_ = nullptr;
    bool handed_out_ = false;
};

// A reader over a text of its own (moved in, not copied, when passed an rvalue).
class TXMLStringReader : public TXMLReader {
public:
    explicit TXMLStringReader(std::string text);
    ~TXMLStringReader() override;

protected:
    std::string TakeText() override;

private:
    std::string text_;
};

}  // namespace quarvel
