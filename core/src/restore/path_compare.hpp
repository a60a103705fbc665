#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace zembra {

// The components of `path` that follow `prefix`, when the components of `prefix` start `path` (an empty list when
// the two are equal); nullopt otherwise. Compared component by component, as written (no file system access).
inline std::optional<std::vector<std::filesystem::path>> components_below(const std::filesystem::path& path,
                                                                          const std::filesystem::path& prefix) {
    auto it = path.begin();
    for (const std::filesystem::path& component : prefix) {
        if (component.empty()) continue;  // a trailing separator
        if (it == path.end() || *it != component) return std::nullopt;
        ++it;
    }
    std::vector<std::filesystem::path> rest;
    for (; it != path.end(); ++it)
        if (!it->empty()) rest.push_back(*it);
    return rest;
}

}  // namespace zembra
