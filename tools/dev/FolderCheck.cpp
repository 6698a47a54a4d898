/*
 * Checks a contest folder file by file and gathers what it finds in one CheckReport, which can
 * then be printed sorted. One pass over the sorted file list compiles and scans the Lua scripts
 * and tries the other files it knows by suffix with the runtime's own loaders. The file names that
 * scripts mention are checked after that pass, since a single script that chains an archive
 * changes the verdict on the names in all of them. Luacheck then runs over the scripts that
 * compiled and supplies unknown globals and fields; when it cannot run, a plain look at the source
 * still tests the init scripts for setup.
 */
#include "tools/dev/FolderCheck.h"

#include <lua.hpp>

#include <algorithm>
#include <cairo.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "base/Filesystem.h"
#include "tools/dev/ApiModel.h"
#include "tools/dev/ContestFolder.h"
#include "host/CustomFont.h"
#include "lua/JsonLua.h"
#include "picture/DecodePicture.h"
#include "picture/LoadPicture.h"
#include "base/Log.h"
#include "svg/SVG.h"
#include "tools/dev/DevPlatform.h"
#include "tools/dev/ScriptScan.h"

namespace talvik {

namespace fs = std::filesystem;

namespace {

// Lowers the name but not the suffix, so the suffix must be given in lower case. "Logo.SVG" with
// ".svg" is compared from index 8 - 4 = 4 on and matches. The cast is needed because tolower is
// undefined for negative values other than EOF, which a plain char above 127 may give.
bool has_suffix(const std::string& name, const char* suffix) {
    size_t n = strlen(suffix);
    if (name.size() < n)
        return false;
    for (size_t i = 0; i < n; i++)
        if (tolower(static_cast<unsigned char>(name[name.size() - n + i])) != suffix[i])
            return false;
    return true;
}

// A name with the extension of a format that load_picture decodes.
bool has_picture_suffix(const std::string& name) {
    // The format table has to end with a row whose name is null, and each row's extensions with a
    // null pointer; without them these loops run past the end.
    for (const PictureFormatRow* row = PICTURE_FORMATS; row->name; ++row)
        for (const char* const* extension = row->extensions; *extension; ++extension)
            if (has_suffix(name, *extension))
                return true;
    return false;
}

// Works byte by byte, and serves as the key under which names that differ only in case meet.
std::string lower(std::string s) {
    for (char& c : s)
        c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

// Lua's "[string "name"]:12: text" as line 12 and text.
void split_lua_message(const std::string& message, int& line, std::string& text) {
    line = 0;
    text = message;
    size_t close = message.find("\"]:");
    if (message.compare(0, 9, "[string \"") != 0 || close == std::string::npos)
        return;
    // In [string "main.lua"]:12: text the closing mark is found at 17, so the number starts at 20
    // and the colon behind it is at 22. atoi stops at that colon and gives 12; the text is what
    // follows it, less one space.
    size_t colon = message.find(':', close + 3);
    if (colon == std::string::npos)
        return;
    line = atoi(message.c_str() + close + 3);
    text = message.substr(colon + 1);
    if (!text.empty() && text[0] == ' ')
        text.erase(0, 1);
}

// Compiles the source without running it. The name goes to Lua with no = or @ put before it, which
// makes Lua write it as [string "name"], the form that split_lua_message takes apart.
int compile_message(lua_State* L, const std::string& name, const std::string& source, std::string& message) {
    int status = luaL_loadbuffer(L, source.data(), source.size(), name.c_str());
    if (status != LUA_OK)
        message = lua_tostring(L, -1) ? lua_tostring(L, -1) : "cannot compile";
    // Drops the compiled chunk or the error value, so the message has to be copied before this.
    // The next file finds an empty stack.
    lua_settop(L, 0);
    return status;
}

// The JSON reader raises its message: run it protected.
int parse_json(lua_State* L) {
    // The size comes from Lua and not from a terminating zero, so a file with zero bytes in it is
    // passed on whole.
    size_t size = 0;
    const char* bytes = lua_tolstring(L, 1, &size);
    load_json_buffer(L, lua_tostring(L, 2), bytes, size);
    return 0;
}

// A luacheck configuration: Lua 5.2 and the runtime's globals, whose
// functions and fields are the only ones there are.
std::string luacheck_config(const Api& api) {
    // Builds the text of a Lua table, one line for each global. A global table graph with the one
    // function draw gives: graph = { fields = { draw = {}, } }, and a global without a table gets
    // empty braces.
    std::string out = "std = \"lua52\"\nread_globals = {\n";
    for (const ApiField& g : api.globals) {
        const ApiTable* t = api.table_of_global(g.name);
        out += "  " + g.name + " = {";
        if (t) {
            out += " fields = {";
            // A class's metatable is its own __index: its finaliser is a
            // field too (application:__gc() is documented).
            bool metatable_fields = api.find_module(t->name) == nullptr;
            for (const ApiFunction& fn : t->functions)
                if (!fn.meta || metatable_fields)
                    out += " " + fn.name + " = {},";
            for (const ApiField& f : t->fields)
                out += " " + f.name + " = {},";
            out += " } ";
        }
        out += "},\n";
    }
    return out + "}\n";
}

// One line of luacheck's output taken apart. The code keeps its letter, as in W113, and
// check_contest_folder compares it in that form.
struct LuacheckFinding {
    std::string file;
    int line;
    std::string code;
    std::string name;  // the quoted name in the message
    std::string text;
};

// Runs luacheck on the scripts; false when it is not installed.
bool run_luacheck(const std::string& folder, const std::vector<std::string>& scripts, const Api& api,
                  std::vector<LuacheckFinding>& findings) {
    std::error_code ec;
    // The process id keeps two checks that run at the same time from writing the same
    // configuration file.
    fs::path config = fs::temp_directory_path(ec) / ("talvik-luacheck-" + std::to_string(process_id()) + ".lua");
    FILE* f = platform_fopen(config.u8string().c_str(), "wb");
    if (!f)
        return false;
    std::string text = luacheck_config(api);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    // The scripts go by their names within the folder, which is handed to run_program as well. The
    // -- ends the options: --only takes several values and would swallow the script names, and a
    // name that starts with a dash would be read as an option.
    std::vector<std::string> command = {"luacheck",   "--config",    config.u8string(),
                                        "--codes",    "--formatter", "plain",
                                        "--no-color", "--only",      "111",
                                        "112",        "113",         "143",
                                        "--"};
    command.insert(command.end(), scripts.begin(), scripts.end());
    std::string output;
    bool ran = run_program(command, folder, output);
    // Removed before the result is looked at, so that the configuration does not stay behind when
    // luacheck could not run.
    fs::remove(config, ec);
    if (!ran)
        return false;
    size_t start = 0;
    while (start < output.size()) {
        // The last line may lack its newline: end is then the size of the output, and start steps
        // past it, which ends the loop.
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        std::string line = output.substr(start, end - start);
        start = end + 1;
        // file:line:col: (W113) accessing undefined variable 'x'
        size_t code_at = line.find(": (");
        if (code_at == std::string::npos)
            continue;
        size_t c1 = line.find(':');
        if (c1 == std::string::npos || c1 > code_at)
            continue;
        LuacheckFinding finding;
        finding.file = line.substr(0, c1);
        finding.line = atoi(line.c_str() + c1 + 1);
        size_t code_end = line.find(')', code_at);
        if (code_end == std::string::npos)
            continue;
        finding.code = line.substr(code_at + 3, code_end - code_at - 3);
        finding.text = line.substr(code_end + 2);
        size_t q1 = finding.text.find('\'');
        // Without a first quote q2 becomes npos too, because a search from npos + 1 would wrap
        // round to the start of the text. The name then stays empty. Of several quoted words the
        // first is taken.
        size_t q2 = q1 == std::string::npos ? q1 : finding.text.find('\'', q1 + 1);
        if (q2 != std::string::npos)
            finding.name = finding.text.substr(q1 + 1, q2 - q1 - 1);
        findings.push_back(finding);
    }
    return true;
}

// The file names that one script mentions, kept until all scripts have been scanned.
struct ScriptNames {
    std::string script;
    std::vector<NamedFile> named;
};

// Whether the file at path is SVG; false when it cannot be read either.
bool file_is_svg(const std::string& path) {
    std::string bytes;
    if (!read_file_bytes(path, bytes))
        return false;
    // The loader can return an image for bytes that are not SVG, so a non-null result is not
    // enough and is_svg has to decide.
    SVGImage* image = load_svg_image(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()));
    bool svg = image && image->is_svg();
    delete image;
    return svg;
}

// chained: some script chains a task archive, whose files the folder does
// not hold, so a name missing here may be found there when the contest runs.
void check_named_files(const ScriptNames& found, bool chained, const std::string& folder,
                       const std::vector<std::string>& names, const std::string& data_dir, CheckReport& report) {
    // Leads from the lowered name to the real one, to tell a wrong case from a missing file. Of
    // two files whose names differ only in case, the later one in the list is kept.
    std::map<std::string, std::string> by_lower;
    for (const std::string& n : names)
        by_lower[lower(n)] = n;
    const std::string& script = found.script;
    for (const NamedFile& nf : found.named) {
        // The directory and the name are joined without a separator, so data_dir has to end with
        // one. A missing data file gives only a warning, an empty name gives nothing, and neither
        // is looked up among the folder's files.
        if (nf.method == "try_chain_vfs_encrypted") {
            // A data file beside the executable, often built after the check.
            std::error_code ec;
            if (!nf.name.empty() && !fs::exists(fs::u8path(data_dir + nf.name), ec))
                report.add(script, nf.line, false,
                           "try_chain_vfs_encrypted names " + nf.name + ", which is not in " + data_dir + " (yet)");
            continue;
        }
        // The exact, case-sensitive match. names must be sorted for this search, or files that
        // exist would be reported as missing.
        if (std::binary_search(names.begin(), names.end(), nf.name)) {
            // A file of another suffix is not looked at as SVG by itself.
            if (nf.method == "load_svg" && !has_suffix(nf.name, ".svg") && !file_is_svg(folder + "/" + nf.name))
                report.add(script, nf.line, true,
                           "load_svg names " + nf.name + ", which is not SVG: load_svg would give an empty image");
            continue;
        }
        // The order of the cases matters. With a file Logo.svg, a script that names logo.svg gets
        // an error even when an archive is chained; a name that matches no file in any case is a
        // warning with a chained archive and an error without one.
        auto it = by_lower.find(lower(nf.name));
        if (it != by_lower.end())
            report.add(
                script, nf.line, true,
                nf.method + " names " + nf.name + ", but the file is " + it->second + ": names are case-sensitive");
        else if (chained)
            report.add(script, nf.line, false,
                       nf.method + " names " + nf.name +
                           ", which is not in the folder: only a chained task archive can hold it");
        else
            report.add(script, nf.line, true, nf.method + " names " + nf.name + ", which is not in the folder");
    }
}

// What the runtime would refuse of the file, or "".
void check_asset(lua_State* L, const std::string& name, const std::string& bytes, CheckReport& report) {
    const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
    uint32_t size = uint32_t(bytes.size());
    ArchiveFile file;
    file.name = name.c_str();
    file.data = data;
    file.size = size;
    // The suffix alone chooses the loader. A file with none of the suffixes tested here gets no
    // message, whatever it holds.
    if (has_suffix(name, ".svg")) {
        SVGImage* image = load_svg_image(data, size);
        if (!image)
            report.add(name, 0, true, "load_svg would refuse this file");
        else if (!image->is_svg())
            report.add(name, 0, true, "this is not SVG: load_svg would give an empty image");
        // Reached after all three outcomes, as deleting null does nothing.
        delete image;
    } else if (has_picture_suffix(name)) {
        cairo_surface_t* surface = load_picture_surface(name.c_str(), data, size, PICTURE_MODE_DEFAULT);
        if (!surface)
            report.add(name, 0, true, "load_picture would refuse this file");
        else
            cairo_surface_destroy(surface);
    } else if (has_suffix(name, ".ttf") || has_suffix(name, ".otf") || has_suffix(name, ".ttc")) {
        // The runtime makes its font set at start-up; the check must too, or
        // every font looks refused.
        if (!init_custom_fonts() || !register_font_memory(name.c_str(), file))
            report.add(name, 0, true, "preregister_font_file and load_custom_font would refuse this file");
    } else if (has_suffix(name, ".json")) {
        // lua_pcall takes the function and both arguments off the stack and leaves an error value
        // only on failure. That value is read before lua_settop clears the stack for the next
        // file.
        lua_pushcfunction(L, parse_json);
        lua_pushlstring(L, bytes.data(), bytes.size());
        lua_pushstring(L, name.c_str());
        if (lua_pcall(L, 2, 0, 0) != LUA_OK)
            report.add(
                name, 0, true,
                std::string("load_json would refuse this file: ") + (lua_tostring(L, -1) ? lua_tostring(L, -1) : "?"));
        lua_settop(L, 0);
    }
}

// Whether the script scan has already named this on that line.
bool reported(const CheckReport& report, const std::string& file, int line, const std::string& name) {
    // Looks for the name in single quotes within the text, so it finds only messages that quote
    // the name in this way. The scan must have filled the report before this is asked.
    for (const CheckMessage& m : report.messages)
        if (m.file == file && m.line == line && m.text.find("'" + name + "'") != std::string::npos)
            return true;
    return false;
}

}  // namespace

int CheckReport::errors() const {
    return int(std::count_if(messages.begin(), messages.end(), [](const CheckMessage& m) { return m.error; }));
}

int CheckReport::warnings() const { return int(messages.size()) - errors(); }

void CheckReport::add(const std::string& file, int line, bool error, const std::string& text) {
    messages.push_back({file, line, error, text});
}

CheckReport check_contest_folder(const std::string& folder, bool require_init_script) {
    CheckReport report;
    const Api& api = builtin_api();
    std::vector<std::string> names;
    std::string error;
    // A folder that cannot be listed ends the check with this one error, as all later steps work
    // from the list.
    if (!list_contest_files(folder, names, error)) {
        report.add("", 0, true, error);
        return report;
    }
    bool has_base = std::binary_search(names.begin(), names.end(), BASE_INIT_SCRIPT);
    bool has_demo = std::binary_search(names.begin(), names.end(), DEMO_INIT_SCRIPT);
    // A folder that need not have one (a task archive's, as the packer
    // checks it) is not told: the packer says so itself where it matters.
    if (!has_base && !has_demo && require_init_script)
        report.add(
            "", 0, true,
            std::string("no init script: a contest folder needs ") + BASE_INIT_SCRIPT + " or " + DEMO_INIT_SCRIPT);

    // One state serves all files. Scripts are only compiled in it, so no script can change what
    // the next one finds there.
    lua_State* L = luaL_newstate();
    ASSERT_MSG(L != nullptr, "out of memory for a scripting state");
    luaL_openlibs(L);
    std::vector<std::string> scripts;
    std::vector<ScriptNames> named_files;
    std::string data_dir = contest_data_directory(folder);
    for (const std::string& name : names) {
        std::string bytes;
        if (!read_file_bytes(folder + "/" + name, bytes)) {
            report.add(name, 0, true, "cannot read the file");
            continue;
        }
        if (has_suffix(name, ".lua")) {
            std::string message;
            // A script that does not compile gets this one error and enters neither scripts nor
            // named_files: the file names in it are not checked, luacheck does not see it, and no
            // missing setup is reported for it.
            if (compile_message(L, name, bytes, message) != LUA_OK) {
                int line;
                std::string text;
                split_lua_message(message, line, text);
                report.add(name, line, true, text);
                continue;
            }
            // Filled in the order of the sorted names, which the binary searches in scripts
            // further down depend on.
            scripts.push_back(name);
            named_files.push_back({name, {}});
            scan_script(api, name, bytes, report, named_files.back().named);
        } else {
            check_asset(L, name, bytes, report);
        }
    }
    lua_close(L);
    // Has to be known before the first name is checked, since the script that chains an archive
    // may come later in the list than one that names a file from it.
    bool chained = false;
    for (const ScriptNames& found : named_files)
        for (const NamedFile& nf : found.named)
            chained = chained || nf.method == "try_chain_vfs_encrypted";
    for (const ScriptNames& found : named_files)
        check_named_files(found, chained, folder, names, data_dir, report);

    std::vector<LuacheckFinding> findings;
    if (scripts.empty())
        return report;
    // Without luacheck the report gets a warning, and script_sets_global tests the init scripts
    // for setup. The unknown globals and fields that luacheck would find are then not reported.
    if (!run_luacheck(folder, scripts, api, findings)) {
        report.add("", 0, false, luacheck_missing_note());
        for (const char* init : {BASE_INIT_SCRIPT, DEMO_INIT_SCRIPT}) {
            std::string source;
            if (std::binary_search(scripts.begin(), scripts.end(), std::string(init)) &&
                read_file_bytes(folder + "/" + init, source) && !script_sets_global(source, "setup"))
                report.add(init, 0, true, "the init script defines no global function setup");
        }
        return report;
    }
    // A global one script sets is known to the others, which it may load.
    std::set<std::string> defined;
    for (const LuacheckFinding& f : findings) {
        if (f.code != "W111" && f.code != "W112")
            continue;
        defined.insert(f.name);
    }
    // If a.lua sets score (W111) and b.lua reads it (W113), score is in defined and nothing is
    // reported. An unknown global is an error when the folder has an init script and otherwise a
    // warning. A field finding is dropped when the scan has already quoted that name on the same
    // line.
    for (const LuacheckFinding& f : findings) {
        if (f.code == "W113" && !defined.count(f.name))
            report.add(f.file, f.line, has_base || has_demo, "unknown global '" + f.name + "'");
        else if (f.code == "W143" && !reported(report, f.file, f.line, f.name))
            report.add(f.file, f.line, true, f.text);
    }
    // setup has to be set in the init script itself: the finding's file must be the init script,
    // so a setup set in another script does not count.
    for (const char* init : {BASE_INIT_SCRIPT, DEMO_INIT_SCRIPT}) {
        if (!std::binary_search(scripts.begin(), scripts.end(), std::string(init)))
            continue;
        bool sets_setup = false;
        for (const LuacheckFinding& f : findings)
            sets_setup = sets_setup || ((f.code == "W111" || f.code == "W112") && f.name == "setup" && f.file == init);
        if (!sets_setup)
            report.add(init, 0, true, "the init script defines no global function setup");
    }
    return report;
}

int print_check_report(const CheckReport& report, FILE* out, const char* program) {
    std::vector<CheckMessage> sorted = report.messages;
    // Messages about the folder come first, as their file is "", and those about a whole file come
    // before its numbered lines. The stable sort keeps messages on one line in the order they were
    // added.
    std::stable_sort(sorted.begin(), sorted.end(), [](const CheckMessage& a, const CheckMessage& b) {
        return a.file != b.file ? a.file < b.file : a.line < b.line;
    });
    for (const CheckMessage& m : sorted) {
        std::string where = m.file.empty() ? program : m.file;
        if (m.line > 0)
            where += ":" + std::to_string(m.line);
        fprintf(out, "%s: %s: %s\n", where.c_str(), m.error ? "error" : "warning", m.text.c_str());
    }
    fprintf(out, "%s: %d error%s, %d warning%s\n", program, report.errors(), report.errors() == 1 ? "" : "s",
            report.warnings(), report.warnings() == 1 ? "" : "s");
    return report.errors() > 0 ? 1 : 0;
}

}  // namespace talvik
