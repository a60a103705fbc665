#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zembra/platform/clock.hpp"
#include "zembra/platform/process.hpp"

// The one way every git process is described: the user's git with a scrubbed environment, fixed safety
// overrides and every filter driver neutralised, so that reading or rebuilding a repository runs nothing the
// repository configured (hooks, file-system monitor, pager, filters, external diff, password prompts).

namespace zembra {

using GitConfigPair = std::pair<std::string, std::string>;
// Polled while git runs: true stops it (with every process it started). Empty: never.
using GitStop = std::function<bool()>;
// A job's cancel flag as a stop test (empty for a null flag).
GitStop git_stop(const std::shared_ptr<const std::atomic<bool>>& flag);

inline constexpr std::chrono::milliseconds git_query_limit{20000};

// The program "git" with GIT_* redirections and prompts removed from the environment and a fixed locale.
platform::Command git_base_command();

// git_base_command() plus "-C folder", the safety overrides as "-c" options, and through the environment
// (never the command line) the neutralised filter drivers of the folder followed by `pairs`. `stop` ends the
// filter query it may run.
platform::Command git_command(std::string_view folder, const std::vector<GitConfigPair>& pairs,
                              const GitStop& stop = {});

// Tells git that the repository of the command's folder (its "-C folder") is that folder's own ".git" (a folder,
// or a file naming one): git looks for no repository, so it never reads the configuration of a repository around
// the folder. Where that ".git" does not exist, git reads only the user's and the system's configuration.
void bind_to_folder_repository(platform::Command& command);

// Puts settings into the command's environment as git configuration (GIT_CONFIG_COUNT, GIT_CONFIG_KEY_n,
// GIT_CONFIG_VALUE_n): every filter driver of the folder and "lfs" neutralised (no clean, smudge or process
// command, not required), then `pairs`.
void set_git_config_env(platform::Command& command, std::string_view folder, const std::vector<GitConfigPair>& pairs,
                        const GitStop& stop = {});

// The filter drivers configured for the folder's own repository (never one around it), in order of first
// appearance; an empty list when git cannot tell. Asked once per folder text in the life of the process, unless
// `stop` ended the query (then it is asked again next time).
std::vector<std::string> git_filter_names(std::string_view folder, const GitStop& stop = {});

// Runs a short git query (standard input from the null device, both outputs captured) and returns its trimmed
// standard output, or one of the fixed error texts: "cannot run git: {}", "git failed: {}", "git timed out",
// "dubious ownership", "git exited with {}", "git output is too large" (over 16 MiB); a query ended by `stop`
// fails as timed out. `limit` and `clock` (which measures it; it must outlive the call) are for tests; callers use
// the defaults.
std::expected<std::string, std::string> run_git(platform::Command command,
                                                std::chrono::milliseconds limit = git_query_limit,
                                                const GitStop& stop = {},
                                                const platform::Clock& clock = platform::system_clock());

// run_git, but the standard output as git wrote it: bytes untouched, blanks at either end kept (a path may begin
// or end with one).
std::expected<std::string, std::string> run_git_output(platform::Command command,
                                                       std::chrono::milliseconds limit = git_query_limit,
                                                       const GitStop& stop = {},
                                                       const platform::Clock& clock = platform::system_clock());

// The remote URL without credentials, as recorded and shown.
std::string redact_remote_url(std::string_view url);

// The part of the text before its first '?' or '#'.
std::string_view strip_query_fragment(std::string_view text);

// Whether "git --version" runs successfully; asked once in the life of the process.
bool git_available();

}  // namespace zembra
