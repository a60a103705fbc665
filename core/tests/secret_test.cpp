/*
 * Checks that types holding secrets leave only zeros in their own storage once destroyed, and that
 * a move empties its source. A helper builds the object in a test-owned buffer, lets the test
 * write known bytes into it, runs the destructor by hand and copies the buffer out. Each test then
 * requires every byte to be zero.
 */
#include "zembra/base/secret.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "zembra/code/code.hpp"
#include "zembra/keys/keys.hpp"

namespace zembra {
namespace {

// Builds a T in a buffer the test owns, lets fill() write secrets into it, destroys it in place and returns
// what the buffer holds afterwards.
template <class T, class Make, class Fill>
std::vector<unsigned char> bytes_after_destruction(Make make, Fill fill) {
    // alignas(T) lets the raw buffer hold a T, and the buffer outlives the object, so its bytes
    // can still be read after the destructor runs.
    alignas(T) unsigned char buffer[sizeof(T)];
    T* object = new (buffer) T(make());
    fill(*object);
    object->~T();
    // Every one of the sizeof(T) bytes is copied, including any that the destructor leaves
    // untouched.
    return {buffer, buffer + sizeof(T)};
}

bool all_zero(const std::vector<unsigned char>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0; });
}

TEST(SecretBytes, ReadAsZerosAfterRelease) {
    const auto after = bytes_after_destruction<SecretBytes<32>>(
        [] { return SecretBytes<32>(); }, [](SecretBytes<32>& s) { std::memset(s.data(), 0xA5, 32); });
    EXPECT_TRUE(all_zero(after));
}

TEST(SecretBytes, MoveZeroesTheSource) {
    SecretBytes<4> a;
    std::memset(a.data(), 0x5A, 4);
    SecretBytes<4> b(std::move(a));
    EXPECT_EQ(b.view(), "ZZZZ");
    // The moved-from object still owns four bytes, and they now read as NUL, so the move leaves no
    // second copy of the data.
    EXPECT_EQ(a.view(), std::string_view("\0\0\0\0", 4));
}

TEST(SecretBytes, CodeAndKeysReadAsZerosAfterRelease) {
    // The fill step only asserts the canonical text, which proves that the code's characters were
    // in the object before it was destroyed.
    const auto code_bytes =
        bytes_after_destruction<BackupCode>([] { return *parse_code("ZZZZ-ZZZZ-ZZZZ-ZZZZ"); },
                                            [](BackupCode& c) { ASSERT_EQ(c.canonical(), "ZZZZZZZZZZZZZZZZ"); });
    EXPECT_TRUE(all_zero(code_bytes));

    const auto key_bytes = bytes_after_destruction<DerivedKeys>([] { return DerivedKeys(); },
                                                                [](DerivedKeys& k) {
                                                                    std::memset(k.id.data(), 'f', k.id.size());
                                                                    std::memset(k.data_key.data(), 1, 32);
                                                                    std::memset(k.manifest_key.data(), 2, 32);
                                                                    std::memset(k.write_token.data(), 3, 32);
                                                                });
    EXPECT_TRUE(all_zero(key_bytes));
}

}  // namespace
}  // namespace zembra
