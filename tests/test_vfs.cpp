/*
 * Tests the archive table in memory and the reading of packed files from disk. Images are put
 * together byte by byte, so that single fields can be wrong, and go through load(), which gives
 * the result and the log. The chain tests look up, replace and remove files across a base archive
 * and those appended to it. The last part puts zlib streams behind a four-byte size and reads them
 * plain and sealed, comparing status and content.
 */
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include "base/ByteBuffer.h"
#include "storage/EncryptionKey.h"
#include "storage/EncryptedArchive.h"
#include "storage/PackedFile.h"
#include "storage/Sealed.h"
#include "tests/support/TestSupport.h"
#include "storage/VFS.h"

using namespace talvik;

namespace {

// Archive images built byte by byte.
std::string u32(uint32_t v) {
    uint8_t b[4];
    write_u32_le(b, v);
    return std::string(reinterpret_cast<char*>(b), 4);
}

// A name is its length and its bytes, with no closing zero; a record for a is 4 + 1 + 4 = 9 bytes.
std::string record(const std::string& name, uint32_t size) { return u32(uint32_t(name.size())) + name + u32(size); }

// The records come first, then the total of the sizes, then the contents back to back in the same
// order. No offset is stored, so a file's place follows from the sizes before it.
std::string image_of(const std::vector<std::pair<std::string, std::string>>& files, const std::string& tail = "") {
    std::string head = u32(uint32_t(files.size()));
    std::string data;
    for (const auto& [name, content] : files) {
        head += record(name, uint32_t(content.size()));
        data += content;
    }
    return head + u32(uint32_t(data.size())) + data + tail;
}

// The log is captured even when the caller does not ask for it. The buffer ends with this call, so
// files looked up afterwards must not depend on it.
bool load(VFS& vfs, const std::string& bytes, std::string* log = nullptr) {
    ByteBuffer b;
    b.assign(bytes.data(), uint32_t(bytes.size()));
    bool ok = false;
    std::string text = capture_log([&] { ok = vfs.load_from_buffer(b); });
    if (log)
        *log = text;
    return ok;
}

std::string content_of(const ArchiveFile& f) { return std::string(reinterpret_cast<const char*>(f.data), f.size); }

// Plain 32-bit sums would accept some of these: 5 + 0xFFFFFFFF wraps to 4, the very total the
// image gives, and a name of 0xFFFFFFFF bytes starting at offset 8 would end at 7. Behind the
// contents, seven extra bytes are let through and eight are not.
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
            EXPECT_NE(log.find("[ERR] VFS::load_from_buffer: " + c.message), std::string::npos) << c.what << "\n"
                                                                                                << log;
            // A refusal leaves the table empty even when earlier records were good, as in the
            // image whose second name is too long.
            EXPECT_EQ(vfs.num_entries(), 0u) << c.what;
        }
    }
}

// 4 bytes of count, 4 + 1 of name, 4 of size, 4 of total and 3 of content make 20. Names match
// byte for byte: neither case nor a leading ./ is evened out.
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

    // With no other file the contents take no bytes at all, and the file must still be found.
    VFS only_empty;
    ASSERT_TRUE(load(only_empty, image_of({{"x", ""}})));
    EXPECT_TRUE(only_empty.lookup_file("x").found());
}

TEST(VfsImage, NameWithZeroByteIsCut) {
    VFS vfs;
    // The length 5 is given because a string made from the bare literal would stop at the zero
    // byte. The record holds all five bytes, yet the lookup goes by ab.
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
        auto owned = std::make_unique<VFS>();
        // The pointer is taken before the move, since owned is empty afterwards. base then owns
        // the archive, so first is for use only while it is in the chain.
        first = owned.get();
        ASSERT_TRUE(load(*first, image_of({{"shared", "first"}, {"only_first", "F"}})));
        base.append_to_chain(std::move(owned));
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
    // Still two entries: the file was replaced in the archive that held it, not added a second
    // time.
    EXPECT_EQ(first->num_entries(), 2u);
    EXPECT_EQ(std::string(first->entry(1).name), "only_first");
    EXPECT_EQ(content_of(base.lookup_file("only_first")), "new");

    // An existing base file moves to the end of its table; the others keep their contents.
    ASSERT_TRUE(base.set_file_data("b1", "changed!", 8));
    // The table was shared, b1, b2 and is now shared, b2, b1, so an index found before such a call
    // may name another file after it.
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
    // Only appended archives can be popped; base stays, and its files with it.
    EXPECT_FALSE(base.pop_chain());
    EXPECT_EQ(content_of(base.lookup_file("b1")), "B1");
}

TEST_F(VfsChain, PopRemovesTheNewestFirst) {
    auto second = std::make_unique<VFS>();
    ASSERT_TRUE(second->add_entry("only_second", "S", 1));
    base.append_to_chain(std::move(second));
    EXPECT_TRUE(base.pop_chain());
    EXPECT_FALSE(base.lookup_file("only_second").found());
    EXPECT_TRUE(base.lookup_file("only_first").found());
    EXPECT_TRUE(base.pop_chain());
    EXPECT_FALSE(base.pop_chain());
}

// x is added first and read after a hundred more entries, so its bytes have to survive the growth.
// Each f file holds its own name, which shows if a lookup returns another's content.
TEST(Vfs, AddEntryGrowth) {
    VFS vfs;
    ASSERT_TRUE(vfs.add_entry("x", "0123456789", 10));
    for (int i = 0; i < 100; ++i) {
        std::string name = "f" + std::to_string(i);
        ASSERT_TRUE(vfs.add_entry(name.c_str(), name.data(), uint32_t(name.size())));
    }
    EXPECT_EQ(content_of(vfs.lookup_file("x")), "0123456789");
    EXPECT_EQ(content_of(vfs.lookup_file("f57")), "f57");
    // The entries behind the removed one must still lead to their own contents.
    vfs.remove_entry(vfs.find_file("f0"));
    EXPECT_EQ(content_of(vfs.lookup_file("f99")), "f99");
    EXPECT_EQ(vfs.find_file("f0"), INVALID_FILE_IDX);
}

TEST(Vfs, SaveFile) {
    TempDir dir;
    VFS vfs;
    std::string path = dir.file("saved.bin");
    // save_file takes one name for both the entry and the file on disk, so the entry is named
    // after the target path.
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

// A zlib stream as a simple encoder might write it: zeros as zlib packs
// them, then every byte of the tail a literal of the fixed Huffman code.
// Tail bytes from 144 up take 9 bits, so the end of the stream is larger
// than the content it gives.
std::string stream_with_growing_tail(size_t zeros, const std::string& tail) {
    std::string head(zeros, '\0');
    std::string out = "\x78\x01";
    z_stream z{};
    // Negative window bits give raw deflate without zlib's header and checksum; these are written
    // by hand around the two parts.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string packed(deflateBound(&z, uLong(zeros)) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(&head[0]);
    z.avail_in = uInt(zeros);
    z.next_out = reinterpret_cast<Bytef*>(&packed[0]);
    z.avail_out = uInt(packed.size());
    // A sync flush ends on a whole byte and does not mark the last block, so the handmade block
    // can follow; Z_FINISH would close the stream here.
    deflate(&z, Z_SYNC_FLUSH);
    out += packed.substr(0, packed.size() - z.avail_out);
    deflateEnd(&z);

    uint32_t bits = 0;
    int count = 0;
    // Takes values lowest bit first and passes on each full byte, so fewer than 8 bits wait
    // between calls.
    auto put = [&](uint32_t value, int n) {
        bits |= value << count;
        count += n;
        while (count >= 8) {
            out += char(bits & 0xFF);
            bits >>= 8;
            count -= 8;
        }
    };
    // Huffman codes go most significant bit first.
    auto put_code = [&](uint32_t code, int n) {
        for (int i = n - 1; i >= 0; --i)
            put((code >> i) & 1, 1);
    };
    put(1, 1);  // the final block
    put(1, 2);  // fixed codes
    for (unsigned char c : tail) {
        // Byte 143 becomes 0x30 + 143 = 0xBF in 8 bits; 144 becomes 0x190 and 255 becomes 0x1FF,
        // both in 9.
        if (c < 144)
            put_code(0x30 + c, 8);
        else
            put_code(0x190 + (c - 144), 9);
    }
    put_code(0, 7);  // end of block
    // Zeros fill the last byte, since the checksum has to start on a whole one: with 3 bits
    // waiting, 5 are added.
    if (count > 0)
        put(0, 8 - count);
    // The checksum covers the unpacked zeros and tail as one run, so the second call goes on from
    // the first one's value. It is stored highest byte first, unlike the sizes in an image.
    uLong adler = adler32(1L, reinterpret_cast<const Bytef*>(head.data()), uInt(head.size()));
    adler = adler32(adler, reinterpret_cast<const Bytef*>(tail.data()), uInt(tail.size()));
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char(uint32_t(adler) >> shift);
    return out;
}

std::string container_of(uint32_t declared, const std::string& stream) { return u32(declared) + stream; }

std::string zlib_stream(const std::string& content) {
    uLongf len = compressBound(uLong(content.size()));
    std::string stream(len, '\0');
    compress2(reinterpret_cast<Bytef*>(&stream[0]), &len, reinterpret_cast<const Bytef*>(content.data()),
              uLong(content.size()), 9);
    stream.resize(len);
    return stream;
}

// Archive files read from disk and unpacked where they land.
TEST(PackedFile, ReadAndUnpacked) {
    std::string mixed;
    for (int i = 0; i < 1 << 20; ++i)
        mixed += char(i % 7 == 0 ? (i * 2654435761u) >> 24 : 'a' + i % 13);
    std::string high(2 << 20, '\0');
    // i * 7 % 112 stays within 0 to 105, so the bytes run from 144 to 249 and each takes 9 bits: 2
    // MiB of tail become about 2.25 MiB of stream.
    for (size_t i = 0; i < high.size(); ++i)
        high[i] = char(144 + i * 7 % 112);
    std::string image = image_of({{"a", "xyz"}});
    // The small image is 20 bytes, so a declared 20 is exact, 1000 is too many and 19 is one too
    // few. The declared size is thus an upper limit, and the result is as long as what the stream
    // gives.
    struct Case {
        const char* what;
        std::string file;
        PackedFileStatus status;
        std::string image;
    } cases[] = {
        {"zlib's own stream", container_of(uint32_t(mixed.size()), zlib_stream(mixed)), PackedFileStatus::OK, mixed},
        {"a stream whose end is larger than its content",
         container_of(uint32_t((4 << 20) + high.size()), stream_with_growing_tail(4 << 20, high)), PackedFileStatus::OK,
         std::string(4 << 20, '\0') + high},
        {"zero bytes behind the stream", container_of(20, zlib_stream(image)) + std::string(7, '\0'),
         PackedFileStatus::OK, image},
        {"fewer bytes than declared", container_of(1000, zlib_stream(image)), PackedFileStatus::OK, image},
        {"more bytes than declared", container_of(19, zlib_stream(image)), PackedFileStatus::DAMAGED, ""},
        {"declares nothing", container_of(0, zlib_stream("")), PackedFileStatus::DAMAGED, ""},
        {"declares above the limit", container_of(MAX_UNPACKED_SIZE + 1, zlib_stream(image)), PackedFileStatus::DAMAGED,
         ""},
        {"truncated stream", container_of(uint32_t(mixed.size()), zlib_stream(mixed).substr(0, 5000)),
         PackedFileStatus::DAMAGED, ""},
        {"prefix only", u32(20), PackedFileStatus::DAMAGED, ""},
        {"three bytes", "abc", PackedFileStatus::DAMAGED, ""},
    };
    TempDir dir;
    // The same container sealed reads the same: it is opened in the block
    // the plain reader uses, with the same copy when a stream outgrows it.
    const PassphraseKey key = key_from_passphrase("containers", 10);
    uint8_t salt[SEALED_SALT_SIZE] = {};
    SealedKey derived;
    ASSERT_TRUE(derive_sealed_key(key, salt, {4, 1, 1}, derived));
    for (const Case& c : cases) {
        for (bool sealed : {false, true}) {
            std::string path = dir.file("archive.bin");
            std::string file = c.file;
            if (sealed) {
                ByteBuffer container;
                container.assign(file.data(), uint32_t(file.size()));
                if (!seal_container(container, derived))
                    continue;  // no prefix to seal
                file.assign(reinterpret_cast<const char*>(container.data()), container.size());
            }
            write_file(path, file);
            ByteBuffer out;
            PackedFileStatus status = PackedFileStatus::OK;
            std::string log = capture_log([&] {
                status =
                    sealed ? read_sealed_file(path.c_str(), key, out) : read_packed_file(path.c_str(), nullptr, out);
            });
            EXPECT_EQ(int(status), int(c.status)) << c.what << (sealed ? " (sealed)" : "") << "\n" << log;
            if (c.status == PackedFileStatus::OK) {
                // The size is settled first, and the contents are compared with == inside
                // EXPECT_TRUE so that a mismatch does not print megabytes.
                ASSERT_EQ(out.size(), c.image.size()) << c.what;
                EXPECT_TRUE(std::string(reinterpret_cast<char*>(out.data()), out.size()) == c.image) << c.what;
            }
        }
    }
}

TEST(PackedFile, MissingAndOversizedFilesAreUnreadable) {
    TempDir dir;
    ByteBuffer out;
    std::string log = capture_log([&] {
        EXPECT_EQ(int(read_packed_file(dir.file("missing").c_str(), nullptr, out)), int(PackedFileStatus::UNREADABLE));
    });
    EXPECT_NE(log.find("[ERR] Could not open file " + dir.file("missing") + " for reading"), std::string::npos) << log;
    for (bool encrypted : {false, true}) {
        std::string path = dir.file("huge.bin");
        write_file(path, "");
        // One byte over the limit is enough, and resizing an empty file gets there without
        // building the contents in memory.
        std::filesystem::resize_file(path, max_packed_file_size(encrypted) + 1);
        EncryptionKey key{{1, 2, 3, 4, 5, 6, 7, 8}};
        log = capture_log([&] {
            EXPECT_EQ(int(read_packed_file(path.c_str(), encrypted ? &key : nullptr, out)),
                      int(PackedFileStatus::UNREADABLE));
        });
        EXPECT_NE(log.find("larger than any archive can be"), std::string::npos) << log;
    }
    // Four bytes of size plus the largest stream that zlib's bound allows; the encrypted limit is
    // a whole number of 8-byte units.
    EXPECT_EQ(max_packed_file_size(false), 4 + compressBound(MAX_UNPACKED_SIZE));
    EXPECT_EQ(max_packed_file_size(true) % 8, 0u);
}

}  // namespace
