// The fixture of the item sheet's tests that open it as the file manager does: through the
// extension's menus over its folders, each request showing the real sheet on a thread of its own,
// held by the host's process object.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/shell/shell_threads.h"
#include "shellext/integration/tests/cloud_menu_fixture.h"
#include "shellext/propsheets/item_page_factories.h"
#include "shellext/propsheets/item_sheet.h"
#include "testing/ui/driver.h"

namespace propsheets_test {

class SheetMenus : public qm_integration_test::CloudMenuFixture {
 protected:
  void SetUp() override {
    CloudMenuFixture::SetUp();
    if (HasFatalFailure()) return;
    nse::SetItemsPropertySheetStarter(nullptr);
    for (int kind = 0; kind < item_sheet::k_page_kinds; ++kind)
      item_sheet::SetPageMaker(static_cast<item_sheet::page_kind>(kind), maker_of_pages());
    process_ = win::shell::process_reference::create();
    SHSetInstanceExplorer(process_);
  }
  void TearDown() override {
    if (menu_) menu_->Release();
    menu_ = nullptr;
    SHSetInstanceExplorer(nullptr);
    if (process_) {
      EXPECT_TRUE(process_->wait_for_others(std::chrono::seconds(30))) << "a sheet's thread never ended";
      process_->Release();
    }
    for (int kind = 0; kind < item_sheet::k_page_kinds; ++kind)
      item_sheet::SetPageMaker(static_cast<item_sheet::page_kind>(kind), nullptr);
    CloudMenuFixture::TearDown();
  }
  // The maker every page kind gets for the test; null for the sheet's own pages.
  virtual item_sheet::page_maker maker_of_pages() const { return nullptr; }

  HRESULT invoke(IContextMenu* menu, LPCSTR verb) {
    CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof info;
    info.hwnd = owner_;
    info.lpVerb = verb;
    info.nShow = SW_SHOWNORMAL;
    return menu->InvokeCommand(&info);
  }
  // The item menu of the names, built as the file manager builds it.
  HRESULT item_menu(IShellFolder2* in, const std::vector<std::wstring>& names) {
    if (menu_) menu_->Release();
    menu_ = nullptr;
    std::vector<PIDLIST_RELATIVE> lists;
    for (const auto& name : names) lists.push_back(child(in, name));
    HRESULT hr = in->GetUIObjectOf(owner_, static_cast<UINT>(lists.size()),
                                   reinterpret_cast<PCUITEMID_CHILD_ARRAY>(lists.data()), IID_IContextMenu, nullptr,
                                   reinterpret_cast<void**>(&menu_));
    for (auto list : lists) ILFree(reinterpret_cast<PIDLIST_ABSOLUTE>(list));
    if (FAILED(hr)) return hr;
    HMENU popup = CreatePopupMenu();
    hr = menu_->QueryContextMenu(popup, 0, 1, 0x7FFF, CMF_NORMAL);
    DestroyMenu(popup);
    return hr;
  }
  HRESULT background_menu(IShellFolder2* in) {
    if (menu_) menu_->Release();
    menu_ = nullptr;
    HRESULT hr = in->CreateViewObject(owner_, IID_IContextMenu, reinterpret_cast<void**>(&menu_));
    if (FAILED(hr)) return hr;
    HMENU popup = CreatePopupMenu();
    hr = menu_->QueryContextMenu(popup, 0, 1, 0x7FFF, 0x20000);
    DestroyMenu(popup);
    return hr;
  }
  // The text of the sheet's tab at the index.
  static std::wstring tab_text(HWND sheet, int index) {
    HWND tabs = qm_testing::ui::child(sheet, item_sheet::IDC_TABS);
    wchar_t text[64] = {};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = 64;
    SendMessageW(tabs, TCM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    return text;
  }

  IContextMenu* menu_ = nullptr;
  win::shell::process_reference* process_ = nullptr;
};

}  // namespace propsheets_test
