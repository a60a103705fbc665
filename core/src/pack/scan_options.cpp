/*
 * Builds default scan options: defaults everywhere except the standard excluded folder names,
 * copied in.
 */
#include "zembra/pack/pack.hpp"

namespace zembra {

ScanOptions default_scan_options() {
    ScanOptions options;
    options.excluded_dirs.assign(default_excluded_dirs.begin(), default_excluded_dirs.end());
    return options;
}

}  // namespace zembra
