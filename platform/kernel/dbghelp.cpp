// The layer's dump writer: process, exception, modules and threads in a small binary record.
#include "platform/kernel/dbghelp.h"

#include <string>
#include <vector>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/core/text.h"
#include "platform/files/file_handle.h"
#include "platform/kernel/process.h"
#include "platform/kernel/toolhelp.h"

namespace {

// Gathers the whole dump in memory, so MiniDumpWriteDump touches the file only once, after both
// snapshots have succeeded. Fields carry no tags or padding: a reader finds them by order and
// width alone, so moving or resizing one call changes the format.
class writer {
 public:
  // Shifting fixes the byte order whatever the host's: 0x01020304 is stored as 04 03 02 01.
  void u32(DWORD value) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<BYTE>(value >> (8 * i)));
  }
  void u64(DWORD64 value) {
    u32(static_cast<DWORD>(value));
    u32(static_cast<DWORD>(value >> 32));
  }
  void raw(const char* text, std::size_t n) { bytes_.insert(bytes_.end(), text, text + n); }
  // The prefix counts 16-bit units, not bytes or characters: a character that needs a surrogate
  // pair counts as 2 and takes four bytes.
  void utf16(const std::wstring& text) {
    std::u16string units = win::wide_to_utf16(text);
    u32(static_cast<DWORD>(units.size()));
    for (char16_t c : units) {
      bytes_.push_back(static_cast<BYTE>(c));
      bytes_.push_back(static_cast<BYTE>(c >> 8));
    }
  }
  const std::vector<BYTE>& bytes() const { return bytes_; }

 private:
  std::vector<BYTE> bytes_;
};

}  // namespace

BOOL MiniDumpWriteDump(HANDLE process, DWORD process_id, HANDLE file, MINIDUMP_TYPE dump_type,
                       PMINIDUMP_EXCEPTION_INFORMATION exception_param,
                       PMINIDUMP_USER_STREAM_INFORMATION user_stream_param,
                       PMINIDUMP_CALLBACK_INFORMATION callback_param) {
  // The exception pointers are followed directly below, which works only for addresses of this
  // process.
  if (user_stream_param || callback_param || (exception_param && process_id != GetCurrentProcessId())) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // The handle serves only for this check; the id alone selects the modules and threads, so the
  // two must agree.
  if (GetProcessId(process) != process_id) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  writer out;
  out.raw("QMDUMP01", 8);
  out.u32(1);
  out.u32(dump_type);
  out.u32(process_id);
  const EXCEPTION_RECORD* record = nullptr;
  // ExceptionPointers may be null while the thread id is still recorded; the zeros below keep the
  // layout the same in either case.
  if (exception_param && exception_param->ExceptionPointers) record = exception_param->ExceptionPointers->ExceptionRecord;
  out.u32(exception_param ? exception_param->ThreadId : 0);
  out.u32(record ? record->ExceptionCode : 0);
  out.u32(record ? record->ExceptionFlags : 0);
  out.u64(record ? reinterpret_cast<DWORD64>(record->ExceptionAddress) : 0);

  HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, process_id);
  if (modules == INVALID_HANDLE_VALUE) return FALSE;
  std::vector<MODULEENTRY32W> module_list;
  MODULEENTRY32W module{};
  // The toolhelp calls require the structure's size to be set before the first one.
  module.dwSize = sizeof(module);
  for (BOOL more = Module32FirstW(modules, &module); more; more = Module32NextW(modules, &module))
    module_list.push_back(module);
  CloseHandle(modules);
  // The count precedes the entries, which is why the list is collected before any of it is
  // written.
  out.u32(static_cast<DWORD>(module_list.size()));
  for (const auto& m : module_list) {
    out.u64(reinterpret_cast<DWORD64>(m.modBaseAddr));
    out.utf16(m.szExePath);
  }

  HANDLE threads = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (threads == INVALID_HANDLE_VALUE) return FALSE;
  std::vector<DWORD> thread_ids;
  THREADENTRY32 thread{};
  thread.dwSize = sizeof(thread);
  // The snapshot is not limited to one process, so threads are picked by their owner.
  for (BOOL more = Thread32First(threads, &thread); more; more = Thread32Next(threads, &thread))
    if (thread.th32OwnerProcessID == process_id) thread_ids.push_back(thread.th32ThreadID);
  CloseHandle(threads);
  out.u32(static_cast<DWORD>(thread_ids.size()));
  for (DWORD id : thread_ids) out.u32(id);

  const auto& bytes = out.bytes();
  DWORD written = 0;
  if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) return FALSE;
  // A write can succeed and still be short; a truncated dump counts as a failure.
  if (written != bytes.size()) {
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  return TRUE;
}
