// quarvel pack and quarvel check: the plug-in's export road with a
// file-backed host, checked in full before anything is written, and written
// under a temporary name that replaces the target only when complete. The
// options are read in pack_options.cpp, the run is pack_run.cpp, the report
// pack_report.cpp and the printouts pack_printout.cpp.
#include <memory>

#include "quarvel/commands.h"
#include "quarvel/pack_options.h"
#include "quarvel/pack_run.h"
#include "scene/scene.h"

namespace quarvel::cli {

namespace {

int RunPackCommand(const std::string& command, const Arguments& args) {
    PackOptions options;
    if (const int status = ParseOptions(command, args, options); status >= 0) return status;
    std::unique_ptr<TScene> scene;
    int status = kExitDone;
    {
        PackRun run(options);
        status = run.Run();
        scene = run.TakeScene();
    }
    // The model of a large scene is millions of small blocks, which take a
    // while to free; everything else has been let go, and the process ends
    // with the scene still held.
    if (scene) EndProcessWithOutput(status);
    return status;
}

}  // namespace

int RunPack(const Arguments& args) { return RunPackCommand("pack", args); }
int RunCheck(const Arguments& args) { return RunPackCommand("check", args); }

}  // namespace quarvel::cli
