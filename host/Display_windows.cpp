// The Windows side of the display: what SDL needs before it starts, and
// start-up failures shown in a message box. The screen's DPI is asked with
// the other Windows services.
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>

#include "base/Log.h"
#include "base/Platform.h"
#include "base/Utf16_windows.h"

namespace talvik {

// SDL wakes its main thread with a posted window message, which fails
// quietly for a window already destroyed: nothing to settle.
void platform_prepare_window_system() {}

// The primary adapter's PCI vendor: 1414 is Microsoft's basic display
// driver (no GPU driver installed; Direct3D then runs on WARP, on the CPU);
// 0000 is Wine's adapter when it knows no GPU (Xvfb, llvmpipe).
bool platform_display_draws_on_cpu() {
    DISPLAY_DEVICEW device = {};
    device.cb = sizeof device;
    for (DWORD i = 0; EnumDisplayDevicesW(nullptr, i, &device, 0); ++i) {
        if (!(device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE))
            continue;
        const wchar_t* vendor = wcsstr(device.DeviceID, L"VEN_");
        return vendor && (wcsncmp(vendor + 4, L"1414", 4) == 0 || wcsncmp(vendor + 4, L"0000", 4) == 0);
    }
    return false;
}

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
