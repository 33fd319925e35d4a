// Scenes of the log viewer over a small task log made for the picture: the sessions with the last
// one selected, a selected record with its details, the record filter's menu open, and the
// retention settings dialog.
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/files/drives.h"
#include "platform/ui/image/gdiplus.h"
#include "syncmanager/logger/binding_log.h"
#include "syncmanager/logger/task_log_database.h"
#include "testing/ui/gallery/scenes.h"
#include "tray/logviewer/log_db_viewer.h"
#include "tray/logviewer/log_db_viewer_settings.h"

namespace {

using qm_testing::ui::capture;

// A log on a drive of its own with three runs, the last of 40 records of every kind, for the
// scene's life; GDI+ runs meanwhile, as in the tray program, so the toolbars' PNG pictures load.
// The folder is the process's own: galleries of several builds or test runs render at once.
class scene_log {
 public:
  // The order matters: the drive needs the fresh folder, the settings provider points at that
  // drive, and the log is opened through the provider. The rows then go in through a second, plain
  // SQLite connection to the same file, seen by its host path. Last comes the log object the
  // viewer will read from.
  scene_log() : root_((std::filesystem::temp_directory_path() / ("qm-log-viewer-scene-" + std::to_string(getpid()))).string()) {
    Gdiplus::GdiplusStartupInput input;
    GdiplusStartup(&gdiplus_, &input, nullptr);
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    drive_ = std::make_unique<win::scoped_drive>(L"V:", root_);
    previous_ = sync::SetUserSettingsDirectoryProvider([] { return win::path(L"V:\\"); });
    // On failure log stays null, which is what show_viewer and show_settings test before they go
    // on; the destructor still undoes the steps above.
    if (!sync::OpenTaskLogDatabase("scene")) return;
    sqlite3* db = nullptr;
    sqlite3_open((root_ + "/task_log_scene.db3").c_str(), &db);
    // One transaction holds the 3 sessions and 40 records, so they are committed once instead of
    // row by row.
    std::string sql = "BEGIN;";
    const char* results[] = {"1", "4", "5"};
    // Runs start a day apart and last 95 seconds: rid 1 runs from 1784124000 to 1784124095. The
    // result comes from results[rid - 1], so rid 3 gets 5.
    for (int rid = 1; rid <= 3; ++rid)
      sql += "INSERT INTO binding_sessions (rid, app_version, orig_binding_id, sync_type, sync_mode, source, "
             "destination, name, start_time, end_time, to_quillmere, result) VALUES (" +
             std::to_string(rid) + ", '1.7.31.2', '{T}', 3, 0, 'C:\\Users\\Ann\\Pictures', '/Backup/Pictures', '', " +
             std::to_string(1784037600 + rid * 86400) + ", " + std::to_string(1784037600 + rid * 86400 + 95) + ", 1, " +
             results[rid - 1] + ");";
    // Action, state and description of six kinds of record. The description is pasted between SQL
    // quotes as it stands, so an apostrophe in one would end the string early and break the whole
    // script.
    const struct {
      int action, state;
      const char* description;
    } kinds[] = {{2, 8, ""}, {3, 8, ""}, {2, 7, "The disk is full"}, {2, 4, ""}, {0, 200, "File name: *.tmp"}, {6, 6, ""}};
    // Kinds repeat every six records and the day folder advances with them: n = 39 takes kind 3
    // and becomes Day 7\IMG_4139.jpg, 39 seconds after the run's start.
    for (int n = 0; n < 40; ++n) {
      const auto& kind = kinds[n % 6];
      sql += "INSERT INTO records (binding_session_id, timestamp, action, state, relative_path, size, time_spent, "
             "description) VALUES (3, " +
             std::to_string(1784037600 + 3 * 86400 + n) + ", " + std::to_string(kind.action) + ", " +
             std::to_string(kind.state) + ", 'Holiday 2026\\Day " + std::to_string(n / 6 + 1) + "\\IMG_" +
             std::to_string(4100 + n) + ".jpg', " + std::to_string(2400000 + n * 3217) + ", " +
             std::to_string(800 + n * 37) + ", '" + kind.description + "');";
    }
    sql += "COMMIT;";
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ATL::CComObject<CSyncManagerBindingLogImpl>* made = nullptr;
    ATL::CComObject<CSyncManagerBindingLogImpl>::CreateInstance(&made);
    // CreateInstance hands back an object with no reference counted; this assignment takes the
    // first one, so it comes before the calls on made.
    log = made;
    made->SetLogId("scene");
    made->SetDatabase(sync::OpenTaskLogDatabase("scene"));
  }
  // Undone from the inside out: the log's reference is dropped first, while its drive and folder
  // still exist, then the earlier provider returns, and only then do the drive and the files go.
  // GDI+ is shut down only if its startup gave a token.
  ~scene_log() {
    log.Release();
    sync::SetUserSettingsDirectoryProvider(previous_);
    drive_.reset();
    std::filesystem::remove_all(root_);
    if (gdiplus_) GdiplusShutdown(gdiplus_);
  }

  ATL::CComPtr<ISyncManagerBindingLog> log;

 private:
  std::string root_;
  std::unique_ptr<win::scoped_drive> drive_;
  sync::user_settings_directory_provider previous_;
  ULONG_PTR gdiplus_ = 0;
};

// Looks for a visible top-level window of the system's menu class, #32768. The enumeration runs to
// its end, so the last match is the one returned; null means that no menu is open yet.
HWND find_open_menu() {
  HWND found = nullptr;
  EnumWindows(
      [](HWND hwnd, LPARAM param) {
        wchar_t name[16] = {};
        GetClassNameW(hwnd, name, 16);
        if (IsWindowVisible(hwnd) && std::wstring(name) == L"#32768") *reinterpret_cast<HWND*>(param) = hwnd;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

enum class state { sessions, record, filter_menu };

// The log is declared before the viewer, so it outlives it. Two states photograph the viewer's
// window from this thread; filter_menu photographs the menu from another.
void show_viewer(const capture& take, state shown) {
  scene_log source;
  if (!source.log) return;
  CLogDBViewer viewer(source.log, L"Pictures");
  HWND window = viewer.Create(nullptr);
  if (!window) return;
  ShowWindow(window, SW_SHOW);
  if (shown == state::record) {
    viewer.records_list.SetSelectionMark(2);
    SetFocus(viewer.records_list.m_hWnd);
  } else {
    SetFocus(viewer.sessions_list.m_hWnd);
  }
  if (shown == state::filter_menu) {
    // The menu's loop runs here; the picture is taken from another thread, then Esc ends it.
    std::thread taker([&take] {
      HWND menu = nullptr;
      // Polls for at least five seconds in all, sleeping a millisecond between tries. If no menu
      // shows, the thread ends without a picture.
      for (int tries = 0; tries < 5000 && !menu; ++tries) {
        menu = find_open_menu();
        if (!menu) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (!menu) return;
      take(menu);
      win::ui::key_input(menu, VK_ESCAPE, true);
      win::ui::key_input(menu, VK_ESCAPE, false);
    });
    // The notification a toolbar sends its parent when a button's drop-down is pressed, made by
    // hand so that no mouse is needed.
    NMTOOLBARW drop{};
    drop.hdr.hwndFrom = viewer.toolbar_panel.right_toolbar.m_hWnd;
    drop.hdr.code = TBN_DROPDOWN;
    drop.iItem = logviewer::ID_LOG_RECORD_FILTER;
    // This call does not return while the menu is open, so the taker has to be running already. It
    // is joined before the window is destroyed.
    SendMessageW(window, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&drop));
    taker.join();
  } else {
    take(window);
  }
  DestroyWindow(window);
}

void show_settings(const capture& take) {
  scene_log source;
  if (!source.log) return;
  // Setting 0 is the retention mode, 1 meaning by age; setting 1 is the age in seconds, here
  // 2592000, which the dialog shows as 30 days.
  source.log->SetSetting(0, 1);
  source.log->SetSetting(1, 30 * 86400);
  CLogDBViewerSettings settings(L"Pictures");
  settings.SetLog(source.log);
  // Registered before DoModal, which returns only when the dialog has ended. The handler takes the
  // picture once the dialog is idle and ends it with IDCANCEL, as if the user had cancelled.
  win::ui::add_dialog_idle_handler([&take](HWND dialog) {
    take(dialog);
    EndDialog(dialog, IDCANCEL);
    return true;
  });
  settings.DoModal(nullptr);
}

// Like the three below, a namespace-scope object whose constructor runs during static
// initialisation, so a scene is registered without being called from anywhere.
const qm_testing::ui::scene_registration sessions_scene("log_viewer-sessions",
                                                        [](const capture& take) { show_viewer(take, state::sessions); });
const qm_testing::ui::scene_registration record_scene("log_viewer-record",
                                                      [](const capture& take) { show_viewer(take, state::record); });
const qm_testing::ui::scene_registration menu_scene("log_viewer-record_filter_menu",
                                                    [](const capture& take) { show_viewer(take, state::filter_menu); });
const qm_testing::ui::scene_registration settings_scene("log_viewer_settings", show_settings);

}  // namespace
