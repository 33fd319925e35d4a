// The dialog manager over the window core: dialog state, DefDlgProcW, the modal loop, keyboard
// navigation and the item helpers.
#include "platform/ui/dialog/dialog.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/kernel/string_resources.h"
#include "platform/ui/render/render.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/core/metrics.h"
#include "platform/ui/gdi/raster.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/ui/resources/dialog_template.h"

namespace {

// The record kept for a dialog by window handle. create_dialog adds it once the window exists and
// WM_NCDESTROY erases it, so messages sent outside that span find no record and the code must cope
// with null.
struct dialog_state {
  SIZE base_units{6, 13};
  HFONT font = nullptr;
  bool owns_font = false;
  WORD default_id = IDOK;
  // The control that gets the focus back when the dialog is activated again; it may have been
  // destroyed, hidden or disabled since, so DefDlgProcW checks it before use.
  HWND saved_focus = nullptr;
  bool modal = false;
  // Set by EndDialog and polled by the modal loop; EndDialog itself does not destroy the window.
  bool ended = false;
  INT_PTR result = 0;
};

// Guards the dialog records, the template reader and the idle handlers. It is not recursive, so it
// must be released before a message is sent or a callback runs: those can come back into functions
// here that take it again.
std::mutex g_lock;
// Callers hold g_lock. The map is allocated once and not freed, so a dialog going away late in
// process exit still finds it.
std::map<HWND, dialog_state>& dialogs() {
  static auto* all = new std::map<HWND, dialog_state>();
  return *all;
}
// A template of the module's RT_DIALOG resources, or the bytes of an indirect one, as the dialog
// manager builds it: the base units of its font at the layer's DPI and, for DS_SETFONT, that font,
// which the dialog deletes when it goes.
bool read_resource_template(HINSTANCE module, LPCWSTR name, LPCDLGTEMPLATEW indirect,
                            win::ui::dialog_description& out, DWORD& error) {
  std::optional<win::ui::dialog_template> dialog;
  if (indirect) {
    // Like the system, the caller's memory is trusted to hold a whole template; the parse stops
    // at its end.
    dialog = win::ui::parse_dialog_template(indirect, std::size_t{1} << 24);
    // The parser reports no reason of its own, unlike load_dialog_template, which is handed the
    // error to fill in.
    if (!dialog) error = ERROR_INVALID_DATA;
  } else {
    dialog = win::ui::load_dialog_template(module, name, error);
  }
  if (!dialog) return false;
  // A name given as a number becomes empty text. For the dialog's class this leads create_dialog
  // to fall back to the standard class; a control's class goes through class_name_of instead,
  // because a number there must still name a class.
  const auto text_of = [](const win::ui::name_or_number& n) { return n.number ? std::wstring() : n.text; };
  out.style = dialog->style;
  out.ex_style = dialog->ex_style;
  out.x = dialog->x;
  out.y = dialog->y;
  out.cx = dialog->cx;
  out.cy = dialog->cy;
  out.caption = dialog->caption;
  out.class_name = text_of(dialog->window_class);
  for (const auto& control : dialog->controls) {
    win::ui::dialog_item_description item;
    item.id = control.id;
    item.class_name = win::ui::class_name_of(control.window_class);
    item.text = text_of(control.text);
    item.x = control.x;
    item.y = control.y;
    item.cx = control.cx;
    item.cy = control.cy;
    item.style = control.style;
    item.ex_style = control.ex_style;
    out.items.push_back(std::move(item));
  }
  out.base_units = win::ui::dialog_base_units(*dialog, win::ui::dpi());
  if (dialog->style & DS_SETFONT) {
    LOGFONTW font{};
    // Points become pixels, and the negative sign asks for character height rather than cell
    // height. 8 points at 96 DPI give MulDiv(8, 96, 72) = 11, so lfHeight is -11.
    font.lfHeight = -MulDiv(dialog->point_size, static_cast<int>(win::ui::dpi()), 72);
    font.lfWeight = dialog->weight ? dialog->weight : 400;
    font.lfItalic = dialog->italic;
    font.lfCharSet = dialog->charset;
    // copy writes no terminator; stopping at 31 characters leaves the last element of the zeroed
    // 32-character array as the end of the string.
    dialog->face.copy(font.lfFaceName, std::min<std::size_t>(dialog->face.size(), 31));
    out.font = CreateFontIndirectW(&font);
    out.owns_font = out.font != nullptr;
  }
  return true;
}

win::ui::dialog_reader& reader() {
  static auto* current = new win::ui::dialog_reader(read_resource_template);
  return *current;
}

int round_div(long long number, long long denominator) {
  const long long magnitude = ((number < 0 ? -number : number) * 2 + denominator) / (2 * denominator);
  return static_cast<int>(number < 0 ? -magnitude : magnitude);
}

// Converts dialog units, where 4 across equal base.cx and 8 down equal base.cy. The edges are
// scaled rather than the size, so items that touch in the template still touch in pixels, though
// equal widths may differ by one: with base.cx 6, units 0 to 1 become pixels 0 to 2, and units 1
// to 2 become 2 to 3.
RECT to_pixels(short x, short y, short cx, short cy, SIZE base) {
  RECT r{x, y, x + cx, y + cy};
  r.left = round_div(static_cast<long long>(r.left) * base.cx, 4);
  r.right = round_div(static_cast<long long>(r.right) * base.cx, 4);
  r.top = round_div(static_cast<long long>(r.top) * base.cy, 8);
  r.bottom = round_div(static_cast<long long>(r.bottom) * base.cy, 8);
  return r;
}

// Looks at the control's own style bits. IsWindowVisible would also count the parents and reject
// every control while the dialog is still hidden, which is when create_dialog looks for the first
// tab stop.
bool is_navigable(HWND control) {
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(control, GWL_STYLE));
  return (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

// Direct children in sibling order, which serves as the tab and group order. The copy stays usable
// when the caller's work changes the windows.
std::vector<HWND> children_of(HWND dialog) {
  std::vector<HWND> out;
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) out.push_back(c);
  return out;
}

// Call with g_lock held, and use the pointer only until it is released, since WM_NCDESTROY may
// then erase the record. Null means that the window has no dialog record.
dialog_state* state_of(HWND dialog) {
  auto found = dialogs().find(dialog);
  return found == dialogs().end() ? nullptr : &found->second;
}

// Sends the command even when no control has this id, with a null lParam, so Escape reaches the
// procedure of a dialog without a Cancel button.
void click_notify(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), reinterpret_cast<LPARAM>(control));
}

void focus_control(HWND control) {
  SetFocus(control);
  // A control that reports DLGC_HASSETSEL, such as an edit, gets its whole text selected, so
  // typing replaces it.
  if (SendMessageW(control, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageW(control, EM_SETSEL, 0, -1);
}

std::vector<std::function<bool(HWND)>>& idle_handlers() {
  static auto* all = new std::vector<std::function<bool(HWND)>>();
  return *all;
}

}  // namespace

namespace win::ui {

// Hands back the reader that was in force so that the caller can restore it. With an empty
// replacement, template reads fail with ERROR_RESOURCE_NAME_NOT_FOUND.
dialog_reader set_dialog_reader(dialog_reader replacement) {
  std::lock_guard guard(g_lock);
  dialog_reader previous = std::move(reader());
  reader() = std::move(replacement);
  return previous;
}

void add_dialog_idle_handler(std::function<bool(HWND)> handler) {
  std::lock_guard guard(g_lock);
  idle_handlers().push_back(std::move(handler));
}

void clear_dialog_idle_handlers() {
  std::lock_guard guard(g_lock);
  idle_handlers().clear();
}

namespace {

std::mutex g_observer_lock;
modal_dialog_observer& observer() {
  static modal_dialog_observer watcher;
  return watcher;
}

// Calls a copy of the observer after releasing the lock, so the observer may replace itself. The
// result is meaningful when shown is false, as the dialog ends.
void tell_observer(HWND dialog, bool shown, INT_PTR result) {
  modal_dialog_observer watcher;
  {
    std::lock_guard guard(g_observer_lock);
    watcher = observer();
  }
  if (watcher) watcher(dialog, shown, result);
}

}  // namespace

void set_modal_dialog_observer(modal_dialog_observer replacement) {
  std::lock_guard guard(g_observer_lock);
  observer() = std::move(replacement);
}

bool dialog_idle_handlers_pending() {
  std::lock_guard guard(g_lock);
  return !idle_handlers().empty();
}

// Runs a copy of the list in order until a handler answers true, then removes that one; a call
// therefore uses up at most one handler, and those that answer false stay for a later dialog.
void run_dialog_idle_handlers(HWND dialog) {
  std::vector<std::function<bool(HWND)>> handlers;
  {
    std::lock_guard guard(g_lock);
    handlers = idle_handlers();
  }
  for (std::size_t i = 0; i < handlers.size(); ++i) {
    if (!handlers[i](dialog)) continue;
    // A handler that acted is used up.
    std::lock_guard guard(g_lock);
    auto& all = idle_handlers();
    // The list may have been cleared while the handler ran, so the index is checked against its
    // present size.
    if (i < all.size()) all.erase(all.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

// Builds the window, its record and its controls, then sends WM_INITDIALOG and shows the dialog if
// the template asks for it. Answers null if a window could not be made or if the dialog was
// destroyed during initialisation.
HWND create_dialog(const dialog_description& description, HWND owner, DLGPROC proc, LPARAM param) {
  ensure_system_classes();
  const RECT client = to_pixels(description.x, description.y, description.cx, description.cy, description.base_units);
  // The dialog stays hidden while it is built, so nobody sees it half filled; the caller's
  // WS_VISIBLE is looked up again at the end.
  const DWORD style = description.style & ~WS_VISIBLE;
  RECT frame{0, 0, client.right - client.left, client.bottom - client.top};
  // The template gives the size of the client area; this grows the rectangle by the frame that the
  // styles need.
  AdjustWindowRectEx(&frame, style, FALSE, description.ex_style);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  int x = client.left, y = client.top;
  if (style & WS_CHILD) {
    // A child dialog sits in its parent's client area.
  } else if ((description.style & DS_CENTER) || owner) {
    RECT area{};
    if (owner && IsWindowVisible(owner)) {
      GetWindowRect(owner, &area);
    } else {
      SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    }
    // Centres over a visible owner, else in the work area. In an area from 0 to 1920 a dialog 400
    // wide starts at 760. An unowned dialog without DS_CENTER keeps the template's position.
    x = area.left + (area.right - area.left - width) / 2;
    y = area.top + (area.bottom - area.top - height) / 2;
  }
  const std::wstring cls = description.class_name.empty() ? L"#32770" : description.class_name;
  HWND dialog = CreateWindowExW(description.ex_style, cls.c_str(), description.caption.c_str(), style, x, y, width,
                                height, owner, nullptr, nullptr, nullptr);
  if (!dialog) return nullptr;
  {
    std::lock_guard guard(g_lock);
    dialog_state& state = dialogs()[dialog];
    state.base_units = description.base_units;
    state.font = description.font;
    state.owns_font = description.owns_font;
  }
  // Set after CreateWindowExW returns, so the dialog procedure sees none of the window's creation
  // messages, but can already get those caused by creating the controls.
  SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
  for (const auto& item : description.items) {
    const RECT r = to_pixels(item.x, item.y, item.cx, item.cy, description.base_units);
    HWND control = CreateWindowExW(item.ex_style, item.class_name.c_str(), item.text.c_str(), item.style | WS_CHILD,
                                   r.left, r.top, r.right - r.left, r.bottom - r.top, dialog,
                                   reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(item.id)), nullptr, nullptr);
    if (!control) {
      // Destroying the dialog can overwrite the last error, so the reason for the failure is kept
      // across it. The destruction also erases the record and deletes an owned font through
      // WM_NCDESTROY.
      const DWORD error = GetLastError();
      DestroyWindow(dialog);
      SetLastError(error);
      return nullptr;
    }
    if (description.font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(description.font), FALSE);
    // The low four bits hold the button type only for buttons; in other classes the same value
    // means something else, such as centred text, hence the class test.
    if ((item.style & 0x0F) == BS_DEFPUSHBUTTON && cls_is_button(control)) {
      std::lock_guard guard(g_lock);
      dialogs()[dialog].default_id = static_cast<WORD>(item.id);
    }
  }
  HWND first = GetNextDlgTabItem(dialog, nullptr, FALSE);
  // A nonzero answer asks for the focus to go to the first tab stop; zero means that the procedure
  // has placed the focus itself.
  if (SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) && first) focus_control(first);
  {
    std::lock_guard guard(g_lock);
    // The procedure may have destroyed the dialog during WM_INITDIALOG, in which case there is no
    // record left to update.
    if (dialog_state* state = state_of(dialog)) state->saved_focus = GetFocus() ? GetFocus() : first;
  }
  if (IsWindow(dialog) && (description.style & WS_VISIBLE)) ShowWindow(dialog, SW_SHOW);
  return IsWindow(dialog) ? dialog : nullptr;
}

// Runs a nested message loop until EndDialog marks the record or the window goes. Answers the
// EndDialog result, -1 when the dialog could not be created, or 0 when it went away without a
// result.
INT_PTR run_modal_dialog(const dialog_description& description, HWND owner, DLGPROC proc, LPARAM param) {
  // Disabling just a child would leave the rest of its window usable, so the top-level window
  // above it becomes the owner.
  if (owner && (GetWindowLongPtrW(owner, GWL_STYLE) & WS_CHILD)) owner = GetAncestor(owner, GA_ROOT);
  // An owner that was already disabled, for instance by an outer modal dialog, is left alone and
  // must not be enabled at the end.
  const bool disable_owner = owner && IsWindowEnabled(owner);
  if (disable_owner) EnableWindow(owner, FALSE);
  dialog_description hidden = description;
  hidden.style &= ~WS_VISIBLE;
  HWND dialog = create_dialog(hidden, owner, proc, param);
  if (!dialog) {
    const DWORD error = GetLastError();
    if (disable_owner) EnableWindow(owner, TRUE);
    SetLastError(error);
    return -1;
  }
  {
    std::lock_guard guard(g_lock);
    // Set after creation, so an EndDialog call inside WM_INITDIALOG still takes the modeless path.
    // It marks the dialog ended all the same, and the dialog is then neither shown nor looped.
    dialogs()[dialog].modal = true;
  }
  auto ended = [dialog] {
    std::lock_guard guard(g_lock);
    dialog_state* state = state_of(dialog);
    // A missing record counts as ended; otherwise a dialog destroyed directly would leave the loop
    // waiting for messages.
    return !state || state->ended;
  };
  if (!ended()) ShowWindow(dialog, SW_SHOW);
  bool quit = false;
  WPARAM quit_code = 0;
  bool idle_seen = false;
  MSG msg;
  while (!ended() && IsWindow(dialog)) {
    // The first time the queue is empty, the dialog has settled: it is captured, announced to the
    // observer and offered to the idle handlers, once per dialog. The loop condition is then
    // tested again, because a handler may have ended the dialog and GetMessageW would block.
    if (!idle_seen && !PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      idle_seen = true;
      snapshot_dialog(dialog);
      tell_observer(dialog, true, 0);
      run_dialog_idle_handlers(dialog);
      continue;
    }
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      // This loop has consumed WM_QUIT, so the code is kept and posted again after the clean-up,
      // for the outer loop to stop as well.
      quit = true;
      quit_code = msg.wParam;
      break;
    }
    if (got < 0) break;
    if (!IsDialogMessageW(dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  INT_PTR result = 0;
  {
    std::lock_guard guard(g_lock);
    // Read before DestroyWindow, whose WM_NCDESTROY erases the record with the result in it.
    if (dialog_state* state = state_of(dialog)) result = state->result;
  }
  // A dialog answered before its loop ever went idle was still shown and asked.
  if (!idle_seen && IsWindow(dialog) && IsWindowVisible(dialog)) tell_observer(dialog, true, 0);
  // Pairs the closing notice with an earlier showing notice: either the idle step gave one or the
  // line above just did. After an idle step it is sent even if the window is already gone.
  if (idle_seen || (IsWindow(dialog) && IsWindowVisible(dialog))) tell_observer(dialog, false, result);
  // The owner is enabled before the dialog goes, so activation can return to it.
  if (disable_owner) EnableWindow(owner, TRUE);
  if (IsWindow(dialog)) DestroyWindow(dialog);
  if (quit) PostQuitMessage(static_cast<int>(quit_code));
  return result;
}

}  // namespace win::ui

namespace {

// Copies the reader under the lock and runs it unlocked. The preset error is what callers see when
// the reader fails without naming a reason.
bool read_template(HINSTANCE instance, LPCWSTR name, LPCDLGTEMPLATEW indirect, win::ui::dialog_description& out) {
  win::ui::dialog_reader current;
  {
    std::lock_guard guard(g_lock);
    current = reader();
  }
  DWORD error = ERROR_RESOURCE_NAME_NOT_FOUND;
  if (current && current(instance, name, indirect, out, error)) return true;
  SetLastError(error);
  return false;
}

}  // namespace

bool win::ui::read_dialog_template(HINSTANCE module, LPCWSTR name, LPCDLGTEMPLATEW indirect, dialog_description& out) {
  return read_template(module, name, indirect, out);
}

INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR template_name, HWND owner, DLGPROC proc, LPARAM param) {
  win::ui::dialog_description description;
  if (!read_template(instance, template_name, nullptr, description)) return -1;
  return win::ui::run_modal_dialog(description, owner, proc, param);
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialog, HWND owner, DLGPROC proc, LPARAM param) {
  win::ui::dialog_description description;
  if (!dialog || !read_template(instance, nullptr, dialog, description)) return -1;
  return win::ui::run_modal_dialog(description, owner, proc, param);
}

HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR template_name, HWND owner, DLGPROC proc, LPARAM param) {
  win::ui::dialog_description description;
  if (!read_template(instance, template_name, nullptr, description)) return nullptr;
  HWND made = win::ui::create_dialog(description, owner, proc, param);
  win::ui::queue_modeless_snapshot(made);
  return made;
}

HWND CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialog, HWND owner, DLGPROC proc, LPARAM param) {
  win::ui::dialog_description description;
  if (!dialog || !read_template(instance, nullptr, dialog, description)) return nullptr;
  HWND made = win::ui::create_dialog(description, owner, proc, param);
  win::ui::queue_modeless_snapshot(made);
  return made;
}

// Records the result and leaves destruction to others: the modal loop destroys its dialog after
// waking up, while a modeless dialog is just hidden and lives until someone calls DestroyWindow.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  bool modal = false;
  {
    std::lock_guard guard(g_lock);
    dialog_state* state = state_of(dialog);
    if (!state) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    state->ended = true;
    state->result = result;
    modal = state->modal;
  }
  if (modal) {
    // Wakes the loop, wherever EndDialog was called from.
    PostMessageW(dialog, WM_NULL, 0, 0);
  } else {
    ShowWindow(dialog, SW_HIDE);
  }
  return TRUE;
}

// The dialog procedure gets each message first. A nonzero answer means handled, and the actual
// message result is then taken from DWLP_MSGRESULT; zero leads on to the default handling below.
LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(dialog, DWLP_DLGPROC))) {
    // Cleared so that a procedure which answers TRUE without storing a result yields 0, not a
    // value left by an earlier message.
    SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
    const INT_PTR handled = proc(dialog, message, wParam, lParam);
    // Passed on as it is, zero included, because create_dialog reads it as the decision about the
    // focus.
    if (message == WM_INITDIALOG) return handled;
    // The colour messages answer with the procedure's own value (a brush), not DWLP_MSGRESULT.
    if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC && handled) return handled;
    // The procedure may have destroyed the dialog while handling the message, so its window longs
    // are read only if it still exists.
    if (handled) return IsWindow(dialog) ? GetWindowLongPtrW(dialog, DWLP_MSGRESULT) : 0;
  }
  if (!IsWindow(dialog)) return 0;
  switch (message) {
    case WM_ERASEBKGND: {
      // The dialog's surface takes the brush its procedure answers to WM_CTLCOLORDLG.
      const HDC dc = reinterpret_cast<HDC>(wParam);
      // Sent to the dialog itself, so it passes through this function again and reaches the dialog
      // procedure. Without a brush the ordinary erasing applies.
      const auto brush = reinterpret_cast<HBRUSH>(
          SendMessageW(dialog, WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(dialog)));
      if (!brush) return DefWindowProcW(dialog, message, wParam, lParam);
      RECT client{};
      GetClientRect(dialog, &client);
      FillRect(dc, &client, brush);
      return 1;
    }
    case WM_INITDIALOG:
      return TRUE;
    case WM_CLOSE:
      // Closing is turned into a Cancel command and posted; the dialog stays open unless its
      // procedure acts on that.
      PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
      return 0;
    case DM_GETDEFID: {
      std::lock_guard guard(g_lock);
      dialog_state* state = state_of(dialog);
      return state ? MAKELONG(state->default_id, DC_HASDEFID) : 0;
    }
    case DM_SETDEFID: {
      // The id is swapped under the lock, then the buttons are restyled without it, as
      // SendMessageW runs their procedures. The old button is changed first, so setting the same
      // id again still ends with the default look.
      WORD previous = 0;
      {
        std::lock_guard guard(g_lock);
        dialog_state* state = state_of(dialog);
        if (!state) return FALSE;
        previous = state->default_id;
        state->default_id = static_cast<WORD>(wParam);
      }
      if (HWND old = GetDlgItem(dialog, previous); old && cls_is_button(old))
        SendMessageW(old, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
      if (HWND now = GetDlgItem(dialog, static_cast<int>(wParam)); now && cls_is_button(now))
        SendMessageW(now, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
      return TRUE;
    }
    case WM_ACTIVATE: {
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        std::lock_guard guard(g_lock);
        // Only a focus inside this dialog is remembered; one that has already moved elsewhere
        // would be wrong to restore.
        if (dialog_state* state = state_of(dialog); state && focus && IsChild(dialog, focus)) state->saved_focus = focus;
        return 0;
      }
      [[fallthrough]];
    }
    case WM_SETFOCUS: {
      HWND saved = nullptr;
      {
        std::lock_guard guard(g_lock);
        if (dialog_state* state = state_of(dialog)) saved = state->saved_focus;
      }
      // Falls back to the first tab stop when the remembered control can no longer take the focus.
      if (!saved || !IsWindow(saved) || !is_navigable(saved)) saved = GetNextDlgTabItem(dialog, nullptr, FALSE);
      if (saved) SetFocus(saved);
      return 0;
    }
    case WM_NEXTDLGCTL: {
      // A nonzero lParam means that wParam is the control to focus; otherwise a nonzero wParam
      // asks for the previous tab stop and zero for the next.
      HWND target = lParam ? reinterpret_cast<HWND>(wParam) : GetNextDlgTabItem(dialog, GetFocus(), wParam != 0);
      if (target) focus_control(target);
      return 0;
    }
    case WM_GETFONT: {
      std::lock_guard guard(g_lock);
      dialog_state* state = state_of(dialog);
      return state ? reinterpret_cast<LRESULT>(state->font) : 0;
    }
    case WM_NCDESTROY: {
      HFONT owned = nullptr;
      {
        std::lock_guard guard(g_lock);
        if (dialog_state* state = state_of(dialog); state && state->owns_font) owned = state->font;
        dialogs().erase(dialog);
      }
      // The children have had their WM_NCDESTROY before the dialog gets its own, so no control
      // still uses the font.
      if (owned) DeleteObject(owned);
      return 0;
    }
    default:
      return DefWindowProcW(dialog, message, wParam, lParam);
  }
}

// TRUE means that the message is dealt with, including by the dispatch at the end, so the caller
// must not dispatch it again. A key that the control wants for itself leaves the switch by break
// and is dispatched like any other message.
BOOL IsDialogMessageW(HWND dialog, LPMSG msg) {
  if (!msg || !dialog || (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd))) return FALSE;
  if (msg->message == WM_KEYDOWN) {
    const LRESULT code = SendMessageW(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg));
    HWND focus = GetFocus();
    const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    switch (msg->wParam) {
      case VK_TAB:
        if (code & (DLGC_WANTTAB | DLGC_WANTALLKEYS)) break;
        if (HWND next = GetNextDlgTabItem(dialog, focus, shift ? TRUE : FALSE)) focus_control(next);
        return TRUE;
      case VK_ESCAPE:
        if (code & DLGC_WANTALLKEYS) break;
        click_notify(dialog, IDCANCEL);
        return TRUE;
      case VK_RETURN: {
        if (code & DLGC_WANTALLKEYS) break;
        int id = 0;
        // A focused push button takes Enter ahead of the default button. Otherwise the id comes
        // from DM_GETDEFID, whose high word tells whether the low word holds one, with IDOK as the
        // fallback.
        if (focus && (SendMessageW(focus, WM_GETDLGCODE, 0, 0) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) {
          id = GetDlgCtrlID(focus);
        } else {
          const LRESULT def = SendMessageW(dialog, DM_GETDEFID, 0, 0);
          id = HIWORD(static_cast<std::uintptr_t>(def)) == DC_HASDEFID ? LOWORD(static_cast<std::uintptr_t>(def)) : IDOK;
        }
        HWND control = GetDlgItem(dialog, id);
        // Enter is swallowed when the chosen button is disabled; without this the command would
        // reach the procedure although the button cannot be clicked.
        if (control && !IsWindowEnabled(control)) return TRUE;
        click_notify(dialog, id);
        return TRUE;
      }
      case VK_LEFT:
      case VK_UP:
      case VK_RIGHT:
      case VK_DOWN: {
        if (code & DLGC_WANTARROWS) break;
        const bool back = msg->wParam == VK_LEFT || msg->wParam == VK_UP;
        // GetNextDlgGroupItem answers the same control when the group has no other usable one, and
        // then nothing is sent. A radio button is also clicked, so the arrows move the choice
        // along with the focus.
        if (HWND next = GetNextDlgGroupItem(dialog, focus, back ? TRUE : FALSE); next && next != focus) {
          SetFocus(next);
          if (SendMessageW(next, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) SendMessageW(next, BM_CLICK, 0, 0);
        }
        return TRUE;
      }
      default:
        break;
    }
  }
  TranslateMessage(msg);
  DispatchMessageW(msg);
  return TRUE;
}

// Searches direct children only; if several share an id, the first in sibling order wins.
HWND GetDlgItem(HWND dialog, int id) {
  for (HWND c : children_of(dialog))
    if (GetWindowLongPtrW(c, GWLP_ID) == id) return c;
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

int GetDlgCtrlID(HWND control) { return static_cast<int>(GetWindowLongPtrW(control, GWLP_ID)); }

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND control = GetDlgItem(dialog, id);
  return control ? SendMessageW(control, message, wParam, lParam) : 0;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  HWND control = GetDlgItem(dialog, id);
  return control ? SetWindowTextW(control, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int max_count) {
  HWND control = GetDlgItem(dialog, id);
  if (!control) {
    if (text && max_count > 0) text[0] = 0;
    return 0;
  }
  return static_cast<UINT>(GetWindowTextW(control, text, max_count));
}

// The whole text must be one number, with blanks allowed around it. Failure answers 0, so a caller
// needs translated to tell it from a real zero. A plus sign fails, as does a minus when is_signed
// is FALSE.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL is_signed) {
  if (translated) *translated = FALSE;
  HWND control = GetDlgItem(dialog, id);
  if (!control) return 0;
  const int length = GetWindowTextLengthW(control);
  std::wstring text(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(control, text.data(), length + 1)));
  std::size_t at = 0;
  auto blank = [&] { return at < text.size() && (text[at] == L' ' || text[at] == L'\t'); };
  while (blank()) ++at;
  bool negative = false;
  if (is_signed && at < text.size() && text[at] == L'-') {
    negative = true;
    ++at;
  }
  unsigned long long value = 0;
  std::size_t digits = 0;
  for (; at < text.size() && text[at] >= L'0' && text[at] <= L'9'; ++at, ++digits) {
    value = value * 10 + static_cast<unsigned>(text[at] - L'0');
    // Stopping here keeps long input from overflowing: value is at most 0xFFFFFFFF before it is
    // multiplied by ten, which fits easily in 64 bits.
    if (value > 0xFFFFFFFFull) return 0;
  }
  while (blank()) ++at;
  if (digits == 0 || at != text.size()) return 0;
  // The negative side reaches one further: -2147483648 is accepted, while 2147483648 is refused.
  if (is_signed && value > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return 0;
  if (translated) *translated = TRUE;
  // Negation in unsigned arithmetic gives the two's complement bits without signed overflow; "-5"
  // becomes 0xFFFFFFFB.
  return negative ? static_cast<UINT>(0u - static_cast<UINT>(value)) : static_cast<UINT>(value);
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL is_signed) {
  const std::wstring text = is_signed ? std::to_wstring(static_cast<int>(value)) : std::to_wstring(value);
  return SetDlgItemTextW(dialog, id, text.c_str());
}

// The given control is listed even if it is no tab stop, so the search knows where to start. The
// search wraps: with three stops and the first one given, previous yields (0 + 3 - 1) % 3 = 2, the
// last. A null or unknown control gives the first or last stop.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
  std::vector<HWND> stops;
  for (HWND c : children_of(dialog))
    if (c == control || ((GetWindowLongPtrW(c, GWL_STYLE) & WS_TABSTOP) && is_navigable(c))) stops.push_back(c);
  if (stops.empty()) return nullptr;
  auto at = std::find(stops.begin(), stops.end(), control);
  if (at == stops.end()) {
    HWND pick = previous ? stops.back() : stops.front();
    return pick == control ? nullptr : pick;
  }
  const std::size_t n = stops.size();
  std::size_t index = static_cast<std::size_t>(at - stops.begin());
  for (std::size_t step = 1; step <= n; ++step) {
    const std::size_t next = previous ? (index + n - step) % n : (index + step) % n;
    if (stops[next] != control) return stops[next];
  }
  return control;
}

// A group runs from the nearest WS_GROUP control at or before the given one up to the next
// WS_GROUP. With WS_GROUP at positions 2 and 5 and the control at 4, start is 2, n is 3 and index
// is 2, so next wraps to position 2.
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
  const std::vector<HWND> all = children_of(dialog);
  auto at = std::find(all.begin(), all.end(), control);
  if (at == all.end()) return nullptr;
  std::size_t start = static_cast<std::size_t>(at - all.begin());
  while (start > 0 && !(GetWindowLongPtrW(all[start], GWL_STYLE) & WS_GROUP)) --start;
  std::size_t end = start + 1;
  while (end < all.size() && !(GetWindowLongPtrW(all[end], GWL_STYLE) & WS_GROUP)) ++end;
  const std::size_t n = end - start;
  const std::size_t index = static_cast<std::size_t>(at - all.begin()) - start;
  for (std::size_t step = 1; step < n; ++step) {
    const std::size_t next = start + (previous ? (index + n - step) % n : (index + step) % n);
    if (is_navigable(all[next])) return all[next];
  }
  return control;
}

// Works for windows with a dialog record, whose base units it needs. With units of 6 by 13 the
// rectangle 0, 0, 4, 8 becomes 0, 0, 6, 13. Coordinates are narrowed to 16 bits on the way.
BOOL MapDialogRect(HWND dialog, LPRECT rect) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  SIZE base{};
  {
    std::lock_guard guard(g_lock);
    dialog_state* state = state_of(dialog);
    if (!state) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    base = state->base_units;
  }
  *rect = to_pixels(static_cast<short>(rect->left), static_cast<short>(rect->top),
                    static_cast<short>(rect->right - rect->left), static_cast<short>(rect->bottom - rect->top), base);
  return TRUE;
}
