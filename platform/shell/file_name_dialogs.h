// The common file-name dialogs GetOpenFileNameW and GetSaveFileNameW: the file dialogs' window a
// person fills in, or their script (win::shell::script_file_dialogs), with their own checks and boxes.
#pragma once

#include "platform/shell/file_dialog.h"
#include "platform/ui/messages.h"

using LPOFNHOOKPROC = std::uintptr_t (*)(HWND, UINT, WPARAM, LPARAM);

struct OPENFILENAMEW {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCWSTR lpstrFilter;
  LPWSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  LPWSTR lpstrFile;
  DWORD nMaxFile;
  LPWSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCWSTR lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
  void* pvReserved;
  DWORD dwReserved;
  DWORD FlagsEx;
};
using LPOPENFILENAMEW = OPENFILENAMEW*;

// The flags that act; the others are kept in the record and change nothing.
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_EXPLORER = 0x00080000;

// CommDlgExtendedError's answers.
constexpr DWORD CDERR_STRUCTSIZE = 0x0001;
constexpr DWORD CDERR_INITIALIZATION = 0x0002;
constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;

// Shows the file dialogs' window (file_dialog.h), its folder the initial folder, else the folder
// of the name proposed, its name box that name; each OK is checked as a pick below and the dialog
// stays open when one is refused. Once a test set a script, shows nothing and plays the file
// dialogs' script instead. Each `pick` names a whole path. Under
// OFN_PATHMUSTEXIST a pick whose folder is missing is refused with a message box and the dialog
// stays for the next step; the save dialog under OFN_OVERWRITEPROMPT asks before taking an
// existing file (MB_YESNO; anything but IDYES keeps it open). A taken path is copied to
// lpstrFile with nFileOffset, nFileExtension and lpstrFileTitle set and answers TRUE. A `cancel`
// step or the end of the script answers FALSE with CommDlgExtendedError 0; a path that does not
// fit nMaxFile FALSE with FNERR_BUFFERTOOSMALL and the characters needed in lpstrFile[0].
// A save pick beginning with "::" is a name typed into a folder of the shell namespace: the folder
// parses it with a bind context of mode exactly STGM_CREATE and the item's SHGDN_FORPARSING name is
// the path taken (then checked as above); a refusal is recorded with its HRESULT and the dialog
// stays.
BOOL GetOpenFileNameW(LPOPENFILENAMEW lpofn);
BOOL GetSaveFileNameW(LPOPENFILENAMEW lpofn);
// The calling thread's outcome of its last file-name dialog: 0 after success or cancellation.
DWORD CommDlgExtendedError();
