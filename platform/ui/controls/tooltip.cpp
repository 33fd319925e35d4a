// The tooltip control: its tools, the pointer watched through subclassed tool windows or relayed
// messages, the initial-delay timer on the window system's clock, texts asked of the owner, and a
// popup painted in the info colours.
#include "platform/ui/controls/tooltip.h"

#include <algorithm>
#include <vector>

#include "platform/kernel/string_resources.h"
#include "platform/ui/controls/control_support.h"
#include "platform/ui/render/classic.h"
#include "platform/ui/resources/resources.h"

namespace {

// Keeps a list of tools per tooltip window and shows one tip at a time for the tool under the
// pointer. Mouse messages come in through TTM_RELAYEVENT, sent by the owner or by the procedure
// put on windows of TTF_SUBCLASS tools. relay picks the tool and starts the show timer, show asks
// for the text, sizes the window and starts the pop timer, and hide undoes it. The list and
// timings belong to each tooltip, while the subclassed windows and shown texts are maps shared by
// all tooltips under g_lock. Owners are notified in the middle of these steps and may change the
// tools, so indexes are checked again afterwards.
constexpr UINT_PTR k_show_timer = 1;
constexpr UINT_PTR k_pop_timer = 2;
constexpr UINT k_default_initial = 500;

// The text has one of three sources, tried in this order: the owner when callback is set, the
// string resource when resource is not 0, else text. store_text resets all three together so that
// an old source cannot shine through.
struct tool {
  UINT flags = 0;
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  RECT rect{};
  HINSTANCE instance = nullptr;
  bool callback = false;
  UINT_PTR resource = 0;  // a string id of instance, when not 0
  std::wstring text;
  LPARAM param = 0;
};

// pending and shown are indexes into tools, with -1 for none, so removing a tool must shift them.
struct tooltip_state {
  std::vector<tool> tools;
  // A negative width means no limit: the tip is then measured and drawn as a single line instead
  // of being wrapped.
  int max_width = -1;
  bool active = true;
  int pending = -1;  // the tool under the pointer, waiting for the initial delay
  int shown = -1;
  UINT initial = k_default_initial;
  // Ten times the initial delay, 5000 milliseconds by default.
  UINT autopop = k_default_initial * 10;
  HFONT font = nullptr;
};

// Allocated once and not deleted, so windows that go away late in the process still find the
// table.
win::ui::detail::shared_state_table<tooltip_state>& table() {
  static auto* all = new win::ui::detail::shared_state_table<tooltip_state>();
  return *all;
}

// Windows subclassed for their tools: the procedure they had and the tooltip watching them.
struct subclass {
  WNDPROC previous = nullptr;
  HWND tooltip = nullptr;
};
// Guards the two maps below, not the tools of a tooltip. The mutex is not recursive and
// tool_subclass takes it, so it must be released before a message is sent to a watched window.
std::mutex g_lock;
std::map<HWND, subclass>& subclassed() {
  static auto* all = new std::map<HWND, subclass>();
  return *all;
}
// The text of the tip shown for each control, for the driver on any thread.
std::map<HWND, std::wstring>& shown_texts() {
  static auto* all = new std::map<HWND, std::wstring>();
  return *all;
}

// The window a tool stands for: its own window under TTF_IDISHWND, else the window holding its
// rectangle.
HWND tool_window(const tool& t) { return (t.flags & TTF_IDISHWND) ? reinterpret_cast<HWND>(t.id) : t.hwnd; }

// A tool is identified by the pair of window and id, since different windows may use the same id.
// The answer is -1 when there is none.
int find_tool(const tooltip_state& s, HWND hwnd, UINT_PTR id) {
  for (std::size_t i = 0; i < s.tools.size(); ++i)
    if (s.tools[i].hwnd == hwnd && s.tools[i].id == id) return static_cast<int>(i);
  return -1;
}

// The callback marker is a pointer of value -1 and must be recognised before anything reads
// through it. With an instance, a value below 65536 is a string id and not a pointer. A null text
// leaves all sources empty, and such a tool shows no tip.
void store_text(tool& t, HINSTANCE instance, LPWSTR text) {
  t.callback = text == LPSTR_TEXTCALLBACKW;
  t.resource = 0;
  t.text.clear();
  t.instance = instance;
  if (t.callback || !text) return;
  if (instance && IS_INTRESOURCE(text)) t.resource = reinterpret_cast<UINT_PTR>(text);
  else t.text = text;
}

LRESULT tool_subclass(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

void watch(HWND window, HWND tooltip) {
  if (!window) return;
  std::lock_guard guard(g_lock);
  // A window is subclassed once, however many tools it holds. A second pass would record
  // tool_subclass as its own previous procedure, and forwarding a message would then never end.
  if (subclassed().count(window)) return;
  subclass entry;
  entry.tooltip = tooltip;
  subclassed()[window] = entry;
  // The map holds the entry before the procedure changes, so the first message finds it.
  subclassed()[window].previous =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&tool_subclass)));
}

void unwatch(HWND window, HWND tooltip) {
  WNDPROC previous = nullptr;
  {
    std::lock_guard guard(g_lock);
    auto found = subclassed().find(window);
    // Only the tooltip that installed the entry may remove it; a call for another tooltip's window
    // changes nothing.
    if (found == subclassed().end() || found->second.tooltip != tooltip) return;
    previous = found->second.previous;
    // Only a procedure still ours is put back; a later subclass keeps calling through the map.
    if (reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC)) != &tool_subclass) return;
    subclassed().erase(found);
  }
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
}

void hide(HWND hwnd, tooltip_state& s) {
  KillTimer(hwnd, k_pop_timer);
  if (s.shown < 0) return;
  const int shown = s.shown;
  // Cleared before the messages below go out, so a nested call to hide finds nothing shown and
  // TTN_POP is not sent twice.
  s.shown = -1;
  {
    std::lock_guard guard(g_lock);
    if (shown < static_cast<int>(s.tools.size())) shown_texts().erase(tool_window(s.tools[static_cast<std::size_t>(shown)]));
  }
  ShowWindow(hwnd, SW_HIDE);
  if (shown < static_cast<int>(s.tools.size())) {
    NMHDR nm{hwnd, s.tools[static_cast<std::size_t>(shown)].id, TTN_POP};
    SendMessageW(s.tools[static_cast<std::size_t>(shown)].hwnd, WM_NOTIFY, nm.idFrom, reinterpret_cast<LPARAM>(&nm));
  }
}

// Ends both phases, the wait and the visible tip, whereas hide alone leaves a running wait in
// place.
void cancel(HWND hwnd, tooltip_state& s) {
  KillTimer(hwnd, k_show_timer);
  s.pending = -1;
  hide(hwnd, s);
}

// The text of a tool now: its own, its string resource, or the owner's answer to
// TTN_GETDISPINFOW, read within the 80 characters of szText when the answer is left there.
std::wstring text_of(HWND hwnd, tool& t) {
  if (!t.callback) {
    if (t.resource) {
      wchar_t buffer[1024] = {};
      LoadStringW(t.instance, static_cast<UINT>(t.resource), buffer, 1024);
      return buffer;
    }
    return t.text;
  }
  NMTTDISPINFOW info{};
  info.hdr = NMHDR{hwnd, t.id, TTN_GETDISPINFOW};
  // Points at the built-in buffer beforehand, so an owner can simply write into szText or replace
  // the pointer by its own string or a resource id.
  info.lpszText = info.szText;
  info.uFlags = t.flags;
  info.lParam = t.param;
  SendMessageW(t.hwnd, WM_NOTIFY, t.id, reinterpret_cast<LPARAM>(&info));
  std::wstring text;
  if (info.lpszText == info.szText || !info.lpszText) {
    // The search leaves out the last of the 80 characters, so an answer without a terminator ends
    // after 79 characters instead of reading past the buffer.
    const std::size_t length =
        std::find(std::begin(info.szText), std::end(info.szText) - 1, L'\0') - std::begin(info.szText);
    text.assign(info.szText, length);
  } else if (info.hinst && IS_INTRESOURCE(info.lpszText)) {
    wchar_t buffer[1024] = {};
    LoadStringW(info.hinst, static_cast<UINT>(reinterpret_cast<UINT_PTR>(info.lpszText)), buffer, 1024);
    text = buffer;
  } else if (info.lpszText != LPSTR_TEXTCALLBACKW) {
    text = info.lpszText;
  }
  // The owner asks for its answer to be kept: the tool stops being a callback tool, and later tips
  // use the stored text without asking again.
  if (info.uFlags & TTF_DI_SETITEM) {
    t.callback = false;
    t.text = text;
  }
  return text;
}

// The text is fetched first because the owner may answer with nothing, in which case the window is
// left untouched. The tip is placed and recorded before TTN_SHOW goes out, and becomes visible
// after the owner has returned.
void show(HWND hwnd, tooltip_state& s, int index) {
  if (index < 0 || index >= static_cast<int>(s.tools.size())) return;
  std::wstring text = text_of(hwnd, s.tools[static_cast<std::size_t>(index)]);
  // The owner may have removed tools while it answered.
  if (index >= static_cast<int>(s.tools.size())) return;
  if (text.empty()) return;  // an empty text shows nothing
  const tool& t = s.tools[static_cast<std::size_t>(index)];
  SetWindowTextW(hwnd, text.c_str());
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, s.font ? s.font : win::ui::detail::gui_font());
  // Without a limit the width of 4000 is only a starting value; DT_CALCRECT replaces it by the
  // width of the line.
  RECT measure{0, 0, s.max_width >= 0 ? s.max_width : 4000, 0};
  DrawTextW(dc, text.c_str(), -1, &measure, DT_CALCRECT | DT_NOPREFIX | (s.max_width >= 0 ? DT_WORDBREAK : DT_SINGLELINE));
  SelectObject(dc, old);
  DeleteDC(dc);
  POINT cursor{};
  GetCursorPos(&cursor);
  // Distances are given for 96 dpi and scaled: at 144 dpi the padding of 4 becomes 6 and the drop
  // of 20 below the pointer becomes 30.
  const int pad = MulDiv(4, static_cast<int>(win::ui::dpi()), 96);
  SetWindowPos(hwnd, nullptr, cursor.x, cursor.y + MulDiv(20, static_cast<int>(win::ui::dpi()), 96),
               measure.right + 2 * pad, measure.bottom + 2 * pad, SWP_NOZORDER | SWP_NOACTIVATE);
  s.shown = index;
  {
    std::lock_guard guard(g_lock);
    shown_texts()[tool_window(t)] = text;
  }
  NMHDR nm{hwnd, t.id, TTN_SHOW};
  SendMessageW(t.hwnd, WM_NOTIFY, nm.idFrom, reinterpret_cast<LPARAM>(&nm));
  ShowWindow(hwnd, SW_SHOWNOACTIVATE);
  SetTimer(hwnd, k_pop_timer, s.autopop, nullptr);
}

// A mouse message of a tool window: the tool under the pointer starts the initial delay, and
// leaving it or pressing a button takes the tip away.
void relay(HWND hwnd, tooltip_state& s, const MSG& msg) {
  if (msg.message == WM_MOUSELEAVE) {
    cancel(hwnd, s);
    return;
  }
  if (msg.message != WM_MOUSEMOVE) {
    // The range starts after WM_MOUSEMOVE, so it takes in button releases and the wheel as well as
    // presses.
    if (msg.message >= WM_LBUTTONDOWN && msg.message <= WM_MOUSELAST) cancel(hwnd, s);
    return;
  }
  const POINT p = win::ui::detail::point_of(msg.lParam);
  int under = -1;
  // The search stops at the first match, so where rectangles overlap the tool added earlier wins.
  for (std::size_t i = 0; i < s.tools.size() && under < 0; ++i) {
    const tool& t = s.tools[i];
    if ((t.flags & TTF_IDISHWND) ? reinterpret_cast<HWND>(t.id) == msg.hwnd
                                 : (t.hwnd == msg.hwnd && win::ui::detail::inside(t.rect, p)))
      under = static_cast<int>(i);
  }
  if (under < 0) {
    cancel(hwnd, s);
    return;
  }
  // Moves within the same tool must not restart the timer, otherwise the tip would appear only
  // once the pointer stood completely still.
  if (under == s.shown || under == s.pending) return;
  hide(hwnd, s);
  if (!s.active) return;
  if (!(win::ui::detail::window_style(hwnd) & TTS_ALWAYSTIP)) {
    // Without TTS_ALWAYSTIP a tip shows only while the tool's window is in the active window.
    HWND root = GetAncestor(msg.hwnd, 2 /* GA_ROOT */);
    if (GetActiveWindow() != root) return;
  }
  s.pending = under;
  // The pointer leaving the window ends the wait.
  TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, msg.hwnd, 0};
  TrackMouseEvent(&track);
  // Setting a timer with an id already in use replaces it, so changing to another tool starts the
  // full delay anew.
  SetTimer(hwnd, k_show_timer, s.initial, nullptr);
}

LRESULT tool_subclass(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // The entry is copied and the lock released before anything is sent, as the relayed message can
  // lead to show or hide, which take the same lock. The copy also lets WM_NCDESTROY reach the
  // previous procedure after its entry has been erased.
  subclass entry;
  {
    std::lock_guard guard(g_lock);
    auto found = subclassed().find(hwnd);
    if (found == subclassed().end()) return DefWindowProcW(hwnd, message, wParam, lParam);
    entry = found->second;
    if (message == WM_NCDESTROY) {
      subclassed().erase(found);
      shown_texts().erase(hwnd);
    }
  }
  if ((message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) || message == WM_MOUSELEAVE) {
    MSG msg{};
    msg.hwnd = hwnd;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    SendMessageW(entry.tooltip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
  }
  return CallWindowProcW(entry.previous, hwnd, message, wParam, lParam);
}

// lpszText is both input and output: for a plain text the caller must supply a buffer there, and a
// null pointer means that the text is not wanted.
void fill_info(const tool& t, TTTOOLINFOW* out) {
  out->uFlags = t.flags;
  out->hwnd = t.hwnd;
  out->uId = t.id;
  out->rect = t.rect;
  out->hinst = t.instance;
  out->lParam = t.param;
  if (t.callback) {
    out->lpszText = LPSTR_TEXTCALLBACKW;
  } else if (t.resource) {
    out->lpszText = reinterpret_cast<LPWSTR>(t.resource);
  } else if (out->lpszText && out->lpszText != LPSTR_TEXTCALLBACKW) {
    // The caller's buffer is taken to hold the 80 characters of a tip text.
    win::ui::detail::copy_text(t.text, out->lpszText, 80);
  }
}

// Draws the window text that show stored, with the same font, padding and wrapping choice as its
// measurement. Changing one side alone would cut the text off or leave a gap.
void paint(HWND hwnd, tooltip_state& s) {
  win::ui::detail::paint_client(hwnd, [&](HDC dc, const RECT& client) {
    win::ui::detail::fill_sys(dc, client, COLOR_INFOBK);
    HBRUSH frame = GetSysColorBrush(COLOR_INFOTEXT);
    FrameRect(dc, &client, frame);
    wchar_t text[1024] = {};
    GetWindowTextW(hwnd, text, 1024);
    const int pad = MulDiv(4, static_cast<int>(win::ui::dpi()), 96);
    RECT area{pad, pad, client.right - pad, client.bottom - pad};
    HGDIOBJ old = SelectObject(dc, s.font ? s.font : win::ui::detail::gui_font());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
    DrawTextW(dc, text, -1, &area, DT_NOPREFIX | (s.max_width >= 0 ? DT_WORDBREAK : DT_SINGLELINE));
    SelectObject(dc, old);
  });
}

LRESULT tooltip_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCDESTROY) {
    if (auto state = table().find(hwnd)) {
      // Windows of tools can outlive the tooltip, so their procedures are put back and their shown
      // texts dropped before the state goes.
      for (const tool& t : state->tools) {
        if (t.flags & TTF_SUBCLASS) unwatch(tool_window(t), hwnd);
        std::lock_guard guard(g_lock);
        shown_texts().erase(tool_window(t));
      }
    }
    table().forget(hwnd);
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  auto state = table().get(hwnd);
  tooltip_state& s = *state;
  const auto index = static_cast<std::intptr_t>(wParam);
  switch (message) {
    case WM_PAINT:
      paint(hwnd, s);
      return 0;
    case WM_SETFONT:
      s.font = reinterpret_cast<HFONT>(wParam);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(s.font);
    case WM_NCHITTEST:
      return -1;  // HTTRANSPARENT: the tip never takes the pointer from the tool under it
    case WM_TIMER:
      if (wParam == k_show_timer) {
        // Window timers repeat until killed, and the initial delay should fire once.
        KillTimer(hwnd, k_show_timer);
        const int pending = s.pending;
        // Cleared before show, which sends messages that may come back here and should no longer
        // find a wait.
        s.pending = -1;
        show(hwnd, s, pending);
      } else if (wParam == k_pop_timer) {
        hide(hwnd, s);
      }
      return 0;
    case TTM_ADDTOOLW: {
      const auto* in = reinterpret_cast<const TTTOOLINFOW*>(lParam);
      // Accepts the shorter structure that ends before lParam; the member is read only when cbSize
      // says it is there, and counts as 0 otherwise.
      if (!in || in->cbSize < offsetof(TTTOOLINFOW, lParam)) return FALSE;
      tool t;
      t.flags = in->uFlags;
      t.hwnd = in->hwnd;
      t.id = in->uId;
      t.rect = in->rect;
      t.param = in->cbSize >= offsetof(TTTOOLINFOW, lpReserved) ? in->lParam : 0;
      store_text(t, in->hinst, in->lpszText);
      // A second tool with the same window and id is refused, and the existing one stays
      // unchanged.
      if (find_tool(s, t.hwnd, t.id) >= 0) return FALSE;
      s.tools.push_back(t);
      if (t.flags & TTF_SUBCLASS) watch(tool_window(t), hwnd);
      return TRUE;
    }
    case TTM_DELTOOLW: {
      const auto* in = reinterpret_cast<const TTTOOLINFOW*>(lParam);
      if (!in) return 0;
      const int at = find_tool(s, in->hwnd, in->uId);
      if (at < 0) return 0;
      if (at == s.shown || at == s.pending) cancel(hwnd, s);
      // A copy, because the window and flags are still needed after the element has been erased.
      const tool gone = s.tools[static_cast<std::size_t>(at)];
      s.tools.erase(s.tools.begin() + at);
      // Later tools move down by one: with tool 3 shown, deleting tool 1 makes it tool 2.
      if (s.shown > at) --s.shown;
      if (s.pending > at) --s.pending;
      // Several rectangles may share one window, so its procedure is put back only when its last
      // subclassing tool has gone.
      const bool still_used = std::any_of(s.tools.begin(), s.tools.end(), [&](const tool& t) {
        return (t.flags & TTF_SUBCLASS) && tool_window(t) == tool_window(gone);
      });
      if ((gone.flags & TTF_SUBCLASS) && !still_used) unwatch(tool_window(gone), hwnd);
      return 0;
    }
    case TTM_GETTOOLCOUNT:
      return static_cast<LRESULT>(s.tools.size());
    case TTM_ENUMTOOLSW: {
      auto* out = reinterpret_cast<TTTOOLINFOW*>(lParam);
      if (!out || index < 0 || index >= static_cast<std::intptr_t>(s.tools.size())) return FALSE;
      fill_info(s.tools[static_cast<std::size_t>(index)], out);
      return TRUE;
    }
    case TTM_UPDATETIPTEXTW: {
      const auto* in = reinterpret_cast<const TTTOOLINFOW*>(lParam);
      if (!in) return 0;
      const int at = find_tool(s, in->hwnd, in->uId);
      if (at >= 0) store_text(s.tools[static_cast<std::size_t>(at)], in->hinst, in->lpszText);
      return 0;
    }
    case TTM_GETTEXTW: {
      auto* out = reinterpret_cast<TTTOOLINFOW*>(lParam);
      if (!out) return 0;
      const int at = find_tool(s, out->hwnd, out->uId);
      if (at < 0 || !out->lpszText) return 0;
      const tool& t = s.tools[static_cast<std::size_t>(at)];
      // A callback tool yields an empty text here, as the owner is not asked. wParam is the size
      // of the buffer, and 0 stands for 80 characters.
      win::ui::detail::copy_text(t.callback ? std::wstring() : t.text, out->lpszText, wParam ? static_cast<int>(wParam) : 80);
      return 0;
    }
    case TTM_SETMAXTIPWIDTH: {
      const int previous = s.max_width;
      s.max_width = static_cast<int>(lParam);
      return previous;
    }
    case TTM_GETMAXTIPWIDTH:
      return s.max_width;
    case TTM_ACTIVATE:
      s.active = wParam != 0;
      if (!s.active) cancel(hwnd, s);
      return 0;
    case TTM_POP:
      cancel(hwnd, s);
      return 0;
    case TTM_SETDELAYTIME: {
      // The low word is read as signed, so delays reach up to 32767 milliseconds and a negative
      // value restores the default.
      const int value = static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lParam)));
      const UINT delay = value < 0 ? k_default_initial : static_cast<UINT>(value);
      if (wParam == TTDT_INITIAL) s.initial = delay;
      else if (wParam == TTDT_AUTOPOP) s.autopop = value < 0 ? k_default_initial * 10 : delay;
      else if (wParam == TTDT_AUTOMATIC) {
        // Both times follow from one value: 200 gives an initial delay of 200 and an autopop time
        // of 2000.
        s.initial = delay;
        s.autopop = delay * 10;
      }
      return 0;
    }
    case TTM_GETDELAYTIME:
      // The reshow time is not stored but derived from the initial delay, 500 / 5 = 100 by
      // default.
      return wParam == TTDT_AUTOPOP ? s.autopop : wParam == TTDT_RESHOW ? s.initial / 5 : s.initial;
    case TTM_RELAYEVENT: {
      const auto* msg = reinterpret_cast<const MSG*>(lParam);
      if (msg) relay(hwnd, s, *msg);
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace

namespace win::ui {

// Returns a copy made under the lock, so a caller on another thread keeps a valid string even if
// the tip disappears at once.
std::wstring shown_tooltip_text(HWND control) {
  std::lock_guard guard(g_lock);
  auto found = shown_texts().find(control);
  return found == shown_texts().end() ? std::wstring() : found->second;
}

}  // namespace win::ui

namespace win::ui::detail {

void register_tooltip_class() { register_control_class(TOOLTIPS_CLASSW, tooltip_proc); }

}  // namespace win::ui::detail
