// Special files where the runtime expects plain ones, with the real
// executable: a FIFO in an archive's or the log's place, a link in the log's
// place, and a second instance beside a running first one. A FIFO that is
// read or written waits for its other end for ever; each run is ended
// after a minute so that such a fault fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

RunResult run_guarded(const RuntimeFolder& folder, const std::string& command) {
    return run_program({"/bin/sh", "-c", "exec timeout -s KILL 60 " + command}, folder.path(),
                       {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
}

TEST(SpecialFiles, AFifoInAnArchivesPlaceIsRefusedAtOnce) {
    struct Case {
        const char* what;
        const char* fifo;
        std::vector<std::string> args;
        int status;
        const char* logged;
    } cases[] = {
        {"base archive", "data_base.bin", {}, 2, "Could not open file "},
        {"demo archive", "data_demo.bin", {"demo"}, 2, "Could not open file "},
        {"task archive", "task.bin", {}, 0, "lua: chain: Could not read file task.bin"},
    };
    for (const Case& c : cases) {
        RuntimeFolder folder;
        pack_archive({{"Talvik_main.lua", R"(
            function setup()
                local ok, message = pcall(application.try_chain_vfs_encrypted, application, "task.bin",
                                          application:key_from_password("Task1"))
                Log.info("chain: " .. tostring(message))
            end
        )"}},
                     folder.file("data_base.bin"));
        remove(folder.file(c.fifo).c_str());
        ASSERT_EQ(mkfifo(folder.file(c.fifo).c_str(), 0644), 0) << c.what;
        std::string command = "./talvik";
        for (const std::string& arg : c.args)
            command += " " + arg;
        RunResult run = run_guarded(folder, command);
        EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.output;
        std::vector<std::string> lines = lines_containing(run.output, c.logged);
        ASSERT_EQ(lines.size(), 1u) << c.what << "\n" << run.output;
        if (c.status == 2) {
            EXPECT_NE(lines[0].find(folder.file(c.fifo) + " for reading: not a regular file"), std::string::npos)
                << lines[0];
        }
    }
}

// An archive reached through a link is a regular file all the same.
TEST(SpecialFiles, AnArchiveBehindALinkIsRead) {
    RuntimeFolder folder;
    pack_archive({{"Talvik_main.lua", "function setup() Log.info('linked archive') end"}}, folder.file("real.bin"));
    ASSERT_TRUE(make_symlink(folder.file("real.bin"), folder.file("data_base.bin")));
    RunResult run = run_guarded(folder, "./talvik");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(lines_containing(run.output, "lua: linked archive").size(), 1u) << run.output;
}

// The log is only written to a regular file: a FIFO or a link in its place is
// refused, with the lines on standard output only, and what the link leads
// to is left as it was.
TEST(SpecialFiles, TheLogIsNeitherAFifoNorWrittenThroughALink) {
    struct Case {
        const char* what;
        bool fifo;
    } cases[] = {{"FIFO", true}, {"link", false}};
    for (const Case& c : cases) {
        RuntimeFolder folder;
        pack_archive({{"Talvik_main.lua", "function setup() Log.info('setup ran') end"}}, folder.file("data_base.bin"));
        std::string log = folder.file("Darsk-2015.log");
        write_file(folder.file("precious.txt"), "not a log\n");
        if (c.fifo)
            ASSERT_EQ(mkfifo(log.c_str(), 0644), 0);
        else
            ASSERT_TRUE(make_symlink(folder.file("precious.txt"), log));
        RunResult run = run_guarded(folder, "./talvik --log-to-file");
        EXPECT_EQ(run.status, 0) << c.what << "\n" << run.output;
        EXPECT_EQ(lines_containing(run.output, "lua: setup ran").size(), 1u) << c.what << "\n" << run.output;
        EXPECT_EQ(lines_containing(run.output,
                                   "[ERR] Logger: Could not open file '" + log + "' for writing: not a regular file")
                      .size(),
                  1u)
            << c.what << "\n"
            << run.output;
        EXPECT_EQ(read_file(folder.file("precious.txt")), "not a log\n") << c.what;
    }
}

// A second instance started while the first runs appends to the same log:
// the first one's lines stay, before and after the second one's.
TEST(SpecialFiles, ASecondInstanceKeepsTheFirstOnesLog) {
    RuntimeFolder folder;
    pack_archive({{"Talvik_main.lua", R"(
        function setup()
            local who = application:get_args()[2]
            Log.info(who .. " instance starts")
            if who ~= "first" then return end
            application:save_debug_file(application:get_base_directory() .. "first-started", "")
            local began = os.clock()
            while not application:is_data_file_available("second-done") and os.clock() - began < 50 do end
            Log.info("first instance ends")
        end
    )"}},
                 folder.file("data_base.bin"));
    write_file(folder.file("Darsk-2015.log"), "a line of an earlier run\n");
    RunResult run = run_guarded(folder,
                                "sh -c './talvik --log-to-file first & first=$!;"
                                " while [ ! -e first-started ]; do sleep 0.05; done;"
                                " ./talvik --log-to-file second; touch second-done; wait $first'");
    EXPECT_EQ(run.status, 0) << run.output;
    std::string log = read_file(folder.file("Darsk-2015.log"));
    EXPECT_EQ(log.find('\0'), std::string::npos) << "a hole where the log was cut";
    size_t earlier = log.find("a line of an earlier run\n");
    size_t first = log.find("lua: first instance starts");
    size_t second = log.find("lua: second instance starts");
    size_t end = log.find("lua: first instance ends");
    EXPECT_EQ(earlier, 0u) << log;
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_NE(second, std::string::npos) << log;
    EXPECT_NE(end, std::string::npos) << log;
    EXPECT_TRUE(earlier < first && first < second && second < end) << log;
}

}  // namespace
