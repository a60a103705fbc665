#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "zembra/git/git.hpp"
#include "zembra/platform/os.hpp"

namespace zembra {

namespace {

// Variables that could point git at another repository, object store or configuration, or make it prompt.
constexpr std::array<std::string_view, 20> scrubbed_variables = {
    "GIT_DIR",
    "GIT_WORK_TREE",
    "GIT_INDEX_FILE",
    "GIT_OBJECT_DIRECTORY",
    "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_CONFIG",
    "GIT_CONFIG_PARAMETERS",
    "GIT_CONFIG_COUNT",
    "GIT_CEILING_DIRECTORIES",
    "GIT_NAMESPACE",
    "GIT_COMMON_DIR",
    "GIT_PREFIX",
    "GIT_SHALLOW_FILE",
    "GIT_REPLACE_REF_BASE",
    "GIT_GRAFT_FILE",
    "GIT_ASKPASS",
    "GIT_SSH",
    "GIT_SSH_COMMAND",
    "GIT_EXTERNAL_DIFF",
    "GIT_PAGER",
};

// A folder text as the list of its components: separators repeated or at the end and "." inside the path do not
// count, ".." and links are kept as written.
std::vector<std::string> path_components(std::string_view folder) {
    std::vector<std::string> components;
    if (folder.starts_with('/')) components.emplace_back("/");
    std::size_t start = 0;
    while (start <= folder.size()) {
        std::size_t end = std::min(folder.find('/', start), folder.size());
        std::string_view piece = folder.substr(start, end - start);
        bool leading_dot = piece == "." && start == 0;
        if (!piece.empty() && (piece != "." || leading_dot)) components.emplace_back(piece);
        start = end + 1;
    }
    return components;
}

// Filter names per folder, compared as paths (component by component), not canonically.
struct FilterNameCache {
    std::mutex mutex;
    std::map<std::vector<std::string>, std::vector<std::string>> names;
};

FilterNameCache& filter_name_cache() {
    static FilterNameCache cache;
    return cache;
}

// The driver name of one "filter.<name>.<variable>" line of "git config --name-only", if the line is one.
// The variable never holds a '.', so the name runs to the last one: a driver may be called "a.b".
std::optional<std::string_view> filter_name_of(std::string_view line) {
    constexpr std::string_view prefix = "filter.";
    if (!line.starts_with(prefix)) return std::nullopt;
    std::string_view rest = line.substr(prefix.size());
    std::size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return rest.substr(0, dot);
}

// The names, or none when `stop` ended the query.
std::optional<std::vector<std::string>> query_filter_names(std::string_view folder, const GitStop& stop) {
    platform::Command query = git_base_command();
    query.arg("-C").arg(std::string(folder)).arg("config").arg("--name-only").arg("--get-regexp").arg("^filter\\.");
    bind_to_folder_repository(query);
    auto output = run_git(std::move(query), git_query_limit, stop);
    if (stop && stop()) return std::nullopt;
    std::vector<std::string> names;
    if (!output) return names;
    std::string_view text = *output;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (line.ends_with('\r')) line.remove_suffix(1);
        auto name = filter_name_of(line);
        if (name && std::find(names.begin(), names.end(), *name) == names.end()) names.emplace_back(*name);
    }
    return names;
}

}  // namespace

void bind_to_folder_repository(platform::Command& command) {
    // Relative: git takes it after changing to the "-C" folder.
    command.set_env("GIT_DIR", ".git");
}

GitStop git_stop(const std::shared_ptr<const std::atomic<bool>>& flag) {
    if (!flag) return {};
    return [flag] { return flag->load(); };
}

platform::Command git_base_command() {
    platform::Command command;
    command.program = "git";
    for (auto name : scrubbed_variables) command.remove_env(std::string(name));
    command.set_env("GIT_TERMINAL_PROMPT", "0");
    command.set_env("GIT_NO_LAZY_FETCH", "1");
    command.set_env("LC_ALL", "C");
    command.set_env("LANG", "C");
    command.set_env("GIT_OPTIONAL_LOCKS", "0");
    return command;
}

std::vector<std::string> git_filter_names(std::string_view folder, const GitStop& stop) {
    auto& cache = filter_name_cache();
    std::vector<std::string> key = path_components(folder);
    {
        std::lock_guard lock(cache.mutex);
        if (auto it = cache.names.find(key); it != cache.names.end()) return it->second;
    }
    std::optional<std::vector<std::string>> names = query_filter_names(folder, stop);
    if (!names) return {};
    std::lock_guard lock(cache.mutex);
    cache.names[key] = *names;
    return *names;
}

void set_git_config_env(platform::Command& command, std::string_view folder, const std::vector<GitConfigPair>& pairs,
                        const GitStop& stop) {
    std::vector<std::string> names = git_filter_names(folder, stop);
    if (std::find(names.begin(), names.end(), "lfs") == names.end()) names.emplace_back("lfs");
    std::vector<GitConfigPair> all;
    for (const auto& name : names) {
        for (const char* variable : {"clean", "smudge", "process"})
            all.emplace_back(fmt::format("filter.{}.{}", name, variable), "");
        all.emplace_back(fmt::format("filter.{}.required", name), "false");
    }
    all.insert(all.end(), pairs.begin(), pairs.end());
    command.set_env("GIT_CONFIG_COUNT", std::to_string(all.size()));
    for (std::size_t i = 0; i < all.size(); ++i) {
        command.set_env(fmt::format("GIT_CONFIG_KEY_{}", i), all[i].first);
        command.set_env(fmt::format("GIT_CONFIG_VALUE_{}", i), all[i].second);
    }
}

platform::Command git_command(std::string_view folder, const std::vector<GitConfigPair>& pairs, const GitStop& stop) {
    platform::Command command = git_base_command();
    command.arg("-C").arg(std::string(folder));
    const std::string overrides[] = {
        "core.fsmonitor=false",
        // The null device: a relative name such as "NUL" would let a committed folder of that name hold hooks.
        fmt::format("core.hooksPath={}", platform::null_device),
        "core.sshCommand=false",
        "core.pager=cat",
        "core.askPass=",
        "protocol.ext.allow=never",
        "diff.external=",
        // Reflog walks (stash list) would otherwise check signatures with the configured gpg.program.
        "log.showSignature=false",
    };
    for (const auto& value : overrides) command.arg("-c").arg(value);

    set_git_config_env(command, folder, pairs, stop);
    return command;
}

}  // namespace zembra
