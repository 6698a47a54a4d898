// The real talvik executable, copied into a temporary folder beside the
// archives of each case.
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include "base/ByteBuffer.h"
#include "storage/PackedFile.h"
#include "tests/support/TestSupport.h"

using namespace talvik;

namespace {

const char GREETING_SETUP[] =
    "function setup() Log.info('setup ran ' .. table.concat(application:get_args(), ',')) end";

std::string packed(const std::string& image) {
    ByteBuffer b;
    b.assign(image.data(), uint32_t(image.size()));
    EXPECT_GE(b.compress(), 0);
    return std::string(reinterpret_cast<char*>(b.data()), b.size());
}

TEST(Startup, ExitStatuses) {
    std::string truncated_image = std::string("\1\0\0\0\1\0\0\0a", 9);
    struct Case {
        const char* what;
        std::string archive;                       // raw bytes of data_demo.bin; empty: no archive
        std::map<std::string, std::string> files;  // packed with talvik-pack when archive is empty
        int status;
        std::vector<std::string> logged;
    } cases[] = {
        {"setup without window",
         "",
         {{"Talvik_Demo_main.lua", GREETING_SETUP}},
         0,
         {"[INF] lua: setup ran demo", "[INF] Attempt to enter main loop without a window, exiting"}},
        {"archive missing", "-", {}, 2, {"[ERR] Could not open file ", "[ERR] Could not read file data_demo.bin"}},
        {"not a container", "garbage!", {}, 3, {"[ERR] Could not decompress base VFS"}},
        {"malformed image",
         packed(truncated_image),
         {},
         4,
         {"[ERR] VFS::load_from_buffer: ", "[ERR] Could not load base VFS"}},
        {"no init script", "", {{"other.lua", "x = 1"}}, 5, {"[ERR] Could not open init script"}},
        {"syntax error",
         "",
         {{"Talvik_Demo_main.lua", "function setup("}},
         6,
         {"[ERR] Could not load script Talvik_Demo_main.lua: [string \"Talvik_Demo_main.lua\"]:1:"}},
        {"runtime error",
         "",
         {{"Talvik_Demo_main.lua", "error('x')"}},
         6,
         {"[ERR] Could not run script Talvik_Demo_main.lua"}},
        {"no setup", "", {{"Talvik_Demo_main.lua", "x = 1"}}, 6, {"[WRN] lua: no setup() function"}},
        {"setup raises",
         "",
         {{"Talvik_Demo_main.lua", "function setup() error('bad') end"}},
         6,
         {"[ERR] setup() error: [string \"Talvik_Demo_main.lua\"]:1: bad"}},
        // Globals that raise for unknown names: the lookup of setup fails as a script error.
        {"strict globals",
         "",
         {{"Talvik_Demo_main.lua",
           "setmetatable(_G, {__index = function(_, name) error('undefined global ' .. name, 2) end})"}},
         6,
         {"[ERR] setup() error: undefined global setup"}},
    };
    for (const Case& c : cases) {
        RuntimeFolder folder;
        std::string archive = folder.file("data_demo.bin");
        if (c.archive.empty())
            pack_archive(c.files, archive);
        else if (c.archive != "-")
            write_file(archive, c.archive);
        RunResult run = folder.run({"demo"});
        EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.output;
        for (const std::string& line : c.logged)
            EXPECT_NE(run.output.find(line), std::string::npos) << c.what << ": " << line << "\n" << run.output;
        if (c.status == 2) {
            EXPECT_NE(run.output.find("Could not open file " + archive + " for reading"), std::string::npos)
                << run.output;
        }
    }
}

// A file larger than the container of the largest image can be is refused
// before it is read (a multi-GiB file would not even fit in memory).
TEST(Startup, ArchiveLargerThanAnyContainerEndsWithStatusTwo) {
    const uint64_t limit = max_packed_file_size(false);
    struct Case {
        uint64_t size;
        int status;
    } cases[] = {{limit, 0}, {limit + 1, 2}, {uint64_t(2) << 30, 2}, {uint64_t(5) << 30, 2}};
    for (const Case& c : cases) {
        RuntimeFolder folder;
        std::string archive = folder.file("data_demo.bin");
        // A good archive followed by zero bytes, which unpacking ignores; the file is sparse.
        pack_archive({{"Talvik_Demo_main.lua", GREETING_SETUP}}, archive);
        std::filesystem::resize_file(archive, c.size);
        RunResult run = folder.run({"demo"});
        EXPECT_EQ(run.status, c.status) << c.size << "\n" << run.output;
        if (c.status == 2) {
            EXPECT_NE(run.output.find("[ERR] " + archive + " is " + std::to_string(c.size) +
                                      " bytes, larger than any archive can be (" + std::to_string(limit) + " bytes)"),
                      std::string::npos)
                << run.output;
            EXPECT_NE(run.output.find("[ERR] Could not read file data_demo.bin"), std::string::npos) << run.output;
        }
    }
}

TEST(Startup, SdlThatCannotStartEndsWithStatusOne) {
    RuntimeFolder folder;
    pack_archive({{"Talvik_Demo_main.lua", GREETING_SETUP}}, folder.file("data_demo.bin"));
    RunResult run = folder.run({}, {"SDL_VIDEODRIVER=no-such-driver"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("[ERR] Could not initialize SDL: "), std::string::npos) << run.output;
}

// Folders as schools have them: letters beyond ASCII, spaces, an en dash.
// The program starts in each, logs beside itself, and its scripts' search
// path is the program's folder, never a guess from elsewhere. (Wine starts
// no program from a path over 260 characters: tests/long_paths_windows.sh
// starts one from the shell.)
TEST(Startup, StartsInAnyFolder) {
    for (const char* name : TEST_FOLDERS) {
        RuntimeFolder folder(name);
        pack_archive({{"Talvik_Demo_main.lua", "function setup() Log.info('path ' .. package.path) end"}},
                     folder.file("data_demo.bin"));
        RunResult run = folder.run({"demo", "--log-to-file"});
        EXPECT_EQ(run.status, 0) << name << "\n" << run.output;
        std::string expected = "[INF] lua: path " + folder.path() + PATH_SEPARATOR + "?.lua;";
        EXPECT_NE(run.output.find(expected), std::string::npos) << name << "\n" << run.output;
        EXPECT_NE(read_text_file(folder.file("Darsk-2015.log")).find(expected), std::string::npos) << name;
    }
}

// Two archives whose setup names itself.
class ArchiveChoice : public ::testing::Test {
protected:
    void SetUp() override {
        pack_archive({{"Talvik_main.lua", "function setup() Log.info('base archive') end"}},
                     folder.file("data_base.bin"));
        pack_archive({{"Talvik_Demo_main.lua", "function setup() Log.info('demo archive') end"}},
                     folder.file("data_demo.bin"));
    }
    std::string which(const std::vector<std::string>& args) {
        RunResult run = folder.run(args);
        EXPECT_EQ(run.status, 0) << run.output;
        if (run.output.find("lua: base archive") != std::string::npos)
            return "base";
        if (run.output.find("lua: demo archive") != std::string::npos)
            return "demo";
        return "none: " + run.output;
    }
    RuntimeFolder folder;
};

TEST_F(ArchiveChoice, FirstArgumentDemoSelectsTheDemoArchive) {
    struct Case {
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {{}, "base"},
        {{"demo"}, "demo"},
        {{"Demo"}, "base"},
        {{"demo2"}, "base"},
        {{"x", "demo"}, "base"},
        {{"--log-to-file", "demo"}, "base"},
        {{"demo", "--log-to-file"}, "demo"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (auto& a : c.args)
            joined += a + " ";
        EXPECT_EQ(which(c.args), c.expected) << joined;
    }
}

TEST_F(ArchiveChoice, WithoutBaseArchiveTheDemoIsUsedSilently) {
    remove(folder.file("data_base.bin").c_str());
    RunResult run = folder.run({"Demo"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("lua: demo archive"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("[ERR]"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("[WRN]"), std::string::npos) << run.output;
}

TEST_F(ArchiveChoice, LogFileSwitch) {
    const std::string log_path = folder.file("Darsk-2015.log");
    struct Case {
        std::vector<std::string> args;
        bool to_file;
    } cases[] = {
        {{}, false},
        {{"--log-to-file"}, true},
        {{"demo", "--log-to-file"}, true},
        {{"x--log-to-filey"}, true},
        {{"--log-to-fil"}, false},
    };
    for (const Case& c : cases) {
        remove(log_path.c_str());
        which(c.args);
        EXPECT_EQ(path_exists(log_path), c.to_file) << (c.args.empty() ? "" : c.args[0]);
    }
}

TEST_F(ArchiveChoice, LogFileLineFormat) {
    pack_archive(
        {{"Talvik_main.lua", "function setup() Log.trace('hidden') Log.info('shown 100%') Log.warning('w') end"}},
        folder.file("data_base.bin"));
    RunResult run = folder.run({"--log-to-file"});
    EXPECT_EQ(run.status, 0);
    std::string log = read_text_file(folder.file("Darsk-2015.log"));
    EXPECT_EQ(log.find("hidden"), std::string::npos);  // trace lines are suppressed
    std::regex line_format(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[(TRA|INF|WRN|ERR)\] .*)");
    int lines = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line); ++lines)
        EXPECT_TRUE(std::regex_match(line, line_format)) << line;
    EXPECT_EQ(lines, 3) << log;
    EXPECT_NE(log.find("[INF] lua: shown 100%\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[WRN] lua: w\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[INF] Attempt to enter main loop without a window, exiting\n"), std::string::npos) << log;
    EXPECT_EQ(run.output, log);  // the same lines on standard output
}

// The log is appended to: what an earlier run (or an instance still
// running) wrote stays before this run's lines.
TEST_F(ArchiveChoice, TheLogFileIsAppendedTo) {
    write_file(folder.file("Darsk-2015.log"), "an earlier run's line\n");
    for (int run = 0; run < 2; ++run)
        EXPECT_EQ(which({"--log-to-file"}), "base");
    std::string log = read_text_file(folder.file("Darsk-2015.log"));
    EXPECT_EQ(log.find("an earlier run's line\n"), 0u) << log;
    EXPECT_EQ(lines_containing(log, "lua: base archive").size(), 2u) << log;
}

TEST_F(ArchiveChoice, UnwritableLogFileStillLogsToStandardOutput) {
    make_dirs(folder.file("Darsk-2015.log"));  // a folder where the file should be
    TempDir temp;
    RunResult run = folder.run({"--log-to-file"}, temp_folder_environment(temp.path()));
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("[ERR] Logger: Could not open file '"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("lua: base archive"), std::string::npos) << run.output;
}

// A log that cannot be written beside the program (a read-only folder; here
// a folder in the file's place) goes to the user's temporary folder, and the
// start-up failure's message names it there.
TEST_F(ArchiveChoice, UnwritableLogFileMovesToTheTemporaryFolder) {
    make_dirs(folder.file("Darsk-2015.log"));
    pack_archive({{"other.lua", "x = 1"}}, folder.file("data_base.bin"));
    TempDir temp;
    RunResult run = folder.run({"--log-to-file"}, temp_folder_environment(temp.path()));
    EXPECT_EQ(run.status, 5) << run.output;
    std::string moved = temp.file("Darsk-2015.log");
    std::string log = read_text_file(moved);
    EXPECT_NE(log.find("[WRN] The log is " + moved + ": " + folder.file("Darsk-2015.log") + " cannot be written"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[ERR] Could not open init script"), std::string::npos) << log;
    if (SHOWS_FAILURE_MESSAGES) {
        EXPECT_NE(log.find("so the log is in the temporary folder:\n" + moved + "\n"), std::string::npos) << log;
    }
}

// Each start-up failure is told in plain words with where the log is (in a
// message box on Windows; the tests turn the box off and read the text in
// the log).
TEST(Startup, FailuresAreShownInPlainWords) {
    struct Case {
        std::string archive;  // raw bytes; empty: packed files
        std::map<std::string, std::string> files;
        std::vector<std::string> args;
        int status;
        std::string told;
    } cases[] = {
        {"-", {}, {"demo"}, 2, "The contest file data_demo.bin is not beside the program"},
        {"garbage!", {}, {"demo"}, 3, "The contest file data_demo.bin is damaged"},
        {"", {{"other.lua", "x = 1"}}, {"demo", "--log-to-file"}, 5, "The file data_demo.bin holds no contest"},
        {"",
         {{"Talvik_Demo_main.lua", "function setup() error('x') end"}},
         {"demo"},
         6,
         "The contest's scripts stopped with an error"},
    };
    for (const Case& c : cases) {
        RuntimeFolder folder;
        if (c.archive.empty())
            pack_archive(c.files, folder.file("data_demo.bin"));
        else if (c.archive != "-")
            write_file(folder.file("data_demo.bin"), c.archive);
        RunResult run = folder.run(c.args);
        EXPECT_EQ(run.status, c.status) << run.output;
        std::vector<std::string> told = lines_containing(run.output, "Message box not shown");
        if (!SHOWS_FAILURE_MESSAGES) {
            EXPECT_TRUE(told.empty()) << run.output;
            continue;
        }
        EXPECT_NE(run.output.find("Message box not shown (TALVIK_NO_MESSAGE_BOX): " + c.told), std::string::npos)
            << run.output;
        bool to_file = c.args.size() > 1;
        std::string where = to_file ? "The log is the file\n" + folder.file("Darsk-2015.log") + "\nSend that file"
                                    : "start the program with the switch --log-to-file";
        EXPECT_NE(run.output.find(where), std::string::npos) << run.output;
    }
    // A start that succeeds tells nothing.
    RuntimeFolder folder;
    pack_archive({{"Talvik_Demo_main.lua", GREETING_SETUP}}, folder.file("data_demo.bin"));
    EXPECT_EQ(folder.run({"demo"}).output.find("Message box"), std::string::npos);
}

}  // namespace
