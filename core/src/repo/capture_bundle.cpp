/*
 * Decides how much of a repository's history goes into the bundle file, then writes and checks it.
 * parse_count_objects_kib and full_bundle_limit_kib give the measured size and the whole-history
 * limit. choose_bundle maps these, together with the shallow, partial and tracking-remote facts,
 * to one choice. capture_bundle runs git for that choice and adds a note for each piece of history
 * it leaves out. A full bundle must verify as a complete history, and any other bundle must pass
 * git_bundle_verify; a bundle that fails its check is deleted and an empty outcome is returned.
 */
#include "repo/capture_bundle.hpp"

#include <cstdlib>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "zembra/text/text.hpp"

namespace zembra::capture {

namespace fs = std::filesystem;

namespace {

// Returns the number on the first line that starts with label and whose remainder parses as a
// decimal; lines that do not parse are skipped. The label "size:" never matches a "size-pack:"
// line, because their fifth characters differ. For example, "size-pack: 2048" with the label
// "size-pack:" gives 2048. If no line yields a number, the result is 0.
std::uint64_t labelled_value(std::string_view text, std::string_view label) {
    for (auto line : split_on_char(text, '\n')) {
        if (!line.starts_with(label)) continue;
        if (auto v = parse_u64_decimal(trim_whitespace(line.substr(label.size())))) return *v;
    }
    return 0;
}

// Shared by rev-list and bundle create: all branches and tags, plus HEAD when it is detached so
// commits reachable only from it are kept, minus everything under the tracking remote.
// tracking_remote is dereferenced unconditionally; only the PartialLocal and Unpushed choices
// reach this code, and choose_bundle picks those only when a tracking remote exists.
std::vector<std::string> incremental_refs(const BundleInputs& in) {
    std::vector<std::string> refs = {"--branches", "--tags"};
    if (in.detached) refs.emplace_back("HEAD");
    refs.emplace_back("--not");
    refs.push_back("--remotes=" + *in.tracking_remote);
    return refs;
}

// Whether there are commits that the tracking remote's branches lack.
std::expected<bool, CaptureError> has_commits_to_bundle(const CaptureGitContext& ctx, const BundleInputs& in) {
    // "-n 1" stops at the first commit found, so the check costs the same however many commits are
    // unpushed; empty output means there is nothing to bundle.
    std::vector<std::string> args = {"rev-list", "-n", "1"};
    for (auto& r : incremental_refs(in)) args.push_back(std::move(r));
    auto out = capture_git_text(ctx, args);
    if (!out) return std::unexpected(out.error());
    return !out->empty();
}

// The error code is discarded, so a file that is missing or cannot be removed passes without
// notice.
void remove_file(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace

// The sum saturates at the maximum value instead of wrapping; for example, loose 100 and packed
// 2048 give 2148 KiB.
std::uint64_t parse_count_objects_kib(std::string_view text) {
    const auto loose = labelled_value(text, "size:");
    const auto packed = labelled_value(text, "size-pack:");
    return loose > std::numeric_limits<std::uint64_t>::max() - packed ? std::numeric_limits<std::uint64_t>::max()
                                                                      : loose + packed;
}

// Bytes are rounded down to whole KiB: "1048575" gives 1023. Any value under 1024 gives 0, so no
// measured size is ever under the limit.
std::uint64_t full_bundle_limit_kib(const char* env_value) {
    if (env_value == nullptr || !is_valid_utf8(env_value)) return default_full_bundle_limit_kib;
    auto bytes = parse_u64_decimal(env_value);
    return bytes ? *bytes / 1024 : default_full_bundle_limit_kib;
}

// Partial clones are decided before size is considered, then an oversize repository, then shallow.
// With a limit of 1048576, a tracking remote and neither flag set: 500000 KiB gives Full, 2000000
// gives Unpushed, and an unknown size gives Unpushed. Without a tracking remote, any size up to 8
// GiB gives Full.
BundleChoice choose_bundle(std::optional<std::uint64_t> size_kib, std::uint64_t limit_kib, bool shallow, bool partial,
                           bool has_tracking_remote) {
    if (partial) return has_tracking_remote ? BundleChoice::PartialLocal : BundleChoice::PartialWithoutRemote;
    if (size_kib && *size_kib > no_bundle_above_kib) return BundleChoice::TooLarge;
    if (shallow) return BundleChoice::Shallow;
    if ((size_kib && *size_kib < limit_kib) || !has_tracking_remote) return BundleChoice::Full;
    return BundleChoice::Unpushed;
}

std::expected<BundleOutcome, CaptureError> capture_bundle(const CaptureGitContext& ctx, const fs::path& capture_dir,
                                                          const BundleInputs& in, std::vector<std::string>& notes) {
    const auto bundle = capture_dir / bundle_file_name;

    // A failed measurement leaves the size unknown rather than zero, so it cannot pass for a small repository.
    std::optional<std::uint64_t> size_kib;
    if (auto counted = capture_git_text(ctx, {"count-objects", "-v"})) size_kib = parse_count_objects_kib(*counted);
    // The environment is read on each call, so a change takes effect on the next capture.
    const auto limit_kib = full_bundle_limit_kib(std::getenv("ZEMBRA_FULL_BUNDLE_MAX_BYTES"));

    BundleOutcome made;
    switch (choose_bundle(size_kib, limit_kib, in.shallow, in.partial, in.tracking_remote.has_value())) {
        case BundleChoice::PartialWithoutRemote:
            notes.emplace_back("partial clone without remote-tracking branches: no bundle was made");
            return BundleOutcome{};
        case BundleChoice::PartialLocal: {
            auto any = has_commits_to_bundle(ctx, in);
            // For a partial clone, a failed check counts as nothing to bundle, whereas the
            // Unpushed case turns it into an error.
            if (!any || !*any) return BundleOutcome{};
            auto created = git_bundle_create(ctx, bundle, incremental_refs(in));
            // Only a failure reported as a git error is downgraded to a note; other kinds, such as
            // a cancel, are returned as errors below. A half-written file is removed first.
            if (!created && created.error().kind == CaptureError::Kind::Git) {
                remove_file(bundle);
                notes.push_back(
                    fmt::format("partial clone: git could not bundle the local commits ({}); they are NOT captured",
                                created.error().detail));
                return BundleOutcome{};
            }
            if (!created) return std::unexpected(created.error());
            made = {"unpushed", in.tracking_remote};
            break;
        }
        case BundleChoice::TooLarge:
            notes.emplace_back(
                "the repository is larger than 8 GiB: no bundle was made, unpushed commits are NOT captured");
            return BundleOutcome{};
        case BundleChoice::Shallow: {
            notes.emplace_back("shallow clone: restore must re-clone from the remote");
            // "--all" takes every ref, so the bundle holds everything reachable down to the
            // shallow cut.
            auto created = git_bundle_create(ctx, bundle, {"--all"});
            if (!created && created.error().kind == CaptureError::Kind::Git) {
                remove_file(bundle);
                notes.push_back(
                    fmt::format("git cannot bundle this shallow repository ({}): unpushed commits are NOT captured",
                                created.error().detail));
                return BundleOutcome{};
            }
            if (!created) return std::unexpected(created.error());
            made = {"incremental-shallow", std::nullopt};
            break;
        }
        case BundleChoice::Full: {
            auto created = git_bundle_create(ctx, bundle, {"--all"});
            if (!created) return std::unexpected(created.error());
            // This note appears only when the size was measured and is over the limit, which for
            // Full happens only without a tracking remote.
            if (size_kib && *size_kib > limit_kib) {
                notes.emplace_back("large repository without remote-tracking branches: the whole history is bundled");
            }
            made = {"full", std::nullopt};
            break;
        }
        case BundleChoice::Unpushed: {
            auto any = has_commits_to_bundle(ctx, in);
            if (!any) return std::unexpected(any.error());
            // The local refs add nothing beyond the remote, so no bundle and no note are produced.
            if (!*any) return BundleOutcome{};
            auto created = git_bundle_create(ctx, bundle, incremental_refs(in));
            if (!created) return std::unexpected(created.error());
            made = {"unpushed", in.tracking_remote};
            notes.emplace_back("incremental bundle: restoring needs the remote to still have the base commits");
            break;
        }
    }

    std::error_code ec;
    // A git run that reports success but leaves no file counts as a git error. symlink_status does
    // not follow links, and if it fails the path counts as missing.
    if (!fs::exists(fs::symlink_status(bundle, ec)))
        return std::unexpected(CaptureError::git("git did not write the bundle"));

    bool verified = false;
    // Verify alone accepts a bundle that needs prerequisite commits, so a bundle recorded as full
    // must also prove it holds the complete history.
    if (made.full()) {
        auto complete = git_bundle_list_heads(ctx, bundle);
        verified = complete && *complete;
    } else {
        verified = git_bundle_verify(ctx, bundle).has_value();
    }
    if (!verified) {
        // For example: "the full bundle did not verify as standalone: it was dropped".
        notes.push_back(fmt::format("the {} bundle did not verify{}: it was dropped", *made.kind,
                                    made.full() ? " as standalone" : ""));
        remove_file(bundle);
        return BundleOutcome{};
    }
    return made;
}

}  // namespace zembra::capture
