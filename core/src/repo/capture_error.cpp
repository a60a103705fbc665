/*
 * Turns a capture error into a message. The four kinds that carry a detail prefix it with a label;
 * the other three give a fixed sentence. The final empty return handles a value outside the enum.
 */
#include "zembra/repo/capture_error.hpp"

namespace zembra {

std::string CaptureError::display() const {
    switch (kind) {
        case Kind::Git: return "git: " + detail;
        case Kind::Io: return "io error: " + detail;
        case Kind::Json: return "json error: " + detail;
        case Kind::Pack: return "pack error: " + detail;
        case Kind::DubiousOwnership: return "git refuses this repository (dubious ownership)";
        case Kind::OutputTooLarge: return "git output is too large";
        case Kind::Cancelled: return "cancelled";
    }
    return {};
}

}  // namespace zembra
