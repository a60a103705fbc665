// The repository restore end to end: real repositories captured, packed into a backup on the local server,
// staged, planned and rebuilt with git, then compared with the originals.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/git_fixture.hpp"
#include "support/local_server.hpp"
#include "support/memory_io.hpp"
#include "support/temp_dir.hpp"
#include "zembra/archive/archive_writer.hpp"
#include "zembra/manifest/manifest_json.hpp"
#include "zembra/pack/pack_writer.hpp"
#include "zembra/repo/capture.hpp"
#include "zembra/repo/repo_restore.hpp"
#include "zembra/restore/stage.hpp"
#include "zembra/text/text.hpp"

namespace zembra::test {

// What must come back of a repository: its refs (heads and tags), HEAD and its branch, the index, the status and
// every working-tree file with its bytes and executable bit.
struct RepoSnapshot {
    std::string refs;
    std::string head;
    std::string branch;
    std::string upstream;
    std::string index;
    std::string status;
    std::map<std::string, std::string> files;  // path -> "x:" or "-:" followed by the bytes (or "l:" and the target)

    bool operator==(const RepoSnapshot&) const = default;
};

RepoSnapshot snapshot_of(const std::filesystem::path& repo);

// A local server, a capture work root and a staging root in fresh folders; the environment of every git run
// pointed at empty configuration.
struct RepoRoundTrip : ::testing::Test, LocalServer {
    TempDir root;
    EnvVar home{"HOME", (root / "home").string()};
    EnvVar global_config{"GIT_CONFIG_GLOBAL", (root / "home/.gitconfig").string()};
    EnvVar no_system_config{"GIT_CONFIG_NOSYSTEM", "1"};
    std::filesystem::path work_root = root / "zhome/pending/repos-1";
    std::filesystem::path staging_root = root / "staging";

    // Captures the repository as the scan would, under the folder name `dir`.
    std::vector<PackItem> capture(const std::filesystem::path& repo, const std::string& dir);
    // Packs the items, stores the archive as the backup of the keys, and stages it.
    StagedBackup back_up_and_stage(std::vector<PackItem> items);
};

namespace fs = std::filesystem;

namespace {

std::string git_or_empty(const fs::path& dir, const std::vector<std::string>& args) {
    try {
        std::string out = git(dir, args);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

RepoSnapshot snapshot_of(const fs::path& repo) {
    RepoSnapshot s;
    s.refs = git_or_empty(repo, {"for-each-ref", "--format=%(refname) %(objectname)", "refs/heads", "refs/tags"});
    s.head = git_or_empty(repo, {"rev-parse", "-q", "--verify", "HEAD"});
    s.branch = git_or_empty(repo, {"symbolic-ref", "-q", "HEAD"});
    s.upstream = git_or_empty(repo, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"});
    s.index = git_or_empty(repo, {"ls-files", "-s"});
    // Without the branch headers: the remote-tracking state is compared through `upstream`.
    const std::string status = git_or_empty(repo, {"status", "--porcelain=v2", "--untracked-files=all", "--ignored"});
    for (std::size_t pos = 0; pos < status.size();) {
        std::size_t end = status.find('\n', pos);
        if (end == std::string::npos) end = status.size();
        std::string line = status.substr(pos, end - pos);
        if (!line.starts_with("# ")) s.status += line + "\n";
        pos = end + 1;
    }
    for (auto it = fs::recursive_directory_iterator(repo); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path rel = it->path().lexically_relative(repo);
        if (rel == ".git") {
            it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        if (S_ISLNK(st.st_mode))
            s.files[rel.string()] = "l:" + fs::read_symlink(it->path()).string();
        else if (S_ISREG(st.st_mode))
            s.files[rel.string()] = std::string((st.st_mode & 0100) ? "x:" : "-:") + read_file(it->path());
    }
    return s;
}

std::vector<PackItem> RepoRoundTrip::capture(const fs::path& repo, const std::string& dir) {
    auto text = [&](const std::vector<std::string>& args) -> std::optional<std::string> {
        std::string out = git_or_empty(repo, args);
        return out.empty() ? std::nullopt : std::optional(out);
    };
    RepoFacts facts;
    facts.path = repo;
    facts.name = repo.filename().string();
    facts.remote_url = text({"config", "--get", "remote.origin.url"});
    facts.branch = text({"symbolic-ref", "--short", "-q", "HEAD"});
    facts.head = text({"rev-parse", "-q", "--verify", "HEAD"});
    if (facts.branch) facts.upstream = text({"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"});
    auto captured =
        capture_repository(facts, "repos/" + dir, "repos-files/" + dir, {}, default_scan_options(), work_root);
    if (!captured) throw std::runtime_error("capture failed: " + captured.error().display());
    std::vector<PackItem> items;
    items.push_back(std::move(captured->repo_item));
    if (captured->files_item) items.push_back(std::move(*captured->files_item));
    return items;
}

StagedBackup RepoRoundTrip::back_up_and_stage(std::vector<PackItem> items) {
    VectorWriter out;
    auto writer = ArchiveWriter::create(out, ArchiveKeys(keys));
    if (!writer) throw std::runtime_error("cannot create the archive writer");
    auto manifest = write_pack(std::move(items), default_scan_options(), *writer);
    if (!manifest) throw std::runtime_error("pack failed: " + manifest.error().display());
    auto finished = std::move(*writer).finish(
        [&](std::uint32_t chunks, std::uint64_t len) { return write_manifest_json(*manifest, chunks, len).value(); });
    if (!finished) throw std::runtime_error("cannot finish the archive");
    store(std::string(out.bytes_.begin(), out.bytes_.end()));
    auto staged = stage_backup(client, keys, staging_root, [](const DownloadProgress&) {});
    if (!staged) throw std::runtime_error("staging failed: " + staged.error().display());
    return std::move(*staged);
}

}  // namespace zembra::test

namespace zembra {
namespace {

namespace fs = std::filesystem;
using test::git;
using test::write_file;

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

struct RepoRestoreItest : test::RepoRoundTrip {
    fs::path remote = root / "remote.git";
    fs::path target = root / "target";
    std::vector<std::string> progress_lines;
    RepoProgressFn progress = [this](const std::string& line) { progress_lines.push_back(line); };

    // A bare remote with two commits of main, one of which holds the executable script run.sh.
    void make_remote() {
        const auto seed = root / "seed";
        test::make_repo(seed);
        write_file(seed / ".gitignore", "*.log\n");
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "s.txt"})
            write_file(seed / name, std::string(name) + "\n");
        test::write_script(seed / "run.sh", "echo run");
        git(seed, {"add", "."});
        git(seed, {"commit", "-q", "-m", "second"});
        git(root.path(), {"init", "-q", "--bare", "-b", "main", remote.string()});
        git(seed, {"push", "-q", remote.string(), "main"});
    }

    void commit(const fs::path& dir, const std::string& file, const std::string& message) {
        write_file(dir / file, message + "\n");
        git(dir, {"add", "--", file});
        git(dir, {"commit", "-q", "-m", message});
    }

    // The rich fixture: unpushed commits on two branches, annotated and lightweight tags, an upstream, and every
    // kind of working-tree state the capture records.
    fs::path make_rich_repo() {
        make_remote();
        const auto app = root / "app";
        git(root.path(), {"clone", "-q", "file://" + remote.string(), app.string()});
        commit(app, "m.txt", "unpushed on main");
        git(app, {"checkout", "-q", "-b", "feature"});
        commit(app, "f.txt", "unpushed on feature");
        git(app, {"checkout", "-q", "main"});
        git(app, {"tag", "-a", "v1", "-m", "release one"});
        git(app, {"tag", "light", "HEAD~1"});

        write_file(app / "a.txt", "staged change\n");
        git(app, {"add", "a.txt"});
        write_file(app / "s.txt", "staged\n");
        git(app, {"add", "s.txt"});
        write_file(app / "s.txt", "staged, then changed again\n");  // index and worktree differ
        write_file(app / "b.txt", "unstaged change\n");
        fs::remove(app / "c.txt");
        git(app, {"mv", "d.txt", "e.txt"});
        write_file(app / "run.sh", "#!/bin/sh\necho changed\n");  // a modified tracked script keeps its +x
        test::write_script(app / "new.sh", "echo new");
        git(app, {"add", "new.sh"});
        // A name that is also a pattern; "axb" would match it if a path were ever taken as one.
        write_file(app / "a*b", "a pattern\n");
        git(app, {"add", "--", ":(literal)a*b"});
        write_file(app / "axb", "would match a glob\n");
        write_file(app / "new.txt", "untracked\n");
        write_file(app / "debug.log", "ignored\n");
        write_file(app / "ita.txt", "intent to add\n");
        git(app, {"add", "-N", "ita.txt"});
        fs::create_symlink("a.txt", app / "link-to-a");
        return app;
    }

    std::vector<RepoPlan> plan(const StagedBackup& staged) {
        auto plans = preflight_repositories(staged, target);
        assign_repo_policies(plans, ConflictPolicy::Backup, {});
        return plans;
    }

    RepoOutcome restore(const RepoPlan& plan, CancelFlag cancel = nullptr) {
        return restore_planned_repository(plan, std::nullopt, progress, cancel);
    }

    // A staged backup made without the server: the items' files copied into a fresh staging folder.
    StagedBackup stage_locally(const std::vector<PackItem>& items) {
        StagedBackup staged;
        staged.staging_dir = root / "local-staging";
        for (std::size_t i = 0; i < items.size(); ++i) {
            Item item;
            item.id = "i" + std::to_string(i);
            item.kind = items[i].kind;
            item.name = items[i].name;
            item.secret = items[i].secret;
            item.entries = items[i].entries;
            fs::create_directories(staged.staging_dir / item.id);
            for (const zembra::EntryView e : item.entries) {
                const fs::path to = staged.staging_dir / item.id / e.p;
                if (e.t == EntryKind::Dir) fs::create_directories(to);
                if (e.t == EntryKind::File) {
                    fs::create_directories(to.parent_path());
                    fs::copy_file(items[i].source_dir / e.p, to);
                }
            }
            staged.manifest.items.push_back(std::move(item));
        }
        return staged;
    }

    static void edit_json(const fs::path& file, const std::function<void(nlohmann::ordered_json&)>& edit) {
        auto record = nlohmann::ordered_json::parse(test::read_file(file));
        edit(record);
        fs::remove(file);
        write_file(file, record.dump(2));
    }

    // Rewrites repo.json of the record item in the staging folder.
    static void edit_record(const StagedBackup& staged, const std::function<void(nlohmann::ordered_json&)>& edit) {
        edit_json(staged.staging_dir / staged.manifest.items.at(0).id / "repo.json", edit);
    }

    static std::string step_names(const RepoOutcome& outcome) {
        std::string names;
        for (const auto& s : outcome.steps) names += s.name + (s.ok ? " " : "! ");
        return names;
    }
};

// Restores the rich fixture and compares it with the original. `upstream` says whether the remote-tracking
// branch, and with it the upstream, can come back.
void expect_round_trip(RepoRestoreItest& t, RepoSource source, bool remote_gone, bool upstream,
                       const std::vector<std::string>& warning_starts = {}) {
    const auto app = t.make_rich_repo();
    const test::RepoSnapshot before = test::snapshot_of(app);
    auto staged = t.back_up_and_stage(t.capture(app, "app"));
    if (remote_gone) fs::rename(t.remote, t.root / "gone.git");

    auto plans = t.plan(staged);
    ASSERT_EQ(plans.size(), 1u);
    ASSERT_FALSE(plans[0].error) << *plans[0].error;
    EXPECT_EQ(plans[0].source, source);
    const RepoOutcome outcome = t.restore(plans[0]);
    EXPECT_EQ(outcome.status, RepoStatus::restored()) << outcome.status.text << "\n" << t.step_names(outcome);
    const test::RepoSnapshot after = test::snapshot_of(t.target / "app");
    EXPECT_EQ(after.refs, before.refs);
    EXPECT_EQ(after.head, before.head);
    EXPECT_EQ(after.branch, before.branch);
    if (upstream) {
        EXPECT_EQ(after.upstream, before.upstream);
    }
    EXPECT_EQ(after.index, before.index);
    EXPECT_EQ(after.status, before.status);
    EXPECT_EQ(after.files, before.files);
    EXPECT_TRUE(describe_repository_result(outcome).starts_with("app: restored; branch main at "))
        << describe_repository_result(outcome);
    ASSERT_EQ(outcome.warnings.size(), warning_starts.size()) << fmt::format("{}", fmt::join(outcome.warnings, "\n"));
    for (std::size_t i = 0; i < warning_starts.size(); ++i)
        EXPECT_TRUE(outcome.warnings[i].starts_with(warning_starts[i])) << outcome.warnings[i];
}

// The remote is cloned; the commits it lacks come from an unpushed bundle, annotated tags from the record.
TEST_F(RepoRestoreItest, FromAReachableRemoteAndAnUnpushedBundle) {
    test::EnvVar allow("ZEMBRA_TEST_ALLOW_FILE_REMOTE", "1");
    test::EnvVar unpushed_only("ZEMBRA_FULL_BUNDLE_MAX_BYTES", "1");
    expect_round_trip(*this, RepoSource::Clone, false, true);
}

// File remotes are not allowed: the whole history comes from the bundle.
TEST_F(RepoRestoreItest, FromTheBundleOnly) {
    test::EnvVar allow("ZEMBRA_TEST_ALLOW_FILE_REMOTE", std::nullopt);
    test::EnvVar full("ZEMBRA_FULL_BUNDLE_MAX_BYTES", std::nullopt);
    expect_round_trip(*this, RepoSource::InitFromBundle, false, false, {"the recorded remote URL is not usable"});
}

// The remote cannot be reached: the clone fails and the full bundle takes over.
TEST_F(RepoRestoreItest, FromTheBundleWhenTheRemoteIsUnreachable) {
    test::EnvVar allow("ZEMBRA_TEST_ALLOW_FILE_REMOTE", "1");
    test::EnvVar full("ZEMBRA_FULL_BUNDLE_MAX_BYTES", std::nullopt);
    expect_round_trip(*this, RepoSource::Clone, true, false,
                      {"clone failed (fatal: ", "upstream origin/main could not be set"});
}

// Without a usable staged diff the recorded paths are staged from the files, taken literally, with their modes.
TEST_F(RepoRestoreItest, WithoutTheStagedDiffPathsAreStagedFromTheFiles) {
    test::EnvVar allow("ZEMBRA_TEST_ALLOW_FILE_REMOTE", std::nullopt);
    test::EnvVar full("ZEMBRA_FULL_BUNDLE_MAX_BYTES", std::nullopt);
    const auto app = make_rich_repo();
    const test::RepoSnapshot before = test::snapshot_of(app);
    auto staged = back_up_and_stage(capture(app, "app"));
    edit_record(staged, [](auto& r) { r["staged_diff"] = nullptr; });
    auto plans = plan(staged);
    const RepoOutcome outcome = restore(plans[0]);
    EXPECT_EQ(outcome.status, RepoStatus::restored()) << outcome.status.text;
    const test::RepoSnapshot after = test::snapshot_of(target / "app");
    EXPECT_EQ(after.refs, before.refs);
    EXPECT_EQ(after.files, before.files);
    // s.txt was staged and then changed again: its index entry now holds the working-tree content.
    auto without_s = [](const std::string& index) {
        std::string kept;
        for (std::string_view line : split_on_char(index, '\n'))
            if (!line.ends_with("\ts.txt")) kept += std::string(line) + "\n";
        return kept;
    };
    EXPECT_EQ(without_s(after.index), without_s(before.index));
    EXPECT_EQ(after.index.find("\taxb"), std::string::npos);
    const auto split = std::ranges::find_if(
        outcome.warnings, [](const std::string& w) { return w.starts_with("index/worktree split lost for "); });
    ASSERT_NE(split, outcome.warnings.end());
    // The files item holds an ignored file, so it is secret and the paths are not named.
    EXPECT_EQ(*split, "index/worktree split lost for 5 path(s)");
    const auto staged_step =
        std::ranges::find_if(outcome.steps, [](const RestoreStep& st) { return st.name == "staged"; });
    ASSERT_NE(staged_step, outcome.steps.end());
    EXPECT_TRUE(staged_step->ok) << staged_step->detail;
    EXPECT_TRUE(staged_step->detail.ends_with("path(s) staged, 0 could not be staged")) << staged_step->detail;
}

TEST_F(RepoRestoreItest, DetachedAndUnbornRepositories) {
    test::EnvVar allow("ZEMBRA_TEST_ALLOW_FILE_REMOTE", std::nullopt);
    const auto detached = root / "detached";
    test::make_repo(detached);
    commit(detached, "x.txt", "second");
    git(detached, {"checkout", "-q", "--detach", "HEAD~1"});
    write_file(detached / "wip.txt", "untracked\n");

    const auto unborn = root / "unborn";
    test::make_repo(unborn, false);
    git(unborn, {"symbolic-ref", "HEAD", "refs/heads/trunk"});
    write_file(unborn / "first.txt", "staged before any commit\n");
    git(unborn, {"add", "first.txt"});
    write_file(unborn / "loose.txt", "untracked\n");

    auto items = capture(detached, "detached");
    for (auto& item : capture(unborn, "unborn")) items.push_back(std::move(item));
    auto staged = back_up_and_stage(std::move(items));
    auto plans = plan(staged);
    ASSERT_EQ(plans.size(), 2u);
    const auto lines = describe_repository_plan(plans, true);
    EXPECT_NE(std::ranges::find(lines, "  no commits yet (branch trunk)"), lines.end());

    for (const auto& [p, original] : {std::pair{&plans[0], detached}, std::pair{&plans[1], unborn}}) {
        SCOPED_TRACE(p->dir_name);
        const RepoOutcome outcome = restore(*p);
        EXPECT_EQ(outcome.status, RepoStatus::restored()) << outcome.status.text << "\n" << step_names(outcome);
        const auto before = test::snapshot_of(original);
        const auto after = test::snapshot_of(target / p->dir_name);
        EXPECT_EQ(after.refs, before.refs);
        EXPECT_EQ(after.head, before.head);
        EXPECT_EQ(after.branch, before.branch);
        EXPECT_EQ(after.index, before.index);
        EXPECT_EQ(after.status, before.status);
        EXPECT_EQ(after.files, before.files);
    }
}

TEST_F(RepoRestoreItest, ExistingDestination) {
    test::EnvVar allow("ZEMBRA_TEST_ALLOW_FILE_REMOTE", std::nullopt);
    const auto app = root / "small";
    test::make_repo(app);
    auto staged = stage_locally(capture(app, "app"));
    const fs::path dest = target / "app";
    auto make_old = [&] {
        fs::remove_all(target);
        write_file(dest / "old.txt", "keep me\n");
    };

    // Skip: the folder stays as it is.
    make_old();
    auto plans = plan(staged);
    plans[0].policy = ConflictPolicy::Skip;
    EXPECT_TRUE(repos_destination_exists(plans));
    RepoOutcome skipped = restore(plans[0]);
    EXPECT_EQ(skipped.status, RepoStatus::skipped("destination exists (kept as it is)"));
    EXPECT_EQ(test::read_file(dest / "old.txt"), "keep me\n");

    // Backup: the old folder is kept whole under its backup name.
    make_old();
    plans = plan(staged);
    RepoOutcome backed = restore(plans[0]);
    EXPECT_EQ(backed.status, RepoStatus::restored()) << backed.status.text;
    ASSERT_TRUE(backed.backed_up);
    EXPECT_TRUE(backed.backed_up->filename().string().starts_with("app.bak-")) << *backed.backed_up;
    EXPECT_EQ(test::read_file(*backed.backed_up / "old.txt"), "keep me\n");
    EXPECT_EQ(test::read_file(dest / "README"), "hello\n");

    // A failed clone without a bundle puts the old folder back; the hint carries no credentials.
    make_old();
    edit_record(staged, [](auto& r) {
        r["remote_url"] = "https://user:s3cr3t@127.0.0.1:9/r.git";
        r["bundle"] = nullptr;
        r["bundle_kind"] = nullptr;
    });
    plans = plan(staged);
    ASSERT_EQ(plans[0].source, RepoSource::Clone);
    EXPECT_EQ(plans[0].clone_url, "https://127.0.0.1:9/r.git");
    RepoOutcome failed = restore(plans[0]);
    ASSERT_EQ(failed.status.kind, RepoStatus::Kind::Failed);
    EXPECT_TRUE(failed.status.text.starts_with("clone failed: ")) << failed.status.text;
    EXPECT_TRUE(failed.status.text.ends_with(" (the previous folder was put back)")) << failed.status.text;
    EXPECT_EQ(failed.hint, "git clone https://127.0.0.1:9/r.git " + dest.string());
    EXPECT_FALSE(failed.backed_up);
    EXPECT_EQ(test::read_file(dest / "old.txt"), "keep me\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 1);
    std::string all = failed.status.text + failed.hint.value_or("");
    for (const auto& w : failed.warnings) all += w;
    for (const auto& step : failed.steps) all += step.detail;
    for (const auto& line : describe_repository_plan(plans, true)) all += line;
    for (const auto& line : progress_lines) all += line;
    EXPECT_EQ(all.find("s3cr3t"), std::string::npos) << all;
}

// Every hostile value of a record is stopped before git or the file system sees it. A logging git on PATH shows
// what reached git; a folder beside the target shows that nothing outside the destination changed.
TEST_F(RepoRestoreItest, HostileRecordsNeverReachGitOrLeaveTheDestination) {
    test::EnvVar allow("ZEMBRA_TEST_ALLOW_FILE_REMOTE", std::nullopt);
    const auto app = root / "small";
    test::make_repo(app);
    write_file(app / "inside/file.txt", "inside\n");
    git(app, {"add", "inside/file.txt"});
    git(app, {"commit", "-q", "-m", "inside"});
    fs::create_symlink("../../outside", app / "lnk");  // a tracked link on the way of an overlaid file
    git(app, {"add", "lnk"});
    git(app, {"commit", "-q", "-m", "link"});
    write_file(app / "note.txt", "untracked\n");
    const auto items = capture(app, "app");

    const fs::path bin = root / "bin";
    const fs::path log = root / "git.log";
    test::write_script(bin / "git", "printf '%s\\n' \"$*\" >> '" + log.string() + "'\nexec /usr/bin/git \"$@\"");
    const char* path = std::getenv("PATH");
    test::EnvVar logging_path("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
    const fs::path outside = root / "outside";
    write_file(outside / "sentinel", "untouched\n");

    const std::string long_path = [] {
        std::string p;
        while (p.size() < 20001) p += std::string(200, 'p') + "/";
        p.resize(20001);
        return p;
    }();
    struct Case {
        const char* name;
        std::function<void(nlohmann::ordered_json&)> edit;
        std::vector<std::string> never_in_log;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases = {
        {"branch with ..", [](auto& r) { r["branch"] = "a..b"; }, {"a..b"}, "repo.json has an invalid branch name"},
        {"branch -x", [](auto& r) { r["branch"] = "-x"; }, {"-x"}, "repo.json has an invalid branch name"},
        {"branch HEAD", [](auto& r) { r["branch"] = "HEAD"; }, {}, "repo.json has an invalid branch name"},
        {"branch with a control character",
         [](auto& r) { r["branch"] = "a\x1b[31m"; },
         {"\x1b"},
         "repo.json has an invalid branch name"},
        {"ref lists",
         [](auto& r) {
             const std::string sha = r["head"];
             r["branches"].push_back({{"name", "-d"}, {"sha", sha}});
             r["branches"].push_back({{"name", "x..y"}, {"sha", sha}});
             r["branches"].push_back({{"name", "HEAD"}, {"sha", sha}});
             r["tags"].push_back({{"name", "t\x07"}, {"sha", sha}});
             r["tags"].push_back({{"name", "--upload-pack=x"}, {"sha", "--upload-pack=x"}});
         },
         {"-d", "x..y", "refs/heads/HEAD", "\x07", "--upload-pack"},
         std::nullopt},
        {"remote ext",
         [](auto& r) { r["remote_url"] = "ext::sh -c 'touch /tmp/zembra-pwned'"; },
         {"ext::", "pwned"},
         std::nullopt},
        {"remote proxy command",
         [](auto& r) { r["remote_url"] = "ssh://-oProxyCommand=x/r"; },
         {"ProxyCommand"},
         std::nullopt},
        {"remote upload-pack", [](auto& r) { r["remote_url"] = "--upload-pack=x"; }, {"upload-pack"}, std::nullopt},
        {"remote with credentials",
         [](auto& r) { r["remote_url"] = "https://me:pa55word@127.0.0.1:9/r.git"; },
         {"pa55word"},
         std::nullopt},
        {"remote name", [](auto& r) { r["remote_name"] = "--mirror"; }, {"--mirror"}, std::nullopt},
        {"upstream", [](auto& r) { r["upstream"] = "origin/..x"; }, {"..x"}, std::nullopt},
        {"paths",
         [&](auto& r) {
             r["staged"] = {"../x", ".git/hooks/x", long_path};
             r["deleted"] = {"../outside/sentinel", ".git/hooks/post-checkout", "lnk/x"};
             r["intent_to_add"] = {"../y"};
         },
         {"../", ".git/hooks", "add -A --\n"},
         std::nullopt},
        {"staged diff name", [](auto& r) { r["staged_diff"] = "../../outside/sentinel"; }, {"sentinel"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(target);
        fs::remove(log);
        fs::remove_all(root / "local-staging");
        auto staged = stage_locally(items);
        edit_record(staged, c.edit);
        // The files item: a link out of the repository, and a file behind the tracked link.
        Item& files = staged.manifest.items.at(1);
        files.entries.push_back(Entry{EntryKind::Link, "evil", {}, {}, {}, {}, "../../outside/sentinel"});
        files.entries.push_back(Entry{EntryKind::File, "lnk/planted", 4, 0644, 0, {}, {}});
        write_file(staged.staging_dir / files.id / "lnk/planted", "evil");

        auto plans = plan(staged);
        ASSERT_EQ(plans.size(), 1u);
        EXPECT_EQ(plans[0].error, c.error);
        const RepoOutcome outcome = restore(plans[0]);
        // The temporary folder's random name may hold any short value looked for (as "-d" in "zembra-test-d…").
        const std::string logged =
            replace_all(fs::exists(log) ? test::read_file(log) : "", root.path().string(), "<root>");
        for (const auto& value : c.never_in_log)
            EXPECT_EQ(logged.find(value), std::string::npos) << value << "\n" << logged;
        // Every git line runs with hooks pointed at the null device (the filter query only reads configuration).
        for (std::string_view line : split_on_char(logged, '\n')) {
            if (!line.empty() && line.find("--get-regexp ^filter") == std::string_view::npos) {
                EXPECT_NE(line.find("-c core.hooksPath=/dev/null"), std::string_view::npos) << line;
            }
        }
        EXPECT_EQ(test::read_file(outside / "sentinel"), "untouched\n");
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
        EXPECT_FALSE(fs::exists(root / "planted"));
        EXPECT_FALSE(fs::exists("/tmp/zembra-pwned"));
        std::string shown = outcome.status.text + outcome.hint.value_or("");
        for (const auto& w : outcome.warnings) shown += w + "\n";
        for (const auto& step : outcome.steps) shown += step.detail + "\n";
        for (const auto& line : describe_repository_plan(plans, true)) shown += line + "\n";
        EXPECT_EQ(shown.find("pa55word"), std::string::npos) << shown;
        EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
        if (!c.error) {
            EXPECT_EQ(outcome.status, RepoStatus::restored()) << outcome.status.text;
            // The files item holds ignored files, so it is secret: no path is shown.
            ASSERT_TRUE(plans[0].files_secret);
            EXPECT_NE(std::ranges::find(outcome.warnings, "[SECRET]: link target is unsafe, link not created"),
                      outcome.warnings.end());
            EXPECT_NE(std::ranges::find(outcome.warnings,
                                        "[SECRET]: a folder on the way is a link or a file, or cannot be made"),
                      outcome.warnings.end());
        }
    }
}

TEST_F(RepoRestoreItest, PlansCheckTheRecordAndTheFolderNames) {
    const auto app = root / "small";
    test::make_repo(app);
    const auto items = capture(app, "app");
    const std::string good = test::read_file(items[0].source_dir / "repo.json");

    struct Case {
        const char* name;
        std::function<void(const fs::path& record_dir)> change;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"missing", [](const fs::path& d) { fs::remove(d / "repo.json"); }, "repo.json is missing"},
        {"folder",
         [](const fs::path& d) {
             fs::remove(d / "repo.json");
             fs::create_directory(d / "repo.json");
         },
         "repo.json is not a regular file"},
        {"link",
         [](const fs::path& d) {
             fs::rename(d / "repo.json", d / "real.json");
             fs::create_symlink("real.json", d / "repo.json");
         },
         "repo.json is not a regular file"},
        {"too large",
         [](const fs::path& d) {
             fs::remove(d / "repo.json");
             write_file(d / "repo.json", std::string(1048577, ' '));
         },
         "repo.json is too large"},
        {"not json",
         [](const fs::path& d) {
             fs::remove(d / "repo.json");
             write_file(d / "repo.json", "{");
         },
         "repo.json is not valid: "},
        {"version", [](const fs::path& d) { edit_json(d / "repo.json", [](auto& r) { r["v"] = 2; }); },
         "unsupported repo.json version 2"},
        {"other folder",
         [](const fs::path& d) { edit_json(d / "repo.json", [](auto& r) { r["dir_name"] = "other"; }); },
         "repo.json does not belong to this folder"},
        {"head", [](const fs::path& d) { edit_json(d / "repo.json", [](auto& r) { r["head"] = "HEAD~1"; }); },
         "repo.json has an invalid HEAD commit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root / "local-staging");
        auto staged = stage_locally(items);
        c.change(staged.staging_dir / "i0");
        auto plans = plan(staged);
        ASSERT_EQ(plans.size(), 1u);
        ASSERT_TRUE(plans[0].error);
        EXPECT_TRUE(plans[0].error->starts_with(c.error)) << *plans[0].error;
        EXPECT_EQ(restore(plans[0]).status.kind, RepoStatus::Kind::Failed);
    }

    // A record of exactly 1 MiB is read.
    fs::remove_all(root / "local-staging");
    auto staged = stage_locally(items);
    fs::remove(staged.staging_dir / "i0/repo.json");
    write_file(staged.staging_dir / "i0/repo.json", good + std::string(1048576 - good.size(), ' '));
    EXPECT_FALSE(plan(staged)[0].error);

    // Folder names: unsafe ones, clashes with a folder item and between repositories, files without a record.
    StagedBackup names;
    names.staging_dir = root / "names";
    for (const char* name : {"repos/", "repos/..", "repos/.git", "repos/GIT~1", "repos/Work", "repos/work", "repos/src",
                             "repos-files/lonely"}) {
        Item item;
        item.id = "i" + std::to_string(names.manifest.items.size());
        item.name = name;
        auto record = nlohmann::ordered_json::parse(good);
        record["dir_name"] = item.name.substr(item.name.find('/') + 1);
        write_file(names.staging_dir / item.id / "repo.json", record.dump());
        names.manifest.items.push_back(item);
    }
    Item folder;
    folder.id = "i99";
    folder.kind = "folder";
    folder.name = "Src/x";
    names.manifest.items.push_back(folder);
    auto plans = preflight_repositories(names, target);
    ASSERT_EQ(plans.size(), 8u);
    EXPECT_EQ(plans[0].error, "unsafe folder name");
    EXPECT_EQ(plans[0].destination, target);
    EXPECT_EQ(plans[1].error, "unsafe folder name");
    EXPECT_EQ(plans[2].error, "the folder name is a spelling of .git");
    EXPECT_EQ(plans[3].error, "the folder name is a spelling of .git");
    EXPECT_FALSE(plans[4].error || plans[4].skip_reason);
    EXPECT_EQ(plans[5].skip_reason, "another repository uses the same folder name");
    EXPECT_EQ(plans[6].skip_reason, "collides with folder item Src/x");
    EXPECT_EQ(plans[7].error, "the repository record (repos/...) is missing from the backup");
    EXPECT_EQ(restore(plans[5]).status, RepoStatus::skipped("another repository uses the same folder name"));
}

TEST_F(RepoRestoreItest, CancelDuringTheRebuild) {
    test::EnvVar allow("ZEMBRA_TEST_ALLOW_FILE_REMOTE", std::nullopt);
    const auto app = root / "small";
    test::make_repo(app);
    auto staged = stage_locally(capture(app, "app"));
    auto plans = plan(staged);
    const fs::path dest = target / "app";

    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto cancel_on_bundle = [&](const std::string& line) {
        if (line.ends_with("applying the bundle")) flag->store(true);
    };
    // Without an earlier folder: git init has written into the new one, so it stays and the outcome says where.
    RepoOutcome first = restore_planned_repository(plans[0], std::nullopt, cancel_on_bundle, flag);
    EXPECT_EQ(first.status, RepoStatus::interrupted());
    EXPECT_EQ(first.warnings.back(), "(partially restored at " + dest.string() + ")");

    // Over a folder moved aside: the partial folder goes and the previous one is put back.
    fs::remove_all(target);
    write_file(dest / "old.txt", "keep me\n");
    flag->store(false);
    RepoOutcome second = restore_planned_repository(plans[0], std::nullopt, cancel_on_bundle, flag);
    EXPECT_EQ(second.status, RepoStatus::interrupted());
    EXPECT_FALSE(second.backed_up);
    EXPECT_EQ(second.warnings.back(), "(the previous folder was put back)");
    EXPECT_EQ(test::read_file(dest / "old.txt"), "keep me\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 1);

    // Cancelled before the start: nothing is touched.
    flag->store(true);
    RepoOutcome early = restore(plans[0], flag);
    EXPECT_EQ(early.status, RepoStatus::interrupted());
    EXPECT_TRUE(early.warnings.empty());
    EXPECT_EQ(test::read_file(dest / "old.txt"), "keep me\n");
}

// The files opened in one folder (not below it) while the watch lives, by name, as the kernel reports them.
class OpenedFiles {
public:
    explicit OpenedFiles(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN) < 0)
            throw std::runtime_error("cannot watch " + folder.string());
    }
    ~OpenedFiles() { ::close(fd_); }
    OpenedFiles(const OpenedFiles&) = delete;
    OpenedFiles& operator=(const OpenedFiles&) = delete;

    std::vector<std::string> names() {
        std::vector<std::string> names;
        alignas(inotify_event) char buffer[16384];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0) names.emplace_back(event->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return names;
    }

private:
    int fd_;
};

// A target inside another repository, and a target that is a repository itself: no git line of the planning or the
// rebuild reads that repository's configuration (here a file-system monitor that would run a program), and the
// repository comes back whole.
TEST_F(RepoRestoreItest, NoGitLineReadsTheConfigurationOfARepositoryAroundTheDestination) {
    test::EnvVar allow("ZEMBRA_TEST_ALLOW_FILE_REMOTE", "1");
    const auto app = make_rich_repo();
    const test::RepoSnapshot before = test::snapshot_of(app);
    auto staged = back_up_and_stage(capture(app, "app"));

    const fs::path marker = root / "monitor-ran";
    const fs::path monitor = root / "monitor.sh";
    test::write_script(monitor, fmt::format("touch '{}'", marker.string()));
    const std::vector<std::pair<const char*, fs::path>> cases = {
        {"a target inside a repository", root / "outer/work"},
        {"a target that is a repository", root / "inner"},
    };
    for (const auto& [what, at] : cases) {
        SCOPED_TRACE(what);
        const fs::path hostile = what == cases[0].first ? root / "outer" : at;
        git(root.path(), {"init", "-q", hostile.string()});
        git(hostile, {"config", "core.fsmonitor", monitor.string()});
        fs::create_directories(at);
        OpenedFiles opened(hostile / ".git");

        auto plans = preflight_repositories(staged, at);
        assign_repo_policies(plans, ConflictPolicy::Backup, {});
        ASSERT_EQ(plans.size(), 1u);
        ASSERT_FALSE(plans[0].error) << *plans[0].error;
        const RepoOutcome outcome = restore(plans[0]);
        EXPECT_EQ(outcome.status, RepoStatus::restored()) << outcome.status.text << "\n" << step_names(outcome);
        const test::RepoSnapshot after = test::snapshot_of(at / "app");
        EXPECT_EQ(after.refs, before.refs);
        EXPECT_EQ(after.index, before.index);
        EXPECT_EQ(after.status, before.status);
        EXPECT_EQ(after.files, before.files);

        const auto names = opened.names();
        EXPECT_EQ(std::ranges::count(names, "config"), 0) << fmt::format("{}", fmt::join(names, " "));
        EXPECT_FALSE(fs::exists(marker));
    }
}

}  // namespace
}  // namespace zembra
