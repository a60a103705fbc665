/*
 * Checks that staging_sink_write_all keeps calling a sink's write until the whole buffer is taken,
 * retrying after an Interrupted error and after short writes. It also checks that a write taking
 * zero bytes, or any other error, ends the call with an error. ScriptedSink plays back one
 * scripted result per write call and records the bytes it accepted.
 */
#include "zembra/archive/staging_sink.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace {

using zembra::IoError;

// A sink that answers from a script: a number of bytes to take, or an error.
class ScriptedSink final : public zembra::StagingSink {
public:
    std::deque<std::expected<std::size_t, IoError>> script;
    std::string taken;

    std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) override {
        // Each write uses up one scripted step, so a test must script at least as many steps as
        // the write calls it causes.
        auto step = script.front();
        script.pop_front();
        if (step) {
            *step = std::min(*step, bytes.size());
            taken.append(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(*step));
        }
        return step;
    }
};

std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(StagingSinkWriteAll, RepeatsShortAndInterruptedWritesUntilAllIsTaken) {
    ScriptedSink sink;
    // Trace over 10 bytes: 2 are taken ("ab"), the interruption is retried, 3 more are taken
    // ("cde"), and 100 clamps to the last 5. The empty script afterwards shows that no extra call
    // was made.
    sink.script = {2, std::unexpected(IoError{IoError::Kind::Interrupted, "interrupted"}), 3, 100};
    const std::string run = "abcdefghij";
    ASSERT_TRUE(zembra::staging_sink_write_all(sink, bytes(run)).has_value());
    EXPECT_EQ(sink.taken, run);
    EXPECT_TRUE(sink.script.empty());
}

TEST(StagingSinkWriteAll, AWriteThatTakesNothingOrFailsEndsIt) {
    ScriptedSink stuck;
    // Half of the 8 bytes go, then a write takes 0. The helper must report an error here rather
    // than loop forever.
    stuck.script = {4, 0};
    auto r = zembra::staging_sink_write_all(stuck, bytes("abcdefgh"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "failed to write whole buffer");

    ScriptedSink failing;
    failing.script = {std::unexpected(IoError::other("No space left on device"))};
    r = zembra::staging_sink_write_all(failing, bytes("x"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "No space left on device");
}

}  // namespace
