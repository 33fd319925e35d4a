// DeviceIoControl for reparse points: host symbolic links as IO_REPARSE_TAG_SYMLINK records.
#include "platform/files/reparse.h"

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/core/text.h"
#include "platform/files/file_object.h"
#include "platform/files/host_bridge.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Answers a reparse query by reading the target of a host link, turning it into a Windows name and
// writing it into the caller's buffer as UTF-16 bytes. The request, the link and the buffer size
// are checked before the first byte of the record is written, so a failed call leaves the buffer
// unchanged. Most failures pass through this helper, which sets the last error and gives the FALSE
// to return.
BOOL fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

}  // namespace

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID, DWORD, LPVOID lpOutBuffer, DWORD nOutBufferSize,
                     LPDWORD lpBytesReturned, LPOVERLAPPED) {
  // Cleared first, so that a failing call reports no bytes.
  if (lpBytesReturned) *lpBytesReturned = 0;
  auto file = win::detail::file_of(hDevice);
  if (!file) return FALSE;
  if (dwIoControlCode != FSCTL_GET_REPARSE_POINT) return fail(ERROR_INVALID_FUNCTION);
  if (!file->link_itself) return fail(ERROR_NOT_A_REPARSE_POINT);

  std::string target(4096, '\0');
  ssize_t n = ::readlinkat(file->fd, "", target.data(), target.size());
  if (n < 0) return fail(win::detail::error_from_errno(errno, file->host_path));
  // readlinkat returns a byte count and adds no terminator, so the buffer is cut to that count.
  target.resize(static_cast<std::size_t>(n));

  const bool relative = target.empty() || target[0] != '/';
  std::wstring print;
  if (relative) {
    print = win::wide_from_host_name(target);
    for (auto& c : print)
      if (c == L'/') c = L'\\';
  } else {
    // A target on no drive has no Windows name: an empty one would read as a link to nowhere.
    print = win::detail::windows_path_of(target);
    if (print.empty()) return fail(ERROR_PATH_NOT_FOUND);
  }
  const std::u16string print16 = win::wide_to_utf16(print);
  const std::u16string substitute16 = relative ? print16 : u"\\??\\" + print16;

  // Substitute name first, then the print name, as Windows lays them out.
  const std::size_t names_bytes = (substitute16.size() + print16.size()) * sizeof(char16_t);
  const std::size_t header = offsetof(REPARSE_DATA_BUFFER, SymbolicLinkReparseBuffer.PathBuffer);
  // With "C:\a" as print name, the substitute name has 8 units and the print name 4, so the names
  // take 24 bytes. After a 20-byte header the total is 44.
  const std::size_t total = header + names_bytes;
  if (lpOutBuffer == nullptr || nOutBufferSize < header) return fail(ERROR_INSUFFICIENT_BUFFER);
  // The upper limit of 16384 bytes also keeps the lengths and offsets below within a WORD.
  if (nOutBufferSize < total || total > MAXIMUM_REPARSE_DATA_BUFFER_SIZE) return fail(ERROR_MORE_DATA);

  auto* record = static_cast<REPARSE_DATA_BUFFER*>(lpOutBuffer);
  std::memset(record, 0, header);
  record->ReparseTag = IO_REPARSE_TAG_SYMLINK;
  // Counts only the bytes from SymbolicLinkReparseBuffer on, leaving out the tag, this length and
  // Reserved: 36 of the 44 bytes in the example above.
  record->ReparseDataLength = static_cast<WORD>(total - offsetof(REPARSE_DATA_BUFFER, SymbolicLinkReparseBuffer));
  record->SymbolicLinkReparseBuffer.SubstituteNameOffset = 0;
  record->SymbolicLinkReparseBuffer.SubstituteNameLength = static_cast<WORD>(substitute16.size() * sizeof(char16_t));
  // The print name starts right where the substitute name ends. Neither has a terminating zero, so
  // readers must use the lengths.
  record->SymbolicLinkReparseBuffer.PrintNameOffset = static_cast<WORD>(substitute16.size() * sizeof(char16_t));
  record->SymbolicLinkReparseBuffer.PrintNameLength = static_cast<WORD>(print16.size() * sizeof(char16_t));
  record->SymbolicLinkReparseBuffer.Flags = relative ? SYMLINK_FLAG_RELATIVE : 0;
  auto* names = reinterpret_cast<unsigned char*>(record) + header;
  // Little-endian units, whatever the host's order.
  std::size_t at = 0;
  for (const std::u16string* text : {&substitute16, &print16})
    for (char16_t unit : *text) {
      names[at++] = static_cast<unsigned char>(unit & 0xFF);
      names[at++] = static_cast<unsigned char>(unit >> 8);
    }
  if (lpBytesReturned) *lpBytesReturned = static_cast<DWORD>(total);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
