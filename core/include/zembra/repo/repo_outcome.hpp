#pragma once

// The records of one repository restore: its result (RepoOutcome) and the working record (RepoRun) that the
// rebuild steps fill, with the one way every step records what it did.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zembra/repo/restore_git.hpp"

namespace zembra {

struct RepoStatus {
    enum class Kind { Restored, Skipped, Failed, FailedIncomplete, Interrupted };
    Kind kind = Kind::Restored;
    std::string text;  // Skipped: the reason; Failed, FailedIncomplete: the detail

    static RepoStatus restored() { return {}; }
    static RepoStatus skipped(std::string reason) { return {Kind::Skipped, std::move(reason)}; }
    static RepoStatus failed(std::string detail) { return {Kind::Failed, std::move(detail)}; }
    static RepoStatus failed_incomplete(std::string detail) { return {Kind::FailedIncomplete, std::move(detail)}; }
    static RepoStatus interrupted() { return {Kind::Interrupted, {}}; }

    // "restored", "skipped", "failed", "incomplete" or "interrupted".
    const char* word() const;
    bool operator==(const RepoStatus&) const = default;
};

// One git step of a rebuild: "clone", "init", "remote", "head", "bundle", "branches", "tags", "checkout", "files",
// "deleted", "modes" or "staged".
struct RestoreStep {
    std::string name;
    bool ok = false;
    std::string detail;

    bool operator==(const RestoreStep&) const = default;
};

struct RepoOutcome {
    std::string dir_name;
    std::filesystem::path destination;  // absolute
    RepoStatus status;
    std::vector<RestoreStep> steps;
    std::vector<std::string> warnings;
    std::optional<std::string> branch;               // the branch the repository ends on
    std::optional<std::string> head;                 // short commit id of HEAD
    std::optional<std::filesystem::path> backed_up;  // where an existing destination is, while it is there
    std::optional<std::string> hint;
    std::uint64_t files_overlaid = 0;
    std::uint64_t files_skipped = 0;
    std::uint64_t deleted = 0;
    std::uint64_t staged = 0;
    std::uint64_t links_not_created = 0;
};

using RepoProgressFn = std::function<void(const std::string&)>;

// The working record of one repository restore; owned by its caller for the length of the restore.
struct RepoRun {
    RepoOutcome outcome;
    std::filesystem::path destination;  // the repository folder being built
    std::string note;                   // why recorded commits may be missing
    std::vector<std::string> problems;  // what makes the restore incomplete
    CancelFlag cancel;                  // read only
    RepoProgressFn progress;            // may be empty

    void record_step(std::string name, bool ok, std::string detail);
    void warn(std::string text) { outcome.warnings.push_back(std::move(text)); }
    void add_problem(std::string text) { problems.push_back(std::move(text)); }
    void set_status(RepoStatus status) { outcome.status = std::move(status); }
    void report(const std::string& line) const;
    bool cancelled() const { return cancel && cancel->load(); }
    // When the cancel flag is set: the status becomes Interrupted and true is returned (the rebuild then ends).
    bool checkpoint();
};

}  // namespace zembra
