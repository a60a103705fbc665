#include <gtest/gtest.h>

#include <fmt/format.h>

#include "zembra/repo/repo_meta.hpp"

using namespace zembra;

namespace {

// The members of positions 0 to 17, the ones without a default.
constexpr std::string_view required_members =
    R"("v":1,"name":"app","dir_name":"app","remote_url":"https://h/r","remote_name":"origin","branch":"main",)"
    R"("head":"abc","upstream":null,"unpushed":true,"bundle":null,"bundle_kind":null,"staged":["a"],"deleted":[],)"
    R"("worktree":false,"submodules":false,"lfs":false,"stash_count":2,"notes":[])";

constexpr std::string_view required_elements =
    R"(1,"app","app",null,null,null,null,null,false,null,null,[],[],false,false,false,0,[])";

JsonResult<RepoMeta> read(std::string_view text) { return json_read_text(text, json_read_repo_meta); }

std::string message(std::string_view text) {
    auto result = read(text);
    return result ? std::string("(read)") : result.error().message;
}

}  // namespace

TEST(RepoMetaRead, ObjectWithOnlyTheFieldsWithoutDefaults) {
    auto meta = read(fmt::format("{{{}}}", required_members));
    ASSERT_TRUE(meta.has_value()) << meta.error().display();
    EXPECT_EQ(meta->stash_count, 2u);
    EXPECT_EQ(meta->remote_url, "https://h/r");
    EXPECT_FALSE(meta->upstream);
    EXPECT_TRUE(meta->branches.empty());
    EXPECT_FALSE(meta->is_shallow);
    EXPECT_FALSE(meta->head_tree);
    EXPECT_EQ(meta->config, GitConfigFacts{});
    EXPECT_TRUE(meta->annotated_tags.empty());

    // An optional text may be absent in the object form.
    auto without_remote = read(R"({"v":1,"name":"a","dir_name":"a","unpushed":false,"staged":[],"deleted":[],)"
                               R"("worktree":false,"submodules":false,"lfs":false,"stash_count":0,"notes":[]})");
    ASSERT_TRUE(without_remote.has_value()) << without_remote.error().display();
    EXPECT_FALSE(without_remote->remote_url);
}

TEST(RepoMetaRead, RoundTripsTheWrittenRecord) {
    RepoMeta meta;
    meta.name = "app";
    meta.dir_name = "app-r";
    meta.branches = {{"main", "1111"}};
    meta.tags = {{"v1", "2222"}};
    meta.annotated_tags = {{"v1", "2222", "1111", std::nullopt}, {"v2", "3333", "1111", "dGFn"}};
    meta.config.eol = "lf";
    meta.head_tree = "4444";
    meta.partial_clone = true;
    auto text = write_repo_meta(meta);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(read(*text), meta);
}

TEST(RepoMetaRead, RefusesWithTheReaderMessages) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::string base = std::string(required_members);
    auto without = [&](std::string_view member) {
        std::string text = base;
        text.erase(text.find(member), member.size());
        return "{" + text + "}";
    };
    const Case cases[] = {
        {without(R"(,"stash_count":2)"), "missing field `stash_count`"},
        {"{" + base.substr(base.find("\"dir_name\"")) + "}", "missing field `v`"},
        {fmt::format("{{{},\"branches\":null}}", base), "invalid type: null, expected a sequence"},
        {fmt::format("{{{},\"v\":1}}", base), "duplicate field `v`"},
        {without(R"(,"stash_count":2)").insert(1, R"("stash_count":4294967296,)"),
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"v":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {"[" + std::string(required_elements.substr(0, required_elements.rfind(','))) + "]",
         "invalid length 17, expected struct RepoMeta with 32 elements"},
        {"[1,\"a\",\"a\"]", "invalid length 3, expected struct RepoMeta with 32 elements"},
        {"\"repo\"", "invalid type: string \"repo\", expected struct RepoMeta"},
        {fmt::format("{{{},\"branches\":[[\"main\"]]}}", base),
         "invalid length 1, expected struct BranchRef with 2 elements"},
        {fmt::format("{{{},\"annotated_tags\":[{{\"name\":\"v\",\"sha\":\"1\"}}]}}", base),
         "missing field `target_sha`"},
        {fmt::format("{{{},\"config\":[]}}", base), "invalid length 0, expected struct GitConfigFacts with 3 elements"},
    };
    for (const auto& c : cases) EXPECT_EQ(message(c.text), c.message) << c.text;

    // All 32 elements read; a 33rd is one too many.
    const std::string all =
        fmt::format("[{},[],[],false,null,[],null,[null,null,null],null,null,[],false,null,[],true", required_elements);
    auto full = read(all + "]");
    ASSERT_TRUE(full.has_value()) << full.error().display();
    EXPECT_TRUE(full->partial_clone);
    EXPECT_EQ(message(all + ",0]"), "trailing characters");
}

TEST(RepoMetaRead, ArrayFormAndNestedRecords) {
    auto short_form = read(fmt::format("[{}]", required_elements));
    ASSERT_TRUE(short_form.has_value()) << short_form.error().display();
    EXPECT_EQ(short_form->v, 1u);
    EXPECT_TRUE(short_form->branches.empty());

    auto nested = read(fmt::format(
        R"({{{},"branches":[["main","1"]],"head_tree":null,"config":[null,"lf",null],"x":{{"deep":[1,[2]]}},)"
        R"("annotated_tags":[{{"name":"v","sha":"1","target_sha":"2","extra":0}}],"tags":[{{"sha":"9","name":"t"}}]}})",
        required_members));
    ASSERT_TRUE(nested.has_value()) << nested.error().display();
    EXPECT_EQ(nested->branches, (std::vector<BranchRef>{{"main", "1"}}));
    EXPECT_EQ(nested->tags, (std::vector<BranchRef>{{"t", "9"}}));
    EXPECT_FALSE(nested->head_tree);
    EXPECT_EQ(nested->config.eol, "lf");
    ASSERT_EQ(nested->annotated_tags.size(), 1u);
    EXPECT_FALSE(nested->annotated_tags[0].tagger_message_b64);

    auto config = read(fmt::format(R"({{{},"config":{{"other":1}}}})", required_members));
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->config, GitConfigFacts{});
}
