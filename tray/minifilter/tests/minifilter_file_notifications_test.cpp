// Cleanups, renames and directory queries end to end: the scripted driver, applications as real
// processes, the emulator's tree and the engine's real Save As task.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/core/text.h"
#include "tray/minifilter/tests/requesting_apps.h"

namespace {

using qm_minifilter_test::driver_message_of;
using qm_minifilter_test::requesting_app;
using bytes = std::vector<std::uint8_t>;

// Sends cleanup, rename and directory messages from the driver and checks their effect on the Save
// As block, the cloud tree and the local folder. The fixture's cleanup, rename and list each fill
// one message and return the raw reply, which in these tests is the same nine zero bytes whether
// or not anything was done. The outcome is therefore read from blocked, cloud_names and
// local_files. Blocks are set directly on the Save As task, and the application's program name
// decides whether a rename or a listing has any effect beyond lifting a block.
const bytes empty_reply(9, 0);

// Whole seconds, or -1 when the file is not there.
std::int64_t modified(const std::string& host) {
  struct stat st {};
  return ::stat(host.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtime) : -1;
}

class FileNotifications : public qm_minifilter_test::StartedClient {
 protected:
  bytes cleanup(const std::wstring& relative, std::uint8_t delete_on_close, std::uint8_t tracked) {
    QMMINIFILTER_FILE_NOTIFICATION n;
    EXPECT_TRUE(QMMinifilterFillFileNotification(n, QMMINIFILTER_NOTIFY_POST_CLEANUP, 1, 1,
                                                 win::wide_to_utf16(device(relative)), delete_on_close, tracked));
    // Passes the size recorded in the notification, where the rename and directory messages are
    // sent without one.
    return driver_->send(driver_message_of(QMMINIFILTER_NOTIFY_POST_CLEANUP, n, n.Size));
  }
  bytes rename(const requesting_app& app, const std::wstring& from, const std::wstring& to, std::uint8_t replace) {
    QMMINIFILTER_RENAME_INFORMATION r;
    EXPECT_TRUE(QMMinifilterFillRenameInformation(r, app.thread, app.pid, win::wide_to_utf16(device(from)),
                                                  win::wide_to_utf16(device(to)), replace, 1));
    return driver_->send(driver_message_of(QMMINIFILTER_NOTIFY_POST_SET_INFORMATION, r));
  }
  // The folder becomes a device path but the pattern goes out as it is; an empty folder name means
  // the top folder.
  bytes list(const requesting_app& app, const std::wstring& folder, const std::wstring& pattern) {
    QMMINIFILTER_DIRECTORY_CONTROL d;
    EXPECT_TRUE(QMMinifilterFillDirectoryControl(d, app.thread, app.pid, win::wide_to_utf16(device(folder)),
                                                 win::wide_to_utf16(pattern)));
    return driver_->send(driver_message_of(QMMINIFILTER_NOTIFY_PRE_DIRECTORY_CONTROL, d));
  }
  void block(const std::wstring& relative) {
    ASSERT_EQ(save_as_->BlockFile((temp_ + L"\\" + relative).c_str(), 120), S_OK);
    // Makes sure that the block exists, so that a later check for its absence shows it was lifted
    // and not that it was never set.
    ASSERT_TRUE(blocked(relative));
  }
  // Sorted, so that the expected lists do not depend on the order in which the emulator returns
  // the children. The default id is the top folder.
  std::vector<std::string> cloud_names(const std::string& folder_id = "0") {
    std::vector<std::string> names;
    for (const auto& item : emulator_.children(user_, folder_id)) names.push_back(item.name);
    std::sort(names.begin(), names.end());
    return names;
  }
  // What the folder holds on this computer, sub-folders and all.
  std::vector<std::string> local_files(const std::string& host_folder) {
    std::vector<std::string> names;
    // The recursive iterator throws on a missing folder; here that simply means no files.
    if (!std::filesystem::exists(host_folder)) return names;
    // Folders are listed along with files, by paths relative to the starting folder.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(host_folder))
      names.push_back(std::filesystem::relative(entry.path(), host_folder).string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(FileNotifications, ACleanupLiftsTheBlockOnlyWithBothFlags) {
  block(L"Draft.docx");
  EXPECT_EQ(cleanup(L"Draft.docx", 0, 1), empty_reply);
  EXPECT_TRUE(blocked(L"Draft.docx")) << "delete-on-close byte 0: the block stays";
  EXPECT_EQ(cleanup(L"Draft.docx", 1, 0), empty_reply);
  EXPECT_TRUE(blocked(L"Draft.docx"));
  // Comes last because it ends the block; the two calls before it each leave one flag at 0.
  EXPECT_EQ(cleanup(L"Draft.docx", 1, 1), empty_reply);
  EXPECT_FALSE(blocked(L"Draft.docx"));
}

TEST_F(FileNotifications, ARenameByAnotherApplicationLiftsOnlyTheBlock) {
  emulator_.add_file(user_, "0", "Old.txt", "x");
  block(L"Old.txt");
  requesting_app editor(folder_, "notepad.exe");
  // The replace byte is 1, as in the renames that do reach the cloud below, so it is the
  // application that keeps the cloud name unchanged.
  EXPECT_EQ(rename(editor, L"Old.txt", L"New.txt", 1), empty_reply);
  EXPECT_FALSE(blocked(L"Old.txt"));
  EXPECT_EQ(cloud_names(), (std::vector<std::string>{"Old.txt"}));
}

TEST_F(FileNotifications, TheModellingApplicationsRenameReachesTheCloudUnlessItWouldReplace) {
  emulator_.add_file(user_, "0", "Model.rvt", "model");
  emulator_.add_file(user_, "0", "Taken.rvt", "other");
  requesting_app revit(folder_, "Revit.exe");
  block(L"Model.rvt");
  // The target name is already taken in the cloud, and both files have to be there afterwards
  // under their own names.
  EXPECT_EQ(rename(revit, L"Model.rvt", L"Taken.rvt", 0), empty_reply);
  EXPECT_EQ(cloud_names(), (std::vector<std::string>{"Model.rvt", "Taken.rvt"})) << "replace 0: untouched";
  EXPECT_FALSE(blocked(L"Model.rvt")) << "the block goes all the same";

  EXPECT_EQ(rename(revit, L"Model.rvt", L"Model 2.rvt", 1), empty_reply);
  EXPECT_EQ(cloud_names(), (std::vector<std::string>{"Model 2.rvt", "Taken.rvt"}));
  // The content shows that the existing file was renamed and not replaced by a new one.
  EXPECT_EQ(emulator_.content(user_, emulator_.find(user_, "Model 2.rvt")->id).value_or(""), "model");

  // Only the last elements count: a move into a folder renames the file where it is.
  const std::string sub = emulator_.add_folder(user_, "0", "Sub");
  EXPECT_EQ(rename(revit, L"Model 2.rvt", L"Sub\\Model 3.rvt", 1), empty_reply);
  EXPECT_EQ(cloud_names(), (std::vector<std::string>{"Model 3.rvt", "Sub", "Taken.rvt"}));
  EXPECT_TRUE(cloud_names(sub).empty());
}

TEST_F(FileNotifications, TheMailApplicationsListingMakesEmptyFilesForMissingMatches) {
  const std::string mail = emulator_.add_folder(user_, "0", "Mail");
  // Files take the emulator's time when they are added, so one.msg gets 1700000100 and the later
  // ones 1700000200.
  emulator_.set_time(1700000100);
  emulator_.add_file(user_, mail, "one.msg", "1");
  emulator_.set_time(1700000200);
  emulator_.add_file(user_, mail, "two.msg", "22");
  emulator_.add_file(user_, mail, "three.msg", "333");
  emulator_.add_file(user_, mail, "notes.txt", "4444");
  std::filesystem::create_directories(host(L"Mail"));
  // Differs from the cloud's "333", so an overwrite would show in the content.
  std::ofstream(host(L"Mail\\three.msg")) << "local";
  requesting_app outlook(folder_, "OUTLOOK.EXE");
  // In Windows file name patterns < is a form of * that runs up to the last dot, so the three .msg
  // names match and notes.txt does not.
  EXPECT_EQ(list(outlook, L"Mail", L"<.msg"), empty_reply);
  EXPECT_EQ(local_files(host(L"Mail")), (std::vector<std::string>{"one.msg", "three.msg", "two.msg"}));
  // The cloud files hold 1 and 2 bytes; a size of 0 shows that only the name and the time were
  // brought over.
  EXPECT_EQ(std::filesystem::file_size(host(L"Mail\\one.msg")), 0u);
  EXPECT_EQ(std::filesystem::file_size(host(L"Mail\\two.msg")), 0u);
  EXPECT_EQ(modified(host(L"Mail\\one.msg")), 1700000100);
  EXPECT_EQ(modified(host(L"Mail\\two.msg")), 1700000200);
  std::ifstream kept(host(L"Mail\\three.msg"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "local");
}

TEST_F(FileNotifications, CloudNamesThatWouldLeaveTheFolderAreSkipped) {
  // Four names that would not land directly in the folder: the parent itself, a path through it, a
  // slash that makes a sub-folder and a drive prefix. The plain name shows that the listing still
  // goes on past them.
  emulator_.add_file(user_, "0", "..", "dots");
  emulator_.add_file(user_, "0", "..\\escaped.rvt", "back");
  emulator_.add_file(user_, "0", "a/b.rvt", "slash");
  emulator_.add_file(user_, "0", "C:x.rvt", "drive");
  emulator_.add_file(user_, "0", "plain.rvt", "fine");
  // Taken before the listing, over the whole session folder, so that a file created beside the
  // target would show up as a difference.
  const auto outside = local_files(win::host_path(win::path(session_temp_)));
  // Written in lower case, unlike "Revit.exe" above; the program has to be recognised either way.
  requesting_app revit(folder_, "revit.exe");
  EXPECT_EQ(list(revit, L"", L"*"), empty_reply);
  EXPECT_EQ(local_files(host(L"")), (std::vector<std::string>{"plain.rvt"}));
  auto after = local_files(win::host_path(win::path(session_temp_)));
  // The one expected new file lies inside the session folder too, under sa, so it is taken out
  // before the comparison.
  after.erase(std::remove(after.begin(), after.end(), "sa/plain.rvt"), after.end());
  EXPECT_EQ(after, outside) << "nothing made beside the folder";
}

TEST_F(FileNotifications, AnotherApplicationsListingCreatesNothing) {
  emulator_.add_file(user_, "0", "a.msg", "1");
  requesting_app editor(folder_, "notepad.exe");
  EXPECT_EQ(list(editor, L"", L"*"), empty_reply);
  requesting_app word(folder_, "WINWORD.EXE", "comdlg32.dll");
  // The pattern matches a.msg, so an empty folder afterwards is due to the application and not to
  // a lack of matches.
  EXPECT_EQ(list(word, L"", L"*.msg"), empty_reply);
  EXPECT_TRUE(local_files(host(L"")).empty());
}

}  // namespace
