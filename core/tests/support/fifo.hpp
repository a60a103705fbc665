#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

namespace zembra::test {

// Makes a FIFO at path (parents created).
void make_fifo(const std::filesystem::path& path);

// Runs `call`, which must not wait on the FIFO at `fifo`. When it is still running after half a minute, a writer
// opens and closes the FIFO so the call sees its end and returns; the value then says it blocked.
bool returns_without_blocking_on(const std::filesystem::path& fifo, const std::function<void()>& call);

}  // namespace zembra::test
