// What the X11 end-to-end tests share: xdotool, the runtime's window, and
// a client connection of the test's own, for windows that cover the
// runtime's or take the keyboard focus from it and for reading the screen.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct _XDisplay;

// xdotool with a time limit; its output. A failure fails the test.
std::string xdotool(const std::string& display, const std::vector<std::string>& args);
// The runtime's window, waited for; its id in decimal, as xdotool prints it.
std::string find_talvik_window(const std::string& display);

// Polls the condition every 20 ms up to max_wait_ms; a readiness wait, not
// a measurement.
bool wait_until(const std::function<bool()>& condition, int max_wait_ms);

class XClient {
public:
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool connected() const { return m_display != nullptr; }
    // A window of one colour (0xRRGGBB) at root position (x, y), outside any
    // window manager's care; shown and painted by the server when this
    // returns. 0 when it did not show within the wait.
    unsigned long open_window(int x, int y, int width, int height, uint32_t rgb);
    // Unmaps and destroys the window; the server has done so on return.
    void close_window(unsigned long window);
    // What a window manager sends another client's window when its close
    // button is pressed (WM_DELETE_WINDOW); the server has it on return.
    void press_close_button(unsigned long window);
    // The window's top-left corner in root coordinates.
    bool window_origin(unsigned long window, int* x, int* y);
    // What the screen shows at root position (x, y), as 0xRRGGBB.
    uint32_t screen_pixel(int x, int y);

private:
    _XDisplay* m_display = nullptr;
};
