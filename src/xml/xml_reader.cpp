#include "xml/xml_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>

#include "platform/bytes.h"
#include "platform/error.h"
#include "platform/strings.h"
#include "platform/threads.h"
#include "xml/node_store.h"

namespace quarvel {

using xml_detail::DictionaryEntry;
using xml_detail::NodeStore;

namespace {

constexpr int kTokensPerProgress = 32;

// Below this a text is scanned on one thread: the pieces would cost more
// than they save. A piece's tokens take some ten times its bytes.
constexpr std::size_t kPiecesFrom = 4u << 20;
constexpr std::size_t kPieceBytes = 256u << 10;
// The parse on this thread, not the scan, sets the pace: two or three workers
// keep it fed. More only wait, every wake-up reaches all of them, and the
// tokens they hold ready (ten times their text) are further out of the cache
// when the parse reaches them: all 15 workers of a 15-core machine read the
// bench answer in 0.43 s, three in 0.38 s.
constexpr int kMostScanners = 3;
// Workers that also build values from their pieces (TXMLContentHandler::
// PieceBuilder) leave this thread less to do, and more of them keep it fed:
// beyond eight the bench answer reads no faster. Their pieces are smaller:
// every worker holds up to two pieces' tokens and values, at 256 KB some
// 3 MB each, and the eight at 128 KB read as fast.
constexpr int kMostBuilders = 8;
constexpr std::size_t kBuiltPieceBytes = 128u << 10;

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

[[noreturn]] void FailNoOpenElement() { throw Error(Format("List index out of bounds (%d)", -1)); }

// Whether two names of the text are spelt alike. Names are mostly a few bytes
// long: up to eight of them are compared as one word wherever eight bytes lie
// before the text's end, else one by one (a library call costs more).
bool SameName(const char* a, const char* b, std::size_t size, const char* end) {
    if constexpr (std::endian::native == std::endian::little) {
        if (size <= 8 && end - a >= 8 && end - b >= 8) {
            std::uint64_t x;
            std::uint64_t y;
            std::memcpy(&x, a, 8);
            std::memcpy(&y, b, 8);
            const std::uint64_t mask = size == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * size)) - 1;
            return ((x ^ y) & mask) == 0;
        }
    }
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

// The entry of an attribute value. Most values need no decoding: they stay
// where they are in the text. One with a reference (or one too long for the
// entry's size) is decoded into a text of the store; decoded is scratch.
inline QUARVEL_INLINE DictionaryEntry ValueEntry(NodeStore& store, std::uint32_t key, std::string_view value,
                                                 std::string& decoded) {
    DictionaryEntry entry;
    entry.key = key;
    entry.size = 0;
    if (value.size() > 0x7FFFFFFFu || HoldsAmpersand(value)) {
        decoded.clear();
        AppendDecoded(decoded, value);
        entry.text = store.NewText(decoded);
        entry.key |= DictionaryEntry::kHasText;
    } else {
        entry.bytes = value.data();
        entry.size = static_cast<std::uint32_t>(value.size());
    }
    return entry;
}

[[noreturn]] void FailTagMismatch(const std::string& open, const TToken& closing) {
    throw Error("Opening tag \"" + open + "\" doesn't mach closing tag \"" + LowerAscii(closing.Text) + "\" (" +
                std::to_string(closing.Line) + "," + std::to_string(closing.Column) + ")");
}

// The attributes of the start tag being read, in the order of their first
// appearance. A repeated attribute (the same key: names are numbered after
// lowercasing, so any letter case) replaces the earlier value in its place.
//
// Key numbers are small: a key whose bit (its number modulo 64) no earlier key
// of the tag has set is certainly new, so most tags never search. Otherwise a
// short list is searched from the front, and a longer one through a map from
// key to index, made at its first search and kept from then on.
class TagAttributes {
public:
    inline QUARVEL_INLINE void Set(const DictionaryEntry& entry, xml_detail::ScannedNumber number) {
        const std::uint32_t key = entry.KeyId();
        const std::uint64_t bit = std::uint64_t{1} << (key & 63);
        const bool maybeRepeated = (keysSeen_ & bit) != 0;
        keysSeen_ |= bit;
        if (maybeRepeated) {
            const std::size_t slot = Find(key);
            if (slot < entries_.size()) {
                entries_[slot] = entry;
                numbers_[slot] = number;
                return;
            }
        }
        if (!slots_.empty()) slots_.emplace(key, static_cast<std::uint32_t>(entries_.size()));
        entries_.push_back(entry);
        numbers_.push_back(number);
    }

    DictionaryEntry* Entries() { return entries_.data(); }
    const xml_detail::ScannedNumber* Numbers() const { return numbers_.data(); }
    std::uint32_t Count() const { return static_cast<std::uint32_t>(entries_.size()); }

    // Ready for the next start tag.
    void Clear() {
        entries_.clear();
        numbers_.clear();
        slots_.clear();
        keysSeen_ = 0;
    }

private:
    // The index of key's entry, or the entry count when there is none.
    std::size_t Find(std::uint32_t key) {
        if (entries_.size() <= kLinearAttributes) {
            for (std::size_t i = 0; i < entries_.size(); ++i) {
                if (entries_[i].KeyId() == key) return i;
            }
            return entries_.size();
        }
        if (slots_.empty()) {
            for (std::size_t i = 0; i < entries_.size(); ++i) {
                slots_.emplace(entries_[i].KeyId(), static_cast<std::uint32_t>(i));
            }
        }
        const auto hit = slots_.find(key);
        return hit != slots_.end() ? hit->second : entries_.size();
    }

    std::vector<DictionaryEntry> entries_;
    std::vector<xml_detail::ScannedNumber> numbers_;  // one for each entry
    std::unordered_map<std::uint32_t, std::uint32_t> slots_;  // key -> index; empty until a long list searches
    std::uint64_t keysSeen_ = 0;  // a bit per key number modulo 64
};

// The name numbers of element and attribute names, lowercased. Names repeat all
// the time: the recent ones are found again by their bytes in the text, without
// lowercasing and hashing them anew.
class RecentNames {
public:
    RecentNames(NodeStore& store, std::string_view text) : store_(store), textEnd_(text.data() + text.size()) {}

    // name lies in the text.
    inline QUARVEL_INLINE std::uint32_t Intern(std::string_view name) {
        const std::size_t slot = name.empty() ? 0
                                              : (name.size() * 7 + static_cast<unsigned char>(name.front()) * 3 +
                                                 static_cast<unsigned char>(name.back())) & (recent_.size() - 1);
        Recent& recent = recent_[slot];
        if (recent.data && recent.size == name.size() && SameName(recent.data, name.data(), name.size(), textEnd_)) {
            return recent.id;
        }
        lowered_.assign(name);
        for (char& c : lowered_) c = LowerAscii(c);
        const std::uint32_t id = store_.Intern(lowered_);
        recent = {name.data(), name.size(), id};
        return id;
    }

private:
    struct Recent {
        const char* data = nullptr;
        std::size_t size = 0;
        std::uint32_t id = 0;
    };

    NodeStore& store_;
    const char* const textEnd_;
    std::array<Recent, 64> recent_{};
    std::string lowered_;
};

}  // namespace

std::string DecodeEntities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendDecoded(out, text);
    return out;
}

namespace xml_detail {

// Builds the node tree from the parser's events. The tree lives in one store,
// which goes to the root once there is one.
class TreeBuilder : public TXMLContentHandler {
public:
    TreeBuilder() : ownedStore_(std::make_unique<NodeStore>()), store_(ownedStore_.get()) {}

    NodeStore& Store() { return *store_; }
    std::unique_ptr<TXMLNode> TakeRoot() { return std::move(root_); }

    void StartElement(const TXMLStartTag& tag) override {
        TXMLNode* node;
        if (!stack_.empty()) {
            node = new (store_->Allocate(sizeof(TXMLNode))) TXMLNode(*store_, tag.name_, tag.position_);
            children_.push_back(node);
        } else {
            // The parser admits one root only; it takes the store over.
            root_.reset(new TXMLNode(std::move(ownedStore_), tag.name_, tag.position_));
            node = root_.get();
        }
        const TStringDictionary& attributes = tag.properties_;
        if (attributes.count_ > 0) {
            auto* entries = store_->AllocateArray<DictionaryEntry>(attributes.count_);
            std::memcpy(static_cast<void*>(entries), attributes.entries_, attributes.count_ * sizeof(DictionaryEntry));
            node->properties_.Adopt(entries, attributes.count_);
        }
        stack_.push_back({node, children_.size()});
    }

    void Characters(std::string_view text) override { stack_.back().node->AppendText(text); }

    // The element's children move into one array of the store.
    void EndElement() override {
        const OpenElement element = stack_.back();
        stack_.pop_back();
        const std::size_t count = children_.size() - element.firstChild;
        if (count == 0) return;
        auto** array = store_->AllocateArray<TXMLNode*>(count);
        std::memcpy(array, children_.data() + element.firstChild, count * sizeof(TXMLNode*));
        element.node->children_ = array;
        element.node->childCount_ = element.node->childCapacity_ = static_cast<std::uint32_t>(count);
        children_.resize(element.firstChild);
    }

private:
    struct OpenElement {
        TXMLNode* node;
        std::size_t firstChild;  // in children_
    };

    std::unique_ptr<NodeStore> ownedStore_;  // until the root takes it
    NodeStore* store_;  // the tree's, wherever it is owned
    std::unique_ptr<TXMLNode> root_;
    std::vector<OpenElement> stack_;
    // The children of all open elements, innermost last.
    std::vector<TXMLNode*> children_;
};

}  // namespace xml_detail

std::size_t TXMLContentHandler::TakeRun(const TPieceValues&, std::size_t) { return 0; }

TXMLParser::TXMLParser(TXMLScanner& scanner) : scanner_(scanner) {}

TXMLParser::~TXMLParser() = default;

std::unique_ptr<TXMLNode> TXMLParser::Parse() {
    xml_detail::TreeBuilder builder;
    Run(builder.Store(), builder);
    return builder.TakeRoot();
}

void TXMLParser::Parse(TXMLContentHandler& handler) {
    NodeStore store;
    Run(store, handler);
}

void TXMLParser::Run(NodeStore& store, TXMLContentHandler& handler) {
    store.Document = scanner_.SharedText();

    // The names of the open elements, innermost last.
    std::vector<const std::string*> open;
    bool had_root = false;
    // The start tag being read: its attributes are complete at the next token
    // that is not one of them, and only then does the handler get it.
    bool start_pending = false;
    std::int32_t start_position = 0;
    TagAttributes attributes;
    std::uint32_t current_key = 0;
    RecentNames names(store, scanner_.Text());
    std::string decoded;

    auto finish_start_tag = [&] {
        if (!start_pending) return;
        start_pending = false;
        TXMLStartTag tag(store, open.back(), start_position);
        tag.properties_.Adopt(attributes.Entries(), attributes.Count(), false);
        tag.numbers_ = attributes.Numbers();
        handler.StartElement(tag);
        attributes.Clear();
    };
    auto close_element = [&]() -> const std::string& {
        if (open.empty()) FailNoOpenElement();
        finish_start_tag();
        const std::string* name = open.back();
        open.pop_back();
        return *name;
    };

    const std::int32_t total = Clamp32(scanner_.Text().size());
    int token_counter = 0;
    // Tokens come in batches: the scanner keeps its state in registers across a
    // batch rather than saving it after every token.
    constexpr int kBatch = 64;
    // The pieces' tokens are read where the workers left them.
    std::array<TToken, kBatch> buffer;
    const TToken* tokens = nullptr;
    int batch_size = 0;
    int next = 0;
    for (;;) {
        if (next == batch_size) {
            batch_size = scanner_.TakeTokens(tokens, buffer.data(), kBatch);
            next = 0;
            std::size_t run = 0;
            if (const TPieceValues* values = scanner_.TakenRun(run)) {
                // A run begins with a start tag: what came before is complete.
                finish_start_tag();
                const std::size_t taken = handler.TakeRun(*values, run);
                if (taken > 0) {
                    // The progress of the tokens taken as values: every
                    // 32nd of them, counting on from the tokens before.
                    if (OnParseProgress) {
                        for (auto i = static_cast<std::size_t>(kTokensPerProgress - 1 - token_counter); i < taken;
                             i += kTokensPerProgress) {
                            OnParseProgress(tokens[i].Position, total);
                        }
                    }
                    token_counter = static_cast<int>((token_counter + taken) % kTokensPerProgress);
                    scanner_.PassTaken(taken);
                    batch_size = next = 0;
                    continue;
                }
            }
        }
        const TToken& token = tokens[next++];
        if (token.Kind == EndOfInput) break;
        if (++token_counter == kTokensPerProgress) {
            token_counter = 0;
            if (OnParseProgress) OnParseProgress(token.Position, total);
        }
        switch (token.Kind) {
        case StartTag: {
            finish_start_tag();
            const std::string* name = &store.Name(names.Intern(token.Text));
            if (open.empty()) {
                if (had_root) throw Error("Only 1 root node supported.");
                had_root = true;
            }
            open.push_back(name);
            start_pending = true;
            start_position = token.Position;
            break;
        }
        case AttributeName:
            current_key = names.Intern(token.Text);
            break;
        case AttributeValue:
            if (open.empty()) FailNoOpenElement();
            attributes.Set(ValueEntry(store, current_key, token.Text, decoded), {token.Number, token.HasNumber});
            break;
        case TextToken:
            if (open.empty()) throw Error("Unexpected text encountered outside root node.");
            finish_start_tag();
            decoded.clear();
            AppendDecoded(decoded, token.Text);
            handler.Characters(decoded);
            break;
        case EndTag: {
            const std::string& name = close_element();
            if (!token.Text.empty() && !SameText(token.Text, name)) {
                TToken located = token;
                scanner_.Locate(located);
                FailTagMismatch(name, located);
            }
            handler.EndElement();
            break;
        }
        case EmptyElementEnd:
            close_element();
            handler.EndElement();
            break;
        default:
            throw Error("Unexpected token.");
        }
    }
    if (!open.empty()) throw Error("Closing tag missing for opening tag " + *open.back());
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

void TXMLReader::ParseText(const std::function<void(TXMLParser&)>& parse, const TPieceBuilder* builder) {
    // The text goes to the tree (its values refer to it), so it is parsed once.
    if (handedOut_) throw Error("The XML text was already parsed.");
    std::string text = TakeText();
    if (text.empty()) throw Error("Could not read rootnode from xml: no data available.");
    handedOut_ = true;

    TrimInPlace(text);  // the text is not copied

    TXMLScanner scanner(std::move(text));
    const int most = builder != nullptr ? kMostBuilders : kMostScanners;
    const int workers = std::min(Jobs > 0 ? Jobs : HardwareThreads(), most);
    if (PieceBytes > 0 || scanner.Text().size() >= kPiecesFrom) {
        // On one thread, pieces pay only where values are built from them.
        const std::size_t piece_bytes =
            PieceBytes > 0 ? PieceBytes : builder != nullptr ? kBuiltPieceBytes : kPieceBytes;
        if (workers > 1) {
            scanner.ScanInPieces(workers, piece_bytes, builder);
        } else if (builder != nullptr) {
            scanner.ScanInPieces(0, piece_bytes, builder);
        }
    }
    TXMLParser parser(scanner);
    if (OnParseProgress) {
        parser.OnParseProgress = [this](std::int32_t position, std::int32_t total) {
            if (OnParseProgress) OnParseProgress(position, total);
        };
    }
    parse(parser);
}

std::unique_ptr<TXMLNode> TXMLReader::GetRootNode() {
    std::unique_ptr<TXMLNode> root;
    ParseText([&root](TXMLParser& parser) { root = parser.Parse(); }, nullptr);
    return root;
}

void TXMLReader::ReadContent(TXMLContentHandler& handler) {
    ParseText([&handler](TXMLParser& parser) { parser.Parse(handler); }, handler.PieceBuilder());
}

TXMLStringReader::TXMLStringReader(std::string text) : text_(std::move(text)) {}

TXMLStringReader::~TXMLStringReader() = default;

std::string TXMLStringReader::TakeText() { return std::move(text_); }

}  // namespace quarvel
