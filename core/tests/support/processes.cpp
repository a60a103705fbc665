#include "support/processes.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace zembra::test {

platform::Command shell(const std::string& script) {
    platform::Command c;
    c.program = "sh";
    c.arg("-c").arg(script);
    return c;
}

namespace {

// How long a process is given to start or to end: a minute, for a busy machine.
constexpr auto patience = std::chrono::minutes(1);

bool process_gone(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// The id in the file, without waiting; 0 when there is none (yet).
int pid_in(const std::filesystem::path& file) {
    std::ifstream in(file);
    int pid = 0;
    return in >> pid && pid > 0 ? pid : 0;
}

// The name of the running program of the process ("sleep"); empty when it is gone.
std::string program_of(int pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace

int ended_process_id() {
    pid_t pid = 0;
    char name[] = "true";
    char* argv[] = {name, nullptr};
    char* envp[] = {nullptr};
    if (::posix_spawnp(&pid, name, nullptr, nullptr, argv, envp) != 0) return 0;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

int read_pid(const std::filesystem::path& file) {
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (const int pid = pid_in(file)) return pid;
        if (std::chrono::steady_clock::now() > until) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool pid_written(const std::filesystem::path& file) { return pid_in(file) != 0; }

bool eventually_gone(int pid) {
    if (pid <= 0) return false;
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!process_gone(pid) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return process_gone(pid);
}

KillAtEnd::~KillAtEnd() {
    const int pid = pid_in(file_);
    // A process that ended may have left its id to another one by now: only a sleep is taken for the test's own.
    if (pid > 0 && !process_gone(pid) && program_of(pid) == "sleep") ::kill(pid, SIGKILL);
}

std::chrono::steady_clock::time_point JumpAfterExitClock::monotonic() const {
    const std::chrono::steady_clock::time_point start;
    if (looks_after_exit_.load() == 0) {
        const int pid = pid_in(file_);
        if (pid == 0 || !process_gone(pid)) return start;
    }
    return looks_after_exit_.fetch_add(1) == 0 ? start : start + jump_;
}

}  // namespace zembra::test
