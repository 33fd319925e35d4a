// The Links page: which rows a file or a folder shows, where a folder's lists go, the links as
// they arrive, "Loading failed." for a link that could not be computed, and a whole link selected
// when its field gets the focus.
#include "shellext/propsheets/links_page.h"

#include <vector>

#include "platform/ui/controls/controls.h"
#include "shellext/propsheets/item_page_support.h"
#include "shellext/propsheets/sheet_strings.h"

using namespace item_pages;

namespace {

constexpr int kFileOnly[] = {IDC_DOWNLOAD_LINK_LABEL, IDC_DOWNLOAD_LINK, IDC_STREAM_LINK_LABEL, IDC_STREAM_LINK,
                             IDC_EMBED_LABEL,         IDC_EMBED,         IDC_EDIT_LINK_LABEL,   IDC_EDIT_LINK};
constexpr int kFolderOnly[] = {IDC_EMBED_LABEL,       IDC_EMBED,         IDC_EDIT_LINK_LABEL,
                               IDC_EDIT_LINK,         IDC_FOLDER_LINKS_LABEL, IDC_FOLDER_LINKS,
                               IDC_FOLDER_DOWNLOAD_LINKS_LABEL, IDC_FOLDER_DOWNLOAD_LINKS, IDC_FILE_LINKS_TITLE};
// The fields that select their whole text with the focus (the edit link does not).
constexpr int kSelectAll[] = {IDC_LINK, IDC_DOWNLOAD_LINK, IDC_STREAM_LINK, IDC_FOLDER_LINKS, IDC_EMBED,
                              IDC_FOLDER_DOWNLOAD_LINKS};

void ShowControl(HWND dialog, int id, bool show) { ::ShowWindow(::GetDlgItem(dialog, id), show ? SW_SHOW : SW_HIDE); }

// The control's rectangle in the dialog's client coordinates.
RECT PlaceOf(HWND dialog, int id) {
  RECT r{};
  ::GetWindowRect(::GetDlgItem(dialog, id), &r);
  ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

void MoveTo(HWND dialog, int id, int x, int y) {
  ::SetWindowPos(::GetDlgItem(dialog, id), nullptr, x, y, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
}

}  // namespace

// Sent by the page to itself when a value failed: the text is written on the page's own thread,
// since a worker that waited for that thread while the thread waits for the worker's end would hang
// both.
constexpr WPARAM k_value_failed = 3;

CPropertiesLinksDlg::CPropertiesLinksDlg() {
  RegisterItemPageResources();
  m_dwTitleID = item_sheet::TitleStringOf(item_sheet::links);
}

void CPropertiesLinksDlg::SetContext(const item_sheet::page_context& context) {
  PageBase::SetContext(context);
  folder_ = context.has_folder;
}

void CPropertiesLinksDlg::Request(int id) {
  PropValue value;
  if (SUCCEEDED(GetValue(id, &value))) ShowValue(id);
}

LRESULT CPropertiesLinksDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  StartValueEvents();
  if (folder_) {
    for (int id : kFileOnly) ShowControl(m_hWnd, id, false);
    // The folder's lists move up under its link, keeping their sizes.
    const RECT label = PlaceOf(m_hWnd, IDC_DOWNLOAD_LINK_LABEL);
    const RECT field = PlaceOf(m_hWnd, IDC_DOWNLOAD_LINK);
    MoveTo(m_hWnd, IDC_FILE_LINKS_TITLE, label.left, label.top + 15);
    const RECT title = PlaceOf(m_hWnd, IDC_FILE_LINKS_TITLE);
    MoveTo(m_hWnd, IDC_FOLDER_LINKS_LABEL, label.left, title.bottom + 7);
    MoveTo(m_hWnd, IDC_FOLDER_LINKS, field.left, title.bottom + 7);
    const RECT links = PlaceOf(m_hWnd, IDC_FOLDER_LINKS);
    MoveTo(m_hWnd, IDC_FOLDER_DOWNLOAD_LINKS_LABEL, label.left, links.bottom + 15);
    MoveTo(m_hWnd, IDC_FOLDER_DOWNLOAD_LINKS, field.left, links.bottom + 15);
    Request(property_id::links);
    Request(property_id::links_of_folder);
  } else {
    for (int id : kFolderOnly) ShowControl(m_hWnd, id, false);
    Request(property_id::links);
  }
  return TRUE;
}

LRESULT CPropertiesLinksDlg::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  StopValueEvents();
  handled = FALSE;
  return 0;
}

LRESULT CPropertiesLinksDlg::OnValueEvent(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  if (!::IsWindow(m_hWnd)) return 0;
  const int id = static_cast<int>(lParam);
  if (wParam == item_sheet::k_value_load_begin) {
    const std::wstring loading = sheet_strings::text(sheet_strings::loading);
    if (id == property_id::links)
      for (int control : {IDC_LINK, IDC_DOWNLOAD_LINK, IDC_STREAM_LINK, IDC_EMBED})
        ::SetDlgItemTextW(m_hWnd, control, loading.c_str());
    else if (id == property_id::links_of_folder)
      for (int control : {IDC_FOLDER_LINKS, IDC_FOLDER_DOWNLOAD_LINKS}) ::SetDlgItemTextW(m_hWnd, control, loading.c_str());
    return 0;
  }
  if (wParam == k_value_failed) ShowFailure(id);
  if (wParam == item_sheet::k_value_load_end && (id == property_id::links || id == property_id::links_of_folder)) return ShowValue(id);
  return 0;
}

HRESULT CPropertiesLinksDlg::ShowValue(int id) {
  PropValue value;
  if (HRESULT hr = GetValue(id, &value); FAILED(hr)) return hr;
  std::vector<std::wstring> texts;
  if (FAILED(ReadTexts(value, texts))) return E_FAIL;
  texts.resize(id == property_id::links ? 5 : 2);
  if (id == property_id::links) {
    const int controls[] = {IDC_LINK, IDC_DOWNLOAD_LINK, IDC_STREAM_LINK, IDC_EMBED, IDC_EDIT_LINK};
    for (int i = 0; i < 5; ++i) ::SetDlgItemTextW(m_hWnd, controls[i], texts[static_cast<std::size_t>(i)].c_str());
    if (texts[3].empty()) {
      ShowControl(m_hWnd, IDC_EMBED_LABEL, false);
      ShowControl(m_hWnd, IDC_EMBED, false);
    }
    if (!texts[4].empty()) {
      ShowControl(m_hWnd, IDC_EDIT_LINK_LABEL, true);
      ShowControl(m_hWnd, IDC_EDIT_LINK, true);
    }
  } else {
    ::SetDlgItemTextW(m_hWnd, IDC_FOLDER_LINKS, texts[0].c_str());
    ::SetDlgItemTextW(m_hWnd, IDC_FOLDER_DOWNLOAD_LINKS, texts[1].c_str());
  }
  return S_OK;
}

STDMETHODIMP CPropertiesLinksDlg::OnError(int id, HRESULT) {
  PostValueEvent(k_value_failed, id);
  return E_NOTIMPL;
}

void CPropertiesLinksDlg::ShowFailure(int id) {
  if (id == property_id::links) ::SetDlgItemTextW(m_hWnd, IDC_LINK, L"Loading failed.");
  if (id == property_id::links_of_folder) {
    ::SetDlgItemTextW(m_hWnd, IDC_FOLDER_DOWNLOAD_LINKS, L"Loading failed.");
    ::SetDlgItemTextW(m_hWnd, IDC_FOLDER_LINKS, L"Loading failed.");
  }
}

LRESULT CPropertiesLinksDlg::OnCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  handled = FALSE;
  if (HIWORD(wParam) != EN_SETFOCUS) return 0;
  const int id = LOWORD(wParam);
  for (int control : kSelectAll)
    if (control == id) {
      ::PostMessageW(::GetDlgItem(m_hWnd, id), EM_SETSEL, 0, static_cast<LPARAM>(-1));
      handled = TRUE;
    }
  return 0;
}
