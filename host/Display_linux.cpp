// The screen's DPI on Linux: SDL's answer, else the X server's.
#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "base/Platform.h"

namespace talvik {

namespace {

// What the X server says: the Xft.dpi resource that desktops set, else the
// screen's width in pixels over its width in millimetres; 0 when neither.
double x_server_dpi() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || strcmp(driver, "x11") != 0) return 0;
    Display* display = XOpenDisplay(nullptr);  // the one SDL uses, from DISPLAY
    if (!display) return 0;
    double dpi = 0;
    XrmInitialize();
    if (const char* resources = XResourceManagerString(display)) {
        if (XrmDatabase database = XrmGetStringDatabase(resources)) {
            char* type = nullptr;
            XrmValue value = {};
            if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr)
                dpi = strtod(value.addr, nullptr);
            XrmDestroyDatabase(database);
        }
    }
    if (!(dpi > 0)) {
        int screen = DefaultScreen(display);
        int mm = DisplayWidthMM(display, screen);
        if (mm > 0) dpi = DisplayWidth(display, screen) * 25.4 / mm;
    }
    XCloseDisplay(display);
    return dpi;
}

}  // namespace

double platform_dpi_scale() {
    float hdpi = 0;
    if (SDL_GetDisplayDPI(0, nullptr, &hdpi, nullptr) == 0 && hdpi > 0) return double(hdpi) / 96.0;
    // SDL finds no DPI on many X servers that know it.
    double dpi = x_server_dpi();
    return dpi > 0 ? dpi / 96.0 : 1.0;
}

}  // namespace talvik
