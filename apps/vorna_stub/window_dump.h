// A test hook of the stand-in host: a snapshot of the process's visible
// windows and their controls, rewritten whenever it changes, so that a test
// driving the windows from outside can read captions, texts, positions,
// enabled states and the focus.
#pragma once

#include <string>

namespace quarvel {

// Starts a thread timer that writes the snapshot to fileName (one JSON object
// per line, one line per window). Modal loops of dialogs and message boxes run
// it too.
void StartWindowDump(const std::string& fileName);

}  // namespace quarvel
