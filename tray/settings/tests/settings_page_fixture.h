// A settings page hosted as the sheet hosts it, for the page tests: the user-interface thread, a
// popup host window, and the page activated in it over private hives.
#pragma once

#include <memory>

#include "platform/atl/atlcom.h"
#include "platform/windows.h"
#include "testing/ui/driver.h"
#include "utils/settings/tests/settings_test_support.h"

namespace tray_settings_test {

template <class Page>
class PageTest : public qm_test::SettingsTest {
 protected:
  qm_testing::ui::strict_policy policy;
  std::unique_ptr<qm_testing::ui::ui_thread> ui;
  HWND host = nullptr;
  ATL::CComPtr<IPropertyPage> page;
  Page* object = nullptr;

  // Pages that use COM objects (the folder picker, the shell's handler sets) run in an apartment,
  // as the tray's user-interface thread does.
  void start_ui(bool apartment = false) {
    if (apartment)
      ui = std::make_unique<qm_testing::ui::ui_thread>([] { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); });
    else
      ui = std::make_unique<qm_testing::ui::ui_thread>();
  }
  void TearDown() override {
    close_page();
    ui.reset();
    qm_test::SettingsTest::TearDown();
  }
  void close_page() {
    if (!ui) return;
    ui->run([&] {
      if (page) page->Deactivate();
      page.Release();
      object = nullptr;
      if (host) ::DestroyWindow(host);
      host = nullptr;
      return 0;
    });
  }
  HWND open_page() {
    close_page();
    HWND window = nullptr;
    ui->run([&] {
      host = ::CreateWindowExW(0, L"Static", L"Settings", WS_POPUP | WS_VISIBLE, 0, 0, 700, 500, nullptr, nullptr,
                               nullptr, nullptr);
      ATL::CComObject<Page>* made = nullptr;
      if (FAILED(ATL::CComObject<Page>::CreateInstance(&made))) return 0;
      page = made;
      object = made;
      RECT r{10, 10, 660, 460};
      if (FAILED(page->Activate(host, &r, TRUE))) return 0;
      page->Show(SW_SHOW);
      window = made->m_hWnd;
      return 0;
    });
    if (window) qm_testing::ui::wait_idle(window);
    return window;
  }
  HRESULT apply() { return static_cast<HRESULT>(ui->run([&] { return static_cast<LRESULT>(page->Apply()); })); }
};

}  // namespace tray_settings_test
