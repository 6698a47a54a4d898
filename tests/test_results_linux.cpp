// A folder on a full disk, for real: a small tmpfs mounted in this test
// program's own mount namespace (which the runtime started from it shares),
// filled until little room is left. Needs the right to mount (root); the
// platform layer's failure injection covers the same rule everywhere else.
// And the runtime killed in the middle of its saves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"
#include "tests/support/Xvfb.h"

namespace {

// Fills the disk at path with one file, to within 8 KiB.
void fill(const std::string& path) {
    FILE* f = fopen((path + "/filler").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string block(4096, 'f');
    while (fwrite(block.data(), 1, block.size(), f) == block.size() && fflush(f) == 0) {
    }
    fclose(f);
    std::string bytes = read_file(path + "/filler");
    write_file(path + "/filler", bytes.substr(0, bytes.size() > 8192 ? bytes.size() - 8192 : 0));
}

std::vector<std::string> names_in(const std::string& path) {
    std::vector<std::string> names = files_below(path);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ResultFolders, AFullDiskKeepsNoFileAndTheOtherFoldersTheirCopies) {
    TempDir work;
    std::string full = work.file("full");
    if (!mount_own_disk(full, "64k", false))
        GTEST_SKIP() << "no right to mount a small disk here";
    fill(full);
    make_dirs(work.file("a"));
    make_dirs(work.file("b"));
    RuntimeFolder folder;
    // 32 KiB that packing cannot shrink into what the disk has left.
    pack_archive({{"Talvik_main.lua", "A, B, FULL = " + lua_string(work.file("a")) + ", " + lua_string(work.file("b")) +
                                          ", " + lua_string(full) + R"(
        function setup()
            math.randomseed(7)
            local bytes = {}
            for i = 1, 32768 do bytes[i] = string.char(math.random(0, 255)) end
            local data = table.concat(bytes)
            local key = application:key_from_password("ResultKey1")
            for _, folders in ipairs({{A, FULL, B}, {FULL}}) do
                local ok, name, saved = pcall(application.save_results, application, data, folders, "label", key, "AB")
                Log.info(ok and ("saved " .. name .. " in " .. table.concat(saved, ",")) or ("failed: " .. name))
            end
        end
    )"}},
                 folder.file("data_base.bin"));
    RunResult run = folder.run();
    // Neither an empty file nor a temporary one stays on the full disk.
    EXPECT_EQ(names_in(full), std::vector<std::string>{"filler"});
    unmount_own_disk(full);
    EXPECT_EQ(run.status, 0) << run.output;
    std::vector<std::string> results = lines_containing(run.output, "[INF] lua: ");
    ASSERT_EQ(results.size(), 2u) << run.output;
    EXPECT_NE(results[0].find("lua: saved Result_2015_"), std::string::npos) << results[0];
    EXPECT_NE(results[0].find(".tvk in " + work.file("a") + "," + work.file("b")), std::string::npos) << results[0];
    EXPECT_NE(results[1].find("lua: failed: "), std::string::npos) << results[1];
    EXPECT_NE(results[1].find("Could not save results"), std::string::npos) << results[1];
    EXPECT_EQ(lines_containing(run.output, "[WRN] Result file not saved in " + full +
                                               ": cannot write the file: No space left on device")
                  .size(),
              2u)
        << run.output;
    EXPECT_EQ(names_in(work.file("a")).size(), 1u);
    EXPECT_EQ(names_in(work.file("b")).size(), 1u);
}

// Killed at any moment of a run of saves, the runtime leaves in each folder
// result files that read back whole, and at most one temporary file: never
// an empty or a partial .tvk. The moments differ from round to round; which
// step of a save each one meets is up to the machine.
TEST(ResultFolders, AKillAtAnyMomentLeavesOnlyCompleteResultFiles) {
    TempDir work;
    write_file(work.file("passwords"), "AB ResultKey1\n");
    chmod(work.file("passwords").c_str(), 0600);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string a = work.file("a" + std::to_string(round)), b = work.file("b" + std::to_string(round));
        make_dirs(a);
        make_dirs(b);
        RuntimeFolder folder;
        pack_archive({{"Talvik_main.lua", "A, B = " + lua_string(a) + ", " + lua_string(b) + R"(
            function setup()
                local key = application:key_from_password("ResultKey1")
                local data = string.rep("answers ", 500)
                for i = 1, 100000 do
                    application:save_results(data .. i, {A, B}, "pupil " .. i, key, "AB")
                    if i == 1 then Log.info("first saved") end
                end
            end
        )"}},
                     folder.file("data_base.bin"));
        std::string log = folder.file("out.log");
        BackgroundProgram talvik({folder.file("talvik")}, folder.path(),
                                 {"SDL_VIDEODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0"}, log);
        ASSERT_TRUE(wait_for_text(log, "first saved", 20000)) << read_file(log);
        usleep(useconds_t(round * 1300));
        kill(talvik.pid(), SIGKILL);
        ASSERT_EQ(talvik.wait_exit(10000), 128 + SIGKILL) << read_file(log);
        for (const std::string& dir : {a, b}) {
            std::vector<std::string> results, temporaries;
            for (const std::string& name : names_in(dir))
                (name.find(".tvk.partial-") != std::string::npos ? temporaries : results).push_back(dir + "/" + name);
            EXPECT_LE(temporaries.size(), 1u) << dir;
            ASSERT_GE(results.size(), 1u) << dir;
            std::vector<std::string> argv = {TALVIK_PACK_EXE, "results", "--passwords", work.file("passwords")};
            argv.insert(argv.end(), results.begin(), results.end());
            RunResult run = run_program(argv);
            EXPECT_EQ(run.status, 0) << run.output.substr(0, 2000);
            EXPECT_EQ(lines_containing(run.output, "talvik-pack: " + std::to_string(results.size()) +
                                                       " result file(s) read, 0 failed")
                          .size(),
                      1u)
                << run.output.substr(0, 2000);
            EXPECT_EQ(lines_containing(run.output, "\"data\":\"answers answers ").size(), results.size());
        }
    }
}

}  // namespace
