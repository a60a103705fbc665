/*
 * Finds an embedded asset by exact path, "/" meaning "/index.html"; null when none matches.
 */
#include "assets.hpp"

namespace zembra::gtk {

const Asset* find_asset(std::string_view path) {
    if (path == "/") path = "/index.html";
    for (const Asset& asset : embedded_assets()) {
        if (asset.path == path) return &asset;
    }
    return nullptr;
}

}  // namespace zembra::gtk
