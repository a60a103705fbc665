/*
 * Gathers the version, home folder as text, OS name and the environment's server address for the
 * page, and asks the shell host to exit with status 0.
 */
#include <string>

#include "zembra/client/client.hpp"
#include "zembra/home/home.hpp"
#include "zembra/platform/os.hpp"
#include "zembra/shell/commands.hpp"
#include "zembra/text/text.hpp"

namespace zembra::shell {

AppInfo app_info() {
    return AppInfo{std::string(app_version), lossy_path_text(app_home_dir()), std::string(platform::os_name),
                   server_url_from_env()};
}

void exit_app(ShellHandle& app) { app.request_exit(0); }

}  // namespace zembra::shell
