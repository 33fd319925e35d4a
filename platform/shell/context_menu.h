// What callers hand to the shell's default context menu (DEFCONTEXTMENU), and the menu's
// interfaces. The default menu itself (SHCreateDefaultContextMenu) is not built yet: "shell32.dll"
// does not export it, so code that binds it by name finds no function.
#pragma once

#include "platform/com/unknown.h"
#include "platform/registry/registry.h"
#include "platform/shell/data_object.h"
#include "platform/shell/shell_folder.h"
#include "platform/ui/core/ui_types.h"

// The command a menu carries out: lpVerb is a command offset in a resource ordinal
// (MAKEINTRESOURCEA) or a verb's name; callers pass their own size in cbSize (56 bytes).
struct CMINVOKECOMMANDINFO {
  DWORD cbSize;
  DWORD fMask;
  HWND hwnd;
  LPCSTR lpVerb;
  LPCSTR lpParameters;
  LPCSTR lpDirectory;
  int nShow;
  DWORD dwHotKey;
  HANDLE hIcon;
};
static_assert(sizeof(CMINVOKECOMMANDINFO) == 56, "the 64-bit layout");

// QueryContextMenu's flags.
constexpr UINT CMF_NORMAL = 0x00000000;

struct IContextMenu : IUnknown {
  STDMETHOD(QueryContextMenu)(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast, UINT uFlags) PURE;
  STDMETHOD(InvokeCommand)(CMINVOKECOMMANDINFO* pici) PURE;
  STDMETHOD(GetCommandString)(UINT_PTR idCmd, UINT uType, UINT* pReserved, CHAR* pszName, UINT cchMax) PURE;
};
QM_DECLARE_IID(IContextMenu, "000214E4-0000-0000-C000-000000000046");
inline constexpr const IID& IID_IContextMenu = win::iid_of<IContextMenu>();

// The menu's owner is called back with the DFM_ messages of the menu.
struct IContextMenuCB : IUnknown {
  STDMETHOD(CallBack)(IShellFolder* psf, HWND hwndOwner, IDataObject* pdtobj, UINT uMsg, WPARAM wParam,
                      LPARAM lParam) PURE;
};
QM_DECLARE_IID(IContextMenuCB, "3409E930-5A39-11D1-83FA-00A0C90DC849");

struct DEFCONTEXTMENU {
  HWND hwnd;
  IContextMenuCB* pcmcb;
  PCIDLIST_ABSOLUTE pidlFolder;
  IShellFolder* psf;
  UINT cidl;
  PCUITEMID_CHILD_ARRAY apidl;
  IUnknown* punkAssociationInfo;
  UINT cKeys;
  const HKEY* aKeys;
};
