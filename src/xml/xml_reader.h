// The node tree of an XML text and the readers that build it.
//
// Usage: TXMLStringReader reader(std::move(text)); auto root = reader.GetRootNode();
// then walk root with ChildCount/Child and read attributes with GetProperty and
// its typed forms. Element and attribute names arrive lowercased; attribute
// lookup ignores letter case. The caller owns the tree; it does not depend on
// the reader. A tree is read on one thread at a time.
#pragma once

#include <cstddef>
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

namespace xml_detail {
class TreeBuilder;
// An attribute value's number, when the scan read it (TToken::HasNumber).
struct ScannedNumber {
    float value = 0;
    bool known = false;
};
}  // namespace xml_detail

// Resolves &amp; &lt; &gt; &quot; &apos; (exactly, case-sensitive); every other
// "&...;" run, numeric references included, and a lone "&" stay as they are.
std::string DecodeEntities(std::string_view text);

// What every element offers its reader: the lowercased name, where it stands
// in the text, and the attributes with their typed accessors.
class TXMLElement {
public:
    TXMLElement(const TXMLElement&) = delete;
    TXMLElement& operator=(const TXMLElement&) = delete;

    const std::string& Name() const { return *name_; }
    // The scanner's character count when the start tag's name was complete.
    std::int32_t Position() const { return position_; }

    bool HasProperty(std::string_view name) const;
    // Fails with "Property "name" not found for node "node"." when absent.
    const std::string& GetProperty(std::string_view name) const;
    // True exactly for "true", "1" and "yes" in any letter case.
    bool GetPropertyAsBoolean(std::string_view name) const;
    // The TryStrToInt rule; else "'text' is not a valid integer value".
    std::int32_t GetPropertyAsInteger(std::string_view name) const;
    // The TryStrToFloat rule; else "'text' is not a valid floating point value".
    float GetPropertyAsFloat(std::string_view name) const;
    const TStringDictionary& Properties() const { return properties_; }

protected:
    // An element in the store of its tree, which outlives it.
    TXMLElement(xml_detail::NodeStore& store, const std::string* name, std::int32_t position)
        : properties_(store), name_(name), position_(position) {}
    // An element that owns its store.
    TXMLElement(std::unique_ptr<xml_detail::NodeStore>&& store, const std::string* name, std::int32_t position)
        : properties_(std::move(store)), name_(name), position_(position) {}
    ~TXMLElement() = default;
    std::string_view PropertyBytes(std::string_view name) const;

    TStringDictionary properties_;  // also carries the store of the element
    const std::string* name_;
    std::int32_t position_;
};

class TXMLNode : public TXMLElement {
public:
    // A node of its own (the parser makes its nodes in the tree's store).
    explicit TXMLNode(std::string_view name, std::int32_t position = 0);
    ~TXMLNode();

    const std::string& Text() const;

    int ChildCount() const { return static_cast<int>(childCount_); }
    // Null when the node never had a child, whatever the index; otherwise an
    // index outside 0..ChildCount()-1 fails with "List index out of bounds (%d)".
    TXMLNode* Child(int index) const;
    // Appends node as the last child and takes ownership of it.
    void AddChild(std::unique_ptr<TXMLNode> node);
    void AppendText(std::string_view text);

    void SetProperty(std::string_view name, std::string_view value);

private:
    friend class xml_detail::TreeBuilder;
    friend class xml_detail::NodeStore;
    TXMLNode(xml_detail::NodeStore& store, const std::string* name, std::int32_t position)
        : TXMLElement(store, name, position) {}
    TXMLNode(std::unique_ptr<xml_detail::NodeStore>&& store, const std::string* name, std::int32_t position)
        : TXMLElement(std::move(store), name, position) {}
    xml_detail::NodeStore& Store() const { return *properties_.store_; }

    std::string* text_ = nullptr;      // in the store; null: empty
    TXMLNode** children_ = nullptr;    // in the store; null: never had a child
    std::uint32_t childCount_ = 0;
    std::uint32_t childCapacity_ = 0;
};

// A start tag with all its attributes, as the parser hands it to a content
// handler; it lives only during the call.
class TXMLStartTag : public TXMLElement {
public:
    // The value of attribute index (0 <= index < Properties().Count()) as
    // TryStrToFloat reads it, when a worker has read it already; false: the
    // value is to be read from its text, as ever.
    bool ReadNumber(int index, float& value) const {
        const xml_detail::ScannedNumber& number = numbers_[index];
        if (!number.known) return false;
        value = number.value;
        return true;
    }

private:
    friend class TXMLParser;
    friend class xml_detail::TreeBuilder;
    TXMLStartTag(xml_detail::NodeStore& store, const std::string* name, std::int32_t position)
        : TXMLElement(store, name, position) {}

    const xml_detail::ScannedNumber* numbers_ = nullptr;  // one for each attribute, in their order
};

// Receives the elements and texts of a document in document order while the
// parser reads it; no tree is built. The parser's own checks stay in force:
// a text that does not parse fails with the parser's message, whatever the
// handler has seen of it by then.
class TXMLContentHandler {
public:
    virtual ~TXMLContentHandler() = default;
    virtual void StartElement(const TXMLStartTag& tag) = 0;
    // A run of character data of the innermost open element, references resolved.
    virtual void Characters(std::string_view text) = 0;
    // The innermost open element is complete.
    virtual void EndElement() = 0;

    // Values that workers may build from the pieces of a text read on
    // several (see TXMLScanner::ScanInPieces); null: none.
    virtual const TPieceBuilder* PieceBuilder() const { return nullptr; }
    // Where run `run` of values begins, all start tags before it handed
    // over: takes as many of the run's elements as give what the events of
    // their tokens would, and says how many tokens they stand for (0: none
    // taken, the tokens follow as events).
    virtual std::size_t TakeRun(const TPieceValues& values, std::size_t run);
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
    // The same parse, handing each part of the document to handler instead.
    void Parse(TXMLContentHandler& handler);

private:
    void Run(xml_detail::NodeStore& store, TXMLContentHandler& handler);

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
    // Workers that scan a text of 4 MB or more in pieces of 256 KB ahead of
    // the parse (TXMLScanner::ScanInPieces): 1 (the default) none, 0 one per
    // hardware thread; at most 3 scan, which is all the parse can use, or 8
    // when they also build the content handler's values, in pieces of
    // 128 KB (with one worker, the calling thread scans and builds piece by
    // piece itself). The tree, the failure and the progress reports are the
    // same whatever the number. PieceBytes other than 0 cuts pieces of that
    // size from a text of any length (tests cut tiny ones).
    int Jobs = 1;
    std::size_t PieceBytes = 0;

    // Parses the text trimmed of codes 0..32 at both ends. Fails with "Could not
    // read rootnode from xml: no data available." on an empty source, or with
    // the scanner's or parser's message. The tree is handed over once: a
    // second call fails.
    std::unique_ptr<TXMLNode> GetRootNode();
    // The same text and checks, handed to handler part by part instead of as a
    // tree (an answer without any element simply reaches it empty).
    void ReadContent(TXMLContentHandler& handler);

protected:
    TXMLReader() = default;
    // The whole text; may hand over its own copy (it is read once).
    virtual std::string TakeText();

private:
    void ParseText(const std::function<void(TXMLParser&)>& parse, const TPieceBuilder* builder);

    Stream* source_ = nullptr;
    bool handedOut_ = false;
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
