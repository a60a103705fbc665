#include "zembra/base/prefetch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using zembra::Prefetch;
using Order = Prefetch<int>::Order;

// A gate that jobs wait at until the test opens it, and a record of the jobs in the order they ran.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::vector<int> ran;

    void wait_open() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return open; });
    }
    void let_through() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    void record(int job) {
        std::lock_guard lock(mutex);
        ran.push_back(job);
        changed.notify_all();
    }
    void wait_ran(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return ran.size() >= count; });
    }
};

}  // namespace

TEST(Prefetch, ResultsBelongToTheirJobsWhicheverThreadRanThem) {
    Prefetch<int> pool(4, Order::Oldest);
    std::vector<std::size_t> numbers;
    for (int i = 0; i < 64; ++i) numbers.push_back(pool.submit([i] { return i * i; }));
    // Taken backwards: the last ones may still wait and then run here.
    for (int i = 63; i >= 0; --i) EXPECT_EQ(pool.take(numbers[static_cast<std::size_t>(i)]), i * i);
}

TEST(Prefetch, FreeThreadsStartTheOldestOrTheNewestWaitingJob) {
    const struct {
        Order order;
        std::vector<int> ran;
    } cases[] = {{Order::Oldest, {0, 1, 2, 3}}, {Order::Newest, {0, 3, 2, 1}}};
    for (const auto& c : cases) {
        Gate gate;
        Prefetch<int> pool(1, c.order);
        // The one thread is held in job 0 until the others wait behind it.
        pool.submit([&] {
            gate.record(0);
            gate.wait_open();
            return 0;
        });
        gate.wait_ran(1);
        for (int i = 1; i <= 3; ++i)
            pool.submit([&, i] {
                gate.record(i);
                return i;
            });
        gate.let_through();
        gate.wait_ran(4);
        EXPECT_EQ(gate.ran, c.ran);
    }
}

TEST(Prefetch, AJobNoThreadStartedRunsOnTheTakersThread) {
    // No thread at all, as when the system refuses them: every job runs when taken, and only then.
    Prefetch<int> pool(0, Order::Oldest);
    std::atomic<int> runs{0};
    std::thread::id ran_on;
    const auto number = pool.submit([&] {
        ++runs;
        ran_on = std::this_thread::get_id();
        return 7;
    });
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(pool.take(number), 7);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(Prefetch, StopKeepsTheResultsNeverTakenAndStartsNothingMore) {
    Gate gate;
    Prefetch<int> pool(1, Order::Oldest);
    pool.submit([&] {
        gate.record(0);
        gate.wait_open();
        return 5;
    });
    gate.wait_ran(1);
    gate.let_through();
    EXPECT_EQ(pool.stop(), std::vector<int>{5});

    // After the stop a new job waits for its taker.
    std::atomic<bool> ran{false};
    const auto later = pool.submit([&] {
        ran = true;
        return 6;
    });
    EXPECT_TRUE(pool.stop().empty());
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(pool.take(later), 6);
}

TEST(Prefetch, ADroppedJobThatHadNotStartedNeverRuns) {
    Prefetch<int> pool(0, Order::Oldest);
    std::atomic<bool> ran{false};
    const auto dropped = pool.submit([&] {
        ran = true;
        return 1;
    });
    const auto kept = pool.submit([] { return 2; });
    pool.drop(dropped);
    EXPECT_EQ(pool.take(kept), 2);
    EXPECT_TRUE(pool.stop().empty());
    EXPECT_FALSE(ran.load());
}

TEST(Prefetch, AnExceptionOfAJobIsThrownToItsTaker) {
    Prefetch<int> pool(2, Order::Oldest);
    const auto failing = pool.submit([]() -> int { throw std::runtime_error("job failed"); });
    const auto fine = pool.submit([] { return 1; });
    EXPECT_THROW(pool.take(failing), std::runtime_error);
    EXPECT_EQ(pool.take(fine), 1);
}
