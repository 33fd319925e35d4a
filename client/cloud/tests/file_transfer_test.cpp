// Cloud file content against the emulator: uploads and downloads of every size class, the upload
// options the service chooses, failures that must leave the stored file alone, and the stream rules.
#include "client/cloud/tests/file_support.h"
#include "client/transport/tests/stream_support.h"
#include "client/transport/upload_stream.h"

#include <gtest/gtest.h>

#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace vfs_quillmere;
using qm_stream_test::content;
using transport::https::first_chunk_limit;

// Sends file content through open, write, read, seek and close, then compares the emulator's
// stored item and request log with the file object and its cached row. An upload runs from open
// over the writes to close, where false commits and true drops it; afterwards the same object can
// be opened again. The test bytes come from a content object that fills any range by offset, so
// blocks, whole strings and expected digests agree. Upload options must be set on the emulator
// before the upload is opened or the file created, because the answer to that step carries them.
constexpr const char* chunk_path = "upload/upload_file_chunk.json";
constexpr const char* close_path = "upload/close_file_upload.json";
constexpr const char* download_path = "download/file.json";
// Writing has to be joined with truncating, since open refuses the write mode alone.
// `get_open_mode` answers 6 for a file opened this way.
constexpr int replace_mode = vfs::file::modeWrite | vfs::file::modeTruncate;

// The tests use `hash_only` with the other two switched off, as a choice of its own and not as an
// addition to `hash`.
qm_testing::upload_options options(bool compression, bool hash, bool hash_only = false) {
  qm_testing::upload_options o;
  o.require_compression = compression;
  o.require_hash = hash;
  o.require_hash_only = hash_only;
  return o;
}

// Adds whole-file helpers to the listed folder. When they succeed they leave the file closed, so
// an upload and a download can follow each other on one object.
class CloudFileTransfer : public ::testing::Test, public qm_cloud_test::listed_folder {
 protected:
  // Writes `size` bytes of the content through the file in blocks of `block` bytes and commits.
  static void upload(vfs::file& f, const content& c, std::uint64_t size, std::size_t block = 1 << 20,
                     std::int64_t time = 0) {
    f.open(replace_mode, static_cast<std::int64_t>(size), std::string(), nullptr);
    std::vector<char> buffer(block);
    for (std::uint64_t at = 0; at < size;) {
      // The last block shrinks to what is left: 2,500,000 bytes in blocks of 1,048,576 go out as
      // two full blocks and one of 402,848. For size 0 the loop does not run, and the close alone
      // makes the empty file.
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block, size - at));
      c.fill(buffer.data(), n, at);
      // A failed ASSERT_EQ returns from this helper only: the commit is skipped, the file stays
      // open, and the calling test continues.
      ASSERT_EQ(f.write(buffer.data(), static_cast<int>(n)), static_cast<int>(n));
      at += n;
    }
    f.close(time, false);
  }

  // Reads the whole file in blocks; answers the MD5 and the byte count.
  static std::pair<std::string, std::uint64_t> download(vfs::file& f, int block = 1 << 20) {
    f.open(vfs::file::modeRead, 0, std::string(), nullptr);
    qm_crypt::md5 digest;
    std::vector<char> buffer(static_cast<std::size_t>(block));
    std::uint64_t total = 0;
    for (;;) {
      const int n = f.read(buffer.data(), block);
      if (n > 0) digest.update(buffer.data(), static_cast<unsigned>(n));
      total += static_cast<std::uint64_t>(n);
      // A block that is not full marks the end, so `read` must fill the buffer while bytes remain.
      // A size that is a multiple of the block needs one more read: 2,097,152 bytes come as
      // 1,048,576 twice and then 0.
      if (n < block) break;
    }
    EXPECT_TRUE(f.is_eof());
    EXPECT_EQ(f.get_pos(), static_cast<std::int64_t>(total));
    f.close(0, false);
    unsigned char sum[16];
    digest.final(sum, sizeof sum);
    return {qm_stream_test::hex(sum, sizeof sum), total};
  }

  static std::string read_all(vfs::file& f) {
    std::string out;
    char buffer[4096];
    // Stops at 0 and not at a short block, so it works however many bytes each read returns. It
    // starts at the current position and leaves the file open.
    for (int n; (n = f.read(buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    return out;
  }
};

TEST_F(CloudFileTransfer, EverySizeClassRoundTripsWithEqualContentAndDigest) {
  struct size_case {
    const char* name;
    std::uint64_t size;
    // A lower bound, not an exact count: the test accepts more requests than this, and for the
    // empty file it accepts none.
    int min_chunks;
  };
  // The sizes lie on both sides of the first chunk's limit, where one more byte makes a second
  // chunk necessary. The last case goes 5,247,201 bytes past the limit.
  const size_case cases[] = {
      {"empty", 0, 0},
      {"one byte", 1, 1},
      {"exactly the first chunk", first_chunk_limit, 1},
      {"one byte past the first chunk", first_chunk_limit + 1, 2},
      {"several chunks", first_chunk_limit + 5 * (1 << 20) + 4321, 2},
  };
  emulator.set_upload_options(options(false, true));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const content bytes{c.size + 7, false};
    // The file starts with other text, so a commit that changed nothing would show up in the size
    // and the hash, for the empty case too.
    const std::string id = emulator.add_file(user, folder_id, std::string(c.name) + ".bin", "previous");
    auto f = listed(utils::utf8_to_wstring(std::string(c.name) + ".bin"));
    ASSERT_TRUE(f);
    emulator.clear_requests();

    upload(*f, bytes, c.size);
    const std::string expected = qm_stream_test::md5_of(bytes, c.size);
    EXPECT_GE(emulator.request_count(chunk_path), c.min_chunks);
    const auto stored = emulator.item(user, id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size, static_cast<std::int64_t>(c.size));
    EXPECT_EQ(stored->hash, expected);
    // The commit's answer is the file now, in the object and in the cached row.
    EXPECT_EQ(f->get_size(), static_cast<std::int64_t>(c.size));
    EXPECT_EQ(f->get_hash().get(), expected);
    EXPECT_EQ(f->get_version(), stored->version);
    const auto row = cached_row(id);
    EXPECT_EQ(row.size.get(), static_cast<long long>(c.size));
    EXPECT_EQ(row.hash.get(), expected);

    // Reads back through the object that has just uploaded, which also shows that a committed file
    // can be opened again.
    const auto [digest, count] = download(*f);
    EXPECT_EQ(count, c.size);
    EXPECT_EQ(digest, expected);
  }
}

TEST_F(CloudFileTransfer, TheServicesOptionsDecideDeflateDigestAndWhatIsSent) {
  struct option_case {
    const char* name;
    qm_testing::upload_options options;
    // The value `get_upload_flags` must answer after the open. Plain is 0x01, compressed 0x02, and
    // a digest adds 0x10, so compressed and hashed gives 0x02 + 0x10 = 0x12. Hash only is 0x10
    // alone, with neither of the low bits.
    int flags;
    bool sends_bytes;
    bool compressed;
    bool hashed;
    std::int64_t time;  // 0: now
  };
  const option_case cases[] = {
      {"plain", options(false, false), 0x01, true, false, false, 0},
      {"compressed", options(true, false), 0x02, true, true, false, 1600000000},
      {"hashed", options(false, true), 0x11, true, false, true, 0},
      {"compressed and hashed", options(true, true), 0x12, true, true, true, 1600000123},
      {"hash only", options(false, false, true), 0x10, false, false, true, 0},
  };
  // Noise that deflates to more than a whole 1 MiB buffer per write, then letters that shrink.
  const std::uint64_t size = 3 * (1 << 20) + 99;
  const content noise{41, false};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Hash-only uploads name content the service holds already.
    emulator.add_file(user, "0", std::string("source ") + c.name, noise.bytes(0, size));
    const std::string id = emulator.add_file(user, folder_id, std::string(c.name) + ".bin", "old");
    auto f = listed(utils::utf8_to_wstring(std::string(c.name) + ".bin"));
    ASSERT_TRUE(f);
    emulator.set_upload_options(c.options);
    emulator.clear_requests();
    // The clock is read before the open and after the close. A commit without a given time must
    // name a moment between the two, which can be checked without knowing the exact second.
    const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));

    f->open(replace_mode, static_cast<std::int64_t>(size), std::string(), nullptr);
    EXPECT_EQ(f->get_upload_flags(), c.flags);
    EXPECT_EQ(f->get_open_mode(), 6);
    const std::string first = noise.bytes(0, 3 * (1 << 20));
    // Three whole MiB go in with one call, so a single write has to handle more than one buffer
    // and still report all 3,145,728 bytes as taken.
    EXPECT_EQ(f->write(first.data(), static_cast<int>(first.size())), static_cast<int>(first.size()));
    const std::string rest = noise.bytes(first.size(), size - first.size());
    f->write(rest.data(), static_cast<int>(rest.size()));
    // The position counts the bytes the caller wrote, 3,145,728 + 99 = 3,145,827, whatever number
    // deflate makes of them.
    EXPECT_EQ(f->get_pos(), static_cast<std::int64_t>(size));
    f->close(c.time, false);
    const std::int64_t after = static_cast<std::int64_t>(std::time(nullptr));

    const auto chunks = requests_to(chunk_path);
    std::size_t sent = 0;
    // Adding up the bodies keeps the check independent of how the upload is divided into chunks.
    for (const auto& r : chunks) sent += r.body_bytes;
    if (c.sends_bytes) {
      EXPECT_FALSE(chunks.empty());
      if (c.compressed)
        EXPECT_NE(sent, size) << "deflated noise is a little larger than the noise";
      else
        EXPECT_EQ(sent, size);
    } else {
      EXPECT_TRUE(chunks.empty());
    }
    const auto closes = requests_to(close_path);
    ASSERT_EQ(closes.size(), 1u);
    const auto& args = closes[0].args;
    // The commit names the plain size in each case, also when the chunks carried a different
    // number of deflated bytes.
    EXPECT_EQ(args.at("file_size"), std::to_string(size));
    // "-" stands for an argument that was not sent, so absence and value fit in one comparison. A
    // hash-only commit must leave `file_compressed` out, not send "0".
    EXPECT_EQ(args.count("file_compressed") ? args.at("file_compressed") : "-",
              c.sends_bytes ? (c.compressed ? "1" : "0") : "-");
    EXPECT_EQ(args.count("temp_location") != 0, c.sends_bytes);
    const std::string expected = qm_stream_test::md5_of(noise, size);
    EXPECT_EQ(args.count("file_hash") ? args.at("file_hash") : "-", c.hashed ? expected : "-");
    const std::int64_t sent_time = std::stoll(args.at("file_time"));
    if (c.time > 0) {
      EXPECT_EQ(sent_time, c.time);
    } else {
      EXPECT_GE(sent_time, before);
      EXPECT_LE(sent_time, after);
    }
    // The stored item has a digest even when the commit sent none, so this compares the content
    // for the plain and the compressed case as well.
    EXPECT_EQ(emulator.item(user, id)->hash, expected);
    EXPECT_EQ(f->get_modification_time(false), sent_time);
    EXPECT_EQ(download(*f).first, expected);
  }
}

// An empty file commits the size written, 0, whatever the service asked for: a deflated empty
// stream still has a few bytes, and their count is no size of the file.
TEST_F(CloudFileTransfer, AnEmptyFileUploadsUnderEveryOptionAndReadsBackEmpty) {
  // The MD5 of zero bytes. It is expected of the stored item and of the download, whose digest is
  // then finished without any input.
  const char* const empty_md5 = "d41d8cd98f00b204e9800998ecf8427e";
  struct option_case {
    const char* name;
    qm_testing::upload_options options;
  };
  const option_case cases[] = {
      {"plain", options(false, false)},
      {"compressed", options(true, false)},
      {"hashed", options(false, true)},
      {"compressed and hashed", options(true, true)},
      {"hash only", options(false, false, true)},
  };
  // Hash-only uploads name content the service holds already.
  emulator.add_file(user, "0", "held empty", "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = emulator.add_file(user, folder_id, std::string(c.name) + ".empty", "previous");
    auto f = listed(utils::utf8_to_wstring(std::string(c.name) + ".empty"));
    ASSERT_TRUE(f);
    emulator.set_upload_options(c.options);
    emulator.clear_requests();
    f->open(replace_mode, 0, std::string(), nullptr);
    // Nothing is written between open and close, so the close has to produce the commit by itself.
    ASSERT_NO_THROW(f->close(1700000000, false));
    const auto closes = requests_to(close_path);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].args.at("file_size"), "0");
    const auto stored = emulator.item(user, id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size, 0);
    EXPECT_EQ(stored->hash, empty_md5);
    EXPECT_EQ(f->get_size(), 0);
    const auto [digest, count] = download(*f);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(digest, empty_md5);
  }
}

TEST_F(CloudFileTransfer, AFailedUploadLeavesTheStoredFileAndTheCacheAlone) {
  // One refused request: `path` and `status` choose where the upload breaks, and `text` is both
  // the service's message and what the caller must find in the exception.
  struct failure_case {
    const char* name;
    qm_testing::fault_kind kind;
    const char* path;
    int status;
    std::uint64_t size;
    const char* text;  // what the caller is told
  };
  const failure_case cases[] = {
      {"the only chunk is refused", qm_testing::fault_kind::service_error, chunk_path, 404, 1000, "Upload not found"},
      {"the commit is refused", qm_testing::fault_kind::service_error, close_path, 403, 1000, "Forbidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = emulator.add_file(user, folder_id, std::string(c.name) + ".txt", "previous version");
    auto f = listed(utils::utf8_to_wstring(std::string(c.name) + ".txt"));
    ASSERT_TRUE(f);
    // Taken after `listed`, whose refresh stores the row; before that there would be nothing to
    // compare with.
    const auto row_before = cached_row(id);
    const auto item_before = emulator.item(user, id);
    qm_testing::fault refusal;
    refusal.kind = c.kind;
    refusal.path = c.path;
    refusal.http_status = c.status;
    refusal.message = c.text;
    // One refusal must be enough to fail the upload. If the request were quietly repeated, the
    // second try would pass and the close would report success.
    refusal.times = 1;
    emulator.add_fault(refusal);

    const content bytes{3, false};
    f->open(replace_mode, static_cast<std::int64_t>(c.size), std::string(), nullptr);
    const std::string data = bytes.bytes(0, c.size);
    // This write stands outside the try block, so the refusal has to come out of the close; an
    // exception here would fail the test.
    f->write(data.data(), static_cast<int>(data.size()));
    try {
      f->close(0, false);
      ADD_FAILURE() << "a failed upload was reported as done";
    } catch (const vfs::exception& e) {
      // The service's text only has to occur somewhere in the message, which may say more around
      // it.
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    }
    EXPECT_EQ(emulator.content(user, id), std::string("previous version"));
    EXPECT_EQ(emulator.item(user, id)->version, item_before->version);
    const auto row_after = cached_row(id);
    EXPECT_EQ(row_after.size.get(), row_before.size.get());
    EXPECT_EQ(row_after.hash.get(), row_before.hash.get());
    EXPECT_EQ(row_after.time.get(), row_before.time.get());
    EXPECT_EQ(row_after.version.get(), row_before.version.get());
    // The object still answers the old size, 16, and not the 1000 bytes written, because only an
    // accepted commit may change it.
    EXPECT_EQ(f->get_size(), static_cast<std::int64_t>(std::string("previous version").size()));
    emulator.clear_faults();
  }
}

TEST_F(CloudFileTransfer, AChunkLostForGoodMidwayFailsTheUploadInsteadOfReportingSuccess) {
  const std::string id = emulator.add_file(user, folder_id, "big.bin", "previous version");
  auto f = listed(L"big.bin");
  ASSERT_TRUE(f);
  const auto row_before = cached_row(id);
  qm_testing::fault refusal;
  refusal.kind = qm_testing::fault_kind::service_error;
  refusal.path = chunk_path;
  refusal.http_status = 404;
  refusal.message = "Upload not found";
  emulator.add_fault(refusal);
  emulator.clear_requests();

  const content bytes{5, false};
  const std::string first = bytes.bytes(0, first_chunk_limit);
  // The announced size is 4096 bytes more than the first chunk holds, so after the first write the
  // upload is still unfinished when the refusal arrives.
  f->open(replace_mode, first_chunk_limit + 4096, std::string(), nullptr);
  f->write(first.data(), static_cast<int>(first.size()));
  // The refused first chunk is kept; the bytes after it gather for the next chunk.
  ASSERT_TRUE(qm_transport_test::await([&] {
    // The log is polled until a chunk request shows 404. Without this wait the next write could
    // run before the refusal and the test would not reach the state it is about.
    for (const auto& r : requests_to(chunk_path))
      if (r.status == 404) return true;
    return false;
  }));
  // The write is still accepted although the upload is already lost; the caller learns of it from
  // the close.
  EXPECT_EQ(f->write("x", 1), 1);
  // The stream now has nothing to commit; the close must say so.
  EXPECT_THROW(f->close(0, false), vfs::fatal_transfer_exception);
  // Unlike a commit that the service refuses, this one must never be sent.
  EXPECT_EQ(emulator.request_count(close_path), 0);
  EXPECT_EQ(emulator.content(user, id), std::string("previous version"));
  EXPECT_EQ(cached_row(id).time.get(), row_before.time.get());
  EXPECT_EQ(cached_row(id).size.get(), row_before.size.get());
  // Dropping the file abandons the upload quietly.
  f.reset();
  EXPECT_EQ(emulator.request_count(close_path), 0);
}

TEST_F(CloudFileTransfer, ACancelledOrAbandonedUploadSendsNoCommit) {
  const std::string id = emulator.add_file(user, folder_id, "keep.txt", "kept");
  auto f = listed(L"keep.txt");
  ASSERT_TRUE(f);
  const auto row_before = cached_row(id);
  f->open(replace_mode, 5, std::string(), nullptr);
  f->write("fresh", 5);
  // Closing with true drops the upload. The object goes back to mode 0 and keeps the size of
  // "kept", 4, not the 5 bytes just written.
  f->close(0, true);
  EXPECT_EQ(f->get_open_mode(), 0);
  EXPECT_TRUE(f->is_eof());
  EXPECT_EQ(f->get_size(), 4);

  // The same object opens again after the cancel. This time the test lets go of it without any
  // close, which must not commit either.
  f->open(replace_mode, 5, std::string(), nullptr);
  f->write("fresh", 5);
  f.reset();
  // The log was not cleared in this test, so the 0 covers both the cancelled and the abandoned
  // upload.
  EXPECT_EQ(emulator.request_count(close_path), 0);
  EXPECT_EQ(emulator.content(user, id), std::string("kept"));
  EXPECT_EQ(cached_row(id).time.get(), row_before.time.get());
}

TEST_F(CloudFileTransfer, ReadingStopsAtTheEndAndSeekingFollowsItsNarrowRules) {
  const std::string sixty(60, 'q');
  emulator.add_file(user, folder_id, "sixty.txt", sixty);
  auto f = listed(L"sixty.txt");
  ASSERT_TRUE(f);

  // A file never opened: closing changes nothing.
  f->close(0, false);
  // A file never opened is not at its end, whereas a closed one is, as the last lines of this test
  // show. `is_bof` is true in both states.
  EXPECT_FALSE(f->is_eof());
  EXPECT_TRUE(f->is_bof());
  EXPECT_EQ(f->get_open_mode(), 0);

  emulator.clear_requests();
  f->open(vfs::file::modeRead | vfs::file::modeDisableDeflate, 0, std::string(), nullptr);
  // The deflate flag is left out of the answer, which is the plain read mode, 1.
  EXPECT_EQ(f->get_open_mode(), 1);
  // Staying where the stream is sends nothing.
  f->seek(0, 0);
  f->seek(0, 1);
  // The open has sent no download request either; it goes out with the first read.
  EXPECT_EQ(emulator.request_count(download_path), 0);
  struct bad_seek {
    std::int64_t offset;
    int origin;
  };
  // From position 0 these are refused: a jump ahead to 10, relative steps of 5 and -1, and the end
  // as origin, even with offset 0.
  for (const auto& s : {bad_seek{10, 0}, bad_seek{5, 1}, bad_seek{-1, 1}, bad_seek{0, 2}}) {
    try {
      f->seek(s.offset, s.origin);
      ADD_FAILURE() << s.offset << "/" << s.origin << " was accepted";
    } catch (const vfs::argument_exception& e) {
      EXPECT_STREQ(e.what(), "file::seek(): Unsupported argument combination");
    }
  }

  char buffer[100];
  EXPECT_EQ(f->read(buffer, 10), 10);
  EXPECT_FALSE(f->is_eof());
  EXPECT_FALSE(f->is_bof());
  // The same call was refused above. It passes now because ten bytes have been read, so it names
  // the place where the stream already is.
  f->seek(10, 0);
  EXPECT_EQ(f->get_pos(), 10);
  // Of 60 bytes 50 are left, so a request for 100 comes back short. The next read gives 0 and the
  // position stays at 60.
  EXPECT_EQ(f->read(buffer, 100), 50);
  EXPECT_TRUE(f->is_eof());
  EXPECT_EQ(f->read(buffer, 100), 0);
  EXPECT_EQ(f->get_pos(), 60);

  // Back to the start: a new download from the first byte, without the first open's flag.
  f->seek(0, 0);
  EXPECT_EQ(f->get_pos(), 0);
  EXPECT_FALSE(f->is_eof());
  EXPECT_EQ(read_all(*f), sixty);
  const auto downloads = requests_to(download_path);
  // The first download served both the ten bytes and the rest, and going back to the start opened
  // the second. The refused seeks and those that stayed in place added none.
  ASSERT_EQ(downloads.size(), 2u);
  EXPECT_EQ(downloads[0].args.at("disable_deflate"), "true");
  EXPECT_EQ(downloads[0].args.at("offset"), "0");
  EXPECT_EQ(downloads[0].args.at("inline"), "true");
  EXPECT_EQ(downloads[1].args.count("disable_deflate"), 0u);
  EXPECT_EQ(downloads[1].args.at("offset"), "0");

  f->close(0, false);
  EXPECT_TRUE(f->is_eof());
  EXPECT_TRUE(f->is_bof());
}

TEST_F(CloudFileTransfer, OpenModesAndStreamDirectionsAreChecked) {
  emulator.add_file(user, folder_id, "modes.txt", "abc");
  auto f = listed(L"modes.txt");
  ASSERT_TRUE(f);
  struct refusal {
    const char* name;
    std::function<void()> call;
    const char* text;
  };
  char buffer[8];
  // These calls run on a closed file and must leave it closed, so no case affects the next. The 7
  // joins reading, 1, with the 6 of a replacing open.
  const refusal closed[] = {
      {"write without truncate", [&] { f->open(vfs::file::modeWrite, 0, std::string(), nullptr); }, "Incorrect open mode"},
      {"no mode", [&] { f->open(0, 0, std::string(), nullptr); }, "Incorrect open mode"},
      {"read and write", [&] { f->open(7, 0, std::string(), nullptr); }, "Incorrect open mode"},
      {"read while closed", [&] { f->read(buffer, 8); }, "File is not opened for reading"},
      {"write while closed", [&] { f->write("x", 1); }, "File is not opened for writing"},
      {"flags while closed", [&] { f->get_upload_flags(); }, "File is not opened for writing"},
  };
  for (const auto& r : closed) {
    SCOPED_TRACE(r.name);
    try {
      r.call();
      ADD_FAILURE() << "accepted";
    } catch (const vfs::exception& e) {
      EXPECT_STREQ(e.what(), r.text);
    }
    EXPECT_EQ(f->get_open_mode(), 0);
  }
  f->open(vfs::file::modeRead, 0, std::string(), nullptr);
  // The wrong direction is refused without ending the stream: the second open below still finds
  // the file opened.
  EXPECT_THROW(f->write("x", 1), vfs::filesystem_exception);
  try {
    f->open(vfs::file::modeRead, 0, std::string(), nullptr);
    ADD_FAILURE() << "opened twice";
  } catch (const vfs::filesystem_exception& e) {
    EXPECT_STREQ(e.what(), "File is already opened");
  }
  // A negative count is refused without using up any bytes, since the next read still gets all
  // three of "abc".
  EXPECT_THROW(f->read(buffer, -1), vfs::argument_exception);
  // The first open's stream stays usable.
  EXPECT_EQ(f->read(buffer, 8), 3);
  f->close(0, false);

  f->open(replace_mode, 1, std::string(), nullptr);
  EXPECT_THROW(f->read(buffer, 8), vfs::filesystem_exception);
  EXPECT_THROW(f->open(vfs::file::modeRead, 0, std::string(), nullptr), vfs::filesystem_exception);
  EXPECT_THROW(f->write(buffer, -5), vfs::argument_exception);
  // Dropped, not committed: one byte was announced and none was written.
  f->close(0, true);
}

TEST_F(CloudFileTransfer, ACreationAnswerStartsTheUploadWithoutAnOpeningRequest) {
  emulator.set_upload_options(options(true, true));
  folder->refresh();
  transport::request_args args;
  args.push_back(transport::make_text_request_arg("folder_id", folder_id, false));
  args.push_back(transport::make_text_request_arg("file_name", "made.txt", false));
  // The answer to this request is used twice, as the listing entry the file object is built from
  // and as the start of its upload.
  const auto answer = session->request(38, args, false);
  const auto row = file_list_parser().parse(*answer, false);
  auto f = boost::make_shared<vfs_quillmere::file>(session, *row);
  emulator.clear_requests();

  const std::string text(5000, 'm');
  f->open_for_upload(answer, static_cast<std::int64_t>(text.size()));
  // The options were set before the creation request, so its answer already carries them:
  // compressed, 0x02, plus hashed, 0x10.
  EXPECT_EQ(f->get_upload_flags(), 0x12);
  // A second start is refused while the first upload is open, and the writes that follow still go
  // to the first.
  EXPECT_THROW(f->open_for_upload(answer, 1), vfs::filesystem_exception);
  f->write(text.data(), static_cast<int>(text.size()));
  f->close(0, false);
  EXPECT_EQ(emulator.request_count("upload/open_file_upload.json"), 0);
  EXPECT_EQ(emulator.content(user, row->id.get()), text);
  EXPECT_EQ(f->get_size(), static_cast<std::int64_t>(text.size()));
  EXPECT_EQ(f->get_hash().get(), qm_stream_test::md5_of(text));
  EXPECT_EQ(f->get_version(), 1);
}

// Records what a file's transfers report to the caller.
class progress_recorder : public vfs::file_transfer_progress_callback {
 public:
  void on_progress(std::int64_t, std::int64_t) override { bump(progress); }
  void on_bytes_transferred(std::int64_t, std::int64_t done) override {
    // The counters are changed and read under the lock, so reports may arrive on another thread
    // than the test's.
    std::lock_guard<std::mutex> guard(lock);
    ++bytes;
    last_done = done;
  }
  bool on_error(int, std::exception_ptr) override { return answer; }
  bool is_cancelled() override { return false; }

  // Takes the lock itself, and the mutex is not recursive, so it must not be called with the lock
  // held. `on_bytes_transferred` therefore increments its counter directly.
  void bump(int& counter) {
    std::lock_guard<std::mutex> guard(lock);
    ++counter;
  }
  std::mutex lock;
  int progress = 0;
  int bytes = 0;
  std::int64_t last_done = 0;
  // True, so that an answer passed on from here differs from the false the relay gives when it has
  // no target.
  bool answer = true;
};

TEST_F(CloudFileTransfer, ACallbackAttachedAfterOpeningHearsTheRunningUpload) {
  emulator.add_file(user, folder_id, "watched.bin", "");
  auto f = listed(L"watched.bin");
  ASSERT_TRUE(f);
  const content bytes{9, false};
  const std::string data = bytes.bytes(0, 300000);
  f->open(replace_mode, static_cast<std::int64_t>(data.size()), std::string(), nullptr);
  auto recorder = boost::make_shared<progress_recorder>();
  f->set_transfer_callback(recorder);
  f->write(data.data(), static_cast<int>(data.size()));
  f->close(0, false);
  {
    std::lock_guard<std::mutex> guard(recorder->lock);
    EXPECT_GT(recorder->bytes, 0);
    // Read after the close has returned, so the final report, with all 300,000 bytes, must have
    // arrived by then.
    EXPECT_EQ(recorder->last_done, static_cast<std::int64_t>(data.size()));
  }

  // Without a target the file's callback neither retries nor cancels; with one it forwards.
  transfer_file_callback relay;
  EXPECT_FALSE(relay.on_error(7, std::make_exception_ptr(std::runtime_error("x"))));
  EXPECT_FALSE(relay.is_cancelled());
  // There is no target yet, so this report must simply vanish. The 1 counted below comes from the
  // download report alone.
  relay.on_upload_progress(1, 1);
  relay.set_target(recorder);
  EXPECT_TRUE(relay.on_error(7, std::make_exception_ptr(std::runtime_error("x"))));
  relay.on_download_progress(4, 2);
  EXPECT_EQ(recorder->progress, 1);
  // A null target detaches the recorder: the answer is false again although the recorder itself
  // would still say true.
  relay.set_target(nullptr);
  EXPECT_FALSE(relay.on_error(7, std::make_exception_ptr(std::runtime_error("x"))));
}

}  // namespace
