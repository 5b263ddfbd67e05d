#include "quarvel/progress_bar.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/error.h"
#include "platform/terminal.h"
#include "quarvel/terminal.h"

namespace quarvel::cli {

namespace {

// Limits for the columns between the brackets.
constexpr int kMinBar = 10;
constexpr int kMaxBar = 30;
constexpr int kMinEntry = 12;  // "..." and the end of a name
constexpr auto kRedraw = std::chrono::milliseconds(100);

// A divisor and the name shown for it.
struct Unit {
    double size;
    const char* name;
};

Unit UnitFor(std::int64_t bytes) {
    if (bytes >= (std::int64_t(1) << 30)) return {1024.0 * 1024.0 * 1024.0, "GB"};
    if (bytes >= (std::int64_t(1) << 20)) return {1024.0 * 1024.0, "MB"};
    if (bytes >= 1024) return {1024.0, "KB"};
    return {1.0, "B"};
}

std::string Scaled(std::int64_t bytes, const Unit& unit) {
    // Plain bytes are printed whole, without a decimal.
    if (unit.size == 1.0) return Format("%lld", static_cast<long long>(bytes));
    return Format("%.1f", static_cast<double>(bytes) / unit.size);
}

// name cut from its start to at most width characters, "..." in front.
std::string ShortenFront(const std::string& name, std::size_t width) {
    if (name.size() <= width) return name;
    // Needs a width of at least 3, which kMinEntry ensures. At width 12, "Map Files/scene.vxs"
    // becomes "...scene.vxs".
    return "..." + name.substr(name.size() - (width - 3));
}

// The line in one piece (a console's stream takes a character at a time),
// after a carriage return.
void WriteWhole(std::string text) {
    text.insert(text.begin(), '\r');
    PutText(stderr, text);
}

}  // namespace

std::string FormatBytes(std::int64_t bytes) {
    const Unit unit = UnitFor(bytes);
    return Scaled(bytes, unit) + " " + unit.name;
}

std::string FormatBytesOf(std::int64_t done, std::int64_t total) {
    // One unit serves both numbers: 512 of 2048 reads "0.5/2.0 KB".
    const Unit unit = UnitFor(std::max(done, total));
    return Scaled(done, unit) + "/" + Scaled(total, unit) + " " + unit.name;
}

std::string FormatDuration(double seconds) {
    // Rounded before it is split, so that 59.6 seconds read 1:00 and not 0:60.
    const auto whole = static_cast<long long>(seconds + 0.5);
    if (whole >= 3600) return Format("%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    return Format("%lld:%02lld", whole / 60, whole % 60);
}

std::string FormatProgressLine(const ProgressState& state, int width) {
    const std::int64_t total = std::max<std::int64_t>(state.total, 0);
    const std::int64_t done = std::clamp<std::int64_t>(state.done, 0, total);
    const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 0;
    const double fraction = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0.0;

    // The optional fields, in the order they are given up.
    std::string rate, entry, bytes, left;
    if (state.seconds > 0 && done > 0)
        rate = FormatBytes(static_cast<std::int64_t>(static_cast<double>(done) / state.seconds)) + "/s";
    entry = state.entry;
    if (!state.entry.empty()) {
        if (state.entryTotal >= 0) {
            bytes = FormatBytesOf(state.entryDone, state.entryTotal);
        } else if (state.entryGuess > 0) {
            // "writing 1.2/~3.4 MB": the size it will have is a guess.
            bytes = "writing " + FormatBytesOf(state.entryDone, std::max(state.entryGuess, state.entryDone));
            bytes.insert(bytes.find('/') + 1, "~");
        } else {
            bytes = "writing " + FormatBytes(state.entryDone);
        }
    }
    // An estimate from the first half second would be noise.
    if (state.seconds >= 0.5 && done > 0 && done < total)
        left = FormatDuration(state.seconds * static_cast<double>(total - done) / static_cast<double>(done)) + " left";

    const std::string& head = state.label;
    const std::string percentText = Format("%4d%%", percent);
    // The bar's width depends on the terminal's alone (a third of what the
    // label and the percentage leave), so that it stays put while names of
    // every length pass: the rest is the fields' room, and a field that does
    // not fit gives way.
    const int usable = std::max(width - 1, 0);
    const int fixed = static_cast<int>(head.size() + 3 + percentText.size());
    const int bar = std::clamp((usable - fixed) / 3, kMinBar, kMaxBar);
    const int room = usable - fixed - bar;
    if (room < 0) {
        // Too narrow for a bar: the label and the percentage, as far as they go.
        std::string line = head + " " + std::to_string(percent) + "%";
        if (static_cast<int>(line.size()) > usable) line.resize(static_cast<std::size_t>(usable));
        return line;
    }
    auto tailOf = [&] {
        std::string tail;
        for (const std::string* part : {&entry, &bytes, &rate, &left}) {
            if (!part->empty()) tail += "  " + *part;
        }
        return tail;
    };
    // Given up in this order; the name is shortened from its start first.
    for (std::string* next : {&rate, &entry, &bytes, &left}) {
        const int over = static_cast<int>(tailOf().size()) - room;
        if (over <= 0) break;
        if (next == &entry && static_cast<int>(entry.size()) - over >= kMinEntry) {
            entry = ShortenFront(entry, entry.size() - static_cast<std::size_t>(over));
            break;
        }
        next->clear();
    }
    const int filled = static_cast<int>(fraction * bar);
    return head + " [" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(bar - filled), '.') + "]" + percentText + tailOf();
}

ProgressBar::ProgressBar(bool enabled) : enabled_(enabled) {}

ProgressBar::~ProgressBar() {
    if (open_ && drawn_ > 0) std::fputc('\n', stderr);
}

void ProgressBar::Begin(const std::string& label, std::int64_t total) {
    if (!enabled_) return;
    // A step still open keeps its last line on screen, and the new one starts below it.
    if (open_ && drawn_ > 0) std::fputc('\n', stderr);
    state_ = ProgressState();
    state_.label = label;
    state_.total = total;
    open_ = true;
    drawn_ = 0;
    start_ = std::chrono::steady_clock::now();
    Draw();
}

void ProgressBar::Update(std::int64_t done, std::int64_t total, const std::string& entry, std::int64_t entryDone,
                         std::int64_t entryTotal, std::int64_t entryGuess) {
    if (!enabled_ || !open_) return;
    // The first entry of a step is shown at once, however soon after its start.
    const bool named = state_.entry.empty() && !entry.empty();
    state_.done = done;
    state_.total = total;
    state_.entry = entry;
    state_.entryDone = entryDone;
    state_.entryTotal = entryTotal;
    state_.entryGuess = entryGuess;
    if (named || std::chrono::steady_clock::now() - lastDraw_ >= kRedraw) Draw();
}

void ProgressBar::Clear() {
    if (!enabled_ || drawn_ == 0) return;
    WriteWhole(std::string(drawn_, ' ') + "\r");
    std::fflush(stderr);
    drawn_ = 0;
    // Drawn again at the next update.
    lastDraw_ = std::chrono::steady_clock::time_point();
}

void ProgressBar::Finish() {
    if (!enabled_ || !open_) return;
    state_.done = state_.total;
    // An entry whose size is unknown (-1) keeps the count of bytes written so far.
    if (state_.entryTotal >= 0) state_.entryDone = state_.entryTotal;
    Draw();
    std::fputc('\n', stderr);
    open_ = false;
    drawn_ = 0;
}

void ProgressBar::Draw() {
    const auto now = std::chrono::steady_clock::now();
    lastDraw_ = now;
    state_.seconds = std::chrono::duration<double>(now - start_).count();
    const std::string line = FormatProgressLine(state_, TerminalWidth());
    // Blanks pad a shorter line over the rest of the longer one before it.
    const std::size_t pad = drawn_ > line.size() ? drawn_ - line.size() : 0;
    WriteWhole(line + std::string(pad, ' '));
    std::fflush(stderr);
    drawn_ = line.size();
}

}  // namespace quarvel::cli
