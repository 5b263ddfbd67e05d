/*
 * Checks that XML text becomes the right tree of nodes, that bad text fails with the right
 * message, and that trees and dictionaries built by hand follow the same lookup rules. Many tests
 * read through Parse, which first has Outcome read the same text with different job counts and
 * piece sizes and compares the results as strings made by Describe. The tree, or the error, then
 * comes from one more read with the reader's default settings. The remaining tests drive the
 * scanner, parser, stream reader, node or dictionary directly, where ownership, progress calls or
 * storage is the point.
 */
#include "xml/xml_reader.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/stream.h"
#include "support/test_support.h"

namespace quarvel {
namespace {

using test::Throws;

// The tree as text: each node's name, position, attributes and text, then
// its children.
std::string Describe(const TXMLNode* root) {
    // An explicit stack replaces recursion because MillionNestedElements sends a tree a million
    // levels deep through here. A null root gives an empty string, so "no root" compares equal
    // between two reads and stays distinct from a failure.
    std::string out;
    std::vector<std::pair<const TXMLNode*, int>> pending;
    if (root) pending.emplace_back(root, 0);
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        out += std::to_string(depth) + " " + node->Name() + "@" + std::to_string(node->Position());
        for (int i = 0; i < node->Properties().Count(); ++i)
            out += " " + node->Properties().Key(i) + "=" + node->Properties().Value(i);
        out += " [" + node->Text() + "]\n";
        // Pushed last to first, so the first child is popped next and the lines come out in
        // document order. The depth number at the start of a line tells a child from a sibling,
        // which the order alone would not.
        for (int i = node->ChildCount() - 1; i >= 0; --i) pending.emplace_back(node->Child(i), depth + 1);
    }
    return out;
}

// What reading text gives: the tree described, or the message.
std::string Outcome(const std::string& text, int jobs, std::size_t piece_bytes) {
    // Jobs and PieceBytes have to be set before GetRootNode, since that call does the reading. An
    // Error becomes part of the result, so two failing reads can be compared like two good ones;
    // another kind of exception passes through and fails the test.
    TXMLStringReader reader(text);
    reader.Jobs = jobs;
    reader.PieceBytes = piece_bytes;
    try {
        return Describe(reader.GetRootNode().get());
    } catch (const Error& e) {
        return std::string("fails: ") + e.what();
    }
}

// Read on one thread; every text is also read scanned in pieces on workers
// (of 1 and 5 bytes, or of 4 and 20 KB for a long text), with the same tree
// or the same message.
std::unique_ptr<TXMLNode> Parse(std::string text) {
    // The one-thread result is the reference for both piece sizes. These comparisons use EXPECT,
    // so a mismatch is reported and the test still goes on to the read whose tree it needs.
    const std::string alone = Outcome(text, 1, 0);
    // One-byte pieces put a boundary at each character of a short text, but would split the seven
    // million characters of the deep test into as many pieces. Above 65536 characters the sizes
    // are therefore 4096 and 20480.
    const std::size_t scale = text.size() > 65536 ? 4096 : 1;
    for (const std::size_t piece : {scale, 5 * scale})
        EXPECT_EQ(Outcome(text, 3, piece), alone) << "pieces of " << piece;
    // The text is moved here, so this has to stay after the last Outcome call. An error from this
    // read is not caught, which lets callers check it with Throws.
    TXMLStringReader reader(std::move(text));
    return reader.GetRootNode();
}

TEST(XmlReader, BuildsTheTree) {
    const auto root = Parse("  \r\n<Root A=\"1\"><Child /></Root>\r\n\t");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->Name(), "root");
    EXPECT_EQ(root->Text(), "");
    // Two blanks and the line end take places 1 to 4, "<" is the 5th character and the name starts
    // at the 6th. The node reports 7, one past the name's first character.
    EXPECT_EQ(root->Position(), 7);
    EXPECT_TRUE(root->HasProperty("a"));
    EXPECT_TRUE(root->HasProperty("A"));
    EXPECT_EQ(root->GetProperty("A"), "1");
    EXPECT_EQ(root->Properties().Count(), 1);
    EXPECT_EQ(root->Properties().Key(0), "a");
    ASSERT_EQ(root->ChildCount(), 1);
    const TXMLNode* child = root->Child(0);
    EXPECT_EQ(child->Name(), "child");
    EXPECT_EQ(child->ChildCount(), 0);
    // A node without children answers null for any index tried here, even a negative one. Once it
    // has children, an index out of range throws instead, as the checks on Child(3) and Child(-1)
    // further down show.
    EXPECT_EQ(child->Child(0), nullptr);
    EXPECT_EQ(child->Child(-5), nullptr);
    EXPECT_FALSE(child->HasProperty("a"));
    EXPECT_EQ(child->Text(), "");
}

// Values asked for as texts stay valid as long as the tree, whatever is asked next.
TEST(XmlReader, PropertyTextsStayValid) {
    const auto root = Parse("<v id=\"7\" name=\"a &amp; b\" x=\"1.5\"><w id=\"8\" /></v>");
    const std::string& id = root->GetProperty("id");
    const std::string& name = root->GetProperty("NAME");
    const std::string& again = root->GetProperty("id");
    const std::string& child = root->Child(0)->GetProperty("id");
    EXPECT_EQ(root->GetPropertyAsFloat("x"), 1.5f);
    // Equal addresses show that a repeated query hands back the same stored string and not a fresh
    // copy. The float query in between must not disturb the references taken before it, and the
    // decoded "a &amp; b" must be as lasting as a plain value.
    EXPECT_EQ(&id, &again);
    EXPECT_EQ(id, "7");
    EXPECT_EQ(name, "a & b");
    EXPECT_EQ(child, "8");
}

TEST(XmlReader, TextsNamesAndReferences) {
    // Covers three rules at once: names fold to lower case, so </ITEM> closes <Item>; the five
    // lower-case named references are decoded in values and in text; anything else after "&" stays
    // as written.
    const auto root = Parse(
        "<a>x<b v=\"x &amp; y &lt;z&gt;\" w=\"&#65;\" q=\"&quot;&apos;&AMP;&&amp;\"/>y\r\n"
        "  <Item>  keep  </ITEM>\r\n"
        "  <c>AT&T &unknown; &lt;</c></a>");
    ASSERT_TRUE(root);
    // The root's own text is joined across its children: "x" before <b>, then "y", the line end
    // and two blanks before <Item>. The blanks between </ITEM> and <c> add nothing, because a run
    // of blanks alone gives no text, while blanks beside other characters are kept.
    EXPECT_EQ(root->Text(), "xy\r\n  ");
    ASSERT_EQ(root->ChildCount(), 3);
    const TXMLNode& b = *root->Child(0);
    EXPECT_EQ(b.GetProperty("v"), "x & y <z>");
    EXPECT_EQ(b.GetProperty("w"), "&#65;");
    EXPECT_EQ(b.GetProperty("q"), "\"'&AMP;&&");
    EXPECT_EQ(root->Child(1)->Name(), "item");
    EXPECT_EQ(root->Child(1)->Text(), "  keep  ");
    EXPECT_EQ(root->Child(2)->Text(), "AT&T &unknown; <");
    EXPECT_TRUE(Throws<Error>([&] { root->Child(3); }, "List index out of bounds (3)"));
}

TEST(XmlReader, DecodeEntities) {
    // Decoding is a single pass: "&amp;amp;" gives "&amp;" and is not decoded again. An unfinished
    // reference does not swallow the next one either, so "&lt&gt;" keeps "&lt" and still turns
    // "&gt;" into ">".
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"plain", "plain"}, {"&amp;", "&"}, {"&lt;&gt;&quot;&apos;", "<>\"'"}, {"AT&T", "AT&T"},
        {"&&amp;", "&&"}, {"&AMP;", "&AMP;"}, {"&#65;", "&#65;"}, {"a&b;c", "a&b;c"}, {"&amp", "&amp"},
        {"&amp;amp;", "&amp;"}, {";&;", ";&;"}, {"&lt&gt;", "&lt>"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(DecodeEntities(in), out) << in;
}

TEST(XmlReader, Errors) {
    const std::pair<const char*, const char*> cases[] = {
        {"<a /><b />", "Only 1 root node supported."},
        {"x<a />", "Unexpected text encountered outside root node."},
        {"<a /> x <b />", "Unexpected text encountered outside root node."},
        {"<a><b></a>", "Opening tag \"b\" doesn't mach closing tag \"a\" (1,11)"},
        {"<a>\r\n<b></A>", "Opening tag \"b\" doesn't mach closing tag \"a\" (2,8)"},
        {"<a><b>", "Closing tag missing for opening tag b"},
        {"<a></a></a>", "List index out of bounds (-1)"},
        {"</a>", "List index out of bounds (-1)"},
        {"<Root A=\"1\"><Child/></Root>", "Unexpected character '/' in input (...1\"><Child/), position (1,20)."},
        {"", "Could not read rootnode from xml: no data available."},
    };
    for (const auto& [in, message] : cases) EXPECT_TRUE(Throws<Error>([&] { Parse(in); }, message)) << in;
}

TEST(XmlParser, TreeOutlivesTheScannerAndParser) {
    // Declared outside the block so that it survives both objects. The scanner has to be declared
    // before the parser that uses it, and both are destroyed before the checks, so a value still
    // pointing into them would be dangling here.
    std::unique_ptr<TXMLNode> root;
    {
        TXMLScanner scanner("<a x=\"1\"><b y=\"2\" /></a>");
        TXMLParser parser(scanner);
        root = parser.Parse();
    }
    EXPECT_EQ(root->GetProperty("x"), "1");
    EXPECT_EQ(root->Child(0)->GetPropertyAsInteger("y"), 2);
}

TEST(XmlReader, NoElementGivesNoRoot) {
    // A text with characters but no element gives a null root without an error, unlike the empty
    // text in the Errors test, which throws.
    EXPECT_EQ(Parse("<!-- only a comment -->"), nullptr);
    EXPECT_EQ(Parse(" \r\n "), nullptr);
}

TEST(XmlReader, TypedAttributes) {
    // The first letter of a name says what it is for: t and f for booleans, i for integers, x for
    // floats. The values that must convert and those that must fail share one element, so one
    // failed conversion must not affect the next query.
    const auto root = Parse(
        "<v t1=\"TRUE\" t2=\"Yes\" t3=\"1\" f1=\"false\" f2=\"0\" f3=\"no\" f4=\"\" f5=\"y\""
        " i1=\" 42\" i2=\"42 \" i3=\"-0x1F\" i4=\"2147483648\" i5=\"$FFFFFFFF\""
        " x1=\"1.5e3\" x2=\"1,5\" x3=\" -2.5 \" x4=\"\" x5=\".5\" x6=\"5.\" x7=\"1e39\" />");
    ASSERT_TRUE(root);
    for (const char* name : {"t1", "t2", "t3"}) EXPECT_TRUE(root->GetPropertyAsBoolean(name)) << name;
    // Unlike the number getters, the boolean getter does not throw on a text it doesn't know: "y"
    // and the empty string are simply false.
    for (const char* name : {"f1", "f2", "f3", "f4", "f5"}) EXPECT_FALSE(root->GetPropertyAsBoolean(name)) << name;
    // Leading blanks are accepted for integers but trailing ones are not, while the float " -2.5 "
    // may have both. Hexadecimal may fill all 32 bits, so $FFFFFFFF wraps to -1, but decimal
    // 2147483648 is one above the largest 32-bit integer and fails.
    EXPECT_EQ(root->GetPropertyAsInteger("i1"), 42);
    EXPECT_EQ(root->GetPropertyAsInteger("i3"), -31);
    EXPECT_EQ(root->GetPropertyAsInteger("i5"), -1);
    EXPECT_EQ(root->GetPropertyAsFloat("x1"), 1500.0f);
    EXPECT_EQ(root->GetPropertyAsFloat("x3"), -2.5f);
    EXPECT_EQ(root->GetPropertyAsFloat("x5"), 0.5f);
    EXPECT_EQ(root->GetPropertyAsFloat("x6"), 5.0f);

    // "1,5" fails because the decimal separator is a point whatever the locale, and 1e39 because
    // it exceeds the largest float, about 3.4e38.
    const std::pair<const char*, const char*> failures[] = {
        {"i2", "'42 ' is not a valid integer value"},
        {"i4", "'2147483648' is not a valid integer value"},
        {"x2", "'1,5' is not a valid floating point value"},
        {"x4", "'' is not a valid floating point value"},
        {"x7", "'1e39' is not a valid floating point value"},
    };
    for (const auto& [name, message] : failures) {
        // The init-capture makes an ordinary variable of the structured binding, which a lambda
        // cannot capture in C++17.
        const auto get = [&, name = name] {
            if (name[0] == 'i') {
                root->GetPropertyAsInteger(name);
            } else {
                root->GetPropertyAsFloat(name);
            }
        };
        EXPECT_TRUE(Throws<Error>(get, message)) << name;
    }
    const auto item = Parse("<item a=\"1\" />");
    // The plus sign turns each lambda into a plain function pointer. Without it the four would
    // have four different types and the braced list could not be looped over.
    for (auto get : {+[](const TXMLNode& n) { n.GetProperty("missing"); },
                     +[](const TXMLNode& n) { n.GetPropertyAsBoolean("missing"); },
                     +[](const TXMLNode& n) { n.GetPropertyAsInteger("missing"); },
                     +[](const TXMLNode& n) { n.GetPropertyAsFloat("missing"); }}) {
        EXPECT_TRUE(Throws<Error>([&] { get(*item); }, "Property \"missing\" not found for node \"item\"."));
    }
}

TEST(XmlReader, RepeatedAttributeReplacesTheEarlierValue) {
    std::string text = "<a k=\"1\" K=\"2\"";
    // Beyond eleven attributes the parser and the table switch to hashing.
    // Eighty names: more than the 64 that the parser tells apart at a glance.
    for (int i = 0; i < 80; ++i) text += " n" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    // n7 came before the switch to hashing, n29 and n70 after it.
    text += " N7=\"last\" N29=\"again\" n70=\"more\" />";
    const auto root = Parse(text);
    // 81 is k plus n0 to n79. K, N7, N29 and the second n70 differ at most in case from earlier
    // names, so they replace values and add no entries. N28 is checked as a neighbour that the
    // replacement of n29 must leave alone.
    EXPECT_EQ(root->Properties().Count(), 81);
    EXPECT_EQ(root->GetProperty("k"), "2");
    EXPECT_EQ(root->GetProperty("n7"), "last");
    EXPECT_EQ(root->GetProperty("n29"), "again");
    EXPECT_EQ(root->GetProperty("n70"), "more");
    EXPECT_EQ(root->GetProperty("N28"), "28");
    EXPECT_EQ(root->GetProperty("n79"), "79");
    EXPECT_FALSE(root->HasProperty("n80"));
}

TEST(XmlReader, ProgressEveryThirtySecondToken) {
    // Each <e /> is two tokens: 1 + 49 * 2 + 1 = 100 tokens.
    std::string text = "<r>";
    for (int i = 0; i < 49; ++i) text += "<e />";
    text += "</r>";
    TXMLStringReader reader(text);
    std::vector<std::pair<int, int>> calls;
    // The callback has to be in place before GetRootNode, which makes the calls while it parses. A
    // hundred tokens give three calls, after tokens 32, 64 and 96. Sixteen elements of five
    // characters lie between two calls, so the positions rise by 80.
    reader.OnParseProgress = [&](std::int32_t position, std::int32_t total) { calls.emplace_back(position, total); };
    ASSERT_TRUE(reader.GetRootNode());
    const int total = static_cast<int>(text.size());
    // Token 32 is the name of the 16th <e />, complete at its blank, the 81st character.
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{82, total}, {162, total}, {242, total}}));

    TXMLStringReader small("<r><e /></r>");
    int count = 0;
    small.OnParseProgress = [&](std::int32_t, std::int32_t) { ++count; };
    // Four tokens never reach the 32nd, so a small text makes no call at all, not even at the end.
    small.GetRootNode();
    EXPECT_EQ(count, 0);
}

TEST(XmlReader, ReadsAStreamAndHandsTheTreeOverOnce) {
    MemoryStream stream(std::string("<a x=\"1\" />"));
    // The position is moved into the middle of the tag on purpose: the reader has to take the
    // stream from its start. From offset 5 the text would begin with a quote and fail as text
    // outside the root.
    stream.SetPosition(5);
    std::unique_ptr<TXMLNode> root;
    {
        TXMLReader reader(stream);
        root = reader.GetRootNode();
        // The first call gave the tree away, so a second one has nothing to return and throws
        // instead of giving null, which would look like a text without elements.
        EXPECT_TRUE(Throws<Error>([&] { reader.GetRootNode(); }, "The XML text was already parsed."));
    }
    // The tree outlives its reader.
    EXPECT_EQ(root->GetProperty("x"), "1");
    MemoryStream empty;
    TXMLReader reader(empty);
    EXPECT_TRUE(Throws<Error>([&] { reader.GetRootNode(); }, "Could not read rootnode from xml: no data available."));
}

TEST(XmlNode, BuiltByHand) {
    auto root = std::make_unique<TXMLNode>("root", 7);
    EXPECT_EQ(root->Position(), 7);
    EXPECT_EQ(root->Child(0), nullptr);
    for (int i = 0; i < 100; ++i) {
        auto child = std::make_unique<TXMLNode>("c" + std::to_string(i));
        // A node made by hand keeps the spelling of its keys, "Index" here, where the parser would
        // store "index". Lookups ignore case in both.
        child->SetProperty("Index", std::to_string(i));
        root->AddChild(std::move(child));
    }
    // A parsed tree can hang below a hand-made node and the other way round.
    auto parsed = Parse("<p a=\"b\"><q /></p>");
    // Ownership moves with AddChild, so this has to happen before parsed itself is moved below
    // root. It then sits at index 100, after the hundred children c0 to c99.
    parsed->Child(0)->AddChild(std::make_unique<TXMLNode>("hand"));
    root->AddChild(std::move(parsed));
    ASSERT_EQ(root->ChildCount(), 101);
    EXPECT_EQ(root->Child(42)->GetProperty("index"), "42");
    EXPECT_EQ(root->Child(42)->Properties().Key(0), "Index");
    EXPECT_EQ(root->Child(100)->Child(0)->Child(0)->Name(), "hand");
    EXPECT_TRUE(Throws<Error>([&] { root->Child(101); }, "List index out of bounds (101)"));
    EXPECT_TRUE(Throws<Error>([&] { root->Child(-1); }, "List index out of bounds (-1)"));
    root->AppendText("a");
    root->AppendText("b");
    EXPECT_EQ(root->Text(), "ab");
}

TEST(StringDictionary, LookupsAndChanges) {
    TStringDictionary table;
    EXPECT_FALSE(table.HasKey("Key"));
    table.SetValue("Key", "1");
    EXPECT_TRUE(table.HasKey("KEY"));
    EXPECT_EQ(table.GetValue("KEY"), "1");
    // The remembered lookup is forgotten when the table changes.
    EXPECT_TRUE(table.HasKey("Key"));
    // Replacing a value under another spelling keeps the key as first written, so Key(0) stays
    // "Key". The lookup just before makes this a test of the remembered result: it must not bring
    // back "1".
    table.SetValue("kEY", "2");
    EXPECT_EQ(table.GetValue("Key"), "2");
    EXPECT_EQ(table.Key(0), "Key");
    // A miss may be remembered as well, so the key is added right after the failed lookup and has
    // to be found.
    EXPECT_FALSE(table.HasKey("other"));
    table.SetValue("other", "3");
    EXPECT_EQ(table.GetValue("other"), "3");
    EXPECT_TRUE(Throws<Error>([&] { table.GetValue("none"); }, "Key \"none\" not found."));
    // From the twelfth key on the lookups go through the hashed index.
    for (int i = 0; i < 40; ++i) table.SetValue("K" + std::to_string(i), std::to_string(i));
    // "Key", "other" and K0 to K39 make 42. The failed lookup of "none" added nothing, and
    // replacing k3 below leaves the count as it is.
    EXPECT_EQ(table.Count(), 42);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(table.GetValue("k" + std::to_string(i)), std::to_string(i));
    EXPECT_TRUE(table.HasKey("KEY"));
    table.SetValue("k3", "three");
    EXPECT_EQ(table.GetValue("K3"), "three");
    EXPECT_EQ(table.Count(), 42);
    // Values handed out stay valid while the table grows.
    const std::string& first = table.GetValue("key");
    for (int i = 0; i < 100; ++i) table.SetValue("more" + std::to_string(i), "x");
    EXPECT_EQ(first, "2");
}

// A million nested elements parse without one stack frame per level, and the
// tree goes without recursion too.
TEST(XmlReader, MillionNestedElements) {
    constexpr int depth = 1000000;
    std::string text;
    // Seven characters a level: three for "<a>" and four for "</a>".
    text.reserve(depth * 7);
    for (int i = 0; i < depth; ++i) text += "<a>";
    for (int i = 0; i < depth; ++i) text += "</a>";
    auto root = Parse(std::move(text));
    ASSERT_TRUE(root);
    const TXMLNode* node = root.get();
    int levels = 1;
    while (node->ChildCount() == 1) {
        node = node->Child(0);
        ++levels;
    }
    EXPECT_EQ(levels, depth);
    // Released here explicitly, so that a release using one stack frame per level would overflow
    // inside this test.
    root.reset();

    // Open to the end: fails with the innermost element named.
    std::string open;
    for (int i = 0; i < depth; ++i) open += "<b>";
    // The text is moved out, so the lambda can run once only. The failure also has to clean up a
    // million open elements without recursion.
    EXPECT_TRUE(Throws<Error>([&] { Parse(std::move(open)); }, "Closing tag missing for opening tag b"));
}

TEST(XmlNode, DeepHandMadeTreeIsReleasedWithoutRecursion) {
    auto root = std::make_unique<TXMLNode>("n");
    // Remembers the innermost node, so that adding a level costs one step and not a walk from the
    // root.
    TXMLNode* tip = root.get();
    for (int i = 0; i < 100000; ++i) {
        auto next = std::make_unique<TXMLNode>("n");
        // The plain pointer is taken before the move, which leaves next null. It stays valid
        // because ownership changes hands while the node keeps its address.
        TXMLNode* raw = next.get();
        tip->AddChild(std::move(next));
        tip = raw;
    }
    root.reset();
}

}  // namespace
}  // namespace quarvel
