// quarvel: packs a scene and the textures it uses into one package file, the
// way the plug-in does inside the editor, from the command line.
#include <cstdio>
#include <new>
#include <string>

#include "quarvel/commands.h"

namespace quarvel::cli {

namespace {

const char kHelp[] =
    "Usage: quarvel COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  pack SCENE -o PACKAGE [--install-dir DIR] [--all] [--highest M,P,L] [--quiet]\n"
    "      Builds the package PACKAGE from the scene answer SCENE (or from a\n"
    "      package's scene document), exactly as the plug-in does: an in-process\n"
    "      stand-in host answers the plug-in's requests from SCENE, the scene is\n"
    "      read, and the package gets the scene document (Map Files\\scene.vxs)\n"
    "      followed by every texture its materials name (Textures\\NAME), read\n"
    "      from the host's texture folder. A file PACKAGE is replaced.\n"
    "        -o, --output PACKAGE  the package file; a relative name is taken\n"
    "                              against the current folder\n"
    "        --install-dir DIR     the host's install directory, holding Vorna.ini\n"
    "                              (section Dirs, key texturefiles: the texture\n"
    "                              folder); default: the folder of SCENE. The\n"
    "                              packer works in this folder, as the host does,\n"
    "                              so a relative texture folder is taken against it\n"
    "        --all                 export all materials (default: only those the\n"
    "                              scene marks used)\n"
    "        --highest M,P,L       the host's highest identifiers in use for\n"
    "                              materials, primitives and lights (default: the\n"
    "                              highest decimal ids found in SCENE); objects\n"
    "                              without an id are numbered above them\n"
    "        --quiet               no progress bar (it is drawn on stderr only\n"
    "                              when stderr is a terminal)\n"
    "      On success prints a summary (entries, bytes in, bytes out, ratio,\n"
    "      time) and exits with 0. A build that fails part way leaves, as in the\n"
    "      editor, a complete package of the entries added before the failure.\n"
    "      Ctrl-C stops at the next progress step and cleans up like a failure.\n"
    "\n"
    "  deflate IN OUT\n"
    "      Compresses the file IN into OUT as a raw deflate stream (no zlib or\n"
    "      gzip wrapper) with the packages' normal preset, and prints the CRC-32\n"
    "      of IN in hexadecimal.\n"
    "\n"
    "  help, --help, -h\n"
    "      Shows this text.\n"
    "\n"
    "Exit status: 0 success; 1 failure, with \"quarvel: \" and the message on\n"
    "stderr; 2 bad usage.\n";

}  // namespace

void PrintError(const std::string& message) {
    std::fprintf(stderr, "quarvel: %s\n", message.c_str());
}

void PrintError(const std::exception& error) {
    // Short enough to need no allocation of its own.
    if (dynamic_cast<const std::bad_alloc*>(&error)) {
        std::fputs("quarvel: Out of memory\n", stderr);
        return;
    }
    PrintError(error.what());
}

int UsageError(const std::string& message) {
    PrintError(message);
    std::fputs("Try 'quarvel --help'.\n", stderr);
    return 2;
}

}  // namespace quarvel::cli

int main(int argc, char** argv) {
    using namespace quarvel::cli;
#if defined(_WIN32)
    // The unwinder linked into a Windows program sorts the program's frame
    // tables, with malloc, when the first exception is thrown. A first
    // exception that is the std::bad_alloc of an exhausted address space
    // would find no memory for it, no handler, and end the program without a
    // word: one exception thrown and caught now does the sort.
    try {
        throw argc;
    } catch (int) {
    }
#endif
    if (argc < 2) return UsageError("no command given");
    std::string command = argv[1];
    Arguments args(argv + 2, argv + argc);
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (command == "pack") return RunPack(args);
    if (command == "deflate") return RunDeflate(args);
    return UsageError("unknown command '" + command + "'");
}
