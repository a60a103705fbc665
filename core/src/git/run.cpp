#include <mutex>

#include <fmt/format.h>

#include "zembra/git/git.hpp"
#include "zembra/platform/run.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace {

// Far above the answer of any query; a larger one (a hostile configuration) is refused, not held.
constexpr std::uint64_t query_output_cap = 16 << 20;

}  // namespace

std::expected<std::string, std::string> run_git_output(platform::Command command, std::chrono::milliseconds limit,
                                                       const GitStop& stop, const platform::Clock& clock) {
    platform::RunOptions options;
    options.time_limit = limit;
    options.clock = &clock;
    options.cancelled = stop;
    options.out = {query_output_cap, platform::OutputLimit::Past::Overflow};
    options.err = {platform::head_64k, platform::OutputLimit::Past::KeepHead};
    auto run = platform::run_child(std::move(command), options);
    if (!run) {
        switch (run.error().kind) {
            case platform::RunFailure::Kind::CannotStart:
                return std::unexpected(fmt::format("cannot run git: {}", run.error().error.message()));
            case platform::RunFailure::Kind::CannotWait:
                return std::unexpected(fmt::format("git failed: {}", run.error().error.message()));
            case platform::RunFailure::Kind::TimedOut:
            case platform::RunFailure::Kind::Cancelled: return std::unexpected(std::string("git timed out"));
        }
    }
    // Output cut short by a descendant that kept a pipe open past the limit is used as far as it goes.
    if (!run->status.success()) {
        if (lossy_utf8(run->err.bytes).find("dubious ownership") != std::string::npos)
            return std::unexpected(std::string("dubious ownership"));
        // A signal leaves no exit code; it is shown as -1.
        return std::unexpected(fmt::format("git exited with {}", exit_code_text(run->status.code.value_or(-1))));
    }
    if (run->out.overflowed) return std::unexpected(std::string("git output is too large"));
    return std::move(run->out.bytes);
}

std::expected<std::string, std::string> run_git(platform::Command command, std::chrono::milliseconds limit,
                                                const GitStop& stop, const platform::Clock& clock) {
    auto out = run_git_output(std::move(command), limit, stop, clock);
    if (!out) return out;
    return std::string(trim_whitespace(lossy_utf8(*out)));
}

bool git_available() {
    static std::once_flag once;
    static bool available = false;
    std::call_once(once, [] {
        platform::Command probe = git_base_command();
        probe.arg("--version");
        available = run_git(std::move(probe)).has_value();
    });
    return available;
}

}  // namespace zembra
