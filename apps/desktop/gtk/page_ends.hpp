#pragma once

// How the window answers the end of its page's process. A page that ends now and then is loaded again each time;
// one whose process ends at every load would be loaded again without end, so a few ends in a short time give up.

#include <chrono>
#include <cstddef>
#include <deque>

namespace zembra::gtk {

class PageEnds {
public:
    static constexpr std::size_t limit = 3;
    static constexpr std::chrono::seconds within{60};

    // Counts an end at now; whether the page is loaded again (false: the limit-th end within the span).
    bool reload_after_end(std::chrono::steady_clock::time_point now) {
        while (!ends_.empty() && now - ends_.front() >= within) ends_.pop_front();
        ends_.push_back(now);
        return ends_.size() < limit;
    }

private:
    std::deque<std::chrono::steady_clock::time_point> ends_;
};

}  // namespace zembra::gtk
