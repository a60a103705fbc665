#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zembra::test_server {

// Lowercase hex of the SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

// Decodes unpadded base64url; nullopt for any character outside its alphabet or an impossible length.
std::optional<std::string> base64url_decode(std::string_view text);

// n random bytes from the OS source, as 2n lowercase hex digits.
std::string random_hex(std::size_t n);

// Compares two texts in time independent of where they differ.
bool equal_in_constant_time(std::string_view a, std::string_view b);

}  // namespace zembra::test_server
