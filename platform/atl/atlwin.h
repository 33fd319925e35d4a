// The class library's window templates: CWindow, window traits, CWindowImpl, CDialogImpl and
// CAxDialogImpl over a fixed pool of window procedures, and the message-map macros.
#pragma once

#include <cstdint>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/controls/owner_drawn_items.h"
#include "platform/ui/core/metrics.h"
#include "platform/ui/core/window.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/ui/queue/queue.h"
#include "platform/ui/resources/resources.h"

// Reflected messages: what a parent under REFLECT_NOTIFICATIONS sends back to the child.
constexpr UINT OCM__BASE = WM_USER + 0x1C00;
constexpr UINT OCM_COMMAND = OCM__BASE + WM_COMMAND;
constexpr UINT OCM_NOTIFY = OCM__BASE + WM_NOTIFY;
constexpr UINT OCM_DRAWITEM = OCM__BASE + WM_DRAWITEM;
constexpr UINT OCM_MEASUREITEM = OCM__BASE + WM_MEASUREITEM;
constexpr UINT OCM_COMPAREITEM = OCM__BASE + WM_COMPAREITEM;
constexpr UINT OCM_CTLCOLORBTN = OCM__BASE + 0x0135;
constexpr UINT OCM_CTLCOLORSTATIC = OCM__BASE + 0x0138;

namespace ATL {

namespace detail {

// The entry a bound procedure of the pool calls: the object it was bound to and the message.
using thunk_entry = LRESULT (*)(void* object, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The pool holds this many distinct window procedures; each live window object binds one.
constexpr int thunk_pool_size = 8192;

// Binds a free procedure of the pool to the object: its slot, or -1 when every one is bound.
int bind_thunk(thunk_entry entry, void* object);
// Frees the slot for another object; its procedure answers with DefWindowProcW until then.
void release_thunk(int slot);
// The window procedure of a slot.
WNDPROC thunk_procedure(int slot);
// The number of bound slots (for tests).
int live_thunks();

// The per-thread creation record: the object whose window the thread is creating meets its first
// message through it. Records of dialogs and of other windows are kept apart: a dialog's first
// message to its procedure comes after its controls are made, and a control of a window-template
// class among them must not take the dialog's record.
void push_creation_record(void* object, bool dialog);
// Takes the thread's newest record of that kind; null when there is none.
void* take_creation_record(bool dialog);
// Drops the record of an object whose window never got a message.
void drop_creation_record(void* object);

// The module that holds an address: where a window class is registered and a dialog template read.
HINSTANCE module_of(const void* address);

// Applies the module's RT_DLGINIT resource of that id to the dialog's controls: records of a
// control id, a message and counted bytes, ended by a zero id. The string additions of combo and
// list boxes are sent (their text converted from the ANSI code page); other records are passed
// over. false for a record running past the resource's end or a string a control refused.
bool execute_dialog_init(HWND dialog, HINSTANCE module, WORD id);

}  // namespace detail

// A rectangle argument given as a pointer or a reference.
class _U_RECT {
 public:
  _U_RECT(LPRECT rect) : m_lpRect(rect) {}
  _U_RECT(RECT& rect) : m_lpRect(&rect) {}
  _U_RECT(std::nullptr_t) : m_lpRect(nullptr) {}
  _U_RECT(int) : m_lpRect(nullptr) {}
  LPRECT m_lpRect;
};

// A menu or a child's id in one argument.
class _U_MENUorID {
 public:
  _U_MENUorID(HMENU menu) : m_hMenu(menu) {}
  _U_MENUorID(UINT id) : m_hMenu(reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id))) {}
  HMENU m_hMenu;
};

class CWindow {
 public:
  // The default rectangle: its extents come out as CW_USEDEFAULT, so the window system chooses.
  static inline RECT rcDefault{CW_USEDEFAULT, CW_USEDEFAULT, 0, 0};
  HWND m_hWnd = nullptr;

  // A side of a rectangle, wrapping as the system's integer arithmetic does.
  static int extent(LONG from, LONG to) {
    return static_cast<int>(static_cast<std::uint32_t>(to) - static_cast<std::uint32_t>(from));
  }

  CWindow(HWND hwnd = nullptr) : m_hWnd(hwnd) {}
  CWindow& operator=(HWND hwnd) {
    m_hWnd = hwnd;
    return *this;
  }
  operator HWND() const { return m_hWnd; }

  static LPCWSTR GetWndClassName() { return nullptr; }

  void Attach(HWND hwnd) { m_hWnd = hwnd; }
  HWND Detach() {
    HWND hwnd = m_hWnd;
    m_hWnd = nullptr;
    return hwnd;
  }

  HWND Create(LPCWSTR class_name, HWND parent, _U_RECT rect = nullptr, LPCWSTR name = nullptr, DWORD style = 0,
              DWORD ex_style = 0, _U_MENUorID menu_or_id = 0U, LPVOID param = nullptr) {
    const RECT r = rect.m_lpRect ? *rect.m_lpRect : rcDefault;
    m_hWnd = ::CreateWindowExW(ex_style, class_name, name, style, r.left, r.top, extent(r.left, r.right),
                               extent(r.top, r.bottom), parent, menu_or_id.m_hMenu, nullptr, param);
    return m_hWnd;
  }
  BOOL DestroyWindow() {
    if (!::DestroyWindow(m_hWnd)) return FALSE;
    m_hWnd = nullptr;
    return TRUE;
  }

  BOOL IsWindow() const { return ::IsWindow(m_hWnd); }
  HWND GetParent() const { return ::GetParent(m_hWnd); }
  HWND GetTopLevelParent() const { return ::GetAncestor(m_hWnd, GA_ROOT); }
  HWND GetWindow(UINT relation) const { return ::GetWindow(m_hWnd, relation); }
  HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
  int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }

  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
  }
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::PostMessageW(m_hWnd, message, wParam, lParam);
  }
  LRESULT SendDlgItemMessage(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::SendDlgItemMessageW(m_hWnd, id, message, wParam, lParam);
  }

  BOOL SetWindowText(LPCWSTR text) { return ::SetWindowTextW(m_hWnd, text); }
  int GetWindowText(LPWSTR text, int max_count) const { return ::GetWindowTextW(m_hWnd, text, max_count); }
  int GetWindowTextLength() const { return ::GetWindowTextLengthW(m_hWnd); }
  BOOL SetDlgItemText(int id, LPCWSTR text) { return ::SetDlgItemTextW(m_hWnd, id, text); }
  UINT GetDlgItemText(int id, LPWSTR text, int max_count) const {
    return ::GetDlgItemTextW(m_hWnd, id, text, max_count);
  }

  LONG_PTR GetWindowLongPtr(int index) const { return ::GetWindowLongPtrW(m_hWnd, index); }
  LONG_PTR SetWindowLongPtr(int index, LONG_PTR value) { return ::SetWindowLongPtrW(m_hWnd, index, value); }
  DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_STYLE)); }
  DWORD GetExStyle() const { return static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE)); }
  // Removes then adds style bits; with flags the frame is redone through SetWindowPos. FALSE when
  // nothing changed.
  BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0) { return modify(GWL_STYLE, remove, add, flags); }
  BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0) { return modify(GWL_EXSTYLE, remove, add, flags); }

  BOOL GetClientRect(LPRECT rect) const { return ::GetClientRect(m_hWnd, rect); }
  BOOL GetWindowRect(LPRECT rect) const { return ::GetWindowRect(m_hWnd, rect); }
  BOOL ClientToScreen(LPPOINT point) const { return ::ClientToScreen(m_hWnd, point); }
  BOOL ScreenToClient(LPPOINT point) const { return ::ScreenToClient(m_hWnd, point); }
  int MapWindowPoints(HWND to, LPPOINT points, UINT count) const {
    return ::MapWindowPoints(m_hWnd, to, points, count);
  }
  BOOL MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE) {
    return ::MoveWindow(m_hWnd, x, y, width, height, repaint);
  }
  BOOL MoveWindow(LPCRECT rect, BOOL repaint = TRUE) {
    return ::MoveWindow(m_hWnd, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
  }
  BOOL SetWindowPos(HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
    return ::SetWindowPos(m_hWnd, insert_after, x, y, cx, cy, flags);
  }
  BOOL SetWindowPos(HWND insert_after, LPCRECT rect, UINT flags) {
    return ::SetWindowPos(m_hWnd, insert_after, rect->left, rect->top, rect->right - rect->left,
                          rect->bottom - rect->top, flags);
  }
  // Centres the window on a window (by default its owner, or its parent for a child) or, when
  // there is none or it is hidden or minimised, on the work area; the window is kept inside the
  // work area (a child inside its parent's client area).
  BOOL CenterWindow(HWND center = nullptr);
  BOOL ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
  BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
  BOOL BringWindowToTop() { return ::BringWindowToTop(m_hWnd); }
  HWND SetActiveWindow() { return ::SetActiveWindow(m_hWnd); }
  HWND SetFocus() { return ::SetFocus(m_hWnd); }

  BOOL Invalidate(BOOL erase = TRUE) { return ::InvalidateRect(m_hWnd, nullptr, erase); }
  BOOL InvalidateRect(LPCRECT rect, BOOL erase = TRUE) { return ::InvalidateRect(m_hWnd, rect, erase); }
  BOOL UpdateWindow() { return ::UpdateWindow(m_hWnd); }
  HDC GetDC() { return ::GetDC(m_hWnd); }
  int ReleaseDC(HDC dc) { return ::ReleaseDC(m_hWnd, dc); }
  HDC BeginPaint(LPPAINTSTRUCT paint) { return ::BeginPaint(m_hWnd, paint); }
  void EndPaint(LPPAINTSTRUCT paint) { ::EndPaint(m_hWnd, paint); }

  void SetFont(HFONT font, BOOL redraw = TRUE) {
    ::SendMessageW(m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), MAKELPARAM(redraw ? 1 : 0, 0));
  }
  HFONT GetFont() const { return reinterpret_cast<HFONT>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0)); }
  UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc = nullptr) { return ::SetTimer(m_hWnd, id, elapse, proc); }
  BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
  BOOL CheckDlgButton(int id, UINT check) { return ::CheckDlgButton(m_hWnd, id, check); }
  UINT IsDlgButtonChecked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id); }

 private:
  BOOL modify(int index, DWORD remove, DWORD add, UINT flags) {
    const DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, index));
    const DWORD changed = (style & ~remove) | add;
    if (changed == style) return FALSE;
    ::SetWindowLongPtrW(m_hWnd, index, static_cast<LONG_PTR>(changed));
    if (flags) ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
    return TRUE;
  }
};

// The styles a window class gives its windows when Create is asked for none.
template <DWORD t_dwStyle = 0, DWORD t_dwExStyle = 0>
class CWinTraits {
 public:
  static DWORD GetWndStyle(DWORD style) { return style == 0 ? t_dwStyle : style; }
  static DWORD GetWndExStyle(DWORD ex_style) { return ex_style == 0 ? t_dwExStyle : ex_style; }
};
using CControlWinTraits = CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0>;
using CFrameWinTraits = CWinTraits<WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, WS_EX_APPWINDOW | WS_EX_WINDOWEDGE>;

// The message being handled, for DefWindowProc without arguments.
struct _ATL_MSG : MSG {};

class CMessageMap {
 public:
  virtual ~CMessageMap() = default;
  virtual BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                    DWORD dwMsgMapID) = 0;
};

constexpr DWORD WINSTATE_DESTROYED = 0x00000001;

// What window and dialog objects share: the handle, the bound procedure of the pool, the message
// being handled and reflection.
template <class TBase = CWindow>
class CWindowImplRoot : public TBase, public CMessageMap {
 public:
  int m_thunk = -1;
  const _ATL_MSG* m_pCurrentMsg = nullptr;
  DWORD m_dwState = 0;

  CWindowImplRoot() = default;
  CWindowImplRoot(const CWindowImplRoot&) = delete;
  CWindowImplRoot& operator=(const CWindowImplRoot&) = delete;
  // An object that goes while its window lives leaves a procedure that only does the default.
  ~CWindowImplRoot() override { free_thunk(); }

  const _ATL_MSG* GetCurrentMessage() const { return m_pCurrentMsg; }

  // Sends a child's notification back to the child as OCM__BASE + message; bHandled FALSE when
  // the message names no child.
  LRESULT ReflectNotifications(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    HWND child = nullptr;
    switch (uMsg) {
      case WM_COMMAND:
        child = reinterpret_cast<HWND>(lParam);
        break;
      case WM_NOTIFY:
        if (lParam) child = reinterpret_cast<LPNMHDR>(lParam)->hwndFrom;
        break;
      // A menu's owner-drawn items belong to no child window.
      case WM_DRAWITEM:
        if (lParam && reinterpret_cast<LPDRAWITEMSTRUCT>(lParam)->CtlType != ODT_MENU)
          child = reinterpret_cast<LPDRAWITEMSTRUCT>(lParam)->hwndItem;
        break;
      case WM_MEASUREITEM:
        if (lParam && reinterpret_cast<LPMEASUREITEMSTRUCT>(lParam)->CtlType != ODT_MENU)
          child = ::GetDlgItem(this->m_hWnd, static_cast<int>(wParam));
        break;
      case WM_COMPAREITEM:
        if (lParam) child = reinterpret_cast<LPCOMPAREITEMSTRUCT>(lParam)->hwndItem;
        break;
      case 0x0133:  // the WM_CTLCOLOR messages of the controls: edits, list boxes, buttons,
      case 0x0134:  // scroll bars and statics
      case 0x0135:
      case 0x0137:
      case 0x0138:
        child = reinterpret_cast<HWND>(lParam);
        break;
      default:
        break;
    }
    if (!child) {
      bHandled = FALSE;
      return 1;
    }
    return ::SendMessageW(child, OCM__BASE + uMsg, wParam, lParam);
  }

  virtual void OnFinalMessage(HWND) {}

 protected:
  // The pool's slot holds the object as this root type; entries cast back through it.
  bool bind(detail::thunk_entry entry) {
    if (m_thunk < 0) m_thunk = detail::bind_thunk(entry, static_cast<void*>(this));
    return m_thunk >= 0;
  }
  static CWindowImplRoot* root_of(void* object) { return static_cast<CWindowImplRoot*>(object); }
  void free_thunk() {
    if (m_thunk >= 0) detail::release_thunk(m_thunk);
    m_thunk = -1;
  }
  WNDPROC thunk() const { return detail::thunk_procedure(m_thunk); }

  // Runs the map on a message with the current message recorded; a window destroyed during the
  // outermost message is let go (slot freed, handle cleared) before OnFinalMessage.
  template <typename Unhandled>
  LRESULT dispatch(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam, Unhandled unhandled, BOOL& handled) {
    _ATL_MSG msg;
    msg.hwnd = hwnd;
    msg.message = uMsg;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = 0;
    msg.pt = POINT{0, 0};
    const _ATL_MSG* outer = m_pCurrentMsg;
    m_pCurrentMsg = &msg;
    LRESULT result = 0;
    handled = ProcessWindowMessage(hwnd, uMsg, wParam, lParam, result, 0);
    m_pCurrentMsg = outer;
    if (!handled) result = unhandled(result);
    if ((m_dwState & WINSTATE_DESTROYED) && !outer) {
      HWND gone = this->m_hWnd;
      this->m_hWnd = nullptr;
      m_dwState &= ~WINSTATE_DESTROYED;
      free_thunk();
      OnFinalMessage(gone);
    }
    return result;
  }
};

template <class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CWindowImplBaseT : public CWindowImplRoot<TBase> {
 public:
  WNDPROC m_pfnSuperWindowProc = ::DefWindowProcW;

  static DWORD GetWndStyle(DWORD style) { return TWinTraits::GetWndStyle(style); }
  static DWORD GetWndExStyle(DWORD ex_style) { return TWinTraits::GetWndExStyle(ex_style); }

  virtual WNDPROC GetWindowProc() { return StartWindowProc; }

  LRESULT DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return ::CallWindowProcW(m_pfnSuperWindowProc, this->m_hWnd, uMsg, wParam, lParam);
  }
  // Leaves the object alone afterwards: OnFinalMessage may have deleted it.
  BOOL DestroyWindow() { return ::DestroyWindow(this->m_hWnd); }
  LRESULT DefWindowProc() {
    const _ATL_MSG* msg = this->m_pCurrentMsg;
    return msg ? DefWindowProc(msg->message, msg->wParam, msg->lParam) : 0;
  }

  // Installs a procedure of the pool as the window's, keeping the one it replaces for the
  // default handling. FALSE for an object that already has a window, a handle that is no window,
  // when every procedure of the pool is bound, or when the procedure cannot be replaced.
  BOOL SubclassWindow(HWND hwnd) {
    if (this->m_hWnd || !::IsWindow(hwnd)) return FALSE;
    if (!this->bind(&entry)) return FALSE;
    this->m_hWnd = hwnd;
    auto previous = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(this->thunk())));
    if (!previous) {
      this->m_hWnd = nullptr;
      this->free_thunk();
      return FALSE;
    }
    m_pfnSuperWindowProc = previous;
    return TRUE;
  }
  // Puts the previous procedure back; only while this object's is the window's procedure (null
  // otherwise: a later subclassing sits on top), unless forced. Answers the window.
  HWND UnsubclassWindow(BOOL force = FALSE) {
    if (!this->m_hWnd || this->m_thunk < 0) return nullptr;
    const auto active = reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(this->m_hWnd, GWLP_WNDPROC));
    if (!force && active != this->thunk()) return nullptr;
    if (!::SetWindowLongPtrW(this->m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuperWindowProc)))
      return nullptr;
    m_pfnSuperWindowProc = ::DefWindowProcW;
    this->free_thunk();
    return this->Detach();
  }

  // The procedure of the class: the window's first message finds its object in the creation
  // record, binds the window to the object's procedure and goes on through it.
  static LRESULT StartWindowProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<CWindowImplBaseT*>(detail::take_creation_record(false));
    if (!self) return ::DefWindowProcW(hwnd, uMsg, wParam, lParam);
    self->m_hWnd = hwnd;
    WNDPROC proc = self->thunk();
    ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
    return proc(hwnd, uMsg, wParam, lParam);
  }

 protected:
  HWND Create(HWND parent, _U_RECT rect, LPCWSTR name, DWORD style, DWORD ex_style, _U_MENUorID menu_or_id,
              ATOM atom, LPVOID param, HINSTANCE module) {
    if (!atom || this->m_hWnd) return nullptr;
    if (!this->bind(&entry)) {
      ::SetLastError(ERROR_OUTOFMEMORY);
      return nullptr;
    }
    const RECT r = rect.m_lpRect ? *rect.m_lpRect : CWindow::rcDefault;
    detail::push_creation_record(static_cast<CWindowImplBaseT*>(this), false);
    HWND hwnd = ::CreateWindowExW(ex_style, reinterpret_cast<LPCWSTR>(static_cast<UINT_PTR>(atom)), name, style, r.left,
                                  r.top, CWindow::extent(r.left, r.right), CWindow::extent(r.top, r.bottom), parent,
                                  menu_or_id.m_hMenu, module, param);
    detail::drop_creation_record(static_cast<CWindowImplBaseT*>(this));
    if (!hwnd && !this->m_hWnd) this->free_thunk();
    return hwnd;
  }

 private:
  // Messages the maps leave reach the window's previous procedure; at WM_NCDESTROY that procedure
  // is put back (when nothing sits on top) and the object is let go.
  static LRESULT entry(void* object, HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<CWindowImplBaseT*>(CWindowImplRoot<TBase>::root_of(object));
    BOOL handled = FALSE;
    return self->dispatch(hwnd, uMsg, wParam, lParam, [&](LRESULT) -> LRESULT {
      if (uMsg != WM_NCDESTROY) return self->DefWindowProc(uMsg, wParam, lParam);
      const LONG_PTR ours = ::GetWindowLongPtrW(hwnd, GWLP_WNDPROC);
      const LRESULT result = self->DefWindowProc(uMsg, wParam, lParam);
      if (self->m_pfnSuperWindowProc != ::DefWindowProcW && ::GetWindowLongPtrW(hwnd, GWLP_WNDPROC) == ours)
        ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(self->m_pfnSuperWindowProc));
      self->m_dwState |= WINSTATE_DESTROYED;
      return result;
    }, handled);
  }
};

using CWindowImplBase = CWindowImplBaseT<CWindow>;

// A window class of the program: its name (null: made from the class info's address), the
// system class it superclasses (null: none) and the class's cursor.
struct CWndClassInfo {
  WNDCLASSEXW m_wc;
  LPCWSTR m_lpszOrigName;
  WNDPROC pWndProc;
  LPCWSTR m_lpszCursorID;
  BOOL m_bSystemCursor;
  ATOM m_atom;
  WCHAR m_szAutoName[48];

  // Registers the class once, in the module given, with the start procedure as the class's
  // procedure; answers its atom (0 on failure) and the procedure the windows' default handling
  // calls (the superclassed class's, else DefWindowProcW).
  ATOM Register(WNDPROC* super_proc, HINSTANCE module, WNDPROC start);
};

#define DECLARE_WND_CLASS(WndClassName)                                                                      \
  static ::ATL::CWndClassInfo& GetWndClassInfo() {                                                          \
    static ::ATL::CWndClassInfo wc = {{sizeof(WNDCLASSEXW), CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS,          \
                                       nullptr, 0, 0, nullptr, nullptr, nullptr,                   \
                                       reinterpret_cast<HBRUSH>(static_cast<UINT_PTR>(COLOR_WINDOW + 1)),   \
                                       nullptr, WndClassName, nullptr},                                    \
                                      nullptr, nullptr, IDC_ARROW, TRUE, 0, L""};                           \
    return wc;                                                                                             \
  }

#define DECLARE_WND_SUPERCLASS(WndClassName, OrigWndClassName)                                               \
  static ::ATL::CWndClassInfo& GetWndClassInfo() {                                                          \
    static ::ATL::CWndClassInfo wc = {{sizeof(WNDCLASSEXW), 0, nullptr, 0, 0, nullptr, nullptr,            \
                                       nullptr, nullptr, nullptr, WndClassName, nullptr},                  \
                                      OrigWndClassName, nullptr, nullptr, TRUE, 0, L""};                   \
    return wc;                                                                                             \
  }

template <class T, class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CWindowImpl : public CWindowImplBaseT<TBase, TWinTraits> {
 public:
  DECLARE_WND_CLASS(nullptr)

  static LPCWSTR GetWndCaption() { return nullptr; }

  // Creates the window of T's class (registered on first use, superclassing TBase's class when it
  // names one); the object gets every message from the first on. Null when the class cannot be
  // registered, no procedure of the pool is free, or the window is not made.
  HWND Create(HWND parent, _U_RECT rect = nullptr, LPCWSTR name = nullptr, DWORD style = 0, DWORD ex_style = 0,
              _U_MENUorID menu_or_id = 0U, LPVOID param = nullptr) {
    CWndClassInfo& info = T::GetWndClassInfo();
    if (!info.m_lpszOrigName) info.m_lpszOrigName = TBase::GetWndClassName();
    const HINSTANCE module = detail::module_of(reinterpret_cast<const void*>(&anchor));
    const ATOM atom = info.Register(&this->m_pfnSuperWindowProc, module, T::StartWindowProc);
    style = T::GetWndStyle(style);
    ex_style = T::GetWndExStyle(ex_style);
    if (!name) name = T::GetWndCaption();
    return CWindowImplBaseT<TBase, TWinTraits>::Create(parent, rect, name, style, ex_style, menu_or_id, atom, param,
                                                       module);
  }

 private:
  static void anchor() {}
};

// What modal and modeless dialog objects share: the dialog procedure of the pool and EndDialog.
template <class TBase = CWindow>
class CDialogImplBaseT : public CWindowImplRoot<TBase> {
 public:
  virtual DLGPROC GetDialogProc() { return StartDialogProc; }

  BOOL EndDialog(INT_PTR result) { return ::EndDialog(this->m_hWnd, result); }

  // The dialog procedure of a dialog being made: the first message finds its object in the
  // creation record, which takes the dialog's procedure slot from then on.
  static INT_PTR StartDialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<CDialogImplBaseT*>(detail::take_creation_record(true));
    if (!self) return FALSE;
    self->m_hWnd = hwnd;
    WNDPROC proc = self->thunk();
    ::SetWindowLongPtrW(hwnd, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
    return proc(hwnd, uMsg, wParam, lParam);
  }

 protected:
  // The entry the dialog's procedure of the pool calls.
  virtual detail::thunk_entry dialog_thunk_entry() { return &dialog_entry; }

  // Binds a procedure of the pool and leaves the creation record for the dialog's first message.
  bool prepare() {
    if (this->m_hWnd || !this->bind(dialog_thunk_entry())) return false;
    detail::push_creation_record(static_cast<CDialogImplBaseT*>(this), true);
    return true;
  }
  void finish(bool made) {
    detail::drop_creation_record(static_cast<CDialogImplBaseT*>(this));
    if (!made && !this->m_hWnd) this->free_thunk();
  }

  // A handled message answers TRUE with its result in DWLP_MSGRESULT, except the messages whose
  // result is the dialog procedure's own answer.
  static LRESULT dialog_entry(void* object, HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<CDialogImplBaseT*>(CWindowImplRoot<TBase>::root_of(object));
    BOOL handled = FALSE;
    bool direct = false;
    LRESULT result = self->dispatch(hwnd, uMsg, wParam, lParam, [&](LRESULT) -> LRESULT {
      if (uMsg == WM_NCDESTROY) self->m_dwState |= WINSTATE_DESTROYED;
      return FALSE;
    }, handled);
    if (!handled) return FALSE;
    switch (uMsg) {
      case WM_INITDIALOG:
      case 0x0039:  // WM_COMPAREITEM
      case 0x002E:  // WM_VKEYTOITEM
      case 0x002F:  // WM_CHARTOITEM
      case 0x0037:  // WM_QUERYDRAGICON
      case 0x0133:  // the WM_CTLCOLOR messages
      case 0x0134:
      case 0x0135:
      case 0x0136:
      case 0x0137:
      case 0x0138:
        direct = true;
        break;
      default:
        break;
    }
    if (direct) return result;
    if (::IsWindow(hwnd)) ::SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
    return TRUE;
  }
};

// A dialog from template T::IDD of the module that holds T's code.
template <class T, class TBase = CWindow>
class CDialogImpl : public CDialogImplBaseT<TBase> {
 public:
  // Runs the dialog modally: EndDialog's value, -1 when it cannot be made (a missing template).
  INT_PTR DoModal(HWND parent = ::GetActiveWindow(), LPARAM init_param = 0) {
    if (!this->prepare()) return -1;
    const INT_PTR result = ::DialogBoxParamW(module(), MAKEINTRESOURCEW(static_cast<WORD>(T::IDD)), parent,
                                             T::StartDialogProc, init_param);
    this->finish(result != -1);
    return result;
  }
  // A modeless dialog; null when it cannot be made.
  HWND Create(HWND parent, LPARAM init_param = 0) {
    if (!this->prepare()) return nullptr;
    HWND hwnd = ::CreateDialogParamW(module(), MAKEINTRESOURCEW(static_cast<WORD>(T::IDD)), parent,
                                     T::StartDialogProc, init_param);
    this->finish(hwnd != nullptr);
    return hwnd;
  }
  // Leaves the object alone afterwards: OnFinalMessage may have deleted it.
  BOOL DestroyWindow() { return ::DestroyWindow(this->m_hWnd); }

 private:
  static void anchor() {}
  static HINSTANCE module() { return detail::module_of(reinterpret_cast<const void*>(&anchor)); }
};

// The dialog that may host controls of its template's kind. None are built here, so making them
// succeeds: its dialog procedure calls CreateActiveXControls at WM_INITDIALOG, before the maps,
// and a failure ends the dialog with -1. Its own map (reached by a derived map's CHAIN_MSG_MAP)
// applies the template's DLGINIT data at WM_INITDIALOG and lets the message go on.
template <class T, class TBase = CWindow>
class CAxDialogImpl : public CDialogImpl<T, TBase> {
 public:
  virtual HRESULT CreateActiveXControls(UINT) { return S_OK; }

  // Sends the controls the strings of the module's RT_DLGINIT resource of that id (combo and
  // list boxes' additions); TRUE also when there is none, FALSE for malformed data or a string a
  // control refused.
  BOOL ExecuteDlgInit(int id) {
    return detail::execute_dialog_init(this->m_hWnd, detail::module_of(reinterpret_cast<const void*>(&anchor)),
                                       static_cast<WORD>(id))
               ? TRUE
               : FALSE;
  }

  BOOL ProcessWindowMessage(HWND, UINT uMsg, WPARAM, LPARAM, LRESULT&, DWORD = 0) override {
    if (uMsg == WM_INITDIALOG) ExecuteDlgInit(T::IDD);
    return FALSE;
  }

 protected:
  detail::thunk_entry dialog_thunk_entry() override { return &ax_entry; }

 private:
  static void anchor() {}
  static LRESULT ax_entry(void* object, HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_INITDIALOG) {
      auto* self = static_cast<CAxDialogImpl*>(CWindowImplRoot<TBase>::root_of(object));
      if (FAILED(self->CreateActiveXControls(static_cast<UINT>(T::IDD)))) {
        ::EndDialog(hwnd, -1);
        return FALSE;
      }
    }
    return CDialogImplBaseT<TBase>::dialog_entry(object, hwnd, uMsg, wParam, lParam);
  }
};

// ---- message maps

#define BEGIN_MSG_MAP(theClass)                                                                   \
 public:                                                                                          \
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult, \
                            DWORD dwMsgMapID = 0) {                                               \
    BOOL bHandled = TRUE;                                                                         \
    (void)hWnd;                                                                                   \
    (void)uMsg;                                                                                   \
    (void)wParam;                                                                                 \
    (void)lParam;                                                                                 \
    (void)lResult;                                                                                \
    (void)bHandled;                                                                               \
    switch (dwMsgMapID) {                                                                         \
      case 0:

#define MESSAGE_HANDLER(msg, func)                      \
  if (uMsg == (msg)) {                                  \
    bHandled = TRUE;                                    \
    lResult = func(uMsg, wParam, lParam, bHandled);     \
    if (bHandled) return TRUE;                          \
  }

#define COMMAND_ID_HANDLER(id, func)                                                              \
  if (uMsg == WM_COMMAND && (id) == LOWORD(wParam)) {                                             \
    bHandled = TRUE;                                                                              \
    lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);     \
    if (bHandled) return TRUE;                                                                    \
  }

#define NOTIFY_CODE_HANDLER(cd, func)                                                            \
  if (uMsg == WM_NOTIFY && lParam && (cd) == reinterpret_cast<LPNMHDR>(lParam)->code) {          \
    bHandled = TRUE;                                                                             \
    lResult = func(static_cast<int>(wParam), reinterpret_cast<LPNMHDR>(lParam), bHandled);       \
    if (bHandled) return TRUE;                                                                   \
  }

#define COMMAND_HANDLER(id, code, func)                                                           \
  if (uMsg == WM_COMMAND && (id) == LOWORD(wParam) && (code) == HIWORD(wParam)) {                 \
    bHandled = TRUE;                                                                              \
    lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);     \
    if (bHandled) return TRUE;                                                                    \
  }

#define NOTIFY_HANDLER(id, cd, func)                                                             \
  if (uMsg == WM_NOTIFY && lParam && (id) == reinterpret_cast<LPNMHDR>(lParam)->idFrom &&       \
      (cd) == reinterpret_cast<LPNMHDR>(lParam)->code) {                                         \
    bHandled = TRUE;                                                                             \
    lResult = func(static_cast<int>(wParam), reinterpret_cast<LPNMHDR>(lParam), bHandled);       \
    if (bHandled) return TRUE;                                                                   \
  }

#define CHAIN_MSG_MAP(theChainClass)                                                      \
  {                                                                                       \
    if (theChainClass::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult)) return TRUE; \
  }

#define REFLECT_NOTIFICATIONS()                                         \
  {                                                                     \
    bHandled = TRUE;                                                    \
    lResult = this->ReflectNotifications(uMsg, wParam, lParam, bHandled); \
    if (bHandled) return TRUE;                                          \
  }

#define END_MSG_MAP() \
  break;              \
  default:            \
    break;            \
    }                 \
    return FALSE;     \
    }

}  // namespace ATL
