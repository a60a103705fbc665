#pragma once

// The close guard of the window and the shutdown that runs after the event loop: the application neither vanishes
// under a running job or with an uncopied backup code without the user's word, nor leaves its work folders, lock
// file or unstarted blob behind.

#include <chrono>
#include <functional>
#include <thread>

#include "zembra/shell/app_state.hpp"
#include "zembra/shell/host.hpp"
#include "zembra/shell/secret_text.hpp"

namespace zembra::shell {

// What closing the window now would stop or lose: the running job, and the backup code the shell keeps, which is
// gone with the app.
struct CloseStakes {
    bool job_running = false;
    std::string job_id;  // the job of the kept backup (empty without one)
    SecretText code;     // its code at stake, in display form (empty without one)
    bool code_copied = false;

    // Whether a close must ask the user first: a job runs, or a code would go that nobody copied.
    bool must_ask() const { return job_running || (!code.text().empty() && !code_copied); }
};

CloseStakes close_stakes(AppState& state);

// The texts of the quit question for the stakes, as the page's quit dialog words them: the title, the paragraph on
// the running job (empty when none runs), when a code is at stake the warning above it, and the button that quits.
struct QuitQuestionText {
    std::string_view title;
    std::string_view job_text;
    std::string_view code_text;
    std::string_view quit_button;
};

QuitQuestionText quit_question_text(const CloseStakes& stakes);

// Tells the page that the window refused its close number `close` while the stakes ask, so that the page asks the
// user: "app://close-requested" with {"close", "job_running"}, the page's quit dialog worded from the shell's stakes
// as the window's own question is. A failed send is ignored.
void close_requested(ShellHandle& app, unsigned close, const CloseStakes& stakes);

// Tells the page that the window's own question answered closes up to number `close` (the user chose to keep
// working): "app://close-answered" with {"close"} closes the quit dialog a page that answered nothing shows for
// one of them once it goes on. A failed send is ignored.
void close_answered(ShellHandle& app, unsigned close);

// How long shutdown waits for a cancelled job: up to attempts sleeps of interval, watching its finished flag.
struct ShutdownWait {
    int attempts = 80;
    std::chrono::milliseconds interval{100};
    std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
        std::this_thread::sleep_for(d);
    };
};

// Cancels the running job and waits for it (bounded), releases its files, releases every restore session and
// selection, drops the scan's work folders and removes this process's capture and extension work folders. Every
// failure is ignored. Main thread, once, after the event loop.
void shutdown(AppState& state, const ShutdownWait& wait = {});

// Removes what of the job's files is still this run's: the lock file while it names this process, the blob while
// the lock is ours and its upload has not started (a started upload can be resumed later), and the work folder.
void release_job_files(RunningJob& job);

}  // namespace zembra::shell
