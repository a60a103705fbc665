/*
 * Drives the real git program for tests. git() starts it in a folder with a controlled
 * environment, collects its output, and throws when git fails. The other helpers are sequences of
 * git() calls that build repositories or plant a stash entry whose display runs a configured
 * script. AttackSite owns a temporary folder holding that script and the marker file the script
 * creates, so a test can check whether the script was run.
 */
#include "support/git_fixture.hpp"

#include <stdexcept>

#include "support/temp_dir.hpp"
#include "zembra/platform/pipe_readers.hpp"
#include "zembra/platform/process.hpp"

namespace zembra::test {

std::string git(const std::filesystem::path& dir, const std::vector<std::string>& args) {
    platform::Command command;
    command.program = "git";
    command.arg("-C").arg(dir.string());
    for (const auto& a : args) command.arg(a);
    // Unsetting these keeps variables inherited from the environment from sending the command to
    // another repository, index or configuration.
    for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT"})
        command.remove_env(name);
    // The global configuration points at /dev/null and the system configuration is turned off, so
    // local settings cannot change the results. The fixed identity lets commits succeed without
    // any configuration.
    command.set_env("GIT_CONFIG_GLOBAL", "/dev/null")
        .set_env("GIT_CONFIG_NOSYSTEM", "1")
        .set_env("GIT_AUTHOR_NAME", "Test")
        .set_env("GIT_AUTHOR_EMAIL", "test@example.invalid")
        .set_env("GIT_COMMITTER_NAME", "Test")
        .set_env("GIT_COMMITTER_EMAIL", "test@example.invalid")
        .set_env("GIT_PROTOCOL_FROM_USER", "1");
    command.stdin_mode = platform::StdioMode::Null;
    command.stdout_mode = platform::StdioMode::Pipe;
    command.stderr_mode = platform::StdioMode::Pipe;
    auto child = platform::spawn(command);
    if (!child) throw std::runtime_error("cannot run git: " + child.error().message());
    std::string err;
    // stderr is drained on its own thread while stdout is read here. Reading the two pipes one
    // after the other could leave git blocked writing to a full pipe that no one is reading.
    std::thread err_reader(
        [&err, pipe = child->take_stderr()]() mutable { err = platform::read_pipe_all(std::move(pipe)); });
    std::string out = platform::read_pipe_all(child->take_stdout());
    err_reader.join();
    // The exit status is taken only after both pipes have reached end of file and the reader
    // thread has joined.
    auto status = child->wait();
    if (!status || !status->success()) throw std::runtime_error("git failed: " + err);
    return out;
}

void make_repo(const std::filesystem::path& dir, bool commit) {
    std::filesystem::create_directories(dir);
    git(dir, {"init", "-q", "-b", "main"});
    if (!commit) return;
    write_file(dir / "README", "hello\n");
    git(dir, {"add", "README"});
    git(dir, {"commit", "-q", "-m", "first"});
}

// The script creates the marker and then copies its input to its output with cat, so git still
// gets back the data it passed in.
AttackSite::AttackSite() { write_script(script_, "touch '" + marker_.string() + "'\ncat"); }

std::filesystem::path AttackSite::repository(const std::string& relative) const {
    const auto repo = dir_ / relative;
    make_repo(repo);
    write_file(repo / "a.txt", "base\n");
    git(repo, {"add", "a.txt"});
    git(repo, {"commit", "-q", "-m", "a"});
    return repo;
}

// remove returns true only when the marker existed. Deleting it resets the check, so each call
// reports runs since the previous call. A removal error is stored in ec and counts as not run.
bool AttackSite::script_ran() const {
    std::error_code ec;
    return std::filesystem::remove(marker_, ec);
}

void plant_signed_stash(const std::filesystem::path& repo, const std::filesystem::path& script) {
    // Trailing newlines are stripped so the object ids can be spliced into the commit text.
    auto line = [&](std::vector<std::string> args) {
        std::string out = git(repo, args);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    };
    // The tree and the parent are taken from the current HEAD, so the hand-written commit looks
    // like a stash made on main and carries a gpgsig header.
    const std::string commit = "tree " + line({"rev-parse", "HEAD^{tree}"}) + "\nparent " +
                               line({"rev-parse", "HEAD"}) +
                               "\nauthor Test <test@example.invalid> 1700000000 +0000\n"
                               "committer Test <test@example.invalid> 1700000000 +0000\n"
                               "gpgsig -----BEGIN PGP SIGNATURE-----\n \n iQEzBAABCAAd\n -----END PGP SIGNATURE-----\n"
                               "\nWIP on main\n";
    const auto object = repo / ".git/signed-stash-commit";
    write_file(object, commit);
    // hash-object -w stores the text as a commit object and prints its id; the temporary file is
    // deleted afterwards.
    const std::string sha = line({"hash-object", "-t", "commit", "-w", object.string()});
    std::filesystem::remove(object);
    // --create-reflog is needed because git lists stash entries from the reflog of refs/stash;
    // without it the entry would not appear.
    git(repo, {"update-ref", "--create-reflog", "-m", "WIP on main", "refs/stash", sha});
    // With log.showSignature set, git checks signatures when it shows commits, and gpg.program
    // makes that check run the given script.
    git(repo, {"config", "log.showSignature", "true"});
    git(repo, {"config", "gpg.program", script.string()});
}

void write_script(const std::filesystem::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body + "\n");
    // Mode 0744: only the owner may run the script, and everyone may read it.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
}

}  // namespace zembra::test
