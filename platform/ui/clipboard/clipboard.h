// The clipboard: opening and closing it, emptying it, handing it data in movable memory and
// reading it back; shared by the processes of the session, over a store tests can replace.
#pragma once

#include <memory>
#include <vector>

#include "platform/core/memory.h"
#include "platform/core/types.h"

constexpr UINT CF_TEXT = 1;
constexpr UINT CF_UNICODETEXT = 13;

constexpr DWORD ERROR_CLIPBOARD_NOT_OPEN = 1418;

// The messages with which controls cut, copy and paste through the clipboard.
constexpr UINT WM_CUT = 0x0300;
constexpr UINT WM_COPY = 0x0301;
constexpr UINT WM_PASTE = 0x0302;
constexpr UINT WM_CLEAR = 0x0303;

// Opens the clipboard for the calling thread, the window (may be null) becoming the one that has
// it open. While another thread, of this process or another of the session, has it open the call
// fails with ERROR_ACCESS_DENIED; the thread that has it open may open it again. A process that
// dies with it open lets it go.
BOOL OpenClipboard(HWND owner);
// FALSE with ERROR_CLIPBOARD_NOT_OPEN when the calling thread does not have it open.
BOOL CloseClipboard();
// Frees every block the clipboard holds; the window that opened it becomes its owner. Only while
// the calling thread has it open (ERROR_CLIPBOARD_NOT_OPEN otherwise).
BOOL EmptyClipboard();
// Hands a block of GlobalAlloc to the clipboard, which owns it from then on (the caller must not
// free it) and frees the block it held in that format. Answers the block; null with
// ERROR_CLIPBOARD_NOT_OPEN when the calling thread does not have the clipboard open, and with
// ERROR_INVALID_PARAMETER for a null block (data rendered later is not offered) or for
// CF_UNICODETEXT that is not movable memory.
HANDLE SetClipboardData(UINT format, HANDLE memory);
// The block the clipboard holds in that format, still its own; null (ERROR_CLIPBOARD_NOT_OPEN) when
// the calling thread does not have it open, null with the last error 0 when it holds none.
HANDLE GetClipboardData(UINT format);
// Whether the clipboard holds that format; the clipboard need not be open.
BOOL IsClipboardFormatAvailable(UINT format);
// The formats the clipboard holds, in ascending order: the one after `format` (0 gives the first);
// 0 with the last error 0 after the last, and with ERROR_CLIPBOARD_NOT_OPEN when the calling thread
// does not have the clipboard open.
UINT EnumClipboardFormats(UINT format);
// The window that emptied the clipboard last (null when none did, or it was null).
HWND GetClipboardOwner();

namespace win::ui {

// Where the clipboard keeps its blocks: for the session (the default: each block set is rendered
// into the session's clipboard folder, where the other processes read it) or in the process. A
// store owns the blocks it is given and frees them when they are replaced or emptied.
class clipboard_store {
 public:
  virtual ~clipboard_store() = default;
  virtual void empty() = 0;
  virtual void put(UINT format, HGLOBAL memory) = 0;
  virtual HGLOBAL get(UINT format) const = 0;
  virtual std::vector<UINT> formats() const = 0;
};

// Replaces the process's store (null: the session's one) and answers the previous one. The blocks
// of the previous store stay with it.
std::shared_ptr<clipboard_store> set_clipboard_store(std::shared_ptr<clipboard_store> store);

}  // namespace win::ui
