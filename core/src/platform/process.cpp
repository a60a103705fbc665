/*
 * Starts child programs with posix_spawn and tracks them until they are reaped. spawn turns a
 * Command into argv and an environment and plans each standard stream as inherited, null or a
 * pipe. It puts the child at the head of a new process group and returns a Child that owns the
 * parent's pipe ends, plus a process descriptor where the system has one. Child polls and waits
 * through waitid and can kill the whole group. When destroyed, it kills and reaps a child that has
 * not been reaped yet. StopEvent is an eventfd that readers poll to learn that they must stop.
 */
#include "zembra/platform/process.hpp"

#include <cerrno>
#include <csignal>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "zembra/platform/os.hpp"

// Child stores the id as std::int32_t, so pid_t must be exactly that wide.
static_assert(sizeof(pid_t) == sizeof(std::int32_t));

extern char** environ;

namespace zembra::platform {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// For an entry without '=', find gives npos and the whole entry is the name.
std::string_view env_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// posix_spawn attributes and file actions, released on every path.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// A pipe whose descriptors are close-on-exec and above the standard streams, so that dup2 onto 0, 1 or 2
// in the child always makes a fresh, inheritable copy.
std::error_code make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return last_error();
    UniqueFd ends[2] = {UniqueFd(fds[0]), UniqueFd(fds[1])};
    for (auto& end : ends) {
        // pipe2 hands out the lowest free numbers, so with a standard stream closed an end could
        // be 0, 1 or 2. F_DUPFD_CLOEXEC moves it to 3 or above, and reset closes the old number.
        if (end.get() > 2) continue;
        int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
        if (moved < 0) return last_error();
        end.reset(moved);
    }
    read_end = std::move(ends[0]);
    write_end = std::move(ends[1]);
    return {};
}

// Sets up one standard stream of the child. For a pipe, `parent_end` receives the parent's side and
// `child_end` keeps the child's side open until the spawn is done.
std::error_code plan_stream(SpawnSetup& setup, int target, StdioMode mode, bool child_reads, UniqueFd& parent_end,
                            UniqueFd& child_end) {
    switch (mode) {
        case StdioMode::Inherit: return {};
        case StdioMode::Null: {
            // The copy gives the null-terminated name that c_str needs.
            std::string device(null_device);
            int rc = posix_spawn_file_actions_addopen(&setup.actions, target, device.c_str(),
                                                      child_reads ? O_RDONLY : O_WRONLY, 0);
            return rc == 0 ? std::error_code{} : std::error_code{rc, std::generic_category()};
        }
        case StdioMode::Pipe: {
            UniqueFd read_end, write_end;
            if (auto ec = make_pipe(read_end, write_end)) return ec;
            // For stdin the parent writes and the child reads; for stdout and stderr it is the
            // reverse.
            if (child_reads) {
                parent_end = std::move(write_end);
                child_end = std::move(read_end);
            } else {
                parent_end = std::move(read_end);
                child_end = std::move(write_end);
            }
            // child_end stays open in the parent until posix_spawn has run the dup2, and it closes
            // when spawn's locals go away.
            int rc = posix_spawn_file_actions_adddup2(&setup.actions, child_end.get(), target);
            return rc == 0 ? std::error_code{} : std::error_code{rc, std::generic_category()};
        }
    }
    // Reached only for a mode value outside the enum, which is then treated like Inherit.
    return {};
}

ExitStatus status_from(const siginfo_t& info) {
    ExitStatus status;
    // Any other code (killed or dumped) means si_status holds the signal number.
    if (info.si_code == CLD_EXITED)
        status.code = info.si_status;
    else
        status.signal = info.si_status;
    return status;
}

}  // namespace

Command& Command::arg(std::string value) {
    args.push_back(std::move(value));
    return *this;
}

// Changes are recorded in call order, so when environment applies them one by one, a later change
// to the same name wins.
Command& Command::set_env(std::string name, std::string value) {
    env.push_back({std::move(name), std::move(value)});
    return *this;
}

Command& Command::remove_env(std::string name) {
    // An empty value marks the name for removal.
    env.push_back({std::move(name), std::nullopt});
    return *this;
}

std::vector<std::string> Command::environment(const std::vector<std::string>& inherited) const {
    std::vector<std::string> result = inherited;
    for (const auto& change : env) {
        // Drops every earlier entry of that name, duplicates included, before adding the new one.
        // PATH set and then removed leaves no PATH.
        std::erase_if(result, [&](const std::string& entry) { return env_name(entry) == change.name; });
        if (change.value) result.push_back(change.name + "=" + *change.value);
    }
    return result;
}

std::optional<std::string> Command::env_value(const std::vector<std::string>& inherited, std::string_view name) const {
    // Searches the changes from the newest, so the last set or removal decides; a removal returns
    // nullopt without looking at the inherited entries.
    for (auto it = env.rbegin(); it != env.rend(); ++it)
        if (it->name == name) return it->value;
    for (const auto& entry : inherited)
        if (env_name(entry) == name && entry.size() > name.size()) return entry.substr(name.size() + 1);
    return std::nullopt;
}

std::vector<std::string> current_environment() {
    std::vector<std::string> result;
    // Copies the process environment as it is now, and a null environ gives an empty list.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) result.emplace_back(*entry);
    return result;
}

Child::Child(std::int32_t pid, UniqueFd exit_fd, UniqueFd in, UniqueFd out, UniqueFd err)
    : pid_(pid),
      exit_fd_(std::move(exit_fd)),
      stdin_(std::move(in)),
      stdout_(std::move(out)),
      stderr_(std::move(err)) {}

Child::Child(Child&& other) noexcept
    : pid_(other.pid_),
      reaped_(std::exchange(other.reaped_, true)),
      exit_fd_(std::move(other.exit_fd_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

Child::~Child() {
    // A child that has not been reaped is killed with its group and then reaped here, so no exited
    // child is left unwaited.
    if (reaped_) return;
    kill_group();
    (void)wait();
}

std::expected<std::optional<ExitStatus>, std::error_code> Child::try_wait() {
    siginfo_t info{};
    // WNOWAIT leaves the child waitable, so wait() can still reap it and set reaped_. WNOHANG
    // leaves si_pid at 0 while the child runs.
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != EINTR) return std::unexpected(last_error());
    }
    if (info.si_pid == 0) return std::optional<ExitStatus>{};
    return std::optional<ExitStatus>{status_from(info)};
}

void Child::wait_for_exit(std::chrono::nanoseconds timeout) {
    if (timeout <= std::chrono::nanoseconds::zero()) return;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    // Splits the timeout for the kernel: 1.5 s becomes 1 s and 500000000 ns.
    const timespec limit{static_cast<time_t>(secs.count()), static_cast<long>((timeout - secs).count())};
    if (!exit_fd_) {
        // Without a process descriptor the caller's loop polls; keep its steps short.
        constexpr timespec step{0, 5'000'000};
        // A timeout under 5 ms sleeps just that long; otherwise each call sleeps 5 ms.
        const timespec& nap = timeout < std::chrono::milliseconds(5) ? limit : step;
        ::nanosleep(&nap, nullptr);
        return;
    }
    pollfd fd{exit_fd_.get(), POLLIN, 0};
    (void)::ppoll(&fd, 1, &limit, nullptr);
}

void Child::kill_group() noexcept {
    // A negative id signals the whole group, which spawn made with the child as its leader.
    // Nothing is sent once the child is reaped, because the id may then belong to another process.
    if (!reaped_) ::kill(-pid_, SIGKILL);
}

std::expected<ExitStatus, std::error_code> Child::wait() {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED) != 0) {
        if (errno != EINTR) return std::unexpected(last_error());
    }
    // Set only after a successful wait, so a failed wait leaves the destructor to try again.
    reaped_ = true;
    return status_from(info);
}

std::expected<Child, std::error_code> spawn(const Command& command) {
    static std::once_flag ignore_sigpipe;
    // SIGPIPE is ignored in this process, once, so a write to a pipe whose reader has gone returns
    // EPIPE instead of ending the process.
    std::call_once(ignore_sigpipe, [] { ::signal(SIGPIPE, SIG_IGN); });

    SpawnSetup setup;
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&empty);
    // Ignored signals stay ignored across exec, so SIGPIPE is reset to its default in the child,
    // and the child starts with no blocked signals.
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    posix_spawnattr_setsigmask(&setup.attr, &empty);
    // Group 0 makes the child lead a new group whose id equals its pid, which kill_group relies
    // on.
    posix_spawnattr_setpgroup(&setup.attr, 0);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    UniqueFd parent_in, parent_out, parent_err, child_in, child_out, child_err;
    // Streams are planned as 0, 1 and 2 in turn. An error returns early, and the pipe ends already
    // made close as locals.
    if (auto ec = plan_stream(setup, 0, command.stdin_mode, true, parent_in, child_in)) return std::unexpected(ec);
    if (auto ec = plan_stream(setup, 1, command.stdout_mode, false, parent_out, child_out)) return std::unexpected(ec);
    if (auto ec = plan_stream(setup, 2, command.stderr_mode, false, parent_err, child_err)) return std::unexpected(ec);
    if (command.cwd) {
        int rc = posix_spawn_file_actions_addchdir_np(&setup.actions, command.cwd->c_str());
        if (rc != 0) return std::unexpected(std::error_code{rc, std::generic_category()});
    }

    std::vector<std::string> argv_text;
    // argv is the program as given, followed by the arguments and ended by a null pointer.
    argv_text.push_back(command.program);
    argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = command.environment(current_environment());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawnp searches PATH for a program name that has no slash.
    int rc = posix_spawnp(&pid, command.program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
    if (rc != 0) return std::unexpected(std::error_code{rc, std::generic_category()});
    // The child is not reaped before the descriptor is open, so the id cannot name another process yet. The
    // descriptor is close-on-exec from the start; a system without process descriptors leaves it empty.
    UniqueFd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    return Child(pid, std::move(exit_fd), std::move(parent_in), std::move(parent_out), std::move(parent_err));
}

StopEvent::StopEvent() {
    // The eventfd is nonblocking, so a write that could not add to the counter fails at once
    // instead of waiting.
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) throw std::system_error(last_error(), "eventfd");
    fd_.reset(fd);
}

void StopEvent::fire() noexcept {
    std::uint64_t one = 1;
    // Adding 1 makes the counter nonzero, which every poll for POLLIN on the descriptor then
    // reports.
    while (::write(fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {}
}

}  // namespace zembra::platform
