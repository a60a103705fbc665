#include "zembra/shell/job_progress.hpp"

#include <gtest/gtest.h>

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

TEST(JobProgress, SizesReadAsMebibytesWithOneDecimal) {
    EXPECT_EQ(mib_text(0), "0.0 MiB");
    EXPECT_EQ(mib_text(8388608), "8.0 MiB");
    EXPECT_EQ(mib_text(21495808), "20.5 MiB");
    EXPECT_EQ(mib_text(10737418240), "10240.0 MiB");
}

}  // namespace
}  // namespace zembra::shell
