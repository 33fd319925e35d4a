// The end of a run: which notification the tray controller gets for the run's counters, and the
// shell notifications (with their ID lists) for the cloud folders the run changed.
#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/shell/notify/change_notify.h"
#include "platform/shell/shell_item.h"
#include "tray/app/tests/scripted_sync_manager.h"
#include "tray/app/tray_module.h"
#include "tray/syncui/callback/sync_manager_callback.h"
#include "tray/syncui/callback/tests/recording_controller.h"
#include "utils/settings/settings_groups.h"
#include "utils/settings/tests/settings_test_support.h"

namespace {

// Hands made-up counters to OnSyncSessionFinished and compares the two results: the lines the
// recording controller collects and the change notifications the shell layer records. The fixture
// registers a namespace so that cloud paths can be parsed, puts the controller in the tray module
// and initialises the callback over a scripted manager. The table tests change the shared task or
// its settings between rows and empty the record first, because both records grow from call to
// call. The last test calls NotifyShellPathChanged directly.
constexpr CLSID k_cloud_class = win::guid_from_text("5FA947B5-650A-4374-8A9A-5EFA4F126834");
// The parsing name of the drive is the CLSID of This PC followed by the drive's own;
// shell_notifications shortens this prefix to <drive>.
constexpr wchar_t kRoot[] = L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{5FA947B5-650A-4374-8A9A-5EFA4F126834}";

class SessionNotifications : public qm_test::SettingsTest {
 protected:
  CQuillmere_TrayModule module;
  ATL::CComObject<CRecordingController>* controller = nullptr;
  ATL::CComPtr<ISyncManagerCallback> sink;
  tray_test::sync_manager manager;
  std::unique_ptr<tray_test::task> task;

  void SetUp() override {
    qm_test::SettingsTest::SetUp();
    win::shell::reset_change_notifications();
    // Every path below the cloud drive is an item of its namespace.
    win::shell::register_namespace(k_cloud_class, [](const std::wstring& rest, win::shell::namespace_item& out) {
      // Without a backslash find_last_of gives npos, and npos + 1 wraps to 0, so "Docs" stays
      // whole, while "Backups\a\b" gives "b".
      const std::size_t cut = rest.find_last_of(L'\\');
      out = {rest.empty() ? L"Quillmere" : rest.substr(cut + 1), SFGAO_FOLDER};
      return S_OK;
    });
    ATL::CComObject<CRecordingController>::CreateInstance(&controller);
    // CreateInstance leaves the reference count at zero; this assignment takes the reference that
    // keeps the controller alive, and the plain pointer is good until TearDown releases it.
    module.m_spTrayController = controller;
    ATL::CComObject<CSyncManagerCallbackImpl>* made = nullptr;
    ASSERT_EQ(ATL::CComObject<CSyncManagerCallbackImpl>::CreateInstance(&made), S_OK);
    // The reference is taken before Initialize, so that a passing AddRef and Release in there
    // can't bring the count back to zero and destroy the object.
    sink = made;
    ASSERT_EQ(made->Initialize(&manager), S_OK);
    task = std::make_unique<tray_test::task>(L"{A}", syncManagerBindingType_backup);
    task->source = L"C:\\Data";
    task->destination = L"Quillmere\\Backups";
    // Name, type and last result are the three parts of the title: "Backup", "Photos" and
    // "succeeded" become "Backup 'Photos' succeeded".
    task->details[syncManagerBindingDetails_name] = {S_OK, L"Photos"};
    task->details[syncManagerBindingDetails_type] = {S_OK, L"Backup"};
    task->details[syncManagerBindingDetails_last_result] = {S_OK, L"succeeded"};
    ModuleSettings().Sync.Notifications.SetValue(1);
  }
  void TearDown() override {
    // Members are destroyed in reverse order, which would take the manager away before the sink;
    // releasing the callback here ends its use of the manager first.
    sink.Release();
    module.m_spTrayController.Release();
    win::shell::register_namespace(k_cloud_class, nullptr);
    qm_test::SettingsTest::TearDown();
  }

  // The shell notifications sent, as "UPDATEDIR <parsing name>" or "UPDATEITEM <parsing name>".
  static std::vector<std::wstring> shell_notifications() {
    std::vector<std::wstring> lines;
    for (const auto& n : win::shell::recorded_change_notifications()) {
      // The flags are checked here for all notifications, so the tables need to give just the
      // event and the name.
      EXPECT_EQ(n.flags, 0x3000u);
      // An event of another kind becomes "? ", which matches no expected line and so fails the
      // comparison.
      const std::wstring kind = n.event == SHCNE_UPDATEDIR ? L"UPDATEDIR " : n.event == SHCNE_UPDATEITEM ? L"UPDATEITEM " : L"? ";
      std::wstring name = n.name1;
      if (name.compare(0, std::wcslen(kRoot), kRoot) == 0) name = L"<drive>" + name.substr(std::wcslen(kRoot));
      lines.push_back(kind + name);
    }
    return lines;
  }
};

// Counters without a parameter, such as created_remote_dirs, stay zero through the braces; a test
// that needs them sets them afterwards.
SYNC_SESSION_STATS Stats(ULONGLONG up, ULONGLONG down, ULONGLONG local_removed, ULONGLONG remote_removed, ULONGLONG failed,
                         ULONGLONG errors, const wchar_t* last) {
  SYNC_SESSION_STATS stats{};
  stats.uploaded_items = up;
  stats.downloaded_items = down;
  stats.removed_local_items = local_removed;
  stats.removed_remote_items = remote_removed;
  stats.failed_items = failed;
  stats.other_errors = errors;
  // The field is a non-const pointer, but the tests pass literals: the counters don't own the
  // text, and nobody may write to it or free it.
  stats.last_item = const_cast<LPWSTR>(last);
  return stats;
}

struct notification_case {
  const char* name;
  SYNC_SESSION_STATS stats;
  std::vector<std::wstring> notifications;
};

TEST_F(SessionNotifications, TheRunsCountersChooseTheNotification) {
  const std::wstring title = L"Backup 'Photos' succeeded | ";
  // One changed item is named by the last element of its path, so "a\b\report.txt" becomes
  // 'report.txt'; several are counted by kind, with singular or plural wording. One failed item or
  // errors alone give no notification, while two failed items give the title with an empty text,
  // which is why the expected line is the bare prefix.
  const std::vector<notification_case> cases = {
      {"one upload with two errors", Stats(1, 0, 0, 0, 0, 2, L"a\\b\\report.txt"),
       {title + L"'report.txt' uploaded\nTotal errors: 2"}},
      {"one download", Stats(0, 1, 0, 0, 0, 0, L"x.doc"), {title + L"'x.doc' downloaded"}},
      {"one local removal with a failed item counted apart", Stats(0, 0, 1, 0, 0, 0, L"a\\old.txt"),
       {title + L"'old.txt' removed from local drive"}},
      {"one remote removal", Stats(0, 0, 0, 1, 0, 0, L"a\\gone.txt"), {title + L"'gone.txt' removed from Quillmere"}},
      {"3 uploads and 1 local removal", Stats(3, 0, 1, 0, 0, 0, L"a.txt"),
       {title + L"3 items uploaded, 1 local item removed"}},
      {"every kind", Stats(2, 1, 2, 1, 0, 0, L"a.txt"),
       {title + L"2 items uploaded, 1 item downloaded, 2 local items removed, 1 remote item removed"}},
      {"one failed item alone", Stats(0, 0, 0, 0, 1, 0, L"a.txt"), {}},
      {"two failed items", Stats(0, 0, 0, 0, 2, 0, L"a.txt"), {title}},
      {"nothing", Stats(0, 0, 0, 0, 0, 3, L""), {}},
  };
  for (const auto& c : cases) {
    controller->added.clear();
    // The method takes a non-const pointer and the cases are const, so it gets a copy.
    SYNC_SESSION_STATS stats = c.stats;
    EXPECT_EQ(sink->OnSyncSessionFinished(task.get(), &stats), S_OK);
    EXPECT_EQ(controller->notifications(), c.notifications) << c.name;
  }
  EXPECT_EQ(task->refs(), 0u);
}

TEST_F(SessionNotifications, TitlesCutLongNamesAndNameTheSaveAsTaskApart) {
  // The name has 40 characters; the title keeps the first 32 and adds three dots.
  task->details[syncManagerBindingDetails_name] = {S_OK, L"0123456789012345678901234567890123456789"};
  SYNC_SESSION_STATS stats = Stats(0, 1, 0, 0, 0, 0, L"x.doc");
  sink->OnSyncSessionFinished(task.get(), &stats);
  // This task gets neither a name nor a type detail, so its title can come just from its binding
  // type and the last result.
  tray_test::task save_as(L"{S}", syncManagerBindingType_save_as);
  save_as.details[syncManagerBindingDetails_last_result] = {S_OK, L"finished"};
  sink->OnSyncSessionFinished(&save_as, &stats);
  EXPECT_EQ(controller->notifications(),
            (std::vector<std::wstring>{L"Backup '01234567890123456789012345678901...' succeeded | 'x.doc' downloaded",
                                       L"Saved files upload finished | 'x.doc' downloaded"}));
}

TEST_F(SessionNotifications, ADriveNameWithFormatCharactersIsShownAsItStands) {
  // The default value of this per-user key replaces the drive's display name in the text.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER,
                            L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\CLSID\\"
                            L"{5FA947B5-650A-4374-8A9A-5EFA4F126834}",
                            0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::wstring name = L"Drive %s%n";
  // REG_SZ data is measured in bytes with its terminating null: 10 characters and the null make 11
  // units, 22 bytes with the 2-byte wchar_t of Windows.
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                 static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  // With %s in the item and %s%n in the drive name, a text used as a format string would read
  // arguments that don't exist; both must come out literally.
  SYNC_SESSION_STATS stats = Stats(0, 0, 0, 1, 0, 0, L"a\\gone%s.txt");
  EXPECT_EQ(sink->OnSyncSessionFinished(task.get(), &stats), S_OK);
  EXPECT_EQ(controller->notifications(),
            std::vector<std::wstring>{L"Backup 'Photos' succeeded | 'gone%s.txt' removed from Drive %s%n"});
}

struct refresh_case {
  const char* name;
  int direction;
  const wchar_t* cloud;  // the destination, or the source from the cloud
  SYNC_SESSION_STATS stats;
  bool notifications_on;
  std::vector<std::wstring> shell;
};

TEST_F(SessionNotifications, TheShellHearsOfTheCloudFoldersTheRunChanged) {
  SYNC_SESSION_STATS created = Stats(0, 0, 0, 0, 0, 0, L"Sub\\New");
  created.created_remote_dirs = 1;
  // The expected order is the task's cloud folder, then the item's parent if that is another
  // folder, then the item. For "a\b\report.txt" under Backups that makes three notifications, for
  // "report.txt" two. A download, an empty last item or a drive name in the wrong case gives none.
  const std::vector<refresh_case> cases = {
      {"an upload in a subfolder", syncManagerBindingDirection_to_quillmere, L"Quillmere\\Backups",
       Stats(1, 0, 0, 0, 0, 0, L"a\\b\\report.txt"), true,
       {L"UPDATEDIR <drive>\\Backups", L"UPDATEDIR <drive>\\Backups\\a\\b", L"UPDATEITEM <drive>\\Backups\\a\\b\\report.txt"}},
      {"an upload at the top, notifications off", syncManagerBindingDirection_to_quillmere, L"Quillmere\\Backups",
       Stats(1, 0, 0, 0, 0, 0, L"report.txt"), false,
       {L"UPDATEDIR <drive>\\Backups", L"UPDATEITEM <drive>\\Backups\\report.txt"}},
      {"a remote removal of a task from the cloud", syncManagerBindingDirection_from_quillmere, L"Quillmere\\Docs",
       Stats(0, 0, 0, 1, 0, 0, L"x.txt"), true, {L"UPDATEDIR <drive>\\Docs", L"UPDATEITEM <drive>\\Docs\\x.txt"}},
      {"a folder created on the cloud", syncManagerBindingDirection_to_quillmere, L"Quillmere\\Backups", created, true,
       {L"UPDATEDIR <drive>\\Backups", L"UPDATEDIR <drive>\\Backups\\Sub", L"UPDATEITEM <drive>\\Backups\\Sub\\New"}},
      {"a download only", syncManagerBindingDirection_from_quillmere, L"Quillmere\\Docs", Stats(0, 1, 0, 0, 0, 0, L"x.txt"),
       true, {}},
      {"no last item", syncManagerBindingDirection_to_quillmere, L"Quillmere\\Backups", Stats(2, 0, 0, 0, 0, 0, L""), true,
       {}},
      {"a prefix differing in case", syncManagerBindingDirection_to_quillmere, L"quillmere\\Backups",
       Stats(1, 0, 0, 0, 0, 0, L"report.txt"), true, {}},

  };
  for (const auto& c : cases) {
    win::shell::reset_change_notifications();
    ModuleSettings().Sync.Notifications.SetValue(c.notifications_on ? 1 : 0);
    // The direction decides which side is the cloud path. The other field keeps its earlier value,
    // so in the third row the destination still says Quillmere\Backups, and the expected lines
    // show that just the source, Quillmere\Docs, is used.
    task->direction = c.direction;
    (c.direction == syncManagerBindingDirection_from_quillmere ? task->source : task->destination) = c.cloud;
    SYNC_SESSION_STATS stats = c.stats;
    EXPECT_EQ(sink->OnSyncSessionFinished(task.get(), &stats), S_OK);
    EXPECT_EQ(shell_notifications(), c.shell) << c.name;
  }
}

// A path of the cloud namespace starts with the drive's name as a whole element: a folder whose
// name only begins with it is outside, and gets no notification.
TEST_F(SessionNotifications, OnlyPathsBelowTheDrivesNameAsAWholeElementAreNotified) {
  const struct {
    const wchar_t* path;
    HRESULT result;
    const wchar_t* notified;  // null for none
  } rows[] = {
      {L"Quillmere", S_OK, L"UPDATEDIR <drive>"},
      {L"Quillmere\\Docs", S_OK, L"UPDATEDIR <drive>\\Docs"},
      {L"Quillmere2\\Docs", E_FAIL, nullptr},
      {L"QuillmereDocs", E_FAIL, nullptr},
      {L"Quillmere.old\\Docs", E_FAIL, nullptr},
      {L"quillmere\\Docs", E_FAIL, nullptr},
      {L"Quill", E_FAIL, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(r.path)));
    win::shell::reset_change_notifications();
    EXPECT_EQ(NotifyShellPathChanged(SHCNE_UPDATEDIR, r.path), r.result);
    // A refused path must leave the record empty as well as return E_FAIL.
    EXPECT_EQ(shell_notifications(), r.notified ? std::vector<std::wstring>{r.notified} : std::vector<std::wstring>{});
  }
}

}  // namespace
