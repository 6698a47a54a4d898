// The Window core on real SDL windows (dummy video driver): creation
// modes, the dirty-rectangle list, redraw with clip and black clear read
// back from the pixels, and the window timer.
#include <gtest/gtest.h>

#include <cairo.h>

#include <climits>

#include <memory>
#include <vector>

#include "host/Window.h"
#include "tests/support/FailingAllocations.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowTestSupport.h"

using namespace talvik;

namespace {

// SDL_Rect has no operator==, so the tests copy its fields into this type to compare whole lists
// with EXPECT_EQ.
struct Rect {
    int x, y, w, h;
    bool operator==(const Rect& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

// GoogleTest finds this operator through the namespace of Rect; without it a failed comparison
// would print raw bytes.
std::ostream& operator<<(std::ostream& out, const Rect& r) {
    return out << "{" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << "}";
}

// Keeps the stored order, which the expected lists rely on: an entry that is merged away changes
// the order of the others.
std::vector<Rect> dirty_list(const Window& w) {
    std::vector<Rect> list;
    for (uint32_t i = 0; i < w.num_dirty_rects(); i++) {
        const SDL_Rect& r = w.dirty_rect(i);
        list.push_back({r.x, r.y, r.w, r.h});
    }
    return list;
}

// Takes ownership of the raw pointer, so the window is destroyed when the test ends or resets it.
std::unique_ptr<Window> open_window(int w = 100, int h = 100) {
    ensure_sdl_video();
    return std::unique_ptr<Window>(create_window_size_border(w, h));
}

// A new rectangle is clipped first and then joined with each stored one it overlaps. {-10, -10,
// 20, 20} spans -10 to 10 on both axes and is kept as {0, 0, 10, 10}. Right and bottom edges are
// exclusive, so rectangles that merely touch stay apart.
TEST(WindowDirtyRects, MergeAndClipOnA100x100Window) {
    struct Case {
        const char* what;
        std::vector<Rect> added;
        std::vector<Rect> stored;
    };
    // Moved entry: {5, 0, 20, 5} joins {0, 0, 10, 10} to make {0, 0, 25, 10}; the last entry {20,
    // 0, 10, 10} takes the freed slot and must be tested there, giving {0, 0, 30, 10}. One pass:
    // {5, 0, 10, 25} only touches {0, 0, 5, 10}, then joins {0, 20, 10, 10} into {0, 0, 15, 30}.
    // That now covers the first entry, which is not looked at again, so stored rectangles may
    // overlap.
    const Case cases[] = {
        {"clipped to the window", {{-10, -10, 20, 20}}, {{0, 0, 10, 10}}},
        {"zero width skipped", {{0, 0, 0, 10}}, {}},
        {"negative height skipped", {{0, 0, 10, -5}}, {}},
        {"wholly outside skipped", {{200, 200, 10, 10}}, {}},
        {"overlap merges", {{0, 0, 10, 10}, {5, 5, 10, 10}}, {{0, 0, 15, 15}}},
        {"a shared edge does not merge", {{0, 0, 10, 10}, {10, 0, 10, 10}}, {{0, 0, 10, 10}, {10, 0, 10, 10}}},
        {"the moved last entry is tested again", {{0, 0, 10, 10}, {20, 0, 10, 10}, {5, 0, 20, 5}}, {{0, 0, 30, 10}}},
        {"one pass: a grown rectangle is not tested against passed entries",
         {{0, 0, 5, 10}, {0, 20, 10, 10}, {5, 0, 10, 25}},
         {{0, 0, 5, 10}, {0, 0, 15, 30}}},
        {"whole window", {{0, 0, 100, 100}, {10, 10, 5, 5}}, {{0, 0, 100, 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A window for each case, since rectangles left over from another case would merge with
        // the new ones.
        auto w = open_window();
        ASSERT_TRUE(w);
        for (const Rect& r : c.added)
            w->add_dirty_rect(r.x, r.y, r.w, r.h);
        EXPECT_EQ(dirty_list(*w), c.stored);
        // A rectangle that is skipped must not ask for a redraw either.
        EXPECT_EQ(w->needs_redraw(), !c.stored.empty());
    }
}

// Rectangles whose edges lie beyond the range of int: what is kept lies
// inside the window (the paint uploads each one from the back buffer).
TEST(WindowDirtyRects, EdgesBeyondTheRangeOfIntAreClipped) {
    // The sums of position and size go past both ends of what matters: INT_MAX + INT_MAX does not
    // fit in an int, INT_MIN + INT_MAX is -1 and so wholly outside, and -5 with size INT_MAX - 1
    // covers the full 40x30 window.
    const int values[] = {INT_MIN, INT_MIN + 1, -5, 0, 3, INT_MAX - 1, INT_MAX};
    auto w = open_window(40, 30);
    for (int x : values)
        for (int y : values)
            for (int size : values) {
                w->add_dirty_rect(x, y, size, size);
                for (const Rect& r : dirty_list(*w)) {
                    SCOPED_TRACE(testing::Message() << x << ", " << y << ", " << size);
                    ASSERT_TRUE(r.x >= 0 && r.y >= 0 && r.w > 0 && r.h > 0) << r;
                    // Added in 64 bits so that the check itself cannot overflow on a bad
                    // rectangle.
                    ASSERT_TRUE(int64_t(r.x) + r.w <= 40 && int64_t(r.y) + r.h <= 30) << r;
                }
            }
}

TEST(WindowDirtyRects, InvalidRectangleLogsTheNumbersPassedIn) {
    auto w = open_window();
    // 150 lies right of the 100 pixel window, so clipping would change the numbers; the log must
    // show the caller's own, which are what helps to find the caller.
    std::string log = capture_log([&] { w->add_dirty_rect(150, -3, 7, 8); });
    EXPECT_NE(log.find("Window: Got invalid rect { 150, -3, 7, 8 }, skipping"), std::string::npos) << log;
    EXPECT_FALSE(w->needs_redraw());
}

// The rectangles are 5 wide and 10 apart, so none merge and each takes an entry. The 32nd ends at
// 315, and the 33rd at 330 still fits the 400 pixel window.
TEST(WindowDirtyRects, The33rdRectangleGrowsTheArrayTo64) {
    auto w = open_window(400, 100);
    for (int i = 0; i < 32; i++)
        w->add_dirty_rect(i * 10, 0, 5, 5);
    EXPECT_EQ(w->dirty_rects_capacity(), 32u);
    w->add_dirty_rect(330, 0, 5, 5);
    EXPECT_EQ(w->num_dirty_rects(), 33u);
    EXPECT_EQ(w->dirty_rects_capacity(), 64u);
}

TEST(WindowDirtyRects, WithoutMemoryToGrowTheLastRectangleTakesTheNewOne) {
    auto w = open_window(400, 100);
    for (int i = 0; i < 32; i++)
        w->add_dirty_rect(i * 10, 0, 5, 5);
    std::string log = capture_log([&] {
        // Failing is switched on for this one call only, so that other allocations in the test are
        // not hit.
        g_fail_after = 0;
        w->add_dirty_rect(330, 50, 5, 5);
        g_fail_after = -1;
    });
    EXPECT_NE(log.find("Window: out of memory for 64 dirty rectangles"), std::string::npos) << log;
    // The area must not be lost when the array cannot grow. {310, 0, 5, 5} and {330, 50, 5, 5}
    // span x 310 to 335 and y 0 to 55, hence the single entry {310, 0, 25, 55}: more is repainted
    // than needed, but nothing is left out.
    ASSERT_EQ(w->num_dirty_rects(), 32u);
    EXPECT_EQ(w->dirty_rects_capacity(), 32u);
    // The last entry was {310, 0, 5, 5}: now it reaches the new one too.
    EXPECT_EQ(dirty_list(*w).back(), (Rect{310, 0, 25, 55}));
    EXPECT_TRUE(w->needs_redraw());
    // Once memory is back the list grows again.
    w->add_dirty_rect(390, 90, 5, 5);
    // {390, 90, 5, 5} lies clear of the widened last entry, so it needs an entry of its own and
    // forces the growth that failed before.
    EXPECT_EQ(w->num_dirty_rects(), 33u);
    EXPECT_EQ(w->dirty_rects_capacity(), 64u);
}

TEST(WindowCreate, Modes) {
    ensure_sdl_video();
    SDL_DisplayMode mode;
    // The full-screen row takes its expected size from the display, which differs between machines
    // and drivers.
    ASSERT_EQ(SDL_GetCurrentDisplayMode(0, &mode), 0);
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing.
        Window* (*make)();
        int width, height;
        bool fullscreen;
    };
    const Case cases[] = {
        {"framed", [] { return create_window_size_border(320, 200); }, 320, 200, false},
        {"borderless", [] { return create_window_size(300, 150); }, 300, 150, false},
        {"full screen", [] { return create_window_fullscreen(); }, mode.w, mode.h, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Window> w(c.make());
        ASSERT_TRUE(w);
        EXPECT_EQ(w->width(), c.width);
        EXPECT_EQ(w->height(), c.height);
        EXPECT_EQ(w->is_fullscreen(), c.fullscreen);
        EXPECT_FALSE(w->needs_redraw());
        uint32_t flags = SDL_GetWindowFlags(w->sdl_window());
        // The table has no column for the border: the width 300 marks the borderless row, and full
        // screen is expected without a border too. Another row of width 300 would count as
        // borderless.
        EXPECT_EQ((flags & SDL_WINDOW_BORDERLESS) != 0, c.fullscreen || c.width == 300);
    }
}

// A failed creation gives a null pointer and one log line instead of a Window without an SDL
// window behind it.
TEST(WindowCreate, ARefusedWindowIsLoggedAndGivesNoWindow) {
    ensure_sdl_video();
    Window* w = nullptr;
    std::string log = capture_log([&] { w = create_window_size(100000, 100); });
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(lines_containing(log, "SDL_CreateWindow failed: ").size(), 1u) << log;
}

// A draw callback that records what it saw and paints a colour.
struct DrawProbe {
    int calls = 0;
    // Left, top, right and bottom as cairo reports them, so the last two are edges and not sizes.
    double clip[4] = {};
    // Sampled at (15, 15) and (5, 5), which lie inside and outside the {10, 10, 20, 20} rectangle
    // that the tests mark dirty.
    uint32_t seen_inside = 0, seen_outside = 0;
    // Must be set before the redraw, because draw reads the back buffer through it.
    Window* window = nullptr;
    double r = 1, g = 0, b = 0;
    std::vector<Rect> invalidate_while_drawing;

    // Takes the clip and the two pixels before painting, so they show the state that redraw handed
    // over and not the probe's own colour.
    static void draw(void* user, const WindowEvent& event) {
        cairo_t* cr = event.cr;
        DrawProbe* p = static_cast<DrawProbe*>(user);
        p->calls++;
        cairo_clip_extents(cr, &p->clip[0], &p->clip[1], &p->clip[2], &p->clip[3]);
        // Cairo may hold back drawing; the flush makes sure the pixels read directly from memory
        // are up to date.
        cairo_surface_flush(cairo_get_target(cr));
        p->seen_inside = back_buffer_pixel(*p->window, 15, 15);
        p->seen_outside = back_buffer_pixel(*p->window, 5, 5);
        for (const Rect& r : p->invalidate_while_drawing)
            p->window->add_dirty_rect(r.x, r.y, r.w, r.h);
        cairo_set_source_rgb(cr, p->r, p->g, p->b);
        cairo_paint(cr);
    }
};

// The first frame paints everything white. The second paints red through two separate dirty
// rectangles, so a pixel tells whether it was cleared, drawn or left alone.
TEST(WindowRedraw, ClearsTheDirtyAreaToBlackAndClipsTheDrawing) {
    auto w = open_window();
    DrawProbe probe;
    probe.window = w.get();
    w->set_draw_callback(DrawProbe::draw, &probe);
    probe.r = probe.g = probe.b = 1;  // first frame: everything white
    w->invalidate();
    w->redraw();
    EXPECT_EQ(probe.clip[2], 100);
    EXPECT_EQ(back_buffer_pixel(*w, 50, 50), 0xFFFFFFu);

    probe.r = 1, probe.g = probe.b = 0;
    w->add_dirty_rect(10, 10, 20, 20);
    w->add_dirty_rect(60, 60, 10, 10);
    w->redraw();
    EXPECT_EQ(probe.calls, 2);
    EXPECT_EQ(probe.seen_inside, 0x000000u) << "dirty area is black before the callback";
    EXPECT_EQ(probe.seen_outside, 0xFFFFFFu) << "the rest keeps the last frame";
    EXPECT_EQ(probe.clip[0], 10);
    EXPECT_EQ(probe.clip[1], 10);
    // The extents are the box around both rectangles, 10 to 70, though the clip itself is only the
    // two of them; the pixel at (45, 45) below checks that the gap stays white.
    EXPECT_EQ(probe.clip[2], 70);
    EXPECT_EQ(probe.clip[3], 70);
    struct Probe {
        int x, y;
        uint32_t colour;
    };
    // {10, 10, 20, 20} covers 10 to 29, so 29 is red and 30 white; {60, 60, 10, 10} covers 60 to
    // 69, so 70 is white again.
    const Probe pixels[] = {{10, 10, 0xFF0000}, {29, 29, 0xFF0000}, {65, 65, 0xFF0000}, {30, 30, 0xFFFFFF},
                            {45, 45, 0xFFFFFF}, {9, 10, 0xFFFFFF},  {70, 65, 0xFFFFFF}};
    for (const Probe& p : pixels)
        EXPECT_EQ(back_buffer_pixel(*w, p.x, p.y), p.colour) << p.x << "," << p.y;
    EXPECT_FALSE(w->needs_redraw());
    EXPECT_EQ(w->num_dirty_rects(), 0u);
}

TEST(WindowRedraw, InvalidationsFromTheDrawCallbackAreDropped) {
    auto w = open_window();
    DrawProbe probe;
    probe.window = w.get();
    // The second rectangle is the whole window: if even one of these were kept, the list would not
    // be empty after the redraw.
    probe.invalidate_while_drawing = {{50, 50, 10, 10}, {0, 0, 100, 100}};
    w->set_draw_callback(DrawProbe::draw, &probe);
    w->add_dirty_rect(10, 10, 20, 20);
    const char warning[] = "[WRN] Window: invalidate from inside the draw function is dropped";
    std::string log = capture_log([&] { w->redraw(); });
    EXPECT_NE(log.find(warning), std::string::npos) << "said once, not dropped in silence: " << log;
    EXPECT_FALSE(w->needs_redraw());
    EXPECT_EQ(w->num_dirty_rects(), 0u);
    EXPECT_EQ(probe.clip[2], 30) << "the paint used the rectangles dirty when it began";
    // The probe paints red, so a clip widened by the calls made while drawing would show at this
    // pixel.
    EXPECT_EQ(back_buffer_pixel(*w, 55, 55), 0x000000u) << "nothing drawn there";
    w->add_dirty_rect(10, 10, 20, 20);
    // The callback invalidates again in this second redraw, which shows that the warning is held
    // back and not merely without cause.
    log = capture_log([&] { w->redraw(); });
    EXPECT_EQ(log.find(warning), std::string::npos) << "a window says it once: " << log;
}

TEST(WindowRedraw, WithoutADrawCallbackTheListIsEmptied) {
    auto w = open_window();
    w->add_dirty_rect(10, 10, 20, 20);
    // The list has to be emptied even with nothing to call, or the window would go on asking for a
    // redraw.
    w->redraw();
    EXPECT_FALSE(w->needs_redraw());
    EXPECT_EQ(w->num_dirty_rects(), 0u);
}

TEST(WindowRedraw, ThePresentIgnoresTheBackBuffersFourthByte) {
    auto w = open_window();
    // The user pointer here is the Window itself, so draw must be registered with w.get().
    struct Zeroing {
        static void draw(void* user, const WindowEvent& event) {
            cairo_t* cr = event.cr;
            cairo_set_source_rgb(cr, 0, 0, 1);
            cairo_paint(cr);
            cairo_surface_flush(cairo_get_target(cr));
            // Cairo's RGB24 leaves that byte undefined; make it 0, which a
            // blending copy would read as fully transparent.
            SDL_Surface* s = static_cast<Window*>(user)->back_buffer();
            // Rows are pitch bytes apart, which may be more than 4 * w. With a pitch of 400, pixel
            // (2, 1) has its fourth byte at 400 + 8 + 3 = 411.
            for (int y = 0; y < s->h; y++)
                for (int x = 0; x < s->w; x++)
                    static_cast<uint8_t*>(s->pixels)[y * s->pitch + x * 4 + 3] = 0;
        }
    };
    w->set_draw_callback(Zeroing::draw, w.get());
    w->invalidate();
    w->redraw();
    uint32_t shown = 0;
    SDL_Rect one = {40, 40, 1, 1};
    // Reads from the renderer and not the back buffer, since the copy between the two is what is
    // tested. The last argument is the length of a row: one pixel of 4 bytes.
    ASSERT_EQ(SDL_RenderReadPixels(w->sdl_renderer(), &one, SDL_PIXELFORMAT_ARGB8888, &shown, 4), 0) << SDL_GetError();
    EXPECT_EQ(shown & 0xFFFFFF, 0x0000FFu);
}

// Counts calls made through handle_timer; the timer itself only queues events, so a test decides
// when a tick is delivered.
struct TimerCount {
    int calls = 0;
    static void tick(void* user, const WindowEvent&) { static_cast<TimerCount*>(user)->calls++; }
};

TEST(WindowTimer, SetTimerReplacesARunningTimer) {
    auto w = open_window();
    TimerCount first, second;
    ASSERT_TRUE(w->set_timer(5, TimerCount::tick, &first));
    ASSERT_TRUE(w->set_timer(5, TimerCount::tick, &second));
    EXPECT_TRUE(w->has_timer());
    SDL_Event e;
    // One event is handled, and it must reach the second timer alone: replacing also drops the
    // first callback and its user pointer.
    ASSERT_TRUE(take_timer_event(*w, &e));
    w->handle_timer(e);
    EXPECT_EQ(first.calls, 0);
    EXPECT_EQ(second.calls, 1);
}

TEST(WindowTimer, AnEventQueuedBeforeKillTimerCallsNothing) {
    auto w = open_window();
    TimerCount count;
    ASSERT_TRUE(w->set_timer(1, TimerCount::tick, &count));
    SDL_Event e;
    ASSERT_TRUE(take_timer_event(*w, &e));
    // The event is already out of SDL's queue, so clearing the queue would not help; handle_timer
    // has to see that its timer is gone.
    w->kill_timer();
    EXPECT_FALSE(w->has_timer());
    w->handle_timer(e);
    EXPECT_EQ(count.calls, 0);
}

TEST(WindowTimer, CloseRemovesTheTimer) {
    auto w = open_window();
    TimerCount count;
    ASSERT_TRUE(w->set_timer(1, TimerCount::tick, &count));
    // The object lives on after close, so both calls below must still work on it, and set_timer
    // reports the refusal by returning false.
    w->close();
    EXPECT_FALSE(w->has_timer());
    EXPECT_FALSE(w->set_timer(1, TimerCount::tick, &count)) << "a closed window takes no timer";
}

// Events in SDL's queue of the given type.
int queued(uint32_t type) {
    SDL_PumpEvents();
    // With a null array SDL only counts the matching events and leaves them in the queue.
    return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, type, type);
}

TEST(WindowTimer, AtMostOneEventOfATimerWaitsInTheQueue) {
    auto w = open_window();
    TimerCount count;
    ASSERT_TRUE(w->set_timer(1, TimerCount::tick, &count));
    SDL_Delay(60);  // some 60 periods, none of them handled
    EXPECT_EQ(queued(SDL_USEREVENT), 1);
    SDL_Event e;
    ASSERT_TRUE(take_timer_event(*w, &e));
    w->handle_timer(e);
    ASSERT_TRUE(take_timer_event(*w, &e)) << "taking the event lets the timer post the next";
    w->handle_timer(e);
    EXPECT_EQ(count.calls, 2);
}

// SDL stops a timer whose callback returns 0 as the next interval, so an interval of 0 passed on
// unchanged could not repeat. Three events in a row show that it does.
TEST(WindowTimer, IntervalZeroRepeatsAtTheShortestInterval) {
    auto w = open_window();
    TimerCount count;
    ASSERT_TRUE(w->set_timer(0, TimerCount::tick, &count));
    SDL_Event e;
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(take_timer_event(*w, &e)) << i;
        w->handle_timer(e);
    }
    EXPECT_EQ(count.calls, 3);
}

TEST(WindowTimer, AStaleEventNeverReachesALaterTimer) {
    auto w = open_window();
    TimerCount first, second;
    ASSERT_TRUE(w->set_timer(1, TimerCount::tick, &first));
    SDL_Event stale;
    ASSERT_TRUE(take_timer_event(*w, &stale));
    // 100000 ms is far longer than the test runs, so the second timer posts nothing and a call
    // could come only from the stale event.
    ASSERT_TRUE(w->set_timer(100000, TimerCount::tick, &second));
    // The two questions differ: the event belongs to this window, but to a timer that has since
    // been replaced.
    EXPECT_TRUE(w->owns_timer_event(stale));
    EXPECT_FALSE(w->is_current_timer_event(stale));
    w->handle_timer(stale);
    EXPECT_EQ(first.calls + second.calls, 0);

    // Windows made one after the other may get the same address; their
    // events are still told apart.
    std::unique_ptr<Window> later;
    // The old window is destroyed before the next is opened, which gives the allocator the chance
    // to hand out the same address. A match is moved into later, which ends the loop and fails the
    // test.
    for (int i = 0; i < 20 && !later; i++) {
        w.reset();
        w = open_window();
        if (w->owns_timer_event(stale))
            later = std::move(w);
    }
    EXPECT_FALSE(later) << "a new window took an old window's timer event for its own";
}
}  // namespace
