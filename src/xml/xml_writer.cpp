#include "xml/xml_writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/error.h"
#include "platform/float_format.h"
#include "platform/numbers.h"

namespace quarvel {

namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n";
constexpr std::string_view kLineBreak = "\r\n";
constexpr std::string_view kBooleanTexts[2] = {"false", "true"};

// Copies text to p and returns the end (memcpy of an empty view may see a null pointer).
inline char* Put(char* p, std::string_view text) {
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    return p + text.size();
}

// Whether text holds a character that AppendEscaped replaces.
bool NeedsReferences(std::string_view text, bool quote) {
    for (const char c : text) {
        if (c == '&' || c == '<' || c == '>' || (quote && c == '"')) return true;
    }
    return false;
}

// Appends text with & < > (and " when quote is set) as character references, so
// that every text survives a write and a read.
void AppendEscaped(std::string& out, std::string_view text, bool quote) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* reference = nullptr;
        switch (text[i]) {
        case '&': reference = "&amp;"; break;
        case '<': reference = "&lt;"; break;
        case '>': reference = "&gt;"; break;
        case '"':
            if (quote) reference = "&quot;";
            break;
        default: break;
        }
        if (!reference) continue;
        out.append(text.data() + run, i - run);
        out.append(reference);
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

}  // namespace

TBufferedStringStream::TBufferedStringStream(std::size_t initialCapacity) { buffer_.resize(initialCapacity); }

TBufferedStringStream::~TBufferedStringStream() = default;

std::size_t TBufferedStringStream::Read(void*, std::size_t) { return 0; }

std::size_t TBufferedStringStream::Write(const void* buffer, std::size_t count) {
    if (count == 0) return 0;
    const std::size_t needed = used_length_ + count;
    if (buffer_.size() < needed) {
        std::size_t capacity = buffer_.size();
        // Doubling alone never leaves zero; a zero capacity jumps to what is needed.
        if (capacity == 0) capacity = needed;
        while (capacity < needed) capacity = capacity > buffer_.max_size() / 2 ? needed : capacity * 2;
        buffer_.resize(capacity);
    }
    std::memcpy(buffer_.data() + used_length_, buffer, count);
    used_length_ = needed;
    return count;
}

std::int64_t TBufferedStringStream::Seek(std::int64_t, SeekOrigin) { return static_cast<std::int64_t>(used_length_); }

std::string TBufferedStringStream::GetDataString() {
    buffer_.resize(used_length_);
    return buffer_;
}

TXMLWriter::TXMLWriter(Stream& stream) : stream_(stream), chunk_(new char[kChunkSize]) {}

TXMLWriter::~TXMLWriter() {
    try {
        Flush();
    } catch (...) {
        // Nothing can report it here; see Flush.
    }
}

void TXMLWriter::Flush() {
    const std::size_t size = used_;
    used_ = 0;  // dropped even when the write fails: a retry could repeat a partial write
    stream_.WriteBuffer(chunk_.get(), size);
}

inline void TXMLWriter::Write(std::string_view piece) {
    if (piece.size() <= kChunkSize - used_) {
        Put(chunk_.get() + used_, piece);
        used_ += piece.size();
    } else {
        Flush();
        if (piece.size() < kChunkSize) {
            Put(chunk_.get(), piece);
            used_ = piece.size();
        } else {
            stream_.WriteBuffer(piece.data(), piece.size());
        }
    }
}

inline char* TXMLWriter::Room(std::size_t size) {
    if (size <= kChunkSize - used_) return chunk_.get() + used_;
    if (size > kChunkSize) return nullptr;
    Flush();
    return chunk_.get();
}

void TXMLWriter::OpenTag(std::string_view name) {
    const bool declaration = WriteDeclaration && nothing_written_;
    const std::size_t size = (declaration ? kDeclaration.size() : 0) + (tag_open_ ? 1 : 0) + pending_text_.size() +
                             (indent_.empty() ? 0 : kLineBreak.size() + indent_.size()) + 1 + name.size();
    if (char* p = Room(size)) {
        const char* start = p;
        if (declaration) p = Put(p, kDeclaration);
        if (tag_open_) *p++ = '>';
        p = Put(p, pending_text_);
        if (!indent_.empty()) {
            *p++ = '\r';
            *p++ = '\n';
            p = Put(p, indent_);
        }
        *p++ = '<';
        p = Put(p, name);
        used_ += static_cast<std::size_t>(p - start);
    } else {
        if (declaration) Write(kDeclaration);
        if (tag_open_) Write(">");
        Write(pending_text_);
        if (!indent_.empty()) {
            Write(kLineBreak);
            Write(indent_);
        }
        Write("<");
        Write(name);
    }
    nothing_written_ = false;
    pending_text_.clear();
    tag_open_ = true;
    last_tag_name_.assign(name);
    indent_ += "  ";
}

void TXMLWriter::CloseTag(std::string_view name) {
    indent_.resize(indent_.size() < 2 ? 0 : indent_.size() - 2);  // all blanks: the same as dropping the first two
    if (tag_open_ && name == last_tag_name_ && pending_text_.empty()) {
        Write(" />");
    } else {
        const std::size_t size = (tag_open_ ? 1 : 0) +
                                 (pending_text_.empty() ? kLineBreak.size() + indent_.size() : pending_text_.size()) +
                                 2 + name.size() + 1;
        if (char* p = Room(size)) {
            const char* start = p;
            if (tag_open_) *p++ = '>';
            if (!pending_text_.empty()) {
                p = Put(p, pending_text_);
            } else {
                *p++ = '\r';
                *p++ = '\n';
                p = Put(p, indent_);
            }
            *p++ = '<';
            *p++ = '/';
            p = Put(p, name);
            *p++ = '>';
            used_ += static_cast<std::size_t>(p - start);
        } else {
            if (tag_open_) Write(">");
            if (!pending_text_.empty()) {
                Write(pending_text_);
            } else {
                Write(kLineBreak);
                Write(indent_);
            }
            Write("</");
            Write(name);
            Write(">");
        }
    }
    nothing_written_ = false;
    pending_text_.clear();
    tag_open_ = false;
    last_tag_name_.clear();
    if (indent_.empty()) Flush();  // a top-level element is complete: it goes to the stream now
}

void TXMLWriter::AddText(std::string_view text) { AppendEscaped(pending_text_, text, false); }

void TXMLWriter::WriteAttribute(std::string_view name, std::string_view value) {
    if (!tag_open_) {
        Flush();
        throw Error("Couldn't add property \"" + std::string(name) + "\". No tag opened.");
    }
    const std::size_t size = 1 + name.size() + 2 + value.size() + 1;
    if (char* p = Room(size)) {
        *p++ = ' ';
        p = Put(p, name);
        *p++ = '=';
        *p++ = '"';
        p = Put(p, value);
        *p = '"';
        used_ += size;
    } else {
        Write(" ");
        Write(name);
        Write("=\"");
        Write(value);
        Write("\"");
    }
    nothing_written_ = false;
}

void TXMLWriter::AddProperty(std::string_view name, std::string_view value) {
    if (!NeedsReferences(value, true)) {
        WriteAttribute(name, value);
        return;
    }
    escaped_.clear();
    AppendEscaped(escaped_, value, true);
    WriteAttribute(name, escaped_);
}

void TXMLWriter::AddPropertyAsBoolean(std::string_view name, bool value) { WriteAttribute(name, kBooleanTexts[value ? 1 : 0]); }

void TXMLWriter::AddPropertyAsInteger(std::string_view name, std::int32_t value) {
    char text[16];
    const auto result = std::to_chars(text, text + sizeof text, value);
    WriteAttribute(name, std::string_view(text, static_cast<std::size_t>(result.ptr - text)));
}

void TXMLWriter::AddPropertyAsFloat(std::string_view name, float value) {
    char text[kFloatTextMax];
    const char* end = FloatToChars(text, value);
    WriteAttribute(name, std::string_view(text, static_cast<std::size_t>(end - text)));
}

TXMLStringWriter::TXMLStringWriter() : TXMLWriter(Buffer) {}

TXMLStringWriter::~TXMLStringWriter() = default;

std::string TXMLStringWriter::GetText() {
    Flush();
    return Buffer.GetDataString();
}

}  // namespace quarvel
