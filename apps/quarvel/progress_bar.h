// One line on stderr that shows where a long step stands: its label, a bar
// over the whole step, the entry in hand with its bytes done of its size, the
// throughput and the time left. Redrawn at most ten times a second and
// fitted to the terminal's width; drawn only when enabled, which the tool
// asks for only when both stdout and stderr are terminals.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace quarvel::cli {

struct ProgressState {
    std::string label;
    std::int64_t done = 0;        // units of the whole step (bytes)
    std::int64_t total = 0;
    std::string entry;            // the entry or file in hand; "" for none
    std::int64_t entryDone = 0;
    std::int64_t entryTotal = -1; // -1: not known yet (being written)
    std::int64_t entryGuess = -1; // while entryTotal is not known: about how large it will be
    double seconds = 0;           // since the step began
};

// The line for a terminal of width columns (one column is left free, so that
// the cursor never wraps). The bar's width (10 to 30 cells) follows from the
// width alone, so it stays the same while the fields change; of the fields
// what does not fit goes, the throughput first, then the entry's name
// (shortened from its start before that), its bytes and the time left.
std::string FormatProgressLine(const ProgressState& state, int width);

// 1023 B, 1.5 KB, 12.3 MB, 2.0 GB (units of 1024).
std::string FormatBytes(std::int64_t bytes);
// "1.2/3.4 MB": both in the unit of the larger.
std::string FormatBytesOf(std::int64_t done, std::int64_t total);
// 0:05, 12:34, 1:02:03.
std::string FormatDuration(double seconds);

class ProgressBar {
public:
    explicit ProgressBar(bool enabled);
    // A step cut short by an error: its line ends, so the message stands alone.
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    bool Enabled() const { return enabled_; }

    void Begin(const std::string& label, std::int64_t total);
    void Update(std::int64_t done, std::int64_t total, const std::string& entry, std::int64_t entryDone,
                std::int64_t entryTotal, std::int64_t entryGuess = -1);
    // Blanks the line so that other output can take its place; the next
    // update draws it again.
    void Clear();
    // Draws the step complete and ends its line.
    void Finish();

private:
    void Draw();

    bool enabled_;
    bool open_ = false;
    std::size_t drawn_ = 0;  // length of the line on screen
    ProgressState state_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace quarvel::cli
