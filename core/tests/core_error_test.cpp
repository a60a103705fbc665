/*
 * Tests the display text of each CoreError and PackError kind. An empty message shows as nothing,
 * the other kinds add a fixed prefix, and the io kind uses the system's text for the errno.
 */
#include "zembra/state/core_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "zembra/manifest/pack_error.hpp"

namespace zembra {
namespace {

TEST(CoreError, DisplayTexts) {
    EXPECT_EQ(CoreError::message("").display(), "");
    EXPECT_EQ(CoreError::message("cannot create the lock file: x").display(), "cannot create the lock file: x");
    EXPECT_EQ(CoreError::from_io(IoError::from_errno(ENOENT)).display(), "io error: No such file or directory");
    EXPECT_EQ(CoreError::not_implemented("delta upload").display(), "not implemented: delta upload");
    EXPECT_EQ(CoreError::lock("/h/state.json.lock is a link").display(),
              "cannot lock the local state: /h/state.json.lock is a link");
}

TEST(PackError, DisplayTexts) {
    EXPECT_EQ(describe_pack_error(PackError::from_io(IoError::other("disk full"))), "io error: disk full");
    EXPECT_EQ(describe_pack_error(PackError::json("path contains invalid UTF-8 characters")),
              "manifest json error: path contains invalid UTF-8 characters");
    EXPECT_EQ(describe_pack_error(PackError::cancelled()), "cancelled");
    // The escape sequence already in the path is shown as given, not escaped again.
    EXPECT_EQ(describe_pack_error(PackError::not_a_directory("/x/\\u{9}y")), "not a directory: /x/\\u{9}y");
}

}  // namespace
}  // namespace zembra
