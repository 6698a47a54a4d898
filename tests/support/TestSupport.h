// Shared helpers for the test programs: temporary folders, files, running
// the real executables, packing archives with talvik-pack, and an
// in-process scripting host.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <lua.hpp>

namespace talvik {
class Application;
}

using namespace talvik;

// "/" on Linux, "\\" on Windows, where the runtime's own paths use it.
extern const char PATH_SEPARATOR[];
// What a pointer printed with %p starts with: "0x" on Linux, nothing on
// Windows.
extern const char POINTER_PREFIX[];
// A Lua string literal of the text, whatever bytes it holds (Windows paths
// have backslashes).
std::string lua_string(const std::string& text);
// Whether a backslash separates folders (Windows) or is a byte of a name.
extern const bool BACKSLASH_SEPARATES;

// A fresh folder below the system's temporary folder, removed with all its
// content when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + PATH_SEPARATOR + name; }

private:
    std::string m_path;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
// A text file the runtime wrote (the log): Windows' CRLF line ends read as
// LF, as programs' output does.
std::string read_text_file(const std::string& path);
// Environment variables of this process.
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);
// A symbolic link at link_path to target; false where the system refuses.
bool make_symlink(const std::string& target, const std::string& link_path);
// Gives back the memory font libraries keep for the life of the process,
// so that the leak checker does not report it at exit.
void release_font_caches();
bool path_exists(const std::string& path);
// The regular files below the folder, as relative names with "/" separators.
std::vector<std::string> files_below(const std::string& folder);
void make_dirs(const std::string& path);

// Mounts a file system of its own, a tmpfs of the size ("64k"), read-only
// when asked, on the folder, in this test program's own mount namespace,
// which the programs it starts share; false where that is not allowed (not
// root, Windows).
bool mount_own_disk(const std::string& path, const char* size, bool read_only);
void unmount_own_disk(const std::string& path);

// A folder in which no new file can be made: read-only, or, where the tests
// run as root (who may write anywhere), a read-only file system mounted on it
// in this test program's own mount namespace (Linux). made() is false where
// neither can be had (root under Wine).
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const std::string& path);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    bool made() const { return m_made; }

private:
    std::string m_path;
    bool m_mounted = false;
    bool m_made = false;
};

struct RunResult {
    int status = -1;     // exit status, or 128 + signal number
    std::string output;  // standard output and standard error, interleaved
};

// Runs a program and waits for it; extra_env entries are "NAME=value".
// With an errors_path, standard error goes to that file instead.
RunResult run_program(const std::vector<std::string>& argv, const std::string& cwd = "",
                      const std::vector<std::string>& extra_env = {}, const std::string& errors_path = "");

// Writes the files into a folder and packs it with the real talvik-pack.
void pack_archive(const std::map<std::string, std::string>& files, const std::string& out_path);

// Folders as schools name them, for RuntimeFolder: letters beyond ASCII
// (Estonian, Cyrillic), spaces, an en dash.
extern const char* const TEST_FOLDERS[3];

// A copy of a built program (TALVIK_EXE, TALVIK_PACK_EXE, ...) in the folder
// under the name ("talvik" becomes talvik.exe on Windows); its path.
std::string copy_program(const std::string& program, const std::string& folder, const std::string& name);

// The real talvik executable copied into a temporary folder, beside which
// the tests put archives. A subfolder ("/" between its parts) puts it that
// deep below the temporary folder.
class RuntimeFolder {
public:
    explicit RuntimeFolder(const std::string& subfolder = "");
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + PATH_SEPARATOR + name; }
    RunResult run(const std::vector<std::string>& args = {}, const std::vector<std::string>& extra_env = {}) const;

private:
    TempDir m_dir;
    std::string m_path;
    std::string m_exe;
};

// Whether the runtime shows start-up failures in a window (Windows), which
// the tests turn off with TALVIK_NO_MESSAGE_BOX.
extern const bool SHOWS_FAILURE_MESSAGES;
// The environment entries that make the folder the user's temporary one.
std::vector<std::string> temp_folder_environment(const std::string& folder);

// Lines of a log text that contain the needle.
std::vector<std::string> lines_containing(const std::string& text, const std::string& needle);

// The scripting state of the runtime, in this process, over an Application
// whose base archive holds the given files.
class ScriptHost {
public:
    explicit ScriptHost(const std::vector<std::string>& args = {},
                        const std::map<std::string, std::string>& files = {});
    ~ScriptHost();
    ScriptHost(const ScriptHost&) = delete;
    ScriptHost& operator=(const ScriptHost&) = delete;

    lua_State* L() const { return m_L; }
    Application* app() const { return m_app; }
    // Runs a chunk; on error returns false and stores the message.
    bool run(const std::string& code);
    const std::string& error() const { return m_error; }
    // Runs a chunk and returns its first result converted to a string ("nil" when none).
    std::string eval(const std::string& code);

private:
    Application* m_app = nullptr;
    lua_State* m_L = nullptr;
    std::string m_error;
};

// The log text written while fn runs (log lines go to standard output);
// errors of scripts logged before count as new ones.
template <class Fn>
std::string capture_log(Fn fn);

#include "tests/support/TestSupportImpl.h"
