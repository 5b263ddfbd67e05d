#include "xml/xml_scanner.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <exception>
#include <limits>

#include "platform/bytes.h"
#include "platform/error.h"
#include "xml/float_format.h"
#include "xml/ordered_work.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace quarvel {

namespace {

// Character classes on bytes; 128 to 255 belong to none.
enum : std::uint8_t {
    kBlank = 1,     // tab, line feed, carriage return, space
    kNameChar = 2,  // a-z A-Z 0-9 _ . -
};

constexpr std::array<std::uint8_t, 256> MakeClasses() {
    std::array<std::uint8_t, 256> classes{};
    classes['\t'] = classes['\n'] = classes['\r'] = classes[' '] = kBlank;
    for (int c = 'a'; c <= 'z'; ++c) classes[c] = kNameChar;
    for (int c = 'A'; c <= 'Z'; ++c) classes[c] = kNameChar;
    for (int c = '0'; c <= '9'; ++c) classes[c] = kNameChar;
    classes['_'] = classes['.'] = classes['-'] = kNameChar;
    return classes;
}

constexpr std::array<std::uint8_t, 256> kClasses = MakeClasses();

inline bool IsBlank(unsigned char c) { return kClasses[c] & kBlank; }
inline bool IsNameChar(unsigned char c) { return kClasses[c] & kNameChar; }

constexpr std::uint64_t kEightSpaces = 0x2020202020202020ull;

// How many characters from p on, before end, belong to an attribute value:
// up to a quote or a line break. Values vary in length: a test of sixteen
// characters at once, while sixteen remain, spares the branch that a
// character-by-character loop mispredicts at the end of almost every one.
// (Names are left to that loop: their lengths repeat, which a branch
// predictor learns, and it need not wait for a mask.)
inline QUARVEL_INLINE std::size_t ValueLength(const char* const p, const char* const end) {
    const char* q = p;
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    while (end - q >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i stops = _mm_or_si128(_mm_cmpeq_epi8(block, quote),
                                           _mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf)));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
        if (mask != 0) return static_cast<std::size_t>(q - p) + static_cast<unsigned>(std::countr_zero(mask));
        q += 16;
    }
#endif
    while (q < end && *q != '"' && *q != '\r' && *q != '\n') ++q;
    return static_cast<std::size_t>(q - p);
}

// The scanner's state while NextTokens runs: a copy of the members in one
// local object, which the compiler keeps in registers as long as every step
// below is inlined into the loop; it goes back to the members at the end.
struct Cursor {
    using S = TXMLScanner::State;

    const char* const data;
    const std::size_t size;
    std::size_t pos;
    std::size_t mark;
    std::int64_t line;
    std::int64_t column;
    bool has_content;
    S state;
    std::int32_t kind = EndOfInput;
    // Character data ran into the end of the input, which ended it. A piece
    // whose end does so stops inside text: its ">" was no tag's.
    bool text_at_end = false;

    bool NameCharNext() const { return pos < size && IsNameChar(static_cast<unsigned char>(data[pos])); }
    // Takes the next character as one whose only effect is to advance the column.
    void Skip() { ++pos, ++column; }

    // The runs below take characters whose only effect, one by one, would be
    // to advance the column, and end with the character that completes a
    // token when it is the usual one: the same outcome as going round the
    // loop for each of them, without choosing the state's case every time.
    void SkipName() {
        while (NameCharNext()) Skip();
    }
    // An element name, its first character taken: a blank or ">" completes it.
    void RestOfElementName() {
        state = S::TagName;
        SkipName();
        if (pos < size && (data[pos] == ' ' || data[pos] == '>')) {
            state = data[pos] == ' ' ? S::InTag : S::Content;
            kind = StartTag;
            Skip();
        }
    }
    // An attribute name, its first character taken: "=" completes it.
    void RestOfAttributeName() {
        state = S::InAttrName;
        SkipName();
        if (pos < size && data[pos] == '=') {
            Skip();
            state = S::AfterEquals;
            kind = AttributeName;
        }
    }
    // A value, its first character taken (not a quote): the quote completes it.
    void Value() {
        state = S::InValue;
        const std::size_t n = ValueLength(data + pos, data + size);
        pos += n;
        column += static_cast<std::int64_t>(n);
        if (pos < size && data[pos] == '"') {
            Skip();
            state = S::AfterValue;
            kind = AttributeValue;
        }
    }
    // Blanks between tags after the first one, and the "<" after them
    // (neither of them the last character, which the switch ends the run with).
    void BlanksBeforeTag() {
        while (pos + 1 < size) {
            // Indentation: eight blanks at a time.
            if (size - pos > 8 && Load64(data + pos) == kEightSpaces) {
                pos += 8;
                column += 8;
                continue;
            }
            const auto d = static_cast<unsigned char>(data[pos]);
            if (d == '\r') {
                ++line;
                column = 1;
            } else if (d == ' ' || d == '\t') {
                ++column;
            } else if (d != '\n') {
                break;
            }
            ++pos;
        }
        if (pos + 1 >= size || data[pos] != '<') return;
        Skip();
        state = S::TagStart;
    }
    // Content: the first character of text or markup is c.
    void StartContent(unsigned char c) {
        mark = pos - 1;
        if (c == '<') {
            state = S::TagStart;
        } else {
            state = S::InText;
            has_content = !IsBlank(c);
            if (has_content) return;
            BlanksBeforeTag();
            if (state != S::TagStart) return;
        }
        // The first character of the name.
        if (NameCharNext()) {
            Skip();
            mark = pos - 1;
            RestOfElementName();
        }
    }
    // Character data, c taken: on to the "<" that ends it.
    void InText(unsigned char c) {
        if (c != '<' && pos < size) {
            if (!IsBlank(c)) has_content = true;
            // Most of a run is plain characters: take them without going
            // round the state switch. The last character of the input is
            // left to the switch, which ends the run there.
            while (pos + 1 < size) {
                const auto d = static_cast<unsigned char>(data[pos]);
                if (d == '<' || d == '\r' || d == '\n') break;
                Skip();
                if (!IsBlank(d)) has_content = true;
            }
            return;
        }
        text_at_end = pos >= size;
        state = text_at_end ? S::Content : S::TagStart;
        if (has_content) kind = TextToken;
    }
    // '<' taken, then c.
    void AfterLess(unsigned char c) {
        mark = pos - 1;
        if (IsNameChar(c)) {
            RestOfElementName();
        } else if (c == '/') {
            state = S::EndTagStart;
        } else if (c == '!') {
            state = S::CommentBang;
        } else {
            state = S::Error;
        }
    }
    // '<name ' (or '<name a="v" '): c begins what comes next in the tag.
    void InsideTag(unsigned char c) {
        mark = pos - 1;
        if (IsBlank(c)) {
        } else if (IsNameChar(c)) {
            RestOfAttributeName();
        } else if (c == '/') {
            state = S::ExpectClose;
            kind = EmptyElementEnd;
        } else if (c == '>') {
            state = S::Content;
        } else {
            state = S::Error;
        }
    }
    // 'a="': the opening quote taken; the value's first character as
    // ValueStart takes it.
    void OpenValue() {
        state = S::ValueStart;
        if (pos < size && data[pos] != '\r' && data[pos] != '\n') {
            Skip();
            mark = pos - 1;
            if (data[mark] == '"') {
                state = S::AfterValue;
                kind = AttributeValue;
            } else {
                Value();
            }
        }
    }
    // 'a="v"', then c.
    void AfterQuote(unsigned char c) {
        mark = pos - 1;
        if (IsNameChar(c)) {
            RestOfAttributeName();
        } else if (IsBlank(c)) {
            // Most often one blank, then the next attribute's name.
            if (NameCharNext()) {
                Skip();
                mark = pos - 1;
                RestOfAttributeName();
            }
        } else if (c == '/') {
            state = S::ExpectClose;
            kind = EndTag;
        } else if (c == '>') {
            state = S::Content;
        } else {
            state = S::Error;
        }
    }
    // '</': the character after it is taken as the name's first, untested.
    void EndTagFirst() {
        mark = pos - 1;
        state = S::EndTagName;
        SkipName();
        if (pos < size && data[pos] == '>') {
            Skip();
            state = S::Content;
            kind = EndTag;
        }
    }
    // A name, c taken: more of it, or what completes it as a token of kind
    // at ">" (and at a blank, with blank_state next; Error for none).
    void InName(unsigned char c, std::int32_t completed, S blank_state) {
        if (IsNameChar(c)) {
            SkipName();
        } else if (c == '>' && completed != AttributeName) {
            state = S::Content;
            kind = completed;
        } else if (IsBlank(c) && blank_state != S::Error) {
            state = blank_state;
            kind = completed;
        } else if (c == '=' && completed == AttributeName) {
            state = S::AfterEquals;
            kind = AttributeName;
        } else {
            state = S::Error;
        }
    }

    // Takes the next character, in whatever state the scanner is.
    inline QUARVEL_INLINE void Step() {
        const auto c = static_cast<unsigned char>(data[pos++]);
        if (c == '\r') {
            ++line;
            column = 1;
        } else if (c != '\n') {
            ++column;
        }
        switch (state) {
        case S::Content: StartContent(c); break;
        case S::InText: InText(c); break;
        case S::TagStart: AfterLess(c); break;
        case S::TagName: InName(c, StartTag, S::InTag); break;
        case S::InTag: InsideTag(c); break;
        case S::InAttrName: InName(c, AttributeName, S::AfterAttrName); break;
        case S::AfterAttrName:
            if (c == '=') {
                state = S::AfterEquals;
            } else if (!IsBlank(c)) {
                state = S::Error;
            }
            break;
        case S::AfterEquals:
            if (c == '"') {
                OpenValue();
            } else if (!IsBlank(c)) {
                state = S::Error;
            }
            break;
        case S::ValueStart:
            mark = pos - 1;
            [[fallthrough]];
        case S::InValue:
            if (c == '"') {
                state = S::AfterValue;
                kind = AttributeValue;
                break;
            }
            // '"...': everything up to the closing quote belongs to the value.
            Value();
            break;
        case S::AfterValue: AfterQuote(c); break;
        case S::ExpectClose: state = c == '>' ? S::Content : S::Error; break;
        case S::EndTagStart: EndTagFirst(); break;
        case S::EndTagName: InName(c, EndTag, S::Error); break;
        case S::CommentBang: state = c == '-' ? S::CommentOpenDash : S::Error; break;
        case S::CommentOpenDash: state = c == '-' ? S::InComment : S::Error; break;
        case S::InComment:
            if (c == '-') state = S::CommentDash;
            break;
        case S::CommentDash: state = c == '-' ? S::CommentDashDash : S::InComment; break;
        case S::CommentDashDash:
            // "--" then ">" ends the comment; a third dash starts the count afresh.
            state = c == '>' ? S::Content : S::InComment;
            break;
        case S::Error: break;
        }
    }
};

// The token just completed (kind EndOfInput at the end of the input). Line,
// column and position never exceed the text's length plus one, so in a text
// shorter than 2^31 - 1 characters they need no capping.
inline QUARVEL_INLINE void Deliver(TToken& token, const Cursor& cursor, bool short_text) {
    token.Kind = cursor.kind;
    token.HasNumber = false;
    token.Text = cursor.pos > cursor.mark ? std::string_view(cursor.data + cursor.mark, cursor.pos - cursor.mark - 1)
                                          : std::string_view();
    if (short_text) {
        token.Line = static_cast<std::int32_t>(cursor.line);
        token.Column = static_cast<std::int32_t>(cursor.column);
        token.Position = static_cast<std::int32_t>(cursor.pos + 1);
    } else {
        token.Line = Clamp32(cursor.line);
        token.Column = Clamp32(cursor.column);
        token.Position = Clamp32(static_cast<std::int64_t>(cursor.pos) + 1);
    }
}

// The attribute values among tokens that read as numbers, converted where
// the scan has time to spare. A value with a reference is converted once it
// is resolved, by whoever reads it.
void ConvertNumbers(TToken* tokens, int count) {
    for (int i = 0; i < count; ++i) {
        TToken& token = tokens[i];
        if (token.Kind != AttributeValue || token.Text.find('&') != std::string_view::npos) continue;
        token.HasNumber = TryStrToFloat(token.Text, token.Number);
    }
}

#ifdef __SSE2__
// Sixty-four characters of a tag seen at once: bit i of each mask for the
// character at base + i.
struct TagWindow {
    std::uint64_t names = 0;   // a-z A-Z 0-9 _ . -
    std::uint64_t stops = 0;  // what ends a value: a quote or a line break

    explicit TagWindow(const char* base) {
        for (int i = 0; i < 4; ++i) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + 16 * i));
            const auto is = [block](char c) { return _mm_cmpeq_epi8(block, _mm_set1_epi8(c)); };
            const auto bits = [i](__m128i bytes) {
                return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(bytes))} << (16 * i);
            };
            // A letter of either case is one of 26 bytes once 0x20 is set;
            // moved to the bottom of the signed range, each range is checked
            // with one comparison.
            const __m128i folded = _mm_or_si128(block, _mm_set1_epi8(0x20));
            const __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(folded, _mm_set1_epi8(static_cast<char>(0x80 - 'a'))),
                                                  _mm_set1_epi8(static_cast<char>(0x80 + 26)));
            const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(block, _mm_set1_epi8(static_cast<char>(0x80 - '0'))),
                                                 _mm_set1_epi8(static_cast<char>(0x80 + 10)));
            const __m128i punctuation = _mm_or_si128(is('_'), _mm_or_si128(is('.'), is('-')));
            names |= bits(_mm_or_si128(_mm_or_si128(letter, digit), punctuation));
            stops |= bits(_mm_or_si128(is('"'), _mm_or_si128(is('\r'), is('\n'))));
        }
    }
};
#endif

// Inside a tag, the attributes that follow one another as 'name="value"'
// with one blank between them, delivered as the character steps would
// deliver them, but with the end of each name and of each value found in
// masks of sixty-four characters made at once: the steps take a value's
// characters and wait on its end before they see the next one, here the
// next attribute costs a few bit operations. In the state after an element
// name and its blank, or after a value; stops at anything else, or at max
// tokens, in the state that the steps would be in there.
inline QUARVEL_INLINE int TakeAttributes(Cursor& cursor, TToken* tokens, int count, int max, bool short_text) {
#ifdef __SSE2__
    using S = TXMLScanner::State;
    const char* const data = cursor.data;
    std::size_t start = cursor.pos;  // where the first name begins
    if (cursor.state == S::AfterValue) {
        if (start >= cursor.size || data[start] != ' ') return count;
        ++start;
    }
    while (cursor.size - start >= 64) {
        const TagWindow window(data + start);
        unsigned at = 0;  // where the name begins, from start
        for (;;) {
            if ((window.names >> at & 1) == 0) return count;
            const std::uint64_t after_name = ~window.names & (~std::uint64_t{0} << at);
            if (after_name == 0) break;  // the name ends past the window
            const auto equals = static_cast<unsigned>(std::countr_zero(after_name));
            if (equals + 2 >= 64) break;
            if (data[start + equals] != '=' || data[start + equals + 1] != '"') return count;
            const std::uint64_t stops = window.stops & (~std::uint64_t{0} << (equals + 2));
            if (stops == 0) break;  // the value ends past the window
            const auto close = static_cast<unsigned>(std::countr_zero(stops));
            // (An input that ends right after the value fails with it undelivered.)
            if (data[start + close] != '"' || start + close + 1 >= cursor.size) return count;
            // The name, completed by its "=" ...
            const std::size_t name_end = start + equals + 1;
            cursor.column += static_cast<std::int64_t>(name_end - cursor.pos);
            cursor.pos = name_end;
            cursor.mark = start + at;
            cursor.state = S::AfterEquals;
            cursor.kind = AttributeName;
            Deliver(tokens[count++], cursor, short_text);
            if (count == max) return count;
            // ... and the value, by its closing quote.
            const std::size_t value_end = start + close + 1;
            cursor.column += static_cast<std::int64_t>(value_end - cursor.pos);
            cursor.pos = value_end;
            cursor.mark = start + equals + 2;
            cursor.state = S::AfterValue;
            cursor.kind = AttributeValue;
            Deliver(tokens[count++], cursor, short_text);
            if (count == max || data[value_end] != ' ') return count;
            at = close + 2;
            if (at >= 64) break;
        }
        // On with a window from the name that did not fit this one.
        if (at == 0) return count;
        start += at;
    }
#else
    (void)cursor, (void)tokens, (void)max, (void)short_text;
#endif
    return count;
}

// Tokens that the scan writes where they stay; the array serves one piece
// after another.
class TokenArray {
public:
    TToken* data() { return tokens_.get(); }
    const TToken* data() const { return tokens_.get(); }
    std::size_t size() const { return size_; }
    void clear() { size_ = 0; }
    void pop_back() { --size_; }
    // Room for count more tokens after the last.
    TToken* Room(std::size_t count) {
        if (count > capacity_ - size_) {
            const std::size_t capacity = std::max(2 * capacity_, size_ + count);
            auto grown = std::make_unique<TToken[]>(capacity);
            std::copy(tokens_.get(), tokens_.get() + size_, grown.get());
            tokens_ = std::move(grown);
            capacity_ = capacity;
        }
        return tokens_.get() + size_;
    }
    // count tokens written into the room are the array's.
    void Add(std::size_t count) { size_ += count; }

private:
    std::unique_ptr<TToken[]> tokens_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// The tokens of one piece, scanned on a worker.
struct PieceTokens {
    TokenArray tokens;  // lines and columns counted from the piece's start
    // Scanned to its end without a failure, in the state between two tags;
    // otherwise the piece is scanned again in order.
    bool clean = false;
    std::int64_t endLine = 1;  // where the scan ended, counted from the piece's start
    std::int64_t endColumn = 1;
    std::size_t endMark = 0;  // where the scan's last token began
    std::unique_ptr<TPieceValues> values;  // from the builder, if any
    bool built = false;  // values belong to this piece
};

}  // namespace

class TXMLScanner::Pieces {
public:
    // No workers: each piece is scanned (and built) here when it is due.
    Pieces(const std::shared_ptr<const std::string>& text, int workers, std::size_t piece_bytes,
           const TPieceBuilder* builder)
        : text_(text), cuts_(CutAfterTags(*text, piece_bytes)), builder_(builder) {
        if (workers > 0) {
            work_ = std::make_unique<TOrderedWork<PieceTokens>>(
                static_cast<int>(cuts_.size() - 1), workers,
                [this](int index, PieceTokens& piece) { Scan(Index(index), Index(index) + 1, piece); });
        }
    }

    // Up to max of the current piece's tokens in order, or of the next
    // piece's when it is used up; 0 when the scan goes on on one thread from ResumeAt,
    // ResumeLine and ResumeColumn (and, past the last piece, ResumeMark).
    // Their lines and columns count from the piece's start (see Locate).
    int Take(const TToken*& tokens, int max) {
        while (current_ == nullptr || next_ == current_->tokens.size()) {
            if (current_ != nullptr) {
                // The next piece starts where this one ended.
                line_ += current_->endLine - 1;
                column_ = current_->endLine == 1 ? column_ + current_->endColumn - 1 : current_->endColumn;
                ResumeMark = current_->endMark;
            }
            ++piece_;
            ResumeAt = cuts_[static_cast<std::size_t>(piece_)];
            ResumeLine = line_;
            ResumeColumn = column_;
            if (piece_ + 1 == static_cast<int>(cuts_.size())) return 0;
            std::exception_ptr error;
            if (work_) {
                current_ = &work_->Next(error);
            } else {
                try {
                    Scan(Index(piece_), Index(piece_) + 1, here_);
                } catch (...) {
                    error = std::current_exception();
                }
                current_ = &here_;
            }
            next_ = 0;
            nextRun_ = 0;
            if (error || (!current_->clean && !Join())) return 0;
        }
        tokens = current_->tokens.data() + next_;
        std::size_t n = std::min(static_cast<std::size_t>(max), current_->tokens.size() - next_);
        // A batch stops where a run begins, so that the next one begins with it.
        runHere_ = kNoRun;
        if (current_->built) {
            const std::vector<std::uint32_t>& starts = current_->values->RunStarts;
            while (nextRun_ < starts.size() && starts[nextRun_] < next_) ++nextRun_;
            if (nextRun_ < starts.size() && starts[nextRun_] == next_) runHere_ = nextRun_++;
            if (nextRun_ < starts.size()) n = std::min(n, starts[nextRun_] - next_);
        }
        taken_ = next_;
        next_ += n;
        return static_cast<int>(n);
    }

    const TPieceValues* TakenRun(std::size_t& run) const {
        if (runHere_ == kNoRun) return nullptr;
        run = runHere_;
        return current_->values.get();
    }

    void PassTaken(std::size_t count) {
        next_ = std::min(taken_ + count, current_->tokens.size());
        runHere_ = kNoRun;
    }

    // A token of the current piece placed in the text: line 1 of a piece
    // continues the line its start stands on.
    void Locate(TToken& token) const {
        if (token.Line == 1) token.Column = Clamp32(token.Column + column_ - 1);
        token.Line = Clamp32(token.Line + line_ - 1);
    }

    std::size_t ResumeAt = 0;
    std::int64_t ResumeLine = 1;
    std::int64_t ResumeColumn = 1;
    std::size_t ResumeMark = 0;

private:
    static std::size_t Index(int piece) { return static_cast<std::size_t>(piece); }

    // The current piece does not end between two tags (a comment, say, or
    // text runs on past its end): it is scanned here again together with the
    // next, and the next two, up to kMostJoined pieces, until what they make
    // together does; the pieces joined to it are skipped. False: none does,
    // or the scan fails (the scan in order gives the message).
    bool Join() {
        static constexpr std::size_t kMostJoined = 4;
        const std::size_t first = Index(piece_);
        for (std::size_t to = first + 2; to < cuts_.size() && to - first <= kMostJoined; ++to) {
            try {
                Scan(first, to, here_);
            } catch (...) {
                return false;
            }
            if (!here_.clean) continue;
            if (work_) {
                for (std::size_t skipped = first + 1; skipped < to; ++skipped) {
                    std::exception_ptr ignored;
                    work_->Next(ignored);
                }
            }
            piece_ = static_cast<int>(to - 1);
            current_ = &here_;
            return true;
        }
        return false;
    }

    // Pieces from up to, not including, to, scanned as one.
    void Scan(std::size_t from, std::size_t to, PieceTokens& piece) const {
        piece.tokens.clear();
        piece.clean = false;
        const std::size_t begin = cuts_[from];
        const std::size_t end = cuts_[to];
        const bool last = to + 1 == cuts_.size();
        // Host answers hold a token every eight bytes or so.
        piece.tokens.Room((end - begin) / 6);
        TXMLScanner scanner(text_, begin, end);
        constexpr int kBatch = 64;
        for (;;) {
            TToken* batch = piece.tokens.Room(kBatch);
            int count = 0;
            try {
                count = scanner.ScanTokens(batch, kBatch);
            } catch (...) {
                return;  // a failure, here or in a piece before it: scanned again in order
            }
            // A builder reads the numbers it needs itself, and only those.
            if (builder_ == nullptr) ConvertNumbers(batch, count);
            piece.tokens.Add(static_cast<std::size_t>(count));
            if (batch[count - 1].Kind == EndOfInput) break;
        }
        // Only the text's last piece ends the input.
        if (!last) piece.tokens.pop_back();
        piece.endLine = scanner.line_;
        piece.endColumn = scanner.column_;
        piece.endMark = scanner.mark_;
        piece.clean = !scanner.textAtEnd_;
        piece.built = false;
        if (builder_ != nullptr && piece.clean) {
            builder_->Build(piece.tokens.data(), piece.tokens.size(), piece.values);
            piece.built = piece.values != nullptr;
        }
    }

    static constexpr std::size_t kNoRun = ~std::size_t{0};

    const std::shared_ptr<const std::string> text_;
    const std::vector<std::size_t> cuts_;  // piece i runs from cuts_[i] up to cuts_[i + 1]
    const TPieceBuilder* const builder_;
    std::unique_ptr<TOrderedWork<PieceTokens>> work_;  // null: no workers
    PieceTokens here_;  // the piece scanned on this thread, without workers
    PieceTokens* current_ = nullptr;
    std::size_t next_ = 0;  // in current_'s tokens
    std::size_t taken_ = 0;  // where the last batch began
    std::size_t nextRun_ = 0;  // the first of current_'s runs not yet offered
    std::size_t runHere_ = kNoRun;  // the run the last batch begins
    int piece_ = -1;
    std::int64_t line_ = 1;  // where the current piece starts
    std::int64_t column_ = 1;
};

// Host answers break the line after every tag.
std::vector<std::size_t> CutAfterTags(std::string_view text, std::size_t piece_bytes) {
    std::vector<std::size_t> cuts{0};
    const char* const data = text.data();
    const std::size_t size = text.size();
    std::size_t at = piece_bytes;
    while (at < size) {
        const void* found = std::memchr(data + at, '>', size - at);
        if (found == nullptr) break;
        const auto close = static_cast<std::size_t>(static_cast<const char*>(found) - data);
        if (close + 1 >= size) break;
        const char next = data[close + 1];
        if (next != '\r' && next != '\n' && next != '<') {
            at = close + 1;
            continue;
        }
        cuts.push_back(close + 1);
        at = close + 1 + piece_bytes;
    }
    cuts.push_back(size);
    return cuts;
}

TXMLScanner::TXMLScanner(std::string text)
    : text_(std::make_shared<const std::string>(std::move(text))), end_(text_->size()) {}

TXMLScanner::TXMLScanner(std::shared_ptr<const std::string> text, std::size_t begin, std::size_t end)
    : text_(std::move(text)), end_(end), readPos_(begin), mark_(begin) {}

TXMLScanner::~TXMLScanner() = default;

void TXMLScanner::ScanInPieces(int workers, std::size_t piece_bytes, const TPieceBuilder* builder) {
    if (workers < 0 || piece_bytes == 0 || readPos_ > 0 || pieces_) return;
    try {
        pieces_ = std::make_unique<Pieces>(text_, workers, piece_bytes, builder);
    } catch (const Error&) {
        // No thread to be had (a small address space): scanned here alone.
    }
}

void TXMLScanner::Fail(std::size_t offending) const {
    const std::string& text = *text_;
    // Up to ten characters ending with the offending one (the first ten when it
    // is among the first nine).
    const std::size_t start = offending >= 9 ? offending - 9 : 0;
    std::string message = "Unexpected character '";
    message += text[offending];
    message += "' in input (...";
    message.append(text, start, 10);
    message += "), position (";
    message += std::to_string(line_);
    message += ',';
    message += std::to_string(column_);
    message += ").";
    throw Error(message);
}

int TXMLScanner::NextTokens(TToken* tokens, int max) {
    const TToken* taken = nullptr;
    const int count = TakeTokens(taken, tokens, max);
    if (taken == tokens) return count;
    for (int i = 0; i < count; ++i) {
        tokens[i] = taken[i];
        Locate(tokens[i]);
    }
    return count;
}

int TXMLScanner::TakeTokens(const TToken*& tokens, TToken* buffer, int max) {
    tookPiece_ = false;
    if (pieces_) {
        const int count = pieces_->Take(tokens, max);
        if (count > 0) {
            tookPiece_ = true;
            return count;
        }
        // On from the start of the piece that does not join, or from the end.
        readPos_ = pieces_->ResumeAt;
        mark_ = readPos_ < end_ ? readPos_ : pieces_->ResumeMark;
        line_ = pieces_->ResumeLine;
        column_ = pieces_->ResumeColumn;
        hasContent_ = false;
        state_ = State::Content;
        pieces_.reset();
    }
    tokens = buffer;
    return ScanTokens(buffer, max);
}

const TPieceValues* TXMLScanner::TakenRun(std::size_t& run) const {
    return tookPiece_ ? pieces_->TakenRun(run) : nullptr;
}

void TXMLScanner::PassTaken(std::size_t count) {
    if (tookPiece_) pieces_->PassTaken(count);
}

void TXMLScanner::Locate(TToken& token) const {
    if (tookPiece_) pieces_->Locate(token);
}

int TXMLScanner::ScanTokens(TToken* tokens, int max) {
    if (failure_) std::rethrow_exception(failure_);
    Cursor cursor{text_->data(), end_, readPos_, mark_, line_, column_, hasContent_, state_, EndOfInput, textAtEnd_};
    const auto save = [&] {
        readPos_ = cursor.pos;
        mark_ = cursor.mark;
        line_ = cursor.line;
        column_ = cursor.column;
        hasContent_ = cursor.has_content;
        state_ = cursor.state;
        textAtEnd_ = cursor.text_at_end;
    };
    const bool short_text = cursor.size < static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    int count = 0;
    try {
        // One token a round.
        while (count < max) {
            if (cursor.state == State::InTag || cursor.state == State::AfterValue) {
                count = TakeAttributes(cursor, tokens, count, max, short_text);
                if (count == max) break;
            }
            cursor.kind = EndOfInput;
            while (cursor.pos < cursor.size && cursor.kind == EndOfInput) {
                cursor.Step();
                if (cursor.state == State::Error) {
                    save();
                    Fail(cursor.pos - 1);
                }
            }
            // Checked even when the last character completed a token: an input ending
            // right after an attribute value fails with that token undelivered.
            if (cursor.state != State::Content && cursor.pos >= cursor.size) {
                save();
                throw Error("Unexpected end of input.");
            }
            Deliver(tokens[count++], cursor, short_text);
            if (cursor.kind == EndOfInput) break;
        }
    } catch (...) {
        // The tokens of this call go out first; the failure waits for the next.
        if (count == 0) throw;
        failure_ = std::current_exception();
    }
    save();
    return count;
}

}  // namespace quarvel
