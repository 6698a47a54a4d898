#include "tools/dev/DevCommands.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "base/Filesystem.h"
#include "base/Log.h"
#include "base/Platform.h"
#include "host/Application.h"
#include "host/Clock.h"
#include "host/Window.h"
#include "lua/Scripting.h"
#include "lua/core/ScriptErrors.h"
#include "lua/core/ScriptWatch.h"
#include "tools/dev/ContestFolder.h"
#include "tools/dev/ContestRun.h"
#include "tools/dev/DevPlatform.h"
#include "tools/dev/ErrorOverlay.h"
#include "tools/dev/FolderCheck.h"
#include "tools/dev/Replay.h"
#include "tools/dev/Session.h"

namespace talvik {

namespace {

// --for-pack: as talvik-pack runs it, on a folder that may be a task
// archive's, silent when there is nothing to say.
int check_command(int argc, char** argv) {
    bool for_pack = argc == 2 && strcmp(argv[0], "--for-pack") == 0;
    if (argc != 1 && !for_pack) {
        fprintf(stderr, "talvik-dev: check takes FOLDER\n");
        return 2;
    }
    // The loaders' own reasons go to standard error, the report to standard output.
    log_to_stream(stderr);
    log_init(LOG_INFO, nullptr);
    // A folder that cannot be read is the packer's to report.
    std::error_code ec;
    if (for_pack && !std::filesystem::is_directory(std::filesystem::u8path(argv[1]), ec))
        return 0;
    CheckReport report = check_contest_folder(argv[argc - 1], !for_pack);
    if (for_pack && report.messages.empty())
        return 0;
    return print_check_report(report, stdout, for_pack ? "talvik-pack" : "talvik-dev");
}

int usage(const char* message) {
    fprintf(stderr, "talvik-dev: %s (see talvik-dev --help)\n", message);
    return 2;
}

void start_sdl_and_log() {
    log_init(LOG_INFO, nullptr);
    // As in the runtime: restarts destroy windows that SDL's wake-up may
    // still be sending to.
    platform_prepare_window_system();
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO) != 0) {
        log_message(LOG_ERROR, "Could not initialize SDL: %s", SDL_GetError());
        exit(1);
    }
    watch_quit_signals();
}

// The folder watched while a script call runs long: a change stops the call,
// so that a handler that never returns is no reason to wait for a restart.
FolderWatch* g_busy_watcher = nullptr;
bool g_busy_change = false;

void pump_and_watch_folder() {
    SDL_PumpEvents();
    if (g_busy_watcher && !g_busy_change && g_busy_watcher->changed()) {
        g_busy_change = true;
        request_script_stop("stopped for a restart at");
    }
}

// The contest's loop until it ends or the watched folder changes (true).
// The first error of a handler shows on the window and pauses the contest.
bool drive_contest(Application* app, FolderWatch* watcher) {
    g_busy_watcher = watcher;
    g_busy_change = false;
    set_script_watch_pump(pump_and_watch_folder);
    ErrorOverlay overlay;
    // Files are looked at between events, at least ten times a second.
    if (watcher)
        app->set_max_wait_ms(100);
    app->begin_run();
    bool changed = false;
    while (app->running() && !changed) {
        app->run_iteration();
        // A change seen while a call ran is a restart, not an error to show.
        changed = g_busy_change;
        Window* window = app->window();
        if (!changed && overlay.has_error() && window && !window->is_closing()) {
            overlay.show(window, watcher != nullptr);
            changed = overlay.wait(window, watcher) == ErrorOverlay::CHANGE;
            window->invalidate();
        }
        // Without a window an error is only logged.
        overlay.dismiss();
        changed = changed || (watcher && watcher->changed());
        if (!changed && app->running())
            app->wait_for_work();
    }
    flush_script_error_repeats();
    g_busy_watcher = nullptr;
    return changed || g_busy_change;
}

// talvik-dev run FOLDER [--watch] [-- ARGS...]
int run_command(int argc, char** argv) {
    bool watch = false;
    std::vector<std::string> positional;
    int i = 0;
    for (; i < argc && std::string(argv[i]) != "--"; i++) {
        if (std::string(argv[i]) == "--watch")
            watch = true;
        else if (argv[i][0] == '-')
            return usage("run takes FOLDER, --watch and -- ARGS");
        else
            positional.push_back(argv[i]);
    }
    if (positional.size() != 1)
        return usage("run takes one FOLDER");
    ContestOptions options;
    options.folder = positional[0];
    if (i < argc)
        options.args.assign(argv + i + 1, argv + argc);
    start_sdl_and_log();
    FolderWatch watcher;
    if (watch && !watcher.start(options.folder)) {
        fprintf(stderr, "talvik-dev: cannot watch %s\n", options.folder.c_str());
        return 1;
    }
    int status = 0;
    bool have_place = false;
    int place[2] = {0, 0}, size[2] = {800, 600};
    while (true) {
        bool changed = false;
        {
            ContestRun run;
            bool started = run.start(options);
            if (run.fatal()) {
                fprintf(stderr, "talvik-dev: %s\n", run.error().c_str());
                status = 1;
                break;
            }
            if (!started && !watch) {
                fprintf(stderr, "talvik-dev: %s\n", run.error().c_str());
                status = 1;
                break;
            }
            Application* app = run.app();
            if (!started)
                run.show_error(size[0], size[1], have_place ? place : nullptr);
            else if (have_place && app->window())
                SDL_SetWindowPosition(app->window()->sdl_window(), place[0], place[1]);
            changed = drive_contest(app, watch ? &watcher : nullptr);
            if (!watch)
                break;
            // A contest that ends by itself (or makes no window) waits for the next change.
            while (!changed && !app->window()) {
                SDL_Delay(100);
                changed = watcher.changed();
            }
            if (app->window()) {
                SDL_GetWindowPosition(app->window()->sdl_window(), &place[0], &place[1]);
                SDL_GetWindowSize(app->window()->sdl_window(), &size[0], &size[1]);
                have_place = true;
            }
        }
        if (!changed)
            break;
        // Editors save in several steps: let them finish.
        SDL_Delay(150);
        watcher.changed();
        log_message(LOG_INFO, "talvik-dev: %s changed, restarting", options.folder.c_str());
    }
    SDL_Quit();
    return status;
}

struct Recorder {
    Session session;
    double origin = 0;
};

void record_event(void* user, const SDL_Event& sdl) {
    Recorder* r = static_cast<Recorder*>(user);
    SessionEvent e;
    uint32_t time = uint32_t(std::max(0.0, current_clock().now_ms() - r->origin) + 0.5);
    if (session_event_from_sdl(sdl, time, &e))
        r->session.events.push_back(e);
}

// talvik-dev record FOLDER --out SESSION [-- ARGS...]
int record_command(int argc, char** argv) {
    std::vector<std::string> positional;
    std::string out;
    int i = 0;
    for (; i < argc && std::string(argv[i]) != "--"; i++) {
        std::string arg = argv[i];
        if (arg == "--out" && i + 1 < argc)
            out = argv[++i];
        else if (arg[0] == '-')
            return usage("record takes FOLDER, --out SESSION and -- ARGS");
        else
            positional.push_back(arg);
    }
    if (positional.size() != 1 || out.empty())
        return usage("record takes FOLDER and --out SESSION");
    ContestOptions options;
    options.folder = positional[0];
    if (i < argc)
        options.args.assign(argv + i + 1, argv + argc);
    options.session = true;
    options.start_time = int64_t(time(nullptr));
    options.seed = uint32_t(options.start_time) ^ uint32_t(SDL_GetPerformanceCounter());
    start_sdl_and_log();
    Recorder recorder;
    recorder.session.seed = options.seed;
    recorder.session.start = options.start_time;
    recorder.session.args = options.args;
    recorder.session.has_args = !options.args.empty();
    int status = 0;
    {
        ContestRun run;
        if (!run.start(options)) {
            fprintf(stderr, "talvik-dev: %s\n", run.error().c_str());
            status = 1;
        } else {
            recorder.origin = run.origin_ms();
            run.app()->set_event_tap(record_event, &recorder);
            run.app()->run();
            // Event times are rounded to whole milliseconds; the end is never before the last.
            uint32_t end = uint32_t(std::max(0.0, current_clock().now_ms() - recorder.origin) + 0.5);
            for (const SessionEvent& e : recorder.session.events)
                end = std::max(end, e.time);
            recorder.session.end = std::max(1u, end);
        }
    }
    SDL_Quit();
    if (status != 0)
        return status;
    FILE* f = platform_fopen(out.c_str(), "wb");
    std::string text = format_session(recorder.session);
    if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) {
        fprintf(stderr, "talvik-dev: cannot write %s\n", out.c_str());
        return 1;
    }
    fprintf(stderr, "talvik-dev: recorded %zu events in %u ms to %s\n", recorder.session.events.size(),
            recorder.session.end, out.c_str());
    return 0;
}

bool parse_uint(const std::string& text, uint32_t& value) {
    char* end = nullptr;
    unsigned long v = strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v > 0xFFFFFFFFul)
        return false;
    value = uint32_t(v);
    return true;
}

// talvik-dev replay FOLDER SESSION [--shot T:NAME]... [--shots-every MS]
//   [--out-dir DIR] [--expect DIR] [--tolerance N] [--speed max|X] [-- ARGS...]
int replay_command(int argc, char** argv) {
    ReplayOptions options;
    std::vector<std::string> positional;
    int i = 0;
    for (; i < argc && std::string(argv[i]) != "--"; i++) {
        std::string arg = argv[i];
        bool has_value = i + 1 < argc;
        std::string value = has_value ? argv[i + 1] : "";
        if (arg == "--shot" && has_value) {
            size_t colon = value.find(':');
            ReplayShot shot;
            if (colon == std::string::npos || !parse_uint(value.substr(0, colon), shot.time) ||
                colon + 1 == value.size())
                return usage("--shot takes T:NAME.png, T in milliseconds");
            shot.name = value.substr(colon + 1);
            options.shots.push_back(shot);
        } else if (arg == "--shots-every" && has_value) {
            if (!parse_uint(value, options.shots_every) || options.shots_every == 0)
                return usage("--shots-every takes a number of milliseconds");
        } else if (arg == "--out-dir" && has_value) {
            options.out_dir = value;
        } else if (arg == "--expect" && has_value) {
            options.expect_dir = value;
        } else if (arg == "--tolerance" && has_value) {
            uint32_t t = 0;
            if (!parse_uint(value, t) || t > 255)
                return usage("--tolerance takes 0 to 255");
            options.tolerance = int(t);
        } else if (arg == "--speed" && has_value) {
            if (value == "max") {
                options.speed = 0;
            } else {
                char* end = nullptr;
                options.speed = strtod(value.c_str(), &end);
                if (*end != '\0' || !(options.speed > 0))
                    return usage("--speed takes max or a factor such as 1");
            }
        } else if (arg[0] == '-') {
            return usage(("unknown replay option " + arg).c_str());
        } else {
            positional.push_back(arg);
            continue;
        }
        i++;  // the option's value
    }
    if (positional.size() != 2)
        return usage("replay takes FOLDER and SESSION");
    options.folder = positional[0];
    options.session_path = positional[1];
    if (i < argc) {
        options.has_args = true;
        options.args.assign(argv + i + 1, argv + argc);
    }
    log_init(LOG_INFO, nullptr);
    return replay_session(options);
}

}  // namespace

int dev_command(const std::string& command, int argc, char** argv) {
    if (command == "check")
        return check_command(argc, argv);
    // Script positions as file positions: Talvik_main.lua:6:.
    set_chunks_named_as_files(true);
    int status = 2;
    if (command == "run")
        status = run_command(argc, argv);
    else if (command == "record")
        status = record_command(argc, argv);
    else if (command == "replay")
        status = replay_command(argc, argv);
    else
        fprintf(stderr, "talvik-dev: unknown command '%s'\n", command.c_str());
    flush_script_error_repeats();
    return status;
}

}  // namespace talvik
