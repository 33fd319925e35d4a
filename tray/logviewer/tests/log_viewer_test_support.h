// The log viewer tests' equipment: a real task log on drive L: seeded with runs and records, the
// logger's browser over it behind a proxy that counts the record queries, and the viewer running
// on a user-interface thread of its own, driven as a user.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/shell_message_box.h"
#include "platform/ui/image/gdiplus.h"
#include "syncmanager/logger/binding_log.h"
#include "syncmanager/logger/tests/log_test_support.h"
#include "testing/ui/driver.h"
#include "tray/logviewer/log_db_viewer.h"

namespace log_viewer_test {

namespace driver = qm_testing::ui;
using namespace std::chrono_literals;

inline constexpr const char* kLogId = "viewer";
// 07/14/26 10:00:00 in New York's summer time.
inline constexpr long long kRunStart = 1784037600;

// One record query a session was asked.
struct record_query {
  ULONGLONG offset;
  UINT count;
  bool total, rows;
  bool operator==(const record_query&) const = default;
};

// A session that tells every record query to its log before passing it on.
class counting_session : public ATL::CComObjectRoot, public ISyncManagerBindingLogSession {
 public:
  BEGIN_COM_MAP(counting_session)
  COM_INTERFACE_ENTRY(ISyncManagerBindingLogSession)
  END_COM_MAP()

  ATL::CComPtr<ISyncManagerBindingLogSession> real;
  std::vector<record_query>* queries = nullptr;
  std::mutex* lock = nullptr;

  STDMETHOD(GetRecords)(ULONGLONG offset, UINT count, int filter, LPCWSTR pattern, ULONGLONG* total,
                        IComPtrArray** rows) override {
    {
      std::lock_guard guard(*lock);
      queries->push_back(record_query{offset, count, total != nullptr, rows != nullptr});
    }
    return real->GetRecords(offset, count, filter, pattern, total, rows);
  }
  STDMETHOD(GetId)(LONGLONG* id) override { return real->GetId(id); }
  STDMETHOD(GetAppVersion)(LPWSTR* version) override { return real->GetAppVersion(version); }
  STDMETHOD(GetBinding)(ISyncManagerBinding** binding) override { return real->GetBinding(binding); }
  STDMETHOD(GetStartTime)(LONGLONG* time) override { return real->GetStartTime(time); }
  STDMETHOD(GetEndTime)(LONGLONG* time) override { return real->GetEndTime(time); }
  STDMETHOD(GetUploadedItems)(LONGLONG* v) override { return real->GetUploadedItems(v); }
  STDMETHOD(GetUploadedSize)(LONGLONG* v) override { return real->GetUploadedSize(v); }
  STDMETHOD(GetDownloadedItems)(LONGLONG* v) override { return real->GetDownloadedItems(v); }
  STDMETHOD(GetDownloadedSize)(LONGLONG* v) override { return real->GetDownloadedSize(v); }
  STDMETHOD(GetCreatedLocalDirs)(LONGLONG* v) override { return real->GetCreatedLocalDirs(v); }
  STDMETHOD(GetCreatedRemoteDirs)(LONGLONG* v) override { return real->GetCreatedRemoteDirs(v); }
  STDMETHOD(GetRemovedLocal)(LONGLONG* v) override { return real->GetRemovedLocal(v); }
  STDMETHOD(GetRemovedRemote)(LONGLONG* v) override { return real->GetRemovedRemote(v); }
  STDMETHOD(Export)(LPCWSTR path, BOOL append, int filter) override { return real->Export(path, append, filter); }
};

// The browser behind the counting sessions; deletion reaches the real session.
class counting_log : public ATL::CComObjectRoot, public ISyncManagerBindingLog {
 public:
  BEGIN_COM_MAP(counting_log)
  COM_INTERFACE_ENTRY(ISyncManagerBindingLog)
  END_COM_MAP()

  ATL::CComPtr<ISyncManagerBindingLog> real;
  std::vector<record_query> queries;
  std::mutex lock;
  int retention_runs = 0;

  std::vector<record_query> taken() {
    std::lock_guard guard(lock);
    return std::exchange(queries, {});
  }

  STDMETHOD(GetSessions)(int filter, IComPtrArray** sessions) override {
    ATL::CComPtr<IComPtrArray> listed;
    HRESULT hr = real->GetSessions(filter, &listed);
    if (FAILED(hr)) return hr;
    ATL::CComObject<CComPtrArrayImpl>* wrapped = nullptr;
    ATL::CComObject<CComPtrArrayImpl>::CreateInstance(&wrapped);
    ATL::CComPtr<IComPtrArray> held(wrapped);
    UINT count = 0;
    listed->GetCount(&count);
    for (UINT i = 0; i < count; ++i) {
      ATL::CComObject<counting_session>* proxy = nullptr;
      ATL::CComObject<counting_session>::CreateInstance(&proxy);
      ATL::CComPtr<IUnknown> keep(proxy->GetUnknown());
      listed->GetAt(i, win::iid_of<ISyncManagerBindingLogSession>(), reinterpret_cast<void**>(&proxy->real));
      proxy->queries = &queries;
      proxy->lock = &lock;
      wrapped->Add(keep);
    }
    *sessions = held.Detach();
    return S_OK;
  }
  STDMETHOD(DeleteSession)(ISyncManagerBindingLogSession* session) override {
    auto* proxy = dynamic_cast<counting_session*>(session);
    return real->DeleteSession(proxy ? proxy->real.p : session);
  }
  STDMETHOD(SetSetting)(int parameter, LONGLONG value) override { return real->SetSetting(parameter, value); }
  STDMETHOD(GetSetting)(int parameter, LONGLONG* value) override { return real->GetSetting(parameter, value); }
  STDMETHOD(ApplyRetention)() override {
    ++retention_runs;
    return real->ApplyRetention();
  }
};

class LogViewerTest : public log_test::settings_drive {
 protected:
  void SetUp() override {
    settings_drive::SetUp();
    if (HasFatalFailure()) return;
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(GdiplusStartup(&gdiplus_, &input, nullptr), Gdiplus::Ok);
    win::reset_message_boxes();
    ASSERT_TRUE(sync::OpenTaskLogDatabase(kLogId));
  }
  void TearDown() override {
    close_viewer();
    counting.Release();
    win::reset_message_boxes();
    GdiplusShutdown(gdiplus_);
    settings_drive::TearDown();
  }

  // A run row of a task started manually: its rid, start offset from kRunStart, end (0: never
  // ended) and result (NULL allowed).
  void add_session(int rid, long long start_offset, long long end_offset, const std::string& result,
                   const std::string& version = "1.7.31.2") {
    const std::string start = std::to_string(kRunStart + start_offset);
    const std::string end = end_offset ? std::to_string(kRunStart + end_offset) : "0";
    run(kLogId, "INSERT INTO binding_sessions (rid, app_version, orig_binding_id, sync_type, sync_mode, source, "
                "destination, name, start_time, end_time, to_quillmere, result) VALUES (" +
                    std::to_string(rid) + ", '" + version + "', '{T}', 3, 0, 'C:\\Photos', '/Backup', '', " + start +
                    ", " + end + ", 1, " + result + ")");
  }
  // Uploads of "file<n>.jpg" (n from 0) in one transaction; every fifth one failed with "Disk is full".
  void add_records(int session, int count) {
    log_test::raw_db db(log_file(kLogId));
    std::string sql = "BEGIN;";
    for (int n = 0; n < count; ++n) {
      const bool failed = n % 5 == 0;
      sql += "INSERT INTO records (binding_session_id, timestamp, action, state, relative_path, size, time_spent, "
             "description) VALUES (" +
             std::to_string(session) + ", " + std::to_string(kRunStart + n) + ", 2, " + (failed ? "7" : "8") +
             ", 'file" + std::to_string(n) + ".jpg', " + std::to_string(1000 + n) + ", 1500, '" +
             (failed ? "Disk is full" : "") + "');";
    }
    sql += "COMMIT;";
    log_test::exec(db, sql);
  }

  // The logger's browser over the log, behind the counting proxy.
  void browse() {
    ATL::CComObject<CSyncManagerBindingLogImpl>* made = nullptr;
    ASSERT_EQ(ATL::CComObject<CSyncManagerBindingLogImpl>::CreateInstance(&made), S_OK);
    ATL::CComPtr<ISyncManagerBindingLog> real(made);
    made->SetLogId(kLogId);
    made->SetDatabase(sync::OpenTaskLogDatabase(kLogId));
    ATL::CComObject<counting_log>* proxy = nullptr;
    ASSERT_EQ(ATL::CComObject<counting_log>::CreateInstance(&proxy), S_OK);
    counting = proxy;
    proxy->real = real;
  }

  // The viewer made and shown on the user-interface thread, as the sync manager callback does.
  HWND open_viewer(const wchar_t* task_name = L"Photos") {
    if (!counting) browse();
    ui = std::make_unique<driver::ui_thread>();
    ui->run([&] {
      viewer = std::make_unique<CLogDBViewer>(counting, task_name);
      window = viewer->Create(nullptr);
      if (window) ::ShowWindow(window, SW_SHOW);
      return 0;
    });
    if (window) driver::wait_idle(window);
    return window;
  }
  void close_viewer() {
    if (!ui) return;
    ui->run([&] {
      viewer.reset();
      return 0;
    });
    ui.reset();
    window = nullptr;
  }
  // Runs work on the viewer's thread.
  template <class F>
  auto on_ui(F work) {
    decltype(work()) result{};
    ui->run([&] {
      result = work();
      return 0;
    });
    return result;
  }

  HWND sessions() const { return driver::child(window, logviewer::IDC_SESSIONS_LIST); }
  HWND records() const { return driver::child(window, logviewer::IDC_RECORDS_LIST); }
  int count_of(HWND list) { return static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }
  // The selected rows of a list, in order.
  std::vector<int> selected(HWND list) {
    std::vector<int> rows;
    for (int i = -1; (i = static_cast<int>(::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED))) >= 0;)
      rows.push_back(i);
    return rows;
  }
  // A click on a row where the list shows it, with modifier keys held as a user holds them.
  void click_row(HWND list, int row, WPARAM keys = 0) {
    ::SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
    driver::wait_idle(list);
    RECT r{LVIR_BOUNDS, 0, 0, 0};
    ::SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
    const POINT at{r.left + 40, (r.top + r.bottom) / 2};
    if (keys & MK_CONTROL) {
      win::ui::key_input(list, VK_CONTROL, true);
      driver::wait_idle(list);
    }
    driver::click_with_keys(list, at, keys);
    if (keys & MK_CONTROL) win::ui::key_input(list, VK_CONTROL, false);
    // The click is input, taken when the list's thread next reads its queue.
    EXPECT_TRUE(driver::wait_until([&] {
      return (::SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_SELECTED) & LVIS_SELECTED) != 0;
    })) << "row " << row << " was not selected";
    driver::wait_idle(list);
  }
  // A toolbar button clicked at its centre.
  void click_button(HWND toolbar, int command) {
    RECT r{};
    ::SendMessageW(toolbar, TB_GETRECT, static_cast<WPARAM>(command), reinterpret_cast<LPARAM>(&r));
    driver::click_at(toolbar, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
  }
  HWND session_toolbar() { return viewer->toolbar_panel.left_toolbar.m_hWnd; }
  HWND record_toolbar() { return viewer->toolbar_panel.right_toolbar.m_hWnd; }
  // A key pressed on a window with Ctrl held.
  void press_with_control(HWND target, BYTE key) {
    win::ui::key_input(target, VK_CONTROL, true);
    driver::wait_idle(target);
    driver::press(target, key);
    win::ui::key_input(target, VK_CONTROL, false);
    driver::wait_idle(target);
  }

  ATL::CComPtr<ATL::CComObject<counting_log>> counting;
  std::unique_ptr<driver::ui_thread> ui;
  std::unique_ptr<CLogDBViewer> viewer;
  HWND window = nullptr;

 private:
  ULONG_PTR gdiplus_ = 0;
};

}  // namespace log_viewer_test
