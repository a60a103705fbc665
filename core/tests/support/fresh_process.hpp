#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace zembra::test {

// Runs `body` in a freshly started copy of this test program (the "threadsafe" death-test style re-executes it and
// runs the test again up to here), for code that keeps process-wide facts found once, such as the home folder.
// Environment variables set by the test before this call are those the fresh process sees. The test fails when
// `body` records a failure.
inline void run_in_fresh_process(const std::function<void()>& body) {
    const std::string saved = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            std::fflush(stdout);
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, saved);
}

}  // namespace zembra::test
