#pragma once

#include <memory>
#include <string>

#include "zembra/archive/stream_error.hpp"
#include "zembra/client/client.hpp"
#include "zembra/io/io_error.hpp"

namespace zembra {

// The error of staging a stored backup for restore. display() is the whole message; callers put their context first.
struct StageError {
    enum class Kind {
        Client,           // client: a server read failed (a missing backup is Api with status 404)
        Stream,           // stream: the archive container is unreadable, forged or inconsistent
        Io,               // io: of the operating system or of the staging sink
        ManifestJson,     // text: the JSON reader's error
        InvalidManifest,  // text
        UnsafePath,       // item, path, reason
        CollidingPaths,   // item, path, reason (the detail)
        ChangedTwice,     // the stored backup was replaced during both reads
        CleanupFailed,    // inner, text (the staging folder), io (the removal's error)
    };

    Kind kind = Kind::Io;
    ClientError client;
    StreamError stream;
    IoError io;
    std::string text;
    std::string item;
    std::string path;
    std::string reason;
    std::shared_ptr<const StageError> inner;
    // The caller's cancel had already been raised when the failure arose (as the staging's `cancelled` told then):
    // the failure may be the cancel's doing. A failed clean-up keeps its inner failure's value.
    bool after_cancel = false;

    static StageError from_client(ClientError e) {
        StageError err(Kind::Client);
        err.client = std::move(e);
        return err;
    }
    static StageError from_stream(StreamError e) {
        StageError err(Kind::Stream);
        err.stream = std::move(e);
        return err;
    }
    static StageError from_io(IoError e) {
        StageError err(Kind::Io);
        err.io = std::move(e);
        return err;
    }
    static StageError manifest_json(std::string t) { return with_text(Kind::ManifestJson, std::move(t)); }
    static StageError invalid_manifest(std::string t) { return with_text(Kind::InvalidManifest, std::move(t)); }
    static StageError unsafe_path(std::string item, std::string path, std::string reason) {
        return with_path(Kind::UnsafePath, std::move(item), std::move(path), std::move(reason));
    }
    static StageError colliding_paths(std::string item, std::string path, std::string detail) {
        return with_path(Kind::CollidingPaths, std::move(item), std::move(path), std::move(detail));
    }
    static StageError changed_twice() { return StageError(Kind::ChangedTwice); }
    static StageError cleanup_failed(StageError inner, std::string staging_dir, IoError removal) {
        StageError err(Kind::CleanupFailed);
        err.after_cancel = inner.after_cancel;
        err.inner = std::make_shared<const StageError>(std::move(inner));
        err.text = std::move(staging_dir);
        err.io = std::move(removal);
        return err;
    }

    std::string display() const;

private:
    explicit StageError(Kind k) : kind(k) {}
    static StageError with_text(Kind k, std::string t) {
        StageError err(k);
        err.text = std::move(t);
        return err;
    }
    static StageError with_path(Kind k, std::string item, std::string path, std::string reason) {
        StageError err(k);
        err.item = std::move(item);
        err.path = std::move(path);
        err.reason = std::move(reason);
        return err;
    }
};

// Whether a failed staging means that no backup exists for the code: the server answered 404, seen through any
// number of failed clean-ups wrapped around it.
bool is_not_found(const StageError& error);

}  // namespace zembra
