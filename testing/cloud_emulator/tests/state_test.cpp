// The service's state kept in a folder across a restart of the emulator.
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "testing/cloud_emulator/tests/wire.h"

namespace qm_testing::wire {
namespace {

// Fills an emulator with accounts, files, shares and versions, destroys it, and checks that a
// second emulator on the same folder answers as the first would have. The fixture gives each test
// its own temporary folder and hands every emulator the same options, so the folder is all that
// links the two. The first emulator lives in an inner block, because its database is read, edited
// or reopened after it is gone. A last test starts on an empty folder, where the clock has its
// initial value and no account exists.
class emulator_state_test : public ::testing::Test {
 protected:
  // mkdtemp writes the name it chose back into its argument, so the pattern must be a writable
  // array. On failure it returns null and folder_ stays empty; ASSERT cannot be used in a
  // constructor, so SurvivesARestart checks for that in its body.
  emulator_state_test() {
    char pattern[] = "/tmp/qm_emulator_state_XXXXXX";
    folder_ = mkdtemp(pattern) ? pattern : "";
  }
  ~emulator_state_test() override {
    // With an error_code, remove_all reports file system errors instead of throwing them out of a
    // destructor.
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  emulator_options options() const {
    emulator_options o;
    o.state_folder = folder_;
    return o;
  }

  std::string folder_;
};

TEST_F(emulator_state_test, SurvivesARestart) {
  ASSERT_FALSE(folder_.empty());
  std::string session, docs, file, trashed;
  std::int64_t stamp = 0;
  // The explicit length 16 keeps the embedded zero, which would otherwise end the string after
  // "binary". It also counts the literal's own terminator: 6 + 1 + 7 + 1 + 1, so the content holds
  // two zero bytes ahead of the accented text.
  const std::string content = std::string("binary\0content\xff", 16) + "Ünïcode";
  {
    cloud_emulator first(options());
    account_settings settings;
    settings.user_name = "keep@example.com";
    settings.password = "pw";
    settings.second_factor = true;
    settings.token = "909090";
    settings.refuse_token_with_false = true;
    settings.phone = "+1 555 0199";
    settings.company_name = "Keep Inc";
    first.add_account(settings);
    first.start();
    // Moves the clock off its starting value of 1700000000, so the check after the restart can
    // tell a restored clock from a fresh one.
    first.advance_time(500);
    session = first.open_session("keep@example.com");
    docs = first.add_folder("keep@example.com", "0", "Docs \"quoted\"");
    file = first.add_file("keep@example.com", docs, "data.bin", content);
    trashed = first.add_file("keep@example.com", "0", "old.txt", "old");
    client c(first.base_address());
    ASSERT_EQ(c.post("file/trash.json", {{"session_id", session}, {"file_id", trashed}}).status, 200);
    // Taken after the last change made here; a change after the stamp could make the later listing
    // count as changed.
    stamp = get_response_int64(*parse(c.get("folder/list.json/" + session + "/" + docs)), "DirUpdateTime");
    first.stop();
  }
  ASSERT_TRUE(std::filesystem::exists(folder_ + "/state.db"));
  {
    // Passwords are kept as digests only.
    std::ifstream in(folder_ + "/state.db", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The quotes make this look for the password as a JSON string, not for a chance "pw" among
    // other bytes. The next check shows that account data is readable in the file at all, without
    // which the absence would prove nothing.
    EXPECT_EQ(text.find("\"pw\""), std::string::npos);
    EXPECT_NE(text.find("password_digest"), std::string::npos);
  }

  cloud_emulator second(options());
  second.start();
  EXPECT_EQ(second.now(), 1700000500);
  EXPECT_TRUE(second.session_valid(session));
  EXPECT_TRUE(second.has_account("KEEP@example.com"));
  EXPECT_EQ(second.content("keep@example.com", file), content);
  ASSERT_EQ(second.trash("keep@example.com").size(), 1u);
  EXPECT_EQ(second.trash("keep@example.com").front().id, trashed);
  client c(second.base_address());
  // The listing is unchanged, so the client's stamp still holds.
  auto listing = parse(c.get("folder/list.json/" + session + "/" + docs + "?last_request_time=" + std::to_string(stamp)));
  EXPECT_EQ(get_response_int(*listing, "ResponseType"), 0);
  EXPECT_EQ(c.get("download/file.json/" + file + "?session_id=" + session).body, content);
  EXPECT_EQ(second.find("keep@example.com", "Docs \"quoted\"/data.bin")->id, file);
  // New ids do not collide with kept ones; the second factor is still asked for.
  const std::string next = second.add_folder("keep@example.com", "0", "Next");
  EXPECT_NE(next, docs);
  EXPECT_NE(next, file);
  auto login = parse(c.post("session/login.json", {{"username", "keep@example.com"}, {"passwd", "pw"}}));
  EXPECT_TRUE(as_bool(*login, "Active2FA"));
  // A wrong token is answered with a false "result", as refuse_token_with_false asked before the
  // restart; the accepted 909090 also has to come from the kept settings.
  EXPECT_FALSE(as_bool(*parse(c.get("users/authylogin.json/" + login->get_value("SessionID") + "/000000")), "result"));
  EXPECT_EQ(c.get("users/authylogin.json/" + login->get_value("SessionID") + "/909090").status, 200);
  auto info = parse(c.get("users/info.json/" + session));
  EXPECT_EQ(info->get_value("Phone"), "+1 555 0199");
  EXPECT_EQ(info->get_value("CompanyName"), "Keep Inc");
}

TEST_F(emulator_state_test, SharesGrantsAndVersionsSurvive) {
  std::string shared, granted, file;
  {
    cloud_emulator first(options());
    for (const char* name : {"a@example.com", "b@example.com"}) {
      account_settings settings;
      settings.user_name = name;
      settings.password = "pw";
      first.add_account(settings);
    }
    first.start();
    shared = first.add_folder("a@example.com", "0", "Shared");
    granted = first.add_folder("a@example.com", "0", "Granted");
    file = first.add_file("a@example.com", "0", "f.txt", "one");
    first.grant_access("b@example.com", "a@example.com", granted);
    client c(first.base_address());
    const std::string sa = first.open_session("a@example.com");
    ASSERT_EQ(c.post("sharing.json", {{"session_id", sa}, {"folder_id", shared}, {"username", "b@example.com"}}).status,
              200);
    // Opening the existing f.txt and closing it with size 0 and no chunks commits empty content
    // over "one", which makes the second version expected after the restart.
    auto created = parse(c.post("upload/create_file.json", {{"session_id", sa}, {"folder_id", "0"},
                                                            {"file_name", "f.txt"}, {"open_if_exists", "1"}}));
    ASSERT_EQ(c.post("upload/close_file_upload.json", {{"session_id", sa}, {"file_id", file}, {"file_size", "0"},
                                                       {"temp_location", created->get_value("TempLocation")}})
                  .status,
              200);
  }
  cloud_emulator second(options());
  second.start();
  client c(second.base_address());
  const std::string sb = second.open_session("b@example.com");
  const std::string sa = second.open_session("a@example.com");
  auto users = parse(c.get("sharing/ListSharedUsers.json/" + sb))->get_section("SharedUsers");
  EXPECT_EQ(users->get_sections().size(), 1u);
  // Just the folder given through grant_access appears in b's root; the one offered through
  // sharing.json does not, so this single entry tells the two kinds of access apart.
  auto root = parse(c.get("folder/list.json/" + sb + "/0"))->get_section("Folders");
  ASSERT_EQ(root->get_sections().size(), 1u);
  EXPECT_EQ(root->get_sections().front()->get_value("FolderID"), granted);
  EXPECT_EQ(parse(c.get("file/fileversions.json/" + sa + "/" + file))->get_sections().size(), 2u);
}

// A state kept before accounts had grants has no list of them: the account still loads, without
// grants, and takes new ones.
TEST_F(emulator_state_test, AnAccountKeptWithoutGrantsLoads) {
  std::string folder;
  {
    cloud_emulator first(options());
    for (const char* name : {"a@example.com", "b@example.com"}) {
      account_settings settings;
      settings.user_name = name;
      settings.password = "pw";
      first.add_account(settings);
    }
    first.start();
    folder = first.add_folder("a@example.com", "0", "Granted");
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((folder_ + "/state.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE records SET data = json_remove(data, '$.granted') WHERE key LIKE 'account/%'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // One row for each of the two accounts. An update that matches nothing still returns SQLITE_OK,
  // so without this count the test could pass on an unedited state. The count belongs to the
  // connection and is read before it closes.
  EXPECT_EQ(sqlite3_changes(db), 2);
  sqlite3_close(db);

  cloud_emulator second(options());
  second.start();
  client c(second.base_address());
  const std::string sb = second.open_session("b@example.com");
  EXPECT_TRUE(parse(c.get("folder/list.json/" + sb + "/0"))->get_section("Folders")->get_sections().empty());
  second.grant_access("b@example.com", "a@example.com", folder);
  const auto root = parse(c.get("folder/list.json/" + sb + "/0"))->get_section("Folders");
  ASSERT_EQ(root->get_sections().size(), 1u);
  EXPECT_EQ(root->get_sections().front()->get_value("FolderID"), folder);
}

TEST_F(emulator_state_test, EmptyFolderStartsEmpty) {
  cloud_emulator emulator(options());
  emulator.start();
  EXPECT_EQ(emulator.now(), 1700000000);
  EXPECT_FALSE(emulator.has_account("nobody@example.com"));
  EXPECT_THROW(emulator.open_session("nobody@example.com"), std::invalid_argument);
}

}  // namespace
}  // namespace qm_testing::wire
