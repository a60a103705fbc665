/*
 * Reports whether a staging error is an Api client error with status 404 once any CleanupFailed
 * wrappers that carry an inner error are unwrapped.
 */
#include "zembra/backup/backup.hpp"

namespace zembra {

bool is_not_found(const StageError& error) {
    const StageError* e = &error;
    while (e->kind == StageError::Kind::CleanupFailed && e->inner) e = e->inner.get();
    return e->kind == StageError::Kind::Client && e->client.kind == ClientError::Kind::Api && e->client.status == 404;
}

}  // namespace zembra
