// Files, folders and paths. The host's texts are Windows paths: a backslash is a
// folder separator everywhere, and on POSIX systems a path that starts with "/"
// counts as a full path too.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace quarvel {

bool IsPathDelimiter(char c);  // "\" everywhere, "/" as well
bool FileExists(const std::string& fileName);
bool DirectoryExists(const std::string& dirName);
// Deletes a file; returns whether it is gone.
bool RemoveFile(const std::string& fileName);

// Whether name is a full path: it holds a drive colon or two backslashes in a
// row (a server part), or, on POSIX systems, starts with "/".
bool IsFullPath(const std::string& name);
// Whether a and b both exist and are one file (through links, other
// spellings, other mounts of its folder).
bool SameFile(const std::string& a, const std::string& b);

// The file a full path names when letter case is ignored. On Windows, whose
// names ignore it already, that is the path itself. On POSIX a component whose
// exact spelling does not exist is looked for ignoring ASCII case, from the
// root down; "." and ".." are taken as they are.
struct TCaseLookup {
    // The path with the spellings found; path itself when nothing was changed,
    // a component matched nothing (the caller finds it missing) or several.
    std::string Path;
    bool CaseChanged = false;
    // When a component matches two or more entries: each of them (the folder
    // followed by the entry, sorted).
    std::vector<std::string> Matches;
};
TCaseLookup FindIgnoringCase(const std::string& path);

// Names of files as their folders spell them, each folder listed once. On
// Windows a name in other letter case opens the file anyway, but where the
// file system underneath is case-sensitive every such open searches the whole
// folder, and a texture folder may hold thousands of files: Spelt gives the
// path with its last component as the folder spells it (where exactly one
// entry matches ignoring case), so that later opens find it at once. On POSIX
// a name is its own spelling (FindIgnoringCase does the look-up there).
class TFolderSpellings {
public:
    std::string Spelt(const std::string& path);

private:
    // by lower-case folder, then lower-case name; "" where two entries match
    std::map<std::string, std::map<std::string, std::string>> folders_;
};

// The path as the operating system takes it (on POSIX: backslashes become "/").
std::string NativePath(const std::string& path);

// Full path against the current folder; "." and ".." components are resolved.
std::string ExpandFileName(const std::string& fileName);
// Folder part including its final separator; file part; extension from the last
// "." of the file part ("" when there is none).
std::string ExtractFilePath(std::string_view fileName);
std::string ExtractFileName(std::string_view fileName);
std::string ExtractFileExt(std::string_view fileName);
std::string ChangeFileExt(std::string_view fileName, std::string_view extension);
// Adds a separator when the folder does not end with one.
std::string IncludeTrailingDelimiter(std::string_view folder);

// The system's temporary folder, with a final separator. On POSIX it is
// TMPDIR when that names a folder one may write in, else /tmp, as the C
// library's own temporary files fall back.
std::string TempDirectory();
// Why TMPDIR was passed over ("TMPDIR=/none: No such file or directory"), so
// that a tool can warn; "" when it is used or not set, and on Windows.
std::string TempDirectoryProblem();
// Creates a new, empty file with a unique name of the platform's temporary-file
// form in folder, starting with prefix, and returns its full name. A failure
// names the file's form (TempFilePattern) and carries the system's reason.
std::string CreateTempFile(const std::string& folder, const std::string& prefix);
// That form, with X for the characters that make the name unique:
// "/tmp/VMSXXXXXX.tmp", "C:\Temp\VMSXXXX.tmp".
std::string TempFilePattern(const std::string& folder, const std::string& prefix);

// Whether the drive that holds path is removable media (floppies, memory sticks).
bool IsRemovableDrive(const std::string& path);

// The full path of the module (library or program) that holds this code, cut at
// 262 characters.
std::string ModulePath();
// The full path of the program that runs the process.
std::string ProgramPath();

bool FileModificationTime(const std::string& fileName, DateTime& time);

// The names of the entries of folder (files and folders, without "." and
// ".."), as the file system spells them, in no particular order; none when
// the folder cannot be read.
std::vector<std::string> FolderEntryNames(const std::string& folder);

}  // namespace quarvel
