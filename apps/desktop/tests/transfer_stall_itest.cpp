// What the page is told of a transfer the server holds: the upload of a backup and the download of a restore lookup,
// against the local backup server, with the jobs' clock in the test's hands so that no verdict waits on real time.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "job_host.hpp"
#include "restore_support.hpp"
#include "support/archive_builder.hpp"
#include "support/fake_clock.hpp"
#include "zembra/pack/folder_walk.hpp"
#include "zembra/shell/job_progress.hpp"

namespace zembra::shell::test {
namespace {

using test_server::Fault;
using test_server::Route;
using zembra::test::write_file;

class TransferStall : public ::testing::Test, public JobFixture {
protected:
    TransferStall() {
        state->clock = &clock;
        host.on_event([this](const Event& e) {
            if (!e.name.ends_with("://stalled")) return;
            std::lock_guard lock(mutex_);
            told_.emplace_back(e.name, flag_of(member(parse_json(e.payload), "stalled")));
            changed_.notify_all();
        });
    }
    ~TransferStall() override { wait_slot_free(); }

    // The stalled values told, in order, by the event of that name (the others told none).
    std::vector<bool> told(std::string_view event) {
        std::lock_guard lock(mutex_);
        std::vector<bool> values;
        for (const auto& [name, stalled] : told_) {
            EXPECT_EQ(name, event);
            values.push_back(stalled);
        }
        return values;
    }

    // With a request held: moves the clock on past the stall limit until the page is told of the stall. Once the
    // server holds the request, the count the watch sees can change only once more: when the client first reports
    // the count the request ended on (all of a part sent, nothing of a read received). A push before that report is
    // undone by it, so a second push is needed. The watch looks about once a second, so each push waits for several
    // looks; the third covers a report that came only after the second push.
    bool push_into_stall() {
        for (int push = 0; push < 3; ++push) {
            clock.advance(stall_after + std::chrono::seconds(1));
            std::unique_lock lock(mutex_);
            if (changed_.wait_for(lock, std::chrono::seconds(8), [&] { return !told_.empty(); })) return true;
        }
        return false;
    }

    zembra::test::FakeClock clock;
    std::filesystem::path src = dir / "src";

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, bool>> told_;
};

// The server holds the second part after taking its bytes: the page hears that the upload stands still, and that it
// moves again once the server answers; the backup then ends as usual.
TEST_F(TransferStall, APartTheServerHoldsIsToldAsStalledUntilItsAnswerComes) {
    const auto big = zembra::test::random_bytes(part_size_bytes + part_size_bytes / 2);
    write_file(src / "big.bin", std::string(big.begin(), big.end()));
    ok("add_folder", fmt::format(R"({{"path":"{}"}})", src.string()));
    const std::string selection = text_of(member(ok("scan_selection", R"({"req":{}})"), "selection_id"));
    server.script(Route::Part, Fault::pass());
    server.script(Route::Part, Fault::hold());

    std::atomic<bool> stalled_while_held{false};
    std::thread pusher([&] {
        if (server.wait_held(Route::Part)) {
            stalled_while_held = push_into_stall();
            server.release_held();
        }
    });
    ok("start_backup", fmt::format(R"({{"req":{{"selection_id":"{}","mode":"new"}}}})", selection));
    const Event closing = host.wait_closing();
    pusher.join();
    server.release_held_and_wait();
    EXPECT_EQ(closing.name, "backup://done") << closing.payload;
    EXPECT_TRUE(stalled_while_held);
    EXPECT_EQ(told("backup://stalled"), (std::vector<bool>{true, false}));
}

// The same for the lookup's download: a ranged read the server holds.
TEST_F(TransferStall, AReadTheServerHoldsIsToldAsStalledUntilItsAnswerComes) {
    write_file(src / "notes.txt", "notes");
    auto item = folder_item(src, "work", default_scan_options());
    ASSERT_TRUE(item);
    std::vector<PackItem> items;
    items.push_back(std::move(*item));
    const std::string code = store_backup(dir.path(), std::move(items));

    server.script(Route::Read, Fault::hold());
    auto answer = std::async(std::launch::async, [&] {
        return call("restore_open", fmt::format(R"({{"code":"{}","job_id":"page-1"}})", code));
    });
    ASSERT_TRUE(server.wait_held(Route::Read));
    const bool stalled_while_held = push_into_stall();
    server.release_held_and_wait();
    ASSERT_EQ(answer.wait_for(std::chrono::minutes(2)), std::future_status::ready);
    EXPECT_TRUE(answer.get().starts_with("ok:"));
    EXPECT_TRUE(stalled_while_held);
    EXPECT_EQ(told("restore://stalled"), (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace zembra::shell::test
