// The login sheet: its tab buttons, pages, busy state and the result of applying a page.
#include "tray/login/dialogs/login_dialog.h"

#include "platform/atl/atlcom.h"
#include "tray/login/dialogs/login_page.h"
#include "tray/login/dialogs/proxy_page.h"
#include "tray/login/dialogs/signup_page.h"
#include "utils/ui/ui_text.h"

namespace {

// Hosts three pages behind three tab buttons and turns the outcome of the active page's Apply into
// the end of the dialog. One index, 0 to 2, links k_tab_ids, m_tabs and the order in which the
// pages are added, so the three must change together. The sign-in page's Apply pumps messages
// while it waits, so further commands can arrive before it returns; the page's busy message sets
// m_busy and disables the tabs for that time.
constexpr UINT kSetIcon = 0x0080;
constexpr int k_tab_ids[3] = {IDC_TAB_LOGIN, IDC_TAB_SIGNUP, IDC_TAB_PROXY};

// CreateInstance returns an object whose reference count is zero, so the QueryInterface into held
// takes its first reference. The raw pointer in made is there for the page's typed setters and
// counts on held to keep the page alive.
template <class Page>
HRESULT MakePage(ATL::CComObject<Page>** made, ATL::CComPtr<IPropertyPage>& held) {
  HRESULT hr = ATL::CComObject<Page>::CreateInstance(made);
  if (FAILED(hr)) return hr;
  return (*made)->QueryInterface(win::iid_of<IPropertyPage>(), reinterpret_cast<void**>(&held));
}

}  // namespace

CLoginDlg::CLoginDlg(ILoginDlgCallback* callback, std::wstring message)
    : Base(L"Quillmere_LoginDlg"), m_message(std::move(message)), m_callback(callback) {
  RegisterLoginResources();
  m_small_icon = LoadLoginIcon(IDI_TRAY, false);
  m_big_icon = LoadLoginIcon(IDI_TRAY, true);
}

CLoginDlg::~CLoginDlg() {
  for (HICON icon : {m_small_icon, m_big_icon})
    if (icon) ::DestroyIcon(icon);
}

// The index is ignored because the pages share one area. With a client area of 400 by 300 and a
// tab whose bottom edge maps to 40, the result is {0, 40, 400, 300}.
HRESULT CLoginDlg::GetPageRect(int, RECT* rect) {
  if (!rect) return E_POINTER;
  RECT client{}, tab{};
  ::GetClientRect(m_hWnd, &client);
  ::GetWindowRect(GetDlgItem(IDC_TAB_LOGIN), &tab);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&tab), 2);
  *rect = RECT{client.left, tab.bottom, client.right, client.bottom};
  return S_OK;
}

LRESULT CLoginDlg::OnInitDialog(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  Base::OnInitDialog(message, wParam, lParam, handled);
  handled = TRUE;
  if (m_big_icon) SendMessage(kSetIcon, 1, reinterpret_cast<LPARAM>(m_big_icon));
  if (m_small_icon) SendMessage(kSetIcon, 0, reinterpret_cast<LPARAM>(m_small_icon));
  ExpandWindowTextMacros(m_hWnd);
  CenterWindow(GetParent());

  if (SUCCEEDED(m_imgBackground.LoadFromResource(LoginModule(), MAKEINTRESOURCEW(IDB_LOGIN_BACKGROUND), L"PNG")))
    m_nBackgroundMode = 3;
  for (int i = 0; i < 3; ++i) {
    Common::UI::CImageCheckButton& tab = m_tabs[i];
    tab.m_nHeight = 18;
    tab.m_bBold = TRUE;
    tab.m_clrText = RGB(83, 83, 83);
    tab.CreateControlFont();
    tab.m_imgNormal.image.LoadFromResource(LoginModule(), MAKEINTRESOURCEW(IDB_TAB_NORMAL), L"PNG");
    tab.m_imgCheckedNormal.image.LoadFromResource(LoginModule(), MAKEINTRESOURCEW(IDB_TAB_CHECKED), L"PNG");
    tab.SubclassWindow(GetDlgItem(k_tab_ids[i]));
  }

  ATL::CComObject<CLoginPage>* login = nullptr;
  ATL::CComObject<CLoginSignupPage>* signup = nullptr;
  ATL::CComObject<CLoginProxyPage>* proxy = nullptr;
  ATL::CComPtr<IPropertyPage> pages[3];
  // Pages are added only when all three were made. The message is set first because the sign-in
  // page reads it in its own OnInitDialog.
  if (SUCCEEDED(MakePage(&login, pages[0])) && SUCCEEDED(MakePage(&signup, pages[1])) &&
      SUCCEEDED(MakePage(&proxy, pages[2]))) {
    login->SetMessage(m_message);
    login->SetCallback(m_callback);
    for (auto& page : pages) AddPage(page, nullptr);
  }

  PostMessage(Common::UI::WM_UI_BRING_TO_FRONT, 0, 0);
  ChooseTab(0);
  return TRUE;
}

void CLoginDlg::ChooseTab(int index) {
  for (int i = 0; i < 3; ++i) {
    m_tabs[i].m_bChecked = i == index;
    if (m_tabs[i].m_hWnd) m_tabs[i].Invalidate();
  }
  SetActivePage(index);
}

LRESULT CLoginDlg::OnCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  const int id = LOWORD(wParam);
  const int code = HIWORD(wParam);
  for (int i = 0; i < 3; ++i) {
    if (id != k_tab_ids[i] || code != BN_CLICKED) continue;
    if (!m_tabs[i].m_bChecked) ChooseTab(i);
    return 0;
  }
  if (id == IDOK) {
    HRESULT hr = E_FAIL;
    // With no valid active page hr stays E_FAIL, and the sheet stays open.
    if (m_nActivePage >= 0 && static_cast<std::size_t>(m_nActivePage) < m_pages.GetCount()) {
      ATL::CComPtr<IPropertyPage> page;
      if (SUCCEEDED(m_pages[static_cast<std::size_t>(m_nActivePage)].QueryInterface(&page))) hr = page->Apply();
    }
    // E_ABORT means that the sign-in page started an update, so the sheet closes as cancelled.
    // Other failures leave it open for another try.
    if (hr == E_ABORT) {
      EndDialog(IDCANCEL);
    } else if (SUCCEEDED(hr)) {
      EndDialog(IDOK);
    }
    return 0;
  }
  if (id == IDCANCEL) {
    // While a page waits for its worker (inside IDOK's Apply), the sheet stays: that sign-in's
    // result is still to come.
    if (!m_busy) EndDialog(IDCANCEL);
    return 0;
  }
  handled = FALSE;
  return 0;
}

LRESULT CLoginDlg::OnBusy(UINT, WPARAM wParam, LPARAM, BOOL&) {
  m_busy = wParam ? 1 : 0;
  for (int id : k_tab_ids) ::EnableWindow(GetDlgItem(id), wParam ? FALSE : TRUE);
  return 0;
}
