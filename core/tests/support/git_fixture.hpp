#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace zembra::test {

// Runs the real git in `dir` with a fixed identity and without the user's or the system's configuration, and
// returns its standard output. Throws std::runtime_error with git's error output when it fails.
std::string git(const std::filesystem::path& dir, const std::vector<std::string>& args);

// Creates a repository with branch "main" in `dir` (made if missing) and, unless `commit` is false, one commit
// holding the file README.
void make_repo(const std::filesystem::path& dir, bool commit = true);

// A place to try one attack on git: a script that leaves a marker when it runs (passing its input through), and
// repositories to plant the attack in.
class AttackSite {
public:
    AttackSite();
    const std::filesystem::path& script() const { return script_; }
    // A new repository below the site with one commit holding README and a.txt.
    std::filesystem::path repository(const std::string& relative) const;
    // Whether the script ran since the last call.
    bool script_ran() const;

private:
    TempDir dir_;
    std::filesystem::path script_ = dir_ / "evil.sh";
    std::filesystem::path marker_ = dir_ / "ran";
};

// Adds a stash entry whose commit carries a signature header (not a valid one) and has git show signatures with
// `script` as its gpg.program.
void plant_signed_stash(const std::filesystem::path& repo, const std::filesystem::path& script);

// Writes an executable shell script.
void write_script(const std::filesystem::path& path, const std::string& body);

}  // namespace zembra::test
