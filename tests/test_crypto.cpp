// Keys from passwords and DES-CBC over byte buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lua/ApplicationLua.h"
#include "base/ByteBuffer.h"
#include "base/ContestConfig.h"
#include "storage/EncryptionKey.h"
#include "tests/support/TestSupport.h"
#include "tests/test_crypto_support.h"

using namespace talvik;

namespace {

// Tests encryption from the bottom up: a password becomes an 8-byte key, a ByteBuffer is encrypted
// and decrypted in place with such a key, and archives made by the real pack program are opened
// with right and wrong passwords. Passwords are mostly given as lists of 6-bit values that
// password_of() turns into characters, so the expected bits can be worked out by hand. The small
// helpers copy keys and buffers into vectors, which the test macros can compare and print. The
// archive tests run the real programs as separate processes and judge them by exit status, output
// and files.
std::vector<uint8_t> key_bytes(const std::string& password) {
    EncryptionKey key = key_from_password(password.c_str());
    return std::vector<uint8_t>(key.bytes, key.bytes + 8);
}

std::vector<uint8_t> bytes_of(const ByteBuffer& buffer) {
    return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

// The vector must hold at least 8 bytes, since 8 are copied whatever its size. This allows raw
// keys that need not come from a password.
EncryptionKey make_key(std::vector<uint8_t> bytes) {
    EncryptionKey key;
    std::memcpy(key.bytes, bytes.data(), 8);
    return key;
}

// Each character adds six bits to a stream that fills the key from its top bit down. Ten
// characters give 60 of the 64 bits, the eleventh gives its upper four, and later characters
// change nothing.
TEST(KeyFromPassword, PacksSixBitValuesMostSignificantFirst) {
    struct Case {
        std::vector<int> values;
        std::vector<uint8_t> key;
    };
    const std::vector<uint8_t> ones = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::vector<int> ten_63(10, 63);
    // Works on a copy of the ten values, so every case starts again from sixty one bits.
    auto with = [&](std::vector<int> tail) {
        std::vector<int> v = ten_63;
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    };
    // The values 48 (110000) and 51 (110011) differ only in their lowest two bits, which fall
    // beyond bit 64, so both end the key in FC.
    const Case cases[] = {
        {{}, {0, 0, 0, 0, 0, 0, 0, 0}},
        // 111111 00: the first value fills the top six bits of byte 0.
        {{63}, {0xFC, 0, 0, 0, 0, 0, 0, 0}},
        // 000001 000010 000011 000100: four characters fill three bytes.
        {{1, 2, 3, 4}, {0x04, 0x20, 0xC4, 0, 0, 0, 0, 0}},
        // 000101 001010 010100 101000 | 111110 000000 000001 100001
        {{5, 10, 20, 40, 62, 0, 1, 33}, {0x14, 0xA5, 0x28, 0xF8, 0x00, 0x61, 0, 0}},
        // Sixty ones, then the upper four bits of the eleventh value (1100).
        {with({48}), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC}},
        {with({51}), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC}},
        {with({48, 63}), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC}},
        {with({63}), ones},
        {with({63, 0, 17, 42}), ones},
    };
    for (const Case& c : cases)
        EXPECT_EQ(key_bytes(password_of(c.values)), c.key) << password_of(c.values);
}

TEST(KeyFromPassword, BytesOutsideTheAlphabetCountAsValueZero) {
    std::string zero = password_of({0});
    // A character outside the alphabet still takes up six bits, so the values 5 and 9 behind it
    // keep their places in the key. The byte \xff is negative where char is signed, which a lookup
    // by plain char has to allow for.
    for (const char* outside : {" ", "\x01", "\xff", "\"", "\\"}) {
        // Guards the premise: for a character inside the alphabet the comparison below would not
        // test the rule.
        ASSERT_FALSE(in_password_alphabet(outside[0]));
        EXPECT_EQ(key_bytes(std::string(outside) + password_of({5, 9})), key_bytes(zero + password_of({5, 9})));
    }
}

TEST(KeyFromPassword, ScriptsGetAnEightByteKeyObject) {
    ScriptHost host;
    // The doubled backslash puts a \0 escape in the Lua source, so the second password has a zero
    // byte in the middle. Its key is then expected to come from the two characters before that
    // byte.
    ASSERT_TRUE(host.run("k = application:key_from_password('" + password_of({1, 2, 3, 4}) +
                         "') z = application:key_from_password('" + password_of({1, 2}) + "\\0" + password_of({3, 4}) +
                         "')"))
        << host.error();
    for (const char* name : {"k", "z"}) {
        lua_getglobal(host.L(), name);
        // The record is the 8 key bytes, after the object system's header.
        ASSERT_EQ(lua_rawlen(host.L(), -1), sizeof(RecordHeader) + 8u);
        const EncryptionKey* key = check_record<EncryptionKey>(host.L(), -1, ENCRYPTION_KEY_KIND);
        EXPECT_EQ(std::vector<uint8_t>(key->bytes, key->bytes + 8),
                  key_bytes(std::string(name) == "k" ? password_of({1, 2, 3, 4}) : password_of({1, 2})));
        // Takes the key object off the Lua stack again, so that each round starts at the same
        // height.
        lua_pop(host.L(), 1);
    }
    EXPECT_EQ(host.eval("return getmetatable(k).__index == getmetatable(k)"), "true");
    // eval() gives a raised error back as text starting with "error: ", so the message can be
    // compared like a result.
    EXPECT_EQ(host.eval("return application:key_from_password({})"),
              "error: test:1: bad argument #1 to 'key_from_password' (string expected, got table)");
}

// The classic single-block DES example: key 133457799BBCDFF1 turns
// 0123456789ABCDEF into 85E813540F0AB405. CBC mixes the vector into the
// first block, so the plaintext given is the example's XOR FIXED_IV.
TEST(Des, MatchesThePublishedExample) {
    const uint8_t plain[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const std::vector<uint8_t> cipher = {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05};
    EncryptionKey key = make_key({0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1});
    uint8_t input[8];
    for (int i = 0; i < 8; ++i)
        input[i] = plain[i] ^ FIXED_IV[i];
    ByteBuffer buffer;
    buffer.assign(input, 8);
    // A full block gets no extra padding block: 8 bytes go in and 8 come out, so the buffer can be
    // compared with the single published block.
    ASSERT_TRUE(buffer.encrypt(key));
    EXPECT_EQ(bytes_of(buffer), cipher);
    ASSERT_TRUE(buffer.decrypt(key));
    EXPECT_EQ(bytes_of(buffer), std::vector<uint8_t>(input, input + 8));
}

TEST(Des, DecryptUndoesEncryptUpToTheZeroPadding) {
    EncryptionKey key = key_from_password(password_of({7, 30, 12, 55, 3, 41}).c_str());
    // The lengths lie on both sides of the 8-byte block limit, with an empty buffer at one end and
    // several blocks at the other. An empty buffer is encrypted successfully and stays empty.
    for (uint32_t length : {0u, 1u, 7u, 8u, 9u, 100u}) {
        std::vector<uint8_t> plain(length);
        for (uint32_t i = 0; i < length; ++i)
            plain[i] = uint8_t(i * 37 + 11);
        ByteBuffer buffer;
        buffer.assign(plain.data(), length);
        ASSERT_TRUE(buffer.encrypt(key)) << length;
        // Rounds up to whole blocks: 9 gives 16 / 8 * 8 = 16, 8 stays 8 and 0 stays 0.
        uint32_t padded = (length + 7) / 8 * 8;
        ASSERT_EQ(buffer.size(), padded) << length;
        // The comparison reads 8 bytes of the plaintext, which the shorter cases do not have.
        if (length >= 8) {
            EXPECT_NE(std::memcmp(buffer.data(), plain.data(), 8), 0) << length;
        }
        ASSERT_TRUE(buffer.decrypt(key)) << length;
        // The original length is not stored, so decrypting leaves the zero padding in place.
        // Whoever needs the exact length has to keep it elsewhere.
        std::vector<uint8_t> expected = plain;
        expected.resize(padded, 0);
        EXPECT_EQ(bytes_of(buffer), expected) << length;
    }
}

TEST(Des, KeysDifferingInParityBitsAreTheSameKey) {
    std::vector<uint8_t> base = key_bytes(password_of({9, 18, 27, 36, 45, 54, 63, 1, 2, 3}));
    std::vector<uint8_t> flipped = base;
    // DES ignores the lowest bit of each key byte, which is meant for parity. Flipping it in all
    // eight bytes gives a different byte string but the same cipher.
    for (uint8_t& b : flipped)
        b ^= 0x01;
    const char text[] = "the same text under both keys";
    ByteBuffer a, b;
    // sizeof counts the terminating zero too, so it is encrypted with the text. The last check
    // relies on that when it reads the decrypted buffer as a C string.
    a.assign(text, sizeof text);
    b.assign(text, sizeof text);
    ASSERT_TRUE(a.encrypt(make_key(base)));
    ASSERT_TRUE(b.encrypt(make_key(flipped)));
    EXPECT_EQ(bytes_of(a), bytes_of(b));
    ASSERT_TRUE(a.decrypt(make_key(flipped)));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.data())), text);
}

TEST(Des, RefusesWeakKeysAndPartialBlocks) {
    struct Case {
        const char* what;
        std::vector<uint8_t> key;
    };
    // Weak and semi-weak keys are values for which DES undoes itself, alone or with a partner key.
    // FF in every byte is the weak key FE in every byte with the parity bits set, so the refusal
    // has to disregard parity.
    const Case weak[] = {
        {"the empty password", key_bytes("")},
        {"all ones", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"weak E0E0E0E0F1F1F1F1", {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1}},
        {"semi-weak 01FE01FE01FE01FE", {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE}},
    };
    for (const Case& c : weak) {
        // Both directions must refuse the key, log the failure once and leave the buffer as it
        // was.
        for (bool encrypting : {true, false}) {
            ByteBuffer buffer;
            buffer.assign("12345678", 8);
            std::string log = capture_log([&] {
                EXPECT_FALSE(encrypting ? buffer.encrypt(make_key(c.key)) : buffer.decrypt(make_key(c.key))) << c.what;
            });
            EXPECT_EQ(lines_containing(log, "set_key_checked failed: code -2").size(), 1u) << c.what;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), 8), "12345678") << c.what;
        }
    }
    // Encrypting pads to whole blocks, so 7 bytes cannot be its result. Decrypting refuses them
    // and keeps the size.
    ByteBuffer partial;
    partial.assign("1234567", 7);
    EXPECT_FALSE(partial.decrypt(key_from_password(password_of({1, 2, 3, 4, 5}).c_str())));
    EXPECT_EQ(partial.size(), 7u);
}

}  // namespace

namespace {

// A task archive encrypted by the real talvik-pack and mounted by a script
// of the real runtime.
TEST(EncryptedArchive, MountedByAScriptWithTheRightKeyOnly) {
    const std::string password = password_of({19, 4, 44, 7, 60, 2, 33, 8, 50, 11});
    // Only the last value differs, 11 (001011) against 12 (001100). The three bits that change all
    // reach DES key bits, so the two keys really are different ciphers.
    const std::string wrong = password_of({19, 4, 44, 7, 60, 2, 33, 8, 50, 12});
    RuntimeFolder folder;
    TempDir work;
    write_file(work.file("password"), password + "\n");
    make_dirs(work.file("task/sub"));
    write_file(work.file("task/sub/a.json"), R"({"x": "from the task"})");
    // The base archive below has a file of this name with other contents, so the value the script
    // loads tells which archive was searched first.
    write_file(work.file("task/shared.json"), R"({"from": "task"})");
    RunResult packed = run_program({TALVIK_PACK_EXE, "pack", "--password-file", work.file("password"),
                                    work.file("task"), folder.file("task1.bin")});
    ASSERT_EQ(packed.status, 0) << packed.output;
    EXPECT_EQ(read_file(folder.file("task1.bin")).size() % 8, 0u);
    // An archive that was never encrypted must be refused too, even with a good key.
    pack_archive({{"x.txt", "plain"}}, folder.file("plain.bin"));

    // The failing mounts come first. The pop_vfs_chain() after the wrong key and after the plain
    // archive returns false, which shows that a failed attempt leaves nothing mounted. After the
    // right key one pop succeeds and a second does not. A wrong or weak key gives false, but a
    // file that does not exist raises, hence the pcall.
    const std::string script = R"(
function setup()
  local good = application:key_from_password(')" +
                               password + R"(')
  local bad = application:key_from_password(')" +
                               wrong + R"(')
  local function say(...) local t = {} for i, v in ipairs({...}) do t[i] = tostring(v) end Log.info(table.concat(t, ' ')) end
  say('wrong', application:try_chain_vfs_encrypted('task1.bin', bad), application:have_file('sub/a.json'), application:pop_vfs_chain())
  say('weak', application:try_chain_vfs_encrypted('task1.bin', application:key_from_password('')))
  say('plain', application:try_chain_vfs_encrypted('plain.bin', good), application:pop_vfs_chain())
  say('right', application:try_chain_vfs_encrypted('task1.bin', good), application:load_json('sub/a.json').x)
  say('shadow', application:load_json('shared.json').from)
  say('pop', application:pop_vfs_chain(), application:have_file('sub/a.json'), application:pop_vfs_chain())
  say('missing', pcall(application.try_chain_vfs_encrypted, application, 'missing.bin', good))
  say('available', application:is_data_file_available('task1.bin'), application:is_data_file_available('missing.bin'))
end)";
    pack_archive({{"Talvik_main.lua", script}, {"shared.json", R"({"from": "base"})"}}, folder.file("data_base.bin"));
    RunResult run = folder.run();
    ASSERT_EQ(run.status, 0) << run.output;
    // In these lines "shadow base" means that a mounted archive does not replace a file the base
    // archive already has.
    const char* expected[] = {
        "lua: wrong false false false",
        "lua: weak false",
        "lua: plain false false",
        "lua: right true from the task",
        "lua: shadow base",
        "lua: pop true false false",
        "lua: missing false Could not read file missing.bin",
        "lua: available true false",
    };
    for (const char* line : expected)
        EXPECT_EQ(lines_containing(run.output, line).size(), 1u) << line << "\n" << run.output;
    // The log gives the full path that was tried, while the error the script sees names only the
    // file it asked for.
    EXPECT_EQ(lines_containing(run.output, "Could not open file " + folder.file("missing.bin") + " for reading").size(),
              1u)
        << run.output;
    // The password never reaches the log.
    EXPECT_EQ(run.output.find(password), std::string::npos);

    RunResult listed = run_program({TALVIK_PACK_EXE, "list", "--encrypt", folder.file("task1.bin")}, "",
                                   {"TALVIK_PASSWORD=" + password});
    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_NE(listed.output.find("sub/a.json"), std::string::npos) << listed.output;
    RunResult refused =
        run_program({TALVIK_PACK_EXE, "extract", "--encrypt", folder.file("task1.bin"), work.file("out")}, "",
                    {"TALVIK_PASSWORD=" + wrong});
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.output.find("wrong password"), std::string::npos) << refused.output;
    // Uses the same output folder as the refused attempt, so that failure must not keep a later
    // extraction from working.
    RunResult extracted = run_program({TALVIK_PACK_EXE, "extract", "--password-file", work.file("password"),
                                       folder.file("task1.bin"), work.file("out")});
    EXPECT_EQ(extracted.status, 0) << extracted.output;
    EXPECT_EQ(read_file(work.file("out/sub/a.json")), R"({"x": "from the task"})");
}

// The bits docs/archives-and-results.md says count are those that reach a DES key bit.
TEST(KeyFromPassword, CountedBitsAreTheFiftySixDesUses) {
    // Key bits 7, 15, 23 and so on, counted from 0, are parity. The second character covers bits 6
    // to 11, so its second bit, worth 16, does not count. In the eleventh, bits 60 to 62 count,
    // bit 63 is parity and the last two lie beyond the key. The twelfth adds nothing. The sum is
    // 21 + 21 + 11 + 3 = 56.
    const unsigned documented[] = {63,     63 - 16, 63 - 4, 63 - 1,  63,          63 - 16,
                                   63 - 4, 63 - 1,  63,     63 - 16, 32 | 16 | 8, 0};
    int total = 0;
    for (int i = 0; i < PASSWORD_MAX_CHARS; ++i) {
        EXPECT_EQ(counted_password_bits(i), documented[i]) << "character " << i + 1;
        total += __builtin_popcount(counted_password_bits(i));
    }
    EXPECT_EQ(total, 56);
    // Flipping a bit that does not count leaves the key's DES-used bits alone.
    for (int i = 0; i < PASSWORD_KEY_CHARS; ++i)
        for (unsigned bit = 1; bit < 64; bit <<= 1) {
            // Needs a value for each of the PASSWORD_KEY_CHARS positions, as the loop variable
            // indexes it directly.
            std::vector<int> base = {21, 40, 3, 57, 12, 33, 8, 61, 26, 45, 52};
            std::vector<int> flipped = base;
            // The flipped bit is below 64, so the result is still a 6-bit value with a character
            // of its own.
            flipped[size_t(i)] = int(unsigned(base[size_t(i)]) ^ bit);
            std::vector<uint8_t> a = key_bytes(password_of(base)), b = key_bytes(password_of(flipped));
            // Setting the lowest bit on both sides hides parity differences. Flipping 16 in the
            // second value turns 40 into 56 and key byte 0 from 56 to 57 in hex, which counts as
            // the same key.
            bool same_for_des = true;
            for (int k = 0; k < 8; ++k)
                same_for_des = same_for_des && (a[size_t(k)] | 1) == (b[size_t(k)] | 1);
            EXPECT_EQ(same_for_des, (counted_password_bits(i) & bit) == 0) << "character " << i + 1 << " bit " << bit;
        }
}

// Passwords that differ only in bits that do not count open each other's
// archives; one counted bit apart, they do not.
TEST(EncryptedArchive, PasswordsEqualInCountedBitsOpenEachOthersArchives) {
    // "Task+One-77", "Task+One-78" and "Task+One-7w" with the default alphabet.
    const std::vector<int> task = {19, 26, 44, 36, 62, 14, 39, 30, 63, 59};
    auto with_last = [&](int value) {
        std::vector<int> v = task;
        v.push_back(value);
        return password_of(v);
    };
    TempDir work;
    make_dirs(work.file("task"));
    write_file(work.file("task/a.txt"), "secret");
    RunResult packed = run_program({TALVIK_PACK_EXE, "pack", "--encrypt", work.file("task"), work.file("t.bin")}, "",
                                   {"TALVIK_PASSWORD=" + with_last(59)});
    ASSERT_EQ(packed.status, 0) << packed.output;
    // Only the upper three bits of the eleventh value count. They are 111 for 56 to 63, so 59, 60,
    // 63 and 56 open the archive, while 48 (110000) and 55 (110111) have 110 there and do not.
    struct Case {
        int last;
        bool opens;
    } cases[] = {{59, true}, {60, true}, {63, true}, {56, true}, {48, false}, {55, false}};
    for (const Case& c : cases) {
        RunResult listed = run_program({TALVIK_PACK_EXE, "list", "--encrypt", work.file("t.bin")}, "",
                                       {"TALVIK_PASSWORD=" + with_last(c.last)});
        EXPECT_EQ(listed.status == 0, c.opens) << with_last(c.last) << "\n" << listed.output;
    }
}

TEST(EncryptedArchive, PackRefusesWeakPasswordsAndPasswordsOnTheCommandLine) {
    TempDir work;
    make_dirs(work.file("task"));
    write_file(work.file("task/a.txt"), "a");
    write_file(work.file("empty"), "\n");
    // Each case is the argument list after the program name, the extra environment and a part of
    // the message expected. The file "none" is not created, which makes the last case a read
    // failure.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        const char* message;
    } cases[] = {
        {{"pack", "--password-file", work.file("empty"), work.file("task"), work.file("x.bin")}, {}, "weak DES key"},
        {{"pack", "--encrypt", work.file("task"), work.file("x.bin")}, {"TALVIK_PASSWORD="}, "weak DES key"},
        {{"pack", "--password=abc", work.file("task"), work.file("x.bin")}, {}, "never taken from the command line"},
        {{"pack", "--password-file", work.file("none"), work.file("task"), work.file("x.bin")},
         {},
         "cannot read password file"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {TALVIK_PACK_EXE};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult run = run_program(argv, "", c.env);
        EXPECT_NE(run.status, 0) << c.message;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        // A refused run must leave no output file behind. The cases share this path, so one left
        // by an earlier case would also fail the later ones.
        EXPECT_FALSE(path_exists(work.file("x.bin"))) << c.message;
    }
}

}  // namespace
