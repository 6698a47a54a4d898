// The Windows side of the display: what SDL needs before it starts, and
// start-up failures shown in a message box. The screen's DPI is asked with
// the other Windows services.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "base/Log.h"
#include "base/Platform.h"
#include "base/Utf16_windows.h"

namespace talvik {

// SDL wakes its main thread with a posted window message, which fails
// quietly for a window already destroyed: nothing to settle.
void platform_prepare_window_system() {}

void platform_show_failure(const char* title, const char* text) {
    if (getenv("TALVIK_NO_MESSAGE_BOX")) {
        log_message(LOG_INFO, "Message box not shown (TALVIK_NO_MESSAGE_BOX): %s", text);
        return;
    }
    std::wstring wide_title, wide_text;
    if (!utf8_to_utf16(title, wide_title) || !utf8_to_utf16(text, wide_text))
        return;
    // No owner window: the program has none yet. Topmost, so that it is not
    // hidden behind other windows while nothing else shows the program.
    MessageBoxW(nullptr, wide_text.c_str(), wide_title.c_str(), MB_OK | MB_ICONERROR | MB_TOPMOST | MB_SETFOREGROUND);
}

}  // namespace talvik
