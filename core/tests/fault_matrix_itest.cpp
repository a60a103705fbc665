// Every server route answering with each kind of fault, through the real upload, metadata and staging paths
// against the local backup server: a passing fault is retried away; a lasting one ends in a clear error that loses
// nothing (the resume record and the blob stay where the upload can go on, the stored backup keeps its version),
// and a later run without faults finishes the job.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/local_server.hpp"
#include "support/upload_fixture.hpp"
#include "zembra/pack/folder_walk.hpp"
#include "zembra/restore/stage.hpp"
#include "zembra/state/state.hpp"
#include "zembra/upload/upload.hpp"

namespace zembra {
namespace {

namespace fs = std::filesystem;
using test::part;
using test_server::Fault;
using test_server::Route;

// The call a fault is aimed at, with the request of its route that gets the fault first.
enum class Target { Create, Update, Part1, Part2, Complete, Meta, Read };

struct FaultCase {
    std::string name;
    Target target;
    Fault fault;
    unsigned times;           // consecutive faulty answers
    std::string error;        // the call's error text, or empty when the call must succeed
    unsigned route_requests;  // requests of the faulty route in the faulty run
};

constexpr unsigned attempts = 3;                        // one server call
constexpr unsigned completion_attempts = 4 * attempts;  // the upload calls completion up to four times

Route route_of(Target target) {
    switch (target) {
        case Target::Create: return Route::Create;
        case Target::Update: return Route::Update;
        case Target::Part1:
        case Target::Part2: return Route::Part;
        case Target::Complete: return Route::Complete;
        case Target::Meta: return Route::Meta;
        case Target::Read: return Route::Read;
    }
    return Route::Read;
}

std::string busy(int status) { return fmt::format("api error {}: busy: try later", status); }

std::vector<FaultCase> cases() {
    const Fault e503 = Fault::error(503, "busy", "try later");
    const Fault e429 = Fault::error(429, "busy", "try later");
    std::vector<FaultCase> out;
    // The session calls, each part and the completion: 5xx, 429 and a dropped connection are retried.
    const std::vector<std::pair<std::string, Target>> uploads = {{"Create", Target::Create},
                                                                 {"Update", Target::Update},
                                                                 {"Part1", Target::Part1},
                                                                 {"Part2", Target::Part2},
                                                                 {"Complete", Target::Complete}};
    for (const auto& [name, target] : uploads) {
        const unsigned all = target == Target::Complete ? completion_attempts : attempts;
        // The route's requests in a clean run (one session call, two parts, one completion), and those before the
        // faulty one.
        const bool is_part = target == Target::Part1 || target == Target::Part2;
        const unsigned clean = is_part ? 2 : 1;
        const unsigned before = target == Target::Part2 ? 1 : 0;
        out.push_back({name + "ServerErrorOnce", target, e503, 1, "", clean + 1});
        out.push_back({name + "ServerErrorLasting", target, e503, all, busy(503), before + all});
        out.push_back({name + "TooManyRequestsOnce", target, e429, 1, "", clean + 1});
        out.push_back({name + "TooManyRequestsLasting", target, e429, all, busy(429), before + all});
        out.push_back({name + "DroppedOnce", target, Fault::drop(), 1, "", clean + 1});
        // The HTTP client itself sends a request once more when a kept-alive connection turns out closed, so a
        // dropped connection may cost one or two requests per attempt.
        out.push_back({name + "DroppedLasting", target, Fault::drop(), 2 * all, "http error:", before + all});
        // A reply cut inside its body is not asked again: the server may have acted on the request.
        out.push_back({name + "CutBody", target, Fault::cut_body(), 1, "http error:", before + 1});
    }
    // A part reply naming another ETag: the server refuses the completion, which is final.
    out.push_back({"Part2ChangedEtag", Target::Part2, Fault::changed_etag(), 1,
                   "api error 400: bad_parts: part 2 has another etag", 2});
    // The metadata call.
    out.push_back({"MetaServerErrorOnce", Target::Meta, e503, 1, "", 2});
    out.push_back({"MetaServerErrorLasting", Target::Meta, e503, attempts, busy(503), attempts});
    out.push_back({"MetaTooManyRequestsOnce", Target::Meta, e429, 1, "", 2});
    out.push_back({"MetaTooManyRequestsLasting", Target::Meta, e429, attempts, busy(429), attempts});
    out.push_back({"MetaDroppedOnce", Target::Meta, Fault::drop(), 1, "", 2});
    out.push_back({"MetaDroppedLasting", Target::Meta, Fault::drop(), 2 * attempts, "http error:", attempts});
    out.push_back({"MetaCutBody", Target::Meta, Fault::cut_body(), 1, "http error:", 1});
    // Ranged reads while staging: a cut body is asked again too, and a changed ETag reads the backup once more.
    out.push_back({"ReadServerErrorOnce", Target::Read, e503, 1, "", 0});
    out.push_back({"ReadServerErrorLasting", Target::Read, e503, attempts, busy(503), attempts});
    out.push_back({"ReadTooManyRequestsOnce", Target::Read, e429, 1, "", 0});
    out.push_back({"ReadTooManyRequestsLasting", Target::Read, e429, attempts, busy(429), attempts});
    out.push_back({"ReadDroppedOnce", Target::Read, Fault::drop(), 1, "", 0});
    out.push_back({"ReadDroppedLasting", Target::Read, Fault::drop(), 2 * attempts, "http error:", attempts});
    out.push_back({"ReadCutBodyOnce", Target::Read, Fault::cut_body(), 1, "", 0});
    out.push_back({"ReadCutBodyLasting", Target::Read, Fault::cut_body(), attempts, "http error:", attempts});
    out.push_back({"ReadChangedEtag", Target::Read, Fault::changed_etag(), 1, "", 0});
    return out;
}

class FaultMatrix : public ::testing::TestWithParam<FaultCase>, public test::UploadFixture {
protected:
    // The record of the backup in the state file, if any.
    std::optional<ResumeRecord> record() const {
        auto state = load_state();
        const ResumeRecord* rec = find_resume_record(state.value(), id());
        if (rec == nullptr) return std::nullopt;
        return *rec;
    }

    // The requests of a route: exact, but for dropped connections, which the HTTP client may send once more on its
    // own.
    static void expect_requests(std::size_t seen, const FaultCase& c) {
        if (c.fault.kind == Fault::Kind::Drop && c.times > 1) {
            EXPECT_GE(seen, c.route_requests);
            EXPECT_LE(seen, 2 * c.route_requests);
        } else {
            EXPECT_EQ(seen, c.route_requests);
        }
    }

    void script_fault() { server.script(route_of(GetParam().target), GetParam().fault, GetParam().times); }

    void run_upload();
    void run_meta();
    void run_read();
};

// Uploads a blob of two parts: a new backup for Create, else a new version over an older one.
void FaultMatrix::run_upload() {
    const FaultCase& c = GetParam();
    const std::uint64_t size = part + 1000;
    const std::string bytes = write_blob(size);
    const std::string older = "an older version";
    const ResumeKind kind = c.target == Target::Create ? ResumeKind::Create : ResumeKind::Update;
    if (kind == ResumeKind::Update) server.store_backup(id(), verifier_hex(), older);

    // The fault of the second part is scripted once the first is in.
    if (c.target != Target::Part2) script_fault();
    const UploadOptions options{[&](std::uint64_t done) {
                                    if (c.target == Target::Part2 && done == part) script_fault();
                                },
                                false};
    auto info = upload_blob_resumable(client, keys(), kind, blob, size, options);
    expect_requests(server.requests(route_of(c.target)).size(), c);
    EXPECT_EQ(test::read_file(blob), bytes) << "the upload never changes its blob";
    if (c.error.empty()) {
        ASSERT_TRUE(info) << info.error().display();
        EXPECT_EQ(server.stored_bytes(id()), bytes);
        EXPECT_FALSE(record());
        return;
    }
    ASSERT_FALSE(info);
    EXPECT_TRUE(info.error().display().starts_with(c.error)) << info.error().display();

    // What the server holds: the older version, unless the completion went through and only its reply was lost.
    const bool completed = c.target == Target::Complete && c.fault.kind == Fault::Kind::CutBody;
    const std::optional<std::string> before =
        kind == ResumeKind::Update ? std::optional(older) : std::optional<std::string>();
    EXPECT_EQ(server.stored_bytes(id()), completed ? std::optional(bytes) : before);

    // The record keeps every part the server accepted, unless no session was ever recorded.
    const bool etag_changed = c.fault.kind == Fault::Kind::ChangedEtag;
    const std::size_t accepted = c.target == Target::Part1 ? 0 : c.target == Target::Part2 && !etag_changed ? 1 : 2;
    const bool session_recorded = c.target != Target::Create && c.target != Target::Update;
    ASSERT_EQ(record().has_value(), session_recorded);
    if (session_recorded) {
        EXPECT_EQ(record()->parts.size(), accepted);
        EXPECT_EQ(record()->blob_path, blob.string());
    }

    // A later run without faults goes on from there and leaves the new version stored.
    server.clear_faults();
    server.clear_requests();
    auto again = upload_blob_resumable(client, keys(), kind, blob, size, UploadOptions{});
    if (completed) {
        // The session closed with the completion: nothing to resume, and nothing lost either.
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().kind, UploadError::Kind::NotResumable);
    } else if (etag_changed) {
        // The record holds the ETag the server gave; the server keeps refusing it, and the record stays.
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().display(), c.error);
        EXPECT_EQ(server.stored_bytes(id()), before);
        EXPECT_TRUE(record());
        return;
    } else {
        ASSERT_TRUE(again) << again.error().display();
        if (session_recorded) {
            EXPECT_EQ(server.requests(Route::Part).size(), 2 - accepted);
        }
    }
    EXPECT_EQ(server.stored_bytes(id()), bytes);
    EXPECT_FALSE(record());
}

void FaultMatrix::run_meta() {
    const FaultCase& c = GetParam();
    server.store_backup(id(), verifier_hex(), "stored");
    script_fault();
    auto meta = get_meta(client, id());
    expect_requests(server.requests(Route::Meta).size(), c);
    EXPECT_EQ(server.stored_bytes(id()), "stored");
    if (c.error.empty()) {
        ASSERT_TRUE(meta) << meta.error().display();
        EXPECT_EQ(meta->gen, 1u);
        return;
    }
    ASSERT_FALSE(meta);
    EXPECT_TRUE(meta.error().display().starts_with(c.error)) << meta.error().display();
}

// Stages a small packed backup; the fault is aimed at the second ranged read.
void FaultMatrix::run_read() {
    const FaultCase& c = GetParam();
    test::LocalServer stored;
    test::write_file(dir / "tree/a.txt", "alpha");
    test::write_file(dir / "tree/sub/b.bin", std::string(300000, 'b'));
    auto item = folder_item(dir / "tree", "tree", default_scan_options());
    ASSERT_TRUE(item) << item.error().display();
    std::vector<PackItem> items;
    items.push_back(std::move(*item));
    stored.pack_and_upload(std::move(items), default_scan_options());
    const std::string before = stored.server.stored_bytes(stored.id).value();
    std::vector<std::chrono::milliseconds> pauses;
    stored.client.set_sleeper([&](std::chrono::milliseconds pause) { pauses.push_back(pause); });

    bool scripted = false;
    const fs::path root = dir / "staging";
    auto staged = stage_backup(stored.client, stored.keys, root, [&](const DownloadProgress& p) {
        if (!scripted && p.data_phase) {
            stored.server.script(Route::Read, c.fault, c.times);
            stored.server.clear_requests();
            scripted = true;
        }
    });
    ASSERT_TRUE(scripted);
    EXPECT_EQ(stored.server.stored_bytes(stored.id), before);
    if (c.error.empty()) {
        ASSERT_TRUE(staged) << staged.error().display();
        EXPECT_EQ(test::read_file(staged->staging_dir / staged->manifest.items.at(0).id / "a.txt"), "alpha");
        EXPECT_EQ(test::read_file(staged->staging_dir / staged->manifest.items.at(0).id / "sub/b.bin"),
                  std::string(300000, 'b'));
        if (c.fault.kind == Fault::Kind::Drop) {
            EXPECT_LE(pauses.size(), 1u) << "asked again once, by the HTTP client or the attempt loop";
        } else if (c.fault.kind != Fault::Kind::ChangedEtag) {
            EXPECT_EQ(pauses.size(), 1u) << "asked again once";
        }
        return;
    }
    ASSERT_FALSE(staged);
    EXPECT_NE(staged.error().display().find(c.error), std::string::npos) << staged.error().display();
    expect_requests(stored.server.requests(Route::Read).size(), c);
    EXPECT_EQ(pauses.size(), attempts - 1);
    // Nothing decrypted is left behind.
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(root, ec)) << ec.message();
}

TEST_P(FaultMatrix, IsRetriedAsDueThenFailsClearlyLosingNothing) {
    switch (GetParam().target) {
        case Target::Meta: return run_meta();
        case Target::Read: return run_read();
        default: return run_upload();
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, FaultMatrix, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<FaultCase>& param) { return param.param.name; });

}  // namespace
}  // namespace zembra
