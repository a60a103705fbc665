#include "close_guard.hpp"

namespace zembra::gtk {

using Kind = CloseStep::Kind;

CloseSteps CloseGuard::close_requested(bool must_ask) {
    if (!must_ask) return end({{Kind::go_ahead}});
    // That question answers this close too: never two questions at once.
    if (phase_ == Phase::window_asks) return {{Kind::present}};
    // Put to the page, also while it asks: it may hang since, so whether it hears this close is checked again.
    deciding_ = ++closes_;
    CloseSteps steps{{Kind::tell_page, deciding_}, {Kind::check_heard, deciding_}};
    // A running wait goes on: closes made one after another at a page that hangs must not put the question off.
    if (!wait_runs_) steps.push_back({Kind::start_wait});
    wait_runs_ = true;
    phase_ = Phase::waiting;
    return steps;
}

CloseSteps CloseGuard::stop_wait() {
    if (!wait_runs_) return {};
    wait_runs_ = false;
    return {{Kind::stop_wait}};
}

CloseSteps CloseGuard::page_heard(unsigned close, bool heard, bool must_ask) {
    if (close != deciding_ || phase_ == Phase::idle) return {};
    if (!heard) return phase_ == Phase::waiting ? page_cannot_ask(must_ask) : CloseSteps{};
    CloseSteps steps = stop_wait();
    // A page that answers after all, while the window asks, is the one question left.
    if (phase_ == Phase::window_asks) steps.push_back({Kind::drop_question});
    phase_ = Phase::page_asks;
    return steps;
}

CloseSteps CloseGuard::wait_ended(bool must_ask) {
    if (phase_ != Phase::waiting) return {};
    wait_runs_ = false;
    return page_cannot_ask(must_ask);
}

CloseSteps CloseGuard::page_answered(unsigned close) {
    // An answer to an older close came after a newer one reached the window: the page asks again for that one.
    if (close != deciding_ || phase_ == Phase::idle) return {};
    return end();
}

CloseSteps CloseGuard::page_left(bool must_ask) {
    if (phase_ != Phase::waiting && phase_ != Phase::page_asks) return {};
    return page_cannot_ask(must_ask);
}

CloseSteps CloseGuard::question_answered(bool quit) {
    if (phase_ != Phase::window_asks) return {};
    // A page that goes on later still has the question before it: the answer closes it there.
    const unsigned close = deciding_;
    return end({quit ? CloseStep{Kind::quit} : CloseStep{Kind::tell_answered, close}});
}

CloseSteps CloseGuard::window_gone() { return end(); }

CloseSteps CloseGuard::page_cannot_ask(bool must_ask) {
    if (!must_ask) return end({{Kind::go_ahead}});
    CloseSteps steps = stop_wait();
    steps.push_back({Kind::ask});
    phase_ = Phase::window_asks;
    return steps;
}

CloseSteps CloseGuard::end(CloseSteps then) {
    CloseSteps steps = stop_wait();
    if (phase_ == Phase::window_asks) steps.push_back({Kind::drop_question});
    steps.insert(steps.end(), then.begin(), then.end());
    phase_ = Phase::idle;
    deciding_ = 0;
    return steps;
}

}  // namespace zembra::gtk
