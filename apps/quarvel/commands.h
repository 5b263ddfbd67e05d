// The subcommands of the quarvel tool. Each takes the arguments after its
// name and returns the process exit code: 0 success, 1 failure, 2 bad usage.
#pragma once

#include <exception>
#include <string>
#include <vector>

namespace quarvel::cli {

using Arguments = std::vector<std::string>;

int RunPack(const Arguments& args);
int RunDeflate(const Arguments& args);

// "quarvel: " + message on stderr.
void PrintError(const std::string& message);
// The same with the error's message; "Out of memory" for a failed allocation.
void PrintError(const std::exception& error);
// A usage error: the message, a pointer to --help, exit code 2.
int UsageError(const std::string& message);

}  // namespace quarvel::cli
