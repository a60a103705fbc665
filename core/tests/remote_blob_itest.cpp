// Ranged reads of a stored backup against the local backup server over loopback.
#include "zembra/client/remote_blob.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/archive_builder.hpp"
#include "support/local_server.hpp"
#include "support/memory_io.hpp"
#include "support/temp_dir.hpp"
#include "test_server/test_server.hpp"
#include "zembra/archive/archive_reader.hpp"
#include "zembra/archive/archive_writer.hpp"
#include "zembra/manifest/manifest_json.hpp"
#include "zembra/pack/folder_walk.hpp"
#include "zembra/pack/pack_writer.hpp"

namespace zembra {
namespace {

using test_server::Fault;
using test_server::Route;

// Makes n characters cycling through 0 to 9, so each byte shows its offset modulo 10: a read of 5
// bytes at offset 10 gives "01234".
std::string digits(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('0' + i % 10);
    return s;
}

// Tests make their blobs through blob(), a new RemoteBlob on the fixture's client and stored
// backup, so a fresh blob starts with no learned length and no pinned ETag.
struct RemoteBlobTest : ::testing::Test, test::LocalServer {
    RemoteBlob blob() { return RemoteBlob(client, id); }

    // Reads len bytes at offset; the bytes, or the I/O error's text.
    std::string read(RemoteBlob& b, std::uint64_t offset, std::size_t len) {
        std::string out(len, '\0');
        auto r = b.read_range(offset, std::span(reinterpret_cast<std::uint8_t*>(out.data()), len));
        // A failure is turned into text so each case can compare one string, whether error or
        // bytes.
        if (!r) return "error: " + r.error().io.message;
        // A successful read must fill the whole span; a short count fails the test.
        EXPECT_EQ(*r, len);
        return out;
    }

    // The ClientError a failed read carries (kept alive in the fixture), or none.
    const ClientError* failed_read_cause(RemoteBlob& b, std::uint64_t offset, std::size_t len) {
        std::vector<std::uint8_t> out(len);
        auto r = b.read_range(offset, out);
        if (r) return nullptr;
        // Moving the error into the member keeps its cause alive, so the returned pointer stays
        // valid until the next failed read replaces it.
        last_failure_ = std::move(r.error());
        return client_error_in(last_failure_->cause);
    }
    std::optional<BlobError> last_failure_;

    Fault ranged(std::string body, std::string content_range, std::string etag = "\"v1\"") {
        std::vector<std::pair<std::string, std::string>> headers{{"Content-Range", std::move(content_range)}};
        // An empty etag leaves the header out, which is how cases send a reply without an ETag.
        if (!etag.empty()) headers.emplace_back("ETag", std::move(etag));
        return Fault::reply(206, std::move(body), std::move(headers));
    }
};

TEST_F(RemoteBlobTest, ReadsRangesOfAStoredBackup) {
    store(digits(100));
    RemoteBlob b = blob();
    EXPECT_EQ(read(b, 0, 0), "");
    EXPECT_TRUE(server.requests().empty());  // a zero-length read sends nothing

    // Asking the length sends one suffix request for the last 48 bytes and takes the total from
    // its Content-Range.
    EXPECT_EQ(b.total_len().value(), 100u);
    EXPECT_EQ(server.requests(Route::Read).at(0).header("Range"), "bytes=-48");
    EXPECT_EQ(read(b, 10, 5), "01234");
    // This span is exactly what the suffix request returned, yet it is fetched again, as the
    // request count below shows.
    EXPECT_EQ(read(b, 52, 48), digits(100).substr(52));
    EXPECT_EQ(server.requests(Route::Read).back().header("Range"), "bytes=52-99");
    EXPECT_EQ(server.requests().size(), 3u);  // the length was asked once
    EXPECT_FALSE(b.changed());

    // 90 + 20 = 110 runs past the known length 100, so the read fails without sending a request.
    EXPECT_EQ(read(b, 90, 20), "error: protocol error: range out of bounds");
    EXPECT_EQ(server.requests().size(), 3u);
    const ClientError* cause = failed_read_cause(b, 90, 20);
    ASSERT_TRUE(cause);
    EXPECT_EQ(cause->kind, ClientError::Kind::Protocol);
    EXPECT_EQ(cause->message, "range out of bounds");
}

TEST_F(RemoteBlobTest, LearnsTheLengthFromTheSuffixRead) {
    struct Case {
        std::string name;
        Fault reply;
        std::string result;  // the length, or the error's display text
    };
    // A suffix reply counts only if its range ends at the last byte and the body fills it:
    // 52-99/100 needs 48 bytes ending at 99, so 47 bytes or 51-98 are refused; an object under 48
    // bytes comes back whole, as 0-19/20.
    for (const Case& c : {
             Case{"suffix of 100", ranged(std::string(48, 'x'), "bytes 52-99/100"), "100"},
             Case{"one byte short", ranged(std::string(47, 'x'), "bytes 52-99/100"),
                  "protocol error: unexpected Content-Range"},
             Case{"shorter than 48", ranged(std::string(20, 'x'), "bytes 0-19/20"), "20"},
             Case{"not the end", ranged(std::string(48, 'x'), "bytes 51-98/100"),
                  "protocol error: unexpected Content-Range"},
             Case{"whole object", Fault::reply(200, std::string(1000, 'x')), "1000"},
             Case{"no Content-Range", Fault::reply(206, std::string(48, 'x')),
                  "protocol error: 206 without Content-Range"},
             Case{"unknown total", ranged(std::string(48, 'x'), "bytes */100"), "protocol error: bad Content-Range"},
             Case{"416", Fault::reply(416, ""), "protocol error: unexpected status for suffix read"},
             Case{"404", Fault::error(404, "not_found", "no such backup"), "api error 404: not_found: no such backup"},
         }) {
        // Each case scripts the reply to the next read, which the new blob's length request
        // consumes.
        server.script(Route::Read, c.reply);
        RemoteBlob b = blob();
        auto len = remote_blob_len(b);
        EXPECT_EQ(len ? std::to_string(*len) : len.error().display(), c.result) << c.name;
        // A learned length is kept: asking again sends nothing.
        if (len) {
            server.clear_requests();
            EXPECT_EQ(remote_blob_len(b).value(), *len);
            EXPECT_TRUE(server.requests().empty()) << c.name;
        }
    }
}

TEST_F(RemoteBlobTest, ChecksEveryRangeReply) {
    store(digits(100));
    struct Case {
        std::string name;
        Fault reply;
        std::uint64_t offset;
        std::size_t len;
        std::string result;
    };
    const std::string wrong = "error: protocol error: ";
    for (const Case& c : {
             // A 200 with the whole body is accepted only when the whole object was asked, offset
             // 0 for all 100 bytes; for bytes 10 to 19 the same reply is an error.
             Case{"whole object asked", Fault::ignore_range(), 0, 100, digits(100)},
             Case{"range ignored", Fault::ignore_range(), 10, 10, wrong + "server ignored the Range header"},
             Case{"shifted Content-Range", Fault::wrong_content_range(), 10, 10, wrong + "unexpected Content-Range"},
             Case{"short body", Fault::short_body(), 10, 10, wrong + "range response has the wrong length"},
             Case{"long body", ranged(digits(11), "bytes 10-19/100", ""), 10, 10,
                  wrong + "range response has the wrong length"},
             Case{"other total", ranged(digits(10), "bytes 10-19/101", ""), 10, 10, wrong + "unexpected Content-Range"},
             Case{"no Content-Range", Fault::reply(206, digits(10)), 10, 10, wrong + "206 without Content-Range"},
             Case{"bad Content-Range", ranged(digits(10), "bytes 10-19/*", ""), 10, 10, wrong + "bad Content-Range"},
             Case{"204", Fault::reply(204, ""), 10, 10, wrong + "unexpected status for range read"},
             Case{"404", Fault::error(404, "not_found", "gone"), 10, 10, "error: api error 404: not_found: gone"},
         }) {
        RemoteBlob b = blob();
        // The length is learned first from the real server, so the scripted reply answers the
        // range read and not the suffix read.
        ASSERT_TRUE(b.total_len());
        server.script(Route::Read, c.reply);
        EXPECT_EQ(read(b, c.offset, c.len), c.result) << c.name;
        // A bad reply alone does not mark the blob as changed.
        EXPECT_FALSE(b.changed()) << c.name;
    }
}

TEST_F(RemoteBlobTest, PinsTheFirstEtag) {
    store(digits(100));
    RemoteBlob b = blob();
    // After two reads the server serves the backup under another ETag.
    server.change_etag_after_reads(id, 2);
    EXPECT_EQ(read(b, 0, 10), digits(10));  // the length and this read see the first version
    std::string text = read(b, 0, 10);
    // The second range read sees the new ETag and is refused rather than returned as data.
    EXPECT_EQ(text, "error: backup changed while it was being read (etag changed)");
    EXPECT_TRUE(b.changed());
    const ClientError* cause = failed_read_cause(b, 0, 10);
    ASSERT_TRUE(cause);
    EXPECT_EQ(cause->kind, ClientError::Kind::EtagChanged);

    // An ETag that is not visible ASCII counts as none: nothing is pinned by it.
    RemoteBlob fresh = blob();
    // The suffix reply's ETag has bytes outside visible ASCII, so this blob pins nothing from it.
    server.script(Route::Read, ranged(std::string(48, 'x'), "bytes 52-99/100", "\"v\xC3\xA9\""));
    EXPECT_EQ(read(fresh, 0, 10), digits(10));
    // A reply without an ETag is not held against the pinned one.
    server.script(Route::Read, ranged(digits(100).substr(20, 5), "bytes 20-24/100", ""));
    EXPECT_EQ(read(fresh, 20, 5), "01234");
    EXPECT_FALSE(fresh.changed());
}

TEST_F(RemoteBlobTest, UnsatisfiableRangeMeansChangedOnlyOnceAnEtagIsPinned) {
    store(digits(100));
    RemoteBlob pinned = blob();
    // Learning the length pins the stored backup's ETag.
    ASSERT_TRUE(pinned.total_len());
    // A 416 naming a total of 50 while an ETag is pinned is reported as a changed backup.
    server.script(Route::Read, Fault::reply(416, "", {{"Content-Range", "bytes */50"}}));
    EXPECT_EQ(read(pinned, 60, 10), "error: backup changed while it was being read (etag changed)");
    EXPECT_TRUE(pinned.changed());

    RemoteBlob unpinned = blob();
    // The first scripted reply answers the suffix read without an ETag, so nothing is pinned; the
    // second answers the range read.
    server.script(Route::Read, ranged(std::string(48, 'x'), "bytes 52-99/100", ""));
    server.script(Route::Read, Fault::reply(416, ""));
    EXPECT_EQ(read(unpinned, 60, 10), "error: protocol error: range not satisfiable");
    EXPECT_FALSE(unpinned.changed());
}

TEST_F(RemoteBlobTest, LengthOfAServerThatIgnoresRangeIsCountedNotKept) {
    // 3 << 20 is 3,145,728 bytes, far more than the 48 the suffix read wants.
    const std::size_t size = 3 << 20;
    store(std::string(size, 'z'));
    server.script(Route::Read, Fault::ignore_range());
    // With an upper limit of UINT64_MAX the whole body is counted into body_len while only the
    // first 48 bytes are kept.
    auto reply = get_with_range(client, id, "bytes=-48", RangeBodyLimit{48, UINT64_MAX});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body.size(), 48u);
    EXPECT_EQ(reply->body_len, size);

    server.script(Route::Read, Fault::ignore_range());
    RemoteBlob b = blob();
    // When the range is ignored the length comes from the counted body, not from a kept copy.
    EXPECT_EQ(remote_blob_len(b).value(), size);

    // A ranged read stops taking bytes beyond what it asked for.
    server.script(Route::Read, Fault::ignore_range());
    // With both limits at 10 the 3 MiB body runs past what was asked, so the reply is flagged as
    // overflow and keeps only 10 bytes.
    auto cut = get_with_range(client, id, "bytes=0-9", RangeBodyLimit{10, 10});
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->overflow);
    EXPECT_EQ(cut->body.size(), 10u);
}

TEST_F(RemoteBlobTest, OpensAndReadsBackAPackedArchive) {
    test::TempDir dir;
    // (2 << 20) + 12345 is 2,109,497 random bytes, so the archive holds a large file beside a
    // small one.
    const test::Bytes big = test::random_bytes((2 << 20) + 12345);
    test::write_file(dir / "tree/big.bin", std::string(big.begin(), big.end()));
    test::write_file(dir / "tree/docs/readme.md", "# hello\n");
    auto item = folder_item(dir / "tree", "tree", default_scan_options());
    ASSERT_TRUE(item);

    const ArchiveKeys archive_keys(test::test_keys());
    test::VectorWriter out;
    auto writer = ArchiveWriter::create(out, archive_keys);
    ASSERT_TRUE(writer);
    std::vector<PackItem> items;
    items.push_back(std::move(*item));
    auto manifest = write_pack(std::move(items), default_scan_options(), *writer);
    ASSERT_TRUE(manifest);
    std::string manifest_text;
    // finish hands over the chunk count and length, which the callback records in the manifest
    // before rendering the text it returns; that text is kept to compare with what the reader
    // finds.
    ASSERT_TRUE(std::move(*writer).finish([&](std::uint32_t chunks, std::uint64_t len) {
        manifest->data_chunks = chunks;
        manifest_text = write_manifest_json(*manifest, chunks, len).value();
        return manifest_text;
    }));
    store(std::string(out.bytes_.begin(), out.bytes_.end()));

    RemoteBlob b = blob();
    // Opening goes through RemoteBlob, so the manifest is found by ranged reads of the stored
    // backup.
    auto reader = ArchiveReader::open(b, archive_keys);
    ASSERT_TRUE(reader) << reader.error().display();
    EXPECT_EQ(reader->manifest_json(), manifest_text);
    auto stored_manifest = read_manifest_json(reader->manifest_json());
    ASSERT_TRUE(stored_manifest);
    test::CollectSink sink;
    // read_data writes the stored data into the sink, where each file entry's off and size locate
    // its bytes.
    auto read = reader->read_data(stored_manifest->archive_len, sink);
    ASSERT_TRUE(read) << read.error().display();
    // The ETag stayed the same over every read of the open and the data.
    EXPECT_FALSE(b.changed());

    std::map<std::string, std::string> files;
    for (const zembra::EntryView e : stored_manifest->items.at(0).entries) {
        // Only file entries are cut from the sink by their offset and size.
        if (e.t != EntryKind::File) continue;
        files[std::string(e.p)] = std::string(sink.bytes_.begin() + static_cast<std::ptrdiff_t>(*e.off),
                                              sink.bytes_.begin() + static_cast<std::ptrdiff_t>(*e.off + *e.size));
    }
    EXPECT_EQ(files.at("big.bin"), std::string(big.begin(), big.end()));
    EXPECT_EQ(files.at("docs/readme.md"), "# hello\n");
    // The length and all data were fetched with GET requests only.
    for (const auto& r : server.requests()) EXPECT_EQ(r.method, "GET");
}

}  // namespace
}  // namespace zembra
