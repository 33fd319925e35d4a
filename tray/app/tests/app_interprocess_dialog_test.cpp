// The interprocess dialogs in the tray's own process: one showing per object, the key and its
// event, the wizard thread's calls, and the caller's modal helper keeping its window disabled and
// below the dialog while it keeps serving its messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <thread>
#include <string>
#include <vector>

#include "platform/tests/com_test_support.h"
#include "platform/tests/private_environment.h"
#include "platform/windows.h"
#include "testing/ui/driver.h"
#include "tray/app/interprocess_dialog_helper.h"
#include "tray/app/interprocess_dialogs.h"
#include "tray/app/tests/scripted_sync_manager.h"

namespace {

namespace ui = qm_testing::ui;
using tray_test::task;

constexpr HRESULT k_pending = static_cast<HRESULT>(0x8000000A);

class InterprocessDialog : public ComBalance {
 protected:
  void SetUp() override {
    qm_test::private_environment_root("tray-interprocess-dialog");
    ComBalance::SetUp();
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    MSG queue;
    PeekMessageW(&queue, nullptr, 0, 0, PM_NOREMOVE);
    owner_ = CreateWindowExW(0, L"Static", L"Caller", WS_POPUP | WS_CAPTION | WS_VISIBLE, 50, 50, 400, 300, nullptr,
                             nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    if (IsWindow(owner_)) DestroyWindow(owner_);
    EXPECT_TRUE(tray_test::await_module_unlocked());
    CoUninitialize();
    ComBalance::TearDown();
  }

  ATL::CComPtr<IInterprocessDialog> new_task_dialog(std::vector<std::wstring> paths, BOOL skip, tagSyncTaskTypeSM type,
                                                    CInterprocessSyncTaskWizardImpl** object = nullptr) {
    ATL::CComObject<CInterprocessSyncTaskWizardImpl>* made = nullptr;
    EXPECT_EQ(CInterprocessSyncTaskWizardImpl::Create(&made), S_OK);
    ATL::CComPtr<IInterprocessDialog> dialog(made);
    EXPECT_EQ(made->Initialize(&manager_, std::move(paths), skip, type), S_OK);
    if (object) *object = made;
    return dialog;
  }
  // Waits for the duplicated event of a showing and closes it.
  static bool ended(LONG_PTR event) {
    const bool signalled = WaitForSingleObject(reinterpret_cast<HANDLE>(event), 10000) == WAIT_OBJECT_0;
    CloseHandle(reinterpret_cast<HANDLE>(event));
    return signalled;
  }

  CQuillmere_TrayModule module_;
  tray_test::sync_manager manager_;
  HWND owner_ = nullptr;
};

TEST_F(InterprocessDialog, AnObjectShowsOnceUnderAFreshKeyWithItsEventAndKeepsTheResult) {
  CInterprocessSyncTaskWizardImpl* object = nullptr;
  auto dialog = new_task_dialog({L"C:\\Docs", L"D:\\Music"}, TRUE, syncTaskTypeSM_backup, &object);
  int result = -1;
  EXPECT_EQ(dialog->GetDialogResult(nullptr), E_POINTER);
  EXPECT_EQ(dialog->GetDialogHWND(nullptr), E_POINTER);
  LONG_PTR event = 0;
  ASSERT_EQ(dialog->ShowDialog(reinterpret_cast<LONG_PTR>(owner_), &event), S_OK);
  ASSERT_NE(event, 0);
  HWND window = manager_.record.await_window();
  ASSERT_NE(window, nullptr);

  // The key: a GUID in registry form, upper case; the event carries its name.
  const std::wstring key = object->GetKey();
  ASSERT_EQ(key.size(), 38u);
  EXPECT_EQ(key.front(), L'{');
  EXPECT_EQ(key.back(), L'}');
  for (wchar_t c : key) EXPECT_FALSE(std::iswlower(c)) << "upper case";
  EXPECT_EQ(manager_.last_key, key) << "the wizard is asked for under the key";
  HANDLE named = OpenEventW(SYNCHRONIZE, FALSE, (L"Local\\" + key).c_str());
  EXPECT_NE(named, nullptr);
  if (named) CloseHandle(named);
  LONG_PTR found = 0;
  EXPECT_EQ(dialog->GetDialogHWND(&found), S_OK);
  EXPECT_EQ(reinterpret_cast<HWND>(found), window);

  EXPECT_EQ(dialog->GetDialogResult(&result), S_OK);
  EXPECT_EQ(result, 0) << "no result before the end";
  LONG_PTR again = 0;
  EXPECT_EQ(dialog->ShowDialog(reinterpret_cast<LONG_PTR>(owner_), &again), k_pending);
  manager_.record.end();
  EXPECT_TRUE(ended(event));
  EXPECT_TRUE(ui::wait_until([&] { return dialog->GetDialogResult(&result) == S_OK && result == 1; }));
  EXPECT_EQ(dialog->ShowDialog(reinterpret_cast<LONG_PTR>(owner_), &again), k_pending) << "also after the end";
  EXPECT_EQ(manager_.record.all(), (std::vector<std::string>{"CreateNewBindingWizard", "AddPath C:\\Docs",
                                                             "AddPath D:\\Music", "Show null 1 0"}));
}

TEST_F(InterprocessDialog, EdgeCasesOfShowing) {
  struct row {
    const char* name;
    std::vector<std::wstring> paths;
    bool make_fails;
    bool closed_window;
    bool with_event;
    HRESULT expected;
    std::vector<std::string> calls;
    int result;
  };
  const row rows[] = {
      {"a closed window", {L"C:\\a"}, false, true, true, E_INVALIDARG, {}, 0},
      {"no event asked", {L"C:\\a"}, false, false, false, S_OK, {"CreateNewBindingWizard", "AddPath C:\\a", "Show null 1 3"}, 7},
      {"no paths", {}, false, false, true, S_OK, {"CreateNewBindingWizard", "Show null 0 1"}, 7},
      {"no wizard", {L"C:\\a"}, true, false, true, S_OK, {"CreateNewBindingWizard"}, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    manager_.record.calls.clear();
    manager_.script = {r.make_fails, false, 7};
    auto dialog = new_task_dialog(r.paths, TRUE, syncTaskTypeSM_move);
    HWND parent = owner_;
    if (r.closed_window) {
      parent = CreateWindowExW(0, L"Static", L"gone", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
      DestroyWindow(parent);
    }
    const std::size_t handles = win::handle_count();
    LONG_PTR event = 0;
    EXPECT_EQ(dialog->ShowDialog(reinterpret_cast<LONG_PTR>(parent), r.with_event ? &event : nullptr), r.expected);
    if (r.with_event && SUCCEEDED(r.expected)) {
      EXPECT_TRUE(ended(event));
    }
    EXPECT_TRUE(ui::wait_until([&] { return manager_.record.all() == r.calls; }));
    int result = -1;
    EXPECT_TRUE(ui::wait_until([&] { return dialog->GetDialogResult(&result) == S_OK && result == r.result; }));
    dialog.Release();
    EXPECT_TRUE(tray_test::await_module_unlocked());
    // The dialog's thread closes the tray's own event just after it signals it.
    EXPECT_TRUE(ui::wait_until([&] { return win::handle_count() == handles; }))
        << "the tray's own event is closed: " << win::handle_count() << " handles, " << handles << " before";
  }
}

TEST_F(InterprocessDialog, TheEditWizardGetsEveryTaskItCanAndTheDeviceDialogIsFoundByItsMarker) {
  task first(L"1", 0), second(L"2", 1);
  ATL::CComObject<CSyncManagerBindingArrayImpl>* array = nullptr;
  ASSERT_EQ(CSyncManagerBindingArrayImpl::Create(&array), S_OK);
  ATL::CComPtr<IComPtrArray> tasks(array);
  array->Add(static_cast<ISyncManagerBinding*>(&first));
  array->Add(static_cast<IUnknown*>(&manager_));  // not a task: skipped
  array->Add(static_cast<ISyncManagerBinding*>(&second));
  ATL::CComObject<CInterprocessSyncTaskWizardImpl>* made = nullptr;
  ASSERT_EQ(CInterprocessSyncTaskWizardImpl::Create(&made), S_OK);
  ATL::CComPtr<IInterprocessDialog> dialog(made);
  made->InitializeEdit(&manager_, 0, tasks);
  manager_.script = {false, false, 2};
  LONG_PTR event = 0;
  ASSERT_EQ(dialog->ShowDialog(reinterpret_cast<LONG_PTR>(owner_), &event), S_OK);
  EXPECT_TRUE(ended(event));
  EXPECT_TRUE(ui::wait_until([&] {
    return manager_.record.all() ==
           std::vector<std::string>{"CreateEditBindingWizard", "AddBinding 1", "AddBinding 2", "EditShow null 0"};
  }));
  dialog.Release();
  tasks.Release();

  manager_.record.calls.clear();
  manager_.script = {false, true, 1};
  ATL::CComObject<CInterprocessBackupFromMTPImpl>* device = nullptr;
  ASSERT_EQ(CInterprocessBackupFromMTPImpl::Create(&device), S_OK);
  ATL::CComPtr<IInterprocessDialog> device_dialog(device);
  device->Initialize(&manager_, L"\\\\?\\usb#1", nullptr, TRUE);
  LONG_PTR found = 1;
  EXPECT_EQ(device_dialog->GetDialogHWND(&found), S_OK) << "S_OK without a window";
  EXPECT_EQ(found, 0);
  ASSERT_EQ(device_dialog->ShowDialog(reinterpret_cast<LONG_PTR>(owner_), &event), S_OK);
  HWND window = manager_.record.await_window();
  EXPECT_EQ(device_dialog->GetDialogHWND(&found), S_OK);
  EXPECT_EQ(reinterpret_cast<HWND>(found), window);
  manager_.record.end();
  EXPECT_TRUE(ended(event));
  EXPECT_TRUE(ui::wait_until(
      [&] { return manager_.record.all() == std::vector<std::string>{"CreateBackupFromMTPWizard", "DeviceShow null \\\\?\\usb#1 1 none"}; }));
}

// The device dialog that cannot be made or shown: the user is told in one box, the caller's wait
// ends, and the object answers the failure instead of a result.
TEST_F(InterprocessDialog, ADeviceDialogThatCannotBeShownIsReported) {
  struct row {
    const char* name;
    bool make_fails;
    HRESULT show_answer;
    HRESULT expected;
    std::vector<std::string> calls;
    const wchar_t* code;
  };
  const row rows[] = {
      {"no dialog made", true, S_OK, E_FAIL, {"CreateBackupFromMTPWizard"}, L"(0x80004005)"},
      {"not shown", false, E_NOTIMPL, E_NOTIMPL, {"CreateBackupFromMTPWizard", "DeviceShow null \\\\?\\usb#1 0 none"},
       L"(0x80004001)"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    manager_.record.calls.clear();
    win::reset_message_boxes();
    manager_.script = {r.make_fails, false, 1, r.show_answer};
    ATL::CComObject<CInterprocessBackupFromMTPImpl>* made = nullptr;
    ASSERT_EQ(CInterprocessBackupFromMTPImpl::Create(&made), S_OK);
    ATL::CComPtr<IInterprocessDialog> dialog(made);
    made->Initialize(&manager_, L"\\\\?\\usb#1", nullptr, FALSE);
    LONG_PTR event = 0;
    ASSERT_EQ(dialog->ShowDialog(reinterpret_cast<LONG_PTR>(owner_), &event), S_OK);
    EXPECT_TRUE(ended(event));
    EXPECT_EQ(manager_.record.all(), r.calls);
    int result = -1;
    EXPECT_EQ(dialog->GetDialogResult(&result), r.expected);
    EXPECT_EQ(result, 0) << "no dialog, no result";
    const auto boxes = win::recorded_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.rfind(L"The backup from the media device cannot be shown: ", 0), 0u);
    EXPECT_NE(boxes[0].text.find(r.code), std::wstring::npos);
    EXPECT_EQ(boxes[0].style & 0xF0u, static_cast<UINT>(MB_ICONERROR));
    dialog.Release();
    EXPECT_TRUE(tray_test::await_module_unlocked());
  }
  win::reset_message_boxes();
}

// The caller's side: its window stays disabled and below the dialog, a click on it brings the
// dialog forward flashing, its thread keeps answering, and the result comes back at the end.
TEST_F(InterprocessDialog, TheHelperKeepsTheCallersWindowDisabledAndBelowTheDialog) {
  DestroyWindow(owner_);
  auto dialog = new_task_dialog({L"C:\\a", L"C:\\b"}, FALSE, syncTaskTypeSM_backup);
  manager_.script = {false, true, 5};
  HWND caller = nullptr, inner = nullptr;
  ui::ui_thread caller_thread([&] {
    caller = CreateWindowExW(0, L"Static", L"Caller window", WS_POPUP | WS_CAPTION | WS_VISIBLE, 50, 50, 400, 300,
                             nullptr, nullptr, nullptr, nullptr);
    inner = CreateWindowExW(0, L"Static", L"inner", WS_CHILD | WS_VISIBLE, 10, 10, 100, 20, caller, nullptr, nullptr,
                            nullptr);
  });
  const std::size_t handles = win::handle_count();
  std::atomic<int> result{-100};
  IInterprocessDialog* raw = dialog.p;
  // The helper runs on the caller's thread from inside its loop.
  std::thread starter([&] {
    caller_thread.run([&] {
      CInterprocessDialogHelper helper(raw);
      result = helper.DoModal(inner);  // a child: the helper takes its top-level window
      return 0;
    });
  });
  HWND window = manager_.record.await_window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(ui::wait_until([&] { return !IsWindowEnabled(caller); })) << "the caller's window is disabled";
  EXPECT_TRUE(ui::wait_until([&] {
    const auto calls = manager_.record.all();
    return std::find(calls.begin(), calls.end(), "front 0") != calls.end();
  })) << "the dialog is brought forward once shown";

  // Raising the caller's window leaves it right below the dialog.
  SetWindowPos(caller, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(GetWindow(window, GW_HWNDNEXT), caller);

  // A click on the disabled window brings the dialog forward with its caption flashing.
  const std::size_t flashes = win::ui::recorded_flashes().size();
  ui::click_at(caller, POINT{5, 200});  // beside the dialog, which covers the middle
  EXPECT_TRUE(ui::wait_until([&] {
    const auto calls = manager_.record.all();
    return std::find(calls.begin(), calls.end(), "front 1") != calls.end();
  }));
  ASSERT_TRUE(ui::wait_until([&] { return win::ui::recorded_flashes().size() > flashes; }));
  const auto flash = win::ui::recorded_flashes().back();
  EXPECT_EQ(flash.hwnd, window);
  EXPECT_EQ(flash.flags, FLASHW_CAPTION);
  EXPECT_EQ(flash.count, 6u);

  // Another window, of a thread of its own, covers the dialog. The caller's window activated raises
  // the dialog over it and brings it forward before the activation is over.
  HWND cover = nullptr;
  ui::ui_thread cover_thread([&] {
    cover = CreateWindowExW(0, L"Static", L"Cover", WS_POPUP | WS_VISIBLE, 60, 60, 300, 200, nullptr, nullptr,
                            nullptr, nullptr);
  });
  ASSERT_NE(cover, nullptr);
  SetWindowPos(cover, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  ASSERT_EQ(GetWindow(GetDesktopWindow(), GW_CHILD), cover);
  auto fronts = [&] {
    const auto calls = manager_.record.all();
    return std::count(calls.begin(), calls.end(), std::string("front 0"));
  };
  const auto fronts_before = fronts();
  // The dialog's thread is held in its handling of the request, once it has it.
  manager_.record.hold_fronts = true;
  std::atomic<bool> activated{false};
  std::thread activation([&] {
    SendMessageW(caller, WM_ACTIVATE, WA_CLICKACTIVE, 0);
    activated = true;
  });
  EXPECT_TRUE(ui::wait_until([&] { return fronts() == fronts_before + 1; }))
      << "the dialog is asked forward; its calls: " << testing::PrintToString(manager_.record.all());
  EXPECT_EQ(GetWindow(GetDesktopWindow(), GW_CHILD), window) << "raised over the other window at once";
  EXPECT_FALSE(ui::wait_until([&] { return activated.load(); }, std::chrono::milliseconds(300)))
      << "the activation waits for the dialog: the request is sent, not posted";
  manager_.record.hold_fronts = false;
  activation.join();
  EXPECT_EQ(GetWindow(GetDesktopWindow(), GW_CHILD), window);
  cover_thread.run([&] { return DestroyWindow(cover); });

  // The caller's thread still answers its own messages.
  EXPECT_EQ(SendMessageW(caller, WM_GETTEXTLENGTH, 0, 0), static_cast<LRESULT>(wcslen(L"Caller window")));

  manager_.record.end();
  starter.join();
  EXPECT_EQ(result.load(), 5);
  EXPECT_TRUE(IsWindowEnabled(caller)) << "enabled again";
  // The caller's duplicate is closed by the helper; the tray's own event by the dialog's thread
  // just after it signals it, which may be later than the caller's wait ends.
  EXPECT_TRUE(ui::wait_until([&] { return win::handle_count() == handles; }))
      << "the caller's event is closed: " << win::handle_count() << " handles, " << handles << " before";
  caller_thread.run([&] { return DestroyWindow(caller); });
  dialog.Release();
}

// A dialog that opens later than the helper's first look (a loaded machine) is looked for again:
// it still comes forward, and a click on the caller's window still sends the user to it.
TEST_F(InterprocessDialog, TheHelperFindsADialogThatOpensLate) {
  DestroyWindow(owner_);
  auto dialog = new_task_dialog({L"C:\\a"}, FALSE, syncTaskTypeSM_backup);
  manager_.script = {false, true, 5};
  manager_.record.open_after_ms = 600;
  HWND caller = nullptr;
  ui::ui_thread caller_thread([&] {
    caller = CreateWindowExW(0, L"Static", L"Caller window", WS_POPUP | WS_CAPTION | WS_VISIBLE, 50, 50, 400, 300,
                             nullptr, nullptr, nullptr, nullptr);
  });
  std::atomic<int> result{-100};
  IInterprocessDialog* raw = dialog.p;
  std::thread starter([&] {
    caller_thread.run([&] {
      CInterprocessDialogHelper helper(raw);
      result = helper.DoModal(caller);
      return 0;
    });
  });
  HWND window = manager_.record.await_window();
  ASSERT_NE(window, nullptr);
  auto has = [&](const std::string& call) {
    const auto calls = manager_.record.all();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  };
  EXPECT_TRUE(ui::wait_until([&] { return has("front 0"); })) << "brought forward once it is there";
  const std::size_t flashes = win::ui::recorded_flashes().size();
  ui::click_at(caller, POINT{5, 200});
  EXPECT_TRUE(ui::wait_until([&] { return has("front 1"); })) << "a click on the caller's window sends the user there";
  EXPECT_TRUE(ui::wait_until([&] { return win::ui::recorded_flashes().size() > flashes; }));
  manager_.record.end();
  starter.join();
  EXPECT_EQ(result.load(), 5);
  EXPECT_TRUE(IsWindowEnabled(caller));
  caller_thread.run([&] { return DestroyWindow(caller); });
  dialog.Release();
}

}  // namespace
