/*
 * Plays a recorded session into a contest without a display and takes screenshots at given times,
 * comparing them with expected pictures when a folder of those is named. Each turn of the loop in
 * replay_session pushes the events that are due, runs one iteration of the application, takes the
 * shots that are due, and then moves a virtual clock straight to the next moment at which
 * something can happen. Replayer captures the window, writes the PNG and does the comparison. A
 * failed shot turns the exit status to 1 but does not stop the replay.
 */
#include "tools/dev/Replay.h"

#include <SDL.h>
#include <cairo.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/Filesystem.h"
#include "base/Log.h"
#include "host/Application.h"
#include "host/Window.h"
#include "tools/dev/ContestFolder.h"
#include "tools/dev/ContestRun.h"
#include "tools/dev/DevPlatform.h"
#include "tools/dev/Session.h"
#include "tools/dev/VirtualClock.h"

namespace talvik {

namespace fs = std::filesystem;

namespace {

// A copy of the back buffer as a cairo image.
cairo_surface_t* capture(Window* window) {
    // Gives null when the window has no back buffer. Otherwise the caller owns the returned
    // surface and has to destroy it.
    SDL_Surface* buffer = window->back_buffer();
    if (!buffer)
        return nullptr;
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, buffer->w, buffer->h);
    // cairo asks for a flush before its pixels are written directly and for
    // cairo_surface_mark_dirty afterwards; without them it may work with stale contents.
    cairo_surface_flush(image);
    unsigned char* dst = cairo_image_surface_get_data(image);
    int stride = cairo_image_surface_get_stride(image);
    SDL_LockSurface(buffer);
    // Copied row by row because the buffer's pitch and the image's stride need not be equal. The
    // pixels are taken to be four bytes wide.
    for (int y = 0; y < buffer->h; y++) {
        const uint32_t* src =
            reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(buffer->pixels) + y * buffer->pitch);
        uint32_t* row = reinterpret_cast<uint32_t*>(dst + y * stride);
        // The fourth byte is undefined in the back buffer: PNGs must not depend on it.
        for (int x = 0; x < buffer->w; x++)
            row[x] = src[x] & 0x00FFFFFF;
    }
    SDL_UnlockSurface(buffer);
    cairo_surface_mark_dirty(image);
    return image;
}

// An 8-bit RGB PNG of an RGB24 image. Screenshots come by the hundred: the
// fastest compression without row filters gives larger files but writes
// them about five times faster than cairo's own writer (bench_replay).
bool write_png(cairo_surface_t* image, const std::string& path) {
    FILE* f = platform_fopen(path.c_str(), "wb");
    if (!f)
        return false;
    // No error handlers are given, so libpng prints its message to stderr and jumps to the setjmp
    // below.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
    // One row at three bytes a pixel. It is made before setjmp, so that after a jump it is still
    // there and is destroyed in the normal way.
    std::vector<unsigned char> row(size_t(width) * 3);
    bool ok = png && info;
    // libpng reports its errors by longjmp: nothing with a destructor is made after this point.
    if (ok && setjmp(png_jmpbuf(png)))
        ok = false;
    else if (ok) {
        png_init_io(png, f);
        // Level 1 is zlib's fastest compression.
        png_set_compression_level(png, 1);
        png_set_filter(png, 0, PNG_FILTER_NONE);
        png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        const unsigned char* data = cairo_image_surface_get_data(image);
        int stride = cairo_image_surface_get_stride(image);
        for (int y = 0; y < height; y++) {
            const uint32_t* src = reinterpret_cast<const uint32_t*>(data + y * stride);
            for (int x = 0; x < width; x++) {
                // Takes the channels out of the 32-bit value in the order PNG wants: 0x00336699
                // gives the bytes 0x33, 0x66, 0x99 whatever the machine's byte order.
                row[size_t(x) * 3] = uint8_t(src[x] >> 16);
                row[size_t(x) * 3 + 1] = uint8_t(src[x] >> 8);
                row[size_t(x) * 3 + 2] = uint8_t(src[x]);
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // fclose stands first so that the file is closed even when ok is false. Its result counts too,
    // as the last buffered bytes may fail to reach the disk only here. A file that failed half-way
    // stays in place.
    return fclose(f) == 0 && ok;
}

// pixels counts those beyond the tolerance, while largest is the greatest difference in a channel
// over the whole picture, tolerated ones included.
struct Difference {
    long pixels = 0;
    int largest = 0;
};

// Red where the pictures differ by more than the tolerance, elsewhere the
// taken picture at a quarter of its brightness.
Difference compare(cairo_surface_t* taken, cairo_surface_t* expected, int tolerance, cairo_surface_t* diff) {
    Difference d;
    // The size is read from the taken picture alone, so the other two must be just as large or the
    // loops leave their memory. Replayer::check compares the sizes first and makes diff to match.
    int w = cairo_image_surface_get_width(taken), h = cairo_image_surface_get_height(taken);
    int ts = cairo_image_surface_get_stride(taken), es = cairo_image_surface_get_stride(expected);
    int ds = cairo_image_surface_get_stride(diff);
    const unsigned char* t = cairo_image_surface_get_data(taken);
    const unsigned char* e = cairo_image_surface_get_data(expected);
    unsigned char* out = cairo_image_surface_get_data(diff);
    // The fourth byte has a meaning only in ARGB32. In an RGB24 picture it is unused, and testing
    // it would report differences that nobody can see.
    bool expected_alpha = cairo_image_surface_get_format(expected) == CAIRO_FORMAT_ARGB32;
    for (int y = 0; y < h; y++) {
        const uint32_t* tr = reinterpret_cast<const uint32_t*>(t + y * ts);
        const uint32_t* er = reinterpret_cast<const uint32_t*>(e + y * es);
        uint32_t* dr = reinterpret_cast<uint32_t*>(out + y * ds);
        for (int x = 0; x < w; x++) {
            int largest = 0;
            for (int shift = 0; shift < 24; shift += 8)
                largest = std::max(largest, std::abs(int((tr[x] >> shift) & 0xFF) - int((er[x] >> shift) & 0xFF)));
            // A transparent pixel in the expected picture differs from any screen pixel.
            if (expected_alpha && (er[x] >> 24) != 0xFF)
                largest = 255;
            d.largest = std::max(d.largest, largest);
            // With a tolerance of 2, channel values of 100 and 102 pass, while 100 and 103 make
            // the pixel count.
            if (largest > tolerance) {
                d.pixels++;
                dr[x] = 0x00FF0000;
            } else {
                // One shift divides all three channels by four, and the mask removes the bits that
                // slid in from the channel above: 0x00FF8040 becomes 0x003FE010 and then
                // 0x003F2010.
                dr[x] = (tr[x] >> 2) & 0x003F3F3F;
            }
        }
    }
    cairo_surface_mark_dirty(diff);
    return d;
}

std::string diff_name(const std::string& name) {
    // shot.png gives shot.diff.png; a name without a dot just gets the ending added.
    size_t dot = name.rfind('.');
    return (dot == std::string::npos ? name : name.substr(0, dot)) + ".diff.png";
}

bool is_absolute(const std::string& name) {
    fs::path p = fs::u8path(name);
    // On Windows a path that starts with a separator but has no drive is not absolute, yet it has
    // a root directory and must not be put below the output folder either.
    return p.is_absolute() || p.has_root_directory();
}

// Makes the folders up to the file's; false (errno set) when that fails.
bool make_parent_folders(const std::string& path) {
    std::error_code ec;
    // A bare file name has no parent and needs no folder. Success is read from the error code,
    // because create_directories also returns false when the folders are already there.
    fs::path parent = fs::u8path(path).parent_path();
    if (!parent.empty())
        fs::create_directories(parent, ec);
    // Replayer::shoot reports the failure through strerror(errno), hence the copy.
    if (ec)
        errno = ec.value();
    return !ec;
}

// A new folder for what the contest saves, ending with a separator.
bool make_scratch_folder(std::string& path) {
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec)
        return false;
    // create_directory gives false for a folder that already exists, so the contest starts with a
    // new one. For process 42 at 700 ticks the first name is talvik-replay-42-700; if that is
    // taken and the ticks have not moved, talvik-replay-42-701 follows.
    for (int attempt = 0; attempt < 1000; attempt++) {
        fs::path candidate =
            temp / ("talvik-replay-" + std::to_string(process_id()) + "-" + std::to_string(SDL_GetTicks() + attempt));
        if (fs::create_directory(candidate, ec) && fs::create_directory(candidate / "desktop", ec)) {
            path = candidate.u8string() + "/";
            return true;
        }
    }
    return false;
}

// Whether anything was saved below the folder; an empty one is removed.
bool keep_scratch_folder(const std::string& path) {
    std::error_code ec;
    fs::path folder = fs::u8path(path);
    // The desktop folder is judged first and removed, as otherwise it would itself make the outer
    // folder look used. fs::remove deletes a folder only when it is empty, so saved files stay. An
    // error while looking counts as not empty, and the folder is kept.
    bool empty = fs::is_empty(folder / "desktop", ec) && !ec;
    fs::remove(folder / "desktop", ec);
    empty = empty && fs::is_empty(folder, ec) && !ec;
    if (empty)
        fs::remove(folder, ec);
    return !empty;
}

class Replayer {
public:
    // Keeps a reference, so the options must outlive the Replayer.
    explicit Replayer(const ReplayOptions& options) : m_options(options) {}

    // Takes and checks one screenshot; false on a failure.
    bool shoot(Application* app, const ReplayShot& shot) {
        Window* window = app->window();
        if (!window || !window->back_buffer()) {
            fprintf(stderr, "talvik-dev: no window to take %s at %u ms\n", shot.name.c_str(), shot.time);
            return false;
        }
        cairo_surface_t* image = capture(window);
        // A relative name goes below the output folder and may contain folders of its own, which
        // make_parent_folders creates.
        std::string path = is_absolute(shot.name) ? shot.name : m_options.out_dir + "/" + shot.name;
        bool ok = make_parent_folders(path) && write_png(image, path);
        if (!ok)
            fprintf(stderr, "talvik-dev: cannot write %s: %s\n", path.c_str(), strerror(errno));
        else
            m_taken++;
        // The screenshot is already written and counted when the comparison starts, so one that
        // differs stays on disk to be looked at and is still part of taken().
        if (ok && !m_options.expect_dir.empty())
            ok = check(image, shot, path);
        cairo_surface_destroy(image);
        return ok;
    }

    int taken() const { return m_taken; }

private:
    // The expected picture of an absolute shot path has its file name.
    bool check(cairo_surface_t* image, const ReplayShot& shot, const std::string& path) {
        std::string name = is_absolute(shot.name) ? fs::u8path(shot.name).filename().u8string() : shot.name;
        std::string expected_path = m_options.expect_dir + "/" + name;
        // cairo returns no null here but a surface whose status tells of the error; that one is
        // released below like a good one.
        cairo_surface_t* expected = cairo_image_surface_create_from_png(expected_path.c_str());
        bool ok = false;
        if (cairo_surface_status(expected) != CAIRO_STATUS_SUCCESS) {
            fprintf(stderr, "talvik-dev: cannot read the expected %s\n", expected_path.c_str());
        } else if (cairo_image_surface_get_width(expected) != cairo_image_surface_get_width(image) ||
                   cairo_image_surface_get_height(expected) != cairo_image_surface_get_height(image)) {
            fprintf(stderr, "talvik-dev: %s is %dx%d, the expected %s %dx%d\n", shot.name.c_str(),
                    cairo_image_surface_get_width(image), cairo_image_surface_get_height(image), expected_path.c_str(),
                    cairo_image_surface_get_width(expected), cairo_image_surface_get_height(expected));
        } else {
            cairo_surface_t* diff = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cairo_image_surface_get_width(image),
                                                               cairo_image_surface_get_height(image));
            cairo_surface_flush(diff);
            Difference d = compare(image, expected, m_options.tolerance, diff);
            // A single pixel beyond the tolerance fails the shot.
            ok = d.pixels == 0;
            if (!ok) {
                // The difference picture goes beside the taken screenshot and not into the folder
                // of expected ones.
                std::string diff_path = diff_name(path);
                write_png(diff, diff_path);
                fprintf(stderr, "talvik-dev: %s differs from %s in %ld pixels (by up to %d); see %s\n",
                        shot.name.c_str(), expected_path.c_str(), d.pixels, d.largest, diff_path.c_str());
            }
            cairo_surface_destroy(diff);
        }
        cairo_surface_destroy(expected);
        return ok;
    }

    const ReplayOptions& m_options;
    int m_taken = 0;
};

// Text longer than one SDL text event goes in pieces that end on character boundaries.
void push_session_event(const SessionEvent& e, uint32_t window_id) {
    SDL_Event sdl;
    if (e.kind != "text") {
        // An event that cannot be turned into an SDL event is passed over, and the replay goes on.
        if (session_event_to_sdl(e, window_id, &sdl))
            SDL_PushEvent(&sdl);
        return;
    }
    // One byte of the array is kept for the terminating zero.
    const size_t room = sizeof sdl.text.text - 1;
    size_t start = 0;
    while (start < e.text.size()) {
        size_t end = std::min(e.text.size(), start + room);
        // Steps back while the byte at end continues a UTF-8 character. With room for 31 bytes and
        // 40 bytes of two-byte characters, end goes from 31 to 30 and the second piece has the
        // other 10. The test against start + 1 leaves at least one byte in a piece, so malformed
        // text cannot stop the loop from advancing.
        while (end > start + 1 && end < e.text.size() && (static_cast<unsigned char>(e.text[end]) & 0xC0) == 0x80)
            end--;
        SessionEvent piece = e;
        piece.text = e.text.substr(start, end - start);
        if (session_event_to_sdl(piece, window_id, &sdl))
            SDL_PushEvent(&sdl);
        start = end;
    }
}

// Real time, for the pacing and the summary; the contest's own time comes from the VirtualClock.
// Only the difference between two calls has a meaning.
double real_ms() { return double(SDL_GetPerformanceCounter()) * 1000.0 / double(SDL_GetPerformanceFrequency()); }

}  // namespace

int replay_session(const ReplayOptions& options) {
    std::string text;
    Session session;
    std::string error;
    if (!read_file_bytes(options.session_path, text)) {
        fprintf(stderr, "talvik-dev: cannot read %s\n", options.session_path.c_str());
        return 1;
    }
    if (!parse_session(text, session, error)) {
        fprintf(stderr, "talvik-dev: %s: %s\n", options.session_path.c_str(), error.c_str());
        return 1;
    }
    std::vector<ReplayShot> shots = options.shots;
    double end = session.end;
    // An end of 0 means that the session names none, and the last event or requested shot sets it:
    // events up to 1200 ms and a shot at 1500 give 1500.
    if (end == 0) {
        for (const SessionEvent& e : session.events)
            end = std::max(end, double(e.time));
        for (const ReplayShot& s : shots)
            end = std::max(end, double(s.time));
    }
    // Comes after the end is settled, so regular shots do not lengthen the replay. Every 500 ms up
    // to an end of 1500 gives t00000500.png, t00001000.png and t00001500.png, with none at 0.
    if (options.shots_every > 0)
        for (uint32_t t = options.shots_every; t <= end; t += options.shots_every) {
            char name[32];
            snprintf(name, sizeof name, "t%08u.png", t);
            shots.push_back({t, name});
        }
    // The loop walks the shots with an index that only goes forward, so they must be in order of
    // time. At equal times the requested shots stay ahead of the regular ones.
    std::stable_sort(shots.begin(), shots.end(),
                     [](const ReplayShot& a, const ReplayShot& b) { return a.time < b.time; });

    std::error_code ec;
    fs::create_directories(fs::u8path(options.out_dir), ec);
    if (ec) {
        fprintf(stderr, "talvik-dev: cannot make the folder %s: %s\n", options.out_dir.c_str(), ec.message().c_str());
        return 1;
    }
    std::string scratch;
    if (!make_scratch_folder(scratch)) {
        fprintf(stderr, "talvik-dev: cannot make a scratch folder for the files the contest saves\n");
        return 1;
    }

    // Headless whatever the environment says: no display is needed.
    SDL_setenv("SDL_VIDEODRIVER", "dummy", 1);
    // The video driver is chosen in SDL_Init, so the variable has to be set before it. On failure
    // the still empty scratch folder is removed again.
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "talvik-dev: cannot start SDL: %s\n", SDL_GetError());
        keep_scratch_folder(scratch);
        return 1;
    }
    // The clock is declared outside the block that holds the ContestRun, so it outlives the run,
    // and it is installed before the run is made.
    VirtualClock clock;
    set_clock(&clock);
    int status = 0;
    double real_start = real_ms();
    {
        ContestRun run;
        ContestOptions contest;
        contest.folder = options.folder;
        // Arguments given for this replay replace the recorded ones, while the seed and the start
        // time come from the session, so that the contest starts from the same values.
        contest.args = options.has_args ? options.args : session.args;
        contest.session = true;
        contest.seed = session.seed;
        contest.start_time = session.start;
        contest.save_directory = scratch;
        if (!run.start(contest)) {
            fprintf(stderr, "talvik-dev: %s\n", run.error().c_str());
            status = 1;
        } else {
            Application* app = run.app();
            // Frames follow the virtual clock's pacing, whatever TALVIK_BUSY_LOOP says.
            app->set_wait_for_events(true);
            app->begin_run();
            Replayer replayer(options);
            size_t next_event = 0, next_shot = 0;
            int still = 0;  // iterations at one time: a contest that never settles
            while (app->running()) {
                // Read once per turn: the events and the shots of one turn are measured against
                // the same moment.
                double now = clock.now_ms();
                while (next_event < session.events.size() && session.events[next_event].time <= now) {
                    // Asked anew for each event, since the window may be missing or have changed;
                    // without one the id is 0.
                    uint32_t id = app->window() ? SDL_GetWindowID(app->window()->sdl_window()) : 0;
                    push_session_event(session.events[next_event++], id);
                }
                app->run_iteration();
                // Taken after the iteration, so a shot at 400 ms shows what an event at 400 ms has
                // caused, as far as it was drawn in that iteration.
                while (next_shot < shots.size() && shots[next_shot].time <= now)
                    if (!replayer.shoot(app, shots[next_shot++]))
                        status = 1;
                if (!app->running() || now >= end)
                    break;
                // Starts from the end and takes the earliest of what is still to come. At 100 ms
                // with an event at 400, a shot at 250, a timer at 180 and a frame at 116, the
                // clock goes to 116.
                double next = end;
                if (next_event < session.events.size())
                    next = std::min(next, double(session.events[next_event].time));
                if (next_shot < shots.size())
                    next = std::min(next, double(shots[next_shot].time));
                // A negative value means that no timer is set.
                double timer = clock.next_timer_ms();
                if (timer >= 0)
                    next = std::min(next, timer);
                if (app->frame_pending())
                    next = std::min(next, std::max(now, app->next_frame_ms()));
                // Work that is left or events still in SDL's queue keep the clock where it is for
                // another turn.
                if (app->has_pending_work() || SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT))
                    next = now;
                // Counts the turns in a row that leave the time unchanged; one step forward sets
                // it back to 0. Past 100000 the replay gives up with status 1, as it would
                // otherwise not end.
                still = next > now ? 0 : still + 1;
                if (still > 100000) {
                    fprintf(stderr,
                            "talvik-dev: the contest keeps the loop busy at %.0f ms without letting time pass\n", now);
                    status = 1;
                    break;
                }
                // A speed of 0 replays without waiting. At speed 2 the moment 3000 is due 1500 ms
                // after the real start, so with 1490 ms gone the wait is 10 ms. Measuring from the
                // start keeps small delays from adding up.
                if (options.speed > 0) {
                    double wait = next / options.speed - (real_ms() - real_start);
                    if (wait > 1)
                        SDL_Delay(uint32_t(wait));
                }
                clock.advance_to(next);
            }
            // Shots after the contest stopped show its last frame.
            while (next_shot < shots.size())
                if (!replayer.shoot(app, shots[next_shot++]))
                    status = 1;
            fprintf(stderr, "talvik-dev: replayed %.0f ms of session in %.0f ms, %d screenshot%s written\n",
                    clock.now_ms(), real_ms() - real_start, replayer.taken(), replayer.taken() == 1 ? "" : "s");
        }
    }
    // The block above has ended, so the ContestRun is destroyed before its clock is withdrawn and
    // SDL is shut down.
    set_clock(nullptr);
    SDL_Quit();
    // Looked at after the contest is gone, so that files it writes while closing are counted too.
    if (keep_scratch_folder(scratch))
        fprintf(stderr, "talvik-dev: the files the contest saved are in %s\n", scratch.c_str());
    else
        fprintf(stderr, "talvik-dev: the contest saved no files\n");
    return status;
}

}  // namespace talvik
