/*
 * Shows a script error over the contest's last picture and holds the contest until something ends
 * the pause. While the object exists, take() receives the script errors and keeps the first. The
 * owner then calls show(), which copies the window's buffer and draws the panel over it, and
 * wait(), which runs an event loop of its own. dismiss() clears text and picture, ready for the
 * next error.
 */
#include "tools/dev/ErrorOverlay.h"

#include <SDL.h>
#include <cairo.h>

#include <cstring>

#include "host/Window.h"
#include "lua/core/ScriptErrors.h"
#include "tools/dev/ContestRun.h"
#include "tools/dev/DevPlatform.h"

namespace talvik {

ErrorOverlay::ErrorOverlay() { set_script_error_observer(take, this); }

// The observer holds a pointer to this object, so it has to be removed before the object goes.
ErrorOverlay::~ErrorOverlay() {
    set_script_error_observer(nullptr, nullptr);
    dismiss();
}

// The first error is the one shown: those after it often only follow from it.
void ErrorOverlay::take(void* user, const char* name, const char* text) {
    auto* overlay = static_cast<ErrorOverlay*>(user);
    if (overlay->m_text.empty())
        overlay->m_text = name ? std::string(name) + " error: " + text : text;
}

void ErrorOverlay::draw(void* user, const WindowEvent& event) {
    auto* overlay = static_cast<ErrorOverlay*>(user);
    cairo_t* cr = event.cr;
    if (overlay->m_frame) {
        cairo_set_source_surface(cr, overlay->m_frame, 0, 0);
        cairo_paint(cr);
    }
    // The panel as high as the text, measured by drawing it into a group.
    cairo_push_group(cr);
    const char* hint =
        overlay->m_watching ? "\n\n(a key press goes on, as does a change of the files)" : "\n\n(a key press goes on)";
    double bottom = draw_error_text(cr, overlay->m_text + hint);
    cairo_pattern_t* text = cairo_pop_group(cr);
    cairo_rectangle(cr, 0, 0, overlay->m_width, bottom);
    cairo_set_source_rgba(cr, 0.25, 0.05, 0.05, 0.92);
    cairo_fill(cr);
    // The text was drawn first to learn its height; now it goes on top of the panel.
    cairo_set_source(cr, text);
    cairo_paint(cr);
    cairo_pattern_destroy(text);
}

namespace {

// Draws the window with the draw function given, through its own redraw.
void redraw_with(Window* window, WindowEventFn fn, void* user) {
    // The contest's own draw function is put back right after this one redraw, so the next regular
    // redraw is the contest's again.
    WindowSlot contest = window->callback(WINDOW_DRAW);
    window->set_draw_callback(fn, user);
    window->invalidate();
    window->redraw();
    window->set_draw_callback(contest.fn, contest.user);
}

}  // namespace

void ErrorOverlay::show(Window* window, bool watching) {
    // Copied once per error: a second show() before dismiss() would otherwise copy the panel along
    // with the picture.
    if (!m_frame) {
        SDL_Surface* buffer = window->back_buffer();
        m_frame = cairo_image_surface_create(CAIRO_FORMAT_RGB24, buffer->w, buffer->h);
        // cairo requires a flush before its pixels are touched directly, and mark_dirty
        // afterwards.
        cairo_surface_flush(m_frame);
        unsigned char* pixels = cairo_image_surface_get_data(m_frame);
        int stride = cairo_image_surface_get_stride(m_frame);
        // Row by row, as the two surfaces may pad their rows differently. At 4 bytes a pixel, a
        // width of 800 copies 3200 bytes per row.
        for (int y = 0; pixels && y < buffer->h; y++)
            memcpy(pixels + y * stride, static_cast<const unsigned char*>(buffer->pixels) + y * buffer->pitch,
                   size_t(buffer->w) * 4);
        cairo_surface_mark_dirty(m_frame);
    }
    m_width = window->width();
    m_watching = watching;
    redraw_with(window, draw, this);
}

ErrorOverlay::End ErrorOverlay::wait(Window* window, FolderWatch* watcher) {
    while (true) {
        SDL_Event event;
        // The timeout brings the loop round to the watcher even when no events arrive.
        if (SDL_WaitEventTimeout(&event, 100)) {
            if (is_window_timer_event(event)) {
                window_timer_event_taken(event);
            } else if (event.type == SDL_QUIT) {
                // Put back in the queue so that the contest's loop meets the quit event too.
                SDL_PushEvent(&event);
                return QUIT;
            } else if (event.type == SDL_KEYDOWN) {
                return KEY;
            } else if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_EXPOSED) {
                window->present_again();
            }
        }
        // changed() uses up the notice, so the caller must act on CHANGE: asking the watcher again
        // would not repeat it.
        if (watcher && watcher->changed())
            return CHANGE;
    }
}

void ErrorOverlay::dismiss() {
    // take() accepts an error only while the text is empty, so this lets the next one in.
    m_text.clear();
    if (m_frame)
        cairo_surface_destroy(m_frame);
    // Null makes the next show() copy a new picture and a repeated dismiss() harmless.
    m_frame = nullptr;
}

}  // namespace talvik
