// talvik-pack and talvik-dev copied into folders as schools and organisers
// name them, working on files there: password files, a passwords table,
// result files, contest folders, and the check that packing runs through
// the talvik-dev beside the packer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/ContestConfig.h"
#include "storage/EncryptionKey.h"
#include "storage/ResultFile.h"
#include "tests/support/TestSupport.h"

using namespace talvik;

namespace {

// Both programs go into one folder because the packer looks for talvik-dev beside itself. runtime
// is made before the copies, which need its path.
struct ToolFolder {
    explicit ToolFolder(const std::string& subfolder) : runtime(subfolder) {
        pack = copy_program(TALVIK_PACK_EXE, runtime.path(), "talvik-pack");
        dev = copy_program(TALVIK_DEV_EXE, runtime.path(), "talvik-dev");
    }
    std::string file(const std::string& name) const { return runtime.file(name); }

    RuntimeFolder runtime;
    std::string pack, dev;
};

TEST(ToolPaths, EveryFileInFoldersAsSchoolsNameThem) {
    // Built from the alphabet and the key length themselves, so it follows when either changes.
    const std::string password = std::string(PASSWORD_ALPHABET).substr(0, PASSWORD_KEY_CHARS);
    for (const char* name : TEST_FOLDERS) {
        ToolFolder tools(name);
        make_dirs(tools.file("contest"));
        write_file(tools.file("contest") + PATH_SEPARATOR + "Talvik_Demo_main.lua",
                   "function setup() Log.info('setup ran') end");
        make_dirs(tools.file("broken"));
        // The unfinished function header is a syntax error, which is what the check has to find.
        write_file(tools.file("broken") + PATH_SEPARATOR + "Talvik_Demo_main.lua", "function setup(");
        write_file(tools.file("task.pw"), password + "\n");
        // A row pairs a name with its password. AB is also given to save_result_file below, so
        // that the results command can find the password for that file.
        write_file(tools.file("passwords"), "AB " + password + "\n");

        // The check before packing runs through the talvik-dev beside the packer: it refuses the broken folder.
        RunResult broken = run_program({tools.pack, "pack", "--password-file", tools.file("task.pw"),
                                        tools.file("broken"), tools.file("broken.bin")});
        EXPECT_NE(broken.status, 0) << name << "\n" << broken.output;
        EXPECT_NE(broken.output.find("not packed: the check found errors"), std::string::npos) << name << "\n"
                                                                                               << broken.output;

        // The same command on the good folder must pass, so the refusal above is due to the script
        // and not to the password file or the folder's name.
        RunResult packed = run_program({tools.pack, "pack", "--password-file", tools.file("task.pw"),
                                        tools.file("contest"), tools.file("task.bin")});
        EXPECT_EQ(packed.status, 0) << name << "\n" << packed.output;
        EXPECT_TRUE(path_exists(tools.file("task.bin"))) << name;

        EncryptionKey key = key_from_password(password.c_str());
        std::string folder = tools.runtime.path();
        const char* folders[] = {folder.c_str()};
        // The result is a file name inside folder, or empty on failure; without it there is
        // nothing to read back, hence the ASSERT.
        std::string result = save_result_file("answers", 7, folders, 1, "label", 5, key, "AB", 2);
        ASSERT_NE(result, "") << name;
        RunResult read =
            run_program({tools.pack, "results", "--passwords", tools.file("passwords"), tools.file(result)});
        EXPECT_EQ(read.status, 0) << name << "\n" << read.output;
        EXPECT_NE(read.output.find("answers"), std::string::npos) << name << "\n" << read.output;

        // A talvik-dev that cannot start: the packer warns that the folder is not checked and packs.
        std::string dev_copy = read_file(tools.dev);
        // The bytes kept above are put back before the check and run commands, which need a
        // working talvik-dev.
        write_file(tools.dev, "not a program");
        // The broken folder is used on purpose: it was refused above, so status 0 here means that
        // the check did not stop it.
        RunResult unchecked = run_program({tools.pack, "pack", "--password-file", tools.file("task.pw"),
                                           tools.file("broken"), tools.file("unchecked.bin")});
        EXPECT_EQ(unchecked.status, 0) << name << "\n" << unchecked.output;
        EXPECT_NE(unchecked.output.find("talvik-pack: warning: cannot start " + tools.dev), std::string::npos)
            << name << "\n"
            << unchecked.output;
        EXPECT_NE(unchecked.output.find("the folder is not checked"), std::string::npos) << unchecked.output;
        write_file(tools.dev, dev_copy);

        RunResult check = run_program({tools.dev, "check", tools.file("contest")});
        EXPECT_EQ(check.status, 0) << name << "\n" << check.output;
        // Nothing to install on Windows: the unknown-globals check is a Linux one.
        EXPECT_EQ(check.output.find("lua-check"), std::string::npos) << check.output;
        if (std::string(TALVIK_PLATFORM_NAME) == "Win32") {
            EXPECT_NE(check.output.find("(luacheck) runs on Linux only"), std::string::npos) << check.output;
        }
        // SDL's dummy video driver lets the script run on a machine without a display; the line
        // logged in setup() shows that it got that far.
        RunResult run = run_program({tools.dev, "run", tools.file("contest")}, "", {"SDL_VIDEODRIVER=dummy"});
        EXPECT_EQ(run.status, 0) << name << "\n" << run.output;
        EXPECT_NE(run.output.find("[INF] lua: setup ran"), std::string::npos) << name << "\n" << run.output;
    }
}

}  // namespace
