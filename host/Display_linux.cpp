// The X11 side of the display: the screen's DPI (SDL's answer, else the X
// server's) and the X errors that are harmless to the program.
#include <X11/Xlib.h>
#include <X11/Xproto.h>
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
    if (!driver || strcmp(driver, "x11") != 0)
        return 0;
    Display* display = XOpenDisplay(nullptr);  // the one SDL uses, from DISPLAY
    if (!display)
        return 0;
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
        if (mm > 0)
            dpi = DisplayWidth(display, screen) * 25.4 / mm;
    }
    XCloseDisplay(display);
    return dpi;
}

XErrorHandler g_previous_x_error_handler = nullptr;

// SDL wakes its main thread, waiting for events, with an event that its
// other X connection sends to the window from whichever thread queued an
// event (the window timer's). When the main thread woke for another reason
// meanwhile and destroyed that window (a key replaced it, or the program
// ended), the X server refuses the send: nothing is lost, but Xlib's
// default handler would end the process with status 1 when the refusal is
// read, at the latest when SDL closes that connection. No other request of
// the program sends events to windows that may be gone. May run on any
// thread, so it logs nothing.
int on_x_error(Display* display, XErrorEvent* error) {
    if (error->request_code == X_SendEvent && error->error_code == BadWindow)
        return 0;
    return g_previous_x_error_handler ? g_previous_x_error_handler(display, error) : 0;
}

}  // namespace

void platform_prepare_window_system() {
    // Installed before SDL's own, which hands every error on to it and puts
    // it back when SDL stops, before closing its connections.
    g_previous_x_error_handler = XSetErrorHandler(on_x_error);
}

double platform_dpi_scale() {
    float hdpi = 0;
    if (SDL_GetDisplayDPI(0, nullptr, &hdpi, nullptr) == 0 && hdpi > 0)
        return double(hdpi) / 96.0;
    // SDL finds no DPI on many X servers that know it.
    double dpi = x_server_dpi();
    return dpi > 0 ? dpi / 96.0 : 1.0;
}

bool platform_display_draws_on_cpu() { return false; }

// The reason is in the log on standard output, which a terminal shows.
void platform_show_failure(const char*, const char*) {}

}  // namespace talvik
