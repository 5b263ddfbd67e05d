// End to end: list and verify on hostile and foreign zips made here by hand
// or by the zip tool, compared with unzip; names from files on the terminal;
// stdout on a full disk; an unusable TMPDIR.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "package/package_check.h"
#include "package/scratch_folder.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;
using testing::Lines;
using testing::ReadFile;
using testing::ScratchFolder;

const std::string kSample = std::string(QUARVEL_SOURCE_DIR) + "/samples/castle";
const std::string kScene = "Map Files/scene.vxs";

void Put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8 & 0xFF);
}

void Put32(std::string& out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

std::string RawDeflate(const std::string& data) {
    z_stream z {};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// One entry of a zip made by hand.
struct Entry {
    Entry(std::string entryName, std::string entryData, bool deflate = false)
        : name(std::move(entryName)), data(std::move(entryData)), deflated(deflate),
          stored(deflate ? RawDeflate(data) : data) {}

    std::string name;
    std::string data;  // uncompressed
    bool deflated = false;
    std::uint16_t madeBy = 0x031E;  // Unix: unzip shows the name's bytes as they are
    std::string stored;             // as it lies in the zip
    std::string comment;            // of the central header
    std::uint32_t crcFlip = 0;      // XORed into the CRC-32 of both headers

    std::uint32_t Crc() const {
        return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                                static_cast<uInt>(data.size()))) ^ crcFlip;
    }
    // The local header with the data.
    std::string Local() const {
        std::string out;
        Put32(out, 0x04034B50);
        Put16(out, 20);
        Put16(out, 0);
        Put16(out, deflated ? 8 : 0);
        Put16(out, 0x6000);  // 12:00
        Put16(out, 0x5A21);  // 2025-01-01
        Put32(out, Crc());
        Put32(out, static_cast<std::uint32_t>(stored.size()));
        Put32(out, static_cast<std::uint32_t>(data.size()));
        Put16(out, static_cast<std::uint32_t>(name.size()));
        Put16(out, 0);
        return out + name + stored;
    }

    std::string Central(std::uint32_t localAt) const {
        std::string out;
        Put32(out, 0x02014B50);
        Put16(out, madeBy);
        Put16(out, 20);
        Put16(out, 0);
        Put16(out, deflated ? 8 : 0);
        Put16(out, 0x6000);
        Put16(out, 0x5A21);
        Put32(out, Crc());
        Put32(out, static_cast<std::uint32_t>(stored.size()));
        Put32(out, static_cast<std::uint32_t>(data.size()));
        Put16(out, static_cast<std::uint32_t>(name.size()));
        Put16(out, 0);
        Put16(out, static_cast<std::uint32_t>(comment.size()));
        Put16(out, 0);
        Put16(out, 0);
        Put32(out, 0x81A40000);  // -rw-r--r--
        Put32(out, localAt);
        return out + name + comment;
    }
};

std::string EndRecord(std::size_t count, std::size_t directorySize, std::size_t directoryAt) {
    std::string out;
    Put32(out, 0x06054B50);
    Put32(out, 0);
    Put16(out, static_cast<std::uint32_t>(count));
    Put16(out, static_cast<std::uint32_t>(count));
    Put32(out, static_cast<std::uint32_t>(directorySize));
    Put32(out, static_cast<std::uint32_t>(directoryAt));
    Put16(out, 0);
    return out;
}

// A well-formed zip of the entries, in order.
std::string Zip(const std::vector<Entry>& entries) {
    std::string locals, directory;
    for (const Entry& entry : entries) {
        directory += entry.Central(static_cast<std::uint32_t>(locals.size()));
        locals += entry.Local();
    }
    return locals + directory + EndRecord(entries.size(), directory.size(), locals.size());
}

// The bytes as the JSON report writes them: "61ff2e".
std::string LowerHex(const std::string& bytes) {
    std::string out;
    for (const unsigned char c : bytes) {
        out += "0123456789abcdef"[c >> 4];
        out += "0123456789abcdef"[c & 15];
    }
    return out;
}

class ReaderTool : public ::testing::Test {
protected:
    // Runs the tool from the work folder with env before it (TMPDIR by
    // default); stdout and stderr are kept apart.
    int Quarvel(const std::string& args, const std::string& env = "") {
        const std::string command = "cd '" + work.Dir() + "' && " +
                                    (env.empty() ? "TMPDIR='" + temp.Dir() + "'" : env) + " '" + QUARVEL_TOOL + "' " +
                                    args + " 2>'" + work.Path("stderr.txt") + "'";
        const int status = testing::Run(command, &out, false);
        err = ReadFile(work.Path("stderr.txt"));
        fs::remove(work.Path("stderr.txt"));
        return status;
    }

    // list and list -v give what unzip -l and -v give, exit status included.
    void ExpectListsAsUnzip(const std::string& zip) {
        for (const std::string flag : {"-l", "-v"}) {
            SCOPED_TRACE(zip + " " + flag);
            std::string unzip;
            const int unzipStatus = testing::Run("cd '" + work.Dir() + "' && unzip " + flag + " " + zip, &unzip, false);
            EXPECT_EQ(Quarvel("list " + std::string(flag == "-v" ? "-v " : "") + zip), unzipStatus) << err;
            EXPECT_EQ(out, unzip);
        }
    }

    std::string CopySample() {
        fs::copy(kSample, work.Path("castle"), fs::copy_options::recursive);
        return work.Path("castle");
    }

    // The sample with its oak texture renamed to name, in the folder and in the scene.
    void RenameOak(const std::string& name) {
        CopySample();
        fs::rename(work.Path("castle/Textures/oak.tga"), work.Path("castle/Textures/" + name));
        std::string scene = ReadFile(work.Path("castle/scene.xml"));
        const std::size_t at = scene.find("\"oak.tga\"");
        ASSERT_NE(at, std::string::npos);
        scene.replace(at, 9, "\"" + name + "\"");
        work.Write("castle/scene.xml", scene);
    }

    ScratchFolder work;
    ScratchFolder temp;
    std::string out;
    std::string err;
};

// Whether text holds a control character other than the line feed (DEL
// counts when del is set: unzip lists it as it is).
bool HoldsControl(const std::string& text, bool del = true) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n') || (del && byte == 0x7F)) return true;
    }
    return false;
}

TEST_F(ReaderTool, HostileNamesAreShownNotSent) {
    struct Name {
        std::string name, shown;  // shown: in verify's problem lines
    };
    const std::vector<Name> names = {
        {"evil\x1b]0;pwned\x07\x1b[2J.txt", "evil^[]0;pwned^G^[[2J.txt"},
        {"two\nlines", "two^Jlines"},
        {"cr\rtab\tbs\b", "cr^Mtab^Ibs^H"},
        {"del\x7f.txt", "del^?.txt"},
        {"ff\xff.bin", "ff\\xFF.bin"},
        {"csi\xc2\x9b" "2J", "csi\\xC2\\x9B2J"},
    };
    std::vector<Entry> entries;
    for (const Name& n : names) entries.push_back({n.name, "data of " + n.name, entries.size() % 2 == 1});
    work.Write("names.zip", Zip(entries));
    ExpectListsAsUnzip("names.zip");
    EXPECT_FALSE(HoldsControl(out, false));

    // Made on FAT: the names' high bytes in code page 850, as unzip shows them.
    for (Entry& entry : entries) entry.madeBy = 0x0014;
    work.Write("fat.zip", Zip(entries));
    ExpectListsAsUnzip("fat.zip");

    // Every entry with a wrong CRC-32: one problem line for each, its name escaped.
    for (Entry& entry : entries) entry.crcFlip = 1;
    work.Write("damaged.zip", Zip(entries));
    EXPECT_EQ(Quarvel("verify damaged.zip"), 1);
    EXPECT_EQ(out, "");
    EXPECT_FALSE(HoldsControl(err)) << err;
    const std::vector<std::string> lines = Lines(err);
    ASSERT_EQ(lines.size(), names.size() + 2) << err;  // and the missing scene, the count
    const std::string prefix = "quarvel: " + work.Path("damaged.zip") + ": ";
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(lines[i].rfind(prefix + names[i].shown + ": CRC-32 of the data is ", 0), 0u) << lines[i];
}

TEST_F(ReaderTool, PackVerboseEscapesATextureName) {
    RenameOak("o\x7f" "ak.tga");
    ASSERT_EQ(Quarvel("pack -v castle/scene.xml -o castle.vnp"), 0) << err;
    EXPECT_NE(out.find("\n  adding: Textures/o^?ak.tga (deflated "), std::string::npos) << out;
    EXPECT_FALSE(HoldsControl(out));
}

// A name that is not UTF-8 keeps its bytes in the JSON report; the package
// (made on FAT) lists as unzip lists it.
TEST_F(ReaderTool, JsonKeepsTheBytesOfANameThatIsNotUtf8) {
    RenameOak("oak\xff.tga");
    ASSERT_EQ(Quarvel("pack -q --json castle/scene.xml -o castle.vnp"), 0) << err;
    EXPECT_NE(out.find("\"name\": \"Textures/oak\\ufffd.tga\",\n      \"nameBytes\": \"" +
                       LowerHex("Textures/oak\xff.tga") + "\","),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\"sourceBytes\": \"" + LowerHex(work.Path("castle/Textures/oak\xff.tga")) + "\""),
              std::string::npos)
        << out;
    ExpectListsAsUnzip("castle.vnp");
}

// Entries that share bytes, with each other or with the central directory,
// are refused before anything is inflated, as unzip -t refuses them.
TEST_F(ReaderTool, OverlappingEntriesAreRefusedBeforeAnyInflating) {
    struct Case {
        std::string name;
        std::function<std::string()> zip;
        std::string firstProblem;  // after "quarvel: ZIP: "
        std::string other;         // what it overlaps, at the end of the line
        std::size_t lines;
    };
    const std::vector<Case> cases = {
        {"300 records of one local entry of 4 MiB of zeros",
         [] {
             const Entry bomb {kScene, std::string(4 << 20, '\0'), true};
             const std::string local = bomb.Local();
             std::string directory;
             for (int i = 0; i < 300; ++i) {
                 Entry record = bomb;
                 if (i > 0) record.name = "Textures/t" + std::to_string(i) + ".tga";
                 directory += record.Central(0);
             }
             return local + directory + EndRecord(300, directory.size(), local.size());
         },
         "Textures/t1.tga: its local header and data (offset 0 to ", "overlap those of " + kScene + " (offset 0 to ", 12},
        {"a record that points into the central directory",
         [] {
             const Entry scene {kScene, "<scene/>"};
             const Entry hidden {"hidden.txt", "inside the directory"};
             Entry carrier {"carrier.txt", "carrier"};
             carrier.comment = hidden.Local();  // a local header in a central header's comment
             const std::string locals = scene.Local() + carrier.Local();
             std::string directory = scene.Central(0) + carrier.Central(static_cast<std::uint32_t>(scene.Local().size()));
             const std::size_t hiddenAt = locals.size() + directory.size() - carrier.comment.size();
             directory += hidden.Central(static_cast<std::uint32_t>(hiddenAt));
             return locals + directory + EndRecord(3, directory.size(), locals.size());
         },
         "hidden.txt: its local header and data (offset ", "lie inside the central directory, which begins at offset ", 2},
        {"two local entries that share bytes",
         [] {
             const Entry inner {"inner.txt", "inner data"};
             const Entry outer {kScene, "head" + inner.Local() + "tail"};
             const std::size_t innerAt = 30 + kScene.size() + 4;
             const std::string locals = outer.Local();
             const std::string directory = outer.Central(0) + inner.Central(static_cast<std::uint32_t>(innerAt));
             return locals + directory + EndRecord(2, directory.size(), locals.size());
         },
         "inner.txt: its local header and data (offset ", "overlap those of " + kScene + " (offset 0 to ", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        work.Write("overlap.zip", c.zip());
        std::string unzip;
        EXPECT_NE(testing::Run("cd '" + work.Dir() + "' && unzip -t overlap.zip", &unzip), 0);
        EXPECT_NE(unzip.find("overlapped components"), std::string::npos) << unzip;

        EXPECT_EQ(Quarvel("verify overlap.zip"), 1);
        EXPECT_EQ(out, "");
        const std::vector<std::string> lines = Lines(err);
        const std::string prefix = "quarvel: " + work.Path("overlap.zip") + ": ";
        ASSERT_EQ(lines.size(), c.lines) << err;
        EXPECT_EQ(lines[0].rfind(prefix + c.firstProblem, 0), 0u) << err;
        EXPECT_NE(lines[0].find(") " + c.other), std::string::npos) << err;
        EXPECT_EQ(lines.back(), prefix + "not verified: entries overlap (possible zip bomb); no entry's data was read");
    }
}

TEST_F(ReaderTool, ForeignZipsListAsUnzipListsThem) {
    std::string numbers;
    for (int i = 0; i < 3000; ++i) numbers += std::to_string(i) + "\n";
    work.Write("a.txt", numbers);
    work.Write("b.txt", "hello");
    struct Made {
        std::string zip, command;
    };
    const std::vector<Made> made = {
        {"bzip2.zip", "zip -q -Z bzip2 bzip2.zip a.txt b.txt"},
        {"encrypted.zip", "zip -q -P secret encrypted.zip a.txt b.txt"},
        {"stored.zip", "zip -q -0 -P secret stored.zip a.txt"},
        {"commented.zip", "printf 'the comment\\r\\nsecond \\033[2J line' | zip -q -z commented.zip a.txt"},
        {"empty.zip", "zip -q empty.zip a.txt && zip -q -d empty.zip a.txt"},
    };
    for (const Made& m : made) {
        ASSERT_EQ(testing::Run("cd '" + work.Dir() + "' && " + m.command), 0) << m.command;
        ExpectListsAsUnzip(m.zip);
    }
    EXPECT_EQ(Quarvel("list empty.zip"), 1);
    EXPECT_EQ(err, "quarvel: warning: " + work.Path("empty.zip") + ": zipfile is empty\n");
}

// Output lost on a full disk fails the run, whatever the command.
TEST_F(ReaderTool, AFullStandardOutputFailsEveryCommand) {
    CopySample();
    ASSERT_EQ(Quarvel("pack -q castle/scene.xml -o castle.vnp"), 0) << err;
    for (const std::string args : {"pack -q --json castle/scene.xml -o castle.vnp", "check castle/scene.xml",
                                   "list castle.vnp", "list -v castle.vnp", "verify castle.vnp", "--help",
                                   "help list", "--version"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(Quarvel(args + " >/dev/full"), 1);
        EXPECT_EQ(err, "quarvel: write error: No space left on device\n");
    }
}

// TMPDIR that cannot be used: the swap files go to /tmp, with a warning.
TEST_F(ReaderTool, AnUnusableTmpdirFallsBackToTmp) {
    CopySample();
    // Incompressible and larger than the paged store keeps in memory.
    std::mt19937 random(7);
    std::string noise(400000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    work.Write("castle/Textures/oak.tga", noise);
    work.Write("file", "");
    for (const std::string& tmpdir : {work.Path("missing"), work.Path("file")}) {
        SCOPED_TRACE(tmpdir);
        ASSERT_EQ(Quarvel("pack -q castle/scene.xml -o castle.vnp", "TMPDIR='" + tmpdir + "'"), 0) << err;
        EXPECT_EQ(err.rfind("quarvel: warning: TMPDIR=" + tmpdir + ": ", 0), 0u) << err;
        EXPECT_NE(err.find("; temporary files go to /tmp\n"), std::string::npos) << err;
        EXPECT_EQ(testing::ReadAndVerify(work.Path("castle.vnp"))[4].data, noise);
    }
}

}  // namespace
}  // namespace quarvel
