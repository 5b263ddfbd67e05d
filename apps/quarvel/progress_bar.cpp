#include "quarvel/progress_bar.h"

#include <algorithm>
#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace quarvel::cli {

bool StderrIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

ProgressBar::ProgressBar(bool enabled) : active_(enabled && StderrIsTerminal()) {}

ProgressBar::~ProgressBar() {
    // A phase cut short by an error: end its line so the message stands alone.
    if (open_) std::fputc('\n', stderr);
}

void ProgressBar::Begin(const std::string& label) {
    if (!active_) return;
    if (open_) std::fputc('\n', stderr);
    label_ = label;
    percent_ = -1;
    open_ = true;
    Update(0);
}

void ProgressBar::Update(std::int32_t percent) {
    if (!active_ || !open_) return;
    percent = std::clamp<std::int32_t>(percent, 0, 100);
    if (percent == percent_) return;
    percent_ = percent;
    Draw();
}

void ProgressBar::Finish() {
    if (!active_ || !open_) return;
    Update(100);
    std::fputc('\n', stderr);
    open_ = false;
}

void ProgressBar::Draw() {
    constexpr int kWidth = 40;
    int filled = percent_ * kWidth / 100;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kWidth - filled), '.');
    std::fprintf(stderr, "\r%-10s [%s] %3d%%", label_.c_str(), bar.c_str(), static_cast<int>(percent_));
    std::fflush(stderr);
}

}  // namespace quarvel::cli
