#include "zembra/archive/archive_reader.hpp"

#include <sodium.h>
#include <zstd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "archive/archive_format.hpp"
#include "archive/chunk_cipher.hpp"

namespace zembra {

namespace af = archive_format;

namespace {

using Header = std::array<std::uint8_t, af::header_size>;

struct DctxDeleter {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};
using Dctx = std::unique_ptr<ZSTD_DCtx, DctxDeleter>;

std::unexpected<StreamError> io_error(IoError e) { return std::unexpected(StreamError::from_io(std::move(e))); }
std::unexpected<StreamError> blob_error(BlobError e) { return std::unexpected(StreamError::from_blob(std::move(e))); }

// Reads exactly out.size() bytes at offset: a failed read is Io, a short one "short range read".
std::expected<void, StreamError> read_exact(BlobSource& blob, std::uint64_t offset, std::span<std::uint8_t> out) {
    auto n = blob.read_range(offset, out);
    if (!n) return blob_error(std::move(n.error()));
    if (*n != out.size()) return std::unexpected(StreamError::corrupt("short range read"));
    return {};
}

bool all_zero(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Reads the 32-byte header and checks its magic, version and zero fields.
std::expected<Header, StreamError> read_header(BlobSource& blob) {
    Header h{};
    if (auto r = read_exact(blob, 0, h); !r) return std::unexpected(std::move(r.error()));
    if (!std::equal(af::magic.begin(), af::magic.end(), h.begin() + af::header_magic_offset)) {
        return std::unexpected(StreamError::bad_format("bad header magic"));
    }
    if (h[af::header_version_offset] != af::version)
        return std::unexpected(StreamError::bad_format("unsupported version"));
    auto hs = std::span<const std::uint8_t>(h);
    if (!all_zero(hs.subspan(af::header_flags_offset, 3)) || !all_zero(hs.subspan(af::header_reserved_offset, 5))) {
        return std::unexpected(StreamError::bad_format("nonzero flags or reserved bytes in header"));
    }
    return h;
}

std::array<std::uint8_t, af::digest_size> sha256(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, af::digest_size> d{};
    crypto_hash_sha256(d.data(), bytes.data(), bytes.size());
    return d;
}

std::expected<Dctx, StreamError> make_decompressor() {
    Dctx d(ZSTD_createDCtx());
    if (!d) return io_error(IoError::other("cannot create the zstd decompressor"));
    return d;
}

// Decompresses the whole manifest plaintext, refusing more than the format's 64 MiB.
std::expected<std::string, StreamError> decompress_manifest(std::span<const std::uint8_t> plain) {
    auto dctx = make_decompressor();
    if (!dctx) return std::unexpected(std::move(dctx.error()));
    const std::size_t cap = af::max_manifest_json + 1;
    std::string out;
    ZSTD_inBuffer in{plain.data(), plain.size(), 0};
    for (;;) {
        const std::size_t used = out.size();
        out.resize(std::min(cap, used + ZSTD_DStreamOutSize()));
        ZSTD_outBuffer ob{out.data() + used, out.size() - used, 0};
        size_t rc = ZSTD_decompressStream(dctx->get(), &ob, &in);
        out.resize(used + ob.pos);
        if (ZSTD_isError(rc)) return io_error(IoError::other(ZSTD_getErrorName(rc)));
        if (out.size() >= cap) return std::unexpected(StreamError::too_large("manifest"));
        const bool input_done = in.pos == in.size;
        if (input_done && rc == 0) return out;
        if (input_done && ob.pos < ob.size) return io_error(IoError{IoError::Kind::UnexpectedEof, "incomplete frame"});
    }
}

// The data stream's sealed chunks, fetched in windows of up to four and opened one at a time. Only the thread of
// the DataChunkReader below uses it.
class DataChunkOpener {
public:
    DataChunkOpener(BlobSource& blob, std::span<const std::uint8_t, af::key_size> data_key,
                    std::span<const std::uint8_t, af::nonce_prefix_size> prefix,
                    const std::array<std::uint8_t, af::digest_size>& hd, const OpenedArchive& archive)
        : blob_(blob),
          position_(archive.data_start),
          end_(archive.data_end),
          hd_(hd),
          cipher_(data_key, prefix),
          expected_(archive.data_chunks) {}

    // Opens the next chunk into plain (resized to hold a whole chunk) and says how many plaintext bytes it holds;
    // none when no chunk follows the final one. Bytes are placed in plain only once the chunk authenticated.
    std::expected<std::optional<std::size_t>, StreamError> open_next(std::vector<std::uint8_t>& plain) {
        if (final_opened_) return std::nullopt;
        const std::uint64_t rest = end_ - position_;
        if (rest <= af::tag_size)
            return std::unexpected(StreamError::corrupt("data stream ends without a final chunk"));
        if (opened_ == expected_) {
            return std::unexpected(StreamError::corrupt("more data chunks than the trailer states"));
        }
        const bool last = rest <= af::sealed_chunk_size;
        const std::size_t sealed_len = last ? static_cast<std::size_t>(rest) : af::sealed_chunk_size;
        if (window_len_ - window_pos_ < sealed_len) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(rest, af::data_window_size));
            if (window_.size() < want) window_.resize(want);
            if (auto r = read_exact(blob_, position_, std::span(window_).first(want)); !r) {
                return std::unexpected(std::move(r.error()));
            }
            window_len_ = want;
            window_pos_ = 0;
        }
        // Only as much as this chunk holds: a small backup's one short chunk must not cost a whole chunk's buffer.
        const std::size_t plain_len = sealed_len - af::tag_size;
        if (plain.size() < plain_len) plain.resize(plain_len);
        auto sealed = std::span<const std::uint8_t>(window_).subspan(window_pos_, sealed_len);
        if (!cipher_.open_chunk(last, hd_, sealed, plain.data())) return std::unexpected(StreamError::auth());
        window_pos_ += sealed_len;
        position_ += sealed_len;
        ++opened_;
        if (last) {
            final_opened_ = true;
            if (opened_ != expected_) {
                return std::unexpected(StreamError::corrupt("data chunk count differs from the trailer"));
            }
        }
        return sealed_len - af::tag_size;
    }

private:
    BlobSource& blob_;
    std::vector<std::uint8_t> window_;
    std::size_t window_len_ = 0;
    std::size_t window_pos_ = 0;
    std::uint64_t position_;
    std::uint64_t end_;
    std::array<std::uint8_t, af::digest_size> hd_;
    ChunkCipher cipher_;
    std::uint32_t opened_ = 0;
    std::uint32_t expected_;
    bool final_opened_ = false;
};

// Fetches and opens the chunks on a thread of its own, a few ahead of the one being decompressed, so reading and
// decrypting overlap with decompressing and writing. Chunks are handed on in order and only once authenticated; a
// failure, or an exception thrown by the blob's reads (a cancel), is handed on in place of its chunk and reaches the
// consumer there. Destroying the reader stops and joins the thread.
class DataChunkReader {
public:
    DataChunkReader(BlobSource& blob, std::span<const std::uint8_t, af::key_size> data_key,
                    std::span<const std::uint8_t, af::nonce_prefix_size> prefix,
                    const std::array<std::uint8_t, af::digest_size>& hd, const OpenedArchive& archive)
        : opener_(blob, data_key, prefix, hd, archive), thread_([this](std::stop_token stop) { fetch(stop); }) {}
    DataChunkReader(const DataChunkReader&) = delete;
    DataChunkReader& operator=(const DataChunkReader&) = delete;
    ~DataChunkReader() = default;

    // The current chunk's plaintext not yet consumed.
    std::span<const std::uint8_t> remaining() const {
        return std::span<const std::uint8_t>(current_.plain).subspan(plain_pos_, current_.len - plain_pos_);
    }
    void consume(std::size_t n) { plain_pos_ += n; }

    // Moves to the next chunk: true when one was opened, false when none follows the final one.
    std::expected<bool, StreamError> next_data_chunk() {
        std::unique_lock lock(mutex_);
        if (!current_.plain.empty()) spare_.push_back(std::move(current_.plain));
        current_ = {};
        plain_pos_ = 0;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !ready_.empty(); });
        Slot slot = std::move(ready_.front());
        ready_.pop_front();
        changed_.notify_all();
        if (slot.thrown) std::rethrow_exception(slot.thrown);
        if (!slot.chunk) return std::unexpected(std::move(slot.chunk.error()));
        if (!*slot.chunk) return false;
        current_ = {std::move(slot.plain), **slot.chunk};
        return true;
    }

private:
    static constexpr std::size_t depth = 4;  // chunks opened ahead of the one in use

    struct Slot {
        std::vector<std::uint8_t> plain;
        std::expected<std::optional<std::size_t>, StreamError> chunk;  // its length; none at the end
        std::exception_ptr thrown;                                     // what the read threw instead
    };
    struct Current {
        std::vector<std::uint8_t> plain;
        std::size_t len = 0;
    };

    void fetch(const std::stop_token& stop) {
        for (;;) {
            std::vector<std::uint8_t> plain;
            {
                std::unique_lock lock(mutex_);
                if (!changed_.wait(lock, stop, [&] { return ready_.size() < depth; })) return;
                if (!spare_.empty()) {
                    plain = std::move(spare_.back());
                    spare_.pop_back();
                }
            }
            std::expected<std::optional<std::size_t>, StreamError> chunk = std::nullopt;
            std::exception_ptr thrown;
            try {
                chunk = opener_.open_next(plain);
            } catch (...) {
                // It must not end this thread's function: it is rethrown on the consumer's thread.
                thrown = std::current_exception();
            }
            const bool last = thrown || !chunk || !*chunk;
            {
                const std::lock_guard lock(mutex_);
                ready_.push_back(Slot{std::move(plain), std::move(chunk), std::move(thrown)});
            }
            changed_.notify_all();
            if (last) return;
        }
    }

    DataChunkOpener opener_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Slot> ready_;
    std::vector<std::vector<std::uint8_t>> spare_;  // buffers of chunks already decompressed, for reuse
    Current current_;                               // the consumer's; not guarded
    std::size_t plain_pos_ = 0;
    std::jthread thread_;  // last: it starts once everything it uses is built
};

// Decodes exactly one zstd frame from the chunk reader, pulling chunks only when zstd needs more input.
class FrameDecoder {
public:
    FrameDecoder(DataChunkReader& chunks, Dctx dctx) : chunks_(chunks), dctx_(std::move(dctx)) {}

    // Up to out.size() decompressed bytes; 0 once the frame is complete.
    std::expected<std::size_t, StreamError> read(std::span<std::uint8_t> out) {
        // The first round of each call gives zstd no input, so it can hand out what it holds before more is read.
        bool first = true;
        for (;;) {
            if (done_) return 0;
            std::span<const std::uint8_t> input;
            if (!first) {
                if (chunks_.remaining().empty()) {
                    auto opened = chunks_.next_data_chunk();
                    if (!opened) return std::unexpected(std::move(opened.error()));
                }
                input = chunks_.remaining();
                if (input.empty()) return io_error(IoError{IoError::Kind::UnexpectedEof, "incomplete frame"});
            }
            first = false;
            ZSTD_inBuffer in{input.data(), input.size(), 0};
            ZSTD_outBuffer ob{out.data(), out.size(), 0};
            size_t rc = ZSTD_decompressStream(dctx_.get(), &ob, &in);
            if (ZSTD_isError(rc)) return io_error(IoError::other(ZSTD_getErrorName(rc)));
            chunks_.consume(in.pos);
            if (rc == 0) done_ = true;
            if (ob.pos > 0) return ob.pos;
        }
    }

private:
    DataChunkReader& chunks_;
    Dctx dctx_;
    bool done_ = false;
};

}  // namespace

static_assert(af::trailer_size == archive_trailer_size);

std::expected<ArchiveReader, StreamError> ArchiveReader::open(BlobSource& blob, const ArchiveKeys& keys) {
    if (sodium_init() < 0) return io_error(IoError::other("cannot initialise libsodium"));
    auto total = blob.total_len();
    if (!total) return blob_error(std::move(total.error()));
    if (*total < af::min_file_size) return std::unexpected(StreamError::corrupt("file too short"));

    auto header = read_header(blob);
    if (!header) return std::unexpected(std::move(header.error()));
    const auto hd = sha256(*header);

    std::array<std::uint8_t, af::trailer_size> t{};
    if (auto r = read_exact(blob, *total - af::trailer_size, t); !r) return std::unexpected(std::move(r.error()));
    if (!std::equal(af::magic.begin(), af::magic.end(), t.begin() + af::trailer_magic_offset)) {
        return std::unexpected(StreamError::bad_format("bad trailer magic"));
    }
    if (!all_zero(std::span<const std::uint8_t>(t).subspan(af::trailer_reserved_offset, 5))) {
        return std::unexpected(StreamError::bad_format("nonzero reserved bytes in trailer"));
    }
    const std::uint64_t off = af::get_u64_le(t.data() + af::trailer_manifest_offset_offset);
    const std::uint64_t len = af::get_u64_le(t.data() + af::trailer_manifest_len_offset);
    if (off < af::header_size || len < af::min_manifest_block || len > af::max_manifest_block ||
        off > UINT64_MAX - len || off + len != *total - af::trailer_size) {
        return std::unexpected(StreamError::corrupt("inconsistent trailer"));
    }
    const std::uint32_t data_chunks = af::get_u32_le(t.data() + af::trailer_chunk_count_offset);
    const auto prefix =
        std::span<const std::uint8_t>(t).subspan<af::trailer_nonce_prefix_offset, af::nonce_prefix_size>();

    std::vector<std::uint8_t> block(static_cast<std::size_t>(len));
    if (auto r = read_exact(blob, off, block); !r) return std::unexpected(std::move(r.error()));

    const auto aad = af::chunk_aad(hd, off, len, prefix, data_chunks);
    ChunkCipher cipher(keys.manifest_key(), prefix);
    const std::size_t pieces = (block.size() + af::sealed_chunk_size - 1) / af::sealed_chunk_size;
    std::vector<std::uint8_t> plain;
    for (std::size_t i = 0; i < pieces; ++i) {
        auto sealed = std::span<const std::uint8_t>(block).subspan(i * af::sealed_chunk_size);
        sealed = sealed.first(std::min(sealed.size(), af::sealed_chunk_size));
        if (sealed.size() < af::tag_size) return std::unexpected(StreamError::auth());
        const std::size_t at = plain.size();
        plain.resize(at + sealed.size() - af::tag_size);
        if (!cipher.open_chunk(i + 1 == pieces, aad, sealed, plain.data() + at)) {
            return std::unexpected(StreamError::auth());
        }
    }
    block = {};

    auto json = decompress_manifest(plain);
    if (!json) return std::unexpected(std::move(json.error()));
    OpenedArchive opened;
    opened.manifest_json = std::move(*json);
    opened.header_digest = hd;
    opened.data_start = af::header_size;
    opened.data_end = off;
    opened.data_chunks = data_chunks;
    return ArchiveReader(blob, keys, std::move(opened));
}

std::expected<void, StreamError> ArchiveReader::read_data(std::uint64_t expected_len, StagingSink& sink) {
    BlobSource& blob = *blob_;
    const OpenedArchive& archive = opened_;
    auto header = read_header(blob);
    if (!header) return std::unexpected(std::move(header.error()));
    const auto hd = sha256(*header);
    if (hd != archive.header_digest) {
        return std::unexpected(StreamError::corrupt("header changed since the manifest was read"));
    }
    if (archive.data_chunks == 0 || archive.data_end < archive.data_start) {
        return std::unexpected(StreamError::corrupt("empty data stream"));
    }

    const auto prefix =
        std::span<const std::uint8_t>(*header).subspan<af::header_nonce_prefix_offset, af::nonce_prefix_size>();
    DataChunkReader chunks(blob, keys_->data_key(), prefix, hd, archive);
    auto dctx = make_decompressor();
    if (!dctx) return std::unexpected(std::move(dctx.error()));
    FrameDecoder decoder(chunks, std::move(*dctx));

    // One byte more than the data expected, so a frame longer than stated is still seen as such.
    std::vector<std::uint8_t> buffer(
        static_cast<std::size_t>(std::min<std::uint64_t>(af::data_read_buffer_size, expected_len + 1)), 0);
    std::uint64_t total = 0;
    for (;;) {
        // Decompressed straight into the sink's room where it lends one (a large file's bytes then cross memory once).
        const std::span<std::uint8_t> room = sink.room();
        const std::span<std::uint8_t> out = room.empty() ? std::span<std::uint8_t>(buffer) : room;
        auto n = decoder.read(out);
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n > 0) {
            if (*n > expected_len - std::min(total, expected_len)) {
                return std::unexpected(StreamError::length_mismatch(expected_len, total + *n));
            }
            total += *n;
            if (auto r = staging_sink_write_all(sink, out.first(*n)); !r) {
                return io_error(std::move(r.error()));
            }
            continue;
        }
        if (total != expected_len) return std::unexpected(StreamError::length_mismatch(expected_len, total));
        if (!chunks.remaining().empty())
            return std::unexpected(StreamError::corrupt("trailing data after the zstd frame"));
        auto more = chunks.next_data_chunk();
        if (!more) return std::unexpected(std::move(more.error()));
        if (*more) return std::unexpected(StreamError::corrupt("trailing data after the zstd frame"));
        return {};
    }
}

}  // namespace zembra
