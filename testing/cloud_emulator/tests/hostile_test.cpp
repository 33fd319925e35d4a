// Requests a hostile or unlucky client sends: deep bodies, versions put onto their own file, bytes that are no UTF-8.
#include "testing/cloud_emulator/answer_json.h"
#include "testing/cloud_emulator/tests/wire.h"

namespace qm_testing::wire {
namespace {

// Fixture that gives a file a history through the same upload calls a client makes, then lists the
// versions over the wire. The tests send their odd requests through the one client and check the
// answers it gets. Where stored state matters, they also ask the emulator object directly, so a
// right-looking answer over wrong state still fails.
class emulator_hostile_test : public emulator_fixture {
 protected:
  // Replaces the file's content through an upload, so that the content it had becomes a version.
  void replace(const std::string& id, const std::string& data) {
    // The three calls hang together: opening yields the temporary location, a single chunk at
    // offset 0 fills it, and closing names the same location and size. A failed ASSERT leaves only
    // this helper, not the calling test, which carries on with the old content.
    result opened = c.post("upload/open_file_upload.json", {{"session_id", session}, {"file_id", id},
                                                           {"file_size", std::to_string(data.size())}});
    ASSERT_EQ(opened.status, 200) << opened.body;
    const std::string temp = parse(opened)->get_value("TempLocation");
    ASSERT_EQ(c.post_form("upload/upload_file_chunk.json",
                          {{"session_id", session}, {"temp_location", temp}, {"chunk_offset", "0"},
                           {"chunk_size", std::to_string(data.size())}},
                          &data)
                  .status,
              200);
    ASSERT_EQ(c.post("upload/close_file_upload.json", {{"session_id", session}, {"file_id", id},
                                                       {"file_size", std::to_string(data.size())},
                                                       {"temp_location", temp}})
                  .status,
              200);
  }

  // The tests rely on the order of this list: the current version comes first and the oldest last.
  std::vector<std::string> version_ids(const std::string& id) {
    std::vector<std::string> out;
    auto list = parse(c.get("file/fileversions.json/" + session + "/" + id));
    for (const auto& entry : list->get_sections())
      out.push_back(entry->get_value("ID"));
    return out;
  }

  // The base fixture is constructed before this member, so its emulator already exists when the
  // address is read.
  client c{emulator.base_address()};
};

TEST_F(emulator_hostile_test, DeeplyNestedBodiesAreRefused) {
  struct nesting {
    const char* label;
    std::string body;
  };
  // Each body nests 23000 levels or more, enough to endanger the stack of a parser that recurses
  // per bracket without a bound. The object case takes 5 bytes to open a level and 1 to close it,
  // 138001 bytes in all with the inner 1.
  const std::vector<nesting> cases = {
      {"arrays", std::string(23000, '[') + std::string(23000, ']')},
      {"objects", [] {
         std::string body;
         for (int i = 0; i < 23000; ++i) body += "{\"a\":";
         return body + "1" + std::string(23000, '}');
       }()},
      {"unclosed", "{\"folder_name\":" + std::string(100000, '[')},
  };
  for (const nesting& n : cases) {
    result r = c.post_text("folder.json", n.body);
    EXPECT_EQ(r.status, 400) << n.label;
    EXPECT_EQ(parse(r)->get_section("error")->get_value("message"), "Malformed request body") << n.label;
  }
  // Brackets inside strings are text, and a little nesting beside the flat members is passed over.
  std::string fine = "{\"session_id\":\"" + session + "\",\"folder_id\":\"0\",\"folder_name\":\"[[[{{{\",\"x\":" +
                     std::string(100, '[') + std::string(100, ']') + "}";
  result created = c.post_text("folder.json", fine);
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(parse(created)->get_value("Name"), "[[[{{{");
  // An answer here shows the server still works after the deep bodies.
  EXPECT_EQ(c.get("session/info.json/" + session).status, 200);
}

TEST_F(emulator_hostile_test, VersionPutOntoItsOwnFile) {
  // Each round uses its own file name, so the copy does not meet the history the move left behind.
  for (const bool move : {true, false}) {
    SCOPED_TRACE(move ? "move" : "copy");
    const std::string name = move ? "moved.txt" : "copied.txt";
    const std::string id = emulator.add_file(user, "0", name, "first");
    replace(id, "second");
    replace(id, "third!");
    const auto before = version_ids(id);
    ASSERT_EQ(before.size(), 3u);
    // Two replacements after "first" leave the list as "third!", "second", "first", so index 2 is
    // the original content.
    const std::string oldest = before[2];

    // The source is an old version, while folder and name point at the very file that version
    // belongs to, so overwriting hits the source's own history.
    result r = c.post("file/move_copy.json", {{"session_id", session}, {"src_file_id", oldest}, {"dst_folder_id", "0"},
                                              {"move", move ? "true" : "false"}, {"overwrite_if_exists", "true"},
                                              {"new_file_name", name}});
    ASSERT_EQ(r.status, 200) << r.body;
    auto answer = parse(r);
    const std::string result_id = answer->get_value("FileId");
    EXPECT_EQ(answer->get_value("FileHash"), md5_hex("first"));
    EXPECT_EQ(answer->get_value("Name"), name);
    // The file of that name now holds the version's content; its other versions stay reachable.
    auto now = emulator.find(user, name);
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->id, result_id);
    EXPECT_EQ(emulator.content(user, result_id), "first");
    const auto after = version_ids(result_id);
    EXPECT_EQ(after.front(), result_id);
    // Three versions existed before. A move leaves two, and a copy leaves three rather than adding
    // a fourth.
    EXPECT_EQ(after.size(), move ? 2u : 3u);
    // An id that is listed but has no content would be a dangling entry in the history.
    for (const std::string& v : after) EXPECT_TRUE(emulator.content(user, v).has_value()) << v;
    // A copy leaves its source in place.
    if (!move) {
      EXPECT_EQ(emulator.content(user, oldest), "first");
    }
    EXPECT_EQ(c.get("download/file.json/" + result_id + "?session_id=" + session).body, "first");
  }
  // Without overwrite nothing is touched.
  const std::string id = emulator.add_file(user, "0", "kept.txt", "a");
  replace(id, "b");
  const auto versions = version_ids(id);
  // With one replacement the list is "b", "a", so index 1 is the older version. The name is taken
  // by its own file, which without overwrite is a conflict.
  result refused = c.post("file/move_copy.json", {{"session_id", session}, {"src_file_id", versions[1]},
                                                  {"dst_folder_id", "0"}, {"move", "true"},
                                                  {"overwrite_if_exists", "false"}, {"new_file_name", "kept.txt"}});
  EXPECT_EQ(refused.status, 409);
  // Comparing the whole list catches a changed id or order as well as a changed count.
  EXPECT_EQ(version_ids(id), versions);
  EXPECT_EQ(emulator.content(user, id), "b");
}

TEST_F(emulator_hostile_test, AnswersAreValidUtf8WhateverWasSent) {
  // The escapes decode to the bytes FF and FE, which occur nowhere in valid UTF-8. The error text
  // must therefore not carry them back raw.
  result link = c.get("users/link.json/" + session + "?type=%FF%FE");
  EXPECT_EQ(link.status, 400);
  EXPECT_TRUE(valid_utf8(link.body)) << link.body;
  EXPECT_EQ(parse(link)->get_section("error")->get_value("message"), "Invalid parameter type");
  EXPECT_EQ(parse(c.get("users/link.json/" + session + "?type=3"))->get_value("Link"),
            emulator.base_address() + "/account/3");

  // A name that is no UTF-8 is refused; a session id that is none is not echoed broken.
  result named = c.post("folder.json", {{"session_id", session}, {"folder_id", "0"}, {"folder_name", "bad\xff\xfe"}});
  EXPECT_EQ(named.status, 400);
  EXPECT_TRUE(valid_utf8(named.body));
  // The paths hold an overlong slash, an encoded surrogate and a lone FF byte. Which error status
  // comes back is left open; only the encoding of the answer is fixed.
  for (const char* path : {"session/info.json/%C0%AF", "folder/list.json/x%ED%A0%80/0", "no/such%FF"}) {
    result r = c.get(path);
    EXPECT_GE(r.status, 400) << path;
    EXPECT_TRUE(valid_utf8(r.body)) << path;
  }
}

TEST(emulator_answer_json, QuotesOnlyValidUtf8) {
  struct quoting {
    std::string text;
    std::string quoted;
  };
  // Valid sequences pass through unchanged, and every byte that belongs to none becomes its own
  // replacement character, so the two bytes of a cut-off sequence give two. The literal with the
  // letter b is split because a hex escape would otherwise take the b as a further digit.
  const std::vector<quoting> cases = {
      {"plain", "\"plain\""},
      {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"a\xff" "b", "\"a\\ufffdb\""},
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},          // overlong
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // surrogate
      {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // beyond the last code point
      {"\xe2\x82", "\"\\ufffd\\ufffd\""},          // cut short
      {std::string("\x01\"\\", 3), "\"\\u0001\\\"\\\\\""},
  };
  for (const quoting& q : cases) {
    EXPECT_EQ(json_quote(q.text), q.quoted) << q.text;
    EXPECT_TRUE(valid_utf8(json_quote(q.text)));
  }
  // The same sequence with and without its last byte: two bytes are cut short, three make the euro
  // sign.
  EXPECT_FALSE(valid_utf8("\xe2\x82"));
  EXPECT_TRUE(valid_utf8("\xe2\x82\xac"));
}

}  // namespace
}  // namespace qm_testing::wire
