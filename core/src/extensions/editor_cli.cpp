#include <future>
#include <thread>

#include <fmt/format.h>

#include "zembra/extensions/extensions.hpp"
#include "zembra/platform/files.hpp"
#include "zembra/platform/profile_paths.hpp"
#include "zembra/process/process.hpp"
#include "zembra/state/home.hpp"
#include "zembra/text/text.hpp"

namespace zembra {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto poll_interval = std::chrono::milliseconds(50);
constexpr auto output_wait = std::chrono::seconds(2);

std::uint64_t nanoseconds_since_epoch() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return nanos > 0 ? static_cast<std::uint64_t>(nanos) : 0;
}

// Removes the working folders of earlier editor commands, of this process or any other.
void sweep_working_folders(const fs::path& pending, const fs::path& keep) {
    std::error_code ec;
    fs::directory_iterator it(pending, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (!lossy_path_text(it->path().filename()).starts_with("ext-cwd") || it->path() == keep) continue;
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

// The two output readers of one command. On destruction they are told to stop and joined, so that no thread
// outlives the command even when a descendant of the tool keeps a pipe open.
class OutputReaders {
public:
    OutputReaders(platform::UniqueFd out, platform::UniqueFd err) {
        std::promise<std::string> out_sender, err_sender;
        out_ = out_sender.get_future();
        err_ = err_sender.get_future();
        out_thread_ = std::thread(read_pipe_to_channel, std::move(out), std::move(out_sender), &stop_);
        try {
            err_thread_ = std::thread(read_pipe_to_channel, std::move(err), std::move(err_sender), &stop_);
        } catch (...) {
            stop_and_join();
            throw;
        }
    }
    ~OutputReaders() { stop_and_join(); }
    OutputReaders(const OutputReaders&) = delete;
    OutputReaders& operator=(const OutputReaders&) = delete;

    std::string out() { return take(out_); }
    std::string err() { return take(err_); }

private:
    void stop_and_join() {
        stop_.fire();
        if (out_thread_.joinable()) out_thread_.join();
        if (err_thread_.joinable()) err_thread_.join();
    }

    // What the reader kept, when it delivers within the wait; the empty text otherwise.
    static std::string take(std::future<std::string>& bytes) {
        if (bytes.wait_for(output_wait) != std::future_status::ready) return {};
        return lossy_utf8(bytes.get());
    }

    platform::StopEvent stop_;
    std::future<std::string> out_;
    std::future<std::string> err_;
    std::thread out_thread_;
    std::thread err_thread_;
};

}  // namespace

std::optional<fs::path> find_vscode_cli() {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::vector<fs::path> folders;
    for (std::string_view folder : split_on_char(path, U':'))
        if (fs::path(folder).is_absolute()) folders.emplace_back(folder);
    for (std::string_view name : platform::vscode_cli_names) {
        for (const auto& folder : folders) {
            std::error_code ec;
            if (fs::is_regular_file(folder / name, ec)) return folder / name;
        }
    }
    return std::nullopt;
}

void kill_process_tree(platform::Child& child) {
    child.kill_group();
    (void)child.wait();
}

std::expected<EditorCliOutput, std::string> run_editor_cli(const fs::path& program,
                                                           const std::vector<std::string>& args,
                                                           std::chrono::milliseconds limit,
                                                           const std::function<bool()>& is_cancelled) {
    const fs::path pending = app_home_dir() / "pending";
    const fs::path work =
        pending / fmt::format("ext-cwd-{}-{}", platform::current_process_id(), nanoseconds_since_epoch());
    std::error_code ec;
    fs::create_directories(work, ec);
    if (ec) return std::unexpected(fmt::format("cannot create the working folder: {}", ec.message()));
    sweep_working_folders(pending, work);

    platform::Command command;
    command.program = program.string();
    command.args = args;
    command.cwd = work;
    command.stdin_mode = platform::StdioMode::Null;
    command.stdout_mode = platform::StdioMode::Pipe;
    command.stderr_mode = platform::StdioMode::Pipe;
    auto child = platform::spawn(command);
    if (!child) return std::unexpected(fmt::format("cannot run {}: {}", program.string(), child.error().message()));

    std::optional<OutputReaders> readers;
    try {
        readers.emplace(child->take_stdout(), child->take_stderr());
    } catch (const std::system_error& e) {
        return std::unexpected(fmt::format("cannot run {}: {}", program.string(), e.code().message()));
    }

    const auto start = Clock::now();
    for (;;) {
        auto state = child->try_wait();
        if (!state) return std::unexpected(fmt::format("cannot wait for the command: {}", state.error().message()));
        if (*state) {
            EditorCliOutput output{readers->out(), readers->err(), (*state)->success()};
            (void)child->wait();
            return output;
        }
        if (is_cancelled()) {
            kill_process_tree(*child);
            return std::unexpected(std::string("interrupted"));
        }
        if (Clock::now() - start >= limit) {
            kill_process_tree(*child);
            return std::unexpected(
                fmt::format("timed out after {} s", std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
        }
        std::this_thread::sleep_for(poll_interval);
    }
}

}  // namespace zembra
