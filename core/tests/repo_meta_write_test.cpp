#include <gtest/gtest.h>

#include "zembra/repo/repo_meta.hpp"

using zembra::RepoMeta;

TEST(RepoMetaWrite, EmptyRecordWritesEveryKeyWithNulls) {
    RepoMeta m;
    m.name = "app";
    m.dir_name = "app";
    const char* expected = R"({
  "v": 1,
  "name": "app",
  "dir_name": "app",
  "remote_url": null,
  "remote_name": null,
  "branch": null,
  "head": null,
  "upstream": null,
  "unpushed": false,
  "bundle": null,
  "bundle_kind": null,
  "staged": [],
  "deleted": [],
  "worktree": false,
  "submodules": false,
  "lfs": false,
  "stash_count": 0,
  "notes": [],
  "branches": [],
  "submodule_paths": [],
  "is_shallow": false,
  "bundle_base_remote": null,
  "tags": [],
  "head_tree": null,
  "config": {
    "autocrlf": null,
    "eol": null,
    "filemode": null
  },
  "staged_diff": null,
  "unstaged_diff": null,
  "intent_to_add": [],
  "files_secret_hint": false,
  "operation_in_progress": null,
  "annotated_tags": [],
  "partial_clone": false
})";
    auto text = zembra::write_repo_meta(m);
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_EQ(*text, expected);
}

TEST(RepoMetaWrite, FullRecordExactText) {
    RepoMeta m;
    m.name = "caf\xc3\xa9";
    m.dir_name = "caf\xc3\xa9-r";
    m.remote_url = "https://host/a/b.git";
    m.remote_name = "origin";
    m.branch = "main";
    m.head = "1111";
    m.upstream = "origin/main";
    m.unpushed = true;
    m.bundle = "unpushed.bundle";
    m.bundle_kind = "unpushed";
    m.staged = {"a \"q\" \\ b"};
    m.deleted = {"tab\there", std::string("ctl\x1f\x7f", 5)};
    m.worktree = true;
    m.submodules = true;
    m.lfs = true;
    m.stash_count = 4294967295u;
    m.notes = {"line\nbreak\r\b\f"};
    m.branches = {{"main", "1111"}, {"feature/x", "2222"}};
    m.submodule_paths = {"libs/sub"};
    m.is_shallow = true;
    m.bundle_base_remote = "origin";
    m.tags = {{"v1", "3333"}};
    m.head_tree = "4444";
    m.config = {"true", std::nullopt, "false"};
    m.staged_diff = "staged.diff";
    m.unstaged_diff = "unstaged.diff";
    m.intent_to_add = {"new.txt"};
    m.files_secret_hint = true;
    m.operation_in_progress = "merge";
    m.annotated_tags = {{"v1", "3333", "1111", "b64=="}, {"v0", "5555", "6666", std::nullopt}};
    m.partial_clone = true;
    const char* expected =
        "{\n"
        "  \"v\": 1,\n"
        "  \"name\": \"caf\xc3\xa9\",\n"
        "  \"dir_name\": \"caf\xc3\xa9-r\",\n"
        "  \"remote_url\": \"https://host/a/b.git\",\n"
        "  \"remote_name\": \"origin\",\n"
        "  \"branch\": \"main\",\n"
        "  \"head\": \"1111\",\n"
        "  \"upstream\": \"origin/main\",\n"
        "  \"unpushed\": true,\n"
        "  \"bundle\": \"unpushed.bundle\",\n"
        "  \"bundle_kind\": \"unpushed\",\n"
        "  \"staged\": [\n"
        "    \"a \\\"q\\\" \\\\ b\"\n"
        "  ],\n"
        "  \"deleted\": [\n"
        "    \"tab\\there\",\n"
        "    \"ctl\\u001f\x7f\"\n"
        "  ],\n"
        "  \"worktree\": true,\n"
        "  \"submodules\": true,\n"
        "  \"lfs\": true,\n"
        "  \"stash_count\": 4294967295,\n"
        "  \"notes\": [\n"
        "    \"line\\nbreak\\r\\b\\f\"\n"
        "  ],\n"
        "  \"branches\": [\n"
        "    {\n"
        "      \"name\": \"main\",\n"
        "      \"sha\": \"1111\"\n"
        "    },\n"
        "    {\n"
        "      \"name\": \"feature/x\",\n"
        "      \"sha\": \"2222\"\n"
        "    }\n"
        "  ],\n"
        "  \"submodule_paths\": [\n"
        "    \"libs/sub\"\n"
        "  ],\n"
        "  \"is_shallow\": true,\n"
        "  \"bundle_base_remote\": \"origin\",\n"
        "  \"tags\": [\n"
        "    {\n"
        "      \"name\": \"v1\",\n"
        "      \"sha\": \"3333\"\n"
        "    }\n"
        "  ],\n"
        "  \"head_tree\": \"4444\",\n"
        "  \"config\": {\n"
        "    \"autocrlf\": \"true\",\n"
        "    \"eol\": null,\n"
        "    \"filemode\": \"false\"\n"
        "  },\n"
        "  \"staged_diff\": \"staged.diff\",\n"
        "  \"unstaged_diff\": \"unstaged.diff\",\n"
        "  \"intent_to_add\": [\n"
        "    \"new.txt\"\n"
        "  ],\n"
        "  \"files_secret_hint\": true,\n"
        "  \"operation_in_progress\": \"merge\",\n"
        "  \"annotated_tags\": [\n"
        "    {\n"
        "      \"name\": \"v1\",\n"
        "      \"sha\": \"3333\",\n"
        "      \"target_sha\": \"1111\",\n"
        "      \"tagger_message_b64\": \"b64==\"\n"
        "    },\n"
        "    {\n"
        "      \"name\": \"v0\",\n"
        "      \"sha\": \"5555\",\n"
        "      \"target_sha\": \"6666\",\n"
        "      \"tagger_message_b64\": null\n"
        "    }\n"
        "  ],\n"
        "  \"partial_clone\": true\n"
        "}";
    auto text = zembra::write_repo_meta(m);
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_EQ(*text, expected);
}

TEST(RepoMetaWrite, InvalidUtf8FailsTheWrite) {
    RepoMeta m;
    m.name = "bad\xff";
    EXPECT_FALSE(zembra::write_repo_meta(m));
}
