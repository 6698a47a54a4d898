/*
 * Gives tests two ways to exercise the runtime, along with the file and text helpers they need.
 * Packing and RuntimeFolder start the built executables through run_program, on files laid out in
 * temporary folders. ScriptHost instead builds an Application in the test's own process, adds the
 * files to its VFS and only then starts scripting, so that they are in place by that time; its
 * destructor closes the scripting state before it deletes the Application.
 */
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/Application.h"
#include "lua/ApplicationLua.h"
#include "base/Log.h"
#include "lua/Scripting.h"
#include "storage/VFS.h"

using namespace talvik;

void ensure_test_log() {
    static bool done = false;
    if (!done) {
        // Trace lines too: tests check them where they matter.
        log_init(LOG_TRACE, nullptr);
        done = true;
    }
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // A failed open leaves the stream failed, so this one check covers both opening and writing.
    if (!out)
        ADD_FAILURE() << "cannot write " << path;
}

std::string read_file(const std::string& path) {
    // A missing file reads as an empty string, just like an empty one; path_exists tells them
    // apart.
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void pack_archive(const std::map<std::string, std::string>& files, const std::string& out_path) {
    TempDir source;
    for (const auto& [name, content] : files) {
        std::string path = source.file(name);
        // The name "a/b.lua" makes the folder "a" below source; a bare "b.lua" leaves source
        // itself, because file() puts a separator before the name.
        make_dirs(path.substr(0, path.find_last_of("/\\")));
        write_file(path, content);
    }
    // Runtime tests pack broken scripts and files on purpose: no check.
    RunResult packed = run_program({TALVIK_PACK_EXE, "pack", "--no-check", source.path(), out_path});
    ASSERT_EQ(packed.status, 0) << packed.output;
}

const char* const TEST_FOLDERS[3] = {"Ülle Tamm/Töölaud/Konkurss 2026 – kool", "Школа №5/Конкурс Ёж", "with spaces"};

RuntimeFolder::RuntimeFolder(const std::string& subfolder) : m_path(m_dir.path()) {
    for (size_t start = 0; start < subfolder.size();) {
        // "a/b" gives end 1, then start 2 and end 3 for the last part; start 4 stops the loop. An
        // empty subfolder adds nothing.
        size_t end = std::min(subfolder.find('/', start), subfolder.size());
        m_path += PATH_SEPARATOR + subfolder.substr(start, end - start);
        start = end + 1;
    }
    make_dirs(m_path);
    m_exe = copy_program(TALVIK_EXE, m_path, "talvik");
}

RunResult RuntimeFolder::run(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) const {
    std::vector<std::string> argv = {m_exe};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "TALVIK_NO_MESSAGE_BOX=1"};
    // The caller's entries come last, so where later ones replace earlier ones, as in
    // environment_block, they override these defaults.
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return run_program(argv, path(), env);
}

std::vector<std::string> files_below(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code error;
    fs::path root = fs::u8path(folder);
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::end(it); it.increment(error))
        if (it->is_regular_file(error))
            names.push_back(it->path().lexically_relative(root).generic_u8string());
    return names;
}

std::string lua_string(const std::string& text) {
    std::string literal = "\"";
    char escaped[8];
    for (unsigned char c : text) {
        // Always three digits: a newline followed by "1" becomes \0101, which Lua reads as byte 10
        // and then "1", whereas \101 would be the letter "e".
        snprintf(escaped, sizeof escaped, "\\%03u", c);
        literal += (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') ? std::string(1, char(c)) : std::string(escaped);
    }
    return literal + "\"";
}

std::vector<std::string> lines_containing(const std::string& text, const std::string& needle) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(needle) != std::string::npos)
            found.push_back(line);
    return found;
}

ScriptHost::ScriptHost(const std::vector<std::string>& args, const std::map<std::string, std::string>& files) {
    ensure_test_log();
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    m_app = new Application(int(argv.size()), argv.data());
    for (const auto& [name, content] : files)
        m_app->vfs()->add_entry(name.c_str(), content.data(), uint32_t(content.size()));
    m_L = init_scripting(m_app);
}

ScriptHost::~ScriptHost() {
    // The runtime never closes its state; tests do, so that each starts clean.
    close_scripting(m_L, m_app);
    delete m_app;
}

bool ScriptHost::run(const std::string& code) {
    m_error.clear();
    // Loading and running both leave their error on the stack, so one branch serves syntax and
    // runtime errors, and its pop brings the stack back to its former height.
    if (luaL_loadbuffer(m_L, code.data(), code.size(), "=test") != LUA_OK || lua_pcall(m_L, 0, 0, 0) != LUA_OK) {
        const char* message = lua_tostring(m_L, -1);
        m_error = message ? message : "(error object is not a string)";
        lua_pop(m_L, 1);
        return false;
    }
    return true;
}

std::string ScriptHost::eval(const std::string& code) {
    m_error.clear();
    if (luaL_loadbuffer(m_L, code.data(), code.size(), "=test") != LUA_OK || lua_pcall(m_L, 0, 1, 0) != LUA_OK) {
        const char* message = lua_tostring(m_L, -1);
        m_error = message ? message : "(error object is not a string)";
        lua_pop(m_L, 1);
        return "error: " + m_error;
    }
    // luaL_tolstring pushes the text above the result, hence two values to pop once the text is
    // copied. One result was asked for, so "return 1, 2" gives "1".
    std::string value = luaL_tolstring(m_L, -1, nullptr);
    lua_pop(m_L, 2);
    return value;
}
