// quarvel: packs a scene and the textures it uses into one package file, the
// way the plug-in does inside the editor, from the command line.
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/terminal.h"
#include "quarvel/commands.h"

namespace {

using namespace quarvel::cli;

int RunCommand(int argc, char** argv) {
    if (argc < 2) return UsageError("no command given");
    const std::string command = argv[1];
    const Arguments args(argv + 2, argv + argc);
    if (command == "--help" || command == "-h" || command == "help") {
        const std::string topic = command == "help" && !args.empty() ? args[0] : "";
        const char* text = HelpText(topic);
        if (text == nullptr) return UsageError("no help for '" + topic + "': there is no such command");
        std::fputs(text, stdout);
        return kExitDone;
    }
    if (command == "--version") {
        std::fputs(VersionText().c_str(), stdout);
        return kExitDone;
    }
    if (command == "pack") {
        // Swap files go to /tmp instead: said once, before the work.
        const std::string problem = quarvel::TempDirectoryProblem();
        if (!problem.empty()) PrintWarning(problem + "; temporary files go to /tmp");
        return RunPack(args);
    }
    if (command == "check") return RunCheck(args);
    if (command == "list") return RunList(args);
    if (command == "verify") return RunVerify(args);
    if (command == "deflate") return RunDeflate(args);
    if (command == "report") return RunReport(args);
    return UsageError("unknown command '" + command + "'");
}

// Output that never reached its file is a failure: a script reading the
// report from a full disk must not see success. The last of it leaves the
// buffer only here, so stdout is flushed and closed before the status is
// final; a command that failed already keeps its own status. An earlier
// write that failed while the command failed too was the command's failure
// (pack -v | head -1 ends with it) and has been told.
int CloseStandardOutput(int status) {
    const bool failedBefore = std::ferror(stdout) != 0;
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int code = errno;
    const bool closed = std::fclose(stdout) == 0;
    if (flushed && closed && (!failedBefore || status != kExitDone)) return status;
    const int reason = code != 0 ? code : errno;
    PrintError(reason != 0 ? "write error: " + quarvel::SystemReason(reason) : std::string("write error"));
    return status == kExitDone ? kExitFailed : status;
}

}  // namespace

namespace quarvel::cli {

void EndProcessWithOutput(int status) { quarvel::EndProcessNow(CloseStandardOutput(status)); }

}  // namespace quarvel::cli

int main(int argc, char** argv) { return CloseStandardOutput(RunCommand(argc, argv)); }
