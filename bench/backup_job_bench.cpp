// A backup of a generated folder through the desktop backup job (command dispatcher, job thread, events, part
// upload to the local backup server on loopback) against packing the same folder with the core alone. Both times
// are printed in one run, with their ratio. Run by hand:
//   zembra_backup_job_bench [size in MiB, default 1024]
// The folder is made under $TMPDIR (or /tmp) and removed afterwards.

#include <unistd.h>

#include <chrono>
#include <condition_variable>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include <fmt/format.h>

#include "test_server/test_server.hpp"
#include "zembra/backup/backup.hpp"
#include "zembra/code/code.hpp"
#include "zembra/json/json.hpp"
#include "zembra/pack/folder_walk.hpp"
#include "zembra/pending/pending.hpp"
#include "zembra/shell/dispatch.hpp"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t MiB = 1 << 20;

// Files of 8 MiB, every other one random (incompressible) and the others text, so compression has work of both
// kinds; the last file takes the rest.
void generate_tree(const fs::path& root, std::uint64_t bytes) {
    // A fixed seed makes every run generate the same tree.
    std::mt19937_64 random(42);
    std::string buffer(MiB, '\0');
    std::uint64_t written = 0;
    // Each file takes up to 8 MiB and each directory 16 files: a 1024 MiB tree is 128 files in d0
    // to d7.
    for (int n = 0; written < bytes; ++n) {
        const fs::path dir = root / fmt::format("d{}", n / 16);
        fs::create_directories(dir);
        std::ofstream out(dir / fmt::format("f{}.bin", n), std::ios::binary);
        // The loop also stops when the total is reached, so the last file may be shorter than 8
        // MiB; sizes are counted in whole MiB.
        for (int m = 0; m < 8 && written < bytes; ++m) {
            if (n % 2 == 0) {
                for (std::size_t i = 0; i < buffer.size(); i += 8) {
                    const std::uint64_t word = random();
                    std::memcpy(buffer.data() + i, &word, 8);
                }
            } else {
                // The literal has 27 characters before its terminating null, so i % 27 cycles
                // through the text alone.
                for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = "lorem ipsum dolor sit amet\n"[i % 27];
            }
            out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            written += MiB;
        }
    }
}

// Stands in for the window: it records when the first code event and a "Packed" payload arrived,
// and lets wait() block until the job ends with a done or error event.
class Host final : public zembra::shell::ShellHandle {
public:
    bool emit(std::string_view event, std::string payload) override {
        if (event == "backup://code" && !code_at_) code_at_ = Clock::now();
        // Overwritten on each payload that mentions "Packed", so the time of the last such event
        // is kept.
        if (payload.find("\"Packed\"") != std::string::npos) packed_at_ = Clock::now();
        if (event == "backup://done" || event == "backup://error") {
            // closing_ is set and read under mutex_, so the thread calling wait() sees the event
            // that ended the job.
            std::lock_guard lock(mutex_);
            closing_ = std::string(event) + " " + payload;
            done_.notify_all();
        }
        return true;
    }
    void request_exit(int) override {}
    std::string wait() {
        std::unique_lock lock(mutex_);
        // There is no timeout: a job that sends neither done nor error leaves the benchmark
        // waiting.
        done_.wait(lock, [&] { return !closing_.empty(); });
        return closing_;
    }

    // When the code went out (after the key derivation) and when packing ended.
    std::optional<Clock::time_point> code_at_;
    std::optional<Clock::time_point> packed_at_;

private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::string closing_;
};

// Turns the command's answer into one string prefixed "ok:" or "err:" on a promise, so the caller
// can block on its future.
class Responder final : public zembra::shell::Responder {
public:
    void resolve(std::string json) override { promise.set_value("ok:" + json); }
    void reject(std::string text) override { promise.set_value("err:" + text); }
    std::promise<std::string> promise;
};

// Runs one command synchronously: it parses the arguments as JSON, dispatches them, waits for the
// answer, throws the whole text on an error and returns the JSON after the three-character "ok:"
// prefix.
std::string call(const zembra::shell::ShellContext& ctx, std::string cmd, const std::string& args) {
    auto responder = std::make_shared<Responder>();
    auto answer = responder->promise.get_future();
    auto parsed = zembra::json_read_text(args, zembra::json_parse_value);
    zembra::shell::dispatch_command(ctx, zembra::shell::CommandCall{std::move(cmd), std::move(*parsed)}, responder);
    std::string text = answer.get();
    if (!text.starts_with("ok:")) throw std::runtime_error(text);
    return text.substr(3);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t size_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const char* tmp = std::getenv("TMPDIR");
    // The folder is named by process id, and an empty TMPDIR counts as unset.
    const fs::path root = fs::path(tmp && *tmp ? tmp : "/tmp") / fmt::format("zembra-bench-{}", ::getpid());
    fs::create_directories(root);
    // HOME and ZEMBRA_HOME point inside root so everything the run writes lies in the folder
    // removed at the end.
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("ZEMBRA_HOME", (root / "app").c_str(), 1);
    fs::create_directories(root / "home");
    try {
        generate_tree(root / "tree", size_mib * MiB);
        // The server is declared inside the try block, so it is destroyed before root is removed
        // on either path; its URL is set in ZEMBRA_URL before the app state is created.
        zembra::test_server::TestServer server(root / "server");
        setenv("ZEMBRA_URL", server.url().c_str(), 1);

        // The core alone: walk and pack the folder into a blob with keys derived beforehand.
        const zembra::DerivedKeys keys = zembra::derive_keys(zembra::generate_code()).value();
        auto start = Clock::now();
        auto item = zembra::folder_item(root / "tree", "tree", zembra::default_scan_options()).value();
        std::vector<zembra::PackItem> items;
        items.push_back(std::move(item));
        const auto packed =
            zembra::pack_pending_blob(root / "core.blob", std::move(items), zembra::default_scan_options(), keys);
        if (!packed) throw std::runtime_error(packed.error().display());
        const double core_seconds = seconds_since(start);
        // Only the size of the core blob is kept, for the report.
        fs::remove(root / "core.blob");

        // Through the job: from start_backup to the done event (code, derivation, pack, upload, state).
        Host host;
        zembra::shell::TaskRunner tasks;
        const zembra::shell::ShellContext ctx{zembra::shell::app_state_new(), host, tasks};
        call(ctx, "add_folder", fmt::format(R"({{"path":"{}"}})", (root / "tree").string()));
        start = Clock::now();
        // The scan is timed separately and is not part of the job time.
        const std::string scanned = call(ctx, "scan_selection", R"({"req":{}})");
        const double scan_seconds = seconds_since(start);
        // 16 is the length of "selection_id":" so the id starts right after it and runs to the
        // next quote.
        const auto at = scanned.find("\"selection_id\":\"") + 16;
        const std::string selection = scanned.substr(at, scanned.find('"', at) - at);
        start = Clock::now();
        call(ctx, "start_backup", fmt::format(R"({{"req":{{"selection_id":"{}","mode":"new"}}}})", selection));
        const std::string closing = host.wait();
        const double job_seconds = seconds_since(start);
        if (!closing.starts_with("backup://done")) throw std::runtime_error(closing);

        fmt::print("tree {} MiB, blob {:.1f} MiB\n", size_mib, static_cast<double>(packed->size) / MiB);
        fmt::print("core pack alone        {:8.2f} s  {:8.1f} MiB/s\n", core_seconds,
                   static_cast<double>(size_mib) / core_seconds);
        fmt::print("scan (not in the job)  {:8.2f} s\n", scan_seconds);
        fmt::print("backup job (+upload)   {:8.2f} s  {:8.1f} MiB/s\n", job_seconds,
                   static_cast<double>(size_mib) / job_seconds);
        // A phase whose event was never seen reports 0 seconds.
        const auto phase = [](Clock::time_point from, std::optional<Clock::time_point> to) {
            return to ? std::chrono::duration<double>(*to - from).count() : 0.0;
        };
        // The job time is split at the first code event and the last "Packed" event; the
        // upload-and-state phase is the job time minus the time from start to packing's end.
        fmt::print("  of which: code and keys {:.2f} s, packing {:.2f} s, upload and state {:.2f} s\n",
                   phase(start, host.code_at_), host.code_at_ ? phase(*host.code_at_, host.packed_at_) : 0.0,
                   host.packed_at_ ? job_seconds - phase(start, host.packed_at_) : 0.0);
        // Above 1 means the job path took longer than packing with the core alone.
        fmt::print("ratio job / core       {:8.2f}\n", job_seconds / core_seconds);
    } catch (const std::exception& e) {
        // On any failure the working folder is still removed and the exit status is 1.
        std::cerr << "benchmark failed: " << e.what() << "\n";
        fs::remove_all(root);
        return 1;
    }
    fs::remove_all(root);
    return 0;
}
