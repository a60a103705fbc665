#pragma once

// The git runner of the repository capture, the command shapes built on it and the readers of their output.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zembra/platform/clock.hpp"
#include "zembra/platform/process.hpp"
#include "zembra/repo/capture_error.hpp"
#include "zembra/repo/repo_meta.hpp"

namespace zembra {

// What every git command of one capture needs; borrowed from the capture for its length.
struct CaptureGitContext {
    std::filesystem::path repo_dir;                   // top folder of the working tree
    std::shared_ptr<const std::atomic<bool>> cancel;  // the scan's cancel flag, may be null
};

// Standard output and standard error of a git run that exited with code 0.
struct CaptureRun {
    std::string out;
    std::string err;
};

inline constexpr std::uint64_t capture_query_limit_secs = 180;
inline constexpr std::uint64_t capture_bundle_limit_secs = 1800;
inline constexpr std::uint64_t capture_diff_limit_secs = 600;
inline constexpr std::uint64_t capture_output_cap = 536870912;  // 512 MiB
inline constexpr std::uint64_t capture_diff_cap = 209715200;    // 200 MiB

// Runs a built git command with the null device as input; its exit ends the wait at once, and the cancel flag is
// looked at every 5 ms. Past the limit (whole seconds) or when the cancel flag is seen set, git and everything it
// started are killed. Standard output is kept up to cap
// bytes; standard error up to its first 64 KiB. `clock` measures the limit (tests pass their own); it must outlive
// the call.
std::expected<CaptureRun, CaptureError> run_capture_git(platform::Command command, std::uint64_t limit_secs,
                                                        std::uint64_t cap,
                                                        const std::shared_ptr<const std::atomic<bool>>& cancel,
                                                        const platform::Clock& clock = platform::system_clock());

// The error of a git run that did not exit with code 0 (an exit code, or the signal that ended it), judged from
// its standard error.
CaptureError capture_exit_error(std::optional<int> code, std::optional<int> signal, std::string_view err);

// Standard output bytes of "git ... -c core.quotepath=off <args>" (180 s, 512 MiB).
std::expected<std::string, CaptureError> capture_git_output(const CaptureGitContext& ctx,
                                                            const std::vector<std::string>& args);
// As capture_git_output, decoded as UTF-8 (invalid sequences replaced) and trimmed at both ends.
std::expected<std::string, CaptureError> capture_git_text(const CaptureGitContext& ctx,
                                                          const std::vector<std::string>& args);
// "bundle create <path> <refs...>" (1800 s).
std::expected<void, CaptureError> git_bundle_create(const CaptureGitContext& ctx, const std::filesystem::path& bundle,
                                                    const std::vector<std::string>& refs);
// "bundle verify <path>": standard output, "\n", standard error.
std::expected<std::string, CaptureError> git_bundle_verify(const CaptureGitContext& ctx,
                                                           const std::filesystem::path& bundle);
// Whether git verifies the bundle as standalone: complete history, nothing required, at least one head.
std::expected<bool, CaptureError> git_bundle_list_heads(const CaptureGitContext& ctx,
                                                        const std::filesystem::path& bundle);
// Judges verify text and list-heads output the way git_bundle_list_heads does.
bool bundle_is_complete(std::string_view verify_text, std::string_view heads);

// Runs a diff into out_dir/file_name. Returns the file name when a non-empty diff was written; none when the diff
// was empty or when a note (too large, git failed) was appended instead.
std::expected<std::optional<std::string>, CaptureError> write_git_diff(const CaptureGitContext& ctx,
                                                                       const std::filesystem::path& out_dir,
                                                                       std::vector<std::string>& notes,
                                                                       std::string_view file_name,
                                                                       const std::vector<std::string>& args);

// "config --get <key>": none when unset, empty or when the run failed in any way.
std::optional<std::string> capture_git_config(const CaptureGitContext& ctx, const std::string& key);
// The refs under each prefix ("refs/heads", "refs/tags") as (short name, object id), one list per prefix in the
// order given, each as its own listing would give it; all empty when the run failed.
std::vector<std::vector<BranchRef>> list_refs_under(const CaptureGitContext& ctx,
                                                    const std::vector<std::string_view>& prefixes);
// The parsing half of list_refs_under: at most 10000 lines of "<refname>\t<objectname>".
std::vector<BranchRef> parse_refs_under(std::string_view text, std::string_view prefix);

// Lines end at "\n"; a last line without one counts; an empty text has none.
std::size_t count_lines(std::string_view text);
// The lines of a text, each trimmed of white space, empty ones left out.
std::vector<std::string_view> nonblank_lines(std::string_view text);
// Standard base64 (RFC 4648 alphabet, '=' padding, no line breaks).
std::string encode_base64(std::string_view bytes);
// Standard base64 read leniently: TAB, line feed, carriage return and space are skipped, '=' may only be followed
// by more padding or those, leftover bits are dropped. None for any other byte.
std::optional<std::string> decode_base64(std::string_view text);

inline constexpr std::string_view bundle_file_name = "unpushed.bundle";

}  // namespace zembra
