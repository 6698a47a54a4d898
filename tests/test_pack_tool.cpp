// talvik-pack, the authors' tool, run as a real program on real folders.
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "base/ByteBuffer.h"
#include "base/ContestConfig.h"
#include "base/PlatformFailures.h"
#include "tools/pack/PackCommands.h"
#include "storage/EncryptionKey.h"
#include "tests/support/TestSupport.h"
#include "storage/VFS.h"

using namespace talvik;

namespace {

// The program's path goes first in argv and the test's arguments follow. With no path given for
// standard error, the output field holds both streams, which is why Failures can look for error
// lines in run.output. A test that must tell the streams apart uses pack_tool_split instead.
RunResult pack_tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {TALVIK_PACK_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
}

// Standard output in output, standard error apart.
struct SplitRun {
    int status;
    std::string output;
    std::string errors;
};

SplitRun pack_tool_split(const std::vector<std::string>& args) {
    // The scratch folder lives until this function returns. The file in it is read while the
    // return value is built, so it is still there at that moment.
    TempDir scratch;
    std::string errors_path = scratch.file("stderr");
    std::vector<std::string> argv = {TALVIK_PACK_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    // The fourth argument names the file that receives standard error, which leaves run.output
    // with standard output alone. The second and third are standard input and extra environment
    // settings, both empty here.
    RunResult run = run_program(argv, "", {}, errors_path);
    return SplitRun{run.status, run.output, read_text_file(errors_path)};
}

// The archive image is written here byte by byte, so that a name may hold
// what the VFS would not store (a zero byte).
std::string packed_archive(const std::vector<std::pair<std::string, std::string>>& files) {
    // The layout is a file count, then a name length, name and content length per file, then the
    // total of the content lengths, then the contents in the same order. One file "a" holding "x"
    // takes 4 + 4 + 1 + 4 + 4 + 1 = 18 bytes before compression.
    std::string bytes;
    // Numbers are written as four bytes, lowest first, whatever the machine's own byte order: 300
    // is 0x12C and becomes 2C 01 00 00.
    auto u32 = [&](size_t v) {
        for (int i = 0; i < 4; i++)
            bytes += char((v >> (8 * i)) & 0xFF);
    };
    u32(files.size());
    size_t total = 0;
    for (const auto& [name, content] : files) {
        u32(name.size());
        bytes += name;
        u32(content.size());
        total += content.size();
    }
    // The total can be written only after the loop has added up the sizes, and it has to stand
    // before the first content byte. That is why the contents need a second pass over the files.
    u32(total);
    for (const auto& file : files)
        bytes += file.second;
    ByteBuffer image;
    image.assign(bytes.data(), uint32_t(bytes.size()));
    // Compression puts the uncompressed length in four bytes before the zlib stream, so the string
    // returned is what a finished archive file holds. Tests compare it with the tool's own output
    // byte for byte.
    image.compress();
    return std::string(reinterpret_cast<char*>(image.data()), image.size());
}

// The archives and unpacked folders go to out, apart from the tree being packed. An archive
// written into tree would itself be met by the next walk of the folder.
class PackTool : public ::testing::Test {
protected:
    void SetUp() override {
        // This makes images as well as images/deep, and both must exist before the files below are
        // written into them.
        make_dirs(tree.file("images/deep"));
        write_file(tree.file("Talvik_main.lua"), "function setup() end");
        write_file(tree.file("images/b.svg"), "<svg/>");
        // The length 3 is given because the content starts with a zero byte. Built from the bare
        // literal, the string would end there and be empty.
        write_file(tree.file("images/deep/a.bin"), std::string("\0\1\2", 3));
        write_file(tree.file("Zeta"), "");
    }
    TempDir tree;
    TempDir out;
};

TEST_F(PackTool, PackListExtractRoundTrip) {
    std::string archive = out.file("data.bin");
    RunResult packed = pack_tool({"pack", tree.path(), archive});
    // Later steps read the archive, so a failed pack ends the test here and shows the tool's own
    // message.
    ASSERT_EQ(packed.status, 0) << packed.output;

    RunResult listed = pack_tool({"list", archive});
    ASSERT_EQ(listed.status, 0) << listed.output;
    // Byte-wise order: upper case before lower case, "/" paths by their bytes.
    EXPECT_EQ(listed.output,
              "        20  Talvik_main.lua\n"
              "         0  Zeta\n"
              "         6  images/b.svg\n"
              "         3  images/deep/a.bin\n");

    // The target folder does not exist yet, so extract has to make it, and images/deep below it
    // too.
    std::string target = out.file("unpacked");
    RunResult extracted = pack_tool({"extract", archive, target});
    ASSERT_EQ(extracted.status, 0) << extracted.output;
    // Comparing contents covers the awkward cases as well: Zeta is empty, and a.bin holds a zero
    // byte that a text-based copy would cut at.
    for (const char* name : {"Talvik_main.lua", "images/b.svg", "images/deep/a.bin", "Zeta"})
        EXPECT_EQ(read_file(target + "/" + name), read_file(tree.file(name))) << name;
}

// Windows hands a program its arguments in the ANSI code page unless it
// asks for the wide command line.
TEST_F(PackTool, PathsBeyondAsciiOnTheCommandLine) {
    // The name holds a two-byte UTF-8 character and a four-byte one. The second lies beyond
    // U+FFFF, so in UTF-16 it needs a surrogate pair, which a conversion handling single units
    // would break.
    std::string archive = out.file("data-\xC3\xBC\xF0\x9F\x98\x80.bin");
    ASSERT_EQ(pack_tool({"pack", tree.path(), archive}).status, 0);
    RunResult listed = pack_tool({"list", archive});
    EXPECT_EQ(listed.status, 0) << listed.output;
    std::string target = out.file("unpacked-t\xC3\xABst-\xF0\x9F\x98\x80");
    RunResult extracted = pack_tool({"extract", archive, target});
    ASSERT_EQ(extracted.status, 0) << extracted.output;
    EXPECT_EQ(read_file(target + "/images/deep/a.bin"), std::string("\0\1\2", 3));
}

TEST_F(PackTool, SameTreeGivesTheSameBytes) {
    ASSERT_EQ(pack_tool({"pack", tree.path(), out.file("one.bin")}).status, 0);
    ASSERT_EQ(pack_tool({"pack", tree.path(), out.file("two.bin")}).status, 0);
    EXPECT_EQ(read_file(out.file("one.bin")), read_file(out.file("two.bin")));
    // Two equal runs could still share a wrong layout, so the archive is also compared with one
    // built by hand. This fixes the order of the names, the layout and the compressed bytes: a
    // change to any of them fails here.
    EXPECT_EQ(read_file(out.file("one.bin")), packed_archive({{"Talvik_main.lua", "function setup() end"},
                                                              {"Zeta", ""},
                                                              {"images/b.svg", "<svg/>"},
                                                              {"images/deep/a.bin", std::string("\0\1\2", 3)}}));
}

TEST_F(PackTool, ExtractRefusesUnsafeNames) {
    // The list covers an absolute path, climbing out directly and through a subfolder, a last part
    // of "..", an empty name, a trailing slash, an empty middle part, and "." at the start and in
    // the middle. Some would stay inside the folder, yet they are refused too.
    for (const char* name : {"/etc/evil", "../evil", "a/../../evil", "a/..", "", "dir/", "a//b", "./a", "a/./b"}) {
        std::string archive = out.file("bad.bin");
        // The good file stands before the bad name on purpose. An extractor that checked names
        // while writing would already have put fine.txt on disk when it met the second entry.
        write_file(archive, packed_archive({{"fine.txt", "ok"}, {name, "x"}}));
        std::string target = out.file("t");
        RunResult run = pack_tool({"extract", archive, target});
        EXPECT_NE(run.status, 0) << name;
        EXPECT_NE(run.output.find(std::string("unsafe file name '") + name + "'"), std::string::npos) << run.output;
        EXPECT_FALSE(path_exists(target + "/fine.txt")) << name;  // nothing written at all
        // The target is the folder t inside out, so "../evil" and "a/../../evil" would both land
        // on this path.
        EXPECT_FALSE(path_exists(out.file("evil"))) << name;
    }
}

TEST_F(PackTool, ExtractDoesNotFollowLinksOutOfTheFolder) {
    std::string archive = out.file("links.bin");
    // The name itself is harmless: it has no ".." and is relative. The danger comes from the disk,
    // where link already points to another folder, so a check of names alone would let it through.
    write_file(archive, packed_archive({{"link/escaped.txt", "x"}}));
    std::string target = out.file("t");
    make_dirs(target);
    make_dirs(out.file("outside"));
    // Without the link, extract would just make a folder of that name and the test would prove
    // nothing, so failing to make it ends the test.
    ASSERT_TRUE(make_symlink(out.file("outside"), target + "/link"));
    RunResult run = pack_tool({"extract", archive, target});
    EXPECT_NE(run.status, 0) << run.output;
    EXPECT_FALSE(path_exists(out.file("outside/escaped.txt")));
}

TEST_F(PackTool, Failures) {
    write_file(out.file("garbage.bin"), "not an archive at all");
    // This file decompresses properly and fails only when the image is read, whereas garbage.bin
    // fails at decompression. The two lead to different messages in the cases below.
    write_file(out.file("malformed.bin"), [] {
        ByteBuffer b;
        b.assign("\5\0\0\0", 4);  // five files promised, none there
        b.compress();
        return std::string(reinterpret_cast<char*>(b.data()), b.size());
    }());
    // The message is a fragment of the expected line, so paths that change from run to run need
    // not be spelled out.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "no command given"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"pack", tree.path()}, "pack takes DIR and OUT"},
        {{"pack", out.file("missing"), out.file("x.bin")}, "cannot read directory"},
        {{"pack", tree.path(), out.file("no/dir/x.bin")}, "cannot write"},
        {{"list", out.file("missing.bin")}, "cannot read"},
        {{"list", out.file("garbage.bin")}, "is not a packed archive"},
        {{"list", out.file("malformed.bin")}, "holds a malformed archive image"},
        {{"extract", out.file("garbage.bin"), out.file("t")}, "is not a packed archive"},
    };
    for (const Case& c : cases) {
        RunResult run = pack_tool(c.args);
        EXPECT_NE(run.status, 0) << c.message;
        std::vector<std::string> errors = lines_containing(run.output, "talvik-pack: ");
        // A failure is reported in one line with the tool's prefix, neither silently nor twice.
        // Log lines from the library lack that prefix and are not counted. The assertion also
        // guards errors[0] below.
        ASSERT_EQ(errors.size(), 1u) << run.output;
        EXPECT_NE(errors[0].find(c.message), std::string::npos) << c.message << "\n" << run.output;
    }
    // Asking for help is a success, unlike giving no command, which is among the failures above.
    RunResult help = pack_tool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("talvik-pack pack DIR OUT"), std::string::npos);
}

// What extract writes, or that it writes nothing: duplicate names give the
// copy the runtime serves, clashes are found before the first file.
TEST(PackToolExtract, Plans) {
    using Files = std::vector<std::pair<std::string, std::string>>;
    // A null prepare means that the target folder does not exist before the run. An empty message
    // means that standard error must be empty, not that it goes unchecked. The written files must
    // be listed in sorted order, since they are compared with a sorted list.
    struct Case {
        const char* what;
        Files archive;
        std::function<void(const std::string& target)> prepare;  // disk state before extracting
        int status;
        std::string message;  // on standard error
        Files written;        // every regular file below the target afterwards
    } cases[] =
        {
            {"duplicate name",
             {{"a.txt", "first"}, {"b", "x"}, {"a.txt", "second"}, {"a.txt", "third"}},
             nullptr,
             0,
             "talvik-pack: warning: a.txt is in the archive 3 times; extracting the first, which the runtime serves",
             {{"a.txt", "first"}, {"b", "x"}}},
            {"file, then a folder of that name",
             {{"a", "x"}, {"ok", "1"}, {"a/b", "y"}},
             nullptr,
             1,
             "cannot extract: a is both a file and the folder of a/b",
             {}},
            {"folder, then a file of that name",
             {{"ok", "1"}, {"d/e/f", "y"}, {"d/e", "x"}},
             nullptr,
             1,
             "cannot extract: d/e is both a file and the folder of d/e/f",
             {}},
            {"a file on disk where a folder goes",
             {{"ok", "1"}, {"d/e", "2"}},
             [](const std::string& t) { write_file(t + "/d", "mine"); },
             1,
             "a file or link is in the way",
             {{"d", "mine"}}},
            {"a folder on disk where a file goes",
             {{"ok", "1"}, {"f", "2"}},
             [](const std::string& t) { make_dirs(t + "/f"); },
             1,
             "a folder or link is in the way",
             {}},
            {"an older file is replaced",
             {{"ok", "new"}},
             [](const std::string& t) { write_file(t + "/ok", "old"); },
             0,
             "",
             {{"ok", "new"}}},
            // Names that no file system takes are found by the plan too.
            {"a 5000-byte name",
             {{"ok", "1"}, {"d/e", "2"}, {std::string(5000, 'n'), "3"}},
             nullptr,
             1,
             "a part of it is 5000 bytes long (at most 255)",
             {}},
            {"a path 2100 levels deep",
             {{"ok", "1"},
              {[] {
        // The path has 2101 parts of one byte and is 4201 bytes long, so it breaks the 4095-byte
        // limit too, but the message must name the depth. The case after it isolates the length:
        // 17 parts of 250 bytes with 16 slashes make 4266 bytes, while the parts and the depth
        // stay within 255.
        std::string deep;
        for (int i = 0; i < 2100; i++)
            deep += "a/";
        return deep + "f";
               }(),
               "2"}},
             nullptr,
             1,
             "levels deep (at most 255)",
             {}},
            {"a path too long for the file system",
             {{"ok", "1"},
              {std::string(250, 'p') + "/" + std::string(250, 'q') + "/" + std::string(250, 'r') + "/" +
                   std::string(250, 's') + "/" + std::string(250, 't') + "/" + std::string(250, 'u') + "/" +
                   std::string(250, 'v') + "/" + std::string(250, 'w') + "/" + std::string(250, 'x') + "/" +
                   std::string(250, 'y') + "/" + std::string(250, 'z') + "/" + std::string(250, 'A') + "/" +
                   std::string(250, 'B') + "/" + std::string(250, 'C') + "/" + std::string(250, 'D') + "/" +
                   std::string(250, 'E') + "/" + std::string(250, 'F'),
               "2"}},
             nullptr,
             1,
             "bytes long (at most 4095)",
             {}},
            // The runtime cuts a name at a zero byte; extraction writes what it serves.
            {"a zero byte in a name",
             {{std::string("ab\0cd", 5), "1"}},
             nullptr,
             0,
             "talvik-pack: warning: the name ab\\x00cd holds a zero byte; the runtime serves it as ab, and so it is "
             "extracted",
             {{"ab", "1"}}},
    };
    for (const Case& c : cases) {
        TempDir work;
        std::string archive = work.file("a.bin");
        write_file(archive, packed_archive(c.archive));
        std::string target = work.file("t");
        if (c.prepare) {
            // The folder is made only for cases that put something in it. In the others its
            // absence afterwards shows that a refused extraction left nothing behind.
            make_dirs(target);
            c.prepare(target);
        }
        SplitRun run = pack_tool_split({"extract", archive, target});
        EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.errors;
        // Extraction reports on standard error alone, warnings included, so standard output stays
        // empty on success and on failure.
        EXPECT_EQ(run.output, "") << c.what;
        if (!c.message.empty())
            EXPECT_EQ(lines_containing(run.errors, c.message).size(), 1u) << c.what << "\n" << run.errors;
        else
            EXPECT_EQ(run.errors, "") << c.what;
        Files on_disk;
        for (const std::string& name : files_below(target))
            on_disk.push_back({name, read_file(target + "/" + name)});
        // The order in which a folder is walked is not fixed, so the list is sorted before the
        // comparison.
        std::sort(on_disk.begin(), on_disk.end());
        EXPECT_EQ(on_disk, c.written) << c.what;
        // A refused extraction makes no folder either.
        if (c.status != 0 && !c.prepare) {
            // Cases with a prepare step are excluded because the test itself made their target.
            EXPECT_FALSE(path_exists(target)) << c.what;
        }
    }
}

// A write that fails midway (a full disk) takes away what the extraction
// made: its new folders and files, and an older file stays as it was.
TEST(PackToolExtract, AFailureMidwayLeavesTheFolderAsItWas) {
    TempDir work;
    std::string archive = work.file("a.bin");
    // The first file replaces an existing one and the next two need new folders, so the rounds
    // below have an old file to restore as well as files and folders to remove.
    write_file(archive, packed_archive({{"keep", "new"}, {"new/deeper/x", "1"}, {"new/y", "2"}, {"z", "3"}}));
    std::string target = work.file("t");
    make_dirs(target);
    write_file(target + "/keep", "old");
    // The count is how many writes succeed before one fails. With four files in the archive, 0 to
    // 3 moves the failure from the first file to the last. The rounds share one target, so
    // anything left by one would also show in the next.
    for (int successes = 0; successes < 4; successes++) {
        platform_inject_failure(PlatformOp::WRITE, successes);
        // The command is called inside the test process, because an injected failure is set here
        // and would not reach a separately started program.
        int status = extract_command(archive.c_str(), target.c_str(), ArchiveKey());
        // The failure is cleared before anything is checked, so that it cannot spill over into
        // later file work.
        platform_clear_injected_failures();
        EXPECT_EQ(status, 1) << successes;
        std::vector<std::string> left;
        // The walk yields folders as well as files, so an empty folder new left behind would add
        // an entry and fail the comparison.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(target))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"keep"}) << successes;
        EXPECT_EQ(read_file(target + "/keep"), "old") << successes;
    }
    // With no failure injected the same call succeeds. That shows the rounds above failed because
    // of the injection and left a folder that can still be extracted into.
    EXPECT_EQ(extract_command(archive.c_str(), target.c_str(), ArchiveKey()), 0);
    EXPECT_EQ(read_file(target + "/keep"), "new");
    EXPECT_EQ(read_file(target + "/new/deeper/x"), "1");
}

TEST(PackToolList, EscapesNamesAndKeepsErrorsOnStandardError) {
    TempDir work;
    std::string archive = work.file("names.bin");
    // Names come back in the archive's own order, not sorted. A raw line break would fake a second
    // entry, and an escape byte could steer the terminal. The literal with \x9b is split because
    // the 2 after it would otherwise be read as part of the hex escape.
    write_file(archive, packed_archive({{"line\nbreak", "1"},
                                        {"esc\x1b[31mred", "22"},
                                        {"back\\slash", ""},
                                        {"caf\xc3\xa9/\xe6\x97\xa5.txt", ""},
                                        {"bad\xff\xc3", ""},
                                        {"c1\xc2\x9b"
                                         "2J",
                                         ""},
                                        {"bidi\xe2\x80\xaetxt.exe", ""},
                                        {"del\x7f", ""},
                                        {std::string("zero\0byte", 9), ""}}));
    SplitRun listed = pack_tool_split({"list", archive});
    EXPECT_EQ(listed.status, 0) << listed.errors;
    // Control bytes, invalid UTF-8 and the invisible direction mark U+202E are shown as \xNN,
    // while readable UTF-8 passes unchanged. The backslash is doubled so that a name really
    // containing \x0A cannot be mistaken for an escaped line break.
    EXPECT_EQ(listed.output,
              "         1  line\\x0Abreak\n"
              "         2  esc\\x1B[31mred\n"
              "         0  back\\\\slash\n"
              "         0  caf\xc3\xa9/\xe6\x97\xa5.txt\n"
              "         0  bad\\xFF\\xC3\n"
              "         0  c1\\xC2\\x9B2J\n"
              "         0  bidi\\xE2\\x80\\xAEtxt.exe\n"
              "         0  del\\x7F\n"
              "         0  zero\\x00byte\n");
    // Listing gives no warning about the zero byte, unlike extract, because the escaped name
    // already shows it.
    EXPECT_EQ(listed.errors, "");

    ByteBuffer malformed;
    malformed.assign("\5\0\0\0", 4);  // five files promised, none there
    malformed.compress();
    write_file(work.file("malformed.bin"), std::string(reinterpret_cast<char*>(malformed.data()), malformed.size()));
    SplitRun refused = pack_tool_split({"list", work.file("malformed.bin")});
    EXPECT_EQ(refused.status, 1);
    // Nothing may be listed from an image that fails to load, not even a part. The library's log
    // line and the tool's own message both go to standard error.
    EXPECT_EQ(refused.output, "");
    EXPECT_NE(refused.errors.find("[ERR] VFS::load_from_buffer: unexpected end of image"), std::string::npos)
        << refused.errors;
    EXPECT_NE(refused.errors.find("holds a malformed archive image"), std::string::npos) << refused.errors;
}

// What pack takes from a folder, and what it says about the rest.
TEST(PackToolPack, WhatGoesIn) {
    // The options are placed before the folder and the output path. The names must be in the order
    // the archive stores them, because they are compared without sorting.
    struct Case {
        const char* what;
        std::function<void(const TempDir& work)> prepare;  // the folder is work/tree
        std::vector<std::string> options;
        std::string out;  // below work
        int status;
        std::vector<std::string> messages;  // every line on standard error, each holding one
        std::vector<std::string> names;     // the archive's names, when packed
    } cases[] =
        {
            {"an init script and nothing else",
             [](const TempDir& w) { write_file(w.file("tree/Talvik_main.lua"), "x"); },
             {},
             "a.bin",
             0,
             {},
             {"Talvik_main.lua"}},
            {"the demo init script",
             [](const TempDir& w) { write_file(w.file("tree/Talvik_Demo_main.lua"), "x"); },
             {},
             "a.bin",
             0,
             {},
             {"Talvik_Demo_main.lua"}},
            {"no init script",
             [](const TempDir& w) {
        make_dirs(w.file("tree/sub"));
        // An init script in a subfolder does not count as one for the archive. Its absence at the
        // top is a warning and not an error, so the archive is still made.
        write_file(w.file("tree/sub/Talvik_main.lua"), "not at the top");
             },
             {},
             "a.bin",
             0,
             {"holds neither Talvik_main.lua nor Talvik_Demo_main.lua"},
             {"sub/Talvik_main.lua"}},
            {"hidden files and folders",
             [](const TempDir& w) {
        // The hidden folder holds a subfolder and a file but gives one warning: it is left out as
        // a whole. The second warning comes from a hidden file inside an ordinary folder.
        make_dirs(w.file("tree/.git/objects"));
        make_dirs(w.file("tree/img"));
        write_file(w.file("tree/.git/objects/x"), "x");
        write_file(w.file("tree/img/.DS_Store"), "x");
        write_file(w.file("tree/Talvik_main.lua"), "x");
             },
             {},
             "a.bin",
             0,
             {"warning: leaving out the hidden folder .git (give --include-hidden to pack it)",
              "warning: leaving out the hidden file img/.DS_Store (give --include-hidden to pack it)"},
             {"Talvik_main.lua"}},
      {"hidden ones asked for",
       [](const TempDir& w) {
        make_dirs(w.file("tree/.git"));
        write_file(w.file("tree/.git/HEAD"), "x");
        write_file(w.file("tree/Talvik_main.lua"), "x");
       },
       {"--include-hidden"},
       "a.bin",
       0,
       {},
       {".git/HEAD", "Talvik_main.lua"}},
        {"the output inside the folder, from an earlier run",
         [](const TempDir& w) {
        write_file(w.file("tree/Talvik_main.lua"), "x");
        // The file must exist before the run, so that the walk meets it. Packed along, it would
        // put the old archive into the new one and change the result on each run.
        write_file(w.file("tree/data_base.bin"), "the archive of an earlier run");
         },
         {},
         "tree/data_base.bin",
         0,
         {"warning: leaving out data_base.bin: it is the output file"},
         {"Talvik_main.lua"}},
        {"a symbolic link as the output",
         [](const TempDir& w) {
        write_file(w.file("tree/Talvik_main.lua"), "x");
        write_file(w.file("elsewhere"), "keep");
        // Writing through the link would overwrite the file elsewhere, so the tool must refuse.
        // The loop below checks that this file still holds "keep".
        make_symlink(w.file("elsewhere"), w.file("a.bin"));
         },
         {},
         "a.bin",
         1,
         {"a.bin is a symbolic link; give the path of the archive itself"},
         {}},
        {"a folder link back to the top",
         [](const TempDir& w) {
        make_dirs(w.file("tree/img"));
        write_file(w.file("tree/Talvik_main.lua"), "x");
        write_file(w.file("tree/img/a.png"), "x");
        // Following this link would lead through tree/img/loop/img/loop without end. The file
        // beside it shows that the rest of the folder is still packed.
        make_symlink(w.file("tree"), w.file("tree/img/loop"));
         },
         {},
         "a.bin",
         0,
         {"warning: leaving out img/loop: a link that leads back into a folder being packed"},
         {"Talvik_main.lua", "img/a.png"}},
#ifndef _WIN32
        {"a named pipe",
         [](const TempDir& w) {
        write_file(w.file("tree/Talvik_main.lua"), "x");
        // Opening a pipe for reading normally waits until somebody writes to it, so the tool has
        // to leave it out rather than try to read it.
        ASSERT_EQ(mkfifo(w.file("tree/answers").c_str(), 0600), 0);
         },
         {},
         "a.bin",
         0,
         {"warning: leaving out answers: it is neither a regular file nor a folder"},
         {"Talvik_main.lua"}},
#endif
        };
    for (const Case& c : cases) {
        TempDir work;
        make_dirs(work.file("tree"));
        c.prepare(work);
        // What goes in, whatever the files hold: the check is not the point here.
        std::vector<std::string> args = {"pack", "--no-check"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(work.file("tree"));
        args.push_back(work.file(c.out));
        SplitRun run = pack_tool_split(args);
        EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.errors;
        std::vector<std::string> lines = lines_containing(run.errors, "talvik-pack: ");
        // The total is compared as well as the single messages, so an unexpected extra warning
        // fails the case.
        EXPECT_EQ(lines.size(), c.messages.size()) << c.what << "\n" << run.errors;
        for (const std::string& message : c.messages)
            EXPECT_EQ(lines_containing(run.errors, message).size(), 1u) << c.what << ": " << message << "\n"
                                                                        << run.errors;
        if (c.status != 0) {
            // This applies to any case with a non-zero status, so a new one must also create
            // elsewhere with "keep" in it, as the symbolic link case does.
            EXPECT_EQ(read_file(work.file("elsewhere")), "keep") << c.what;
            continue;
        }
        VFS vfs;
        ByteBuffer image;
        image.assign(nullptr, 0);
        std::string bytes = read_file(work.file(c.out));
        image.assign(bytes.data(), uint32_t(bytes.size()));
        // The archive is read back as a VFS image: decompressed first, then loaded. The names are
        // thus what a load sees and not what the tool claims to have packed.
        ASSERT_TRUE(image.decompress()) << c.what;
        ASSERT_TRUE(vfs.load_from_buffer(image)) << c.what;
        std::vector<std::string> names;
        for (uint32_t i = 0; i < vfs.num_entries(); ++i)
            names.push_back(vfs.entry(i).name);
        EXPECT_EQ(names, c.names) << c.what;
        // A second run over the same folder gives the same archive.
        SplitRun again = pack_tool_split(args);
        EXPECT_EQ(again.status, 0) << c.what;
        EXPECT_EQ(read_file(work.file(c.out)), bytes) << c.what;
    }
}

// The check that runs before packing walks the folder as pack does: a link
// back into the folder is left out, not walked until the paths run out.
TEST(PackToolPack, TheCheckSeesTheFilesPackTakes) {
    TempDir work;
    make_dirs(work.file("tree/img"));
    write_file(work.file("tree/Talvik_main.lua"), "function setup() end\n");
    make_symlink(work.file("tree"), work.file("tree/img/loop"));
    // There is no --no-check here, unlike in WhatGoesIn, so both the check and the packing walk
    // the folder. The link must still be reported once, not once per walk.
    SplitRun run = pack_tool_split({"pack", work.file("tree"), work.file("a.bin")});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(lines_containing(run.errors, "a link that leads back into a folder being packed").size(), 1u)
        << run.errors;
    EXPECT_EQ(lines_containing(run.errors, "error:").size(), 0u) << run.errors;
}

// An encrypted archive is a task archive, chained to a contest's, with no
// init script of its own: packing one says nothing about it. A plain
// archive without one is warned about once.
TEST(PackToolPack, OnlyAContestArchiveNeedsAnInitScript) {
    TempDir work;
    make_dirs(work.file("task"));
    // The content is valid JSON because the check runs here too, and standard error must stay
    // completely empty for the encrypted archive.
    write_file(work.file("task/quiz.json"), "{\"questions\": []}");
    write_file(work.file("task.pw"), "Task+One-77\n");
    chmod(work.file("task.pw").c_str(), 0600);
    SplitRun encrypted =
        pack_tool_split({"pack", "--password-file", work.file("task.pw"), work.file("task"), work.file("task.bin")});
    EXPECT_EQ(encrypted.status, 0) << encrypted.errors;
    EXPECT_EQ(encrypted.errors, "");
    SplitRun plain = pack_tool_split({"pack", work.file("task"), work.file("plain.bin")});
    EXPECT_EQ(plain.status, 0) << plain.errors;
    // The first count shows that there is a single warning of any kind, and the next shows which
    // one it is. Either alone would let a second, unrelated warning or a wrong one pass.
    EXPECT_EQ(lines_containing(plain.errors, "warning").size(), 1u) << plain.errors;
    EXPECT_EQ(lines_containing(plain.errors, "holds neither Talvik_main.lua nor Talvik_Demo_main.lua").size(), 1u)
        << plain.errors;
}

// A password in the environment without --encrypt would pack a plain
// archive where an encrypted one was meant: pack says so.
TEST(PackToolPack, APasswordInTheEnvironmentWithoutEncryptIsWarnedAbout) {
    TempDir work;
    make_dirs(work.file("task"));
    // The init script is there so that its absence does not add a warning to the one under test.
    write_file(work.file("task/Talvik_main.lua"), "function setup() end");
    std::string errors = work.file("stderr");
    RunResult plain = run_program({TALVIK_PACK_EXE, "pack", "--no-check", work.file("task"), work.file("plain.bin")},
                                  "", {"TALVIK_PASSWORD=Task+One-77"}, errors);
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(lines_containing(read_text_file(errors),
                               "warning: TALVIK_PASSWORD is set, but without --encrypt the "
                               "archive is not encrypted")
                  .size(),
              1u)
        << read_text_file(errors);
    // The password is the same, but with --encrypt it is put to use and there is nothing to warn
    // about. This run writes to the same error file, so the first run's text has to be read before
    // it starts.
    RunResult encrypted =
        run_program({TALVIK_PACK_EXE, "pack", "--no-check", "--encrypt", work.file("task"), work.file("task.bin")}, "",
                    {"TALVIK_PASSWORD=Task+One-77"}, errors);
    EXPECT_EQ(encrypted.status, 0);
    EXPECT_EQ(read_text_file(errors), "");
}

// Every character position's counted bits are zero where DES ignores them.
TEST(PackToolPassword, RandomPasswordsUseEveryKeyBit) {
    std::set<std::string> seen;
    for (int run = 0; run < 2; ++run) {
        SplitRun made = pack_tool_split({"password"});
        ASSERT_EQ(made.status, 0) << made.errors;
        // The one extra character is the line break, which is cut off before the password is used.
        ASSERT_EQ(made.output.size(), size_t(PASSWORD_KEY_CHARS) + 1) << made.output;
        EXPECT_EQ(made.output.back(), '\n');
        std::string password = made.output.substr(0, PASSWORD_KEY_CHARS);
        for (int i = 0; i < PASSWORD_KEY_CHARS; ++i) {
            const char* at = strchr(PASSWORD_ALPHABET, password[i]);
            // strchr also finds the zero that ends the alphabet, so a zero byte in the password
            // would give a pointer that is not null. Testing *at rules that out.
            ASSERT_TRUE(at && *at) << password;
            unsigned value = unsigned(at - PASSWORD_ALPHABET);
            // A bit outside the mask would have no effect on the key. With a mask of 62, for
            // example, a value of 5 leaves 5 & ~62 = 1 and would fail, while 4 leaves 0.
            EXPECT_EQ(value & ~counted_password_bits(i), 0u) << password << " at " << i;
        }
        ByteBuffer probe;
        // Eight bytes make one DES block, enough to find out whether encrypt accepts the key.
        probe.assign("12345678", 8);
        EXPECT_TRUE(probe.encrypt(key_from_password(password.c_str()))) << "weak key from " << password;
        seen.insert(password);
    }
    // A set drops duplicates, so two entries mean that the two runs gave different passwords.
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_NE(pack_tool_split({"password", "extra"}).status, 0);
}

// Text-like content over several of the packer's chunks, with a stretch of
// noise, a long run and a repeat that reaches back across chunk boundaries.
std::string chunky_content() {
    const char* words[] = {"setup", "draw ", "task ", "answer", "\n", "local ", "end ", "= {", "}", "42, "};
    std::string content;
    // The fixed seed makes the content the same on every call, so sizes and bytes can be compared
    // between runs. The unsigned arithmetic wraps at 32 bits, as the generator needs.
    uint32_t state = 12345;
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    while (content.size() < (3u << 19))
        content += words[(next() >> 16) % 10];
    for (int i = 0; i < 200000; ++i)
        content += char(next() >> 24);
    content += std::string(400000, 'z');
    // The copied bytes, from 1,000,000 to 1,200,000, lie within the text, which is at least
    // 1,572,864 bytes long. The whole content comes to about 2.37 million bytes.
    content += content.substr(1000000, 200000);
    return content;
}

TEST(PackToolCompression, ParallelChunksMakeOneZlibStreamWhateverTheThreads) {
    std::string content = chunky_content();
    std::string first;
    // The result for one thread becomes the reference, and those for 3 and 8 threads must equal
    // it. If the thread count showed in the bytes, the same folder would give different archives
    // on different machines.
    for (unsigned threads : {1u, 3u, 8u}) {
        ByteBuffer packed;
        packed.assign(content.data(), uint32_t(content.size()));
        ASSERT_EQ(packed.compress(threads), int32_t(content.size()));
        std::string bytes(reinterpret_cast<char*>(packed.data()), packed.size());
        if (first.empty())
            first = bytes;
        // The strings are compared inside EXPECT_TRUE so that a mismatch does not print megabytes
        // of binary data.
        EXPECT_TRUE(bytes == first) << threads << " threads";
        EXPECT_EQ(read_u32_le(packed.data()), content.size());
    }
    // zlib's own one-call inflate reads it as one stream, checksum included.
    std::string inflated(content.size(), '\0');
    // On entry this is the room in the buffer, and on return the number of bytes written. Both are
    // needed: the buffer is sized for a full match, and the check below shows that it was filled.
    uLongf length = uLongf(inflated.size());
    // The first four bytes are the length field and not part of the zlib stream, so reading starts
    // at offset 4.
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(&inflated[0]), &length,
                         reinterpret_cast<const Bytef*>(first.data() + 4), uLong(first.size() - 4)),
              Z_OK);
    EXPECT_EQ(length, content.size());
    EXPECT_TRUE(inflated == content);
    // No larger than one compress2 stream at level 9 of the same bytes.
    uLongf single = compressBound(uLong(content.size()));
    std::string stream(single, '\0');
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(&stream[0]), &single, reinterpret_cast<const Bytef*>(content.data()),
                        uLong(content.size()), 9),
              Z_OK);
    EXPECT_LE(first.size() - 4, single);
}

// The tool's archive of a folder is the image the runtime loads, whatever
// the number of cores.
TEST(PackToolCompression, PackedFolderUnpacksToTheImage) {
    TempDir work;
    make_dirs(work.file("tree"));
    std::string content = chunky_content();
    write_file(work.file("tree/Talvik_main.lua"), "function setup() end");
    write_file(work.file("tree/big.txt"), content);
    ASSERT_EQ(pack_tool({"pack", work.file("tree"), work.file("a.bin")}).status, 0);
    std::string bytes = read_file(work.file("a.bin"));
    // Upper case sorts before lower case, so Talvik_main.lua comes first. The tool and
    // packed_archive compress separately, and the bytes can agree only because the result does not
    // depend on the number of threads.
    EXPECT_TRUE(bytes == packed_archive({{"Talvik_main.lua", "function setup() end"}, {"big.txt", content}}));
    ByteBuffer unpacked;
    unpacked.assign(bytes.data(), uint32_t(bytes.size()));
    ASSERT_TRUE(unpacked.decompress());
    VFS vfs;
    ASSERT_TRUE(vfs.load_from_buffer(unpacked));
    ArchiveFile big = vfs.lookup_file("big.txt");
    ASSERT_TRUE(big.found());
    // The size is passed along because the noise in the content includes zero bytes, at which a
    // plain C string would end.
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(big.data), big.size) == content);
}

}  // namespace
