// The settings sheet: its pages made all together, the list of their titles, the page shown, and
// OK applying the visited pages in order.
#include "tray/settings/settings_dialog.h"

#include <string>

#include "platform/atl/atlcom.h"
#include "tray/settings/explorer_page.h"
#include "tray/settings/general_page.h"
#include "tray/settings/logging_page.h"
#include "tray/settings/proxy_page.h"
#include "tray/settings/sbm_page.h"
#include "tray/settings/transfers_page.h"
#include "utils/ui/ui_text.h"

using namespace tray_settings;

namespace {

// Builds the sheet's pages, lists their titles and moves between them. OnInitDialog creates the
// pages first, then fills the list from what each page reports, then selects the first row through
// the same handler that serves the user's clicks. Each row stores its page's index, which links
// the list to the page array. OK applies the pages and closes the sheet depending on the result,
// while Cancel closes it without applying.
constexpr UINT kSetIcon = 0x0080;
constexpr int kMargin = 15;

// CreateInstance returns an object with a reference count of zero. The AddRef keeps it alive
// during QueryInterface, and the Release leaves the held pointer as sole owner, or destroys the
// object if the query failed.
template <class Page>
HRESULT MakePage(ATL::CComPtr<IPropertyPage>& held) {
  ATL::CComObject<Page>* made = nullptr;
  HRESULT hr = ATL::CComObject<Page>::CreateInstance(&made);
  if (FAILED(hr)) return hr;
  made->AddRef();
  hr = made->QueryInterface(win::iid_of<IPropertyPage>(), reinterpret_cast<void**>(&held));
  made->Release();
  return hr;
}

}  // namespace

CSettingsDlg::CSettingsDlg() : Base(L"Quillmere_SettingsDlg") {
  RegisterSettingsResources();
  m_small_icon = LoadTrayIcon(false);
  m_big_icon = LoadTrayIcon(true);
}

CSettingsDlg::~CSettingsDlg() {
  // The icons are loaded without LR_SHARED, so this object owns them.
  for (HICON icon : {m_small_icon, m_big_icon})
    if (icon) ::DestroyIcon(icon);
}

// The index is ignored: every page gets the same client-coordinate rectangle. With the list ending
// at x 170, OK starting at y 380 and a client width of 700, it is {185, 15, 700, 365}.
HRESULT CSettingsDlg::GetPageRect(int, RECT* rect) {
  if (!rect) return E_POINTER;
  RECT client{}, list{}, ok{};
  ::GetClientRect(m_hWnd, &client);
  ::GetWindowRect(GetDlgItem(IDC_PAGE_LIST), &list);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&list), 2);
  ::GetWindowRect(GetDlgItem(IDOK), &ok);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&ok), 2);
  *rect = RECT{list.right + kMargin, client.top + kMargin, client.right, ok.top - kMargin};
  return S_OK;
}

void CSettingsDlg::CreatePages() {
  ATL::CComPtr<IPropertyPage> pages[6];
  // All or nothing: a sheet with a page missing would save a partial set of settings.
  if (FAILED(MakePage<CSettingsGeneralPage>(pages[0])) || FAILED(MakePage<CSettingsExplorerPage>(pages[1])) ||
      FAILED(MakePage<CSettingsLoggingPage>(pages[2])) || FAILED(MakePage<CSettingsProxyPage>(pages[3])) ||
      FAILED(MakePage<CSettingsSBMPage>(pages[4])) || FAILED(MakePage<CSettingsTransfersPage>(pages[5])))
    return;
  for (auto& page : pages)
    if (FAILED(AddPage(page, nullptr))) return;
}

LRESULT CSettingsDlg::OnInitDialog(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  Base::OnInitDialog(message, wParam, lParam, handled);
  handled = TRUE;
  if (m_big_icon) SendMessage(kSetIcon, 1, reinterpret_cast<LPARAM>(m_big_icon));
  if (m_small_icon) SendMessage(kSetIcon, 0, reinterpret_cast<LPARAM>(m_small_icon));
  CenterWindow(GetParent());
  ExpandWindowTextMacros(m_hWnd);

  CreatePages();
  HWND list = GetDlgItem(IDC_PAGE_LIST);
  const LRESULT height = ::SendMessageW(list, LB_GETITEMHEIGHT, 0, 0);
  // Makes rows a third taller, for example 15 becomes 20.
  if (height > 0) ::SendMessageW(list, LB_SETITEMHEIGHT, 0, height + height / 3);
  for (std::size_t i = 0; i < m_pages.GetCount(); ++i) {
    ATL::CComPtr<IPropertyPage> page;
    PROPPAGEINFO info{};
    info.cb = sizeof(info);
    if (FAILED(m_pages[i].QueryInterface(&page)) || FAILED(page->GetPageInfo(&info))) continue;
    const LRESULT at =
        ::SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(info.pszTitle ? info.pszTitle : L""));
    // A page that gave no information is skipped, so rows and page indexes can differ: without
    // page 2, row 2 stores 3.
    if (at >= 0) ::SendMessageW(list, LB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(i));
    for (LPOLESTR text : {info.pszTitle, info.pszDocString, info.pszHelpFile})
      if (text) ::CoTaskMemFree(text);
  }
  ::SendMessageW(list, LB_SETCURSEL, 0, 0);
  BOOL ignored = TRUE;
  // LB_SETCURSEL sends no LBN_SELCHANGE, so the first page is shown by calling the handler
  // directly.
  OnSelectPage(0, LBN_SELCHANGE, list, ignored);
  return TRUE;
}

LRESULT CSettingsDlg::OnSelectPage(WORD, WORD, HWND, BOOL&) {
  HWND list = GetDlgItem(IDC_PAGE_LIST);
  const LRESULT selected = ::SendMessageW(list, LB_GETCURSEL, 0, 0);
  if (selected < 0) return 0;
  const LRESULT index = ::SendMessageW(list, LB_GETITEMDATA, static_cast<WPARAM>(selected), 0);
  if (index >= 0 && static_cast<std::size_t>(index) < m_pages.GetCount()) SetActivePage(static_cast<int>(index));
  return 0;
}

LRESULT CSettingsDlg::OnOK(WORD, WORD, HWND, BOOL&) {
  // A page that fails has shown its message and focused its control; the sheet stays as it is.
  const HRESULT hr = ApplyAll();
  // E_ABORT closes the sheet as if cancelled; other failures keep it open.
  if (hr == E_ABORT) {
    EndDialog(IDCANCEL);
  } else if (SUCCEEDED(hr)) {
    EndDialog(IDOK);
  }
  return 0;
}

LRESULT CSettingsDlg::OnCancel(WORD, WORD, HWND, BOOL&) {
  EndDialog(IDCANCEL);
  return 0;
}
