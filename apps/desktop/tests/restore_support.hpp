#pragma once

// What the restore tests share: a backup stored on the local server under a new code, the wait for the restore
// job's closing event, and the texts of a JSON list.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "job_host.hpp"
#include "zembra/backup/backup.hpp"
#include "zembra/code/code.hpp"
#include "zembra/keys/keys.hpp"
#include "zembra/repo/capture.hpp"
#include "zembra/upload/upload.hpp"

namespace zembra::shell::test {

// Packs the items into a blob in `dir`, uploads it as a new backup to the server of ZEMBRA_URL and returns its code.
inline std::string store_backup(const std::filesystem::path& dir, std::vector<PackItem> items) {
    BackupCode code = generate_code();
    const std::string text = format_code(code);
    const DerivedKeys keys = derive_keys(code).value();
    const std::filesystem::path blob = dir / "blob";
    auto packed = pack_pending_blob(blob, std::move(items), default_scan_options(), keys);
    EXPECT_TRUE(packed) << packed.error().display();
    auto client = client_from_env();
    EXPECT_TRUE(client);
    auto uploaded =
        upload_blob_resumable(*client, keys, ResumeKind::Create, blob, packed->size, UploadOptions{{}, true});
    EXPECT_TRUE(uploaded) << uploaded.error().display();
    std::filesystem::remove(blob);
    return text;
}

// The items of a captured repository: its record and, when it has one, its files.
inline std::vector<PackItem> capture_repo_items(const std::filesystem::path& repo,
                                                const std::filesystem::path& work_root) {
    auto facts = inspect_repository(repo);
    EXPECT_TRUE(facts) << (facts ? "" : facts.error());
    const std::string dir = repo.filename().string();
    auto captured =
        capture_repository(*facts, "repos/" + dir, "repos-files/" + dir, {}, default_scan_options(), work_root);
    EXPECT_TRUE(captured) << (captured ? "" : captured.error().display());
    std::vector<PackItem> items;
    items.push_back(std::move(captured->repo_item));
    if (captured->files_item) items.push_back(std::move(*captured->files_item));
    return items;
}

// Waits (bounded) for "restore://done" or "restore://error"; name "timeout" when none came.
inline Event wait_restore_closing(const JobHost& host) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (std::chrono::steady_clock::now() < until) {
        for (const Event& e : host.events())
            if (e.name == "restore://done" || e.name == "restore://error") return e;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {"timeout", ""};
}

inline std::vector<std::string> texts_of(const JsonValue& list) {
    std::vector<std::string> out;
    if (const auto* items = std::get_if<JsonValue::Array>(&list.value))
        for (const auto& v : *items) out.push_back(text_of(v));
    return out;
}

// The texts of a report list: its lines, or the paths of its notes.
inline std::vector<std::string> report_lines(const JsonValue& list) {
    std::vector<std::string> out;
    if (const auto* items = std::get_if<JsonValue::Array>(&list.value))
        for (const auto& v : *items)
            out.push_back(std::holds_alternative<std::string>(v.value) ? text_of(v) : text_of(member(v, "path")));
    return out;
}

// How many entries the lines stand for: one each, or as many as a secret item's one line says.
inline std::uint64_t entries_listed(const std::vector<std::string>& lines) {
    std::uint64_t n = 0;
    for (const std::string& line : lines) {
        const auto at = line.find(" [SECRET]: ");
        n += at == std::string::npos ? 1 : std::stoull(line.substr(at + 11));
    }
    return n;
}

// Every count of a restore report equals the entries its list stands for (the created ones with those left out
// by the cap).
inline void expect_counts_match_lists(const JsonValue& report) {
    const JsonValue& counts = member(report, "counts");
    EXPECT_EQ(number_of(member(counts, "created")),
              entries_listed(report_lines(member(report, "created"))) + number_of(member(report, "created_more")));
    for (const char* list : {"backed_up", "skipped_existing", "skipped_by_plan", "failed", "links_failed"})
        EXPECT_EQ(number_of(member(counts, list)), entries_listed(report_lines(member(report, list)))) << list;
}

}  // namespace zembra::shell::test
