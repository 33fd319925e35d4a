// Single-instance dialogs across processes: the search, the marks, the showing's kernel objects and
// the waiting requester.
#include "utils/ui/global_dialog.h"

#include <cstdint>
#include <exception>
#include <vector>

#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "platform/core/random.h"
#include "utils/exceptions.h"
#include "utils/text_conversion.h"

namespace Common::UI {

namespace {

constexpr char k_create_mutex_message[] = "::CreateMutexW(NULL, FALSE, name)";

// The failure's text in a box without owner, captioned with the display name (nothing in a
// service process).
void ShowGlobalDialogFailure(const std::exception& failure) {
  const std::wstring text = utils::utf8_to_wstring(failure.what());
  ::ShowShellMessageBox(nullptr, text.c_str(), GetNamespaceDisplayName().c_str(), MB_OK);
}

// The showing's handles, closed in the hand-over order: the block first, then the mutex, released
// when held, so the value is in place before any waiter can take the mutex.
struct showing_objects {
  HANDLE mutex = nullptr;
  bool locked = false;
  HANDLE block = nullptr;
  void* view = nullptr;

  void close() {
    if (view) ::UnmapViewOfFile(view);
    if (block) ::CloseHandle(block);
    if (locked) ::ReleaseMutex(mutex);
    if (mutex) ::CloseHandle(mutex);
    view = nullptr;
    block = nullptr;
    locked = false;
    mutex = nullptr;
  }
  ~showing_objects() { close(); }
};

// Maps the 8 bytes of the block; a block smaller than that is refused by the mapping itself.
void* MapResultBlock(HANDLE block, DWORD access) {
  void* view = ::MapViewOfFile(block, access, 0, 0, sizeof(std::int64_t));
  if (!view) utils::throw_windows_error(::GetLastError(), "::MapViewOfFile(name, 8)");
  return view;
}

}  // namespace

std::wstring MakeGlobalDialogObjectName(int id, const wchar_t* prefix) {
  wchar_t digits[20 + 1] = {};
  std::swprintf(digits, 21, L"%x", static_cast<unsigned int>(static_cast<std::uint32_t>(id)));
  return std::wstring(prefix ? prefix : L"") + digits;
}

namespace {

// Whether the window still carries the marks of the showing with this id: a dialog takes them
// away as it is destroyed, before its showing closes the kernel objects.
bool StillMarked(HWND found, int id) {
  return ::IsWindow(found) && ::GetPropW(found, k_global_dialog_marker_prop) &&
         static_cast<int>(reinterpret_cast<INT_PTR>(::GetPropW(found, k_global_dialog_id_prop))) == id;
}

// WaitForGlobalDialogResult's work; `closed` tells a dialog that went before its objects could be
// opened, which is no failure and shows nothing.
INT_PTR WaitForFoundDialog(HWND found, HWND owner, bool& closed) {
  closed = false;
  INT_PTR result = -1;
  HANDLE mutex = nullptr;
  HANDLE block = nullptr;
  const void* view = nullptr;
  bool held = false;
  bool disabled = false;
  try {
    if (!::GetPropW(found, k_global_dialog_marker_prop)) {
      closed = true;
      return -1;
    }
    const int id = static_cast<int>(reinterpret_cast<INT_PTR>(::GetPropW(found, k_global_dialog_id_prop)));
    const std::wstring mutex_name = MakeGlobalDialogObjectName(id, k_global_dialog_mutex_prefix);
    mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, mutex_name.c_str());
    if (!mutex) {
      const DWORD error = ::GetLastError();
      if (!StillMarked(found, id)) {
        closed = true;
        return -1;
      }
      utils::throw_windows_error(error, k_create_mutex_message);
    }
    const std::wstring block_name = MakeGlobalDialogObjectName(id, k_global_dialog_block_prefix);
    block = ::OpenFileMappingW(FILE_MAP_READ, FALSE, block_name.c_str());
    if (!block) {
      const DWORD error = ::GetLastError();
      if (!StillMarked(found, id)) {
        ::CloseHandle(mutex);
        closed = true;
        return -1;
      }
      utils::throw_windows_error(error, "::OpenFileMappingW(FILE_MAP_READ, FALSE, name)");
    }
    view = MapResultBlock(block, FILE_MAP_READ);

    if (owner) {
      ::EnableWindow(owner, FALSE);
      disabled = true;
    }
    bool quit = false;
    DWORD wait = WAIT_TIMEOUT;
    for (;;) {
      wait = ::WaitForSingleObject(mutex, 1);
      if (wait != WAIT_TIMEOUT || quit) break;
      MSG msg;
      while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
          // The caller's own loop must see the quit too.
          ::PostQuitMessage(0);
          quit = true;
          break;
        }
        if (!::IsDialogMessageW(found, &msg)) {
          ::TranslateMessage(&msg);
          ::DispatchMessageW(&msg);
        }
      }
    }
    if (wait == WAIT_FAILED) utils::throw_windows_error(::GetLastError(), "::WaitForSingleObject(m_win_mutex, 1)");
    // Signalled, or abandoned by a showing process that ended: either way the mutex is ours now.
    held = wait != WAIT_TIMEOUT;
    if (disabled) {
      ::EnableWindow(owner, TRUE);
      disabled = false;
    }
    if (!quit) result = static_cast<INT_PTR>(*static_cast<const std::int64_t*>(view));
  } catch (const std::exception& failure) {
    if (disabled) ::EnableWindow(owner, TRUE);
    disabled = false;
    ShowGlobalDialogFailure(failure);
    result = -1;
  }
  if (disabled) ::EnableWindow(owner, TRUE);
  if (view) ::UnmapViewOfFile(view);
  if (block) ::CloseHandle(block);
  if (held) ::ReleaseMutex(mutex);
  if (mutex) ::CloseHandle(mutex);
  return result;
}

}  // namespace

HWND FindGlobalDialogWindow(const std::wstring& key) {
  // One character more than the key, so a longer text is told from it.
  std::vector<wchar_t> text(key.size() + 2, L'\0');
  for (HWND window = ::GetWindow(::GetDesktopWindow(), GW_CHILD); window; window = ::GetWindow(window, GW_HWNDNEXT)) {
    HWND marker = static_cast<HWND>(::GetPropW(window, k_global_dialog_marker_prop));
    if (!marker) continue;
    // The marker's stored text, read without its thread: a dialog whose thread is busy or hung,
    // of whatever key, holds up no look-up.
    const int length = ::InternalGetWindowText(marker, text.data(), static_cast<int>(text.size()));
    if (length < 0 || static_cast<std::size_t>(length) != key.size()) continue;
    if (key.compare(0, key.size(), text.data(), key.size()) == 0) return window;
  }
  return nullptr;
}

INT_PTR WaitForGlobalDialogResult(HWND found, HWND owner) {
  bool closed = false;
  return WaitForFoundDialog(found, owner, closed);
}

std::optional<INT_PTR> JoinOpenGlobalDialog(const std::wstring& key, HWND owner) {
  // Each round finds a dialog that closed as it was found; a bounded number of them before this
  // request shows its own.
  for (int round = 0; round < 16; ++round) {
    HWND found = FindGlobalDialogWindow(key);
    if (!found) return std::nullopt;
    DWORD_PTR answer = 0;
    if (!::SendMessageTimeoutW(found, WM_UI_BRING_TO_FRONT, 1, 0, SMTO_NORMAL, k_global_dialog_answer_ms, &answer) &&
        ::GetLastError() == ERROR_TIMEOUT && ::GetPropW(found, k_global_dialog_marker_prop)) {
      // Still the open one, and its thread has not answered within the bound: say so rather than
      // wait on for a dialog that may never answer, and open no second copy.
      ShowGlobalDialogFailure(utils::system_error_exception(ERROR_TIMEOUT));
      return -1;
    }
    bool closed = false;
    const INT_PTR result = WaitForFoundDialog(found, owner, closed);
    if (!closed) return result;
  }
  return std::nullopt;
}

namespace detail {

INT_PTR ShowGlobalDialog(int& id, const std::function<INT_PTR()>& show) {
  showing_objects objects;
  try {
    unsigned int random = 0;
    (void)::rand_s(&random);
    id = static_cast<int>(random);
    const std::wstring mutex_name = MakeGlobalDialogObjectName(id, k_global_dialog_mutex_prefix);
    objects.mutex = ::CreateMutexW(nullptr, FALSE, mutex_name.c_str());
    if (!objects.mutex) {
      DWORD error = ::GetLastError();
      if (error == ERROR_ACCESS_DENIED) {
        objects.mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, mutex_name.c_str());
        error = ::GetLastError();
      }
      if (!objects.mutex) utils::throw_windows_error(error, k_create_mutex_message);
    }
    const DWORD wait = ::WaitForSingleObject(objects.mutex, INFINITE);
    if (wait == WAIT_FAILED) utils::throw_windows_error(::GetLastError(), "::WaitForSingleObject(m_win_mutex, INFINITE)");
    objects.locked = true;

    const std::wstring block_name = MakeGlobalDialogObjectName(id, k_global_dialog_block_prefix);
    objects.block = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(std::int64_t),
                                         block_name.c_str());
    if (!objects.block) utils::throw_windows_error(::GetLastError(), "::CreateFileMappingW(name, 8)");
    objects.view = MapResultBlock(objects.block, FILE_MAP_WRITE);

    const INT_PTR result = show();
    *static_cast<std::int64_t*>(objects.view) = static_cast<std::int64_t>(result);
    objects.close();
    return result;
  } catch (const std::exception& failure) {
    // The mutex goes back before the box, so waiters are not held up by it.
    objects.close();
    ShowGlobalDialogFailure(failure);
    return -1;
  }
}

void MarkGlobalDialog(HWND dialog, CGlobalDialogMarker& marker, const std::wstring& key, int id) {
  if (!marker.m_hWnd) {
    RECT place{0, 0, 1, 1};
    marker.Create(dialog, place, key.c_str(), WS_CHILD, 0, 0U);
  }
  ::SetPropW(dialog, k_global_dialog_marker_prop, marker.m_hWnd);
  ::SetPropW(dialog, k_global_dialog_id_prop, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(id)));
}

void UnmarkGlobalDialog(HWND dialog, CGlobalDialogMarker& marker) {
  ::RemovePropW(dialog, k_global_dialog_marker_prop);
  ::RemovePropW(dialog, k_global_dialog_id_prop);
  if (marker.m_hWnd && ::IsWindow(marker.m_hWnd)) marker.DestroyWindow();
  marker.m_hWnd = nullptr;
}

}  // namespace detail

}  // namespace Common::UI
