#pragma once

#include <cstdint>
#include <string>

#include "zembra/keys/keys.hpp"

namespace zembra::test {

// Keys for server tests without the cost of a real derivation: id is 32 lowercase hex characters and the write
// token 32 bytes, both varying with seed.
DerivedKeys server_test_keys(std::uint8_t seed = 1);

// The verifier the server keeps for the keys: lowercase hex SHA-256 of the write token.
std::string verifier_of(const DerivedKeys& keys);

}  // namespace zembra::test
