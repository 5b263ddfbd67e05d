#include "xml/xml_writer.h"

#include <cstring>

#include "platform/error.h"
#include "platform/float_format.h"
#include "platform/numbers.h"

namespace quarvel {

namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n";
constexpr std::string_view kLineBreak = "\r\n";
constexpr const char* kBooleanTexts[2] = {"false", "true"};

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

TXMLWriter::TXMLWriter(Stream& stream) : stream_(stream) {}

TXMLWriter::~TXMLWriter() = default;

void TXMLWriter::Write(std::string_view piece) {
    if (piece.empty()) return;
    nothing_written_ = false;
    stream_.WriteBuffer(piece.data(), piece.size());
}

void TXMLWriter::OpenTag(std::string_view name) {
    piece_.clear();
    if (WriteDeclaration && nothing_written_) piece_ += kDeclaration;
    if (tag_open_) piece_ += '>';
    piece_ += pending_text_;
    if (!indent_.empty()) {
        piece_ += kLineBreak;
        piece_ += indent_;
    }
    piece_ += '<';
    piece_ += name;
    Write(piece_);
    pending_text_.clear();
    tag_open_ = true;
    last_tag_name_.assign(name);
    indent_ += "  ";
}

void TXMLWriter::CloseTag(std::string_view name) {
    indent_.erase(0, 2);
    piece_.clear();
    if (tag_open_ && name == last_tag_name_ && pending_text_.empty()) {
        piece_ = " />";
    } else {
        if (tag_open_) piece_ += '>';
        if (!pending_text_.empty()) {
            piece_ += pending_text_;
        } else {
            piece_ += kLineBreak;
            piece_ += indent_;
        }
        piece_ += "</";
        piece_ += name;
        piece_ += '>';
    }
    Write(piece_);
    pending_text_.clear();
    tag_open_ = false;
    last_tag_name_.clear();
}

void TXMLWriter::AddText(std::string_view text) { AppendEscaped(pending_text_, text, false); }

void TXMLWriter::AddProperty(std::string_view name, std::string_view value) {
    if (!tag_open_) {
        throw Error("Couldn't add property \"" + std::string(name) + "\". No tag opened.");
    }
    piece_.clear();
    piece_ += ' ';
    piece_ += name;
    piece_ += "=\"";
    AppendEscaped(piece_, value, true);
    piece_ += '"';
    Write(piece_);
}

void TXMLWriter::AddPropertyAsBoolean(std::string_view name, bool value) { AddProperty(name, kBooleanTexts[value ? 1 : 0]); }

void TXMLWriter::AddPropertyAsInteger(std::string_view name, std::int32_t value) { AddProperty(name, IntToStr(value)); }

void TXMLWriter::AddPropertyAsFloat(std::string_view name, float value) { AddProperty(name, FloatToStr(value)); }

TXMLStringWriter::TXMLStringWriter() : TXMLWriter(Buffer) {}

TXMLStringWriter::~TXMLStringWriter() = default;

std::string TXMLStringWriter::GetText() { return Buffer.GetDataString(); }

}  // namespace quarvel
