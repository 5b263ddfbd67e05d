// A one-line progress bar on stderr, drawn only when stderr is a terminal.
#pragma once

#include <cstdint>
#include <string>

namespace quarvel::cli {

class ProgressBar {
public:
    // enabled false (or stderr not a terminal): draws nothing at all.
    explicit ProgressBar(bool enabled);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Starts a new line for a phase ("Reading", "Packaging").
    void Begin(const std::string& label);
    void Update(std::int32_t percent);
    // Draws 100 % and ends the line.
    void Finish();

private:
    void Draw();

    bool active_;
    bool open_ = false;
    std::string label_;
    std::int32_t percent_ = -1;
};

bool StderrIsTerminal();

}  // namespace quarvel::cli
