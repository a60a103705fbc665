// zembra: the desktop program. One window with the front end, the command table behind it, and shutdown after
// the event loop.

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "window_host.hpp"
#include "zembra/shell/app_state.hpp"
#include "zembra/shell/shutdown.hpp"
#ifdef ZEMBRA_TEST_HOOKS
#include "test_hooks.hpp"
#endif

int main(int argc, char** argv) {
    // GTK takes its own options (such as --display) out of argv first.
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "zembra: cannot open a display; the program needs a graphical desktop session\n");
        return 101;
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

    auto state = zembra::shell::app_state_new();
    zembra::gtk::WindowHost host(state, automation);
    const int code = host.run();
    zembra::shell::shutdown(*state);
#ifdef ZEMBRA_TEST_HOOKS
    zembra::gtk::record_test_exit(code);
#endif
    std::fflush(nullptr);
    // Threads of command bodies or of a job that ignored its cancel may still run: the process ends here.
    _exit(code);
}
