// The General pages of the item sheet: their dialogs, row layouts, values shown and written, and
// the price edit.
#include "shellext/propsheets/general_pages.h"

#include <cwchar>
#include <string>

#include "platform/com/allocators.h"
#include "platform/com/propvariant.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/queue/queue.h"
#include "platform/ui/resources/dialog_template.h"
#include "shellext/propsheets/item_page_factories.h"
#include "shellext/propsheets/sheet_strings.h"
#include "shellutils/shellutils.h"

using namespace general_page;

namespace {

// Builds the two General pages of the item sheet, one for files and one for folders or mixed
// selections, and carries values between the sheet's value list and the dialog controls. When a
// page opens, it reads the selection's flags, hides the rows that do not apply, closes the gaps
// and then asks for its values through LoadInto. ShowLoading puts a placeholder in a field and
// locks it, and ShowValue fills and unlocks it. The flags have to be settled before the first
// LoadInto, because the display methods branch on them. A user's edit reaches the sheet through
// OnCommand, and Apply copies loaded fields back into their values and hands the dirty ones to
// ApplyChosen.
constexpr DWORD k_child = WS_CHILD | WS_VISIBLE;
// An edit without a border rather than a static, so that a long path can be scrolled, selected and
// copied. It has no tab stop, so the Tab key passes over it.
constexpr DWORD k_read_only_edit = k_child | ES_READONLY | ES_AUTOHSCROLL;

// DS_SETFONT makes the point size and face part of the template. Positions and sizes in the
// templates are dialog units, while MoveUp works in pixels, so its distances cannot be read off
// these numbers.
win::ui::dialog_template page_dialog(short cy) {
  win::ui::dialog_template d;
  d.style = WS_CHILD | DS_CONTROL | DS_SETFONT | DS_FIXEDSYS;
  d.cx = 250;
  d.cy = cy;
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  return d;
}

// Labels numbered 0xFFFF are never looked up later. A label that OnInitDialog hides or moves needs
// an id of its own, as the date, deleted, price, password and description labels have.
win::ui::dialog_template file_dialog() {
  win::ui::dialog_template d = page_dialog(234);
  const DWORD line = k_child | SS_ETCHEDHORZ;
  d.controls = {
      {IDC_FILE_ICON, L"Static", L"", 11, 10, 20, 20, k_child | SS_ICON, 0, 0, {}},
      {IDC_FILE_NAME, L"Edit", L"", 59, 15, 180, 14, k_child | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0, 0, {}},
      {IDC_FILE_LINE1, L"Static", L"", 11, 37, 228, 1, line, 0, 0, {}},
      {0xFFFF, L"Static", L"Type:", 11, 42, 36, 8, k_child, 0, 0, {}},
      {IDC_FILE_TYPE, L"Edit", L"", 59, 42, 180, 12, k_read_only_edit, 0, 0, {}},
      {0xFFFF, L"Static", L"Location:", 11, 56, 36, 8, k_child, 0, 0, {}},
      {IDC_FILE_LOCATION, L"Edit", L"", 59, 56, 180, 12, k_read_only_edit, 0, 0, {}},
      {0xFFFF, L"Static", L"Size:", 11, 70, 36, 8, k_child, 0, 0, {}},
      {IDC_FILE_SIZE, L"Edit", L"", 59, 70, 180, 12, k_read_only_edit, 0, 0, {}},
      {IDC_FILE_LINE2, L"Static", L"", 11, 84, 228, 1, line, 0, 0, {}},
      {IDC_FILE_DATE_LABEL, L"Static", L"Date:", 11, 89, 36, 8, k_child, 0, 0, {}},
      {IDC_FILE_DATE, L"Edit", L"", 59, 89, 180, 12, k_read_only_edit, 0, 0, {}},
      {IDC_FILE_DELETED_LABEL, L"Static", L"Deleted:", 11, 103, 44, 8, k_child, 0, 0, {}},
      {IDC_FILE_DELETED, L"Edit", L"", 59, 103, 180, 12, k_read_only_edit, 0, 0, {}},
      {IDC_FILE_LINE3, L"Static", L"", 11, 116, 228, 1, line, 0, 0, {}},
      {IDC_FILE_PRICE_LABEL, L"Static", L"File Price:", 11, 127, 44, 8, k_child, 0, 0, {}},
      {IDC_FILE_FREE, L"Button", L"Free", 59, 127, 31, 10, k_child | WS_TABSTOP | BS_AUTORADIOBUTTON, 0, 0, {}},
      {IDC_FILE_PRICED, L"Button", L"$", 107, 127, 20, 10, k_child | WS_TABSTOP | BS_AUTORADIOBUTTON, 0, 0, {}},
      {IDC_FILE_PRICE, L"Edit", L"", 127, 125, 52, 14, k_child | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0, 0, {}},
      {IDC_FILE_PASSWORD_LABEL, L"Static", L"Password:", 11, 146, 44, 8, k_child, 0, 0, {}},
      {IDC_FILE_PASSWORD, L"Edit", L"", 59, 144, 175, 14, k_child | WS_BORDER | WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL,
       0, 0, {}},
      {IDC_FILE_DESC_LABEL, L"Static", L"Description:", 11, 166, 44, 8, k_child, 0, 0, {}},
      {IDC_FILE_DESC, L"Edit", L"", 11, 178, 229, 41,
       k_child | WS_BORDER | WS_TABSTOP | ES_MULTILINE | ES_WANTRETURN, 0, 0, {}},
  };
  return d;
}

// The location label stays in place and visible but still has an id, because OnInitDialog measures
// from its bottom edge when it lays out a deleted item.
win::ui::dialog_template folder_dialog() {
  win::ui::dialog_template d = page_dialog(227);
  const DWORD line = k_child | SS_ETCHEDHORZ;
  d.controls = {
      {IDC_FOLDER_ICON, L"Static", L"", 11, 10, 20, 20, k_child | SS_ICON, 0, 0, {}},
      {IDC_FOLDER_NAME, L"Edit", L"", 59, 15, 180, 14, k_child | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0, 0, {}},
      {IDC_FOLDER_LINE1, L"Static", L"", 11, 37, 228, 1, line, 0, 0, {}},
      {0xFFFF, L"Static", L"Type:", 11, 42, 36, 8, k_child, 0, 0, {}},
      {IDC_FOLDER_TYPE, L"Edit", L"", 59, 42, 180, 12, k_read_only_edit, 0, 0, {}},
      {IDC_FOLDER_LOCATION_LABEL, L"Static", L"Location:", 11, 56, 36, 8, k_child, 0, 0, {}},
      {IDC_FOLDER_LOCATION, L"Edit", L"", 59, 56, 180, 12, k_read_only_edit, 0, 0, {}},
      {IDC_FOLDER_SIZE_LABEL, L"Static", L"Size:", 11, 70, 36, 8, k_child, 0, 0, {}},
      {IDC_FOLDER_SIZE, L"Edit", L"", 59, 70, 180, 12, k_read_only_edit, 0, 0, {}},
      {IDC_FOLDER_CONTAINS_LABEL, L"Static", L"Contains:", 11, 84, 36, 8, k_child, 0, 0, {}},
      {IDC_FOLDER_CONTAINS, L"Edit", L"", 59, 84, 180, 12, k_read_only_edit, 0, 0, {}},
      {IDC_FOLDER_LINE2, L"Static", L"", 11, 99, 227, 1, line, 0, 0, {}},
      {IDC_FOLDER_CREATED_LABEL, L"Static", L"Created:", 11, 106, 36, 8, k_child, 0, 0, {}},
      {IDC_FOLDER_CREATED, L"Edit", L"", 59, 106, 180, 12, k_read_only_edit, 0, 0, {}},
      {IDC_FOLDER_DELETED_LABEL, L"Static", L"Deleted:", 11, 119, 36, 8, k_child, 0, 0, {}},
      {IDC_FOLDER_DELETED, L"Edit", L"", 59, 119, 180, 12, k_read_only_edit, 0, 0, {}},
      {IDC_FOLDER_LINE3, L"Static", L"", 11, 132, 228, 1, line, 0, 0, {}},
      {IDC_FOLDER_DESC_LABEL, L"Static", L"Description:", 11, 141, 228, 8, k_child, 0, 0, {}},
      {IDC_FOLDER_DESC, L"Edit", L"", 11, 153, 228, 41,
       k_child | WS_BORDER | WS_TABSTOP | ES_MULTILINE | ES_WANTRETURN, 0, 0, {}},
  };
  return d;
}

// Both templates are built during static initialization, so the two builders above may rest on
// constants but not on objects of other source files, whose initialization order is not fixed.
const win::resource_table g_general_resources{
    win::ui::dialog_resource(IDD_FILE, file_dialog()),
    win::ui::dialog_resource(IDD_FOLDER, folder_dialog()),
};

// The buffer has one character more than the text, because GetWindowTextW also writes the
// terminator; the resize then cuts it off. A control that does not exist gives an empty string.
std::wstring Text(HWND dialog, int id) {
  HWND control = ::GetDlgItem(dialog, id);
  const int length = control ? ::GetWindowTextLengthW(control) : 0;
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  if (control) ::GetWindowTextW(control, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

void SetText(HWND dialog, int id, const std::wstring& text) {
  if (HWND control = ::GetDlgItem(dialog, id)) ::SetWindowTextW(control, text.c_str());
}

// The sheet's icons on the page and the big one in the icon control.
void TakeSheetIcons(HWND page, HWND sheet, int icon_control) {
  // A page without a sheet window keeps its icon control empty.
  if (!sheet) return;
  // WM_GETICON hands out the sheet's own handles without passing ownership, so the page must not
  // destroy them.
  const auto small_icon = ::SendMessageW(sheet, WM_GETICON, ICON_SMALL, 0);
  const auto big_icon = ::SendMessageW(sheet, WM_GETICON, ICON_BIG, 0);
  ::SendMessageW(page, WM_SETICON, ICON_SMALL, small_icon);
  ::SendMessageW(page, WM_SETICON, ICON_BIG, big_icon);
  ::SendDlgItemMessageW(page, icon_control, STM_SETICON, static_cast<WPARAM>(big_icon), 0);
}

// The text is copied with the COM task allocator, which is what PropVariantClear frees, so the
// caller has to clear the result. If the copy fails, the type stays VT_EMPTY.
PROPVARIANT TextValue(const std::wstring& text) {
  PROPVARIANT v;
  PropVariantInit(&v);
  if (SUCCEEDED(SHStrDupW(text.c_str(), &v.pwszVal))) v.vt = VT_LPWSTR;
  return v;
}

// The page's value of the id, or null with the failure.
HRESULT ValueOf(IAsyncPropertiesList* list, int id, ATL::CComPtr<IAsyncProperty>& out) {
  // Releasing first matters because CComPtr's address operator expects an empty pointer; a pointer
  // still held would be overwritten and its reference leaked.
  out.Release();
  return list->GetProperty(static_cast<unsigned>(id), reinterpret_cast<void**>(&out));
}

// Hands the text to the value when it ever loaded (a value that never loaded keeps what it has and
// is not written); the value's answer, S_OK when skipped.
HRESULT SetTextIfLoaded(bool loaded, IAsyncProperty* value, const std::wstring& text) {
  // This check comes before any use of the value. Without it, the text of a field whose value
  // never arrived, such as the loading placeholder, would be stored as if the user had typed it.
  if (!loaded) return S_OK;
  PROPVARIANT v = TextValue(text);
  const HRESULT hr = value->SetValue(&v);
  PropVariantClear(&v);
  return hr;
}

// Just S_OK counts as dirty. S_FALSE, a failure code and a null value all mean there is nothing to
// write.
bool Dirty(IAsyncProperty* value) { return value && value->IsDirty() == S_OK; }

// A value of another type than VT_UI4 counts as 0 items, which makes both Apply methods leave out
// the name. On failure the count is not touched.
HRESULT ItemsCount(IAsyncProperty* value, ULONG* count) {
  PROPVARIANT v;
  PropVariantInit(&v);
  HRESULT hr = value->GetValue(&v);
  if (SUCCEEDED(hr)) *count = v.vt == VT_UI4 ? v.ulVal : 0;
  PropVariantClear(&v);
  return hr;
}

// Reads the vector in the order CAsyncPropGeneralSize::Publish stores it: bytes, files, folders.
// Entries that are missing become 0 and extra ones are ignored, so a vector of one element gives
// {bytes, 0, 0} and a count of 1. Any other variant type is refused.
bool SizeVector(const PROPVARIANT& value, ULONGLONG (&out)[3], ULONG* count) {
  if (value.vt != (VT_VECTOR | VT_UI8)) return false;
  *count = value.cauh.cElems < 3 ? value.cauh.cElems : 3;
  for (ULONG i = 0; i < 3; ++i) out[i] = i < *count ? value.cauh.pElems[i].QuadPart : 0;
  return true;
}

}  // namespace

// ---- what both pages share ----

namespace general_page {

// Joins two renderings of the same number, the short one first and the exact one in brackets. If
// either conversion fails the result is empty, and the pages then keep the text they already show.
std::wstring SizeText(ULONGLONG bytes) {
  LPWSTR unit = nullptr, exact = nullptr;
  std::wstring out;
  if (SUCCEEDED(ShellUtils::SizeToString(static_cast<LONGLONG>(bytes), 0, 4, 1, &unit)) &&
      SUCCEEDED(ShellUtils::SizeToString(static_cast<LONGLONG>(bytes), 0, 0, 0, &exact)) && unit && exact)
    out = std::wstring(unit) + L" (" + exact + L")";
  // Both strings are freed on every path, also when just the first conversion succeeded;
  // CoTaskMemFree ignores null.
  CoTaskMemFree(unit);
  CoTaskMemFree(exact);
  return out;
}

// Shifts controls by a distance in pixels relative to where they are now, so repeated calls add
// up. Hidden controls move as well, and ids without a control are skipped.
void MoveUp(HWND dialog, std::initializer_list<int> ids, int pixels) {
  for (int id : ids) {
    HWND control = ::GetDlgItem(dialog, id);
    if (!control) continue;
    // GetWindowRect gives screen coordinates, but SetWindowPos places a child relative to its
    // parent, so the rectangle is mapped into the dialog first.
    RECT r{};
    ::GetWindowRect(control, &r);
    ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    ::SetWindowPos(control, nullptr, r.left, r.top - pixels, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void Hide(HWND dialog, std::initializer_list<int> ids) {
  for (int id : ids)
    if (HWND control = ::GetDlgItem(dialog, id)) ::ShowWindow(control, SW_HIDE);
}

void Enable(HWND dialog, std::initializer_list<int> ids, bool enable) {
  for (int id : ids)
    if (HWND control = ::GetDlgItem(dialog, id)) ::EnableWindow(control, enable);
}

// Switches a name field between an editable box and plain-looking text that the Tab key skips.
// Calling it twice with the same flag changes nothing further.
void SetNameReadOnly(HWND edit, bool read_only) {
  if (!edit) return;
  ::SendMessageW(edit, EM_SETREADONLY, read_only, 0);
  // The style is read after EM_SETREADONLY, because that message changes the ES_READONLY bit. A
  // style read earlier and written back below would undo it. SWP_FRAMECHANGED at the end makes the
  // window recompute its frame, without which the border change might not show.
  LONG_PTR style = ::GetWindowLongPtrW(edit, GWL_STYLE);
  LONG_PTR ex_style = ::GetWindowLongPtrW(edit, GWL_EXSTYLE);
  if (read_only) {
    style &= ~static_cast<LONG_PTR>(WS_BORDER | WS_TABSTOP);
    ex_style &= ~static_cast<LONG_PTR>(WS_EX_CLIENTEDGE);
  } else {
    style |= WS_BORDER | WS_TABSTOP;
    ex_style |= WS_EX_CLIENTEDGE;
  }
  ::SetWindowLongPtrW(edit, GWL_STYLE, style);
  ::SetWindowLongPtrW(edit, GWL_EXSTYLE, ex_style);
  ::SetWindowPos(edit, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

// Blocks until the event is set while the thread goes on handling its messages, so a worker that
// sends a message to one of this thread's windows does not deadlock with the wait. Handlers can
// therefore run in the middle of the caller, which must not assume that the page's state stood
// still.
void WaitServingMessages(HANDLE event) {
  for (;;) {
    const DWORD woke = ::MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT);
    if (woke == WAIT_OBJECT_0) return;
    // With one handle, WAIT_OBJECT_0 + 1 means that messages have arrived. Anything else is a
    // failed wait, and returning avoids looping on it; the caller cannot tell this from a set
    // event.
    if (woke != WAIT_OBJECT_0 + 1) return;
    MSG msg;
    // The queue is emptied before waiting again, because the wait wakes for new input and not for
    // messages it has already reported.
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
}

// Any type other than a string, VT_EMPTY included, shows as an empty field.
std::wstring TextOf(const PROPVARIANT& value) {
  return value.vt == VT_LPWSTR && value.pwszVal ? std::wstring(value.pwszVal) : std::wstring();
}

}  // namespace general_page

// ---- the price edit ----

void CEditCurrency::SetValue(double value) {
  // Two decimals are always written, so 2.5 appears as 2.50, which matches the two digits that
  // Accepts allows after the separator.
  wchar_t text[64];
  std::swprintf(text, 64, L"%.2f", value);
  SetWindowText(text);
}

double CEditCurrency::GetValue() {
  const int length = ::GetWindowTextLengthW(m_hWnd);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  ::GetWindowTextW(m_hWnd, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  return Parse(text);
}

// Takes a comma or a dot as the decimal separator: "3,50" becomes "3.50" and gives 3.5. The whole
// text has to be a number, otherwise the result is 0. "1,234.50" becomes "1.234.50", where the
// conversion stops at the second dot, so it gives 0 and not 1.234.
double CEditCurrency::Parse(const std::wstring& text) {
  if (text.empty()) return 0.0;
  std::wstring dotted = text;
  for (auto& c : dotted)
    if (c == L',') c = L'.';
  wchar_t* end = nullptr;
  const double value = std::wcstod(dotted.c_str(), &end);
  return end && *end == 0 ? value : 0.0;
}

// Decides on one typed character from the text, the selection and the caret, without touching the
// control. The character is tried in a copy of the text, since both its kind and the place where
// it lands matter.
bool CEditCurrency::Accepts(const std::wstring& text, int selection_start, int selection_end, wchar_t c) {
  // 8 is the backspace character, which arrives as WM_CHAR too and would otherwise be refused as a
  // non-digit.
  if (c == 8) return true;
  const bool has_separator = text.find_first_of(L".,") != std::wstring::npos;
  if ((c == L'.' || c == L',') && has_separator) return false;
  if (!((c >= L'0' && c <= L'9') || c == L'.' || c == L',')) return false;
  // A digit or separator that replaces a selection is let through without counting decimals.
  if (selection_start != selection_end) return true;
  const int caret = std::max(0, std::min(selection_start, static_cast<int>(text.size())));
  std::wstring copy = text;
  copy.insert(static_cast<std::size_t>(caret), 1, c);
  const std::size_t separator = copy.find_first_of(L".,");
  // At most two digits may follow the separator. In "12.34" a 5 typed at the end would give
  // "12.345" with three, so it is refused, while at the start it gives "512.34" and is accepted. A
  // dot typed after the 1 of "1234" is refused too, because "1.234" has three digits behind it.
  return separator == std::wstring::npos || copy.size() - separator - 1 <= 2;
}

LRESULT CEditCurrency::OnChar(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  const int length = ::GetWindowTextLengthW(m_hWnd);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  ::GetWindowTextW(m_hWnd, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  DWORD start = 0, end = 0;
  ::SendMessageW(m_hWnd, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  // A refused character is swallowed; an accepted one goes on to the edit.
  handled = !Accepts(text, static_cast<int>(start), static_cast<int>(end), static_cast<wchar_t>(wParam));
  return 0;
}

// ---- the page of files ----

LRESULT CPropertiesGeneralFileDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  (void)g_general_resources;
  // Value events start before the first LoadInto further down, and OnDestroy stops them again.
  StartValueEvents();
  TakeSheetIcons(m_hWnd, m_hWndSheet, IDC_FILE_ICON);
  // Subclassing routes typed characters through CEditCurrency::OnChar and gives m_price the window
  // handle that SetValue and GetValue use, so it has to happen before a price is shown.
  m_price.SubclassWindow(GetDlgItem(IDC_FILE_PRICE));
  ATL::CComPtr<IAsyncPropertiesList> list = ValueList();
  // Both flags are read before the layout and the loading, since together they decide which rows
  // stay and which values are asked for.
  m_deleted = item_sheet::ReadFlag(list, property_id::item_deleted);
  // The price row is never shown.
  Hide(m_hWnd, {IDC_FILE_PRICE_LABEL, IDC_FILE_FREE, IDC_FILE_PRICED, IDC_FILE_PRICE});
  // Closes the gap left by the price row. The shifts add up over the branches below: the
  // description ends 44 pixels higher for one file in place (26 + 18), 52 for one deleted file (26
  // + 26) and 102 for several files (26 + 50 + 26).
  MoveUp(m_hWnd, {IDC_FILE_PASSWORD_LABEL, IDC_FILE_PASSWORD, IDC_FILE_DESC_LABEL, IDC_FILE_DESC}, 26);
  m_multiple = item_sheet::ReadFlag(list, property_id::multiple);
  // The hidden price controls are in the list too, so that they keep their place relative to the
  // rows around them.
  const auto below_dates = {IDC_FILE_LINE3,          IDC_FILE_PRICE_LABEL, IDC_FILE_FREE,
                            IDC_FILE_PRICED,         IDC_FILE_PRICE,       IDC_FILE_PASSWORD_LABEL,
                            IDC_FILE_PASSWORD,       IDC_FILE_DESC_LABEL,  IDC_FILE_DESC};
  if (m_multiple) {
    SetNameReadOnly(GetDlgItem(IDC_FILE_NAME), true);
    Hide(m_hWnd, {IDC_FILE_LINE2, IDC_FILE_DATE_LABEL, IDC_FILE_DATE, IDC_FILE_DELETED_LABEL, IDC_FILE_DELETED});
    for (int id : below_dates) MoveUp(m_hWnd, {id}, 50);
    // Deleted files get the same step in the block for deleted items below. Without this
    // condition, several deleted files would have their description raised twice by 26.
    if (!m_deleted) {
      Hide(m_hWnd, {IDC_FILE_PASSWORD_LABEL, IDC_FILE_PASSWORD});
      MoveUp(m_hWnd, {IDC_FILE_DESC_LABEL, IDC_FILE_DESC}, 26);
    }
  } else if (!m_deleted) {
    Hide(m_hWnd, {IDC_FILE_DELETED_LABEL, IDC_FILE_DELETED});
    for (int id : below_dates) MoveUp(m_hWnd, {id}, 18);
  }
  if (m_deleted) {
    SetNameReadOnly(GetDlgItem(IDC_FILE_NAME), true);
    Enable(m_hWnd, {IDC_FILE_PRICED, IDC_FILE_FREE, IDC_FILE_PRICE, IDC_FILE_DESC}, false);
    // This has to be false before the loading starts. ShowValue enables a field again when its
    // value arrives, and would otherwise unlock the description of a deleted file.
    m_bEditable = false;
    Hide(m_hWnd, {IDC_FILE_PASSWORD_LABEL, IDC_FILE_PASSWORD});
    MoveUp(m_hWnd, {IDC_FILE_DESC_LABEL, IDC_FILE_DESC}, 26);
  }
  LoadInto(property_id::name);
  // The date rows are hidden for several files, so their values are not requested either.
  if (!m_multiple) {
    LoadInto(property_id::date_modified);
    if (m_deleted) LoadInto(property_id::date_deleted);
  }
  // Either value lands in the same location field; a deleted file shows where it was.
  LoadInto(m_deleted ? property_id::original_location : property_id::location);
  for (int id : {property_id::type, property_id::size, property_id::description, property_id::price})
    LoadInto(id);
  // Only one file in place shows a password: the value is asked for nothing else.
  if (!m_multiple && !m_deleted) LoadInto(property_id::password);
  return TRUE;
}

LRESULT CPropertiesGeneralFileDlg::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  // Events stop before the work is cancelled, so that nothing reported by a cancelled value
  // reaches a window that is going away.
  StopValueEvents();
  if (ATL::CComPtr<IAsyncPropertiesList> list = ValueList()) list->CancelAll();
  // WM_DESTROY reaches the dialog before its children are destroyed, so the price edit still
  // exists here and can get its own window procedure back.
  if (m_price.m_hWnd) m_price.UnsubclassWindow(TRUE);
  handled = FALSE;
  return 0;
}

// Fields are locked just when the page is editable; on a page of deleted files they are disabled
// already and must stay so. ShowValue is the counterpart that unlocks them.
void CPropertiesGeneralFileDlg::ShowLoading(int id) {
  const std::wstring loading = sheet_strings::text(sheet_strings::loading);
  switch (id) {
    case property_id::name:
      if (m_bEditable) Enable(m_hWnd, {IDC_FILE_NAME}, false);
      SetText(m_hWnd, IDC_FILE_NAME, loading);
      break;
    case property_id::location:
    case property_id::original_location:
      SetText(m_hWnd, IDC_FILE_LOCATION, loading);
      break;
    case property_id::type:
      SetText(m_hWnd, IDC_FILE_TYPE, loading);
      break;
    case property_id::size:
      SetText(m_hWnd, IDC_FILE_SIZE, loading);
      break;
    case property_id::date_modified:
      SetText(m_hWnd, IDC_FILE_DATE, loading);
      break;
    case property_id::date_deleted:
      SetText(m_hWnd, IDC_FILE_DELETED, loading);
      break;
    case property_id::description:
      if (m_bEditable) Enable(m_hWnd, {IDC_FILE_DESC}, false);
      SetText(m_hWnd, IDC_FILE_DESC, loading);
      break;
    case property_id::price:
      if (m_bEditable) Enable(m_hWnd, {IDC_FILE_PRICED, IDC_FILE_FREE, IDC_FILE_PRICE}, false);
      SetText(m_hWnd, IDC_FILE_PRICE, loading);
      break;
    case property_id::password:
      if (m_bEditable) Enable(m_hWnd, {IDC_FILE_PASSWORD}, false);
      SetText(m_hWnd, IDC_FILE_PASSWORD, loading);
      break;
    default:
      break;
  }
}

// Puts an arrived value into its control and unlocks the field on an editable page. An unknown id,
// or a size or price of the wrong variant type, gives E_INVALIDARG and leaves the controls as they
// were.
HRESULT CPropertiesGeneralFileDlg::ShowValue(int id, const PROPVARIANT& value) {
  switch (id) {
    case property_id::name:
      if (m_bEditable) Enable(m_hWnd, {IDC_FILE_NAME}, true);
      SetText(m_hWnd, IDC_FILE_NAME, TextOf(value));
      return S_OK;
    case property_id::location:
    case property_id::original_location:
      SetText(m_hWnd, IDC_FILE_LOCATION, TextOf(value));
      return S_OK;
    case property_id::type:
      SetText(m_hWnd, IDC_FILE_TYPE, TextOf(value));
      return S_OK;
    case property_id::date_modified:
      SetText(m_hWnd, IDC_FILE_DATE, TextOf(value));
      return S_OK;
    case property_id::date_deleted:
      SetText(m_hWnd, IDC_FILE_DELETED, TextOf(value));
      return S_OK;
    // Can run several times for one selection, because the size walk publishes running totals. An
    // empty vector or a failed formatting keeps the text shown so far.
    case property_id::size: {
      ULONGLONG totals[3];
      ULONG count = 0;
      if (!SizeVector(value, totals, &count)) return E_INVALIDARG;
      if (count == 0) return S_OK;
      const std::wstring text = SizeText(totals[0]);
      if (!text.empty()) SetText(m_hWnd, IDC_FILE_SIZE, text);
      return S_OK;
    }
    case property_id::description:
      if (m_bEditable) Enable(m_hWnd, {IDC_FILE_DESC}, true);
      SetText(m_hWnd, IDC_FILE_DESC, TextOf(value));
      return S_OK;
    case property_id::password:
      if (m_bEditable) Enable(m_hWnd, {IDC_FILE_PASSWORD}, true);
      SetText(m_hWnd, IDC_FILE_PASSWORD, TextOf(value));
      return S_OK;
    // A positive price such as 4.5 checks the priced button, opens the edit and shows 4.50. A
    // price of 0 checks the free button. A negative one checks neither and shows 0.00, the state
    // that PriceOfControls turns back into -1.
    case property_id::price: {
      if (value.vt != VT_R8) return E_INVALIDARG;
      if (m_bEditable) {
        Enable(m_hWnd, {IDC_FILE_PRICED, IDC_FILE_FREE}, true);
        // The edit starts out locked and opens further down for a price above 0, in step with what
        // OnCommand does when a button is clicked.
        Enable(m_hWnd, {IDC_FILE_PRICE}, false);
      }
      double price = value.dblVal;
      ::CheckDlgButton(m_hWnd, IDC_FILE_PRICED, BST_UNCHECKED);
      ::CheckDlgButton(m_hWnd, IDC_FILE_FREE, BST_UNCHECKED);
      if (price < 0) {
        price = 0;
      } else if (price != 0) {
        ::CheckDlgButton(m_hWnd, IDC_FILE_PRICED, BST_CHECKED);
        if (m_bEditable) Enable(m_hWnd, {IDC_FILE_PRICE}, true);
      } else {
        ::CheckDlgButton(m_hWnd, IDC_FILE_FREE, BST_CHECKED);
      }
      m_price.SetValue(price);
      return S_OK;
    }
    default:
      return E_INVALIDARG;
  }
}

LRESULT CPropertiesGeneralFileDlg::OnCommand(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  const int id = LOWORD(wParam);
  const UINT code = HIWORD(wParam);
  // Commands that match neither case below stay unhandled and go on to whoever else wants them.
  handled = FALSE;
  // The focus test separates typing from the page's own updates. SetText can raise EN_CHANGE as
  // well, and without the test a value that arrives would mark the sheet as changed.
  if (code == EN_CHANGE && (id == IDC_FILE_NAME || id == IDC_FILE_DESC || id == IDC_FILE_PRICE) &&
      ::GetFocus() == reinterpret_cast<HWND>(lParam)) {
    NotifySheet(true);
    handled = TRUE;
  } else if (code == BN_CLICKED && (id == IDC_FILE_FREE || id == IDC_FILE_PRICED)) {
    if (m_bEditable) Enable(m_hWnd, {IDC_FILE_PRICE}, id == IDC_FILE_PRICED);
    NotifySheet(true);
    handled = TRUE;
  }
  return 0;
}

// With neither button checked the result is -1, which stands apart from 0 for free and is shown by
// ShowValue as neither button again.
double CPropertiesGeneralFileDlg::PriceOfControls() {
  if (::IsDlgButtonChecked(m_hWnd, IDC_FILE_PRICED) == BST_CHECKED) return m_price.GetValue();
  if (::IsDlgButtonChecked(m_hWnd, IDC_FILE_FREE) == BST_CHECKED) return 0.0;
  return -1.0;
}

// Reports the fields by control id. Unlike PriceOfControls it has no negative price: with neither
// button checked it gives a price of 0 with the free flag false.
HRESULT CPropertiesGeneralFileDlg::GetControlValues(Common::UI::CControlValueMap& values) {
  bool free = ::IsDlgButtonChecked(m_hWnd, IDC_FILE_FREE) == BST_CHECKED;
  double price = 0.0;
  if (::IsDlgButtonChecked(m_hWnd, IDC_FILE_PRICED) == BST_CHECKED) {
    // Before the edit is subclassed m_price has no window to read, so the price counts as 0.
    price = m_price.m_hWnd ? m_price.GetValue() : 0.0;
    // A priced file with an empty, unreadable or zero price is reported as free.
    if (price == 0.0) free = true;
  }
  values.SetAt(IDC_FILE_NAME, ATL::CComVariant(Text(m_hWnd, IDC_FILE_NAME).c_str()));
  values.SetAt(IDC_FILE_DESC, ATL::CComVariant(Text(m_hWnd, IDC_FILE_DESC).c_str()));
  values.SetAt(IDC_FILE_FREE, ATL::CComVariant(free));
  ATL::CComVariant price_value;
  price_value.vt = VT_R8;
  price_value.dblVal = price;
  values.SetAt(IDC_FILE_PRICE, price_value);
  values.SetAt(IDC_FILE_PASSWORD, ATL::CComVariant(Text(m_hWnd, IDC_FILE_PASSWORD).c_str()));
  return S_OK;
}

// Works in three steps: fetch the values, copy the controls into those that loaded, then pass on
// the ones that turned dirty. The order matters, because a value can become dirty only once the
// control's text has been set.
STDMETHODIMP CPropertiesGeneralFileDlg::Apply() {
  if (!m_hWnd) return S_OK;
  // Only S_FALSE ends it here; a failure code from IsPageDirty does not count as unchanged.
  if (IsPageDirty() == S_FALSE) return S_OK;
  ATL::CComPtr<IAsyncPropertiesList> list = ValueList();
  if (!list) return E_NOINTERFACE;
  // The values are all fetched before the first one is set, so a value missing from the list ends
  // Apply with nothing altered.
  ATL::CComPtr<IAsyncProperty> name, price, password, description, count_value;
  if (HRESULT hr = ValueOf(list, property_id::name, name); FAILED(hr)) return hr;
  if (HRESULT hr = ValueOf(list, property_id::price, price); FAILED(hr)) return hr;
  if (HRESULT hr = ValueOf(list, property_id::password, password); FAILED(hr)) return hr;
  if (HRESULT hr = ValueOf(list, property_id::description, description); FAILED(hr)) return hr;
  if (HRESULT hr = ValueOf(list, property_id::items_count, count_value); FAILED(hr)) return hr;
  // If the name is refused, Apply returns that answer before the other values are set.
  if (HRESULT hr = SetTextIfLoaded(Loaded(property_id::name), name, Text(m_hWnd, IDC_FILE_NAME)); FAILED(hr))
    return hr;
  if (Loaded(property_id::price)) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = PriceOfControls();
    price->SetValue(&v);
  }
  SetTextIfLoaded(Loaded(property_id::description), description, Text(m_hWnd, IDC_FILE_DESC));
  SetTextIfLoaded(Loaded(property_id::password), password, Text(m_hWnd, IDC_FILE_PASSWORD));
  ULONG count = 0;
  if (HRESULT hr = ItemsCount(count_value, &count); FAILED(hr)) return hr;
  std::vector<std::pair<int, ATL::CComPtr<IAsyncProperty>>> chosen;
  // A name and a password belong to one file, so they are written for a count of exactly 1. With
  // three files selected, just the price and the description can go on.
  if (count == 1 && Dirty(name)) chosen.emplace_back(property_id::name, name);
  if (Dirty(price)) chosen.emplace_back(property_id::price, price);
  if (Dirty(description)) chosen.emplace_back(property_id::description, description);
  if (count == 1 && Dirty(password)) chosen.emplace_back(property_id::password, password);
  return ApplyChosen(chosen, false);
}

// ---- the page of folders and mixed selections ----

LRESULT CPropertiesGeneralFolderDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  (void)g_general_resources;
  // As on the files page, events start before the first value is requested.
  StartValueEvents();
  TakeSheetIcons(m_hWnd, m_hWndSheet, IDC_FOLDER_ICON);
  ATL::CComPtr<IAsyncPropertiesList> list = ValueList();
  m_multiple = item_sheet::ReadFlag(list, property_id::multiple);
  m_deleted = item_sheet::ReadFlag(list, property_id::item_deleted);
  // Takes out the date rows and brings the description up by 65 pixels. The second line moves
  // along although it is hidden, because the layout for deleted items below measures from it and
  // then finds just the gap that is left.
  const auto hide_dates = [&] {
    Hide(m_hWnd, {IDC_FOLDER_LINE2, IDC_FOLDER_CREATED_LABEL, IDC_FOLDER_CREATED, IDC_FOLDER_DELETED_LABEL,
                  IDC_FOLDER_DELETED});
    // For several items the counts stand in the name field, so the row for the contents is not
    // needed.
    if (m_multiple) Hide(m_hWnd, {IDC_FOLDER_CONTAINS_LABEL, IDC_FOLDER_CONTAINS});
    MoveUp(m_hWnd, {IDC_FOLDER_LINE3, IDC_FOLDER_DESC_LABEL, IDC_FOLDER_DESC, IDC_FOLDER_LINE2}, 65);
  };
  if (m_multiple) {
    SetNameReadOnly(GetDlgItem(IDC_FOLDER_NAME), true);
    hide_dates();
  } else if (!m_deleted) {
    Hide(m_hWnd, {IDC_FOLDER_DELETED_LABEL, IDC_FOLDER_DELETED});
    MoveUp(m_hWnd, {IDC_FOLDER_LINE3, IDC_FOLDER_DESC_LABEL, IDC_FOLDER_DESC}, 18);
  }
  if (m_deleted) {
    SetNameReadOnly(GetDlgItem(IDC_FOLDER_NAME), true);
    Enable(m_hWnd, {IDC_FOLDER_DESC}, false);
    // Set before the loading, for otherwise ShowValue would enable the description again when its
    // value arrives.
    m_bEditable = false;
    Hide(m_hWnd, {IDC_FOLDER_SIZE_LABEL, IDC_FOLDER_SIZE, IDC_FOLDER_CONTAINS_LABEL, IDC_FOLDER_CONTAINS});
    // The rows below come up to 10 pixels under the location's label.
    RECT label{}, line{};
    ::GetWindowRect(GetDlgItem(IDC_FOLDER_LOCATION_LABEL), &label);
    ::GetWindowRect(GetDlgItem(IDC_FOLDER_LINE2), &line);
    // The distance is measured because earlier moves may have changed it. With the label's bottom
    // at 130 and the line's top at 170, the rows rise by 170 - (130 + 10) = 30 pixels. Both are
    // screen coordinates, so their difference also holds inside the dialog.
    const int pixels = static_cast<int>(line.top - (label.bottom + 10));
    MoveUp(m_hWnd,
           {IDC_FOLDER_LINE2, IDC_FOLDER_CREATED_LABEL, IDC_FOLDER_CREATED, IDC_FOLDER_DELETED_LABEL,
            IDC_FOLDER_DELETED, IDC_FOLDER_LINE3, IDC_FOLDER_DESC_LABEL, IDC_FOLDER_DESC},
           pixels);
  }
  // Leaves just the rows shared by the whole selection; the name and description cannot be edited
  // here whatever the other flags say.
  if (item_sheet::ReadFlag(list, property_id::only_common_properties)) {
    SetNameReadOnly(GetDlgItem(IDC_FOLDER_NAME), true);
    Hide(m_hWnd, {IDC_FOLDER_LINE3, IDC_FOLDER_LINE2, IDC_FOLDER_DESC_LABEL, IDC_FOLDER_DESC});
    hide_dates();
  }
  // With several items the name field shows the file and folder counts that come with the size, so
  // the name itself is not requested.
  if (!m_multiple) LoadInto(property_id::name);
  if (!m_multiple) {
    LoadInto(property_id::date_created);
    if (m_deleted) LoadInto(property_id::date_deleted);
  }
  // The size of deleted items is not requested, as its rows are hidden, which also spares the walk
  // over the folder tree.
  if (m_deleted) {
    LoadInto(property_id::original_location);
  } else {
    LoadInto(property_id::location);
    LoadInto(property_id::size);
  }
  LoadInto(property_id::type);
  LoadInto(property_id::description);
  return TRUE;
}

LRESULT CPropertiesGeneralFolderDlg::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  // The work itself ends with the list; no event reaches the window from now on.
  StopValueEvents();
  handled = FALSE;
  return 0;
}

void CPropertiesGeneralFolderDlg::ShowLoading(int id) {
  const std::wstring loading = sheet_strings::text(sheet_strings::loading);
  switch (id) {
    case property_id::name:
      // The field belongs to the size value for several items, and a name's placeholder would
      // overwrite the counts.
      if (m_multiple) break;
      if (m_bEditable) Enable(m_hWnd, {IDC_FOLDER_NAME}, false);
      SetText(m_hWnd, IDC_FOLDER_NAME, loading);
      break;
    case property_id::location:
    case property_id::original_location:
      SetText(m_hWnd, IDC_FOLDER_LOCATION, loading);
      break;
    case property_id::type:
      SetText(m_hWnd, IDC_FOLDER_TYPE, loading);
      break;
    case property_id::date_created:
      SetText(m_hWnd, IDC_FOLDER_CREATED, loading);
      break;
    case property_id::date_deleted:
      SetText(m_hWnd, IDC_FOLDER_DELETED, loading);
      break;
    case property_id::description:
      if (m_bEditable) Enable(m_hWnd, {IDC_FOLDER_DESC}, false);
      SetText(m_hWnd, IDC_FOLDER_DESC, loading);
      break;
    case property_id::size:
      SetText(m_hWnd, IDC_FOLDER_SIZE, loading);
      // One size value feeds two fields, so both get the placeholder. The second is the same field
      // that ShowValue fills with the counts.
      SetText(m_hWnd, m_multiple ? IDC_FOLDER_NAME : IDC_FOLDER_CONTAINS, loading);
      break;
    default:
      break;
  }
}

HRESULT CPropertiesGeneralFolderDlg::ShowValue(int id, const PROPVARIANT& value) {
  switch (id) {
    case property_id::name:
      // Accepted without showing it, since the size value owns this field for several items.
      if (m_multiple) return S_OK;
      if (m_bEditable) Enable(m_hWnd, {IDC_FOLDER_NAME}, true);
      SetText(m_hWnd, IDC_FOLDER_NAME, TextOf(value));
      return S_OK;
    case property_id::location:
    case property_id::original_location:
      SetText(m_hWnd, IDC_FOLDER_LOCATION, TextOf(value));
      return S_OK;
    case property_id::type:
      SetText(m_hWnd, IDC_FOLDER_TYPE, TextOf(value));
      return S_OK;
    case property_id::date_created:
      SetText(m_hWnd, IDC_FOLDER_CREATED, TextOf(value));
      return S_OK;
    case property_id::date_deleted:
      SetText(m_hWnd, IDC_FOLDER_DELETED, TextOf(value));
      return S_OK;
    case property_id::description:
      if (m_bEditable) Enable(m_hWnd, {IDC_FOLDER_DESC}, true);
      SetText(m_hWnd, IDC_FOLDER_DESC, TextOf(value));
      return S_OK;
    // Runs again for each running total that the walk publishes, so the size and the counts grow
    // while the page is open.
    case property_id::size: {
      ULONGLONG totals[3];
      ULONG count = 0;
      if (!SizeVector(value, totals, &count)) return E_INVALIDARG;
      const std::wstring text = SizeText(totals[0]);
      if (!text.empty()) SetText(m_hWnd, IDC_FOLDER_SIZE, text);
      // The walk counts the selected folder itself. For one folder holding 3 files and 2
      // subfolders the totals say 3 files and 3 folders, so the contents row subtracts one and
      // shows 2. For several items the selected folders are part of the selection and stay
      // counted.
      const int files = static_cast<int>(totals[1]), folders = static_cast<int>(totals[2]);
      if (m_multiple)
        SetText(m_hWnd, IDC_FOLDER_NAME, sheet_strings::format(sheet_strings::files_and_folders, files, folders));
      else
        SetText(m_hWnd, IDC_FOLDER_CONTAINS, sheet_strings::format(sheet_strings::contains, files, folders - 1));
      return S_OK;
    }
    default:
      return E_INVALIDARG;
  }
}

LRESULT CPropertiesGeneralFolderDlg::OnCommand(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  const int id = LOWORD(wParam);
  handled = FALSE;
  // The focus test keeps text set by the page itself from marking the sheet as changed, as on the
  // files page.
  if (HIWORD(wParam) == EN_CHANGE && (id == IDC_FOLDER_NAME || id == IDC_FOLDER_DESC) &&
      ::GetFocus() == reinterpret_cast<HWND>(lParam)) {
    NotifySheet(true);
    handled = TRUE;
  }
  return 0;
}

HRESULT CPropertiesGeneralFolderDlg::GetControlValues(Common::UI::CControlValueMap& values) {
  values.SetAt(IDC_FOLDER_NAME, ATL::CComVariant(Text(m_hWnd, IDC_FOLDER_NAME).c_str()));
  values.SetAt(IDC_FOLDER_DESC, ATL::CComVariant(Text(m_hWnd, IDC_FOLDER_DESC).c_str()));
  return S_OK;
}

STDMETHODIMP CPropertiesGeneralFolderDlg::Apply() {
  // Without a window there are no controls to read, and an unchanged page has nothing to write;
  // both count as success.
  if (!m_hWnd || IsPageDirty() == S_FALSE) return S_OK;
  ATL::CComPtr<IAsyncPropertiesList> list = ValueList();
  if (!list) return E_NOINTERFACE;
  ATL::CComPtr<IAsyncProperty> name, description, count_value;
  if (HRESULT hr = ValueOf(list, property_id::name, name); FAILED(hr)) return hr;
  if (HRESULT hr = ValueOf(list, property_id::description, description); FAILED(hr)) return hr;
  if (HRESULT hr = ValueOf(list, property_id::items_count, count_value); FAILED(hr)) return hr;
  // For several items the name field holds the text with the counts, which must never be stored as
  // a name.
  SetTextIfLoaded(Loaded(property_id::name) && !m_multiple, name, Text(m_hWnd, IDC_FOLDER_NAME));
  SetTextIfLoaded(Loaded(property_id::description), description, Text(m_hWnd, IDC_FOLDER_DESC));
  ULONG count = 0;
  if (HRESULT hr = ItemsCount(count_value, &count); FAILED(hr)) return hr;
  std::vector<std::pair<int, ATL::CComPtr<IAsyncProperty>>> chosen;
  // The count is checked besides the dirty state, so a rename can reach just a single item, while
  // a description may go to the whole selection.
  if (count == 1 && Dirty(name)) chosen.emplace_back(property_id::name, name);
  if (Dirty(description)) chosen.emplace_back(property_id::description, description);
  return ApplyChosen(chosen, true);
}

// ---- the makers ----

namespace item_sheet {

// general_page_factories.cpp defines the same two functions, so one binary can link just one of
// the two files.
HRESULT CreateGeneralFilesPage(const page_context& context, IPropertyPage** page) {
  return MakePage<CPropertiesGeneralFileDlg>(context, page);
}

HRESULT CreateGeneralFoldersPage(const page_context& context, IPropertyPage** page) {
  return MakePage<CPropertiesGeneralFolderDlg>(context, page);
}

}  // namespace item_sheet
