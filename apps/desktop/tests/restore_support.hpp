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
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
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

}  // namespace zembra::shell::test
