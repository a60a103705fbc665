/*
 * Holds the RepoRun helpers: steps are kept in call order, progress goes out only when a callback
 * is set, and checkpoint turns a cancel into an interrupted status.
 */
#include "zembra/repo/repo_outcome.hpp"

namespace zembra {

const char* RepoStatus::word() const {
    switch (kind) {
        case Kind::Restored: return "restored";
        case Kind::Skipped: return "skipped";
        case Kind::Failed: return "failed";
        case Kind::FailedIncomplete: return "incomplete";
        case Kind::Interrupted: return "interrupted";
    }
    // This line runs only for a kind value outside the enumerators, which then reads as "failed".
    return "failed";
}

void RepoRun::record_step(std::string name, bool ok, std::string detail) {
    outcome.steps.push_back({std::move(name), ok, std::move(detail)});
}

void RepoRun::report(const std::string& line) const {
    if (progress) progress(line);
}

bool RepoRun::checkpoint() {
    if (!cancelled()) return false;
    set_status(RepoStatus::interrupted());
    return true;
}

}  // namespace zembra
