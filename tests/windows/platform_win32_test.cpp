// The Win32 side of the platform layer, run under Wine: temporary names, drive
// types, module paths, share modes, file stream failures, the system's
// profile-string functions, and threads with their locks.
// No test framework is available for the target, so failures are counted by hand.
// Drive R: of the test prefix is set up as removable media (gui_test.py setup).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/pipe_stream.h"
#include "platform/strings.h"
#include "platform/threads.h"

namespace {

// Counts failed checks over the whole run. main turns it into the closing text and the exit code.
int failures = 0;

// Prints only when the condition fails and then returns, so one run reports as many failures as it
// can. The text what is built by the caller in either case.
void Check(bool condition, const std::string& what) {
    if (!condition) {
        ++failures;
        std::printf("FAIL: %s\n", what.c_str());
    }
}

// The message of the error that action raises, or "" when it raises none.
std::string ErrorOf(const std::function<void()>& action) {
    // Error is caught here through std::exception, so errors of the platform layer and of the
    // standard library are treated alike. Something thrown that is not a std::exception passes
    // through.
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The message and the system's reason of the error that action raises.
struct Raised {
    // Both fields stay empty when the action raised nothing, so a comparison with an expected
    // message fails in that case.
    std::string message;
    std::string reason;
};

Raised RaisedBy(const std::function<void()>& action) {
    // The handler for quarvel::Error must come first. It derives from std::exception, so the
    // general handler would otherwise take it and the reason would be lost.
    try {
        action();
    } catch (const quarvel::Error& e) {
        return {e.what(), e.Reason()};
    } catch (const std::exception& e) {
        return {e.what(), "(not a quarvel::Error)"};
    }
    return {};
}

// The process ID in the name keeps simultaneous runs apart. The returned path ends in a backslash,
// and the tests rely on this when they append file names directly.
std::string MakeFolder() {
    const std::string folder = quarvel::TempDirectory() + "quarvel-win32-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder + "\\";
}

void TempFiles(const std::string& folder) {
    const std::string temp = quarvel::TempDirectory();
    Check(!temp.empty() && temp.back() == '\\', "temporary folder " + temp + " ends with a backslash");
    Check(quarvel::DirectoryExists(temp), "temporary folder exists");

    // The first file is still there when the second is requested, so the second call has to come
    // up with another name.
    const std::string first = quarvel::CreateTempFile(folder, "VMS");
    const std::string second = quarvel::CreateTempFile(folder, "VMS");
    Check(first != second, "two temporary names differ");
    for (const std::string& name : {first, second}) {
        Check(quarvel::StartsWith(name, folder + "VMS"), name + " starts with the folder and VMS");
        Check(quarvel::SameText(quarvel::ExtractFileExt(name), ".tmp"), name + " ends with .tmp");
        Check(quarvel::FileExists(name), name + " exists, empty");
        // The file is removed first and looked for afterwards; the && keeps that order. It also
        // leaves the folder empty for its removal at the end of main.
        Check(quarvel::RemoveFile(name) && !quarvel::FileExists(name), name + " removed");
    }
    Check(quarvel::RemoveFile(folder + "never-there"), "removing a missing file counts as gone");
    // The message shows the pattern with XXXX in place of a name that was tried, so it is the same
    // in each run and can be compared exactly.
    const Raised missing = RaisedBy([] { quarvel::CreateTempFile("Q:\\no\\such\\folder\\", "VMS"); });
    Check(missing.message == "Cannot create file Q:\\no\\such\\folder\\VMSXXXX.tmp",
          "a temporary name in a missing folder fails: " + missing.message);
    // The wording of the reason comes from the system, so the check only asks that there is one.
    Check(!missing.reason.empty(), "with the system's reason");
}

// The pack.vnp files are never created, so the answer must come from the drive in the path and not
// from the file.
void DriveTypes(const std::string& folder) {
    Check(!quarvel::IsRemovableDrive(folder + "pack.vnp"), "the temporary folder is not removable");
    Check(!quarvel::IsRemovableDrive("C:\\pack.vnp"), "C: is not removable");
    Check(quarvel::IsRemovableDrive("R:\\pack.vnp"), "R: is removable");
    Check(quarvel::IsRemovableDrive("r:\\sub\\pack.vnp"), "r:\\sub is removable");
    // A share has no drive letter to ask about, and the answer for it is no.
    Check(!quarvel::IsRemovableDrive("\\\\server\\share\\pack.vnp"), "a share is not removable");
}

void PathRules(const std::string& folder) {
    Check(quarvel::IsFullPath("C:\\x") && quarvel::IsFullPath("\\\\server\\share\\x"), "drives and shares are full");
    // On Windows a path such as /x still depends on the current drive, so it doesn't count as
    // full.
    Check(!quarvel::IsFullPath("/x") && !quarvel::IsFullPath("pack.vnp"), "a root without a drive is not");
    const std::string name = folder + "same.bin";
    { quarvel::FileStream(name, quarvel::FileMode::Create, quarvel::ShareMode::Exclusive).WriteBuffer("x", 1); }
    // The stream made above was a temporary in its own block and is closed by now. Its exclusive
    // mode would otherwise refuse other openings of the file.
    Check(quarvel::SameFile(name, quarvel::UpperAscii(name)), "one file in another letter case");
    Check(quarvel::SameFile(name, folder + ".\\same.bin"), "one file through another spelling");
    // SameFile is false as soon as one of the names has no file behind it, so it can't be used to
    // compare names of files still to be created.
    Check(!quarvel::SameFile(name, folder + "other.bin"), "a missing file is no file");
    // The path comes back in the spelling it was asked for, SAME.BIN, and not as the disk has it,
    // because Windows opens it either way.
    Check(quarvel::FindIgnoringCase(folder + "SAME.BIN").Path == folder + "SAME.BIN", "the system ignores case");
    quarvel::RemoveFile(name);
}

void ModulePaths() {
    char exe[MAX_PATH];
    // The buffer is made of char, so its size in bytes is also the length in characters that the
    // function expects.
    GetModuleFileNameA(nullptr, exe, sizeof exe);
    Check(quarvel::ProgramPath() == exe, "program path " + quarvel::ProgramPath());
    // Linked into this program, the module is the program itself.
    Check(quarvel::ModulePath() == exe, "module path " + quarvel::ModulePath());
    Check(quarvel::SameText(quarvel::ExtractFileExt(quarvel::ModulePath()), ".exe"), "module path ends in .exe");
}

// The file made in the first block is used by the following ones. Each block closes its streams at
// its end, so the share mode of one doesn't disturb the next.
void ShareModes(const std::string& folder) {
    using quarvel::FileMode;
    using quarvel::FileStream;
    using quarvel::ShareMode;
    const std::string name = folder + "shared.bin";
    {
        FileStream created(name, FileMode::Create, ShareMode::Exclusive);
        created.WriteBuffer("abcd", 4);
        // The second opening denies nothing itself, so the refusal comes from the exclusive mode
        // of the stream that is already open.
        Check(ErrorOf([&] { FileStream(name, FileMode::OpenRead, ShareMode::DenyNone); }) ==
                  "Cannot open file " + name,
              "an exclusive file refuses readers");
    }
    {
        FileStream reader(name, FileMode::OpenRead, ShareMode::DenyWrite);
        Check(ErrorOf([&] { FileStream(name, FileMode::OpenRead, ShareMode::DenyNone); }).empty(),
              "a deny-write file admits readers");
        // Only the access differs from the opening that succeeded just above: asking for writing
        // as well is what the first stream's mode refuses.
        Check(ErrorOf([&] { FileStream(name, FileMode::OpenReadWrite, ShareMode::DenyNone); }) ==
                  "Cannot open file " + name,
              "a deny-write file refuses writers");
    }
    {
        // The package builder's texture reads: others may read and write meanwhile.
        FileStream texture(name, FileMode::OpenRead, ShareMode::DenyNone);
        FileStream writer(name, FileMode::OpenReadWrite, ShareMode::DenyNone);
        // The new stream has to be moved to the end first, so that "ef" is added behind "abcd" and
        // makes six bytes.
        writer.Seek(0, quarvel::SeekOrigin::End);
        writer.WriteBuffer("ef", 2);
        Check(texture.Size() == 6, "both handles see one file");
        // The array is filled with zeros and larger than the six bytes read, so the text taken
        // from it ends properly.
        char bytes[8] = {};
        Check(texture.Read(bytes, sizeof bytes) == 6 && std::string(bytes) == "abcdef", "reading to the end");
        writer.SetSize(3);
        Check(texture.Size() == 3, "a cut is seen by the reader");
    }
    Check(ErrorOf([&] { FileStream(folder + "missing.bin", FileMode::OpenRead, ShareMode::DenyNone); }) ==
              "Cannot open file " + folder + "missing.bin",
          "opening a missing file");
    Check(ErrorOf([&] { FileStream(folder + "no\\such\\x.bin", FileMode::Create, ShareMode::Exclusive); }) ==
              "Cannot create file " + folder + "no\\such\\x.bin",
          "creating in a missing folder");
    // The year is a rough check that the fields were filled in sensibly. It is read only after the
    // function has reported success.
    quarvel::DateTime time;
    Check(quarvel::FileModificationTime(name, time) && time.year >= 2020, "modification time of a new file");
    quarvel::RemoveFile(name);
}

// Every failure names the file and carries the system's reason; textures open
// only when they are files on a disk.
void FileStreamFailures(const std::string& folder) {
    using quarvel::FileMode;
    using quarvel::FileStream;
    using quarvel::ShareMode;
    const std::string name = folder + "data.bin";
    // The temporary stream is closed at the end of this statement, so its exclusive mode no longer
    // blocks the openings in the cases below.
    FileStream(name, FileMode::Create, ShareMode::Exclusive).WriteBuffer("abc", 3);
    const std::string pipeName = "\\\\.\\pipe\\quarvel-" + std::to_string(GetCurrentProcessId());
    // Outbound means that the other end reads, so the pipe itself would allow an opening for
    // reading. The refusal expected below therefore comes from the check for a regular file. The
    // process ID in the name keeps parallel runs apart.
    const HANDLE pipe = CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096, 4096, 0,
                                         nullptr);
    Check(pipe != INVALID_HANDLE_VALUE, "a named pipe to open");
    char buffer[8] = {};

    // Each row holds an action that must fail, the exact message and, where it can be foreseen,
    // the exact reason.
    struct Case {
        const char* what;
        std::function<void()> action;
        std::string message;
        std::string reason;  // "" for the system's text, whatever it is
    };
    // Reasons come from two sources: SystemReason turns a Windows error code into text, while "Not
    // a regular file" is the stream's own. ReadBuffer insists on the full amount, so asking for 4
    // of the 3 bytes is an error, whereas Read just returns fewer. No row changes data.bin, which
    // is read again after the loop.
    const Case cases[] = {
        {"a missing file",
         [&] { FileStream(folder + "missing.bin", FileMode::OpenReadRegular, ShareMode::DenyNone); },
         "Cannot open file " + folder + "missing.bin", quarvel::SystemReason(ERROR_FILE_NOT_FOUND)},
        {"creating in a missing folder",
         [&] { FileStream(folder + "no\\such\\x.bin", FileMode::Create, ShareMode::Exclusive); },
         "Cannot create file " + folder + "no\\such\\x.bin", quarvel::SystemReason(ERROR_PATH_NOT_FOUND)},
        {"the null device as a texture", [&] { FileStream("NUL", FileMode::OpenReadRegular, ShareMode::DenyNone); },
         "Cannot open file NUL", "Not a regular file"},
        {"a pipe as a texture", [&] { FileStream(pipeName, FileMode::OpenReadRegular, ShareMode::DenyNone); },
         "Cannot open file " + pipeName, "Not a regular file"},
        {"a folder as a texture", [&] { FileStream(folder, FileMode::OpenReadRegular, ShareMode::DenyNone); },
         "Cannot open file " + folder, ""},
        {"a read of a write-only file",
         [&] { FileStream(name, FileMode::OpenWrite, ShareMode::DenyNone).Read(buffer, 1); },
         "Cannot read file " + name, ""},
        {"ReadBuffer past the end",
         [&] { FileStream(name, FileMode::OpenReadRegular, ShareMode::DenyNone).ReadBuffer(buffer, 4); },
         "Cannot read file " + name, quarvel::SystemReason(ERROR_HANDLE_EOF)},
        {"a write to a read-only file",
         [&] { FileStream(name, FileMode::OpenRead, ShareMode::DenyNone).WriteBuffer("x", 1); },
         "Cannot write file " + name, ""},
        {"a seek before the start",
         [&] { FileStream(name, FileMode::OpenRead, ShareMode::DenyNone).Seek(-1, quarvel::SeekOrigin::Begin); },
         "Cannot seek in file " + name, ""},
    };
    for (const Case& c : cases) {
        const Raised raised = RaisedBy(c.action);
        Check(raised.message == c.message, std::string(c.what) + ": message \"" + raised.message + "\"");
        // With an empty expectation some reason must still be given; otherwise the text has to
        // match exactly.
        Check(c.reason.empty() ? !raised.reason.empty() : raised.reason == c.reason,
              std::string(c.what) + ": reason \"" + raised.reason + "\"");
    }
    if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);

    FileStream texture(name, FileMode::OpenReadRegular, ShareMode::DenyNone);
    // Asking for 8 bytes yields the 3 that exist without an error. It also shows that opening the
    // file with OpenWrite in the cases above didn't empty it.
    Check(texture.Read(buffer, sizeof buffer) == 3 && std::string(buffer, 3) == "abc", "a texture file reads");
    quarvel::RemoveFile(name);
}

void IniFiles(const std::string& folder) {
    const std::string ini = folder + "quarvel.ini";
    // The file doesn't exist yet. It comes into being with the first write below.
    Check(quarvel::ReadIniString(ini, "export", "filename", "none") == "none", "missing file gives the default");
    Check(quarvel::ReadIniInteger(ini, "export", "materials", 1) == 1, "missing file gives the integer default");
    Check(quarvel::WriteIniString(ini, "export", "filename", "D:\\maps\\castle.vnp"), "writing a text");
    Check(quarvel::WriteIniInteger(ini, "export", "materials", -1), "writing an integer");
    // Section and key are spelled differently from the write above, and the value must come back
    // with its own spelling.
    Check(quarvel::ReadIniString(ini, "EXPORT", "FileName", "") == "D:\\maps\\castle.vnp", "names match in any case");
    Check(quarvel::ReadIniInteger(ini, "export", "materials", 1) == -1, "-1 reads back");

    // Mode "wb" replaces the earlier content and writes the line ends exactly as given, so the
    // functions meet a file they didn't write themselves.
    FILE* out = std::fopen(ini.c_str(), "wb");
    std::fputs("[DIRS]\r\ntexturefiles = D:\\Maps\\Textures\\ \r\n[export]\r\nmaterials=0x1\r\nbad=12x\r\n", out);
    std::fclose(out);
    // The blank after the value goes, but the backslash before it belongs to the path and must
    // stay.
    Check(quarvel::ReadIniString(ini, "Dirs", "texturefiles", "") == "D:\\Maps\\Textures\\",
          "blanks round a value are dropped");
    // The default 7 differs from the stored value, so a result of 1 can only come from the file.
    Check(quarvel::ReadIniInteger(ini, "export", "materials", 7) == 1, "0x1 reads as hexadecimal");
    // A number followed by other characters is rejected as a whole; the leading 12 is not used.
    Check(quarvel::ReadIniInteger(ini, "export", "bad", 7) == 7, "no number gives the default");
    const std::string longValue(5000, 'x');
    Check(quarvel::WriteIniString(ini, "export", "long", longValue) &&
              quarvel::ReadIniString(ini, "export", "long", "") == longValue,
          "a value longer than the first buffer");
    Check(!quarvel::WriteIniString(folder + "no\\such\\x.ini", "export", "filename", "x"),
          "writing into a missing folder reports failure");
    quarvel::RemoveFile(ini);
}

// Threads over the system's own objects: a shared lock, a hand-over through
// a condition, a wait that times out, and a pipe between two threads.
void Threads() {
    Check(quarvel::HardwareThreads() >= 1, "at least one hardware thread");
    // These objects are declared outside the block that holds the threads, because the threads use
    // them by reference and must be gone before they are.
    quarvel::TMutex mutex;
    quarvel::TCondition changed;
    int total = 0;
    int turn = 0;
    std::string order;
    {
        std::unique_ptr<quarvel::TThread> threads[4];
        for (int t = 0; t < 4; ++t) {
            // t is copied because the loop goes on changing it while the thread runs. The rest is
            // shared by reference and touched only under the mutex.
            threads[t] = std::make_unique<quarvel::TThread>([&, t] {
                for (int i = 0; i < 10000; ++i) {
                    // The lock lasts for one increment, so the threads can alternate, and it is
                    // free again before the lock below is taken.
                    quarvel::TLock lock(mutex);
                    ++total;
                }
                quarvel::TLock lock(mutex);
                // Waiting gives up the mutex, so the other threads can finish counting and take
                // their turns. The condition is tested on turn itself, so a notification sent
                // before this thread waits isn't missed.
                changed.Wait(lock, [&] { return turn == t; });
                order += static_cast<char>('0' + t);
                ++turn;
                // The four threads wait on one condition for different turns. Waking a single one
                // could pick a thread whose turn it isn't, and the right one would sleep on.
                changed.NotifyAll();
            });
        }
    }
    // 4 threads times 10000 rounds make 40000. The value is read here without the lock, which
    // relies on the threads having ended with the block above.
    Check(total == 40000, "every increment under the lock counted");
    Check(order == "0123", "the threads took their turns in order: " + order);
    {
        quarvel::TLock lock(mutex);
        Check(!changed.WaitFor(lock, 1), "a wait without a notification times out");
    }

    std::string text(100000, '\0');
    // Adding i / 251 shifts the pattern as it goes: byte 0 is 0, but byte 256 is 1792 + 1, which
    // is 1 modulo 256. Blocks that were swapped or repeated would therefore be noticed.
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 + i / 251);
    quarvel::TPipeStream pipe(4096, nullptr);
    quarvel::TThread writer([&] {
        // Pieces of 3000 bytes give 33 full ones and a last one of 1000, which is why the length
        // is limited to what remains.
        for (std::size_t at = 0; at < text.size(); at += 3000)
            pipe.Write(text.data() + at, std::min<std::size_t>(3000, text.size() - at));
        pipe.CloseWriting();
    });
    std::string got(text.size() + 1, '\0');
    // One byte more is requested than is sent, so the read can't finish on its count. It has to
    // gather all the pieces and end when the writer closes its side.
    const std::size_t n = pipe.Read(got.data(), got.size());
    writer.Join();
    Check(n == text.size() && got.compare(0, n, text) == 0, "a pipe carries every byte in order");
}

// A folder's entries as the disk spells them (the plan names textures so,
// that later opens need no search ignoring case).
void FolderEntries(const std::string& folder) {
    // The trailing backslash lets names be appended here, and one check below cuts it off again.
    const std::string inner = folder + "Listed\\";
    CreateDirectoryA(inner.c_str(), nullptr);
    // A subfolder is expected in the list as well, next to the two files.
    CreateDirectoryA((inner + "Sub").c_str(), nullptr);
    for (const char* name : {"Brick.BMP", "oak.tga"})
        quarvel::FileStream(inner + name, quarvel::FileMode::Create, quarvel::ShareMode::Exclusive);
    std::vector<std::string> names = quarvel::FolderEntryNames(inner);
    // The order in which entries arrive is left open, so they are sorted. Byte order puts capitals
    // first, hence "Sub" before "oak.tga".
    std::sort(names.begin(), names.end());
    Check(names == std::vector<std::string>({"Brick.BMP", "Sub", "oak.tga"}), "entries of a folder, without . and ..");
    Check(quarvel::FolderEntryNames(inner.substr(0, inner.size() - 1)).size() == 3,
          "a folder named without its final separator");
    Check(quarvel::FolderEntryNames(folder + "no-such-folder").empty(), "a missing folder has no entries");
    // RemoveDirectoryA removes only empty folders, so the files and Sub must go before the folder
    // that holds them.
    for (const char* name : {"Brick.BMP", "oak.tga"}) quarvel::RemoveFile(inner + name);
    RemoveDirectoryA((inner + "Sub").c_str());
    RemoveDirectoryA(inner.c_str());
}

}  // namespace

// The tests share one folder and clean up after themselves, because the folder can be removed only
// when it is empty. An error that escapes a test skips the remaining ones and counts as one
// failure. The exit code is 1 as soon as anything failed.
int main() {
    try {
        const std::string folder = MakeFolder();
        TempFiles(folder);
        DriveTypes(folder);
        PathRules(folder);
        ModulePaths();
        ShareModes(folder);
        FileStreamFailures(folder);
        IniFiles(folder);
        FolderEntries(folder);
        Threads();
        RemoveDirectoryA(folder.c_str());
    } catch (const std::exception& e) {
        std::printf("FAIL: unexpected error: %s\n", e.what());
        ++failures;
    }
    std::printf("%s\n", failures ? "failed" : "passed");
    return failures ? 1 : 0;
}
