// The parallel encoder's segment parser on the plain code path. A source of
// its own, apart from the one-core loop's (deflate_plain.cpp): the compiler
// then inlines the search into each loop as it would into one alone.
#include "deflate/deflate_encoder_impl.h"

namespace quarvel {

TDfSegmentParser* NewSegmentParserPlain(Stream* input, TDeflateHelper& settings, bool settled, std::uint32_t prime) {
    return new TDfSegmentParserOn<TDfPlainCode>(input, settings, settled, prime);
}

}  // namespace quarvel
