#include "test_hooks.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "zembra/home/home.hpp"
#include "zembra/json/json.hpp"
#include "zembra/pending/pending.hpp"
#include "zembra/shell/app_state.hpp"
#include "zembra/shell/events.hpp"

namespace zembra::gtk {

namespace {

namespace fs = std::filesystem;

std::string& status_file() {
    static std::string path;
    return path;
}

std::optional<StartStep>& failing_step() {
    static std::optional<StartStep> step;
    return step;
}

bool& end_page_at_load() {
    static bool end = false;
    return end;
}

void append_status(const std::string& line) {
    if (status_file().empty()) return;
    std::ofstream(status_file(), std::ios::app) << line << '\n';
}

std::optional<std::chrono::seconds>& close_answer_wait() {
    static std::optional<std::chrono::seconds> wait;
    return wait;
}

bool& keep_working_at_once() {
    static bool once = false;
    return once;
}

std::string& page_probe_file() {
    static std::string path;
    return path;
}

void probe_done(GObject* view, GAsyncResult* result, gpointer) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(JSCValue) value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    g_autofree char* json = value ? jsc_value_to_json(value, 0) : nullptr;
    append_status(json ? fmt::format("probe {}", json) : "probe none");
}

void probe_page(WindowHost& host) {
    std::ifstream in(page_probe_file(), std::ios::binary);
    const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    WebKitWebView* view = host.page_view();
    if (!view || script.empty()) return append_status("probe none");
    webkit_web_view_call_async_javascript_function(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                   nullptr, nullptr, nullptr, probe_done, nullptr);
}

void write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Holds the job slot as a backup job would, with every kind of file shutdown must tidy: a lock file naming this
// process, an unstarted blob, a staging work folder, the scan's work folders, a selection and a restore session.
// The job ends only when its cancel flag is set. Replies {"job_id", "paths"} with the paths shutdown must remove.
shell::Reply hold_job(WindowHost& host) {
    auto& state = host.state();
    auto job = shell::begin_job(state, "backup", std::nullopt);
    if (!job) return std::unexpected(job.error());
    const std::string id = "0123456789abcdef0123456789abcdef";
    const fs::path lock = code_lock_path(id);
    const fs::path blob = pending_blob_path(id);
    const fs::path staging_root = fs::temp_directory_path() / "zembra-staging";
    const fs::path work_dir = staging_root / fmt::format(".zb-staging-e2e{}", getpid());
    const fs::path session_dir = staging_root / fmt::format(".zb-staging-e2s{}", getpid());
    const fs::path repos = repos_work_dir();
    const fs::path extensions = pending_dir() / fmt::format("extensions-{}", getpid());
    write_file(lock, fmt::format("pid {} time {}\n", getpid(), std::time(nullptr)));
    write_file(blob, "packed");
    write_file(work_dir / "f", "staged");
    write_file(session_dir / "f", "staged");
    write_file(repos / "r", "captured");
    write_file(extensions / "e", "listed");
    (*job)->lock_file.set(lock);
    (*job)->blob_file.set(blob);
    (*job)->work_dir.set(work_dir);
    state.scan_staging.set(shell::ScanStaging(repos, extensions));
    state.selections.with([](auto& selections) { selections.emplace("sel-e2e", shell::StoredSelection{}); });
    state.restores.with([&](auto& sessions) {
        sessions.emplace("rs-e2e", shell::RestoreSession(session_dir, std::make_shared<const StagedBackup>()));
    });

    auto state_ref = host.shared_state();
    std::thread([state_ref, job = *job] {
        while (!job->cancel->load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        shell::finish_job(*state_ref, job);
    }).detach();  // ends with its job, or with the process

    JsonWriter w(JsonWriter::Style::Compact);
    w.begin_object();
    w.key("job_id");
    w.string((*job)->id);
    w.key("paths");
    w.begin_array();
    for (const fs::path& p : {lock, blob, work_dir, session_dir, repos, extensions}) w.path(p);
    w.end_array();
    w.end_object();
    auto text = w.finish();
    if (!text) return std::unexpected(text.error().display());
    return std::move(*text);
}

// Sends count progress events of the job job_id (default "job-e2e") from a thread of its own, then answers with
// count: the page must see every event before the answer, in the order sent. Each event's message is the time it
// was sent, in milliseconds since the epoch, so the page can tell how long delivery took.
void emit_then_answer(WindowHost& host, const shell::CommandCall& call,
                      const std::shared_ptr<shell::Responder>& responder) {
    auto count = shell::required_arg(call, "count", json_read_u64);
    if (!count) return responder->reject(count.error());
    auto job_id = shell::optional_string_arg(call, "job_id");
    if (!job_id) return responder->reject(job_id.error());
    std::thread([&host, n = *count, job = job_id->value_or("job-e2e"), responder] {
        for (std::uint64_t i = 0; i < n; ++i) {
            const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch());
            shell::emit_event(host, shell::event::backup_progress,
                              shell::ProgressPayload{job, "uploading", i, n, std::to_string(now.count())});
        }
        responder->resolve(std::to_string(n));
    }).detach();  // ends after its last answer
}

// Answers with value (any JSON) after delay_ms, from a thread of its own: a slow or fast command whose answers come
// back in any order.
void answer_later(const shell::CommandCall& call, const std::shared_ptr<shell::Responder>& responder) {
    auto value = shell::required_arg(call, "value", json_parse_value);
    if (!value) return responder->reject(value.error());
    auto json = json_write_value(*value);
    if (!json) return responder->reject(json.error().display());
    auto delay = shell::required_arg(call, "delay_ms", json_read_u64);
    if (!delay) return responder->reject(delay.error());
    std::thread([text = std::move(*json), d = std::chrono::milliseconds(*delay), responder]() mutable {
        std::this_thread::sleep_for(d);
        responder->resolve(std::move(text));
    }).detach();  // ends after its answer
}

// Switches the GTK preference that WebKit turns into the page's prefers-color-scheme, so that one window can be
// pictured in both schemes.
shell::Reply set_color_scheme(const shell::CommandCall& call) {
    auto dark = shell::bool_arg(call, "dark");
    if (!dark) return std::unexpected(dark.error());
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", *dark ? TRUE : FALSE, nullptr);
    return std::string("null");
}

// Answers with the text on the clipboard (null when there is none), read as a paste would.
void read_clipboard(const std::shared_ptr<shell::Responder>& responder) {
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* text, gpointer data) {
            std::unique_ptr<std::shared_ptr<shell::Responder>> held(
                static_cast<std::shared_ptr<shell::Responder>*>(data));
            if (text == nullptr) return (*held)->resolve("null");
            JsonWriter w(JsonWriter::Style::Compact);
            w.string(text);
            auto json = w.finish();
            if (!json) return (*held)->reject(json.error().display());
            (*held)->resolve(std::move(*json));
        },
        new std::shared_ptr<shell::Responder>(responder));
}

// A right-click at (x, y) in the view, handed to GTK as the display's press and release of the right button would
// be. WebDriver's own right-click cannot stand in: WebKit opens no menu for input that automation simulates.
shell::Reply right_click(WindowHost& host, const shell::CommandCall& call) {
    auto x = shell::required_arg(call, "x", json_read_u32);
    if (!x) return std::unexpected(x.error());
    auto y = shell::required_arg(call, "y", json_read_u32);
    if (!y) return std::unexpected(y.error());
    GdkWindow* window = host.page_view() ? gtk_widget_get_window(GTK_WIDGET(host.page_view())) : nullptr;
    if (!window) return std::unexpected(std::string("there is no window"));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
    int root_x = 0;
    int root_y = 0;
    gdk_window_get_root_coords(window, static_cast<int>(*x), static_cast<int>(*y), &root_x, &root_y);
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(window));
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = *x;
        event->button.y = *y;
        event->button.x_root = root_x;
        event->button.y_root = root_y;
        event->button.button = GDK_BUTTON_SECONDARY;
        gdk_event_set_device(event, pointer);
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    return std::string("null");
}

// The entries of the last right-click menu, by their actions' names ("copy", "go-back", "separator"), and how many
// menus there have been.
struct NotedMenus {
    std::uint64_t count = 0;
    std::vector<std::string> entries;
};

NotedMenus& noted_menus() {
    static NotedMenus menus;
    return menus;
}

shell::Reply last_context_menu() {
    const NotedMenus& menus = noted_menus();
    JsonWriter w(JsonWriter::Style::Compact);
    w.begin_object();
    w.key("menus");
    w.u64(menus.count);
    w.key("entries");
    w.begin_array();
    for (const std::string& entry : menus.entries) w.string(entry);
    w.end_array();
    w.end_object();
    auto json = w.finish();
    if (!json) return std::unexpected(json.error().display());
    return std::move(*json);
}

shell::Reply choose_folder(WindowHost& host, const shell::CommandCall& call) {
    auto path = shell::optional_string_arg(call, "path");
    if (!path) return std::unexpected(path.error());
    if (!host.answer_open_picker(*path)) return std::unexpected(std::string("no folder picker is open"));
    return std::string("null");
}

shell::Reply picker_folder(const WindowHost& host) {
    auto folder = host.open_picker_folder();
    if (!folder) return std::unexpected(std::string("no folder picker is open"));
    JsonWriter w(JsonWriter::Style::Compact);
    w.string(*folder);
    auto json = w.finish();
    if (!json) return std::unexpected(json.error().display());
    return std::move(*json);
}

}  // namespace

bool take_test_option(std::string_view arg) {
    if (arg == "--fail-start=context") {
        failing_step() = StartStep::context;
        return true;
    }
    if (arg == "--end-page-at-load") {
        end_page_at_load() = true;
        return true;
    }
    if (arg == "--fail-start=web-view") {
        failing_step() = StartStep::web_view;
        return true;
    }
    constexpr std::string_view wait = "--close-answer-wait=";
    if (arg.starts_with(wait)) {
        unsigned seconds = 0;
        const std::string_view value = arg.substr(wait.size());
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
        if (error != std::errc() || end != value.data() + value.size() || seconds == 0) return false;
        close_answer_wait() = std::chrono::seconds(seconds);
        return true;
    }
    if (arg == "--keep-working-at-once") {
        keep_working_at_once() = true;
        return true;
    }
    constexpr std::string_view probe = "--page-probe=";
    if (arg.starts_with(probe)) {
        page_probe_file() = std::string(arg.substr(probe.size()));
        return true;
    }
    constexpr std::string_view prefix = "--status-file=";
    if (!arg.starts_with(prefix)) return false;
    status_file() = std::string(arg.substr(prefix.size()));
    append_status(fmt::format("started pid={}", getpid()));
    return true;
}

std::optional<std::string> injected_start_failure(StartStep step) {
    if (failing_step() != step) return std::nullopt;
    return step == StartStep::context ? "a test made the context fail" : "a test made the web view fail";
}

std::optional<std::chrono::seconds> test_close_answer_wait() { return close_answer_wait(); }

void on_test_question(GtkDialog* dialog) {
    if (!std::exchange(keep_working_at_once(), false)) return;
    // Before any timer that is due by then: the answer comes as fast as a user can give it, whatever the machine.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            if (gtk_widget_get_visible(GTK_WIDGET(data))) gtk_dialog_response(GTK_DIALOG(data), GTK_RESPONSE_CANCEL);
            return G_SOURCE_REMOVE;
        },
        g_object_ref(dialog), g_object_unref);
}

void record_test_exit(int code) { append_status(fmt::format("exited {}", code)); }

void record_test_status(const std::string& line) { append_status(line); }

void on_test_page_load(WindowHost& host, WebKitLoadEvent event) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    append_status("page loaded");
    if (!end_page_at_load()) return;
    // Not from inside the view's own load signal.
    g_idle_add(
        [](gpointer data) -> gboolean {
            static_cast<WindowHost*>(data)->end_page_process();
            return G_SOURCE_REMOVE;
        },
        &host);
}

void on_test_page_ended(WebKitWebProcessTerminationReason reason) {
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded-memory-limit"
                                                                           : "terminated-by-api";
    append_status(fmt::format("page ended {}", why));
}

void note_context_menu(WebKitContextMenu* menu) {
    g_autoptr(GEnumClass) actions = static_cast<GEnumClass*>(g_type_class_ref(WEBKIT_TYPE_CONTEXT_MENU_ACTION));
    NotedMenus& menus = noted_menus();
    menus.entries.clear();
    for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
        const GEnumValue* action = g_enum_get_value(actions, webkit_context_menu_item_get_stock_action(item));
        menus.entries.emplace_back(webkit_context_menu_item_is_separator(item) ? "separator"
                                   : action                                    ? action->value_nick
                                                                               : "unknown");
    }
    ++menus.count;
}

void take_test_signals(WindowHost& host) {
    g_unix_signal_add(
        SIGHUP,
        [](gpointer data) -> gboolean {
            static_cast<WindowHost*>(data)->request_window_close();
            return G_SOURCE_CONTINUE;
        },
        &host);
    g_unix_signal_add(
        SIGUSR2,
        [](gpointer data) -> gboolean {
            probe_page(*static_cast<WindowHost*>(data));
            return G_SOURCE_CONTINUE;
        },
        &host);
}

bool dispatch_test_hook(WindowHost& host, const shell::CommandCall& call,
                        const std::shared_ptr<shell::Responder>& responder) {
    if (call.cmd == "test_emit_progress") {
        emit_then_answer(host, call, responder);
        return true;
    }
    if (call.cmd == "test_answer_later") {
        answer_later(call, responder);
        return true;
    }
    if (call.cmd == "test_read_clipboard") {
        read_clipboard(responder);
        return true;
    }
    shell::Reply reply;
    if (call.cmd == "test_hold_job") {
        reply = hold_job(host);
    } else if (call.cmd == "test_close_window") {
        reply = host.request_window_close() ? shell::Reply(std::string("null"))
                                            : std::unexpected(std::string("there is no window"));
    } else if (call.cmd == "test_crash_page") {
        // The close comes once the page is gone, as the user's click on the emptied window would; the answer goes
        // nowhere.
        reply = host.end_page_process() && host.request_window_close()
                    ? shell::Reply(std::string("null"))
                    : std::unexpected(std::string("there is no window"));
    } else if (call.cmd == "test_end_page_at_load") {
        // The answer goes nowhere: the page ends with it.
        end_page_at_load() = true;
        reply = host.end_page_process() ? shell::Reply(std::string("null"))
                                        : std::unexpected(std::string("there is no window"));
    } else if (call.cmd == "test_choose_folder") {
        reply = choose_folder(host, call);
    } else if (call.cmd == "test_picker_folder") {
        reply = picker_folder(host);
    } else if (call.cmd == "test_color_scheme") {
        reply = set_color_scheme(call);
    } else if (call.cmd == "test_right_click") {
        reply = right_click(host, call);
    } else if (call.cmd == "test_last_context_menu") {
        reply = last_context_menu();
    } else {
        return false;
    }
    if (reply) {
        responder->resolve(std::move(*reply));
    } else {
        responder->reject(std::move(reply.error()));
    }
    return true;
}

}  // namespace zembra::gtk
