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
