// The named mutex over CreateMutexW/OpenMutexW and WaitForSingleObject.
#include "utils/interprocess/named_mutex.h"

#include "platform/windows.h"
#include "utils/exceptions.h"

namespace utils::interprocess {

named_mutex::named_mutex(const std::wstring& name, named_mutex_mode mode) {
  if (mode == create_or_open || mode == create_only) {
    m_win_mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
    DWORD error = ::GetLastError();
    if (mode == create_only && error == ERROR_ALREADY_EXISTS) {
      // The session holder relies on this to refuse a second holder.
      if (m_win_mutex) ::CloseHandle(m_win_mutex);
      m_win_mutex = nullptr;
      throw_windows_error(ERROR_ALREADY_EXISTS, "::CreateMutexW(NULL, FALSE, name)");
    }
    if (!m_win_mutex && error == ERROR_ACCESS_DENIED) m_win_mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
  } else {
    m_win_mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
  }
  if (!m_win_mutex) throw_windows_error(::GetLastError(), "::CreateMutexW(NULL, FALSE, name)");
}

named_mutex::~named_mutex() {
  if (m_win_mutex) {
    if (m_owned) {
      m_owned = false;
      ::ReleaseMutex(m_win_mutex);
    }
    ::CloseHandle(m_win_mutex);
  }
}

void named_mutex::lock() {
  DWORD result = ::WaitForSingleObject(m_win_mutex, INFINITE);
  if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED)
    throw_windows_error(::GetLastError(), "::WaitForSingleObject(m_win_mutex, INFINITE)");
  m_owned = true;
}

bool named_mutex::try_lock() {
  DWORD result = ::WaitForSingleObject(m_win_mutex, 1);
  if (result == WAIT_TIMEOUT) return false;
  if (result == WAIT_FAILED) throw_windows_error(::GetLastError(), "::WaitForSingleObject(m_win_mutex, 1)");
  m_owned = true;
  return true;
}

void named_mutex::unlock() {
  // Cleared while still held: once released, another thread of this process may take the mutex
  // and set the flag, which a later clearing would wipe out.
  m_owned = false;
  ::ReleaseMutex(m_win_mutex);
}

}  // namespace utils::interprocess
