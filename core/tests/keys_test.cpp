#include "zembra/keys/keys.hpp"

#include <gtest/gtest.h>

#include <array>

#include "keys/hkdf.hpp"
#include "zembra/text/text.hpp"

namespace zembra {
namespace {

// Computed apart from this code base with Debian's python3-argon2 and Python's hashlib/hmac:
//   salt = sha256(b"zembra.backup.salt1")
//   k = argon2.low_level.hash_secret_raw(b"7K3M9QXZ2B4TH8WR", salt, time_cost=3, memory_cost=65536,
//                                        parallelism=1, hash_len=32, type=Type.ID, version=0x13)
//   prk = hmac(b"", k, sha256); each value = hmac(prk, label + b"\x01", sha256)[:n]
// with the labels b"zb-id1" (16 bytes), b"zb-data-key1", b"zb-manifest-key1", b"zb-write-token1" (32 bytes each).
// A change to a label or a cost breaks every existing backup, and this test.
TEST(DeriveKeys, MatchesTheIndependentlyComputedVector) {
    auto keys = derive_keys(*parse_code("7k3m-9qxz-2b4t-h8wr"));
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->id.view(), "f270611b15fb550827eb35da169a7c76");
    EXPECT_EQ(hex_lower(keys->data_key.span()), "7df9e48e1a6aaa2d6809a4682251242f68cf731a63c698c6dd14e9655bc96218");
    EXPECT_EQ(hex_lower(keys->manifest_key.span()), "a5d0deb716b726c675aa5a5ccdf2e1d211c47ed6355c8e4e703beb1c911e5c39");
    EXPECT_EQ(hex_lower(keys->write_token.span()), "e6b20ff0cd75dfc636d7870dea5d2f4573688cb7e78677c9ab31a6ee71d0945e");
}

TEST(DeriveKeys, OneSymbolChangesEveryValue) {
    auto a = derive_keys(*parse_code("7K3M9QXZ2B4TH8WR"));
    auto b = derive_keys(*parse_code("7K3M9QXZ2B4TH8WS"));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->id.view(), b->id.view());
    EXPECT_NE(a->data_key.view(), b->data_key.view());
    EXPECT_NE(a->manifest_key.view(), b->manifest_key.view());
    EXPECT_NE(a->write_token.view(), b->write_token.view());
    EXPECT_EQ(b->id.view().find_first_not_of("0123456789abcdef"), std::string_view::npos);
}

TEST(HexLower, HighNibbleFirst) {
    const std::array<std::uint8_t, 4> bytes{0x00, 0x0F, 0xA0, 0xFF};
    EXPECT_EQ(hex_lower(bytes), "000fa0ff");
}

TEST(Hkdf, Rfc5869TestCase1) {
    std::array<std::uint8_t, 22> ikm;
    ikm.fill(0x0b);
    std::array<std::uint8_t, 13> salt;
    std::array<std::uint8_t, 10> info;
    for (std::uint8_t i = 0; i < salt.size(); ++i) salt[i] = i;
    for (std::uint8_t i = 0; i < info.size(); ++i) info[i] = static_cast<std::uint8_t>(0xf0 + i);
    const auto prk = hkdf::extract(salt, ikm);
    EXPECT_EQ(hex_lower(prk.span()), "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
    std::array<std::uint8_t, 42> okm;
    ASSERT_TRUE(hkdf::expand(prk, info, okm));
    EXPECT_EQ(hex_lower(okm), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

}  // namespace
}  // namespace zembra
