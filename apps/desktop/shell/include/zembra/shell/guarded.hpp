#pragma once

#include <mutex>
#include <utility>

namespace zembra::shell {

// A value with its own mutex. Each access holds the mutex only for its own duration, so no caller can hold two
// of these at once by accident.
template <class T>
class Guarded {
public:
    Guarded() = default;
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Runs f with the value under the mutex and returns what f returns. f must not call out to other locks.
    template <class F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }

    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    // Moves the value out, leaving a default one. The caller releases it after the mutex is free.
    T take() {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, T{});
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace zembra::shell
