// Encrypted files against the emulator: plain bytes round-trip through stored encrypted blocks of
// every size class, the service never sees the plain text, the same object uploads and reads
// again, and damaged stored streams fail with the block reader's and the cipher's errors.
#include "client/cloud/tests/secure_support.h"

#include "client/transport/upload_stream.h"
#include "utils/text_conversion.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace vfs_quillmere;
using namespace qm_cloud_test;

// Drives encrypted_file objects through open, write, read, seek and close against an emulated
// account, then checks both the plain bytes handed back and the raw bytes the emulator holds. The
// fixture prepares an authorised secure folder and keeps its key, so decipher and encipher can
// take stored blocks apart or build them without the file object. Tests get a file from
// stored_file, which also records the emulator's id for it in ids, and move data with upload and
// download. Stored data is a row of blocks, each holding up to 1024 plain bytes and starting with
// its own total size.
constexpr int replace_mode = vfs::file::modeWrite | vfs::file::modeTruncate;
const std::string password = "block by block";

// The generator is seeded by the caller, so a given size and seed yield the same bytes on each
// run. The cast keeps the low 8 bits of each 32-bit number, which means zero bytes and line ends
// occur too.
std::string plain_text(std::size_t n, unsigned seed) {
  std::string out(n, '\0');
  std::mt19937 gen(seed);
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

template <class F>
std::string failure_of(F&& f) {
  // The two specific handlers must stand before std::exception, which both kinds derive from; a
  // base handler placed first would take them and the prefix would no longer tell which kind was
  // thrown.
  try {
    f();
  } catch (const vfs::cryptography_exception& e) {
    return std::string("crypto: ") + e.what();
  } catch (const vfs::filesystem_exception& e) {
    return std::string("file: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
  // Reached when the call returns normally. The text matches none of the expected messages, so a
  // missing failure shows up as a mismatch.
  return "no failure";
}

class EncryptedFile : public ::testing::Test, public secure_account {
 protected:
  // The first folder object sets the password up, then a second one replaces it and is authorised
  // with the same password. The tests therefore work on a folder that had to be unlocked, not on
  // the object that created the protection. The key is derived separately for decipher and
  // encipher.
  EncryptedFile() {
    safe = secure_folder(0);
    safe->initialize(password);
    safe = secure_folder(1);
    safe->authorize(password);
    key = key_of(password);
  }

  // A file of the secure folder holding `stored` as its stored bytes, as the folder lists it.
  boost::shared_ptr<encrypted_file> stored_file(const std::string& name, const std::string& stored = std::string()) {
    // The file is created directly in the emulator, so the folder has to be refreshed before its
    // cached listing can contain it. The id is kept under the name for later look-ups; reusing a
    // name would replace the earlier id.
    ids[name] = emulator.add_file(user, safe_id, name, stored);
    safe->refresh();
    auto f = boost::dynamic_pointer_cast<encrypted_file>(safe->get_cached_item(utils::utf8_to_wstring(name)));
    // A null result means the folder listed the name as some other type or not at all. This is an
    // EXPECT because fatal assertions can't be used in a function that returns a value; callers
    // then dereference the pointer.
    EXPECT_TRUE(f) << name;
    return f;
  }

  // Writes the data in pieces of the given size, the last one shorter if needed: 1023 bytes in
  // pieces of 1000 become writes of 1000 and 23. Empty data makes no write at all, only an open
  // and a close. A failed ASSERT leaves this helper, not the calling test.
  static void upload(vfs::file& f, const std::string& data, std::size_t piece) {
    f.open(replace_mode, static_cast<std::int64_t>(data.size()), std::string(), nullptr);
    for (std::size_t at = 0; at < data.size(); at += piece) {
      const int n = static_cast<int>(std::min(piece, data.size() - at));
      ASSERT_EQ(f.write(data.data() + at, n), n);
    }
    f.close(0, false);
  }

  static std::string download(vfs::file& f, int piece) {
    f.open(vfs::file::modeRead, 0, std::string(), nullptr);
    std::string out;
    std::vector<char> buffer(static_cast<std::size_t>(piece));
    // A read shorter than asked marks the end, so data that is an exact multiple of the piece
    // needs one more read returning 0: 16 bytes in pieces of 16 take two reads.
    for (;;) {
      const int n = f.read(buffer.data(), piece);
      out.append(buffer.data(), static_cast<std::size_t>(n));
      if (n < piece) break;
    }
    EXPECT_TRUE(f.is_eof());
    EXPECT_EQ(f.get_pos(), static_cast<std::int64_t>(out.size()));
    // Reading on at the end has to give 0 again and not fail.
    EXPECT_EQ(f.read(buffer.data(), piece), 0);
    f.close(0, false);
    return out;
  }

  // Splits a stored stream into its blocks and deciphers each with the folder key.
  std::string decipher(const std::string& stored, std::vector<std::uint32_t>& sizes) {
    cryptography crypto;
    std::string plain;
    for (std::size_t at = 0; at < stored.size();) {
      const auto* p = reinterpret_cast<const unsigned char*>(stored.data() + at);
      // The size is little-endian and counts the whole block, header included: bytes 3A 04 00 00
      // give 0x043A, or 1082. The top byte is widened to unsigned first, because shifting an int
      // of 128 or more by 24 would overflow.
      const std::uint32_t size = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
      EXPECT_LE(at + size, stored.size());
      // The smallest block is 58 bytes: 1 to 15 plain bytes padded to 16, plus 42 bytes of
      // overhead. Stopping below that also keeps a size of 0 from looping forever, and the other
      // test keeps decrypt inside the stored bytes.
      if (at + size > stored.size() || size < 58) break;
      std::vector<unsigned char> out(size);
      // The plain text is shorter than its block, so a buffer of the block's size is large enough;
      // the return value tells how many bytes of it count.
      const std::uint32_t n = crypto.decrypt(p, size, out.data(), size, key.data(), 32);
      plain.append(reinterpret_cast<const char*>(out.data()), n);
      sizes.push_back(size);
      at += size;
    }
    return plain;
  }

  // Builds a stored stream without the file object, cutting the plain text every 1024 bytes. The
  // key is a parameter so that a test can also make a stream under a foreign key.
  std::string encipher(const std::string& plain, const byte_string& with_key) {
    cryptography crypto;
    std::string stored;
    for (std::size_t at = 0; at < plain.size(); at += 1024) {
      const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(1024, plain.size() - at));
      // With null buffers encrypt just reports the block size for n plain bytes, which sizes the
      // vector that the second call fills.
      std::vector<unsigned char> block(crypto.encrypt(nullptr, n, nullptr, 0, nullptr, 0));
      crypto.encrypt(reinterpret_cast<const unsigned char*>(plain.data() + at), n, block.data(),
                     static_cast<std::uint32_t>(block.size()), with_key.data(), 32);
      stored.append(reinterpret_cast<const char*>(block.data()), block.size());
    }
    return stored;
  }

  boost::shared_ptr<encrypted_directory> safe;
  byte_string key;
  // File name to emulator id, filled by stored_file. Looking up a name that was not stored would
  // insert an empty id.
  std::map<std::string, std::string> ids;
};

TEST_F(EncryptedFile, EverySizeClassRoundTripsThroughStoredBlocks) {
  // The sizes sit around the 16-byte padding step and the 1024-byte block limit, and the piece
  // sizes are chosen so that writes and reads often end inside a block.
  const struct {
    std::size_t size, write_piece;
    int read_piece;
  } cases[] = {
      {0, 1, 4096},        {1, 1, 1},           {15, 4, 7},          {16, 16, 16},      {1023, 1000, 1024},
      {1024, 1024, 1023},  {1025, 1025, 4096},  {1100, 100, 1000},   {2047, 7, 2048},   {2048, 2048, 1},
      {3000, 4096, 3000},  {64 * 1024 + 5, 1000, 1000},              {300 * 1024 + 17, 1 << 20, 65536},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string name = "f" + std::to_string(c.size) + ".bin";
    auto f = stored_file(name);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->get_attributes(), vfs::item::attribute_encrypted);
    const std::string plain = plain_text(c.size, static_cast<unsigned>(c.size));
    upload(*f, plain, c.write_piece);

    // The service records the plain size and holds the blocks back to back.
    const auto info = emulator.item(user, ids[name]);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->size, static_cast<std::int64_t>(c.size));
    EXPECT_EQ(f->get_size(), static_cast<std::int64_t>(c.size));
    // The fallback text keeps missing content apart from content that is present but empty, which
    // the zero-size case needs.
    const std::string stored = emulator.content(user, ids[name]).value_or("<none>");
    EXPECT_EQ(stored.size(), cryptography::encrypted_size(c.size));
    // Shorter texts are left out because a byte or two could turn up in the cipher text by chance,
    // and an empty one is found in any string.
    if (c.size >= 16) {
      EXPECT_EQ(stored.find(plain.substr(0, 16)), std::string::npos);
    }
    std::vector<std::uint32_t> sizes;
    EXPECT_EQ(decipher(stored, sizes), plain);
    // All blocks but the last must be full: 1024 bytes pad to 1040, and 42 more make 1082. Writing
    // the bound as i + 1 avoids the unsigned wrap that sizes.size() - 1 would give for an empty
    // list.
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 1082u);
    if (!sizes.empty()) {
      // The expression gives the plain bytes in the last block, from 1 to 1024: size 1025 leaves
      // 1, while size 2048 leaves 1024 and not 0.
      EXPECT_EQ(sizes.back(), cryptography::block_size_for(static_cast<std::uint32_t>((c.size - 1) % 1024 + 1)));
    }

    EXPECT_EQ(download(*f, c.read_piece), plain);
    // A second object, as a later listing makes it, reads the same.
    EXPECT_EQ(download(*stored_file("copy of " + name, stored), 4096), plain) << "fresh object";
  }
}

TEST_F(EncryptedFile, EncipheredUploadsAreNeverDeflatedNorHashedWhateverTheServiceAsks) {
  qm_testing::upload_options options;
  options.require_compression = true;
  options.require_hash = true;
  emulator.set_upload_options(options);
  auto f = stored_file("compressible.txt");
  // A run of one letter would shrink greatly if deflated, so the stored size checked below would
  // reveal it: 5000 bytes must take four blocks of 1082 and one of 954, 5282 in all.
  const std::string plain(5000, 'a');
  upload(*f, plain, 777);
  const auto commits = requests_to("upload/close_file_upload.json");
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].args.at("file_compressed"), "0");
  EXPECT_EQ(commits[0].args.count("file_hash"), 0u);
  EXPECT_EQ(commits[0].args.at("file_size"), "5000");
  EXPECT_EQ(emulator.content(user, ids["compressible.txt"])->size(), cryptography::encrypted_size(5000));
  EXPECT_EQ(download(*f, 4096), plain);
}

TEST_F(EncryptedFile, TheSameObjectUploadsAndReadsAgainWithFreshBlocks) {
  auto f = stored_file("again.bin");
  const std::string first = plain_text(3000, 1), second = plain_text(1500, 2), third = plain_text(2100, 3);
  upload(*f, first, 1000);
  EXPECT_EQ(download(*f, 700), first);
  // A shorter second upload through the same object: whole, not cut by what the first one sent.
  upload(*f, second, 999);
  EXPECT_EQ(emulator.item(user, ids["again.bin"])->size, 1500);
  EXPECT_EQ(download(*f, 700), second);

  // A read stopped half-way, closed and read again starts from the first byte.
  f->open(vfs::file::modeRead, 0, std::string(), nullptr);
  char part[100];
  // Stops inside the first block, leaving 924 deciphered bytes unread that must not leak into the
  // next download.
  ASSERT_EQ(f->read(part, sizeof part), 100);
  f->close(0, false);
  EXPECT_EQ(download(*f, 4096), second);

  // Going back to the start with seek reopens both kinds of stream with empty blocks.
  f->open(vfs::file::modeRead, 0, std::string(), nullptr);
  ASSERT_EQ(f->read(part, sizeof part), 100);
  f->seek(0, 0);
  std::string read_back;
  std::vector<char> buffer(4096);
  for (int n; (n = f->read(buffer.data(), 4096)) > 0;) read_back.append(buffer.data(), static_cast<std::size_t>(n));
  f->close(0, false);
  EXPECT_EQ(read_back, second);

  // The declared size is 0 although data follows; the checks below expect the recorded size to
  // come from what was written.
  f->open(replace_mode, 0, std::string(), nullptr);
  ASSERT_EQ(f->write(first.data(), 1100), 1100);
  f->seek(0, 0);  // commits the 1100 bytes and opens a new upload
  EXPECT_EQ(emulator.item(user, ids["again.bin"])->size, 1100);
  ASSERT_EQ(f->write(third.data(), static_cast<int>(third.size())), static_cast<int>(third.size()));
  f->close(0, false);
  EXPECT_EQ(download(*f, 4096), third);
}

TEST_F(EncryptedFile, ALargerReadAfterASmallOneGetsTheRestWhole) {
  auto f = stored_file("grow.bin");
  const std::string plain = plain_text(50000, 9);
  upload(*f, plain, 4096);
  f->open(vfs::file::modeRead, 0, std::string(), nullptr);
  std::vector<char> buffer(100000);
  ASSERT_EQ(f->read(buffer.data(), 10), 10);
  // The first read used 10 bytes of a 1024-byte block. This one must hand out the 1014 left over
  // and go on through the later blocks, ending short at 50000 - 10 = 49990.
  ASSERT_EQ(f->read(buffer.data() + 10, 99990), 49990);
  EXPECT_TRUE(f->is_eof());
  EXPECT_EQ(std::string(buffer.data(), 50000), plain);
  f->close(0, false);
}

TEST_F(EncryptedFile, WritesSendWholeBlocksAndCloseSendsTheRest) {
  const struct {
    std::size_t pieces, piece, stored;
  } cases[] = {{11, 100, 1082 + 122}, {1, 1024, 1082}, {1, 1025, 1140}, {3, 0, 0}, {2, 2048, 4 * 1082}};
  for (const auto& c : cases) {
    const std::string name = "w" + std::to_string(c.pieces) + "x" + std::to_string(c.piece);
    auto f = stored_file(name);
    const std::string plain = plain_text(c.pieces * c.piece, 5);
    f->open(replace_mode, static_cast<std::int64_t>(plain.size()), std::string(), nullptr);
    for (std::size_t i = 0; i < c.pieces; ++i) ASSERT_EQ(f->write(plain.data() + i * c.piece, static_cast<int>(c.piece)), static_cast<int>(c.piece));
    EXPECT_EQ(f->get_pos(), static_cast<std::int64_t>(plain.size()));
    f->close(0, false);
    EXPECT_EQ(emulator.content(user, ids[name])->size(), c.stored) << name;
    EXPECT_EQ(emulator.item(user, ids[name])->size, static_cast<std::int64_t>(plain.size())) << name;
  }
}

TEST_F(EncryptedFile, ACancelledUploadChangesNothing) {
  const std::string plain = plain_text(2000, 4);
  auto f = stored_file("keep.bin");
  upload(*f, plain, 2000);
  const std::string stored = *emulator.content(user, ids["keep.bin"]);
  // The first upload sent a commit of its own, which has to be forgotten before checking that the
  // cancelled one sends none.
  emulator.clear_requests();
  f->open(replace_mode, 3000, std::string(), nullptr);
  const std::string other = plain_text(3000, 6);
  f->write(other.data(), 3000);
  f->close(0, true);
  EXPECT_TRUE(requests_to("upload/close_file_upload.json").empty());
  EXPECT_EQ(*emulator.content(user, ids["keep.bin"]), stored);
  EXPECT_EQ(download(*f, 4096), plain);
}

TEST_F(EncryptedFile, WithoutAKeyNothingIsWrittenOrRead) {
  auto f = stored_file("locked.bin");
  const std::string plain = plain_text(3000, 7);
  upload(*f, plain, 3000);
  // An empty key replaces the session's key only after the file is stored, so the file object is
  // already there and the key is the one thing missing.
  session->set_encryption_key(key_buffer());

  f->open(replace_mode, 10, std::string(), nullptr);
  // Opening still succeeds; the missing key is noticed at the first write, which must not advance
  // the position. Closing as cancelled then keeps the 3000 bytes already stored.
  EXPECT_EQ(failure_of([&] { f->write("0123456789", 10); }), "file: Invalid encryption key");
  EXPECT_EQ(f->get_pos(), 0);
  f->close(0, true);

  f->open(vfs::file::modeRead, 0, std::string(), nullptr);
  char buffer[100];
  EXPECT_EQ(failure_of([&] { f->read(buffer, sizeof buffer); }), "file: Invalid encryption key");
  f->close(0, false);
  EXPECT_EQ(emulator.item(user, ids["locked.bin"])->size, 3000);
}

TEST_F(EncryptedFile, OpenEncryptedDeclaresThePlainSizeInSixtyFourBits) {
  auto f = stored_file("huge.bin");
  // Cut to 32 bits this would read 1073741825, so the declared size shows whether the full value
  // 5368709121 got through.
  const std::int64_t size = (std::int64_t{5} << 30) + 1;  // 5 GiB and a byte
  emulator.clear_requests();
  f->open_encrypted(replace_mode, size, "d41d8cd98f00b204e9800998ecf8427e");
  const auto opened = requests_to("upload/open_file_upload.json");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].args.at("file_size"), std::to_string(size));
  // The plain text's digest is not handed to the service.
  EXPECT_TRUE(opened[0].args.count("file_hash") == 0 || opened[0].args.at("file_hash").empty());
  f->close(0, true);

  const std::string plain = plain_text(2500, 8);
  f->open_encrypted(replace_mode, 2500, std::string());
  ASSERT_EQ(f->write(plain.data(), 2500), 2500);
  f->close(0, false);
  EXPECT_EQ(download(*f, 1000), plain);
}

// Stored streams the client never writes: each fails with its own error, never with a crash.
TEST_F(EncryptedFile, DamagedStoredStreamsFailWithTheBlockErrors) {
  const std::string plain = plain_text(2500, 11);  // blocks of 1082, 1082, 506
  const std::string good = encipher(plain, key);
  ASSERT_EQ(good.size(), 2670u);
  // Returns a copy of the good stream whose block at the given offset claims another size, written
  // in the same little-endian order that decipher reads: 2000 becomes D0 07 00 00.
  const auto with_size = [&](std::size_t block_at, std::uint32_t size) {
    std::string s = good;
    for (int i = 0; i < 4; ++i) s[block_at + static_cast<std::size_t>(i)] = static_cast<char>(size >> (8 * i));
    return s;
  };
  std::string flipped = good;
  // One bit changes well past the second block's 10-byte header, so the sizes stay right and the
  // checksum has to catch it.
  flipped[1082 + 200] ^= 0x20;
  std::string version = good;
  // Byte 5 of a block belongs to its format version, which is checked apart from the size in front
  // of it.
  version[1082 + 5] = 2;
  const struct {
    const char* name;
    std::string stored;
    const char* failure;
  } cases[] = {
      {"last block cut", good.substr(0, good.size() - 5), "file: Invalid encrypted block size"},
      {"cut in a header", good.substr(0, 1082 + 4), "file: Invalid block header"},
      {"cut after a header", good.substr(0, 1082 + 10), "file: Invalid encrypted block size"},
      {"size above a block", with_size(0, 2000), "file: Invalid buffer size"},
      {"size below a header", with_size(0, 9), "file: Invalid encrypted block size"},
      {"size below a block", with_size(0, 40), "crypto: Decryption: Invalid block size"},
      {"changed byte", flipped, "crypto: Decryption: Checksums don't match"},
      {"other version", version, "crypto: Decryption: Invalid cryptography version"},
      {"other key", encipher(plain, key_of("another")), "crypto: "},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto f = stored_file("bad" + std::to_string(n++), c.stored);
    f->open(vfs::file::modeRead, 0, std::string(), nullptr);
    std::vector<char> buffer(4096);
    const std::string failure = failure_of([&] {
      while (f->read(buffer.data(), 4096) == 4096) {
      }
    });
    // Only the start of the message is compared, since the foreign-key case names just the kind of
    // failure and not its exact text.
    EXPECT_EQ(failure.substr(0, std::string(c.failure).size()), c.failure) << c.name << ": " << failure;
    f->close(0, false);
  }
}

// Random damage to a stored stream read through the emulator: the plain bytes come back only
// when the damage is one the format ignores; otherwise a file or cryptography failure.
TEST_F(EncryptedFile, BoundedFuzzOfStoredStreams) {
  const std::string plain = plain_text(2500, 12);
  const std::string good = encipher(plain, key);
  // The fixed seed makes the forty damaged streams the same on each run, so a failing round can be
  // repeated.
  std::mt19937 gen(77);
  int refused = 0;
  for (int round = 0; round < 40; ++round) {
    std::string damaged = good;
    switch (gen() % 3) {
      // Alters one to three bytes. The mask runs from 1 to 255 and is never 0, so each step
      // changes its byte, though two steps on the same byte can cancel out.
      case 0:
        for (int i = 0, k = 1 + static_cast<int>(gen() % 3); i < k; ++i)
          damaged[gen() % damaged.size()] ^= static_cast<char>(1 + gen() % 255);
        break;
      case 1:
        // Cuts the stream to between 1 and size - 1 bytes, so it is neither empty nor whole.
        damaged.resize(1 + gen() % (damaged.size() - 1));
        break;
      default: {
        // Picks the start of one of the three blocks, at 0, 1082 or 2164, and overwrites about
        // half of its 10 header bytes.
        const std::size_t at = (gen() % 3) * 1082;
        for (int i = 0; i < 10; ++i)
          if (gen() % 2) damaged[at + static_cast<std::size_t>(i)] = static_cast<char>(gen());
      }
    }
    auto f = stored_file("fuzz" + std::to_string(round), damaged);
    f->open(vfs::file::modeRead, 0, std::string(), nullptr);
    std::string out;
    std::vector<char> buffer(1500);
    try {
      for (int k; (k = f->read(buffer.data(), 1500)) > 0;) out.append(buffer.data(), static_cast<std::size_t>(k));
      EXPECT_EQ(out, plain) << round;
    } catch (const vfs::filesystem_exception&) {
      // File and cryptography failures share no closer base than the general exception, hence two
      // handlers. A failure of any other kind escapes and fails the test.
      ++refused;
    } catch (const vfs::cryptography_exception&) {
      ++refused;
    }
    f->close(0, false);
  }
  // A few rounds may read back whole because their damage hit nothing that is checked, but more
  // than 30 of the 40 must be refused.
  EXPECT_GT(refused, 30);
}

}  // namespace
