#pragma once

#include <cstring>

#include "zembra/keys/keys.hpp"
#include "zembra/keys/secret.hpp"

namespace zembra {

// The 64-byte key block of the archive container: data_key then manifest_key, zeroed when released.
inline SecretBytes<64> archive_key_block(const DerivedKeys& keys) {
    SecretBytes<64> block;
    std::memcpy(block.data(), keys.data_key.data(), 32);
    std::memcpy(block.data() + 32, keys.manifest_key.data(), 32);
    return block;
}

}  // namespace zembra
