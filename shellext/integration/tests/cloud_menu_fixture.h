// The fixture that menus and the command bar of cloud folders share in their tests: the file
// manager's window and associations, the module loaded into "explorer.exe", the item sheet's
// recorder, and folders reached by their path below the drive.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/shell/associations.h"
#include "platform/shell/icons/system_image_list.h"
#include "platform/tests/ui_test_support.h"
#include "shellext/integration/item_menu.h"
#include "shellext/namespace/tests/shell_folder_fixture.h"
#include "shellutils/shellutils.h"

namespace qm_integration_test {

// One request for the item sheet: its owner, whether it had the folder and the data object, the
// start page, and how many items the data object's ID-list array held.
struct sheet_call {
  HWND owner;
  bool folder, data;
  UINT page;
  UINT items;
};

class CloudMenuFixture : public qm_namespace_test::ShellFolder {
 protected:
  void SetUp() override {
    ShellFolder::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    owner_ = ui_test::top(L"Explorer", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    win::shell::seed_associations();
    // The choose-default entry is the unknown type's verb; the first small system icon is the
    // document icon, as the system list always starts with it.
    set_text(L"Software\\Classes\\Unknown\\shell", L"openas");
    win::shell::system_icon_index(L"shell32.dll", 0);
    load_into(L"explorer.exe");
    sheets().clear();
    nse::SetItemsPropertySheetStarter(&record_sheet);
  }
  void TearDown() override {
    nse::SetItemsPropertySheetStarter(nullptr);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    revoke_class();
    DestroyWindow(owner_);
    CoUninitialize();
    ShellFolder::TearDown();
  }

  // The folder at a path below the drive ("" for the drive itself).
  IShellFolder2* folder(const std::wstring& path) {
    IShellFolder2* current = drive_folder();
    std::size_t at = 0;
    while (!path.empty() && at <= path.size()) {
      std::size_t next = path.find(L'\\', at);
      if (next == std::wstring::npos) next = path.size();
      IShellFolder2* inner = open(current, path.substr(at, next - at));
      current->Release();
      current = inner;
      at = next + 1;
    }
    return current;
  }

  // Shows the folder in a view of its own (the file manager's view of it).
  IShellView* show(IShellFolder2* in) {
    IShellView* view = nullptr;
    EXPECT_EQ(in->CreateViewObject(owner_, IID_IShellView, reinterpret_cast<void**>(&view)), S_OK);
    FOLDERSETTINGS settings{};
    RECT area{0, 0, 300, 200};
    HWND window = nullptr;
    EXPECT_EQ(view->CreateViewWindow(nullptr, &settings, nullptr, &area, &window), S_OK);
    return view;
  }

  // The names of the account's items in a folder at the emulator, sorted.
  std::vector<std::string> names_in(const std::string& folder_id) {
    std::vector<std::string> out;
    for (const auto& item : emulator_.children(qm_namespace_test::k_ann, folder_id)) out.push_back(item.name);
    std::sort(out.begin(), out.end());
    return out;
  }

  // The item sheet's requests since the test began.
  static std::vector<sheet_call>& sheets() {
    static std::vector<sheet_call> calls;
    return calls;
  }

  HWND owner_ = nullptr;

 private:
  static HRESULT record_sheet(HWND owner, INSEDirectory* folder, IDataObject* data, UINT page) {
    PIDLIST_RELATIVE* lists = nullptr;
    UINT count = 0;
    if (data && SUCCEEDED(ShellUtils::GetIDListArrayFromObject(data, &lists, &count))) {
      for (UINT i = 0; i < count; ++i) CoTaskMemFree(lists[i]);
      CoTaskMemFree(lists);
    }
    sheets().push_back({owner, folder != nullptr, data != nullptr, page, count});
    return S_OK;
  }
};

}  // namespace qm_integration_test
