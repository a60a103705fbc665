/*
 * Fills the data key and the manifest key, either from derived keys or from one block that holds
 * the data key and then the manifest key.
 */
#include "zembra/archive/archive_keys.hpp"

#include <algorithm>

#include "archive/archive_format.hpp"

namespace zembra {

// Ties the public key size to the format's, so each copy fills its key exactly.
static_assert(ArchiveKeys::key_size == archive_format::key_size);

ArchiveKeys::ArchiveKeys(const DerivedKeys& keys) {
    std::ranges::copy(keys.data_key.span(), data_key_.data());
    std::ranges::copy(keys.manifest_key.span(), manifest_key_.data());
}

// The block's first key_size bytes become the data key, its last key_size the manifest key.
ArchiveKeys::ArchiveKeys(std::span<const std::uint8_t, 2 * key_size> block) {
    std::ranges::copy(block.first<key_size>(), data_key_.data());
    std::ranges::copy(block.last<key_size>(), manifest_key_.data());
}

}  // namespace zembra
