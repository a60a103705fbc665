/*
 * Uploads a local blob file in fixed-size numbered parts and keeps a ResumeRecord in the persisted
 * state, so a later call can continue an interrupted upload. upload_blob_resumable either accepts
 * a stored record through record_is_usable, which rereads and hashes every recorded part, or opens
 * a new session. run_pass reads each missing part into one shared buffer, uploads it and stores
 * the record again, then complete_with_pauses finishes the session with paced retries. Server
 * errors on a resumed session may drop the record and, when options.restart allows, start once
 * more on a fresh session. The record is dropped after success.
 */
#include "zembra/upload/upload.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "zembra/archive/blob_source.hpp"
#include "zembra/pending/pending.hpp"
#include "zembra/platform/files.hpp"
#include "zembra/text/text.hpp"
#include "zembra/text/time_text.hpp"

namespace zembra {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each factory sets kind and the one member that UploadError::display reads for that kind.
UploadError client_failure(ClientError e) {
    UploadError out;
    out.kind = UploadError::Kind::Client;
    out.client = std::move(e);
    return out;
}

UploadError io_failure(IoError e) {
    UploadError out;
    out.kind = UploadError::Kind::Io;
    out.io = std::move(e);
    return out;
}

UploadError state_failure(CoreError e) {
    UploadError out;
    out.kind = UploadError::Kind::State;
    out.state = std::move(e);
    return out;
}

UploadError blob_failure(std::string text) {
    UploadError out;
    out.kind = UploadError::Kind::Blob;
    out.blob = std::move(text);
    return out;
}

UploadError not_resumable() {
    UploadError out;
    out.kind = UploadError::Kind::NotResumable;
    return out;
}

// Parts are numbered from 1 and all are full except the last. With P = part_size_bytes and size 2P
// + 1 there are 3 parts, and part 3 starts at 2P with length 1.
std::uint64_t part_count(std::uint64_t size) { return size / part_size_bytes + (size % part_size_bytes != 0); }

std::uint64_t part_offset(std::uint64_t n) { return (n - 1) * part_size_bytes; }

// Expects 1 <= n <= part_count(size); the min cuts the last part off at size.
std::uint64_t part_len(std::uint64_t n, std::uint64_t size) {
    return std::min(size, n * part_size_bytes) - part_offset(n);
}

// A negative modification time is stored and compared as 0.
std::int64_t blob_time(const platform::FileInfo& status) { return std::max<std::int64_t>(status.modified, 0); }

// Whether the file is the blob the record's upload began with, by its length and time.
bool blob_as_recorded(const ResumeRecord& rec, const platform::FileInfo& status) {
    return status.size == rec.size && blob_time(status) == rec.blob_mtime;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    std::uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytes.data(), bytes.size());
    return hex_string(digest);
}

// Stores the record in place of the first of its id, or after the others.
std::expected<void, CoreError> store_record(const ResumeRecord& rec) {
    // Records are keyed by backup_id, and only the first match is replaced.
    return modify_state([&](State& state) {
        auto it = std::ranges::find(state.resume, rec.backup_id, &ResumeRecord::backup_id);
        if (it != state.resume.end()) {
            *it = rec;
        } else {
            state.resume.push_back(rec);
        }
        return true;
    });
}

std::expected<void, CoreError> drop_records(std::string_view id) {
    return modify_state([&](State& state) {
        remove_resume_records(state, id);
        return true;
    });
}

// What one upload call works on.
struct Upload {
    const ApiClient& client;
    const DerivedKeys& keys;
    ResumeKind kind;
    const std::filesystem::path& blob_path;
    std::uint64_t size;
    std::int64_t blob_time;
    const UploadOptions& options;
    LocalFileBlob& blob;
    // Upload holds references only and must not outlive the locals of upload_blob_resumable. Every
    // read overwrites buffer, so a part's hash must be taken before the next read_part.
    Bytes& buffer;  // the one part buffer

    // Reads exactly part n into the buffer; false when the blob ends early.
    std::expected<bool, IoError> read_part(std::uint64_t n) {
        // Resizing first makes the read ask for exactly this part's bytes and leaves buffer sized
        // for hashing and upload.
        buffer.resize(part_len(n, size));
        auto got = blob.read_range(part_offset(n), buffer);
        if (!got) return std::unexpected(std::move(got.error().io));
        // A short read is not an error here. Callers turn false into a blob failure or an unusable
        // record.
        return *got == buffer.size();
    }

    void report(std::uint64_t done) const {
        if (options.progress) options.progress(done);
    }
};

// Whether a stored record still describes this blob and a session that can take the missing parts. A blob whose
// length or time is no longer the record's has changed since: its recorded parts say nothing about it.
bool record_is_usable(Upload& up, const ResumeRecord& rec, const platform::FileInfo& status, std::int64_t now) {
    const auto started = parse_utc_seconds(rec.started);
    // A started time that cannot be parsed makes the record unusable, just like one older than
    // resume_max_age_seconds.
    const bool young_enough = started && now - *started <= resume_max_age_seconds;
    const std::uint64_t parts = part_count(up.size);
    // Field checks come first, so a stale record costs no reads. An empty upload_id or a gen of 0
    // is refused.
    if (rec.kind != up.kind || rec.size != up.size || !blob_as_recorded(rec, status) ||
        !same_path_components(rec.blob_path, up.blob_path) || rec.session.part_size != part_size_bytes ||
        rec.session.max_parts < parts || rec.parts.size() > parts || !young_enough || rec.session.upload_id.empty() ||
        rec.session.gen == 0) {
        return false;
    }
    for (std::size_t i = 0; i < rec.parts.size(); ++i) {
        // Recorded parts must run 1, 2, 3 and so on without gaps, because run_pass continues at
        // parts.size() + 1.
        if (rec.parts[i].n != i + 1 || rec.parts[i].etag.empty()) return false;
    }
    if (rec.part_sha256.size() != rec.parts.size()) return false;
    // Every recorded part is reread and hashed, which catches content that changed while length
    // and time stayed the same. The cost is reading the whole resumed prefix.
    for (std::size_t i = 0; i < rec.parts.size(); ++i) {
        auto whole = up.read_part(i + 1);
        if (!whole || !*whole || sha256_hex(up.buffer) != rec.part_sha256[i]) return false;
    }
    return true;
}

std::expected<ResumeRecord, UploadError> open_session(Upload& up, const platform::Clock& clock) {
    auto session = up.kind == ResumeKind::Create ? create_backup_session(up.client, up.keys, up.size)
                                                 : open_update_session(up.client, up.keys, up.size);
    if (!session) return std::unexpected(client_failure(std::move(session.error())));
    ResumeRecord rec;
    rec.backup_id = std::string(up.keys.id.view());
    rec.kind = up.kind;
    rec.session = std::move(*session);
    rec.size = up.size;
    rec.blob_path = up.blob_path;
    rec.blob_mtime = up.blob_time;
    rec.started = now_utc_string(clock);
    // The record is stored before any part is sent, so even a call that fails before its first
    // part leaves a session that can be resumed.
    if (auto stored = store_record(rec); !stored) return std::unexpected(state_failure(std::move(stored.error())));
    return rec;
}

// How a pass ended: completed, a server error (with whether it was the first part call of the pass), or a local
// failure that is returned as it is.
struct PassFailure {
    // local is meaningful only when server is empty.
    std::optional<ClientError> server;
    // Set only when upload_part fails before any part was accepted in this pass; completion
    // failures leave it false.
    bool first_part_call = false;
    UploadError local;
};

std::expected<CompleteInfo, PassFailure> complete_with_pauses(Upload& up, const ResumeRecord& rec) {
    // The pauses before the second, third and fourth call; each call also makes the client's own attempts.
    static constexpr std::chrono::milliseconds pauses[] = {
        std::chrono::milliseconds(500), std::chrono::milliseconds(1000), std::chrono::milliseconds(1500)};
    // Four calls at most. After call 0, 1 or 2 fails with a retryable error, the matching pause is
    // slept. A failure of call 3, or any non-retryable error, ends the pass.
    for (std::size_t call = 0;; ++call) {
        auto info = complete_upload(up.client, up.keys, rec.session, rec.parts);
        if (info) return std::move(*info);
        if (call == std::size(pauses) || !is_retryable(info.error())) {
            return std::unexpected(PassFailure{std::move(info.error()), false, {}});
        }
        up.client.sleep(pauses[call]);
    }
}

std::expected<CompleteInfo, PassFailure> run_pass(Upload& up, ResumeRecord& rec) {
    auto local = [](UploadError e) { return std::unexpected(PassFailure{std::nullopt, false, std::move(e)}); };
    const std::uint64_t total = part_count(up.size);
    std::uint64_t done = resumed_bytes(rec);
    up.report(done);
    bool accepted_in_pass = false;
    // The pass continues at the first unrecorded part. When all parts are already recorded it goes
    // straight to completion.
    for (std::uint64_t n = rec.parts.size() + 1; n <= total; ++n) {
        // The file is checked before every part, so a blob edited during the upload stops the pass
        // instead of mixing contents.
        auto status = platform::file_status(up.blob_path);
        if (!status) return local(blob_failure("blob file is missing"));
        if (status->size != up.size || blob_time(*status) != up.blob_time) {
            return local(blob_failure("blob changed while uploading"));
        }
        auto whole = up.read_part(n);
        if (!whole) return local(io_failure(std::move(whole.error())));
        if (!*whole) return local(blob_failure("blob ended before the declared size"));

        auto part = upload_part(up.client, up.keys, rec.session.upload_id, static_cast<std::uint32_t>(n), up.buffer);
        if (!part) return std::unexpected(PassFailure{std::move(part.error()), !accepted_in_pass, {}});
        accepted_in_pass = true;
        rec.parts.push_back(std::move(*part));
        rec.part_sha256.push_back(sha256_hex(up.buffer));
        // Saving after each accepted part means an interruption loses at most the part in flight.
        if (auto stored = store_record(rec); !stored) return local(state_failure(std::move(stored.error())));
        done += up.buffer.size();
        up.report(done);
    }
    return complete_with_pauses(up, rec);
}

// Only API errors match; transport failures never count as a vanished session.
bool session_gone(const ClientError& e) {
    return e.kind == ClientError::Kind::Api && (e.status == 404 || e.code == "not_found" || e.code == "upload_state");
}

bool upstream_failed(const ClientError& e) {
    return e.kind == ClientError::Kind::Api && (e.status == 502 || e.code == "upstream_error");
}

}  // namespace

// Counts full parts, capped at size because the last part can be short. Three recorded parts on a
// blob of 2P + 1 bytes give 2P + 1.
std::uint64_t resumed_bytes(const ResumeRecord& record) {
    return std::min(record.size, record.parts.size() * part_size_bytes);
}

bool resume_blob_unchanged(const ResumeRecord& record) {
    const auto status = platform::file_status(record.blob_path);
    // False also when the file cannot be examined.
    return status && blob_as_recorded(record, *status);
}

std::string UploadError::display() const {
    switch (kind) {
        case Kind::Client: return client.display();
        case Kind::Io: return fmt::format("io error: {}", io.display());
        case Kind::State: return fmt::format("state error: {}", state.display());
        case Kind::Blob: return fmt::format("blob problem: {}", blob);
        case Kind::NotResumable: return "the interrupted upload can no longer be resumed";
    }
    // Reached only for a kind value outside the enumeration.
    return {};
}

std::expected<CompleteInfo, UploadError> upload_blob_resumable(const ApiClient& client, const DerivedKeys& keys,
                                                               ResumeKind kind, const std::filesystem::path& blob_path,
                                                               std::uint64_t size, const UploadOptions& options,
                                                               const platform::Clock& clock) {
    // Rejected before the file or the state is touched.
    if (size == 0) return std::unexpected(client_failure(ClientError::protocol("size must be positive")));
    auto status = platform::file_status(blob_path);
    if (!status) return std::unexpected(blob_failure("blob file is missing"));
    auto blob = LocalFileBlob::open(blob_path);
    if (!blob) return std::unexpected(io_failure(std::move(blob.error())));
    auto state = load_state();
    if (!state) return std::unexpected(state_failure(std::move(state.error())));
    const std::string_view id = keys.id.view();
    std::optional<ResumeRecord> stored;
    if (const ResumeRecord* found = find_resume_record(*state, id)) stored = *found;

    Bytes buffer;
    Upload up{client, keys, kind, blob_path, size, blob_time(*status), options, *blob, buffer};

    std::optional<ResumeRecord> rec;
    bool resumed = false;
    if (stored) {
        // A clock reading before 1970 counts as 1970 in the age check.
        if (record_is_usable(up, *stored, *status, std::max<std::int64_t>(clock.unix_seconds(), 0))) {
            rec = std::move(stored);
            resumed = true;
        } else {
            // An unusable record is dropped before anything else, so it cannot block later calls.
            // Without restart the call ends with NotResumable.
            if (auto dropped = drop_records(id); !dropped) return std::unexpected(state_failure(dropped.error()));
            if (!options.restart) return std::unexpected(not_resumable());
        }
    }
    // Only after the record was judged: a blob changed under its record makes the record unusable first, so that
    // it cannot keep failing every later call.
    if (status->size != size) return std::unexpected(blob_failure("blob length differs from the declared size"));
    if (!rec) {
        auto opened = open_session(up, clock);
        if (!opened) return std::unexpected(std::move(opened.error()));
        rec = std::move(*opened);
    }

    // At most two passes run. After a restart, resumed is false, so any server error from the
    // fresh session is returned at once.
    for (;;) {
        auto info = run_pass(up, *rec);
        if (info) {
            (void)drop_records(id);
            return std::move(*info);
        }
        PassFailure& failure = info.error();
        if (!failure.server) return std::unexpected(std::move(failure.local));
        ClientError& e = *failure.server;
        if (!resumed) return std::unexpected(client_failure(std::move(e)));
        const bool gone = session_gone(e);
        // Starting over needs options.restart and either a vanished session or an upstream failure
        // before this pass accepted any part. Other errors on a resumed session are returned as
        // they are.
        const bool start_over = options.restart && (gone || (failure.first_part_call && upstream_failed(e)));
        if (!gone && !start_over) return std::unexpected(client_failure(std::move(e)));
        if (auto dropped = drop_records(id); !dropped) return std::unexpected(state_failure(dropped.error()));
        // A vanished session without restart leaves the record dropped and reports NotResumable.
        if (!start_over) return std::unexpected(not_resumable());
        auto opened = open_session(up, clock);
        if (!opened) return std::unexpected(std::move(opened.error()));
        rec = std::move(*opened);
        resumed = false;
    }
}

}  // namespace zembra
