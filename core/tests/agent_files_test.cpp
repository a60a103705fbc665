/*
 * Tests agent instruction-file discovery against a real temporary tree. They cover which paths
 * find_agent_files lists, how its count and byte limits cut the list, how paths are labelled and
 * summarised, and how skip warnings are capped.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/temp_dir.hpp"
#include "zembra/discover/agent_files.hpp"

using namespace zembra;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

TEST(AgentFiles, FindsInstructionFilesWhereAgentsLookForThem) {
    TempDir tmp;
    // Of these files, notes.txt, the four-level file, the skipped folders, .cursor/other.md,
    // .claude/commands/x.md, the credential-like name and .github/workflows/ci.yml must not
    // appear.
    for (const char* path : {
             "CLAUDE.md", "AGENTS.md", ".claude/settings.json", "notes.txt",
             "web/claude.md",             // found, labelled as the pattern is written
             "a/b/c/CLAUDE.md",           // three levels down: found
             "a/b/c/d/CLAUDE.md",         // four levels down: not
             "node_modules/x/CLAUDE.md",  // skipped folders, at any level
             "a/.git/CLAUDE.md", ".cursor/rules/a.mdc", ".cursor/other.md", ".claude/commands/x.md",
             ".claude/api-token.md",  // credential-like names are never listed
             ".github/copilot-instructions.md", ".github/workflows/ci.yml",
             "web/.GitHub/Copilot-Instructions.md",  // letter case is ignored on the way and in the name
         })
        write_file(tmp / path, "x");
    fs::create_directories(tmp / "elsewhere");
    write_file(tmp / "elsewhere/CLAUDE.md", "x");
    fs::create_symlink(tmp / "elsewhere/CLAUDE.md", tmp / "GEMINI.md");  // links are skipped
    fs::create_directory_symlink(tmp / "elsewhere", tmp / "linked");

    // The expected list is in plain byte order: dot names, then upper case, then lower case, so
    // AGENTS.md comes before a/b/c/CLAUDE.md.
    EXPECT_EQ(find_agent_files(tmp.path()),
              (Paths{".claude/settings.json", ".cursor/rules/a.mdc", ".github/copilot-instructions.md", "AGENTS.md",
                     "CLAUDE.md", "a/b/c/CLAUDE.md", "elsewhere/CLAUDE.md", "web/.GitHub/Copilot-Instructions.md",
                     "web/claude.md"}));
}

TEST(AgentFiles, StopsAtTheFileLimit) {
    TempDir tmp;
    for (std::size_t i = 0; i < agent_files_max_count + 1; ++i)
        write_file(tmp / fmt::format(".claude/{:05}.md", i), "");
    auto found = find_agent_files(tmp.path());
    ASSERT_EQ(found.size(), agent_files_max_count);
    EXPECT_EQ(found.back(), ".claude/04999.md");
}

TEST(AgentFiles, StopsAtTheSizeLimit) {
    TempDir tmp;
    write_file(tmp / "AGENTS.md", "");
    // AGENTS.md alone fills the byte budget exactly and is still listed.
    fs::resize_file(tmp / "AGENTS.md", agent_files_max_bytes);
    write_file(tmp / "CLAUDE.md", "x");  // listed after AGENTS.md, one byte too many
    EXPECT_EQ(find_agent_files(tmp.path()), Paths{"AGENTS.md"});
}

TEST(AgentFiles, LabelsAndSummary) {
    // Patterns match without regard to case and return the pattern as written; a bare directory is
    // no match.
    EXPECT_EQ(agent_pattern_match("claude.md"), "CLAUDE.md");
    EXPECT_EQ(agent_pattern_match(".Claude/agents/a.md"), ".claude/");
    EXPECT_FALSE(agent_pattern_match(".claude/"));
    // The leading path is kept in the label. Skipped folders, empty components and credential-like
    // names give no label.
    EXPECT_EQ(agent_file_kind("web/CLAUDE.md"), "web/CLAUDE.md");
    EXPECT_EQ(agent_file_kind("app/.claude/agents/a.md"), "app/.claude/");
    EXPECT_FALSE(agent_file_kind("node_modules/CLAUDE.md"));
    EXPECT_FALSE(agent_file_kind("a//CLAUDE.md"));
    EXPECT_FALSE(agent_file_kind(".claude/token.json"));

    EXPECT_EQ(agent_files_summary({}), "agent files: none");
    EXPECT_EQ(agent_files_summary({".claude/settings.json", "AGENTS.md", "CLAUDE.md"}),
              "agent files: 3 (.claude/, AGENTS.md, CLAUDE.md)");
    // The count covers all seven files and .claude/ stands for two of them. After four labels the
    // rest are shown as "...".
    EXPECT_EQ(
        agent_files_summary({".claude/a", ".claude/b", ".codex/c", "AGENTS.md", "CLAUDE.md", "GEMINI.md", "x/y/z/w"}),
        "agent files: 7 (.claude/, .codex/, AGENTS.md, CLAUDE.md ...)");
}

TEST(AgentFiles, SkipWarningsAreCapped) {
    std::uint64_t skipped = 0;
    std::vector<std::string> warnings;
    // All 25 skips are counted, but only 20 messages are kept, followed by one closing notice.
    for (int i = 0; i < 25; ++i) push_skip_warning_capped(skipped, warnings, fmt::format("skipped {}", i));
    EXPECT_EQ(skipped, 25u);
    ASSERT_EQ(warnings.size(), 21u);
    EXPECT_EQ(warnings[19], "skipped 19");
    EXPECT_EQ(warnings[20], "further skipped files are not listed");
}
