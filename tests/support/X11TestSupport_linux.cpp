/*
 * Acts on an X display from outside the program under test. Searches run xdotool as a separate
 * process, while XClient keeps its own connection to open and close windows, send close requests
 * and read the screen. Xlib buffers requests, so the methods that change something call XSync to
 * have the server process them. Without a connection the methods do nothing and return 0 or false
 * where they return a value, so connected() is worth checking first.
 */
#include "tests/support/X11TestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/TestSupport.h"

// After gtest: Xlib defines macros (None, Bool) that gtest's own names meet.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

std::string xdotool(const std::string& display, const std::vector<std::string>& args) {
    // After 20 seconds timeout ends xdotool and exits with a status other than 0, so a hang
    // becomes a test failure.
    std::vector<std::string> argv = {"/usr/bin/timeout", "20", "/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult result = run_program(argv, "", {"DISPLAY=" + display});
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
}

std::string find_talvik_window(const std::string& display) {
    std::string id = xdotool(display, {"search", "--sync", "--name", "^Talvik$"});
    // Several matches come one to a line; the first is taken.
    return id.substr(0, id.find('\n'));
}

bool wait_until(const std::function<bool()>& condition, int max_wait_ms) {
    // A limit of 100 gives six checks, at 0, 20 and so on to 100, and a limit of 0 still gives
    // one. Time spent inside the condition is not counted.
    for (int waited = 0; waited <= max_wait_ms; waited += 20) {
        if (condition())
            return true;
        usleep(20000);
    }
    return false;
}

XClient::XClient(const std::string& display) { m_display = XOpenDisplay(display.c_str()); }

XClient::~XClient() {
    if (m_display)
        XCloseDisplay(m_display);
}

unsigned long XClient::open_window(int x, int y, int width, int height, uint32_t rgb) {
    if (!m_display)
        return 0;
    XSetWindowAttributes attributes = {};
    attributes.background_pixel = rgb;  // a 24-bit TrueColor screen: the pixel is the colour
    attributes.override_redirect = True;
    // Exposure has to be selected before the window is mapped, or its event would never be sent
    // here.
    attributes.event_mask = ExposureMask;
    Window window = XCreateWindow(m_display, DefaultRootWindow(m_display), x, y, unsigned(width), unsigned(height), 0,
                                  CopyFromParent, InputOutput, CopyFromParent,
                                  CWBackPixel | CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(m_display, window);
    // False keeps the events that have arrived; True would throw away the exposure awaited below.
    XSync(m_display, False);
    // The server paints the background before it reports the exposure.
    XEvent event;
    bool shown = wait_until([&] { return XCheckWindowEvent(m_display, window, ExposureMask, &event); }, 10000);
    return shown ? window : 0;
}

void XClient::close_window(unsigned long window) {
    if (!m_display || !window)
        return;
    XUnmapWindow(m_display, window);
    XDestroyWindow(m_display, window);
    XSync(m_display, False);
}

void XClient::press_close_button(unsigned long window) {
    if (!m_display || !window)
        return;
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With no event mask the server sends the event to the client that created the window, which
    // decides itself whether to close.
    XSendEvent(m_display, window, False, NoEventMask, &event);
    XSync(m_display, False);
}

bool XClient::window_origin(unsigned long window, int* x, int* y) {
    if (!m_display)
        return false;
    Window child;
    return XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, x, y, &child) != 0;
}

uint32_t XClient::screen_pixel(int x, int y) {
    if (!m_display)
        return 0;
    // Reading from the root window takes in the windows shown on top of it, so a covering window's
    // colour is what comes back.
    XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return 0;
    uint32_t pixel = uint32_t(XGetPixel(image, 0, 0)) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
}
