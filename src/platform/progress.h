// A progress report: one percentage from 0 to 100. An empty callback is simply
// not called.
#pragma once

#include <cstdint>
#include <functional>

namespace quarvel {

using ProgressCallback = std::function<void(std::int32_t percent)>;

inline void Report(const ProgressCallback& callback, std::int32_t percent) {
    if (callback) callback(percent);
}

}  // namespace quarvel
