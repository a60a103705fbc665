/*
 * Each override first asks the hook, passing its Op and a path. When the hook returns an error,
 * the override returns it and the real operation never runs. Otherwise the call is forwarded to
 * platform::system_files(), which is looked up again on every call. The class keeps no state
 * except the hook, so any counting a test needs, such as "fail the third write", lives in the hook
 * itself. An empty hook makes every operation behave like the system's.
 */
#pragma once

#include <functional>
#include <optional>

#include "zembra/platform/no_clobber_files.hpp"

namespace zembra::test {

// The system's no-clobber file operations with a hook before each one: a test makes an operation fail (a full
// disk on the third write, a failing flush) or changes the file system just before it runs (a file that appears
// at a destination). The hook gets the operation and its path (empty for operations on an open file).
class FaultyFiles final : public platform::NoClobberFiles {
public:
    // One value for each operation the hook can see. start_writeback has no value, so it can never
    // be made to fail or be observed.
    enum class Op {
        Inspect,
        ReadLink,
        OpenRegular,
        Read,
        MakeFolder,
        MakeFolders,
        CreateNewFile,
        CreateUnnamed,
        NameFile,
        Write,
        CopyPiece,
        SetMode,
        SetModified,
        Sync,
        Close,
        SyncFolder,
        Move,
        MakeSymlink,
        RemoveFile,
        RemoveTree,
        SetModeNoFollow,
    };
    using Hook = std::function<std::optional<IoError>(Op, const std::filesystem::path&)>;

    // An empty Hook is allowed; fault() then reports no error for any operation.
    explicit FaultyFiles(Hook hook) : hook_(std::move(hook)) {}

    std::expected<platform::NodeInfo, IoError> inspect(const std::filesystem::path& p) const override {
        if (auto e = fault(Op::Inspect, p)) return std::unexpected(*e);
        return real().inspect(p);
    }
    std::expected<std::string, IoError> read_link(const std::filesystem::path& p) const override {
        if (auto e = fault(Op::ReadLink, p)) return std::unexpected(*e);
        return real().read_link(p);
    }
    std::expected<platform::OpenedRegularFile, IoError> open_regular_file(
        const std::filesystem::path& p) const override {
        if (auto e = fault(Op::OpenRegular, p)) return std::unexpected(*e);
        return real().open_regular_file(p);
    }
    std::expected<std::size_t, IoError> read(int fd, std::span<std::uint8_t> out) const override {
        // Operations on an open descriptor pass an empty path. For these calls the hook can tell
        // files apart only by the order of the calls.
        if (auto e = fault(Op::Read, {})) return std::unexpected(*e);
        return real().read(fd, out);
    }
    std::expected<void, IoError> make_folder(const std::filesystem::path& p, std::uint32_t mode) override {
        if (auto e = fault(Op::MakeFolder, p)) return std::unexpected(*e);
        return real().make_folder(p, mode);
    }
    std::expected<void, IoError> make_folders(const std::filesystem::path& p, std::uint32_t mode) override {
        if (auto e = fault(Op::MakeFolders, p)) return std::unexpected(*e);
        return real().make_folders(p, mode);
    }
    std::expected<platform::UniqueFd, IoError> create_new_file(const std::filesystem::path& p,
                                                               std::uint32_t mode) override {
        if (auto e = fault(Op::CreateNewFile, p)) return std::unexpected(*e);
        return real().create_new_file(p, mode);
    }
    std::expected<platform::UniqueFd, IoError> create_unnamed_file(const std::filesystem::path& folder,
                                                                   std::uint32_t mode) override {
        // The hook sees the folder here, not a file name; the name appears only later, when
        // NameFile gives the final path.
        if (auto e = fault(Op::CreateUnnamed, folder)) return std::unexpected(*e);
        return real().create_unnamed_file(folder, mode);
    }
    std::expected<void, IoError> name_file(int fd, const std::filesystem::path& p) override {
        if (auto e = fault(Op::NameFile, p)) return std::unexpected(*e);
        return real().name_file(fd, p);
    }
    // The hook is asked once per write_all call, whatever the size, so a hook that counts writes
    // counts calls, not bytes.
    std::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes) override {
        if (auto e = fault(Op::Write, {})) return std::unexpected(*e);
        return real().write_all(fd, bytes);
    }
    std::expected<std::size_t, IoError> copy_piece(int from, int to, std::size_t max,
                                                   std::span<std::uint8_t> buffer) override {
        if (auto e = fault(Op::CopyPiece, {})) return std::unexpected(*e);
        return real().copy_piece(from, to, max, buffer);
    }
    // Forwarded without asking the hook, because there is no Op for it and no result to fail.
    void start_writeback(int fd) override { real().start_writeback(fd); }
    std::expected<void, IoError> set_mode(int fd, std::uint32_t mode) override {
        if (auto e = fault(Op::SetMode, {})) return std::unexpected(*e);
        return real().set_mode(fd, mode);
    }
    std::expected<void, IoError> set_modified(int fd, std::int64_t seconds) override {
        if (auto e = fault(Op::SetModified, {})) return std::unexpected(*e);
        return real().set_modified(fd, seconds);
    }
    std::expected<void, IoError> sync(int fd) override {
        if (auto e = fault(Op::Sync, {})) return std::unexpected(*e);
        return real().sync(fd);
    }
    std::expected<void, IoError> close(platform::UniqueFd fd) override {
        if (auto e = fault(Op::Close, {})) return std::unexpected(*e);  // the descriptor closes all the same
        return real().close(std::move(fd));
    }
    std::expected<void, IoError> sync_folder(const std::filesystem::path& p) override {
        if (auto e = fault(Op::SyncFolder, p)) return std::unexpected(*e);
        return real().sync_folder(p);
    }
    std::expected<void, IoError> move_no_replace(const std::filesystem::path& from,
                                                 const std::filesystem::path& to) override {
        // The hook sees only the destination. This is the point where a test can create a file at
        // `to` just before the real move runs.
        if (auto e = fault(Op::Move, to)) return std::unexpected(*e);
        return real().move_no_replace(from, to);
    }
    std::expected<void, IoError> make_symlink(const std::string& target, const std::filesystem::path& p) override {
        // The hook gets the path of the link to be made, not its target text.
        if (auto e = fault(Op::MakeSymlink, p)) return std::unexpected(*e);
        return real().make_symlink(target, p);
    }
    std::expected<void, IoError> remove_file(const std::filesystem::path& p) override {
        if (auto e = fault(Op::RemoveFile, p)) return std::unexpected(*e);
        return real().remove_file(p);
    }
    std::expected<void, IoError> remove_tree(const std::filesystem::path& p) override {
        if (auto e = fault(Op::RemoveTree, p)) return std::unexpected(*e);
        return real().remove_tree(p);
    }
    std::expected<void, IoError> set_mode_no_follow(const std::filesystem::path& p, std::uint32_t mode) override {
        if (auto e = fault(Op::SetModeNoFollow, p)) return std::unexpected(*e);
        return real().set_mode_no_follow(p, mode);
    }

private:
    static platform::NoClobberFiles& real() { return platform::system_files(); }
    std::optional<IoError> fault(Op op, const std::filesystem::path& p) const {
        // An empty hook is never called and counts as no fault.
        return hook_ ? hook_(op, p) : std::nullopt;
    }

    Hook hook_;
};

}  // namespace zembra::test
