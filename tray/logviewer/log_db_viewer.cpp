// The log viewer's window: opening and layout, the sessions and their records through the page
// cache, the details, the reactions to the lists, toolbars and menus, and deletion, export and
// copying of what is selected.
#include "tray/logviewer/log_db_viewer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>

#include "platform/com/allocators.h"
#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "shellutils/progress_dialog.h"
#include "syncmanager/api/binding_interfaces.h"
#include "shellutils/shellutils.h"
#include "tray/logviewer/log_db_viewer_settings.h"
#include "utils/ui/clipboard_guard.h"
#include "utils/ui/toolbar.h"
#include "utils/ui/ui_text.h"

using namespace logviewer;

namespace {

HINSTANCE Module() { return LogViewerModule(); }

// The window's icons (WM_SETICON with ICON_BIG or ICON_SMALL).
constexpr UINT kSetIcon = 0x0080;
constexpr WPARAM kBigIcon = 1, kSmallIcon = 0;
// The Insert key, which with Ctrl copies like Ctrl+C.
constexpr WPARAM kInsertKey = 0x2D;

// Texts longer than 511 characters are cut by the buffer. When the macros cannot be expanded, the
// raw text is used, so a label shows its macro rather than nothing.
std::wstring LoadText(UINT id) {
  wchar_t buffer[512] = {};
  ::LoadStringW(Module(), id, buffer, 512);
  std::wstring text;
  if (!AssignExpandedAppString(text, buffer)) text = buffer;
  return text;
}

// Takes a COM task allocator text and frees it.
std::wstring Take(LPWSTR text) {
  // A null pointer, as left by a getter that failed, becomes an empty text.
  std::wstring out = text ? text : L"";
  if (text) ::CoTaskMemFree(text);
  return out;
}

// The filter commands: which filter, its value and the button label.
struct FilterCommand {
  int command;
  // True sets session_filter_ and reloads both lists; false sets record_filter_ and reloads the
  // records alone.
  bool sessions;
  // Handed unchanged to GetSessions or GetRecords. The two number their filters differently: 4 is
  // "stopped" for sessions but "warning" for records, so values must not be moved between the two
  // groups.
  int value;
  UINT label;
};
constexpr FilterCommand kFilterCommands[] = {
    {ID_SESSIONS_ALL, true, 0, IDS_FILTER_ALL},
    {ID_SESSIONS_FAILED, true, 2, IDS_FILTER_FAILED},
    {ID_SESSIONS_SUCCEEDED, true, 1, IDS_FILTER_SUCCEEDED},
    {ID_SESSIONS_STOPPED, true, 4, IDS_FILTER_STOPPED},
    {ID_SESSIONS_WITH_WARNINGS, true, 3, IDS_FILTER_WITH_WARNINGS},
    {ID_SESSIONS_WITH_ERRORS, true, 5, IDS_FILTER_WITH_ERRORS},
    {ID_RECORDS_ALL, false, 0, IDS_FILTER_ALL},
    {ID_RECORDS_FAILED, false, 2, IDS_FILTER_FAILED},
    {ID_RECORDS_SUCCEEDED, false, 1, IDS_FILTER_SUCCEEDED},
    {ID_RECORDS_WARNING, false, 4, IDS_FILTER_WARNING},
    {ID_RECORDS_CANCELED, false, 5, IDS_FILTER_CANCELED},
    {ID_RECORDS_SKIPPED, false, 3, IDS_FILTER_SKIPPED},
    {ID_RECORDS_INFORMATION, false, 6, IDS_FILTER_INFORMATION},
};

// The image of a session by its task's last result.
int SessionImage(int last_result) {
  // The returned numbers are positions in the sessions list's icons, in the order SetUpLists adds
  // them: result 1 gives position 2, icon 626, and an unknown result gives position 4, icon 239.
  // Changing that order means changing this table.
  switch (last_result) {
    case 1: return 2;
    case 2: return 1;
    case 5: return 3;
    case 4:
    case 6:
    case 7: return 0;
    default: return 4;
  }
}

// The image of a record by its icon code; -1 for none.
int RecordImage(int code) {
  // These too are positions in the order of SetUpLists, here for the records list: code 0 gives
  // position 1, icon 230, and code 6 gives position 12, icon 632. Code 8 has no case and so shows
  // no picture.
  switch (code) {
    case 0: return 1;
    case 1: return 0;
    case 2: return 2;
    case 3: return 3;
    case 4: return 5;
    case 5: return 7;
    case 6: return 12;
    case 7: return 8;
    case 9: return 11;
    case 10: return 10;
    default: return -1;
  }
}

// The simple progress dialog of a record load, stopped on every way out.
class FilterProgress {
 public:
  // The dialog is a courtesy: if it cannot be created or started, the load goes on without it.
  explicit FilterProgress(HWND owner) {
    if (FAILED(ShellUtils::CreateProgressDialog(win::iid_of<IShellUtilsSimpleProgressDialog>(),
                                                reinterpret_cast<void**>(&dialog_))))
      return;
    dialog_->SetTitle(GetNamespaceDisplayName().c_str());
    dialog_->SetLine(1, L"Applying log filter. Please wait.", FALSE);
    // Remembered so that the destructor calls Stop only for a dialog that really started.
    started_ = SUCCEEDED(dialog_->Start(owner, TRUE));
  }
  ~FilterProgress() {
    if (!dialog_) return;
    if (started_) dialog_->Stop();
    dialog_->Release();
  }
  // A copy would stop and release the same dialog a second time.
  FilterProgress(const FilterProgress&) = delete;
  FilterProgress& operator=(const FilterProgress&) = delete;

 private:
  IShellUtilsSimpleProgressDialog* dialog_ = nullptr;
  bool started_ = false;
};

// The path with its extension replaced by ".log", or ".log" added when it has none.
std::wstring WithLogExtension(std::wstring path) {
  // A dot counts as the start of an extension only after the last separator. "C:\a\run.txt"
  // becomes "C:\a\run.log", while in "C:\logs.old\run" the dot at 7 lies before the separator at
  // 11, so the result is "C:\logs.old\run.log".
  const std::size_t name = path.find_last_of(L"\\/");
  const std::size_t dot = path.find_last_of(L'.');
  if (dot != std::wstring::npos && (name == std::wstring::npos || dot > name)) path.erase(dot);
  return path + L".log";
}

}  // namespace

// The viewer holds its own reference to the log, which may be null; the methods that need it check
// for that. The task name is either a text, a string resource id passed as a pointer, or null for
// a caption without a name.
CLogDBViewer::CLogDBViewer(ISyncManagerBindingLog* log, LPCWSTR task_name)
    : Base(L"Quillmere_LogDBViewer"), log_(log) {
  RegisterLogViewerResources();
  if (log_) log_->AddRef();
  // IS_INTRESOURCE is true for null as well, so the pointer is tested first; otherwise null would
  // be loaded as string 0.
  if (task_name && IS_INTRESOURCE(task_name))
    task_name_ = LoadText(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(task_name)));
  else if (task_name)
    task_name_ = task_name;
  small_icon_ = LoadLogViewerIcon(false);
  large_icon_ = LoadLogViewerIcon(true);
}

CLogDBViewer::~CLogDBViewer() {
  if (small_icon_) ::DestroyIcon(small_icon_);
  if (large_icon_) ::DestroyIcon(large_icon_);
  // The window goes before the sessions and pages are released, because its lists fetch their
  // texts from them through OnNotify. The window may already be gone after OnClose, hence the
  // test.
  if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
  ClearPages();
  if (current_session_) current_session_->Release();
  if (sessions_) sessions_->Release();
  if (log_) log_->Release();
}

// Releases the cached record pages. Empty slots are normal: GetRecord leaves them for pages that
// were skipped over and not fetched.
void CLogDBViewer::ClearPages() {
  for (IComPtrArray* page : pages_)
    if (page) page->Release();
  pages_.clear();
}

// ---- opening

LRESULT CLogDBViewer::OnInitDialog(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  // The steps below build on each other: the panel and pane are created, the lists and toolbars
  // filled, everything docked and laid out, and only then is data loaded. The mask's tip comes
  // last because it needs the edit box that SetUpToolbars makes.
  Base::OnInitDialog(message, wParam, lParam, handled);
  handled = TRUE;
  if (large_icon_) SendMessage(kSetIcon, kBigIcon, reinterpret_cast<LPARAM>(large_icon_));
  if (small_icon_) SendMessage(kSetIcon, kSmallIcon, reinterpret_cast<LPARAM>(small_icon_));

  RECT desktop{};
  ::GetWindowRect(::GetDesktopWindow(), &desktop);
  // A desktop less than 1000 pixels wide gets a window of 800 by 540; from exactly 1000 on it is
  // 1000 by 700.
  const bool narrow = desktop.right - desktop.left < 1000;
  ::SetWindowPos(m_hWnd, nullptr, 0, 0, narrow ? 800 : 1000, narrow ? 540 : 700, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  CenterWindow();
  // Macros are expanded before the caption is read back, so the task name is appended to the
  // finished text and is not itself searched for macros.
  ExpandWindowTextMacros(m_hWnd);
  if (!task_name_.empty()) {
    wchar_t caption[512] = {};
    ::GetWindowTextW(m_hWnd, caption, 512);
    SetWindowText((std::wstring(caption) + L" - " + task_name_).c_str());
  }

  // Matches the width at which the sessions list is docked below, so the session buttons end where
  // that list ends.
  toolbar_panel.fixed_left_width = 250;
  toolbar_panel.Create(m_hWnd);
  RECT none{0, 0, 0, 0};
  details_pane.Create(m_hWnd, none, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS);
  SetUpLists();
  SetUpToolbars();

  if (toolbar_panel.m_hWnd) DockWindow(toolbar_panel.m_hWnd, 30, DOCK_TOP);
  if (details_pane.m_hWnd) DockWindow(details_pane.m_hWnd, 100, DOCK_BOTTOM);
  if (sessions_list.m_hWnd) DockWindow(sessions_list.m_hWnd, 250, DOCK_LEFT);
  // The records list is not docked: as the client window it takes the area the docked ones leave.
  m_hWndClient = records_list.m_hWnd;
  if (details_pane.m_hWnd) {
    // Without its picture the band is the window colour, so its labels stay readable.
    const bool picture =
        SUCCEEDED(details_pane.m_imgBackground.LoadFromResource(Module(), MAKEINTRESOURCEW(IDB_DETAILS_BACKGROUND), L"PNG"));
    details_pane.m_nBackgroundMode = picture ? 3 : 2;
    details_pane.m_clrBackground = ::GetSysColor(COLOR_WINDOW);
  }
  UpdateLayout();
  // Placed again now that the layout has given the toolbar its real size, from which the position
  // is computed.
  PlaceMaskEdit(3);

  ReloadSessions();
  UpdateDetails(-1, -1);
  const int count = sessions_list.GetItemCount();
  if (count > 0) {
    // Marks the last session, so with 5 sessions row 4. No records are loaded here: OnNotify does
    // that when a row gains the selection.
    sessions_list.SetSelectionMark(count - 1);
    ::SendMessageW(sessions_list.m_hWnd, LVM_ENSUREVISIBLE, static_cast<WPARAM>(count - 1), FALSE);
  }

  if (mask_edit.m_hWnd) {
    tooltip = ::CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, m_hWnd, nullptr, Module(), nullptr);
    if (tooltip) {
      ::SendMessageW(tooltip, TTM_SETMAXTIPWIDTH, 0, 500);
      std::wstring tip = LoadText(IDS_FILTER_MASK_TIP);
      TOOLINFOW tool{};
      tool.cbSize = sizeof(tool);
      // The tool is named by its window handle, and the tip control watches that window's mouse
      // messages itself, so none need to be relayed to it.
      tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
      tool.hwnd = m_hWnd;
      tool.uId = reinterpret_cast<UINT_PTR>(mask_edit.m_hWnd);
      tool.lpszText = tip.data();
      ::SendMessageW(tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
      ::SendMessageW(tooltip, TTM_ACTIVATE, TRUE, 0);
    }
  }
  // TRUE leaves it to the dialog manager to set the initial focus.
  return TRUE;
}

void CLogDBViewer::SetUpLists() {
  // The lists are controls of the dialog template, taken over by subclassing; one that is missing
  // is left out and the rest of the window still opens.
  if (HWND sessions = GetDlgItem(IDC_SESSIONS_LIST); sessions && sessions_list.SubclassWindow(sessions)) {
    sessions_list.image_column = 0;
    sessions_list.InsertColumn(0, L"Session", LVCFMT_LEFT, -100);
    // The order is fixed by SessionImage, which returns positions in this list.
    for (UINT icon : {624u, 625u, 626u, 627u, 239u}) sessions_list.AddIcon(Module(), icon);
  }
  if (HWND records = GetDlgItem(IDC_RECORDS_LIST); records && records_list.SubclassWindow(records)) {
    records_list.image_column = 1;
    ::SendMessageW(records, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                   LVS_EX_LABELTIP | LVS_EX_INFOTIP | LVS_EX_SUBITEMIMAGES);
    // A column's position here is the number passed to GetRecordDisplay and on to the row's
    // GetText, so moving a title without moving its data would label the wrong values.
    const struct {
      const wchar_t* title;
      int format, width;
    } columns[] = {
        {L"Timestamp", LVCFMT_LEFT, 120},
        {L"Event", LVCFMT_LEFT, 100},
        {L"Relative path", LVCFMT_LEFT | LOG_COLUMN_PATH_ELLIPSIS, -50},
        {L"Description", LVCFMT_LEFT, -50},
        {L"Size", LVCFMT_RIGHT, 70},
        {L"Time spent", LVCFMT_RIGHT, 70},
    };
    int index = 0;
    for (const auto& c : columns) records_list.InsertColumn(index++, c.title, c.format, c.width);
    // The order is fixed by RecordImage; a new icon belongs at the end, or the positions there
    // must change with it.
    for (UINT icon : {228u, 230u, 242u, 236u, 237u, 624u, 625u, 627u, 628u, 629u, 630u, 631u, 632u})
      records_list.AddIcon(Module(), icon);
  }
}

void CLogDBViewer::SetUpToolbars() {
  // One toolbar button: its command, its label, whether it opens a filter menu, and the resource
  // ids of its normal and hot pictures.
  struct Button {
    int command;
    UINT label;
    bool drop_down;
    UINT normal, hot;
  };
  const Button session_buttons[] = {
      {ID_LOG_REFRESH, IDS_REFRESH, false, 635, 633},        {ID_LOG_SETTINGS, IDS_SETTINGS, false, 622, 620},
      {ID_LOG_EXPORT, IDS_EXPORT, false, 618, 616},          {ID_LOG_REMOVE, IDS_REMOVE, false, 373, 374},
      {ID_LOG_SESSION_FILTER, IDS_FILTER_ALL, true, 613, 611},
  };
  const Button record_buttons[] = {{ID_LOG_RECORD_FILTER, IDS_FILTER_ALL, true, 613, 611}};
  const struct {
    Common::UI::CToolBar& toolbar;
    const Button* buttons;
    std::size_t count;
    bool tooltips;
  } bars[] = {{toolbar_panel.left_toolbar, session_buttons, std::size(session_buttons), true},
              {toolbar_panel.right_toolbar, record_buttons, std::size(record_buttons), false}};
  for (const auto& bar : bars) {
    // A toolbar that was not created is passed over; the other one is still filled.
    if (!bar.toolbar.m_hWnd) continue;
    for (std::size_t i = 0; i < bar.count; ++i) {
      const Button& b = bar.buttons[i];
      // A picture that is missing still takes its place, so every button keeps its index's image.
      if (ImageListAddPng(bar.toolbar.m_hImageList, Module(), b.normal) < 0) ImageListAddPng(bar.toolbar.m_hImageList, Module(), 0);
      // The hot list is kept in step with the normal one, because a button uses the same index in
      // both.
      if (ImageListAddPng(bar.toolbar.m_hHotImageList, Module(), b.hot) < 0) ImageListAddPng(bar.toolbar.m_hHotImageList, Module(), 0);
      const std::wstring label = LoadText(b.label);
      // A filter button names the filter chosen, so its label is shown. The session commands
      // show their pictures only, their labels as tips: five labelled buttons need more than
      // the 250 pixels over the sessions list, in any dialog font.
      UINT flags = Common::UI::CToolBar::BUTTON_IMAGE;
      if (b.drop_down) flags |= Common::UI::CToolBar::BUTTON_TEXT | Common::UI::CToolBar::BUTTON_WHOLEDROPDOWN;
      else flags |= Common::UI::CToolBar::BUTTON_AUTOSIZE;
      bar.toolbar.AddButton(label.c_str(), b.command, flags);
    }
    ::SendMessageW(bar.toolbar.m_hWnd, TB_SETBUTTONSIZE, 0, MAKELPARAM(60, 30));
    // The extended style is read first and added to, so styles already set on the toolbar stay.
    // Mixed buttons let a label appear beside some pictures while the others keep theirs as tips.
    const LRESULT ex = ::SendMessageW(bar.toolbar.m_hWnd, TB_GETEXTENDEDSTYLE, 0, 0);
    ::SendMessageW(bar.toolbar.m_hWnd, TB_SETEXTENDEDSTYLE, 0, ex | TBSTYLE_EX_MIXEDBUTTONS);
    if (bar.tooltips) bar.toolbar.ModifyStyle(0, TBSTYLE_TOOLTIPS);
  }
  Common::UI::CToolBar& records_bar = toolbar_panel.right_toolbar;
  if (records_bar.m_hWnd && ::SendMessageW(records_bar.m_hWnd, TB_BUTTONCOUNT, 0, 0) >= 1) {
    // The mask box is a child of the records toolbar, and its control id is the command that
    // OnCommand answers for the mask.
    HWND edit = ::CreateWindowExW(0, L"Edit", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 0, 0, 150, 20,
                                  records_bar.m_hWnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(ID_LOG_FILTER_MASK)),
                                  Module(), nullptr);
    if (edit && mask_edit.SubclassWindow(edit)) {
      ::SendMessageW(edit, WM_SETFONT, SendMessage(WM_GETFONT), TRUE);
      ::SendMessageW(edit, EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(L"Type filter mask"));
      // A first position; OnInitDialog repeats it after the layout and OnSize at each change of
      // size.
      PlaceMaskEdit(0);
    }
  }
}

void CLogDBViewer::PlaceMaskEdit(int raise) {
  // Puts the box of 150 by 20 at the right end of the toolbar with a gap of 5, centred and then
  // lifted by raise. In a bar of 600 by 30 with raise 3 it lands at x = 445 and y = 5 - 3 = 2.
  if (!mask_edit.m_hWnd || !toolbar_panel.right_toolbar.m_hWnd) return;
  RECT bar{};
  ::GetClientRect(toolbar_panel.right_toolbar.m_hWnd, &bar);
  ::SetWindowPos(mask_edit.m_hWnd, nullptr, bar.right - 155, (bar.bottom - bar.top - 20) / 2 - raise, 150, 20,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CLogDBViewer::OnSize(UINT, WPARAM, LPARAM, BOOL& handled) {
  PlaceMaskEdit(3);
  // Leaves the message unhandled, so the message map goes on to the window's other handling of the
  // new size.
  handled = FALSE;
  return 0;
}

// ---- sessions and records

HRESULT CLogDBViewer::SessionAt(int index, ISyncManagerBindingLogSession** session) {
  // Hands out a reference that the caller must release. No sessions and an index out of range both
  // end as E_UNEXPECTED; if the count cannot be read it stays 0 and every index is refused.
  if (!sessions_) return E_UNEXPECTED;
  UINT count = 0;
  sessions_->GetCount(&count);
  if (index < 0 || static_cast<UINT>(index) >= count) return E_UNEXPECTED;
  return sessions_->GetAt(static_cast<UINT>(index), win::iid_of<ISyncManagerBindingLogSession>(),
                          reinterpret_cast<void**>(session));
}

HRESULT CLogDBViewer::ReloadSessions() {
  // Taken before the list changes. It is a row number, not a session, so after a deletion or a new
  // filter the same row may hold another session.
  int remembered = sessions_list.GetSelectedItem();
  if (sessions_) sessions_->Release();
  // Cleared before the new list is fetched, so a failure leaves no sessions rather than a released
  // pointer.
  sessions_ = nullptr;
  if (!log_) return E_UNEXPECTED;
  IComPtrArray* fresh = nullptr;
  const HRESULT hr = log_->GetSessions(session_filter_, &fresh);
  UINT count = 0;
  if (SUCCEEDED(hr) && fresh) {
    sessions_ = fresh;
    sessions_->GetCount(&count);
    ::SendMessageW(sessions_list.m_hWnd, LVM_SETITEMCOUNT, count, 0);
  }
  // Row 7 of a list that now has 5 sessions becomes row 4; with no sessions it becomes -1 and
  // nothing is marked.
  if (remembered >= static_cast<int>(count)) remembered = static_cast<int>(count) - 1;
  if (remembered >= 0) sessions_list.SetSelectionMark(remembered);
  return hr;
}

HRESULT CLogDBViewer::LoadSessionRecords(int session) {
  if (!sessions_) return E_UNEXPECTED;
  FilterProgress progress(m_hWnd);
  // The callers pass -1 for "the session selected now"; if none is selected, it stays negative.
  if (session == -1) session = sessions_list.GetSelectedItem();
  if (session < 0) {
    // The cached pages may stay: with a count of 0 GetRecord refuses every index before it looks
    // at them.
    SetRecordCount(0);
    return S_OK;
  }
  const int remembered = records_list.GetSelectedItem();
  ISyncManagerBindingLogSession* chosen = nullptr;
  HRESULT hr = SessionAt(session, &chosen);
  if (FAILED(hr)) return hr;
  if (current_session_) current_session_->Release();
  // The reference from SessionAt passes to the member here, so chosen is not released. The
  // previous session is let go only after the new one was found.
  current_session_ = chosen;
  ULONGLONG total = 0;
  // Asks for the total alone; the second call below asks for the first page alone. Both use the
  // same filter and mask, as the count must fit the pages.
  hr = current_session_->GetRecords(0, kPageSize, record_filter_, filter_mask_.c_str(), &total, nullptr);
  if (FAILED(hr)) return hr;
  IComPtrArray* first = nullptr;
  hr = current_session_->GetRecords(0, kPageSize, record_filter_, filter_mask_.c_str(), nullptr, &first);
  if (FAILED(hr)) return hr;
  // The old pages belong to the previous session or filter. They must be gone before the count is
  // set, because the list may then ask for its rows again.
  ClearPages();
  pages_.push_back(first);
  // The remembered record is the only one selected again, also when it was on a later page.
  if (remembered >= 0) ClearSelection(records_list);
  SetRecordCount(static_cast<int>(total));
  UINT on_first_page = 0;
  if (first) first->GetCount(&on_first_page);
  // The remembered row is held within the first page, which is already loaded: row 7 with 3
  // records there becomes row 2. An empty result marks nothing.
  if (remembered >= 0 && on_first_page > 0)
    records_list.SetSelectionMark(std::min(remembered, static_cast<int>(on_first_page) - 1));
  return S_OK;
}

void CLogDBViewer::SetRecordCount(int count) {
  // Set before the list is told, since the list may ask for rows at once and GetRecord checks them
  // against this count.
  record_count_ = count;
  ::SendMessageW(records_list.m_hWnd, LVM_SETITEMCOUNT, static_cast<WPARAM>(count), 0);
}

HRESULT CLogDBViewer::GetRecord(int index, ISyncManagerBindingLogRow** row) {
  // Finds a record through the page cache, fetching its page at the first request. The row comes
  // with a reference for the caller to release, and the out pointer is null on every failure found
  // before the page is asked for it.
  if (!row) return E_POINTER;
  *row = nullptr;
  if (index < 0 || index >= record_count_) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  if (!current_session_) return E_UNEXPECTED;
  // Index kPageSize + 3 is row 3 of page 1, which is read from offset kPageSize.
  const std::size_t page = static_cast<std::size_t>(index / kPageSize);
  // A jump far down the list makes empty slots for the pages between; they cost no query until one
  // of their rows is wanted.
  if (page >= pages_.size()) pages_.resize(page + 1, nullptr);
  if (!pages_[page]) {
    IComPtrArray* fetched = nullptr;
    // The page number is widened before the multiplication, so the offset is computed in 64 bits.
    // Filter and mask must still be those the total was counted with, which is why a change of
    // either goes through Reload.
    const HRESULT hr = current_session_->GetRecords(static_cast<ULONGLONG>(page) * kPageSize, kPageSize, record_filter_,
                                                    filter_mask_.c_str(), nullptr, &fetched);
    // A failed fetch is not stored, so the next request for one of these rows tries again.
    if (FAILED(hr)) return hr;
    pages_[page] = fetched;
  }
  // A fetch can succeed and still deliver no page.
  if (!pages_[page]) return E_UNEXPECTED;
  return pages_[page]->GetAt(static_cast<UINT>(index % kPageSize), win::iid_of<ISyncManagerBindingLogRow>(),
                             reinterpret_cast<void**>(row));
}

HRESULT CLogDBViewer::UpdateDetails(int session, int record) {
  // Rebuilds the pane from nothing. For both arguments -1 stands for the current selection;
  // without a session the pane shows the number of sessions, without a record the task's lines and
  // the number of items.
  details_pane.RemoveAllItems();
  UINT count = 0;
  if (sessions_) sessions_->GetCount(&count);
  if (session == -1) session = sessions_list.GetSelectedItem();
  wchar_t header[64] = {};
  if (session < 0) {
    std::swprintf(header, 64, L"%d sessions", static_cast<int>(count));
    details_pane.AddHeader(header);
    details_pane.RebuildTooltips();
    return S_OK;
  }
  ATL::CComPtr<ISyncManagerBindingLogSession> chosen;
  HRESULT hr = SessionAt(session, &chosen);
  if (FAILED(hr)) return hr;
  ATL::CComPtr<ISyncManagerBinding> task;
  hr = chosen->GetBinding(&task);
  if (FAILED(hr)) return hr;
  const struct {
    tagSyncManagerBindingDetails kind;
    const wchar_t* label;
  } lines[] = {{syncManagerBindingDetails_type, L"Type"},
               {syncManagerBindingDetails_last_result_ex, L"Status"},
               {syncManagerBindingDetails_filters, L"Filters"},
               {syncManagerBindingDetails_schedule, L"Schedule"}};
  // The lines appear in the order of the table; the first detail that cannot be read ends the
  // update.
  for (const auto& line : lines) {
    LPWSTR value = nullptr;
    hr = task->GetDetails(line.kind, &value);
    if (FAILED(hr)) return hr;
    details_pane.AddItem(Take(value).c_str(), line.label);
  }
  if (record == -1) record = records_list.GetSelectedItem();
  if (record < 0) {
    std::swprintf(header, 64, L"%d items", records_list.GetItemCount());
    details_pane.AddHeader(header);
  } else {
    ATL::CComPtr<ISyncManagerBindingLogRow> row;
    hr = GetRecord(record, &row);
    if (FAILED(hr)) return hr;
    // Both start as null because the results of the two getters are not checked: one that fails
    // leaves an empty text instead of an error.
    LPWSTR path = nullptr, description = nullptr;
    row->GetRelativePath(&path);
    row->GetDescription(&description);
    const std::wstring path_text = Take(path), description_text = Take(description);
    details_pane.AddValueItem(path_text.c_str(), L"Relative path");
    // A record without a description gets no line for it, while the path line is added in any
    // case.
    if (!description_text.empty()) details_pane.AddValueItem(description_text.c_str(), L"Description");
  }
  details_pane.RebuildTooltips();
  return S_OK;
}

// Composes the four lines of a session: result, product and version, start, end. The text is
// assigned only once all its parts have been read, so on an earlier failure it keeps its old
// content, which OnNotify then clears.
HRESULT CLogDBViewer::GetSessionDisplay(int index, std::wstring& text, int* image) {
  ATL::CComPtr<ISyncManagerBindingLogSession> session;
  HRESULT hr = SessionAt(index, &session);
  if (FAILED(hr)) return hr;
  LPWSTR version = nullptr;
  hr = session->GetAppVersion(&version);
  if (FAILED(hr)) return hr;
  const std::wstring version_text = Take(version);
  ATL::CComPtr<ISyncManagerBinding> task;
  hr = session->GetBinding(&task);
  if (FAILED(hr)) return hr;
  LPWSTR start = nullptr, result = nullptr;
  hr = task->GetDetails(syncManagerBindingDetails_last_start, &start);
  if (FAILED(hr)) return hr;
  const std::wstring start_text = Take(start);
  hr = task->GetDetails(syncManagerBindingDetails_last_result, &result);
  if (FAILED(hr)) return hr;
  const std::wstring result_text = Take(result);
  LONGLONG end = 0;
  hr = session->GetEndTime(&end);
  if (FAILED(hr)) return hr;
  std::wstring end_text;
  // An end time of 0 leaves the part after "End: " empty instead of showing a converted zero.
  if (end != 0) {
    DATE date = 0;
    hr = ShellUtils::TimeToDate(end, &date);
    if (FAILED(hr)) return hr;
    LPWSTR formatted = nullptr;
    hr = ShellUtils::DateToString(date, &formatted);
    if (FAILED(hr)) return hr;
    end_text = Take(formatted);
  }
  std::wstring product;
  AssignExpandedAppString(product, L"%APP_NAME%");
  // Three line breaks make four lines; OnMeasureItem reserves exactly that height, so an added
  // line needs a change there too.
  text = result_text + L"\n" + product + L" " + version_text + L" was used\nStart: " + start_text + L"\nEnd: " + end_text;
  if (image) {
    tagSyncManagerBindingResult last{};
    hr = task->GetLastResult(&last);
    if (FAILED(hr)) return hr;
    *image = SessionImage(static_cast<int>(last));
  }
  return S_OK;
}

HRESULT CLogDBViewer::GetRecordDisplay(int index, int column, std::wstring& text, int* image) {
  // Cleared first, so a failure or a column outside 0 to 5 leaves an empty cell and not the text
  // of the previous one.
  text.clear();
  ATL::CComPtr<ISyncManagerBindingLogRow> row;
  HRESULT hr = GetRecord(index, &row);
  if (FAILED(hr)) return hr;
  if (column >= 0 && column <= 5) {
    // Into the caller's text, whose room a list reuses from cell to cell.
    LPWSTR value = nullptr;
    // A text that cannot be read leaves the cell empty and the call still succeeds, so one bad
    // column does not cost the row its picture.
    if (SUCCEEDED(row->GetText(column, &value)) && value) text.assign(value);
    ::CoTaskMemFree(value);
  }
  if (image) {
    int code = -1;
    *image = SUCCEEDED(row->GetLevel(&code)) ? RecordImage(code) : -1;
  }
  return S_OK;
}

// ---- reactions

LRESULT CLogDBViewer::OnMeasureItem(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
  if (!item || (wParam != IDC_SESSIONS_LIST && wParam != IDC_RECORDS_LIST)) {
    handled = FALSE;
    return 0;
  }
  const int id = static_cast<int>(wParam);
  // Four lines for a session, as GetSessionDisplay writes them, and one for a record.
  item->itemHeight = static_cast<UINT>(CalcRowHeight(GetDlgItem(id), id == IDC_SESSIONS_LIST ? 4 : 1));
  return TRUE;
}

LRESULT CLogDBViewer::OnDrawItem(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  CLogRowsList* list = wParam == IDC_SESSIONS_LIST ? &sessions_list : wParam == IDC_RECORDS_LIST ? &records_list : nullptr;
  if (!list || !list->m_hWnd) {
    handled = FALSE;
    return 0;
  }
  // The request is sent back to the list it came from, which draws its own row.
  return ::SendMessageW(list->m_hWnd, OCM_DRAWITEM, wParam, lParam);
}

void CLogDBViewer::ClearSelection(CLogRowsList& list) {
  // The state is 0 and the mask names the selection alone, so the focus stays where it is. Item -1
  // in the message applies it to all rows.
  LVITEMW none{};
  none.stateMask = LVIS_SELECTED;
  if (list.m_hWnd) ::SendMessageW(list.m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
}

std::vector<int> CLogDBViewer::Selected(CLogRowsList& list) {
  std::vector<int> rows;
  if (!list.m_hWnd) return rows;
  // Each search starts after the row found last, beginning with -1: rows 2 and 5 are found as -1,
  // 2, 5, and then -1 ends the loop. The result is in ascending order.
  for (int i = -1;;) {
    i = static_cast<int>(::SendMessageW(list.m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(i), MAKELPARAM(LVNI_SELECTED, 0)));
    if (i < 0) break;
    rows.push_back(i);
  }
  return rows;
}

void CLogDBViewer::ShowMenu(WORD menu_id, POINT screen, const RECT* keep_free) {
  HMENU menu = ::LoadMenuW(Module(), MAKEINTRESOURCEW(menu_id));
  if (!menu) return;
  // Only a popup can be tracked, so the first submenu of the loaded menu is shown, not the menu
  // itself.
  if (HMENU popup = ::GetSubMenu(menu, 0)) {
    TPMPARAMS params{};
    params.cbSize = sizeof(params);
    // The rectangle the menu must not cover, here a filter button. With TPM_VERTICAL the menu
    // moves above it when there is no room below.
    if (keep_free) params.rcExclude = *keep_free;
    ::TrackPopupMenuEx(popup, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON | (keep_free ? TPM_VERTICAL : 0u), screen.x,
                       screen.y, m_hWnd, keep_free ? &params : nullptr);
  }
  ::DestroyMenu(menu);
}

void CLogDBViewer::ShowRecordsMenuForKey() {
  RECT client{};
  ::GetClientRect(records_list.m_hWnd, &client);
  // The middle of the list is the fallback when nothing is selected or the selected row is
  // scrolled out of view.
  POINT at{(client.left + client.right) / 2, (client.top + client.bottom) / 2};
  const int first = records_list.GetSelectedItem();
  // The message reads the wanted part of the row from the left field before it fills the
  // rectangle.
  RECT row{LVIR_BOUNDS, 0, 0, 0};
  if (first >= 0 &&
      ::SendMessageW(records_list.m_hWnd, LVM_GETITEMRECT, static_cast<WPARAM>(first), reinterpret_cast<LPARAM>(&row))) {
    const bool visible = row.bottom > client.top && row.top < client.bottom && row.right > client.left && row.left < client.right;
    // Opens under the row. A list scrolled sideways can have a negative left edge, which is raised
    // to 0 so the menu starts inside the list.
    if (visible) at = POINT{std::max<LONG>(row.left, 0), row.bottom};
  }
  ::ClientToScreen(records_list.m_hWnd, &at);
  ShowMenu(IDR_RECORDS_MENU, at, nullptr);
}

LRESULT CLogDBViewer::OnNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  auto* header = reinterpret_cast<NMHDR*>(lParam);
  if (!header) {
    handled = FALSE;
    return 0;
  }
  const bool from_sessions = sessions_list.m_hWnd && header->hwndFrom == sessions_list.m_hWnd;
  const bool from_records = records_list.m_hWnd && header->hwndFrom == records_list.m_hWnd;
  // Handled before the test for the two lists, because this notification comes from a toolbar and
  // would be turned away there.
  if (header->code == TBN_DROPDOWN) {
    auto* toolbar = reinterpret_cast<NMTOOLBARW*>(lParam);
    const WORD menu = toolbar->iItem == ID_LOG_SESSION_FILTER  ? IDR_SESSION_FILTER_MENU
                      : toolbar->iItem == ID_LOG_RECORD_FILTER ? IDR_RECORD_FILTER_MENU
                                                               : 0;
    if (!menu) {
      handled = FALSE;
      return 0;
    }
    RECT button{};
    ::SendMessageW(header->hwndFrom, TB_GETRECT, static_cast<WPARAM>(toolbar->iItem), reinterpret_cast<LPARAM>(&button));
    ::MapWindowPoints(header->hwndFrom, nullptr, reinterpret_cast<POINT*>(&button), 2);
    ShowMenu(menu, POINT{button.left, button.bottom}, &button);
    return TBDDRET_DEFAULT;
  }
  if (!from_sessions && !from_records) {
    handled = FALSE;
    return 0;
  }
  switch (header->code) {
    case LVN_GETDISPINFOW: {
      auto* info = reinterpret_cast<NMLVDISPINFOW*>(lParam);
      int image = -1;
      const bool wants_image = (info->item.mask & LVIF_IMAGE) != 0;
      // The list reads the text after this handler has returned, so it must live in a member and
      // not in a local. Each list has its own, so a request from one does not overwrite the text
      // of the other.
      std::wstring& buffer = from_sessions ? session_text_ : record_text_;
      const HRESULT hr = from_sessions ? GetSessionDisplay(info->item.iItem, buffer, wants_image ? &image : nullptr)
                                       : GetRecordDisplay(info->item.iItem, info->item.iSubItem, buffer,
                                                          wants_image ? &image : nullptr);
      if (FAILED(hr)) buffer.clear();
      if (info->item.mask & LVIF_TEXT) info->item.pszText = buffer.data();
      if (wants_image) info->item.iImage = image;
      return 0;
    }
    case LVN_ITEMCHANGED: {
      const auto* change = reinterpret_cast<NMLISTVIEW*>(lParam);
      // Only a row that gains the selection counts: a row that merely loses the focus while it
      // stays selected must not load its records again.
      const bool gained = change->iItem >= 0 && (change->uNewState & LVIS_SELECTED) && !(change->uOldState & LVIS_SELECTED);
      if (!gained) return 0;
      if (from_sessions) {
        // Done before the load, which would otherwise remember the old session's record row and
        // mark the same row in the new one.
        ClearSelection(records_list);
        LoadSessionRecords(change->iItem);
        UpdateDetails(change->iItem, -1);
      } else {
        UpdateDetails(-1, change->iItem);
      }
      return 0;
    }
    case NM_CLICK: {
      const auto* click = reinterpret_cast<NMITEMACTIVATE*>(lParam);
      // A click on a row is left to the change of selection; only a click beside the rows, with
      // item -1, is handled here.
      if (click->iItem != -1) return 0;
      // With no session selected any more, this empties the records list.
      if (from_sessions) LoadSessionRecords(-1);
      UpdateDetails(-1, -1);
      return 0;
    }
    case NM_RCLICK: {
      if (!from_records) return 0;
      POINT cursor{};
      ::GetCursorPos(&cursor);
      ShowMenu(IDR_RECORDS_MENU, cursor, nullptr);
      return 0;
    }
    case LVN_KEYDOWN: {
      const auto* key = reinterpret_cast<NMLVKEYDOWN*>(lParam);
      if (from_sessions) {
        if (key->wVKey == VK_ESCAPE) DestroyWindow();
        return 0;
      }
      // The high bit tells that the key is held down; the low bit is a toggle state and must be
      // masked out.
      const bool control = (::GetKeyState(VK_CONTROL) & 0x8000) != 0;
      if (control && (key->wVKey == 'C' || key->wVKey == kInsertKey))
        CopySelectedRecords();
      else if (key->wVKey == VK_APPS)
        ShowRecordsMenuForKey();
      return 0;
    }
    default:
      handled = FALSE;
      return 0;
  }
}

void CLogDBViewer::Reload(bool sessions_too) {
  // Sessions come first, because the records are loaded from the session selected in the new list,
  // and the details last, because they show the resulting number of items.
  if (sessions_too) ReloadSessions();
  LoadSessionRecords(-1);
  UpdateDetails(-1, -1);
}

void CLogDBViewer::SetFilterButton(int command, UINT label) {
  HWND toolbar = command == ID_LOG_SESSION_FILTER ? toolbar_panel.left_toolbar.m_hWnd : toolbar_panel.right_toolbar.m_hWnd;
  if (!toolbar) return;
  std::wstring text = LoadText(label);
  TBBUTTONINFOW info{};
  info.cbSize = sizeof(info);
  info.dwMask = TBIF_TEXT;
  info.pszText = text.data();
  ::SendMessageW(toolbar, TB_SETBUTTONINFOW, static_cast<WPARAM>(command), reinterpret_cast<LPARAM>(&info));
  // The second message sets the width alone, back to 60 pixels, so the button keeps its size
  // whichever label it carries.
  info.dwMask = TBIF_SIZE;
  info.cx = 60;
  ::SendMessageW(toolbar, TB_SETBUTTONINFOW, static_cast<WPARAM>(command), reinterpret_cast<LPARAM>(&info));
}

// Answers whether the command was a filter, so that OnCommand can go on with the others. The
// button takes the new label only after the lists have been reloaded.
bool CLogDBViewer::OnFilterCommand(int command) {
  for (const FilterCommand& f : kFilterCommands) {
    if (f.command != command) continue;
    if (f.sessions) {
      session_filter_ = f.value;
      Reload(true);
      SetFilterButton(ID_LOG_SESSION_FILTER, f.label);
    } else {
      record_filter_ = f.value;
      Reload(false);
      SetFilterButton(ID_LOG_RECORD_FILTER, f.label);
    }
    return true;
  }
  return false;
}

LRESULT CLogDBViewer::OnCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  const int command = LOWORD(wParam);
  if (OnFilterCommand(command)) return 0;
  switch (command) {
    case ID_LOG_REFRESH:
      Reload(true);
      return 0;
    case ID_LOG_SETTINGS: {
      CLogDBViewerSettings settings(task_name_.c_str());
      settings.SetLog(log_);
      // Retention is applied only after OK, so cancelling the settings leaves the log as it is.
      if (settings.DoModal(::GetActiveWindow()) == IDOK && log_) log_->ApplyRetention();
      return 0;
    }
    case ID_LOG_EXPORT:
      ExportSelectedSessions();
      return 0;
    case ID_LOG_REMOVE:
      DeleteSelectedSessions();
      return 0;
    case ID_LOG_FILTER_MASK: {
      // Enter comes as the command with code 0; the box's own notifications (EN_CHANGE and the
      // others) carry the same id and must not apply the mask while the user types.
      if (!mask_edit.m_hWnd || HIWORD(wParam) != 0) return 0;
      const int length = ::GetWindowTextLengthW(mask_edit.m_hWnd);
      std::wstring mask(static_cast<std::size_t>(length) + 1, L'\0');
      ::GetWindowTextW(mask_edit.m_hWnd, mask.data(), length + 1);
      // Cuts the mask at its terminator: "*.jpg" has length 5 in a buffer of 6. With the extra
      // null left in, the comparison below would see a change at every Enter.
      mask.resize(wcsnlen(mask.c_str(), mask.size()));
      if (mask != filter_mask_) {
        filter_mask_ = mask;
        Reload(false);
      }
      return 0;
    }
    case ID_COPY_AS_TEXT:
      CopySelectedRecords();
      return 0;
    case IDCANCEL:
      DestroyWindow();
      return 0;
    default:
      handled = FALSE;
      return 0;
  }
}

LRESULT CLogDBViewer::OnClose(UINT, WPARAM, LPARAM, BOOL&) {
  // The tip is destroyed first and its handle cleared, so a second close does not destroy it
  // again; then the mask box goes, and the window last.
  if (tooltip) ::DestroyWindow(tooltip);
  tooltip = nullptr;
  if (mask_edit.m_hWnd) ::DestroyWindow(mask_edit.m_hWnd);
  DestroyWindow();
  return 0;
}

// ---- deletion, export and copying

HRESULT CLogDBViewer::DeleteSelectedSessions() {
  // The row numbers are collected once and stay valid through the loop, because sessions_ is not
  // fetched again until all of them are deleted.
  const std::vector<int> chosen = Selected(sessions_list);
  if (chosen.empty() || !log_) return S_OK;
  wchar_t question[128] = {};
  if (chosen.size() == 1)
    std::swprintf(question, 128, L"Do you want to delete the selected session log?");
  else
    std::swprintf(question, 128, L"Do you want to delete %u selected log sessions?", static_cast<unsigned>(chosen.size()));
  if (ShowShellMessageBox(m_hWnd, question, GetNamespaceDisplayName().c_str(), MB_ICONQUESTION | MB_YESNO) != IDYES)
    return S_FALSE;
  for (int index : chosen) {
    ATL::CComPtr<ISyncManagerBindingLogSession> session;
    HRESULT hr = SessionAt(index, &session);
    if (SUCCEEDED(hr)) hr = log_->DeleteSession(session);
    if (FAILED(hr)) return hr;
  }
  Reload(true);
  return S_OK;
}

HRESULT CLogDBViewer::ExportSelectedSessions() {
  // The dialog expects pairs of label and pattern, ended by an empty string; the literal's own
  // terminator supplies the second null at the end.
  static const wchar_t filter[] = L"Text log files (*.log)\0*.log\0";
  LPWSTR chosen = nullptr;
  HRESULT hr = ShellUtils::SaveFileDialog(m_hWnd, L"Export log to file", nullptr, filter, &chosen);
  if (FAILED(hr)) return hr;
  const std::wstring path = WithLogExtension(Take(chosen));
  // The first session starts the file and each later one is appended: three sessions are exported
  // with FALSE, TRUE, TRUE. With nothing selected no session is exported.
  bool append = false;
  for (int index : Selected(sessions_list)) {
    ATL::CComPtr<ISyncManagerBindingLogSession> session;
    hr = SessionAt(index, &session);
    if (SUCCEEDED(hr)) hr = session->Export(path.c_str(), append ? TRUE : FALSE, record_filter_);
    if (FAILED(hr)) return hr;
    append = true;
  }
  return S_OK;
}

HRESULT CLogDBViewer::CopySelectedRecords() {
  if (!records_list.header.m_hWnd) return E_FAIL;
  // The header decides how many columns are copied, so the text follows the columns the list has.
  const int columns = static_cast<int>(::SendMessageW(records_list.header.m_hWnd, HDM_GETITEMCOUNT, 0, 0));
  std::wstring text;
  for (int index : Selected(records_list)) {
    ATL::CComPtr<ISyncManagerBindingLogRow> row;
    HRESULT hr = GetRecord(index, &row);
    // The text is finished before the clipboard is opened, so an unreadable record ends the copy
    // with the clipboard's old content still in place.
    if (FAILED(hr)) return hr;
    for (int column = 0; column < columns; ++column) {
      if (column >= 0 && column <= 5) {
        LPWSTR value = nullptr;
        hr = row->GetText(column, &value);
        if (FAILED(hr)) return hr;
        text += Take(value);
      }
      // Tabs stand between columns and not after the last one, so six columns give five tabs and
      // then the line end.
      if (column + 1 < columns) text += L'\t';
    }
    text += L"\r\n";
  }
  ClipboardGuard guard;
  guard.m_bOpened = ::OpenClipboard(m_hWnd);
  // The clipboard may be held by another program; the copy is then dropped without an error.
  if (!guard.m_bOpened) return S_OK;
  ::EmptyClipboard();
  // One character more than the text, for the terminator that CF_UNICODETEXT needs.
  const SIZE_T bytes = (text.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    if (void* data = ::GlobalLock(block)) {
      std::memcpy(data, text.c_str(), bytes);
      ::GlobalUnlock(block);
      // Once accepted, the block belongs to the system and must not be freed here; it is freed
      // only if the clipboard refuses it.
      if (!::SetClipboardData(CF_UNICODETEXT, block)) ::GlobalFree(block);
    } else {
      ::GlobalFree(block);
    }
  }
  return S_OK;
}
