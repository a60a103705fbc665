// The stored archive as a restore reads it: header, trailer and sealed manifest, the manifest record and its
// staging checks, then the data stream into a real staging folder. The custom mutator opens an input sealed under
// the fixed keys, mutates its manifest JSON or its data plaintext and seals it again, so that the fuzzer reaches
// what lies behind the authentication; raw byte mutations cover the container itself.
#include <cstddef>
#include <cstdint>
#include <random>

#include "support/fuzz_support.hpp"
#include "zembra/archive/archive_reader.hpp"
#include "zembra/manifest/manifest_json.hpp"
#include "zembra/restore/manifest_validation.hpp"

using namespace zembra;

namespace {

// Plaintext kept by the mutator; archives in the corpus are small.
constexpr std::size_t max_plain = 1 << 20;

}  // namespace

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
    std::minstd_rand random(seed);
    const unsigned choice = random() % 8;
    if (choice == 0) return LLVMFuzzerMutate(data, size, max_size);

    auto opened = fuzz::open_archive({data, size}, max_plain);
    if (!opened) {
        // Not a sealed archive: take the input as manifest JSON of an archive without data, now and then.
        if (choice != 1) return LLVMFuzzerMutate(data, size, max_size);
        opened = fuzz::OpenedInput{{}, std::string(fuzz::as_text(data, size))};
    }
    std::string json = std::move(opened->manifest_json);
    fuzz::Bytes plain = std::move(opened->data);
    const std::size_t room = std::max<std::size_t>(max_size, 64);
    if (choice <= 5) {
        const std::size_t used = json.size();
        json.resize(used + room);
        json.resize(LLVMFuzzerMutate(reinterpret_cast<std::uint8_t*>(json.data()), used, json.size()));
    } else {
        const std::size_t used = plain.size();
        plain.resize(used + room);
        plain.resize(LLVMFuzzerMutate(plain.data(), used, plain.size()));
    }
    const fuzz::Bytes sealed = fuzz::seal_archive(plain, json);
    if (sealed.empty() || sealed.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
    std::copy(sealed.begin(), sealed.end(), data);
    return sealed.size();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputBlob blob({data, size});
    auto reader = ArchiveReader::open(blob, fuzz::fixed_keys());
    if (!reader) return 0;
    auto manifest = read_manifest_json(reader->manifest_json());
    if (!manifest) return 0;
    auto validation = validate_manifest_for_staging(*manifest, reader->opened().data_chunks);
    if (!validation) return 0;

    fuzz::stage_and_check(*manifest, *validation, [&](StagingSink& sink) {
        return reader->read_data(manifest->archive_len, sink).has_value();
    });
    return 0;
}
