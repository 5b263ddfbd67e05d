// The compressing loop on the plain code path, which runs on every processor.
#include "deflate/deflate_encoder_impl.h"

namespace quarvel {

std::uint32_t DeflateStaticDynamicPlain(TDfMode mode, Stream* source, TDeflateHelper& settings, Stream* destination,
                                        TDfObserver* observer) {
    return DeflateStaticDynamicWith<TDfPlainCode>(mode, source, settings, destination, observer);
}

}  // namespace quarvel
