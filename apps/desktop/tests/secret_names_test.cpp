/*
 * Tests for SecretNames and ReportedDestinations, each built from a hand-made RestorePlan
 * (SecretNames optionally also from repository plans). SecretNames::hide swaps any text that names
 * a file of a secret item for the replacement given, and add_warning appends to a list with
 * escaping and a single notice for everything it hid. ReportedDestinations tells which secret item
 * a destination belongs to and how a destination is shown.
 */
#include <gtest/gtest.h>

#include "zembra/shell/restore.hpp"

namespace zembra::shell {
namespace {

// Sets only the id, item name, base and destination; every other EntryPlan field keeps its
// default, so an entry is a file unless kind is changed afterwards.
EntryPlan entry_of(std::string id, std::string item, std::filesystem::path base, std::filesystem::path dest) {
    EntryPlan entry;
    entry.item_id = std::move(id);
    entry.item_name = std::move(item);
    entry.base = std::move(base);
    entry.dest = std::move(dest);
    return entry;
}

// The folder "work" below the target "/t", and the SSH keys at their real location.
RestorePlan plan_with_secret_ssh() {
    RestorePlan plan;
    plan.target = "/t";
    // The item i1 carries true as its third field, and only texts about its files are hidden in
    // the tests below; i0 carries false.
    plan.items = {{"i0", "work", false}, {"i1", "configs/ssh", true}};
    // Marking configs/ssh as redirected goes with its entry's base lying outside the target, at
    // /home/u/.ssh.
    plan.redirected = {"configs/ssh"};
    plan.entries = {entry_of("i0", "work", "/t", "/t/work/a.txt"),
                    entry_of("i1", "configs/ssh", "/home/u/.ssh", "/home/u/.ssh/id_ed25519")};
    return plan;
}

TEST(SecretNames, HidesEveryTextThatNamesAFileOfASecretItem) {
    const SecretNames secrets(plan_with_secret_ssh());
    // Hidden: a full file path under /home/u/.ssh, that path with a suffix appended, a path one
    // level below the folder, and the item-relative name of a file. Kept: the bare item name, the
    // folder /home/u/.ssh itself, and a path of the non-secret item.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"SSH permissions not hardened: /home/u/.ssh/id_ed25519: permission denied", true},
        {"restore failed; the original is at /home/u/.ssh/id_ed25519.zembra-backup-1", true},
        {"cannot create /home/u/.ssh/sub", true},
        {"configs/ssh/id_ed25519: not staged", true},
        {"configs/ssh: files that are not an expected ssh config file were skipped.", false},
        {"SSH permissions not hardened: /home/u/.ssh: permission denied", false},
        {"cannot create /t/work/a.txt", false},
    };
    // hide replaces the whole text, not only the path inside it, and returns the text unchanged
    // when nothing matches.
    for (const auto& [text, hidden] : cases) EXPECT_EQ(secrets.hide(text, "hidden"), hidden ? "hidden" : text) << text;
}

// A secret item below the target owns its own folder there, not the target that the other items share.
TEST(SecretNames, ASecretItemBelowTheTargetHidesOnlyWhatNamesItsOwnFolder) {
    RestorePlan plan = plan_with_secret_ssh();
    // A second secret item whose base is the shared target /t, so its secret area is only its own
    // subfolder keys/team.
    plan.items.push_back({"i2", "keys/team", true});
    plan.entries.push_back(entry_of("i2", "keys/team", "/t", "/t/keys/team/id_rsa"));
    const SecretNames secrets(plan);
    const std::vector<std::pair<std::string, bool>> cases = {
        {"cannot set the read-only attribute on /t/keys/team/id_rsa", true},
        {"cannot set the read-only attribute on /t/work/a.txt", false},
        {"VS Code settings, keybindings and snippets is restored to its real location: /t/.config/Code/User", false},
    };
    for (const auto& [text, hidden] : cases) EXPECT_EQ(secrets.hide(text, "hidden"), hidden ? "hidden" : text) << text;
}

// However many warnings name secret files, a list says once that it hid some; the others stay as they are, escaped.
TEST(SecretNames, AListCarriesTheHiddenWarningOnce) {
    const SecretNames secrets(plan_with_secret_ssh());
    std::vector<std::string> warnings;
    // Four warnings, two of which name secret files; the visible one appears twice and contains a
    // control byte.
    for (const char* warning : {"/home/u/.ssh/id_ed25519: permission denied", "/t/work/a\x01.txt: read-only",
                                "/home/u/.ssh/config: permission denied", "/t/work/a\x01.txt: read-only"})
        secrets.add_warning(warnings, warning);
    EXPECT_EQ(warnings, (std::vector<std::string>{std::string(hidden_warning), "/t/work/a\\u{1}.txt: read-only",
                                                  "/t/work/a\\u{1}.txt: read-only"}));
}

TEST(SecretNames, ARepositoryWithSecretFilesHidesWhatNamesAFileInside) {
    RepoPlan repo;
    repo.destination = "/t/app";
    repo.files_secret = true;
    // An empty RestorePlan, so any hiding here comes from the repository plan alone.
    const SecretNames secrets(RestorePlan{}, {repo});
    EXPECT_EQ(secrets.hide("cannot write /t/app/.env: permission denied", "hidden"), "hidden");
    // The repository folder itself, and a sibling name beginning with it, are not treated as files
    // inside it.
    EXPECT_EQ(secrets.hide("/t/app moved aside to /t/app.bak-1", "hidden"), "/t/app moved aside to /t/app.bak-1");
}

TEST(SecretNames, ReportedDestinationsNameTheSecretItemOnlyAndShowFoldersAsFolders) {
    RestorePlan plan = plan_with_secret_ssh();
    // A copy of the work entry turned into a folder, to check how folders are shown.
    EntryPlan folder = plan.entries[0];
    folder.kind = EntryKind::Dir;
    folder.dest = "/t/work/sub";
    plan.entries.push_back(folder);
    const ReportedDestinations dests(plan);
    // The doubled slash and the ./ are normalised before lookup, and the answer is the item's
    // display name rather than its id or its configs/ssh path.
    EXPECT_EQ(dests.secret_item("/home/u//.ssh/./id_ed25519"), "SSH keys and config");
    EXPECT_EQ(dests.secret_item("/t/work/a.txt"), std::nullopt);
    EXPECT_EQ(dests.shown("/t/work/a\x01.txt"), "/t/work/a\\u{1}.txt");
    // A folder destination is shown with a trailing slash, unlike the file destinations above.
    EXPECT_EQ(dests.shown("/t/work/sub"), "/t/work/sub/");
}

}  // namespace
}  // namespace zembra::shell
