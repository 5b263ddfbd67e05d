/*
 * Checks the tokens, places and error messages that the scanner produces from XML text. Scan runs
 * the scanner to its end and writes the tokens as strings, so a test can compare them with an
 * expected list, with the same text read in batches, or with ScanByTable, a plain second
 * implementation that serves as the reference. Places are counted alike throughout: line, column
 * and position start at 1 and stand one past the last character read. The last test goes another
 * way and takes tokens scanned in pieces on workers, which have to pass through Locate before
 * their places can be compared.
 */
#include "xml/xml_scanner.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "platform/error.h"

namespace quarvel {
namespace {

// "kind:text" for every token up to EndOfInput, or "error:message"; taken
// batch tokens at a time.
std::vector<std::string> Scan(const std::string& text, bool withPlace = false, int batch = 1) {
    std::vector<std::string> out;
    TXMLScanner scanner(text);
    std::vector<TToken> tokens(static_cast<std::size_t>(batch));
    try {
        for (;;) {
            // A batch of one goes through NextToken, larger ones through NextTokens, so comparing
            // batch sizes also compares the two ways in. The comma expression gives the single
            // call a count of 1.
            const int count = batch == 1 ? (scanner.NextToken(tokens[0]), 1) : scanner.NextTokens(tokens.data(), batch);
            for (int i = 0; i < count; ++i) {
                const TToken& token = tokens[static_cast<std::size_t>(i)];
                // The end can arrive in the middle of a batch, behind real tokens, so it is looked
                // for at each token and not once per call.
                if (token.Kind == EndOfInput) return out;
                // The text is copied into a string here, before the next call fills the same token
                // slots again.
                out.push_back(std::to_string(token.Kind) + ":" + std::string(token.Text));
                if (withPlace) {
                    out.back() += "@" + std::to_string(token.Line) + "," + std::to_string(token.Column) + "," +
                                  std::to_string(token.Position);
                }
            }
        }
    } catch (const Error& e) {
        // The error joins the tokens collected before it, so comparing two results also shows
        // whether a failure came too early or too late.
        out.push_back(std::string("error:") + e.what());
    }
    return out;
}

// Runs of blanks between tags are counted the same whatever their length and
// kind: spaces give the same places as tabs.
TEST(XmlScanner, LongIndentationKeepsLinesAndColumns) {
    // The run lengths 19, 8, 17, 9 and 30 lie on both sides of 8 and 16 and are mostly no
    // multiples of them, so a scanner that skips blanks in blocks also has to count the remainders
    // correctly.
    std::string spaces = "<a>\r\n" + std::string(19, ' ') + "<b />\r\n" + std::string(8, ' ') + "\n" +
                         std::string(17, ' ') + "<c />" + std::string(9, ' ') + "</a>" + std::string(30, ' ');
    std::string tabs = spaces;
    for (char& c : tabs) {
        if (c == ' ') c = '\t';
    }
    const std::vector<std::string> tokens = Scan(spaces, true);
    EXPECT_EQ(tokens, Scan(tabs, true));
    ASSERT_EQ(tokens.size(), 6u);
    EXPECT_EQ(tokens[1], "1:b@2,23,28");
    EXPECT_EQ(tokens[3], "1:c@3,29,61");
}

// Batches deliver the same tokens as single calls, and a failure only after
// every token before it.
TEST(XmlScanner, BatchesGiveTheSameTokens) {
    const std::string texts[] = {
        "<a x=\"1\" y=\"&amp;\">\r\n  t<!-- c --><b/></a>",
        "<a><b c=\"1\" d=\"2\" /><b c=\"3\" /> text </a>",
        "<a x=\"1\" y=\"2\" z=\"3\" w?",   // an unexpected character after several tokens
        "<a x=\"1\" y=\"2\"",              // ends right after a value
        "<a><b></b></a",
    };
    for (const std::string& text : texts) {
        const std::vector<std::string> single = Scan(text, true);
        // Batches of 2 and 3 end at different points inside a tag, while 64 is more than any of
        // these texts holds, so the end or the error falls within the first batch.
        for (const int batch : {2, 3, 64}) EXPECT_EQ(Scan(text, true, batch), single) << text << " / " << batch;
    }
}

using V = std::vector<std::string>;

TEST(XmlScanner, Tokens) {
    struct Case {
        std::string input;
        V expected;
    };
    // "/" gives kind 6 in a tag without attributes and kind 5 with an empty name after a value.
    // Comments split text into separate tokens, and runs of blanks alone give none. The first
    // character after "</" is taken unchecked, so "</ a>" is an end tag named " a".
    const Case cases[] = {
        {"<a b=\"1\">x</a>", {"1:a", "2:b", "3:1", "4:x", "5:a"}},
        {"<a />", {"1:a", "6:"}},
        {"<a b=\"1\"/>", {"1:a", "2:b", "3:1", "5:"}},
        {"<a >", {"1:a"}},
        {"<a b=\"1\" c=\"\">", {"1:a", "2:b", "3:1", "2:c", "3:"}},
        {"<a b=\"1\"c=\"2\">", {"1:a", "2:b", "3:1", "2:c", "3:2"}},
        {"<a b = \"1\">", {"1:a", "2:b", "3:1"}},
        {"<a b=\"x>y&z\">", {"1:a", "2:b", "3:x>y&z"}},
        {"<a b=\"l1\r\nl2 <\">", {"1:a", "2:b", "3:l1\r\nl2 <"}},
        {"</ a>", {"5: a"}},
        {"<a>  x y \r\n</a>", {"1:a", "4:  x y \r\n", "5:a"}},
        {"<a>\r\n  <b />\r\n</a>", {"1:a", "1:b", "6:", "5:a"}},
        {"<a><!-- x -- y --></a>", {"1:a", "5:a"}},
        {"<a>x<!-- c -->y</a>", {"1:a", "4:x", "4:y", "5:a"}},
        {"<a><!-- x ----->y</a>", {"1:a", "4:y", "5:a"}},
        {"<a>x<", {"1:a", "4:x"}},
        {"", {}},
        {"<Ab_.-9 />", {"1:Ab_.-9", "6:"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Scan(c.input), c.expected) << c.input;
}

TEST(XmlScanner, Errors) {
    struct Case {
        std::string input;
        std::string message;
    };
    // The column is one past the character named. The excerpt holds up to ten characters and ends
    // with that character once ten are available; nearer the start it begins at the first
    // character and may run on, as in "<?xml vers". A carriage return starts a new line but a line
    // feed does not, so the \r\n case reports (3,5) and the \n case (1,11).
    const Case cases[] = {
        {"<a/>", "Unexpected character '/' in input (...<a/>), position (1,4)."},
        {"<?xml version=\"1.0\"?>", "Unexpected character '?' in input (...<?xml vers), position (1,3)."},
        {"<a b='1'>", "Unexpected character ''' in input (...<a b='1'>), position (1,7)."},
        {"<x:y/>", "Unexpected character ':' in input (...<x:y/>), position (1,4)."},
        {"</a >", "Unexpected character ' ' in input (...</a >), position (1,5)."},
        {"<a b>", "Unexpected character '>' in input (...<a b>), position (1,6)."},
        {"<abcdefghijk l=\"1\" !", "Unexpected character '!' in input (...jk l=\"1\" !), position (1,21)."},
        {"<!DOCTYPE a>", "Unexpected character 'D' in input (...<!DOCTYPE ), position (1,4)."},
        {"<a>\r\n<b>\r\n <c/>", "Unexpected character '/' in input (...\n<b>\r\n <c/), position (3,5)."},
        {"<a>\n<b>\n <c/>", "Unexpected character '/' in input (...>\n<b>\n <c/), position (1,11)."},
        {"< a>", "Unexpected character ' ' in input (...< a>), position (1,3)."},
        {"<a>\xe9<b\xe9>", "Unexpected character '\xe9' in input (...<a>\xe9<b\xe9>), position (1,8)."},
        {"<a b=\"1\"", "Unexpected end of input."},
        {"<a b=\"1", "Unexpected end of input."},
        {"<a><!-- x --->", "Unexpected end of input."},
        {"<a>x", "Unexpected end of input."},
        {"<", "Unexpected end of input."},
    };
    for (const Case& c : cases) {
        const V tokens = Scan(c.input);
        // Stops before back() is called on an empty list, which would be undefined.
        ASSERT_FALSE(tokens.empty()) << c.input;
        EXPECT_EQ(tokens.back(), "error:" + c.message) << c.input;
    }
}

TEST(XmlScanner, LinesColumnsAndPositions) {
    TXMLScanner scanner("<a>\r\n  <b x=\"1\" />\r\n</a>");
    TToken token;
    scanner.NextToken(token);  // a
    EXPECT_EQ(token.Line, 1);
    EXPECT_EQ(token.Column, 4);   // one more than the ">" column
    EXPECT_EQ(token.Position, 4);  // three characters read, plus one
    scanner.NextToken(token);  // b
    EXPECT_EQ(token.Text, "b");
    EXPECT_EQ(token.Line, 2);
    EXPECT_EQ(token.Column, 6);
    EXPECT_EQ(token.Position, 11);
    scanner.NextToken(token);  // x
    scanner.NextToken(token);  // 1
    EXPECT_EQ(token.Text, "1");
    EXPECT_EQ(token.Column, 11);
    scanner.NextToken(token);  // "/" after a value: an end tag without a name
    EXPECT_EQ(token.Kind, EndTag);
    EXPECT_EQ(token.Text, "");
    scanner.NextToken(token);  // </a>
    EXPECT_EQ(token.Kind, EndTag);
    EXPECT_EQ(token.Line, 3);
    EXPECT_EQ(token.Column, 5);
    scanner.NextToken(token);
    EXPECT_EQ(token.Kind, EndOfInput);
    // Asking again after the end is allowed and gives the end again.
    scanner.NextToken(token);
    EXPECT_EQ(token.Kind, EndOfInput);
}

// The state table written out one character at a time, without shortcuts: the
// scanner's runs over names, values and text must give the same tokens,
// places and errors.
std::vector<std::string> ScanByTable(const std::string& s) {
    enum St { Content, InText, TagStart, TagName, InTag, InAttrName, AfterAttrName, AfterEquals, ValueStart,
              InValue, AfterValue, ExpectClose, EndTagStart, EndTagName, Bang, OpenDash, InComment, Dash, DashDash,
              Err };
    auto blank = [](unsigned char c) { return c == 9 || c == 10 || c == 13 || c == 32; };
    auto name = [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
               c == '-';
    };
    std::vector<std::string> out;
    // mark is where the token's text starts and read is the next character to take, so when a
    // token is complete read is already past the character that ended it.
    std::size_t read = 1, mark = 1;  // 1-based, as ReadPos and Mark
    long line = 1, column = 1, count = 1;
    // Set once a run of text holds something other than a blank. It decides at the end of the run
    // whether a token is due.
    bool content = false;
    St st = Content;
    for (;;) {
        // -1 means that no token is complete yet. The state is kept from one token to the next,
        // but this starts afresh.
        int kind = -1;
        while (read <= s.size() && kind == -1) {
            const auto c = static_cast<unsigned char>(s[read - 1]);
            const std::size_t at = read++;
            const bool remain = read <= s.size();
            // A carriage return alone starts a line and a line feed changes neither line nor
            // column, so "\r\n" counts as one line end. Both still add to count.
            if (c == 13) {
                ++line;
                column = 1;
            } else if (c != 10) {
                ++column;
            }
            ++count;
            switch (st) {
            case Content: mark = at; st = c == '<' ? TagStart : InText; content = c != '<' && !blank(c); break;
            case InText:
                if (c != '<' && remain) {
                    content = content || !blank(c);
                } else {
                    st = remain ? TagStart : Content;
                    if (content) kind = 4;
                }
                break;
            case TagStart: mark = at; st = name(c) ? TagName : c == '/' ? EndTagStart : c == '!' ? Bang : Err; break;
            case TagName:
                if (name(c)) break;
                st = c == '>' ? Content : blank(c) ? InTag : Err;
                if (st != Err) kind = 1;
                break;
            case InTag:
                mark = at;
                st = blank(c) ? InTag : name(c) ? InAttrName : c == '/' ? ExpectClose : c == '>' ? Content : Err;
                // No attribute value has been read in this tag yet, so the slash is kind 6. After
                // a value the state is AfterValue, where it becomes kind 5. In both cases mark
                // sits on the slash itself, which makes the text empty.
                if (c == '/') kind = 6;
                break;
            case InAttrName:
                if (name(c)) break;
                st = blank(c) ? AfterAttrName : c == '=' ? AfterEquals : Err;
                if (st != Err) kind = 2;
                break;
            case AfterAttrName: st = blank(c) ? AfterAttrName : c == '=' ? AfterEquals : Err; break;
            case AfterEquals: st = blank(c) ? AfterEquals : c == '"' ? ValueStart : Err; break;
            // An empty value ends on its first character. mark is then the closing quote, and the
            // text comes out empty.
            case ValueStart: mark = at; st = c == '"' ? AfterValue : InValue; if (c == '"') kind = 3; break;
            case InValue: if (c == '"') { st = AfterValue; kind = 3; } break;
            case AfterValue:
                mark = at;
                // A name may follow the quote directly, so b="1"c="2" is read as two attributes.
                st = name(c) ? InAttrName : blank(c) ? AfterValue : c == '/' ? ExpectClose : c == '>' ? Content : Err;
                if (c == '/') kind = 5;
                break;
            case ExpectClose: st = c == '>' ? Content : Err; break;
            // Any character is accepted here as the first of the name; the name rule applies from
            // the second on.
            case EndTagStart: mark = at; st = EndTagName; break;
            case EndTagName:
                if (name(c)) break;
                st = c == '>' ? Content : Err;
                if (st != Err) kind = 5;
                break;
            case Bang: st = c == '-' ? OpenDash : Err; break;
            case OpenDash: st = c == '-' ? InComment : Err; break;
            case InComment: st = c == '-' ? Dash : InComment; break;
            case Dash: st = c == '-' ? DashDash : InComment; break;
            // A third dash goes back to InComment and forgets the two before it. So "--->" does
            // not close a comment, while "----->" does: its fourth and fifth dashes form a new
            // pair.
            case DashDash: st = c == '>' ? Content : InComment; break;
            case Err: break;
            }
            if (st == Err) {
                out.push_back("error:Unexpected character '" + std::string(1, static_cast<char>(c)) +
                              "' in input (..." + s.substr((at > 9 ? at - 9 : 1) - 1, 10) + "), position (" +
                              std::to_string(line) + "," + std::to_string(column) + ").");
                return out;
            }
        }
        // Tested before the token is stored, so a value that ends on the very last character, as
        // in <a b="1", is lost to the error: the tag around it is still open.
        if (st != Content && read > s.size()) {
            out.push_back("error:Unexpected end of input.");
            return out;
        }
        if (kind == -1) return out;
        // The character that ended the token is left out of its text. In "<a b" the name starts at
        // 2 and the blank at 3 ends it, so read is 4 and the length is 4 - 2 - 1 = 1.
        out.push_back(std::to_string(kind) + ":" + s.substr(mark - 1, read - mark - 1) + "@" + std::to_string(line) +
                      "," + std::to_string(column) + "," + std::to_string(count));
    }
}

TEST(XmlScanner, AgreesWithTheStateTableCharacterByCharacter) {
    // The pieces are valid fragments, single delimiters and characters allowed in text but not in
    // names, so random texts reach deep states as well as errors in many places.
    const std::string pieces[] = {"<", ">", "/", "!", "-", "=", "\"", " ", "\r", "\n", "\t", "a", "Z", "_", ".",
                                  ":", "?", "'", "&", "\xe9", "<!--", "-->", "</a>", "</", "xy", "<a />",
                                  "<a b=\"1\">", "<a b=\"", " c=\""};
    // The fixed seed gives the same texts in every run, so a failure can be repeated. The checks
    // are ASSERTs that print the text and stop at the first difference.
    std::mt19937 random(20261222);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        for (int n = static_cast<int>(random() % 40); n > 0; --n) text += pieces[random() % std::size(pieces)];
        ASSERT_EQ(Scan(text, true), ScanByTable(text)) << text;
    }
    // Long tags full of attributes, in batches of any size: a tag's
    // attributes are taken many at a time wherever 64 characters remain.
    const std::string attributes[] = {" a=\"1\"", " bcd=\"-2.5\"", " e=\"\"", " f=\"x\r\ny\"", " g=\"&amp;\"",
                                      "\th=\"1\"", "  i=\"2\"", " j =\"3\"", " k=\"4\"\"", "<v", " />\r\n", ">",
                                      " " + std::string(70, 'n') + "=\"5\"", " l=\"" + std::string(70, '6') + "\""};
    for (int i = 0; i < 5000; ++i) {
        std::string text = "<r>";
        for (int n = static_cast<int>(random() % 60); n > 0; --n) text += attributes[random() % std::size(attributes)];
        // Sizes 1 to 5, where 1 goes through NextToken again.
        const int batch = 1 + static_cast<int>(random() % 5);
        ASSERT_EQ(Scan(text, true, batch), ScanByTable(text)) << text << " / " << batch;
    }
    // Such a tag cut anywhere, the attributes starting at each offset.
    for (std::size_t shift = 1; shift <= 12; ++shift) {
        // Lengthening the first name by one character moves all later attributes along by one, so
        // quotes and equals signs take a new offset with each shift.
        const std::string tag = "<v " + std::string(shift, 'a') + "=\"1\" b=\"-2.5\" cc=\"3\" d=\"\" e=\"0.25\" f=\"6\" g=\"7\" h=\"8\" />";
        // Runs from the empty text to the whole tag, so the input ends once inside each name,
        // value and pair of quotes, and both scanners have to report that alike.
        for (std::size_t cut = 0; cut <= tag.size(); ++cut) {
            const std::string text = tag.substr(0, cut);
            for (const int batch : {3, 64}) ASSERT_EQ(Scan(text, true, batch), ScanByTable(text)) << text << " / " << batch;
        }
    }
}

// Scanned in pieces of every small size on workers and taken in place, the
// tokens are those of one thread once Locate has placed them; a value that
// reads as a number carries it, one with a reference or none does not.
TEST(XmlScanner, PiecesTakenInPlaceGiveTheSameTokens) {
    const std::string text =
        "<a x=\"1.5\" y=\"-2\">\r\n  <b v=\"&amp;1\" w=\"1,5\" />\r\n<c>t\r\nu</c>\n<d z=\"0.25\"/>\r\n</a>";
    const std::vector<std::string> alone = Scan(text, true);
    std::size_t converted = 0;
    for (std::size_t piece = 1; piece < 12; ++piece) {
        TXMLScanner scanner(text);
        // Has to come before the first TakeTokens. Pieces of 1 to 11 bytes cut through names,
        // values, line ends and the reference.
        scanner.ScanInPieces(3, piece);
        std::vector<std::string> taken;
        std::vector<std::string> numbers;
        std::array<TToken, 4> buffer;
        for (bool end = false; !end;) {
            const TToken* tokens = nullptr;
            // tokens is set by the call and need not point into buffer, so the results are read
            // through it. The end may again come in the middle of what was taken.
            const int count = scanner.TakeTokens(tokens, buffer.data(), static_cast<int>(buffer.size()));
            for (int i = 0; i < count && !end; ++i) {
                // Copied because what tokens points to is const and Locate writes the places into
                // the token. Until then its line, column and position can't be compared with those
                // of one thread.
                TToken token = tokens[i];
                scanner.Locate(token);
                end = token.Kind == EndOfInput;
                if (end) break;
                taken.push_back(std::to_string(token.Kind) + ":" + std::string(token.Text) + "@" +
                                std::to_string(token.Line) + "," + std::to_string(token.Column) + "," +
                                std::to_string(token.Position));
                // to_string writes six decimals, so 1.5 is listed as "1.5=1.500000". "&amp;1"
                // holds a reference and "1,5" is no number, so neither may turn up below.
                if (token.HasNumber) numbers.push_back(std::string(token.Text) + "=" + std::to_string(token.Number));
            }
        }
        EXPECT_EQ(taken, alone) << "pieces of " << piece;
        converted += numbers.size();
        // Pieces that end in text are scanned again on this thread, without numbers.
        for (const std::string& number : numbers)
            EXPECT_TRUE(number == "1.5=1.500000" || number == "-2=-2.000000" || number == "0.25=0.250000") << number;
    }
    // The loop above passes on an empty list, so this makes sure that a number was carried at all.
    // The count runs over all piece sizes, since a single size may yield none.
    EXPECT_GT(converted, 0u);
}

}  // namespace
}  // namespace quarvel
