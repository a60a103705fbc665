#pragma once

// The life of a close of the window, free of GTK and WebKit: which close is being decided, and what each event does
// to it. The window host tells it what happened and carries out the steps it returns, in order.
//
// A close the stakes ask about is refused, numbered and put to the page; the window then waits a while for the page's
// word that it heard it. A page that heard asks in its quit dialog; one that did not (or that goes while it waits or
// asks) leaves the question to the window's own dialog. A close is decided once: by the page's answer naming it, by
// the window's question, or by going ahead once nothing is at stake. Closes made meanwhile join it (the page is told
// each, and whether it hears the newest is checked again, but the wait is not restarted, so a page that hangs gets the
// window's question in time); whatever comes later for a close already decided, or for an older one, is ignored.

#include <vector>

namespace zembra::gtk {

struct CloseStep {
    enum class Kind {
        go_ahead,       // the window closes
        tell_page,      // send the page "app://close-requested" for close
        check_heard,    // ask the page whether it heard close; its word comes back through page_heard
        start_wait,     // start the wait for the page's word; its end comes back through wait_ended
        stop_wait,      // stop that wait
        ask,            // show the window's own question; its answer comes back through question_answered
        present,        // bring the window's question to the front
        drop_question,  // close the window's question
        quit,           // end the program
        tell_answered,  // send the page "app://close-answered" for close
    };
    Kind kind;
    unsigned close = 0;  // the close a message to the page is about (0 for the other steps)
};

using CloseSteps = std::vector<CloseStep>;

class CloseGuard {
public:
    CloseGuard() = default;
    CloseGuard(const CloseGuard&) = delete;
    CloseGuard& operator=(const CloseGuard&) = delete;

    // Every event takes must_ask: whether the stakes (a running job, a code not copied) ask before a close now.

    // A close of the window (its close button, the window manager, the page's window.close()).
    CloseSteps close_requested(bool must_ask);
    // The page's word whether it heard close.
    CloseSteps page_heard(unsigned close, bool heard, bool must_ask);
    // The wait for the page's word has ended.
    CloseSteps wait_ended(bool must_ask);
    // The page's quit dialog for close was answered "Keep working".
    CloseSteps page_answered(unsigned close);
    // The page went (its process ended, or another load started): a quit dialog it showed went with it.
    CloseSteps page_left(bool must_ask);
    // The window's own question was answered: quit, or keep working.
    CloseSteps question_answered(bool quit);
    // The window is gone: nothing of a close is left to act.
    CloseSteps window_gone();

private:
    enum class Phase {
        idle,         // no close is being decided
        waiting,      // the page was told; its word is awaited
        page_asks,    // the page heard: its quit dialog asks
        window_asks,  // the window's own question asks
    };

    CloseSteps stop_wait();
    // The page cannot ask: the window does while the stakes ask, else the close goes ahead.
    CloseSteps page_cannot_ask(bool must_ask);
    // Decides the close: what is left of it (the wait, the window's question) goes, before the steps that follow.
    CloseSteps end(CloseSteps then = {});

    Phase phase_ = Phase::idle;
    unsigned deciding_ = 0;  // the close being decided; 0 while none is
    unsigned closes_ = 0;
    // Runs from the first close the page's word is awaited for until that word, the window's question or the decision.
    bool wait_runs_ = false;
};

}  // namespace zembra::gtk
