#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ByteBuffer.h"
#include "TestSupport.h"
#include "VFS.h"

namespace {

// Archive images built byte by byte.
std::string u32(uint32_t v) {
    uint8_t b[4];
    write_u32_le(b, v);
    return std::string(reinterpret_cast<char*>(b), 4);
}

std::string record(const std::string& name, uint32_t size) {
    return u32(uint32_t(name.size())) + name + u32(size);
}

std::string image_of(const std::vector<std::pair<std::string, std::string>>& files, const std::string& tail = "") {
    std::string head = u32(uint32_t(files.size()));
    std::string data;
    for (const auto& [name, content] : files) {
        head += record(name, uint32_t(content.size()));
        data += content;
    }
    return head + u32(uint32_t(data.size())) + data + tail;
}

bool load(VFS& vfs, const std::string& bytes, std::string* log = nullptr) {
    ByteBuffer b;
    b.assign(bytes.data(), uint32_t(bytes.size()));
    bool ok = false;
    std::string text = capture_log([&] { ok = vfs.load_from_buffer(b); });
    if (log)
        *log = text;
    return ok;
}

std::string content_of(const ArchiveFile& f) {
    return std::string(reinterpret_cast<const char*>(f.data), f.size);
}

TEST(VfsImage, MalformedImages) {
    const std::string END = "unexpected end of image";
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;  // empty: loads
    } cases[] = {
        {"empty", "", END},
        {"three bytes", std::string(3, '\0'), END},
        {"count only", u32(0), END},
        {"empty archive", u32(0) + u32(0), ""},
        {"seven trailing bytes", u32(0) + u32(0) + std::string(7, 'z'), ""},
        {"eight trailing bytes", u32(0) + u32(0) + std::string(8, 'z'), "size drift too large"},
        {"one file", image_of({{"a", "xyz"}}), ""},
        {"truncated before a name length", u32(2) + record("a", 0) + std::string(2, '\0'), END},
        {"name length past the end", u32(1) + u32(100) + "abc", "Filename 0 length exceeds total size"},
        {"name length huge", u32(1) + u32(0xFFFFFFFF) + "abcdefgh", "Filename 0 length exceeds total size"},
        {"second name past the end", u32(2) + record("a", 0) + u32(50) + "bb", "Filename 1 length exceeds total size"},
        {"truncated before a size", u32(1) + u32(1) + "a" + std::string(2, '\0'), END},
        {"file size past the end", u32(1) + record("a", 1000) + u32(1000) + "x", "File 0 exceeds total size"},
        {"sizes overflow", u32(2) + record("a", 5) + record("b", 0xFFFFFFFF) + u32(4) + std::string(40, 'x'),
         "data size overflow"},
        {"truncated before the total", u32(1) + record("a", 0) + std::string(2, '\0'), END},
        {"total differs from the sizes", u32(1) + record("a", 3) + u32(2) + "xyz", "data size mismatch"},
        {"content one byte short", u32(1) + record("a", 3) + u32(3) + "xy", "data/file size mismatch"},
        {"total above the sum", u32(0) + u32(5) + "abcde", "data size mismatch"},
    };
    for (const Case& c : cases) {
        VFS vfs;
        std::string log;
        bool ok = load(vfs, c.bytes, &log);
        EXPECT_EQ(ok, c.message.empty()) << c.what << "\n" << log;
        if (!c.message.empty()) {
            EXPECT_NE(log.find("[ERR] VFS::load_from_buffer: " + c.message), std::string::npos) << c.what << "\n" << log;
            EXPECT_EQ(vfs.num_entries(), 0u) << c.what;
        }
    }
}

TEST(VfsImage, OneFileImageIsTwentyBytesAndFoundByExactName) {
    std::string image = image_of({{"a", "xyz"}});
    EXPECT_EQ(image.size(), 20u);
    VFS vfs;
    std::string log;
    ASSERT_TRUE(load(vfs, image, &log));
    EXPECT_NE(log.find("VFS:load_from_buffer: got 1 file(s)"), std::string::npos);
    EXPECT_EQ(content_of(vfs.lookup_file("a")), "xyz");
    EXPECT_FALSE(vfs.lookup_file("A").found());
    EXPECT_FALSE(vfs.lookup_file("./a").found());
}

TEST(VfsImage, EmptyFilesAreFoundAndDuplicatesGiveTheFirst) {
    VFS vfs;
    ASSERT_TRUE(load(vfs, image_of({{"e", ""}, {"d", "1"}, {"d", "2"}, {"f", ""}})));
    ArchiveFile e = vfs.lookup_file("e");
    EXPECT_TRUE(e.found());
    EXPECT_EQ(e.size, 0u);
    EXPECT_EQ(content_of(vfs.lookup_file("d")), "1");

    VFS only_empty;
    ASSERT_TRUE(load(only_empty, image_of({{"x", ""}})));
    EXPECT_TRUE(only_empty.lookup_file("x").found());
}

TEST(VfsImage, NameWithZeroByteIsCut) {
    VFS vfs;
    ASSERT_TRUE(load(vfs, image_of({{std::string("ab\0cd", 5), "q"}})));
    EXPECT_EQ(content_of(vfs.lookup_file("ab")), "q");
}

TEST(VfsImage, WriteImageRoundTrips) {
    VFS vfs;
    ASSERT_TRUE(vfs.add_entry("one", "1", 1));
    ASSERT_TRUE(vfs.add_entry("two/deep", "22", 2));
    ASSERT_TRUE(vfs.add_entry("empty", "", 0));
    ByteBuffer image;
    ASSERT_TRUE(vfs.write_image(image));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image.data()), image.size()),
              image_of({{"one", "1"}, {"two/deep", "22"}, {"empty", ""}}));
}

class VfsChain : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(load(base, image_of({{"shared", "base"}, {"b1", "B1"}, {"b2", "B2"}})));
        first = new VFS();
        ASSERT_TRUE(load(*first, image_of({{"shared", "first"}, {"only_first", "F"}})));
        base.append_to_chain(first);
    }
    VFS base;
    VFS* first = nullptr;
};

TEST_F(VfsChain, BaseShadowsLaterArchives) {
    EXPECT_EQ(content_of(base.lookup_file("shared")), "base");
    EXPECT_EQ(content_of(base.lookup_file("only_first")), "F");
    EXPECT_FALSE(base.lookup_file("nothing").found());
}

TEST_F(VfsChain, SetFileDataReplacesWhereTheFileIs) {
    ASSERT_TRUE(base.set_file_data("only_first", "new", 3));
    EXPECT_EQ(first->num_entries(), 2u);
    EXPECT_EQ(std::string(first->entry(1).name), "only_first");
    EXPECT_EQ(content_of(base.lookup_file("only_first")), "new");

    // An existing base file moves to the end of its table; the others keep their contents.
    ASSERT_TRUE(base.set_file_data("b1", "changed!", 8));
    EXPECT_EQ(std::string(base.entry(2).name), "b1");
    EXPECT_EQ(content_of(base.lookup_file("b1")), "changed!");
    EXPECT_EQ(content_of(base.lookup_file("b2")), "B2");
    EXPECT_EQ(content_of(base.lookup_file("shared")), "base");
}

TEST_F(VfsChain, NewFileGoesToTheLastArchiveAndLeavesWithIt) {
    ASSERT_TRUE(base.set_file_data("fresh", "!", 1));
    EXPECT_EQ(first->find_file("fresh"), 1u + 1u);
    EXPECT_TRUE(base.lookup_file("fresh").found());
    EXPECT_TRUE(base.pop_chain());
    EXPECT_FALSE(base.lookup_file("fresh").found());
    EXPECT_FALSE(base.lookup_file("only_first").found());
    EXPECT_FALSE(base.pop_chain());
    EXPECT_EQ(content_of(base.lookup_file("b1")), "B1");
}

TEST_F(VfsChain, PopRemovesTheNewestFirst) {
    VFS* second = new VFS();
    ASSERT_TRUE(second->add_entry("only_second", "S", 1));
    base.append_to_chain(second);
    EXPECT_TRUE(base.pop_chain());
    EXPECT_FALSE(base.lookup_file("only_second").found());
    EXPECT_TRUE(base.lookup_file("only_first").found());
    EXPECT_TRUE(base.pop_chain());
    EXPECT_FALSE(base.pop_chain());
}

TEST(Vfs, AddEntryGrowth) {
    VFS vfs;
    ASSERT_TRUE(vfs.add_entry("x", "0123456789", 10));
    for (int i = 0; i < 100; ++i) {
        std::string name = "f" + std::to_string(i);
        ASSERT_TRUE(vfs.add_entry(name.c_str(), name.data(), uint32_t(name.size())));
    }
    EXPECT_EQ(content_of(vfs.lookup_file("x")), "0123456789");
    EXPECT_EQ(content_of(vfs.lookup_file("f57")), "f57");
    vfs.remove_entry(vfs.find_file("f0"));
    EXPECT_EQ(content_of(vfs.lookup_file("f99")), "f99");
    EXPECT_EQ(vfs.find_file("f0"), INVALID_FILE_IDX);
}

TEST(Vfs, SaveFile) {
    TempDir dir;
    VFS vfs;
    std::string path = dir.file("saved.bin");
    ASSERT_TRUE(vfs.add_entry(path.c_str(), "abc", 3));
    EXPECT_TRUE(vfs.save_file(path.c_str()));
    EXPECT_EQ(read_file(path), "abc");

    std::string log = capture_log([&] { EXPECT_FALSE(vfs.save_file("missing")); });
    EXPECT_NE(log.find("[ERR] No such file to save: missing"), std::string::npos);

    std::string unwritable = dir.file("no/such/dir");
    ASSERT_TRUE(vfs.add_entry(unwritable.c_str(), "x", 1));
    log = capture_log([&] { EXPECT_FALSE(vfs.save_file(unwritable.c_str())); });
    EXPECT_NE(log.find("Could not open file " + unwritable + " for writing"), std::string::npos);
}

}  // namespace
