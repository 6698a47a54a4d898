#pragma once

#include <gtest/gtest.h>

void ensure_test_log();

template <class Fn>
std::string capture_log(Fn fn) {
    ensure_test_log();
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}
