// quarvel list: a package's entries, laid out as unzip -l (and, with -v, as
// unzip -v) lays them out, so that the two can be compared line by line.
#include <cstdio>

#include "platform/error.h"
#include "platform/files.h"
#include "quarvel/command_line.h"
#include "quarvel/commands.h"
#include "quarvel/json_reports.h"
#include "quarvel/package_reader.h"
#include "quarvel/shown_names.h"

namespace quarvel::cli {

namespace {

const char* Files(std::size_t count) { return count == 1 ? "file" : "files"; }

// Prints the layout without -v. The total is 64 bits wide, so that the sum of many large entries
// does not wrap at 4 GiB.
void PrintShort(const std::vector<ListedEntry>& entries) {
    std::printf("  Length      Date    Time    Name\n");
    std::printf("---------  ---------- -----   ----\n");
    unsigned long long total = 0;
    for (const ListedEntry& entry : entries) {
        std::printf("%9lu  %s   %s\n", static_cast<unsigned long>(entry.size),
                    FormatEntryTime(entry).c_str(), ListedName(entry.name, entry.versionMadeBy).c_str());
        total += entry.size;
    }
    std::printf("---------                     -------\n");
    std::printf("%9llu                     %zu %s\n", total, entries.size(), Files(entries.size()));
}

void PrintLong(const std::vector<ListedEntry>& entries) {
    std::printf(" Length   Method    Size  Cmpr    Date    Time   CRC-32   Name\n");
    std::printf("--------  ------  ------- ---- ---------- ----- --------  ----\n");
    unsigned long long total = 0, compressed = 0;
    for (const ListedEntry& entry : entries) {
        // The row, its percentage and the total all use this one figure, so the columns agree with
        // each other. The JSON report writes the entry's compressedSize field instead.
        const std::uint32_t compressedSize = ListedCompressedSize(entry);
        std::printf("%8lu  %-7s%8lu %3d%% %s %08x  %s\n", static_cast<unsigned long>(entry.size),
                    MethodName(entry).c_str(), static_cast<unsigned long>(compressedSize),
                    SavedPercent(entry.size, compressedSize),
                    FormatEntryTime(entry).c_str(), static_cast<unsigned>(entry.crc),
                    ListedName(entry.name, entry.versionMadeBy).c_str());
        total += entry.size;
        compressed += compressedSize;
    }
    std::printf("--------          -------  ---                            -------\n");
    // The last percentage is worked out from the two sums and is not an average of the rows, so
    // large entries weigh more than small ones.
    std::printf("%8llu         %8llu %3d%%                            %zu %s\n", total, compressed,
                SavedPercent(total, compressed), entries.size(), Files(entries.size()));
}

}  // namespace

// Parses the options, opens the package and prints it in one of three layouts: JSON, long or
// short. With --json, every path except --help writes one document to stdout, and its status is
// the one returned.
int RunList(const Arguments& args) {
    ParsedOptions parsed;
    std::string error;
    if (!OptionParser({{"verbose", 'v', false}, {"json", 0, false}, {"help", 'h', false}}).Parse(args, parsed, error))
        return JsonAwareUsageError(error, "list", args);
    // Comes before the operand check, so that --help works without a PACKAGE.
    if (parsed.Has("help")) {
        std::fputs(HelpText("list"), stdout);
        return kExitDone;
    }
    if (parsed.Operands().size() != 1) return JsonAwareUsageError("list needs one PACKAGE", "list", args);
    const std::string& name = parsed.Operands()[0];
    // The full name is used to open the package, in messages and in the JSON; only the Archive
    // heading shows the name as it was typed.
    const std::string fileName = ExpandFileName(name);
    const bool json = parsed.Has("json");
    try {
        PackageReader reader(fileName);
        // Returns before any text is printed, to keep stdout to the document alone. An empty
        // package is a success here, with an empty array, while the text listing below warns and
        // returns kExitFailed. With both --json and -v, --json wins.
        if (json) {
            WriteListJson(fileName, &reader.Entries(), kExitDone, "");
            return kExitDone;
        }
        std::printf("Archive:  %s\n", name.c_str());
        std::fputs(ListedComment(reader.Comment()).c_str(), stdout);
        if (reader.Entries().empty()) {
            PrintWarning(fileName + ": zipfile is empty");
            return kExitFailed;
        }
        if (parsed.Has("verbose")) {
            PrintLong(reader.Entries());
        } else {
            PrintShort(reader.Entries());
        }
        return kExitDone;
    } catch (const EDamagedPackage& e) {
        // This exception's text gets the file name put in front, on stderr and in the document
        // alike. Other exceptions are worded by ErrorText instead.
        PrintError(fileName + ": " + e.what());
        // The null pointer makes entries null in the document, even if the failure came after the
        // reader was opened.
        if (json) WriteListJson(fileName, nullptr, kExitFailed, fileName + ": " + e.what());
        return kExitFailed;
    } catch (const std::exception& e) {
        PrintError(e);
        if (json) WriteListJson(fileName, nullptr, kExitFailed, ErrorText(e));
        return kExitFailed;
    }
}

}  // namespace quarvel::cli
