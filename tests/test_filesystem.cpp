/*
 * Checks path joining, the platform's file helpers, the lookup of the desktop folder, and
 * WriteFileSet, which writes one file into several folders under a name free in them all. The
 * tests work on real files below temporary folders and judge a write by what lies on the disk once
 * the set is destroyed. A WriteFileSet is built from folder pointers, a first name and a numbered
 * pattern; write_all then picks the name, and the slot methods tell how a folder fared.
 * Environment variables, the working directory and injected failures belong to the whole process,
 * so a test that changes them puts them back before the next one runs.
 */
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Filesystem.h"
#include "base/PlatformFailures.h"
#include "tests/support/TestSupport.h"

using namespace talvik;

namespace {

TEST(PathJoin, Cases) {
    // Null and empty mean the same on both sides: a missing part adds no separator, so "dir" with
    // "" stays "dir", not "dir/". A separator already at the end of the folder is not doubled.
    struct Case {
        const char* dir;
        const char* name;
        const char* expected;
    } cases[] = {
        {"dir", "a.txt", "dir/a.txt"},
        {"dir/", "a.txt", "dir/a.txt"},
        // A backslash is a byte of the folder's name on Linux, a separator
        // on Windows.
        {"dir\\", "a.txt", BACKSLASH_SEPARATES ? "dir\\a.txt" : "dir\\/a.txt"},
        {"", "a.txt", "a.txt"},
        {nullptr, "a.txt", "a.txt"},
        {"dir", "", "dir"},
        {"dir", nullptr, "dir"},
        {"", "", ""},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(path_join(c.dir, c.name), c.expected)
            << (c.dir ? c.dir : "null") << " + " << (c.name ? c.name : "null");
}

// The program's folder as SDL finds it, which the host used before it asked
// the platform layer itself.
TEST(BaseDirectory, IsTheRunningProgramsFolderAsSdlGivesIt) {
    std::string ours = platform_base_directory();
    char* sdl = SDL_GetBasePath();
    ASSERT_NE(ours, "");
    // This has to stop the test before the comparison below, which would read a string through a
    // null pointer.
    ASSERT_NE(sdl, nullptr);
    // SDL's path ends in a separator, so equality also demands one at the end of ours; callers can
    // append a file name directly.
    EXPECT_EQ(ours, sdl);
    // SDL hands over ownership of the string, and it must go back through SDL's own free function.
    SDL_free(sdl);
}

TEST(FileHelpers, ExistsRemoveFormat) {
    TempDir dir;
    write_file(dir.file("f"), "x");
    EXPECT_TRUE(platform_path_exists(dir.path().c_str()));  // directories count
    EXPECT_TRUE(platform_path_exists(dir.file("f").c_str()));
    EXPECT_TRUE(platform_delete_file(dir.file("f").c_str()));
    EXPECT_FALSE(platform_path_exists(dir.file("f").c_str()));
    // Deleting a file that is already gone reports failure, so the result tells whether something
    // was removed.
    EXPECT_FALSE(platform_delete_file(dir.file("f").c_str()));
    EXPECT_FALSE(platform_path_exists("\xff"));  // no UTF-8: no name on Windows, a missing one on Linux
    EXPECT_EQ(format_string("%s-%05d", "n", 42), "n-00042");
    FILE* f = platform_fopen(dir.file("\xc3\xa4\xe2\x82\xac.txt").c_str(), "wb");  // UTF-8 name
    ASSERT_NE(f, nullptr);
    fclose(f);
    // The same name as the escaped bytes above, typed as text. It matches only while this source
    // file is stored and compiled as UTF-8.
    EXPECT_TRUE(path_exists(dir.file("ä€.txt")));
    // Opening does not create the absent parent folder; the result is null.
    EXPECT_EQ(platform_fopen(dir.file("missing/x").c_str(), "rb"), nullptr);
}

// Points HOME and the configuration folder into a fresh temporary folder, so that the desktop
// setup of whoever runs the tests cannot influence the result. A test then writes its own
// user-dirs.dirs, or none.
class DesktopDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        set_env("HOME", m_home.path());
        set_env("XDG_CONFIG_HOME", m_home.file("config"));
        make_dirs(m_home.file("config"));
    }
    void TearDown() override {
        // Values go back in the order they were saved. A name saved twice would end with the later
        // value, the one the test itself had set, so call set_env once per name and test.
        for (auto& [name, value] : m_saved)
            value.empty() ? unset_env(name) : ::set_env(name, value);
    }
    // Saves the old value before changing it, and hides the global helper of the same name, hence
    // the :: in the calls to that one. An empty saved value stands for a variable that was not
    // set.
    void set_env(const std::string& name, const std::string& value) {
        const char* old = getenv(name.c_str());
        m_saved.emplace_back(name, old ? old : "");
        ::set_env(name, value);
    }
    TempDir m_home;
    std::vector<std::pair<std::string, std::string>> m_saved;
};

TEST_F(DesktopDirectory, FromUserDirsFileWithHomeExpanded) {
    write_file(m_home.file("config/user-dirs.dirs"),
               "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DESKTOP_DIR=\"$HOME/Työpöytä\"\n");
    // The result ends in a slash although the entry has none. The download entry before it must be
    // skipped, and the non-ASCII letters must come through unchanged.
    EXPECT_EQ(platform_desktop_directory(), m_home.path() + "/Työpöytä/");
}

TEST_F(DesktopDirectory, AbsolutePathInUserDirsFile) {
    write_file(m_home.file("config/user-dirs.dirs"), "XDG_DESKTOP_DIR=\"/srv/desk/\"\n");
    // A path that already ends in a slash gets no second one, and it is returned without a check
    // that the folder exists.
    EXPECT_EQ(platform_desktop_directory(), "/srv/desk/");
}

TEST_F(DesktopDirectory, DefaultConfigHome) {
    // The global helper saves nothing, but SetUp has already saved this variable through set_env,
    // so TearDown still restores it.
    unset_env("XDG_CONFIG_HOME");
    make_dirs(m_home.file(".config"));
    write_file(m_home.file(".config/user-dirs.dirs"), "XDG_DESKTOP_DIR=\"$HOME/D\"\n");
    EXPECT_EQ(platform_desktop_directory(), m_home.path() + "/D/");
}

TEST_F(DesktopDirectory, FallsBackToHomeDesktopOnlyWhenItExists) {
    // SetUp made the configuration folder but no user-dirs.dirs, and there is no Desktop folder
    // yet, so the answer is the empty string rather than a guessed path.
    EXPECT_EQ(platform_desktop_directory(), "");
    make_dirs(m_home.file("Desktop"));
    EXPECT_EQ(platform_desktop_directory(), m_home.path() + "/Desktop/");
}

// A folder in which no file can be created: read-only, or, where the user
// can write everywhere (root), a path below a regular file.
std::string unwritable_dir(const TempDir& parent, const std::string& name) {
    std::string dir = parent.file(name);
    make_dirs(dir);
    chmod(dir.c_str(), 0555);
    // Permission bits do not stop root, for whom access still succeeds. A path below a regular
    // file fails for root too, because its parent is no folder.
    if (access(dir.c_str(), W_OK) == 0) {
        write_file(parent.file(name + "-file"), "");
        return parent.file(name + "-file/sub");
    }
    return dir;
}

// The pointers are borrowed from the strings in v, so v must outlive the result and must not be
// changed while it is in use.
std::vector<const char*> c_strings(const std::vector<std::string>& v) {
    std::vector<const char*> out;
    for (const std::string& s : v)
        out.push_back(s.c_str());
    return out;
}

using Names = std::vector<std::string>;

// The bytes wait in a temporary file, under no name, until they are on the
// disk; a set that is never written leaves nothing.
TEST(WriteFileSet, WritesTheSameBytesEverywhere) {
    TempDir root;
    std::vector<std::string> dirs = {root.file("a"), root.file("b")};
    for (auto& d : dirs)
        make_dirs(d);
    auto dir_list = c_strings(dirs);
    { WriteFileSet unused(dir_list.data(), 2, "r.tvk", "r-%d.tvk"); }
    EXPECT_EQ(files_below(root.path()), Names{});
    {
        WriteFileSet set(dir_list.data(), 2, "r.tvk", "r-%d.tvk");
        EXPECT_TRUE(set.any_open());
        EXPECT_EQ(set.chosen_name(), nullptr);
        for (int i = 0; i < 2; ++i) {
            Names files = files_below(dirs[i]);
            ASSERT_EQ(files.size(), 1u);
            EXPECT_EQ(files[0].compare(0, 14, "r.tvk.partial-"), 0) << files[0];
            // Until write_all the slot's path names the temporary file; afterwards it names the
            // finished one, as checked below for slot 1.
            EXPECT_EQ(set.slot_path(i), dirs[i] + "/" + files[0]);
        }
        EXPECT_TRUE(set.write_all("data", 4));
        EXPECT_STREQ(set.chosen_name(), "r.tvk");
        EXPECT_EQ(set.slot_path(1), dirs[1] + "/r.tvk");
    }
    // The set is destroyed by now, so this also shows that its cleanup spares finished files.
    for (auto& d : dirs) {
        EXPECT_EQ(files_below(d), Names{"r.tvk"});
        EXPECT_EQ(read_file(d + "/r.tvk"), "data");
    }
    // The first name is now taken by the earlier save, so the second set goes on to the pattern,
    // whose numbers start at 1.
    WriteFileSet again(dir_list.data(), 2, "r.tvk", "r-%d.tvk");
    EXPECT_TRUE(again.write_all("more", 4));
    EXPECT_STREQ(again.chosen_name(), "r-1.tvk");
}

// A name taken in any folder, also in one after those whose copies already
// have it, moves every copy on to the next name: nothing of the save stays
// under a taken name, nor a temporary file. Where the file system refuses a
// move that keeps the other file, a link and an unlink do the same.
TEST(WriteFileSet, ANameTakenAnywhereMovesEveryCopyOn) {
    // The name chosen is the first one free in every folder at once. In the last case r.tvk is
    // taken in c, r-1 in a, r-2 in b, r-3 in a and r-4 in c, which leaves r-5.tvk, although b
    // alone would have had r.tvk free.
    struct Case {
        const char* what;
        std::vector<Names> taken;  // names already there, per folder
        const char* chosen;
    } cases[] = {
        {"in the middle folder", {{}, {"r.tvk"}, {}}, "r-1.tvk"},
        {"in the last folder", {{}, {}, {"r.tvk"}}, "r-1.tvk"},
        {"the next name in the first", {{"r-1.tvk"}, {}, {"r.tvk"}}, "r-2.tvk"},
        {"every other name in each", {{"r-1.tvk", "r-3.tvk"}, {"r-2.tvk"}, {"r.tvk", "r-4.tvk"}}, "r-5.tvk"},
    };
    for (bool by_link : {false, true}) {
        for (const Case& c : cases) {
            std::string what = std::string(c.what) + (by_link ? ", by link" : "");
            TempDir root;
            std::vector<std::string> dirs;
            for (size_t i = 0; i < c.taken.size(); ++i) {
                dirs.push_back(root.file(std::string(1, char('a' + i))));
                make_dirs(dirs[i]);
                for (const std::string& name : c.taken[i])
                    write_file(dirs[i] + "/" + name, "old");
            }
            auto dir_list = c_strings(dirs);
            // Refusing the move that keeps an existing file forces the link and unlink path, which
            // must give the same results as the first round.
            if (by_link)
                platform_inject_failure(PlatformOp::NO_REPLACE_REFUSED, 0);
            {
                WriteFileSet set(dir_list.data(), int(dirs.size()), "r.tvk", "r-%d.tvk");
                EXPECT_TRUE(set.write_all("new", 3)) << what;
                EXPECT_STREQ(set.chosen_name(), c.chosen) << what;
            }
            platform_clear_injected_failures();
            for (size_t i = 0; i < dirs.size(); ++i) {
                // The comparison is exact: the old files plus one new name. A leftover temporary,
                // or a copy still under a name it had to give up, would show as an extra entry.
                Names expected = c.taken[i];
                expected.push_back(c.chosen);
                std::sort(expected.begin(), expected.end());
                Names files = files_below(dirs[i]);
                std::sort(files.begin(), files.end());
                EXPECT_EQ(files, expected) << what << ", folder " << i;
                for (const std::string& name : c.taken[i])
                    EXPECT_EQ(read_file(dirs[i] + "/" + name), "old") << what;
                EXPECT_EQ(read_file(dirs[i] + "/" + c.chosen), "new") << what;
            }
        }
    }
}

// A copy that cannot be moved to its name, first from its temporary or on
// from a name taken in a later folder, is removed under every name and
// counts as failed; the others keep the name.
TEST(WriteFileSet, ACopyThatCannotBeMovedLeavesNothing) {
    struct Case {
        const char* what;
        bool taken_in_b;
        // An attempt that finds its name taken uses up one of these too. In the last case a's
        // first move and b's refused one are the two, so the third, a moving on, is the one that
        // fails.
        int successes;  // moves that still succeed; the next one fails
        const char* chosen;
        bool complete[2];
    } cases[] = {
        {"the first move fails", false, 0, "r.tvk", {false, true}},
        {"the second move fails", false, 1, "r.tvk", {true, false}},
        // a: temporary -> r.tvk; b: r.tvk taken; a: r.tvk -> r-1.tvk fails.
        {"moving on fails", true, 2, "r-1.tvk", {false, true}},
    };
    for (const Case& c : cases) {
        TempDir root;
        std::vector<std::string> dirs = {root.file("a"), root.file("b")};
        for (auto& d : dirs)
            make_dirs(d);
        if (c.taken_in_b)
            write_file(dirs[1] + "/r.tvk", "old");
        auto dir_list = c_strings(dirs);
        // One move is refused and later ones work again, so in the first case a fails while b
        // still gets r.tvk.
        platform_inject_failure(PlatformOp::RENAME, c.successes, 1);
        {
            WriteFileSet set(dir_list.data(), 2, "r.tvk", "r-%d.tvk");
            // One failed copy is enough for false, even though a name was chosen and the other
            // copy is complete. Callers have to ask the slots which folder has the file.
            EXPECT_FALSE(set.write_all("new", 3)) << c.what;
            EXPECT_STREQ(set.chosen_name(), c.chosen) << c.what;
            for (int i = 0; i < 2; ++i) {
                EXPECT_EQ(set.slot_complete(i), c.complete[i]) << c.what << ", folder " << i;
                // Null for a complete slot, so it is replaced by an empty string before a
                // std::string is built from it. Only the first 33 characters, the fixed part of
                // the message, are compared.
                const char* failure = set.slot_failure(i);
                if (c.complete[i])
                    EXPECT_EQ(failure, nullptr) << c.what;
                else
                    EXPECT_EQ(std::string(failure ? failure : "").compare(0, 33, "cannot rename the temporary file:"),
                              0)
                        << c.what << ": " << (failure ? failure : "no failure");
            }
        }
        platform_clear_injected_failures();
        for (int i = 0; i < 2; ++i) {
            Names expected;
            if (i == 1 && c.taken_in_b)
                expected.push_back("r.tvk");
            if (c.complete[i])
                expected.push_back(c.chosen);
            std::sort(expected.begin(), expected.end());
            Names files = files_below(dirs[i]);
            std::sort(files.begin(), files.end());
            EXPECT_EQ(files, expected) << c.what << ", folder " << i;
        }
    }
}

TEST(WriteFileSet, UnwritableDirectoryOnlyClosesItsSlot) {
    TempDir root;
    std::string good = root.file("good");
    make_dirs(good);
    std::vector<std::string> dirs = {unwritable_dir(root, "ro"), good};
    auto dir_list = c_strings(dirs);
    {
        WriteFileSet set(dir_list.data(), 2, "r.tvk", "r-%d.tvk");
        EXPECT_TRUE(set.any_open());
        EXPECT_EQ(set.slot_path(0), nullptr);
        // A slot that never opened does not turn the result to false, unlike a copy that fails
        // while it is being moved. Its null path is what tells the caller that this folder got
        // nothing.
        EXPECT_TRUE(set.write_all("x", 1));
        EXPECT_STREQ(set.chosen_name(), "r.tvk");
        EXPECT_EQ(set.slot_path(0), nullptr);
    }
    EXPECT_EQ(read_file(good + "/r.tvk"), "x");

    // The second folder was never made, and the set does not create it, so neither slot opens.
    std::vector<std::string> none = {unwritable_dir(root, "ro2"), root.file("missing")};
    auto none_list = c_strings(none);
    WriteFileSet set(none_list.data(), 2, "r.tvk", "r-%d.tvk");
    EXPECT_FALSE(set.any_open());
    EXPECT_TRUE(set.write_all("x", 1));  // nothing open, nothing failed
    EXPECT_STREQ(set.chosen_name(), "r.tvk");
}

// A folder met again in the same set (the program started from the
// desktop, so base = desktop) is written once and counts as done.
TEST(WriteFileSet, TheSameFolderTwiceGetsTheFileOnce) {
    TempDir root;
    make_dirs(root.file("out/sub"));
    make_dirs(root.file("other"));
    ASSERT_TRUE(make_symlink(root.file("out"), root.file("link")));
    char* cwd = getcwd(nullptr, 0);
    // The relative entries "out", "" and "." below have meaning only while root is the working
    // directory.
    ASSERT_EQ(chdir(root.path().c_str()), 0);
    // The spellings differ but lead to the same place: a trailing slash, a way through "sub/..", a
    // symbolic link, a relative path. The third case names out three times and other once, so two
    // files are expected. An empty folder means the current one.
    struct Case {
        std::vector<std::string> dirs;
        std::vector<std::string> files;  // where the file must be, once each
    } cases[] = {
        {{root.file("out"), root.file("out")}, {"out"}},
        {{root.file("out"), root.file("out/")}, {"out"}},
        {{root.file("out"), root.file("out/sub/.."), root.file("other"), root.file("link")}, {"out", "other"}},
        {{"out", root.file("out")}, {"out"}},
        {{"", root.path(), "."}, {"."}},
    };
    for (const Case& c : cases) {
        auto dir_list = c_strings(c.dirs);
        {
            WriteFileSet set(dir_list.data(), int(c.dirs.size()), "r.tvk", "r-%d.tvk");
            EXPECT_TRUE(set.write_all("data", 4));
            EXPECT_STREQ(set.chosen_name(), "r.tvk") << c.dirs[1];
            // A repeated folder still has a path in its slot, so a caller does not take it for one
            // that failed to open.
            for (size_t i = 0; i < c.dirs.size(); ++i)
                EXPECT_NE(set.slot_path(int(i)), nullptr) << c.dirs[i];
        }
        for (const std::string& d : c.files) {
            EXPECT_EQ(read_file(root.file(d + "/r.tvk")), "data") << c.dirs[1];
            EXPECT_EQ(files_below(root.file(d)), Names{"r.tvk"}) << c.dirs[1];
            // The cases share these folders; a file left here would make the next case choose
            // r-1.tvk.
            platform_delete_file(root.file(d + "/r.tvk").c_str());
        }
    }
    // Go back before root goes out of scope, so that later tests do not run inside its folder.
    EXPECT_EQ(chdir(cwd), 0);
    free(cwd);
}

TEST(WriteFileSet, AllThousandNamesTaken) {
    TempDir root;
    write_file(root.file("r.tvk"), "");
    // With r.tvk these make 1000 names, the whole range the set tries: the plain name and the
    // numbers 1 to 999.
    for (int i = 1; i <= 999; ++i)
        write_file(root.file("r-" + std::to_string(i) + ".tvk"), "");
    const char* dirs[] = {root.path().c_str()};
    {
        WriteFileSet set(dirs, 1, "r.tvk", "r-%d.tvk");
        EXPECT_FALSE(set.write_all("data", 4));
        EXPECT_EQ(set.chosen_name(), nullptr);
        // Running out of names closes the slot, and the count after the block shows that its
        // temporary file is gone as well.
        EXPECT_FALSE(set.any_open());
        EXPECT_EQ(set.slot_path(0), nullptr);
        EXPECT_STREQ(set.slot_failure(0), "no free file name: 1000 names tried");
    }
    EXPECT_EQ(files_below(root.path()).size(), 1000u);

    // Freeing only the highest number proves that the search reaches 999 and does not stop one
    // short.
    platform_delete_file(root.file("r-999.tvk").c_str());
    WriteFileSet last(dirs, 1, "r.tvk", "r-%d.tvk");
    EXPECT_TRUE(last.write_all("data", 4));
    EXPECT_STREQ(last.chosen_name(), "r-999.tvk");
}

}  // namespace
