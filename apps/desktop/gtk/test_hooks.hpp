#pragma once

// Test-only commands and options, compiled into the zembra-e2e program only (never into zembra): they let the
// window tests hold the job slot as a real job would, end the page's process as a crash would, close the window
// without the page, answer the folder picker, switch the colour scheme, read the clipboard, right-click and read the
// menu that brought, see what each load brought, make a start-up step fail and set how long a close waits for the
// page.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "window_host.hpp"

namespace zembra::gtk {

// "--status-file=PATH": the program appends "started pid={}" at start and "exited {code}" at its end.
// "--fail-start=context" or "--fail-start=web-view": that start-up step fails, as on a broken system.
// "--end-page-at-load": the page's process is ended as a crash would each time a page load commits (also from the
// call "test_end_page_at_load" on, which ends the current page at once).
// "--page-probe=PATH": the script SIGUSR2 runs in the page (take_test_signals).
// "--close-answer-wait=SECONDS": how long a close waits for the page's word before the window asks itself.
// "--keep-working-at-once": the first question the window asks itself is answered "Keep working" as soon as it shows.
bool take_test_option(std::string_view arg);
// The wait "--close-answer-wait" set; none without it.
std::optional<std::chrono::seconds> test_close_answer_wait();
// The window shows its own quit question: answered at once when "--keep-working-at-once" asks.
void on_test_question(GtkDialog* dialog);
void record_test_exit(int code);
// Appends a line to the status file (nothing without one).
void record_test_status(const std::string& line);
// A step of a page load: once it has committed, "page loaded" goes to the status file and the page's process ends
// when "--end-page-at-load" asks.
void on_test_page_load(WindowHost& host, WebKitLoadEvent event);
// The page's process ended: "page ended {reason}" goes to the status file ("crashed", "exceeded-memory-limit" or
// "terminated-by-api"), so that a test that fails for it can say so.
void on_test_page_ended(WebKitWebProcessTerminationReason reason);

// The start-up steps a test can make fail.
enum class StartStep { context, web_view };
// The cause step fails with when "--fail-start" named it; nothing otherwise.
std::optional<std::string> injected_start_failure(StartStep step);

// SIGHUP asks the window to close as its close button would: a close that needs no page, for when the page is gone.
// (Not SIGUSR1: the JavaScript engine stops its threads with it for garbage collection.) SIGUSR2 runs the function
// body of the "--page-probe=PATH" file in the page, whatever page the window shows now, and appends "probe {json}"
// with its result, a promise's once settled (or "probe none" when no page ran it), to the status file: tests see the
// page that a WebDriver session, which ends with the page's process, cannot.
void take_test_signals(WindowHost& host);

// The window's right-click menu as its filter left it, noted for "test_last_context_menu" instead of shown: a shown
// menu grabs the pointer, and the driver's next input would wait on it.
void note_context_menu(WebKitContextMenu* menu);

// Takes the calls "test_hold_job", "test_close_window", "test_crash_page", "test_end_page_at_load",
// "test_choose_folder", "test_picker_folder", "test_emit_progress", "test_answer_later", "test_color_scheme",
// "test_read_clipboard", "test_right_click" and "test_last_context_menu"; false for any other name.
bool dispatch_test_hook(WindowHost& host, const shell::CommandCall& call,
                        const std::shared_ptr<shell::Responder>& responder);

}  // namespace zembra::gtk
