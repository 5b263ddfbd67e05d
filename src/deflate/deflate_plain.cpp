// The compressing loop on the plain code path, which runs on every processor.
#include "deflate/deflate_encoder_impl.h"

namespace quarvel {

std::uint32_t DeflateStaticDynamicPlain(TDfMode mode, Stream* source, TDeflateHelper& settings, Stream* destination,
                                        TDfObserver* observer) {
    return DeflateStaticDynamicWith<TDfPlainCode>(mode, source, settings, destination, observer);
}

TDfSegmentParser* NewSegmentParserPlain(Stream* input, TDeflateHelper& settings, bool settled, std::uint32_t prime) {
    return new TDfSegmentParserOn<TDfPlainCode>(input, settings, settled, prime);
}

}  // namespace quarvel
