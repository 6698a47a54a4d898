#pragma once

#include <gtest/gtest.h>

#include "lua/core/ScriptErrors.h"

void ensure_test_log();

// Errors logged before are forgotten first: one that fn repeats is logged
// in full again rather than counted as a repeat of an earlier test's.
template <class Fn>
std::string capture_log(Fn fn) {
    ensure_test_log();
    talvik::flush_script_error_repeats();
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}
