// The report's JSON: compact, one line, safe inside a script element.
#include <algorithm>
#include <cstdio>

#include "platform/error.h"
#include "platform/strings.h"
#include "report/report_page.h"

namespace quarvel::report {

namespace {

// Builds the text piece by piece. It does not check the structure: the caller must match each Open
// with its Close and follow each Key with exactly one value.
class TJson {
public:
    std::string text;

    // The name is written without escaping, so it must be plain text with no quotes or
    // backslashes. Setting fresh_ after the colon keeps the value from getting a comma in front.
    TJson& Key(const char* name) {
        Comma();
        text += '"';
        text += name;
        text += "\":";
        fresh_ = true;
        return *this;
    }
    void Open(char bracket) {
        Comma();
        text += bracket;
        fresh_ = true;
    }
    // Clearing fresh_ matters for an empty list: after "[" it is still true, and without this the
    // next member would follow "[]" with no comma.
    void Close(char bracket) {
        text += bracket;
        fresh_ = false;
    }
    void String(const std::string& value);
    void Number(std::int64_t value) {
        Comma();
        text += std::to_string(value);
    }
    void Unsigned(std::uint64_t value) {
        Comma();
        text += std::to_string(value);
    }
    void Bool(bool value) {
        Comma();
        text += value ? "true" : "false";
    }
    void Null() {
        Comma();
        text += "null";
    }
    void StringOrNull(bool present, const std::string& value) {
        if (present) {
            String(value);
        } else {
            Null();
        }
    }

private:
    // Called before each key, value and opening bracket. fresh_ is true at the start of the text,
    // after an opening bracket and after a key, the places where no comma may stand.
    void Comma() {
        if (!fresh_) text += ',';
        fresh_ = false;
    }
    bool fresh_ = true;
};

void TJson::String(const std::string& value) {
    Comma();
    text += '"';
    const auto escape = [this](std::uint32_t point) {
        // Six characters and the terminating zero fit, since the points passed in have at most
        // four hex digits.
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(point));
        text += buffer;
    };
    for (std::size_t at = 0; at < value.size();) {
        const auto c = static_cast<unsigned char>(value[at]);
        const std::size_t length = Utf8Length(value, at);
        if (length == 0) {
            escape(c);  // not UTF-8: the byte as a Latin-1 character
            ++at;
        } else if (length > 1) {
            // U+2028 and U+2029 end a line in older script parsers.
            if (length == 3 && c == 0xe2 && value[at + 1] == '\x80' && (value[at + 2] == '\xa8' || value[at + 2] == '\xa9')) {
                escape(value[at + 2] == '\xa8' ? 0x2028 : 0x2029);
            } else {
                text.append(value, at, length);
            }
            at += length;
        } else {
            if (c == '"' || c == '\\') {
                text += '\\';
                text += static_cast<char>(c);
            } else if (c < 0x20 || c == 0x7f || c == '<' || c == '>' || c == '&') {
                escape(c);
            } else {
                text += static_cast<char>(c);
            }
            ++at;
        }
    }
    text += '"';
}

const char* ModeName(TReportMode mode) {
    switch (mode) {
        case TReportMode::Plan: return "plan";
        case TReportMode::Diff: return "diff";
        case TReportMode::Package: break;
    }
    return "package";
}

const char* SeverityName(TSeverity severity) {
    switch (severity) {
        case TSeverity::Error: return "error";
        case TSeverity::Notice: return "notice";
        case TSeverity::Warning: break;
    }
    return "warning";
}

// The order of the tests matters: the channel count means something only after the header was
// read, and AlphaOpaque only after a decode. A four-channel image with too many pixels to decode
// is therefore "unknown", not "used".
const char* AlphaName(const TImageInfo& image) {
    if (!image.HeaderRead) return "";
    if (image.Channels != 2 && image.Channels != 4) return "none";
    if (!image.Decoded) return "unknown";
    return image.AlphaOpaque ? "opaque" : "used";
}

// Gives the saving in whole percent. Doubling, adding 1 and halving rounds to the nearest: 1000
// bytes packed to 333 give 133.4, then 134.4, then 67.2, so 67. The doubles also keep the
// difference from wrapping when the packed size is the larger.
int Saved(std::uint64_t size, std::uint64_t compressed) {
    if (size == 0) return 0;
    return static_cast<int>((200 * (static_cast<double>(size) - static_cast<double>(compressed)) / static_cast<double>(size) + 1) / 2);
}

// problemsOf runs parallel to the report's entries, and index is the position of e in both.
void WriteEntry(TJson& json, const TReportEntry& e, const std::vector<std::vector<std::size_t>>& problemsOf,
                std::size_t index) {
    json.Open('{');
    json.Key("name").String(e.Name);
    json.Key("source").StringOrNull(!e.Source.empty(), e.Source);
    json.Key("sceneDocument").Bool(e.IsSceneDocument);
    json.Key("missing").Bool(e.Missing);
    json.Key("size").Unsigned(e.Size);
    if (e.Packed) {
        json.Key("compressedSize").Unsigned(e.CompressedSize);
        json.Key("method").String(e.Method);
        json.Key("crc32").Unsigned(e.Crc);
    } else {
        // Null tells a reader that there is no such value, which a 0 could not. The keys are
        // written either way, so entries of both sorts have the same members.
        json.Key("compressedSize").Null();
        json.Key("method").Null();
        json.Key("crc32").Null();
    }
    json.Key("format").String(e.Image.Format);
    if (e.Image.HeaderRead) {
        json.Key("width").Number(e.Image.Width);
        json.Key("height").Number(e.Image.Height);
    } else {
        json.Key("width").Null();
        json.Key("height").Null();
    }
    json.Key("alpha").String(AlphaName(e.Image));
    json.Key("materials").Open('[');
    for (const std::string& material : e.Materials) json.String(material);
    json.Close(']');
    json.Key("thumbnail").StringOrNull(!e.Image.Thumbnail.empty(), "data:" + e.Image.ThumbnailType + ";base64," + Base64(e.Image.Thumbnail));
    json.Key("problems").Open('[');
    for (std::size_t p : problemsOf[index]) json.Unsigned(p);
    json.Close(']');
    // Change is set by a comparison of two reports, so these members are absent from an ordinary
    // report. For an added entry oldName is null.
    if (!e.Change.empty()) {
        json.Key("change").String(e.Change);
        json.Key("oldName").StringOrNull(!e.OldName.empty(), e.OldName);
        json.Key("oldSize").Unsigned(e.OldSize);
        json.Key("oldCompressedSize").Unsigned(e.OldCompressedSize);
    }
    json.Close('}');
}

}  // namespace

std::string Base64(const std::string& bytes) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // This is the exact final length, as an incomplete group still takes four characters: 4 bytes
    // give (4 + 2) / 3 * 4 = 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - at);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k)
            group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[at + k]) : 0u);
        // The n bytes of a group fill n + 1 digits, and the rest is padding. A single byte 4d
        // makes the group 4d0000, whose first two six-bit parts are 19 and 16, giving "TQ==".
        for (std::size_t k = 0; k < 4; ++k) text += k <= n ? kDigits[(group >> (18 - 6 * k)) & 63] : '=';
    }
    return text;
}

std::string ReportJson(const TReport& report) {
    // Problems list their entries; this turns the relation round so that each entry can list its
    // problems, in ascending order.
    std::vector<std::vector<std::size_t>> problemsOf(report.Entries.size());
    int severities[3] = {0, 0, 0};
    for (std::size_t p = 0; p < report.Problems.size(); ++p) {
        // The value of the severity is the index, read further down as 0 for error, 1 for warning
        // and 2 for notice. A change to that enum must be carried through here.
        ++severities[static_cast<int>(report.Problems[p].Severity)];
        for (std::size_t i : report.Problems[p].Entries) problemsOf[i].push_back(p);
    }
    std::uint64_t size = 0, compressed = 0, documentSize = 0, documentCompressed = 0, oldSize = 0, oldCompressed = 0;
    int changes[5] = {0, 0, 0, 0, 0};
    // The positions matter: changes[1] is used below as the number of removed entries.
    static const char* const kChanges[] = {"added", "removed", "changed", "renamed", "same"};
    int missing = 0;
    for (const TReportEntry& e : report.Entries) {
        for (int k = 0; k < 5; ++k) changes[k] += e.Change == kChanges[k];
        missing += e.Missing;
        // This must come before removed entries are skipped, since they count towards the old
        // totals. If a 100-byte entry is removed and a 30-byte one added, oldSize is 100, size is
        // 30 and sizeChange is -70.
        if (!e.Change.empty() && e.Change != "added") {
            oldSize += e.OldSize;
            oldCompressed += e.OldCompressedSize;
        }
        if (e.Change == "removed") continue;
        size += e.Size;
        compressed += e.CompressedSize;
        if (e.IsSceneDocument) {
            documentSize += e.Size;
            documentCompressed += e.CompressedSize;
        }
    }
    // In a plan nothing has been packed yet, so the summary leaves out the packed sizes instead of
    // showing zeros.
    const bool packed = report.Mode != TReportMode::Plan;

    TJson json;
    json.Open('{');
    json.Key("format").Number(1);
    json.Key("mode").String(ModeName(report.Mode));
    json.Key("generated").String(report.Generated);
    json.Key("package").StringOrNull(!report.Package.empty(), report.Package);
    json.Key("oldPackage").StringOrNull(!report.OldPackage.empty(), report.OldPackage);
    json.Key("scene").StringOrNull(!report.Scene.empty(), report.Scene);
    json.Key("textureFolder").StringOrNull(report.Mode == TReportMode::Plan, report.TextureFolder);
    json.Key("materialsKnown").Bool(report.MaterialsKnown);
    json.Key("sceneProblem").StringOrNull(!report.SceneProblem.empty(), report.SceneProblem);

    json.Key("summary").Open('{');
    // Removed entries are still written to the entries array below, so in a diff this count can be
    // smaller than that array: 12 with 2 removed gives 10.
    json.Key("entries").Number(static_cast<std::int64_t>(report.Entries.size() - static_cast<std::size_t>(changes[1])));
    json.Key("size").Unsigned(size);
    if (packed) {
        json.Key("compressedSize").Unsigned(compressed);
        json.Key("savedPercent").Number(Saved(size, compressed));
    }
    json.Key("packageSize").Number(report.PackageSize);
    json.Key("sceneDocumentSize").Unsigned(documentSize);
    if (packed) json.Key("sceneDocumentCompressedSize").Unsigned(documentCompressed);
    json.Key("missing").Number(missing);
    json.Key("problems").Open('{');
    json.Key("error").Number(severities[0]);
    json.Key("warning").Number(severities[1]);
    json.Key("notice").Number(severities[2]);
    json.Close('}');
    if (report.Mode == TReportMode::Diff) {
        json.Key("diff").Open('{');
        for (int k = 0; k < 5; ++k) json.Key(kChanges[k]).Number(changes[k]);
        json.Key("oldSize").Unsigned(oldSize);
        json.Key("oldCompressedSize").Unsigned(oldCompressed);
        // Both totals are made signed before subtracting, because a package that shrank has a
        // negative change.
        json.Key("sizeChange").Number(static_cast<std::int64_t>(size) - static_cast<std::int64_t>(oldSize));
        json.Key("compressedSizeChange")
            .Number(static_cast<std::int64_t>(compressed) - static_cast<std::int64_t>(oldCompressed));
        json.Key("oldPackageSize").Number(report.OldPackageSize);
        json.Close('}');
    }
    json.Close('}');

    json.Key("entries").Open('[');
    // The entries keep the order of the report, since the indices in each problem's entries point
    // into this array.
    for (std::size_t i = 0; i < report.Entries.size(); ++i) WriteEntry(json, report.Entries[i], problemsOf, i);
    json.Close(']');

    json.Key("problems").Open('[');
    // A problem's position here is the number that entries carry in their own problems list, so
    // none may be skipped or reordered.
    for (const TProblem& problem : report.Problems) {
        json.Open('{');
        json.Key("severity").String(SeverityName(problem.Severity));
        json.Key("kind").String(problem.Kind);
        json.Key("message").String(problem.Message);
        json.Key("entries").Open('[');
        for (std::size_t i : problem.Entries) json.Unsigned(i);
        json.Close(']');
        json.Close('}');
    }
    json.Close(']');
    json.Close('}');
    return json.text;
}

}  // namespace quarvel::report
