// quarvel: packs a scene and the textures it uses into one package file, the
// way the plug-in does inside the editor, from the command line.
#include <cstdio>
#include <string>

#include "quarvel/commands.h"

int main(int argc, char** argv) {
    using namespace quarvel::cli;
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
    if (command == "pack") return RunPack(args);
    if (command == "check") return RunCheck(args);
    if (command == "list") return RunList(args);
    if (command == "verify") return RunVerify(args);
    if (command == "deflate") return RunDeflate(args);
    if (command == "report") return RunReport(args);
    return UsageError("unknown command '" + command + "'");
}
