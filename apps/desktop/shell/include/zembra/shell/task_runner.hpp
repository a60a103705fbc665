#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace zembra::shell {

// Runs blocking command bodies off the main thread, one thread per task, so any number can be in flight. Finished
// threads are joined when the next task starts; the destructor joins the rest (the program itself ends with
// _exit after shutdown, so a body still running then does not hold up the exit).
class TaskRunner {
public:
    TaskRunner() = default;
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;
    ~TaskRunner();

    // Starts task on a thread of its own; false when no thread could be started (task is then not run).
    bool spawn(std::function<void()> task);

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex_;
    std::list<Worker> workers_;
};

}  // namespace zembra::shell
