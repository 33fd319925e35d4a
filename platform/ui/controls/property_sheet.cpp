// Property sheet pages and the sheet: a "#32770" dialog with a tab control, OK, Cancel and Apply,
// whose pages are dialogs made from their templates as their tabs are first shown.
#include "platform/ui/controls/property_sheet.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/ui/controls/control_support.h"
#include "platform/ui/controls/tab.h"
#include "platform/kernel/string_resources.h"
#include "platform/ui/resources/dialog_template.h"
#include "platform/ui/resources/resources.h"

// Keeps page descriptions behind opaque handles and runs a dialog that shows one page at a time
// under a tab control. CreatePropertySheetPageW copies a description and records its handle in a
// locked set, and PropertySheetW gathers such handles into a heap-held sheet and lays out the
// dialog. From WM_INITDIALOG to WM_NCDESTROY the window owns that sheet, and sheet_proc turns
// commands, tab notifications and PSM_ messages into calls on it. Pages can add or remove pages
// from inside their own handlers, so code that calls into a page must look it up again by handle
// afterwards.
struct _PSP {
  // The caller's description as given (dwSize bytes), so data it appended travels with the page.
  std::vector<std::uint64_t> storage;
  // The pointer stays good for the page's life because storage is not resized after creation. The
  // 64-bit elements give the record the alignment its pointers need.
  PROPSHEETPAGEW* description() { return reinterpret_cast<PROPSHEETPAGEW*>(storage.data()); }
  std::wstring title;
};

namespace {

// Guards the set of live handles only. It is not recursive, so it must be released before a page
// callback runs, as the callback may create or destroy pages.
std::mutex g_lock;
// Call with g_lock held. The set is never deleted, so pages destroyed during static destruction
// still find it.
std::set<HPROPSHEETPAGE>& live_pages() {
  static auto* pages = new std::set<HPROPSHEETPAGE>;
  return *pages;
}

// Looks the handle up by address without reading through it, so it can be asked about a handle
// already destroyed.
bool is_live(HPROPSHEETPAGE page) {
  std::lock_guard guard(g_lock);
  return live_pages().count(page) != 0;
}

// Answers 1 when there is no callback, which PSPCB_CREATE reads as permission. The callback gets
// the stored copy itself, so what it changes there during PSPCB_CREATE is what make_page_window
// then reads.
UINT call_back(HPROPSHEETPAGE page, UINT message) {
  PROPSHEETPAGEW* d = page->description();
  if (!(d->dwFlags & PSP_USECALLBACK) || !d->pfnCallback) return 1;
  return d->pfnCallback(nullptr, message, d);
}

// One page in a sheet: its handle, its dialog once made, and whether it was refused or changed.
struct sheet_page {
  HPROPSHEETPAGE page = nullptr;
  HWND window = nullptr;
  bool refused = false;
  bool changed = false;
};

// Built by PropertySheetW, which frees it only if no window adopts it; otherwise WM_NCDESTROY
// does. Entry i of pages matches tab i, so both must be changed together.
struct sheet {
  HWND window = nullptr;
  DWORD flags = 0;
  std::vector<sheet_page> pages;
  // Index of the page shown or being activated, or -1 for none. It must be shifted whenever a page
  // before it is removed.
  int current = -1;
  UINT start = 0;
  // Where every page dialog is placed, in pixels of the sheet's client area.
  RECT page_rect{0, 0, 0, 0};
  bool applied = false;
  bool ended = false;
  int activating = 0;  // an activation is under way: it shows a page itself
  // Set when the sheet's window took the sheet, which it then frees as it goes.
  bool* adopted = nullptr;
};

// Null before WM_INITDIALOG stores the pointer and after WM_NCDESTROY clears it; sheet_proc
// ignores messages at those times.
sheet* sheet_of(HWND window) { return reinterpret_cast<sheet*>(GetWindowLongPtrW(window, DWLP_USER)); }

// A page without a dialog yields 0, which reads as consent to PSN_KILLACTIVE and as PSNRET_NOERROR
// to PSN_APPLY, so pages never opened do not block leaving or applying.
LRESULT notify_page(sheet& s, int index, UINT code, LPARAM param = 0) {
  HWND page = s.pages[static_cast<std::size_t>(index)].window;
  if (!page) return 0;
  PSHNOTIFY note{};
  note.hdr.hwndFrom = s.window;
  note.hdr.idFrom = 0;
  note.hdr.code = code;
  note.lParam = param;
  return SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&note));
}

// Handles survive insertions and removals in the vector while indexes and references do not, so
// this is how a page is found again after its own code has run.
int index_of_page(const sheet& s, HPROPSHEETPAGE page) {
  for (std::size_t i = 0; i < s.pages.size(); ++i)
    if (s.pages[i].page == page) return static_cast<int>(i);
  return -1;
}

// The page whose dialog is being made on this thread: its first message tells the sheet the
// dialog's window, so that the page's own WM_INITDIALOG already finds itself (PSM_INDEXTOHWND).
struct page_in_making {
  sheet_page* page = nullptr;
  DLGPROC procedure = nullptr;
};
thread_local page_in_making t_making;

// Serves one message only: it installs the page's own procedure for the later ones and forwards
// this one so that it is not lost.
INT_PTR first_page_message(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const page_in_making making = t_making;
  // Cleared before the page's procedure runs, since that procedure may make further dialogs on
  // this thread.
  t_making = {};
  if (making.page) making.page->window = window;
  SetWindowLongPtrW(window, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(making.procedure));
  return making.procedure ? making.procedure(window, message, wParam, lParam) : FALSE;
}

// Makes the page's dialog, after PSPCB_CREATE allows it; false when the page cannot be shown.
bool make_page_window(sheet& s, int index) {
  sheet_page& p = s.pages[static_cast<std::size_t>(index)];
  if (p.window) return true;
  // A refusal is permanent: the page is not asked again for as long as it stays in this sheet.
  if (p.refused) return false;
  if (call_back(p.page, PSPCB_CREATE) == 0) {
    p.refused = true;
    return false;
  }
  PROPSHEETPAGEW* d = p.page->description();
  win::ui::dialog_description description;
  const bool indirect = (d->dwFlags & PSP_DLGINDIRECT) != 0;
  if (!win::ui::read_dialog_template(d->hInstance, indirect ? nullptr : d->pszTemplate, indirect ? d->pResource : nullptr,
                                     description)) {
    p.refused = true;
    return false;
  }
  // The template may describe a free-standing window; here it must be a child without a frame.
  // Dropping WS_VISIBLE keeps it hidden until activate shows it.
  description.style = (description.style & ~(WS_POPUP | WS_CAPTION | WS_VISIBLE | DS_MODALFRAME)) | WS_CHILD | DS_CONTROL;
  description.ex_style |= WS_EX_CONTROLPARENT;
  description.x = description.y = 0;
  const HPROPSHEETPAGE page = p.page;
  t_making = {&p, d->pfnDlgProc};
  HWND made = win::ui::create_dialog(description, s.window, first_page_message, reinterpret_cast<LPARAM>(d));
  // Cleared again in case creation failed before any message arrived, which would leave the entry
  // for the next dialog made on this thread.
  t_making = {};
  // The page may have removed pages (itself too) while it was made.
  const int now = index_of_page(s, page);
  if (now < 0) return false;
  sheet_page& q = s.pages[static_cast<std::size_t>(now)];
  q.window = made;
  if (!q.window) {
    q.refused = true;
    return false;
  }
  SetWindowPos(q.window, nullptr, s.page_rect.left, s.page_rect.top, s.page_rect.right - s.page_rect.left,
               s.page_rect.bottom - s.page_rect.top, SWP_NOZORDER | SWP_NOACTIVATE);
  return true;
}

void update_apply(sheet& s) {
  // Under PSH_NOAPPLYNOW the button does not exist and there is nothing to update.
  if (HWND apply = GetDlgItem(s.window, ID_APPLY_NOW)) {
    const bool any = std::any_of(s.pages.begin(), s.pages.end(), [](const sheet_page& p) { return p.changed; });
    EnableWindow(apply, any ? TRUE : FALSE);
  }
}

// Shows the page at index, or the next one that takes it (a refused page, or PSN_SETACTIVE
// answering -1, passes on in the direction of the move); false when none does.
bool activate(sheet& s, int index, int direction) {
  // While this is above zero, PSM_REMOVEPAGE leaves the choice of the next page to this loop. It
  // is a counter because activations can nest, and the guard below lowers it on every return.
  ++s.activating;
  struct done_t {
    sheet& s;
    ~done_t() { --s.activating; }
  } done{s};
  for (int tries = 0; tries < static_cast<int>(s.pages.size()); ++tries) {
    const int count = static_cast<int>(s.pages.size());
    // Wraps in both directions. With three pages, 3 becomes 0, and -1 becomes (-1 + 3) % 3 = 2.
    index = (index % count + count) % count;
    const HPROPSHEETPAGE wanted = s.pages[static_cast<std::size_t>(index)].page;
    const bool made = make_page_window(s, index);
    // A page may remove pages while its dialog is made: it is found again by its handle.
    const int now = index_of_page(s, wanted);
    if (s.pages.empty()) break;
    // The wanted page is gone, so the same index is tried against the shorter list.
    if (now < 0) continue;
    index = now;
    if (!made) {
      index += direction;
      continue;
    }
    // Set before PSN_SETACTIVE so that a page asking for the current page from its handler finds
    // itself.
    s.current = index;
    const LRESULT answer = notify_page(s, index, PSN_SETACTIVE);
    if (answer == -1) {
      index += direction;
      continue;
    }
    // Other dialogs are hidden only after the new page has accepted, so the old one stays visible
    // while candidates are tried.
    for (int i = 0; i < static_cast<int>(s.pages.size()); ++i)
      if (s.pages[static_cast<std::size_t>(i)].window)
        ShowWindow(s.pages[static_cast<std::size_t>(i)].window, i == index ? SW_SHOW : SW_HIDE);
    // Skipping may have ended on another page than the tab clicked. TCM_SETCURSEL sends no
    // TCN_SELCHANGING or TCN_SELCHANGE, so this does not start another activation.
    SendDlgItemMessageW(s.window, IDC_PROPSHEET_TABS, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
    return true;
  }
  s.current = -1;
  return false;
}

// The current page agrees to be left: PSN_KILLACTIVE answered FALSE.
bool leave_current(sheet& s) { return s.current < 0 || notify_page(s, s.current, PSN_KILLACTIVE) == FALSE; }

// Sends PSN_APPLY to every page made; false (with the sheet kept on the right page) when one
// answers that its data is invalid.
bool apply_all(sheet& s, bool ok) {
  // The current page is asked first; if it will not be left, no page receives PSN_APPLY.
  if (!leave_current(s)) return false;
  for (int i = 0; i < static_cast<int>(s.pages.size()); ++i) {
    const LRESULT answer = notify_page(s, i, PSN_APPLY, ok ? TRUE : FALSE);
    if (answer == PSNRET_INVALID) {
      if (i != s.current) activate(s, i, 1);
      return false;
    }
    if (answer == PSNRET_INVALID_NOCHANGEPAGE) return false;
  }
  // Reached only when no page objected. After a failure the marks stay, even for pages that had
  // already accepted, so Apply remains enabled.
  for (auto& p : s.pages) p.changed = false;
  s.applied = true;
  update_apply(s);
  return true;
}

// A modal sheet ends through EndDialog with the result. A modeless one is only hidden and loses
// its page dialogs, while the page handles live on until the caller destroys the window; its
// result is not used.
void end_sheet(sheet& s, INT_PTR result) {
  // Set first, so that messages sent while the page dialogs are being destroyed already see an
  // ended sheet.
  s.ended = true;
  if (s.flags & PSH_MODELESS) {
    ShowWindow(s.window, SW_HIDE);
    for (auto& p : s.pages)
      if (p.window) {
        DestroyWindow(p.window);
        p.window = nullptr;
      }
    s.current = -1;
  } else {
    EndDialog(s.window, result);
  }
}

int index_of_window(const sheet& s, HWND page) {
  for (std::size_t i = 0; i < s.pages.size(); ++i)
    if (s.pages[i].window == page) return static_cast<int>(i);
  return -1;
}

// A dialog procedure's return value only says whether the message was handled, so the real answer
// goes through DWLP_MSGRESULT. Returned directly, a page index of 0 would look like an unhandled
// message.
INT_PTR answer(HWND window, LRESULT value) {
  SetWindowLongPtrW(window, DWLP_MSGRESULT, value);
  return TRUE;
}

INT_PTR sheet_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* s = reinterpret_cast<sheet*>(lParam);
    s->window = window;
    // Must come before the first activation: a page may send PSM_ messages from its own
    // WM_INITDIALOG, and they are dropped until the sheet can be found here.
    SetWindowLongPtrW(window, DWLP_USER, lParam);
    *s->adopted = true;
    HWND tabs = GetDlgItem(window, IDC_PROPSHEET_TABS);
    for (std::size_t i = 0; i < s->pages.size(); ++i) {
      TCITEMW item{};
      item.mask = TCIF_TEXT;
      item.pszText = const_cast<LPWSTR>(s->pages[i].page->title.c_str());
      SendMessageW(tabs, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
    }
    RECT area{};
    GetWindowRect(tabs, &area);
    // The tab control's rectangle goes from screen to client coordinates, then TCM_ADJUSTRECT
    // shrinks it to the display area. This must be finished before activate, which places the
    // first page by page_rect.
    MapWindowPoints(nullptr, window, reinterpret_cast<LPPOINT>(&area), 2);
    SendMessageW(tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    s->page_rect = area;
    update_apply(*s);
    // Clamps the start page: 9 with three pages becomes 2.
    const int start = static_cast<int>(std::min<std::size_t>(s->start, s->pages.empty() ? 0 : s->pages.size() - 1));
    if (!s->pages.empty()) activate(*s, start, 1);
    return TRUE;
  }
  sheet* s = sheet_of(window);
  if (!s) return FALSE;
  switch (message) {
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          if (apply_all(*s, true)) end_sheet(*s, 1);
          return TRUE;
        case ID_APPLY_NOW:
          apply_all(*s, false);
          return TRUE;
        case IDCANCEL:
          for (int i = 0; i < static_cast<int>(s->pages.size()); ++i) notify_page(*s, i, PSN_RESET);
          // Cancel after an earlier successful Apply still reports 1, since those changes were
          // kept.
          end_sheet(*s, s->applied ? 1 : 0);
          return TRUE;
        default:
          return FALSE;
      }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header->idFrom != static_cast<UINT_PTR>(IDC_PROPSHEET_TABS)) return FALSE;
      // The tab control takes TRUE as a veto, so the page's consent is inverted here.
      if (header->code == TCN_SELCHANGING) return answer(window, leave_current(*s) ? FALSE : TRUE);
      if (header->code == TCN_SELCHANGE) {
        const int chosen = static_cast<int>(SendMessageW(header->hwndFrom, TCM_GETCURSEL, 0, 0));
        // The old page has already agreed during TCN_SELCHANGING. A refusal passes on the way the
        // user was going: from tab 2 to a refused tab 1, tab 0 is tried next.
        activate(*s, chosen, chosen >= s->current ? 1 : -1);
        return TRUE;
      }
      return FALSE;
    }
    case PSM_CHANGED:
    case PSM_UNCHANGED:
      if (const int i = index_of_window(*s, reinterpret_cast<HWND>(wParam)); i >= 0) {
        s->pages[static_cast<std::size_t>(i)].changed = message == PSM_CHANGED;
        update_apply(*s);
      }
      return answer(window, 0);
    case PSM_SETCURSEL: {
      int index = static_cast<int>(wParam);
      if (lParam)
        for (std::size_t i = 0; i < s->pages.size(); ++i)
          if (s->pages[i].page == reinterpret_cast<HPROPSHEETPAGE>(lParam)) index = static_cast<int>(i);
      // The range test comes first, so the current page is asked to leave only when there is a
      // valid target.
      if (index < 0 || index >= static_cast<int>(s->pages.size()) || !leave_current(*s)) return answer(window, FALSE);
      return answer(window, activate(*s, index, 1) ? TRUE : FALSE);
    }
    case PSM_QUERYSIBLINGS:
      // Pages are asked in tab order and the first nonzero answer ends the round; those without a
      // dialog are skipped.
      for (const auto& p : s->pages)
        if (p.window)
          if (const LRESULT result = SendMessageW(p.window, PSM_QUERYSIBLINGS, wParam, lParam)) return answer(window, result);
      return answer(window, 0);
    case PSM_ADDPAGE: {
      const auto page = reinterpret_cast<HPROPSHEETPAGE>(lParam);
      // The handle must be known live before its title is read below. A page already in this sheet
      // is refused, as it would otherwise be destroyed twice.
      if (s->ended || !is_live(page) || index_of_page(*s, page) >= 0) return answer(window, FALSE);
      // This may move the vector's elements, so a sheet_page reference held across a message to a
      // page can be left dangling.
      s->pages.push_back(sheet_page{page});
      TCITEMW item{};
      item.mask = TCIF_TEXT;
      item.pszText = const_cast<LPWSTR>(page->title.c_str());
      SendDlgItemMessageW(window, IDC_PROPSHEET_TABS, TCM_INSERTITEMW, s->pages.size() - 1, reinterpret_cast<LPARAM>(&item));
      // With no page showing, the new one is shown at once; otherwise it only gains a tab.
      if (s->current < 0) activate(*s, static_cast<int>(s->pages.size()) - 1, 1);
      return answer(window, TRUE);
    }
    case PSM_REMOVEPAGE: {
      // A handle in lParam takes precedence over the index, and an unknown one gives -1 and is
      // rejected instead of falling back on wParam.
      int index = lParam ? index_of_page(*s, reinterpret_cast<HPROPSHEETPAGE>(lParam)) : static_cast<int>(wParam);
      if (index < 0 || index >= static_cast<int>(s->pages.size())) return answer(window, 0);
      // Copied because the entry is erased before its dialog and handle are destroyed; messages
      // sent during that destruction then no longer find the page.
      const sheet_page removed = s->pages[static_cast<std::size_t>(index)];
      s->pages.erase(s->pages.begin() + index);
      SendDlgItemMessageW(window, IDC_PROPSHEET_TABS, TCM_DELETEITEM, static_cast<WPARAM>(index), 0);
      const bool was_current = index == s->current;
      // Keeps current on the same page: with page 3 showing, removing page 1 makes it 2.
      if (index < s->current) --s->current;
      if (was_current) s->current = -1;
      if (removed.window) DestroyWindow(removed.window);
      DestroyPropertySheetPage(removed.page);
      // Shows the page that moved into the gap, or the last one: removing page 3 of 0 to 3 gives
      // min(3, 2) = 2. During an activation the loop in activate makes the choice instead.
      if (was_current && !s->pages.empty() && !s->ended && !s->activating) activate(*s, std::min(index, static_cast<int>(s->pages.size()) - 1), 1);
      else if (s->current >= 0)
        SendDlgItemMessageW(window, IDC_PROPSHEET_TABS, TCM_SETCURSEL, static_cast<WPARAM>(s->current), 0);
      update_apply(*s);
      return answer(window, 0);
    }
    case PSM_INDEXTOHWND: {
      const auto index = static_cast<std::size_t>(wParam);
      return answer(window, index < s->pages.size() ? reinterpret_cast<LRESULT>(s->pages[index].window) : 0);
    }
    case PSM_HWNDTOINDEX:
      return answer(window, index_of_window(*s, reinterpret_cast<HWND>(wParam)));
    case PSM_GETTABCONTROL:
      return answer(window, reinterpret_cast<LRESULT>(GetDlgItem(window, IDC_PROPSHEET_TABS)));
    case PSM_GETCURRENTPAGEHWND:
      return answer(window, reinterpret_cast<LRESULT>(s->ended || s->current < 0 ? nullptr : s->pages[static_cast<std::size_t>(s->current)].window));
    case WM_NCDESTROY: {
      // The pages' dialogs went with the sheet; the pages themselves go now, with their releases.
      SetWindowLongPtrW(window, DWLP_USER, 0);
      // Takes ownership after the window's pointer is cleared, so a release callback that messages
      // the sheet reaches no sheet. The sheet is freed on return, once all pages are released.
      std::unique_ptr<sheet> owned(s);
      for (auto& p : owned->pages) DestroyPropertySheetPage(p.page);
      return FALSE;
    }
    default:
      return FALSE;
  }
}

// Reads a page's template for its caption or size only: a font made for it is given back.
bool read_page_template(const PROPSHEETPAGEW& d, win::ui::dialog_description& description) {
  // The template name and the in-memory template share a union, so the flag decides which one is
  // passed and the other is given as null.
  const bool indirect = (d.dwFlags & PSP_DLGINDIRECT) != 0;
  if (!win::ui::read_dialog_template(d.hInstance, indirect ? nullptr : d.pszTemplate, indirect ? d.pResource : nullptr, description))
    return false;
  if (description.owns_font && description.font) DeleteObject(description.font);
  // Cleared along with the ownership flag so that the deleted font is neither used nor deleted
  // again through this description.
  description.font = nullptr;
  description.owns_font = false;
  return true;
}

// The page's title: its own under PSP_USETITLE (a string or a resource id), else its template's
// caption.
std::wstring title_of(const PROPSHEETPAGEW& d) {
  if ((d.dwFlags & PSP_USETITLE) && d.pszTitle) {
    if (IS_INTRESOURCE(d.pszTitle)) {
      // Holds up to 255 characters, and a string that cannot be loaded leaves the title empty.
      wchar_t buffer[256] = {};
      LoadStringW(d.hInstance, static_cast<UINT>(reinterpret_cast<std::uintptr_t>(d.pszTitle)), buffer, 256);
      return buffer;
    }
    return d.pszTitle;
  }
  win::ui::dialog_description description;
  if (read_page_template(d, description)) return description.caption;
  return {};
}

// The largest page in dialog units, so every page fits the sheet.
SIZE largest_page(const std::vector<sheet_page>& pages) {
  // The smallest page area. A lone 250 by 150 page gives 250 by 188, as each dimension is raised
  // separately.
  SIZE size{212, 188};
  for (const auto& p : pages) {
    const PROPSHEETPAGEW* d = p.page->description();
    win::ui::dialog_description description;
    if (read_page_template(*d, description)) {
      size.cx = std::max<LONG>(size.cx, description.cx);
      size.cy = std::max<LONG>(size.cy, description.cy);
    }
  }
  return size;
}

}  // namespace

HPROPSHEETPAGE CreatePropertySheetPageW(LPCPROPSHEETPAGEW d) {
  // A description must reach at least through pfnCallback, which is 64 bytes in a 64-bit build;
  // the fields after it are optional.
  constexpr DWORD smallest = offsetof(PROPSHEETPAGEW, pfnCallback) + sizeof(LPFNPSPCALLBACKW);
  constexpr DWORD largest = 64 * 1024;
  if (!d || d->dwSize < smallest || d->dwSize > largest || !d->pfnDlgProc || (!d->pszTemplate)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto page = std::make_unique<_PSP>();
  // Room for the full record even when the caller's is shorter, rounded up to whole 8-byte
  // elements and zeroed. 64 bytes given become 104, or 13 elements, and 110 become 14.
  page->storage.assign((std::max<DWORD>(d->dwSize, sizeof(PROPSHEETPAGEW)) + 7) / 8, 0);
  std::memcpy(page->storage.data(), d, d->dwSize);
  PROPSHEETPAGEW* copy = page->description();
  // A shorter description may end partway through hActCtx, so what was copied of it is dropped.
  if (copy->dwSize < sizeof(PROPSHEETPAGEW)) copy->hActCtx = nullptr;
  // The caller's title buffer may be gone when the sheet shows the tab.
  page->title = title_of(*copy);
  // Done after title_of has read the caller's string. The stored description then points at the
  // page's own title, which lives as long as it does.
  if ((copy->dwFlags & PSP_USETITLE) && copy->pszTitle && !IS_INTRESOURCE(copy->pszTitle)) copy->pszTitle = page->title.c_str();
  if ((copy->dwFlags & PSP_USEREFPARENT) && copy->pcRefParent) ++*copy->pcRefParent;
  HPROPSHEETPAGE handle = page.release();
  {
    std::lock_guard guard(g_lock);
    live_pages().insert(handle);
  }
  call_back(handle, PSPCB_ADDREF);
  return handle;
}

BOOL DestroyPropertySheetPage(HPROPSHEETPAGE hPSPage) {
  {
    std::lock_guard guard(g_lock);
    // Removing the handle is also the test for it, so a second call with the same handle fails
    // before touching the page.
    if (!live_pages().erase(hPSPage)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  std::unique_ptr<_PSP> page(hPSPage);
  // Runs outside the lock and while the description still exists; the page is freed when this
  // function returns.
  call_back(page.get(), PSPCB_RELEASE);
  PROPSHEETPAGEW* d = page->description();
  if ((d->dwFlags & PSP_USEREFPARENT) && d->pcRefParent && *d->pcRefParent > 0) --*d->pcRefParent;
  return TRUE;
}

INT_PTR PropertySheetW(LPCPROPSHEETHEADERW h) {
  if (!h || h->dwSize < offsetof(PROPSHEETHEADERW, pfnCallback) || (h->nPages && !h->phpage)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  auto s = std::make_unique<sheet>();
  s->flags = h->dwFlags;
  s->start = h->nStartPage;
  const BYTE* next = reinterpret_cast<const BYTE*>(h->ppsp);
  for (UINT i = 0; i < h->nPages; ++i) {
    HPROPSHEETPAGE page = nullptr;
    if (h->dwFlags & PSH_PROPSHEETPAGE) {
      const auto* d = reinterpret_cast<LPCPROPSHEETPAGEW>(next);
      // A size too small to hold a page gives no way to the next one.
      if (d->dwSize < offsetof(PROPSHEETPAGEW, pfnCallback) + sizeof(LPFNPSPCALLBACKW)) break;
      page = CreatePropertySheetPageW(d);
      // Descriptions lie one after another, each with its own dwSize, so appended data is stepped
      // over. A rejected description still advances to the next and only loses its page.
      next += d->dwSize;
    } else if (is_live(h->phpage[i])) {
      page = h->phpage[i];
    }
    if (page) s->pages.push_back(sheet_page{page});
  }
  const SIZE page = largest_page(s->pages);
  // The margins around the tab control and the button row. The smallest page, 212 by 188, gives a
  // sheet of 226 by 232 dialog units.
  const short width = static_cast<short>(page.cx + 14), height = static_cast<short>(page.cy + 44);
  win::ui::dialog_description d;
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE;
  d.ex_style = WS_EX_CONTROLPARENT;
  d.cx = width;
  d.cy = height;
  d.base_units = win::ui::dialog_font_base_units(win::ui::dpi());
  d.caption = h->pszCaption && !IS_INTRESOURCE(h->pszCaption) ? h->pszCaption : L"";
  d.items.push_back({static_cast<DWORD>(IDC_PROPSHEET_TABS), WC_TABCONTROLW, L"", 4, 4, static_cast<short>(page.cx + 6),
                     static_cast<short>(page.cy + 18), WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS, 0});
  const bool apply = !(h->dwFlags & PSH_NOAPPLYNOW);
  // Right-aligns 50-unit buttons with gaps of 4. At width 226 with Apply, x is 226 - 4 - 150 - 8 =
  // 64, and the buttons stand at 64, 118 and 172; without Apply they start at 118.
  short x = static_cast<short>(width - 4 - 50 * (apply ? 3 : 2) - 4 * (apply ? 2 : 1));
  const short y = static_cast<short>(height - 18);
  d.items.push_back({IDOK, L"Button", L"OK", x, y, 50, 14, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0});
  x = static_cast<short>(x + 54);
  d.items.push_back({IDCANCEL, L"Button", L"Cancel", x, y, 50, 14, WS_VISIBLE | WS_TABSTOP, 0});
  if (apply)
    d.items.push_back({static_cast<DWORD>(ID_APPLY_NOW), L"Button", L"&Apply", static_cast<short>(x + 54), y, 50, 14,
                       WS_VISIBLE | WS_TABSTOP | WS_DISABLED, 0});
  bool adopted = false;
  // The flag lives on this stack frame, so the sheet may write to it only while this call runs.
  s->adopted = &adopted;
  // From here either the window or the failure branch below frees the sheet. A modal sheet is
  // already gone when run_modal_dialog returns, so raw must not be touched once adopted is true.
  sheet* raw = s.release();
  INT_PTR result = -1;
  if (h->dwFlags & PSH_MODELESS) {
    HWND window = win::ui::create_dialog(d, h->hwndParent, sheet_proc, reinterpret_cast<LPARAM>(raw));
    if (window) result = reinterpret_cast<INT_PTR>(window);
  } else {
    d.style &= ~WS_VISIBLE;
    result = win::ui::run_modal_dialog(d, h->hwndParent, sheet_proc, reinterpret_cast<LPARAM>(raw));
  }
  if (!adopted) {
    // No window took the sheet: its pages are freed here.
    for (auto& p : raw->pages) DestroyPropertySheetPage(p.page);
    delete raw;
    return -1;
  }
  return result;
}

namespace win::ui {
// Counts pages held by sheets as well as those no sheet has taken.
std::size_t live_property_sheet_pages() {
  std::lock_guard guard(g_lock);
  return live_pages().size();
}
}  // namespace win::ui
