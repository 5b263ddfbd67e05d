// How many workers pack may run: -j, else QUARVEL_JOBS, else one per hardware
// thread; and, under a parallel make, no more than make's jobserver allows.
//
// GNU make -jN hands its children a pool of N - 1 tokens (one byte each) in a
// pipe or a named FIFO, named in MAKEFLAGS by --jobserver-auth=R,W (two
// inherited descriptors), --jobserver-auth=fifo:PATH (make 4.4 on) or the
// older --jobserver-fds=R,W. Every child owns one job implicitly, so the first
// worker is free; each further worker needs a token read from the pool, and
// every token goes back when the pack is over, on every path.
#pragma once

#include <optional>
#include <string>

namespace quarvel::cli {

// The workers QUARVEL_JOBS asks for (value: the variable's, null when unset),
// for a pack without -j: 0 (one per hardware thread) when unset or empty. A
// value that is not a whole number of 1 or more sets error.
int JobsFromEnvironment(const char* value, std::string& error);

// Where make's pool is, from the text of MAKEFLAGS: the last --jobserver-auth
// (or --jobserver-fds) given. None when make runs no jobserver (not -j, or
// -j1, or not make at all).
struct JobserverAddress {
    std::string fifo;  // "fifo:PATH"
    int readFd = -1;   // "R,W"
    int writeFd = -1;
};
std::optional<JobserverAddress> FindJobserver(const std::string& makeflags);

// The tokens held, given back by the destructor.
class JobTokens {
public:
    // Opens make's pool. To be made before the process opens files of its
    // own: make closes the descriptors of a recipe it does not mark '+', and
    // their numbers would then be ours. Descriptors that are no pipe, or a
    // FIFO that cannot be opened, leave the pool closed (Problem() says why).
    explicit JobTokens(const std::optional<JobserverAddress>& address);
    ~JobTokens();
    JobTokens(const JobTokens&) = delete;
    JobTokens& operator=(const JobTokens&) = delete;

    // Whether MAKEFLAGS names a jobserver: the count of workers is then make's.
    bool Limited() const { return limited_; }
    // Why a jobserver that MAKEFLAGS names cannot be used ("" if it can).
    const std::string& Problem() const { return problem_; }

    // The workers that may run out of wanted (1 or more): without a
    // jobserver, wanted; with one, 1 and a token for each further worker, as
    // many as are free now, up to wanted - 1, without waiting (a busy make
    // gets fewer workers, not a stalled one); 1 when its pool is closed.
    int Take(int wanted);

private:
    void GiveBack();

    int readFd_ = -1;  // our own description of the pool's reading end
    int writeFd_ = -1;
    std::string tokens_;  // the bytes taken, written back as they came
    bool limited_ = false;
    std::string problem_;
};

}  // namespace quarvel::cli
