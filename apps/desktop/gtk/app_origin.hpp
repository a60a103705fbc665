#pragma once

#include <string_view>

namespace zembra::gtk {

// The page's own origin: the embedded front end is served under it, and only it may navigate or call the shell.
inline constexpr std::string_view app_origin = "zembra://app";

// Whether uri is on the app's origin: the origin followed by the end, "/", "?" or "#" (so "zembra://app.evil/" and
// "zembra://app@x/" are not).
constexpr bool on_app_origin(std::string_view uri) {
    if (!uri.starts_with(app_origin)) return false;
    const std::string_view rest = uri.substr(app_origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace zembra::gtk
