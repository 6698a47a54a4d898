// The logger is process-wide and set up once, so each case runs in a child
// process (a death test) and the parent reads the files it left.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "base/Log.h"
#include "tests/support/TestSupport.h"

using namespace talvik;

namespace {

TEST(LogDeathTest, AssertionReportReachesTheLogFile) {
    TempDir dir;
    std::string path = dir.file("run.log");
    // The empty pattern accepts whatever the child prints; the checks on the file do the real
    // work. The child must die from the failed assertion, as a normal return would fail the test.
    EXPECT_DEATH(
        {
            log_init(LOG_INFO, path.c_str());
            ASSERT_MSG(1 + 1 == 3, "arithmetic is broken: %d", 2);
        },
        "");
    std::string log = read_file(path);
    std::vector<std::string> errors = lines_containing(log, "[ERR] ");
    // This stops the test unless there are two lines, because both are indexed below: first the
    // formatted message, then the source position with the failed expression.
    ASSERT_EQ(errors.size(), 2u) << log;
    EXPECT_NE(errors[0].find("[ERR] arithmetic is broken: 2"), std::string::npos) << log;
    EXPECT_NE(errors[1].find("test_log.cpp:"), std::string::npos) << log;
    EXPECT_NE(errors[1].find(": Assertion failed: 1 + 1 == 3"), std::string::npos) << log;
}

TEST(LogDeathTest, OnlyTheFirstInitCountsAndEarlierLinesAreLost) {
    TempDir dir;
    std::string first = dir.file("first.log"), second = dir.file("second.log");
    // The explicit exit(0) is needed because a statement that simply returns does not count as an
    // exit.
    EXPECT_EXIT(
        {
            log_message(LOG_ERROR, "before init");
            log_init(LOG_WARNING, first.c_str());
            log_init(LOG_TRACE, second.c_str());
            log_message(LOG_INFO, "below the level");
            log_message(LOG_WARNING, "kept %s", "%d");
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    std::string log = read_file(first);
    EXPECT_EQ(log.find("before init"), std::string::npos);
    EXPECT_EQ(log.find("below the level"), std::string::npos);
    // The "%d" is an argument, so it must come out literally and not be formatted again.
    EXPECT_NE(log.find("[WRN] kept %d\n"), std::string::npos) << log;
    EXPECT_FALSE(path_exists(second));
}

}  // namespace
