#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "zembra/restore/stage.hpp"

namespace zembra::test {

// A staged backup made by hand: items and entries added one by one, file bytes written into a staging folder laid
// out as staging does ("{staging}/{item id}/{path}").
class StagedFixture {
public:
    StagedFixture() { staged_.staging_dir = dir_ / "staging"; }

    // Starts a new item; later entries belong to it.
    StagedFixture& item(std::string name, bool secret = false) {
        Item it;
        it.id = "i" + std::to_string(staged_.manifest.items.size());
        it.kind = "folder";
        it.name = std::move(name);
        it.secret = secret;
        staged_.manifest.items.push_back(std::move(it));
        std::filesystem::create_directories(staged_.staging_dir / current().id);
        return *this;
    }
    StagedFixture& file(std::string path, std::string bytes, std::optional<std::uint32_t> mode = 0644,
                        std::optional<std::int64_t> mtime = 1700000000) {
        write_file(staged_.staging_dir / current().id / path, bytes);
        Entry e;
        e.t = EntryKind::File;
        e.p = std::move(path);
        e.size = bytes.size();
        e.mode = mode;
        e.mtime = mtime;
        current().entries.push_back(std::move(e));
        return *this;
    }
    StagedFixture& dir(std::string path) {
        std::filesystem::create_directories(staged_.staging_dir / current().id / path);
        Entry e;
        e.t = EntryKind::Dir;
        e.p = std::move(path);
        e.mode = 0755;
        current().entries.push_back(std::move(e));
        return *this;
    }
    StagedFixture& link(std::string path, std::string target) {
        Entry e;
        e.t = EntryKind::Link;
        e.p = std::move(path);
        e.target = std::move(target);
        current().entries.push_back(std::move(e));
        return *this;
    }
    // A manifest warning of the current item.
    StagedFixture& warning(std::string text) {
        current().warnings.push_back(std::move(text));
        return *this;
    }
    // An entry that staging did not stage, with its note.
    StagedFixture& not_staged(std::string path, std::string reason) {
        staged_.notes.push_back(StageNote{current().id, path, std::move(reason)});
        staged_.skipped.emplace_back(current().id, std::move(path));
        return *this;
    }

    const StagedBackup& staged() const { return staged_; }
    StagedBackup& staged() { return staged_; }
    const std::filesystem::path& root() const { return dir_.path(); }

private:
    Item& current() { return staged_.manifest.items.back(); }

    TempDir dir_;
    StagedBackup staged_;
};

}  // namespace zembra::test
