#include "zembra/platform/file_lock.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "support/temp_dir.hpp"

namespace zembra::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(FileLock, KeepsOtherHoldersOutUntilDropped) {
    test::TempDir tmp;
    const fs::path path = tmp / "state.json.lock";
    std::optional<FileLock> held;
    {
        auto first = FileLock::acquire(path, 0ms);
        ASSERT_TRUE(first.has_value()) << first.error().display();
        held.emplace(std::move(*first));
    }
    // Each acquire opens the file anew, so a second holder is kept out here just as in another process.
    auto second = FileLock::acquire(path, 50ms);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind, IoError::Kind::WouldBlock);

    held.reset();
    EXPECT_TRUE(FileLock::acquire(path, 0ms).has_value());
}

TEST(FileLock, RefusesALinkInPlaceOfTheFile) {
    test::TempDir tmp;
    test::write_file(tmp / "target", "x");
    fs::create_symlink(tmp / "target", tmp / "lock");
    EXPECT_FALSE(FileLock::acquire(tmp / "lock", 0ms).has_value());
}

}  // namespace
}  // namespace zembra::platform
