/*
 * Tests for the 16-symbol backup code: which typed forms parse to the canonical code, the error
 * each bad input gives, how ten random bytes map to symbols, and how a generated code formats in
 * groups of four and parses back.
 */
#include "zembra/code/code.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace zembra {
namespace {

constexpr std::string_view canonical = "7K3M9QXZ2B4TH8WR";

// Case is folded, and hyphens and whitespace (Unicode spaces included) are dropped anywhere and in
// any number before the symbols are counted.
TEST(ParseCode, AcceptedFormsGiveTheCanonicalCode) {
    const char* forms[] = {
        "7K3M9QXZ2B4TH8WR",         "7k3m-9qxz-2b4t-h8wr",
        "7K3M 9QXZ\t2B4T\nH8WR",    "  7K3M\u00A09QXZ\u30002B4T-H8WR \r\n",
        "--7K3M----9QXZ2B4TH8WR--",
    };
    for (const char* form : forms) {
        auto code = parse_code(form);
        ASSERT_TRUE(code) << form << ": " << code.error().display();
        EXPECT_EQ(code->canonical(), canonical) << form;
    }
}

TEST(ParseCode, LookAlikeLettersReadAsDigits) {
    auto code = parse_code("OoIi-Ll00-1111-0000");
    ASSERT_TRUE(code);
    EXPECT_EQ(code->canonical(), "0011110011110000");
}

// Characters are checked before length, so 17 symbols plus a U reports the bad character. Only
// ASCII hyphens and whitespace act as separators, so other dashes and full-width letters are
// refused. The length counted is what is left after separators go, so " - -\t" gives 0.
TEST(ParseCode, Errors) {
    const std::string valid15 = "7K3M9QXZ2B4TH8W";
    struct Case {
        std::string input;
        std::string display;
    };
    const Case cases[] = {
        {"U", "the code contains a character that is not allowed"},
        {"7K3M9QXZ2B4TH8Wu", "the code contains a character that is not allowed"},
        {"7K3M9QXZ2B4TH8WRX"
         "U",
         "the code contains a character that is not allowed"},  // 17 symbols and a U
        {"7K3M\u20139QXZ\u20132B4T\u2013H8WR", "the code contains a character that is not allowed"},
        {"\uFF217K3M9QXZ2B4TH8W", "the code contains a character that is not allowed"},
        {"7K3M_9QXZ.2B4TH8WR", "the code contains a character that is not allowed"},
        {"7K3M9QXZ2B4TH8W\xFF", "the code contains a character that is not allowed"},
        {valid15, "the code must have 16 characters (got 15)"},
        {"7K3M9QXZ2B4TH8WR7K3M", "the code must have 16 characters (got 20)"},
        {"", "the code must have 16 characters (got 0)"},
        {" - -\t", "the code must have 16 characters (got 0)"},
    };
    for (const auto& c : cases) {
        auto code = parse_code(c.input);
        ASSERT_FALSE(code) << c.input;
        EXPECT_EQ(code.error().display(), c.display) << c.input;
    }
    EXPECT_EQ(parse_code(valid15).error().kind, CodeError::Kind::WrongLength);
    EXPECT_EQ(parse_code(valid15).error().count, 15u);
}

// Ten bytes hold 80 bits, read most significant bit first as sixteen 5-bit symbols. 0x80 starts
// with 10000, value 16, which is the symbol G. The low bit of the last byte is the low bit of the
// last symbol.
TEST(GenerateCode, BitOrderOfTheRandomBytes) {
    struct Case {
        std::array<std::uint8_t, 10> bytes;
        std::string_view symbols;
    };
    const Case cases[] = {
        {{}, "0000000000000000"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "ZZZZZZZZZZZZZZZZ"},
        {{0x80}, "G000000000000000"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}, "0000000000000001"},
        // 00000 00100 01000 01100 10000 10100 11000 11100 ... reads the bits across byte borders.
        {{0x00, 0x44, 0x32, 0x14, 0xC7, 0x42, 0x54, 0xB6, 0x35, 0xCF}, "0123456789ABCDEF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(code_from_random_bytes(c.bytes).canonical(), c.symbols);
    }
}

// Two different draws show the code is not fixed, and the round trip shows that parse_code accepts
// what format_code produces.
TEST(GenerateCode, MakesCanonicalCodesThatParseBack) {
    const BackupCode a = generate_code();
    const BackupCode b = generate_code();
    EXPECT_NE(a.canonical(), b.canonical());
    auto parsed = parse_code(format_code(a));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->canonical(), a.canonical());
}

TEST(FormatCode, GroupsOfFour) { EXPECT_EQ(format_code(*parse_code(canonical)), "7K3M-9QXZ-2B4T-H8WR"); }

}  // namespace
}  // namespace zembra
