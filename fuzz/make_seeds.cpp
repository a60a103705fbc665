// Writes seed inputs of the fuzz targets into fuzz/corpus: real archives packed from small folders by the pack
// writer under the fixed keys, their manifests, and records written by the program's own writers.
// Usage: fuzz_make_seeds <corpus folder>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "support/fuzz_support.hpp"
#include "zembra/archive/archive_reader.hpp"
#include "zembra/archive/archive_writer.hpp"
#include "zembra/manifest/manifest_json.hpp"
#include "zembra/pack/folder_walk.hpp"
#include "zembra/pack/pack_writer.hpp"
#include "zembra/repo/repo_meta.hpp"

using namespace zembra;
namespace fs = std::filesystem;

namespace {

// Creates missing parent folders first, so any corpus or work path can be written in one call.
void put(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Packs each folder as one item into an archive under the fixed keys; returns the archive and its manifest JSON.
std::pair<fuzz::Bytes, std::string> pack(const std::vector<fs::path>& folders) {
    std::vector<PackItem> items;
    for (const auto& folder : folders) {
        // Each folder becomes one item named after its last path component; a failed scan is
        // reported through fuzz::finding.
        auto item = folder_item(folder, folder.filename().string(), default_scan_options());
        if (!item) fuzz::finding(item.error().display());
        items.push_back(std::move(*item));
    }
    fuzz::MemoryWriter out;
    auto writer = ArchiveWriter::create(out, fuzz::fixed_keys());
    auto manifest = write_pack(std::move(items), default_scan_options(), *writer);
    if (!manifest) fuzz::finding(manifest.error().display());
    std::string json;
    // finish passes the chunk count and archive length to the lambda, whose manifest JSON is both
    // handed back to finish and kept for the caller.
    if (!std::move(*writer).finish([&](std::uint32_t chunks, std::uint64_t len) {
            json = write_manifest_json(*manifest, chunks, len).value();
            return json;
        }))
        fuzz::finding("cannot finish a seed archive");
    return {std::move(out.bytes_), json};
}

}  // namespace

int main(int argc, char** argv) {
    // Exit code 2 with a usage line when the corpus folder is not the one argument.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const fs::path corpus = argv[1];
    // Source trees are built under the scratch root, apart from the corpus.
    const fs::path work = fuzz::scratch_root() / "trees";

    put(work / "project/README.md", "# project\n");
    put(work / "project/src/main.cpp", "int main() { return 0; }\n");
    put(work / "project/src/deep/leaf.txt", "leaf");
    put(work / "project/empty.txt", "");
    // A name ending in a dot, followed by a file named to sort after it, so seeds hold an entry
    // skipped on staging and one after it.
    put(work / "project/trailing.", "skipped on staging");
    put(work / "project/zz-last.txt", "after the skipped file");
    fs::create_directories(work / "project/empty-folder");
    // One link pointing inside the folder and one climbing out of it.
    fs::create_symlink("src/main.cpp", work / "project/link-in");
    fs::create_symlink("../../etc/passwd", work / "project/link-out");
    put(work / "dotfiles/.gitconfig", "[user]\n\tname = someone\n");
    // An empty folder packs into the "empty-item" archive.
    fs::create_directories(work / "nothing");

    // Each archive seeds three corpora: the archive reader, the manifest parser and the plain JSON
    // target.
    const std::vector<std::pair<std::string, std::vector<fs::path>>> archives = {
        {"project", {work / "project"}},
        {"two-items", {work / "project", work / "dotfiles"}},
        {"empty-item", {work / "nothing"}},
    };
    for (const auto& [name, folders] : archives) {
        auto [archive, json] = pack(folders);
        put(corpus / "archive_reader" / (name + ".zbbk"), fuzz::as_text(archive.data(), archive.size()));
        put(corpus / "manifest" / (name + ".json"), json);
        put(corpus / "json" / (name + ".json"), json);
    }
    // A hand-written manifest listing no items, sealed with no data.
    const auto no_items = fuzz::seal_archive({}, R"({"v":1,"created":"","tool":"","source_os":"linux",)"
                                                 R"("archive_len":0,"data_chunks":1,"items":[]})");
    put(corpus / "archive_reader" / "no-items.zbbk", fuzz::as_text(no_items.data(), no_items.size()));

    RepoMeta meta;
    meta.name = "project";
    meta.dir_name = "project";
    meta.remote_url = "https://example.invalid/project.git";
    meta.branch = "main";
    meta.head = std::string(40, 'a');
    meta.staged = {"src/main.cpp"};
    meta.branches = {{"main", std::string(40, 'a')}, {"topic", std::string(40, 'b')}};
    meta.annotated_tags = {{"v1", std::string(40, 'c'), std::string(40, 'a'), "dGFnIG9iamVjdA=="}};
    meta.config.autocrlf = "false";
    const std::string repo_json = write_repo_meta(meta).value();
    // The repo_meta seed carries one leading byte before the JSON, while the json corpus gets the
    // plain JSON.
    put(corpus / "repo_meta" / "repo.json", "\x05" + repo_json);
    put(corpus / "json" / "repo.json", repo_json);
    return 0;
}
