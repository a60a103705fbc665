/*
 * Turns a StageError into its message text, and tells whether an error, through any wrapping
 * cleanup failures, was a 404 from the API.
 */
#include "zembra/restore/stage_error.hpp"

#include <fmt/format.h>

#include "zembra/restore/path_rules.hpp"

namespace zembra {

std::string StageError::display() const {
    switch (kind) {
        case Kind::Client: return client.display();
        case Kind::Stream: return stream.display();
        case Kind::Io: return fmt::format("io error: {}", io.display());
        case Kind::ManifestJson: return fmt::format("manifest is not valid JSON for this version: {}", text);
        case Kind::InvalidManifest: return fmt::format("invalid manifest: {}", text);
        case Kind::UnsafePath: return fmt::format("unsafe path in item {}: {}: {}", item, quoted_form(path), reason);
        case Kind::CollidingPaths:
            return fmt::format("colliding paths in item {}: {}: {}", item, quoted_form(path), reason);
        case Kind::ChangedTwice: return "the backup changed twice while it was being downloaded";
        case Kind::CleanupFailed:
            // The failure that caused the cleanup comes first, followed by the staging directory
            // held in text and the removal error.
            return fmt::format("{}; additionally the staging directory {} could not be removed: {}",
                               inner ? inner->display() : std::string(), text, io.display());
    }
    return {};
}

bool is_not_found(const StageError& error) {
    const StageError* e = &error;
    while (e->kind == StageError::Kind::CleanupFailed && e->inner) e = e->inner.get();
    return e->kind == StageError::Kind::Client && e->client.kind == ClientError::Kind::Api && e->client.status == 404;
}

}  // namespace zembra
