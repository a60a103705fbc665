/*
 * Runs upload_blob_resumable end to end against the fixture's test server and checks what it
 * sends, what it reports and what resume record it leaves in the state file. UploadTest records
 * every progress value the upload reports and lets a test hook into that callback, which is how
 * cases interrupt an upload at a chosen byte count, by throwing Stop or by stopping the server.
 * Afterwards a case reads the resume record back from the state file and reads the part numbers
 * the server saw, to check which parts a later call sends again. The cases cover when a stored
 * session is reused or dropped, how failed parts restart a resumed create, and how completion
 * failures are retried or returned. NoLongerFitting crosses both resume kinds with two ways a
 * stored session can stop fitting.
 */
#include "zembra/upload/upload.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_clock.hpp"
#include "support/file_times.hpp"
#include "support/upload_fixture.hpp"
#include "zembra/platform/files.hpp"

namespace zembra {
namespace {

using namespace std::chrono_literals;
using test::part;
using test_server::Fault;
using test_server::Route;

struct Stop {};  // what a progress callback throws to end an upload, as a cancelled job does

class UploadTest : public ::testing::Test, public test::UploadFixture {
protected:
    // Every value passed to the progress callback, in call order, emptied by each options() call,
    // so a case compares it with cumulative byte counts such as {0, part, 2 * part, size}.
    std::vector<std::uint64_t> progress;

    // The returned callback records the value before calling `also`, so a value at which `also`
    // throws Stop is still in progress; `restart` goes unchanged into the options' second member.
    UploadOptions options(bool restart, std::function<void(std::uint64_t)> also = {}) {
        progress.clear();
        // `also` is captured by value because the returned options outlive this call.
        return UploadOptions{[this, also](std::uint64_t done) {
                                 progress.push_back(done);
                                 if (also) also(done);
                             },
                             restart};
    }

    std::expected<CompleteInfo, UploadError> upload(ResumeKind kind, std::uint64_t size, const UploadOptions& opts,
                                                    const platform::Clock& clock = platform::system_clock()) {
        // The clock defaults to the system clock; the session age case passes FakeClock values
        // instead.
        return upload_blob_resumable(client, keys(), kind, blob, size, opts, clock);
    }

    std::vector<std::string> part_targets() const {
        std::vector<std::string> out;
        // Keeps the text after the last '/' of each Part request target, the part number, in the
        // order sent; a target ending in "/3" gives "3". With no '/', rfind's npos plus one wraps
        // to 0 and the whole target is kept.
        for (const auto& r : server.requests(Route::Part)) out.push_back(r.target.substr(r.target.rfind('/') + 1));
        return out;
    }

    std::optional<ResumeRecord> record() const {
        // value() throws if the state cannot be loaded, so a broken state file fails the case
        // rather than reading as "no record".
        auto state = load_state();
        const ResumeRecord* rec = find_resume_record(state.value(), id());
        if (rec == nullptr) return std::nullopt;
        // Copied out because rec points into `state`, which ends with this function.
        return *rec;
    }

    // Leaves an interrupted upload with `parts` accepted parts in the state file.
    void interrupt_after(ResumeKind kind, std::uint64_t size, std::uint64_t parts,
                         const platform::Clock& clock = platform::system_clock()) {
        // Stops when progress reaches `parts` whole parts, just after part number `parts` was
        // accepted; with parts = 1 it throws at `part` bytes. The reference capture is fine
        // because the callback only runs inside the upload call below.
        auto opts = options(true, [&](std::uint64_t done) {
            if (done == parts * part) throw Stop{};
        });
        // Stop passes out of upload_blob_resumable; clearing the requests afterwards leaves the
        // next call's requests alone for the checks that follow.
        EXPECT_THROW((void)upload(kind, size, opts, clock), Stop);
        ASSERT_TRUE(record());
        ASSERT_EQ(record()->parts.size(), parts);
        server.clear_requests();
    }
};

TEST_F(UploadTest, SendsThreePartsCompletesAndForgetsTheRecord) {
    // Two full parts plus 1000 bytes make three parts: parts 1 and 2 of `part` bytes and part 3 of
    // 1000 bytes.
    const std::uint64_t size = 2 * part + 1000;
    const std::string bytes = write_blob(size);
    auto info = upload(ResumeKind::Create, size, options(true));
    ASSERT_TRUE(info) << info.error().display();
    EXPECT_EQ(info->size, size);
    EXPECT_EQ(server.stored_bytes(id()), bytes);
    EXPECT_EQ(part_targets(), (std::vector<std::string>{"1", "2", "3"}));
    // One report before the first part (0), then one after each part with the bytes sent so far,
    // the last equal to size.
    EXPECT_EQ(progress, (std::vector<std::uint64_t>{0, part, 2 * part, size}));
    EXPECT_FALSE(record());
}

TEST_F(UploadTest, ServerLostAfterTwoPartsResumesWithTheMissingPartOnly) {
    const std::uint64_t size = 2 * part + 1000;
    const std::string bytes = write_blob(size);
    auto cut = upload(ResumeKind::Create, size, options(true, [&](std::uint64_t done) {
                          // Stopping the server once part 2 is accepted makes the request for part
                          // 3 fail with an http client error, leaving two parts and their two
                          // hashes in the record.
                          if (done == 2 * part) server.stop();
                      }));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, UploadError::Kind::Client);
    EXPECT_EQ(cut.error().client.kind, ClientError::Kind::Http);
    ASSERT_TRUE(record());
    EXPECT_EQ(record()->parts.size(), 2u);
    EXPECT_EQ(record()->part_sha256.size(), 2u);

    server.start();
    server.clear_requests();
    // The resumed call opens no new session, sends part 3 alone and starts its progress at the 2 *
    // part bytes already accepted.
    auto info = upload(ResumeKind::Create, size, options(true));
    ASSERT_TRUE(info) << info.error().display();
    EXPECT_TRUE(server.requests(Route::Create).empty());
    EXPECT_EQ(part_targets(), (std::vector<std::string>{"3"}));
    EXPECT_EQ(progress, (std::vector<std::uint64_t>{2 * part, size}));
    EXPECT_EQ(server.stored_bytes(id()), bytes);
    EXPECT_FALSE(record());
}

// BlobTouched moves the blob's modification time during an upload; SessionGone opens a competing
// session of the same backup after an interruption.
enum class Change { BlobTouched, SessionGone };

class NoLongerFitting : public UploadTest, public ::testing::WithParamInterface<std::tuple<ResumeKind, Change>> {};

// A stored session that no longer fits: a new backup starts over, an update must be started again by the user.
TEST_P(NoLongerFitting, RestartsACreateAndEndsAnUpdate) {
    const auto [kind, change] = GetParam();
    const std::uint64_t size = 2 * part + 1000;
    // An update needs a backup already on the server; its text is checked at the end to show that
    // a failed update leaves it in place.
    if (kind == ResumeKind::Update) server.store_backup(id(), verifier_hex(), "an older version");
    const std::string bytes = write_blob(size);
    // Also used as the restart flag of both upload calls.
    const bool create = kind == ResumeKind::Create;

    if (change == Change::BlobTouched) {
        // Touched under a running upload: the next part is refused and the record keeps the first.
        auto touched = upload(kind, size, options(create, [&](std::uint64_t done) {
                                  if (done == part) {
                                      // Five seconds added to the blob's time after part 1, so the
                                      // next part is refused with a blob error and the record
                                      // keeps only part 1.
                                      test::set_modified_unix_seconds(blob, *platform::modified_unix_seconds(blob) + 5);
                                  }
                              }));
        ASSERT_FALSE(touched);
        EXPECT_EQ(touched.error().display(), "blob problem: blob changed while uploading");
        EXPECT_EQ(record()->parts.size(), 1u);
        server.clear_requests();
    } else {
        interrupt_after(kind, size, 1);
        // Another run opens a session of the same backup, which ends the stored one on the server.
        auto other = create ? create_backup_session(client, keys(), size) : open_update_session(client, keys(), size);
        ASSERT_TRUE(other);
        server.clear_requests();
    }

    auto again = upload(kind, size, options(create));
    // With SessionGone the resumed call sends part 2 to the stored session before learning it is
    // gone; with BlobTouched the change is found before any part is sent.
    const std::vector<std::string> tried =
        change == Change::SessionGone ? std::vector<std::string>{"2"} : std::vector<std::string>{};
    if (create) {
        ASSERT_TRUE(again) << again.error().display();
        EXPECT_EQ(server.requests(Route::Create).size(), 1u);
        auto expected = tried;
        // A create then opens one new session and sends all three parts after whatever was tried.
        expected.insert(expected.end(), {"1", "2", "3"});
        EXPECT_EQ(part_targets(), expected);
        EXPECT_EQ(server.stored_bytes(id()), bytes);
    } else {
        // An update ends as NotResumable without opening a new session, and the server keeps the
        // older version.
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().kind, UploadError::Kind::NotResumable);
        EXPECT_EQ(again.error().display(), "the interrupted upload can no longer be resumed");
        EXPECT_TRUE(server.requests(Route::Update).empty());
        EXPECT_EQ(part_targets(), tried);
        EXPECT_EQ(server.stored_bytes(id()), "an older version");
    }
    EXPECT_FALSE(record());
}

// Joins the kind's text with the change name to give each of the four instantiated cases its own
// name.
std::string case_name(const ::testing::TestParamInfo<NoLongerFitting::ParamType>& info) {
    const ResumeKind kind = std::get<0>(info.param);
    const Change change = std::get<1>(info.param);
    return std::string(resume_kind_text(kind)) + (change == Change::BlobTouched ? "BlobTouched" : "SessionGone");
}

INSTANTIATE_TEST_SUITE_P(Cases, NoLongerFitting,
                         ::testing::Combine(::testing::Values(ResumeKind::Create, ResumeKind::Update),
                                            ::testing::Values(Change::BlobTouched, Change::SessionGone)),
                         case_name);

TEST_F(UploadTest, SessionIsReusableForSixDaysExactly) {
    // part + 10 bytes make two parts; each round interrupts after part 1 and resumes at the given
    // age.
    const std::uint64_t size = part + 10;
    write_blob(size);
    const std::int64_t start = 1'800'000'000;
    // 518400 s is six days (6 × 86400): at exactly that age the stored session is reused, so only
    // part 2 is sent; one second older, a new session is opened and parts 1 and 2 are sent.
    for (const auto& [age, reused] : std::vector<std::pair<std::int64_t, bool>>{{518400, true}, {518401, false}}) {
        interrupt_after(ResumeKind::Create, size, 1, test::FakeClock(start));
        auto info = upload(ResumeKind::Create, size, options(true), test::FakeClock(start + age));
        ASSERT_TRUE(info) << info.error().display();
        EXPECT_EQ(server.requests(Route::Create).empty(), reused) << age;
        const std::vector<std::string> sent =
            reused ? std::vector<std::string>{"2"} : std::vector<std::string>{"1", "2"};
        EXPECT_EQ(part_targets(), sent);
        // The next round needs the backup gone again.
        ASSERT_TRUE(delete_stored_backup(client, keys()));
    }
}

TEST_F(UploadTest, ResumedCreateStartsOverOnlyWhenItsFirstPartMeetsAnUpstreamFailure) {
    const std::uint64_t size = 2 * part + 1000;
    const std::string bytes = write_blob(size);
    interrupt_after(ResumeKind::Create, size, 1);
    // The next three Part requests fail with 502 upstream_error, which the resumed part 2 uses up
    // in three attempts; the call then starts over with a new session, giving 2, 2, 2, 1, 2, 3.
    server.script(Route::Part, Fault::error(502, "upstream_error", "storage unavailable"), 3);
    auto info = upload(ResumeKind::Create, size, options(true));
    ASSERT_TRUE(info) << info.error().display();
    EXPECT_EQ(part_targets(), (std::vector<std::string>{"2", "2", "2", "1", "2", "3"}));
    EXPECT_EQ(server.stored_bytes(id()), bytes);

    ASSERT_TRUE(delete_stored_backup(client, keys()));
    interrupt_after(ResumeKind::Create, size, 1);
    auto second = upload(ResumeKind::Create, size, options(true, [&](std::uint64_t done) {
                             // Here the 502s hit part 3, after the resumed call's first part
                             // succeeded, so the call returns the 502 instead of starting over and
                             // the record keeps parts 1 and 2.
                             if (done == 2 * part) server.script(Route::Part, Fault::error(502), 3);
                         }));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().client.status, 502);
    EXPECT_EQ(record()->parts.size(), 2u);
}

TEST_F(UploadTest, CompletionIsCalledUpToFourTimesWithGrowingPauses) {
    const std::uint64_t size = 1000;
    write_blob(size);
    // Three completion calls of three attempts each fail, the fourth call succeeds.
    server.script(Route::Complete, Fault::error(503, "busy"), 9);
    auto info = upload(ResumeKind::Create, size, options(true));
    ASSERT_TRUE(info) << info.error().display();
    EXPECT_EQ(server.requests(Route::Complete).size(), 10u);
    // Pauses the client takes between the three attempts of one completion call; the upload adds
    // its own growing pause of 500, 1000 and 1500 ms between calls, and the tenth request
    // succeeds.
    const std::vector<std::chrono::milliseconds> client_pauses = {500ms, 1000ms};
    std::vector<std::chrono::milliseconds> expected;
    for (auto upload_pause : {500ms, 1000ms, 1500ms}) {
        expected.insert(expected.end(), client_pauses.begin(), client_pauses.end());
        expected.push_back(upload_pause);
    }
    EXPECT_EQ(pauses, expected);
}

TEST_F(UploadTest, CompletionConflictIsReturnedAtOnceAndKeepsTheRecord) {
    const std::uint64_t size = 1000;
    write_blob(size);
    // A single 409 is returned after one request with no pause, and the record keeps the upload's
    // one part for a later call.
    server.script(Route::Complete, Fault::error(409, "conflict", "no"));
    auto info = upload(ResumeKind::Create, size, options(true));
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().display(), "api error 409: conflict: no");
    EXPECT_EQ(server.requests(Route::Complete).size(), 1u);
    EXPECT_TRUE(pauses.empty());
    ASSERT_TRUE(record());
    EXPECT_EQ(record()->parts.size(), 1u);
}

TEST_F(UploadTest, ResumedUpdateWhoseCompletionFindsTheSessionClosedIsNotResumable) {
    const std::uint64_t size = part + 1000;
    write_blob(size);
    server.store_backup(id(), verifier_hex(), "an older version");
    interrupt_after(ResumeKind::Update, size, 1);
    // A resumed update whose completion finds its session closed ends as NotResumable and drops
    // its record.
    server.script(Route::Complete, Fault::error(409, "upload_state", "closed"));
    auto info = upload(ResumeKind::Update, size, options(false));
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().kind, UploadError::Kind::NotResumable);
    EXPECT_FALSE(record());
}

TEST_F(UploadTest, CompletionWhoseReplyIsCutIsNotSentAgain) {
    const std::uint64_t size = part + 1000;
    write_blob(size);
    server.store_backup(id(), verifier_hex(), "an older version");
    interrupt_after(ResumeKind::Update, size, 1);
    // The server stores the upload but cuts the reply body, so the client reports a decode error.
    server.script(Route::Complete, Fault::cut_body());
    auto info = upload(ResumeKind::Update, size, options(false));
    ASSERT_FALSE(info);
    // The server took the new version; a second completion would have called it lost.
    EXPECT_EQ(info.error().kind, UploadError::Kind::Client);
    EXPECT_EQ(info.error().client.http_kind, ClientError::HttpKind::Decode);
    EXPECT_EQ(server.requests(Route::Complete).size(), 1u);
    // value_or gives an empty text if nothing were stored; the stored length equals size, showing
    // the new version was taken.
    EXPECT_EQ(server.stored_bytes(id()).value_or("").size(), size);
    EXPECT_TRUE(pauses.empty());
}

}  // namespace
}  // namespace zembra
