#pragma once

#include <cstdint>
#include <span>

#include "zembra/base/secret.hpp"
#include "zembra/keys/keys.hpp"

namespace zembra {

// The two keys of the archive container: the data key seals the data stream, the manifest key the manifest.
// Never copied; zeroed when released.
class ArchiveKeys {
public:
    static constexpr std::size_t key_size = 32;

    // The data and manifest keys a backup code derives.
    explicit ArchiveKeys(const DerivedKeys& keys);
    // From a block of the data key then the manifest key; the caller keeps (and zeroes) its block.
    explicit ArchiveKeys(std::span<const std::uint8_t, 2 * key_size> block);

    std::span<const std::uint8_t, key_size> data_key() const { return data_key_.span(); }
    std::span<const std::uint8_t, key_size> manifest_key() const { return manifest_key_.span(); }

private:
    SecretBytes<key_size> data_key_;
    SecretBytes<key_size> manifest_key_;
};

}  // namespace zembra
