/*
 * Tests the parsers for tag listings and for index entries that hold submodule pointers.
 */
#include "repo/capture_facts.hpp"

#include <gtest/gtest.h>

using namespace zembra::capture;

TEST(CaptureFacts, AnnotatedTagListing) {
    // Only refs/tags/ lines of type tag with all four fields are kept, and a trailing CR is
    // dropped. "light" is a commit and "rc" lacks its target, so both are left out.
    auto tags = parse_annotated_tag_lines(
        "refs/tags/v1\ttag\taaa\tbbb\n"
        "refs/tags/light\tcommit\tccc\t\n"
        "refs/heads/x\ttag\tfff\tggg\n"
        "refs/tags/rc\ttag\thhh\r\n"
        "refs/tags/v2\ttag\tiii\tjjj\r\n");
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0].name, "v1");
    EXPECT_EQ(tags[0].sha, "aaa");
    EXPECT_EQ(tags[0].target_sha, "bbb");
    EXPECT_EQ(tags[1].name, "v2");
    EXPECT_EQ(tags[1].target_sha, "jjj");

    std::string listing;
    for (int i = 0; i < 1000; ++i) listing += "junk\n";
    listing += "refs/tags/late\ttag\tx\ty\n";
    EXPECT_TRUE(parse_annotated_tag_lines(listing).empty());
}

TEST(CaptureFacts, GitlinkEntries) {
    using namespace std::string_literals;
    // Only mode 160000 entries whose path stays inside the repository are kept, so the short entry
    // and ../escape are dropped.
    auto paths = parse_gitlink_paths(
        "100644 abc 0\tREADME\0"s
        "160000 def 0\tlibs/sub\0"s
        "160000 def 0\t../escape\0"s
        "160000\tshort\0"s);
    EXPECT_EQ(paths, (std::vector<std::string>{"libs/sub"}));
}
