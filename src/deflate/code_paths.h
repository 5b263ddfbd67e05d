// The encoder's hot code (the parse loop with the match finder) is built for
// one or two code paths: the plain one, C++ that runs on every processor,
// and on x86 also one that uses SSE2. Both give the same output, byte for
// byte; DeflateStaticDynamic chooses one per call.
//
// Each path is a tag that the hot templates are instantiated with
// (TDfMatchFinder<Code>, DeflateStaticDynamicWith<Code>, TDfSegmentParserOn<Code>),
// and each is instantiated in sources of its own: deflate_plain.cpp and
// segment_parser_plain.cpp, deflate_sse2.cpp and segment_parser_sse2.cpp.
// On 32-bit x86 the SSE2 ones alone are compiled with -msse2, so they must
// not leave behind an out-of-line copy of any function the plain path uses
// too (an inline helper, a library template): the linker would keep one copy
// of it for both paths, perhaps the one with SSE2 instructions. Their own
// functions carry the tag in their names and are never merged; everything
// else they call is inlined or defined elsewhere. The Windows tests check the
// objects' symbols (tests/deflate/check_sse2_object.py).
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
