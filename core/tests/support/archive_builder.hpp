#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/memory_io.hpp"

namespace zembra::test {

// Fixed key block (data_key then manifest_key) for tests; seed varies the bytes.
std::array<std::uint8_t, 64> test_keys(std::uint8_t seed = 1);

// Random bytes (incompressible), deterministic per seed.
Bytes random_bytes(std::size_t n, std::uint32_t seed = 7);

// One zstd frame of the bytes, level 3 with the content checksum.
Bytes zstd_frame(const Bytes& plain);

// Builds a container by hand, as a writer holding the keys could: data_chunks are the plaintexts of the data
// chunks in order (the last is sealed as final only when last_is_final), trailer_count is the data chunk count
// written into the trailer and the manifest's associated data, manifest_json the manifest's bytes. junk is
// appended to the data stream unsealed.
Bytes build_archive(const std::array<std::uint8_t, 64>& keys, const std::vector<Bytes>& data_chunks, bool last_is_final,
                    std::uint32_t trailer_count, const std::string& manifest_json, const Bytes& junk = {});

// Cuts bytes into pieces of 1 MiB, the last one holding the rest.
std::vector<Bytes> cut_chunks(const Bytes& bytes);

}  // namespace zembra::test
