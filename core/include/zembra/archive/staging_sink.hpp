#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "zembra/io/io_error.hpp"

namespace zembra {

// Where the archive reader puts the decrypted data stream: in order, only authenticated bytes, never after an
// error. The restore staging implements it over the staged files.
class StagingSink {
public:
    virtual ~StagingSink() = default;
    // Takes bytes from the front of the run and says how many; 0 means it can take none of a non-empty run.
    // An error of kind Interrupted may simply be repeated.
    virtual std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) = 0;
    // Room where the next bytes of the stream may be put in place: handing write() exactly a run from its front next
    // spares the sink a copy of them. Empty (the default) when the sink has none to lend.
    virtual std::span<std::uint8_t> room() { return {}; }

protected:
    StagingSink() = default;
    StagingSink(const StagingSink&) = default;
    StagingSink& operator=(const StagingSink&) = default;
};

// Writes the whole run into the sink: interrupted writes are repeated, a write that takes nothing fails with
// "failed to write whole buffer", any other failure is the sink's own error.
std::expected<void, IoError> staging_sink_write_all(StagingSink& sink, std::span<const std::uint8_t> bytes);

}  // namespace zembra
