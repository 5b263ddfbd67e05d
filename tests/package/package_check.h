// Reading packages back in tests: our own small reader of the central
// directory (entry names, order, contents through zlib's raw inflate), and the
// real readers the packages must satisfy: unzip -t, 7z t, bsdtar (listing and
// extraction) and Python's zipfile.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "package/scratch_folder.h"

namespace quarvel::testing {

struct ZipEntry {
    std::string name;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::string data;  // uncompressed
};

inline std::uint32_t Le(const std::string& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b.at(at + static_cast<std::size_t>(i)));
    return v;
}

inline std::string RawInflate(const std::string& in, std::size_t size) {
    std::string out(size, '\0');
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_FINISH);
    EXPECT_EQ(rc, Z_STREAM_END);
    EXPECT_EQ(z.total_out, size);
    inflateEnd(&z);
    return out;
}

// The entries of a zip file in central-directory order; fails the test on any
// inconsistency it notices.
inline std::vector<ZipEntry> ReadZip(const std::string& fileName) {
    std::vector<ZipEntry> entries;
    const std::string b = ReadFile(fileName);
    std::size_t eocd = b.size() >= 22 ? b.rfind("PK\x05\x06") : std::string::npos;
    if (eocd == std::string::npos) {
        ADD_FAILURE() << fileName << ": no end of central directory";
        return entries;
    }
    const std::uint32_t count = Le(b, eocd + 10, 2);
    std::size_t at = Le(b, eocd + 16, 4);
    for (std::uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(Le(b, at, 4), 0x02014b50u);
        ZipEntry e;
        e.method = static_cast<std::uint16_t>(Le(b, at + 10, 2));
        e.crc = Le(b, at + 16, 4);
        const std::uint32_t csize = Le(b, at + 20, 4), usize = Le(b, at + 24, 4);
        const std::uint32_t nlen = Le(b, at + 28, 2), xlen = Le(b, at + 30, 2), clen = Le(b, at + 32, 2);
        const std::uint32_t local = Le(b, at + 42, 4);
        e.name = b.substr(at + 46, nlen);
        EXPECT_EQ(Le(b, local, 4), 0x04034b50u);
        const std::size_t data = local + 30 + Le(b, local + 26, 2) + Le(b, local + 28, 2);
        const std::string raw = b.substr(data, csize);
        e.data = e.method == 8 ? RawInflate(raw, usize) : raw;
        EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())), e.crc)
            << e.name;
        entries.push_back(std::move(e));
        at += 46 + nlen + xlen + clen;
    }
    return entries;
}

inline std::vector<std::string> NamesOf(const std::vector<ZipEntry>& entries) {
    std::vector<std::string> names;
    for (const ZipEntry& e : entries) names.push_back(e.name);
    return names;
}

// Runs a shell command; returns its exit status and fills its stdout (and
// its stderr too, unless the command redirects that itself).
inline int Run(const std::string& command, std::string* out = nullptr, bool mergeStderr = true) {
    FILE* pipe = popen((mergeStderr ? "(" + command + ") 2>&1" : command).c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string text;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    int status = pclose(pipe);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Checks a package with every reader: the listing equals the entries our own
// reader found, in order, and every reader's CRC test and contents agree.
inline void VerifyWithRealReaders(const std::string& package, const std::vector<ZipEntry>& entries) {
    SCOPED_TRACE(package);
    const std::string q = "'" + package + "'";
    std::string out;
    EXPECT_EQ(Run("unzip -t -q " + q, &out), 0) << out;
    EXPECT_EQ(Run("7z t -bd " + q, &out), 0) << out;

    EXPECT_EQ(Run("bsdtar -tf " + q, &out), 0) << out;
    EXPECT_EQ(Lines(out), NamesOf(entries));
    ScratchFolder unpacked;
    EXPECT_EQ(Run("bsdtar -xf " + q + " -C '" + unpacked.Dir() + "'", &out), 0) << out;
    for (const ZipEntry& e : entries) EXPECT_EQ(ReadFile(unpacked.Path(e.name)), e.data) << e.name;

    const char* script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "bad = z.testzip()\n"
        "if bad: sys.exit('bad entry ' + bad)\n"
        "for n in z.namelist(): print(n)\n";
    ScratchFolder scripts;
    const std::string check = scripts.Write("check.py", script);
    EXPECT_EQ(Run("python3 '" + check + "' " + q, &out), 0) << out;
    EXPECT_EQ(Lines(out), NamesOf(entries));
}

// Our own reading plus every real reader.
inline std::vector<ZipEntry> ReadAndVerify(const std::string& package) {
    std::vector<ZipEntry> entries = ReadZip(package);
    VerifyWithRealReaders(package, entries);
    return entries;
}

}  // namespace quarvel::testing
