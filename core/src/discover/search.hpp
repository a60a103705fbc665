#pragma once

#include "zembra/discover/discover.hpp"

namespace zembra::discover {

struct SearchLimits {
    std::size_t max_folders = repo_search_max_folders;
    std::size_t max_depth = repo_search_max_depth;
};

// find_repositories with other limits, so that tests can reach them with small trees.
RepoSearch find_repositories_within(const std::filesystem::path& root, const ScanOptions& options, SearchLimits limits);

}  // namespace zembra::discover
