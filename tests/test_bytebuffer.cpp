/*
 * Tests packing, unpacking, checksums and file reading of ByteBuffer. The packed form they build
 * and check is a four-byte little-endian length followed by a zlib stream. container() makes such
 * bytes with zlib directly, so the declared length can disagree with the payload, and
 * decompress_bytes() runs them through a buffer and hands back the result with what the buffer
 * then holds.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

#include "base/ByteBuffer.h"
#include "tests/support/TestSupport.h"

using namespace talvik;

namespace {

std::string as_string(const ByteBuffer& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

// A container with a chosen prefix over the zlib stream of payload.
std::string container(uint32_t declared, const std::string& payload, const std::string& tail = "") {
    // len goes in as the room available and comes back as the bytes written, so the stream is cut
    // to it afterwards.
    uLongf len = compressBound(payload.size());
    std::string stream(len, '\0');
    compress2(reinterpret_cast<Bytef*>(&stream[0]), &len, reinterpret_cast<const Bytef*>(payload.data()),
              payload.size(), 9);
    stream.resize(len);
    uint8_t prefix[4];
    write_u32_le(prefix, declared);
    return std::string(reinterpret_cast<char*>(prefix), 4) + stream + tail;
}

bool decompress_bytes(const std::string& bytes, std::string* out) {
    ByteBuffer b;
    b.assign(bytes.data(), uint32_t(bytes.size()));
    bool ok = b.decompress();
    *out = as_string(b);
    return ok;
}

TEST(ByteBuffer, PackUnpackRoundTrip) {
    for (std::string payload : {std::string("a"), std::string(100000, 'x'), std::string("\0\1\2\3", 4)}) {
        ByteBuffer b;
        b.assign(payload.data(), uint32_t(payload.size()));
        // compress() returns the unpacked size, not the packed one: 100000 for the run of x.
        EXPECT_EQ(b.compress(), int32_t(payload.size()));
        EXPECT_EQ(read_u32_le(b.data()), payload.size());
        ASSERT_TRUE(b.decompress());
        EXPECT_EQ(as_string(b), payload);
    }
}

TEST(ByteBuffer, EmptyBufferPacksButItsContainerIsRefused) {
    ByteBuffer b;
    EXPECT_EQ(b.compress(), 0);
    EXPECT_GT(b.size(), 4u);
    EXPECT_EQ(read_u32_le(b.data()), 0u);
    std::string packed = as_string(b);
    // The declared zero is what unpacking refuses, so an empty buffer does not survive a round
    // trip.
    EXPECT_FALSE(b.decompress());
    EXPECT_EQ(as_string(b), packed);  // unchanged on failure
}

TEST(ByteBuffer, ContainerCases) {
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
        std::string expected;
    } cases[] = {
        {"declared longer than the stream", container(10, "abcdef"), true, "abcdef"},
        {"declared shorter than the stream", container(10, "abcdefghijk"), false, ""},
        {"exact length", container(6, "abcdef"), true, "abcdef"},
        {"zero bytes behind the stream", container(6, "abcdef", std::string(7, '\0')), true, "abcdef"},
        {"three bytes", std::string("\1\0\0", 3), false, ""},
        {"prefix only", std::string("\1\0\0\0", 4), false, ""},
        {"declares zero", container(0, "abc"), false, ""},
        {"declares one byte above the limit", container(MAX_UNPACKED_SIZE + 1, "abc"), false, ""},
        {"truncated stream", container(6, "abcdef").substr(0, 9), false, ""},
        {"corrupt stream", container(6, "abcdef").replace(6, 2, "\xff\xff"), false, ""},
    };
    // A refused container must stay in the buffer byte for byte, so out is compared with the input
    // then. In the two damaged cases, substr(0, 9) leaves the prefix and five bytes of stream, and
    // replace(6, 2) overwrites the bytes just behind the two-byte zlib header.
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(decompress_bytes(c.bytes, &out), c.ok) << c.what;
        EXPECT_EQ(out, c.ok ? c.expected : c.bytes) << c.what;
    }
}

// The limit itself is allowed; the payload is just three bytes, since a stream may be shorter than
// declared.
TEST(ByteBuffer, DeclaringExactlyTheLimitIsAttempted) {
    std::string out;
    EXPECT_TRUE(decompress_bytes(container(MAX_UNPACKED_SIZE, "abc"), &out));
    EXPECT_EQ(out, "abc");
}

TEST(ByteBuffer, Crc32) {
    ByteBuffer b;
    EXPECT_EQ(b.crc32(), 0u);
    b.assign("123456789", 9);
    EXPECT_EQ(b.crc32(), 0xCBF43926u);  // the standard check value
}

TEST(ByteBuffer, ReadFile) {
    TempDir dir;
    write_file(dir.file("empty"), "");
    write_file(dir.file("data"), std::string("x\0y", 3));
    ByteBuffer b;
    ASSERT_TRUE(b.read_file(dir.file("data").c_str()));
    EXPECT_EQ(as_string(b), std::string("x\0y", 3));
    // Reading an empty file must also drop the three bytes from the read before.
    ASSERT_TRUE(b.read_file(dir.file("empty").c_str()));
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(b.data(), nullptr);

    std::string missing = dir.file("missing");
    std::string log = capture_log([&] { EXPECT_FALSE(b.read_file(missing.c_str())); });
    EXPECT_NE(log.find("[ERR] Could not open file " + missing + " for reading"), std::string::npos);
}

}  // namespace
