// The cloud provider through the client library's exports, as another program uses it: sign in,
// walk and create paths, upload, list and restore versions, copy and move, trash and restore, and
// sign out, with names in several scripts at every step, against the emulator.
#include "client/tests/algorithm_test_support.h"
#include "client/cloud/tests/file_content.h"
#include "client/transport/https_client.h"
#include "client/transport/tests/transport_sandbox.h"
#include "client/vfs/algorithms/file_versions.h"
#include "client/vfs/entry_points.h"
#include "client/vfs/exceptions.h"
#include "testing/cloud_emulator/cloud_emulator.h"
#include "utils/filesystem/filesystem.h"
#include "utils/text_conversion.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using qm_file_content::read_all;
using qm_file_content::upload;

std::string utf8(const std::wstring& text) { return utils::wstring_to_utf8(text); }

// "Ärger/日本語" and the names below it, as the service keeps them (UTF-8) and as callers hold them.
const std::wstring top_name = L"\xC4rger";
const std::wstring middle_name = L"\x65e5\x672c\x8a9e";
const std::wstring reports_name = L"\x041e\x0442\x0447\x0451\x0442\x044b";  // "Отчёты"
const std::wstring archive_name = L"Archiv \x00fc\x00f1\x00ee";               // "Archiv üñî"
const std::wstring file_name = L"Bericht \x00fc\x0062\x0065r 2026 \x2014 \x65e5\x672c.txt";

std::vector<std::wstring> names(const vfs::item_list& items) {
  std::vector<std::wstring> result;
  for (const auto& i : items) result.push_back(i->get_name().get());
  return result;
}

boost::shared_ptr<vfs::file> file_in(const boost::shared_ptr<vfs::directory>& folder, const std::wstring& name) {
  auto found = boost::dynamic_pointer_cast<vfs::file>(folder->get_item(name, true));
  EXPECT_TRUE(found) << utf8(name);
  return found;
}

class CloudEndToEnd : public ::testing::Test {
 protected:
  CloudEndToEnd() {
    qm_transport_test::sandbox();
    ::setenv("QUILLMERE_USER_HIVE", (qm_transport_test::sandbox() + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_MACHINE_HIVE", (qm_transport_test::sandbox() + "/machine.db3").c_str(), 1);
    // The product's temp root exists once the client has run; the user's temp folder goes below it.
    utils::filesystem::create_directories(vfs::get_temp_directory().get());
    qm_testing::account_settings account;
    account.user_name = user;
    account.password = password;
    emulator.add_account(account);
    emulator.start();
    connection.ApiAddress = emulator.base_address();
    vfs_quillmere::transport::https::set_retry_sleeper([](int) {});
  }
  ~CloudEndToEnd() override {
    if (cloud->logged_in()) cloud->logoff();
    vfs_quillmere::transport::https::set_retry_sleeper(nullptr);
    vfs_quillmere::transport::https::reset_https_client();
  }

  // A folder by its absolute path, through the export that picks the provider by path.
  boost::shared_ptr<vfs::directory> folder(const std::wstring& path) { return vfs::get_directory(win::path(path), false); }

  // The service's own view: the item at a "/"-separated path of UTF-8 names.
  std::optional<qm_testing::item_info> on_service(const std::vector<std::wstring>& path) const {
    std::string joined;
    for (const auto& element : path) joined += (joined.empty() ? "" : "/") + utf8(element);
    return emulator.find(user, joined);
  }

  qm_transport_test::session_holder_scope holder;
  qm_testing::cloud_emulator emulator;
  const std::string user = "j\xC3\xBCrgen@example.com";  // "jürgen@example.com"
  const std::string password = "p\xC3\xA4sswort";
  vfs::proxy_settings proxy;
  vfs::connection_settings connection;
  boost::shared_ptr<vfs::client> cloud = vfs::quillmere();
};

TEST_F(CloudEndToEnd, AUserWorksThroughTheWholeRoad) {
  // Sign in.
  ASSERT_FALSE(cloud->logged_in());
  cloud->login(user, password, proxy, connection, boost::shared_ptr<vfs::login_callback>());
  ASSERT_TRUE(cloud->logged_in());

  // Create folders and walk to them.
  const std::wstring reports_path = L"/" + top_name + L"/" + middle_name + L"/" + reports_name;
  EXPECT_TRUE(vfs::create_directories_recursive(win::path(reports_path)));
  EXPECT_TRUE(cloud->create_directories(win::path(L"/" + top_name + L"/" + archive_name + L"/")));
  ASSERT_TRUE(on_service({top_name, middle_name, reports_name}));
  ASSERT_TRUE(on_service({top_name, archive_name}));
  auto reports = folder(reports_path);
  ASSERT_TRUE(reports);
  EXPECT_EQ(reports->get_name().get(), reports_name);
  EXPECT_EQ(names(*folder(L"/" + top_name)->get_items()), (std::vector<std::wstring>{middle_name, archive_name}));
  EXPECT_THROW(folder(L"/" + top_name + L"/missing"), vfs::item_not_found_exception);

  // Upload a file and two more versions of it.
  auto created = reports->open_file(file_name, vfs::file::modeWrite | vfs::file::modeTruncate, 11, std::string());
  ASSERT_EQ(created->write("first draft", 11), 11);
  created->close(1700000100, false);
  auto report = file_in(reports, file_name);
  upload(*report, "second draft", 1700000200);
  upload(*report, "final text", 1700000300);
  report = file_in(reports, file_name);
  EXPECT_EQ(report->get_name().get(), file_name);
  EXPECT_EQ(read_all(*report), "final text");
  ASSERT_TRUE(on_service({top_name, middle_name, reports_name, file_name}));

  // List its versions: newest first, each under the file's name.
  auto versions = report->get_versions();
  ASSERT_EQ(versions->size(), 3u);
  std::vector<std::string> numbers;
  for (const auto& v : *versions) {
    numbers.push_back(v.Version);
    EXPECT_EQ(utils::utf8_to_wstring(v.Name), file_name);
  }
  EXPECT_EQ(numbers, (std::vector<std::string>{"3", "2", "1"}));
  const auto oldest = versions->back();
  auto old_version = report->get_version_file(oldest);
  EXPECT_EQ(old_version->get_name().get(), file_name);
  EXPECT_EQ(old_version->get_id(false).get(), oldest.ID);
  EXPECT_EQ(read_all(*old_version), "first draft");

  // Restore the oldest version: it takes the file's place.
  old_version->copy(reports, true, 0);
  report = file_in(reports, file_name);
  EXPECT_EQ(read_all(*report), "first draft");
  EXPECT_EQ(report->get_size(), 11);
  EXPECT_EQ(names(*reports->get_items()), (std::vector<std::wstring>{file_name}));
  // The restored content is the newest version now; earlier ones stay listed.
  auto after = report->get_versions();
  ASSERT_GE(after->size(), 2u);
  EXPECT_EQ(after->front().Size, 11);
  EXPECT_GT(std::atoi(after->front().Version.c_str()), 3);
  // An earlier version can also be written into another folder through the exported algorithm.
  const auto earlier = *std::next(after->begin());
  const std::string earlier_content = read_all(*report->get_version_file(earlier));
  EXPECT_EQ(static_cast<std::int64_t>(earlier_content.size()), earlier.Size);
  auto archive = folder(L"/" + top_name + L"/" + archive_name);
  auto controller = boost::make_shared<algorithm_test::recording_controller>();
  vfs::copy_file_version(report, earlier, archive, controller);
  EXPECT_EQ(read_all(*file_in(archive, file_name)), earlier_content);
  archive->delete_item(file_name, false);

  // Copy into another folder, then move the copy back under the middle folder.
  auto copied = report->copy(archive, false, 0);
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->get_name().get(), file_name);
  ASSERT_TRUE(on_service({top_name, archive_name, file_name}));
  auto middle = folder(L"/" + top_name + L"/" + middle_name);
  auto moved = file_in(archive, file_name)->move(middle, false);
  EXPECT_EQ(moved->get_name().get(), file_name);
  EXPECT_FALSE(on_service({top_name, archive_name, file_name}));
  ASSERT_TRUE(on_service({top_name, middle_name, file_name}));
  EXPECT_EQ(read_all(*file_in(middle, file_name)), "first draft");
  // A folder moves across too, with what is in it, and is copied back.
  auto reports_moved = reports->move(archive);
  EXPECT_EQ(reports_moved->get_name().get(), reports_name);
  ASSERT_TRUE(on_service({top_name, archive_name, reports_name, file_name}));
  auto reports_copy = folder(L"/" + top_name + L"/" + archive_name + L"/" + reports_name)->copy(middle, true);
  EXPECT_EQ(reports_copy->get_name().get(), reports_name);
  ASSERT_TRUE(on_service({top_name, middle_name, reports_name, file_name}));
  EXPECT_EQ(read_all(*file_in(folder(L"/" + top_name + L"/" + middle_name + L"/" + reports_name), file_name)),
            "first draft");

  // Trash the file and the folder, find them in the trash and restore them.
  middle = folder(L"/" + top_name + L"/" + middle_name);
  middle->delete_item(file_name, true);
  archive = folder(L"/" + top_name + L"/" + archive_name);
  archive->delete_item(reports_name, true);
  EXPECT_FALSE(on_service({top_name, middle_name, file_name}));
  EXPECT_FALSE(on_service({top_name, archive_name, reports_name}));
  auto trash = boost::dynamic_pointer_cast<vfs::directory>(cloud->get_root_directory()->get_item(L"Trash", false));
  ASSERT_TRUE(trash);
  auto trashed = names(*trash->get_items());
  std::sort(trashed.begin(), trashed.end());
  std::vector<std::wstring> expected_trash{reports_name, file_name};
  std::sort(expected_trash.begin(), expected_trash.end());
  EXPECT_EQ(trashed, expected_trash);
  for (const auto& name : {file_name, reports_name}) trash->get_item(name, false)->restore();
  ASSERT_TRUE(on_service({top_name, middle_name, file_name}));
  ASSERT_TRUE(on_service({top_name, archive_name, reports_name, file_name}));
  EXPECT_TRUE(trash->get_items()->empty());
  EXPECT_EQ(read_all(*file_in(folder(L"/" + top_name + L"/" + middle_name), file_name)), "first draft");

  // Sign out: the session is gone for every operation that needs one.
  cloud->logoff();
  EXPECT_FALSE(cloud->logged_in());
  EXPECT_THROW(cloud->get_root_directory(), vfs::session_not_started_exception);
  EXPECT_THROW(folder(L"/" + top_name), vfs::session_not_started_exception);
}

}  // namespace
