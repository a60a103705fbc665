/*
 * Integration tests that build real repositories with the git command line inside a temporary root
 * and run capture_repository on them. The Capture fixture points HOME and the global git config
 * into that root, turns off the system config and unsets the bundle size variable, so only each
 * test's own settings apply. Most tests build a bare remote with make_remote, clone it and add
 * local work. They then check the repo.json record, the item entries and the bundle, often by
 * handing the bundle or the diffs back to git. One test also packs the items into an archive and
 * reads them back.
 */
#include "zembra/repo/capture.hpp"

#include <sys/stat.h>

#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/archive_builder.hpp"
#include "support/git_fixture.hpp"
#include "support/temp_dir.hpp"
#include "zembra/archive/archive_reader.hpp"
#include "zembra/archive/archive_writer.hpp"
#include "zembra/manifest/manifest_json.hpp"
#include "zembra/pack/pack_writer.hpp"
#include "zembra/repo/capture_git.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using zembra::CaptureError;
using zembra::RepoCapture;
using zembra::RepoFacts;
using zembra::test::EnvVar;
using zembra::test::git;
using zembra::test::read_file;
using zembra::test::TempDir;
using zembra::test::write_file;
using Strings = std::vector<std::string>;

namespace {

// Strips only trailing newlines and carriage returns, the line ends that git prints.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

std::optional<std::string> git_opt(const fs::path& dir, const Strings& args) {
    // A git command that throws and one that prints nothing both give nullopt, so an unset config
    // key or a detached HEAD leaves the field empty.
    try {
        auto out = trimmed(git(dir, args));
        return out.empty() ? std::nullopt : std::optional(out);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// What discovery would learn of the repository.
RepoFacts facts_of(const fs::path& dir) {
    RepoFacts f;
    f.path = dir;
    f.name = dir.filename().string();
    f.remote_url = git_opt(dir, {"config", "--get", "remote.origin.url"});
    f.branch = git_opt(dir, {"symbolic-ref", "--short", "-q", "HEAD"});
    f.head = git_opt(dir, {"rev-parse", "HEAD"});
    // The upstream is asked for only when HEAD is on a branch, since @{u} has no meaning on a
    // detached head.
    if (f.branch) f.upstream = git_opt(dir, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"});
    // Submodules are flagged from the presence of .gitmodules alone.
    f.submodules = fs::is_regular_file(dir / ".gitmodules");
    return f;
}

Strings names_of(const json& refs) {
    Strings out;
    for (const auto& r : refs) out.push_back(r["name"]);
    return out;
}

Strings entry_paths(const zembra::PackItem& item) {
    Strings out;
    for (const auto& e : item.entries) out.emplace_back(e.p);
    return out;
}

bool contains(const Strings& list, std::string_view text) { return std::ranges::find(list, text) != list.end(); }

bool is_executable(const fs::path& p) {
    struct stat st {};
    // True only when stat succeeds and the owner execute bit is set.
    return ::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXUSR);
}

class Capture : public ::testing::Test {
protected:
    TempDir root;
    // Home and the global config point into the temporary root and the system config is off, so
    // the user's own git settings cannot change the results.
    EnvVar home{"HOME", (root / "home").string()};
    EnvVar global_config{"GIT_CONFIG_GLOBAL", (root / "home/.gitconfig").string()};
    EnvVar no_system_config{"GIT_CONFIG_NOSYSTEM", "1"};
    // Starts each test with the size variable unset, so the default full-bundle limit applies
    // until a test sets its own.
    EnvVar limit{"ZEMBRA_FULL_BUNDLE_MAX_BYTES", std::nullopt};
    // Capture folders appear under this directory with increasing numbers, which the tests that
    // compare folder names rely on.
    fs::path work_root = root / "zhome/pending/repos-1";
    fs::path remote = root / "remote.git";

    // A bare remote holding two commits of main, the starting point of every clone.
    void make_remote() {
        const auto seed = root / "seed";
        zembra::test::make_repo(seed);
        // The *.log rule makes debug.log an ignored file in the first test.
        write_file(seed / ".gitignore", "*.log\n");
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "run.sh"})
            write_file(seed / name, std::string(name) + "\n");
        write_file(seed / "crlf.txt", "one\r\ntwo\r\n");
        git(seed, {"add", "."});
        git(seed, {"commit", "-q", "-m", "second"});
        git(root.path(), {"init", "-q", "--bare", "-b", "main", remote.string()});
        git(seed, {"push", "-q", remote.string(), "main"});
    }

    fs::path clone(const std::string& name, const Strings& extra = {}) {
        Strings args = {"clone", "-q"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(extra.empty() ? remote.string() : "file://" + remote.string());
        args.push_back((root / name).string());
        git(root.path(), args);
        return root / name;
    }

    void commit(const fs::path& dir, const std::string& file, const std::string& message) {
        write_file(dir / file, message + "\n");
        git(dir, {"add", file});
        git(dir, {"commit", "-q", "-m", message});
    }

    // A clone with a commit on main and one on a new branch "feature" that the remote lacks, and the annotated
    // tag v1 on main.
    fs::path clone_with_unpushed_work() {
        make_remote();
        const auto app = clone("app");
        commit(app, "m.txt", "unpushed on main");
        git(app, {"checkout", "-q", "-b", "feature"});
        commit(app, "f.txt", "unpushed on feature");
        git(app, {"checkout", "-q", "main"});
        git(app, {"tag", "-a", "v1", "-m", "release one"});
        return app;
    }

    RepoCapture capture(const RepoFacts& facts, const std::string& dir) {
        // Items are named "repos/<dir>" and "repos-files/<dir>", and a failure throws so that
        // tests can use the result directly.
        auto r = zembra::capture_repository(facts, "repos/" + dir, "repos-files/" + dir, {},
                                            zembra::default_scan_options(), work_root);
        if (!r) throw std::runtime_error("capture failed: " + r.error().display());
        return std::move(*r);
    }

    static json record(const RepoCapture& r) { return json::parse(read_file(r.repo_item.source_dir / "repo.json")); }
    static fs::path bundle(const RepoCapture& r) { return r.repo_item.source_dir / "unpushed.bundle"; }
};

}  // namespace

TEST_F(Capture, WorkingTreeAndHistoryOfARepositoryWithUnpushedWork) {
    const auto app = clone_with_unpushed_work();
    // "light" is a lightweight tag, next to the annotated v1.
    git(app, {"tag", "light"});
    // Binary files, one changed in the index and one in the working tree: the diffs must carry them whole.
    const std::string binary("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe\0\x01", 20);
    write_file(app / "pic.bin", binary);
    write_file(app / "raw.bin", binary + binary);
    git(app, {"add", "pic.bin", "raw.bin"});
    git(app, {"commit", "-q", "-m", "binary files"});
    // pic.bin is changed again and staged, while raw.bin is changed only in the working tree.
    write_file(app / "pic.bin", std::string("\0\xc0\xff", 3) + binary);
    git(app, {"add", "pic.bin"});
    write_file(app / "raw.bin", binary.substr(0, 7) + std::string(1, '\0') + binary);

    write_file(app / "a.txt", "staged change\n");
    git(app, {"add", "a.txt"});
    write_file(app / "b.txt", "unstaged change\n");
    fs::remove(app / "c.txt");
    // A staged rename, which the record lists under staged by both names and under deleted by the
    // old one.
    git(app, {"mv", "d.txt", "e.txt"});
    // Only the mode changes, so run.sh must come back executable once the unstaged diff is
    // applied.
    fs::permissions(app / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
    write_file(app / "crlf.txt", "one\r\nzwei\r\n");
    write_file(app / "new.txt", "untracked\n");
    write_file(app / "caf\xc3\xa9.txt", "non-ascii name\n");
    write_file(app / ".env", "TOKEN=1\n");
    write_file(app / "debug.log", "ignored\n");
    write_file(app / "node_modules/x.js", "dependency\n");

    // The default limit is well above this small repository, so the full kind is chosen.
    const auto r = capture(facts_of(app), "app");
    EXPECT_TRUE(r.has_bundle);
    EXPECT_TRUE(r.full_bundle);
    const auto m = record(r);
    EXPECT_EQ(m["name"], "app");
    EXPECT_EQ(m["dir_name"], "app");
    EXPECT_EQ(m["remote_url"], remote.string());
    EXPECT_EQ(m["remote_name"], "origin");
    EXPECT_EQ(m["branch"], "main");
    EXPECT_EQ(m["upstream"], "origin/main");
    EXPECT_EQ(m["unpushed"], true);
    EXPECT_EQ(m["bundle"], "unpushed.bundle");
    EXPECT_EQ(m["bundle_kind"], "full");
    EXPECT_TRUE(m["bundle_base_remote"].is_null());
    EXPECT_EQ(m["staged"], json(Strings{"a.txt", "d.txt", "e.txt", "pic.bin"}));
    EXPECT_EQ(m["deleted"], json(Strings{"c.txt", "d.txt"}));
    EXPECT_EQ(names_of(m["branches"]), (Strings{"feature", "main"}));
    EXPECT_EQ(names_of(m["tags"]), (Strings{"light", "v1"}));
    EXPECT_TRUE(m["annotated_tags"].empty());  // a full bundle carries the tag objects
    EXPECT_EQ(m["head_tree"], trimmed(git(app, {"rev-parse", "HEAD^{tree}"})));
    EXPECT_EQ(m["config"]["filemode"], "true");
    EXPECT_TRUE(m["config"]["autocrlf"].is_null());
    EXPECT_EQ(m["staged_diff"], "staged.diff");
    EXPECT_EQ(m["unstaged_diff"], "unstaged.diff");
    EXPECT_EQ(m["files_secret_hint"], true);
    EXPECT_EQ(m["notes"], json(Strings{"1 ignored or untracked files in dependency or build folders (node_modules, "
                                       "target, ...) were not captured"}));
    EXPECT_EQ(m["notes"], json(r.notes));

    // The record item holds the record, both diffs and the bundle, while working-tree files go
    // into the separate files item.
    EXPECT_EQ(entry_paths(r.repo_item), (Strings{"repo.json", "staged.diff", "unpushed.bundle", "unstaged.diff"}));
    ASSERT_TRUE(r.files_item);
    EXPECT_TRUE(r.files_item->secret);
    const auto raw = entry_paths(*r.files_item);
    for (const char* p : {"a.txt", "b.txt", "e.txt", "run.sh", "crlf.txt", "new.txt", "caf\xc3\xa9.txt", ".env",
                          "debug.log", "pic.bin", "raw.bin"}) {
        EXPECT_TRUE(contains(raw, p)) << p;
    }
    EXPECT_FALSE(contains(raw, "c.txt"));
    // The only file under node_modules is left out; it is the one ignored file that the note and
    // ignored_files count.
    EXPECT_FALSE(contains(raw, "node_modules/x.js"));
    EXPECT_EQ(r.changed_untracked_files, 10u);
    EXPECT_EQ(r.ignored_files, 1u);

    // The bundle stands alone, and the diffs rebuild the index and the working tree on top of it.
    const auto check = root / "check";
    git(root.path(), {"init", "-q", check.string()});
    // git prints "records a complete history" when the bundle needs no prerequisite commits, so an
    // empty repository can take it.
    EXPECT_NE(git(check, {"bundle", "verify", bundle(r).string()}).find("records a complete history"),
              std::string::npos);
    git(root.path(), {"clone", "-q", "-b", "main", bundle(r).string(), (root / "rebuilt").string()});
    const auto rebuilt = root / "rebuilt";
    EXPECT_EQ(git(rebuilt, {"rev-parse", "HEAD"}), git(app, {"rev-parse", "HEAD"}));
    // A clone of the bundle sees the bundle's branches as remote-tracking refs, so feature shows
    // up as origin/feature.
    EXPECT_EQ(git(rebuilt, {"rev-parse", "origin/feature"}), git(app, {"rev-parse", "feature"}));
    // Turning autocrlf off keeps the CRLF line ends of crlf.txt byte for byte when the diffs are
    // applied.
    git(rebuilt, {"config", "core.autocrlf", "false"});
    // The staged diff goes into the index and the tree first, since the unstaged diff is taken
    // against the index and applies on top of it.
    git(rebuilt, {"apply", "--index", (r.repo_item.source_dir / "staged.diff").string()});
    git(rebuilt, {"apply", (r.repo_item.source_dir / "unstaged.diff").string()});
    for (const char* p : {"a.txt", "b.txt", "e.txt", "crlf.txt", "pic.bin", "raw.bin"})
        EXPECT_EQ(read_file(rebuilt / p), read_file(app / p)) << p;
    EXPECT_FALSE(fs::exists(rebuilt / "c.txt"));
    EXPECT_FALSE(fs::exists(rebuilt / "d.txt"));
    EXPECT_TRUE(is_executable(rebuilt / "run.sh"));
    // The rebuilt index must show the same staged names and statuses, the rename included.
    EXPECT_EQ(git(rebuilt, {"diff", "--cached", "--name-status"}), git(app, {"diff", "--cached", "--name-status"}));
}

TEST_F(Capture, SizeLimitChoosesAnIncrementalBundle) {
    const auto app = clone_with_unpushed_work();

    const auto full = capture(facts_of(app), "app");
    EXPECT_TRUE(full.full_bundle);

    // "+2048" means 2 KiB, which is below this repository's size, so the next capture takes the
    // incremental kind.
    EnvVar small{"ZEMBRA_FULL_BUNDLE_MAX_BYTES", "+2048"};
    const auto inc = capture(facts_of(app), "app");
    // The second capture in the same work_root gets the next folder number.
    EXPECT_EQ(inc.repo_item.source_dir.filename().string(),
              std::to_string(std::stoull(full.repo_item.source_dir.filename().string()) + 1));
    EXPECT_TRUE(inc.has_bundle);
    EXPECT_FALSE(inc.full_bundle);
    const auto m = record(inc);
    EXPECT_EQ(m["bundle_kind"], "unpushed");
    EXPECT_EQ(m["bundle_base_remote"], "origin");
    EXPECT_EQ(m["notes"],
              json(Strings{"incremental bundle: restoring needs the remote to still have the base commits"}));
    // Unlike in the full case, the incremental record lists the annotated tag, with its raw tag
    // object base64-encoded.
    ASSERT_EQ(m["annotated_tags"].size(), 1u);
    const auto& tag = m["annotated_tags"][0];
    EXPECT_EQ(tag["name"], "v1");
    EXPECT_EQ(tag["sha"], trimmed(git(app, {"rev-parse", "v1"})));
    EXPECT_EQ(tag["target_sha"], trimmed(git(app, {"rev-parse", "v1^{commit}"})));
    EXPECT_EQ(tag["tagger_message_b64"], zembra::encode_base64(git(app, {"cat-file", "tag", "v1"})));

    // The bundle holds only what the remote lacks: it verifies where the remote's commits are.
    const auto fresh = clone("fresh");
    // Verifying needs the base commits, and the fresh clone of the remote has them.
    EXPECT_NO_THROW(git(fresh, {"bundle", "verify", bundle(inc).string()}));
    git(fresh, {"fetch", "-q", bundle(inc).string(), "refs/heads/feature:refs/heads/feature"});
    EXPECT_EQ(git(fresh, {"rev-parse", "feature"}), git(app, {"rev-parse", "feature"}));
}

TEST_F(Capture, EverythingPushedNeedsNoBundle) {
    make_remote();
    const auto app = clone("app");
    // A limit of 0 rules out the full kind, so a bundle would have to hold unpushed commits, and
    // there are none.
    EnvVar small{"ZEMBRA_FULL_BUNDLE_MAX_BYTES", "0"};
    const auto r = capture(facts_of(app), "app");
    EXPECT_FALSE(r.has_bundle);
    EXPECT_TRUE(r.notes.empty());
    EXPECT_FALSE(r.files_item);
    EXPECT_EQ(entry_paths(r.repo_item), (Strings{"repo.json"}));
    const auto m = record(r);
    EXPECT_EQ(m["unpushed"], false);
    EXPECT_TRUE(m["bundle"].is_null());
    EXPECT_TRUE(m["staged_diff"].is_null());
}

TEST_F(Capture, DetachedHeadCommitIsBundled) {
    make_remote();
    const auto app = clone("app");
    git(app, {"checkout", "-q", "--detach"});
    commit(app, "detached.txt", "only on the detached head");
    // A limit of 0 forces the incremental path, yet the commit on the detached head is still
    // bundled.
    EnvVar small{"ZEMBRA_FULL_BUNDLE_MAX_BYTES", "0"};
    const auto facts = facts_of(app);
    ASSERT_FALSE(facts.branch);
    const auto r = capture(facts, "app");
    ASSERT_TRUE(r.has_bundle);
    EXPECT_TRUE(record(r)["branch"].is_null());
    const auto heads = git(app, {"bundle", "list-heads", bundle(r).string()});
    // list-heads must show the HEAD commit under the name HEAD, since no branch points to it.
    EXPECT_NE(heads.find(trimmed(git(app, {"rev-parse", "HEAD"})) + " HEAD"), std::string::npos) << heads;
}

TEST_F(Capture, ShallowClone) {
    make_remote();
    const auto app = clone("app", {"--depth", "1"});
    commit(app, "local.txt", "local work");
    const auto r = capture(facts_of(app), "app");
    const auto m = record(r);
    EXPECT_EQ(m["is_shallow"], true);
    // Even under the default limit, a shallow repository gets the incremental-shallow kind.
    EXPECT_EQ(m["bundle_kind"], "incremental-shallow");
    EXPECT_EQ(m["notes"], json(Strings{"shallow repository: the history is cut here",
                                       "shallow clone: restore must re-clone from the remote"}));
    EXPECT_TRUE(r.has_bundle);
    EXPECT_FALSE(r.full_bundle);
}

TEST_F(Capture, PartialCloneBundlesOnlyLocalCommits) {
    make_remote();
    // The remote must allow filters for the blob:none clone to be partial.
    git(remote, {"config", "uploadpack.allowFilter", "true"});
    const auto app = clone("app", {"--filter=blob:none"});
    commit(app, "local.txt", "local work");
    const auto r = capture(facts_of(app), "app");
    const auto m = record(r);
    EXPECT_EQ(m["partial_clone"], true);
    EXPECT_EQ(m["bundle_kind"], "unpushed");
    EXPECT_EQ(m["bundle_base_remote"], "origin");
    EXPECT_EQ(m["notes"], json(Strings{"partial clone: objects are not captured, restore must clone from the remote"}));
}

TEST_F(Capture, RepositoryWithoutCommits) {
    const auto app = root / "app";
    // The repository has no commit, as the check on facts.head confirms.
    zembra::test::make_repo(app, false);
    write_file(app / "first.txt", "staged\n");
    git(app, {"add", "first.txt"});
    write_file(app / "later.txt", "intent\n");
    // add -N records later.txt as intent-to-add, which the record lists apart from the staged
    // files.
    git(app, {"add", "-N", "later.txt"});
    const auto facts = facts_of(app);
    ASSERT_FALSE(facts.head);
    const auto r = capture(facts, "app");
    EXPECT_FALSE(r.has_bundle);
    const auto m = record(r);
    EXPECT_TRUE(m["head_tree"].is_null());
    EXPECT_TRUE(m["remote_name"].is_null());
    EXPECT_EQ(m["staged"], json(Strings{"first.txt"}));
    EXPECT_EQ(m["intent_to_add"], json(Strings{"later.txt"}));
    EXPECT_EQ(m["staged_diff"], "staged.diff");
    // The staged diff carries the content of first.txt as added lines.
    EXPECT_NE(read_file(r.repo_item.source_dir / "staged.diff").find("+staged"), std::string::npos);
}

TEST_F(Capture, OrphanBranchStillBundlesTheOtherBranches) {
    const auto app = root / "app";
    zembra::test::make_repo(app);
    commit(app, "work.txt", "never pushed");
    // An orphan branch leaves HEAD unborn while main keeps its commit, and the full bundle must
    // still carry that commit.
    git(app, {"checkout", "-q", "--orphan", "fresh"});
    const auto facts = facts_of(app);
    ASSERT_FALSE(facts.head);
    ASSERT_EQ(facts.branch, "fresh");
    const auto r = capture(facts, "app");
    ASSERT_TRUE(r.has_bundle);
    EXPECT_TRUE(r.full_bundle);
    EXPECT_EQ(record(r)["bundle_kind"], "full");
    const auto heads = git(app, {"bundle", "list-heads", bundle(r).string()});
    EXPECT_NE(heads.find(trimmed(git(app, {"rev-parse", "main"})) + " refs/heads/main"), std::string::npos) << heads;
}

TEST_F(Capture, StashMergeInProgressAndSubmodules) {
    const auto app = root / "app";
    zembra::test::make_repo(app);
    write_file(app / "README", "stashed\n");
    git(app, {"stash", "-q"});
    git(app, {"checkout", "-q", "-b", "other"});
    commit(app, "README", "other side");
    git(app, {"checkout", "-q", "main"});
    commit(app, "README", "main side");
    // The merge stops on the conflicting README edits and git exits with an error, so git()
    // throws.
    EXPECT_THROW(git(app, {"merge", "-q", "other"}), std::runtime_error);
    // With both a conflicted merge and a rebase-merge directory present, the record names the
    // operation as merge.
    fs::create_directory(app / ".git/rebase-merge");
    // Only the .gitmodules file is written; no submodule is added.
    write_file(app / ".gitmodules", "[submodule \"lib\"]\n\tpath = lib\n\turl = ../lib\n");

    const auto r = capture(facts_of(app), "app");
    const auto m = record(r);
    EXPECT_EQ(m["stash_count"], 1);
    EXPECT_EQ(m["operation_in_progress"], "merge");
    EXPECT_EQ(m["submodules"], true);
    EXPECT_EQ(m["notes"],
              json(Strings{"a merge conflict is in progress: files are captured as they are",
                           "1 stash entries are not captured", "1 submodules: their contents are not captured",
                           "a git operation is in progress (merge); it is not restored"}));
}

TEST_F(Capture, StagedSubmodulePointerChangeIsNamedInTheNotes) {
    const auto lib = root / "lib";
    zembra::test::make_repo(lib);
    const auto app = root / "app";
    zembra::test::make_repo(app);
    // git refuses file-transport submodule clones by default, so the protocol is allowed for this
    // one command.
    git(app, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.string(), "lib"});
    git(app, {"commit", "-q", "-m", "lib"});
    // Committing inside the submodule and then staging it changes only the pointer that app
    // records.
    commit(app / "lib", "README", "newer lib");
    git(app, {"add", "lib"});

    const auto m = record(capture(facts_of(app), "app"));
    EXPECT_EQ(m["staged"], json(Strings{"lib"}));
    EXPECT_EQ(m["notes"], json(Strings{"1 submodules: their contents are not captured",
                                       "1 staged submodule pointer changes are not captured: lib"}));
}

TEST_F(Capture, RefusalsFailuresAndCaptureFolders) {
    const auto app = root / "app";
    zembra::test::make_repo(app);
    const auto first = capture(facts_of(app), "app");
    // Folder names are numbers, and n is the number of this first capture.
    const auto n = std::stoull(first.repo_item.source_dir.filename().string());

    auto refused = facts_of(app);
    // A dubious-ownership warning among the facts becomes the DubiousOwnership error.
    refused.warnings = {"git refuses this repository (dubious ownership): run `git config ...` and retry"};
    auto r = zembra::capture_repository(refused, "repos/app", "repos-files/app", {}, zembra::default_scan_options(),
                                        work_root);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CaptureError::Kind::DubiousOwnership);

    // A folder that is no repository fails the status step; its capture folder is removed and its number spent.
    auto broken = facts_of(app);
    broken.path = root / "plain";
    fs::create_directories(broken.path);
    r = zembra::capture_repository(broken, "repos/plain", "repos-files/plain", {}, zembra::default_scan_options(),
                                   work_root);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CaptureError::Kind::Git);
    EXPECT_FALSE(fs::exists(work_root / std::to_string(n + 1)));

    // A folder left under the next number (by an earlier process with the same id) is emptied first.
    write_file(work_root / std::to_string(n + 2) / "stale.bin", "old");
    const auto third = capture(facts_of(app), "app");
    EXPECT_EQ(third.repo_item.source_dir, work_root / std::to_string(n + 2));
    EXPECT_FALSE(fs::exists(third.repo_item.source_dir / "stale.bin"));

    // The cancel flag is already set when the call starts, so the capture reports Cancelled and
    // leaves no folder n + 3.
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    auto options = zembra::default_scan_options();
    options.cancel = cancel;
    r = zembra::capture_repository(facts_of(app), "repos/app", "repos-files/app", {}, options, work_root);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CaptureError::Kind::Cancelled);
    EXPECT_FALSE(fs::exists(work_root / std::to_string(n + 3)));
}

TEST_F(Capture, PackedRecordBundleAndDiffsReadBackFromTheArchive) {
    make_remote();
    const auto app = clone("app");
    commit(app, "m.txt", "unpushed on main");
    write_file(app / "a.txt", "staged change\n");
    git(app, {"add", "a.txt"});
    write_file(app / "b.txt", "unstaged change\n");
    write_file(app / "new.txt", "untracked\n");
    const auto r = capture(facts_of(app), "app");
    ASSERT_TRUE(r.files_item);

    // Packed and read back as a backup and its restore would.
    const auto keys = zembra::test::test_keys();
    // The archive is written to memory and later read back through MemoryBlob.
    zembra::test::VectorWriter out;
    auto writer = zembra::ArchiveWriter::create(out, zembra::ArchiveKeys(keys));
    ASSERT_TRUE(writer);
    // Both items, the record and the working-tree files, go into one pack.
    auto packed = zembra::write_pack({r.repo_item, *r.files_item}, zembra::default_scan_options(), *writer);
    ASSERT_TRUE(packed) << packed.error().display();
    // finish passes the chunk count and data length to the callback, which turns them and the pack
    // result into manifest JSON.
    auto done = std::move(*writer).finish([&](std::uint32_t chunks, std::uint64_t len) {
        return zembra::write_manifest_json(*packed, chunks, len).value();
    });
    ASSERT_TRUE(done) << done.error().display();

    zembra::test::MemoryBlob blob(std::move(out.bytes_));
    const zembra::ArchiveKeys archive_keys(keys);
    auto reader = zembra::ArchiveReader::open(blob, archive_keys);
    ASSERT_TRUE(reader) << reader.error().display();
    auto manifest = zembra::read_manifest_json(reader->manifest_json());
    ASSERT_TRUE(manifest) << manifest.error().display();
    zembra::test::CollectSink data;
    // read_data collects the stored item bytes into data, which the entry offsets index into.
    ASSERT_TRUE(reader->read_data(manifest->archive_len, data));

    ASSERT_EQ(manifest->items.size(), 2u);
    const auto& record_item = manifest->items[0];
    EXPECT_EQ(record_item.name, "repos/app");
    EXPECT_EQ(record_item.kind, "repo");
    EXPECT_FALSE(record_item.secret);
    const auto& files_item = manifest->items[1];
    EXPECT_EQ(files_item.name, "repos-files/app");
    EXPECT_EQ(files_item.kind, "repofiles");
    EXPECT_TRUE(files_item.secret);

    auto stored = [&](const zembra::Item& item, std::string_view p) -> std::optional<std::string> {
        for (const auto& e : item.entries) {
            // An entry needs both an offset and a size, and its bytes are the slice from off to
            // off + size of the collected data.
            if (e.p == p && e.off && e.size) {
                return std::string(data.bytes_.begin() + static_cast<std::ptrdiff_t>(*e.off),
                                   data.bytes_.begin() + static_cast<std::ptrdiff_t>(*e.off + *e.size));
            }
        }
        return std::nullopt;
    };
    for (const char* name : {"repo.json", "staged.diff", "unstaged.diff", "unpushed.bundle"}) {
        auto bytes = stored(record_item, name);
        ASSERT_TRUE(bytes) << name;
        EXPECT_EQ(*bytes, read_file(r.repo_item.source_dir / name)) << name;
    }
    EXPECT_EQ(json::parse(*stored(record_item, "repo.json"))["dir_name"], "app");
    // Working-tree files come back from the files item, the untracked one included.
    EXPECT_EQ(stored(files_item, "new.txt"), "untracked\n");
    EXPECT_EQ(stored(files_item, "b.txt"), "unstaged change\n");

    // The bundle that came out of the archive is one git accepts.
    write_file(root / "restored.bundle", *stored(record_item, "unpushed.bundle"));
    const auto check = root / "check";
    git(root.path(), {"init", "-q", check.string()});
    EXPECT_NE(git(check, {"bundle", "verify", (root / "restored.bundle").string()}).find("records a complete history"),
              std::string::npos);
}

TEST_F(Capture, TagObjectsUpToTheSizeLimitAreEncoded) {
    make_remote();
    const auto app = clone("app");
    commit(app, "m.txt", "unpushed on main");
    // Tag objects of exactly 65536 and 65537 bytes: the message fills what the header (same-length names) leaves.
    auto tag_with_message = [&](const std::string& name, std::size_t len) {
        // The message is len - 1 x characters and a newline, len bytes in all, and
        // --cleanup=verbatim keeps it unchanged.
        write_file(root / "message", std::string(len - 1, 'x') + "\n");
        git(app, {"tag", "-a", "--cleanup=verbatim", "-F", (root / "message").string(), name});
        return git(app, {"cat-file", "tag", name}).size();
    };
    // A probe with a one-byte message gives the header length as the object size minus 1; that
    // length is the same for all three tags, since their names all have five letters.
    const auto header = tag_with_message("probe", 1) - 1;
    ASSERT_EQ(tag_with_message("exact", 65536 - header), 65536u);
    ASSERT_EQ(tag_with_message("above", 65537 - header), 65537u);

    // A limit of 0 makes the bundle incremental, so the annotated tags are written into the
    // record.
    EnvVar small{"ZEMBRA_FULL_BUNDLE_MAX_BYTES", "0"};
    const auto m = record(capture(facts_of(app), "app"));
    std::map<std::string, json> tags;
    for (const auto& t : m["annotated_tags"]) tags[t["name"]] = t["tagger_message_b64"];
    // The three tags are probe, exact and above, and the limit is inclusive: a 65536-byte object
    // is encoded and a 65537-byte one is not.
    ASSERT_EQ(tags.size(), 3u);
    EXPECT_EQ(tags["exact"], zembra::encode_base64(git(app, {"cat-file", "tag", "exact"})));
    EXPECT_TRUE(tags["above"].is_null());
}
