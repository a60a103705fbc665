#include "zembra/archive/archive_writer.hpp"

#include <sodium.h>
#include <zstd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "archive/archive_format.hpp"
#include "archive/chunk_cipher.hpp"
#include "zembra/base/secret.hpp"

namespace zembra {

namespace af = archive_format;

namespace {

// zstd's own threads compress the data stream in jobs of this size: the frame stays one frame with one checksum,
// and memory stays near (workers + 2) jobs in and out. One worker per core: compressing is the pack's main work,
// and the readers and the sealer mostly wait on the disk or on it.
constexpr int max_zstd_workers = 8;
constexpr int zstd_job_size = 2 << 20;
// Chunk buffers in use at once: one filled by the compressor, the rest queued or being sealed and written.
constexpr std::size_t chunk_buffers = 4;

struct CctxDeleter {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
using Cctx = std::unique_ptr<ZSTD_CCtx, CctxDeleter>;

int zstd_workers() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(static_cast<int>(cores), 1, max_zstd_workers);
}

// A compression context at level 3 with the content checksum, or the zstd error text. Worker threads are a speed
// choice only: a zstd built without them compresses on the calling thread into the same format.
std::expected<Cctx, IoError> make_compressor() {
    Cctx cctx(ZSTD_createCCtx());
    if (!cctx) return std::unexpected(IoError::other("cannot create the zstd compressor"));
    for (auto [param, value] :
         {std::pair{ZSTD_c_compressionLevel, af::zstd_level}, std::pair{ZSTD_c_checksumFlag, 1}}) {
        size_t rc = ZSTD_CCtx_setParameter(cctx.get(), param, value);
        if (ZSTD_isError(rc)) return std::unexpected(IoError::other(ZSTD_getErrorName(rc)));
    }
    if (!ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_nbWorkers, zstd_workers())))
        ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_jobSize, zstd_job_size);
    return cctx;
}

static_assert(ArchiveWriter::max_manifest_json == af::max_manifest_json);

// The manifest JSON, compressed into memory as one zstd frame while it is written, and counted against the format's
// limit: past it, the rest is only counted.
class ManifestCompressor {
public:
    // cctx is reset for the new frame; it keeps its parameters.
    explicit ManifestCompressor(ZSTD_CCtx* cctx) : cctx_(cctx) { ZSTD_CCtx_reset(cctx_, ZSTD_reset_session_only); }

    void add(std::string_view piece) {
        json_len_ += piece.size();
        if (error_ || json_len_ > af::max_manifest_json) return;
        run(piece, ZSTD_e_continue);
    }

    // The whole frame, or TooLarge "manifest" when the JSON passed the limit, or the compressor's failure.
    std::expected<std::vector<std::uint8_t>, StreamError> finish() && {
        if (json_len_ > af::max_manifest_json) return std::unexpected(StreamError::too_large("manifest"));
        if (!error_) run({}, ZSTD_e_end);
        if (error_) return std::unexpected(StreamError::from_io(std::move(*error_)));
        return std::move(z_);
    }

private:
    void run(std::string_view input, ZSTD_EndDirective directive) {
        ZSTD_inBuffer in{input.data(), input.size(), 0};
        for (;;) {
            const std::size_t used = z_.size();
            z_.resize(used + ZSTD_CStreamOutSize());
            ZSTD_outBuffer out{z_.data(), z_.size(), used};
            const size_t rc = ZSTD_compressStream2(cctx_, &out, &in, directive);
            z_.resize(out.pos);
            if (ZSTD_isError(rc)) {
                error_ = IoError::other(ZSTD_getErrorName(rc));
                return;
            }
            const bool done = directive == ZSTD_e_end ? rc == 0 : in.pos == in.size;
            if (done) return;
        }
    }

    ZSTD_CCtx* cctx_;
    std::vector<std::uint8_t> z_;
    std::uint64_t json_len_ = 0;
    std::optional<IoError> error_;
};

// Room for one chunk's plaintext and its tag, sealed in place. Never zeroed: every byte sealed was written first.
using ChunkBuffer = std::unique_ptr<std::uint8_t[]>;

}  // namespace

// Seals the compressed stream's 1 MiB chunks and writes them, in order, on its own thread. The compressing thread
// hands over full chunks; a chunk is sealed as non-final only once another has followed it, and close() seals the
// last one as final. The first output failure stops the thread and is kept for the compressing thread to report.
class ChunkSealer {
public:
    ChunkSealer(ByteWriter& out, const std::array<std::uint8_t, af::digest_size>& header_digest,
                std::span<const std::uint8_t, af::key_size> data_key,
                std::span<const std::uint8_t, af::nonce_prefix_size> prefix)
        : out_(out), header_digest_(header_digest), cipher_(data_key, prefix) {
        for (std::size_t i = 0; i < chunk_buffers; ++i)
            free_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(af::sealed_chunk_size));
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }
    ChunkSealer(const ChunkSealer&) = delete;
    ChunkSealer& operator=(const ChunkSealer&) = delete;

    // A free buffer for the compressor to fill, or the output's failure.
    std::expected<ChunkBuffer, IoError> take_buffer() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !free_.empty() || error_; });
        if (error_) return std::unexpected(*error_);
        ChunkBuffer buffer = std::move(free_.back());
        free_.pop_back();
        return buffer;
    }

    // Queues a buffer holding len plaintext bytes (a full chunk, or the last one just before close()).
    std::expected<void, IoError> hand_over(ChunkBuffer buffer, std::size_t len) {
        std::lock_guard lock(mutex_);
        if (error_) return std::unexpected(*error_);
        queue_.push_back({std::move(buffer), len});
        ++handed_;
        changed_.notify_all();
        return {};
    }

    // Waits until every chunk handed over is sealed and written, but the last (it may yet be the final one).
    std::expected<void, IoError> drain() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return taken_ == handed_ || error_; });
        if (error_) return std::unexpected(*error_);
        return {};
    }

    // Seals the last chunk handed over as the final one (an empty one when none was), writes it and ends the thread.
    std::expected<void, IoError> close() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
            changed_.notify_all();
        }
        thread_.join();
        if (error_) return std::unexpected(*error_);
        return {};
    }

    // Only after close(): the thread that wrote them has ended.
    std::uint64_t sealed_bytes() const { return sealed_bytes_; }
    std::uint32_t chunks() const { return chunks_; }

private:
    struct Chunk {
        ChunkBuffer buffer;
        std::size_t len = 0;
    };

    void run(const std::stop_token& stop) {
        std::optional<Chunk> pending;
        for (;;) {
            std::optional<Chunk> next;
            {
                std::unique_lock lock(mutex_);
                if (!changed_.wait(lock, stop, [&] { return !queue_.empty() || closing_; })) return;
                if (!queue_.empty()) {
                    next = std::move(queue_.front());
                    queue_.pop_front();
                }
            }
            if (!next) {
                // Closing with the queue empty: what is pending is the final chunk.
                if (!pending) pending = Chunk{std::make_unique_for_overwrite<std::uint8_t[]>(af::tag_size), 0};
                auto r = seal_and_write(*pending, true);
                std::lock_guard lock(mutex_);
                if (!r) error_ = std::move(r.error());
                changed_.notify_all();
                return;
            }
            std::expected<void, IoError> r;
            if (pending) r = seal_and_write(*pending, false);
            std::lock_guard lock(mutex_);
            if (pending) free_.push_back(std::move(pending->buffer));
            pending = std::move(next);
            ++taken_;
            if (!r) error_ = std::move(r.error());
            changed_.notify_all();
            if (error_) return;
        }
    }

    std::expected<void, IoError> seal_and_write(Chunk& chunk, bool last) {
        std::uint8_t* data = chunk.buffer.get();
        if (!cipher_.seal_chunk(last, header_digest_, std::span<const std::uint8_t>(data, chunk.len), data)) {
            return std::unexpected(
                IoError::other(last ? "encryption failed" : "encryption failed (chunk counter exhausted)"));
        }
        const std::size_t sealed = chunk.len + af::tag_size;
        if (auto r = out_.write_all(std::span<const std::uint8_t>(data, sealed)); !r) return r;
        sealed_bytes_ += sealed;
        ++chunks_;
        return {};
    }

    ByteWriter& out_;
    std::array<std::uint8_t, af::digest_size> header_digest_;
    ChunkCipher cipher_;
    std::uint64_t sealed_bytes_ = 0;
    std::uint32_t chunks_ = 0;

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<ChunkBuffer> free_;
    std::deque<Chunk> queue_;
    std::uint64_t handed_ = 0;
    std::uint64_t taken_ = 0;
    bool closing_ = false;
    std::optional<IoError> error_;
    // Last: started once everything above exists, and stopped and joined before any of it goes.
    std::jthread thread_;
};

struct ArchiveWriter::State {
    State(ByteWriter& output, Cctx cctx, const std::array<std::uint8_t, af::digest_size>& hd,
          std::span<const std::uint8_t, af::key_size> data_key, std::span<const std::uint8_t, af::key_size> manifest,
          std::span<const std::uint8_t, af::nonce_prefix_size> prefix)
        : out(output), compressor(std::move(cctx)), sealer(output, hd, data_key, prefix), header_digest(hd) {
        std::copy(manifest.begin(), manifest.end(), manifest_key.data());
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    struct Step {
        std::size_t taken = 0;     // input bytes the compressor took
        std::size_t produced = 0;  // compressed bytes it wrote into the chunk buffers
        bool complete = false;     // nothing left to flush for this directive
    };

    // Runs the compressor once over input with the given directive, straight into the current chunk buffer, and
    // hands the buffer to the sealer once it holds a whole chunk.
    std::expected<Step, IoError> compress(std::span<const std::uint8_t> input, ZSTD_EndDirective directive) {
        if (!chunk) {
            auto buffer = sealer.take_buffer();
            if (!buffer) return std::unexpected(std::move(buffer.error()));
            chunk = std::move(*buffer);
            chunk_len = 0;
        }
        ZSTD_inBuffer in{input.data(), input.size(), 0};
        ZSTD_outBuffer out_buf{chunk.get(), af::chunk_size, chunk_len};
        size_t rc = ZSTD_compressStream2(compressor.get(), &out_buf, &in, directive);
        if (ZSTD_isError(rc)) return std::unexpected(IoError::other(ZSTD_getErrorName(rc)));
        const std::size_t produced = out_buf.pos - chunk_len;
        chunk_len = out_buf.pos;
        if (chunk_len == af::chunk_size) {
            if (auto r = sealer.hand_over(std::move(chunk), chunk_len); !r) return std::unexpected(r.error());
            chunk = nullptr;
            chunk_len = 0;
        }
        return Step{in.pos, produced, rc == 0};
    }

    ByteWriter& out;
    Cctx compressor;
    ChunkSealer sealer;
    std::array<std::uint8_t, af::digest_size> header_digest;
    SecretBytes<af::key_size> manifest_key;
    ChunkBuffer chunk;  // the chunk being filled, chunk_len bytes so far
    std::size_t chunk_len = 0;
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

std::expected<void, IoError> ArchiveWriter::flush() {
    if (!state_) return std::unexpected(IoError::other("the archive is already finished"));
    State& s = *state_;
    for (bool done = false; !done;) {
        auto r = s.compress({}, ZSTD_e_flush);
        if (!r) return std::unexpected(std::move(r.error()));
        done = r->complete;
    }
    return s.sealer.drain();
}

std::expected<void, StreamError> ArchiveWriter::finish(const ManifestCallback& manifest) && {
    return std::move(*this).finish(
        ManifestWriter([&](std::uint32_t data_chunks, std::uint64_t archive_len, const ManifestOutput& out) {
            out(manifest(data_chunks, archive_len));
        }));
}

std::expected<void, StreamError> ArchiveWriter::finish(const ManifestWriter& manifest) && {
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
    if (s.chunk_len > 0) {
        if (auto r = s.sealer.hand_over(std::move(s.chunk), s.chunk_len); !r) return io(std::move(r.error()));
    }
    if (auto r = s.sealer.close(); !r) return io(std::move(r.error()));

    const std::uint32_t data_chunks = s.sealer.chunks();
    const std::uint64_t manifest_offset = af::header_size + s.sealer.sealed_bytes();
    // The JSON is compressed piece by piece as the callback writes it; only the compressed text is held.
    ManifestCompressor compressor(s.compressor.get());
    manifest(data_chunks, s.archive_len, [&](std::string_view piece) { compressor.add(piece); });
    auto compressed = std::move(compressor).finish();
    if (!compressed) return std::unexpected(std::move(compressed.error()));
    const std::vector<std::uint8_t>& z = *compressed;
    const std::size_t zlen = z.size();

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
