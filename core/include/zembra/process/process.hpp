#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zembra {

// One line explaining a failed child run, for a message: "cancelled", "timed out", the last three lines of the
// error output (hints left out, control characters escaped, at most about 300 characters), or the exit.
std::string git_failure_summary(bool cancelled, bool timed_out, std::optional<int> exit_code,
                                std::string_view error_output);

// The text of a path (invalid UTF-8 replaced) without a leading "\\?\" long-path prefix, unless that prefix
// introduces a network path ("\\?\UNC\").
std::string strip_verbatim_prefix(const std::filesystem::path& path);

}  // namespace zembra
