#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The instruction files that coding agents and AI editors keep inside a project (CLAUDE.md, AGENTS.md, rule
// folders), found below a folder, labelled by kind and summarised in one line.

namespace zembra {

inline constexpr std::size_t agent_files_max_count = 5000;
inline constexpr std::uint64_t agent_files_max_bytes = 52428800;

// The agent files below the folder as sorted '/'-separated relative paths, looking at most three ordinary folder
// levels deep, never into links, dependency or build folders, and never listing credential-like names. Stops at
// 5000 files or 50 MiB. Never fails.
std::vector<std::string> find_agent_files(const std::filesystem::path& folder);

// The label of the first agent pattern the relative path matches ("CLAUDE.md", ".claude/", ...).
std::optional<std::string> agent_pattern_match(std::string_view relative_path);

// The label of a found file for the summary, with the folders in front of a nested match ("web/CLAUDE.md").
std::optional<std::string> agent_file_kind(std::string_view relative_path);

// "agent files: none", or "agent files: {count} ({up to four labels}[ ...])".
std::string agent_files_summary(const std::vector<std::string>& found);

// Counts one skipped path and keeps its warning while fewer than 20 are listed; the 21st becomes
// "further skipped files are not listed" and later ones are only counted.
void push_skip_warning_capped(std::uint64_t& skipped, std::vector<std::string>& warnings, std::string warning);

}  // namespace zembra
