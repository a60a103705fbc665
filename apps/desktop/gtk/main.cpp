// zembra: the desktop program. One window with the front end, the command table behind it, and shutdown after
// the event loop.

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "window_host.hpp"
#include "zembra/restore/stage.hpp"
#include "zembra/shell/app_state.hpp"
#include "zembra/shell/shutdown.hpp"
#ifdef ZEMBRA_TEST_HOOKS
#include "test_hooks.hpp"
#endif

int main(int argc, char** argv) {
    // The window's class ("zembra", "Zembra") and its Wayland application id come from this name, whatever the
    // program file is called: the desktop entry (zembra.desktop, StartupWMClass) matches them.
    g_set_prgname("zembra");
    // GTK takes its own options (such as --display) out of argv first.
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "zembra: cannot open a display; the program needs a graphical desktop session\n");
        return zembra::gtk::start_failure_code;
    }
    bool automation = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--automation") {
            automation = true;
#ifdef ZEMBRA_TEST_HOOKS
        } else if (zembra::gtk::take_test_option(arg)) {
#endif
        } else {
            std::fprintf(stderr, "zembra: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    // WebKit opens an inspector port whenever this variable is set; only a WebDriver session may have one. WebKit
    // starts with the window host below.
    if (!automation) unsetenv("WEBKIT_INSPECTOR_SERVER");
    // Staging folders of runs that ended without tidying up (a crash, a kill) hold decrypted data: they go first.
    zembra::remove_stale_staging_dirs(zembra::staging_root_dir());

    // The application context: the state, and the window host with its web context and settings. It is built on
    // the main thread, which owns every GTK and WebKit object.
    std::shared_ptr<zembra::shell::AppState> state;
    std::optional<zembra::gtk::WindowHost> host;
    try {
#ifdef ZEMBRA_TEST_HOOKS
        if (auto cause = zembra::gtk::injected_start_failure(zembra::gtk::StartStep::context)) {
            throw std::runtime_error(*cause);
        }
#endif
        state = zembra::shell::app_state_new();
        host.emplace(state, automation);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zembra: the application context failed during its creation: %s\n", e.what());
        return zembra::gtk::start_failure_code;
    }
    if (auto opened = host->open(); !opened) {
        zembra::gtk::report_build_failure(opened.error());
        return zembra::gtk::start_failure_code;
    }
#ifdef ZEMBRA_TEST_HOOKS
    zembra::gtk::take_test_signals(*host);
#endif
    const int code = host->run();
    zembra::shell::shutdown(*state);
#ifdef ZEMBRA_TEST_HOOKS
    zembra::gtk::record_test_exit(code);
#endif
    std::fflush(nullptr);
    // Threads of command bodies or of a job that ignored its cancel may still run: the process ends here.
    _exit(code);
}
