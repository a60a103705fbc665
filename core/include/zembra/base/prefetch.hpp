#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace zembra {

// Runs jobs on a few threads of its own ahead of one caller that takes their results, each when it needs it. A job
// that has not started when its result is taken runs on the taker's thread instead, so the taker never waits behind
// the queue, and a pool that could start no thread still works (every job then runs when taken). Jobs must only
// read what the taker does not change: then taking a result gives what running the job at that moment would have.
// Submitting and taking are for one thread; jobs run on any.
template <class T>
class Prefetch {
public:
    // Which waiting job a free thread starts first: the oldest suits results taken in submission order, the newest
    // a last-in first-out walk.
    enum class Order { Oldest, Newest };

    // Starts up to `threads` threads (fewer when the system refuses more).
    Prefetch(std::size_t threads, Order order) : order_(order) {
        for (std::size_t i = 0; i < threads; ++i) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    ~Prefetch() { (void)stop(); }
    Prefetch(const Prefetch&) = delete;
    Prefetch& operator=(const Prefetch&) = delete;

    // Queues a job; returns its number for take().
    std::size_t submit(std::function<T()> job) {
        std::lock_guard lock(mutex_);
        jobs_.push_back({std::move(job), State::Waiting, std::nullopt, nullptr});
        ++waiting_;
        wake_.notify_one();
        return jobs_.size() - 1;
    }

    // The result of job `index`, taken once: run here when no thread has started it, else waited for. An exception
    // the job threw is thrown here.
    T take(std::size_t index) {
        std::unique_lock lock(mutex_);
        Job& job = jobs_[index];
        if (job.state == State::Waiting) {
            job.state = State::Taken;
            --waiting_;
            auto run = std::move(job.run);
            lock.unlock();
            return run();
        }
        done_.wait(lock, [&] { return job.state == State::Done; });
        job.state = State::Taken;
        if (job.error) std::rethrow_exception(job.error);
        return std::move(*std::exchange(job.result, std::nullopt));
    }

    // Gives up the result of job `index`: a job not yet started never runs; the result of one under way is left to
    // stop().
    void drop(std::size_t index) {
        std::lock_guard lock(mutex_);
        Job& job = jobs_[index];
        if (job.state != State::Waiting) return;
        job.state = State::Taken;
        --waiting_;
        job.run = nullptr;
    }

    // Starts no more jobs, waits for the running ones and returns the results that were made but never taken (those
    // are not to be taken afterwards; a job that never started still runs when taken).
    std::vector<T> stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& thread : threads_) thread.join();
        threads_.clear();
        std::vector<T> left;
        std::lock_guard lock(mutex_);
        for (auto& job : jobs_) {
            if (job.state != State::Done) continue;
            if (job.result) left.push_back(std::move(*job.result));
            job.state = State::Taken;
        }
        return left;
    }

private:
    enum class State { Waiting, Running, Done, Taken };
    struct Job {
        std::function<T()> run;
        State state;
        std::optional<T> result;
        std::exception_ptr error;
    };

    // The next waiting job in the pool's order; the caller holds the lock and knows one is waiting.
    std::size_t next_waiting() const {
        if (order_ == Order::Oldest) {
            for (std::size_t i = 0; i < jobs_.size(); ++i)
                if (jobs_[i].state == State::Waiting) return i;
        } else {
            for (std::size_t i = jobs_.size(); i-- > 0;)
                if (jobs_[i].state == State::Waiting) return i;
        }
        return jobs_.size();
    }

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || waiting_ > 0; });
            if (stopping_) return;
            const std::size_t index = next_waiting();
            jobs_[index].state = State::Running;
            --waiting_;
            auto run = std::move(jobs_[index].run);
            lock.unlock();
            std::optional<T> result;
            std::exception_ptr error;
            try {
                result.emplace(run());
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            jobs_[index].result = std::move(result);
            jobs_[index].error = error;
            jobs_[index].state = State::Done;
            done_.notify_all();
        }
    }

    const Order order_;
    std::mutex mutex_;
    std::condition_variable wake_;  // a job is waiting, or the pool stops
    std::condition_variable done_;  // a job is done
    std::deque<Job> jobs_;          // a deque: a job stays where it is while others are added
    std::size_t waiting_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace zembra
