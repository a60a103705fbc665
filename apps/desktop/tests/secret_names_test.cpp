#include <gtest/gtest.h>

#include "zembra/shell/restore.hpp"

namespace zembra::shell {
namespace {

RestorePlan plan_with_secret_ssh() {
    RestorePlan plan;
    plan.items = {{"i0", "work", false}, {"i1", "configs/ssh", true}};
    EntryPlan work;
    work.item_id = "i0";
    work.item_name = "work";
    work.base = "/t/work";
    work.dest = "/t/work/a.txt";
    EntryPlan key;
    key.item_id = "i1";
    key.item_name = "configs/ssh";
    key.base = "/home/u/.ssh";
    key.dest = "/home/u/.ssh/id_ed25519";
    plan.entries = {work, key};
    return plan;
}

TEST(SecretNames, HidesEveryTextThatNamesAFileOfASecretItem) {
    const SecretNames secrets(plan_with_secret_ssh());
    const std::vector<std::pair<std::string, bool>> cases = {
        {"SSH permissions not hardened: /home/u/.ssh/id_ed25519: permission denied", true},
        {"restore failed; the original is at /home/u/.ssh/id_ed25519.zembra-backup-1", true},
        {"cannot create /home/u/.ssh/sub", true},
        {"configs/ssh/id_ed25519: not staged", true},
        {"configs/ssh: files that are not an expected ssh config file were skipped.", false},
        {"SSH permissions not hardened: /home/u/.ssh: permission denied", false},
        {"cannot create /t/work/a.txt", false},
    };
    for (const auto& [text, hidden] : cases) EXPECT_EQ(secrets.hide(text, "hidden"), hidden ? "hidden" : text) << text;
}

TEST(SecretNames, ARepositoryWithSecretFilesHidesWhatNamesAFileInside) {
    RepoPlan repo;
    repo.destination = "/t/app";
    repo.files_secret = true;
    const SecretNames secrets(RestorePlan{}, {repo});
    EXPECT_EQ(secrets.hide("cannot write /t/app/.env: permission denied", "hidden"), "hidden");
    EXPECT_EQ(secrets.hide("/t/app moved aside to /t/app.bak-1", "hidden"), "/t/app moved aside to /t/app.bak-1");
}

TEST(SecretNames, ReportedDestinationsNameTheSecretItemOnlyAndShowFoldersAsFolders) {
    RestorePlan plan = plan_with_secret_ssh();
    EntryPlan folder = plan.entries[0];
    folder.kind = EntryKind::Dir;
    folder.dest = "/t/work/sub";
    plan.entries.push_back(folder);
    const ReportedDestinations dests(plan);
    EXPECT_EQ(dests.secret_item("/home/u//.ssh/./id_ed25519"), "SSH keys and config");
    EXPECT_EQ(dests.secret_item("/t/work/a.txt"), std::nullopt);
    EXPECT_EQ(dests.shown("/t/work/a\x01.txt"), "/t/work/a\\u{1}.txt");
    EXPECT_EQ(dests.shown("/t/work/sub"), "/t/work/sub/");
}

}  // namespace
}  // namespace zembra::shell
