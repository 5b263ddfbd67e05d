/*
 * Pins down, byte for byte, what the XML writer puts out, both into a string and into a stream the
 * caller owns. Expected documents are spelled out by hand, built up beside the calls, or taken
 * from a second way of making the same calls, and some are read back through TXMLStringReader. A
 * writer is driven in one order: WriteDeclaration is set first, then a tag is opened, given
 * attributes and text, and closed. The failure cases also check what the stream holds at the
 * moment of the error and that the writer stays usable. The growth of the buffered string stream
 * is checked on its own at the end.
 */
#include "xml/xml_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/error.h"
#include "platform/stream.h"
#include "platform/strings.h"
#include "support/test_support.h"
#include "xml/float_format.h"
#include "xml/xml_reader.h"

namespace quarvel {
namespace {

using test::Throws;

// Runs the calls on a fresh string writer and returns its whole text. The flag is set before the
// calls because the declaration goes out with the first element; setting it afterwards would come
// too late.
std::string Write(const std::function<void(TXMLWriter&)>& calls, bool declaration = false) {
    TXMLStringWriter writer;
    writer.WriteDeclaration = declaration;
    calls(writer);
    return writer.GetText();
}

TEST(XmlWriter, RequestExampleIsByteExact) {
    const std::string text = Write([](TXMLWriter& w) {
        w.OpenTag("request");
        w.AddProperty("version", "1.6");
        w.OpenTag("installdirectory");
        w.CloseTag("installdirectory");
        w.CloseTag("request");
    });
    EXPECT_EQ(text, "<request version=\"1.6\">\r\n  <installdirectory />\r\n</request>");
    // 23 for the start tag, 2 for the line break, 22 for the indented child, 2 for the next break
    // and 10 for the end tag make 59, so no line break follows the root.
    EXPECT_EQ(text.size(), 59u);
}

// Each row gets its own writer without a declaration, so no state carries over from row to row.
// The rows fix where line breaks and indentation go: two blanks for each element still open around
// a tag.
TEST(XmlWriter, Layouts) {
    struct Case {
        const char* what;
        std::function<void(TXMLWriter&)> calls;
        const char* expected;
    };
    const Case cases[] = {
        {"nested", [](TXMLWriter& w) {
             w.OpenTag("scene");
             w.OpenTag("materials");
             w.OpenTag("category");
             w.AddProperty("name", "x");
             w.CloseTag("category");
             w.CloseTag("materials");
             w.CloseTag("scene");
         }, "<scene>\r\n  <materials>\r\n    <category name=\"x\" />\r\n  </materials>\r\n</scene>"},
        {"text on the tag's line", [](TXMLWriter& w) {
             w.OpenTag("a");
             w.AddText("text");
             w.CloseTag("a");
         }, "<a>text</a>"},
        {"texts join", [](TXMLWriter& w) {
             w.OpenTag("a");
             w.AddText("x");
             w.AddText("y");
             w.CloseTag("a");
         }, "<a>xy</a>"},
        {"text before a child", [](TXMLWriter& w) {
             w.OpenTag("a");
             w.AddText("t");
             // A child starts on a new line even after text, so the line break and the indentation
             // become part of the character data of "a".
             w.OpenTag("b");
             w.CloseTag("b");
             w.CloseTag("a");
         }, "<a>t\r\n  <b />\r\n</a>"},
        {"text after a child", [](TXMLWriter& w) {
             w.OpenTag("a");
             w.OpenTag("b");
             w.CloseTag("b");
             w.AddText("t");
             // The end tag stays on the line because text came last. Had the child come last, as
             // in the row before, it would stand on a line of its own.
             w.CloseTag("a");
         }, "<a>\r\n  <b />t</a>"},
        {"other name: no short form", [](TXMLWriter& w) {
             w.OpenTag("a");
             w.OpenTag("b");
             // Names are compared with case. A close under another name does not fail: the name
             // given is written as it is, on its own line at the indentation of the opened tag.
             w.CloseTag("B");
             w.CloseTag("a");
         }, "<a>\r\n  <b>\r\n  </B>\r\n</a>"},
        {"text added before the attribute", [](TXMLWriter& w) {
             w.OpenTag("a");
             w.AddText("t");
             // The attribute still lands in the start tag although text came first. The text
             // therefore has to be held back until the start tag is finished.
             w.AddProperty("k", "v");
             w.CloseTag("a");
         }, "<a k=\"v\">t</a>"},
        {"unbalanced close empties the indent", [](TXMLWriter& w) {
             w.OpenTag("a");
             w.CloseTag("a");
             // Nothing is open any more, so there is no indentation left to take away. The end tag
             // is written at the left margin and no error is raised.
             w.CloseTag("a");
         }, "<a />\r\n</a>"},
        {"typed attributes", [](TXMLWriter& w) {
             w.OpenTag("v");
             w.AddPropertyAsBoolean("t", true);
             w.AddPropertyAsBoolean("f", false);
             w.AddPropertyAsInteger("i", -5);
             // The exponent form carries neither padding nor a plus sign: 0.00001 becomes 1E-5,
             // while 1.5 stays in plain form.
             w.AddPropertyAsFloat("x", 0.00001f);
             w.AddPropertyAsFloat("y", 1.5f);
             w.CloseTag("v");
         }, "<v t=\"true\" f=\"false\" i=\"-5\" x=\"1E-5\" y=\"1.5\" />"},
        {"escaped attribute value and text", [](TXMLWriter& w) {
             w.OpenTag("m");
             // In attribute values the double quote becomes a reference along with <, > and &,
             // since it would end the value. The apostrophe stays, and in text both kinds of quote
             // stay.
             w.AddProperty("name", "a\"b<c>&d'");
             w.AddText("x<y>&z\"'");
             w.CloseTag("m");
         }, "<m name=\"a&quot;b&lt;c&gt;&amp;d'\">x&lt;y&gt;&amp;z\"'</m>"},
        {"integer bounds", [](TXMLWriter& w) {
             w.OpenTag("v");
             // The smallest value has no positive counterpart in 32 bits, so a conversion that
             // simply negates the number and writes its digits would overflow here.
             w.AddPropertyAsInteger("lo", INT32_MIN);
             w.AddPropertyAsInteger("hi", INT32_MAX);
             w.AddPropertyAsInteger("z", 0);
             w.CloseTag("v");
         }, "<v lo=\"-2147483648\" hi=\"2147483647\" z=\"0\" />"},
        {"nothing", [](TXMLWriter&) {}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Write(c.calls), c.expected) << c.what;
}

// Names of every length up to past the writer's short-name buffer: an empty
// element closes as " />" only with the very name it was opened with, whichever
// byte another name differs in.
TEST(XmlWriter, ShortFormNeedsTheSameName) {
    for (std::size_t length = 1; length <= 40; ++length) {
        std::string name;
        // The letters start again after z, so length 28 ends in "zab". They are all lower case,
        // which makes the Z put in below a real difference at any position.
        for (std::size_t i = 0; i < length; ++i) name += static_cast<char>('a' + i % 26);
        EXPECT_EQ(Write([&](TXMLWriter& w) {
                      w.OpenTag(name);
                      w.CloseTag(name);
                  }),
                  "<" + name + " />")
            << length;
        // First, middle and last byte. For length 1 all three are position 0, which only repeats
        // the check.
        for (const std::size_t changed : {std::size_t{0}, length / 2, length - 1}) {
            std::string other = name;
            other[changed] = 'Z';
            EXPECT_EQ(Write([&](TXMLWriter& w) {
                          w.OpenTag(name);
                          w.CloseTag(other);
                      }),
                      "<" + name + ">\r\n</" + other + ">")
                << length << " " << changed;
        }
        // Here the opened name is a prefix of the closing one, so comparing just the bytes of the
        // opened name would wrongly give the short form. The lengths must agree too.
        EXPECT_EQ(Write([&](TXMLWriter& w) {
                      w.OpenTag(name);
                      w.CloseTag(name + "x");
                  }),
                  "<" + name + ">\r\n</" + name + "x>")
            << length;
    }
}

// Indentation deeper than any run of blanks the writer copies at once.
TEST(XmlWriter, DeepNesting) {
    // The leaf ends up behind 80 blanks. Being constexpr, the depth can be used in the lambda
    // below without a capture.
    constexpr int kDepth = 40;
    std::string expected;
    // The root has no line break before it; each deeper tag starts with one, followed by two
    // blanks per level: "<e0>", then "\r\n  <e1>", and so on.
    for (int i = 0; i < kDepth; ++i) expected += (i ? "\r\n" : "") + std::string(2 * i, ' ') + "<e" + std::to_string(i) + ">";
    expected += "\r\n" + std::string(2 * kDepth, ' ') + "<leaf />";
    for (int i = kDepth - 1; i >= 0; --i) expected += "\r\n" + std::string(2 * i, ' ') + "</e" + std::to_string(i) + ">";
    EXPECT_EQ(Write([](TXMLWriter& w) {
                  for (int i = 0; i < kDepth; ++i) w.OpenTag("e" + std::to_string(i));
                  w.OpenTag("leaf");
                  w.CloseTag("leaf");
                  for (int i = kDepth - 1; i >= 0; --i) w.CloseTag("e" + std::to_string(i));
              }),
              expected);
}

// Two elements at the top level are accepted and stand side by side without a line break, unlike
// two children of one element. The declaration is followed by a break and is not repeated for the
// second element.
TEST(XmlWriter, DeclarationOnlyBeforeTheFirstElement) {
    const std::string text = Write(
        [](TXMLWriter& w) {
            w.OpenTag("a");
            w.CloseTag("a");
            w.OpenTag("b");
            w.CloseTag("b");
        },
        true);
    EXPECT_EQ(text, "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<a /><b />");
}

// Attributes need a start tag that is still unfinished. The check comes both before any element
// and after the only one has closed, and the typed methods must fail with the same message as
// AddProperty.
TEST(XmlWriter, PropertyWithoutOpenTagFails) {
    TXMLStringWriter writer;
    writer.WriteDeclaration = false;
    const char* const message = "Couldn't add property \"name\". No tag opened.";
    EXPECT_TRUE(Throws<Error>([&] { writer.AddProperty("name", "x"); }, message));
    writer.OpenTag("a");
    writer.CloseTag("a");
    EXPECT_TRUE(Throws<Error>([&] { writer.AddPropertyAsInteger("name", 1); }, message));
    EXPECT_TRUE(Throws<Error>([&] { writer.AddPropertyAsBoolean("name", true); }, message));
    EXPECT_TRUE(Throws<Error>([&] { writer.AddPropertyAsFloat("name", 1); }, message));
    // None of the four refused attributes left a trace in the text.
    EXPECT_EQ(writer.GetText(), "<a />");
}

TEST(XmlWriter, WritesIntoTheCallersStream) {
    MemoryStream stream;
    {
        TXMLWriter writer(stream);
        writer.WriteDeclaration = false;
        writer.OpenTag("scene");
        // A float holds 12345678 exactly, but only seven significant digits are written, so
        // 1.2345678 is rounded to 1.234568 before the exponent.
        writer.AddPropertyAsFloat("scale", 12345678.0f);
        writer.CloseTag("scene");
    }
    EXPECT_EQ(stream.Bytes(), "<scene scale=\"1.234568E7\" />");
}

// Text goes to the stream in chunks: a long document, and names, values and
// texts longer than a chunk, arrive whole and in order once the root closes,
// while the writer still lives.
TEST(XmlWriter, LongDocumentsArriveWhole) {
    const std::string long_value(200000, 'v');
    const std::string long_text(150000, 't');
    const std::string long_name(70000, 'n');
    MemoryStream stream;
    TXMLWriter writer(stream);
    writer.WriteDeclaration = false;
    std::string expected = "<doc>";
    writer.OpenTag("doc");
    for (int i = 0; i < 5000; ++i) {
        writer.OpenTag("item");
        writer.AddPropertyAsInteger("i", i);
        writer.AddProperty("name", "a&b");
        // Eighths are exact in binary, and the largest, 4999 / 8 = 624.875, needs six digits. The
        // expected text uses FloatToStr itself, so this case checks the order and completeness of
        // the output, not the number format.
        writer.AddPropertyAsFloat("x", static_cast<float>(i) / 8.0f);
        writer.CloseTag("item");
        expected += "\r\n  <item i=\"" + std::to_string(i) + "\" name=\"a&amp;b\" x=\"" +
                    FloatToStr(static_cast<float>(i) / 8.0f) + "\" />";
        // The oversized element comes in the middle, so ordinary items have to follow it correctly
        // as well as precede it.
        if (i == 2500) {
            writer.OpenTag(long_name);
            writer.AddProperty("value", long_value);
            writer.AddText(long_text);
            writer.CloseTag(long_name);
            expected += "\r\n  <" + long_name + " value=\"" + long_value + "\">" + long_text + "</" + long_name + ">";
        }
    }
    writer.CloseTag("doc");
    expected += "\r\n</doc>";
    EXPECT_EQ(stream.Bytes(), expected);
}

// The one-step empty element writes what its calls write, in every place:
// first child or after one, after text, at the top, deep, past the chunk's
// end, with a value that needs references or cannot be written at all.
TEST(XmlWriter, EmptyElementInOneStepIsItsCalls) {
    // Each case uses the first "floats" entries of both arrays, through spans or by index, so that
    // number must not exceed the length of 4.
    const std::string_view names[] = {"u0", "v0", "u1", "v1"};
    const float values[] = {0.25f, -1.5E-7f, 123456.8f, 0.0f};
    struct Case {
        const char* what;
        std::function<void(TXMLWriter&)> before;
        std::string_view text;
        std::size_t floats;
    };
    const Case cases[] = {
        {"first child", [](TXMLWriter& w) { w.OpenTag("p"); }, "7", 4},
        {"after a child", [](TXMLWriter& w) { w.OpenTag("p"); w.OpenTag("q"); w.CloseTag("q"); }, "", 2},
        {"after text", [](TXMLWriter& w) { w.OpenTag("p"); w.AddText("t<"); }, "id", 1},
        {"at the top", [](TXMLWriter&) {}, "x", 3},
        {"no floats", [](TXMLWriter& w) { w.OpenTag("p"); }, "x", 0},
        {"references", [](TXMLWriter& w) { w.OpenTag("p"); }, "a&\"b", 4},
        {"unwritable", [](TXMLWriter& w) { w.OpenTag("p"); }, "a\x01b", 4},
        {"deep", [](TXMLWriter& w) { for (int i = 0; i < 40; ++i) w.OpenTag("d"); }, "9", 4},
        {"past the chunk", [](TXMLWriter& w) {
             w.OpenTag("p");
             // These 3000 elements come to about 70 KB. The empty spans stand for no float
             // attributes.
             for (int i = 0; i < 3000; ++i) w.AddEmptyElement("vertex", "id", std::to_string(i), {}, {});
         }, "z", 4},
    };
    for (const Case& c : cases) {
        // Returns the error text, if there was one, joined to the bytes, so that a single
        // comparison covers both the failure and the output.
        const auto write = [&](bool one_step) {
            MemoryStream stream;
            std::string error;
            {
                // Most rows leave their outer element open, so the bytes are read only after the
                // writer has gone out of scope, not while it may still hold text back.
                TXMLWriter writer(stream);
                // In the row at the top the vertex is the first element, so the one-step call has
                // to bring out the declaration as well.
                writer.WriteDeclaration = true;
                c.before(writer);
                try {
                    if (one_step) {
                        writer.AddEmptyElement("vertex", "vid", c.text, std::span(names, c.floats),
                                               std::span(values, c.floats));
                    } else {
                        writer.OpenTag("vertex");
                        writer.AddProperty("vid", c.text);
                        for (std::size_t i = 0; i < c.floats; ++i) writer.AddPropertyAsFloat(names[i], values[i]);
                        writer.CloseTag("vertex");
                    }
                    // A further element shows that both ways leave the writer in the same state
                    // for what follows. In the unwritable row the exception skips it, and the
                    // one-step call must leave behind just what OpenTag and the failed AddProperty
                    // leave.
                    writer.OpenTag("next");
                    writer.CloseTag("next");
                } catch (const Error& e) {
                    error = e.what();
                }
            }
            return error + "|" + stream.Bytes();
        };
        EXPECT_EQ(write(true), write(false)) << c.what;
    }
}

// Before the writer raises its own error, the text written so far is in the stream.
TEST(XmlWriter, TextSoFarIsInTheStreamWhenAPropertyFails) {
    MemoryStream stream;
    TXMLWriter writer(stream);
    writer.WriteDeclaration = false;
    writer.OpenTag("a");
    writer.OpenTag("b");
    writer.CloseTag("b");
    // Element "a" is still open, but its start tag was finished when "b" began, so it can take no
    // more attributes.
    EXPECT_TRUE(
        Throws<Error>([&] { writer.AddProperty("late", "x"); }, "Couldn't add property \"late\". No tag opened."));
    EXPECT_EQ(stream.Bytes(), "<a>\r\n  <b />");
}

// A stream that takes a fixed number of bytes and then no more.
class FullStream : public Stream {
public:
    explicit FullStream(std::size_t room) : room_(room) {}
    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void* buffer, std::size_t count) override {
        // The bytes held never exceed the room, so the subtraction cannot wrap. With room for 100
        // and 95 held, a write of 20 takes 5 and returns 5; that short count is the only sign of
        // failure.
        const std::size_t n = std::min(count, room_ - bytes_.size());
        bytes_.append(static_cast<const char*>(buffer), n);
        return n;
    }
    // Bytes are only ever appended, so the position is the size whatever the arguments ask for.
    std::int64_t Seek(std::int64_t, SeekOrigin) override { return static_cast<std::int64_t>(bytes_.size()); }
    const std::string& Bytes() const { return bytes_; }

private:
    std::size_t room_;
    std::string bytes_;
};

// The stream's error reaches the caller, at the latest from the call that
// ends the root element, and the writer can still be destroyed.
TEST(XmlWriter, StreamErrorsPassThrough) {
    // The short document has 5 + 10 * 20 + 8 = 213 bytes, the long one about 2 MB. Both exceed the
    // room of 100, so the error must come through whether the writer first sends text at the end
    // or much earlier.
    for (const int items : {10, 100000}) {
        FullStream stream(100);
        // The writer lives inside the lambda, so it is destroyed while the error is passing
        // through. A destructor that threw at that moment would end the program.
        const auto write = [&] {
            TXMLWriter writer(stream);
            writer.WriteDeclaration = false;
            writer.OpenTag("doc");
            for (int i = 0; i < items; ++i) {
                writer.OpenTag("item");
                writer.AddPropertyAsFloat("x", 0.5f);
                writer.CloseTag("item");
            }
            writer.CloseTag("doc");
        };
        EXPECT_TRUE(Throws<Error>(write, "Stream write error")) << items << " items";
        EXPECT_EQ(stream.Bytes().size(), 100u);
        // 5 characters of the root tag, 4 of line break and indentation, 16 of the item and 3 of
        // the next line's beginning make 28.
        EXPECT_EQ(stream.Bytes().substr(0, 28), "<doc>\r\n  <item x=\"0.5\" />\r\n ");
    }
}

// A C0 control other than tab, LF and CR cannot stand in XML, not even as a
// reference: the value or text is refused with the element (and attribute)
// named and the place shown with controls escaped, and nothing of it is
// written; the document stays well-formed up to there and the writer goes on.
TEST(XmlWriter, RefusesCharactersXmlCannotCarry) {
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::function<void(TXMLWriter&)> bad;
        std::string message;
        bool childOpen = false;  // bad leaves the element "child" open
    };
    // The refused byte stands at index 31, after 30 letters and the "&". The excerpt keeps 16
    // characters on either side, here 15 letters and the "&" before it and 16 letters after it,
    // with dots where something was cut. The "&" appears as given, not as a reference.
    const std::string longValue = std::string(30, 'a') + "&\x1B" + std::string(30, 'b');
    // The number in a message is the character's code in decimal, not its position, while the
    // excerpt shows it in hexadecimal. One literal is split in two because "c" would otherwise
    // count as another hex digit of the escape, and the one with a NUL needs the s suffix to keep
    // what follows the NUL.
    const Case cases[] = {
        {"attribute", [](TXMLWriter& w) { w.AddProperty("name", "Bri\x01" "ck"); },
         "Element \"m\", attribute \"name\": character 1 cannot be written in XML (\"Bri\\x01ck\")."},
        {"NUL, after a reference", [](TXMLWriter& w) { w.AddProperty("name", "a&b\0c"s); },
         "Element \"m\", attribute \"name\": character 0 cannot be written in XML (\"a&b\\x00c\")."},
        {"long value: an excerpt", [&](TXMLWriter& w) { w.AddProperty("comments", longValue); },
         "Element \"m\", attribute \"comments\": character 27 cannot be written in XML (\"..." +
             std::string(15, 'a') + "&\\x1B" + std::string(16, 'b') + "...\")."},
        {"text", [](TXMLWriter& w) { w.AddText("x\x1Fy\x08"); },
         "Element \"m\": character 31 cannot be written in XML (\"x\\x1Fy\\x08\")."},
        {"text after a child", [](TXMLWriter& w) {
             // The child is closed again before the text, so the message must name "m", the
             // element the text would belong to.
             w.OpenTag("child");
             w.CloseTag("child");
             w.AddText("<\x0B");
         }, "Element \"m\": character 11 cannot be written in XML (\"<\\x0B\")."},
        {"text inside a child's child", [](TXMLWriter& w) {
             // Only the leaf is closed, so the text would belong to "child". The error leaves that
             // element open, and the loop has to close it before "m".
             w.OpenTag("child");
             w.OpenTag("leaf");
             w.CloseTag("leaf");
             w.AddText("\x0C");
         }, "Element \"child\": character 12 cannot be written in XML (\"\\x0C\").", true},
    };
    for (const Case& c : cases) {
        MemoryStream stream;
        TXMLWriter writer(stream);
        writer.WriteDeclaration = false;
        writer.OpenTag("m");
        writer.AddProperty("id", "1");
        // The text is added before the refused call, so the attribute rows also depend on a start
        // tag still taking attributes after text.
        writer.AddText("kept");
        EXPECT_TRUE(Throws<Error>([&] { c.bad(writer); }, c.message)) << c.what;
        // What was written before is in the stream already.
        EXPECT_EQ(stream.Bytes().substr(0, 9), "<m id=\"1\"") << c.what;
        // The writer carries on without the refused value or text, and the document reads back.
        if (c.childOpen) writer.CloseTag("child");
        writer.CloseTag("m");
        // The s suffix matters here too: without it the set would end at its leading NUL and be
        // empty, and the search would find nothing whatever was written.
        EXPECT_EQ(stream.Bytes().find_first_of("\0\x01\x08\x0B\x0C\x1B\x1F"s), std::string::npos) << c.what;
        TXMLStringReader reader(stream.Bytes());
        const auto root = reader.GetRootNode();
        ASSERT_TRUE(root) << c.what;
        // Only "id" remains; a refused attribute must not survive even as a name without its
        // value.
        EXPECT_EQ(root->Properties().Count(), 1) << c.what;
        // Rows with a child put line breaks and indentation into the text of "m", which have to be
        // trimmed off before the comparison.
        EXPECT_EQ(Trim(root->Text()), "kept") << c.what;
    }

    // With no element open there is no name to give, so the message begins differently. The writer
    // then still takes a whole element.
    TXMLStringWriter outside;
    outside.WriteDeclaration = false;
    EXPECT_TRUE(Throws<Error>([&] { outside.AddText("\x07"); },
                              "Text outside any element: character 7 cannot be written in XML (\"\\x07\")."));
    outside.OpenTag("a");
    outside.AddText("t");
    EXPECT_TRUE(Throws<Error>([&] { outside.AddText("u\x02"); },
                              "Element \"a\": character 2 cannot be written in XML (\"u\\x02\")."));
    outside.CloseTag("a");
    EXPECT_EQ(outside.GetText(), "<a>t</a>");

    // Tab, LF, CR, DEL and the bytes from 128 up go out as they are.
    const std::string allowed = "\t\n\r\x7F\x80\xE9\xFF";
    // The declaration names iso-8859-1, where one byte is one character, so bytes from 128 up need
    // no conversion.
    EXPECT_EQ(Write([&](TXMLWriter& w) {
                  w.OpenTag("a");
                  w.AddProperty("v", allowed);
                  w.AddText(allowed);
                  w.CloseTag("a");
              }),
              "<a v=\"" + allowed + "\">" + allowed + "</a>");
}

// Every text survives a write and a read, references and quotes included.
TEST(XmlWriter, TextsSurviveARoundTrip) {
    // Texts that already look like references show that escaping is undone exactly once: "x &lt;
    // y" goes out as "x &amp;lt; y" and must come back as it was, not as "x < y".
    const std::string texts[] = {"plain", "a \"quoted\" name", "&amp;amp;", "<b>&</b>", "AT&T", "x &lt; y", "it's"};
    for (const std::string& t : texts) {
        TXMLStringWriter writer;
        writer.WriteDeclaration = false;
        writer.OpenTag("material");
        writer.AddProperty("name", t);
        writer.OpenTag("tag");
        writer.AddText(t);
        writer.CloseTag("tag");
        writer.CloseTag("material");
        TXMLStringReader reader(writer.GetText());
        const auto root = reader.GetRootNode();
        ASSERT_TRUE(root);
        EXPECT_EQ(root->GetProperty("name"), t);
        EXPECT_EQ(root->Child(0)->Text(), t);
    }
}

// Taking the string cuts the buffer down to the bytes written, so the capacity drops to 0 when
// there are none and to 11 after eleven. The next write then grows from that smaller size.
TEST(BufferedStringStream, GrowsByDoublingAndReturnsOnlyWhatWasWritten) {
    TBufferedStringStream stream(256);
    EXPECT_EQ(stream.Capacity(), 256u);
    EXPECT_EQ(stream.GetDataString(), "");
    EXPECT_EQ(stream.Capacity(), 0u);
    // From zero the buffer jumps to what is needed, then doubles.
    const std::string ten(10, 'a');
    stream.Write(ten.data(), ten.size());
    EXPECT_EQ(stream.Capacity(), 10u);
    stream.Write(ten.data(), 1);
    EXPECT_EQ(stream.Capacity(), 20u);
    EXPECT_EQ(stream.GetDataString(), std::string(11, 'a'));
    EXPECT_EQ(stream.Capacity(), 11u);

    // Growth goes by doubling the present capacity: 300 bytes do not fit into 256 and give 512,
    // 600 give 1024, and the third block brings the total to 900, which still fits.
    TBufferedStringStream doubling(256);
    const std::string block(300, 'b');
    EXPECT_EQ(doubling.Write(block.data(), block.size()), 300u);
    EXPECT_EQ(doubling.Capacity(), 512u);
    doubling.Write(block.data(), block.size());
    doubling.Write(block.data(), block.size());
    EXPECT_EQ(doubling.Capacity(), 1024u);
    EXPECT_EQ(doubling.GetDataString(), block + block + block);

    TBufferedStringStream empty(0);
    empty.Write("xyz", 3);
    EXPECT_EQ(empty.Capacity(), 3u);
    EXPECT_EQ(empty.GetDataString(), "xyz");
}

// The text can be taken at any point and comes from the beginning each time. After OpenTag the tag
// has no ">" yet, since attributes may follow and only the close decides on the short form.
TEST(XmlStringWriter, TextMayBeTakenWhileWriting) {
    TXMLStringWriter writer;
    writer.WriteDeclaration = false;
    EXPECT_EQ(writer.GetText(), "");
    writer.OpenTag("a");
    EXPECT_EQ(writer.GetText(), "<a");
    writer.CloseTag("a");
    EXPECT_EQ(writer.GetText(), "<a />");
}

}  // namespace
}  // namespace quarvel
