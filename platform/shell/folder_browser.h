// The folder browser (SHBrowseForFolderW) and its filter interfaces. No window is shown: the
// browser plays the file dialogs' script (file_dialog.h), offering the scripted items to the
// caller's filter and taking a pick as the user's choice, and its callback gets the messages of
// the real dialog in their order with a hidden "#32770" window that answers its requests.
#pragma once

#include "platform/com/unknown.h"
#include "platform/shell/id_list.h"
#include "platform/shell/shell_folder.h"
#include "platform/ui/messages.h"

using BFFCALLBACK = int (*)(HWND hwnd, UINT uMsg, LPARAM lParam, LPARAM lpData);

struct BROWSEINFOW {
  HWND hwndOwner;
  PCIDLIST_ABSOLUTE pidlRoot;
  LPWSTR pszDisplayName;  // MAX_PATH characters: the chosen item's name
  LPCWSTR lpszTitle;
  UINT ulFlags;
  BFFCALLBACK lpfn;
  LPARAM lParam;
  int iImage;
};
using LPBROWSEINFOW = BROWSEINFOW*;

constexpr UINT BIF_RETURNONLYFSDIRS = 0x00000001;
constexpr UINT BIF_EDITBOX = 0x00000010;
constexpr UINT BIF_VALIDATE = 0x00000020;
constexpr UINT BIF_NEWDIALOGSTYLE = 0x00000040;
constexpr UINT BIF_USENEWUI = BIF_NEWDIALOGSTYLE | BIF_EDITBOX;
constexpr UINT BIF_NONEWFOLDERBUTTON = 0x00000200;
constexpr UINT BIF_BROWSEINCLUDEFILES = 0x00004000;

// To the callback.
constexpr UINT BFFM_INITIALIZED = 1;
constexpr UINT BFFM_SELCHANGED = 2;
constexpr UINT BFFM_VALIDATEFAILEDW = 4;
constexpr UINT BFFM_IUNKNOWN = 5;
// From the callback to the dialog's window.
constexpr UINT BFFM_ENABLEOK = WM_USER + 101;
constexpr UINT BFFM_SETSELECTIONW = WM_USER + 103;
constexpr UINT BFFM_SETSTATUSTEXTW = WM_USER + 104;

struct IFolderFilterSite : IUnknown {
  // The filter the browser asks about each item: an IUnknown that answers IFolderFilter.
  STDMETHOD(SetFilter)(IUnknown* punk) PURE;
};
QM_DECLARE_IID(IFolderFilterSite, "C0A651F5-B48B-11D2-B5ED-006097C686F6");
inline constexpr const IID& IID_IFolderFilterSite = win::iid_of<IFolderFilterSite>();

struct IFolderFilter : IUnknown {
  // S_OK lists the item, S_FALSE hides it.
  STDMETHOD(ShouldShow)(IShellFolder* psf, PCIDLIST_ABSOLUTE pidlFolder, PCUITEMID_CHILD pidlItem) PURE;
  STDMETHOD(GetEnumFlags)(IShellFolder* psf, PCIDLIST_ABSOLUTE pidlFolder, HWND* phwnd, DWORD* pgrfFlags) PURE;
};
QM_DECLARE_IID(IFolderFilter, "9CC22886-DC8E-11D2-B1D0-00C04F8EEB3E");
inline constexpr const IID& IID_IFolderFilter = win::iid_of<IFolderFilter>();

// Shows the browser to the script. The callback gets BFFM_IUNKNOWN with the filter site, then
// BFFM_INITIALIZED, then BFFM_SELCHANGED for the selection (the root, or what it set with
// BFFM_SETSELECTIONW, path or ID list); each offered item goes to the filter (files only under
// BIF_BROWSEINCLUDEFILES, else they are hidden unasked); a pick is selected (BFFM_SELCHANGED) and
// taken when OK is enabled (BFFM_ENABLEOK from the callback turns it off and on); a pick whose name
// does not parse is a typed name: under BIF_VALIDATE the callback gets BFFM_VALIDATEFAILEDW with
// it, and a non-zero answer keeps the browser for the next step, zero ends it with nothing. The
// answer is the chosen item's absolute ID list (ILFree it) with its name in pszDisplayName, or
// NULL when cancelled. The browser ends with BFFM_IUNKNOWN and a null pointer. Recorded with the
// file dialogs: owner, title (lpszTitle), options (ulFlags), the filter's answers and the picks.
PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW lpbi);

namespace win::shell {

// The controls of the browser's window, for those who drive it.
constexpr int folder_browser_tree_id = 0x3741;
constexpr int folder_browser_title_id = 0x3742;
constexpr int folder_browser_status_id = 0x3743;
constexpr int folder_browser_edit_id = 0x3744;
constexpr int folder_browser_new_folder_id = 0x3746;

}  // namespace win::shell
