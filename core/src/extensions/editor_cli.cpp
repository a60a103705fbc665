/*
 * Locates the VS Code command-line tool and runs it with a time limit, cancellation and capped
 * outputs, returning its text output and whether it exited successfully, or a message for each way
 * the run can fail. Every run gets a fresh working folder under the application home's "pending"
 * folder. Before the tool starts, older folders whose names begin "ext-cwd" are removed, so a
 * folder left behind by one run is cleared by a later one.
 */
#include <fmt/format.h>

#include "zembra/extensions/extensions.hpp"
#include "zembra/home/home.hpp"
#include "zembra/platform/files.hpp"
#include "zembra/platform/profile_paths.hpp"
#include "zembra/platform/run.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace {

namespace fs = std::filesystem;

constexpr auto poll_interval = std::chrono::milliseconds(50);
// How long the outputs may take to end once the tool exited.
constexpr auto output_wait = std::chrono::seconds(2);
constexpr std::uint64_t editor_output_cap = 1 << 20;

std::uint64_t nanoseconds_since_epoch() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // A clock before the epoch gives a negative count, which is clamped to 0.
    return nanos > 0 ? static_cast<std::uint64_t>(nanos) : 0;
}

// Removes the working folders of earlier editor commands, of this process or any other.
void sweep_working_folders(const fs::path& pending, const fs::path& keep) {
    // Errors are ignored: a folder that cannot be listed or removed stays, and the first iteration
    // error ends the sweep.
    std::error_code ec;
    fs::directory_iterator it(pending, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (!lossy_path_text(it->path().filename()).starts_with("ext-cwd") || it->path() == keep) continue;
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

}  // namespace

std::optional<fs::path> find_vscode_cli() {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::vector<fs::path> folders;
    // PATH is split on ':' and relative entries are dropped, so a folder like "." or "bin" is
    // never searched.
    for (std::string_view folder : split_on_char(path, U':'))
        if (fs::path(folder).is_absolute()) folders.emplace_back(folder);
    // Names are the outer loop, so an earlier name in vscode_cli_names wins even when a later name
    // sits in an earlier PATH folder.
    for (std::string_view name : platform::vscode_cli_names) {
        for (const auto& folder : folders) {
            std::error_code ec;
            if (fs::is_regular_file(folder / name, ec)) return folder / name;
        }
    }
    return std::nullopt;
}

std::expected<EditorCliOutput, std::string> run_editor_cli(const fs::path& program,
                                                           const std::vector<std::string>& args,
                                                           std::chrono::milliseconds limit,
                                                           const std::function<bool()>& is_cancelled,
                                                           const platform::Clock& clock) {
    const fs::path pending = app_home_dir() / "pending";
    // Process id plus nanoseconds keeps the folders of concurrent processes and of successive runs
    // in one process apart.
    const fs::path work =
        pending / fmt::format("ext-cwd-{}-{}", platform::current_process_id(), nanoseconds_since_epoch());
    std::error_code ec;
    fs::create_directories(work, ec);
    if (ec) return std::unexpected(fmt::format("cannot create the working folder: {}", ec.message()));
    // The sweep runs after the new folder exists and is passed as keep, so it never removes the
    // folder this run is about to use.
    sweep_working_folders(pending, work);

    platform::Command command;
    command.program = program.string();
    command.args = args;
    command.cwd = work;
    platform::RunOptions options;
    options.time_limit = limit;
    // Each stream is capped at 1 << 20 = 1,048,576 bytes.
    options.out = {editor_output_cap, platform::OutputLimit::Past::KeepHead};
    options.err = {editor_output_cap, platform::OutputLimit::Past::KeepHead};
    options.cancelled = is_cancelled;
    options.poll_interval = poll_interval;
    options.output_grace = output_wait;
    options.clock = &clock;
    auto run = platform::run_child(std::move(command), options);
    if (!run) {
        switch (run.error().kind) {
            case platform::RunFailure::Kind::CannotStart:
                return std::unexpected(fmt::format("cannot run {}: {}", program.string(), run.error().error.message()));
            case platform::RunFailure::Kind::CannotWait:
                return std::unexpected(fmt::format("cannot wait for the command: {}", run.error().error.message()));
            case platform::RunFailure::Kind::Cancelled: return std::unexpected(std::string("interrupted"));
            case platform::RunFailure::Kind::TimedOut:
                // The limit is shown in whole seconds, rounded down: a limit of 1500 ms reads
                // "timed out after 1 s".
                return std::unexpected(fmt::format("timed out after {} s",
                                                   std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
        }
    }
    // Output that did not end soon after the tool exited (a helper of the tool holds a pipe) is not used.
    if (run->output_late) return EditorCliOutput{{}, {}, run->status.success()};
    // Bytes that are not valid UTF-8 still come through as text by way of lossy_utf8.
    return EditorCliOutput{lossy_utf8(run->out.bytes), lossy_utf8(run->err.bytes), run->status.success()};
}

}  // namespace zembra
