// talvik-pack, the authors' tool, run as a real program on real folders.
#include <string>

#include <gtest/gtest.h>

#include "ByteBuffer.h"
#include "TestSupport.h"
#include "VFS.h"

namespace {

RunResult pack_tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {TALVIK_PACK_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
}

std::string packed_archive(const std::vector<std::pair<std::string, std::string>>& files) {
    VFS vfs;
    for (const auto& [name, content] : files)
        vfs.add_entry(name.c_str(), content.data(), uint32_t(content.size()));
    ByteBuffer image;
    vfs.write_image(image);
    image.compress();
    return std::string(reinterpret_cast<char*>(image.data()), image.size());
}

class PackTool : public ::testing::Test {
protected:
    void SetUp() override {
        make_dirs(tree.file("images/deep"));
        write_file(tree.file("main.lua"), "function setup() end");
        write_file(tree.file("images/b.svg"), "<svg/>");
        write_file(tree.file("images/deep/a.bin"), std::string("\0\1\2", 3));
        write_file(tree.file("Zeta"), "");
    }
    TempDir tree;
    TempDir out;
};

TEST_F(PackTool, PackListExtractRoundTrip) {
    std::string archive = out.file("data.bin");
    RunResult packed = pack_tool({"pack", tree.path(), archive});
    ASSERT_EQ(packed.status, 0) << packed.output;

    RunResult listed = pack_tool({"list", archive});
    ASSERT_EQ(listed.status, 0) << listed.output;
    // Byte-wise order: upper case before lower case, "/" paths by their bytes.
    EXPECT_EQ(listed.output,
              "         0  Zeta\n"
              "         6  images/b.svg\n"
              "         3  images/deep/a.bin\n"
              "        20  main.lua\n");

    std::string target = out.file("unpacked");
    RunResult extracted = pack_tool({"extract", archive, target});
    ASSERT_EQ(extracted.status, 0) << extracted.output;
    for (const char* name : {"main.lua", "images/b.svg", "images/deep/a.bin", "Zeta"})
        EXPECT_EQ(read_file(target + "/" + name), read_file(tree.file(name))) << name;
}

TEST_F(PackTool, SameTreeGivesTheSameBytes) {
    ASSERT_EQ(pack_tool({"pack", tree.path(), out.file("one.bin")}).status, 0);
    ASSERT_EQ(pack_tool({"pack", tree.path(), out.file("two.bin")}).status, 0);
    EXPECT_EQ(read_file(out.file("one.bin")), read_file(out.file("two.bin")));
    EXPECT_EQ(read_file(out.file("one.bin")),
              packed_archive({{"Zeta", ""}, {"images/b.svg", "<svg/>"}, {"images/deep/a.bin", std::string("\0\1\2", 3)},
                              {"main.lua", "function setup() end"}}));
}

TEST_F(PackTool, ExtractRefusesUnsafeNames) {
    for (const char* name : {"/etc/evil", "../evil", "a/../../evil", "a/..", "", "dir/"}) {
        std::string archive = out.file("bad.bin");
        write_file(archive, packed_archive({{"fine.txt", "ok"}, {name, "x"}}));
        std::string target = out.file("t");
        RunResult run = pack_tool({"extract", archive, target});
        EXPECT_NE(run.status, 0) << name;
        EXPECT_NE(run.output.find(std::string("unsafe file name '") + name + "'"), std::string::npos) << run.output;
        EXPECT_FALSE(path_exists(target + "/fine.txt")) << name;  // nothing written at all
        EXPECT_FALSE(path_exists(out.file("evil"))) << name;
    }
}

TEST_F(PackTool, ExtractDoesNotFollowLinksOutOfTheFolder) {
    std::string archive = out.file("links.bin");
    write_file(archive, packed_archive({{"link/escaped.txt", "x"}}));
    std::string target = out.file("t");
    make_dirs(target);
    make_dirs(out.file("outside"));
    ASSERT_EQ(symlink(out.file("outside").c_str(), (target + "/link").c_str()), 0);
    RunResult run = pack_tool({"extract", archive, target});
    EXPECT_NE(run.status, 0) << run.output;
    EXPECT_FALSE(path_exists(out.file("outside/escaped.txt")));
}

TEST_F(PackTool, Failures) {
    write_file(out.file("garbage.bin"), "not an archive at all");
    write_file(out.file("malformed.bin"), [] {
        ByteBuffer b;
        b.assign("\5\0\0\0", 4);  // five files promised, none there
        b.compress();
        return std::string(reinterpret_cast<char*>(b.data()), b.size());
    }());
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
        ASSERT_EQ(errors.size(), 1u) << run.output;
        EXPECT_NE(errors[0].find(c.message), std::string::npos) << c.message << "\n" << run.output;
    }
    RunResult help = pack_tool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("talvik-pack pack DIR OUT"), std::string::npos);
}

}  // namespace
