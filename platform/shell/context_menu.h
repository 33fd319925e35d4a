// The shell's context menus: IContextMenu and its flags, the default menu of a selection
// (SHCreateDefaultContextMenu, CDefFolderMenu_Create2) with its owner's callback (IContextMenuCB
// and its DFM_ messages), and SHStripMneumonicW.
#pragma once

#include <functional>
#include <string>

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

// The same with wide texts: with CMIC_MASK_UNICODE a verb given by name is read from lpVerbW.
struct CMINVOKECOMMANDINFOEX {
  DWORD cbSize;
  DWORD fMask;
  HWND hwnd;
  LPCSTR lpVerb;
  LPCSTR lpParameters;
  LPCSTR lpDirectory;
  int nShow;
  DWORD dwHotKey;
  HANDLE hIcon;
  LPCSTR lpTitle;
  LPCWSTR lpVerbW;
  LPCWSTR lpParametersW;
  LPCWSTR lpDirectoryW;
  LPCWSTR lpTitleW;
  POINT ptInvoke;
};
static_assert(sizeof(CMINVOKECOMMANDINFOEX) == 104, "the 64-bit layout");

constexpr DWORD CMIC_MASK_FLAG_NO_UI = 0x00000400;
constexpr DWORD CMIC_MASK_UNICODE = 0x00004000;

// QueryContextMenu's flags.
constexpr UINT CMF_NORMAL = 0x00000000;
constexpr UINT CMF_DEFAULTONLY = 0x00000001;
constexpr UINT CMF_VERBSONLY = 0x00000002;
constexpr UINT CMF_EXPLORE = 0x00000004;
constexpr UINT CMF_NOVERBS = 0x00000008;
constexpr UINT CMF_CANRENAME = 0x00000010;
constexpr UINT CMF_NODEFAULT = 0x00000020;
constexpr UINT CMF_ITEMMENU = 0x00000080;
constexpr UINT CMF_EXTENDEDVERBS = 0x00000100;

// GetCommandString's kinds.
constexpr UINT GCS_VERBA = 0x0;
constexpr UINT GCS_HELPTEXTA = 0x1;
constexpr UINT GCS_VALIDATEA = 0x2;
constexpr UINT GCS_VERBW = 0x4;
constexpr UINT GCS_HELPTEXTW = 0x5;
constexpr UINT GCS_VALIDATEW = 0x6;
constexpr UINT GCS_UNICODE = 0x4;

struct IContextMenu : IUnknown {
  STDMETHOD(QueryContextMenu)(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast, UINT uFlags) PURE;
  STDMETHOD(InvokeCommand)(CMINVOKECOMMANDINFO* pici) PURE;
  STDMETHOD(GetCommandString)(UINT_PTR idCmd, UINT uType, UINT* pReserved, CHAR* pszName, UINT cchMax) PURE;
};
QM_DECLARE_IID(IContextMenu, "000214E4-0000-0000-C000-000000000046");
inline constexpr const IID& IID_IContextMenu = win::iid_of<IContextMenu>();

// The messages the default menu sends its owner's callback.
constexpr UINT DFM_MERGECONTEXTMENU = 1;  // lParam: the QCMINFO to merge into; wParam: the CMF_ flags
constexpr UINT DFM_INVOKECOMMAND = 2;     // wParam: the owner's command number or a DFM_CMD_ value
constexpr UINT DFM_RELEASE = 4;           // the menu is going away
constexpr UINT DFM_GETVERBW = 15;         // wParam: MAKEWPARAM(command number, characters); lParam: the buffer
constexpr UINT DFM_GETVERBA = 16;
// The standard verbs as DFM_INVOKECOMMAND names them.
constexpr int DFM_CMD_DELETE = -1;
constexpr int DFM_CMD_MOVE = -2;
constexpr int DFM_CMD_COPY = -3;
constexpr int DFM_CMD_LINK = -4;
constexpr int DFM_CMD_PROPERTIES = -5;
constexpr int DFM_CMD_NEWFOLDER = -6;
constexpr int DFM_CMD_PASTE = -7;
constexpr int DFM_CMD_RENAME = -13;

// Where the owner merges its commands: the menu, the position to insert at, the first free
// command id and the last usable one. The owner writes the next free id back into idCmdFirst.
struct QCMINFO_IDMAP;
struct QCMINFO {
  HMENU hmenu;
  UINT indexMenu;
  UINT idCmdFirst;
  UINT idCmdLast;
  const QCMINFO_IDMAP* pIdMap;
};

// The menu's owner is called back with the DFM_ messages of the menu.
struct IContextMenuCB : IUnknown {
  STDMETHOD(CallBack)(IShellFolder* psf, HWND hwndOwner, IDataObject* pdtobj, UINT uMsg, WPARAM wParam,
                      LPARAM lParam) PURE;
};
QM_DECLARE_IID(IContextMenuCB, "3409E930-5A39-11D1-83FA-00A0C90DC849");
inline constexpr const IID& IID_IContextMenuCB = win::iid_of<IContextMenuCB>();
using LPFNDFMCALLBACK = HRESULT (*)(IShellFolder* psf, HWND hwnd, IDataObject* pdtobj, UINT uMsg, WPARAM wParam,
                                    LPARAM lParam);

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

// The default menu of a selection (cidl items of the folder psf, whose absolute list is pidlFolder;
// without psf the folder is bound from the list; with neither: E_INVALIDARG).
//
// QueryContextMenu(hmenu, index, first, last, flags) builds, from the top at `index`: the items of
// each context-menu handler, then the owner's commands, then the standard verbs:
// "&Open" (when the first item's class has a verb to run; the default unless the owner chose one),
// "Cu&t", "&Copy", "&Paste" (only for one folder; grey without files on the clipboard),
// "&Delete", "Rena&me" (grey for more than one item), "P&roperties", in groups with separators.
// The standard verbs take the ids first + 0 ... first + 6; the owner's callback gets message 1
// with the QCMINFO of position `index` and the range from first + 16 to last, and its commands
// come back as offsets from the range's first id. Then the handlers: the class keys given
// (aKeys), else the items' classes: for files "*", the extension's class and
// "AllFileSystemObjects"; for folders "Folder", "Directory" and "AllFileSystemObjects"; for a
// namespace's root "CLSID\{...}"; for a device's items "WPDContextMenu.Device", ".Storage" or
// ".Folder". Each class's "ShellEx\ContextMenuHandlers" subkeys in key order name a handler by
// their default value or their own name (a class identifier); each is created in-process,
// initialised (IShellExtInit: the folder's list, a data object of the selection with CF_HDROP for
// file-system items, the class key) and asked QueryContextMenu with the position after the earlier
// handlers' items, the next free id and `last`, and the caller's flags. A handler whose class is
// not registered, whose Initialize or QueryContextMenu fails, or that claims or inserts ids outside
// its range is released and its items removed, and the menu observer is told. CMF_DEFAULTONLY
// leaves out every standard verb but the default one. The answer is the ids used past `first`.
//
// InvokeCommand takes an offset from `first` or a verb ("open", "cut", "copy", "paste", "delete",
// "rename", "properties", else the handlers' verbs). A standard verb other than "open" first goes
// to the callback as message 2 with its DFM_CMD_ value; only S_FALSE (or no callback) lets the menu
// act: open runs ShellExecuteExW with the item's list, cut and copy put a data object of the
// selection on the clipboard with "Preferred DropEffect", paste copies or moves the clipboard's
// files into the folder, delete removes file-system items and announces them, rename and
// properties are told to the menu observer. The callback's own commands go to it as message 2
// with their offset. Releasing the menu sends message 4, then releases the handlers.
HRESULT SHCreateDefaultContextMenu(const DEFCONTEXTMENU* pdcm, REFIID riid, void** ppv);
// The same menu with a callback function in place of the object.
HRESULT CDefFolderMenu_Create2(PCIDLIST_ABSOLUTE pidlFolder, HWND hwnd, UINT cidl, PCUITEMID_CHILD_ARRAY apidl,
                               IShellFolder* psf, LPFNDFMCALLBACK pfn, UINT nKeys, const HKEY* ahkeys,
                               IContextMenu** ppcm);

// Removes a menu text's access-key marker in place (the first '&' that is not doubled, or a
// trailing " (&X)" as a whole) and answers the marked character, 0 when there is none.
WCHAR SHStripMneumonicW(LPWSTR pszMenu);

namespace win::shell {

// Told (as journal lines, on the menu's thread) what default menus do: "menu callback <message>
// <wparam> <answer>", "menu handler <clsid> skipped <why> <hresult>", "menu handler <clsid> added
// <count>", "menu action <verb> <items>". Null stops it.
void set_menu_observer(std::function<void(const std::string& line)> observer);

}  // namespace win::shell
