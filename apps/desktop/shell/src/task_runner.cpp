/*
 * Runs each task on a thread of its own and keeps the threads in a list for joining. spawn moves
 * workers whose done flag is set out of the list under the mutex, starts the new thread, and joins
 * the finished ones after the lock is released. The destructor swaps the whole list out and joins
 * every thread left.
 */
#include "zembra/shell/task_runner.hpp"

#include <system_error>

namespace zembra::shell {

TaskRunner::~TaskRunner() {
    std::list<Worker> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& w : workers) w.thread.join();
}

bool TaskRunner::spawn(std::function<void()> task) {
    std::list<Worker> finished;
    bool started = true;
    {
        std::lock_guard lock(mutex_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            const auto next = std::next(it);
            if (it->done->load()) finished.splice(finished.end(), workers_, it);
            it = next;
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        try {
            workers_.push_back(Worker{std::thread([task = std::move(task), done] {
                                          task();
                                          done->store(true);
                                      }),
                                      done});
        } catch (const std::system_error&) {
            // If the thread cannot be created, spawn returns false and the task never runs;
            // finished workers are still joined.
            started = false;
        }
    }
    // Threads that have finished their task are joined outside the lock.
    for (auto& w : finished) w.thread.join();
    return started;
}

}  // namespace zembra::shell
