// The basic controls' window procedures and the registration of the system's classes.
#include "platform/ui/controls/controls.h"

#include <algorithm>
#include <cwctype>
#include <map>
#include <mutex>
#include <string>

#include "platform/ui/controls/control_support.h"
#include "platform/ui/controls/datetime_picker.h"
#include "platform/ui/controls/paint.h"
#include "platform/ui/controls/header.h"
#include "platform/ui/controls/tab.h"
#include "platform/ui/controls/listview.h"
#include "platform/ui/controls/split_button.h"
#include "platform/ui/controls/tooltip.h"
#include "platform/ui/controls/toolbar.h"
#include "platform/ui/controls/treeview.h"
#include "platform/ui/core/metrics.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/gdi/load_image_bitmap.h"
#include "platform/ui/resources/resources.h"
#include "platform/ui/queue/queue.h"

namespace {

// Runs button, static and progress bar windows and registers them with the other control classes.
// Each window procedure first offers a message to common, which paints, keeps the font and drops
// the state at WM_NCDESTROY, then handles its own messages. They share one map from window to
// control_state behind a single lock, which with_state takes for short changes; repaints and
// messages to other windows follow once it is released. Painting works from a snapshot of that
// state, and clicks end in a WM_COMMAND to the parent. ensure_system_classes must have run before
// windows of these classes can be created.
struct control_state {
  HFONT font = nullptr;
  // Statics showing an icon or a bitmap (a loaded bitmap is the control's own).
  HICON icon = nullptr;
  HBITMAP bitmap = nullptr;
  // True only for a bitmap loaded at WM_CREATE; forget deletes the bitmap when this is set and
  // otherwise leaves the handle to whoever supplied it.
  bool owns_bitmap = false;
  // Buttons.
  WPARAM check = BST_UNCHECKED;
  // Set by a press or the space bar and cleared on release or loss of focus; a release counts as a
  // click only while this is still set.
  bool pushed = false;
  bool focused = false;
  // Progress bars.
  int low = 0;
  // Nothing forces high to be at least low, so the position is clamped against the larger of the
  // two.
  int high = 100;
  int position = 0;
  int step = 10;
  int marquee_steps = 0;
  WPARAM bar_state = PBST_NORMAL;
};

constexpr UINT_PTR k_marquee_timer = 1;

std::mutex g_lock;
// The map is allocated once and never freed, so no static destructor takes it away while windows
// still exist at process exit.
std::map<HWND, control_state>& states() {
  static auto* all = new std::map<HWND, control_state>();
  return *all;
}

// The state of a control, made on first use; a copy is handed out and written back, so no
// reference outlives the lock.
template <class F>
auto with_state(HWND hwnd, F&& change) {
  // The lock is held while change runs and is not recursive: a change that calls with_state again,
  // or sends a message that ends up in one of these procedures, would deadlock. Looking up an
  // unknown window also creates a default entry, so use after WM_NCDESTROY would leave a stale
  // one.
  std::lock_guard guard(g_lock);
  return change(states()[hwnd]);
}

void forget(HWND hwnd) {
  HBITMAP owned = nullptr;
  {
    std::lock_guard guard(g_lock);
    auto found = states().find(hwnd);
    if (found == states().end()) return;
    if (found->second.owns_bitmap) owned = found->second.bitmap;
    states().erase(found);
  }
  // The handle is taken out under the lock but deleted after it is released, which keeps the GDI
  // call out of the locked section.
  if (owned) DeleteObject(owned);
}

DWORD style_of(HWND hwnd) { return static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)); }

// Sends synchronously, so the parent's handler runs before this returns and may change or destroy
// the control. Callers therefore make it their last step and touch no state afterwards.
void notify(HWND hwnd, WORD code) {
  HWND parent = GetParent(hwnd);
  if (!parent) return;
  SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), code),
               reinterpret_cast<LPARAM>(hwnd));
}

// Window class names ignore case, so the name is folded before comparing. The longest name tested
// has 17 characters and fits the buffer.
win::ui::detail::control_kind kind_of(HWND hwnd) {
  wchar_t name[32] = {};
  GetClassNameW(hwnd, name, 32);
  std::wstring folded(name);
  for (auto& c : folded) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  using win::ui::detail::control_kind;
  if (folded == L"button") return control_kind::button;
  if (folded == L"static") return control_kind::static_text;
  if (folded == L"msctls_progress32") return control_kind::progress;
  return control_kind::other;
}

void paint(HWND hwnd) {
  win::ui::detail::control_look look;
  look.kind = kind_of(hwnd);
  look.style = style_of(hwnd);
  look.ex_style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  look.text = win::ui::detail::own_text(hwnd);
  look.enabled = IsWindowEnabled(hwnd) != FALSE;
  // Everything the painter needs is copied out in one locked step. BeginPaint and the drawing can
  // send messages, and a handler may query this control, so neither may run under the lock.
  with_state(hwnd, [&](control_state& s) {
    look.font = s.font;
    look.icon = s.icon;
    look.bitmap = s.bitmap;
    look.check = s.check;
    look.pushed = s.pushed;
    look.focused = s.focused;
    look.low = s.low;
    look.high = s.high;
    look.position = s.position;
    look.marquee_steps = s.marquee_steps;
    look.bar_state = s.bar_state;
  });
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(hwnd, &ps);
  if (dc) win::ui::detail::paint_control(hwnd, dc, look);
  // EndPaint runs even without a DC; it closes the BeginPaint above.
  EndPaint(hwnd, &ps);
}

// Messages every control answers alike; true when handled.
bool common(HWND hwnd, UINT message, WPARAM wParam, LRESULT* result) {
  switch (message) {
    case WM_PAINT:
      paint(hwnd);
      *result = 0;
      return true;
    case WM_SETFONT:
      // Only the handle is kept. The font stays the sender's and must outlive its use here, as
      // forget deletes nothing but an owned bitmap.
      with_state(hwnd, [&](control_state& s) { s.font = reinterpret_cast<HFONT>(wParam); });
      *result = 0;
      return true;
    case WM_GETFONT:
      *result = with_state(hwnd, [](control_state& s) { return reinterpret_cast<LRESULT>(s.font); });
      return true;
    case WM_ENABLE:
      // The look depends on IsWindowEnabled, which paint reads afresh, so a repaint is enough and
      // no state changes.
      InvalidateRect(hwnd, nullptr, TRUE);
      *result = 0;
      return true;
    case WM_NCDESTROY:
      // Only the state goes here; each procedure still passes WM_NCDESTROY on to DefWindowProcW
      // after common has answered true.
      forget(hwnd);
      *result = 0;
      return true;
    default:
      return false;
  }
}

// ---- buttons

bool is_radio(DWORD type) { return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON; }

// Brings the check up to date for the automatic types, then repaints and notifies. Other types,
// such as BS_CHECKBOX or BS_RADIOBUTTON, keep their check, and the parent has to set it in answer
// to BN_CLICKED.
void click_button(HWND hwnd) {
  const DWORD type = style_of(hwnd) & BS_TYPEMASK;
  if (type == BS_AUTOCHECKBOX) {
    // Anything but checked turns checked, so an indeterminate box goes to checked first.
    with_state(hwnd, [](control_state& s) { s.check = s.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED; });
  } else if (type == BS_AUTO3STATE) {
    // Cycles unchecked 0, checked 1, indeterminate 2 and back to 0.
    with_state(hwnd, [](control_state& s) { s.check = (s.check + 1) % 3; });
  } else if (type == BS_AUTORADIOBUTTON) {
    HWND parent = GetParent(hwnd);
    // The other automatic radio buttons of the group go out.
    for (HWND other = GetNextDlgGroupItem(parent, hwnd, FALSE); other && other != hwnd;
         other = GetNextDlgGroupItem(parent, other, FALSE)) {
      if ((style_of(other) & BS_TYPEMASK) == BS_AUTORADIOBUTTON) SendMessageW(other, BM_SETCHECK, BST_UNCHECKED, 0);
    }
    // Disabled or hidden members are not walked to above; clear them too.
    std::vector<HWND> group;
    HWND first = hwnd;
    // Walks back to the sibling that starts the group, or to the first sibling when none has
    // WS_GROUP. With siblings A (WS_GROUP), B, C and D (WS_GROUP), a click on C walks back to A;
    // the loop below then clears A and B and stops at D.
    while (!(style_of(first) & WS_GROUP)) {
      HWND previous = GetWindow(first, GW_HWNDPREV);
      if (!previous) break;
      first = previous;
    }
    for (HWND each = first; each; each = GetWindow(each, GW_HWNDNEXT)) {
      // The first member normally carries WS_GROUP itself, so only a later one marks the start of
      // the next group.
      if (each != first && (style_of(each) & WS_GROUP)) break;
      if (each != hwnd && (style_of(each) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
        SendMessageW(each, BM_SETCHECK, BST_UNCHECKED, 0);
    }
    // The others are cleared before this one is set. No lock is held across these sends, because
    // each BM_SETCHECK comes back through button_proc and takes it.
    SendMessageW(hwnd, BM_SETCHECK, BST_CHECKED, 0);
  }
  InvalidateRect(hwnd, nullptr, TRUE);
  // Comes last so that a handler asking for the check already sees the new value.
  notify(hwnd, BN_CLICKED);
}

LRESULT button_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (common(hwnd, message, wParam, &result)) return message == WM_NCDESTROY ? DefWindowProcW(hwnd, message, wParam, lParam) : result;
  // Asked before the switch, so whatever it handles replaces the plain button's answer below.
  if (win::ui::detail::split_button_message(hwnd, message, wParam, lParam, &result)) return result;
  const DWORD type = style_of(hwnd) & BS_TYPEMASK;
  switch (message) {
    // The dialog code reads these answers to find the default push button and to treat radio
    // buttons as a group; a group box answers as a static and so is no button to it.
    case WM_GETDLGCODE:
      if (type == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (type == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      if (is_radio(type)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
      if (type == BS_GROUPBOX) return DLGC_STATIC;
      return DLGC_BUTTON;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (type == BS_GROUPBOX) return 0;
      SetFocus(hwnd);
      // With the capture the release arrives here even when the mouse has left the button, so
      // pushed cannot stay set because of it.
      SetCapture(hwnd);
      with_state(hwnd, [](control_state& s) { s.pushed = true; });
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_LBUTTONUP: {
      // Reads and clears the flag in one locked step, so one press gives at most one click.
      const bool pushed = with_state(hwnd, [](control_state& s) {
        const bool was = s.pushed;
        s.pushed = false;
        return was;
      });
      if (GetCapture() == hwnd) ReleaseCapture();
      RECT client{};
      GetClientRect(hwnd, &client);
      const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      // Clicks only if the press began here and the release is inside; dragging off the button
      // cancels. The flag and the capture are already given up, since the parent's handler may run
      // long, for instance in a modal dialog.
      if (pushed && p.x >= 0 && p.y >= 0 && p.x < client.right && p.y < client.bottom) click_button(hwnd);
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == VK_SPACE && type != BS_GROUPBOX) with_state(hwnd, [](control_state& s) { s.pushed = true; });
      return 0;
    case WM_KEYUP:
      // The click comes on release of the space bar, and only if its press was seen: losing the
      // focus in between clears pushed and cancels it.
      if (wParam == VK_SPACE && with_state(hwnd, [](control_state& s) {
            const bool was = s.pushed;
            s.pushed = false;
            return was;
          }))
        click_button(hwnd);
      return 0;
    case WM_SETFOCUS:
      with_state(hwnd, [](control_state& s) { s.focused = true; });
      // The owner draws the focus too, so it must hear of each change.
      if (type == BS_OWNERDRAW) InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_KILLFOCUS:
      with_state(hwnd, [](control_state& s) {
        s.focused = false;
        s.pushed = false;
      });
      if (type == BS_OWNERDRAW) InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case BM_CLICK:
      if (type != BS_GROUPBOX && IsWindowEnabled(hwnd)) click_button(hwnd);
      return 0;
    case BM_GETCHECK:
      return static_cast<LRESULT>(with_state(hwnd, [](control_state& s) { return s.check; }));
    case BM_SETCHECK:
      // Push buttons and group boxes have no check, so the value is dropped for them.
      if (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON && type != BS_GROUPBOX)
        with_state(hwnd, [&](control_state& s) { s.check = wParam; });
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case BM_GETSTATE:
      return with_state(hwnd, [](control_state& s) {
        // The check values 0 to 2 lie below the BST_PUSHED (4) and BST_FOCUS (8) bits, so they
        // combine without overlap: checked, pushed and focused gives 1 + 4 + 8 = 13.
        return static_cast<LRESULT>(s.check) | (s.pushed ? BST_PUSHED : 0) | (s.focused ? BST_FOCUS : 0);
      });
    case BM_SETSTATE:
      with_state(hwnd, [&](control_state& s) { s.pushed = wParam != 0; });
      if (type == BS_OWNERDRAW) InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case BM_SETSTYLE:
      // Only the low 16 bits, the button's own styles, are replaced; the window styles above them,
      // such as WS_VISIBLE and WS_GROUP, stay. 0x50010001 with wParam 0 becomes 0x50010000.
      SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>((style_of(hwnd) & ~0xFFFFu) | (wParam & 0xFFFF)));
      if (lParam) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

// ---- statics

constexpr DWORD k_static_type_mask = 0x1F;

// A bitmap static takes its bitmap's size unless its style keeps the control's own.
void fit_to_bitmap(HWND hwnd, HBITMAP bitmap) {
  const DWORD style = style_of(hwnd);
  if (!bitmap || (style & (SS_REALSIZECONTROL | SS_CENTERIMAGE))) return;
  BITMAP info{};
  if (!GetObjectW(bitmap, sizeof(info), &info)) return;
  // Resizing sends messages to the control, so callers do this after with_state has returned.
  // SWP_NOMOVE makes the zero position irrelevant.
  SetWindowPos(hwnd, nullptr, 0, 0, info.bmWidth, info.bmHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT static_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (common(hwnd, message, wParam, &result)) return message == WM_NCDESTROY ? DefWindowProcW(hwnd, message, wParam, lParam) : result;
  switch (message) {
    case WM_CREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      // A resource ordinal is a small number in place of a pointer, so IS_INTRESOURCE has to be
      // tested before the name is read as a string.
      if ((style_of(hwnd) & k_static_type_mask) != SS_BITMAP || !create || !create->lpszName ||
          (!IS_INTRESOURCE(create->lpszName) && !*create->lpszName))
        return DefWindowProcW(hwnd, message, wParam, lParam);
      // The text names a bitmap of the creating module; one that is missing leaves it empty.
      auto loaded = static_cast<HBITMAP>(LoadImageW(create->hInstance, create->lpszName, IMAGE_BITMAP, 0, 0, 0));
      if (loaded) {
        with_state(hwnd, [&](control_state& s) {
          s.bitmap = loaded;
          s.owns_bitmap = true;
        });
        fit_to_bitmap(hwnd, loaded);
      }
      // Zero lets the creation go on, even when no bitmap was loaded; -1 would make it fail.
      return 0;
    }
    case STM_SETIMAGE: {
      if (wParam != IMAGE_BITMAP) return 0;
      auto bitmap = reinterpret_cast<HBITMAP>(lParam);
      const LRESULT previous = with_state(hwnd, [&](control_state& s) {
        HBITMAP old = s.bitmap;
        s.bitmap = bitmap;
        // The new bitmap is the caller's, so forget must not delete it. The previous one is handed
        // back and, even if loaded here, is no longer deleted by the control.
        s.owns_bitmap = false;
        return reinterpret_cast<LRESULT>(old);
      });
      fit_to_bitmap(hwnd, bitmap);
      InvalidateRect(hwnd, nullptr, TRUE);
      return previous;
    }
    case STM_GETIMAGE:
      if (wParam != IMAGE_BITMAP) return 0;
      return with_state(hwnd, [](control_state& s) { return reinterpret_cast<LRESULT>(s.bitmap); });
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    // The press notifies, as the system's statics do: a subclass that takes the press (a link)
    // is the only one to tell the parent of the click.
    case WM_LBUTTONDOWN:
      if (style_of(hwnd) & SS_NOTIFY) notify(hwnd, STN_CLICKED);
      return 0;
    case WM_SETTEXT: {
      // The default procedure stores the text first, so the repaint picks up the new one.
      const LRESULT set = DefWindowProcW(hwnd, message, wParam, lParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return set;
    }
    case STM_SETICON: {
      const LRESULT previous = with_state(hwnd, [&](control_state& s) {
        HICON old = s.icon;
        // Icons are swapped without ownership: neither the old nor the new one is destroyed by the
        // control.
        s.icon = reinterpret_cast<HICON>(wParam);
        return reinterpret_cast<LRESULT>(old);
      });
      InvalidateRect(hwnd, nullptr, TRUE);
      return previous;
    }
    case STM_GETICON:
      return with_state(hwnd, [](control_state& s) { return reinterpret_cast<LRESULT>(s.icon); });
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

// ---- progress bars

LRESULT progress_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (common(hwnd, message, wParam, &result)) return message == WM_NCDESTROY ? DefWindowProcW(hwnd, message, wParam, lParam) : result;
  // std::clamp needs its lower bound not above the upper one, so a reversed range collapses to
  // low: with low 50 and high 10 every value becomes 50.
  auto clamp = [](control_state& s, long long value) {
    return static_cast<int>(std::clamp<long long>(value, s.low, std::max(s.low, s.high)));
  };
  // Runs a change under the lock, repaints once it is released and answers the change's result,
  // the previous value.
  auto moved = [&](auto change) {
    const LRESULT previous = with_state(hwnd, change);
    InvalidateRect(hwnd, nullptr, FALSE);
    return previous;
  };
  switch (message) {
    case PBM_SETRANGE:
    case PBM_SETRANGE32:
      return with_state(hwnd, [&](control_state& s) {
        // The old range is answered in two 16-bit halves, so larger limits are cut: a high of
        // 70000 reads back as 4464.
        const LRESULT previous = MAKELONG(static_cast<WORD>(s.low), static_cast<WORD>(s.high));
        if (message == PBM_SETRANGE) {
          // PBM_SETRANGE packs both limits into lParam as unsigned 16-bit words, so it can only
          // set 0 to 65535; PBM_SETRANGE32 takes full signed ints.
          s.low = LOWORD(static_cast<std::uintptr_t>(lParam));
          s.high = HIWORD(static_cast<std::uintptr_t>(lParam));
        } else {
          s.low = static_cast<int>(wParam);
          s.high = static_cast<int>(lParam);
        }
        // Keeps the position inside the new range: at 80, a change from 0..100 to 0..50 moves it
        // to 50.
        s.position = static_cast<int>(std::clamp<long long>(s.position, s.low, std::max(s.low, s.high)));
        return previous;
      });
    case PBM_SETPOS:
      return moved([&](control_state& s) {
        const LRESULT previous = s.position;
        s.position = clamp(s, static_cast<int>(wParam));
        return previous;
      });
    case PBM_DELTAPOS:
      return moved([&](control_state& s) {
        const LRESULT previous = s.position;
        // The cast to int keeps the sign of a negative delta, and the sum in long long cannot
        // overflow before it is clamped.
        s.position = clamp(s, static_cast<long long>(s.position) + static_cast<int>(wParam));
        return previous;
      });
    case PBM_SETSTEP:
      return with_state(hwnd, [&](control_state& s) {
        const LRESULT previous = s.step;
        s.step = static_cast<int>(wParam);
        return previous;
      });
    case PBM_STEPIT:
      return moved([&](control_state& s) {
        const LRESULT previous = s.position;
        // Also summed in long long. With range 0..100 and step 10, position 95 gives 105, which
        // wraps to 0 + 5 - 1 = 4. A negative step does not wrap but stops at low.
        long long next = static_cast<long long>(s.position) + s.step;
        // Stepping past the end starts again from the start of the range.
        if (next > s.high) next = s.low + (next - s.high) - 1;
        s.position = clamp(s, next);
        return previous;
      });
    case PBM_GETRANGE:
      return with_state(hwnd, [&](control_state& s) {
        // The range is optional: a null lParam asks only for the single limit that wParam picks,
        // low when nonzero and high when zero.
        if (lParam) {
          auto* range = reinterpret_cast<int*>(lParam);
          range[0] = s.low;
          range[1] = s.high;
        }
        return static_cast<LRESULT>(wParam ? s.low : s.high);
      });
    case PBM_SETSTATE:
      // Normal, error or paused; anything else leaves the bar as it is and answers 0.
      if (wParam != PBST_NORMAL && wParam != PBST_ERROR && wParam != PBST_PAUSED) return 0;
      return moved([&](control_state& s) {
        const auto previous = static_cast<LRESULT>(s.bar_state);
        s.bar_state = wParam;
        return previous;
      });
    case PBM_GETSTATE:
      return with_state(hwnd, [](control_state& s) { return static_cast<LRESULT>(s.bar_state); });
    case PBM_GETPOS:
      return with_state(hwnd, [](control_state& s) { return static_cast<LRESULT>(s.position); });
    case PBM_SETMARQUEE:
      if (!(style_of(hwnd) & PBS_MARQUEE)) return FALSE;
      if (wParam) {
        // An interval of 0 means 30 milliseconds. Starting again under the same id replaces the
        // running timer, so there is never a second one.
        SetTimer(hwnd, k_marquee_timer, lParam ? static_cast<UINT>(lParam) : 30, nullptr);
      } else {
        KillTimer(hwnd, k_marquee_timer);
      }
      return TRUE;
    case WM_TIMER:
      if (wParam == k_marquee_timer) {
        // The count only grows while the timer runs; paint passes it to the drawing, which is how
        // the marquee moves.
        with_state(hwnd, [](control_state& s) { ++s.marquee_steps; });
        InvalidateRect(hwnd, nullptr, FALSE);
      }
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

// CS_GLOBALCLASS makes the class usable from every module in the process. CS_DBLCLKS brings
// WM_LBUTTONDBLCLK, which button_proc treats as another press, so the second of two quick clicks
// counts too.
void register_class(const wchar_t* name, WNDPROC proc, int extra, LPCWSTR cursor) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_GLOBALCLASS | CS_DBLCLKS;
  wc.lpfnWndProc = proc;
  wc.cbWndExtra = extra;
  wc.hCursor = LoadCursorW(nullptr, cursor);
  // A class background may be a system colour index plus one in place of a brush handle; the one
  // keeps colour 0 apart from null.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_BTNFACE + 1));
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

}  // namespace

namespace win::ui {

void ensure_system_classes() {
  static std::once_flag once;
  // Concurrent callers wait until the first has registered everything. Nothing in here may create
  // a window if that calls this function again, as re-entering the same flag would deadlock.
  std::call_once(once, [] {
    register_class(L"#32770", DefDlgProcW, DLGWINDOWEXTRA, IDC_ARROW);
    register_class(L"Button", button_proc, 0, IDC_ARROW);
    register_class(L"Static", static_proc, 0, IDC_ARROW);
    register_class(L"Edit", win::ui::detail::edit_proc, 0, IDC_IBEAM);
    register_class(PROGRESS_CLASSW, progress_proc, 0, IDC_ARROW);
    register_class(WC_LISTBOXW, win::ui::detail::list_box_proc, 0, IDC_ARROW);
    // A combo box's drop-down list runs the list box procedure under its own class name.
    register_class(L"ComboLBox", win::ui::detail::list_box_proc, 0, IDC_ARROW);
    register_class(WC_COMBOBOXW, win::ui::detail::combo_box_proc, 0, IDC_ARROW);
    register_class(UPDOWN_CLASSW, win::ui::detail::up_down_proc, 0, IDC_ARROW);
    win::ui::detail::register_header_class();
    win::ui::detail::register_tab_class();
    win::ui::detail::register_listview_class();
    win::ui::detail::register_tooltip_class();
    win::ui::detail::register_toolbar_class();
    win::ui::detail::register_datetime_picker_class();
    win::ui::detail::register_treeview_class();
  });
}

int progress_marquee_steps(HWND progress) {
  std::lock_guard guard(g_lock);
  // Uses find rather than with_state, so asking about an unknown window answers 0 without creating
  // an entry.
  auto found = states().find(progress);
  return found == states().end() ? 0 : found->second.marquee_steps;
}

}  // namespace win::ui

// A name longer than the buffer is cut to 15 characters, which still cannot equal the six of
// "button".
bool cls_is_button(HWND hwnd) {
  wchar_t name[16] = {};
  GetClassNameW(hwnd, name, 16);
  std::wstring folded(name);
  for (auto& c : folded) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return folded == L"button";
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND button = GetDlgItem(dialog, id);
  if (!button) return FALSE;
  SendMessageW(button, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND button = GetDlgItem(dialog, id);
  // A missing control answers 0, the same as an unchecked button.
  return button ? static_cast<UINT>(SendMessageW(button, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
  // Both ends are included and missing ids are skipped. With first 10, last 12 and check 11, 10
  // and 12 are cleared and 11 is set; a check outside the range clears them all.
  for (int id = first; id <= last; ++id) {
    if (HWND button = GetDlgItem(dialog, id)) SendMessageW(button, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  return TRUE;
}
