#pragma once

// The zembra window: a GTK 3 window with one WebKitGTK view showing the embedded front end. It is the shell's
// host: commands from the page go to the dispatcher, and replies and events go back through one ordered
// main-thread queue.

#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "close_guard.hpp"
#include "main_queue.hpp"
#include "page_ends.hpp"
#include "quit_question.hpp"
#include "zembra/shell/dispatch.hpp"
#include "zembra/shell/host.hpp"

namespace zembra::gtk {

// The exit code of a program that stops during start-up, before its event loop runs.
inline constexpr int start_failure_code = 101;

// Writes the line that tells why the window or its web view could not be made to standard error.
void report_build_failure(std::string_view cause);

class WindowHost final : public shell::ShellHandle {
public:
    // automation: started by WebKitWebDriver; the window is made when the driver asks for it (and a failure to
    // make it ends the event loop with start_failure_code).
    WindowHost(std::shared_ptr<shell::AppState> state, bool automation);
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;
    ~WindowHost() override;

    bool emit(std::string_view event, std::string payload_json) override;
    void request_exit(int code) override;

    // Makes the window, unless under automation. An error says why the window or its web view could not be made.
    std::expected<void, std::string> open();

    // Runs the event loop until the application exits; returns the exit code. Then the window is hidden and no
    // event or reply is sent any more.
    int run();

    shell::AppState& state() { return *state_; }
    const std::shared_ptr<shell::AppState>& shared_state() const { return state_; }
    MainQueue& queue() { return queue_; }

    // The folder picker of the page: answered with the chosen folder, or null when it is closed.
    void pick_folder(std::unique_ptr<shell::Responder> responder);
    // Closes the open folder picker with folder as its answer (null: closed without a choice). False when no
    // picker is open. Test builds use it in place of a click in the dialog.
    bool answer_open_picker(std::optional<std::string> folder);
    // The folder the open picker shows (empty when it shows none); none when no picker is open.
    std::optional<std::string> open_picker_folder() const;

    // Asks the window to close as its close button would (the delete-event path). False without a window.
    bool request_window_close();
    // Ends the page's web process as a crash would. False without a window. Test builds use it.
    bool end_page_process();
    // The view while it shows a page whose load has committed and whose process runs; null otherwise.
    WebKitWebView* page_view() const { return page_committed_ ? view_ : nullptr; }

private:
    struct Picker;
    std::expected<WebKitWebView*, std::string> create_window(bool controlled_by_automation);
    bool on_close_request();
    void on_message(JSCValue* message);
    // Runs the script in the app's page after everything queued before it; nothing when the window shows no app
    // page. done, when given, is told whether the script ran there and yielded true. False once the queue is closed.
    bool post_script(std::string script, std::function<void(bool)> done = {});
    // The answer to the bridge's call `call_id`.
    std::unique_ptr<shell::Responder> responder(std::string call_id);
    void finish_picker(std::optional<std::string> folder);
    // Shows a plain text in place of the page, whose process ended at every load, with the code at stake.
    void give_up_page();
    // Whether the stakes ask before a close now.
    bool must_ask() const;
    // Carries out the close guard's steps, in order; whether the window is to close.
    bool carry_out(const CloseSteps& steps);
    // Carries out the steps of an event that is not the close itself: a close that goes ahead closes the window here.
    void decide(const CloseSteps& steps);
    void start_wait();
    void stop_wait();
    void ask();
    // The page goes (its process ended, or another load starts): told to the close guard from the main loop, not from
    // inside the view's own signal, since the window may close at once and WebKit still uses the view once its
    // handlers have run.
    void page_left();
    // Keeps what the window shows of the stakes (its question, the page given up) up to date while it shows any.
    void watch_stakes();
    void show_stakes();

    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer);
    static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer);
    static void on_view_close(WebKitWebView*, gpointer);
    static void on_page_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
    static void on_window_destroy(GtkWidget*, gpointer);
    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer);
    static void on_picker_response(GtkNativeDialog*, int, gpointer);

    std::shared_ptr<shell::AppState> state_;
    shell::TaskRunner tasks_;
    shell::ShellContext context_;
    MainQueue queue_;
    // The bridge of the app's own page, injected into the top frame only, signs its calls with this token: every
    // frame of the page can post to the message handler, and only calls from the bridge are taken.
    std::string bridge_token_;
    bool automation_;
    WebKitWebContext* web_context_ = nullptr;
    WebKitSettings* settings_ = nullptr;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::unique_ptr<Picker> picker_;
    CloseGuard close_guard_;
    guint close_wait_ = 0;
    std::unique_ptr<QuitQuestion> question_;
    // The main-loop callbacks the window has scheduled, removed with it.
    guint page_left_idle_ = 0;
    guint give_up_idle_ = 0;
    std::unique_ptr<CodeBox> given_up_code_;
    guint stakes_watch_ = 0;
    PageEnds page_ends_;
    bool page_committed_ = false;  // the view shows a page whose load has committed and whose process runs
    int exit_code_ = 0;
};

}  // namespace zembra::gtk
