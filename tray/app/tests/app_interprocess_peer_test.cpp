// The interprocess dialogs across processes: a second program asks this process's synchronizer,
// served as the tray serves it, for an add-task dialog over COM and shows it modally over its own
// window; the wizard is scripted here.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>

#include "platform/com/guid_text.h"
#include "platform/registry/registry.h"
#include "platform/tests/com_test_support.h"
#include "platform/tests/private_environment.h"
#include "platform/windows.h"
#include "testing/process/child_process.h"
#include "testing/ui/driver.h"
#include "tray/app/synchronizer.h"
#include "tray/app/tests/scripted_sync_manager.h"

namespace {

namespace ui = qm_testing::ui;
using namespace std::chrono_literals;

// Starts a second program and has it ask this process over COM for an add-task dialog, then checks
// both sides of the modal showing. SetUp writes the class's program identifier to the user's hive
// and registers a class factory on a separate UI thread; TearDown revokes it on that same thread.
// Tests talk to the peer in text lines, starting with a "ready" line that carries its window
// handle, so its window can be examined from here. What the wizard was asked is read from the
// scripted manager's record, whose end() lets the open dialog finish.
class InterprocessPeer : public ComBalance {
 protected:
  void SetUp() override {
    qm_test::private_environment_root("tray-interprocess-peer");
    ComBalance::SetUp();
    module_.m_spSyncManager = &manager_;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\Quillmere_Tray.Synchronizer\\CLSID", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    wchar_t clsid[40] = {};
    StringFromGUID2(CLSID_Synchronizer, clsid, 40);
    // The size counts bytes and includes the terminator: a GUID in braces is 38 characters, so 39
    // times sizeof(wchar_t) is stored.
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid),
                   static_cast<DWORD>((std::wcslen(clsid) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    // The synchronizer's class, served from a single-threaded apartment that takes its messages,
    // as the tray's main thread does.
    tray_thread_ = std::make_unique<ui::ui_thread>([this] {
      CoInitialize(nullptr);
      // The NoLock object does not count toward the module's lock, so the tests can wait for the
      // module to unlock while the factory is still registered.
      factory_ = new ATL::CComObjectNoLock<ATL::CComClassFactory>();
      factory_->SetCreator(&ATL::CComCreator<ATL::CComObject<CSynchronizerImpl>>::CreateInstance);
      // A new ATL object starts with no references; this one is given back by the Release in
      // TearDown.
      factory_->AddRef();
      registered_ = CoRegisterClassObject(CLSID_Synchronizer, factory_->GetUnknown(), CLSCTX_LOCAL_SERVER,
                                          REGCLS_MULTIPLEUSE, &cookie_);
    });
    ASSERT_EQ(registered_, S_OK);
  }
  void TearDown() override {
    // The revocation, the last Release and CoUninitialize run on the thread that entered the
    // apartment, and in this order, because the factory belongs to that apartment.
    tray_thread_->run([this] {
      CoRevokeClassObject(cookie_);
      factory_->Release();
      CoUninitialize();
      return 0;
    });
    tray_thread_.reset();
    EXPECT_TRUE(tray_test::await_module_unlocked());
    // The members are destroyed in reverse order, manager_ before module_, so the module's pointer
    // has to be let go while the manager still exists.
    module_.m_spSyncManager.Release();
    ComBalance::TearDown();
  }
  // The peer's window from its "ready" line.
  static HWND ready(qm_testing::child_process& peer) {
    const auto line = peer.read_line_within(30s);
    EXPECT_TRUE(line.has_value());
    if (!line) return nullptr;
    std::istringstream in(*line);
    std::string word;
    std::uintptr_t window = 0;
    in >> word >> window;
    EXPECT_EQ(word, "ready") << *line;
    return reinterpret_cast<HWND>(window);
  }
  // Searches the whole record again on each try, so a call made before the wait began counts too.
  bool recorded(const std::string& call) {
    return ui::wait_until([&] {
      const auto calls = manager_.record.all();
      return std::find(calls.begin(), calls.end(), call) != calls.end();
    }, 10s);
  }

  CQuillmere_TrayModule module_;
  tray_test::sync_manager manager_;
  std::unique_ptr<ui::ui_thread> tray_thread_;
  ATL::CComObjectNoLock<ATL::CComClassFactory>* factory_ = nullptr;
  DWORD cookie_ = 0;
  HRESULT registered_ = E_FAIL;
};

TEST_F(InterprocessPeer, AnotherProcessShowsTheAddTaskWizardModallyOverItsWindow) {
  // The last value is the result the wizard ends with; the peer has to report the same 1 at the
  // end.
  manager_.script = {false, true, 1};
  qm_testing::child_process peer({QM_IPC_DIALOG_PEER});
  HWND caller = ready(peer);
  ASSERT_NE(caller, nullptr);
  // The first look at another process's window joins the session (its directory's handles stay).
  ASSERT_TRUE(IsWindow(caller));
  const std::size_t handles = win::handle_count();
  peer.write_line("add-task C:\\Users\\me\\Docs D:\\Music");

  HWND dialog = manager_.record.await_window(30s);
  ASSERT_NE(dialog, nullptr) << peer.status() << " " << peer.read_line_within(1s).value_or("");
  EXPECT_EQ(manager_.record.all()[0], "CreateNewBindingWizard");
  EXPECT_EQ(manager_.record.all()[1], "AddPath C:\\Users\\me\\Docs") << "the paths in order";
  EXPECT_EQ(manager_.record.all()[2], "AddPath D:\\Music");
  EXPECT_EQ(manager_.record.all()[3], "Show null 0 0");

  EXPECT_TRUE(ui::wait_until([&] { return !IsWindowEnabled(caller); }, 10s)) << "the peer's window is disabled";
  EXPECT_TRUE(recorded("front 0")) << "brought forward once shown";
  bool below = false;
  // Walks down the Z order from the dialog, since other windows may lie between it and the peer's.
  for (HWND next = GetWindow(dialog, GW_HWNDNEXT); next; next = GetWindow(next, GW_HWNDNEXT))
    if (next == caller) below = true;
  EXPECT_TRUE(below) << "the peer's window is below the dialog";

  // A click on the peer's disabled window flashes the dialog here.
  const std::size_t flashes = win::ui::recorded_flashes().size();
  peer.write_line("click 5 200");
  EXPECT_TRUE(recorded("front 1"));
  ASSERT_TRUE(ui::wait_until([&] { return win::ui::recorded_flashes().size() > flashes; }, 10s));
  EXPECT_EQ(win::ui::recorded_flashes().back().hwnd, dialog);
  EXPECT_EQ(win::ui::recorded_flashes().back().flags, FLASHW_CAPTION);

  // The peer keeps handling its own messages while it waits.
  EXPECT_EQ(SendMessageW(caller, WM_GETTEXTLENGTH, 0, 0), static_cast<LRESULT>(wcslen(L"Peer caller")));

  manager_.record.end();
  std::optional<std::string> result;
  // Skips up to four other lines before the result. If none of the five reads gives a result line,
  // the last one read is left for the checks below to reject.
  for (int i = 0; i < 5 && !(result && result->rfind("result", 0) == 0); ++i) result = peer.read_line_within(30s);
  ASSERT_TRUE(result.has_value());
  std::istringstream in(*result);
  std::string word, handles_word;
  int value = 0;
  std::size_t before = 0, after = 0;
  in >> word >> value >> handles_word >> before >> after;
  EXPECT_EQ(word, "result") << *result;
  EXPECT_EQ(value, 1);
  EXPECT_EQ(after, before) << "the event's handle in the peer is closed";
  EXPECT_TRUE(ui::wait_until([&] { return IsWindowEnabled(caller) != FALSE; }, 10s));
  peer.write_line("exit");
  EXPECT_EQ(peer.wait_exit_within(30s), 0);
  EXPECT_TRUE(tray_test::await_module_unlocked());
  // Polled, because the dialog's thread may close its event a little after the peer has seen it
  // signalled.
  EXPECT_TRUE(ui::wait_until([&] { return win::handle_count() == handles; }, 10s))
      << "the tray's event is closed: " << win::handle_count() << " handles, " << handles << " before";
}

TEST_F(InterprocessPeer, APeerKilledWhileTheWizardIsOpenLeavesTheTraysThreadToEndNormally) {
  manager_.script = {false, true, 4};
  // Declared outside the block, because the count is compared after the peer object is gone.
  std::size_t handles = 0;
  {
    qm_testing::child_process peer({QM_IPC_DIALOG_PEER});
    HWND caller = ready(peer);
    ASSERT_NE(caller, nullptr);
    ASSERT_TRUE(IsWindow(caller));  // joins the session first
    handles = win::handle_count();
    peer.write_line("add-task C:\\a");
    ASSERT_NE(manager_.record.await_window(30s), nullptr) << peer.status();
    peer.kill_hard();
    // The peer has to be gone before the wizard ends, so that the dialog's thread finishes with no
    // caller left waiting.
    peer.wait_exit_within(30s);
  }
  manager_.record.end();
  EXPECT_TRUE(ui::wait_until([&] { return manager_.record.window == nullptr; }, 10s));
  EXPECT_TRUE(tray_test::await_module_unlocked()) << "the dialog object and the process reference are let go";
  EXPECT_TRUE(ui::wait_until([&] { return win::handle_count() == handles; }, 10s))
      << "the tray's event is closed: " << win::handle_count() << " handles, " << handles << " before";
}

}  // namespace
