// The compressing loop on the SSE2 code path. On 32-bit x86 this source alone
// is compiled with -msse2 (see code_paths.h for what it may then contain),
// and the path runs only on processors that have SSE2.
#include "deflate/deflate_encoder_impl.h"

#ifdef QUARVEL_DEFLATE_SSE2_PATH

namespace quarvel {

// The 32-bit Windows ABI keeps the stack aligned to 4 bytes only, and a host
// may call us so; SSE2 code spills to 16-byte aligned slots, so the path's
// entry realigns the stack.
#if defined(__i386__)
[[gnu::force_align_arg_pointer]]
#endif
std::uint32_t DeflateStaticDynamicSse2(TDfMode mode, Stream* source, TDeflateHelper& settings, Stream* destination,
                                       TDfObserver* observer) {
    return DeflateStaticDynamicWith<TDfSse2Code>(mode, source, settings, destination, observer);
}

}  // namespace quarvel

#endif
