#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zembra::test {

// Runs the real git in `dir` with a fixed identity and without the user's or the system's configuration, and
// returns its standard output. Throws std::runtime_error with git's error output when it fails.
std::string git(const std::filesystem::path& dir, const std::vector<std::string>& args);

// Creates a repository with branch "main" in `dir` (made if missing) and, unless `commit` is false, one commit
// holding the file README.
void make_repo(const std::filesystem::path& dir, bool commit = true);

// Writes an executable shell script.
void write_script(const std::filesystem::path& path, const std::string& body);

}  // namespace zembra::test
