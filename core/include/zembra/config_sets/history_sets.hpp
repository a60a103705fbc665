#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zembra/pack/pack.hpp"

// The conversation histories that two coding agents keep in the user's home folder.

namespace zembra {

// One conversation history found on this PC.
struct HistorySet {
    std::string title;
    PackItem item;  // kind "history", name "history/{id}", secret
    std::string_view id;
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
};

// What the history is called where a user reads it ("Claude conversation history"); absent for unknown ids.
std::optional<std::string_view> history_set_title(std::string_view id);

// The folder of the history: absent for unknown ids and when the home folder is not known.
std::optional<std::filesystem::path> history_set_location(std::string_view id);

// The histories found, in catalogue order; each whole folder is taken, with no excluded names. A history whose
// walk fails or is cancelled is missing. A history folder that is itself a symbolic link is not walked: it is
// returned empty, with a warning that says so. Only the options' cancel flag is used. Never fails.
std::vector<HistorySet> find_history_sets(const ScanOptions& options);

}  // namespace zembra
