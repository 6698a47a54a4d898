// Secrets typed on the controlling terminal (/dev/tty) with echo off, so
// that they are read there even when standard input is redirected.
#include "base/Platform.h"

#include <cstring>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace talvik {

namespace {

bool ask(int tty, const char* question, std::string& answer) {
    if (write(tty, question, strlen(question)) < 0)
        return false;
    answer.clear();
    char c;
    ssize_t n;
    while ((n = read(tty, &c, 1)) == 1 && c != '\n')
        answer += c;
    if (write(tty, "\n", 1) < 0)
        return false;
    while (!answer.empty() && answer.back() == '\r')
        answer.pop_back();
    // End of input before any text is no answer.
    return n == 1 || !answer.empty();
}

}  // namespace

AskResult platform_ask_hidden(const char* const* questions, std::string* answers, int count) {
    int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0)
        return AskResult::NO_TERMINAL;
    termios saved;
    bool is_terminal = tcgetattr(tty, &saved) == 0;
    if (is_terminal) {
        termios quiet = saved;
        quiet.c_lflag &= tcflag_t(~ECHO);
        tcsetattr(tty, TCSANOW, &quiet);
    }
    bool ok = true;
    for (int i = 0; ok && i < count; ++i)
        ok = ask(tty, questions[i], answers[i]);
    if (is_terminal)
        tcsetattr(tty, TCSANOW, &saved);
    close(tty);
    return ok ? AskResult::ANSWERED : AskResult::FAILED;
}

}  // namespace talvik
