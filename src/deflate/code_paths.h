// The encoder's hot code (the parse loop with the match finder) is built for
// one or two code paths: the plain one, C++ that runs on every processor,
// and on x86 also one that uses SSE2. Both give the same output, byte for
// byte. Each path is a tag that the hot templates are instantiated with, so
// the two builds never share a function, not even an inline one.
#pragma once

// x86-64 always has SSE2; the 32-bit build has the SSE2 path too and chooses
// it when the processor has SSE2. QUARVEL_DEFLATE_PORTABLE builds the plain
// path only.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(QUARVEL_DEFLATE_PORTABLE)
#define QUARVEL_DEFLATE_SSE2_PATH 1
#endif

namespace quarvel {

struct TDfPlainCode {
    static constexpr bool kSse2 = false;
};

struct TDfSse2Code {
    static constexpr bool kSse2 = true;
};

}  // namespace quarvel
