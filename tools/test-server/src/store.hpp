#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zembra::test_server {

// One reply of the API: a status and a body (JSON for everything but a read), with the ETag and
// Content-Range a read carries.
struct StoreReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::optional<std::string> etag;
    std::optional<std::string> content_range;
};

// The backups and upload sessions of the server, kept on disk under one root folder so that a restart loses
// nothing: a completed upload is one blob file beside its metadata, and parts stay on disk until completion.
// Every method is safe to call from several threads.
class BackupStore {
public:
    static constexpr std::uint64_t max_parts = 10000;
    static constexpr std::uint64_t max_part_size = 64ull << 20;

    explicit BackupStore(std::filesystem::path root);

    StoreReply create(std::string_view body);
    StoreReply update(std::string_view id, std::string_view authorization, std::string_view body);
    StoreReply put_part(std::string_view id, std::string_view authorization,
                        const std::optional<std::string>& upload_id, std::string_view part_number,
                        std::string_view bytes);
    StoreReply complete(std::string_view id, std::string_view authorization, std::string_view body);
    StoreReply meta(std::string_view id);
    StoreReply touch(std::string_view id, std::string_view authorization);
    StoreReply remove(std::string_view id, std::string_view authorization);
    // A read of the stored bytes: the whole object without a Range, else the one range asked for.
    StoreReply read(std::string_view id, const std::optional<std::string>& range);

    std::optional<std::string> stored_bytes(std::string_view id);
    std::optional<std::string> stored_etag(std::string_view id);
    // Gives the stored version of the backup a new ETag, as a concurrent update would.
    void renew_etag(std::string_view id);
    // Stores bytes as a new completed version of the backup (its first, when it does not exist yet).
    void put_backup(std::string_view id, std::string_view verifier_hex, std::string_view bytes);

private:
    struct Backup {
        std::uint64_t size = 0;
        std::string created;
        std::string updated;
        std::string last_used;
        std::uint64_t gen = 0;
        std::string verifier;
        std::string etag;
        std::string blob;  // file name inside the backup's folder
    };
    enum class SessionState { Open, Superseded, Finished };
    struct Session {
        std::string id;
        bool update = false;
        std::uint64_t gen = 0;
        std::uint64_t part_size = 0;
        std::uint64_t size = 0;
        std::string verifier;
        SessionState state = SessionState::Open;
    };

    void load();
    void save_backup(const std::string& id, const Backup& b);
    void save_session(const std::string& upload_id, const Session& s);
    std::filesystem::path backup_dir(std::string_view id) const;
    std::filesystem::path session_dir(std::string_view upload_id) const;
    std::string open_session(const std::string& id, Session s);
    void remove_parts(const std::string& upload_id);
    // The open session of that upload id for the backup, when the token fits; else nullptr and the refusal.
    Session* open_session_of(const std::string& upload_id, std::string_view id, std::string_view authorization,
                             StoreReply& refused);
    void store_version(const std::string& id, std::string_view verifier, std::uint64_t gen,
                       const std::filesystem::path& assembled, std::uint64_t size);

    std::filesystem::path root_;
    std::mutex mu_;
    std::map<std::string, Backup, std::less<>> backups_;
    std::map<std::string, Session, std::less<>> sessions_;
};

// Whether the text is a backup id the server accepts: 1 to 64 ASCII letters and digits.
bool is_valid_backup_id(std::string_view id);

// The current UTC time as the API writes it, for example 2024-05-01T12:00:00Z.
std::string now_utc_text();

}  // namespace zembra::test_server
