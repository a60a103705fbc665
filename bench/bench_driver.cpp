// zembra-bench-driver: the product's scan, pack, upload and restore staging as one process per step, so that the
// harness (scripts/bench) can time them side by side with other tools. Each command prints one JSON line of phase
// timings (seconds) and counts on stdout; any failure is a message on stderr and exit status 1.
//
//   scan    FOLDER...                          discovery and capture, the items of a backup of the folders
//   pack    --code C --blob FILE [--url U] FOLDER...
//                                              key derivation and the scan side by side, pack into the blob file
//                                              (made durable) and, with --url, the upload of the blob to the server
//                                              as a new backup
//   restore --code C (--blob FILE | --url U) --into DIR
//                                              key derivation, then the backup staged into a new folder below DIR,
//                                              read from the local blob file or from the server

#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "zembra/archive/archive_reader.hpp"
#include "zembra/archive/blob_source.hpp"
#include "zembra/backup/backup.hpp"
#include "zembra/client/client.hpp"
#include "zembra/code/code.hpp"
#include "zembra/home/home.hpp"
#include "zembra/keys/keys.hpp"
#include "zembra/manifest/manifest_json.hpp"
#include "zembra/platform/private_dir.hpp"
#include "zembra/restore/manifest_validation.hpp"
#include "zembra/restore/stage.hpp"
#include "zembra/restore/staging_folder_sink.hpp"
#include "zembra/selection/selection.hpp"
#include "zembra/selection/selection_build.hpp"
#include "zembra/upload/upload.hpp"

namespace fs = std::filesystem;

namespace {

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Named phase timings in the order they ran, and counts, printed as one JSON object.
class Report {
public:
    template <class F>
    auto time(const std::string& phase, F&& step) {
        const auto start = std::chrono::steady_clock::now();
        auto result = step();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        fields_.emplace_back(phase, fmt::format("{:.4f}", took.count()));
        return result;
    }
    void count(const std::string& name, std::uint64_t value) { fields_.emplace_back(name, std::to_string(value)); }
    void merge(const Report& other) { fields_.insert(fields_.end(), other.fields_.begin(), other.fields_.end()); }
    void print() const {
        std::string line = "{";
        for (std::size_t i = 0; i < fields_.size(); ++i)
            line += fmt::format("{}\"{}\": {}", i ? ", " : "", fields_[i].first, fields_[i].second);
        std::puts((line + "}").c_str());
    }

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

struct Args {
    std::map<std::string, std::string> options;
    std::vector<fs::path> folders;

    std::optional<std::string> get(const std::string& name) const {
        auto it = options.find(name);
        if (it == options.end()) return std::nullopt;
        return it->second;
    }
    std::string need(const std::string& name) const {
        if (auto v = get(name)) return *v;
        throw Failure(fmt::format("missing --{}", name));
    }
};

Args parse_args(int argc, char** argv) {
    Args args;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.starts_with("--")) {
            if (i + 1 >= argc) throw Failure(fmt::format("{} needs a value", arg));
            args.options[arg.substr(2)] = argv[++i];
        } else {
            args.folders.emplace_back(arg);
        }
    }
    return args;
}

zembra::DerivedKeys keys_of(const std::string& code_text, Report& report) {
    auto code = zembra::parse_code(code_text);
    if (!code) throw Failure("bad code: " + code.error().display());
    auto keys = report.time("kdf", [&] { return zembra::derive_keys(*code); });
    if (!keys) throw Failure(keys.error().display());
    return std::move(*keys);
}

zembra::ApiClient client_of(const std::string& url) {
    auto client = zembra::ApiClient::create(url);
    if (!client) throw Failure(client.error().display());
    return std::move(*client);
}

// Every item of the scan, included, as a backup of the folders would take them.
std::vector<zembra::SelectionItem> scan(const std::vector<fs::path>& folders, Report& report) {
    zembra::clear_repos_work_dir();
    auto items =
        report.time("scan", [&] { return zembra::build_selection(folders, false, zembra::default_scan_options()); });
    if (!items) throw Failure(items.error().display());
    std::uint64_t repos = 0;
    for (auto& item : *items) {
        item.included = true;
        if (item.kind == zembra::SelectionItemKind::Repo) ++repos;
    }
    const auto totals = zembra::selection_totals(*items);
    report.count("items", items->size());
    report.count("repos", repos);
    report.count("files", totals.files);
    report.count("bytes", totals.bytes);
    return std::move(*items);
}

void run_scan(const Args& args) {
    Report report;
    scan(args.folders, report);
    zembra::clear_repos_work_dir();
    report.print();
}

void run_pack(const Args& args) {
    Report report;
    const fs::path blob = args.need("blob");
    // The walk needs no key: the keys are derived on a thread of their own meanwhile. (kdf is then its own time,
    // overlapping the scan's.)
    Report kdf_report;
    auto derived = std::async(std::launch::async, [&] { return keys_of(args.need("code"), kdf_report); });
    auto items = scan(args.folders, report);
    const auto keys = derived.get();
    report.merge(kdf_report);
    auto packed = report.time("pack", [&] {
        return zembra::pack_pending_blob(blob, zembra::included_pack_items(std::move(items)),
                                         zembra::default_scan_options(), keys);
    });
    if (!packed) throw Failure(packed.error().display());
    report.count("blob_bytes", packed->size);
    zembra::clear_repos_work_dir();
    if (auto url = args.get("url")) {
        const auto client = client_of(*url);
        auto sent = report.time("upload", [&] {
            return zembra::upload_blob_resumable(client, keys, zembra::ResumeKind::Create, blob, packed->size, {});
        });
        if (!sent) throw Failure(sent.error().display());
    }
    report.print();
}

// The staging of a blob file on this PC: the steps of a staging download, read from the file.
void stage_local(const fs::path& blob_path, const zembra::DerivedKeys& keys, const fs::path& dir) {
    const zembra::ArchiveKeys archive_keys(keys);
    auto blob = zembra::LocalFileBlob::open(blob_path);
    if (!blob) throw Failure(blob.error().display());
    auto reader = zembra::ArchiveReader::open(*blob, archive_keys);
    if (!reader) throw Failure(reader.error().display());
    auto manifest = zembra::read_manifest_json(reader->take_manifest_json());
    if (!manifest) throw Failure(manifest.error().display());
    auto validation = zembra::validate_manifest_for_staging(*manifest, reader->opened().data_chunks);
    if (!validation) throw Failure(validation.error().display());
    if (auto ec = zembra::platform::create_private_dir(dir)) throw Failure(ec.message());
    auto sink = zembra::StagingFolderSink::create(dir, *manifest, *validation, nullptr);
    if (!sink) throw Failure(sink.error().display());
    auto read = reader->read_data(manifest->archive_len, *sink);
    if (!read) throw Failure(read.error().display());
    if (auto finished = sink->finish(); !finished) throw Failure(finished.error().display());
}

void run_restore(const Args& args) {
    Report report;
    const auto keys = keys_of(args.need("code"), report);
    const fs::path into = args.need("into");
    if (auto url = args.get("url")) {
        const auto client = client_of(*url);
        auto staged = report.time("stage", [&] { return zembra::stage_backup(client, keys, into, {}); });
        if (!staged) throw Failure(staged.error().display());
    } else {
        report.time("stage", [&] {
            stage_local(args.need("blob"), keys, into / "staged");
            return 0;
        });
    }
    report.print();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: zembra-bench-driver scan|pack|restore ...\n", stderr);
        return 2;
    }
    try {
        const std::string command = argv[1];
        const Args args = parse_args(argc, argv);
        if (command == "scan") {
            run_scan(args);
        } else if (command == "pack") {
            run_pack(args);
        } else if (command == "restore") {
            run_restore(args);
        } else {
            throw Failure("unknown command " + command);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zembra-bench-driver: %s\n", e.what());
        return 1;
    }
    return 0;
}
