#pragma once

#include <cstdint>

namespace zembra::platform {

// The id of this process's PID namespace: process ids name the same process only within one namespace. 0 when it
// cannot be read.
std::uint64_t pid_namespace_id();

// Whether a process of this id exists in our PID namespace, whoever runs it.
bool process_exists(std::uint32_t pid);

}  // namespace zembra::platform
