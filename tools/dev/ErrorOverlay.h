// A contest run from its folder shows the first error of a handler on its
// window, message and traceback over the last frame, and pauses there: no
// handler runs until a key press (which goes no further) or a change of the
// folder's files. The runtime only logs such errors.
#pragma once

#include <string>

typedef struct _cairo_surface cairo_surface_t;

namespace talvik {

class Window;
struct WindowEvent;
class FolderWatch;

class ErrorOverlay {
public:
    // Takes the errors of protected calls (and adds tracebacks to them)
    // while it lives.
    ErrorOverlay();
    ~ErrorOverlay();
    ErrorOverlay(const ErrorOverlay&) = delete;
    ErrorOverlay& operator=(const ErrorOverlay&) = delete;

    // An error came since the last dismissal.
    bool has_error() const { return !m_text.empty(); }
    const std::string& text() const { return m_text; }
    // Draws the error over what the window shows now; watching: a change
    // of the files goes on too.
    void show(talvik::Window* window, bool watching);

    enum End { KEY, CHANGE, QUIT };
    // Waits with the error shown: KEY after a key press (the window is then
    // drawn anew by the contest), CHANGE when the folder changed, QUIT on a
    // close request, which is put back for the loop to deliver.
    End wait(talvik::Window* window, FolderWatch* watcher);
    void dismiss();

private:
    static void take(void* user, const char* name, const char* text);
    static void draw(void* user, const talvik::WindowEvent& event);

    std::string m_text;
    cairo_surface_t* m_frame = nullptr;  // the window's last frame
    int m_width = 0;
    bool m_watching = false;
};

}  // namespace talvik
