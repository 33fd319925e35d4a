// The reader of request bodies: forms taken apart the same whatever pieces the network cuts them into.
#include <fstream>
#include <iterator>

#include "testing/cloud_emulator/body_sink.h"
#include "testing/cloud_emulator/tests/wire.h"

namespace qm_testing::emulator_internal {
namespace {

// Shared by the body builders below and by the content type given to each sink; the two have to
// agree, or the sink would look for a delimiter that never comes.
constexpr const char* boundary = "------------------------a1b2c3d4e5";

// Each part ends with the line end that belongs to the next delimiter, so parts can be joined
// directly and followed by closing().
std::string part(const std::string& head, const std::string& data) {
  return std::string("--") + boundary + "\r\n" + head + "\r\n\r\n" + data + "\r\n";
}

std::string file_part(const std::string& data) {
  return part("Content-Disposition: form-data; name=\"file_data\"; filename=\"file.data\"\r\n"
              "Content-Type: binary/octet-stream",
              data);
}

std::string field(const std::string& name, const std::string& value) {
  return part("Content-Disposition: form-data; name=\"" + name + "\"", value);
}

std::string closing() { return std::string("--") + boundary + "--\r\n"; }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes that look like the start of a delimiter, and a delimiter without its line end before it.
std::string tricky_data() {
  // The full delimiter includes the line end before the dashes, and only that whole sequence ends
  // a part.
  const std::string delimiter = std::string("\r\n--") + boundary;
  // A near miss: the delimiter with its last character replaced by x, so a reader that has matched
  // almost all of it must give the held bytes back as data.
  std::string data = "head\r\n-\r\n--" + delimiter.substr(0, delimiter.size() - 1) + "x";
  data += std::string("--") + boundary + " mid ";
  // Since 131 is odd, any 256 consecutive steps run through all byte values; the first are 7, 138
  // and 13, so NUL, CR and LF turn up in the data as well.
  for (int i = 0; i < 3000; ++i) data += static_cast<char>((i * 131 + 7) % 256);
  data += delimiter.substr(0, 5);  // ends in what could begin the real delimiter
  return data;
}

struct piece_case {
  const char* label;
  std::size_t piece;  // 0: the whole body at once
};

TEST(emulator_body_sink, FormIsTheSameWhateverPiecesItArrivesIn) {
  wire::temp_folder folder;
  ASSERT_FALSE(folder.path.empty());
  const std::string data = tricky_data();
  // The client's order: the chunk first, its fields after it.
  const std::string body = "preamble\r\n" + file_part(data) + field("session_id", "S1") +
                           field("chunk_offset", "20971520") + field("submit", "send") + closing() + "epilogue";
  // The boundary plus four bytes: the line end and the two dashes. The cases around this length
  // move the cuts across the delimiter.
  const std::size_t delimiter = std::string(boundary).size() + 4;
  const std::vector<piece_case> cases = {
      {"whole", 0},         {"bytes", 1},         {"pairs", 2},
      {"odd", 7},           {"delimiter - 1", delimiter - 1},
      {"delimiter", delimiter},
      {"delimiter + 1", delimiter + 1},
      {"network-sized", 1448},
  };
  int spool = 0;
  for (const piece_case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = folder.path + "/spool-" + std::to_string(++spool);
    // This boundary is unquoted, while the refusal test below quotes it, so both spellings of the
    // header are read.
    body_sink sink(std::string("multipart/form-data; boundary=") + boundary, path, 1 << 20);
    ASSERT_TRUE(sink.form());
    const std::size_t piece = c.piece == 0 ? body.size() : c.piece;
    for (std::size_t at = 0; at < body.size(); at += piece)
      ASSERT_TRUE(sink.feed(body.data() + at, std::min(piece, body.size() - at))) << "at " << at;
    // The spool is read back through a separate stream, so it is closed first.
    sink.close_spool();
    EXPECT_TRUE(sink.complete());
    ASSERT_TRUE(sink.has_file());
    EXPECT_EQ(sink.file_size(), data.size());
    EXPECT_TRUE(read_file(path) == data);
    // The comparison covers order too: fields come back as they arrived, and the file part is not
    // among them.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"session_id", "S1"}, {"chunk_offset", "20971520"}, {"submit", "send"}};
    EXPECT_EQ(sink.fields(), expected);
  }
}

TEST(emulator_body_sink, RefusesWhatIsNoWholeForm) {
  wire::temp_folder folder;
  ASSERT_FALSE(folder.path.empty());
  struct bad_case {
    const char* label;
    std::string body;
    // Tells apart the two ways to fail: feed() returning false, or all bytes accepted and
    // complete() still false.
    bool feed_fails;  // refused while arriving; otherwise only found incomplete at the end
  };
  // The second case drops the last five bytes of the part, "def" and its line end, so the body
  // stops after "abc". The last case sends 2000 bytes against the limit of 1000 given to the sink.
  const std::vector<bad_case> cases = {
      {"no closing delimiter", file_part("abc") + field("a", "1"), false},
      {"cut inside the data", file_part("abcdef").substr(0, file_part("abcdef").size() - 5), false},
      {"two chunks in one form", file_part("abc") + file_part("def") + closing(), true},
      {"a field past the limit", field("big", std::string(2000, 'f')) + closing(), true},
  };
  int spool = 0;
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.label);
    body_sink sink(std::string("multipart/form-data; boundary=\"") + boundary + "\"",
                   folder.path + "/spool-" + std::to_string(++spool), 1000);
    bool fed = true;
    // Feeding ends at the first refusal, so complete() is then asked of a sink that has already
    // said no.
    for (std::size_t at = 0; at < c.body.size() && fed; at += 50)
      fed = sink.feed(c.body.data() + at, std::min<std::size_t>(50, c.body.size() - at));
    EXPECT_EQ(fed, !c.feed_fails);
    EXPECT_FALSE(sink.complete());
  }
}

TEST(emulator_body_sink, OtherBodiesAreKeptAsText) {
  // The spool's folder does not exist, so a sink that depended on its spool for a plain body could
  // not open one here.
  body_sink sink("application/json", "/nonexistent/spool", 1000);
  EXPECT_FALSE(sink.form());
  const std::string body = "{\"session_id\":\"S1\"}";
  for (char ch : body) ASSERT_TRUE(sink.feed(&ch, 1));
  EXPECT_TRUE(sink.complete());
  EXPECT_EQ(sink.take_text(), body);
}

}  // namespace
}  // namespace qm_testing::emulator_internal
