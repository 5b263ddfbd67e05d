// The help texts of the quarvel tool (the man page says the same at length).
#include <string>

#include "quarvel/commands.h"

#ifndef QUARVEL_VERSION
#error "QUARVEL_VERSION is set by the build (the project's version)"
#endif

namespace quarvel::cli {

namespace {

// The compiler joins the adjacent literals into one string, so each line needs its own \n, and a
// blank line is a literal holding nothing else. The descriptions start after 25 characters, set by
// the longest entry, "pack SCENE -o PACKAGE"; a longer one would shift the whole column. Statuses
// 0 to 3 repeat the kExit constants in commands.h and must change with them. 130 has no constant
// there; it follows the shell convention of 128 plus the signal number, 2 for SIGINT.
const char kOverview[] =
    "Usage: quarvel COMMAND [OPTIONS] [ARGUMENTS]\n"
    "\n"
    "Packs a scene and every texture its materials use into one package file (a zip\n"
    "archive), the way the plug-in does inside the editor.\n"
    "\n"
    "Commands:\n"
    "  pack SCENE -o PACKAGE  build the package PACKAGE from the scene answer SCENE\n"
    "  check SCENE            check every texture of SCENE and show what its package\n"
    "                         would hold; writes nothing\n"
    "  list PACKAGE           list the entries of a package\n"
    "  verify PACKAGE         test every entry of a package and its scene document\n"
    "  deflate IN OUT         compress IN into OUT as a raw deflate stream\n"
    "  report PACKAGE         a page of what a package holds and what is wrong;\n"
    "                         of a SCENE, the plan; of OLD NEW, the changes\n"
    "  help [COMMAND]         this text, or the text of COMMAND\n"
    "\n"
    "  -h, --help             this text; after a command, that command's text\n"
    "  --version              the version\n"
    "\n"
    "Options take their value as \"--output FILE\", \"--output=FILE\", \"-o FILE\" or\n"
    "\"-oFILE\"; \"--\" ends the options.\n"
    "\n"
    "Exit status: 0 done; 1 failed; 2 bad usage; 3 textures missing or refused\n"
    "(pack, check); 130 interrupted. Every error line starts with \"quarvel: \".\n";

// The percent sign in "(deflated 62%)" stands single, so this text must be printed as it is and
// not used as a printf format; a doubled backslash, as in Textures\\NAME, prints as one. Two
// options lean on helpers beside this file. For --mtime, FixedSeconds raises a moment before 1980
// to 1980-01-01 and refuses one past 2107. For --depfile, PackageInputs lists the scene, the
// settings file only if it exists, and the textures, missing ones included; that is why the file
// is of use even when the status is 3.
const char kPack[] =
    "Usage: quarvel pack SCENE -o PACKAGE [OPTIONS]\n"
    "\n"
    "Builds the package PACKAGE from the scene answer SCENE (or from a package's\n"
    "scene document) exactly as the plug-in does: a stand-in host answers the\n"
    "plug-in's requests from SCENE, the scene is read, and the package gets the\n"
    "scene document (Map Files\\scene.vxs) followed by every texture its materials\n"
    "name (Textures\\NAME), read from the host's texture folder.\n"
    "\n"
    "Every texture is checked before anything is written: it must be a readable\n"
    "regular file inside the texture folder. If any is missing or refused, nothing\n"
    "is written, every problem is listed, one line each (material, texture name,\n"
    "absolute path, reason), and the exit status is 3. A texture whose exact name\n"
    "does not exist is looked up again ignoring letter case: one match is used,\n"
    "two or more are a problem.\n"
    "\n"
    "The package is written under a temporary name in the folder of PACKAGE and\n"
    "renamed over PACKAGE only once it is complete: after a failure or an\n"
    "interruption the temporary file is removed and an existing PACKAGE is left as\n"
    "it was.\n"
    "\n"
    "Options:\n"
    "  -o, --output=PACKAGE  the package file; a relative name is taken against the\n"
    "                        current folder. \"-\" (standard output) is refused\n"
    "  --install-dir=DIR     the host's install directory, holding Vorna.ini\n"
    "                        (section Dirs, key texturefiles: the texture folder);\n"
    "                        default: the folder of SCENE. A relative texture folder\n"
    "                        is taken against DIR\n"
    "  --all                 export all materials (default: only those the scene\n"
    "                        marks used)\n"
    "  --highest=M,P,L       the host's highest identifiers in use for materials,\n"
    "                        primitives and lights (default: the highest decimal ids\n"
    "                        in SCENE); objects without an id are numbered above them\n"
    "  -n, --dry-run         check, print the plan (each entry's stored name, size\n"
    "                        and source; the totals) and write nothing\n"
    "  --mtime=SECONDS       a fixed moment, in seconds since 1970-01-01 00:00 UTC\n"
    "                        (default: SOURCE_DATE_EPOCH when set): the scene\n"
    "                        document gets it, textures modified later get it,\n"
    "                        older ones keep their times, all taken in UTC, so\n"
    "                        the same input gives the same package byte for byte\n"
    "                        in every time zone. Unset: local times\n"
    "  -j, --jobs=N          read SCENE, write its document and compress on N\n"
    "                        workers (default: QUARVEL_JOBS when set, else one\n"
    "                        per hardware thread); 1 does each in turn. Under\n"
    "                        make -j, no more than make's jobserver allows (mark\n"
    "                        the recipe '+'). The package is the same byte for\n"
    "                        byte whatever N\n"
    "  --depfile=FILE        write a dependency file for make, as -MD -MP do: the\n"
    "                        package, the scene, Vorna.ini and every texture, each\n"
    "                        with an empty rule (also when textures are missing)\n"
    "  -v, --verbose         a line per entry as it is written (\"  adding:\n"
    "                        Textures/x.tga (deflated 62%)\"), and one per texture\n"
    "                        found by ignoring letter case\n"
    "  -q, --quiet           no progress bar, no summary, no plan\n"
    "  --json                a report on stdout instead of the summary: the entries\n"
    "                        (stored name, source, sizes, method, CRC-32, time), the\n"
    "                        totals, missing textures with their reasons, warnings\n"
    "                        and the error, if any; --verbose lines go to stderr.\n"
    "                        One JSON document on every path, usage errors too;\n"
    "                        its layout: quarvel.schema.json\n"
    "  -h, --help            this text\n"
    "\n"
    "While it works, a bar on stderr shows the step, the entry in hand with its\n"
    "bytes, the throughput and the time left, when stdout and stderr are both\n"
    "terminals; otherwise only the summary is printed: the package, the time, the\n"
    "entries, their bytes before and after compression, the saving as unzip -v\n"
    "counts it, and the size of the package file.\n"
    "\n"
    "Warnings (stderr, \"quarvel: warning: \"): DIR holds no Vorna.ini; its texture\n"
    "folder is not set or does not end with a separator (names are appended to it\n"
    "as they are); two different files whose names differ only in letter case\n"
    "share one entry (the first is packed, as in the editor).\n"
    "\n"
    "Exit status: 0 packed; 1 failed; 2 bad usage; 3 textures missing or refused;\n"
    "130 interrupted (Ctrl-C, SIGTERM, SIGHUP). In every case but 0 nothing is\n"
    "written.\n";

// The shared options are only named here and explained in the text for pack, so a change of their
// meaning there changes this command's help too. The dependency file differs: check makes no
// package that could be the target of the rule, so FILE stands as its own target. Status 3 is
// kExitTexturesMissing, which lets a script tell a scene with missing textures from a failed run,
// status 1.
const char kCheck[] =
    "Usage: quarvel check SCENE [OPTIONS]\n"
    "\n"
    "Reads SCENE and checks every texture its package would hold, as 'quarvel pack\n"
    "--dry-run' does, and prints the plan: each entry's stored name, size and\n"
    "source, then the totals. Writes nothing.\n"
    "\n"
    "Options: --install-dir=DIR, --all, --highest=M,P,L, -j/--jobs=N,\n"
    "-v/--verbose, -q/--quiet and --json, as for pack; --depfile=FILE as for\n"
    "pack, with FILE itself as the target; -h, --help.\n"
    "\n"
    "Exit status: 0 every texture can be packed; 1 failed; 2 bad usage; 3 textures\n"
    "missing or refused (each listed on stderr); 130 interrupted.\n";

// The remark on times matches EntryZone::Unknown: EntryTimestamp then returns the bare date and
// time, such as 2023-11-14T22:13:20, with no offset behind it. A zip entry does not record its
// zone, so adding one here would be a guess. A file that is no zip archive is an error for this
// command, whereas report takes such a file as a scene.
const char kList[] =
    "Usage: quarvel list [-v] [--json] PACKAGE\n"
    "\n"
    "Lists the entries of PACKAGE: length, date, time and name, then the totals,\n"
    "laid out as 'unzip -l' does. With -v (--verbose) also the method, the\n"
    "compressed size, the saving and the CRC-32, as 'unzip -v' does. With --json\n"
    "the entries as a JSON document (times as the entries hold them, no zone).\n"
    "\n"
    "Exit status: 0 listed; 1 the file cannot be read or is no zip archive;\n"
    "2 bad usage.\n";

// The data test rests on ReadEntryData, which accepts method 0 (stored) and 8 (deflated) and
// reports any other as a problem, so an entry packed with another method counts as unsound even if
// its bytes are intact. Problems go to stderr and the success line to stdout, so -q can drop the
// latter without hiding a fault. Damage gives status 1, the same as a file that cannot be read.
const char kVerify[] =
    "Usage: quarvel verify [-q] [--json] PACKAGE\n"
    "\n"
    "Tests PACKAGE: the end record and the central directory; for every entry its\n"
    "local header against the directory, its data inflated with zlib, its sizes\n"
    "and its CRC-32; and the scene document (Map Files/scene.vxs) read with the\n"
    "packer's own scene reader. Every problem is printed on stderr, then a line\n"
    "with their number; on success one line on stdout (none with -q). With\n"
    "--json a JSON document on stdout: every entry, whether it is sound, and\n"
    "every problem.\n"
    "\n"
    "Exit status: 0 sound; 1 damaged or unreadable; 2 bad usage.\n";

// Has to agree with RunDeflate, which prints this text for --help. There the worker count starts
// at HardwareThreads(), -j replaces it, and a value below 1 or one that is not a number is a usage
// error, as is any count of operands but two. The CRC-32 goes to stdout as eight hexadecimal
// digits with leading zeros, so a script can capture it alone; the byte counts go to stderr.
const char kDeflate[] =
    "Usage: quarvel deflate [-j N] IN OUT\n"
    "\n"
    "Compresses the file IN into OUT as a raw deflate stream (no zlib or gzip\n"
    "wrapper) with the packages' normal preset, and prints the CRC-32 of IN in\n"
    "hexadecimal.\n"
    "\n"
    "  -j, --jobs=N          compress on N workers (default: one per hardware\n"
    "                        thread); the same bytes whatever N\n";

// The three usage lines differ by their operands: one package, one scene, or two packages. The
// status says whether the page was written, not whether the package is sound: a damaged entry
// still gives 0 here but 1 from verify, and missing textures give 0 here but 3 from check. A
// script that needs a verdict should call those commands. The percent sign in "under 2%" stands
// single, as in the text for pack.
const char kReport[] =
    "Usage: quarvel report PACKAGE [-o FILE] [OPTIONS]\n"
    "       quarvel report SCENE [--install-dir=DIR] [-o FILE] [OPTIONS]\n"
    "       quarvel report OLD NEW [-o FILE] [OPTIONS]\n"
    "\n"
    "Writes one self-contained HTML page (no request leaves it; it opens from a\n"
    "file) that shows what a package holds and what it costs: a summary, a treemap\n"
    "of the entries by folder or format, the totals per format, and a table of the\n"
    "entries (size, compressed size, ratio, method, the format read from the\n"
    "content, width x height, alpha, the materials that use it, a thumbnail) that\n"
    "sorts by any column and filters as you type. Problems are listed with their\n"
    "severity: no readable scene document, data whose CRC-32 or size does not\n"
    "match, images that do not decode or claim absurd dimensions, names that\n"
    "differ only in letter case, the same bytes under two names, an extension that\n"
    "does not match the content, very large images, sides that are not powers of\n"
    "two, an alpha channel opaque everywhere, compression that saved under 2%,\n"
    "entries no material uses.\n"
    "\n"
    "A SCENE (any file that is not a zip archive) gives the plan before packing:\n"
    "what 'quarvel check' finds, each missing texture with its material and path.\n"
    "Two packages give their difference: entries added, removed, changed (CRC-32\n"
    "or size) and renamed (the same bytes under a new name), and the size change.\n"
    "\n"
    "Options:\n"
    "  -o, --output=FILE     the page (default: report.html); written under a\n"
    "                        temporary name and renamed when complete\n"
    "  --json                the page's data as JSON on stdout; no page is written\n"
    "  --install-dir=DIR     for a SCENE: the host's install directory, as for pack\n"
    "  --all                 for a SCENE: all materials, not only the used ones\n"
    "  --large=N             an image with a side beyond N pixels is very large\n"
    "                        (default: 4096)\n"
    "  --thumbnails=N        at most N thumbnails, 96 pixels on the long side\n"
    "                        (default: 400; 0: none)\n"
    "  -j, --jobs=N          examine the entries on N workers (default: one per\n"
    "                        hardware thread); the report is the same whatever N\n"
    "  -q, --quiet           no summary line\n"
    "  -h, --help            this text\n"
    "\n"
    "Exit status: 0 written (whatever problems it lists); 1 failed; 2 bad usage;\n"
    "130 interrupted.\n";

}  // namespace

// The pointer refers to a constant array that lives as long as the program, so the caller neither
// frees nor copies it. Names are compared whole and with their case: "Pack" finds nothing. A new
// command needs its own text, a branch here and a line in kOverview.
const char* HelpText(const std::string& command) {
    if (command.empty() || command == "help") return kOverview;
    if (command == "pack") return kPack;
    if (command == "check") return kCheck;
    if (command == "list") return kList;
    if (command == "verify") return kVerify;
    if (command == "deflate") return kDeflate;
    if (command == "report") return kReport;
    // A caller with a name typed by the user must test for this before printing, since fputs does
    // not accept null. RunDeflate can skip the test because it passes the fixed name "deflate",
    // which has a branch above.
    return nullptr;
}

std::string VersionText() {
    // The first piece is made a std::string because two string literals cannot be added with +.
    // The macro is sure to exist, as the #error above stops a build without it. The newline is
    // part of the result, so a caller prints it without adding one.
    return std::string("quarvel ") + QUARVEL_VERSION + " (Vorna Packaged Scene Exporter, for Vorna 1.6)\n";
}

}  // namespace quarvel::cli
