// Program entry: logging, SDL, the Application, the scripting state, the
// base archive and its init script, then the main loop.
#include <cstdlib>
#include <cstring>
#include <memory>

#include <SDL.h>

#include "host/Application.h"
#include "host/StartupFailure.h"
#include "base/ByteBuffer.h"
#include "base/ContestConfig.h"
#include "base/Filesystem.h"
#include "base/Log.h"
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
    char* base = platform_base_directory();
    char* log_path = path_join(base, LOG_FILE_NAME);
    log_init(LOG_INFO, to_file ? log_path : nullptr);
    bool moved = false;
    if (to_file && !log_file_path()) {
        char* temp = platform_temp_directory();
        char* fallback = temp ? path_join(temp, LOG_FILE_NAME) : nullptr;
        moved = fallback && log_open_file(fallback);
        if (moved)
            log_message(LOG_WARNING, "The log is %s: %s cannot be written", fallback, log_path);
        free(fallback);
        free(temp);
    }
    free(log_path);
    free(base);
    return moved;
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
    std::unique_ptr<Application> app(new Application(argc - 1, argv + 1));
    lua_State* L = init_scripting(app.get());
    if (!L)
        return failed(1);

    bool demo = argc > 1 && strcmp(argv[1], DEMO_ARGUMENT) == 0;
    if (!demo) {
        char* base_archive = app->data_file_path(BASE_ARCHIVE);
        demo = !platform_path_exists(base_archive);
        free(base_archive);
    }
    archive_name = demo ? DEMO_ARCHIVE : BASE_ARCHIVE;
    const char* init_script = demo ? DEMO_INIT_SCRIPT : BASE_INIT_SCRIPT;

    ByteBuffer* image = new ByteBuffer();
    char* archive_path = app->data_file_path(archive_name);
    PackedFileStatus read = read_packed_file(archive_path, nullptr, *image);
    free(archive_path);
    if (read == PackedFileStatus::UNREADABLE) {
        log_message(LOG_ERROR, "Could not read file %s", archive_name);
        delete image;
        return failed(2);
    }
    if (read == PackedFileStatus::DAMAGED) {
        log_message(LOG_ERROR, "Could not decompress base VFS");
        delete image;
        return failed(3);
    }
    if (!app->vfs()->load_from_buffer(*image)) {
        log_message(LOG_ERROR, "Could not load base VFS");
        delete image;
        return failed(4);
    }
    delete image;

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
