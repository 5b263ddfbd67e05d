// Arbitrary bytes through the string reader: a tree or an error with a
// message, nothing else; the tree is walked, written again with the XML
// writer and read back. The writer either refuses a character that XML cannot
// carry (and the tree holds one) or writes a document that reads back as the
// same tree.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "same_tree.h"
#include "xml/xml_reader.h"
#include "xml/xml_writer.h"

namespace {

using quarvel::TXMLNode;

bool Unwritable(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 && byte != '\t' && byte != '\n' && byte != '\r') return true;
    }
    return false;
}

// Reads the typed forms of every attribute, which succeed or fail with a message.
void WalkTree(const TXMLNode& root) {
    std::vector<const TXMLNode*> pending{&root};
    while (!pending.empty()) {
        const TXMLNode* node = pending.back();
        pending.pop_back();
        const quarvel::TStringDictionary& properties = node->Properties();
        for (int i = 0; i < properties.Count(); ++i) {
            const std::string& key = properties.Key(i);
            if (properties.Value(i) != node->GetProperty(key)) __builtin_trap();
            node->GetPropertyAsBoolean(key);
            try {
                node->GetPropertyAsInteger(key);
            } catch (const quarvel::Error&) {
            }
            try {
                node->GetPropertyAsFloat(key);
            } catch (const quarvel::Error&) {
            }
        }
        for (int i = 0; i < node->ChildCount(); ++i) pending.push_back(node->Child(i));
    }
}

// Whether the tree holds a value or a text that XML cannot carry.
bool HoldsUnwritable(const TXMLNode& root) {
    std::vector<const TXMLNode*> pending{&root};
    while (!pending.empty()) {
        const TXMLNode* node = pending.back();
        pending.pop_back();
        if (Unwritable(node->Text())) return true;
        for (int i = 0; i < node->Properties().Count(); ++i) {
            if (Unwritable(node->Properties().Value(i))) return true;
        }
        for (int i = 0; i < node->ChildCount(); ++i) pending.push_back(node->Child(i));
    }
    return false;
}

// The tree as a document: attributes in their order, then the children, then
// the text, which thus reads back as it was (the blanks before the first
// child make no text run).
std::string WriteTree(const TXMLNode& root) {
    quarvel::TXMLStringWriter writer;
    writer.WriteDeclaration = false;
    struct Open {
        const TXMLNode* node;
        int next;  // the next child to write
    };
    std::vector<Open> open;
    const auto start = [&](const TXMLNode& node) {
        writer.OpenTag(node.Name());
        for (int i = 0; i < node.Properties().Count(); ++i) {
            writer.AddProperty(node.Properties().Key(i), node.Properties().Value(i));
        }
        open.push_back({&node, 0});
    };
    start(root);
    while (!open.empty()) {
        Open& top = open.back();
        if (top.next < top.node->ChildCount()) {
            start(*top.node->Child(top.next++));
            continue;
        }
        writer.AddText(top.node->Text());
        writer.CloseTag(top.node->Name());
        open.pop_back();
    }
    return writer.GetText();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<TXMLNode> root;
    try {
        quarvel::TXMLStringReader reader(std::string(reinterpret_cast<const char*>(data), size));
        root = reader.GetRootNode();
    } catch (const quarvel::Error&) {
        return 0;
    }
    if (!root) return 0;
    WalkTree(*root);

    std::string document;
    try {
        document = WriteTree(*root);
    } catch (const quarvel::Error& e) {
        const std::string_view message = e.what();
        if (!HoldsUnwritable(*root) || message.find("cannot be written in XML") == std::string_view::npos) {
            __builtin_trap();
        }
        return 0;
    }
    if (HoldsUnwritable(*root)) __builtin_trap();
    try {
        quarvel::TXMLStringReader again(document);
        const auto copy = again.GetRootNode();
        if (!copy || !fuzz_support::SameTree(*root, *copy, fuzz_support::Positions::Ignored)) __builtin_trap();
    } catch (const quarvel::Error&) {
        __builtin_trap();
    }
    return 0;
}
