// The queue that carries the window's replies and events to its main loop: what any thread posts runs once, in
// that thread's order, and soon, also while the loop always has other work due.

#include "main_queue.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <thread>
#include <vector>

namespace zembra::gtk {
namespace {

// A main context of the test's own, iterated on the test's thread.
struct Context {
    GMainContext* context = g_main_context_new();
    Context() = default;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    ~Context() { g_main_context_unref(context); }
};

// A source that is always due at priority and counts its turns: the web view's own work in a window that never
// lets up, as one drawing an animation under load does.
struct Busy {
    GSource* source = g_idle_source_new();
    int turns = 0;
    Busy(GMainContext* context, int priority) {
        g_source_set_priority(source, priority);
        g_source_set_callback(
            source,
            [](gpointer self) -> gboolean {
                ++static_cast<Busy*>(self)->turns;
                return G_SOURCE_CONTINUE;
            },
            this, nullptr);
        g_source_attach(source, context);
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
    ~Busy() {
        g_source_destroy(source);
        g_source_unref(source);
    }
};

// The priorities of the work a web view keeps due: its messages from the page's process and its painting.
constexpr std::array busy_priorities = {G_PRIORITY_HIGH_IDLE, G_PRIORITY_HIGH_IDLE + 20};

TEST(MainQueue, RunsPostedWorkWhileTheLoopIsNeverIdle) {
    for (const int priority : busy_priorities) {
        SCOPED_TRACE(priority);
        Context loop;
        MainQueue queue(loop.context);
        Busy busy(loop.context, priority);
        bool ran = false;
        std::thread([&] { EXPECT_TRUE(queue.post([&ran] { ran = true; })); }).join();
        for (int i = 0; i < 10 && !ran; ++i) g_main_context_iteration(loop.context, FALSE);
        EXPECT_TRUE(ran) << "the busy source had " << busy.turns << " turns";
    }
}

TEST(MainQueue, RunsEveryItemOnceInEachThreadsOrder) {
    constexpr std::size_t threads = 8;
    constexpr std::size_t per_thread = 5000;
    Context loop;
    MainQueue queue(loop.context);
    // A lost wake-up leaves the loop asleep with items waiting: this ends the wait and fails the test instead.
    bool timed_out = false;
    GSource* guard = g_timeout_source_new_seconds(60);
    g_source_set_callback(
        guard,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &timed_out, nullptr);
    g_source_attach(guard, loop.context);

    std::vector<std::vector<std::size_t>> seen(threads);
    std::size_t received = 0;
    std::vector<std::thread> posters;
    for (std::size_t t = 0; t < threads; ++t) {
        posters.emplace_back([&, t] {
            for (std::size_t i = 0; i < per_thread; ++i) {
                EXPECT_TRUE(queue.post([&seen, &received, t, i] {
                    seen[t].push_back(i);
                    ++received;
                }));
            }
        });
    }
    while (received < threads * per_thread && !timed_out) g_main_context_iteration(loop.context, TRUE);
    for (auto& poster : posters) poster.join();
    g_source_destroy(guard);
    g_source_unref(guard);

    ASSERT_FALSE(timed_out) << received << " of " << threads * per_thread << " items ran";
    std::vector<std::size_t> in_order(per_thread);
    for (std::size_t i = 0; i < per_thread; ++i) in_order[i] = i;
    for (std::size_t t = 0; t < threads; ++t) EXPECT_EQ(seen[t], in_order) << "thread " << t;
}

}  // namespace
}  // namespace zembra::gtk
