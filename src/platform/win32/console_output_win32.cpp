// Windows side of the standard streams' text: a console gets the whole text
// in one call, in the characters that the C library would have shown.
#include "platform/console_output.h"

#include <io.h>
#include <windows.h>

#include <string>

namespace quarvel {

void PutText(std::FILE* stream, std::string_view text) {
    const intptr_t os = _get_osfhandle(_fileno(stream));
    HANDLE handle = os == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(os);
    DWORD mode = 0;
    if (text.empty() || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
        std::fwrite(text.data(), 1, text.size(), stream);
        return;
    }
    std::fflush(stream);
    // The program's texts are in the ANSI code page; the console shows
    // UTF-16 whatever its own code page.
    const int size = static_cast<int>(text.size());
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), size);
    DWORD written = 0;
    if (length <= 0 || !WriteConsoleW(handle, wide.data(), static_cast<DWORD>(length), &written, nullptr))
        std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace quarvel
