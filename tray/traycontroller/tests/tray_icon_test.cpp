// The tray icon's window on its own: the popup menu's run against a recording context menu (the
// chosen command, 0 when dismissed, failures ending in E_FAIL), the icon's removal, and the
// session's end handed to the callback.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/atl/atlcom.h"
#include "platform/ui/notification_area/taskbar.h"
#include "platform/windows.h"
#include "testing/ui/driver.h"
#include "testing/ui/menu_tray_driver.h"
#include "tray/traycontroller/tray_icon.h"

namespace {

using namespace std::chrono_literals;

// The recorder writes g_calls on whichever thread calls it, while the test body reads the list
// from its own thread, so each access takes this lock.
std::mutex g_lock;
std::vector<std::string> g_calls;
void note(const std::string& call) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_calls.push_back(call);
}
// Returns a copy made under the lock, so a test can compare it or poll its size while further
// calls are still coming in.
std::vector<std::string> calls() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_calls;
}

// A context menu of two commands and a callback, both recording; the failures are the tests'.
class CRecordingMenu : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                       public IContextMenu,
                       public ITrayIconCallback {
 public:
  BEGIN_COM_MAP(CRecordingMenu)
  COM_INTERFACE_ENTRY(IContextMenu)
  COM_INTERFACE_ENTRY(ITrayIconCallback)
  END_COM_MAP()
  HRESULT fill = S_OK, invoke = S_OK;
  // The four numbers are written in parameter order: index, first id, last id, flags. The ids 10
  // and 11 are added as they stand, without adding the first id, which the tests expect to be 0.
  STDMETHOD(QueryContextMenu)(HMENU menu, UINT index, UINT first, UINT last, UINT flags) override {
    note("QueryContextMenu " + std::to_string(index) + " " + std::to_string(first) + " " + std::to_string(last) + " " +
         std::to_string(flags));
    // The note comes before this check, so a failing query still leaves its record but adds no
    // items.
    if (FAILED(fill)) return fill;
    AppendMenuW(menu, MF_STRING, 10, L"Ten");
    AppendMenuW(menu, MF_STRING, 11, L"Eleven");
    return S_OK;
  }
  // The verb is read as a number, not as a string: a command chosen from a menu travels as its id
  // inside the pointer.
  STDMETHOD(InvokeCommand)(CMINVOKECOMMANDINFO* info) override {
    note("InvokeCommand " + std::to_string(info->cbSize) + " " +
         std::to_string(reinterpret_cast<ULONG_PTR>(info->lpVerb)) + " " + std::to_string(info->nShow));
    return invoke;
  }
  STDMETHOD(GetCommandString)(UINT_PTR, UINT, UINT*, CHAR*, UINT) override { return S_OK; }
  STDMETHOD(OnClick)(POINT) override { return note("OnClick"), S_OK; }
  STDMETHOD(OnRightButtonDown)(POINT) override { return note("OnRightButtonDown"), S_OK; }
  STDMETHOD(OnContextMenu)(POINT) override { return note("OnContextMenu"), S_OK; }
  STDMETHOD(OnDoubleClick)(POINT) override { return note("OnDoubleClick"), S_OK; }
  STDMETHOD(OnBalloonClick)() override { return note("OnBalloonClick"), S_OK; }
  STDMETHOD(OnBalloonClosed)() override { return note("OnBalloonClosed"), S_OK; }
  STDMETHOD(OnEndSession)() override { return note("OnEndSession"), S_OK; }
  STDMETHOD(OnPowerBroadcast)(int event) override { return note("OnPowerBroadcast " + std::to_string(event)), S_OK; }
};

class TrayIcon : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> guard(g_lock);
      g_calls.clear();
    }
    // CreateInstance leaves the reference count at zero and held_ takes the first reference. The
    // plain pointer in recorder_ is good only as long as held_ keeps the object.
    ATL::CComObject<CRecordingMenu>* made = nullptr;
    ASSERT_EQ(ATL::CComObject<CRecordingMenu>::CreateInstance(&made), S_OK);
    recorder_ = made;
    held_ = static_cast<IContextMenu*>(made);
    // A window belongs to the thread that created it, and only that thread may destroy it, so
    // creation here and destruction in TearDown both go through ui_.run.
    ui_.run([this] {
      icon_ = std::make_unique<CTrayIcon>();
      icon_->Create(held_, static_cast<ITrayIconCallback*>(recorder_));
      icon_->SetTooltip(L"Tip");
      icon_->SetIcon(LoadIconW(nullptr, IDI_INFORMATION));
      return LRESULT{0};
    });
    ASSERT_NE(icon_->m_hWnd, nullptr);
  }
  void TearDown() override {
    ui_.run([this] {
      // One test destroys the window itself, so the handle is looked at first.
      if (icon_->m_hWnd) icon_->DestroyWindow();
      icon_.reset();
      return LRESULT{0};
    });
    // The menu is let go only after the icon that was given its interfaces is gone.
    held_.Release();
  }
  // An entry in the notification area is identified by window and id together, so both are
  // compared.
  bool listed() const {
    for (const auto& i : win::ui::notification_icons())
      if (i.hwnd == icon_->m_hWnd && i.id == 0) return true;
    return false;
  }

  qm_testing::ui::ui_thread ui_;
  std::unique_ptr<CTrayIcon> icon_;
  CRecordingMenu* recorder_ = nullptr;
  ATL::CComPtr<IContextMenu> held_;
};

TEST_F(TrayIcon, TheWindowIsHiddenOfItsClassAndItsIconCallsBack) {
  EXPECT_EQ(qm_testing::ui::class_name(icon_->m_hWnd), L"Quillmere tray icon");
  EXPECT_FALSE(IsWindowVisible(icon_->m_hWnd));
  // Without this flag a missing icon would pass, because the expectations inside the loop would
  // not run.
  bool found = false;
  for (const auto& i : win::ui::notification_icons()) {
    if (i.hwnd != icon_->m_hWnd) continue;
    found = true;
    EXPECT_EQ(i.id, 0u);
    EXPECT_EQ(i.callback, WM_USER + 1);
    EXPECT_EQ(i.tip, L"Tip");
    EXPECT_EQ(i.icon, LoadIconW(nullptr, IDI_INFORMATION));
  }
  EXPECT_TRUE(found);
  // A null icon takes it out of the notification area.
  ui_.run([this] { return icon_->SetIcon(nullptr), LRESULT{0}; });
  EXPECT_FALSE(listed());
  EXPECT_FALSE(icon_->IsAdded());
}

TEST_F(TrayIcon, ThePopupMenuHandsTheChosenCommandOrZeroToTheContextMenu) {
  struct row {
    const char* what;
    UINT choose;  // 0: dismissed with Esc
    std::string invoked;
  };
  // The first number is the structure's size in a 64-bit build: two 4-byte fields, four 8-byte
  // ones, two more 4-byte ones and a last 8-byte one make 56. The second is the command and the
  // third the show value.
  const row rows[] = {{"chosen", 11, "InvokeCommand 56 11 5"}, {"dismissed", 0, "InvokeCommand 56 0 5"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    {
      // Each row expects exactly three calls; entries left from the row before would end the wait
      // below too early.
      std::lock_guard<std::mutex> guard(g_lock);
      g_calls.clear();
    }
    ASSERT_TRUE(qm_testing::ui::right_click_tray_icon(icon_->m_hWnd, 0));
    if (r.choose)
      ASSERT_TRUE(qm_testing::ui::choose_menu_item(r.choose));
    else
      ASSERT_TRUE(qm_testing::ui::press_escape_in_menu());
    // The menu closes on the window's thread, so InvokeCommand may arrive after the driver call
    // has returned. The wait gives it up to five seconds.
    ASSERT_TRUE(qm_testing::ui::wait_until([&] { return calls().size() >= 3; }, 5s));
    EXPECT_EQ(calls(), (std::vector<std::string>{"OnRightButtonDown", "QueryContextMenu 0 0 4294967295 0", r.invoked}));
  }
}

TEST_F(TrayIcon, AFailingContextMenuEndsInEFailWithNothingShown) {
  recorder_->fill = E_OUTOFMEMORY;
  EXPECT_EQ(ui_.run([this] { return static_cast<LRESULT>(icon_->RunPopupMenu(POINT{5, 5})); }), E_FAIL);
  // The single entry shows that InvokeCommand is not called after a failed query; the menu's own
  // E_OUTOFMEMORY came back as E_FAIL.
  EXPECT_EQ(calls(), std::vector<std::string>{"QueryContextMenu 0 0 4294967295 0"});
  recorder_->fill = S_OK;
  recorder_->invoke = E_INVALIDARG;
  // RunPopupMenu does not return while the menu is open, so Esc has to come from another thread,
  // started before the call.
  std::thread dismiss([] { EXPECT_TRUE(qm_testing::ui::press_escape_in_menu()); });
  EXPECT_EQ(ui_.run([this] { return static_cast<LRESULT>(icon_->RunPopupMenu(POINT{5, 5})); }), E_FAIL);
  dismiss.join();
  EXPECT_TRUE(qm_testing::ui::open_menus().empty());
}

TEST_F(TrayIcon, TheSessionsEndIsAgreedToAndHandedOnOnlyWhenItHappens) {
  EXPECT_EQ(SendMessageW(icon_->m_hWnd, WM_QUERYENDSESSION, 0, 0), TRUE);
  // FALSE means that the session is not ending after all, so the callback must hear nothing.
  SendMessageW(icon_->m_hWnd, WM_ENDSESSION, FALSE, 0);
  EXPECT_TRUE(calls().empty());
  SendMessageW(icon_->m_hWnd, WM_ENDSESSION, TRUE, 0);
  EXPECT_EQ(SendMessageW(icon_->m_hWnd, WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0), TRUE);
  EXPECT_EQ(SendMessageW(icon_->m_hWnd, WM_POWERBROADCAST, PBT_APMSUSPEND, 0), TRUE);
  // SendMessageW returns after the message is handled, so no wait is needed. The resume message
  // was answered TRUE without being recorded; the suspend arrived as event 0.
  EXPECT_EQ(calls(), (std::vector<std::string>{"OnEndSession", "OnPowerBroadcast 0"}));
  // Its destruction takes the icon away.
  ui_.run([this] { return static_cast<LRESULT>(icon_->DestroyWindow()); });
  EXPECT_FALSE(listed());
}

}  // namespace
