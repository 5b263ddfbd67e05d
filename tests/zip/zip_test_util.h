// Shared helpers of the zip tests: a fresh temporary folder per test, whole-file
// reads and writes, deterministic data and little-endian field access.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "deflate/crc32.h"
#include "platform/files.h"

namespace quarvel::ziptest {

// A fresh folder under the system's temporary folder, removed with its content.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = ::quarvel::TempDirectory() + "quarvel-zip-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr) std::abort();
        path_ = buffer.data();
    }
    ~TempFolder() {
        const std::string command = "rm -rf '" + path_ + "'";
        if (std::system(command.c_str()) != 0) std::perror("rm");
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Bytes that do not compress.
inline std::string RandomBytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::string out(count, '\0');
    for (char& c : out) c = static_cast<char>(generator() & 0xFF);
    return out;
}

// Text-like bytes that compress well.
inline std::string TextBytes(std::size_t count, std::uint32_t seed) {
    static const char* words[] = {"wall ", "floor ", "texture ", "castle ", "layer ", "material\n", "stone ", "light "};
    std::mt19937 generator(seed);
    std::string out;
    while (out.size() < count) out += words[generator() % 8];
    out.resize(count);
    return out;
}

inline std::uint16_t LE16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) | (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
}

inline std::uint32_t LE32(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(LE16(bytes, at)) | (static_cast<std::uint32_t>(LE16(bytes, at + 2)) << 16);
}

// Equality of byte strings that reports the first difference instead of both
// (possibly huge) strings.
inline ::testing::AssertionResult SameBytes(const std::string& a, const std::string& b) {
    if (a == b) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size() << ", first difference at "
                                         << at;
}

// A stored entry as another writer may lay it out: its flags, and what follows
// its data when flag bit 3 is set (a descriptor with or without its signature;
// the local header then holds zeros for CRC and sizes).
struct ForeignEntry {
    std::string name;
    std::string data;
    std::uint16_t flags = 0;
    bool signedDescriptor = false;
};

inline void PutLE(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A zip file of stored entries behind leading bytes (counted by the offsets).
inline std::string ForeignArchive(const std::vector<ForeignEntry>& entries, const std::string& leading = "") {
    std::string body = leading, central;
    for (const ForeignEntry& e : entries) {
        const std::uint32_t crc = Crc32(e.data.data(), e.data.size());
        const auto size = static_cast<std::uint32_t>(e.data.size());
        const bool later = (e.flags & 8) != 0;
        const auto offset = static_cast<std::uint32_t>(body.size());
        PutLE(body, 0x04034B50, 4);
        PutLE(body, 10, 2);
        PutLE(body, e.flags, 2);
        PutLE(body, 0, 2);       // stored
        PutLE(body, 0x5821, 4);  // time and date
        for (int i = 0; i < 3; ++i) PutLE(body, later ? 0 : (i == 0 ? crc : size), 4);
        PutLE(body, static_cast<std::uint32_t>(e.name.size()), 2);
        PutLE(body, 0, 2);
        body += e.name + e.data;
        if (later) {
            if (e.signedDescriptor) PutLE(body, 0x08074B50, 4);
            PutLE(body, crc, 4);
            PutLE(body, size, 4);
            PutLE(body, size, 4);
        }
        PutLE(central, 0x02014B50, 4);
        PutLE(central, 20, 2);
        PutLE(central, 10, 2);
        PutLE(central, e.flags, 2);
        PutLE(central, 0, 2);
        PutLE(central, 0x5821, 4);
        PutLE(central, crc, 4);
        PutLE(central, size, 4);
        PutLE(central, size, 4);
        PutLE(central, static_cast<std::uint32_t>(e.name.size()), 2);
        for (int i = 0; i < 4; ++i) PutLE(central, 0, 2);  // extra, comment, disk, internal attributes
        PutLE(central, 0, 4);
        PutLE(central, offset, 4);
        central += e.name;
    }
    std::string end;
    PutLE(end, 0x06054B50, 4);
    PutLE(end, 0, 4);
    PutLE(end, static_cast<std::uint32_t>(entries.size()), 2);
    PutLE(end, static_cast<std::uint32_t>(entries.size()), 2);
    PutLE(end, static_cast<std::uint32_t>(central.size()), 4);
    PutLE(end, static_cast<std::uint32_t>(body.size()), 4);
    PutLE(end, 0, 2);
    return body + central + end;
}

// Names in folder that start with prefix.
inline std::vector<std::string> FilesStartingWith(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> out;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.rfind(prefix, 0) == 0) out.push_back(name);
        }
        ::closedir(dir);
    }
    return out;
}

// Runs a shell command; returns its exit status and puts its output in output.
inline int RunCommand(const std::string& command, std::string* output = nullptr) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string text;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    const int status = ::pclose(pipe);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace quarvel::ziptest
