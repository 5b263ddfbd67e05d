// Arbitrary bytes as a package given to quarvel list -v and quarvel verify:
// the reader of the end record, the central directory and the local headers,
// the overlap check and the inflating check. Neither may crash, hang or take
// more work than the file's size allows; what they print goes to /dev/null.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/file_stream.h"
#include "platform/files.h"
#include "quarvel/commands.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define QUARVEL_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUARVEL_SANITIZED 1
#endif
#if defined(QUARVEL_SANITIZED)
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

// The real stdout and stderr, kept apart from the commands' output, and
// /dev/null. The sanitizers report to the kept stderr.
struct Streams {
    int out, err, null;
};

const Streams& Kept() {
    static const Streams streams = [] {
        const Streams kept {::dup(1), ::dup(2), ::open("/dev/null", O_WRONLY | O_CLOEXEC)};
#if defined(QUARVEL_SANITIZED)
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(kept.err)));
#endif
        return kept;
    }();
    return streams;
}

// The commands' lines go to /dev/null while it lives.
class Silence {
public:
    Silence() {
        std::fflush(nullptr);
        ::dup2(Kept().null, 1);
        ::dup2(Kept().null, 2);
    }
    ~Silence() {
        std::fflush(nullptr);
        ::dup2(Kept().out, 1);
        ::dup2(Kept().err, 2);
    }
    Silence(const Silence&) = delete;
    Silence& operator=(const Silence&) = delete;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name = quarvel::CreateTempFile(quarvel::TempDirectory(), "QLV");
    {
        quarvel::FileStream out(name, quarvel::FileMode::Create, quarvel::ShareMode::Exclusive);
        out.WriteBuffer(data, size);
    }
    {
        const Silence silence;
        quarvel::cli::RunList({"-v", name});
        quarvel::cli::RunVerify({name});
    }
    quarvel::RemoveFile(name);
    return 0;
}
