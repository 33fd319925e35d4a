// Chunked uploads with server-chosen options, downloads resumed at an offset, thumbnails.
#include <zlib.h>

#include <atomic>
#include <thread>

#include "testing/cloud_emulator/tests/wire.h"

namespace qm_testing::wire {
namespace {

// Drives uploads through their three steps, create or open, chunks, then close, and reads the
// result back over HTTP or straight from the emulator. The create or open answer supplies the file
// id and the temporary location that the later steps must repeat, along with the options that
// decide whether content is sent plain, compressed or as a digest alone. The fixture's helpers
// build these requests for its session in the root folder; tests that need a malformed request or
// another session post their own. The rest covers downloads at an offset, earlier versions, new
// documents, parallel transfers and thumbnails.
std::string deflate_zlib(const std::string& data) {
  // compressBound gives the worst-case packed size, which can exceed the input, so the buffer is
  // large enough even for data that does not shrink.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  // size goes in as the buffer's capacity and comes back as the number of bytes written, which is
  // why the string is cut to it afterwards.
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
           static_cast<uLong>(data.size()));
  out.resize(size);
  return out;
}

// Deterministic content that no two offsets share by accident.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t x = 12345;
  for (char& c : out) {
    // A linear congruential step that relies on unsigned wrap-around at 32 bits. The top byte is
    // used because the low bits of such a generator repeat after short periods. From 12345 the
    // first x is 3554416254, giving the byte 211. The seed is fixed, so a shorter pattern is a
    // prefix of a longer one.
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

class emulator_transfers_test : public emulator_fixture {
 protected:
  // Announces a file by name, size and digest without sending its content, and returns the parsed
  // answer. The status is checked with EXPECT because ASSERT needs a function returning void.
  vfs_quillmere::transport::response_ptr create_file(const std::string& name, const std::string& content,
                                                      const char* open_if_exists = nullptr) {
    fields f = {{"session_id", session}, {"folder_id", "0"},     {"access_folder_id", "0"},
                {"file_name", name},     {"file_size", std::to_string(content.size())},
                {"file_hash", md5_hex(content)}};
    // Left out entirely when null, so the default call exercises the service's handling of an
    // absent parameter.
    if (open_if_exists) f.emplace_back("open_if_exists", open_if_exists);
    result r = c.post("upload/create_file.json", f);
    EXPECT_EQ(r.status, 200) << r.body;
    return parse(r);
  }

  // One chunk in the first form: every parameter in the multipart form.
  result chunk(const std::string& file_id, const std::string& temp, std::size_t offset, const std::string& bytes) {
    // The declared chunk_size is derived from the bytes, so a test that wants the two to disagree
    // has to build its own request.
    return c.post_form("upload/upload_file_chunk.json",
                       {{"session_id", session},
                        {"file_id", file_id},
                        {"access_folder_id", "0"},
                        {"temp_location", temp},
                        {"chunk_offset", std::to_string(offset)},
                        {"chunk_size", std::to_string(bytes.size())}},
                       &bytes);
  }

  // One chunk in the second form: unflagged parameters in the path, flagged ones in the query.
  result chunk2(const std::string& file_id, const std::string& temp, std::size_t offset, const std::string& bytes) {
    return c.post_form("upload/upload_file_chunk2.json/" + session + "/" + file_id + "?" +
                           query({{"access_folder_id", "0"},
                                  {"temp_location", temp},
                                  {"chunk_offset", std::to_string(offset)},
                                  {"chunk_size", std::to_string(bytes.size())}}),
                       {}, &bytes);
  }

  // Sends the commit with just the fields common to every close; the caller adds size, digest,
  // location or time, and can leave one out to test its absence.
  result close(const std::string& file_id, fields extra) {
    fields f = {{"session_id", session}, {"file_id", file_id}, {"access_folder_id", "0"}};
    f.insert(f.end(), extra.begin(), extra.end());
    return c.post("upload/close_file_upload.json", f);
  }

  // Sends the data in chunks of `slice` bytes and checks each chunk's "TotalWritten".
  void send_chunks(const std::string& file_id, const std::string& temp, const std::string& data, std::size_t slice,
                   bool second_form) {
    // The last slice may be shorter: 250000 bytes in slices of 100000 go out as 100000, 100000 and
    // 50000. "TotalWritten" is compared with the size of this one chunk, not with a running total.
    // Empty data sends no request. A failed ASSERT leaves this helper but not the test that called
    // it.
    for (std::size_t offset = 0; offset < data.size(); offset += slice) {
      std::string bytes = data.substr(offset, slice);
      result r = second_form ? chunk2(file_id, temp, offset, bytes) : chunk(file_id, temp, offset, bytes);
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(get_response_int64(*parse(r), "TotalWritten"), static_cast<std::int64_t>(bytes.size()));
    }
  }

  // The offset is signed so that tests can ask for a negative one.
  result download(const std::string& file_id, std::int64_t offset) {
    return c.get("download/file.json/" + file_id + "?" +
                 query({{"session_id", session},
                        {"access_folder_id", "0"},
                        {"offset", std::to_string(offset)},
                        {"inline", "true"}}));
  }

  // Reading a value that is absent throws, so the values are fetched for that effect and
  // discarded. SpeedLimit must also parse as an integer.
  void expect_options(const request_response_section& answer) {
    EXPECT_NO_THROW({
      answer.get_value("TempLocation");
      answer.get_value("RequireCompression");
      answer.get_value("RequireHash");
      answer.get_value("RequireHashOnly");
      get_response_int(answer, "SpeedLimit");
      answer.get_value("UseSameServer");
    }) << "upload options miss a value the client reads";
  }

  // Initialised after the base class, whose emulator supplies the address.
  client c{emulator.base_address()};
};

TEST_F(emulator_transfers_test, ChunkedUploadOfANewFile) {
  const std::string data = pattern(250000);
  auto created = create_file("big.bin", data);
  expect_file_entry(*created);
  expect_options(*created);
  EXPECT_NO_THROW(get_response_int64(*created, "DirUpdateTime"));
  // Nothing uploaded yet: the client takes such an entry for a file still being made.
  EXPECT_EQ(get_response_int64(*created, "Size"), 0);
  // Size, DateModified and Link stay at these empty values until the close; the checks after the
  // commit expect all three to be filled in.
  EXPECT_EQ(get_response_int64(*created, "DateModified"), 0);
  EXPECT_EQ(created->get_value("Link"), "");
  EXPECT_FALSE(as_bool(*created, "RequireCompression"));
  const std::string id = created->get_value("FileId");
  const std::string temp = created->get_value("TempLocation");

  send_chunks(id, temp, data, 100000, false);
  result closed = close(id, {{"file_size", std::to_string(data.size())},
                             {"file_compressed", "0"},
                             {"temp_location", temp},
                             {"file_hash", md5_hex(data)},
                             {"file_time", "1600000000"}});
  ASSERT_EQ(closed.status, 200) << closed.body;
  auto answer = parse(closed);
  expect_file_entry(*answer);
  EXPECT_NO_THROW(get_response_int64(*answer, "DirUpdateTime"));
  EXPECT_EQ(get_response_int64(*answer, "Size"), 250000);
  EXPECT_EQ(get_response_int64(*answer, "DateModified"), 1600000000);
  EXPECT_EQ(answer->get_value("FileHash"), md5_hex(data));
  EXPECT_EQ(get_response_int(*answer, "Version"), 1);
  EXPECT_FALSE(answer->get_value("Link").empty());
  EXPECT_EQ(emulator.content(user, id), data);
  // The upload is finished; its temporary location is gone.
  EXPECT_EQ(chunk(id, temp, 0, "x").status, 404);
}

TEST_F(emulator_transfers_test, ReplacingContentThroughTheSecondChunkForm) {
  const std::string id = emulator.add_file(user, "0", "doc.txt", "old content");
  // An odd size that does not divide evenly: slices of 30000 give chunks of 30000, 30000 and 10001
  // bytes.
  const std::string data = pattern(70001);
  result opened = c.post("upload/open_file_upload.json", {{"session_id", session},
                                                         {"file_id", id},
                                                         {"access_folder_id", "0"},
                                                         {"file_size", std::to_string(data.size())},
                                                         {"file_hash", md5_hex(data)}});
  ASSERT_EQ(opened.status, 200) << opened.body;
  expect_options(*parse(opened));
  const std::string temp = parse(opened)->get_value("TempLocation");
  send_chunks(id, temp, data, 30000, true);
  // Without a time the commit takes the service's clock.
  result closed = close(id, {{"file_size", std::to_string(data.size())}, {"file_compressed", "0"}, {"temp_location", temp}});
  ASSERT_EQ(closed.status, 200) << closed.body;
  // With no file_time in the request, the commit's date equals the emulator's clock, unlike the
  // 1600000000 sent in the previous test.
  EXPECT_EQ(get_response_int64(*parse(closed), "DateModified"), emulator.now());
  EXPECT_EQ(get_response_int(*parse(closed), "Version"), 2);
  EXPECT_EQ(emulator.content(user, id), data);
}

TEST_F(emulator_transfers_test, CompressedAndDigestedWhenTheServiceAsks) {
  upload_options options;
  options.require_compression = true;
  options.require_hash = true;
  options.speed_limit = 500000;
  options.use_same_server = true;
  options.preferred_server = "127.0.0.1";
  // Set before the create request, whose answer carries these options to the client.
  emulator.set_upload_options(options);
  // The run of one letter packs to very little, while the random-looking tail hardly shrinks, so
  // the packed data still needs several slices of 400 bytes.
  const std::string data = std::string(100000, 'a') + pattern(1000);
  auto created = create_file("packed.txt", data);
  EXPECT_TRUE(as_bool(*created, "RequireCompression"));
  EXPECT_TRUE(as_bool(*created, "RequireHash"));
  EXPECT_FALSE(as_bool(*created, "RequireHashOnly"));
  EXPECT_TRUE(as_bool(*created, "UseSameServer"));
  EXPECT_EQ(get_response_int(*created, "SpeedLimit"), 500000);
  EXPECT_EQ(created->get_value("PreferredServer"), "127.0.0.1");
  const std::string id = created->get_value("FileId");
  const std::string temp = created->get_value("TempLocation");
  const std::string packed = deflate_zlib(data);
  // Chunk offsets and sizes count packed bytes. The close that follows declares the plain data
  // instead, 101000 bytes and their digest, and file_compressed tells the service to unpack before
  // it compares.
  send_chunks(id, temp, packed, 400, false);
  result closed = close(id, {{"file_size", std::to_string(data.size())},
                             {"file_compressed", "1"},
                             {"temp_location", temp},
                             {"file_hash", md5_hex(data)}});
  ASSERT_EQ(closed.status, 200) << closed.body;
  EXPECT_EQ(emulator.content(user, id), data);
  EXPECT_EQ(get_response_int64(*parse(closed), "Size"), static_cast<std::int64_t>(data.size()));
}

TEST_F(emulator_transfers_test, DigestAloneForContentTheServiceHolds) {
  upload_options options;
  options.hash_only_when_known = true;
  emulator.set_upload_options(options);
  const std::string data = pattern(5000);
  emulator.add_file(user, "0", "original.bin", data);

  auto known = create_file("copy.bin", data);
  EXPECT_TRUE(as_bool(*known, "RequireHashOnly"));
  // No chunk was sent and no temp_location is given: the digest alone identifies the content,
  // which the service copies from original.bin.
  result closed = close(known->get_value("FileId"), {{"file_size", "5000"}, {"file_hash", md5_hex(data)}});
  ASSERT_EQ(closed.status, 200) << closed.body;
  EXPECT_EQ(emulator.content(user, known->get_value("FileId")), data);

  auto unknown = create_file("other.bin", "something else");
  EXPECT_FALSE(as_bool(*unknown, "RequireHashOnly"));
  // The size fits "something else", 14 characters, but the digest belongs to a text that was not
  // stored, so there is no content to take.
  result refused = close(unknown->get_value("FileId"), {{"file_size", "14"}, {"file_hash", md5_hex("nothing known")}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(parse(refused)->get_section("error")->get_value("message"), "Unknown file hash");
}

TEST_F(emulator_transfers_test, RefusedChunksAndCommits) {
  auto created = create_file("r.bin", "0123456789");
  const std::string id = created->get_value("FileId");
  const std::string temp = created->get_value("TempLocation");
  // A chunk whose declared size differs from its bytes, one that leaves a gap, an unknown location.
  const std::string ten = "0123456789";
  // Posted by hand because chunk() would declare the true size; here 11 is declared for ten bytes.
  result wrong_size = c.post_form("upload/upload_file_chunk.json",
                                  {{"session_id", session}, {"file_id", id}, {"temp_location", temp},
                                   {"chunk_offset", "0"}, {"chunk_size", "11"}},
                                  &ten);
  EXPECT_EQ(wrong_size.status, 400);
  // Nothing is written yet, so starting at offset 5 would leave bytes 0 to 4 undefined.
  EXPECT_EQ(chunk(id, temp, 5, "56789").status, 400);
  EXPECT_EQ(chunk(id, "upload-none", 0, "01234").status, 404);
  // A chunk sent again at its offset replaces what it sent before.
  ASSERT_EQ(chunk(id, temp, 0, "01234").status, 200);
  // The wrong last byte is put right by the next chunk at the same offset, leaving "0123456789"
  // for the commits below.
  ASSERT_EQ(chunk(id, temp, 5, "5678X").status, 200);
  ASSERT_EQ(chunk(id, temp, 5, "56789").status, 200);

  // Each entry spoils one thing about the ten stored bytes: a size of 11, the digest of another
  // text, or a claim that they are compressed. The last cannot unpack, since a zlib stream starts
  // with a byte whose low four bits are 8 and '0' is 0x30.
  const std::vector<std::pair<fields, std::string>> refusals = {
      {{{"file_size", "11"}, {"file_compressed", "0"}, {"temp_location", temp}}, "File size mismatch"},
      {{{"file_size", "10"}, {"file_compressed", "0"}, {"temp_location", temp}, {"file_hash", md5_hex("x")}},
       "File hash mismatch"},
      {{{"file_size", "10"}, {"file_compressed", "1"}, {"temp_location", temp}}, "Compressed data is damaged"},
  };
  for (const auto& [extra, message] : refusals) {
    result r = close(id, extra);
    EXPECT_EQ(r.status, 400) << message;
    EXPECT_TRUE(r.flagged_failure());
    EXPECT_EQ(parse(r)->get_section("error")->get_value("message"), message);
  }
  // The refusals kept the upload: the right commit still succeeds.
  result closed = close(id, {{"file_size", "10"}, {"file_compressed", "0"}, {"temp_location", temp},
                             {"file_hash", md5_hex("0123456789")}});
  EXPECT_EQ(closed.status, 200) << closed.body;
  EXPECT_EQ(emulator.content(user, id), "0123456789");
}

// A secure folder's file holds the client's encrypted blocks but records the plain size: the
// commit declares the plain size, and downloads count the stored bytes.
TEST_F(emulator_transfers_test, SecureFolderFilesRecordThePlainSizeOfTheirStoredBlocks) {
  const std::string vault = emulator.add_folder(user, "0", "Vault");
  ASSERT_EQ(c.post("securefolders/init.json", {{"session_id", session}, {"folder_id", vault},
                                               {"data", std::string(372, 'a')}, {"hash", std::string(64, 'b')}})
                .status,
            200);
  result made = c.post("upload/create_file.json", {{"session_id", session}, {"folder_id", vault},
                                                   {"file_name", "s.bin"}, {"file_size", "1025"}, {"file_hash", ""}});
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string id = parse(made)->get_value("FileId"), temp = parse(made)->get_value("TempLocation");
  const std::string stored = pattern(1140);  // the blocks of 1025 plain bytes: 1082 + 58
  ASSERT_EQ(chunk(id, temp, 0, stored).status, 200);
  // Among the refused sizes are 1140, the number of bytes actually stored, and 1024, one less than
  // the plain size. Each refusal must leave the upload open, because the commit with 1025 uses the
  // same temporary location.
  for (const char* wrong : {"1140", "1024", "1040", "-1"}) {
    result r = close(id, {{"file_size", wrong}, {"file_compressed", "0"}, {"temp_location", temp}});
    EXPECT_EQ(r.status, 400) << wrong;
    EXPECT_EQ(parse(r)->get_section("error")->get_value("message"), "File size mismatch") << wrong;
  }
  result closed = close(id, {{"file_size", "1025"}, {"file_compressed", "0"}, {"temp_location", temp}});
  ASSERT_EQ(closed.status, 200) << closed.body;
  EXPECT_EQ(get_response_int64(*parse(closed), "Size"), 1025);
  EXPECT_EQ(emulator.content(user, id), stored);
  EXPECT_EQ(download(id, 0).body, stored);
  // Offset 1100 lies beyond the recorded size of 1025 but within the 1140 stored bytes, so it
  // returns the last 40. Offset 1140 is the exact end and gives an empty body; 1141 is past it and
  // is refused.
  EXPECT_EQ(download(id, 1100).body, stored.substr(1100));
  EXPECT_EQ(download(id, 1140).body, "");
  EXPECT_EQ(download(id, 1141).status, 400);
}

TEST_F(emulator_transfers_test, CreateRefusesTakenNamesUnlessAskedToOpen) {
  const std::string existing = emulator.add_file(user, "0", "same.txt", "abc");
  emulator.add_folder(user, "0", "Dir");
  // "SAME.txt" collides with "same.txt", so names are compared without regard to case.
  result taken = c.post("upload/create_file.json", {{"session_id", session}, {"folder_id", "0"},
                                                    {"file_name", "SAME.txt"}, {"file_size", "3"}, {"file_hash", ""}});
  EXPECT_EQ(taken.status, 409);
  auto reopened = create_file("same.txt", "xyz", "1");
  EXPECT_EQ(reopened->get_value("FileId"), existing);
  // Still the size of the stored "abc": opening an existing file leaves its content in place until
  // the commit, whereas a new entry reports 0.
  EXPECT_EQ(get_response_int64(*reopened, "Size"), 3);
  // open_if_exists opens files, not folders, so a name taken by "Dir" is refused in spite of the
  // flag.
  result folder = c.post("upload/create_file.json", {{"session_id", session}, {"folder_id", "0"}, {"file_name", "dir"},
                                                     {"file_size", "0"}, {"file_hash", ""}, {"open_if_exists", "1"}});
  EXPECT_EQ(folder.status, 409);
}

TEST_F(emulator_transfers_test, EmptyFileCommitsWithoutChunks) {
  auto created = create_file("empty.txt", "");
  const std::string id = created->get_value("FileId");
  result closed = close(id, {{"file_size", "0"}, {"file_compressed", "0"}, {"temp_location", created->get_value("TempLocation")}});
  ASSERT_EQ(closed.status, 200);
  EXPECT_EQ(get_response_int64(*parse(closed), "Size"), 0);
  // The size is 0 both before and after this commit, so the non-zero date is what marks the file
  // as finished.
  EXPECT_GT(get_response_int64(*parse(closed), "DateModified"), 0);
  EXPECT_EQ(download(id, 0).body, "");
}

TEST_F(emulator_transfers_test, DownloadResumesAtAnOffset) {
  const std::string data = pattern(3 * 1024 * 1024 + 17);
  const std::string id = emulator.add_file(user, "0", "movie.bin", data);
  result whole = download(id, 0);
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(whole.headers["content-type"], "application/octet-stream");
  EXPECT_EQ(whole.body.size(), data.size());
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on failure, here
  // 3145745 bytes of binary each.
  EXPECT_TRUE(whole.body == data);
  // The second byte, a point inside, the last byte, and the exact end, which is a valid offset
  // that yields an empty body. One past the end is refused below.
  for (std::int64_t offset : {std::int64_t{1}, std::int64_t{1000000}, static_cast<std::int64_t>(data.size()) - 1,
                              static_cast<std::int64_t>(data.size())}) {
    result part = download(id, offset);
    ASSERT_EQ(part.status, 200) << offset;
    EXPECT_TRUE(part.body == data.substr(static_cast<std::size_t>(offset))) << offset;
  }
  EXPECT_EQ(download(id, static_cast<std::int64_t>(data.size()) + 1).status, 400);
  EXPECT_EQ(download(id, -1).status, 400);
  EXPECT_EQ(download("0", 0).status, 404);
  EXPECT_EQ(c.get("download/file.json/" + id + "?offset=0").status, 401);
}

TEST_F(emulator_transfers_test, EarlierVersionsStayReachable) {
  const std::string id = emulator.add_file(user, "0", "v.txt", "one");
  // Runs a whole replacement of the file: open, send, close. The contents are shorter than the
  // slice of 100, so each goes out as one chunk.
  auto replace = [&](const std::string& data) {
    result opened = c.post("upload/open_file_upload.json", {{"session_id", session}, {"file_id", id},
                                                           {"file_size", std::to_string(data.size())}});
    const std::string temp = parse(opened)->get_value("TempLocation");
    send_chunks(id, temp, data, 100, false);
    ASSERT_EQ(close(id, {{"file_size", std::to_string(data.size())}, {"file_compressed", "0"}, {"temp_location", temp}})
                  .status,
              200);
  };
  replace("two!");
  replace("three");
  auto versions = [&] { return parse(c.get("file/fileversions.json/" + session + "/" + id)); };
  auto list = versions();
  ASSERT_EQ(list->get_sections().size(), 3u);
  std::vector<std::string> ids, numbers;
  std::vector<std::int64_t> sizes;
  for (const auto& entry : list->get_sections()) {
    EXPECT_NO_THROW({
      entry->get_value("Name");
      get_response_int64(*entry, "DateUploaded");
      get_response_int64(*entry, "DateModified");
      entry->get_value("DirectLink");
      entry->get_value("Owner");
    });
    ids.push_back(entry->get_value("ID"));
    numbers.push_back(entry->get_value("Version"));
    sizes.push_back(get_response_int64(*entry, "Size"));
  }
  // Newest first. The current version carries the file's own id, while earlier ones have ids of
  // their own; sizes 5, 4 and 3 are "three", "two!" and "one".
  EXPECT_EQ(ids.front(), id);
  EXPECT_EQ(numbers, (std::vector<std::string>{"3", "2", "1"}));
  EXPECT_EQ(sizes, (std::vector<std::int64_t>{5, 4, 3}));
  // An earlier version is read and copied through its own id, and is listed in no folder.
  EXPECT_EQ(download(ids[2], 1).body, "ne");
  result copied = c.post("file/move_copy.json", {{"session_id", session}, {"src_file_id", ids[2]}, {"dst_folder_id", "0"},
                                                 {"move", "false"}, {"overwrite_if_exists", "false"},
                                                 {"new_file_name", "first.txt"}});
  ASSERT_EQ(copied.status, 200) << copied.body;
  EXPECT_EQ(emulator.content(user, parse(copied)->get_value("FileId")), "one");
  // The original and the copy "first.txt"; the two earlier versions do not count as children.
  EXPECT_EQ(emulator.children(user, "0").size(), 2u);

  auto remove = [&](const std::string& version) { return c.del("file/removefileversion.json/" + session + "/" + version); };
  // ids[1] is version 2, "two!". Taking it out leaves versions 3 and 1, so the next removal falls
  // back to "one".
  result removed = remove(ids[1]);
  ASSERT_EQ(removed.status, 200);
  EXPECT_NO_THROW(get_response_int64(*parse(removed), "DirUpdateTime"));
  EXPECT_EQ(versions()->get_sections().size(), 2u);
  // Removing the current version brings the newest earlier one back.
  ASSERT_EQ(remove(id).status, 200);
  EXPECT_EQ(emulator.content(user, id), "one");
  auto left = versions();
  ASSERT_EQ(left->get_sections().size(), 1u);
  // The restored version keeps its number 1 and is not renumbered as a new one.
  EXPECT_EQ(left->get_sections().front()->get_value("Version"), "1");
  // The sole remaining version cannot be removed.
  EXPECT_EQ(remove(id).status, 400);
}

TEST_F(emulator_transfers_test, NoVersionsWithoutVersioning) {
  account_settings plain;
  plain.user_name = "plain@example.com";
  plain.password = "pw";
  plain.versioning = false;
  emulator.add_account(plain);
  // The fixture's session belongs to another user, so this account needs its own, and the requests
  // are posted without the helpers.
  const std::string sid = emulator.open_session("plain@example.com");
  const std::string id = emulator.add_file("plain@example.com", "0", "p.txt", "one");
  auto created = parse(c.post("upload/create_file.json", {{"session_id", sid}, {"folder_id", "0"}, {"file_name", "p.txt"},
                                                          {"file_size", "3"}, {"open_if_exists", "1"}}));
  // Commits empty content over "one". With versioning on, this would leave two versions, so the
  // single entry expected below shows that the old content was dropped.
  ASSERT_EQ(c.post("upload/close_file_upload.json", {{"session_id", sid}, {"file_id", id}, {"file_size", "0"},
                                                     {"file_compressed", "0"},
                                                     {"temp_location", created->get_value("TempLocation")}})
                .status,
            200);
  EXPECT_EQ(parse(c.get("file/fileversions.json/" + sid + "/" + id))->get_sections().size(), 1u);
}

TEST_F(emulator_transfers_test, NewDocuments) {
  auto make = [&](const std::string& type) {
    return c.post("file.json", {{"session_id", session}, {"folder_id", "0"}, {"access_folder_id", "0"}, {"file_type", type}});
  };
  result first = make("txt");
  ASSERT_EQ(first.status, 200) << first.body;
  expect_file_entry(*parse(first));
  EXPECT_EQ(parse(first)->get_value("Name"), "New Document.txt");
  EXPECT_EQ(get_response_int64(*parse(first), "Size"), 0);
  EXPECT_NO_THROW(get_response_int64(*parse(first), "DirUpdateTime"));
  // The number depends on the full name: a second txt becomes "(2)", while the first xls gets the
  // plain name although a txt exists.
  EXPECT_EQ(parse(make("txt"))->get_value("Name"), "New Document (2).txt");
  EXPECT_EQ(parse(make("xls"))->get_value("Name"), "New Document.xls");
  EXPECT_EQ(make("pdf").status, 400);
}

TEST_F(emulator_transfers_test, TwentyFiveUploadsAndDownloadsAtOnce) {
  constexpr int transfers = 25;
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < transfers; ++i) {
    // i is captured by value because the loop goes on changing it while the thread runs. Each
    // thread has its own client, since a curl handle must not be used by two threads at once.
    threads.emplace_back([&, i] {
      client own(emulator.base_address());
      // The patterns share their beginning, so the length is what tells one thread's content from
      // another's. Thread 0 sends 300000 bytes in three chunks; thread 1 sends 300001 and needs a
      // fourth chunk of one byte.
      const std::string data = pattern(300000 + static_cast<std::size_t>(i));
      result created = own.post("upload/create_file.json",
                                {{"session_id", session}, {"folder_id", "0"}, {"file_name", "f" + std::to_string(i)},
                                 {"file_size", std::to_string(data.size())}});
      // A failed step ends just this thread's work without counting it, so any failure shows up as
      // a total below 25.
      if (created.status != 200) return;
      auto answer = parse(created);
      const std::string id = answer->get_value("FileId");
      const std::string temp = answer->get_value("TempLocation");
      for (std::size_t offset = 0; offset < data.size(); offset += 100000) {
        const std::string slice = data.substr(offset, 100000);
        result r = own.post_form("upload/upload_file_chunk.json",
                                 {{"session_id", session}, {"file_id", id}, {"temp_location", temp},
                                  {"chunk_offset", std::to_string(offset)}, {"chunk_size", std::to_string(slice.size())}},
                                 &slice);
        if (r.status != 200) return;
      }
      result closed = own.post("upload/close_file_upload.json",
                               {{"session_id", session}, {"file_id", id}, {"file_size", std::to_string(data.size())},
                                {"file_compressed", "0"}, {"temp_location", temp}, {"file_hash", md5_hex(data)}});
      if (closed.status != 200) return;
      result back = own.get("download/file.json/" + id + "?session_id=" + session);
      if (back.code == CURLE_OK && back.body == data) ++good;
    });
  }
  // Joining first makes the count final and keeps the captured locals alive until no thread uses
  // them.
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, transfers);
  // One entry for each thread shows that no concurrent create was lost or made twice.
  EXPECT_EQ(emulator.children(user, "0").size(), static_cast<std::size_t>(transfers));
}

TEST_F(emulator_transfers_test, Thumbnails) {
  const std::string id = emulator.add_file(user, "0", "photo.jpg", "jpeg bytes");
  result standard = c.get("file/thumb.json/" + id + "?session_id=" + session);
  ASSERT_EQ(standard.status, 200);
  EXPECT_EQ(standard.headers["content-type"], "image/png");
  // A PNG file starts with the byte 0x89 followed by these three letters. The stored content is
  // not a real image, so a picture is served without decoding it.
  EXPECT_EQ(standard.body.substr(1, 3), "PNG");
  emulator.set_thumbnail(id, "custom thumbnail");
  EXPECT_EQ(c.get("file/thumb.json/" + id + "?session_id=" + session + "&sharing_id=").body, "custom thumbnail");
  // Id 0 is the root folder in other requests, and no file answers to it.
  EXPECT_EQ(c.get("file/thumb.json/0?session_id=" + session).status, 404);
}

}  // namespace
}  // namespace qm_testing::wire
