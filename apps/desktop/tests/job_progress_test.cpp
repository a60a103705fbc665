#include "zembra/shell/job_progress.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "fake_shell.hpp"
#include "support/fake_clock.hpp"

namespace zembra::shell {
namespace {

TEST(JobProgress, PackingReportsFilesAndBytesAtMostEveryTenthOfASecond) {
    test::FakeShell shell;
    zembra::test::FakeClock clock;
    const auto report = pack_progress(shell, "job-2", 5000, clock);
    report(PackProgress{"a/x", 1, 100});
    clock.advance(std::chrono::milliseconds(99));
    report(PackProgress{"a/y", 2, 200});  // too soon: dropped
    clock.advance(std::chrono::milliseconds(1));
    report(PackProgress{"a/z", 3, 6000});  // above the scan's total when files grew meanwhile
    const auto events = shell.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, "backup://progress");
    EXPECT_EQ(
        events[0].second,
        R"({"job_id":"job-2","phase":"packing","done_bytes":100,"total_bytes":5000,"message":"Packing: 1 files"})");
    EXPECT_EQ(
        events[1].second,
        R"({"job_id":"job-2","phase":"packing","done_bytes":6000,"total_bytes":5000,"message":"Packing: 3 files"})");
}

// The hook's calls as a transfer makes them (about once a second while nothing moves, at each move otherwise): the
// page hears of a stall only after 10 s without a byte moved, once, and of its end at the next move or when the
// watch goes.
TEST(JobProgress, AStallIsToldAfterTenSecondsWithoutAByteMovedAndOverAtTheNextMove) {
    struct Call {
        int after_ms;  // since the call before (the first: since the watch began)
        std::uint64_t bytes;
    };
    // A second-by-second stretch of calls with the count standing still.
    const auto standing = [](std::uint64_t bytes, std::size_t seconds) {
        return std::vector<Call>(seconds, Call{1000, bytes});
    };
    const auto join = [](std::initializer_list<std::vector<Call>> parts) {
        std::vector<Call> all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // A slow link: a few bytes every 9 s, the calls in between standing still, for ten minutes.
    std::vector<Call> trickle;
    for (std::uint64_t step = 1; step <= 66; ++step) {
        trickle.push_back({1000, step * 100});
        const auto still = standing(step * 100, 8);
        trickle.insert(trickle.end(), still.begin(), still.end());
    }
    struct Case {
        const char* what;
        std::vector<Call> calls;
        std::vector<bool> told;  // the stalled values sent, in order, the watch's end included
    };
    const Case cases[] = {
        {"a slow link that moves", trickle, {}},
        {"moves far apart", {{0, 0}, {9999, 1}, {9999, 2}, {9999, 3}}, {}},
        {"a part held after its body went", join({{{0, 0}, {500, 8388608}}, standing(8388608, 9)}), {}},
        {"held for ten seconds", join({{{0, 0}, {500, 8388608}}, standing(8388608, 10)}), {true, false}},
        {"held long, then the reply",
         join({{{0, 8388608}}, standing(8388608, 60), {{200, 8388650}}, standing(8388650, 5)}),
         {true, false}},
        {"a read held from its start", join({{{0, 0}}, standing(0, 10)}), {true, false}},
        // A retry counts from 0 again: a request that begins is a move.
        {"the next request begins", join({{{0, 5000}}, standing(5000, 9), {{900, 0}}, standing(0, 9)}), {}},
        {"stalled twice",
         join({{{0, 1}}, standing(1, 10), {{100, 2}}, standing(2, 12), {{100, 3}}}),
         {true, false, true, false}},
        {"never called", {}, {}},
    };
    for (const Case& c : cases) {
        test::FakeShell shell;
        zembra::test::FakeClock clock;
        {
            StallWatch watch(shell, "backup://stalled", "job-3", clock);
            for (const Call& call : c.calls) {
                clock.advance(std::chrono::milliseconds(call.after_ms));
                watch.moved(call.bytes);
            }
        }
        std::vector<bool> told;
        for (const auto& [name, payload] : shell.events()) {
            EXPECT_EQ(name, "backup://stalled") << c.what;
            EXPECT_TRUE(payload == R"({"job_id":"job-3","stalled":true})" ||
                        payload == R"({"job_id":"job-3","stalled":false})")
                << payload;
            told.push_back(payload.find("true") != std::string::npos);
        }
        EXPECT_EQ(told, c.told) << c.what;
    }
}

TEST(JobProgress, SizesReadAsMebibytesWithOneDecimal) {
    EXPECT_EQ(mib_text(0), "0.0 MiB");
    EXPECT_EQ(mib_text(8388608), "8.0 MiB");
    EXPECT_EQ(mib_text(21495808), "20.5 MiB");
    EXPECT_EQ(mib_text(10737418240), "10240.0 MiB");
}

}  // namespace
}  // namespace zembra::shell
