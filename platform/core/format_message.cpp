// English texts of the system messages the system shows, as Windows words them.
#include "platform/core/format_message.h"

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/core/memory.h"

#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>

namespace {

// Looks up fixed English message texts by code and hands them out through FormatMessageW. Two
// constant tables hold the texts, one for Win32 codes and one for COM HRESULTs, and
// system_message_text searches them in turn, unwrapping HRESULTs that carry a Win32 code.
// FormatMessageW checks its flags first, then finds the text, refuses unexpanded inserts,
// optionally flattens line breaks, and finally copies the result into the caller's buffer or a
// newly allocated block. Its failure paths return 0, and the tables are never modified.
struct message {
  DWORD code;
  const wchar_t* text;
};

// Win32 error codes (and the few HRESULTs with texts of their own below). Add codes as Parts show them.
constexpr message k_messages[] = {
    {0, L"The operation completed successfully.\r\n"},
    {1, L"Incorrect function.\r\n"},
    {2, L"The system cannot find the file specified.\r\n"},
    {3, L"The system cannot find the path specified.\r\n"},
    {4, L"The system cannot open the file.\r\n"},
    {5, L"Access is denied.\r\n"},
    {6, L"The handle is invalid.\r\n"},
    {8, L"Not enough memory resources are available to process this command.\r\n"},
    {13, L"The data is invalid.\r\n"},
    {14, L"Not enough memory resources are available to complete this operation.\r\n"},
    {15, L"The system cannot find the drive specified.\r\n"},
    {16, L"The directory cannot be removed.\r\n"},
    {17, L"The system cannot move the file to a different disk drive.\r\n"},
    {18, L"There are no more files.\r\n"},
    {19, L"The media is write protected.\r\n"},
    {21, L"The device is not ready.\r\n"},
    {25, L"The drive cannot locate a specific area or track on the disk.\r\n"},
    {29, L"The system cannot write to the specified device.\r\n"},
    {30, L"The system cannot read from the specified device.\r\n"},
    {31, L"A device attached to the system is not functioning.\r\n"},
    {32, L"The process cannot access the file because it is being used by another process.\r\n"},
    {33, L"The process cannot access the file because another process has locked a portion of the file.\r\n"},
    {38, L"Reached the end of the file.\r\n"},
    {39, L"The disk is full.\r\n"},
    {50, L"The request is not supported.\r\n"},
    {53, L"The network path was not found.\r\n"},
    {65, L"Network access is denied.\r\n"},
    {67, L"The network name cannot be found.\r\n"},
    {80, L"The file exists.\r\n"},
    {82, L"The directory or file cannot be created.\r\n"},
    {87, L"The parameter is incorrect.\r\n"},
    {109, L"The pipe has been ended.\r\n"},
    {110, L"The system cannot open the device or file specified.\r\n"},
    {111, L"The file name is too long.\r\n"},
    {112, L"There is not enough space on the disk.\r\n"},
    {120, L"This function is not supported on this system.\r\n"},
    {122, L"The data area passed to a system call is too small.\r\n"},
    {123, L"The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {126, L"The specified module could not be found.\r\n"},
    {127, L"The specified procedure could not be found.\r\n"},
    {131, L"An attempt was made to move the file pointer before the beginning of the file.\r\n"},
    {145, L"The directory is not empty.\r\n"},
    {161, L"The specified path is invalid.\r\n"},
    {170, L"The requested resource is in use.\r\n"},
    {183, L"Cannot create a file when that file already exists.\r\n"},
    {206, L"The filename or extension is too long.\r\n"},
    {223, L"The file size exceeds the limit allowed and cannot be saved.\r\n"},
    {230, L"The pipe state is invalid.\r\n"},
    {232, L"The pipe is being closed.\r\n"},
    {234, L"More data is available.\r\n"},
    {258, L"The wait operation timed out.\r\n"},
    {259, L"No more data is available.\r\n"},
    {267, L"The directory name is invalid.\r\n"},
    {288, L"Attempt to release mutex not owned by caller.\r\n"},
    {298, L"Too many posts were made to a semaphore.\r\n"},
    {299, L"Only part of a ReadProcessMemory or WriteProcessMemory request was completed.\r\n"},
    {317, L"The system cannot find message text for message number 0x%1 in the message file for %2.\r\n"},
    {362, L"The cloud file provider is not running.\r\n"},
    {433, L"A device which does not exist was specified.\r\n"},
    {487, L"Attempt to access invalid address.\r\n"},
    {740, L"The requested operation requires elevation.\r\n"},
    {995, L"The I/O operation has been aborted because of either a thread exit or an application request.\r\n"},
    {996, L"Overlapped I/O event is not in a signaled state.\r\n"},
    {997, L"Overlapped I/O operation is in progress.\r\n"},
    {998, L"Invalid access to memory location.\r\n"},
    {1004, L"Invalid flags.\r\n"},
    {1005, L"The volume does not contain a recognized file system.\r\nPlease make sure that all required file system "
            L"drivers are loaded and that the volume is not corrupted.\r\n"},
    {1011, L"The configuration registry key could not be opened.\r\n"},
    {1012, L"The configuration registry key could not be read.\r\n"},
    {1013, L"The configuration registry key could not be written.\r\n"},
    {1015, L"The registry is corrupted. The structure of one of the files containing registry data is corrupted, or "
            L"the system's memory image of the file is corrupted, or the file could not be recovered because the "
            L"alternate copy or log was absent or corrupted.\r\n"},
    {1018, L"Illegal operation attempted on a registry key that has been marked for deletion.\r\n"},
    {1022, L"A notify change request is being completed and the information is not being returned in the caller's "
            L"buffer. The caller now needs to enumerate the files to find the changes.\r\n"},
    {1056, L"An instance of the service is already running.\r\n"},
    {1060, L"The specified service does not exist as an installed service.\r\n"},
    {1062, L"The service has not been started.\r\n"},
    {1073, L"The specified service already exists.\r\n"},
    {124, L"The system call level is not correct.\r\n"},
    {1052, L"The requested control is not valid for this service.\r\n"},
    {1053, L"The service did not respond to the start or control request in a timely fashion.\r\n"},
    {1057, L"The account name is invalid or does not exist, or the password is invalid for the account name specified.\r\n"},
    {1058, L"The service cannot be started, either because it is disabled or because it has no enabled devices associated with it.\r\n"},
    {1061, L"The service cannot accept control messages at this time.\r\n"},
    {1063, L"The service process could not connect to the service controller.\r\n"},
    {1066, L"The service has returned a service-specific error code.\r\n"},
    {1067, L"The process terminated unexpectedly.\r\n"},
    {1072, L"The specified service has been marked for deletion.\r\n"},
    {1444, L"The thread identifier is invalid.\r\n"},
    {1816, L"Not enough quota is available to process this command.\r\n"},
    {1722, L"The RPC server is unavailable.\r\n"},
    {1723, L"The RPC server is too busy to complete this operation.\r\n"},
    {1113, L"No mapping for the Unicode character exists in the target multi-byte code page.\r\n"},
    {1132, L"The base address or the file offset specified does not have the proper alignment.\r\n"},
    {1167, L"The device is not connected.\r\n"},
    {1168, L"Element not found.\r\n"},
    {1223, L"The operation was canceled by the user.\r\n"},
    {1225, L"The remote computer refused the network connection.\r\n"},
    {1295, L"The requested file operation failed because the storage quota was exceeded.\r\n"},
    {1307, L"This security ID may not be assigned as the owner of this object.\r\n"},
    {1314, L"A required privilege is not held by the client.\r\n"},
    {1326, L"The user name or password is incorrect.\r\n"},
    {1332, L"No mapping between account names and security IDs was done.\r\n"},
    {1337, L"The security ID structure is invalid.\r\n"},
    {1400, L"Invalid window handle.\r\n"},
    {1402, L"Invalid cursor handle.\r\n"},
    {1455, L"The paging file is too small for this operation to complete.\r\n"},
    {1460, L"This operation returned because the timeout period expired.\r\n"},
    {1921, L"The name of the file cannot be resolved by the system.\r\n"},
    {4390, L"The file or directory is not a reparse point.\r\n"},
};

// COM HRESULTs outside the Win32 facility.
constexpr message k_hresult_messages[] = {
    {0x80004001, L"Not implemented\r\n"},
    {0x80004002, L"No such interface supported\r\n"},
    {0x80004003, L"Invalid pointer\r\n"},
    {0x80004004, L"Operation aborted\r\n"},
    {0x80004005, L"Unspecified error\r\n"},
    {0x8000FFFF, L"Catastrophic failure\r\n"},
    {0x80040154, L"Class not registered\r\n"},
    {0x80010106, L"Cannot change thread mode after it is set.\r\n"},
    {0x800401F0, L"CoInitialize has not been called.\r\n"},
    {0x800401F3, L"Invalid class string\r\n"},
    {0x80040110, L"Class does not support aggregation (or class object is remote)\r\n"},
    {0x80040111, L"ClassFactory cannot supply requested class\r\n"},
};

// A linear scan, so the tables need no sorting (124 stands after 1073), and the first entry would
// win if a code were listed twice. The pointer returned is to a string literal: it stays valid for
// the life of the program and must not be freed.
const wchar_t* find(const message* table, std::size_t count, DWORD code) {
  for (std::size_t i = 0; i < count; ++i)
    if (table[i].code == code) return table[i].text;
  return nullptr;
}

// "%1" to "%99" stand for inserts; "%%", "%n", "%." and the like are escapes.
bool has_inserts(const std::wstring& text) {
  // The bound leaves room to look at the character after the percent sign, so a lone "%" at the
  // end of a text is not an insert. An empty text never enters the loop.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != L'%') continue;
    // The first digit settles it: "%1" and "%12" both count, while "%0" does not, since inserts
    // are numbered from 1.
    if (text[i + 1] >= L'1' && text[i + 1] <= L'9') return true;
    // Steps over the escaped character as well. In "%%1" the second percent sign belongs to the
    // escape, and without this step it would pair with the 1 and be taken for an insert.
    ++i;
  }
  return false;
}

// With the whole width mask a text has no line breaks of its own: each becomes a space, as the
// system does for the breaks of its message texts.
std::wstring without_line_breaks(const std::wstring& text) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only the pair "\r\n" counts as a break; a lone "\r" or "\n" is copied unchanged. The pair
    // that ends a table text is replaced too, so "Access is denied.\r\n" becomes "Access is
    // denied. " with a trailing space.
    if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') {
      out += L' ';
      // Passes over the "\n" of the pair, so that one break gives one space.
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

namespace win {

// Tries the code as it stands in both tables before unwrapping it. For example, 0x80070005 is in
// neither table, matches the Win32 facility test below, and is looked up again as 5, giving
// "Access is denied.". 0x80004005 is found directly in the second table.
const wchar_t* system_message_text(DWORD code) {
  if (const wchar_t* text = find(k_messages, std::size(k_messages), code)) return text;
  if (const wchar_t* text = find(k_hresult_messages, std::size(k_hresult_messages), code)) return text;
  // HRESULT_FROM_WIN32: facility 7 with the failure bit.
  if ((code & 0xFFFF0000u) == 0x80070000u) return find(k_messages, std::size(k_messages), code & 0xFFFF);
  // Reached for codes in neither table that are not wrapped Win32 codes; a wrapped code without a
  // text already gave null above. FormatMessageW turns either into ERROR_MR_MID_NOT_FOUND.
  return nullptr;
}

}  // namespace win

// The checks run in a fixed order that decides which error a caller sees: flags and buffer
// pointer, then the code, then inserts, then buffer size. The caller's buffer is written only
// after all of them have passed, so a failed call leaves it as it was.
DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                     DWORD nSize, va_list* Arguments) {
  (void)lpSource;
  (void)dwLanguageId;
  (void)Arguments;
  // FORMAT_MESSAGE_ARGUMENT_ARRAY is accepted but changes nothing, because Arguments is never
  // read. The string and module sources are left out of this set, so a call that asks for them is
  // refused even when it also asks for the system texts.
  constexpr DWORD supported = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                              FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY |
                              FORMAT_MESSAGE_MAX_WIDTH_MASK;
  // A width of its own (1 to 254) would need lines broken anew, which no caller asks for.
  DWORD width = dwFlags & FORMAT_MESSAGE_MAX_WIDTH_MASK;
  // The mask is the low byte of the flags, so only 0 and 255 pass; a width of 80, for instance, is
  // refused.
  bool known_width = width == 0 || width == FORMAT_MESSAGE_MAX_WIDTH_MASK;
  // A null lpBuffer is refused in both modes: it is either the destination of the text or the
  // place where the address of the allocated block is stored.
  if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) || (dwFlags & ~supported) || !known_width || lpBuffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const wchar_t* found = win::system_message_text(dwMessageId);
  if (found == nullptr) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  // A copy is needed because the table's text is constant and the line breaks may be replaced
  // below.
  std::wstring text = found;
  // Inserts are not expanded: a text that has them is only given as it is.
  if (!(dwFlags & FORMAT_MESSAGE_IGNORE_INSERTS) && has_inserts(text)) {
    // Message 317 is such a text: it holds "%1" and "%2", so it is given only with
    // FORMAT_MESSAGE_IGNORE_INSERTS, and then with the markers still in it.
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Must come before the length is taken, because each replaced break shortens the text by one
  // character: "Access is denied.\r\n" goes from 19 characters to 18.
  if ((dwFlags & FORMAT_MESSAGE_MAX_WIDTH_MASK) == FORMAT_MESSAGE_MAX_WIDTH_MASK) text = without_line_breaks(text);
  std::size_t length = text.size();
  if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // With allocation nSize is a minimum size, not a limit. A text of 19 characters needs 20 units
    // with its terminator, so nSize 0 allocates 20 and nSize 100 allocates 100.
    std::size_t units = length + 1 > nSize ? length + 1 : nSize;
    // LMEM_FIXED makes the returned handle the address of the memory itself, so it can be written
    // to without locking. The size is in bytes, hence the multiplication by the character size.
    auto* block = static_cast<wchar_t*>(LocalAlloc(LMEM_FIXED, units * sizeof(wchar_t)));
    // Sets no error of its own and leaves the caller's pointer unwritten.
    if (block == nullptr) return 0;
    // The extra character is the terminating zero that c_str guarantees. Any units beyond it, when
    // nSize asked for more, are not filled in here.
    std::wmemcpy(block, text.c_str(), length + 1);
    *reinterpret_cast<LPWSTR*>(lpBuffer) = block;
    // The block now belongs to the caller. The count leaves out the terminator, as in the other
    // mode.
    return static_cast<DWORD>(length);
  }
  // The terminator must fit as well: a text of 19 characters fails with nSize 19 and succeeds with
  // 20. The text is never cut short to fit.
  if (nSize < length + 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The size check above guarantees room for the text and its terminator, which this copy
  // includes.
  std::wmemcpy(lpBuffer, text.c_str(), length + 1);
  return static_cast<DWORD>(length);
}
