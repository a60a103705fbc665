// The backup job through start_backup, cancel_job, get_resume_status and delete_backup: real repositories, the
// real local backup server, and the events the page would see.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include "job_host.hpp"
#include "support/file_times.hpp"
#include "support/git_fixture.hpp"
#include "support/server_keys.hpp"
#include "zembra/backup/backup.hpp"
#include "zembra/code/code.hpp"
#include "zembra/pending/pending.hpp"
#include "zembra/shell/job_progress.hpp"
#include "zembra/shell/shutdown.hpp"
#include "zembra/state/state.hpp"

namespace zembra::shell::test {
namespace {

using test_server::Fault;
using test_server::Route;
using zembra::test::write_file;

DerivedKeys keys_of(const std::string& code) { return derive_keys(parse_code(code).value()).value(); }

std::vector<std::string> item_names(const JsonValue& summary) {
    std::vector<std::string> names;
    for (const auto& name : std::get<JsonValue::Array>(member(summary, "item_names").value))
        names.push_back(text_of(name));
    return names;
}

std::string random_text(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = static_cast<char>(random());
    return bytes;
}

class BackupJobTest : public ::testing::Test, public JobFixture {
protected:
    BackupJobTest() {
        zembra::test::make_repo(work / "app");
        write_file(work / "notes" / "todo.md", "todo");
        ok("add_folder", fmt::format(R"({{"path":"{}"}})", work.string()));
    }

    std::string scan(std::string_view req = "{}") {
        return text_of(member(ok("scan_selection", fmt::format(R"({{"req":{}}})", req)), "selection_id"));
    }

    // Starts a backup of the selection and waits for its closing event; the payload of that event.
    JsonValue backup(const std::string& selection, std::optional<std::string> code = std::nullopt, bool force = false) {
        host.clear();
        const std::string mode = code ? R"({"update_with_code":null})" : R"("new")";
        ok("start_backup", fmt::format(R"({{"req":{{"selection_id":"{}","mode":{},"code":{},"force":{}}}}})", selection,
                                       mode, code ? "\"" + *code + "\"" : "null", force));
        closing = host.wait_closing();
        wait_slot_free();
        return parse_json(closing.payload.empty() ? "null" : closing.payload);
    }

    // Backs the selection up under a new code and returns the code; the test fails unless it is done.
    std::string new_backup(const std::string& selection) {
        backup(selection);
        EXPECT_EQ(closing.name, "backup://done") << closing.payload;
        return code_event();
    }

    std::vector<JsonValue> progress() const {
        std::vector<JsonValue> out;
        for (const auto& e : host.events()) {
            if (e.name == "backup://progress") out.push_back(parse_json(e.payload));
        }
        return out;
    }

    std::string code_event() const {
        for (const auto& e : host.events()) {
            if (e.name == "backup://code") return text_of(member(parse_json(e.payload), "code"));
        }
        return {};
    }

    // The files left in the pending folder, by their last name component's ending.
    bool pending_has(std::string_view ending) const {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(app_home / "pending", ec)) {
            if (entry.path().filename().string().ends_with(ending)) return true;
        }
        return false;
    }

    std::filesystem::path work = dir / "work";
    Event closing;
};

TEST_F(BackupJobTest, ANewBackupReportsItsStepsAndCanBeReadWithItsCode) {
    // The completion is what a large backup waits for after its last part: the page is told before it is asked for.
    std::atomic<std::size_t> completions_before_finalizing{1};
    host.on_event([&](const Event& e) {
        if (e.payload.find(R"("phase":"finalizing")") != std::string::npos)
            completions_before_finalizing = server.requests(Route::Complete).size();
    });
    const JsonValue done = backup(scan());
    ASSERT_EQ(closing.name, "backup://done") << closing.payload;
    const auto events = host.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().name, "backup://code");
    const std::string code = code_event();
    EXPECT_EQ(code.size(), 19u);

    const JsonValue& summary = member(done, "summary");
    EXPECT_EQ(text_of(member(summary, "code")), code);
    EXPECT_EQ(number_of(member(summary, "items")), 2u);
    EXPECT_FALSE(flag_of(member(summary, "resumed")));
    EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(member(summary, "changes").value));
    EXPECT_EQ(text_of(member(summary, "expires_note")),
              "A backup expires 180 days after it was last used. Updating it or restoring from it counts as use.");

    // Packing opens and closes with its fixed events; a blob under one part is reported before and after it.
    const auto steps = progress();
    ASSERT_GE(steps.size(), 4u);
    EXPECT_EQ(text_of(member(steps.front(), "message")), "Packing and encrypting");
    EXPECT_EQ(number_of(member(steps.front(), "done_bytes")), 0u);
    std::vector<std::string> after_packing;
    bool packed = false;
    for (const auto& step : steps) {
        if (packed) after_packing.push_back(text_of(member(step, "phase")) + " " + text_of(member(step, "message")));
        packed = packed || text_of(member(step, "message")) == "Packed";
    }
    const std::uint64_t size = number_of(member(summary, "bytes"));
    EXPECT_EQ(after_packing,
              (std::vector<std::string>{"uploading Uploading 0.0 MiB of " + mib_text(size),
                                        "uploading Uploading " + mib_text(size) + " of " + mib_text(size),
                                        "finalizing Completing the upload"}));
    EXPECT_EQ(completions_before_finalizing, 0u);

    // The stored backup opens with the code; the local state remembers the folder; nothing is left pending.
    auto client = client_from_env().value();
    const Manifest manifest = read_stored_manifest(client, keys_of(code)).value();
    EXPECT_EQ(manifest.items.size(), 2u);
    const State saved = load_state().value();
    EXPECT_EQ(saved.folders, std::vector<std::string>{work.string()});
    EXPECT_TRUE(saved.last_backup.has_value());
    EXPECT_TRUE(saved.resume.empty());
    EXPECT_FALSE(pending_has(".lock"));
    EXPECT_FALSE(pending_has(".blob"));
}

// The code screen names and counts what was backed up as the list did: a repository's raw files are part of it,
// a configuration set goes by its title.
TEST_F(BackupJobTest, TheSummaryNamesAndCountsTheItemsAsTheListDid) {
    write_file(work / "app" / "draft.txt", "not yet committed");
    write_file(home / ".gitconfig", "[user]\n\tname = Someone\n");
    const JsonValue scanned = ok("scan_selection", R"({"req":{"include_configs":true}})");
    std::vector<std::string> ticked;
    for (const auto& item : std::get<JsonValue::Array>(member(scanned, "items").value))
        if (flag_of(member(item, "included"))) ticked.push_back(text_of(member(item, "name")));
    EXPECT_EQ(ticked, (std::vector<std::string>{"work", "app", "Git configuration"}));

    const JsonValue done = backup(text_of(member(scanned, "selection_id")));
    ASSERT_EQ(closing.name, "backup://done") << closing.payload;
    const JsonValue& summary = member(done, "summary");
    EXPECT_EQ(item_names(summary), ticked);
    EXPECT_EQ(number_of(member(summary, "items")), number_of(member(member(scanned, "totals"), "items")));
}

TEST_F(BackupJobTest, NothingTickedFailsAfterTheCodeAndLeavesNoLock) {
    const std::string selection = scan();
    for (const auto& key : {"folder:" + work.string(), "repo:" + (work / "app").string()}) {
        ok("toggle_item", fmt::format(R"({{"selection_id":"{}","key":"{}","included":false}})", selection, key));
    }
    const JsonValue error = backup(selection);
    EXPECT_EQ(host.events().front().name, "backup://code");
    EXPECT_EQ(text_of(member(error, "message")), "Nothing is ticked. Tick at least one item.");
    EXPECT_FALSE(flag_of(member(error, "cancelled")));
    EXPECT_FALSE(pending_has(".lock"));
    EXPECT_FALSE(pending_has(".blob"));
}

TEST_F(BackupJobTest, ACancelWhilePackingLeavesNothingBehind) {
    const std::string selection = scan();
    host.on_event([&](const Event& e) {
        if (e.payload.find("Packing and encrypting") != std::string::npos) {
            EXPECT_EQ(call("cancel_job", R"({"job_id":"job-2"})"), "ok:null");
        }
    });
    const JsonValue error = backup(selection);
    EXPECT_TRUE(flag_of(member(error, "cancelled")));
    EXPECT_EQ(text_of(member(error, "message")), "Cancelled. Nothing was uploaded.");
    EXPECT_FALSE(pending_has(".lock"));
    EXPECT_FALSE(pending_has(".blob"));
    EXPECT_TRUE(load_state().value().resume.empty());
}

TEST_F(BackupJobTest, AnUploadedBackupWhoseStateCannotBeSavedKeepsItsCode) {
    const std::string selection = scan();
    host.on_event([&](const Event& e) {
        if (e.name != "backup://progress") return;
        const JsonValue p = parse_json(e.payload);
        if (text_of(member(p, "phase")) == "uploading" && number_of(member(p, "done_bytes")) > 0 &&
            number_of(member(p, "done_bytes")) == number_of(member(p, "total_bytes"))) {
            // The state file can no longer be replaced once the upload is complete.
            std::filesystem::remove(app_home / "state.json");
            std::filesystem::create_directories(app_home / "state.json" / "in-the-way");
        }
    });
    const JsonValue error = backup(selection);
    EXPECT_FALSE(flag_of(member(error, "cancelled")));
    const std::string message = text_of(member(error, "message"));
    EXPECT_TRUE(message.starts_with("backup uploaded, but the local state could not be saved: ")) << message;
    EXPECT_TRUE(message.ends_with("The backup is on the server; keep its code.")) << message;
    // The page keeps a code once an upload event came; the backup is on the server under it.
    const std::string code = code_event();
    ASSERT_FALSE(code.empty());
    EXPECT_TRUE(server.stored_bytes(keys_of(code).id.view()).has_value());
}

TEST_F(BackupJobTest, ACodeTheServerKnowsOrAnotherRunHoldsStopsBeforeAnythingIsStored) {
    const std::string selection = scan();
    server.script(test_server::Route::Create, test_server::Fault::error(409, "exists", "taken"));
    JsonValue error = backup(selection);
    EXPECT_EQ(text_of(member(error, "message")),
              "the server reports that this code is already in use; something is wrong with the code, nothing was "
              "uploaded");
    EXPECT_FALSE(pending_has(".blob"));
    EXPECT_FALSE(pending_has(".lock"));

    backup(selection);
    ASSERT_EQ(closing.name, "backup://done");
    const std::string code = code_event();
    const auto lock = app_home / "pending" / (std::string(keys_of(code).id.view()) + ".lock");
    write_file(lock, "pid 1 time 0\n");
    error = backup(selection, code);
    EXPECT_EQ(text_of(member(error, "message")),
              "another zembra run appears to be using this code. If no other run is active, wait two hours or delete "
              "the lock file in the pending folder and try again.");
    EXPECT_EQ(zembra::test::read_file(lock), "pid 1 time 0\n");
}

// A blob of three parts.
class UploadStopTest : public BackupJobTest {
protected:
    UploadStopTest() {
        write_file(work / "notes" / "big.bin", random_text(2 * part_size_bytes + part_size_bytes / 2, 3));
    }

    void stop_at_first_upload_event(std::function<void()> stop) {
        // The hook is copied for each event: the flag is shared.
        auto fired = std::make_shared<std::atomic<bool>>(false);
        host.on_event([stop = std::move(stop), fired](const Event& e) {
            if (e.payload.find("\"phase\":\"uploading\"") != std::string::npos && !fired->exchange(true)) stop();
        });
    }

    // Backs the selection up with its second part held by the server, runs `stop` once it is held (the first part
    // accepted), and lets the part go once the job has ended; the closing event's payload.
    JsonValue backup_stopped_in_part_2(const std::string& selection, const std::function<void()>& stop) {
        server.script(Route::Part, Fault::pass());
        server.script(Route::Part, Fault::hold());
        std::thread stopper([&] {
            if (server.wait_held(Route::Part)) stop();
        });
        const JsonValue payload = backup(selection);
        stopper.join();
        server.release_held_and_wait();
        return payload;
    }
};

// However long the server stalls the part in flight, the cancel ends it at once: at the first look at the cancel
// (libcurl looks about once a second). Counted, not timed: every look made after the count below was taken finds the
// cancel raised, so the first of them ends the part, and only one is counted (none when it came before the count).
TEST_F(UploadStopTest, ACancelDuringTheUploadKeepsTheBlobAndTheRecordForAResume) {
    const std::string selection = scan();
    std::shared_ptr<RunningJob> job;
    std::uint64_t looks_at_cancel = 0;
    const JsonValue error = backup_stopped_in_part_2(selection, [&] {
        job = state->current_job.get();
        EXPECT_EQ(call("cancel_job", fmt::format(R"({{"job_id":"{}"}})", job->id)), "ok:null");
        looks_at_cancel = job->cancel_looks->load();
    });
    ASSERT_TRUE(job);
    EXPECT_LE(job->cancel_looks->load() - looks_at_cancel, 1u);
    ASSERT_EQ(closing.name, "backup://error") << closing.payload;
    EXPECT_TRUE(flag_of(member(error, "cancelled")));
    EXPECT_EQ(text_of(member(error, "message")),
              "Stopped. The upload can be resumed: choose update with the same code.");
    EXPECT_EQ(state->current_job.get(), nullptr);
    EXPECT_FALSE(pending_has(".lock"));
    EXPECT_TRUE(pending_has(".blob"));

    const JsonValue status = ok("get_resume_status");
    EXPECT_TRUE(flag_of(member(status, "interrupted")));
    const auto& upload = std::get<JsonValue::Array>(member(status, "uploads").value).at(0);
    EXPECT_EQ(text_of(member(upload, "kind")), "create");
    EXPECT_EQ(number_of(member(upload, "parts_done")), 1u);
    EXPECT_EQ(number_of(member(upload, "total_parts")), 3u);
    EXPECT_TRUE(flag_of(member(upload, "blob_present")));
}

// The quit dialog's "Stop and quit" ends a stalled part at once too, at the first look at the cancel (counted as in
// the cancel's test): the job has ended before the program's own wait gives up on it. That wait is measured in looks,
// not in time: libcurl looks at a stalled transfer about once a second, so each whole second of the program's wait
// lets the job have one more look (and a pause ends as soon as the job has). A job that needs more looks than the
// program waits seconds outlasts the wait on every machine; one that ends at its first never does.
TEST_F(UploadStopTest, AQuitDuringTheUploadIsResumedByTheNextRunWithOnlyTheMissingParts) {
    const std::string selection = scan();
    std::shared_ptr<RunningJob> job;
    std::optional<std::uint64_t> looks_at_quit;
    bool finished_when_quit_returned = false;
    backup_stopped_in_part_2(selection, [&] {
        job = state->current_job.get();
        ShutdownWait program;  // the program's own attempts and interval
        std::chrono::milliseconds waited{0};
        // Bounded: a job that neither ends nor looks again fails the test rather than holding it.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        program.sleep = [&](std::chrono::milliseconds pause) {
            // The first pause comes after the cancel was raised.
            if (!looks_at_quit) looks_at_quit = job->cancel_looks->load();
            waited += pause;
            const auto allowed = static_cast<std::uint64_t>(waited / std::chrono::seconds(1));
            while (!job->finished.load() && job->cancel_looks->load() - *looks_at_quit < allowed &&
                   std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        };
        shutdown(*state, program);
        finished_when_quit_returned = job->finished.load();
    });
    ASSERT_TRUE(job);
    EXPECT_TRUE(finished_when_quit_returned);
    if (looks_at_quit) {  // the program paused: the job had not ended when the quit raised the cancel
        EXPECT_LE(job->cancel_looks->load() - *looks_at_quit, 1u);
    }
    EXPECT_TRUE(flag_of(member(parse_json(closing.payload), "cancelled")));
    const std::string code = code_event();
    EXPECT_TRUE(pending_has(".blob"));

    restart();
    server.clear_requests();
    // The resume needs no selection of its own, but start_backup needs one to exist.
    const JsonValue done = backup(scan(), code);
    ASSERT_EQ(closing.name, "backup://done") << closing.payload;
    // It ends as the new backup it began as, with the items its blob holds.
    const JsonValue& summary = member(done, "summary");
    EXPECT_TRUE(flag_of(member(summary, "resumed")));
    EXPECT_FALSE(flag_of(member(summary, "is_update")));
    EXPECT_EQ(text_of(member(summary, "code")), code);
    EXPECT_EQ(item_names(summary), (std::vector<std::string>{"work", "app"}));
    EXPECT_EQ(number_of(member(summary, "items")), 2u);
    EXPECT_EQ(server.requests(Route::Part).size(), 2u);
    EXPECT_TRUE(server.requests(Route::Create).empty());

    // The first event already counts the part that was sent.
    const auto steps = progress();
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(text_of(member(steps[0], "message")), "Resuming upload: 1 of 3 parts already sent");
    EXPECT_EQ(number_of(member(steps[0], "done_bytes")), part_size_bytes);
    EXPECT_EQ(number_of(member(steps[0], "total_bytes")), number_of(member(summary, "bytes")));
    EXPECT_EQ(number_of(member(steps[1], "done_bytes")), part_size_bytes);
    EXPECT_TRUE(text_of(member(steps[1], "message")).starts_with("Uploading 8.0 MiB of 20."));
    EXPECT_FALSE(pending_has(".blob"));
    EXPECT_FALSE(pending_has(".lock"));
    auto client = client_from_env().value();
    EXPECT_TRUE(read_stored_manifest(client, keys_of(code)));
}

// A first backup stopped in its upload whose packed file then changed cannot be resumed: the update the stop advised
// backs it up again, under the same code, as the new backup it is. A changed blob is never sent.
TEST_F(UploadStopTest, AStoppedFirstBackupWhoseBlobChangedIsBackedUpAgainUnderItsCode) {
    const std::vector<std::pair<std::string, std::function<void(const ResumeRecord&)>>> changes = {
        {"one byte longer",
         [](const ResumeRecord& record) {
             std::ofstream(record.blob_path, std::ios::binary | std::ios::app) << 'x';
             zembra::test::set_modified_unix_seconds(record.blob_path, record.blob_mtime);
         }},
        {"one byte rewritten",
         [](const ResumeRecord& record) {
             std::fstream blob(record.blob_path, std::ios::binary | std::ios::in | std::ios::out);
             blob.seekp(100);
             blob << 'x';
             blob.close();
             zembra::test::set_modified_unix_seconds(record.blob_path, record.blob_mtime + 5);
         }},
    };
    const std::string selection = scan();
    for (const auto& [change, apply] : changes) {
        SCOPED_TRACE(change);
        stop_at_first_upload_event([&] { state->current_job.get()->cancel->store(true); });
        backup(selection);
        host.on_event(nullptr);
        ASSERT_EQ(text_of(member(parse_json(closing.payload), "message")),
                  "Stopped. The upload can be resumed: choose update with the same code.");
        const std::string code = code_event();
        const std::string id(keys_of(code).id.view());
        const ResumeRecord record = *find_resume_record(load_state().value(), id);
        ASSERT_EQ(record.kind, ResumeKind::Create);
        apply(record);

        server.clear_requests();
        const JsonValue done = backup(selection, code);
        ASSERT_EQ(closing.name, "backup://done") << closing.payload;
        const JsonValue& summary = member(done, "summary");
        EXPECT_EQ(text_of(member(summary, "code")), code);
        EXPECT_FALSE(flag_of(member(summary, "is_update")));
        EXPECT_FALSE(flag_of(member(summary, "resumed")));
        EXPECT_EQ(item_names(summary), (std::vector<std::string>{"work", "app"}));
        const auto& warnings = std::get<JsonValue::Array>(member(summary, "warnings").value);
        ASSERT_FALSE(warnings.empty());
        EXPECT_EQ(text_of(warnings[0]),
                  "The interrupted upload could not be continued: its packed file had changed. What you selected was "
                  "packed again.");
        EXPECT_EQ(server.requests(Route::Create).size(), 1u);
        auto client = client_from_env().value();
        EXPECT_EQ(read_stored_manifest(client, keys_of(code)).value().items.size(), 2u);
        EXPECT_FALSE(pending_has(".blob"));
        EXPECT_FALSE(pending_has(".lock"));
        EXPECT_TRUE(load_state().value().resume.empty());
    }
}

// An update whose blob changed length after it was interrupted can no longer be resumed: its record and blob go,
// the user is told to start the update again, and the next update does.
TEST_F(UploadStopTest, AnInterruptedUpdateWhoseBlobChangedLengthIsStartedAgain) {
    const std::string selection = scan();
    const std::string code = new_backup(selection);
    const std::string id(keys_of(code).id.view());
    stop_at_first_upload_event([&] { state->current_job.get()->cancel->store(true); });
    backup(selection, code);
    host.on_event(nullptr);
    ASSERT_TRUE(flag_of(member(parse_json(closing.payload), "cancelled")));
    const ResumeRecord record = *find_resume_record(load_state().value(), id);
    ASSERT_EQ(record.kind, ResumeKind::Update);
    {
        std::ofstream grow(record.blob_path, std::ios::binary | std::ios::app);
        grow << 'x';
    }
    zembra::test::set_modified_unix_seconds(record.blob_path, record.blob_mtime);

    const JsonValue refused = backup(selection, code);
    EXPECT_EQ(text_of(member(refused, "message")),
              "the interrupted update can no longer be resumed (the server session expired or was replaced); start "
              "the update again. The stored backup is unchanged.");
    EXPECT_FALSE(pending_has(".blob"));
    EXPECT_TRUE(load_state().value().resume.empty());

    backup(selection, code);
    EXPECT_EQ(closing.name, "backup://done") << closing.payload;
}

// An update whose completion reply was cut off is stored whole all the same. Run again, it finds its session closed
// by that completion and the stored backup equal to its blob: it ends as the resumed update it is, nothing sent.
TEST_F(BackupJobTest, AnUpdateRunAgainAfterItsCompletionReplyWasCutFinishes) {
    const std::string selection = scan();
    const std::string code = new_backup(selection);
    const std::string id(keys_of(code).id.view());

    server.script(Route::Complete, Fault::cut_body());
    const JsonValue cut = backup(selection, code);
    const std::string message = text_of(member(cut, "message"));
    EXPECT_TRUE(message.starts_with("upload failed: ")) << message;
    EXPECT_TRUE(message.ends_with(". Run again with the same code (update) to resume.")) << message;
    const auto stored = server.stored_bytes(id);

    server.clear_requests();
    const JsonValue done = backup(selection, code);
    ASSERT_EQ(closing.name, "backup://done") << closing.payload;
    const JsonValue& summary = member(done, "summary");
    EXPECT_TRUE(flag_of(member(summary, "resumed")));
    EXPECT_TRUE(flag_of(member(summary, "is_update")));
    EXPECT_EQ(number_of(member(summary, "items")), 2u);
    const auto& warnings = std::get<JsonValue::Array>(member(summary, "warnings").value);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(text_of(warnings[0]),
              "An interrupted upload was resumed; the folders you selected were not packed again.");
    EXPECT_EQ(text_of(member(progress().back(), "message")), "Verifying the upload");
    EXPECT_EQ(server.stored_bytes(id), stored);
    EXPECT_TRUE(server.requests(Route::Part).empty());
    EXPECT_FALSE(pending_has(".blob"));
    EXPECT_FALSE(pending_has(".lock"));
    const State saved = load_state().value();
    EXPECT_TRUE(saved.resume.empty());
    EXPECT_TRUE(saved.last_backup.has_value());
}

TEST_F(BackupJobTest, AnUpdateThatDropsAnItemIsRefusedUnlessForced) {
    const std::string selection = scan();
    backup(selection);
    const std::string code = code_event();
    ASSERT_EQ(closing.name, "backup://done");

    ok("toggle_item",
       fmt::format(R"({{"selection_id":"{}","key":"repo:{}","included":false}})", selection, (work / "app").string()));
    const JsonValue refused = backup(selection, code);
    EXPECT_EQ(closing.name, "backup://error");
    EXPECT_TRUE(text_of(member(refused, "message")).starts_with("Refusing to update: ")) << closing.payload;
    EXPECT_NE(text_of(member(refused, "message")).find("the new backup lacks item(s) the stored one has: app"),
              std::string::npos);
    EXPECT_TRUE(text_of(member(refused, "message"))
                    .ends_with(". The stored backup is unchanged. Check the selection, or update anyway."));
    EXPECT_FALSE(pending_has(".blob"));
    EXPECT_FALSE(pending_has(".lock"));

    const JsonValue forced = backup(selection, code, true);
    ASSERT_EQ(closing.name, "backup://done") << closing.payload;
    const JsonValue& summary = member(forced, "summary");
    EXPECT_TRUE(text_of(member(summary, "changes")).starts_with("0 added, 0 changed, "));
    for (const auto& warning : std::get<JsonValue::Array>(member(summary, "warnings").value)) {
        EXPECT_EQ(text_of(warning).find("lacks item"), std::string::npos);
    }
    EXPECT_EQ(text_of(member(progress().back(), "message")), "Verifying the upload");
}

}  // namespace
}  // namespace zembra::shell::test
