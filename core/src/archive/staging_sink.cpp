/*
 * Writes a whole buffer to a StagingSink, moving past each partial write and retrying a write that
 * reports Interrupted.
 */
#include "zembra/archive/staging_sink.hpp"

namespace zembra {

std::expected<void, IoError> staging_sink_write_all(StagingSink& sink, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        auto n = sink.write(bytes);
        if (!n) {
            if (n.error().kind == IoError::Kind::Interrupted) continue;
            return std::unexpected(std::move(n.error()));
        }
        // A sink that accepts no bytes would make the loop spin forever, so it becomes a WriteZero
        // error.
        if (*n == 0) return std::unexpected(IoError{IoError::Kind::WriteZero, "failed to write whole buffer"});
        bytes = bytes.subspan(*n);
    }
    return {};
}

}  // namespace zembra
