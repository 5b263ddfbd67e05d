#include "xml/xml_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "platform/bytes.h"
#include "platform/error.h"
#include "platform/numbers.h"
#include "xml/float_format.h"

namespace quarvel {

namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n";
constexpr std::string_view kLineBreak = "\r\n";
constexpr std::string_view kBooleanTexts[2] = {"false", "true"};

// Copies text to out and returns the end. Names and values are mostly a few
// bytes long: up to 16 bytes they move as two words that may overlap in the
// middle (or, below 4 bytes, as the first, middle and last byte) rather than
// by a library call. Nothing outside text is read.
inline char* Put(char* out, std::string_view text) {
    const char* in = text.data();
    const std::size_t n = text.size();
    if (n > 16) {
        std::memcpy(out, in, n);
    } else if (n >= 8) {
        const std::uint64_t head = Load64(in);
        const std::uint64_t tail = Load64(in + n - 8);
        std::memcpy(out, &head, 8);
        std::memcpy(out + n - 8, &tail, 8);
    } else if (n >= 4) {
        const std::uint32_t head = Load32(in);
        const std::uint32_t tail = Load32(in + n - 4);
        std::memcpy(out, &head, 4);
        std::memcpy(out + n - 4, &tail, 4);
    } else if (n > 0) {
        out[0] = in[0];
        out[n / 2] = in[n / 2];
        out[n - 1] = in[n - 1];
    }
    return out + n;
}

// Whether a and b hold the same bytes, compared the way Put copies.
inline bool SameText(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    if (n > 16) return a == b;
    const char* x = a.data();
    const char* y = b.data();
    if (n >= 8) return Load64(x) == Load64(y) && Load64(x + n - 8) == Load64(y + n - 8);
    if (n >= 4) return Load32(x) == Load32(y) && Load32(x + n - 4) == Load32(y + n - 4);
    return n == 0 || (x[0] == y[0] && x[n / 2] == y[n / 2] && x[n - 1] == y[n - 1]);
}

// A line break and the blanks of up to 15 levels, copied as one 32-byte run;
// deeper levels continue with runs of blanks.
constexpr std::size_t kRun = 32;
constexpr std::string_view kBreakAndBlanks = "\r\n" "                              ";
constexpr std::string_view kBlanks = "                                ";
static_assert(kBreakAndBlanks.size() == kRun && kBlanks.size() == kRun);

// CR LF and two blanks per level. Whole runs are stored: up to kRun - 1 bytes
// past the returned end are scratch.
inline char* PutLineBreak(char* out, std::size_t depth) {
    std::memcpy(out, kBreakAndBlanks.data(), kRun);
    std::size_t size = 2 + 2 * depth;
    while (size > kRun) {
        out += kRun;
        size -= kRun;
        std::memcpy(out, kBlanks.data(), kRun);
    }
    return out + size;
}

// What becomes of a byte of a value or a text. Most go out as they are; & < >
// (and " in a value) go out as references, so that every text survives a
// write and a read. A C0 control other than tab, line feed and carriage return
// cannot stand in an XML document at all, not even as a reference: it is refused.
enum : std::uint8_t {
    kReference = 1,       // & < >
    kQuoteReference = 2,  // "
    kUnwritable = 4,      // 0-8, 11, 12, 14-31
};

constexpr std::array<std::uint8_t, 256> MakeByteClasses() {
    std::array<std::uint8_t, 256> classes{};
    for (int c = 0; c < 32; ++c) classes[c] = kUnwritable;
    classes['\t'] = classes['\n'] = classes['\r'] = 0;
    classes['&'] = classes['<'] = classes['>'] = kReference;
    classes['"'] = kQuoteReference;
    return classes;
}

constexpr std::array<std::uint8_t, 256> kByteClasses = MakeByteClasses();
constexpr std::uint8_t kValueSpecial = kReference | kQuoteReference | kUnwritable;
constexpr std::uint8_t kTextSpecial = kReference | kUnwritable;

// The index of the first byte of text in one of the classes of special, or
// text.size() when there is none: the one scan that finds both what needs a
// reference and what cannot be written.
inline std::size_t FindSpecial(std::string_view text, std::uint8_t special) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (kByteClasses[static_cast<unsigned char>(text[i])] & special) return i;
    }
    return text.size();
}

// Appends text with & < > (and " when quote is set) as references; from is
// the index of its first special byte. Returns text.size(), or the index of
// the first byte that cannot be written, where the appending stopped.
std::size_t AppendEscaped(std::string& out, std::string_view text, std::size_t from, bool quote) {
    out.append(text.data(), from);
    std::size_t run = from;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char* reference = nullptr;
        switch (text[i]) {
        case '&': reference = "&amp;"; break;
        case '<': reference = "&lt;"; break;
        case '>': reference = "&gt;"; break;
        case '"':
            if (quote) reference = "&quot;";
            break;
        default:
            if (kByteClasses[static_cast<unsigned char>(text[i])] & kUnwritable) return i;
            break;
        }
        if (!reference) continue;
        out.append(text.data() + run, i - run);
        out.append(reference);
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
    return text.size();
}

// A text for a message: bytes below 32 and 127 as \xNN, so that no control
// character reaches the message.
std::string Printable(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte == 127) {
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02X", byte);
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

// The part of text around index at for a message: up to kContext bytes either
// side, "..." where it was cut.
std::string Excerpt(std::string_view text, std::size_t at) {
    constexpr std::size_t kContext = 16;
    const std::size_t begin = at > kContext ? at - kContext : 0;
    const std::size_t end = std::min(text.size(), at + 1 + kContext);
    return (begin > 0 ? "..." : "") + Printable(text.substr(begin, end - begin)) + (end < text.size() ? "..." : "");
}

}  // namespace

TBufferedStringStream::TBufferedStringStream(std::size_t initialCapacity) { buffer_.resize(initialCapacity); }

TBufferedStringStream::~TBufferedStringStream() = default;

std::size_t TBufferedStringStream::Read(void*, std::size_t) { return 0; }

std::size_t TBufferedStringStream::Write(const void* buffer, std::size_t count) {
    if (count == 0) return 0;
    const std::size_t needed = usedLength_ + count;
    if (buffer_.size() < needed) {
        std::size_t capacity = buffer_.size();
        // Doubling alone never leaves zero; a zero capacity jumps to what is needed.
        if (capacity == 0) capacity = needed;
        while (capacity < needed) capacity = capacity > buffer_.max_size() / 2 ? needed : capacity * 2;
        buffer_.resize(capacity);
    }
    std::memcpy(buffer_.data() + usedLength_, buffer, count);
    usedLength_ = needed;
    return count;
}

std::int64_t TBufferedStringStream::Seek(std::int64_t, SeekOrigin) { return static_cast<std::int64_t>(usedLength_); }

std::string TBufferedStringStream::GetDataString() {
    buffer_.resize(usedLength_);
    return buffer_;
}

TXMLWriter::TXMLWriter(Stream& stream) : stream_(stream), chunk_(new char[kChunkSize + kScratch]) {}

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

void TXMLWriter::Write(std::string_view piece) {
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

void TXMLWriter::WriteLineBreak() {
    Write(kLineBreak);
    for (std::size_t blanks = 2 * depth_; blanks > 0;) {
        const std::size_t n = std::min(blanks, kRun);
        Write(kBlanks.substr(0, n));
        blanks -= n;
    }
}

// Each name is followed by its length, so the innermost one is found from the end.
inline void TXMLWriter::PushName(std::string_view name) {
    const std::size_t size = name.size();
    const std::size_t end = namesUsed_ + size + sizeof size;
    if (end > namesCapacity_) GrowNames(end);
    char* p = Put(names_.get() + namesUsed_, name);
    std::memcpy(p, &size, sizeof size);
    namesUsed_ = end;
    ++depth_;
}

inline void TXMLWriter::PopName() {
    if (depth_ == 0) return;
    std::size_t size;
    std::memcpy(&size, names_.get() + namesUsed_ - sizeof size, sizeof size);
    namesUsed_ -= size + sizeof size;
    --depth_;
}

inline std::string_view TXMLWriter::InnermostName() const {
    std::size_t size;
    const char* end = names_.get() + namesUsed_ - sizeof size;
    std::memcpy(&size, end, sizeof size);
    return std::string_view(end - size, size);
}

void TXMLWriter::GrowNames(std::size_t needed) {
    const std::size_t capacity = std::max({needed, 2 * namesCapacity_, std::size_t{256}});
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (namesUsed_ > 0) std::memcpy(grown.get(), names_.get(), namesUsed_);
    names_ = std::move(grown);
    namesCapacity_ = capacity;
}

void TXMLWriter::OpenTag(std::string_view name) {
    if (nothingWritten_ && WriteDeclaration) Write(kDeclaration);
    nothingWritten_ = false;
    const std::size_t size =
        (tagOpen_ ? 1 : 0) + pendingText_.size() + (depth_ > 0 ? 2 + 2 * depth_ : 0) + 1 + name.size();
    if (char* p = Room(size)) {
        *p = '>';  // scratch unless a start tag is open
        p += tagOpen_ ? 1 : 0;
        if (!pendingText_.empty()) p = Put(p, pendingText_);
        if (depth_ > 0) p = PutLineBreak(p, depth_);
        *p++ = '<';
        Commit(Put(p, name));
    } else {
        if (tagOpen_) Write(">");
        Write(pendingText_);
        if (depth_ > 0) WriteLineBreak();
        Write("<");
        Write(name);
    }
    pendingText_.clear();
    tagOpen_ = true;
    PushName(name);
}

void TXMLWriter::CloseTag(std::string_view name) {
    // Only the name the element was opened with closes it as " />".
    const bool emptyForm = tagOpen_ && pendingText_.empty() && SameText(name, InnermostName());
    PopName();
    nothingWritten_ = false;
    if (emptyForm) {
        char* p = Room(3);
        std::memcpy(p, " />", 3);
        Commit(p + 3);
    } else {
        const std::size_t size =
            (tagOpen_ ? 1 : 0) + (pendingText_.empty() ? 2 + 2 * depth_ : pendingText_.size()) + 2 + name.size() + 1;
        if (char* p = Room(size)) {
            *p = '>';  // scratch unless a start tag is open
            p += tagOpen_ ? 1 : 0;
            p = pendingText_.empty() ? PutLineBreak(p, depth_) : Put(p, pendingText_);
            p[0] = '<';
            p[1] = '/';
            p = Put(p + 2, name);
            *p = '>';
            Commit(p + 1);
        } else {
            if (tagOpen_) Write(">");
            if (!pendingText_.empty()) {
                Write(pendingText_);
            } else {
                WriteLineBreak();
            }
            Write("</");
            Write(name);
            Write(">");
        }
    }
    pendingText_.clear();
    tagOpen_ = false;
    if (depth_ == 0) Flush();  // a top-level element is complete: it goes to the stream now
}

void TXMLWriter::StartInside(std::initializer_list<std::string_view> names) {
    for (const std::string_view name : names) PushName(name);
    nothingWritten_ = false;
}

void TXMLWriter::AddPiece(std::string_view bytes) {
    // What the piece's first OpenTag would have written before its line break.
    nothingWritten_ = false;
    if (tagOpen_) Write(">");
    tagOpen_ = false;
    Write(pendingText_);
    pendingText_.clear();
    // A piece that fits joins the chunk; a larger one goes to the stream as it
    // is, after the chunk, rather than being copied through it.
    if (bytes.size() <= kChunkSize - used_) {
        Put(chunk_.get() + used_, bytes);
        used_ += bytes.size();
        return;
    }
    Flush();
    stream_.WriteBuffer(bytes.data(), bytes.size());
}

void TXMLWriter::AddText(std::string_view text) {
    const std::size_t special = FindSpecial(text, kTextSpecial);
    if (special == text.size()) {
        pendingText_.append(text);
        return;
    }
    const std::size_t kept = pendingText_.size();
    const std::size_t unwritable = AppendEscaped(pendingText_, text, special, false);
    if (unwritable < text.size()) {
        pendingText_.resize(kept);
        FailUnwritable(depth_ > 0 ? "Element \"" + Printable(InnermostName()) + "\"" : "Text outside any element", text,
                       unwritable);
    }
}

void TXMLWriter::FailNoTag(std::string_view name) {
    Flush();
    throw Error("Couldn't add property \"" + std::string(name) + "\". No tag opened.");
}

void TXMLWriter::FailUnwritable(const std::string& place, std::string_view text, std::size_t at) {
    Flush();
    throw Error(place + ": character " + std::to_string(static_cast<unsigned char>(text[at])) +
                " cannot be written in XML (\"" + Excerpt(text, at) + "\").");
}

inline char* TXMLWriter::AttributeStart(char* p, std::string_view name) {
    *p = ' ';
    p = Put(p + 1, name);
    p[0] = '=';
    p[1] = '"';
    return p + 2;
}

void TXMLWriter::WriteAttribute(std::string_view name, std::string_view value) {
    if (!tagOpen_) FailNoTag(name);
    if (char* p = Room(1 + name.size() + 2 + value.size() + 1)) {
        p = Put(AttributeStart(p, name), value);
        *p = '"';
        Commit(p + 1);
    } else {
        Write(" ");
        Write(name);
        Write("=\"");
        Write(value);
        Write("\"");
    }
}

void TXMLWriter::AddProperty(std::string_view name, std::string_view value) {
    const std::size_t special = FindSpecial(value, kValueSpecial);
    if (special == value.size()) {
        WriteAttribute(name, value);
        return;
    }
    if (!tagOpen_) FailNoTag(name);
    escaped_.clear();
    const std::size_t unwritable = AppendEscaped(escaped_, value, special, true);
    if (unwritable < value.size()) {
        FailUnwritable("Element \"" + Printable(InnermostName()) + "\", attribute \"" + Printable(name) + "\"", value,
                       unwritable);
    }
    WriteAttribute(name, escaped_);
}

void TXMLWriter::AddPropertyAsBoolean(std::string_view name, bool value) { WriteAttribute(name, kBooleanTexts[value ? 1 : 0]); }

void TXMLWriter::AddPropertyAsInteger(std::string_view name, std::int32_t value) {
    constexpr std::size_t kIntegerTextMax = 11;  // "-2147483648"
    if (!tagOpen_) FailNoTag(name);
    if (char* p = Room(1 + name.size() + 2 + kIntegerTextMax + 1)) {
        p = AttributeStart(p, name);
        p = std::to_chars(p, p + kIntegerTextMax, value).ptr;
        *p = '"';
        Commit(p + 1);
    } else {
        char text[kIntegerTextMax];
        const auto result = std::to_chars(text, text + sizeof text, value);
        WriteAttribute(name, std::string_view(text, static_cast<std::size_t>(result.ptr - text)));
    }
}

// Formatted straight into the chunk: the room covers FloatToChars' scratch.
void TXMLWriter::AddPropertyAsFloat(std::string_view name, float value) {
    if (!tagOpen_) FailNoTag(name);
    if (char* p = Room(1 + name.size() + 2 + kFloatTextMax + 1)) {
        p = FloatToChars(AttributeStart(p, name), value);
        *p = '"';
        Commit(p + 1);
    } else {
        char text[kFloatTextMax];
        const char* end = FloatToChars(text, value);
        WriteAttribute(name, std::string_view(text, static_cast<std::size_t>(end - text)));
    }
}

void TXMLWriter::AddEmptyElement(std::string_view name, std::string_view textName, std::string_view text,
                                 std::span<const std::string_view> floatNames, std::span<const float> floats) {
    // Inside an element, with no text of its own pending and an attribute
    // that needs no reference: what the calls would write, without their
    // bookkeeping. Anything else takes the calls.
    std::size_t size = 1 + 2 + 2 * depth_ + 1 + name.size() + 1 + textName.size() + 2 + text.size() + 1 + 3;
    for (const std::string_view floatName : floatNames) size += 1 + floatName.size() + 2 + kFloatTextMax + 1;
    const bool plain = depth_ > 0 && pendingText_.empty() && FindSpecial(text, kValueSpecial) == text.size();
    char* p = plain ? Room(size) : nullptr;
    if (p == nullptr) {
        OpenTag(name);
        AddProperty(textName, text);
        for (std::size_t i = 0; i < floatNames.size(); ++i) AddPropertyAsFloat(floatNames[i], floats[i]);
        CloseTag(name);
        return;
    }
    *p = '>';  // scratch unless a start tag is open
    p = PutLineBreak(p + (tagOpen_ ? 1 : 0), depth_);
    *p++ = '<';
    p = Put(AttributeStart(Put(p, name), textName), text);
    *p++ = '"';
    for (std::size_t i = 0; i < floatNames.size(); ++i) {
        p = FloatToChars(AttributeStart(p, floatNames[i]), floats[i]);
        *p++ = '"';
    }
    std::memcpy(p, " />", 3);
    Commit(p + 3);
    tagOpen_ = false;
}

TXMLStringWriter::TXMLStringWriter() : TXMLWriter(Buffer) {}

TXMLStringWriter::~TXMLStringWriter() = default;

std::string TXMLStringWriter::GetText() {
    Flush();
    return Buffer.GetDataString();
}

}  // namespace quarvel
