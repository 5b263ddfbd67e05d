#include "quarvel/jobserver.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <cstring>

#include "platform/numbers.h"

namespace quarvel::cli {

int JobsFromEnvironment(const char* value, std::string& error) {
    if (value == nullptr || *value == '\0') return 0;
    std::int32_t jobs = 0;
    if (!TryStrToInt(value, jobs) || jobs < 1) {
        error = std::string("QUARVEL_JOBS \"") + value + "\" is not a number of workers, 1 or more";
        return 0;
    }
    return jobs;
}

std::optional<JobserverAddress> FindJobserver(const std::string& makeflags) {
    // The flags are words; make puts its own before " -- " and variables after.
    std::optional<JobserverAddress> found;
    std::size_t at = 0;
    while (at < makeflags.size()) {
        const std::size_t end = std::min(makeflags.find(' ', at), makeflags.size());
        const std::string word = makeflags.substr(at, end - at);
        at = end + 1;
        if (word == "--") break;
        std::string value;
        for (const char* prefix : {"--jobserver-auth=", "--jobserver-fds="}) {
            if (word.compare(0, std::strlen(prefix), prefix) == 0) value = word.substr(std::strlen(prefix));
        }
        if (value.empty()) continue;
        JobserverAddress address;
        if (value.compare(0, 5, "fifo:") == 0) {
            address.fifo = value.substr(5);
            if (address.fifo.empty()) continue;
            found = address;
            continue;
        }
        const std::size_t comma = value.find(',');
        std::int32_t r = -1, w = -1;
        if (comma == std::string::npos || !TryStrToInt(value.substr(0, comma), r) ||
            !TryStrToInt(value.substr(comma + 1), w) || r < 0 || w < 0) {
            // Another system's kind (a semaphore's name): not ours to use.
            found.reset();
            continue;
        }
        address.readFd = r;
        address.writeFd = w;
        found = address;
    }
    return found;
}

#ifndef _WIN32

namespace {

bool IsPipe(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace

JobTokens::JobTokens(const std::optional<JobserverAddress>& address) {
    if (!address) return;
    limited_ = true;
    if (!address->fifo.empty()) {
        readFd_ = ::open(address->fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (readFd_ < 0 || !IsPipe(readFd_)) {
            problem_ = "cannot open make's jobserver " + address->fifo + ": " + std::strerror(errno);
            if (readFd_ >= 0) ::close(readFd_);
            readFd_ = -1;
            return;
        }
        writeFd_ = readFd_;
        return;
    }
    if (!IsPipe(address->readFd) || !IsPipe(address->writeFd)) {
        problem_ = "make's jobserver is not open here (mark the recipe with '+')";
        return;
    }
    // Reading must not wait, but the pipe's own description is make's and its
    // other children's: a description of our own, opened again through
    // /proc, may be non-blocking without changing theirs.
    const std::string path = "/proc/self/fd/" + std::to_string(address->readFd);
    readFd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (readFd_ < 0) {
        problem_ = "cannot open make's jobserver: " + std::string(std::strerror(errno));
        return;
    }
    writeFd_ = address->writeFd;
}

JobTokens::~JobTokens() {
    GiveBack();
    if (readFd_ >= 0) ::close(readFd_);
}

int JobTokens::Take(int wanted) {
    if (!limited_) return wanted;
    if (readFd_ < 0) return 1;
    while (static_cast<int>(tokens_.size()) < wanted - 1) {
        char buffer[64];
        const std::size_t want = std::min(sizeof buffer, static_cast<std::size_t>(wanted - 1) - tokens_.size());
        const ssize_t got = ::read(readFd_, buffer, want);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // none free (EAGAIN), or the pool is gone
        tokens_.append(buffer, static_cast<std::size_t>(got));
    }
    return 1 + static_cast<int>(tokens_.size());
}

void JobTokens::GiveBack() {
    std::size_t done = 0;
    while (done < tokens_.size()) {
        const ssize_t put = ::write(writeFd_, tokens_.data() + done, tokens_.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
    }
    tokens_.clear();
}

#else

// Make on Windows keeps its pool in a named semaphore; it is not used here,
// and the count stays the one asked for.
JobTokens::JobTokens(const std::optional<JobserverAddress>&) {}
JobTokens::~JobTokens() = default;
int JobTokens::Take(int wanted) { return wanted; }
void JobTokens::GiveBack() {}

#endif

}  // namespace quarvel::cli
