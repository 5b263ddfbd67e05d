// The parallel encoder's segment parser on the SSE2 code path, apart from the
// one-core loop's source (deflate_sse2.cpp) for the same reason as its plain
// twin; on 32-bit x86 it is compiled with -msse2 too (see code_paths.h for
// what it may then contain).
#include "deflate/deflate_encoder_impl.h"

#ifdef QUARVEL_DEFLATE_SSE2_PATH

namespace quarvel {

// The 32-bit Windows ABI keeps the stack aligned to 4 bytes only; SSE2 code
// spills to 16-byte aligned slots.
#if defined(__i386__)
[[gnu::force_align_arg_pointer]]
#endif
TDfSegmentParser* NewSegmentParserSse2(Stream* input, TDeflateHelper& settings, bool settled, std::uint32_t prime) {
    return new TDfSegmentParserOn<TDfSse2Code>(input, settings, settled, prime);
}

}  // namespace quarvel

#endif
