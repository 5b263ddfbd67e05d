// Parses a generated scene-like document of about 100 MB (meshes: vertices with
// numeric attributes, polygons with corner vertices) into our node tree, into
// pugixml's DOM and into a tree built from expat's callbacks, and prints the
// speed and the peak memory of each side by side; our tokenizer alone (with
// and without reading the values as numbers) besides.
//
// Every contender runs in a forked child on its own private copy of the text,
// so that one's memory does not count for the next: the peak resident size is
// reset before the parse (/proc/self/clear_refs), and the growth of the peak
// over the resident size at that moment is the parse's memory. The text itself
// is counted in the "x text" column: (text + growth) / text.
//
// Usage: bench_xml [megabytes [contender]]   (default 100 MB, all contenders;
// a contender's name prefix, e.g. "quarvel", runs only that one, in-process,
// which is handy under a profiler)

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <expat.h>
#include <pugixml.hpp>

#include "xml/float_format.h"
#include "xml/xml_reader.h"
#include "xml/xml_scanner.h"
#include "xml/xml_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

// A scene answer: primitives with vertices and triangles.
std::string MakeScene(std::size_t megabytes) {
    const std::size_t target = megabytes * 1000 * 1000;
    quarvel::TBufferedStringStream buffer(256);
    quarvel::TXMLWriter writer(buffer);
    writer.WriteDeclaration = false;
    writer.OpenTag("scene");
    writer.AddProperty("version", "1.6");
    writer.OpenTag("primitives");
    std::mt19937 random(1);
    std::uniform_real_distribution<float> coordinate(-500.0f, 500.0f);
    std::uniform_real_distribution<float> uv(0.0f, 1.0f);
    std::size_t written = 0;
    int primitive = 0;
    constexpr int kVertices = 1000;
    while (written < target) {
        writer.OpenTag("primitive");
        writer.AddPropertyAsInteger("id", ++primitive);
        writer.AddProperty("name", "Mesh " + std::to_string(primitive));
        writer.OpenTag("vertices");
        for (int v = 0; v < kVertices; ++v) {
            writer.OpenTag("vertex");
            writer.AddPropertyAsInteger("id", v);
            writer.AddPropertyAsFloat("x", coordinate(random));
            writer.AddPropertyAsFloat("y", coordinate(random));
            writer.AddPropertyAsFloat("z", coordinate(random));
            writer.CloseTag("vertex");
        }
        writer.CloseTag("vertices");
        writer.OpenTag("polygons");
        for (int p = 0; p < kVertices; ++p) {
            writer.OpenTag("poly");
            writer.AddProperty("material", "M" + std::to_string(p % 7));
            for (int c = 0; c < 3; ++c) {
                writer.OpenTag("vertex");
                writer.AddPropertyAsInteger("vid", static_cast<std::int32_t>(random() % kVertices));
                writer.AddPropertyAsFloat("u0", uv(random));
                writer.AddPropertyAsFloat("v0", uv(random));
                writer.CloseTag("vertex");
            }
            writer.CloseTag("poly");
        }
        writer.CloseTag("polygons");
        writer.CloseTag("primitive");
        written = buffer.UsedLength();
    }
    writer.CloseTag("primitives");
    writer.CloseTag("scene");
    return buffer.GetDataString();
}

// The tokens of text on this thread, counted; numbers: every attribute value
// also read by TryStrToFloat.
void ScanTokens(std::string text, bool numbers, std::uint64_t& elements, std::uint64_t& attributes) {
    quarvel::TXMLScanner scanner(std::move(text));
    std::array<quarvel::TToken, 256> tokens;
    std::uint64_t numeric = 0;
    for (;;) {
        const int count = scanner.NextTokens(tokens.data(), static_cast<int>(tokens.size()));
        for (int i = 0; i < count; ++i) {
            const quarvel::TToken& token = tokens[static_cast<std::size_t>(i)];
            elements += token.Kind == quarvel::StartTag;
            attributes += token.Kind == quarvel::AttributeName;
            float value = 0;
            if (numbers && token.Kind == quarvel::AttributeValue) numeric += quarvel::TryStrToFloat(token.Text, value);
        }
        if (tokens[static_cast<std::size_t>(count) - 1].Kind == quarvel::EndOfInput) break;
    }
    if (numbers && numeric == 0) throw std::runtime_error("no attribute value read as a number");
}

long StatusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0) return std::strtol(line.c_str() + length + 1, nullptr, 10);
    }
    return -1;
}

void ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

struct Result {
    double seconds = 0;
    long peak_growth_kb = 0;
    std::uint64_t elements = 0;
    std::uint64_t attributes = 0;
    bool ok = false;
};

// Runs parse in a child; parse returns the elements and attributes it found.
Result RunInChild(const std::string& text,
                  const std::function<void(std::string&, std::uint64_t&, std::uint64_t&)>& parse) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        Result result;
        std::string copy = text;  // private: the parse may take it over or write into it
        // Free memory still shared with the parent would cost a copy on first
        // write; give it back so that every contender starts on fresh pages.
        malloc_trim(0);
        ResetPeak();
        const long before = StatusKilobytes("VmRSS:");
        const auto start = Clock::now();
        try {
            parse(copy, result.elements, result.attributes);
            result.ok = true;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "error: %s\n", e.what());
        }
        result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        result.peak_growth_kb = StatusKilobytes("VmHWM:") - before;
        if (write(pipe_ends[1], &result, sizeof result) != sizeof result) _exit(1);
        _exit(0);  // no teardown: the tree is not what is measured
    }
    close(pipe_ends[1]);
    Result result;
    if (read(pipe_ends[0], &result, sizeof result) != sizeof result) result.ok = false;
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return result;
}

// The tree the parse with expat builds: the same shape as ours, names and
// texts held as strings.
struct ExpatNode {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;
    std::vector<std::unique_ptr<ExpatNode>> children;
};

struct ExpatBuilder {
    std::unique_ptr<ExpatNode> root;
    std::vector<ExpatNode*> stack;
    std::uint64_t elements = 0;
    std::uint64_t attributes = 0;

    static void Start(void* data, const XML_Char* name, const XML_Char** atts) {
        auto* self = static_cast<ExpatBuilder*>(data);
        auto node = std::make_unique<ExpatNode>();
        node->name = name;
        for (std::size_t i = 0; atts[i]; i += 2) {
            node->attributes.emplace_back(atts[i], atts[i + 1]);
            ++self->attributes;
        }
        ++self->elements;
        ExpatNode* raw = node.get();
        if (self->stack.empty()) {
            self->root = std::move(node);
        } else {
            self->stack.back()->children.push_back(std::move(node));
        }
        self->stack.push_back(raw);
    }
    static void End(void* data, const XML_Char*) { static_cast<ExpatBuilder*>(data)->stack.pop_back(); }
    static void Text(void* data, const XML_Char* text, int length) {
        auto* self = static_cast<ExpatBuilder*>(data);
        if (!self->stack.empty()) self->stack.back()->text.append(text, static_cast<std::size_t>(length));
    }
};

void CountOurs(const quarvel::TXMLNode& root, std::uint64_t& elements, std::uint64_t& attributes) {
    std::vector<const quarvel::TXMLNode*> pending{&root};
    while (!pending.empty()) {
        const quarvel::TXMLNode* node = pending.back();
        pending.pop_back();
        ++elements;
        attributes += static_cast<std::uint64_t>(node->Properties().Count());
        for (int i = 0; i < node->ChildCount(); ++i) pending.push_back(node->Child(i));
    }
}

void CountPugi(const pugi::xml_node& root, std::uint64_t& elements, std::uint64_t& attributes) {
    std::vector<pugi::xml_node> pending{root};
    while (!pending.empty()) {
        const pugi::xml_node node = pending.back();
        pending.pop_back();
        ++elements;
        for (auto attribute = node.first_attribute(); attribute; attribute = attribute.next_attribute()) ++attributes;
        for (auto child = node.first_child(); child; child = child.next_sibling()) {
            if (child.type() == pugi::node_element) pending.push_back(child);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : 100;
    auto start = Clock::now();
    const std::string text = MakeScene(megabytes);
    const double write_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double text_mb = static_cast<double>(text.size()) / 1e6;
    std::printf("scene text: %.1f MB, written by TXMLWriter in %.2f s (%.0f MB/s)\n\n", text_mb, write_seconds,
                text_mb / write_seconds);

    struct Contender {
        const char* name;
        std::function<void(std::string&, std::uint64_t&, std::uint64_t&)> parse;
    };
    const Contender contenders[] = {
        {"quarvel TXMLStringReader",
         [](std::string& copy, std::uint64_t& elements, std::uint64_t& attributes) {
             quarvel::TXMLStringReader reader(std::move(copy));
             const auto root = reader.GetRootNode();
             CountOurs(*root, elements, attributes);
         }},
        // The tokenizer alone, and with every attribute value read as a
        // number as the scene reader does: what the tree building costs on top.
        {"quarvel TXMLScanner tokens",
         [](std::string& copy, std::uint64_t& elements, std::uint64_t& attributes) {
             ScanTokens(std::move(copy), false, elements, attributes);
         }},
        {"quarvel tokens + numbers",
         [](std::string& copy, std::uint64_t& elements, std::uint64_t& attributes) {
             ScanTokens(std::move(copy), true, elements, attributes);
         }},
        {"pugixml DOM (in place)",
         [](std::string& copy, std::uint64_t& elements, std::uint64_t& attributes) {
             pugi::xml_document document;
             const auto result = document.load_buffer_inplace(copy.data(), copy.size());
             if (!result) throw std::runtime_error(result.description());
             CountPugi(document.document_element(), elements, attributes);
         }},
        {"pugixml DOM (own copy)",
         [](std::string& copy, std::uint64_t& elements, std::uint64_t& attributes) {
             pugi::xml_document document;
             const auto result = document.load_buffer(copy.data(), copy.size());
             std::string().swap(copy);  // only its copy is needed now, as with the moved text of ours
             if (!result) throw std::runtime_error(result.description());
             CountPugi(document.document_element(), elements, attributes);
         }},
        {"expat + tree",
         [](std::string& copy, std::uint64_t& elements, std::uint64_t& attributes) {
             ExpatBuilder builder;
             XML_Parser parser = XML_ParserCreate(nullptr);
             XML_SetUserData(parser, &builder);
             XML_SetElementHandler(parser, ExpatBuilder::Start, ExpatBuilder::End);
             XML_SetCharacterDataHandler(parser, ExpatBuilder::Text);
             const bool ok = XML_Parse(parser, copy.data(), static_cast<int>(copy.size()), 1) == XML_STATUS_OK;
             const std::string message = ok ? "" : XML_ErrorString(XML_GetErrorCode(parser));
             XML_ParserFree(parser);
             if (!ok) throw std::runtime_error(message);
             elements = builder.elements;
             attributes = builder.attributes;
         }},
    };

    if (argc > 2) {
        for (const Contender& contender : contenders) {
            if (std::strncmp(contender.name, argv[2], std::strlen(argv[2])) != 0) continue;
            std::string copy = text;
            std::uint64_t elements = 0, attributes = 0;
            start = Clock::now();
            contender.parse(copy, elements, attributes);
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            std::printf("%s: %.3f s, %.1f MB/s, %" PRIu64 " elements\n", contender.name, seconds, text_mb / seconds,
                        elements);
        }
        return 0;
    }
    std::printf("%-28s %10s %10s %14s %10s %12s %12s\n", "parser", "seconds", "MB/s", "peak growth MB", "x text",
                "elements", "attributes");
    for (const Contender& contender : contenders) {
        // The best of three runs: the machine may be shared.
        Result r = RunInChild(text, contender.parse);
        for (int run = 1; run < 3 && r.ok; ++run) {
            const Result again = RunInChild(text, contender.parse);
            r.seconds = std::min(r.seconds, again.seconds);
            r.peak_growth_kb = std::max(r.peak_growth_kb, again.peak_growth_kb);
            r.ok = again.ok;
        }
        if (!r.ok) {
            std::printf("%-28s failed\n", contender.name);
            continue;
        }
        const double growth_mb = static_cast<double>(r.peak_growth_kb) * 1024 / 1e6;
        std::printf("%-28s %10.3f %10.1f %14.1f %10.2f %12" PRIu64 " %12" PRIu64 "\n", contender.name, r.seconds,
                    text_mb / r.seconds, growth_mb, (text_mb + growth_mb) / text_mb, r.elements, r.attributes);
    }
    std::printf("\nseconds and MB/s: the best of three runs of the parse and tree building (counting the tree\n"
                "afterwards included for all; the tokens lines build no tree);\n"
                "peak growth: the peak resident size during that, over the size with the text already in memory.\n");
    return 0;
}
