/*
 * Keeps backups and their upload sessions in two maps that are mirrored on disk. root/backups/<id>
 * holds meta.json and the current blob, and root/uploads/<upload id> holds session.json and the
 * part-N files. A write goes through create or update, which opens a session and supersedes older
 * open ones, then put_part for each part, then complete. complete checks the listed parts,
 * concatenates them into an assembled file and passes it to store_version, which makes it the new
 * blob. Public methods take mu_ before touching the maps, and the constructor reloads both maps
 * from disk.
 */
#include "store.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <ctime>
#include <fstream>
#include <stdexcept>

#include "crypto.hpp"

namespace zembra::test_server {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Packs a status and a JSON body; the other reply fields keep the StoreReply defaults.
StoreReply json_reply(int status, std::string body) {
    StoreReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

StoreReply error_reply(int status, std::string_view code, std::string_view message) {
    ordered_json body;
    body["error"] = code;
    body["message"] = message;
    return json_reply(status, body.dump());
}

StoreReply invalid_id() { return error_reply(400, "invalid_id", "backup id must be 1 to 64 ASCII letters or digits"); }
StoreReply not_found() { return error_reply(404, "not_found", "no such backup"); }
StoreReply unauthorized() { return error_reply(401, "unauthorized", "missing or wrong bearer token"); }
StoreReply bad_request(std::string_view message) { return error_reply(400, "bad_request", message); }

// A 204 carries no body, so the default content type is cleared too.
StoreReply no_content() {
    StoreReply r = json_reply(204, "");
    r.content_type.clear();
    return r;
}

std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes to a sibling .tmp file and renames it over the target, so an interrupted write leaves the
// old file in place rather than a partial one; a failed write throws before the rename.
void write_whole(const fs::path& path, std::string_view bytes) {
    fs::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, path);
}

// Reads a non-negative integer member; nullopt when it is missing or of another kind.
std::optional<std::uint64_t> unsigned_member(const json& obj, const char* key) {
    auto it = obj.find(key);
    // nlohmann stores non-negative integers as unsigned, so negative numbers, fractions and
    // strings all give nullopt.
    if (it == obj.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

std::optional<std::string> string_member(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Parsing with exceptions off yields a discarded value for malformed text; arrays and scalars are
// refused as well.
std::optional<json> parse_object(std::string_view body) {
    json j = json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}

// Returns true for the empty string; create checks separately that the length is 64.
bool is_lower_hex(std::string_view s) {
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The header must be "Bearer " followed by unpadded base64url of exactly 32 bytes, for example a
// 43-character token (258 bits, which is 32 bytes plus 2 zero bits). The stored verifier is the
// lowercase hex SHA-256 of those raw bytes, and the two are compared without early exit.
bool authorized(std::string_view header, std::string_view verifier) {
    constexpr std::string_view scheme = "Bearer ";
    if (!header.starts_with(scheme)) return false;
    auto token = base64url_decode(header.substr(scheme.size()));
    if (!token || token->size() != 32) return false;
    return equal_in_constant_time(sha256_hex(*token), verifier);
}

// Only plain digits are accepted: empty text, signs, spaces, trailing characters and values above
// 2^64-1 all give nullopt.
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
    std::uint64_t v = 0;
    if (text.empty()) return std::nullopt;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || p != text.data() + text.size()) return std::nullopt;
    return v;
}

// The quoted first 32 hex digits of the part's SHA-256. complete recomputes it from the stored
// part and compares it with the etag the client sends back.
std::string part_etag(std::string_view bytes) { return "\"" + sha256_hex(bytes).substr(0, 32) + "\""; }

// Ceiling division: a size of 10 with a part size of 4 needs 3 parts. Callers pass a non-zero part
// size, which check_sizes ensures.
std::uint64_t parts_for(std::uint64_t size, std::uint64_t part_size) { return (size + part_size - 1) / part_size; }

// The refusal of a session's part size and total size, or nothing when both are acceptable.
std::optional<StoreReply> check_sizes(std::optional<std::uint64_t> part_size, std::optional<std::uint64_t> size) {
    // The order decides which error wins: a bad part size is reported before a bad total. 413 is
    // returned only when both sizes are usable but need more than max_parts parts.
    if (!part_size || *part_size == 0 || *part_size > BackupStore::max_part_size) return bad_request("bad partSize");
    if (!size || *size == 0) return bad_request("size must be positive");
    if (parts_for(*size, *part_size) > BackupStore::max_parts)
        return error_reply(413, "too_large", "backup is too large");
    return std::nullopt;
}

// The reply to create and update; the client needs the upload id and generation for put_part and
// complete.
ordered_json session_reply(const std::string& upload_id, std::uint64_t gen, std::uint64_t part_size) {
    ordered_json j;
    j["uploadId"] = upload_id;
    j["gen"] = gen;
    j["partSize"] = part_size;
    j["maxParts"] = BackupStore::max_parts;
    return j;
}

// The byte range [start, end] a Range header asks for: `whole` when the header is to be ignored (the whole object
// is sent), and start > end when no byte of the object is in the range.
struct WantedRange {
    bool whole = true;
    std::uint64_t start = 1;
    std::uint64_t end = 0;
};
// Only a single range in the bytes unit is honoured; comma lists and malformed text are ignored,
// and the whole object is sent. With a total of 100: "bytes=-30" gives 70-99, "bytes=-0" gives
// none, "bytes=10-" gives 10-99, "bytes=10-500" is clamped to 10-99, "bytes=50-20" is ignored, and
// "bytes=100-" gives none.
WantedRange parse_range(std::string_view header, std::uint64_t total) {
    constexpr std::string_view unit = "bytes=";
    WantedRange whole;
    WantedRange none{false, 1, 0};
    if (!header.starts_with(unit)) return whole;
    std::string_view range = header.substr(unit.size());
    if (range.find(',') != std::string_view::npos) return whole;
    auto dash = range.find('-');
    if (dash == std::string_view::npos) return whole;
    std::string_view first = range.substr(0, dash);
    std::string_view last = range.substr(dash + 1);
    if (first.empty()) {
        auto suffix = parse_decimal(last);
        if (!suffix) return whole;
        if (*suffix == 0) return none;
        // A suffix at least as long as the object selects all of it, starting from byte 0.
        return WantedRange{false, *suffix >= total ? 0 : total - *suffix, total - 1};
    }
    auto start = parse_decimal(first);
    if (!start) return whole;
    std::uint64_t end = total - 1;
    if (!last.empty()) {
        auto e = parse_decimal(last);
        if (!e || *e < *start) return whole;
        end = std::min(*e, total - 1);
    }
    // This is checked after the end is computed, so a start past the object gives none even when
    // an end was given.
    if (*start >= total) return none;
    return WantedRange{false, *start, end};
}

// Throws if the file holds fewer than offset plus len bytes.
std::string read_slice(const fs::path& path, std::uint64_t offset, std::uint64_t len) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    in.seekg(static_cast<std::streamoff>(offset));
    std::string out(len, '\0');
    in.read(out.data(), static_cast<std::streamsize>(len));
    if (static_cast<std::uint64_t>(in.gcount()) != len) throw std::runtime_error("short read of " + path.string());
    return out;
}

}  // namespace

// The id is limited to ASCII letters and digits, so it can be joined under root as one directory
// name with no separator or dot.
bool is_valid_backup_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!ok) return false;
    }
    return true;
}

// Formats UTC time to the second in ISO 8601 form with a trailing Z; gmtime_r writes into the
// local tm instead of shared static storage.
std::string now_utc_text() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Both directories are created first, so load can iterate them even on a fresh root.
BackupStore::BackupStore(fs::path root) : root_(std::move(root)) {
    fs::create_directories(root_ / "backups");
    fs::create_directories(root_ / "uploads");
    load();
}

fs::path BackupStore::backup_dir(std::string_view id) const { return root_ / "backups" / std::string(id); }
fs::path BackupStore::session_dir(std::string_view upload_id) const {
    return root_ / "uploads" / std::string(upload_id);
}

// Directories without meta.json or session.json are skipped. Malformed JSON or a missing key
// throws out of the constructor. The map key is the directory name, and the session state is read
// back from its stored integer.
void BackupStore::load() {
    for (const auto& entry : fs::directory_iterator(root_ / "backups")) {
        fs::path meta = entry.path() / "meta.json";
        if (!fs::exists(meta)) continue;
        json j = json::parse(read_whole(meta));
        Backup b{j.at("size"), j.at("created"),  j.at("updated"), j.at("last_used"),
                 j.at("gen"),  j.at("verifier"), j.at("etag"),    j.at("blob")};
        backups_[entry.path().filename().string()] = std::move(b);
    }
    for (const auto& entry : fs::directory_iterator(root_ / "uploads")) {
        fs::path file = entry.path() / "session.json";
        if (!fs::exists(file)) continue;
        json j = json::parse(read_whole(file));
        Session s{j.at("id"),
                  j.at("update"),
                  j.at("gen"),
                  j.at("partSize"),
                  j.at("size"),
                  j.at("verifier"),
                  static_cast<SessionState>(j.at("state").get<int>())};
        sessions_[entry.path().filename().string()] = std::move(s);
    }
}

// The backup directory must already exist; store_version creates it.
void BackupStore::save_backup(const std::string& id, const Backup& b) {
    ordered_json j{{"size", b.size}, {"created", b.created},   {"updated", b.updated}, {"last_used", b.last_used},
                   {"gen", b.gen},   {"verifier", b.verifier}, {"etag", b.etag},       {"blob", b.blob}};
    write_whole(backup_dir(id) / "meta.json", j.dump());
}

void BackupStore::save_session(const std::string& upload_id, const Session& s) {
    ordered_json j{{"id", s.id},
                   {"update", s.update},
                   {"gen", s.gen},
                   {"partSize", s.part_size},
                   {"size", s.size},
                   {"verifier", s.verifier},
                   {"state", static_cast<int>(s.state)}};
    // A new upload id has no directory yet, so it is created before the first save.
    fs::create_directories(session_dir(upload_id));
    write_whole(session_dir(upload_id) / "session.json", j.dump());
}

// Removes every file except session.json, including a leftover assembled file. Errors are
// collected in ec rather than thrown, so a missing directory is not a failure.
void BackupStore::remove_parts(const std::string& upload_id) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(session_dir(upload_id), ec)) {
        if (e.path().filename() != "session.json") fs::remove(e.path(), ec);
    }
}

// Finds a session that may still take parts or be completed. Refusals come in this order: 404 for
// an unknown upload id or one that belongs to another backup, 401 for a wrong token, and 409 once
// the session is no longer Open. refused is set only when nullptr is returned.
BackupStore::Session* BackupStore::open_session_of(const std::string& upload_id, std::string_view id,
                                                   std::string_view authorization, StoreReply& refused) {
    auto it = sessions_.find(upload_id);
    if (it == sessions_.end() || it->second.id != id) {
        refused = error_reply(404, "not_found", "no such upload");
        return nullptr;
    }
    if (!authorized(authorization, it->second.verifier)) {
        refused = unauthorized();
        return nullptr;
    }
    if (it->second.state != SessionState::Open) {
        refused = error_reply(409, "upload_state", "upload session is no longer open");
        return nullptr;
    }
    return &it->second;
}

// Opens a session and supersedes every earlier open session of the same backup.
std::string BackupStore::open_session(const std::string& id, Session s) {
    // The new session is not in the map yet, so only earlier ones are superseded. Their state is
    // saved and their parts are deleted, which leaves only the newest session able to complete.
    for (auto& [other_id, other] : sessions_) {
        if (other.id == id && other.state == SessionState::Open) {
            other.state = SessionState::Superseded;
            save_session(other_id, other);
            remove_parts(other_id);
        }
    }
    // The upload id is "up" followed by 32 random hex digits, made from 16 random bytes.
    std::string upload_id = "up" + random_hex(16);
    save_session(upload_id, s);
    sessions_[upload_id] = std::move(s);
    return upload_id;
}

StoreReply BackupStore::create(std::string_view body) {
    auto j = parse_object(body);
    if (!j) return bad_request("body must be a JSON object");
    auto id = string_member(*j, "id");
    auto part_size = unsigned_member(*j, "partSize");
    auto size = unsigned_member(*j, "size");
    auto verifier = string_member(*j, "verifier");
    if (!id) return bad_request("id is required");
    if (!is_valid_backup_id(*id)) return invalid_id();
    // The verifier must have the form of a lowercase hex SHA-256, since authorized compares it
    // with sha256_hex output.
    if (!verifier || verifier->size() != 64 || !is_lower_hex(*verifier)) return bad_request("bad verifier");
    if (auto refused = check_sizes(part_size, size)) return *refused;

    std::lock_guard lock(mu_);
    // This is checked under the lock, but another create session for the same id could finish
    // first, so complete checks again.
    if (backups_.contains(*id)) return error_reply(409, "exists", "a backup with this id already exists");
    // A new backup starts at generation 1 and is recorded as a create session, with update set to
    // false.
    std::string upload_id = open_session(*id, Session{*id, false, 1, *part_size, *size, *verifier});
    return json_reply(201, session_reply(upload_id, 1, *part_size).dump());
}

StoreReply BackupStore::update(std::string_view id, std::string_view authorization, std::string_view body) {
    if (!is_valid_backup_id(id)) return invalid_id();
    auto j = parse_object(body);
    if (!j) return bad_request("body must be a JSON object");
    auto part_size = unsigned_member(*j, "partSize");
    auto size = unsigned_member(*j, "size");
    if (auto refused = check_sizes(part_size, size)) return *refused;

    std::lock_guard lock(mu_);
    auto it = backups_.find(id);
    if (it == backups_.end()) return not_found();
    // An update is authorized against the stored verifier and keeps it. The session's generation
    // is one past the stored one, so a stored gen of 3 gives a session gen of 4.
    if (!authorized(authorization, it->second.verifier)) return unauthorized();
    std::uint64_t gen = it->second.gen + 1;
    std::string upload_id =
        open_session(std::string(id), Session{std::string(id), true, gen, *part_size, *size, it->second.verifier});
    return json_reply(201, session_reply(upload_id, gen, *part_size).dump());
}

StoreReply BackupStore::put_part(std::string_view id, std::string_view authorization,
                                 const std::optional<std::string>& upload_id, std::string_view part_number,
                                 std::string_view bytes) {
    if (!is_valid_backup_id(id)) return invalid_id();
    auto n = parse_decimal(part_number);
    // The number's general range is checked before taking the lock; the bound from the session's
    // own size is checked after the lookup.
    if (!n || *n == 0 || *n > max_parts) return error_reply(400, "bad_part", "bad part number");
    if (!upload_id) return bad_request("x-upload-id is required");

    std::lock_guard lock(mu_);
    StoreReply refused;
    Session* found = open_session_of(*upload_id, id, authorization, refused);
    if (!found) return refused;
    Session& s = *found;
    if (*n > parts_for(s.size, s.part_size)) return error_reply(400, "bad_part", "part number beyond the size");
    // Any length from 1 to part_size is accepted here; exact lengths are enforced only in
    // complete. Sending the same part number again overwrites the earlier file.
    if (bytes.empty() || bytes.size() > s.part_size) return error_reply(400, "bad_part", "bad part length");
    write_whole(session_dir(*upload_id) / ("part-" + std::to_string(*n)), bytes);
    return json_reply(200, ordered_json{{"etag", part_etag(bytes)}}.dump());
}

StoreReply BackupStore::complete(std::string_view id, std::string_view authorization, std::string_view body) {
    if (!is_valid_backup_id(id)) return invalid_id();
    auto j = parse_object(body);
    if (!j) return bad_request("body must be a JSON object");
    auto gen = unsigned_member(*j, "gen");
    auto upload_id = string_member(*j, "uploadId");
    auto parts = j->find("parts");
    if (!gen || !upload_id || parts == j->end() || !parts->is_array())
        return bad_request("gen, parts and uploadId are required");

    std::lock_guard lock(mu_);
    StoreReply refused;
    Session* found = open_session_of(*upload_id, id, authorization, refused);
    if (!found) return refused;
    Session& s = *found;
    // The client must echo the generation it received from create or update.
    if (*gen != s.gen) return error_reply(409, "upload_state", "generation does not match the session");
    auto existing = backups_.find(id);
    if (!s.update && existing != backups_.end())
        return error_reply(409, "exists", "a backup with this id already exists");
    // An update session can complete only if no other version was stored after it opened. With a
    // session gen of 4, the stored gen must still be 3; otherwise the reply is 409.
    if (s.update) {
        if (existing == backups_.end()) return not_found();
        if (existing->second.gen + 1 != s.gen)
            return error_reply(409, "upload_state", "a newer version was stored meanwhile");
    }

    std::uint64_t count = parts_for(s.size, s.part_size);
    // The parts list must name every part exactly once and in order; the expected count comes from
    // the session, not from the body.
    if (parts->size() != count) return error_reply(400, "bad_parts", "wrong number of parts");
    fs::path assembled = session_dir(*upload_id) / "assembled";
    {
        std::ofstream out(assembled, std::ios::binary | std::ios::trunc);
        for (std::uint64_t i = 0; i < count; ++i) {
            const json& p = (*parts)[i];
            auto n = p.is_object() ? unsigned_member(p, "n") : std::nullopt;
            auto etag = p.is_object() ? string_member(p, "etag") : std::nullopt;
            // An early return here leaves the session Open, so the client can retry; the partial
            // assembled file is truncated on the next attempt.
            if (!n || !etag || *n != i + 1) return error_reply(400, "bad_parts", "parts must be numbered 1, 2, 3 ...");
            fs::path file = session_dir(*upload_id) / ("part-" + std::to_string(*n));
            if (!fs::exists(file))
                return error_reply(400, "bad_parts", "part " + std::to_string(*n) + " was not uploaded");
            std::string bytes = read_whole(file);
            // Every part except the last is exactly part_size long; a size of 10 with a part size
            // of 4 expects 4, 4 and 2 bytes.
            std::uint64_t want = i + 1 < count ? s.part_size : s.size - (count - 1) * s.part_size;
            if (bytes.size() != want)
                return error_reply(400, "bad_parts", "part " + std::to_string(*n) + " has the wrong length");
            if (part_etag(bytes) != *etag)
                return error_reply(400, "bad_parts", "part " + std::to_string(*n) + " has another etag");
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        if (!out.flush()) throw std::runtime_error("cannot write " + assembled.string());
    }
    // The session is marked Finished only after the version is stored, so later put_part or
    // complete calls get 409.
    store_version(std::string(id), s.verifier, s.gen, assembled, s.size);
    s.state = SessionState::Finished;
    save_session(*upload_id, s);
    remove_parts(*upload_id);
    // store_version has just inserted or replaced this entry, so find succeeds.
    const Backup& b = backups_.find(id)->second;
    ordered_json reply{{"size", b.size}, {"created", b.created}, {"gen", b.gen}};
    return json_reply(200, reply.dump());
}

// Turns an assembled file into the current version of a backup. created is kept from an existing
// backup, or set to now for a new one. Size, times, generation and verifier are replaced, and a
// new random etag marks the new content.
void BackupStore::store_version(const std::string& id, std::string_view verifier, std::uint64_t gen,
                                const fs::path& assembled, std::uint64_t size) {
    fs::create_directories(backup_dir(id));
    std::string now = now_utc_text();
    Backup b;
    std::string old_blob;
    if (auto it = backups_.find(id); it != backups_.end()) {
        b = it->second;
        old_blob = b.blob;
    } else {
        b.created = now;
    }
    b.size = size;
    b.updated = now;
    b.last_used = now;
    b.gen = gen;
    b.verifier = verifier;
    b.etag = "\"" + random_hex(16) + "\"";
    // The generation and a random suffix make the name differ from the old blob (v4- followed by 8
    // hex digits and .bin for gen 4), so the rename never overwrites the blob still named in
    // meta.json.
    b.blob = "v" + std::to_string(gen) + "-" + random_hex(4) + ".bin";
    // The steps run in order: rename, then save meta.json, then delete the old blob, so meta.json
    // on disk always names an existing file.
    fs::rename(assembled, backup_dir(id) / b.blob);
    save_backup(id, b);
    if (!old_blob.empty()) {
        std::error_code ec;
        fs::remove(backup_dir(id) / old_blob, ec);
    }
    backups_[id] = std::move(b);
}

// No authorization is needed; the verifier, etag and blob name are left out of the reply.
StoreReply BackupStore::meta(std::string_view id) {
    if (!is_valid_backup_id(id)) return invalid_id();
    std::lock_guard lock(mu_);
    auto it = backups_.find(id);
    if (it == backups_.end()) return not_found();
    const Backup& b = it->second;
    ordered_json j{
        {"size", b.size}, {"created", b.created}, {"updated", b.updated}, {"last_used", b.last_used}, {"gen", b.gen}};
    return json_reply(200, j.dump());
}

StoreReply BackupStore::touch(std::string_view id, std::string_view authorization) {
    if (!is_valid_backup_id(id)) return invalid_id();
    std::lock_guard lock(mu_);
    auto it = backups_.find(id);
    if (it == backups_.end()) return not_found();
    if (!authorized(authorization, it->second.verifier)) return unauthorized();
    // Only last_used changes, and it is saved at once.
    it->second.last_used = now_utc_text();
    save_backup(it->first, it->second);
    return no_content();
}

StoreReply BackupStore::remove(std::string_view id, std::string_view authorization) {
    if (!is_valid_backup_id(id)) return invalid_id();
    std::lock_guard lock(mu_);
    auto it = backups_.find(id);
    if (it == backups_.end()) return not_found();
    if (!authorized(authorization, it->second.verifier)) return unauthorized();
    fs::remove_all(backup_dir(id));
    backups_.erase(it);
    // Open sessions of the deleted backup become Superseded, so none of them can later recreate it
    // through complete.
    for (auto& [upload_id, s] : sessions_) {
        if (s.id == id && s.state == SessionState::Open) {
            s.state = SessionState::Superseded;
            save_session(upload_id, s);
        }
    }
    return no_content();
}

StoreReply BackupStore::read(std::string_view id, const std::optional<std::string>& range) {
    if (!is_valid_backup_id(id)) return invalid_id();
    std::lock_guard lock(mu_);
    auto it = backups_.find(id);
    if (it == backups_.end()) return not_found();
    const Backup& b = it->second;
    fs::path blob = backup_dir(id) / b.blob;
    // Without a Range header, the whole object is sent.
    WantedRange wanted = range ? parse_range(*range, b.size) : WantedRange{};
    StoreReply reply;
    reply.content_type = "application/octet-stream";
    reply.etag = b.etag;
    if (wanted.whole) {
        // A whole read keeps the reply's default status.
        reply.body = read_slice(blob, 0, b.size);
        return reply;
    }
    if (wanted.start > wanted.end) {
        reply.status = 416;
        reply.content_range = "bytes */" + std::to_string(b.size);
        return reply;
    }
    reply.status = 206;
    // The end is inclusive: bytes=10-19 of a 100-byte object reads 10 bytes and answers bytes
    // 10-19/100.
    reply.body = read_slice(blob, wanted.start, wanted.end - wanted.start + 1);
    reply.content_range =
        "bytes " + std::to_string(wanted.start) + "-" + std::to_string(wanted.end) + "/" + std::to_string(b.size);
    return reply;
}

// Reads the stored content directly, outside the request routes; returns nullopt for an unknown
// id.
std::optional<std::string> BackupStore::stored_bytes(std::string_view id) {
    std::lock_guard lock(mu_);
    auto it = backups_.find(id);
    if (it == backups_.end()) return std::nullopt;
    return read_whole(backup_dir(id) / it->second.blob);
}

std::optional<std::string> BackupStore::stored_etag(std::string_view id) {
    std::lock_guard lock(mu_);
    auto it = backups_.find(id);
    if (it == backups_.end()) return std::nullopt;
    return it->second.etag;
}

// Changes the etag without touching the bytes and saves it; an unknown id is ignored.
void BackupStore::renew_etag(std::string_view id) {
    std::lock_guard lock(mu_);
    auto it = backups_.find(id);
    if (it == backups_.end()) return;
    it->second.etag = "\"" + random_hex(16) + "\"";
    save_backup(it->first, it->second);
}

// Stores content directly, bypassing upload sessions. The bytes go to an incoming file in the
// backup directory, and store_version makes them the next generation (1 for a new id) with the
// given verifier. Any open session for that id then fails in complete, because the backup now
// exists or its generation has moved on.
void BackupStore::put_backup(std::string_view id, std::string_view verifier_hex, std::string_view bytes) {
    if (!is_valid_backup_id(id)) throw std::invalid_argument("invalid backup id");
    if (bytes.empty()) throw std::invalid_argument("a stored backup is never empty");
    std::lock_guard lock(mu_);
    fs::create_directories(backup_dir(id));
    fs::path assembled = backup_dir(id) / "incoming";
    write_whole(assembled, bytes);
    auto it = backups_.find(id);
    std::uint64_t gen = it == backups_.end() ? 1 : it->second.gen + 1;
    store_version(std::string(id), verifier_hex, gen, assembled, bytes.size());
}

}  // namespace zembra::test_server
