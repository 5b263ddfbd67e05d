// Files, folders and paths. The host's texts are Windows paths: a backslash is a
// folder separator everywhere, and on POSIX systems a path that starts with "/"
// counts as a full path too.
#pragma once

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

// The system's temporary folder, with a final separator.
std::string TempDirectory();
// Creates a new, empty file with a unique name of the platform's temporary-file
// form in folder, starting with prefix, and returns its full name.
std::string CreateTempFile(const std::string& folder, const std::string& prefix);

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
