#include "platform/console_output.h"

namespace quarvel {

void PutText(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }

}  // namespace quarvel
