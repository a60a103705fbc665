#include <cstdint>

#include <fmt/format.h>

#include "text/unicode.hpp"
#include "zembra/discover/discover.hpp"
#include "zembra/git/git.hpp"
#include "zembra/platform/files.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view not_a_repository = ".git here is not a valid repository: treated as a plain folder";

platform::Command query_command(const fs::path& folder, std::initializer_list<std::string_view> args) {
    platform::Command command = git_command(folder.string(), {});
    for (auto a : args) command.arg(std::string(a));
    return command;
}

std::expected<std::string, std::string> query(const fs::path& folder, std::initializer_list<std::string_view> args) {
    return run_git(query_command(folder, args));
}

// The top folder of the work tree git finds from the folder. Only the line feed git ends it with is dropped: a
// folder name may begin or end with a blank.
std::expected<fs::path, std::string> work_tree_top(const fs::path& folder) {
    auto top = run_git_output(query_command(folder, {"rev-parse", "--show-toplevel"}));
    if (!top) return std::unexpected(std::move(top.error()));
    if (top->ends_with('\n')) top->pop_back();
    return fs::path(std::move(*top));
}

std::optional<std::string> non_empty(std::expected<std::string, std::string> result) {
    if (!result || result->empty()) return std::nullopt;
    return std::move(*result);
}

// The folder as one word for a POSIX shell. Plain paths keep the familiar double quotes; a path with a character
// that a shell would expand or end the quote with is put in single quotes, each ' written as '\''.
std::string shell_quoted(std::string_view text) {
    bool plain = std::none_of(text.begin(), text.end(), [](char c) {
        return c == '"' || c == '$' || c == '`' || c == '\\' || c == '!' || static_cast<unsigned char>(c) < 0x20 ||
               c == 0x7F;
    });
    if (plain) return fmt::format("\"{}\"", text);
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string safe_directory_hint(const fs::path& folder) {
    return fmt::format("{}: run `git config --global --add safe.directory {}` and retry", dubious_ownership_warning,
                       shell_quoted(lossy_path_text(folder)));
}

// The last component of the path as text, ignoring separators at the end and "." components; the whole path
// when it has none ("/", "..").
std::string last_component_text(const fs::path& path) {
    fs::path last;
    for (const auto& part : path)
        if (!part.empty() && part != ".") last = part;
    if (last.empty() || last == "/" || last == "..") return lossy_path_text(path);
    return lossy_path_text(last);
}

// git itself ignores attribute files this large; reading one must not take the scan's memory.
constexpr std::uint64_t attributes_max_bytes = 100 * 1024 * 1024;

// Only a regular file of a sane size is read: a planted link to a device (/dev/zero) or a FIFO would otherwise
// hang the scan or fill its memory.
bool mentions_lfs(const fs::path& attributes) {
    platform::OpenOptions options;
    options.non_blocking = true;
    options.regular_only = true;
    auto file = platform::system_file_system().open(attributes, options);
    if (!file) return false;
    auto content = platform::read_to_end(**file, attributes_max_bytes);
    return content && is_valid_utf8(*content) && content->find("filter=lfs") != std::string::npos;
}

}  // namespace

std::expected<RepoFacts, std::string> inspect_repository(const fs::path& folder) {
    auto entry = platform::link_status(folder / ".git");
    if (!entry) return std::unexpected(std::string(not_a_repository));

    RepoFacts facts;
    facts.path = folder;
    facts.name = last_component_text(folder);
    facts.worktree = entry->kind == platform::FileKind::Regular;

    auto top = work_tree_top(folder);
    if (!top && top.error() == "dubious ownership") {
        facts.warnings.push_back(safe_directory_hint(folder));
        return facts;
    }
    // git found no work tree here, or that of an enclosing repository: the ".git" entry here is not usable.
    if (!top || comparable_path_text(*top) != comparable_path_text(folder))
        return std::unexpected(std::string(not_a_repository));

    facts.branch = non_empty(query(folder, {"symbolic-ref", "--short", "-q", "HEAD"}));

    auto head = query(folder, {"rev-parse", "HEAD"});
    if (!head) {
        facts.warnings.push_back(facts.branch ? std::string("no commits yet (unborn repository)")
                                              : fmt::format("cannot read HEAD: {}", head.error()));
    } else if (head->empty()) {
        facts.warnings.emplace_back("cannot read HEAD");
    } else {
        facts.head = std::move(*head);
        if (!facts.branch) facts.warnings.emplace_back("detached HEAD");
    }

    facts.remote_url = non_empty(query(folder, {"config", "--get", "remote.origin.url"}));
    if (!facts.remote_url) {
        auto remotes = query(folder, {"remote"});
        if (!remotes) {
            facts.warnings.push_back(fmt::format("cannot list remotes: {}", remotes.error()));
        } else {
            std::optional<std::string> first;
            std::string_view rest = *remotes;
            while (!first && !rest.empty()) {
                std::size_t end = rest.find('\n');
                std::string_view line = trim_whitespace(rest.substr(0, end));
                if (!line.empty()) first = std::string(line);
                rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            }
            if (!first) {
                facts.warnings.emplace_back("no remote");
            } else {
                facts.remote_url = non_empty(query(folder, {"config", "--get", fmt::format("remote.{}.url", *first)}));
                if (!facts.remote_url)
                    facts.warnings.push_back(fmt::format("remote {} has no URL", escape_printable(*first)));
            }
        }
    }

    if (facts.branch)
        facts.upstream = non_empty(query(folder, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"}));

    std::error_code ec;
    facts.submodules = fs::is_regular_file(folder / ".gitmodules", ec);
    facts.lfs = mentions_lfs(folder / ".gitattributes");
    return facts;
}

std::string comparable_path_text(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    std::string text = lossy_path_text(ec ? path : canonical);
    std::replace(text.begin(), text.end(), '\\', '/');
    if (text.starts_with("//?/")) text.erase(0, 4);
    while (text.ends_with('/')) text.pop_back();
    return unicode::to_lower(text);
}

}  // namespace zembra
