// Test and benchmark hooks of the stand-in host on the plug-in's dialog, all
// from the host's side of the DLL boundary:
// - a record of what the dialog shows: every bar position and status text set
//   and every paint of the bar, in order;
// - an automatic export: the package name typed into the dialog and OK pressed
//   when the dialog appears, the time from OK to "Done." taken; an error box is
//   answered and the dialog closed, so that a run ends by itself;
// - an allocation trap: the plug-in library's malloc import replaced by one
//   that fails at a chosen point of the export, as an exhausted address space
//   would.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace quarvel {

struct TProbeOptions {
    std::string recordFile;   // "" for no record
    std::string autoPackage;  // "" for no automatic export
    // "answer", "model", "document", "texture": one allocation there fails;
    // "exhausted": from the model on every allocation fails until the error
    // box is up; "" for no trap.
    std::string failAllocation;
    std::size_t answerSize = 0;  // the scene answer's length, for the "answer" trap
    // The bar is invalidated this often (milliseconds, 0 never), as a window
    // moved over it would; the paints show whether the dialog pumps meanwhile.
    int invalidateEvery = 0;
};

// Installs the hooks on the calling thread; plugin is the loaded library.
// False with a message on stderr when the trap cannot be placed.
bool StartDialogProbe(const TProbeOptions& options, HMODULE plugin);
// Writes the record and prints the figures of the automatic export.
void FinishDialogProbe();

}  // namespace quarvel
