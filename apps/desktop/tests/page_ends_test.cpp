#include "page_ends.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zembra::gtk {
namespace {

using std::chrono::seconds;

// Seconds after the start at which the page's process ends, and whether the page is loaded again after each.
TEST(PageEnds, APageEndingAtEveryLoadIsGivenUpAndOneEndingNowAndThenIsNot) {
    struct Case {
        const char* name;
        std::vector<int> ends;
        std::vector<bool> reloads;
    };
    const Case cases[] = {
        {"ends at every load", {0, 1, 2, 3}, {true, true, false, false}},
        {"three ends within the minute", {0, 30, 59}, {true, true, false}},
        {"ends a minute apart", {0, 60, 120, 180, 240}, {true, true, true, true, true}},
        {"an old end no longer counts", {0, 55, 100, 110}, {true, true, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageEnds ends;
        const auto start = std::chrono::steady_clock::time_point{};
        std::vector<bool> reloads;
        for (int at : c.ends) reloads.push_back(ends.reload_after_end(start + seconds(at)));
        EXPECT_EQ(reloads, c.reloads);
    }
}

}  // namespace
}  // namespace zembra::gtk
