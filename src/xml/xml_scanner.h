// Tokenizer for the XML dialect of scene documents and host answers: elements,
// attributes with double-quoted values, character data and comments. Anything
// else (processing instructions, the XML declaration, document type
// declarations, character data sections, single quotes, names outside
// [A-Za-z0-9_.-]) fails with the offending character and where it was found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel {

enum TTokenKind : std::int32_t {
    EndOfInput = -1,
    StartTag = 1,         // the element name, as soon as it ends (at ">" or a blank)
    AttributeName = 2,
    AttributeValue = 3,   // without the quotes, references not yet resolved
    TextToken = 4,        // a whole run of character data holding a non-blank
    EndTag = 5,           // the closing name; empty for "/" right after a value
    EmptyElementEnd = 6,  // "/" after the blanks that follow an element name
};

struct TToken {
    std::int32_t Kind = EndOfInput;
    std::string_view Text;  // points into the scanner's text
    std::int32_t Line = 0;
    std::int32_t Column = 0;
    std::int32_t Position = 0;  // characters read so far plus one
    // An AttributeValue scanned on a worker (ScanInPieces) that TryStrToFloat
    // reads, read already: the thread that builds from it need not.
    bool HasNumber = false;
    float Number = 0;
};

// Where a text of host answers may be cut so that a scan starts afresh on
// each piece: right after a ">" that a line break or a "<" follows, the first
// at or after every piece_bytes. Such a ">" almost always ends a tag (the
// scan of a piece still checks that it did). The piece boundaries, from 0 to
// the text's size.
std::vector<std::size_t> CutAfterTags(std::string_view text, std::size_t piece_bytes);

// What a worker made of a piece's tokens after scanning them: runs of ready
// values, each of which the thread that builds from the tokens may take in
// place of the tokens it stands for.
class TPieceValues {
public:
    virtual ~TPieceValues() = default;
    // Where each run begins: the index of its first token in the piece, ascending.
    std::vector<std::uint32_t> RunStarts;
};

// Builds the values of a piece on the worker that scanned it.
class TPieceBuilder {
public:
    virtual ~TPieceBuilder() = default;
    // Runs on several workers at once. tokens (count of them) are those of a
    // piece that scanned cleanly, placed as TakeTokens hands them over;
    // values is what this worker's previous piece left there (null at
    // first), to be reused or replaced.
    virtual void Build(const TToken* tokens, std::size_t count, std::unique_ptr<TPieceValues>& values) const = 0;
};

// A character-driven state machine: the state decides from each single
// character what comes next and whether a token is complete. A token's text is
// cut out of the input from where it began up to, not including, the character
// that completed it. Line counting follows carriage returns only; a line feed
// changes neither line nor column.
class TXMLScanner {
public:
    explicit TXMLScanner(std::string text);
    ~TXMLScanner();
    TXMLScanner(const TXMLScanner&) = delete;
    TXMLScanner& operator=(const TXMLScanner&) = delete;

    // The next token; EndOfInput again and again once the input is exhausted.
    // Fails with "Unexpected character 'c' in input (...excerpt), position
    // (line,column)." or "Unexpected end of input.". Not usable after a failure.
    void NextToken(TToken& token) { NextTokens(&token, 1); }
    // The next tokens, up to max (max > 0) and up to the first EndOfInput;
    // returns how many. The same tokens as one NextToken after another: a
    // failure met after some of them is raised by the next call, so the
    // tokens before it are all seen first.
    int NextTokens(TToken* tokens, int max);
    // The same tokens as NextTokens (up to max), handed over where they lie
    // when the pieces (see ScanInPieces) hold them ready, else scanned into
    // buffer: tokens points at them, valid until the next call. Their
    // lines and columns may count from where a piece starts; Locate makes
    // them those of the text for a token of the last call.
    int TakeTokens(const TToken*& tokens, TToken* buffer, int max);
    void Locate(TToken& token) const;

    // From here on the text is cut into pieces of about piece_bytes, each
    // ending with a ">" before a line break or a "<", and `workers` threads
    // scan them ahead of NextTokens. The tokens, the failure and its message
    // stay those of the scan on one thread: a piece whose end turns out not
    // to lie between two tags (a ">" in a comment or in text) is scanned
    // again on this thread together with the next few until they end between
    // two tags; one that fails, or that no such joining mends, is scanned
    // again on this thread from its start, where the piece before it ended,
    // in order to the end. Call it before the first token is taken.
    // With a builder, each worker also runs it over the piece it scanned.
    // With no workers (0), each piece is scanned and built on this thread
    // when its turn comes.
    void ScanInPieces(int workers, std::size_t piece_bytes, const TPieceBuilder* builder = nullptr);
    // The values of the piece when the tokens of the last TakeTokens begin
    // one of its runs (run: which one), else null. The rest of the piece's
    // tokens follow those handed over, in the same array.
    const TPieceValues* TakenRun(std::size_t& run) const;
    // The next TakeTokens goes on count tokens after the first of the last
    // one, within the same piece: the thread took a run's values in place
    // of those tokens.
    void PassTaken(std::size_t count);

    std::string_view Text() const { return *text_; }
    // The text shared, so that parsed nodes may refer to it after the scanner is gone.
    const std::shared_ptr<const std::string>& SharedText() const { return text_; }

    enum class State : std::uint8_t {
        Content,
        InText,
        TagStart,
        TagName,
        InTag,
        InAttrName,
        AfterAttrName,
        AfterEquals,
        ValueStart,
        InValue,
        AfterValue,
        ExpectClose,
        EndTagStart,
        EndTagName,
        CommentBang,
        CommentOpenDash,
        InComment,
        CommentDash,
        CommentDashDash,
        Error,
    };

private:
    class Pieces;

    // A scanner of one piece: the text from begin up to, not including, end,
    // taken as a whole input whose first character stands at line 1, column 1.
    TXMLScanner(std::shared_ptr<const std::string> text, std::size_t begin, std::size_t end);
    // NextTokens on this thread.
    int ScanTokens(TToken* tokens, int max);
    [[noreturn]] void Fail(std::size_t offending) const;

    std::shared_ptr<const std::string> text_;
    std::size_t end_;  // where the input ends for this scanner
    std::unique_ptr<Pieces> pieces_;  // while the pieces last
    std::exception_ptr failure_;  // met during a call that had tokens to deliver
    bool tookPiece_ = false;  // the last TakeTokens handed over a piece's tokens
    std::size_t readPos_ = 0;  // 0-based index of the next character
    std::size_t mark_ = 0;      // 0-based index of the first character of the token's text
    std::int64_t line_ = 1;
    std::int64_t column_ = 1;
    bool hasContent_ = false;
    bool textAtEnd_ = false;  // character data ended with the input
    State state_ = State::Content;
};

}  // namespace quarvel
