// The window templates' parts that need no type: window classes registered per module, centring,
// DLGINIT data and the module that holds a template's code.
#include "platform/atl/atlwin.h"

#include <cwchar>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/core/text.h"
#include "platform/kernel/module_registry.h"

namespace ATL {

namespace detail {

HINSTANCE module_of(const void* address) { return win::detail::module_holding(address); }

namespace {

// The message numbers the resource compiler writes for string additions (the 16-bit system's).
constexpr WORD k_list_box_add_string = 0x0401;
constexpr WORD k_combo_box_add_string = 0x0403;

// Bytes are joined low byte first, so a record may start at an odd offset: 03 04 reads as 0x0403.
WORD read_word(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
DWORD read_dword(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
         (static_cast<DWORD>(p[3]) << 24);
}

}  // namespace

// Each record is a two-byte control id, a two-byte message, a four-byte length and then that many
// bytes. A refused string only clears ok, so later controls still get theirs, while a malformed
// record stops the walk at once and leaves the strings already sent in place.
bool execute_dialog_init(HWND dialog, HINSTANCE module, WORD id) {
  HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(id), RT_DLGINIT);
  if (!found) return true;
  const auto* data = static_cast<const BYTE*>(::LockResource(::LoadResource(module, found)));
  const std::size_t size = ::SizeofResource(module, found);
  if (!data) return size == 0;
  bool ok = true;
  std::size_t at = 0;
  // Data that ends without the zero id is accepted too: the loop stops when fewer than two bytes
  // are left.
  while (at + 2 <= size) {
    const WORD control = read_word(data + at);
    if (control == 0) return ok;
    if (size - at < 8) return false;
    const WORD message = read_word(data + at + 2);
    const DWORD length = read_dword(data + at + 4);
    at += 8;
    // Comparing with what remains, rather than adding length to at, cannot wrap: with size 20 and
    // at 8, a length of 12 passes and 13 fails.
    if (length > size - at) return false;
    const UINT sent = message == k_combo_box_add_string ? CB_ADDSTRING : message == k_list_box_add_string ? LB_ADDSTRING : 0;
    if (sent) {
      // The string ends at its zero byte or at the record's end.
      std::string_view bytes(reinterpret_cast<const char*>(data + at), length);
      bytes = bytes.substr(0, bytes.find('\0'));
      const std::wstring text = win::utf8_to_wide(bytes);
      // Both kinds of box report errors as negative values, so one test covers them.
      if (::SendDlgItemMessageW(dialog, control, sent, 0, reinterpret_cast<LPARAM>(text.c_str())) < 0) ok = false;
    }
    at += length;
  }
  return ok;
}

}  // namespace detail

// The one lock serves every class info, and a nonzero m_atom marks the work as done. A failure
// leaves it 0, so the next call tries again, and *super_proc is then not written.
ATOM CWndClassInfo::Register(WNDPROC* super_proc, HINSTANCE module, WNDPROC start) {
  static std::mutex lock;
  std::lock_guard guard(lock);
  if (!m_atom) {
    WNDCLASSEXW wc = m_wc;
    if (m_lpszOrigName) {
      // A superclass takes the system class's description and keeps its procedure for the
      // windows' default handling.
      WNDCLASSEXW original{};
      original.cbSize = sizeof original;
      if (!::GetClassInfoExW(nullptr, m_lpszOrigName, &original) && !::GetClassInfoExW(module, m_lpszOrigName, &original))
        return 0;
      pWndProc = original.lpfnWndProc;
      wc = original;
      wc.style &= ~CS_GLOBALCLASS;
      // The copy above brought in the system class's name, so the class's own name goes back; null
      // falls through to the generated one.
      wc.lpszClassName = m_wc.lpszClassName;
    } else {
      pWndProc = ::DefWindowProcW;
      if (m_lpszCursorID) wc.hCursor = ::LoadCursorW(m_bSystemCursor ? nullptr : module, m_lpszCursorID);
    }
    wc.cbSize = sizeof wc;
    wc.hInstance = module;
    wc.lpfnWndProc = start;
    if (!wc.lpszClassName) {
      // The info's address keeps generated names distinct, and the buffer lives in the info
      // because m_wc keeps pointing to it.
      std::swprintf(m_szAutoName, sizeof m_szAutoName / sizeof m_szAutoName[0], L"QuillmereWindow:%p", static_cast<void*>(this));
      wc.lpszClassName = m_szAutoName;
    }
    m_atom = ::RegisterClassExW(&wc);
    if (!m_atom) return 0;
    m_wc = wc;
  }
  *super_proc = pWndProc ? pWndProc : ::DefWindowProcW;
  return m_atom;
}

BOOL CWindow::CenterWindow(HWND center) {
  const DWORD style = GetStyle();
  if (!center) center = (style & WS_CHILD) ? ::GetParent(m_hWnd) : ::GetWindow(m_hWnd, GW_OWNER);
  RECT window{};
  if (!::GetWindowRect(m_hWnd, &window)) return FALSE;
  RECT area{}, target{};
  if (!(style & WS_CHILD)) {
    if (center) {
      const auto center_style = static_cast<DWORD>(::GetWindowLongPtrW(center, GWL_STYLE));
      if (!(center_style & WS_VISIBLE) || (center_style & WS_MINIMIZE)) center = nullptr;
    }
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    if (center) {
      ::GetWindowRect(center, &target);
    } else {
      target = area;
    }
  } else {
    // A child is positioned in its parent's client coordinates, so both rectangles are brought
    // into them.
    HWND parent = ::GetParent(m_hWnd);
    ::GetClientRect(parent, &area);
    ::GetClientRect(center, &target);
    ::MapWindowPoints(center, parent, reinterpret_cast<LPPOINT>(&target), 2);
  }
  const LONG width = window.right - window.left;
  const LONG height = window.bottom - window.top;
  LONG x = (target.left + target.right) / 2 - width / 2;
  LONG y = (target.top + target.bottom) / 2 - height / 2;
  // The left and top edges are tested last, so they win when the window is too big: width 1000 in
  // an area 0 to 800 gives x -200, then 0.
  if (x + width > area.right) x = area.right - width;
  if (x < area.left) x = area.left;
  if (y + height > area.bottom) y = area.bottom - height;
  if (y < area.top) y = area.top;
  return ::SetWindowPos(m_hWnd, nullptr, x, y, -1, -1, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace ATL
