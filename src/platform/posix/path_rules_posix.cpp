// POSIX side of the path rules: "/" starts a full path, names keep their
// letter case, a file is its device and inode.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/files.h"
#include "platform/strings.h"

namespace quarvel {

namespace fs = std::filesystem;

namespace {

// The entries of folder whose names equal name ignoring ASCII case, sorted.
std::vector<std::string> CaseMatches(const std::string& folder, const std::string& name) {
    std::vector<std::string> matches;
    std::error_code error;
    // An empty folder stands for the root, as FindIgnoringCase starts with an empty current. An
    // error ends the walk without throwing and keeps the matches found so far.
    for (fs::directory_iterator it(folder.empty() ? "/" : folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string entry = it->path().filename().string();
        if (SameText(entry, name)) matches.push_back(entry);
    }
    // Directory order is arbitrary; sorting gives the same list on each run.
    std::sort(matches.begin(), matches.end());
    return matches;
}

}  // namespace

// A colon or a double backslash anywhere also makes a name full, so "C:\x" and "\\host\share" pass
// here too, while "\x" does not.
bool IsFullPath(const std::string& name) {
    return name.find(':') != std::string::npos || name.find("\\\\") != std::string::npos ||
           (!name.empty() && name[0] == '/');
}

// Two hard links, or a link and its target, are the same file. If either name cannot be examined
// the answer is false.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {}, second {};
    return ::stat(NativePath(a).c_str(), &first) == 0 && ::stat(NativePath(b).c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Walks down from the root one part at a time, correcting a part only where its exact spelling is
// missing. The scan starts at index 1, so path must begin with "/". If a part has no match, Path
// stays as given.
TCaseLookup FindIgnoringCase(const std::string& path) {
    TCaseLookup lookup;
    lookup.Path = path;
    std::string current;
    bool changed = false;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        std::error_code error;
        const std::string exact = current + "/" + part;
        // An exact name wins even when others differing in case lie beside it.
        if (part == "." || part == ".." || fs::exists(exact, error)) {
            current = exact;
            continue;
        }
        const std::vector<std::string> matches = CaseMatches(current, part);
        if (matches.empty()) return lookup;
        if (matches.size() > 1) {
            // The candidates end at the ambiguous part: for "/data/f" with "DATA" and "Data" in
            // the root, they are "/DATA" and "/Data".
            for (const std::string& match : matches) lookup.Matches.push_back(current + "/" + match);
            return lookup;
        }
        current += "/" + matches.front();
        changed = true;
    }
    // The rebuilt path has lost doubled and trailing slashes; if no part changed, the caller's own
    // text is returned instead.
    if (changed) {
        lookup.Path = current;
        lookup.CaseChanged = true;
    }
    return lookup;
}

std::string TFolderSpellings::Spelt(const std::string& path) { return path; }

}  // namespace quarvel
