/*
 * Turns a PackError into a message chosen by its kind: I/O and JSON errors carry their detail, and
 * a non-directory carries its path text.
 */
#include "zembra/manifest/pack_error.hpp"

#include <fmt/format.h>

namespace zembra {

std::string PackError::display() const {
    switch (kind) {
        case Kind::Io: return fmt::format("io error: {}", io.display());
        case Kind::Json: return fmt::format("manifest json error: {}", text);
        case Kind::Cancelled: return "cancelled";
        case Kind::NotADirectory: return fmt::format("not a directory: {}", text);
    }
    // Reached only for a kind outside the listed cases, and gives an empty message.
    return {};
}

std::string describe_pack_error(const PackError& error) { return error.display(); }

}  // namespace zembra
