#pragma once

#include <filesystem>
#include <string>

#include "zembra/platform/process.hpp"

namespace zembra::test {

// "sh -c script".
platform::Command shell(const std::string& script);

// The process id written into the file, waiting up to a minute for it to appear; 0 when none does.
int read_pid(const std::filesystem::path& file);

// The id of a process that ran and was reaped here: no process has it now (the system hands an id out again only
// after going through all the others).
int ended_process_id();

// Whether the process is gone (or only a zombie waiting to be reaped by someone else), waiting up to a minute.
bool eventually_gone(int pid);

}  // namespace zembra::test
