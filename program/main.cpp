// Program entry: logging, SDL, the Application, the scripting state, the
// base archive and its init script, then the main loop.
#include <cstring>
#include <memory>
#include <string>

#include <SDL.h>

#include "host/Application.h"
#include "host/StartupFailure.h"
#include "base/ByteBuffer.h"
#include "base/ContestConfig.h"
#include "base/Filesystem.h"
#include "base/Log.h"
#include "base/NoThrow.h"
#include "base/Platform.h"
#include "storage/PackedFile.h"
#include "storage/Sealed.h"
#include "lua/Scripting.h"
#include "lua/core/ScriptErrors.h"
#include "storage/VFS.h"

using namespace talvik;

namespace {

const char LOG_SWITCH[] = "--log-to-file";
const char DEMO_ARGUMENT[] = "demo";
const char BASE_ARCHIVE[] = "data_base.bin";
const char BASE_INIT_SCRIPT[] = "Talvik_main.lua";
const char DEMO_ARCHIVE[] = "data_demo.bin";
const char DEMO_INIT_SCRIPT[] = "Talvik_Demo_main.lua";

// Beside the program; in the user's temporary folder when the program's
// folder cannot be written (a school's read-only share). Returns whether the
// log moved there.
bool open_log(int argc, char** argv) {
    bool to_file = false;
    for (int i = 0; i < argc; ++i)
        if (strstr(argv[i], LOG_SWITCH))
            to_file = true;
    // Without memory for the paths the lines go to standard output only.
    std::string log_path, fallback;
    bool named = run_nothrow("log file", [&] {
        log_path = path_join(platform_base_directory().c_str(), LOG_FILE_NAME);
        std::string temp = platform_temp_directory();
        if (!temp.empty())
            fallback = path_join(temp.c_str(), LOG_FILE_NAME);
    });
    log_init(LOG_INFO, to_file && named ? log_path.c_str() : nullptr);
    bool moved = to_file && named && !log_file_path() && !fallback.empty() && log_open_file(fallback.c_str());
    if (moved)
        log_message(LOG_WARNING, "The log is %s: %s cannot be written", fallback.c_str(), log_path.c_str());
    return moved;
}

// Reads the base archive into the application's VFS: 0, or the program's
// exit status when it cannot.
int load_base_archive(Application& app, const char* archive_name) {
    ByteBuffer image;
    PackedFileStatus read = PackedFileStatus::UNREADABLE;
    run_nothrow("Could not start",
                [&] { read = read_packed_file(app.data_file_path(archive_name).c_str(), nullptr, image); });
    if (read == PackedFileStatus::UNREADABLE) {
        log_message(LOG_ERROR, "Could not read file %s", archive_name);
        return 2;
    }
    if (read == PackedFileStatus::DAMAGED) {
        log_message(LOG_ERROR, "Could not decompress base VFS");
        return 3;
    }
    if (!app.vfs()->load_from_buffer(image)) {
        log_message(LOG_ERROR, "Could not load base VFS");
        return 4;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool log_moved = open_log(argc, argv);
    // Each failure before the contest runs is shown to the user too.
    const char* archive_name = nullptr;
    auto failed = [&](int status) {
        report_startup_failure(status, archive_name, log_moved);
        return status;
    };
    // Before any script: memory running out later then fails only the call
    // into libcrypto that meets it.
    if (!start_crypto())
        return failed(1);

    platform_prepare_window_system();
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO) != 0) {
        log_message(LOG_ERROR, "Could not initialize SDL: %s", SDL_GetError());
        return failed(1);
    }
    watch_quit_signals();

    // Every exit below deletes the Application; the scripting state, which
    // is never closed, is not used after it.
    std::unique_ptr<Application> app;
    if (!run_nothrow("Could not start", [&] { app.reset(new Application(argc - 1, argv + 1)); }))
        return failed(1);
    lua_State* L = init_scripting(app.get());
    if (!L)
        return failed(1);

    bool demo = argc > 1 && strcmp(argv[1], DEMO_ARGUMENT) == 0;
    if (!demo && !run_nothrow("Could not start",
                              [&] { demo = !platform_path_exists(app->data_file_path(BASE_ARCHIVE).c_str()); }))
        return failed(1);
    archive_name = demo ? DEMO_ARCHIVE : BASE_ARCHIVE;
    const char* init_script = demo ? DEMO_INIT_SCRIPT : BASE_INIT_SCRIPT;

    if (int status = load_base_archive(*app, archive_name))
        return failed(status);

    ArchiveFile script = app->vfs()->lookup_file(init_script);
    if (!script.found()) {
        log_message(LOG_ERROR, "Could not open init script");
        return failed(5);
    }
    if (!run_init_script(L, script))
        return failed(6);

    app->run();
    flush_script_error_repeats();

    app.reset();
    SDL_Quit();
    return 0;
}
