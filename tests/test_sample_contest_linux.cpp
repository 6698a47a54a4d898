// The shipped sample contest end to end, twice over: the real talvik with
// the data_demo.bin and task3.bin the build packs, under a private Xvfb,
// driven by xdotool as a contestant would drive it; and the same moves as a
// session file (tests/data/sample-contest/solve.tvr) that talvik-dev
// replays headless on a virtual clock. Each solves the three tasks; the
// saved result files are read back with talvik-pack results, and each
// screen is compared with its expected picture in tests/data/sample-contest/
// (the window at half size, each channel within a small tolerance): both
// drivers must show the same pictures. The sample runs with --frozen-clock,
// so the countdown shows the same digits on every run.
//
// After a deliberate change to the sample's looks, refresh the pictures:
//   TALVIK_UPDATE_SAMPLE_SCREENS=1 build/tests/test_sample_contest
// A mismatch leaves the screen as it was seen in build/tests/sample-screens/.
// Linux only: the real executable driven over X11 under Xvfb.
#include <gtest/gtest.h>

#include <cairo.h>
#include <jansson.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/Xvfb.h"

namespace {

constexpr int WIDTH = 800, HEIGHT = 600;
// Screens are compared at half size: small pictures in the repository, and
// a text or a colour that changes still shows.
constexpr int SCALE = 2;
constexpr int TOLERANCE = 8;     // per channel, at half size
constexpr int SETTLE_MS = 8000;  // how long a screen may take to come to rest

// The X11, D-Bus and GL libraries keep blocks until exit that the leak
// checker cannot follow; leaks of our own code are checked in process.
const char NO_LEAK_CHECK[] = "ASAN_OPTIONS=detect_leaks=0";

std::string build_dir() {
    std::string exe = TALVIK_EXE;
    return exe.substr(0, exe.rfind('/'));
}

std::string expected_path(const std::string& name) {
    return std::string(TALVIK_SOURCE_DIR) + "/tests/data/sample-contest/" + name + ".png";
}

// A picture as 0xRRGGBB words, row by row.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

Picture half_size(const Picture& full) {
    Picture p;
    p.width = full.width / SCALE;
    p.height = full.height / SCALE;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            uint32_t word = 0;
            for (int shift = 16; shift >= 0; shift -= 8) {
                int sum = 0;
                for (int dy = 0; dy < SCALE; ++dy)
                    for (int dx = 0; dx < SCALE; ++dx)
                        sum += int(full.pixels[size_t(y * SCALE + dy) * size_t(full.width) + size_t(x * SCALE + dx)] >>
                                       shift &
                                   0xFF);
                word = word << 8 | uint32_t((sum + SCALE * SCALE / 2) / (SCALE * SCALE));
            }
            p.pixels.push_back(word);
        }
    }
    return p;
}

bool read_png(const std::string& path, Picture& out) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    bool ok = cairo_surface_status(s) == CAIRO_STATUS_SUCCESS;
    if (ok) {
        out.width = cairo_image_surface_get_width(s);
        out.height = cairo_image_surface_get_height(s);
        int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        out.pixels.clear();
        for (int y = 0; y < out.height; ++y) {
            const uint32_t* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
            for (int x = 0; x < out.width; ++x)
                out.pixels.push_back(row[x] & 0xFFFFFF);
        }
    }
    cairo_surface_destroy(s);
    return ok;
}

bool write_png(const std::string& path, const Picture& p) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, p.width, p.height);
    cairo_surface_flush(s);
    int stride = cairo_image_surface_get_stride(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < p.height; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
        for (int x = 0; x < p.width; ++x)
            row[x] = p.pixels[size_t(y) * size_t(p.width) + size_t(x)];
    }
    cairo_surface_mark_dirty(s);
    bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

// How many pixels differ by more than the tolerance in some channel (all of
// them when the sizes differ), and the largest difference seen.
struct Difference {
    size_t pixels = 0;
    int largest = 0;
};

Difference compare(const Picture& a, const Picture& b) {
    Difference d;
    if (a.width != b.width || a.height != b.height) {
        d.pixels = std::max(a.pixels.size(), b.pixels.size());
        d.largest = 255;
        return d;
    }
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        bool off = false;
        for (int shift = 0; shift < 24; shift += 8) {
            int diff = std::abs(int((a.pixels[i] >> shift) & 0xFF) - int((b.pixels[i] >> shift) & 0xFF));
            d.largest = std::max(d.largest, diff);
            off = off || diff > TOLERANCE;
        }
        if (off)
            ++d.pixels;
    }
    return d;
}

// Result files in the order they were saved: NAME.tvk, then NAME-1.tvk,
// NAME-2.tvk, ...
int save_number(const std::string& name) {
    size_t dash = name.rfind('-');
    return dash == std::string::npos ? 0 : std::atoi(name.c_str() + dash + 1);
}

std::vector<std::string> files_in(const std::string& dir, const std::string& suffix) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return save_number(a) != save_number(b) ? save_number(a) < save_number(b) : a < b;
    });
    return names;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool updating_pictures() { return getenv("TALVIK_UPDATE_SAMPLE_SCREENS") != nullptr; }

// The expected picture of a screen, or a failure that says how to make it.
bool expected_picture(const std::string& name, Picture& expected) {
    if (read_png(expected_path(name), expected))
        return true;
    ADD_FAILURE() << "no expected picture " << expected_path(name) << " (TALVIK_UPDATE_SAMPLE_SCREENS=1 writes it)";
    return false;
}

// Keeps what was seen where a developer can look at it, and fails.
void report_difference(const std::string& name, const std::string& driver, const Picture& seen, const Difference& d) {
    std::string dir = build_dir() + "/tests/sample-screens";
    make_dirs(dir);
    std::string path = dir + "/" + driver + "-" + name + ".png";
    write_png(path, seen);
    ADD_FAILURE() << "the " << name << " screen (" << driver << ") differs from " << expected_path(name) << " in "
                  << d.pixels << " pixels (by up to " << d.largest << "); seen: " << path;
}

// Every result file in the folder as talvik-pack results reads it with the
// sample's passwords, one JSON object each, in the order they were saved.
std::vector<std::string> read_results(const std::string& dir) {
    TempDir scratch;
    std::string passwords = scratch.file("passwords.txt");
    write_file(passwords, read_file(std::string(TALVIK_SOURCE_DIR) + "/demo/results-passwords.txt"));
    chmod(passwords.c_str(), 0600);
    std::vector<std::string> argv = {TALVIK_PACK_EXE, "results", "--passwords", passwords};
    for (const std::string& name : files_in(dir, ".tvk"))
        argv.push_back(dir + "/" + name);
    RunResult result = run_program(argv);
    EXPECT_EQ(result.status, 0) << result.output;
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < result.output.size()) {
        size_t end = result.output.find('\n', at);
        if (end == std::string::npos)
            end = result.output.size();
        std::string line = result.output.substr(at, end - at);
        if (!line.empty() && line[0] == '{')
            lines.push_back(line);
        // The sample seals its results.
        EXPECT_TRUE(line.empty() || line[0] != '{' || line.find(R"("format":"sealed")") != std::string::npos) << line;
        at = end + 1;
    }
    return lines;
}

// The saved record inside one line of talvik-pack results.
struct Record {
    json_t* root = nullptr;
    explicit Record(const std::string& line) {
        json_t* outer = json_loads(line.c_str(), 0, nullptr);
        const char* data = json_string_value(json_object_get(outer, "data"));
        if (data)
            root = json_loads(data, 0, nullptr);
        json_decref(outer);
    }
    ~Record() { json_decref(root); }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    json_t* at(std::vector<const char*> path) const {
        json_t* node = root;
        for (const char* key : path)
            node = json_object_get(node, key);
        return node;
    }
    std::string text(std::vector<const char*> path) const {
        const char* s = json_string_value(at(path));
        return s ? s : "<none>";
    }
    long long number(std::vector<const char*> path) const { return json_integer_value(at(path)); }
    bool flag(std::vector<const char*> path) const { return json_is_true(at(path)); }
};

// What a session that solves the three tasks leaves behind: one file after
// each task and one at the end, the same in both folders, with the answers
// given, and a log without errors or warnings.
void expect_solved_session(const std::string& folder, const std::string& desktop, const std::string& log) {
    EXPECT_EQ(lines_containing(log, "[ERR]").size(), 0u) << log;
    EXPECT_EQ(lines_containing(log, "[WRN]").size(), 0u) << log;
    std::vector<std::string> saved = files_in(folder, ".tvk");
    ASSERT_EQ(saved.size(), 4u) << log;
    EXPECT_EQ(files_in(desktop, ".tvk"), saved);
    for (const std::string& name : saved)
        EXPECT_EQ(read_file(desktop + "/" + name), read_file(folder + "/" + name)) << name;
    EXPECT_EQ(lines_containing(log, "Results saved (final): " + saved.back()).size(), 1u) << log;

    std::vector<std::string> results = read_results(folder);
    ASSERT_EQ(results.size(), 4u);
    const char* stages[] = {"task1", "task2", "task3", "final"};
    for (size_t i = 0; i < 4; ++i) {
        Record r(results[i]);
        ASSERT_NE(r.root, nullptr) << results[i];
        EXPECT_EQ(r.text({"stage"}), stages[i]) << results[i];
        EXPECT_EQ(r.number({"save"}), long(i + 1)) << results[i];
    }
    Record last(results.back());
    EXPECT_EQ(last.text({"contest"}), "Talvik sample contest");
    EXPECT_TRUE(last.flag({"answers", "task1", "solved"}));
    EXPECT_EQ(last.number({"answers", "task1", "moves"}), 3);
    EXPECT_EQ(last.text({"answers", "task1", "board"}), ".....|.....|.....|.....|.....");
    EXPECT_EQ(last.text({"answers", "task2", "text"}), "Never odd or even");
    EXPECT_TRUE(last.flag({"answers", "task2", "palindrome"}));
    json_t* choices = last.at({"answers", "task3", "choices"});
    ASSERT_EQ(json_array_size(choices), 3u) << results.back();
    EXPECT_EQ(json_integer_value(json_array_get(choices, 0)), 2);
    EXPECT_EQ(json_integer_value(json_array_get(choices, 1)), 2);
    EXPECT_EQ(json_integer_value(json_array_get(choices, 2)), 1);
    // The frozen clock never ran down, and time was not up.
    EXPECT_EQ(last.number({"seconds_left"}), 20 * 60);
    EXPECT_FALSE(last.flag({"time_up"}));
}

// One run of the sample in a window: its folder with talvik and the two
// archives, a home with a desktop, the X server, the program and its window.
class SampleContest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!XvfbServer::available())
            GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh)";
        m_x.reset(new XvfbServer(1024, 768));
        ASSERT_FALSE(m_x->display().empty()) << "Xvfb did not start";
        for (const char* archive : {"data_demo.bin", "task3.bin"})
            write_file(m_folder.file(archive), read_file(build_dir() + "/" + archive));
        // Task 3 is a sealed archive.
        ASSERT_EQ(read_file(m_folder.file("task3.bin")).compare(0, 8, "TVKSEALA"), 0);
        make_dirs(desktop());
        m_log = m_folder.file("out.log");
    }

    std::string desktop() const { return m_home.file("Desktop"); }

    void start(const std::vector<std::string>& options = {"--frozen-clock"}) {
        std::vector<std::string> argv = {m_folder.file("talvik"), "demo"};
        argv.insert(argv.end(), options.begin(), options.end());
        m_talvik.reset(
            new BackgroundProgram(argv, m_folder.path(),
                                  {"DISPLAY=" + m_x->display(), "SDL_VIDEODRIVER=x11", "HOME=" + m_home.path(),
                                   "XDG_CONFIG_HOME=" + m_home.file("config"), NO_LEAK_CHECK},
                                  m_log));
        ASSERT_TRUE(wait_for_text(m_log, "Screen: start", 20000)) << read_file(m_log);
        m_window = find_talvik_window(m_x->display());
        ASSERT_FALSE(m_window.empty());
        xdotool({"windowfocus", "--sync", m_window});
        park_pointer();
    }

    std::string xdotool(const std::vector<std::string>& args) { return ::xdotool(m_x->display(), args); }

    void click(int x, int y) {
        xdotool({"mousemove", "--window", m_window, std::to_string(x), std::to_string(y), "click", "1"});
    }

    // Moves the pointer where nothing lights up under it.
    void park_pointer() { xdotool({"mousemove", "--window", m_window, "10", "590"}); }

    void keys(std::vector<std::string> names) {
        names.insert(names.begin(), "key");
        xdotool(names);
    }

    void type(const std::string& text) { xdotool({"type", "--delay", "20", text}); }

    bool logged(const std::string& text, int max_wait_ms = 10000) { return wait_for_text(m_log, text, max_wait_ms); }

    Picture screenshot() {
        std::string rgb = m_folder.file("shot.rgb");
        RunResult shot = run_program(
            {"/usr/bin/import", "-display", m_x->display(), "-window", m_window, "-depth", "8", "rgb:" + rgb});
        EXPECT_EQ(shot.status, 0) << shot.output;
        std::string bytes = read_file(rgb);
        if (bytes.size() != size_t(WIDTH) * HEIGHT * 3) {
            ADD_FAILURE() << "screenshot of " << bytes.size() << " bytes";
            return {};
        }
        Picture full;
        full.width = WIDTH;
        full.height = HEIGHT;
        for (size_t i = 0; i + 2 < bytes.size(); i += 3)
            full.pixels.push_back(uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                                  uint8_t(bytes[i + 2]));
        return half_size(full);
    }

    // Waits until the window shows the expected picture of the screen; an
    // animation still running or a frame not yet presented only delays it.
    // When the pictures are being made anew, waits for the screen to rest.
    void expect_screen(const std::string& name) {
        bool update = updating_pictures();
        Picture expected;
        if (!update && !expected_picture(name, expected))
            return;
        Picture seen, before;
        Difference d;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SETTLE_MS);
        for (;;) {
            seen = screenshot();
            if (update) {
                if (!before.pixels.empty() && compare(seen, before).largest == 0)
                    break;
                before = seen;
            } else {
                d = compare(seen, expected);
                if (d.pixels == 0)
                    return;
            }
            if (std::chrono::steady_clock::now() > deadline)
                break;
            sleep_ms(150);
        }
        if (update)
            EXPECT_TRUE(write_png(expected_path(name), seen)) << expected_path(name);
        else
            report_difference(name, "x11", seen, d);
    }

    std::unique_ptr<XvfbServer> m_x;
    RuntimeFolder m_folder;
    TempDir m_home;
    std::string m_log;
    std::unique_ptr<BackgroundProgram> m_talvik;
    std::string m_window;
};

// Lamps to click on the Lights out board, by row and column, in window
// pixels: the board's corner is at (50, 96), lamps are 74 pixels apart.
int lamp_x(int column) { return 50 + 19 + (column - 1) * 74 + 33; }
int lamp_y(int row) { return 96 + 19 + (row - 1) * 74 + 33; }

TEST_F(SampleContest, ASessionSolvesEveryTaskAndTheResultsReadBack) {
    start();
    expect_screen("start");

    keys({"Return"});  // the focused Start button
    ASSERT_TRUE(logged("Screen: task1 (")) << read_file(m_log);
    expect_screen("task1");
    // Two lamps with the mouse, the third from the keyboard: the cursor
    // follows the last click, (2, 4), and goes down twice and left once.
    click(lamp_x(2), lamp_y(2));
    click(lamp_x(4), lamp_y(2));
    park_pointer();
    keys({"Down", "Down", "Left", "space"});
    ASSERT_TRUE(logged("Task 1: solved in 3 moves")) << read_file(m_log);
    expect_screen("task1-solved");
    click(680, 552);  // Next
    ASSERT_TRUE(logged("Screen: task2 (")) << read_file(m_log);

    type("Never odd");
    expect_screen("task2-typing");
    type(" or even");
    keys({"ctrl+x"});  // cut into the clipboard, and paste back
    ASSERT_TRUE(logged("Task 2: copied 17 characters")) << read_file(m_log);
    keys({"ctrl+v"});
    ASSERT_TRUE(logged("Task 2: pasted 17 characters")) << read_file(m_log);
    expect_screen("task2");
    keys({"Return"});
    ASSERT_TRUE(logged("Screen: unlock (")) << read_file(m_log);

    type("Wrong+Pass1");
    keys({"Return"});
    ASSERT_TRUE(logged("Unlock: that password does not open task3.bin")) << read_file(m_log);
    ASSERT_TRUE(logged("Unlock: the shake finished")) << read_file(m_log);
    expect_screen("unlock-refused");
    type("Aurora+2015");
    keys({"Return"});
    ASSERT_TRUE(logged("Screen: task3 (")) << read_file(m_log);

    click(311, 215);      // question 1: Mercury
    keys({"Down", "2"});  // question 2: the second answer, 8 minutes
    click(139, 459);      // question 3: Oxygen
    ASSERT_TRUE(logged("Task 3: question 3, answer 1 (Oxygen)")) << read_file(m_log);
    park_pointer();
    expect_screen("task3");
    click(680, 552);  // Finish
    ASSERT_TRUE(logged("Screen: final (")) << read_file(m_log);
    expect_screen("final");

    keys({"Escape"});
    EXPECT_EQ(m_talvik->wait_exit(10000), 0) << read_file(m_log);
    expect_solved_session(m_folder.path(), desktop(), read_file(m_log));
}

// The session file's moves are the test's above, as events on a virtual
// clock: talvik-dev replays it headless from a copy of the contest folder
// (task3.bin beside it, where the replay looks for data files), the back
// buffer at each moment shows the same picture as the window did, and the
// results are those of the window's run, in the replay's scratch folder.
TEST(SampleReplay, TheSessionFileSolvesEveryTaskWithTheSamePictures) {
    struct Shot {
        int time;  // ms into the session, when the screen has come to rest
        const char* name;
    } const shots[] = {{500, "start"},  {2000, "task1"},           {4500, "task1-solved"}, {6500, "task2-typing"},
                       {8000, "task2"}, {11000, "unlock-refused"}, {14000, "task3"},       {16000, "final"}};
    TempDir dir;
    std::filesystem::copy(std::string(TALVIK_SOURCE_DIR) + "/demo/contest", dir.file("contest"),
                          std::filesystem::copy_options::recursive);
    write_file(dir.file("task3.bin"), read_file(build_dir() + "/task3.bin"));
    make_dirs(dir.file("home/Desktop"));
    make_dirs(dir.file("shots"));
    std::vector<std::string> argv = {
        TALVIK_DEV_EXE,      "replay",
        dir.file("contest"), std::string(TALVIK_SOURCE_DIR) + "/tests/data/sample-contest/solve.tvr",
        "--out-dir",         dir.file("shots")};
    for (const Shot& shot : shots) {
        argv.push_back("--shot");
        argv.push_back(std::to_string(shot.time) + ":" + shot.name + ".png");
    }
    make_dirs(dir.file("tmp"));
    RunResult run = run_program(
        argv, "",
        {"HOME=" + dir.file("home"), "XDG_CONFIG_HOME=" + dir.file("home/config"), "TMPDIR=" + dir.file("tmp")});
    ASSERT_EQ(run.status, 0) << run.output;
    for (const Shot& shot : shots) {
        SCOPED_TRACE(shot.name);
        Picture full, expected;
        ASSERT_TRUE(read_png(dir.file("shots/") + shot.name + ".png", full));
        if (updating_pictures() || !expected_picture(shot.name, expected))
            continue;
        Picture seen = half_size(full);
        Difference d = compare(seen, expected);
        if (d.pixels != 0)
            report_difference(shot.name, "replay", seen, d);
    }
    // The replay saved into its scratch folder, not beside the contest.
    std::vector<std::string> summary = lines_containing(run.output, "the files the contest saved are in ");
    ASSERT_EQ(summary.size(), 1u) << run.output;
    std::string scratch = summary[0].substr(summary[0].find(" are in ") + 8);
    expect_solved_session(scratch, scratch + "desktop", run.output);
    EXPECT_TRUE(files_in(dir.path(), ".tvk").empty());
    EXPECT_TRUE(files_in(dir.file("home/Desktop"), ".tvk").empty());
}

// A contestant who closes the window mid-contest keeps what was answered;
// the keyboard alone reaches the task, and a key pressed while the screen
// slides in skips the slide.
TEST_F(SampleContest, ClosingMidContestSavesTheAnswers) {
    start();
    keys({"Return", "Right"});
    ASSERT_TRUE(logged("Screen: task1 (skipped)")) << read_file(m_log);
    keys({"space"});  // the cursor starts in the middle of the board
    ASSERT_TRUE(logged("Task 1: pressed 3,3")) << read_file(m_log);
    // The first quit request goes to the close handler, as the window's
    // close button would.
    kill(m_talvik->pid(), SIGTERM);
    EXPECT_EQ(m_talvik->wait_exit(10000), 0) << read_file(m_log);
    std::string log = read_file(m_log);
    EXPECT_EQ(lines_containing(log, "[ERR]").size(), 0u) << log;
    std::vector<std::string> results = read_results(m_folder.path());
    ASSERT_EQ(results.size(), 1u) << log;
    Record r(results[0]);
    EXPECT_EQ(r.text({"stage"}), "closed") << results[0];
    EXPECT_EQ(r.number({"answers", "task1", "moves"}), 1) << results[0];
    EXPECT_FALSE(r.flag({"answers", "task1", "solved"}));
}

// When the countdown runs out, the contest ends wherever it is: the
// answers are saved and the last screen says that the time is up.
TEST_F(SampleContest, TheContestEndsWhenTheTimeIsUp) {
    start({"--contest-seconds=2"});
    keys({"Return"});
    ASSERT_TRUE(logged("Time is up", 15000)) << read_file(m_log);
    ASSERT_TRUE(logged("Screen: final (")) << read_file(m_log);
    park_pointer();
    expect_screen("time-up");
    keys({"Escape"});
    EXPECT_EQ(m_talvik->wait_exit(10000), 0) << read_file(m_log);
    std::string log = read_file(m_log);
    EXPECT_EQ(lines_containing(log, "[ERR]").size(), 0u) << log;
    std::vector<std::string> results = read_results(m_folder.path());
    ASSERT_EQ(results.size(), 1u) << log;
    Record r(results[0]);
    EXPECT_EQ(r.text({"stage"}), "final") << results[0];
    EXPECT_TRUE(r.flag({"time_up"})) << results[0];
    EXPECT_EQ(r.number({"seconds_left"}), 0) << results[0];
    EXPECT_EQ(r.number({"answers", "task1", "moves"}), 0) << results[0];
}

}  // namespace
