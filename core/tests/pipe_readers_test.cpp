/*
 * Tests for the platform pipe readers, each fed by a real OS pipe whose write end is filled from
 * another thread. A reader that stopped draining would leave the writer blocked and its join
 * hanging. Head readers keep only the first bytes but read to the end. The capped reader stops at
 * a cap and reports this through a shared flag, while an incomplete flag tells a read error apart
 * from the end of input. A StopEvent ends a read whose writer never closes, and the stdin writer
 * is tested from the reading side.
 */
#include <gtest/gtest.h>

#include <csignal>

#include <unistd.h>

#include "zembra/platform/pipe_readers.hpp"

using zembra::platform::UniqueFd;

namespace {

// Both ends are owned by UniqueFd; tests reset or move an end to close it and give the other side
// end of file or a broken pipe.
struct TestPipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

TestPipe make_pipe() {
    int fds[2];
    // pipe() puts the read end in fds[0] and the write end in fds[1].
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Writes `bytes` to the pipe in pieces of `piece` bytes from a thread of its own, then closes it.
std::thread write_async(UniqueFd end, std::string bytes, std::size_t piece) {
    // The write end is moved into the lambda, so it closes when the thread's function object is
    // destroyed after writing, giving the reader end of file.
    return std::thread([end = std::move(end), bytes = std::move(bytes), piece]() mutable {
        for (std::size_t done = 0; done < bytes.size();) {
            ssize_t n = ::write(end.get(), bytes.data() + done, std::min(piece, bytes.size() - done));
            // A failed or zero write ends the loop instead of retrying forever.
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    });
}

std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    // A 23-byte period makes slices at different offsets differ, so a kept prefix taken from the
    // wrong place fails the substr comparisons.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
    return bytes;
}

}  // namespace

TEST(PipePieces, HeadReadersKeepTheHeadAndDrainTheRest) {
    // 10 MiB, far past both head limits, written in 1 MiB pieces.
    const std::string big = pattern(10 * 1024 * 1024);
    for (auto [reader, limit] : {std::pair{&zembra::platform::read_pipe_head_64k, zembra::platform::head_64k},
                                 std::pair{&zembra::platform::read_pipe_head_256k, zembra::platform::head_256k}}) {
        auto pipe = make_pipe();
        // The writer only finishes when the whole 10 MiB were read.
        std::thread writer = write_async(std::move(pipe.write_end), big, 1 << 20);
        // nullptr means no stop event: the read ends only at end of file.
        std::string kept = reader(std::move(pipe.read_end), nullptr);
        writer.join();
        EXPECT_EQ(kept, big.substr(0, limit));
    }
}

TEST(PipePieces, EmptyPipeGivesNothing) {
    auto readers = {&zembra::platform::read_pipe_all, &zembra::platform::read_pipe_head_64k,
                    &zembra::platform::read_pipe_head_256k};
    for (auto reader : readers) {
        auto pipe = make_pipe();
        // Closing the write end first means the reader meets end of file at once.
        pipe.write_end.reset();
        EXPECT_EQ(reader(std::move(pipe.read_end), nullptr), "");
    }
    auto pipe = make_pipe();
    pipe.write_end.reset();
    auto overflow = std::make_shared<std::atomic<bool>>(false);
    EXPECT_EQ(zembra::platform::read_pipe_capped(std::move(pipe.read_end), 10, overflow), "");
    EXPECT_FALSE(overflow->load());
}

TEST(PipePieces, CappedReaderKeepsWholePiecesUpToTheCap) {
    struct Case {
        std::size_t total;
        std::uint64_t cap;
        bool overflow;
    };
    // 131072 bytes against a 100000 cap overflow and 100000 exactly do not. With 65536-byte
    // pieces, what is kept may fall short of the cap, so only a prefix no longer than the cap is
    // required.
    for (auto c : {Case{131072, 100000, true}, Case{100000, 100000, false}, Case{300000, 100000, true}}) {
        auto pipe = make_pipe();
        const std::string bytes = pattern(c.total);
        std::thread writer = write_async(std::move(pipe.write_end), bytes, 65536);
        auto overflow = std::make_shared<std::atomic<bool>>(false);
        std::string kept = zembra::platform::read_pipe_capped(std::move(pipe.read_end), c.cap, overflow);
        writer.join();
        EXPECT_EQ(overflow->load(), c.overflow) << c.total;
        EXPECT_LE(kept.size(), c.cap);
        EXPECT_EQ(kept, bytes.substr(0, kept.size()));
        if (!c.overflow) {
            EXPECT_EQ(kept, bytes);
        }
        // A count of one shows the reader dropped its copy of the overflow flag before returning.
        EXPECT_EQ(overflow.use_count(), 1);  // the reader let go of its share
    }
}

TEST(PipePieces, CappedReaderTellsAReadErrorFromTheEndOfThePipe) {
    auto pipe = make_pipe();
    std::thread writer = write_async(std::move(pipe.write_end), "whole", 65536);
    auto overflow = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> incomplete{false};
    EXPECT_EQ(zembra::platform::read_pipe_capped(std::move(pipe.read_end), 100, overflow, nullptr, &incomplete),
              "whole");
    writer.join();
    EXPECT_FALSE(incomplete.load());

    // Reading the write end fails at once: the (empty) output must not pass for a complete one.
    auto broken = make_pipe();
    // read() on a pipe's write end fails with an error rather than reporting end of file.
    EXPECT_EQ(zembra::platform::read_pipe_capped(std::move(broken.write_end), 100, overflow, nullptr, &incomplete), "");
    EXPECT_TRUE(incomplete.load());
    EXPECT_FALSE(overflow->load());
}

TEST(PipePieces, HeadReaderKeepsTheCapButDrainsEverything) {
    auto pipe = make_pipe();
    const std::string bytes = pattern(3 * 1024 * 1024);
    std::thread writer = write_async(std::move(pipe.write_end), bytes, 65536);
    std::atomic<bool> incomplete{false};
    // A 1 MiB cap over 3 MiB of input.
    std::string kept = zembra::platform::read_pipe_head(std::move(pipe.read_end), 1 << 20, nullptr, &incomplete);
    writer.join();  // would hang if the reader stopped draining at the cap
    EXPECT_EQ(kept, bytes.substr(0, 1 << 20));
    EXPECT_FALSE(incomplete.load());
}

TEST(PipePieces, StopEndsAReaderWhoseWriterNeverCloses) {
    auto pipe = make_pipe();
    ASSERT_EQ(::write(pipe.write_end.get(), "abc", 3), 3);
    zembra::platform::StopEvent stop;
    zembra::platform::PipeThread reader([&stop, fd = std::make_shared<UniqueFd>(std::move(pipe.read_end))] {
        return zembra::platform::read_pipe_all(std::move(*fd), &stop);
    });
    // The reader is still blocked after 50 ms because the write end stays open.
    EXPECT_FALSE(reader.wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
    stop.fire();
    // After the stop, join yields the bytes already in the pipe.
    EXPECT_EQ(reader.join(), "abc");

    // A stop that comes before the reader ever looked still leaves it what was already written.
    auto early = make_pipe();
    ASSERT_EQ(::write(early.write_end.get(), "xyz", 3), 3);
    zembra::platform::StopEvent fired;
    fired.fire();
    // The stop is fired before the read starts.
    EXPECT_EQ(zembra::platform::read_pipe_all(std::move(early.read_end), &fired), "xyz");
}

TEST(PipePieces, StdinWriterOffersEverythingThenCloses) {
    auto pipe = make_pipe();
    const std::string bytes = pattern(1 << 20);
    std::thread writer = zembra::platform::spawn_stdin_writer(std::move(pipe.write_end), bytes);
    // The writer gets 1 MiB, more than a pipe buffers at once, so it can only finish while this
    // read drains the pipe.
    EXPECT_EQ(zembra::platform::read_pipe_all(std::move(pipe.read_end)), bytes);  // ends only when the writer closed
    writer.join();
}

TEST(PipePieces, StdinWriterIgnoresAReaderThatWentAway) {
    ::signal(SIGPIPE, SIG_IGN);  // as spawn() does for the whole process
    auto pipe = make_pipe();
    // With the read end gone every write fails; the test passes if the writer thread returns.
    pipe.read_end.reset();
    std::thread writer = zembra::platform::spawn_stdin_writer(std::move(pipe.write_end), pattern(1 << 20));
    writer.join();
}
