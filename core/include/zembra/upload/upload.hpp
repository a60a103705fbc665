#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "zembra/client/client.hpp"
#include "zembra/io/io_error.hpp"
#include "zembra/keys/keys.hpp"
#include "zembra/platform/clock.hpp"
#include "zembra/state/core_error.hpp"
#include "zembra/state/state.hpp"

namespace zembra {

// A stored session can be resumed for this many seconds after it was opened.
inline constexpr std::int64_t resume_max_age_seconds = 518400;

struct UploadOptions {
    // Told the number of blob bytes the server has accepted so far. It may end the upload by throwing; the
    // exception passes through, and every part accepted before is already in the state file.
    std::function<void(std::uint64_t)> progress;
    // Whether a stored session that can no longer be used may be given up for a new one.
    bool restart = false;
};

struct UploadError {
    enum class Kind {
        Client,        // client: a server call failed (the create call's "exists" refusal among them)
        Io,            // io: reading the blob failed
        State,         // state: loading or saving the local state failed
        Blob,          // blob: one of the fixed texts below
        NotResumable,  // the stored session cannot be continued and its record was dropped; the server may still
                       // hold the upload whole, for a completion that went through unheard closes the session too
    };

    Kind kind = Kind::Client;
    ClientError client;
    IoError io;
    CoreError state;
    std::string blob;  // "blob file is missing", "blob length differs from the declared size",
                       // "blob changed while uploading" or "blob ended before the declared size"

    // The client's own text, "io error: {}", "state error: {}", "blob problem: {}" or
    // "the interrupted upload can no longer be resumed".
    std::string display() const;
};

// The bytes of the record's accepted parts (at most its size): where its resumed upload starts.
std::uint64_t resumed_bytes(const ResumeRecord& record);

// Whether the record's blob is still the file its upload began with: there, with the recorded length and time.
bool resume_blob_unchanged(const ResumeRecord& record);

// Sends the blob (size bytes) to the server in 8 MiB parts under the code of keys and completes it, as a new
// backup (Create) or a new version (Update). A resume record of the code is written after every accepted part and
// dropped on success; a later call resumes it when the blob is unchanged (its length and time as recorded), the
// session at most six days old and every recorded part still hashes the same. A record that no longer fits is
// dropped; an update then ends as NotResumable, a new backup opens a new session. Runs on the calling thread; the
// caller holds the code's lock. The pauses between completion attempts are slept through the client's sleeper; an
// exception of the client's interrupt passes through as one of the progress callback does.
std::expected<CompleteInfo, UploadError> upload_blob_resumable(const ApiClient& client, const DerivedKeys& keys,
                                                               ResumeKind kind, const std::filesystem::path& blob,
                                                               std::uint64_t size, const UploadOptions& options,
                                                               const platform::Clock& clock = platform::system_clock());

}  // namespace zembra
