// Streaming writer of indented XML text, and the append-only string buffer
// behind TXMLStringWriter.
//
// The writer never builds a tree: it holds back only the ">" of the start tag
// written last and the text added for the current element, which lets an empty
// element close as " />" and lets text sit between its start and end tag.
// Lines break with CR LF; every open element indents by two spaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/stream.h"

namespace quarvel {

// A write-only append buffer: every write goes to the end; the capacity starts
// at the given size and doubles as needed.
class TBufferedStringStream : public Stream {
public:
    explicit TBufferedStringStream(std::size_t initialCapacity);
    ~TBufferedStringStream() override;

    std::size_t Read(void* buffer, std::size_t count) override;  // reads nothing
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;  // always the used length
    std::int64_t Size() override { return static_cast<std::int64_t>(usedLength_); }

    // The bytes written so far. Cuts the buffer down to them first (so the
    // capacity then equals the used length); writing may continue afterwards.
    std::string GetDataString();
    std::size_t Capacity() const { return buffer_.size(); }
    std::size_t UsedLength() const { return usedLength_; }

private:
    std::string buffer_;  // its size is the capacity; bytes beyond usedLength_ mean nothing
    std::size_t usedLength_ = 0;
};

class TXMLWriter {
public:
    // Appends to stream, which the caller keeps and which must outlive the writer.
    explicit TXMLWriter(Stream& stream);
    virtual ~TXMLWriter();
    TXMLWriter(const TXMLWriter&) = delete;
    TXMLWriter& operator=(const TXMLWriter&) = delete;

    // Whether <?xml version="1.0" encoding="iso-8859-1"?> and CR LF precede the
    // first element. Set it before the first OpenTag.
    bool WriteDeclaration = true;

    void OpenTag(std::string_view name);
    // Ends the current element. Tags are not checked for balance: name is
    // written as given and only decides whether " />" may close the element.
    void CloseTag(std::string_view name);
    // Character data for the current element; & < > are written as references.
    // A C0 control other than tab, line feed and carriage return cannot stand
    // in XML: text holding one fails with "Element "name": character 1 cannot
    // be written in XML ("...")." (the element that holds the text, and the
    // text around the character with controls shown as \xNN), and none of it
    // is added.
    void AddText(std::string_view text);
    // One attribute of the start tag that is open; & < > " in the value are
    // written as references. Fails with "Couldn't add property "name". No tag
    // opened." when no start tag is open, and like AddText, naming the element
    // and then the attribute ("Element "e", attribute "a": ..."), when the value
    // holds a character XML cannot carry; nothing is written then.
    void AddProperty(std::string_view name, std::string_view value);
    void AddPropertyAsBoolean(std::string_view name, bool value);     // "true" / "false"
    void AddPropertyAsInteger(std::string_view name, std::int32_t value);
    void AddPropertyAsFloat(std::string_view name, float value);      // FloatToStr
    // An empty element with one attribute of text and then floats: the bytes
    // and errors of OpenTag(name), AddProperty(textName, text), AddPropertyAsFloat
    // for each of floatNames with floats, and CloseTag(name), in one step
    // (the vertices of a scene are a million such).
    void AddEmptyElement(std::string_view name, std::string_view textName, std::string_view text,
                         std::span<const std::string_view> floatNames, std::span<const float> floats);

    // A document written in pieces, each by a writer of its own (on other
    // threads), and joined in order. The writer of a piece starts inside the
    // elements named, outermost first, as though their start tags had been
    // written and a child had followed; call it before anything else. AddPiece
    // appends the bytes such a writer wrote, from its first OpenTag to the
    // CloseTag that ends at its starting depth again, as the next children of
    // the current element: the same bytes as those calls made here.
    void StartInside(std::initializer_list<std::string_view> names);
    void AddPiece(std::string_view bytes);

    // Text goes to the stream in large chunks: when the chunk is full, when a
    // top-level element ends, before a piece too large to join it (which then
    // goes to the stream in one write), here, before the writer raises an error of its
    // own, and on destruction. An error of the stream's write passes through
    // from the call that flushed, and the chunk it was given is dropped; on
    // destruction such an error can only be dropped, so a finished document
    // (or a Flush) is what tells that all text arrived.
    void Flush();

private:
    static constexpr std::size_t kChunkSize = 1 << 16;
    // Bytes past the room that Room grants which may still be written as
    // scratch (whole words, runs of blanks); they count only once written again.
    static constexpr std::size_t kScratch = 64;

    // Appends to the chunk, flushing first when it lacks room.
    void Write(std::string_view piece);
    // Room for size more bytes at the end of the chunk (flushing first when
    // needed), plus kScratch bytes of scratch; nullptr when the chunk can never
    // hold size bytes.
    char* Room(std::size_t size);
    // CR LF and the indentation of the current depth, piece by piece.
    void WriteLineBreak();
    // Takes the bytes up to end as written (end lies in the chunk, from Room).
    void Commit(const char* end) { used_ = static_cast<std::size_t>(end - chunk_.get()); }
    // ` name="` written at p (which has room for it); returns where the value goes.
    static char* AttributeStart(char* p, std::string_view name);
    // name="value" with a blank before it; the value is written as given.
    void WriteAttribute(std::string_view name, std::string_view value);
    // The error of an attribute without an open start tag.
    [[noreturn]] void FailNoTag(std::string_view name);
    // The error of text[at], which XML cannot carry, in the place named.
    [[noreturn]] void FailUnwritable(const std::string& place, std::string_view text, std::size_t at);
    // The names of the open elements: a name joins when its start tag is
    // written and leaves when its element is closed (none leaves when none is
    // open). The innermost is that of the start tag when one is open; asking
    // for it needs an open element.
    void PushName(std::string_view name);
    void PopName();
    std::string_view InnermostName() const;
    void GrowNames(std::size_t needed);

    Stream& stream_;
    std::unique_ptr<char[]> chunk_;  // kChunkSize bytes and kScratch more
    std::size_t used_ = 0;
    std::string pendingText_;  // escaped already
    std::size_t depth_ = 0;     // open elements; each indents by two blanks
    bool tagOpen_ = false;
    // The names of the open elements, outermost first, each followed by its
    // length as a size_t, back to back.
    std::unique_ptr<char[]> names_;
    std::size_t namesCapacity_ = 0;
    std::size_t namesUsed_ = 0;
    bool nothingWritten_ = true;
    std::string escaped_;  // scratch for a value that needs references
};

namespace xml_detail {
// Holds the string writer's buffer; a base of TXMLStringWriter listed before
// TXMLWriter so that the buffer exists before the writer part refers to it.
struct StringWriterBuffer {
    TBufferedStringStream Buffer{256};
};
}  // namespace xml_detail

// A writer into its own in-memory buffer (initial capacity 256 bytes).
class TXMLStringWriter : private xml_detail::StringWriterBuffer, public TXMLWriter {
public:
    TXMLStringWriter();
    ~TXMLStringWriter() override;

    // All text written so far; writing may continue afterwards.
    std::string GetText();
};

}  // namespace quarvel
