// Passwords typed on a terminal (a pseudo-terminal of the test's own) and
// password files that other users can read: talvik-pack on Linux.
#include <gtest/gtest.h>

#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/TestSupport.h"
#include "tests/test_crypto_support.h"

using namespace talvik;

namespace {

// Runs talvik-pack on a terminal of its own, typing each answer once its
// prompt has appeared; returns all the terminal showed.
std::string run_on_terminal(const std::vector<std::string>& args, const std::vector<std::string>& answers,
                            int* status) {
    // The pointers in c_argv point into the strings of argv, so argv must be complete before they
    // are taken and stay unchanged until execv. The program's path goes first, as argv[0].
    std::vector<std::string> argv = {TALVIK_PACK_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> c_argv;
    for (std::string& a : argv)
        c_argv.push_back(&a[0]);
    c_argv.push_back(nullptr);
    int terminal = -1;
    // The child gets the new terminal as its standard input, output and error, and as its
    // controlling terminal, so a program that opens /dev/tty also ends up here. The parent holds
    // the other end in terminal.
    pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        // Done in the child alone, so the test process keeps its own environment.
        unsetenv("TALVIK_PASSWORD");
        execv(c_argv[0], c_argv.data());
        // Reached only when execv fails. _exit skips the exit handlers copied from the test
        // process, and 127 matches no expected status.
        _exit(127);
    }
    EXPECT_GT(pid, 0);
    std::string shown;
    // The prompts are counted afresh over all output so far, because a prompt may arrive split
    // between two reads. The leading letter is left out of the search so that both "Password" and
    // "password" count.
    size_t typed = 0;
    char chunk[256];
    ssize_t n;
    // The read fails (EIO) once the program has closed the terminal.
    while ((n = read(terminal, chunk, sizeof chunk)) > 0) {
        shown.append(chunk, size_t(n));
        size_t prompts = 0;
        for (const char* prompt : {"assword", "assphrase"})
            for (size_t at = shown.find(prompt); at != std::string::npos; at = shown.find(prompt, at + 1))
                ++prompts;
        // With two answers, the first prompt lets one be typed and the second prompt the other.
        // Later matches, such as "the two passwords differ", type nothing more, since the number
        // of answers is a limit too.
        for (; typed < answers.size() && typed < prompts; ++typed) {
            std::string line = answers[typed] + "\n";
            EXPECT_EQ(write(terminal, line.data(), line.size()), ssize_t(line.size()));
        }
    }
    close(terminal);
    // A program ended by a signal has no exit status and is reported as -1, which no case expects.
    int raw = 0;
    waitpid(pid, &raw, 0);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return shown;
}

TEST(EncryptedArchive, PasswordsTypedOnTheTerminalAreNotShown) {
    const std::string password = password_of({40, 1, 22, 35, 3, 61, 17, 9, 28, 44});
    TempDir work;
    make_dirs(work.file("task"));
    write_file(work.file("task/a.txt"), "content");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> answers;
        int status;
        const char* shown;
    } cases[] = {
        {"pack asks twice",
         {"pack", "--encrypt", work.file("task"), work.file("a.bin")},
         {password, password},
         0,
         "Password again: "},
        {"answers differ",
         {"pack", "--encrypt", work.file("task"), work.file("b.bin")},
         {password, password + "x"},
         1,
         "the two passwords differ"},
        {"list asks once", {"list", "--encrypt", work.file("a.bin")}, {password}, 0, "a.txt"},
        {"wrong password", {"list", "--encrypt", work.file("a.bin")}, {password_of({1})}, 1, "wrong password"},
        {"a sealed pack asks twice",
         {"pack", "--sealed", work.file("task"), work.file("s.bin")},
         {password, password},
         0,
         "Passphrase again: "},
        {"a sealed archive is known by itself", {"list", work.file("s.bin")}, {password}, 0, "a.txt"},
        {"passphrases differ",
         {"pack", "--sealed", work.file("task"), work.file("t.bin")},
         {password, password + "x"},
         1,
         "the two passphrases differ"},
    };
    // The order matters: the list cases read a.bin and s.bin, which earlier pack cases wrote.
    for (const Case& c : cases) {
        int status = -1;
        std::string shown = run_on_terminal(c.args, c.answers, &status);
        EXPECT_EQ(status, c.status) << c.what << "\n" << shown;
        EXPECT_NE(shown.find(c.shown), std::string::npos) << c.what << "\n" << shown;
        // The terminal's own echo arrives in the same output as the program's text, so a password
        // typed with echo on would be found here.
        EXPECT_EQ(shown.find(password), std::string::npos) << c.what << ": the password was echoed\n" << shown;
    }
    // Answers that differ must leave no archive behind, besides giving the error.
    EXPECT_FALSE(path_exists(work.file("b.bin")));
    EXPECT_FALSE(path_exists(work.file("t.bin")));
}

}  // namespace

namespace {

TEST(EncryptedArchive, WarnsOfPasswordFilesOthersCanRead) {
    TempDir work;
    make_dirs(work.file("task"));
    write_file(work.file("task/a.txt"), "a");
    write_file(work.file("password"), password_of({8, 6, 7, 5, 3, 0, 9, 12, 34, 56}) + "\n");
    // The mode is set with chmod, so the umask has no effect. Both runs must succeed: 0644 gives
    // exactly one warning line and 0600 none.
    for (mode_t mode : {mode_t(0644), mode_t(0600)}) {
        chmod(work.file("password").c_str(), mode);
        RunResult run = run_program(
            {TALVIK_PACK_EXE, "pack", "--password-file", work.file("password"), work.file("task"), work.file("a.bin")});
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(lines_containing(run.output, "is readable by other users").size(), mode == 0644 ? 1u : 0u)
            << run.output;
    }
}

}  // namespace
