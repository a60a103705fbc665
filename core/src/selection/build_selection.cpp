#include "zembra/selection/selection_build.hpp"

#include <algorithm>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "text/unicode.hpp"
#include "zembra/base/prefetch.hpp"
#include "zembra/config_sets/config_sets.hpp"
#include "zembra/discover/agent_files.hpp"
#include "zembra/discover/discover.hpp"
#include "zembra/extensions/extensions.hpp"
#include "zembra/git/git.hpp"
#include "zembra/home/home.hpp"
#include "zembra/pack/folder_walk.hpp"
#include "zembra/pack/item_counts.hpp"
#include "zembra/platform/files.hpp"
#include "zembra/repo/capture.hpp"
#include "zembra/text/name_rules.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view plain_fallback_warning = "git history was not captured (plain folder fallback)";

// A repository captured with git, remembered so that it can be captured again under another name.
struct CapturedRepo {
    RepoFacts facts;
    std::size_t index = 0;
    std::vector<std::string> agent_files;
};

struct Discovery {
    RepoSearch search;
    fs::path folder;
    std::string folder_name;  // empty when the folder is itself a repository
    bool folder_is_repository = false;
    // The folder's search for agent files, started beside the repository search when the folder looked like no
    // repository (it is a walk of its own, and needs nothing the repository search finds).
    std::future<std::vector<std::string>> agent_files;

    // The search's own warnings go with the folder's item, which is the repository's when the folder is one.
    bool carries_search_warnings(const RepoFacts& repo) const { return folder_is_repository && repo.path == folder; }
};

void say_git_missing_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::fputs("git not found: repositories are backed up as plain folders\n", stdout);
        std::fflush(stdout);
    });
}

std::vector<std::string> joined(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::string> out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The names of an item that one rule refuses: how many, and the first (in the item's order) with its reason.
struct Refusals {
    std::size_t count = 0;
    std::string first;

    void check(std::string_view name, PathVerdict reason) {
        if (reason && count++ == 0) first = fmt::format("{} ({})", escape_printable(name), *reason);
    }
    // Adds what a later stretch of names found.
    void add_later(Refusals later) {
        if (count == 0) first = std::move(later.first);
        count += later.count;
    }
    std::optional<std::string> warning(std::string_view heading) const {
        if (count == 0) return std::nullopt;
        return fmt::format("{}: {}{}", heading, first,
                           count > 1 ? fmt::format(" and {} more names", count - 1) : std::string());
    }
};

// Names that a restore on Windows would skip (a restore here keeps them), and paths through a ".git" folder that
// is not a repository the scan captured (one git does not take as a repository, say): those are packed, but no
// restore writes them back as files.
struct NameRefusals {
    Refusals windows;
    Refusals dotgit;

    void check(std::string_view name) {
        windows.check(name, check_windows_name(name));
        dotgit.check(name, has_dotgit_component(name) ? PathVerdict("a '.git' path") : std::nullopt);
    }
    void add_later(NameRefusals later) {
        windows.add_later(std::move(later.windows));
        dotgit.add_later(std::move(later.dotgit));
    }
};

// Both checks over every name of a pack item, in stretches on a few threads: a large tree has a million names.
NameRefusals refused_names(const PackItem& pack) {
    constexpr std::size_t stretch_threads = 4;
    constexpr std::size_t least_stretch = 16384;
    const std::size_t n = pack.entries.size();
    const std::size_t stretches = std::clamp<std::size_t>(n / least_stretch, 1, stretch_threads);
    std::vector<NameRefusals> found(stretches);
    const auto check_stretch = [&](std::size_t k) {
        for (std::size_t i = n * k / stretches; i < n * (k + 1) / stretches; ++i) found[k].check(pack.entries[i].p);
    };
    {
        std::vector<std::jthread> helpers;
        for (std::size_t k = 1; k < stretches; ++k) helpers.emplace_back(check_stretch, k);
        check_stretch(0);
    }
    NameRefusals all;
    all.check(pack.name);
    for (auto& stretch : found) all.add_later(std::move(stretch));
    return all;
}

void append(std::vector<std::string>& to, const std::vector<std::string>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// The walk's notes on repositories it left out, which are items of their own: information on the item, not
// warnings, and kept off the stored item.
std::vector<std::string> take_separate_repo_notes(PackItem& pack) {
    std::vector<std::string> notes;
    std::erase_if(pack.warnings, [&](const std::string& warning) {
        if (!is_separate_repo_note(warning)) return false;
        notes.push_back(warning);
        return true;
    });
    return notes;
}

// The search for agent files below a folder, on a thread of its own.
std::future<std::vector<std::string>> search_agent_files(const fs::path& folder) {
    return std::async(std::launch::async, [folder] { return find_agent_files(folder); });
}

// A failed walk of a chosen folder or of a repository folder ends the scan; a cancelled one passes through.
PackError scan_error(const fs::path& folder, const PackError& e) {
    if (e.kind == PackError::Kind::Cancelled) return e;
    return PackError::from_io(IoError::other(
        fmt::format("cannot scan folder {}: {}", escape_printable(lossy_path_text(folder)), describe_pack_error(e))));
}

std::string base_name(const fs::path& folder) {
    auto name = folder.filename();
    return name.empty() ? std::string("folder") : lossy_path_text(name);
}

// The capture's line; "(SECRET)" when the raw files hold a file that looks like a credential.
std::string summary_line(const RepoCapture& c, bool secret) {
    const char* unpushed = !c.has_bundle ? "no" : c.full_bundle ? "yes (full bundle)" : "yes";
    return fmt::format("{} changed/untracked files, {} ignored{}; unpushed commits: {}", c.changed_untracked_files,
                       c.ignored_files, secret ? " (SECRET)" : "", unpushed);
}

// An included item of one pack item, whose size, file count and secret flag it takes.
SelectionItem item_of(std::string key, std::string name, SelectionItemKind kind, std::vector<std::string> warnings,
                      PackItem pack) {
    SelectionItem item;
    item.key = std::move(key);
    item.name = std::move(name);
    item.kind = kind;
    item.warnings = std::move(warnings);
    item.bytes = pack.size;
    item.files = file_entry_count(pack);
    item.secret = pack.secret;
    item.included = true;
    item.pack = std::move(pack);
    return item;
}

// The names of the items a scan gives out: chosen folders, "repos/{dir}" and the plain folders of repositories that
// could not be captured, which must never meet.
struct ItemNames {
    std::vector<std::string> folders;
    std::vector<std::string> repos;
    std::vector<std::string> fallbacks;

    std::string take_repo_name(const std::string& name) {
        return unique_repo_name(repos, joined(folders, fallbacks), name);
    }
    // Gives `dir` back and takes the plain-folder name of a repository that is not captured.
    std::string take_fallback_name(const std::string& dir, const std::string& name) {
        if (auto it = std::ranges::find(repos, dir); it != repos.end()) repos.erase(it);
        auto scratch = joined(folders, fallbacks);
        fallbacks.push_back(unique_folder_name(scratch, name));
        return fallbacks.back();
    }
};

// What capturing one repository yields for the builder.
struct RepoCaptureRun {
    std::vector<std::string> agent_files;
    std::expected<RepoCapture, CaptureError> capture;
};

// A refused repository is turned down at once, without a capture number.
std::expected<RepoCapture, CaptureError> capture_as(const RepoFacts& repo, const std::string& dir,
                                                    const std::vector<std::string>& agent_files,
                                                    const ScanOptions& options) {
    return capture_repository(repo, "repos/" + dir, "repos-files/" + dir, agent_files, options, repos_work_dir());
}

RepoCaptureRun run_repo_capture(const RepoFacts& repo, const std::string& dir, const ScanOptions& options) {
    auto agent_files = find_agent_files(repo.path);
    auto captured = capture_as(repo, dir, agent_files, options);
    return {std::move(agent_files), std::move(captured)};
}

// Captures of the scan's repositories made on a few threads ahead of the builder, each under the name the builder
// is expected to give it (every capture succeeding). A capture only reads the repository and writes its own
// numbered folder, so one made ahead is the one the builder would make; when the builder gives another name (an
// earlier capture failed), it captures again itself and the one made ahead is dropped with its folder.
class CapturesAhead {
public:
    CapturesAhead(const std::vector<std::pair<const RepoFacts*, std::string>>& planned, const ScanOptions& options)
        : pool_(std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), planned.size()),
                Prefetch<RepoCaptureRun>::Order::Oldest) {
        for (const auto& plan : planned) {
            auto job = [repo = plan.first, dir = plan.second, &options] {
                if (options.cancelled()) return RepoCaptureRun{{}, std::unexpected(CaptureError::cancelled())};
                return run_repo_capture(*repo, dir, options);
            };
            jobs_.push_back({plan.first->path, plan.second, pool_.submit(std::move(job))});
        }
    }
    ~CapturesAhead() {
        for (auto& left : pool_.stop()) drop(left);
    }
    CapturesAhead(const CapturesAhead&) = delete;
    CapturesAhead& operator=(const CapturesAhead&) = delete;

    // The capture of the repository under `dir`, when one was planned under that name.
    std::optional<RepoCaptureRun> take(const RepoFacts& repo, const std::string& dir) {
        for (auto& job : jobs_) {
            if (job.taken || job.path != repo.path) continue;
            job.taken = true;
            if (job.dir == dir) return pool_.take(job.index);
            pool_.drop(job.index);
            break;
        }
        return std::nullopt;
    }

private:
    struct Job {
        std::filesystem::path path;
        std::string dir;
        std::size_t index;
        bool taken = false;
    };

    // A capture that goes into no item: its folder would only take space until the next scan.
    static void drop(const RepoCaptureRun& run) {
        if (!run.capture) return;
        std::error_code ignored;
        fs::remove_all(run.capture->repo_item.source_dir, ignored);
    }

    Prefetch<RepoCaptureRun> pool_;
    std::vector<Job> jobs_;
};

class Builder {
public:
    explicit Builder(const ScanOptions& options) : options_(options) {}

    std::expected<void, PackError> add_folder(const fs::path& folder, Discovery& d) {
        std::vector<fs::path> repo_paths;
        for (const auto& r : d.search.repositories) repo_paths.push_back(r.path);
        if (!d.folder_is_repository) {
            auto agent_files = d.agent_files.valid() ? std::move(d.agent_files) : search_agent_files(folder);
            ScanOptions walk = options_;
            walk.separate_repo_paths = repo_paths;
            walk.progress = nullptr;
            auto pack = folder_item(folder, d.folder_name, walk);
            if (!pack) return std::unexpected(scan_error(folder, pack.error()));
            auto notes = take_separate_repo_notes(*pack);
            auto warnings = joined(pack->warnings, d.search.warnings);
            auto item = item_of(folder_item_key(folder), item_display_name(d.folder_name), SelectionItemKind::Folder,
                                std::move(warnings), std::move(*pack));
            item.info = {agent_files_summary(agent_files.get())};
            append(item.info, notes);
            item.left_out_paths = std::move(repo_paths);
            items_.push_back(std::move(item));
        }
        for (const auto& repo : d.search.repositories) {
            if (auto added = add_repository(repo, d); !added) return added;
        }
        return {};
    }

    std::expected<void, PackError> add_configs() {
        auto sets = find_config_sets(options_);
        if (!sets) return std::unexpected(sets.error());
        for (auto& set : *sets) {
            auto warnings = set.item.warnings;
            auto item = item_of(fmt::format("config:{}", set.id), set.title, SelectionItemKind::Config,
                                std::move(warnings), std::move(set.item));
            item.bytes = set.bytes;
            item.files = set.files;
            item.secret = item.secret || set.secret;
            items_.push_back(std::move(item));
        }
        auto extensions = build_extension_item(options_);
        if (!extensions) return std::unexpected(extensions.error());
        if (*extensions) {
            auto& ext = **extensions;
            auto warnings = ext.item.warnings;
            auto item = item_of(fmt::format("config:{}", ext.id), ext.title, SelectionItemKind::Config,
                                std::move(warnings), std::move(ext.item));
            item.bytes = ext.bytes;
            item.files = ext.files;
            item.secret = false;
            items_.push_back(std::move(item));
        }
        return {};
    }

    ItemNames names;
    CapturesAhead* ahead = nullptr;  // captures made ahead; may be null

    std::vector<SelectionItem> take_items() {
        for (auto& item : items_) {
            NameRefusals refused = refused_names(item.pack);
            for (const auto& extra : item.extra_packs) refused.add_later(refused_names(extra));
            if (auto warning = refused.windows.warning("would not restore on Windows"))
                item.warnings.push_back(std::move(*warning));
            if (auto warning = refused.dotgit.warning("will not be restored as files"))
                item.warnings.push_back(std::move(*warning));
        }
        return std::move(items_);
    }

private:
    std::expected<void, PackError> add_repository(const RepoFacts& repo, const Discovery& d) {
        auto key = repo_item_key(repo.path);
        if (std::ranges::any_of(items_, [&](const SelectionItem& i) { return same_selection_key(i.key, key); }))
            return {};
        auto dir = names.take_repo_name(repo.name);
        std::optional<RepoCaptureRun> run = ahead ? ahead->take(repo, dir) : std::nullopt;
        if (!run) run = run_repo_capture(repo, dir, options_);
        auto agent_files = std::move(run->agent_files);
        auto& captured = run->capture;
        if (!captured && captured.error().kind == CaptureError::Kind::Cancelled) {
            return std::unexpected(PackError::cancelled());
        }
        if (!captured) return add_plain_fallback(repo, d, dir, captured.error());

        auto warnings = captured->repo_item.warnings;
        append(warnings, captured->notes);
        if (captured->files_item) append(warnings, captured->files_item->warnings);
        append(warnings, repo.warnings);
        if (d.carries_search_warnings(repo)) append(warnings, d.search.warnings);
        dedup_adjacent(warnings);
        // Uncommitted files alone make no secret; a file named like a credential among them does.
        const bool secret = captured->files_item && holds_secret_file(captured->files_item->entries);
        auto info = summary_line(*captured, secret);
        auto name = item_display_name(captured->repo_item.name);
        auto item = item_of(std::move(key), std::move(name), SelectionItemKind::Repo, std::move(warnings),
                            std::move(captured->repo_item));
        item.info = {repo_facts_line(repo), std::move(info)};
        item.secret = secret;
        if (captured->files_item) {
            item.bytes += captured->files_item->size;
            item.files += file_entry_count(*captured->files_item);
            item.extra_packs.push_back(std::move(*captured->files_item));
        }
        captured_.push_back({repo, items_.size(), std::move(agent_files)});
        items_.push_back(std::move(item));
        return {};
    }

    std::expected<void, PackError> add_plain_fallback(const RepoFacts& repo, const Discovery& d, const std::string& dir,
                                                      const CaptureError& failure) {
        const auto fallback = names.take_fallback_name(dir, repo.name);
        if (auto renamed = rename_clashing_capture(fallback); !renamed) return renamed;

        ScanOptions walk = options_;
        walk.excluded_dirs.emplace_back(".git");
        walk.progress = nullptr;
        // Repositories nested in this one are items of their own.
        for (const auto& other : d.search.repositories) {
            if (other.path != repo.path && path_lies_within(other.path, repo.path, this_system_name_rules.ignore_case))
                walk.separate_repo_paths.push_back(other.path);
        }
        auto pack = folder_item(repo.path, fallback, walk);
        if (!pack) return std::unexpected(scan_error(repo.path, pack.error()));
        std::erase(pack->warnings, std::string("skipped directory .git"));
        if (holds_secret_file(pack->entries)) pack->secret = true;
        auto notes = take_separate_repo_notes(*pack);

        std::vector<std::string> warnings = {std::string(plain_fallback_warning)};
        if (!is_refused_repository(repo)) {
            warnings.push_back(fmt::format("could not capture {} with git: {}; backed up as a plain folder", repo.name,
                                           failure.display()));
        }
        append(warnings, pack->warnings);
        append(warnings, repo.warnings);
        if (d.carries_search_warnings(repo)) append(warnings, d.search.warnings);
        auto item = item_of(repo_item_key(repo.path), item_display_name(fallback), SelectionItemKind::Repo,
                            std::move(warnings), std::move(*pack));
        item.info = {repo_facts_line(repo)};
        append(item.info, notes);
        items_.push_back(std::move(item));
        return {};
    }

    // A repository already captured under the name the fallback folder now takes is captured again under a new one,
    // so that "repos/{name}" and the plain folder "{name}" never meet.
    std::expected<void, PackError> rename_clashing_capture(const std::string& fallback) {
        const auto clash = unicode::to_lower(fallback);
        for (const auto& c : captured_) {
            auto& item = items_[c.index];
            std::string_view name = item.pack.name;
            if (!name.starts_with("repos/")) continue;
            const std::string rest(name.substr(6));
            if (unicode::to_lower(rest) != clash) continue;
            std::erase_if(names.repos, [&](const std::string& n) { return unicode::to_lower(n) == clash; });
            auto renamed = names.take_repo_name(rest);
            auto again = capture_as(c.facts, renamed, c.agent_files, options_);
            if (again) {
                item.pack = std::move(again->repo_item);
                item.extra_packs.clear();
                if (again->files_item) item.extra_packs.push_back(std::move(*again->files_item));
                item.name = item_display_name(item.pack.name);
            } else if (again.error().kind == CaptureError::Kind::Cancelled) {
                return std::unexpected(PackError::cancelled());
            } else {
                if (auto it = std::ranges::find(names.repos, renamed); it != names.repos.end()) names.repos.erase(it);
                names.repos.push_back(rest);
            }
        }
        return {};
    }

    const ScanOptions& options_;
    std::vector<SelectionItem> items_;
    std::vector<CapturedRepo> captured_;
};

// The repositories the builder will capture, in its order, each under the name it is expected to give them when every
// capture succeeds. Refused repositories are not captured: they take their plain-folder names here as they do there.
std::vector<std::pair<const RepoFacts*, std::string>> plan_captures(const std::vector<Discovery>& discoveries,
                                                                    ItemNames names) {
    std::vector<std::pair<const RepoFacts*, std::string>> planned;
    std::vector<std::string> keys;
    for (const auto& d : discoveries) {
        for (const auto& repo : d.search.repositories) {
            auto key = repo_item_key(repo.path);
            if (std::ranges::any_of(keys, [&](const std::string& k) { return same_selection_key(k, key); })) continue;
            keys.push_back(std::move(key));
            auto dir = names.take_repo_name(repo.name);
            if (is_refused_repository(repo)) {
                names.take_fallback_name(dir, repo.name);
                continue;
            }
            planned.emplace_back(&repo, std::move(dir));
        }
    }
    return planned;
}

}  // namespace

std::vector<fs::path> absolute_unique_folders(const std::vector<fs::path>& folders) {
    std::vector<fs::path> out;
    std::vector<std::string> seen;
    for (const auto& folder : folders) {
        auto absolute = absolute_path_text(folder);
        auto text = lossy_path_text(absolute);
        if (this_system_name_rules.ignore_case) text = unicode::to_lower(text);
        if (std::ranges::find(seen, text) != seen.end()) continue;
        seen.push_back(std::move(text));
        out.push_back(std::move(absolute));
    }
    return out;
}

std::expected<std::vector<SelectionItem>, PackError> build_selection(const std::vector<fs::path>& chosen,
                                                                     bool include_configs, const ScanOptions& options) {
    const bool have_git = git_available();
    if (!chosen.empty() && !have_git) say_git_missing_once();
    const auto folders = absolute_unique_folders(chosen);

    std::vector<Discovery> discoveries;
    for (const auto& folder : folders) {
        Discovery d;
        d.folder = folder;
        if (!have_git || !platform::link_status(folder / ".git")) d.agent_files = search_agent_files(folder);
        if (have_git) d.search = find_repositories(folder, options);
        if (options.cancelled()) return std::unexpected(PackError::cancelled());
        discoveries.push_back(std::move(d));
    }

    Builder builder(options);
    for (std::size_t i = 0; i < folders.size(); ++i) {
        auto& d = discoveries[i];
        // Exact comparison, letter case included: only the folder itself counts. Repositories nested in what it
        // leaves out are items of their own beside it.
        d.folder_is_repository =
            std::ranges::any_of(d.search.repositories, [&](const RepoFacts& r) { return r.path == folders[i]; });
        if (!d.folder_is_repository) d.folder_name = unique_folder_name(builder.names.folders, base_name(folders[i]));
    }
    CapturesAhead ahead(plan_captures(discoveries, builder.names), options);
    builder.ahead = &ahead;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (auto added = builder.add_folder(folders[i], discoveries[i]); !added) return std::unexpected(added.error());
    }
    if (include_configs) {
        if (auto added = builder.add_configs(); !added) return std::unexpected(added.error());
    }
    return builder.take_items();
}

}  // namespace zembra
