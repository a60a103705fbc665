#include "support/processes.hpp"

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
        std::ifstream in(file);
        int pid = 0;
        if (in >> pid && pid > 0) return pid;
        if (std::chrono::steady_clock::now() > until) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool eventually_gone(int pid) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!process_gone(pid) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return process_gone(pid);
}

}  // namespace zembra::test
