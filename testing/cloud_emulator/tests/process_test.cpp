// The emulator program in a process of its own: address on the first line, serves, ends on SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "client/transport/html_form.h"
#include "testing/cloud_emulator/process_memory.h"
#include "testing/cloud_emulator/tests/wire.h"
#include "testing/process/child_process.h"

namespace qm_testing::wire {
namespace {

using std::chrono::milliseconds;

// The emulator program with the given arguments, its address on the first line of its output.
class program : public qm_testing::child_process {
 public:
  explicit program(std::vector<std::string> args) : child_process(with_program(std::move(args))) {}

  // The first line of output, or "" when none came within the time.
  std::string first_line(milliseconds limit) { return read_line_within(limit).value_or(""); }
  // The exit status once the process has ended, -1 when it did not end within the time.
  int wait_exit(milliseconds limit) { return wait_exit_within(limit).value_or(-1); }

 private:
  static std::vector<std::string> with_program(std::vector<std::string> args) {
    args.insert(args.begin(), QM_EMULATOR_PROGRAM);
    return args;
  }
};

TEST(emulator_program, ServesUntilTerminated) {
  program p({"--user", "proc@example.com", "--password", "pw", "--token", "777777"});
  ASSERT_GT(p.pid(), 0);
  const std::string address = p.first_line(milliseconds(5000));
  ASSERT_EQ(address.rfind("http://127.0.0.1:", 0), 0u) << address;

  client c(address);
  result r = c.post("session/login.json", {{"username", "proc@example.com"}, {"passwd", "pw"}});
  ASSERT_EQ(r.status, 200) << r.body;
  auto answer = parse(r);
  EXPECT_TRUE(as_bool(*answer, "Active2FA"));
  const std::string sid = answer->get_value("SessionID");
  EXPECT_EQ(c.get("users/authylogin.json/" + sid + "/777777").status, 200);
  // The program's clock is the system clock.
  auto listing = parse(c.get("folder/list.json/" + sid + "/0"));
  EXPECT_NEAR(static_cast<double>(get_response_int64(*listing, "DirUpdateTime")),
              static_cast<double>(std::time(nullptr)), 60.0);

  kill(p.pid(), SIGTERM);
  EXPECT_EQ(p.wait_exit(milliseconds(5000)), 0);
  EXPECT_NE(client(address).get("session/info.json/" + sid).code, CURLE_OK);
}

TEST(emulator_program, KeepsItsStateAcrossRuns) {
  char pattern[] = "/tmp/qm_emulator_program_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  std::string session;
  {
    program p({"--user", "run@example.com", "--password", "pw", "--state", folder});
    const std::string address = p.first_line(milliseconds(5000));
    ASSERT_FALSE(address.empty());
    client c(address);
    session = parse(c.post("session/login.json", {{"username", "run@example.com"}, {"passwd", "pw"}}))
                  ->get_value("SessionID");
    ASSERT_EQ(c.post("folder.json", {{"session_id", session}, {"folder_id", "0"}, {"folder_name", "Kept"}}).status, 200);
    kill(p.pid(), SIGTERM);
    ASSERT_EQ(p.wait_exit(milliseconds(5000)), 0);
  }
  program p({"--user", "run@example.com", "--password", "pw", "--state", folder});
  const std::string address = p.first_line(milliseconds(5000));
  ASSERT_FALSE(address.empty());
  client c(address);
  auto listing = parse(c.get("folder/list.json/" + session + "/0"));
  ASSERT_EQ(listing->get_section("Folders")->get_sections().size(), 1u);
  EXPECT_EQ(listing->get_section("Folders")->get_sections().front()->get_value("Name"), "Kept");
  kill(p.pid(), SIGTERM);
  EXPECT_EQ(p.wait_exit(milliseconds(5000)), 0);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// Whether a whole answer came: a kill can cut the body after a "200" status line.
bool answered(const result& r) { return r.code == CURLE_OK && r.status == 200; }

// Uploads `data` as a new file of the root (or of `folder`, reached through the access id
// `access` when not empty) in chunks of `slice` bytes; the file id when the commit was answered,
// else "".
std::string upload(client& c, const std::string& session, const std::string& name, const std::string& data,
                   std::size_t slice, const std::string& folder = "0", const std::string& access = "") {
  const auto with_access = [&](fields given) {
    if (!access.empty()) given.emplace_back("access_dir_id", access);
    return given;
  };
  result created = c.post("upload/create_file.json", with_access({{"session_id", session}, {"folder_id", folder},
                                                                  {"file_name", name},
                                                                  {"file_size", std::to_string(data.size())}}));
  if (!answered(created)) return "";
  auto answer = parse(created);
  const std::string id = answer->get_value("FileId");
  const std::string temp = answer->get_value("TempLocation");
  for (std::size_t offset = 0; offset < data.size(); offset += slice) {
    const std::string bytes = data.substr(offset, slice);
    result r = c.post_form("upload/upload_file_chunk.json",
                           with_access({{"session_id", session}, {"temp_location", temp},
                                        {"chunk_offset", std::to_string(offset)},
                                        {"chunk_size", std::to_string(bytes.size())}}),
                           &bytes);
    if (!answered(r)) return "";
  }
  result closed = c.post("upload/close_file_upload.json",
                         with_access({{"session_id", session}, {"file_id", id}, {"file_size", std::to_string(data.size())},
                                      {"file_hash", md5_hex(data)}, {"temp_location", temp}}));
  return answered(closed) ? id : "";
}

TEST(emulator_program, KilledAtAnyPointLosesAtMostTheRequestInFlight) {
  temp_folder folder;
  ASSERT_FALSE(folder.path.empty());
  const std::vector<std::string> args = {"--user", "kill@example.com", "--password", "pw", "--state", folder.path};
  std::mt19937 random(20261213);
  std::mutex guard;
  std::map<std::string, std::string> committed;  // file id -> MD5 of the content whose commit was answered
  std::string session;
  int uploads = 0;

  // Every file the service lists (the trash's too) has the content its hash names, and every
  // answered commit is there.
  auto check_state = [&](client& c) {
    std::map<std::string, std::string> listed;
    auto root = parse(c.get("folder/list.json/" + session + "/0"));
    for (const auto& f : root->get_section("Files")->get_sections()) listed[f->get_value("FileId")] = f->get_value("FileHash");
    auto trash = parse(c.get("folder/trashlist.json/" + session));
    for (const auto& f : trash->get_section("Files")->get_sections()) listed[f->get_value("FileId")] = f->get_value("FileHash");
    for (const auto& [id, hash] : listed) {
      if (hash.empty()) continue;  // created, never committed
      result content = c.get("download/file.json/" + id + "?session_id=" + session);
      ASSERT_EQ(content.code, CURLE_OK) << id;
      EXPECT_EQ(md5_hex(content.body), hash) << id;
    }
    std::lock_guard<std::mutex> lock(guard);
    for (const auto& [id, hash] : committed) {
      ASSERT_TRUE(listed.count(id)) << "committed file " << id << " is gone";
      EXPECT_EQ(listed[id], hash) << id;
    }
  };

  constexpr int rounds = 6;
  for (int round = 0; round <= rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    program p(args);
    const std::string address = p.first_line(milliseconds(10000));
    ASSERT_EQ(address.rfind("http://127.0.0.1:", 0), 0u) << "the program did not start again";
    client c(address);
    if (session.empty()) {
      session = parse(c.post("session/login.json", {{"username", "kill@example.com"}, {"passwd", "pw"}}))
                    ->get_value("SessionID");
    }
    ASSERT_EQ(c.get("session/info.json/" + session).status, 200) << "the session did not survive";
    check_state(c);
    if (round == rounds) break;

    // Uploads in small chunks and changes of folders, until the kill cuts them off.
    std::atomic<bool> dead{false};
    std::atomic<int> round_commits{0};
    const unsigned seed = random();
    std::thread worker([&, seed, round] {
      std::mt19937 own(seed);
      client w(address);
      w.set_timeout_ms(5000);
      for (int i = 0; !dead; ++i) {
        const std::string tag = std::to_string(round) + "-" + std::to_string(i);
        std::string data(4096 + own() % 300000, '\0');
        for (char& ch : data) ch = static_cast<char>(own());
        const std::string id = upload(w, session, "f" + tag + ".bin", data, 65536);
        if (!id.empty()) {
          std::lock_guard<std::mutex> lock(guard);
          committed[id] = md5_hex(data);
          ++uploads;
          ++round_commits;
        }
        result folder = w.post("folder.json", {{"session_id", session}, {"folder_id", "0"}, {"folder_name", "d" + tag}});
        if (!answered(folder)) continue;
        const std::string folder_id = parse(folder)->get_value("FolderID");
        w.post("folder/rename.json", {{"session_id", session}, {"folder_id", folder_id}, {"folder_name", "r" + tag}});
        if (i % 2) w.post("folder/trash.json", {{"session_id", session}, {"folder_id", folder_id}});
      }
    });
    // Each round commits something first (however slow the machine), then dies at a random point
    // of what follows.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (round_commits == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
    EXPECT_GT(round_commits, 0);
    std::this_thread::sleep_for(milliseconds(random() % 300));
    kill(p.pid(), SIGKILL);
    dead = true;
    EXPECT_EQ(p.wait_exit(milliseconds(5000)), 128 + SIGKILL);
    worker.join();
  }
  EXPECT_GT(uploads, 0);
  // Nothing but the database and the named content is left behind.
  std::size_t content_files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path + "/content")) {
    EXPECT_EQ(entry.path().filename().string().find('.'), std::string::npos) << entry.path();
    ++content_files;
  }
  EXPECT_GE(content_files, 1u);
}

TEST(emulator_program, TransfersStreamWithoutHoldingTheContent) {
  program p({"--user", "big@example.com", "--password", "pw"});
  const std::string address = p.first_line(milliseconds(5000));
  ASSERT_FALSE(address.empty());
  client c(address);
  c.set_timeout_ms(60000);
  const std::string session =
      parse(c.post("session/login.json", {{"username", "big@example.com"}, {"passwd", "pw"}}))->get_value("SessionID");
  const std::uint64_t before = peak_resident_bytes(p.pid());
  ASSERT_GT(before, 0u);
  std::string data(64u << 20, '\0');
  std::mt19937 random(7);
  for (std::size_t i = 0; i < data.size(); i += 4) {
    const std::uint32_t word = random();
    std::memcpy(&data[i], &word, 4);
  }
  // One chunk of 64 MiB (the client's chunks reach 100 MiB), then the whole file back.
  const std::string id = upload(c, session, "big.bin", data, data.size());
  ASSERT_FALSE(id.empty());
  result back = c.get("download/file.json/" + id + "?session_id=" + session);
  ASSERT_EQ(back.code, CURLE_OK);
  EXPECT_TRUE(back.body == data);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers keep freed blocks in quarantine or add shadow memory, so the program's
  // resident size says nothing about what it holds: only the content could be checked here.
  GTEST_SKIP() << "memory bound not measurable under a sanitizer";
#endif
  const std::uint64_t peak = peak_resident_bytes(p.pid());
  EXPECT_LT(peak, before + (16u << 20)) << "peak " << (peak >> 20) << " MiB, " << (before >> 20) << " MiB at rest";
}

TEST(emulator_program, SetUpFromItsCommandLine) {
  program p({"--user", "owner@example.com", "--password", "pw", "--federation", "https://idp.example.com/adfs/ls/",
             "--account-user", "staff@example.com:spw:admin", "--account-user", "temp@example.com:tpw",
             "--grant", "staff@example.com:Company/Shared", "--notification",
             "1|New version|Please update|https://example.com/get", "--latest-version", "1.8.0.0",
             "--require-compression", "--require-hash", "--speed-limit", "4096", "--preferred-server",
             "upload.example.com"});
  const std::string address = p.first_line(milliseconds(5000));
  ASSERT_FALSE(address.empty());
  client c(address);

  // Federated sign-in: the form page, whose fields sent back sign the owner in.
  result page = c.post("session/login.json", {{"adfs_uri", "https://idp.example.com/adfs/ls/"}, {"pcid", "PC-1"}});
  ASSERT_EQ(page.status, 200);
  auto forms = vfs_quillmere::transport::https::parse_html_forms(page.body);
  ASSERT_EQ(forms.size(), 1u);
  fields sent_back;
  for (const auto& field : forms.front().fields) sent_back.emplace_back(field->name, field->value);
  auto owner = parse(c.post("session/login.json", sent_back));
  EXPECT_EQ(owner->get_value("UserName"), "owner@example.com");
  const std::string owner_session = owner->get_value("SessionID");

  // Account users, one in admin mode, and the company folder granted to it.
  auto staff = parse(c.post("session/login.json", {{"username", "staff@example.com"}, {"passwd", "spw"}}));
  EXPECT_EQ(get_response_int(*staff, "IsAccountUser"), 1);
  const std::string staff_session = staff->get_value("SessionID");
  EXPECT_EQ(get_response_int(*parse(c.get("accountusers/info.json/" + staff_session)), "AdminMode"), 1);
  auto temp = parse(c.post("session/login.json", {{"username", "temp@example.com"}, {"passwd", "tpw"}}));
  EXPECT_EQ(get_response_int(*parse(c.get("accountusers/info.json/" + temp->get_value("SessionID"))), "AdminMode"), 0);
  auto staff_root = parse(c.get("folder/list.json/" + staff_session + "/0"));
  ASSERT_EQ(staff_root->get_section("Folders")->get_sections().size(), 1u);
  EXPECT_EQ(staff_root->get_section("Folders")->get_sections().front()->get_value("Name"), "Shared");

  // The upload options the service chooses.
  auto created = parse(c.post("upload/create_file.json", {{"session_id", owner_session}, {"folder_id", "0"},
                                                          {"file_name", "a.txt"}}));
  EXPECT_TRUE(as_bool(*created, "RequireCompression"));
  EXPECT_TRUE(as_bool(*created, "RequireHash"));
  EXPECT_FALSE(as_bool(*created, "RequireHashOnly"));
  EXPECT_EQ(get_response_int(*created, "SpeedLimit"), 4096);
  EXPECT_EQ(created->get_value("PreferredServer"), "upload.example.com");

  // Notifications and the update check.
  auto notes = parse(c.get("users/notifications.json/" + owner_session));
  ASSERT_EQ(notes->get_section("Notification")->get_sections().size(), 1u);
  EXPECT_EQ(notes->get_section("Notification")->get_sections().front()->get_value("URL"), "https://example.com/get");
  std::string body;
  CURL* handle = curl_easy_init();
  const std::string url = address + "/qm_update.php?fnc=version&os=Win64";
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, 10L);
  EXPECT_EQ(curl_easy_perform(handle), CURLE_OK);
  curl_easy_cleanup(handle);
  EXPECT_EQ(body, "<Result><Version>1.8.0.0</Version></Result>");
  kill(p.pid(), SIGTERM);
  EXPECT_EQ(p.wait_exit(milliseconds(5000)), 0);
}

// An account user uploads into the company folder granted to it: the upload is its own, so its
// chunks and commit are taken; another account user cannot send chunks into it.
TEST(emulator_program, AnAccountUserUploadsIntoAGrantedFolder) {
  program p({"--user", "owner@example.com", "--password", "pw", "--account-user", "staff@example.com:spw",
             "--account-user", "temp@example.com:tpw", "--grant", "staff@example.com:Company/Shared"});
  const std::string address = p.first_line(milliseconds(5000));
  ASSERT_FALSE(address.empty());
  client c(address);
  const std::string staff =
      parse(c.post("session/login.json", {{"username", "staff@example.com"}, {"passwd", "spw"}}))->get_value("SessionID");
  const std::string temp =
      parse(c.post("session/login.json", {{"username", "temp@example.com"}, {"passwd", "tpw"}}))->get_value("SessionID");
  const std::string owner =
      parse(c.post("session/login.json", {{"username", "owner@example.com"}, {"passwd", "pw"}}))->get_value("SessionID");
  auto root = parse(c.get("folder/list.json/" + staff + "/0"));
  ASSERT_EQ(root->get_section("Folders")->get_sections().size(), 1u);
  const std::string granted = root->get_section("Folders")->get_sections().front()->get_value("FolderID");

  // Three chunks and the commit, then the content read back by the account user and listed for the owner.
  const std::string data = std::string(250000, 'g') + "granted";
  const std::string id = upload(c, staff, "report.bin", data, 100000, granted, granted);
  ASSERT_FALSE(id.empty());
  result back = c.get("download/file.json/" + id + "?session_id=" + staff + "&access_dir_id=" + granted);
  ASSERT_EQ(back.status, 200);
  EXPECT_TRUE(back.body == data);
  auto listing = parse(c.get("folder/list.json/" + owner + "/" + granted));
  ASSERT_EQ(listing->get_section("Files")->get_sections().size(), 1u);
  EXPECT_EQ(listing->get_section("Files")->get_sections().front()->get_value("Name"), "report.bin");
  EXPECT_EQ(get_response_int64(*listing->get_section("Files")->get_sections().front(), "Size"),
            static_cast<std::int64_t>(data.size()));

  // An upload opened by one account user takes no chunk from another.
  auto created = parse(c.post("upload/create_file.json", {{"session_id", staff}, {"folder_id", granted},
                                                          {"file_name", "other.bin"}, {"access_dir_id", granted}}));
  const std::string bytes = "foreign";
  result foreign = c.post_form("upload/upload_file_chunk.json",
                               {{"session_id", temp}, {"temp_location", created->get_value("TempLocation")},
                                {"chunk_offset", "0"}, {"chunk_size", std::to_string(bytes.size())},
                                {"access_dir_id", granted}},
                               &bytes);
  EXPECT_EQ(foreign.status, 404);
  EXPECT_NE(foreign.body.find("Upload not found"), std::string::npos) << foreign.body;
  kill(p.pid(), SIGTERM);
  EXPECT_EQ(p.wait_exit(milliseconds(5000)), 0);
}

// A password given in a file never shows in the process list; a file without one is refused.
TEST(emulator_program, ReadsThePasswordFromAFile) {
  char folder[] = "/tmp/qm-emulator-password-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/password";
  std::ofstream(file) << "from file\r\nsecond line\n";
  {
    program p({"--user", "file@example.com", "--password-file", file});
    const std::string address = p.first_line(milliseconds(5000));
    ASSERT_EQ(address.rfind("http://127.0.0.1:", 0), 0u) << address;
    client c(address);
    EXPECT_EQ(c.post("session/login.json", {{"username", "file@example.com"}, {"passwd", "from file"}}).status, 200);
    EXPECT_EQ(c.post("session/login.json", {{"username", "file@example.com"}, {"passwd", "second line"}}).status, 401);
    kill(p.pid(), SIGTERM);
    EXPECT_EQ(p.wait_exit(milliseconds(5000)), 0);
  }
  std::ofstream(file, std::ios::trunc) << "\n";
  for (const std::string& given : {file, std::string(folder) + "/missing"}) {
    program p({"--password-file", given});
    EXPECT_EQ(p.wait_exit(milliseconds(5000)), 2) << given;
  }
  std::filesystem::remove_all(folder);
}

TEST(emulator_program, RefusesUnknownArguments) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--port"}, {"--account-user", "nopassword"}, {"--notification", "x|t|t|u"},
        {"--speed-limit", "fast"}, {"--grant", "onlyname"}}) {
    program p(args);
    ASSERT_GT(p.pid(), 0);
    EXPECT_EQ(p.wait_exit(milliseconds(5000)), 2) << args.front();
  }
}

}  // namespace
}  // namespace qm_testing::wire
