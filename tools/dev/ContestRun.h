// One run of a contest from its folder, in this process: the Application
// with the folder as its base archive, the scripting host, the init script
// and setup() (with a traceback when they fail), and the teardown that lets
// the next run start clean.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct lua_State;
typedef struct _cairo cairo_t;

namespace talvik {

class Application;

// Draws an error message and its traceback, line by line from the top
// left; returns the y below the last line.
double draw_error_text(cairo_t* cr, const std::string& text);

struct ContestOptions {
    std::string folder;
    std::vector<std::string> args;  // what get_args gives
    // A session (record, replay): os.time and os.clock follow the loop's
    // clock from its reading at the start, and math.random starts from seed.
    bool session = false;
    uint32_t seed = 0;
    int64_t start_time = 0;  // os.time() at the start, seconds
    // When set (a folder ending with a separator), get_base_directory()
    // gives it and get_desktop_directory() its "desktop/" folder: what the
    // contest saves goes there. Data files are still read beside the folder.
    std::string save_directory;
};

class ContestRun {
public:
    ContestRun() = default;
    ~ContestRun();
    ContestRun(const ContestRun&) = delete;
    ContestRun& operator=(const ContestRun&) = delete;

    // False when the contest could not start; error() then says why, with
    // the script's traceback where there is one. The Application exists
    // either way unless the folder could not be read (fatal()).
    bool start(const ContestOptions& options);
    const std::string& error() const { return m_error; }
    bool fatal() const { return m_app == nullptr; }
    Application* app() const { return m_app; }
    // The clock's reading when the contest started: session times count from it.
    double origin_ms() const { return m_origin_ms; }
    // Replaces the window with one that shows the error, at x, y when given.
    void show_error(int width, int height, const int* position);

private:
    Application* m_app = nullptr;
    lua_State* m_L = nullptr;
    std::string m_error;
    double m_origin_ms = 0;
};

}  // namespace talvik
