#include "platform/large_pages.h"

namespace quarvel {

// Large pages on Windows need a privilege the plug-in does not have.
void AdviseLargePages(void*, std::size_t) {}

void BackPages(void*, std::size_t) {}

}  // namespace quarvel
