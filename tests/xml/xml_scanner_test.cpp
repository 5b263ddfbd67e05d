#include "xml/xml_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error.h"

namespace quarvel {
namespace {

// "kind:text" for every token up to EndOfInput, or "error:message".
std::vector<std::string> Scan(const std::string& text) {
    std::vector<std::string> out;
    TXMLScanner scanner(text);
    try {
        for (;;) {
            TToken token;
            scanner.NextToken(token);
            if (token.Kind == EndOfInput) break;
            out.push_back(std::to_string(token.Kind) + ":" + std::string(token.Text));
        }
    } catch (const Error& e) {
        out.push_back(std::string("error:") + e.what());
    }
    return out;
}

using V = std::vector<std::string>;

TEST(XmlScanner, Tokens) {
    struct Case {
        std::string input;
        V expected;
    };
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
    scanner.NextToken(token);
    EXPECT_EQ(token.Kind, EndOfInput);
}

}  // namespace
}  // namespace quarvel
