// The named shared memory block over CreateFileMappingW/OpenFileMappingW and MapViewOfFile.
#include "utils/interprocess/named_shared_memory.h"

#include "platform/windows.h"
#include "utils/exceptions.h"

namespace utils::interprocess {

// Owns a mapping handle and one view of it, made together in the constructor and given up view
// first. Release and close clear each member before the system call that frees it, so a repeated
// call finds null and frees nothing twice. Failed system calls reach the caller as Windows errors,
// except in the destructor, which swallows them.
named_shared_memory::named_shared_memory(const std::wstring& name, unsigned size, bool open, bool read_only)
    : m_open(open), m_read_only(read_only) {
  if (open) {
    m_mapping = ::OpenFileMappingW(read_only ? FILE_MAP_READ : FILE_MAP_WRITE, FALSE, name.c_str());
  } else {
    m_mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, read_only ? PAGE_READONLY : PAGE_READWRITE, 0,
                                     size, name.c_str());
  }
  if (!m_mapping) throw_windows_error(::GetLastError(), "CreateFileMapping or OpenFileMapping");
  m_view = ::MapViewOfFile(m_mapping, read_only ? FILE_MAP_READ : FILE_MAP_WRITE, 0, 0, size);
  if (!m_view) {
    // Saved first, because CloseHandle may change the last error. The destructor does not run when
    // the constructor throws, so the handle has to be closed here.
    DWORD error = ::GetLastError();
    ::CloseHandle(m_mapping);
    m_mapping = nullptr;
    throw_windows_error(error, "MapViewOfFile.");
  }
}

named_shared_memory::~named_shared_memory() {
  try {
    close();
  } catch (...) {
    // A destructor has no one to tell.
  }
}

void named_shared_memory::release_buffer() {
  if (!m_view) return;
  void* view = m_view;
  m_view = nullptr;
  if (!::UnmapViewOfFile(view)) throw_windows_error(::GetLastError(), "UnmapViewOfFile.");
}

void named_shared_memory::close() {
  release_buffer();
  if (!m_mapping) return;
  HANDLE mapping = m_mapping;
  m_mapping = nullptr;
  if (!::CloseHandle(mapping)) throw_windows_error(::GetLastError(), "CloseHandle.");
}

}  // namespace utils::interprocess
