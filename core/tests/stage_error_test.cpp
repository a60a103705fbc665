/*
 * Checks how StageError renders each of its kinds as text, and how the failed-clean-up wrapper
 * carries the error it wraps. cleanup_failed keeps the original error in inner and its display
 * adds one "additionally" clause per staging directory, so wrapping twice shows the first failure,
 * then both directories in the order they were wrapped. The wrapper keeps the after_cancel flag of
 * what it wraps, and is_not_found looks through any depth of such wrappers for a server API reply
 * with status 404.
 */
#include "zembra/restore/stage_error.hpp"

#include <gtest/gtest.h>

namespace zembra {
namespace {

TEST(StageError, DisplaysEachVariantWithItsOwnText) {
    // The path contains a tab and quotes, so the expected text shows it quoted with those
    // characters escaped.
    const StageError unsafe = StageError::unsafe_path("i2", "a\tb/\"c\"", "'..' component");
    const struct {
        StageError error;
        std::string text;
    } cases[] = {
        {StageError::from_client(ClientError::api(404, "not_found", "no such backup")),
         "api error 404: not_found: no such backup"},
        {StageError::from_stream(StreamError::auth()), "authentication failed (wrong key, tampered or reordered data)"},
        {StageError::from_io(IoError::other("disk full")), "io error: disk full"},
        {StageError::manifest_json("missing field `v` at line 1 column 2"),
         "manifest is not valid JSON for this version: missing field `v` at line 1 column 2"},
        {StageError::invalid_manifest("archive size overflows"), "invalid manifest: archive size overflows"},
        {unsafe, "unsafe path in item i2: \"a\\tb/\\\"c\\\"\": '..' component"},
        {StageError::colliding_paths("i0", "x", "duplicate entry"),
         "colliding paths in item i0: \"x\": duplicate entry"},
        {StageError::changed_twice(), "the backup changed twice while it was being downloaded"},
        {StageError::cleanup_failed(StageError::cleanup_failed(unsafe, "/tmp/s", IoError::other("busy")), "/tmp/t",
                                    IoError::other("denied")),
         "unsafe path in item i2: \"a\\tb/\\\"c\\\"\": '..' component; additionally the staging directory /tmp/s could "
         "not be removed: busy; additionally the staging directory /tmp/t could not be removed: denied"},
    };
    // The whole display string is compared, including each prefix and separator.
    for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

// A failed clean-up does not change whether its failure came after the cancel.
TEST(StageError, AFailedCleanUpKeepsWhetherItsFailureCameAfterTheCancel) {
    // Both flag values are tried, so a wrapper that always set one fixed value would fail.
    for (const bool after : {false, true}) {
        StageError failure = StageError::from_io(IoError::other("gone"));
        failure.after_cancel = after;
        const StageError wrapped = StageError::cleanup_failed(
            StageError::cleanup_failed(failure, "/tmp/a", IoError::other("busy")), "/tmp/b", IoError::other("busy"));
        EXPECT_EQ(wrapped.after_cancel, after);
        // inner is the once-wrapped error, which must keep the flag too.
        EXPECT_EQ(wrapped.inner->after_cancel, after);
    }
    // An error made without a failure to wrap starts with after_cancel false.
    EXPECT_FALSE(StageError::changed_twice().after_cancel);
}

TEST(IsNotFound, LooksThroughFailedCleanUpsForAServer404) {
    const StageError missing = StageError::from_client(ClientError::api(404, "not_found", "no such backup"));
    EXPECT_TRUE(is_not_found(missing));
    const StageError wrapped = StageError::cleanup_failed(
        StageError::cleanup_failed(missing, "/tmp/a", IoError::other("busy")), "/tmp/b", IoError::other("busy"));
    EXPECT_TRUE(is_not_found(wrapped));
    // The status decides: a 500 carrying the error code "not_found" is not counted.
    EXPECT_FALSE(is_not_found(StageError::from_client(ClientError::api(500, "not_found", "x"))));
    EXPECT_FALSE(is_not_found(StageError::from_client(ClientError::protocol("range not satisfiable"))));
    // A local file that is missing is not the server's not-found.
    EXPECT_FALSE(is_not_found(StageError::from_io(IoError{IoError::Kind::NotFound, "gone"})));
}

}  // namespace
}  // namespace zembra
