// The wizard frame's layout, page changes and buttons.
#include "syncmanager/wizard/task_wizard/dialog_wizard.h"

#include <array>

namespace {

// Lays out a paged wizard dialog and moves between its pages. UpdateLayout runs at setup and on
// each WM_SIZE, taking the page area from GetPageRect and placing page, header and buttons around
// it. Back and Next go through Navigate, which lets the current page choose the target before
// SetActivePage switches and updates the title. Finish closes the dialog only when ApplyAll
// succeeds.
constexpr UINT k_button_moves = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS;

}  // namespace

LRESULT CDialogWizard::OnInitDialog(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  Base::OnInitDialog(message, wParam, lParam, handled);
  RECT none{0, 0, 0, 0};
  m_header.Create(m_hWnd, none, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
  m_header.ShowWindow(SW_SHOW);
  UpdateLayout();
  handled = TRUE;
  return TRUE;
}

HRESULT CDialogWizard::GetPageRect(int, RECT* rect) {
  if (!rect) return E_POINTER;
  ::GetClientRect(m_hWnd, rect);
  // A client area 400 high leaves the page the rows from 64 to 350.
  rect->top += k_header_height;
  rect->bottom -= k_bottom_band;
  return S_OK;
}

void CDialogWizard::UpdateLayout() {
  RECT client{}, page{};
  ::GetClientRect(m_hWnd, &client);
  GetPageRect(m_nActivePage, &page);
  // Layout can run while no page is active, so the index is checked before it is used.
  if (m_nActivePage >= 0 && static_cast<std::size_t>(m_nActivePage) < m_pages.GetCount()) {
    ATL::CComPtr<IPropertyPage> current;
    if (SUCCEEDED(m_pages[static_cast<std::size_t>(m_nActivePage)].QueryInterface(&current))) current->Move(&page);
  }
  if (m_header.m_hWnd)
    ::SetWindowPos(m_header.m_hWnd, nullptr, client.left, client.top, client.right - client.left,
                   page.top - client.top, k_button_moves);
  // From the right edge; a button the dialog lacks leaves its place to the next one.
  int offset = k_right_margin;
  // With a client width of 500, Cancel's left edge is 500 - 11 - 90 = 399; the offset grows to 108
  // and the next button present starts at 302.
  for (int id : {IDCANCEL, task_wizard::IDC_FINISH, task_wizard::IDC_NEXT, task_wizard::IDC_BACK}) {
    HWND button = GetDlgItem(id);
    if (!button) continue;
    ::SetWindowPos(button, nullptr, client.right - offset - k_button_width, client.bottom - k_button_top_from_bottom,
                   k_button_width, k_button_height, k_button_moves);
    offset += k_button_width + k_button_gap;
  }
}

HRESULT CDialogWizard::SetActivePage(int index) {
  // Done before the switch, so a button the new page disables while being shown stays disabled.
  for (int id : {IDCANCEL, task_wizard::IDC_FINISH, task_wizard::IDC_NEXT, task_wizard::IDC_BACK})
    if (HWND button = GetDlgItem(id)) ::EnableWindow(button, TRUE);
  const HRESULT hr = SheetBase::SetActivePage(index);
  if (SUCCEEDED(hr) && m_header.m_hWnd) {
    std::wstring title;
    ATL::CComPtr<IPropertyPage> page;
    PROPPAGEINFO info{};
    info.cb = sizeof(info);
    if (SUCCEEDED(m_pages[static_cast<std::size_t>(index)].QueryInterface(&page)) &&
        SUCCEEDED(page->GetPageInfo(&info))) {
      // The title is copied first, because the strings GetPageInfo returns belong to the caller
      // and are freed right after.
      if (info.pszTitle) title = info.pszTitle;
      ::CoTaskMemFree(info.pszTitle);
      ::CoTaskMemFree(info.pszDocString);
      ::CoTaskMemFree(info.pszHelpFile);
    }
    m_header.m_title.SetWindowText(title.c_str());
  }
  return hr;
}

HRESULT CDialogWizard::Navigate(int step) {
  const int current = m_nActivePage;
  const int count = static_cast<int>(m_pages.GetCount());
  if (current < 0 || current >= count) return E_FAIL;
  ATL::CComPtr<IPropertyPage> page;
  HRESULT hr = m_pages[static_cast<std::size_t>(current)].QueryInterface(&page);
  if (FAILED(hr)) return hr;
  // Stays -1 if the page succeeds without naming a target, and then no page change follows.
  int target = -1;
  HRESULT answer = S_OK;
  ATL::CComPtr<IWizardPage> wizard_page;
  if (SUCCEEDED(page.QueryInterface(&wizard_page))) {
    answer = step < 0 ? wizard_page->OnWizardBack(&target) : wizard_page->OnWizardNext(&target);
  } else {
    target = current + step;
  }
  // A failure from the page means the neighbouring page, while S_FALSE keeps the current one.
  // Stepping back from page 0 gives -1, which the range check below ignores.
  if (FAILED(answer)) target = current + step;
  else if (answer == S_FALSE) return answer;
  if (target >= 0 && target < count) SetActivePage(target);
  return answer;
}

LRESULT CDialogWizard::OnFinish(WORD, WORD, HWND, BOOL&) {
  const HRESULT hr = ApplyAll();
  if (FAILED(hr)) return hr;
  EndDialog(task_wizard::IDC_FINISH);
  return 0;
}
