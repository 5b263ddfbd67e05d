#include "xml/xml_reader.h"

#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>

#include "platform/error.h"
#include "platform/strings.h"
#include "xml/node_store.h"

namespace quarvel {

using xml_detail::DictionaryEntry;
using xml_detail::NodeStore;

namespace {

constexpr int kTokensPerProgress = 32;
constexpr std::size_t kLinearAttributes = 11;

// One reference from "&" to ";" inclusive.
void AppendEntity(std::string& out, std::string_view reference) {
    if (reference == "&amp;") {
        out += '&';
    } else if (reference == "&lt;") {
        out += '<';
    } else if (reference == "&gt;") {
        out += '>';
    } else if (reference == "&quot;") {
        out += '"';
    } else if (reference == "&apos;") {
        out += '\'';
    } else {
        out += reference;
    }
}

void AppendDecoded(std::string& out, std::string_view text) {
    std::size_t pending = std::string_view::npos;  // start of the reference being collected
    std::size_t run = 0;                           // start of the plain characters not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '&') {
            // A new "&" gives up the reference collected so far, unchanged.
            out.append(text.data() + run, i - run);
            run = pending = i;
        } else if (c == ';' && pending != std::string_view::npos) {
            out.append(text.data() + run, pending - run);
            AppendEntity(out, text.substr(pending, i + 1 - pending));
            run = i + 1;
            pending = std::string_view::npos;
        }
    }
    out.append(text.data() + run, text.size() - run);
}

std::int32_t Clamp32(std::size_t value) {
    return value > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())
               ? std::numeric_limits<std::int32_t>::max()
               : static_cast<std::int32_t>(value);
}

[[noreturn]] void FailNoOpenElement() { throw Error(Format("List index out of bounds (%d)", -1)); }

// Names and values are mostly a few bytes long: a plain loop beats a library call.
bool SameBytes(const char* a, const char* b, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

bool HoldsAmpersand(std::string_view text) {
    for (const char c : text) {
        if (c == '&') return true;
    }
    return false;
}

}  // namespace

std::string DecodeEntities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendDecoded(out, text);
    return out;
}

TXMLParser::TXMLParser(TXMLScanner& scanner) : scanner_(scanner) {}

TXMLParser::~TXMLParser() = default;

std::unique_ptr<TXMLNode> TXMLParser::Parse() {
    // The store holds the whole tree; it goes to the root once there is one.
    auto owned_store = std::make_unique<NodeStore>();
    NodeStore* const store = owned_store.get();
    store->Document = scanner_.SharedText();
    std::unique_ptr<TXMLNode> root;

    struct OpenElement {
        TXMLNode* node;
        std::size_t first_child;  // in children
    };
    std::vector<OpenElement> stack;
    // The children of all open elements, innermost last: an element's children
    // move into one array of the store when it closes.
    std::vector<TXMLNode*> children;
    // The attributes of the innermost open element until its start tag is over.
    std::vector<DictionaryEntry> attributes;
    std::unordered_map<std::uint32_t, std::uint32_t> attribute_slots;  // key -> index, for long lists
    std::uint32_t current_key = 0;
    std::string lowered;
    std::string decoded;

    // Names repeat all the time: the recent ones are found again by their bytes
    // in the text, without lowercasing and hashing them anew.
    struct RecentName {
        const char* data = nullptr;
        std::size_t size = 0;
        std::uint32_t id = 0;
    };
    std::array<RecentName, 64> recent_names{};
    auto intern_lowered = [&](std::string_view text) {
        const std::size_t slot =
            text.empty() ? 0
                         : (text.size() * 7 + static_cast<unsigned char>(text.front()) * 3 +
                            static_cast<unsigned char>(text.back())) & (recent_names.size() - 1);
        RecentName& recent = recent_names[slot];
        if (recent.data && recent.size == text.size() && SameBytes(recent.data, text.data(), text.size())) {
            return recent.id;
        }
        lowered.assign(text);
        for (char& c : lowered) c = LowerAscii(c);
        const std::uint32_t id = store->Intern(lowered);
        recent = {text.data(), text.size(), id};
        return id;
    };
    auto finish_start_tag = [&] {
        if (attributes.empty()) return;
        auto* entries = store->AllocateArray<DictionaryEntry>(attributes.size());
        std::memcpy(static_cast<void*>(entries), attributes.data(), attributes.size() * sizeof(DictionaryEntry));
        stack.back().node->properties_.Adopt(entries, static_cast<std::uint32_t>(attributes.size()));
        attributes.clear();
        attribute_slots.clear();
    };
    auto close_element = [&]() -> TXMLNode* {
        if (stack.empty()) FailNoOpenElement();
        finish_start_tag();
        const OpenElement element = stack.back();
        stack.pop_back();
        const std::size_t count = children.size() - element.first_child;
        if (count) {
            auto** array = store->AllocateArray<TXMLNode*>(count);
            std::memcpy(array, children.data() + element.first_child, count * sizeof(TXMLNode*));
            element.node->children_ = array;
            element.node->child_count_ = element.node->child_capacity_ = static_cast<std::uint32_t>(count);
            children.resize(element.first_child);
        }
        return element.node;
    };

    const std::int32_t total = Clamp32(scanner_.Text().size());
    int token_counter = 0;
    TToken token;
    for (;;) {
        scanner_.NextToken(token);
        if (token.Kind == EndOfInput) break;
        if (++token_counter == kTokensPerProgress) {
            token_counter = 0;
            if (OnParseProgress) OnParseProgress(token.Position, total);
        }
        switch (token.Kind) {
        case StartTag: {
            if (!stack.empty()) finish_start_tag();
            const std::string* name = &store->Name(intern_lowered(token.Text));
            TXMLNode* node;
            if (!stack.empty()) {
                node = new (store->Allocate(sizeof(TXMLNode))) TXMLNode(store, false, name, token.Position);
                children.push_back(node);
            } else if (!root) {
                root.reset(new TXMLNode(store, false, name, token.Position));
                root->properties_.owns_store_ = true;
                owned_store.release();
                node = root.get();
            } else {
                throw Error("Only 1 root node supported.");
            }
            stack.push_back({node, children.size()});
            break;
        }
        case AttributeName:
            current_key = intern_lowered(token.Text);
            break;
        case AttributeValue: {
            if (stack.empty()) FailNoOpenElement();
            DictionaryEntry entry;
            entry.key = current_key;
            entry.size = 0;
            if (token.Text.size() > 0x7FFFFFFFu || HoldsAmpersand(token.Text)) {
                decoded.clear();
                AppendDecoded(decoded, token.Text);
                entry.text = store->NewText(decoded);
                entry.key |= DictionaryEntry::kHasText;
            } else {
                // Most values need no decoding: they stay where they are in the text.
                entry.bytes = token.Text.data();
                entry.size = static_cast<std::uint32_t>(token.Text.size());
            }
            // A repeated attribute replaces the earlier value.
            std::size_t slot = attributes.size();
            if (attributes.size() <= kLinearAttributes) {
                for (std::size_t i = 0; i < attributes.size(); ++i) {
                    if (attributes[i].KeyId() == current_key) slot = i;
                }
            } else {
                if (attribute_slots.empty()) {
                    for (std::size_t i = 0; i < attributes.size(); ++i) {
                        attribute_slots.emplace(attributes[i].KeyId(), static_cast<std::uint32_t>(i));
                    }
                }
                const auto hit = attribute_slots.find(current_key);
                if (hit != attribute_slots.end()) slot = hit->second;
            }
            if (slot < attributes.size()) {
                attributes[slot] = entry;
            } else {
                if (!attribute_slots.empty()) attribute_slots.emplace(current_key, static_cast<std::uint32_t>(slot));
                attributes.push_back(entry);
            }
            break;
        }
        case TextToken:
            if (stack.empty()) throw Error("Unexpected text encountered outside root node.");
            decoded.clear();
            AppendDecoded(decoded, token.Text);
            stack.back().node->AppendText(decoded);
            break;
        case EndTag: {
            const TXMLNode* node = close_element();
            if (!token.Text.empty() && !SameText(token.Text, node->Name())) {
                lowered = LowerAscii(token.Text);
                throw Error("Opening tag \"" + node->Name() + "\" doesn't mach closing tag \"" + lowered + "\" (" +
                            std::to_string(token.Line) + "," + std::to_string(token.Column) + ")");
            }
            break;
        }
        case EmptyElementEnd:
            close_element();
            break;
        default:
            throw Error("Unexpected token.");
        }
    }
    if (!stack.empty()) throw Error("Closing tag missing for opening tag " + stack.back().node->Name());
    return root;
}

TXMLReader::TXMLReader(Stream& source) : source_(&source) {}

TXMLReader::~TXMLReader() = default;

std::string TXMLReader::TakeText() {
    std::string text;
    if (!source_) return text;
    const std::int64_t size = source_->Size();
    if (size <= 0) return text;
    text.resize(static_cast<std::size_t>(size));
    source_->SetPosition(0);
    source_->ReadBuffer(text.data(), text.size());
    return text;
}

std::unique_ptr<TXMLNode> TXMLReader::GetRootNode() {
    // The text goes to the tree (its values refer to it), so it is parsed once.
    if (handed_out_) throw Error("The XML text was already parsed.");
    std::string text = TakeText();
    if (text.empty()) throw Error("Could not read rootnode from xml: no data available.");
    handed_out_ = true;

    TrimInPlace(text);  // the text is not copied

    TXMLScanner scanner(std::move(text));
    TXMLParser parser(scanner);
    if (OnParseProgress) {
        parser.OnParseProgress = [this](std::int32_t position, std::int32_t total) {
            if (OnParseProgress) OnParseProgress(position, total);
        };
    }
    return parser.Parse();
}

TXMLStringReader::TXMLStringReader(std::string text) : text_(std::move(text)) {}

TXMLStringReader::~TXMLStringReader() = default;

std::string TXMLStringReader::TakeText() { return std::move(text_); }

}  // namespace quarvel
