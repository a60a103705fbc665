#include "window_host.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>

#include "app_origin.hpp"
#include "assets.hpp"
#include "bridge_script.hpp"
#include "context_menu.hpp"
#include "zembra/base/secret.hpp"
#include "zembra/config_sets/config_sets.hpp"
#include "zembra/json/json.hpp"
#include "zembra/shell/commands.hpp"
#include "zembra/shell/events.hpp"
#include "zembra/shell/secret_text.hpp"
#include "zembra/shell/shutdown.hpp"
#ifdef ZEMBRA_TEST_HOOKS
#include "test_hooks.hpp"
#endif

namespace zembra::gtk {

namespace {

constexpr const char* scheme = "zembra";
constexpr const char* app_url = "zembra://app/index.html";
constexpr const char* page_given_up_text =
    "zembra cannot show its page: the page's process ended each time it was loaded.\n\nClosing this window asks "
    "first while a backup or restore is running or a backup code has not been copied; quitting then stops the running "
    "backup or restore.";
// How long a close the page was asked about waits for the page's word that it heard the question, before the window
// asks itself (the test build can set another wait).
constexpr std::chrono::seconds close_answer_wait{5};
constexpr const char* content_security_policy =
    "default-src 'self'; connect-src 'self' ipc: zembra://app; img-src 'self' data:; style-src 'self' "
    "'unsafe-inline'";

bool on_app_origin(const char* uri) { return uri && gtk::on_app_origin(uri); }

struct FreePixbufList {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using PixbufList = std::unique_ptr<GList, FreePixbufList>;

// The window's icons: the mark at 32, 128 and 256 pixels, embedded in the program (icons/icons.gresource.xml).
std::expected<PixbufList, std::string> window_icons() {
    PixbufList icons;
    for (const char* name : {"32x32.png", "128x128.png", "128x128@2x.png"}) {
        const std::string path = std::string("/zembra/icons/") + name;
        g_autoptr(GError) error = nullptr;
        GdkPixbuf* icon = gdk_pixbuf_new_from_resource(path.c_str(), &error);
        if (!icon) return std::unexpected("the window icon " + path + " could not be read: " + error->message);
        icons.reset(g_list_append(icons.release(), icon));
    }
    return icons;
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const Asset* asset = nullptr;
    if (on_app_origin(uri)) {
        g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
        if (parsed) asset = find_asset(g_uri_get_path(parsed));
    }
    if (!asset) {
        g_autoptr(GError) error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri);
        webkit_uri_scheme_request_finish_error(request, error);
        return;
    }
    // The bytes are static: the stream points at them without copying.
    g_autoptr(GInputStream) stream =
        g_memory_input_stream_new_from_data(asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
    g_autoptr(WebKitURISchemeResponse) response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
    const std::string mime(asset->mime);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    // Setting headers replaces them all, so the Content-Type goes in again beside the policy.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy);
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (on_app_origin(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    keep_editing_entries(menu);
#ifdef ZEMBRA_TEST_HOOKS
    note_context_menu(menu);
    return TRUE;
#else
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;  // TRUE: no menu at all
#endif
}

// What a script that post_script was told to follow yielded: true only when it ran in the page and yielded true.
void on_script_done(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::function<void(bool)>> done(static_cast<std::function<void(bool)>*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(JSCValue) value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    (*done)(value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value));
}

// The page's reply object: {"ok":true,"value":…} or {"ok":false,"error":"…"}.
std::string reply_text(bool ok, const std::string& body) {
    if (ok) return "{\"ok\":true,\"value\":" + body + "}";
    JsonWriter w(JsonWriter::Style::Compact);
    w.begin_object();
    w.key("ok");
    w.boolean(false);
    w.key("error");
    w.string(body);
    w.end_object();
    auto text = w.finish();
    return text ? *text : R"({"ok":false,"error":"internal error: the reply could not be written"})";
}

// A call id the bridge made: it goes into a script as it stands, so only these characters may reach it.
bool valid_call_id(std::string_view id) {
    return !id.empty() && id.size() <= 64 && std::ranges::all_of(id, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Answers one page call by running the bridge's reply function in the page, through the host's ordered queue, so
// replies keep their order with the events. No JavaScript value is made on this side: a value built for WebKit's
// reply object could outlive the script context WebKit made it for, and crash the window when it is sent.
class ViewResponder final : public shell::Responder {
public:
    using PostScript = std::function<bool(std::string)>;
    ViewResponder(PostScript post, std::string call_id) : post_(std::move(post)), call_id_(std::move(call_id)) {}
    ViewResponder(const ViewResponder&) = delete;
    ViewResponder& operator=(const ViewResponder&) = delete;
    ~ViewResponder() override {
        if (!answered_.load()) send(false, std::string(shell::internal_error_text));
    }

    void resolve(std::string json) override { send(true, std::move(json)); }
    void reject(std::string text) override { send(false, std::move(text)); }

private:
    void send(bool ok, const std::string& body) {
        if (answered_.exchange(true)) return;
        post_("window.__ZEMBRA_HOST__.onReply(\"" + call_id_ + "\", " + reply_text(ok, body) + ");");
    }

    PostScript post_;
    std::string call_id_;
    std::atomic<bool> answered_{false};
};

// A token no page can guess: 122 random bits.
std::string new_bridge_token() {
    g_autofree char* uuid = g_uuid_string_random();
    return uuid;
}

}  // namespace

void report_build_failure(std::string_view cause) {
    std::fprintf(stderr, "error while building the zembra app: %.*s\n", static_cast<int>(cause.size()), cause.data());
}

// --- window host -------------------------------------------------------------------------------------------------

struct WindowHost::Picker {
    GtkFileChooserNative* dialog;
    std::unique_ptr<shell::Responder> responder;
};

WindowHost::WindowHost(std::shared_ptr<shell::AppState> state, bool automation)
    : state_(std::move(state)),
      context_{state_, *this, tasks_},
      bridge_token_(new_bridge_token()),
      automation_(automation) {
    // Ephemeral: WebKit keeps no cache or page data on disk; the page has nothing to remember between runs.
    web_context_ = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(web_context_, scheme, serve_asset, nullptr, nullptr);
    auto* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);

    settings_ = webkit_settings_new();
    // The page is forms and lists: painted by the CPU, it needs no GL, whose paths crash the page's process where the
    // GPU is a software rasterizer (and where drivers are broken).
    webkit_settings_set_hardware_acceleration_policy(settings_, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings_, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings_, FALSE);

    if (automation) {
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }
}

WindowHost::~WindowHost() {
    for (guint source : {stakes_watch_, close_wait_, page_left_idle_, give_up_idle_})
        if (source) g_source_remove(source);
    question_.reset();
    given_up_code_.reset();
    g_object_unref(settings_);
    g_object_unref(web_context_);
}

std::expected<void, std::string> WindowHost::open() {
    if (automation_) return {};
    auto view = create_window(false);
    if (!view) return std::unexpected(std::move(view.error()));
    return {};
}

std::expected<WebKitWebView*, std::string> WindowHost::create_window(bool controlled_by_automation) {
    auto icons = window_icons();
    if (!icons) return std::unexpected(std::move(icons.error()));
#ifdef ZEMBRA_TEST_HOOKS
    if (auto cause = injected_start_failure(StartStep::web_view)) return std::unexpected(std::move(*cause));
#endif
    g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
    const char* allow[] = {"zembra://app/*", nullptr};
    const std::string bridge_source = bridge_script(bridge_token_);
    g_autoptr(WebKitUserScript) bridge =
        webkit_user_script_new(bridge_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_content_manager_register_script_message_handler(content, "zembra");
    g_signal_connect(content, "script-message-received::zembra", G_CALLBACK(on_script_message), this);

    // "is-controlled-by-automation" can only be given at construction.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                         content, "settings", settings_, "is-controlled-by-automation",
                                         controlled_by_automation, nullptr));
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_page_ended), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), nullptr);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), "zembra");
    gtk_window_set_default_size(GTK_WINDOW(window_), 960, 680);
    GdkGeometry min_size{};
    min_size.min_width = 720;
    min_size.min_height = 520;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &min_size, GDK_HINT_MIN_SIZE);
    gtk_window_set_icon_list(GTK_WINDOW(window_), icons->get());
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroy), this);
    gtk_widget_show_all(window_);
    webkit_web_view_load_uri(view_, app_url);
    return view_;
}

bool WindowHost::emit(std::string_view event, std::string payload_json) {
    // The name goes into a script as it stands: only the event-name characters may reach it.
    if (!shell::valid_event_name(event)) return false;
    return post_script("window.__ZEMBRA_HOST__.onEvent(\"" + std::string(event) + "\", " + payload_json + ");");
}

bool WindowHost::post_script(std::string script, std::function<void(bool)> done) {
    return queue_.post([this, script = std::move(script), done = std::move(done)]() mutable {
        if (!view_ || !page_committed_ || !on_app_origin(webkit_web_view_get_uri(view_))) {
            if (done) done(false);
            return;
        }
        const GAsyncReadyCallback follow = done ? on_script_done : nullptr;
        webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, follow,
                                            follow ? new std::function<void(bool)>(std::move(done)) : nullptr);
    });
}

std::unique_ptr<shell::Responder> WindowHost::responder(std::string call_id) {
    return std::make_unique<ViewResponder>([this](std::string script) { return post_script(std::move(script)); },
                                           std::move(call_id));
}

void WindowHost::request_exit(int code) {
    exit_code_ = code;
    gtk_main_quit();
}

int WindowHost::run() {
    gtk_main();
    queue_.close();
    if (window_) gtk_widget_hide(window_);
    return exit_code_;
}

bool WindowHost::request_window_close() {
    if (!window_) return false;
    gtk_window_close(GTK_WINDOW(window_));
    return true;
}

bool WindowHost::end_page_process() {
    if (!view_) return false;
    webkit_web_view_terminate_web_process(view_);
    return true;
}

bool WindowHost::on_close_request() { return carry_out(close_guard_.close_requested(must_ask())); }

bool WindowHost::must_ask() const { return shell::close_stakes(*state_).must_ask(); }

// The close guard decides; the window asks the page, waits, shows its question and closes as it is told. The code of a
// backup is its only key: no close may lose it unasked, and a close asked once is asked once.
bool WindowHost::carry_out(const CloseSteps& steps) {
    using Kind = CloseStep::Kind;
    bool go_ahead = false;
    for (const CloseStep& step : steps) {
        switch (step.kind) {
            case Kind::go_ahead: go_ahead = true; break;
            case Kind::tell_page: shell::close_requested(*this, step.close, shell::close_stakes(*state_)); break;
            case Kind::check_heard:
                // Runs after the question, in the same page: no answer (a page that hangs) is left to the wait.
                post_script(std::string("window.__ZEMBRA_HOST__.wasHeard(\"") +
                                std::string(shell::event::close_requested) + "\");",
                            [this, close = step.close](bool heard) {
                                decide(close_guard_.page_heard(close, heard, must_ask()));
                            });
                break;
            case Kind::start_wait: start_wait(); break;
            case Kind::stop_wait: stop_wait(); break;
            case Kind::ask: ask(); break;
            case Kind::present:
                if (question_) question_->present();
                break;
            case Kind::drop_question: question_.reset(); break;
            case Kind::quit: request_exit(0); break;
            case Kind::tell_answered: shell::close_answered(*this, step.close); break;
        }
    }
    return go_ahead;
}

void WindowHost::decide(const CloseSteps& steps) {
    if (carry_out(steps) && window_) gtk_widget_destroy(window_);
}

void WindowHost::start_wait() {
    auto wait = close_answer_wait;
#ifdef ZEMBRA_TEST_HOOKS
    wait = test_close_answer_wait().value_or(wait);
    record_test_status("close waits");
#endif
    stop_wait();
    close_wait_ = g_timeout_add_seconds(
        static_cast<guint>(wait.count()),
        [](gpointer self) -> gboolean {
            auto* host = static_cast<WindowHost*>(self);
            host->close_wait_ = 0;
            host->decide(host->close_guard_.wait_ended(host->must_ask()));
            return G_SOURCE_REMOVE;
        },
        this);
}

void WindowHost::stop_wait() {
    if (close_wait_) g_source_remove(close_wait_);
    close_wait_ = 0;
}

void WindowHost::ask() {
    if (!window_) return;
    question_ = std::make_unique<QuitQuestion>(GTK_WINDOW(window_), *state_, shell::close_stakes(*state_),
                                               [this](bool quit) { decide(close_guard_.question_answered(quit)); });
    watch_stakes();
#ifdef ZEMBRA_TEST_HOOKS
    record_test_status("window asks");
#endif
}

void WindowHost::page_left() {
    if (page_left_idle_) return;
    page_left_idle_ = g_idle_add(
        [](gpointer self) -> gboolean {
            auto* host = static_cast<WindowHost*>(self);
            host->page_left_idle_ = 0;
            host->decide(host->close_guard_.page_left(host->must_ask()));
            return G_SOURCE_REMOVE;
        },
        this);
}

void WindowHost::watch_stakes() {
    if (stakes_watch_) return;
    stakes_watch_ = g_timeout_add_seconds(
        1,
        [](gpointer self) -> gboolean {
            auto* host = static_cast<WindowHost*>(self);
            if (!host->window_ || (!host->question_ && !host->given_up_code_)) {
                host->stakes_watch_ = 0;
                return G_SOURCE_REMOVE;
            }
            host->show_stakes();
            return G_SOURCE_CONTINUE;
        },
        this);
}

void WindowHost::show_stakes() {
    const shell::CloseStakes stakes = shell::close_stakes(*state_);
    if (question_) question_->show(stakes);
    if (given_up_code_) given_up_code_->show(stakes);
}

// Scripts go only to a page whose load has committed: before that, or once its process has ended, there is no page to
// run them in.
void WindowHost::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* host = static_cast<WindowHost*>(self);
    if (event == WEBKIT_LOAD_STARTED) {
        host->page_committed_ = false;
        host->page_left();
    }
    if (event == WEBKIT_LOAD_COMMITTED) host->page_committed_ = true;
#ifdef ZEMBRA_TEST_HOOKS
    on_test_page_load(*host, event);
#endif
}

// The page comes back on its own, so the window is never left empty; one that ends at every load is given up for a
// plain text, and a close then finds no page to ask.
void WindowHost::on_page_ended(WebKitWebView*, [[maybe_unused]] WebKitWebProcessTerminationReason reason,
                               gpointer self) {
    auto* host = static_cast<WindowHost*>(self);
    host->page_committed_ = false;
#ifdef ZEMBRA_TEST_HOOKS
    on_test_page_ended(reason);
#endif
    host->page_left();
    if (host->page_ends_.reload_after_end(std::chrono::steady_clock::now())) {
        webkit_web_view_load_uri(host->view_, app_url);
        return;
    }
    // Not from inside the view's own signal: WebKit still uses the view once its handlers have run.
    if (host->give_up_idle_) return;
    host->give_up_idle_ = g_idle_add(
        [](gpointer data) -> gboolean {
            auto* window = static_cast<WindowHost*>(data);
            window->give_up_idle_ = 0;
            window->give_up_page();
            return G_SOURCE_REMOVE;
        },
        host);
}

void WindowHost::give_up_page() {
    if (!view_ || !window_) return;
    // The view goes with its container's reference; nothing is sent to the page from now on.
    gtk_container_remove(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    view_ = nullptr;
    GtkWidget* text = gtk_label_new(page_given_up_text);
    gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
    gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
    given_up_code_ = std::make_unique<CodeBox>(*state_, [this] { show_stakes(); });
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_start(box, 24);
    gtk_widget_set_margin_end(box, 24);
    gtk_box_pack_start(GTK_BOX(box), text, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), given_up_code_->widget(), FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);
    show_stakes();
    gtk_widget_show_all(box);
    watch_stakes();
#ifdef ZEMBRA_TEST_HOOKS
    record_test_status("page given up");
#endif
}

void WindowHost::on_message(JSCValue* message) {
    // Only the app's own page may call the shell, and only through its bridge in the top frame (other frames can
    // post to the handler too, but do not hold the token). Anything else is not answered: the answer would go to
    // the bridge, which did not send it.
    g_autoptr(JSCValue) token_value = jsc_value_object_get_property(message, "token");
    g_autofree char* token = jsc_value_to_string(token_value);
    g_autoptr(JSCValue) id_value = jsc_value_object_get_property(message, "id");
    g_autofree char* id = jsc_value_to_string(id_value);
    if (!view_ || !on_app_origin(webkit_web_view_get_uri(view_)) || g_strcmp0(token, bridge_token_.c_str()) != 0 ||
        !id || !valid_call_id(id))
        return;
    g_autoptr(JSCValue) kind_value = jsc_value_object_get_property(message, "kind");
    g_autofree char* kind = jsc_value_to_string(kind_value);
    if (g_strcmp0(kind, "pick_folder") == 0) {
        pick_folder(responder(id));
        return;
    }
    if (g_strcmp0(kind, "close_answered") == 0) {
        // The page's quit dialog decided the close it names (0, never a close's number, when it names none).
        g_autoptr(JSCValue) close_value = jsc_value_object_get_property(message, "close");
        const double close = jsc_value_is_number(close_value) ? jsc_value_to_double(close_value) : 0;
        const bool valid = close >= 1 && close <= std::numeric_limits<unsigned>::max() && close == std::floor(close);
        decide(close_guard_.page_answered(valid ? static_cast<unsigned>(close) : 0));
        responder(id)->resolve("null");
        return;
    }
    std::shared_ptr<shell::Responder> reply = responder(id);
    g_autoptr(JSCValue) cmd_value = jsc_value_object_get_property(message, "cmd");
    g_autoptr(JSCValue) args_value = jsc_value_object_get_property(message, "args");
    g_autofree char* cmd = jsc_value_to_string(cmd_value);
    g_autofree char* args_json = jsc_value_to_json(args_value, 0);
    shell::CommandCall call{cmd ? cmd : "", JsonValue{}};
    // The arguments may hold a backup code: both their text and their parsed copy are wiped before release.
    struct WipeArgsText {
        char* text;
        ~WipeArgsText() {
            if (text) secure_zero(text, std::strlen(text));
        }
    } wipe_args_text{args_json};
    const shell::WipeAtExit wipe_args(call.args);
    if (args_json) {
        auto args = json_read_text(args_json, json_parse_value);
        if (!args) {
            reply->reject(shell::invalid_args(call, "args", args.error().message));
            return;
        }
        call.args = std::move(*args);
    }
    if (shell::dispatch_command(context_, call, reply)) return;
#ifdef ZEMBRA_TEST_HOOKS
    if (dispatch_test_hook(*this, call, reply)) return;
#endif
    reply->reject(shell::command_not_found(call.cmd));
}

void WindowHost::pick_folder(std::unique_ptr<shell::Responder> responder) {
    if (picker_) {  // one dialog at a time: a second call gets null at once
        responder->resolve("null");
        return;
    }
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new("Choose a folder", window_ ? GTK_WINDOW(window_) : nullptr,
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choose", "_Cancel");
    // It opens in the home folder, where the folders a user backs up or restores into usually are.
    if (auto home = user_home_dir()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), home->c_str());
    picker_ = std::make_unique<Picker>(Picker{dialog, std::move(responder)});
    g_signal_connect(dialog, "response", G_CALLBACK(on_picker_response), this);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

bool WindowHost::answer_open_picker(std::optional<std::string> folder) {
    if (!picker_) return false;
    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(picker_->dialog));
    finish_picker(std::move(folder));
    return true;
}

std::optional<std::string> WindowHost::open_picker_folder() const {
    if (!picker_) return std::nullopt;
    g_autofree char* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(picker_->dialog));
    return folder ? std::string(folder) : std::string();
}

void WindowHost::finish_picker(std::optional<std::string> folder) {
    auto picker = std::move(picker_);
    JsonWriter w(JsonWriter::Style::Compact);
    if (folder) {
        w.string(*folder);
    } else {
        w.null();
    }
    auto json = w.finish();
    if (json) {
        picker->responder->resolve(std::move(*json));
    } else {
        picker->responder->reject("the chosen folder's name is not valid text");
    }
    g_object_unref(picker->dialog);
}

void WindowHost::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self) {
    static_cast<WindowHost*>(self)->on_message(webkit_javascript_result_get_js_value(message));
}

gboolean WindowHost::on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
    return static_cast<WindowHost*>(self)->on_close_request() ? FALSE : TRUE;
}

// A close asked for by WebDriver or window.close(): the same guard as the window's close button.
void WindowHost::on_view_close(WebKitWebView*, gpointer self) {
    auto* host = static_cast<WindowHost*>(self);
    if (host->on_close_request()) gtk_widget_destroy(host->window_);
}

void WindowHost::on_window_destroy(GtkWidget*, gpointer self) {
    auto* host = static_cast<WindowHost*>(self);
    host->carry_out(host->close_guard_.window_gone());
    host->window_ = nullptr;
    host->view_ = nullptr;
    host->request_exit(0);
}

WebKitWebView* WindowHost::on_create_web_view(WebKitAutomationSession*, gpointer self) {
    auto* host = static_cast<WindowHost*>(self);
    if (host->window_) return nullptr;  // the one window only
    auto view = host->create_window(true);
    if (view) return *view;
    // Under automation the window is made inside the event loop: the program stops from there.
    report_build_failure(view.error());
    host->request_exit(start_failure_code);
    return nullptr;
}

void WindowHost::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "zembra");
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}

void WindowHost::on_picker_response(GtkNativeDialog* dialog, int response, gpointer self) {
    auto* host = static_cast<WindowHost*>(self);
    if (!host->picker_) return;
    std::optional<std::string> folder;
    if (response == GTK_RESPONSE_ACCEPT) {
        g_autofree char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (name) folder = name;
    }
    host->finish_picker(std::move(folder));
}

}  // namespace zembra::gtk
