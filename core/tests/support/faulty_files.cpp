/*
 * Wraps real files so that chosen reads, writes or syncs fail with a chosen errno, for tests of
 * I/O failure. FaultyFileSystem::open opens the real file through the system file system, keeps
 * the faults whose file_name equals the path's last component, and wraps the file only when at
 * least one fault matched. The wrapper counts the bytes that actually passed, one count for reads
 * and one for writes. room_for uses that count to shorten each request so that no more than
 * `after` bytes get through, and fails every request after that. info, truncate and close always
 * pass straight through.
 */
#include "support/faulty_files.hpp"

#include <algorithm>

namespace zembra::test {

namespace {

class FaultyFile final : public platform::File {
public:
    using Fault = FaultyFileSystem::Fault;
    using Call = FaultyFileSystem::Call;

    FaultyFile(std::unique_ptr<platform::File> real, std::vector<Fault> faults)
        : real_(std::move(real)), faults_(std::move(faults)) {}

    // read and read_at share the counter read_, so one allowance covers both kinds of read
    // together. The count grows only by what the real file returned. Example: with after = 10, a
    // read of 8 passes 8, the next read of 8 is cut to 2, and the third read fails.
    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) override {
        auto room = room_for(Call::Read, read_, out.size());
        if (!room) return std::unexpected(std::move(room.error()));
        auto n = real_->read(out.first(*room));
        if (n) read_ += *n;
        return n;
    }
    std::expected<std::size_t, IoError> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
        auto room = room_for(Call::Read, read_, out.size());
        if (!room) return std::unexpected(std::move(room.error()));
        auto n = real_->read_at(offset, out.first(*room));
        if (n) read_ += *n;
        return n;
    }
    std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) override {
        auto room = room_for(Call::Write, written_, bytes.size());
        if (!room) return std::unexpected(std::move(room.error()));
        auto n = real_->write(bytes.first(*room));
        if (n) written_ += *n;
        return n;
    }
    // Sync has no byte allowance, so a matching fault fails every sync and its `after` is ignored.
    std::expected<void, IoError> sync() override {
        if (const Fault* fault = find(Call::Sync)) return std::unexpected(IoError::from_errno(fault->error));
        return real_->sync();
    }
    std::expected<platform::FileInfo, IoError> info() override { return real_->info(); }
    std::expected<void, IoError> truncate() override { return real_->truncate(); }
    std::expected<void, IoError> close() override { return real_->close(); }

private:
    // When several faults name the same call for one file, only the first one added takes effect.
    const Fault* find(Call call) const {
        auto it = std::find_if(faults_.begin(), faults_.end(), [&](const Fault& f) { return f.call == call; });
        return it == faults_.end() ? nullptr : &*it;
    }

    // How many of `wanted` bytes may pass now; the fault's error once its allowance is used up.
    std::expected<std::size_t, IoError> room_for(Call call, std::uint64_t done, std::size_t wanted) const {
        const Fault* fault = find(call);
        // A zero-length request always passes, even after the allowance is used up.
        if (fault == nullptr || wanted == 0) return wanted;
        if (done >= fault->after) return std::unexpected(IoError::from_errno(fault->error));
        // Example: done = 8, after = 10, wanted = 8 gives min(8, 2) = 2 bytes.
        return static_cast<std::size_t>(std::min<std::uint64_t>(wanted, fault->after - done));
    }

    std::unique_ptr<platform::File> real_;
    std::vector<Fault> faults_;
    std::uint64_t read_ = 0;
    std::uint64_t written_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<platform::File>, IoError> FaultyFileSystem::open(
    const std::filesystem::path& path, const platform::OpenOptions& options) const {
    auto real = platform::system_file_system().open(path, options);
    // A failure to open the real file is returned unchanged, before any fault is considered.
    if (!real) return real;
    std::vector<Fault> mine;
    for (const Fault& fault : faults_)
        if (path.filename() == fault.file_name) mine.push_back(fault);
    // Files that no fault names get the real file object itself, with no wrapper.
    if (mine.empty()) return real;
    return std::make_unique<FaultyFile>(std::move(*real), std::move(mine));
}

}  // namespace zembra::test
