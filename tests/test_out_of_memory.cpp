// Memory running out under any script call: each step of a script that
// uses the application, windows, JSON, results, pictures, SVG and Cairo is
// run again and again, its n-th allocation (of the host's operator new, or
// of Lua's own allocator) failing with every one after it. The process must
// never end, every failure must be a script error with a documented
// message, and the sanitizer build must find no leak at exit (a skipped
// destructor or free). The host calls that the glue makes are swept the
// same way, one by one.
#include "base/ByteBuffer.h"
#include "base/Filesystem.h"
#include "base/Platform.h"
#include "host/Application.h"
#include "host/CustomFont.h"
#include "lua/Scripting.h"
#include "lua/core/LuaType.h"
#include "picture/LoadPicture.h"
#include "picture/ResamplePicture.h"
#include "storage/EncryptedArchive.h"
#include "storage/PackedFile.h"
#include "storage/ResultFile.h"
#include "storage/VFS.h"
#include "tests/support/FailingAllocations.h"
#include "tests/support/FontTestSupport.h"
#include "tests/test_cairo_support.h"  // also releases the font caches at exit
#include "tests/test_picture_support.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace talvik;

namespace {

// One step: the body of a function, and the texts its errors may carry
// besides "not enough memory".
struct Step {
    const char* name;
    const char* code;
    std::vector<const char*> errors;
};

const char* const SVG_TEXT =
    "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='20'>"
    "<defs><linearGradient id='g'><stop offset='0' stop-color='red'/><stop offset='1' stop-color='blue'/>"
    "</linearGradient></defs><g opacity='0.5'><rect id='r' width='10' height='10' fill='url(#g)'/></g>"
    "<circle id='c' cx='15' cy='15' r='4' stroke='green'/></svg>";

const std::vector<Step> STEPS = {
    {"application",
     R"(
        local args = application:get_args()
        local dir = application:get_base_directory()
        assert(application:have_file('data.json'))
        local key = application:key_from_password('secret')
        application:is_data_file_available('task.bin')
        application.utf8_codepoint_byte_count(0xE2)
        application:get_platform_name()
        application:invoke_idle(function() end)
    )",
     {}},
    {"scripts",
     R"(
        local f = application:load_script_as_block('lib.lua')
        f()
        application:load_script('lib.lua')
    )",
     {}},
    {"json",
     R"(
        local t = application:load_json('data.json')
        local u = application:load_json_from_string('{"a": [1, 2, {"b": "c"}], "d": true}')
        application:dump_as_json(t)
        application:dump_as_json_pretty({list = {1, 2, 3}, name = 'x', nested = {deep = {1.5}}})
    )",
     {"load_json", "json_dump"}},
    {"results",
     R"(
        saved = (saved or 0) + 1
        local key = application:key_from_password('secret')
        application:save_results(string.rep('answer ', 50), {results_dir}, 'label' .. saved, key, 'K1')
    )",
     {"Could not save results"}},
    {"pictures",
     R"(
        local p = application:load_picture('p.png')
        local q = application:load_picture('p.png', 'rgb24')
        local r = application:resample_picture(p, 5, 3)
        assert(r:get_width() == 5)
    )",
     {"Could not load picture", "Could not resample image"}},
    {"svg",
     R"(
        local image = application:load_svg('art.svg')
        local shapes = image:create_shape_refs()
        for _, s in ipairs(shapes) do
            s:set_fill_color(10, 20, 30, 255)
            s:set_stroke_width(2)
            s:hit_test(5, 5)
            s:id()
        end
        local surface = Cairo.image_surface_create('argb32', 20, 20)
        image:draw(Cairo.context_create(surface))
    )",
     {"Could not load SVG image art.svg"}},
    {"cairo",
     R"(
        local s = Cairo.image_surface_create('argb32', 30, 30)
        local cr = Cairo.context_create(s)
        local g = Cairo.pattern_create_linear(0, 0, 30, 0)
        g:add_color_stop_rgba(0, 1, 0, 0, 1)
        g:add_color_stop_rgba(1, 0, 0, 1, 1)
        cr:set_source(g)
        cr:rectangle(2, 2, 20, 20)
        cr:fill()
        local m = Cairo.matrix_create()
        m:translate(1, 2)
        cr:set_matrix(m)
        cr:move_to(1, 1)
        cr:line_to(10, 20)
        cr:curve_to(1, 2, 3, 4, 5, 6)
        local path = cr:copy_path()
        cr:new_path()
        cr:append_path(path)
        cr:stroke()
        cr:select_font_face('sans', 'normal', 'bold')
        cr:set_font_size(8)
        cr:move_to(2, 20)
        cr:show_text('Talvik')
        cr:text_extents('Talvik')
        local layout = cr:text_layout('AV Talvik-kilpailu\nhyvää', {width = 30, align = 'justify'})
        cr:show_text_layout(layout)
        local data, stride = s:get_data()
    )",
     {}},
    {"archives",
     R"(
        application:set_file_data('made/by/the/script.txt', string.rep('made ', 40))
        application:set_file_data('made/by/the/script.txt', 'shorter')
        application:set_file_data(results_dir .. '/saved.txt', 'saved')
        application:save_file(results_dir .. '/saved.txt')
        local key = application:key_from_password('secret')
        if application:try_chain_vfs_encrypted('task.bin', key) then
            assert(application:load_json('task.json').task == 1)
            assert(application:pop_vfs_chain())
        end
    )",
     {"Could not set file data for", "Could not save file", "Could not read file task.bin"}},
    {"window",
     R"(
        -- A window that cannot be made is no window: get_window gives nil.
        application:create_window_size(40, 30)
        local w = application:get_window()
        if not w then return end
        w:set_draw_func(function(cr) cr:paint() end)
        w:set_mouse_down_handler(function(x, y, b) end)
        w:set_timer(1000, function() end)
        local id = w:start_animation_timer(100, function(p) end, function(reason) end)
        w:invalidate({left = 1, top = 2, width = 3, height = 4})
        w:cancel_animation_timer(id)
        w:kill_timer()
        application:create_window_size_border(20, 20)
        if application:get_window() then application:get_window():set_timer(500, function() end) end
    )",
     {}},
};

const EncryptionKey DES_KEY = key_from_password("secret");

using Files = std::vector<std::pair<std::string, std::string>>;

bool archive_image(const Files& files, ByteBuffer& image) {
    VFS vfs;
    for (const auto& [name, content] : files)
        vfs.add_entry(name.c_str(), content.data(), uint32_t(content.size()));
    return vfs.write_image(image);
}

std::string bytes_of(const ByteBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

// An archive of the files as our packer makes it: plain, or encrypted
// under DES_KEY.
std::string packed_archive(const Files& files, bool encrypted) {
    ByteBuffer image;
    bool made =
        archive_image(files, image) && (encrypted ? encrypt_archive_image(image, DES_KEY) : image.compress() >= 0);
    return made ? bytes_of(image) : "";
}

class OutOfMemory : public testing::Test {
protected:
    void SetUp() override {
        // Real video drivers load C++ libraries (mesa) whose start-up code
        // would meet the failing operator new.
        set_env("SDL_VIDEODRIVER", "dummy");
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 7, 4);
        cairo_surface_write_to_png_stream(
            s,
            [](void* out, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
            },
            &m_png);
        cairo_surface_destroy(s);
        m_host = new ScriptHost({}, {{"data.json", R"({"x": [1, 2, 3], "y": {"z": "w"}})"},
                                     {"lib.lua", "lib_loaded = (lib_loaded or 0) + 1"},
                                     {"p.png", m_png},
                                     {"art.svg", SVG_TEXT}});
        lua_pushstring(m_host->L(), m_results.path().c_str());
        lua_setglobal(m_host->L(), "results_dir");
        write_file(m_archives.file("task.bin"), packed_archive({{"task.json", R"({"task": 1})"}}, true));
        m_host->app()->set_base_directory((m_archives.path() + PATH_SEPARATOR).c_str());
        install_failing_lua_allocator(m_host->L());
    }
    void TearDown() override { delete m_host; }

    // Runs the step once, with allocations failing from the n-th on
    // (-1: none), and gives its error ("" when it succeeded).
    std::string run(const Step& step, std::atomic<long>* fail_after, long n) {
        lua_State* L = m_host->L();
        if (luaL_loadbuffer(L, step.code, strlen(step.code), step.name) != LUA_OK)
            return lua_tostring(L, -1);
        *fail_after = n;
        int status = lua_pcall(L, 0, 0, 0);
        *fail_after = -1;
        m_host->app()->run_idle_callbacks();
        if (status == LUA_OK)
            return "";
        std::string message = lua_error_text(L, -1);
        lua_pop(L, 1);
        return message.empty() ? "(empty)" : message;
    }

    // Every allocation of the step fails in turn; the number of runs that
    // raised an error. What goes wrong is kept in m_faults: the log, which
    // the test captures, takes standard output.
    int sweep(const Step& step, std::atomic<long>* fail_after, std::atomic<long>* counted) {
        long before = *counted;
        std::string error = run(step, fail_after, -1);
        if (!error.empty())
            m_faults.push_back(std::string(step.name) + " fails: " + error);
        long needed = *counted - before;
        int raised = 0;
        for (long n = 0; n <= needed; n++) {
            error = run(step, fail_after, n);
            if (error.empty())
                continue;
            raised++;
            bool documented = error.find("not enough memory") != std::string::npos;
            for (const char* text : step.errors)
                documented |= error.find(text) != std::string::npos;
            if (!documented)
                m_faults.push_back(std::string(step.name) + ", allocation " + std::to_string(n) + " of " +
                                   std::to_string(needed) + ": " + error);
        }
        // The step still works once memory is back.
        error = run(step, fail_after, -1);
        if (!error.empty())
            m_faults.push_back(std::string(step.name) + " fails afterwards: " + error);
        return raised;
    }

    std::vector<std::string> m_faults;
    TempDir m_results;
    TempDir m_archives;
    std::string m_png;
    ScriptHost* m_host = nullptr;
};

TEST_F(OutOfMemory, EveryStepSurvivesItsOperatorNewFailing) {
    int raised = 0;
    std::string log = capture_log([&] {
        for (const Step& step : STEPS)
            raised += sweep(step, &g_fail_after, &g_allocations);
    });
    // Only some steps reach the host's C++ containers: the SVG load, the
    // window timers, the packing of results and the archives' tables.
    EXPECT_EQ(m_faults, std::vector<std::string>{});
    EXPECT_GT(raised, 10);
    EXPECT_NE(log.find(": out of memory"), std::string::npos);
}

TEST_F(OutOfMemory, EveryStepSurvivesLuasAllocatorFailing) {
    int raised = 0;
    capture_log([&] {
        for (const Step& step : STEPS)
            raised += sweep(step, &g_lua_fail_after, &g_lua_allocations);
    });
    EXPECT_EQ(m_faults, std::vector<std::string>{});
    EXPECT_GT(raised, 100);
}

// Host calls that the glue or C code makes, with the n-th allocation of the
// host's operator new failing and every one after it, n = 0, 1, 2, ...
// until the call succeeds: each failed call returns its failure and logs
// it; none throws, ends the process or (in the sanitizer build) leaks.
struct HostCall {
    const char* name;
    std::function<bool()> call;       // whether it succeeded
    std::vector<const char*> logged;  // texts of which each failed call logs one
    bool allocates;                   // so that some allocation of it fails
    // After each call: the files it left that it should not have, which it
    // removes with the rest, so that the next call starts from nothing.
    std::function<std::string()> leftovers = nullptr;
};

// What the archive calls read and change, made before any allocation fails.
// The names are longer than a short string keeps in place.
struct ArchiveCalls {
    const Files files = {{"a file with a long name.txt", "alpha"}, {"another file with a long name.json", "{}"}};
    const std::string added = std::string(300, 'a'), replacing = std::string(3000, 'r');
    TempDir dir;
    std::string plain = dir.file("plain.bin"), des = dir.file("des.bin"), sealed = dir.file("sealed.bin");
    PassphraseKey passphrase = key_from_passphrase("out of memory", 13);
    ByteBuffer image;  // the files' archive image, taken by the load that succeeds
    VFS base;          // loaded from the image: no room to spare in its table or data
    VFS chain;         // what the encrypted archive is chained to

    ArchiveCalls() {
        write_file(plain, packed_archive(files, false));
        write_file(des, packed_archive(files, true));
        const uint8_t salt[SEALED_SALT_SIZE] = {1};
        SealedKey derived;
        ByteBuffer sealed_image, base_image;
        // A derivation cheap enough to run for every allocation.
        EXPECT_TRUE(archive_image(files, sealed_image) && derive_sealed_key(passphrase, salt, {4, 1, 1}, derived) &&
                    seal_archive_image(sealed_image, derived));
        write_file(sealed, bytes_of(sealed_image));
        EXPECT_TRUE(archive_image(files, image) && archive_image(files, base_image) &&
                    base.load_from_buffer(base_image));
    }
};

ArchiveCalls& archive_calls() {
    static ArchiveCalls calls;
    return calls;
}

bool holds(const VFS& vfs, const char* name, const std::string& content) {
    ArchiveFile file = vfs.lookup_file(name);
    return file.found() && file.size == content.size() && memcmp(file.data, content.data(), file.size) == 0;
}

bool read_plain_archive() {
    ByteBuffer image;
    return read_packed_file(archive_calls().plain.c_str(), nullptr, image) == PackedFileStatus::OK;
}

bool read_sealed_archive() {
    ByteBuffer image;
    return read_sealed_file(archive_calls().sealed.c_str(), archive_calls().passphrase, image) == PackedFileStatus::OK;
}

bool chain_des_archive() {
    ArchiveCalls& calls = archive_calls();
    return chain_encrypted_archive(calls.chain, calls.des.c_str(), DES_KEY) == ChainResult::CHAINED;
}

bool load_archive_image() {
    VFS vfs;
    return vfs.load_from_buffer(archive_calls().image);
}

bool set_new_file() {
    ArchiveCalls& calls = archive_calls();
    return calls.base.set_file_data("a new file with a long name.txt", calls.added.data(), 300);
}

bool replace_file() {
    ArchiveCalls& calls = archive_calls();
    const char* name = calls.files[0].first.c_str();
    bool replaced = calls.base.set_file_data(name, calls.replacing.data(), 3000);
    // A failure keeps the file as it was.
    EXPECT_TRUE(holds(calls.base, name, replaced ? calls.replacing : calls.files[0].second));
    return replaced;
}

bool write_archive_image() {
    ByteBuffer image;
    return archive_calls().base.write_image(image);
}

// A font file of our own, which no system has installed.
const std::string FONT_BYTES = read_file(std::string(TALVIK_SOURCE_DIR) + "/fuzz/corpus_font/fuzz-mono.ttf");

bool register_mono() { return register_font_bytes("mono", "fonts/mono.ttf", FONT_BYTES); }

bool create_registered_face() {
    cairo_font_face_t* face = create_font_face("Fuzz Mono");
    cairo_font_face_destroy(face);
    return face != nullptr;
}

// What the picture calls decode: a PNG, and a JPEG without its end marker,
// which the decoder puts back in a copy.
struct PictureCalls {
    const std::string png = picture_test::stb_png(8, 8, 4, std::vector<uint8_t>(256, 200));
    std::string jpeg = picture_test::jpeg_file(8, 8, 3, std::vector<uint8_t>(192, 90));
    PictureCalls() { jpeg.resize(jpeg.size() - 2); }
};

PictureCalls& picture_calls() {
    static PictureCalls calls;
    return calls;
}

bool load_picture(const std::string& bytes) {
    cairo_surface_t* surface =
        load_picture_surface("p", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), PICTURE_MODE_DEFAULT);
    cairo_surface_destroy(surface);
    return surface != nullptr;
}

bool load_png() { return load_picture(picture_calls().png); }
bool load_jpeg() { return load_picture(picture_calls().jpeg); }

// A picture large enough for two bands. Over two threads the helper's
// allocations fall among the caller's in an order that differs from run to
// run; each run must still fail as a whole or succeed.
bool resample(int threads) {
    cairo_surface_t* source = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 400);
    cairo_surface_t* target = resample_picture_surface(source, 200, 200, nullptr, threads);
    cairo_surface_destroy(source);
    cairo_surface_destroy(target);
    return target != nullptr;
}

// What the platform layer's folders and the saves use: two folders, the
// keys, and a desktop of the user-dirs file's (HOME and XDG_CONFIG_HOME are
// put back at exit).
struct SaveCalls {
    TempDir home, a, b;
    const char* dirs[2] = {a.path().c_str(), b.path().c_str()};
    std::string temp_prefix = a.file("temporary-");
    PassphraseKey passphrase = key_from_passphrase("out of memory", 13);
    std::vector<std::pair<std::string, const char*>> saved_environment;

    SaveCalls() {
        make_dirs(home.file("config"));
        write_file(home.file("config/user-dirs.dirs"), "XDG_DESKTOP_DIR=\"$HOME/Ty\xc3\xb6p\xc3\xb6yt\xc3\xa4\"\n");
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* value = getenv(name);
            saved_environment.emplace_back(value ? value : "", name);
        }
        set_env("HOME", home.path());
        set_env("XDG_CONFIG_HOME", home.file("config"));
        const uint8_t salt[SEALED_SALT_SIZE] = {2};
        EXPECT_TRUE(derive_sealed_key(passphrase, salt, {4, 1, 1}, passphrase.save_key));
        passphrase.has_save_key = true;
    }
    ~SaveCalls() {
        for (const auto& [value, name] : saved_environment)
            value.empty() ? unset_env(name) : set_env(name, value);
    }
};

SaveCalls& save_calls() {
    static SaveCalls calls;
    return calls;
}

bool base_directory() { return !platform_base_directory().empty(); }
bool desktop_directory() { return !platform_desktop_directory().empty(); }

// The file is removed with the folder's other files.
bool temporary_file() {
    std::string path;
    FileHandle handle = INVALID_FILE_HANDLE;
    if (!platform_create_temp_file(save_calls().temp_prefix.c_str(), &path, &handle))
        return false;
    platform_close_file(handle);
    return true;
}

bool file_set() {
    WriteFileSet set(save_calls().dirs, 2, "r.tvk", "r-%d.tvk");
    return set.write_all("data", 4) && set.chosen_name() != nullptr;
}

bool result_file() {
    return !save_result_file("answers", 7, save_calls().dirs, 2, "label", 5, DES_KEY, "AB", 2).empty();
}

bool sealed_result_file() {
    SaveCalls& calls = save_calls();
    return !save_sealed_result_file("answers", 7, calls.dirs, 2, "label", 5, calls.passphrase, "AB", 2).empty();
}

// Removing a file takes memory on Windows, where its path is made wide
// first: there a failed save may leave its temporary behind.
#ifdef _WIN32
constexpr bool REMOVAL_TAKES_MEMORY = true;
#else
constexpr bool REMOVAL_TAKES_MEMORY = false;
#endif

// The temporary files that a failed save left where removing a file takes
// no memory; every file goes.
std::string save_leftovers() {
    std::string left;
    for (const TempDir* dir : {&save_calls().a, &save_calls().b}) {
        for (const std::string& file : files_below(dir->path())) {
            if (!REMOVAL_TAKES_MEMORY && file.find(".partial-") != std::string::npos)
                left += file + " ";
            platform_delete_file(dir->file(file).c_str());
        }
    }
    return left;
}

const std::vector<HostCall> HOST_CALLS = {
    {"platform_base_directory", base_directory, {"out of memory"}, true},
    {"platform_desktop_directory", desktop_directory, {"out of memory"}, true},
    {"platform_create_temp_file", temporary_file, {"out of memory"}, true, save_leftovers},
    {"WriteFileSet", file_set, {"out of memory"}, true, save_leftovers},
    {"save_result_file", result_file, {"out of memory"}, true, save_leftovers},
    {"save_sealed_result_file", sealed_result_file, {"out of memory"}, true, save_leftovers},
    {"read_packed_file", read_plain_archive, {"No memory for the", "Could not open file"}, true},
    {"read_sealed_file", read_sealed_archive, {"No memory for the", "Could not open file"}, true},
    {"chain_encrypted_archive", chain_des_archive, {"out of memory"}, true},
    {"VFS::load_from_buffer", load_archive_image, {"VFS::load_from_buffer: out of memory"}, true},
    {"VFS::set_file_data, a new file", set_new_file, {"VFS: out of memory"}, true},
    {"VFS::set_file_data, a file replaced", replace_file, {"VFS: out of memory"}, true},
    {"VFS::write_image", write_archive_image, {"ByteBuffer: out of memory for"}, true},
    {"register_font_memory", register_mono, {"Font registration failed: 'mono' -> 'fonts/mono.ttf'"}, true},
    {"register_font_memory, the same bytes again", register_mono, {"Font registration failed"}, false},
    {"create_font_face", create_registered_face, {"No font matches 'Fuzz Mono'"}, false},
    {"load_picture_surface, a PNG", load_png, {"No memory for a 8x8 PNG"}, true},
    {"load_picture_surface, a JPEG", load_jpeg, {"No memory for a"}, true},
    {"resample_picture_surface, one thread", [] { return resample(1); }, {"out of memory"}, true},
    {"resample_picture_surface, two threads", [] { return resample(2); }, {"out of memory"}, true},
};

TEST(HostCallsOutOfMemory, EachAllocationFailingInTurn) {
    archive_calls();
    save_calls();
    picture_calls();
    ASSERT_FALSE(FONT_BYTES.empty()) << "fuzz/corpus_font/fuzz-mono.ttf is missing";
    ASSERT_TRUE(init_custom_fonts());
    for (const HostCall& host_call : HOST_CALLS) {
        long failures = 0;
        for (long n = 0;; n++) {
            bool succeeded = false;
            std::string log = capture_log([&] {
                g_fail_after = n;
                succeeded = host_call.call();
                g_fail_after = -1;
            });
            if (host_call.leftovers) {
                EXPECT_EQ(host_call.leftovers(), "") << host_call.name << ", allocation " << n;
            }
            if (succeeded)
                break;
            failures++;
            bool logged = false;
            for (const char* text : host_call.logged)
                logged |= log.find(text) != std::string::npos;
            EXPECT_TRUE(logged) << host_call.name << ", allocation " << n << ": " << log;
            ASSERT_LT(n, 100000) << host_call.name;
        }
        EXPECT_EQ(failures > 0, host_call.allocates) << host_call.name << " failed " << failures << " times";
    }
}

// The globals scripts find are made before any script runs, outside every
// script's protection: each allocation failing in turn is a logged error
// and a state that closes, never a panic.
TEST(ScriptingStartOutOfMemory, EveryAllocationMayFail) {
    Application app(0, nullptr);
    long failures = 0;
    for (long n = 0;; n++) {
        lua_State* L = luaL_newstate();
        ASSERT_TRUE(L);
        install_failing_lua_allocator(L);
        bool opened = false;
        std::string log = capture_log([&] {
            g_lua_fail_after = n;
            opened = open_scripting_globals(L, &app);
            g_lua_fail_after = -1;
        });
        if (opened) {
            lua_getglobal(L, "application");
            EXPECT_TRUE(lua_isuserdata(L, -1));
            lua_close(L);
            break;
        }
        failures++;
        EXPECT_NE(log.find("Could not initialize Lua: not enough memory"), std::string::npos) << n << ": " << log;
        lua_close(L);
        ASSERT_LT(n, 100000);
    }
    EXPECT_GT(failures, 100);
}

}  // namespace
