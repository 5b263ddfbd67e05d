// The subcommands of the quarvel tool. Each takes the arguments after its
// name and returns the process exit status.
#pragma once

#include <exception>
#include <string>
#include <vector>

namespace quarvel::cli {

using Arguments = std::vector<std::string>;

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitTexturesMissing = 3;

int RunPack(const Arguments& args);
int RunCheck(const Arguments& args);
int RunList(const Arguments& args);
int RunVerify(const Arguments& args);
int RunDeflate(const Arguments& args);
int RunReport(const Arguments& args);

// The help text of a command ("" for the overview); nullptr for none.
const char* HelpText(const std::string& command);
// "quarvel 1.0 ..." for --version.
std::string VersionText();

// An error's message, followed by ": " and the system's reason when the
// error carries one; "Out of memory" for a failed allocation.
std::string ErrorText(const std::exception& error);
// "quarvel: " + message on stderr.
void PrintError(const std::string& message);
// The same with ErrorText(error); a failed allocation is reported without
// allocating again.
void PrintError(const std::exception& error);
void PrintWarning(const std::string& message);
// A usage error: the message and a pointer to the command's help; exit 2.
int UsageError(const std::string& message, const std::string& command = "");

// Ends the process as main does, the standard output flushed and closed
// first (a failure there turns success into failure), but without freeing
// what is still held.
[[noreturn]] void EndProcessWithOutput(int status);

}  // namespace quarvel::cli
