#include "zembra/archive/archive_writer.hpp"

#include <sodium.h>
#include <zstd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "archive/archive_format.hpp"
#include "archive/chunk_cipher.hpp"
#include "zembra/base/secret.hpp"

namespace zembra {

namespace af = archive_format;

namespace {

struct CctxDeleter {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
using Cctx = std::unique_ptr<ZSTD_CCtx, CctxDeleter>;

// A compression context at level 3 with the content checksum, or the zstd error text.
std::expected<Cctx, IoError> make_compressor() {
    Cctx cctx(ZSTD_createCCtx());
    if (!cctx) return std::unexpected(IoError::other("cannot create the zstd compressor"));
    for (auto [param, value] :
         {std::pair{ZSTD_c_compressionLevel, af::zstd_level}, std::pair{ZSTD_c_checksumFlag, 1}}) {
        size_t rc = ZSTD_CCtx_setParameter(cctx.get(), param, value);
        if (ZSTD_isError(rc)) return std::unexpected(IoError::other(ZSTD_getErrorName(rc)));
    }
    return cctx;
}

}  // namespace

// Receives the compressor's output and seals it into data chunks of exactly 1 MiB as soon as more follows.
class ChunkSealer {
public:
    ChunkSealer(ByteWriter& out, const std::array<std::uint8_t, af::digest_size>& header_digest,
                std::span<const std::uint8_t, af::key_size> data_key,
                std::span<const std::uint8_t, af::nonce_prefix_size> prefix)
        : out_(out), header_digest_(header_digest), cipher_(data_key, prefix) {
        buffer_.reserve(af::chunk_buffer_reserve);
        sealed_.resize(af::sealed_chunk_size);
    }

    std::expected<void, IoError> write(std::span<const std::uint8_t> compressed) {
        buffer_.insert(buffer_.end(), compressed.begin(), compressed.end());
        // A buffer of exactly one chunk waits: only a chunk with more bytes after it is sealed as non-final.
        std::size_t start = 0;
        std::expected<void, IoError> result;
        while (buffer_.size() - start > af::chunk_size) {
            auto plain = std::span<const std::uint8_t>(buffer_).subspan(start, af::chunk_size);
            if (!cipher_.seal_chunk(false, header_digest_, plain, sealed_.data())) {
                result = std::unexpected(IoError::other("encryption failed (chunk counter exhausted)"));
                break;
            }
            if (result = emit(plain.size()); !result) break;
            start += af::chunk_size;
        }
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start));
        return result;
    }

    // Seals what is left (1 to 1 MiB bytes) as the final chunk.
    std::expected<void, StreamError> finish() {
        if (!cipher_.seal_chunk(true, header_digest_, buffer_, sealed_.data())) {
            return std::unexpected(StreamError::from_io(IoError::other("encryption failed")));
        }
        if (auto r = emit(buffer_.size()); !r) return std::unexpected(StreamError::from_io(std::move(r.error())));
        buffer_.clear();
        return {};
    }

    std::uint64_t sealed_bytes() const { return sealed_bytes_; }
    std::uint32_t chunks() const { return chunks_; }

private:
    // Writes the chunk just sealed from plain_len plaintext bytes and counts it.
    std::expected<void, IoError> emit(std::size_t plain_len) {
        auto sealed = std::span<const std::uint8_t>(sealed_).first(plain_len + af::tag_size);
        if (auto r = out_.write_all(sealed); !r) return r;
        sealed_bytes_ += sealed.size();
        ++chunks_;
        return {};
    }

    ByteWriter& out_;
    std::array<std::uint8_t, af::digest_size> header_digest_;
    ChunkCipher cipher_;
    std::vector<std::uint8_t> buffer_;
    std::vector<std::uint8_t> sealed_;
    std::uint64_t sealed_bytes_ = 0;
    std::uint32_t chunks_ = 0;
};

struct ArchiveWriter::State {
    State(ByteWriter& output, Cctx cctx, const std::array<std::uint8_t, af::digest_size>& hd,
          std::span<const std::uint8_t, af::key_size> data_key, std::span<const std::uint8_t, af::key_size> manifest,
          std::span<const std::uint8_t, af::nonce_prefix_size> prefix)
        : out(output), compressor(std::move(cctx)), sealer(output, hd, data_key, prefix), header_digest(hd) {
        std::copy(manifest.begin(), manifest.end(), manifest_key.data());
        staging.resize(ZSTD_CStreamOutSize());
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    struct Step {
        std::size_t taken = 0;     // input bytes the compressor took
        std::size_t produced = 0;  // compressed bytes handed to the sealer
        bool complete = false;     // nothing left to flush for this directive
    };

    // Runs the compressor once over input with the given directive, handing all its output to the sealer.
    std::expected<Step, IoError> compress(std::span<const std::uint8_t> input, ZSTD_EndDirective directive) {
        ZSTD_inBuffer in{input.data(), input.size(), 0};
        ZSTD_outBuffer out_buf{staging.data(), staging.size(), 0};
        size_t rc = ZSTD_compressStream2(compressor.get(), &out_buf, &in, directive);
        if (ZSTD_isError(rc)) return std::unexpected(IoError::other(ZSTD_getErrorName(rc)));
        if (out_buf.pos > 0) {
            if (auto r = sealer.write(std::span<const std::uint8_t>(staging).first(out_buf.pos)); !r) {
                return std::unexpected(r.error());
            }
        }
        return Step{in.pos, out_buf.pos, rc == 0};
    }

    ByteWriter& out;
    Cctx compressor;
    ChunkSealer sealer;
    std::array<std::uint8_t, af::digest_size> header_digest;
    SecretBytes<af::key_size> manifest_key;
    std::vector<std::uint8_t> staging;
    std::uint64_t archive_len = 0;
};

std::expected<ArchiveWriter, StreamError> ArchiveWriter::create(ByteWriter& out, const ArchiveKeys& keys) {
    if (sodium_init() < 0) return std::unexpected(StreamError::from_io(IoError::other("cannot initialise libsodium")));
    auto prefix = random_nonce_prefix();
    std::array<std::uint8_t, af::header_size> header{};
    std::copy(af::magic.begin(), af::magic.end(), header.begin() + af::header_magic_offset);
    header[af::header_version_offset] = af::version;
    std::copy(prefix.begin(), prefix.end(), header.begin() + af::header_nonce_prefix_offset);
    if (auto r = out.write_all(header); !r) return std::unexpected(StreamError::from_io(std::move(r.error())));

    std::array<std::uint8_t, af::digest_size> hd{};
    crypto_hash_sha256(hd.data(), header.data(), header.size());
    auto cctx = make_compressor();
    if (!cctx) return std::unexpected(StreamError::from_io(std::move(cctx.error())));
    return ArchiveWriter(
        std::make_unique<State>(out, std::move(*cctx), hd, keys.data_key(), keys.manifest_key(), prefix));
}

ArchiveWriter::ArchiveWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ArchiveWriter::ArchiveWriter(ArchiveWriter&&) noexcept = default;
ArchiveWriter& ArchiveWriter::operator=(ArchiveWriter&&) noexcept = default;
ArchiveWriter::~ArchiveWriter() = default;

std::uint64_t ArchiveWriter::archive_len() const { return state_ ? state_->archive_len : 0; }

std::expected<void, IoError> ArchiveWriter::write(std::span<const std::uint8_t> bytes) {
    if (!state_) return std::unexpected(IoError::other("the archive is already finished"));
    State& s = *state_;
    while (!bytes.empty()) {
        auto r = s.compress(bytes, ZSTD_e_continue);
        if (!r) return std::unexpected(std::move(r.error()));
        // A call may only flush earlier output; one that neither took nor gave anything would loop forever.
        if (r->taken == 0 && r->produced == 0) {
            return std::unexpected(IoError{IoError::Kind::WriteZero, "failed to write whole buffer"});
        }
        s.archive_len += r->taken;
        bytes = bytes.subspan(r->taken);
    }
    return {};
}

std::expected<void, StreamError> ArchiveWriter::finish(const ManifestCallback& manifest) && {
    // A writer finished once (or moved from) has no state left: an error, in every build.
    if (!state_) return std::unexpected(StreamError::from_io(IoError::other("not finished")));
    // Taking the state ends the writer whatever happens, and with it the copy of the manifest key.
    std::unique_ptr<State> state = std::move(state_);
    State& s = *state;
    auto io = [](IoError e) { return std::unexpected(StreamError::from_io(std::move(e))); };

    for (bool done = false; !done;) {
        auto r = s.compress({}, ZSTD_e_end);
        if (!r) return io(std::move(r.error()));
        done = r->complete;
    }
    if (auto r = s.sealer.finish(); !r) return std::unexpected(std::move(r.error()));

    const std::uint32_t data_chunks = s.sealer.chunks();
    const std::uint64_t manifest_offset = af::header_size + s.sealer.sealed_bytes();
    const std::string json = manifest(data_chunks, s.archive_len);
    if (json.size() > af::max_manifest_json) return std::unexpected(StreamError::too_large("manifest"));

    std::vector<std::uint8_t> z(ZSTD_compressBound(json.size()));
    size_t zlen = ZSTD_compress2(s.compressor.get(), z.data(), z.size(), json.data(), json.size());
    if (ZSTD_isError(zlen)) return io(IoError::other(ZSTD_getErrorName(zlen)));
    z.resize(zlen);

    const std::size_t n = std::max<std::size_t>(1, (zlen + af::chunk_size - 1) / af::chunk_size);
    const std::uint64_t manifest_len = zlen + af::tag_size * n;
    if (manifest_len > af::max_manifest_block) return std::unexpected(StreamError::too_large("manifest stream"));

    const auto prefix = random_nonce_prefix();
    const auto aad = af::chunk_aad(s.header_digest, manifest_offset, manifest_len, prefix, data_chunks);
    ChunkCipher cipher(s.manifest_key.span(), prefix);
    std::vector<std::uint8_t> sealed(std::min<std::size_t>(zlen, af::chunk_size) + af::tag_size);
    for (std::size_t i = 0; i < n; ++i) {
        auto plain = std::span<const std::uint8_t>(z).subspan(i * af::chunk_size);
        plain = plain.first(std::min(plain.size(), af::chunk_size));
        if (!cipher.seal_chunk(i + 1 == n, aad, plain, sealed.data())) {
            return std::unexpected(StreamError::too_large("manifest chunk counter"));
        }
        if (auto r = s.out.write_all(std::span<const std::uint8_t>(sealed).first(plain.size() + af::tag_size)); !r) {
            return io(std::move(r.error()));
        }
    }

    std::array<std::uint8_t, af::trailer_size> trailer{};
    af::put_u64_le(trailer.data() + af::trailer_manifest_offset_offset, manifest_offset);
    af::put_u64_le(trailer.data() + af::trailer_manifest_len_offset, manifest_len);
    std::copy(prefix.begin(), prefix.end(), trailer.begin() + af::trailer_nonce_prefix_offset);
    af::put_u32_le(trailer.data() + af::trailer_chunk_count_offset, data_chunks);
    std::copy(af::magic.begin(), af::magic.end(), trailer.begin() + af::trailer_magic_offset);
    if (auto r = s.out.write_all(trailer); !r) return io(std::move(r.error()));
    if (auto r = s.out.flush(); !r) return io(std::move(r.error()));
    return {};
}

}  // namespace zembra
