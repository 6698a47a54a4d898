// Result files: saved by scripts of the real runtime into real temporary
// folders and read back with the real talvik-pack.
#include <gtest/gtest.h>
#include <jansson.h>
#include <zlib.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "base/ContestConfig.h"
#include "base/PlatformFailures.h"
#include "storage/ResultFile.h"
#include "tests/support/TestSupport.h"

using namespace talvik;

namespace {

// Builds a password from indexes into PASSWORD_ALPHABET, one character for each value in the order
// given. The indexes are not range-checked, so a value added here must be below the alphabet's
// length.
std::string password_of(const std::vector<int>& values) {
    std::string password;
    for (int v : values)
        password += PASSWORD_ALPHABET[v];
    return password;
}

// Ten indexes give a ten-character password. The repeated 9 gives the same character twice, so a
// password may hold repeats.
const std::string PASSWORD = password_of({3, 14, 15, 9, 26, 53, 58, 9, 7, 32});
const std::string OTHER_PASSWORD = password_of({2, 7, 18, 28, 18, 28, 45, 9, 0, 45});

// A Lua string literal of any bytes.
std::string lua_quote(const std::string& text) {
    // Each byte becomes a backslash and its decimal value, so "A1" is written as "\65\49". Lua
    // reads up to three digits after the backslash, and since the next byte starts with its own
    // backslash, short numbers need no padding. Quotes, newlines and zero bytes get through to the
    // script this way.
    std::string out = "\"";
    // The loop variable is unsigned so that bytes above 127 come out as 128 to 255 and not as
    // negative numbers, which Lua would not accept after a backslash.
    for (unsigned char c : text)
        out += "\\" + std::to_string(unsigned(c));
    return out + "\"";
}

// Works out the expected file name independently of the code under test: the CRC-32 of the label
// in eight hex digits, then "-1", "-2" and so on for a fallback. Fallback 0 means the plain name
// without a suffix.
std::string result_name(const std::string& label, int fallback = 0) {
    char base[64];
    snprintf(base, sizeof base, "Result_2015_%08lx",
             crc32(0, reinterpret_cast<const Bytef*>(label.data()), uInt(label.size())));
    return std::string(base) + (fallback ? "-" + std::to_string(fallback) : "") + ".tvk";
}

// The list includes hidden and temporary names, so comparing it with an exact list also proves
// that no leftovers stayed behind. A folder that cannot be opened gives the same empty list as an
// empty one.
std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    // readdir gives names in no fixed order. After sorting, a name with "-1" comes before the
    // plain one, because '-' is a lower byte than '.'; the expected lists in the tests rely on
    // this.
    std::sort(names.begin(), names.end());
    return names;
}

// A folder where no file can be created: read-only, or, when the tests run
// as root (who may write anywhere), a regular file in the folder's place.
void make_refusing(const std::string& path) {
    make_dirs(path);
    chmod(path.c_str(), 0555);
    // Whether the mode bits hold is found by asking the system, not by testing for root. rmdir
    // works here because the folder was just made and is still empty, and it must go before a file
    // can take its path.
    if (access(path.c_str(), W_OK) == 0) {
        rmdir(path.c_str());
        write_file(path, "");
    }
}

// One call of save_results, with defaults that succeed once dirs is filled in. A test changes just
// the fields it is about, and the same object later serves as the expected values in
// expect_reads_back.
struct Save {
    std::string data = "answers: 1, 2, 3";
    std::string data_expression;  // a Lua expression in data's place, when set
    // Empty by default, which is itself a refused save: a test that expects success must set it.
    std::vector<std::string> dirs;
    std::string label = "Team 7 / Task 1";
    std::string password = PASSWORD;
    std::string key_name = "AB";
};

// Runs the full round trip: save() writes through a script in the real runtime, and read_back()
// hands the files to talvik-pack with the password file from SetUp. The result folders lie in work
// and so outlive the separate runtime folder that each save uses.
class ResultFiles : public testing::Test {
protected:
    // Googletest makes a new fixture for each test, so every test starts with its own password
    // file. The comment line in it also checks that the reader skips such lines.
    void SetUp() override {
        write_file(work.file("passwords"),
                   "# key names and passwords\nAB " + PASSWORD + "\nCD " + OTHER_PASSWORD + "\n");
    }

    // Runs one save in the real runtime; the chosen name, or "failed: message".
    std::string save(const Save& s) {
        // Every folder is followed by a comma, the last one too, which Lua allows in a table. An
        // empty list becomes "{}".
        std::string dirs = "{";
        for (const std::string& d : s.dirs)
            dirs += lua_quote(d) + ",";
        dirs += "}";
        // pcall turns an error raised by save_results into a false and a message, so a refused
        // save still ends the script normally. The application object is passed explicitly as the
        // first argument because the method is called without the colon form.
        std::string script =
            "function setup()\n"
            "  local key = application:key_from_password(" +
            lua_quote(s.password) +
            ")\n"
            "  local ok, result = pcall(application.save_results, application, " +
            (s.data_expression.empty() ? lua_quote(s.data) : s.data_expression) + ", " + dirs + ", " +
            lua_quote(s.label) + ", key, " + lua_quote(s.key_name) +
            ")\n"
            "  Log.info((ok and 'saved ' or 'failed: ') .. result)\n"
            "end\n";
        RuntimeFolder folder;
        pack_archive({{"Talvik_main.lua", script}}, folder.file("data_base.bin"));
        RunResult run = folder.run();
        // Zero is expected for refused saves as well, since the script catches their errors;
        // another status means the runtime itself went wrong.
        EXPECT_EQ(run.status, 0) << run.output;
        last_log = run.output;
        // Searching for an empty string succeeds at position 0 in any text, so the check would
        // fail for the empty password of the weak-key case.
        if (!s.password.empty()) {
            EXPECT_EQ(run.output.find(s.password), std::string::npos) << "the password reached the log";
        }
        // Returns from the first logged script line. "[INF] lua: saved X" gives "X", with 5
        // characters skipped for "lua: " and 6 for "saved "; a line starting with "failed: " is
        // returned whole so that the caller can tell the two apart.
        for (const std::string& line : lines_containing(run.output, "[INF] lua: ")) {
            std::string text = line.substr(line.find("lua: ") + 5);
            return text.compare(0, 6, "saved ") == 0 ? text.substr(6) : text;
        }
        return "no result logged";
    }

    // talvik-pack results on the files; one parsed object per file.
    std::vector<json_t*> read_back(const std::vector<std::string>& paths, int expected_status = 0) {
        // The caller owns the returned objects and must release each with json_decref. They stand
        // in the order of the tool's output lines.
        std::vector<std::string> argv = {TALVIK_PACK_EXE, "results", "--passwords", work.file("passwords")};
        argv.insert(argv.end(), paths.begin(), paths.end());
        RunResult run = run_program(argv);
        EXPECT_EQ(run.status, expected_status) << run.output;
        last_tool_output = run.output;
        std::vector<json_t*> objects;
        // The tool's output mixes JSON lines with messages for people, so the JSON ones are picked
        // out by how they begin.
        for (const std::string& line : lines_containing(run.output, "{\"file\":")) {
            json_error_t error;
            json_t* object = json_loads(line.c_str(), 0, &error);
            EXPECT_TRUE(object) << line;
            if (object)
                objects.push_back(object);
        }
        // This check does not stop the test, so a caller that uses an index on the result first
        // asserts the size itself.
        EXPECT_EQ(objects.size(), paths.size()) << run.output;
        return objects;
    }

    // The length is taken from jansson and not from the first zero byte, so text with zero bytes
    // inside compares whole. json_object_get lends its reference, so nothing is released here. A
    // missing member gives "(absent)", which tests compare against to prove absence.
    std::string member(json_t* object, const char* name) {
        json_t* value = json_object_get(object, name);
        return value ? std::string(json_string_value(value), json_string_length(value)) : "(absent)";
    }

    // Every file is read back to the data saved.
    void expect_reads_back(const std::vector<std::string>& paths, const Save& s) {
        // A file that gives no object is not seen by this loop; the count check and the status
        // check inside read_back report it.
        for (json_t* object : read_back(paths)) {
            EXPECT_EQ(member(object, "data"), s.data);
            EXPECT_EQ(member(object, "label"), s.label);
            EXPECT_EQ(member(object, "key_name"), s.key_name);
            EXPECT_EQ(member(object, "year"), "2015");
            json_decref(object);
        }
    }

    std::string dir(const std::string& name) {
        make_dirs(work.file(name));
        return work.file(name);
    }

    TempDir work;
    // Overwritten by each save() or read_back(), so a check on the text must come before the next
    // call.
    std::string last_log, last_tool_output;
};

TEST_F(ResultFiles, HeaderInTheClearThenTheEncryptedPayload) {
    Save s;
    s.dirs = {dir("a")};
    ASSERT_EQ(save(s), result_name(s.label)) << last_log;
    std::string bytes = read_file(work.file("a/" + result_name(s.label)));
    // The clear header is the 2-byte key name, the 4-digit year, the label and one zero byte: 2 +
    // 4 + 15 + 1 = 22 bytes here. The zero byte is added as a separate string because a plain
    // literal would be cut off at it.
    std::string header = "AB2015" + s.label + std::string(1, '\0');
    ASSERT_GT(bytes.size(), header.size());
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    // What follows the header is encrypted in whole blocks of 8 bytes.
    EXPECT_EQ((bytes.size() - header.size()) % 8, 0u);
    EXPECT_EQ(bytes.find(s.data), std::string::npos);
    expect_reads_back({work.file("a/" + result_name(s.label))}, s);
    // An exact list shows that no temporary file is left next to the result.
    EXPECT_EQ(files_in(work.file("a")), std::vector<std::string>{result_name(s.label)});
}

TEST_F(ResultFiles, EmptyLabelAndEmptyData) {
    Save s;
    s.dirs = {dir("a")};
    s.label = "";
    s.data = "";
    // The CRC-32 of no bytes is 0, which is printed as eight zeros and not left out.
    ASSERT_EQ(save(s), "Result_2015_00000000.tvk") << last_log;
    std::string bytes = read_file(work.file("a/Result_2015_00000000.tvk"));
    // 7 header bytes; 4 + 8 bytes of container encrypt to 16.
    EXPECT_EQ(bytes.size(), 7u + 16u);
    // The length 7 is given because the last of these bytes is the zero that ends the empty label.
    EXPECT_EQ(bytes.substr(0, 7), std::string("AB2015\0", 7));
    expect_reads_back({work.file("a/Result_2015_00000000.tvk")}, s);
}

TEST_F(ResultFiles, BinaryDataReadsBackAsBase64) {
    Save s;
    s.dirs = {dir("a")};
    // The byte 0xff cannot occur in UTF-8, so the data cannot be put in a JSON string as it is.
    // The length 10 is needed to carry the zero byte in second place: 3 special bytes and the 7 of
    // " binary".
    s.data = std::string("\xff\x00\x01 binary", 10);
    // Key name and password must change together, since the reader picks the password by the name
    // in the header.
    s.key_name = "CD";
    s.password = OTHER_PASSWORD;
    ASSERT_EQ(save(s), result_name(s.label)) << last_log;
    std::vector<json_t*> objects = read_back({work.file("a/" + result_name(s.label))});
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(member(objects[0], "data"), "(absent)");
    // Ten bytes make four groups of base64, 16 characters, with "==" because the last group holds
    // a single byte.
    EXPECT_EQ(member(objects[0], "data_base64"), "/wABIGJpbmFyeQ==");
    EXPECT_EQ(member(objects[0], "key_name"), "CD");
    json_decref(objects[0]);
}

TEST_F(ResultFiles, NamesAreNeverReused) {
    Save s;
    s.dirs = {dir("a"), dir("b")};
    ASSERT_EQ(save(s), result_name(s.label)) << last_log;
    std::string first = read_file(work.file("a/" + result_name(s.label)));
    // Different data under the same label: the name depends on the label alone, so the second save
    // collides with the first and must take "-1".
    s.data = "second answers";
    ASSERT_EQ(save(s), result_name(s.label, 1)) << last_log;
    EXPECT_EQ(read_file(work.file("a/" + result_name(s.label))), first);
    for (const char* d : {"a", "b"})
        EXPECT_EQ(files_in(work.file(d)), (std::vector<std::string>{result_name(s.label, 1), result_name(s.label)}));
    // s.data is now the second text, so reading back also proves that the new content went under
    // the new name in both folders.
    expect_reads_back({work.file("a/" + result_name(s.label, 1)), work.file("b/" + result_name(s.label, 1))}, s);
}

TEST_F(ResultFiles, ANameTakenInOneFolderIsSkippedInAll) {
    Save s;
    s.dirs = {dir("a"), dir("b"), dir("c")};
    // Only the middle folder has the name taken. The save must still use "-1" in all three, so
    // that the copies of one result share one name, and the foreign file must keep its content.
    write_file(work.file("b/" + result_name(s.label)), "someone else's file");
    ASSERT_EQ(save(s), result_name(s.label, 1)) << last_log;
    EXPECT_EQ(files_in(work.file("a")), std::vector<std::string>{result_name(s.label, 1)});
    EXPECT_EQ(files_in(work.file("b")), (std::vector<std::string>{result_name(s.label, 1), result_name(s.label)}));
    EXPECT_EQ(files_in(work.file("c")), std::vector<std::string>{result_name(s.label, 1)});
    EXPECT_EQ(read_file(work.file("b/" + result_name(s.label))), "someone else's file");
    expect_reads_back({work.file("a/" + result_name(s.label, 1)), work.file("b/" + result_name(s.label, 1)),
                       work.file("c/" + result_name(s.label, 1))},
                      s);
}

TEST_F(ResultFiles, AFolderThatRefusesFilesIsLeftOut) {
    Save s;
    make_refusing(work.file("locked"));
    // The two unusable folders stand between the good ones, so a save that stopped at the first
    // failure would leave b without a copy.
    s.dirs = {dir("a"), work.file("locked"), work.file("missing/folder"), dir("b")};
    ASSERT_EQ(save(s), result_name(s.label)) << last_log;
    EXPECT_FALSE(path_exists(work.file("locked/" + result_name(s.label))));
    expect_reads_back({work.file("a/" + result_name(s.label)), work.file("b/" + result_name(s.label))}, s);
}

// One folder named twice (the program started from the desktop gives
// base = desktop) gets the file once, and the save succeeds.
TEST_F(ResultFiles, AFolderNamedTwiceGetsOneFile) {
    std::string a = dir("a");
    ASSERT_TRUE(make_symlink(a, work.file("link")));
    // Each case gives folder a again in another form: the same text, a trailing slash, a path
    // through "..", and a symbolic link. The last case adds b, to show that a different folder
    // among the repeats still gets its copy.
    const std::vector<std::string> cases[] = {
        {a, a},
        {a, a + "/"},
        {a, work.file("a/../a"), dir("b"), work.file("link")},
    };
    Save s;
    int saves = 0;
    for (const std::vector<std::string>& dirs : cases) {
        s.dirs = dirs;
        // Each round finds the names of earlier rounds taken in a, so the rounds expect no suffix,
        // then "-1", then "-2". If a repeat were counted as a separate folder, the name or the
        // final list of a would differ.
        std::string name = result_name(s.label, saves++);
        ASSERT_EQ(save(s), name) << dirs[1] << "\n" << last_log;
        expect_reads_back({a + "/" + name}, s);
    }
    EXPECT_EQ(files_in(a),
              (std::vector<std::string>{result_name(s.label, 1), result_name(s.label, 2), result_name(s.label)}));
    // b takes part only in the third round. It gets "-2" although it was empty, because the name
    // has to be free in a as well.
    EXPECT_EQ(files_in(work.file("b")), std::vector<std::string>{result_name(s.label, 2)});
}

// On Linux a backslash is a byte of a name like any other.
TEST_F(ResultFiles, ABackslashEndsNoFolderName) {
    Save s;
    s.dirs = {dir("bs\\")};
    ASSERT_EQ(save(s), result_name(s.label)) << last_log;
    EXPECT_EQ(files_in(work.file("bs\\")), std::vector<std::string>{result_name(s.label)});
    // If the backslash were taken for a separator, no slash would be added and the file would land
    // beside the folder, under a name starting with "bs\".
    EXPECT_FALSE(path_exists(work.file("bs\\" + result_name(s.label))));
    expect_reads_back({work.file("bs\\/" + result_name(s.label))}, s);
}

TEST_F(ResultFiles, RefusedSavesWriteNothing) {
    struct Case {
        const char* what;
        Save save;
        const char* message;
        const char* logged;
    };
    // ten holds the first ten of the eleven folders, so the same folders serve for the refused
    // count and for the largest accepted one.
    std::vector<std::string> ten, eleven;
    for (int i = 0; i < 11; ++i) {
        std::string d = dir("d" + std::to_string(i));
        if (i < 10)
            ten.push_back(d);
        eleven.push_back(d);
    }
    // empty_list is left as it is, because a Save without folders is the case wanted. The others
    // differ from a good save in one respect each.
    Save too_many, empty_list, weak, short_name, long_name, zero_in_label, too_large;
    too_many.dirs = eleven;
    weak.dirs = short_name.dirs = long_name.dirs = zero_in_label.dirs = too_large.dirs = {ten[0]};
    weak.password = "";
    short_name.key_name = "A";
    long_name.key_name = "ABC";
    // A reader ends the label at its first zero byte.
    zero_in_label.label = std::string("Team\0 7", 7);
    // One byte more than a reader unpacks.
    too_large.data_expression = "string.rep('x', " + std::to_string(MAX_RESULT_DATA_SIZE + 1) + ")";
    // Messages are searched for as parts of the script's error. The last field is a log line
    // expected in addition; nullptr means that nothing more is looked for in the log.
    const Case cases[] = {
        {"11 folders", too_many, "Too much paths: got 11, expected at most 10", nullptr},
        {"no folders", empty_list, "Could not save results", "[ERR] Could not open any result files for writing"},
        {"weak key", weak, "Could not save results", "[ERR] Could not encrypt result data: the key is weak"},
        {"1-byte key name", short_name, "Key name must be exactly 2 bytes, got 1", nullptr},
        {"3-byte key name", long_name, "Key name must be exactly 2 bytes, got 3", nullptr},
        {"zero byte in the label", zero_in_label, "Result label must not contain a zero byte", nullptr},
        {"data above the limit", too_large, "Result data of 104857601 bytes exceeds the limit of 104857600 bytes",
         nullptr},
    };
    for (const Case& c : cases) {
        std::string result = save(c.save);
        EXPECT_EQ(result.compare(0, 8, "failed: "), 0) << c.what << ": " << result;
        EXPECT_NE(result.find(c.message), std::string::npos) << c.what << ": " << result;
        if (c.logged) {
            EXPECT_NE(last_log.find(c.logged), std::string::npos) << c.what << "\n" << last_log;
        }
        // All eleven folders are checked after each case, also those the case did not name. As
        // they must stay empty throughout, a stray file would show up at once.
        for (const std::string& d : eleven)
            EXPECT_TRUE(files_in(d).empty()) << c.what << " wrote into " << d;
    }
    // Ten folders are the limit and must work. The name without a suffix is also a sign that the
    // refused saves left nothing behind.
    Save all_ten;
    all_ten.dirs = ten;
    ASSERT_EQ(save(all_ten), result_name(all_ten.label)) << last_log;
    std::vector<std::string> written;
    for (const std::string& d : ten)
        written.push_back(d + "/" + result_name(all_ten.label));
    expect_reads_back(written, all_ten);
}

TEST_F(ResultFiles, ReaderNamesEachFailure) {
    Save s;
    s.dirs = {dir("a")};
    ASSERT_EQ(save(s), result_name(s.label)) << last_log;
    std::string good = work.file("a/" + result_name(s.label));
    std::string bytes = read_file(good);
    std::string header_end = "AB2015" + s.label + std::string(1, '\0');
    // Replaces just the 2-byte key name, so the rest of the file is still good and the name is the
    // sole reason for the failure.
    write_file(work.file("unknown.tvk"), "ZZ" + bytes.substr(2));
    // Three bytes less leave the encrypted part no longer a multiple of 8: a payload of 24 bytes,
    // for example, becomes 21.
    write_file(work.file("truncated.tvk"), bytes.substr(0, bytes.size() - 3));
    write_file(work.file("header-only.tvk"), header_end);
    write_file(work.file("empty.tvk"), "");
    // Changes one bit and keeps the length, so the damage can be noticed only from the decrypted
    // content.
    std::string flipped = bytes;
    flipped[flipped.size() - 1] ^= 0x40;  // the last block: the stream's end and checksum
    write_file(work.file("flipped.tvk"), flipped);
    std::string wrong = bytes;
    wrong[0] = 'C';
    wrong[1] = 'D';  // another key name: its password does not fit
    write_file(work.file("wrong.tvk"), wrong);

    struct Case {
        std::string path;
        const char* error;
    } cases[] = {
        {good, nullptr},
        {work.file("unknown.tvk"), "unknown key name"},
        {work.file("wrong.tvk"), "wrong password"},
        {work.file("truncated.tvk"), "damaged file"},
        {work.file("header-only.tvk"), "damaged file"},
        {work.file("empty.tvk"), "empty file (interrupted save)"},
        {work.file("flipped.tvk"), "damaged file"},
        {work.file("missing.tvk"), "cannot read file"},
    };
    // The good file goes first and the bad ones follow in a single run, which shows that a failure
    // does not keep the tool from the remaining files. Status 1 is expected because some of them
    // fail.
    std::vector<std::string> paths;
    for (const Case& c : cases)
        paths.push_back(c.path);
    std::vector<json_t*> objects = read_back(paths, 1);
    ASSERT_EQ(objects.size(), std::size(cases));
    // Objects are matched to cases by position, so the tool must report files in the order of its
    // arguments; comparing "file" proves that it does.
    for (size_t i = 0; i < objects.size(); ++i) {
        EXPECT_EQ(member(objects[i], "file"), cases[i].path);
        EXPECT_EQ(member(objects[i], "error"), cases[i].error ? cases[i].error : "(absent)") << cases[i].path;
        // A failure is reported twice, in the JSON object and as one line for people, and both
        // must give the same reason.
        if (cases[i].error) {
            EXPECT_EQ(
                lines_containing(last_tool_output, "talvik-pack: " + cases[i].path + ": " + cases[i].error).size(), 1u)
                << last_tool_output;
        }
        json_decref(objects[i]);
    }
    EXPECT_EQ(lines_containing(last_tool_output, "talvik-pack: 1 result file(s) read, 7 failed").size(), 1u)
        << last_tool_output;
    // Headers stay readable without the key.
    EXPECT_NE(last_tool_output.find("\"label\":\"Team 7 / Task 1\""), std::string::npos);
    EXPECT_EQ(last_tool_output.find(PASSWORD), std::string::npos);
}

// A copy that comes out whole, read back with the key.
void expect_complete_copy(const std::string& path, const EncryptionKey& key, const std::string& data,
                          const std::string& what) {
    // A failed ASSERT here leaves only this function, so the calling test goes on with its next
    // folder or case.
    std::string bytes = read_file(path);
    ResultFileHeader header;
    ASSERT_EQ(parse_result_header(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()), &header),
              ResultReadStatus::OK)
        << what << ": " << path;
    ByteBuffer payload;
    ASSERT_EQ(read_result_payload(header, key, payload), ResultReadStatus::OK) << what << ": " << path;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload.data()), payload.size()), data) << what;
}

// Failing writes, through the platform layer's seam, in this process: each
// folder then holds a complete file or none, never a part, an empty file or
// a temporary one, and the save fails only when no folder holds a copy.
TEST(ResultFileWrites, AFailedWriteLeavesNoPartialFile) {
    ensure_test_log();
    // sizeof data counts the final zero byte, so the saved data ends in one and the comparison
    // below builds its string with the same length.
    const char data[] = "a contestant's answers, long enough to be cut in half";
    EncryptionKey key = key_from_password(PASSWORD.c_str());
    // The injected failure starts after the given number of successful calls. With one success the
    // first folder's copy goes through and the second one's fails, hence {true, false}; with none
    // both folders stay empty.
    struct Case {
        const char* what;
        PlatformOp op;
        int successes;  // calls of op that still succeed
        bool complete[2];
    } cases[] = {
        {"write fails", PlatformOp::WRITE, 0, {false, false}},
        {"second write fails", PlatformOp::WRITE, 1, {true, false}},
        {"file flush fails", PlatformOp::SYNC_FILE, 0, {false, false}},
        {"rename fails", PlatformOp::RENAME, 0, {false, false}},
        {"second rename fails", PlatformOp::RENAME, 1, {true, false}},
    };
    for (const Case& c : cases) {
        TempDir a, b;
        const char* dirs[] = {a.path().c_str(), b.path().c_str()};
        platform_inject_failure(c.op, c.successes);
        std::string name;
        // Both start as true, so a false afterwards must have been stored by the save itself.
        bool saved[2] = {true, true};
        std::string log =
            capture_log([&] { name = save_result_file(data, sizeof data, dirs, 2, "label", 5, key, "AB", 2, saved); });
        // Cleared before the checks, so that the failure cannot reach the next case.
        platform_clear_injected_failures();
        // One complete copy is enough for success: a name is then returned and the general error
        // is not logged, though the folder that failed still gets its warning.
        bool any = c.complete[0] || c.complete[1];
        EXPECT_EQ(!name.empty(), any) << c.what;
        EXPECT_EQ(lines_containing(log, "[ERR] Could not write data to result files").size(), any ? 0u : 1u)
            << c.what << log;
        for (int i = 0; i < 2; ++i) {
            const TempDir& d = i == 0 ? a : b;
            EXPECT_EQ(saved[i], c.complete[i]) << c.what << ", folder " << i;
            EXPECT_EQ(lines_containing(log, std::string("[WRN] Result file not saved in ") + dirs[i] + ": ").size(),
                      c.complete[i] ? 0u : 1u)
                << c.what << log;
            if (!c.complete[i]) {
                EXPECT_EQ(files_in(d.path()), std::vector<std::string>{}) << c.what;
                continue;
            }
            ASSERT_EQ(files_in(d.path()), std::vector<std::string>{result_name("label")}) << c.what;
            expect_complete_copy(d.file(result_name("label")), key, std::string(data, sizeof data), c.what);
        }
    }
}

// One rule for every folder, seen by a script: the save succeeds when one
// folder holds a complete copy and gives, after the name, the folders that
// hold one, as given; every other folder is logged with its reason and keeps
// no file of the save. A full disk comes from the platform layer's failure
// injection: its writes fail halfway with "no space".
TEST(ResultFolders, EveryFolderStateUnderOneRule) {
    // The values are indexes into state_names and reasons, so the three must keep the same order.
    // The first entry of reasons is empty because a writable folder has no failure to explain.
    enum State { WRITABLE, READ_ONLY, MISSING, FULL, NOT_A_FOLDER };
    const char* const state_names[] = {"writable", "read-only", "missing", "full", "not a folder"};
    // The system's words for each reason, where the tests know them.
    const std::vector<std::string> reasons[] = {
        {},
#ifdef _WIN32
        {"cannot create the file: "},
        {"cannot create the file: "},
        {"cannot write the file: "},
        {"cannot create the file: "},
#else
        {"cannot create the file: Permission denied", "cannot create the file: Read-only file system"},
        {"cannot create the file: No such file or directory"},
        {"cannot write the file: No space left on device"},
        {"cannot create the file: Not a directory"},
#endif
    };
    // Full folders stand together among those where a file can be made, so
    // that one run of injected failures covers them.
    const std::vector<State> cases[] = {
        {WRITABLE, READ_ONLY},
        {READ_ONLY, WRITABLE},
        {WRITABLE, MISSING},
        {WRITABLE, NOT_A_FOLDER},
        {WRITABLE, FULL},
        {FULL, WRITABLE},
        {WRITABLE, FULL, FULL, MISSING, WRITABLE},
        {WRITABLE, WRITABLE},
        {MISSING, READ_ONLY, NOT_A_FOLDER, FULL},
        {FULL},
        {READ_ONLY},
    };
    const std::string data = "answers: 4, 5, 6";
    EncryptionKey key = key_from_password(PASSWORD.c_str());
    ScriptHost host;
    for (const std::vector<State>& states : cases) {
        TempDir work;
        std::string what, dirs = "{", expected_saved;
        std::vector<std::string> paths;
        std::vector<std::unique_ptr<ReadOnlyFolder>> read_only;
        // writes counts the folders where a file can be created, as those are the ones that reach
        // the write step. For writable, full, full, missing, writable, writes_before_full is 1 and
        // full is 2: the first write passes, the next two fail and the last passes.
        int writes_before_full = -1, writes = 0, full = 0;
        bool any_writable = false, skipped = false;
        for (size_t i = 0; i < states.size(); ++i) {
            std::string path = work.file("f" + std::to_string(i));
            what += std::string(i ? ", " : "") + state_names[states[i]];
            if (states[i] == WRITABLE || states[i] == FULL)
                make_dirs(path);
            if (states[i] == READ_ONLY) {
                // The object is kept in the vector until the case ends, because the folder has to
                // stay read-only during the save. made() tells whether that worked; if not, the
                // case is given up after the loop.
                read_only.emplace_back(new ReadOnlyFolder(path));
                skipped |= !read_only.back()->made();
            }
            if (states[i] == NOT_A_FOLDER)
                write_file(path, "a file in the folder's place");
            // Must run before writes is raised for this folder, or the first full folder would be
            // counted among the writes that succeed.
            if (states[i] == FULL && writes_before_full < 0)
                writes_before_full = writes;
            full += states[i] == FULL;
            writes += states[i] == WRITABLE || states[i] == FULL;
            // Collects the writable paths in the order given, joined by "|" just as the script
            // joins the list it gets back.
            if (states[i] == WRITABLE) {
                expected_saved += (any_writable ? "|" : "") + path;
                any_writable = true;
            }
            paths.push_back(path);
            dirs += lua_string(path) + ", ";
        }
        if (skipped) {
#ifdef _WIN32
            std::cout << "skipped: " << what << ": no read-only folder can be made here\n";
#else
            ADD_FAILURE() << what << ": no read-only folder can be made here";
#endif
            continue;
        }
        if (full)
            platform_inject_failure(PlatformOp::WRITE, writes_before_full, full);
        // The ASSERT inside returns from the lambda and not from the test, so the injected failure
        // is still cleared afterwards.
        std::string log = capture_log([&] {
            // On success name is the file name and saved the list of folders; on an error pcall
            // puts the message in name, which is why the failed branch uses it too. The outcome
            // goes into a global for the later eval to fetch.
            ASSERT_TRUE(host.run("local ok, name, saved = pcall(application.save_results, application, " +
                                 lua_string(data) + ", " + dirs + "}, 'label', application:key_from_password(" +
                                 lua_string(PASSWORD) +
                                 "), 'AB')\n"
                                 "result = ok and name .. ':' .. table.concat(saved, '|') or 'failed: ' .. name"))
                << host.error();
        });
        platform_clear_injected_failures();
        std::string result = host.eval("return result");
        if (any_writable)
            EXPECT_EQ(result, result_name("label") + ":" + expected_saved) << what << "\n" << log;
        else
            EXPECT_TRUE(result.compare(0, 8, "failed: ") == 0 &&
                        result.find("Could not save results") != std::string::npos)
                << what << ": " << result;
        for (size_t i = 0; i < states.size(); ++i) {
            std::string folder = what + ", folder " + std::to_string(i);
            std::vector<std::string> warned =
                lines_containing(log, "[WRN] Result file not saved in " + paths[i] + ": ");
            if (states[i] == WRITABLE) {
                EXPECT_EQ(warned.size(), 0u) << folder << "\n" << log;
                ASSERT_EQ(files_in(paths[i]), std::vector<std::string>{result_name("label")}) << folder;
                expect_complete_copy(paths[i] + PATH_SEPARATOR + result_name("label"), key, data, folder);
                continue;
            }
            ASSERT_EQ(warned.size(), 1u) << folder << "\n" << log;
            // One matching reason is enough, since a folder can refuse for different causes: a
            // mode without write permission and a read-only file system give different words.
            bool named = false;
            for (const std::string& reason : reasons[states[i]])
                named |= warned[0].find(": " + reason) != std::string::npos;
            EXPECT_TRUE(named) << folder << ": " << warned[0];
            // Each kind of failure must leave its path as it was: the file in the folder's place
            // unchanged, the missing folder not created, and the read-only or full folder empty.
            if (states[i] == NOT_A_FOLDER)
                EXPECT_EQ(read_file(paths[i]), "a file in the folder's place") << folder;
            else if (states[i] == MISSING)
                EXPECT_FALSE(path_exists(paths[i])) << folder;
            else
                EXPECT_EQ(files_in(paths[i]), std::vector<std::string>{}) << folder;
        }
        // Memory is not kept across the cases' folders.
        host.run("result = nil");
    }
}

// The largest result a save accepts is read back whole by talvik-pack.
TEST(ResultFileWrites, DataAtTheLimitReadsBack) {
    ensure_test_log();
    TempDir work;
    write_file(work.file("passwords"), "AB " + PASSWORD + "\n");
    // Exactly the limit; RefusedSavesWriteNothing covers one byte more.
    std::string data(MAX_RESULT_DATA_SIZE, 'x');
    EncryptionKey key = key_from_password(PASSWORD.c_str());
    const char* dirs[] = {work.path().c_str()};
    // Calls the save directly, so the large data need not pass through a script. The list of saved
    // folders is left out because the returned name suffices for one folder.
    std::string name = save_result_file(data.data(), uint32_t(data.size()), dirs, 1, "label", 5, key, "AB", 2);
    ASSERT_NE(name, "");
    RunResult run = run_program({TALVIK_PACK_EXE, "results", "--passwords", work.file("passwords"), work.file(name)});
    // The output repeats the whole data, so messages print just its first 1000 characters.
    EXPECT_EQ(run.status, 0) << run.output.substr(0, 1000);
    EXPECT_NE(run.output.find("\"data\":\"xxxx"), std::string::npos) << run.output.substr(0, 1000);
    // The data goes into the output one character per byte, with the other members around it.
    // Output no longer than the data would mean that some of it was lost.
    EXPECT_GT(run.output.size(), data.size());
}

}  // namespace

namespace {

TEST(ResultsCommand, RefusesBadPasswordFilesWithoutShowingThem) {
    TempDir work;
    write_file(work.file("a.tvk"), "AB2015label");
    write_file(work.file("malformed"), "AB " + PASSWORD + "\nCDsecret-without-space\n");
    write_file(work.file("twice"), "AB " + PASSWORD + "\n\n# comment\nAB " + OTHER_PASSWORD + "\n");
    write_file(work.file("no-password"), "AB \n");
    // Status 2 is for a wrong command line and 1 for a password file that cannot be used. The
    // result file is a short stub, as these runs are expected to fail before its content matters.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{"results", work.file("a.tvk")}, 2, "results needs --passwords FILE"},
        {{"results", "--passwords", work.file("twice")}, 2, "results takes at least one RESULT_FILE"},
        {{"results", "--passwords", work.file("missing"), work.file("a.tvk")}, 1, "cannot read passwords file"},
        {{"results", "--passwords", work.file("malformed"), work.file("a.tvk")},
         1,
         work.file("malformed") + ":2: expected a 2-byte key name, one space and the password"},
        {{"results", "--passwords", work.file("no-password"), work.file("a.tvk")},
         1,
         work.file("no-password") + ":1: expected a 2-byte key name"},
        {{"results", "--passwords", work.file("twice"), work.file("a.tvk")},
         1,
         work.file("twice") + ":4: key name AB given twice"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {TALVIK_PACK_EXE};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult run = run_program(argv);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.message << "\n" << run.output;
        // The malformed line is searched for as well: the message may give its file and line
        // number but must not quote it, as it can hold a password.
        for (const char* secret : {"secret-without-space", PASSWORD.c_str(), OTHER_PASSWORD.c_str()})
            EXPECT_EQ(run.output.find(secret), std::string::npos) << run.output;
    }
}

}  // namespace
