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
    std::lock_guard lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
        auto next = std::next(it);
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
        return false;
    }
    for (auto& w : finished) w.thread.join();
    return true;
}

}  // namespace zembra::shell
