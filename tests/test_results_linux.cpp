// A folder on a full disk, for real: a small tmpfs mounted in this test
// program's own mount namespace (which the runtime started from it shares),
// filled until little room is left. Needs the right to mount (root); the
// platform layer's failure injection covers the same rule everywhere else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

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

}  // namespace
