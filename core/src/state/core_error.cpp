/*
 * Renders a CoreError as display text, prefixing every kind except a plain message.
 */
#include "zembra/state/core_error.hpp"

#include <fmt/format.h>

namespace zembra {

std::string CoreError::display() const {
    switch (kind) {
        case Kind::Message: return text;
        case Kind::Io: return fmt::format("io error: {}", io.display());
        case Kind::NotImplemented: return fmt::format("not implemented: {}", text);
        case Kind::Lock: return fmt::format("cannot lock the local state: {}", text);
    }
    return {};
}

}  // namespace zembra
