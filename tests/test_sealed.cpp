// The sealed format: passphrase keys, sealed task archives and sealed result
// files, made and read by the real runtime and talvik-pack, and every
// single-bit flip and truncation of small sealed files refused.
#include <gtest/gtest.h>
#include <jansson.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/ByteBuffer.h"
#include "storage/EncryptedArchive.h"
#include "storage/PackedFile.h"
#include "storage/ResultFile.h"
#include "storage/Sealed.h"
#include "storage/VFS.h"
#include "lua/ApplicationLua.h"
#include "tests/support/TestSupport.h"

using namespace talvik;

namespace {

// Two lower-case digits per byte, high half first, so 0x5a becomes "5a" and leading zeros stay.
// The expected strings in the tests are written in the same form, and keys compared as text show
// up readably when a test fails.
std::string hex(const uint8_t* bytes, size_t size) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += DIGITS[bytes[i] >> 4];
        out += DIGITS[bytes[i] & 15];
    }
    return out;
}

// The length is passed on with the pointer, so a zero byte inside the text counts as part of the
// passphrase instead of ending it.
PassphraseKey passphrase_key(const std::string& text) { return key_from_passphrase(text.data(), text.size()); }

// A derivation cheap enough to run for every damaged copy of a file.
constexpr KdfParams SMALL_PARAMS = {4, 1, 1};

// Values computed apart from this code (Python's hashlib.scrypt over the
// SHA-256 of the passphrase's UTF-8 bytes): the same text gives the same
// key on every machine.
TEST(PassphraseKey, IsScryptOfTheDigestOfEveryByte) {
    // The expected text is 80 digits: 64 for the 32 bytes of the cipher key, then 16 for the 8
    // bytes of the check. The test joins the two fields of the derived key in that order before it
    // compares.
    struct Case {
        std::string passphrase;
        uint8_t salt_byte;  // the salt is 0, 1, ... 15 when 0, else 16 of these
        KdfParams params;
        const char* derived;  // the cipher key, then the key check
    };
    // The length 15 has to be given: built from the literal alone, the string would stop at the
    // zero byte and hold 13 bytes, and the "!" after it would go untested. The a-umlaut is spelled
    // as its two UTF-8 bytes, so the source file's encoding has no say in the result.
    const Case cases[] = {
        {std::string("P\xc3\xa4ike ja kuu\0!", 15), 0, DEFAULT_KDF_PARAMS,
         "50aa6b8f5f3f8c6a3baec1f0b6b312d3ed0e3e48bdfe3df3a04d92d8369e2203"
         "4c5d1bc7e6f92cec"},
        {"", 0xff, SMALL_PARAMS,
         "8fbf79c58cb1b60b681a523e07e876e3f42c42fc866b22756228770a1b5e5ffd"
         "bf6543168b55bc28"},
    };
    for (const Case& c : cases) {
        uint8_t salt[SEALED_SALT_SIZE];
        for (size_t i = 0; i < sizeof salt; ++i)
            salt[i] = c.salt_byte ? c.salt_byte : uint8_t(i);
        SealedKey derived;
        ASSERT_TRUE(derive_sealed_key(passphrase_key(c.passphrase), salt, c.params, derived));
        EXPECT_EQ(hex(derived.cipher_key, sizeof derived.cipher_key) + hex(derived.check, sizeof derived.check),
                  c.derived)
            << c.passphrase;
    }
}

// The doubled backslash leaves \0 for Lua to read, which puts a real zero byte into the script's
// string. The texts of a and b differ only after that byte, so a binding that measured the text as
// a C string would give both the same secret; c repeats a to show that the result depends on
// nothing else.
TEST(PassphraseKey, ScriptsGetOneFromEveryByteOfTheText) {
    ScriptHost host;
    ASSERT_TRUE(
        host.run("a = application:key_from_passphrase('sun\\0moon') "
                 "b = application:key_from_passphrase('sun\\0moom') "
                 "c = application:key_from_passphrase('sun\\0moon')"))
        << host.error();
    std::vector<std::string> secrets;
    for (const char* name : {"a", "b", "c"}) {
        // Pushes the global, which the record check then reads at index -1; the pop at the end of
        // the loop body keeps the Lua stack level for the next name.
        lua_getglobal(host.L(), name);
        const PassphraseKey* key = check_record<PassphraseKey>(host.L(), -1, PASSPHRASE_KEY_KIND);
        secrets.push_back(hex(key->secret, sizeof key->secret));
        // A passphrase alone gives the secret. The derivation used for saving depends on a salt as
        // well, so a new key must not claim to hold one.
        EXPECT_FALSE(key->has_save_key);
        lua_pop(host.L(), 1);
    }
    EXPECT_NE(secrets[0], secrets[1]);
    EXPECT_EQ(secrets[0], secrets[2]);
    // Eight bytes: "sun", the zero byte and "moon". The C++ call and the script call must agree on
    // the secret, or files made on one side could not be opened on the other.
    PassphraseKey direct = key_from_passphrase("sun\0moon", 8);
    EXPECT_EQ(secrets[0], hex(direct.secret, sizeof direct.secret));
    EXPECT_EQ(host.eval("return application:key_from_passphrase({})"),
              "error: test:1: bad argument #1 to 'key_from_passphrase' (string expected, got table)");
    // A plain string is not taken in place of a key. The function is fetched with a dot and given
    // application by hand because pcall needs the function itself, and pcall turns the raised
    // error into false.
    EXPECT_EQ(host.eval("return pcall(application.try_chain_vfs_encrypted, application, 'x.bin', 'key')"), "false");
}

// Every parameter a reader takes stays within its memory and work.
TEST(PassphraseKey, ParametersFromAFileAreBounded) {
    // The first number is the base-2 logarithm of scrypt's N, then come r and p. The memory needed
    // is 128 * N * r bytes: {17, 8, 1} takes 128 MiB and is still accepted, {19, 8, 1} takes 512
    // MiB and {25, 1, 1} takes 4 GiB, and both are refused. A zero in any of the three places is
    // refused too.
    EXPECT_TRUE(kdf_params_acceptable(DEFAULT_KDF_PARAMS));
    EXPECT_TRUE(kdf_params_acceptable({17, 8, 1}));  // four times the default
    EXPECT_FALSE(kdf_params_acceptable({0, 8, 1}));
    EXPECT_FALSE(kdf_params_acceptable({15, 0, 1}));
    EXPECT_FALSE(kdf_params_acceptable({15, 8, 0}));
    EXPECT_FALSE(kdf_params_acceptable({19, 8, 1}));    // 512 MiB
    EXPECT_FALSE(kdf_params_acceptable({15, 8, 255}));  // 255 times the work
    EXPECT_FALSE(kdf_params_acceptable({25, 1, 1}));
}

// A task archive sealed by the real talvik-pack, mounted by a script of the
// real runtime with the right passphrase only, and read by list and extract.
TEST(SealedArchive, MountedByAScriptWithTheRightPassphraseOnly) {
    // Both secrets are pasted unescaped between single quotes in the Lua script below, so they
    // must not contain a quote or a backslash.
    const std::string passphrase = "bodiku-lamiso-tarupi salt and all";
    const std::string des_password = "Task+One-77";
    RuntimeFolder folder;
    TempDir work;
    // The file ends in a newline while the script's passphrase has none. The archive still has to
    // open, so this also checks that the line end is not taken as part of the passphrase.
    write_file(work.file("passphrase"), passphrase + "\n");
    write_file(work.file("password"), des_password + "\n");
    make_dirs(work.file("task/sub"));
    write_file(work.file("task/sub/a.json"), R"({"x": "from the task"})");
    // The same folder is packed once in each format, each with its own secret, so the script can
    // try either key on either archive.
    for (const char* mode : {"--sealed", "--encrypt"}) {
        bool sealed = std::string(mode) == "--sealed";
        RunResult packed = run_program({TALVIK_PACK_EXE, "pack", mode, "--password-file",
                                        work.file(sealed ? "passphrase" : "password"), work.file("task"),
                                        folder.file(sealed ? "sealed.bin" : "des.bin")});
        ASSERT_EQ(packed.status, 0) << packed.output;
    }
    std::string sealed_bytes = read_file(folder.file("sealed.bin"));
    EXPECT_EQ(sealed_bytes.compare(0, 8, "TVKSEALA"), 0);
    EXPECT_EQ(sealed_bytes.find("from the task"), std::string::npos);

    // The order of the calls matters. The three failing mounts come first, and have_file after
    // each shows that a refused archive leaves nothing mounted. The sealed archive is popped
    // before the DES one is mounted, so the last load_json can only find its file in the DES
    // archive. The bad passphrase is the good one with a dot added.
    const std::string script = R"(
function setup()
  local good = application:key_from_passphrase(')" +
                               passphrase + R"(')
  local bad = application:key_from_passphrase(')" +
                               passphrase + R"(.')
  local des = application:key_from_password(')" +
                               des_password + R"(')
  local function say(...) local t = {} for i, v in ipairs({...}) do t[i] = tostring(v) end Log.info(table.concat(t, ' ')) end
  say('wrong', application:try_chain_vfs_encrypted('sealed.bin', bad), application:have_file('sub/a.json'))
  say('des key', application:try_chain_vfs_encrypted('sealed.bin', des), application:have_file('sub/a.json'))
  say('on des', application:try_chain_vfs_encrypted('des.bin', good), application:have_file('sub/a.json'))
  say('right', application:try_chain_vfs_encrypted('sealed.bin', good), application:load_json('sub/a.json').x)
  say('pop', application:pop_vfs_chain(), application:have_file('sub/a.json'))
  say('des', application:try_chain_vfs_encrypted('des.bin', des), application:load_json('sub/a.json').x)
end)";
    pack_archive({{"Talvik_main.lua", script}}, folder.file("data_base.bin"));
    RunResult run = folder.run();
    ASSERT_EQ(run.status, 0) << run.output;
    // Each line must appear exactly once. The first word after "lua: " names the step, the next is
    // what the mount or pop returned, and the rest is what the script could then see.
    for (const char* line : {"lua: wrong false false", "lua: des key false false", "lua: on des false false",
                             "lua: right true from the task", "lua: pop true false", "lua: des true from the task"})
        EXPECT_EQ(lines_containing(run.output, line).size(), 1u) << line << "\n" << run.output;
    // The passphrase must not leak into the log, not even by way of the failed attempts.
    EXPECT_EQ(run.output.find(passphrase), std::string::npos);

    // list and extract know the sealed archive by its first bytes.
    RunResult listed =
        run_program({TALVIK_PACK_EXE, "list", folder.file("sealed.bin")}, "", {"TALVIK_PASSWORD=" + passphrase});
    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_NE(listed.output.find("sub/a.json"), std::string::npos) << listed.output;
    // One added letter makes the passphrase wrong. The tool has to find that out before it creates
    // the output folder, which the check on "out" confirms; the extraction after it then starts
    // from a folder that does not exist yet.
    RunResult refused = run_program({TALVIK_PACK_EXE, "extract", folder.file("sealed.bin"), work.file("out")}, "",
                                    {"TALVIK_PASSWORD=" + passphrase + "x"});
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.output.find("wrong passphrase"), std::string::npos) << refused.output;
    EXPECT_FALSE(path_exists(work.file("out")));
    RunResult extracted = run_program({TALVIK_PACK_EXE, "extract", "--password-file", work.file("passphrase"),
                                       folder.file("sealed.bin"), work.file("out")});
    EXPECT_EQ(extracted.status, 0) << extracted.output;
    EXPECT_EQ(read_file(work.file("out/sub/a.json")), R"({"x": "from the task"})");
    // A DES archive is listed with its password as before.
    RunResult des_listed =
        run_program({TALVIK_PACK_EXE, "list", "--password-file", work.file("password"), folder.file("des.bin")});
    EXPECT_EQ(des_listed.status, 0) << des_listed.output;
}

// A short passphrase brings a warning but no failure: the pack still ends with status 0.
// "Aurora+2015" has the 11 characters that the message counts.
TEST(SealedArchive, ShortPassphrasesAreWarnedAboutAndOptionsBelongWhereTheyWork) {
    TempDir work;
    make_dirs(work.file("task"));
    write_file(work.file("task/a.txt"), "a");
    write_file(work.file("short"), "Aurora+2015\n");
    RunResult packed = run_program({TALVIK_PACK_EXE, "pack", "--sealed", "--password-file", work.file("short"),
                                    work.file("task"), work.file("task.bin")});
    EXPECT_EQ(packed.status, 0) << packed.output;
    EXPECT_NE(packed.output.find("a passphrase of 11 characters can be guessed"), std::string::npos) << packed.output;
    // An option given to a command that does not take it is a usage error with status 2, not
    // something to ignore silently. For pack this must happen before the output is written, so
    // x.bin may not exist afterwards.
    RunResult on_list = run_program({TALVIK_PACK_EXE, "list", "--sealed", work.file("task.bin")});
    EXPECT_EQ(on_list.status, 2) << on_list.output;
    RunResult on_pack = run_program({TALVIK_PACK_EXE, "pack", "--passphrase", work.file("task"), work.file("x.bin")});
    EXPECT_EQ(on_pack.status, 2) << on_pack.output;
    EXPECT_FALSE(path_exists(work.file("x.bin")));
}

// The same test seed gives the same bytes; without it, salt and nonce are new.
TEST(SealedArchive, ATestSeedGivesTheSameBytesAndNothingElseDoes) {
    TempDir work;
    make_dirs(work.file("task"));
    write_file(work.file("task/a.txt"), "the same content");
    write_file(work.file("passphrase"), "a passphrase long enough for no warning\n");
    // Packs the same folder with the same passphrase each time, so the output can differ only
    // through the environment passed in or through fresh random values. The status is checked with
    // EXPECT because the ASSERT macros return without a value, which a lambda returning a string
    // does not allow.
    auto pack = [&](const std::string& out, const std::vector<std::string>& env) {
        RunResult packed = run_program({TALVIK_PACK_EXE, "pack", "--sealed", "--password-file", work.file("passphrase"),
                                        work.file("task"), work.file(out)},
                                       "", env);
        EXPECT_EQ(packed.status, 0) << packed.output;
        return read_file(work.file(out));
    };
    std::string seeded = pack("1.bin", {"TALVIK_TEST_SEALED_SEED=cross"});
    EXPECT_EQ(pack("2.bin", {"TALVIK_TEST_SEALED_SEED=cross"}), seeded);
    EXPECT_NE(pack("3.bin", {"TALVIK_TEST_SEALED_SEED=other"}), seeded);
    // Neither run gets a seed. Equal sizes are required first, since the comparisons by offset
    // below make sense only when both files have the same layout.
    std::string a = pack("4.bin", {}), b = pack("5.bin", {});
    ASSERT_EQ(a.size(), b.size());
    // Salt (14..29) and nonce (30..41) differ, so does everything sealed.
    EXPECT_NE(a.substr(14, 16), b.substr(14, 16));
    EXPECT_NE(a.substr(30, 12), b.substr(30, 12));
}

// A sealed archive made in this process under a cheap derivation.
std::string small_sealed_archive(const PassphraseKey& key) {
    // Builds a plain image in memory, then seals it in place. Sealing gets only the image and the
    // derived key, so the salt and parameters a reader needs to derive the key again have to
    // travel inside that key.
    VFS vfs;
    EXPECT_TRUE(vfs.add_entry("a.txt", "alpha", 5));
    EXPECT_TRUE(vfs.add_entry("b/c.txt", "gamma", 5));
    ByteBuffer image;
    EXPECT_TRUE(vfs.write_image(image));
    // The first byte is 7 and the other fifteen are zero. A fixed salt is enough here, because the
    // tests look at damage and not at randomness.
    uint8_t salt[SEALED_SALT_SIZE] = {7};
    SealedKey derived;
    EXPECT_TRUE(derive_sealed_key(key, salt, SMALL_PARAMS, derived));
    EXPECT_TRUE(seal_archive_image(image, derived));
    return std::string(reinterpret_cast<const char*>(image.data()), image.size());
}

// The table of damage: one run per bit and per length, none accepted. The
// digest tells every such change from a wrong passphrase.
TEST(SealedArchive, EveryBitFlipAndEveryTruncationIsRefused) {
    const PassphraseKey key = passphrase_key("damage table");
    const std::string good = small_sealed_archive(key);
    TempDir dir;
    const std::string path = dir.file("task.bin");
    // Each call overwrites the same file and reads it back through the real file reader. The log
    // is captured so that the many refusals do not flood the test output.
    auto status_of = [&](const std::string& bytes, const PassphraseKey& with) {
        write_file(path, bytes);
        ByteBuffer image;
        PackedFileStatus status = PackedFileStatus::OK;
        capture_log([&] { status = read_sealed_file(path.c_str(), with, image); });
        return status;
    };
    // The undamaged file has to open, or the refusals below would prove nothing. The near miss,
    // with only the case of the last letter changed, must be told apart as a wrong key.
    ASSERT_EQ(status_of(good, key), PackedFileStatus::OK);
    EXPECT_EQ(status_of(good, passphrase_key("damage tablE")), PackedFileStatus::WRONG_KEY);
    int accepted = 0, not_damaged = 0, tried = 0;
    // Bit 19, for example, is byte 2 with mask 1 << 3. Some flips hit the stored salt and so lead
    // to another derived key; these too must be reported as damage and not as a wrong passphrase,
    // which is why not_damaged counts any status but DAMAGED.
    for (size_t bit = 0; bit < good.size() * 8; ++bit, ++tried) {
        std::string bad = good;
        bad[bit / 8] = char(bad[bit / 8] ^ (1 << (bit % 8)));
        PackedFileStatus status = status_of(bad, key);
        accepted += status == PackedFileStatus::OK;
        not_damaged += status != PackedFileStatus::DAMAGED;
    }
    // Starts with the empty file and stops one byte short of the full length, which is the good
    // file itself.
    for (size_t length = 0; length < good.size(); ++length, ++tried) {
        PackedFileStatus status = status_of(good.substr(0, length), key);
        accepted += status == PackedFileStatus::OK;
        not_damaged += status != PackedFileStatus::DAMAGED;
    }
    // The loops count instead of checking each case, so a fault gives one line with a total and
    // not thousands of failures.
    EXPECT_EQ(accepted, 0) << "of " << tried;
    EXPECT_EQ(not_damaged, 0) << "of " << tried;
    // Guards against loops that ran over almost nothing. A file of n bytes gives 8n flips and n
    // truncations, so 9n must exceed 1000, which needs at least 112 bytes.
    EXPECT_GT(tried, 1000);
    // A DES key never opens it, nor does the plain reader.
    ByteBuffer image;
    EncryptionKey des = key_from_password("Task+One-77");
    // The last truncation left a cut copy at this path, so the good file is written again;
    // otherwise the refusals below could come from the damage instead of the key.
    write_file(path, good);
    capture_log([&] {
        EXPECT_EQ(read_packed_file(path.c_str(), &des, image), PackedFileStatus::DAMAGED);
        EXPECT_EQ(read_packed_file(path.c_str(), nullptr, image), PackedFileStatus::DAMAGED);
    });
}

// A saved result file under a cheap derivation.
std::string small_sealed_result(PassphraseKey& key, const std::string& dir, const std::string& label) {
    // The derivation is prepared by hand and stored in the caller's key, which is therefore
    // changed by this call. The flag has to be set with it, since it is what marks save_key as
    // filled in.
    uint8_t salt[SEALED_SALT_SIZE] = {9};
    EXPECT_TRUE(derive_sealed_key(key, salt, SMALL_PARAMS, key.save_key));
    key.has_save_key = true;
    const char* dirs[] = {dir.c_str()};
    const std::string data = "answers: 4, 2";
    // Returns the bare file name, or an empty string on failure, so the folder is put in front
    // before reading. The arguments "SR" and 2 are the key name and its length.
    std::string name = save_sealed_result_file(data.data(), uint32_t(data.size()), dirs, 1, label.data(),
                                               uint32_t(label.size()), key, "SR", 2);
    EXPECT_NE(name, "");
    return name.empty() ? "" : read_file(dir + PATH_SEPARATOR + name);
}

// Reads in two steps, as the header must be parsed before the payload can be opened with what it
// holds. A header that fails ends the call with its own status, and data is written only on full
// success. The derived key belongs to the caller and is passed by reference, so it can be handed
// to several reads in a row.
ResultReadStatus read_sealed(const std::string& bytes, const PassphraseKey& key, SealedKey& derived,
                             std::string* data = nullptr) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
    ResultFileHeader header;
    SealedHeader sealed;
    ResultReadStatus status = parse_sealed_result_header(p, uint32_t(bytes.size()), &header, &sealed);
    if (status != ResultReadStatus::OK)
        return status;
    ByteBuffer out;
    status = read_sealed_result_payload(header, sealed, key, derived, out);
    if (status == ResultReadStatus::OK && data)
        data->assign(reinterpret_cast<const char*>(out.data()), out.size());
    return status;
}

TEST(SealedResultFile, EveryBitFlipAndEveryTruncationIsADamagedFile) {
    PassphraseKey key = passphrase_key("results of the day");
    TempDir dir;
    const std::string good = small_sealed_result(key, dir.path(), "label-3");
    SealedKey derived = {};
    std::string data;
    ASSERT_EQ(read_sealed(good, key, derived, &data), ResultReadStatus::OK);
    EXPECT_EQ(data, "answers: 4, 2");
    SealedKey other = {};
    // The wrong passphrase gets a derived key of its own, so the one left from reading the good
    // file goes unmixed into the loops below.
    EXPECT_EQ(read_sealed(good, passphrase_key("results of the dax"), other), ResultReadStatus::WRONG_KEY);
    int accepted = 0, not_damaged = 0, tried = 0;
    // Key name, year and label stand unencrypted in the file, yet a flip there must be caught just
    // like one in the encrypted data.
    for (size_t bit = 0; bit < good.size() * 8; ++bit, ++tried) {
        std::string bad = good;
        bad[bit / 8] = char(bad[bit / 8] ^ (1 << (bit % 8)));
        ResultReadStatus status = ResultReadStatus::OK;
        capture_log([&] { status = read_sealed(bad, key, derived); });
        accepted += status == ResultReadStatus::OK;
        not_damaged += status != ResultReadStatus::DAMAGED;
    }
    // No bytes at all is an interrupted save; every other length is damage.
    for (size_t length = 1; length < good.size(); ++length, ++tried) {
        ResultReadStatus status = read_sealed(good.substr(0, length), key, derived);
        accepted += status == ResultReadStatus::OK;
        not_damaged += status != ResultReadStatus::DAMAGED;
    }
    EXPECT_EQ(read_sealed("", key, derived), ResultReadStatus::EMPTY);
    EXPECT_EQ(accepted, 0) << "of " << tried;
    EXPECT_EQ(not_damaged, 0) << "of " << tried;
    EXPECT_GT(tried, 1000);
}

// Picks out the lines that start with "{" and skips other output, such as messages. The caller
// owns the returned objects and must release each with json_decref. A line that does not parse
// leaves a null entry, so it still counts as a line, and its members then read as empty.
std::vector<json_t*> parse_lines(const std::string& output) {
    std::vector<json_t*> objects;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        // On a last line without a newline, end is npos and the length comes out huge; substr cuts
        // it to what is left of the text.
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line[0] == '{')
            objects.push_back(json_loads(line.c_str(), 0, nullptr));
        start = end == std::string::npos ? output.size() : end + 1;
    }
    return objects;
}

// A missing member and one that is not a string both read as empty, so a row that failed can be
// compared with "" for its data. The value is borrowed from the object and copied into the result,
// which stays valid after the object is released.
std::string member(json_t* object, const char* name) {
    json_t* value = json_object_get(object, name);
    return json_is_string(value) ? json_string_value(value) : "";
}

// Saved by a script of the real runtime, beside a DES one, into two
// folders under the names DES files get; read back by talvik-pack in one
// run that names each file's kind.
TEST(SealedResultFile, SavedByScriptsAndReadWithDesFilesInOneRun) {
    RuntimeFolder folder;
    TempDir out1, out2, work;
    const std::string passphrase = "nuvaki-ribosa results passphrase";
    // The first two saves share label and key, so their names collide and the second must get a
    // suffix instead of replacing the first. The last save has a key name of one letter where two
    // are needed, and pcall turns the error into false.
    const std::string script = R"(
function setup()
  local sealed = application:key_from_passphrase()" +
                               lua_string(passphrase) + R"()
  local des = application:key_from_password('Task+One-77')
  local dirs = {)" + lua_string(out1.path()) +
                               ", " + lua_string(out2.path()) + R"(}
  Log.info('first ' .. application:save_results('sealed one', dirs, 'label-3', sealed, 'SE'))
  Log.info('second ' .. application:save_results('sealed two', dirs, 'label-3', sealed, 'SE'))
  Log.info('des ' .. application:save_results('des one', dirs, 'label-4', des, 'DE'))
  Log.info('bad ' .. tostring(pcall(application.save_results, application, 'x', dirs, 'l', sealed, 'S')))
end)";
    pack_archive({{"Talvik_main.lua", script}}, folder.file("data_base.bin"));
    RunResult run = folder.run();
    ASSERT_EQ(run.status, 0) << run.output;
    // The names are those of DES files: the CRC-32 of the label.
    const std::string first = "Result_2015_23ef0fb1.tvk", second = "Result_2015_23ef0fb1-1.tvk";
    EXPECT_EQ(lines_containing(run.output, "lua: first " + first).size(), 1u) << run.output;
    EXPECT_EQ(lines_containing(run.output, "lua: second " + second).size(), 1u) << run.output;
    EXPECT_EQ(lines_containing(run.output, "lua: bad false").size(), 1u) << run.output;
    // One save puts the same bytes into both folders; sealing separately for each would give
    // different nonces and fail here.
    std::string bytes = read_file(out1.file(first));
    ASSERT_EQ(bytes, read_file(out2.file(first)));
    // Key name, year and label are readable without the key.
    EXPECT_EQ(bytes.compare(0, 8, "TVKSEALR"), 0);
    // The length 14 is given so that the zero byte ending the label is compared too.
    EXPECT_EQ(bytes.compare(50, 14, std::string("SE2015label-3\0", 14)), 0);
    // One save derives once: the two files share the salt, not the nonce.
    std::string other = read_file(out1.file(second));
    EXPECT_EQ(bytes.substr(14, 16), other.substr(14, 16));
    EXPECT_NE(bytes.substr(30, 12), other.substr(30, 12));

    // The label of a sealed file cannot be changed unseen.
    std::string relabelled = bytes;
    relabelled[55] = 'm';
    write_file(work.file("relabelled.tvk"), relabelled);
    // One line per key: the two-letter name, a space, then the secret. A single file thus serves
    // sealed and DES results, and the name stored in each result picks its line.
    write_file(work.file("passwords"), "SE " + passphrase + "\nDE Task+One-77\n");
    RunResult read =
        run_program({TALVIK_PACK_EXE, "results", "--passwords", work.file("passwords"), out1.file(first),
                     out1.file(second), out1.file("Result_2015_bd8b9a12.tvk"), work.file("relabelled.tvk")});
    // One damaged file makes the whole run end with 1, but the other three must still be read and
    // reported.
    EXPECT_EQ(read.status, 1) << read.output;
    std::vector<json_t*> lines = parse_lines(read.output);
    ASSERT_EQ(lines.size(), 4u) << read.output;
    const char* formats[] = {"sealed", "sealed", "des", "sealed"};
    const char* data[] = {"sealed one", "sealed two", "des one", ""};
    // The rows come in the order of the files on the command line, so the index ties each one to
    // its expected format and data.
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(member(lines[i], "format"), formats[i]) << read.output;
        EXPECT_EQ(member(lines[i], "data"), data[i]) << read.output;
    }
    EXPECT_EQ(member(lines[0], "key_name"), "SE");
    EXPECT_EQ(member(lines[0], "year"), "2015");
    EXPECT_EQ(member(lines[0], "label"), "label-3");
    EXPECT_EQ(member(lines[3], "error"), "damaged file") << read.output;
    for (json_t* line : lines)
        json_decref(line);

    // Replaces the password file, leaving only the SE line with a "!" added to its passphrase. An
    // intact file with the wrong secret has to be reported as a wrong password and not as damage.
    write_file(work.file("passwords"), "SE " + passphrase + "!\n");
    RunResult wrong =
        run_program({TALVIK_PACK_EXE, "results", "--passwords", work.file("passwords"), out1.file(first)});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.output.find("\"error\":\"wrong password\""), std::string::npos) << wrong.output;
}

// A syllable is one of 16 consonants and one of 4 vowels, which is 4 + 2 = 6 bits. Six groups of
// three syllables make 18, and 18 * 6 = 108.
TEST(PackToolPassphrase, HasOneHundredAndEightRandomBitsInSyllables) {
    std::set<std::string> seen;
    const std::regex shape("([bdfghjklmnprstvz][aiou]){3}(-([bdfghjklmnprstvz][aiou]){3}){5}\n");
    std::set<char> letters;
    for (int i = 0; i < 20; ++i) {
        RunResult made = run_program({TALVIK_PACK_EXE, "password", "--passphrase"});
        ASSERT_EQ(made.status, 0) << made.output;
        EXPECT_TRUE(std::regex_match(made.output, shape)) << made.output;
        seen.insert(made.output);
        // Collects each character used over the 20 runs. They draw 360 consonants in all, so with
        // even draws the chance of missing one of the 16 is about one in a billion, and the count
        // below does not fail by bad luck.
        letters.insert(made.output.begin(), made.output.end());
    }
    EXPECT_EQ(seen.size(), 20u);
    // 16 consonants, 4 vowels, "-" and the line end: all of them used.
    EXPECT_EQ(letters.size(), 22u);
}

}  // namespace
