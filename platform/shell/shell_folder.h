// The desktop folder and the folders bound below it (IShellFolder, IPersistFolder2,
// IPersistIDList), display names (STRRET), the ID-list helpers that go through the desktop, and
// SHOpenFolderAndSelectItems, which records what Explorer would have been asked.
#pragma once

#include <string>
#include <vector>

#include "platform/com/shell_link.h"
#include "platform/com/variant.h"
#include "platform/shell/id_list.h"
#include "platform/shell/shell_item.h"

// What EnumObjects lists.
using SHCONTF = DWORD;
constexpr SHCONTF SHCONTF_FOLDERS = 0x0020;
constexpr SHCONTF SHCONTF_NONFOLDERS = 0x0040;
constexpr SHCONTF SHCONTF_INCLUDEHIDDEN = 0x0080;

// Child lists in order, each a copy in task memory the caller frees.
struct IEnumIDList : IUnknown {
  // S_OK when all celt came, else S_FALSE with what came; pceltFetched may be null for one item.
  STDMETHOD(Next)(ULONG celt, PITEMID_CHILD* rgelt, ULONG* pceltFetched) PURE;
  STDMETHOD(Skip)(ULONG celt) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumIDList** ppenum) PURE;
};
QM_DECLARE_IID(IEnumIDList, "000214F2-0000-0000-C000-000000000046");
inline constexpr const IID& IID_IEnumIDList = win::iid_of<IEnumIDList>();

// A display name as a folder hands it out: a wide string in task memory, an offset into the
// item's ID (narrow text), or narrow text in place. Narrow text is UTF-8 here.
constexpr UINT STRRET_WSTR = 0;
constexpr UINT STRRET_OFFSET = 1;
constexpr UINT STRRET_CSTR = 2;
struct STRRET {
  UINT uType;
  union {
    LPWSTR pOleStr;
    UINT uOffset;
    char cStr[MAX_PATH];
  };
};

// One column of a folder's details view: its alignment, its width in characters and its title.
using SHCOLSTATEF = DWORD;
struct SHELLDETAILS {
  int fmt;
  int cxChar;
  STRRET str;
};

// Folders of the layer (the desktop and every folder bound from it) stand over an absolute ID
// list and answer for the items below it through their parsing names.
struct IShellFolder : IUnknown {
  // The list of a name relative to this folder (from the desktop: every parsing name
  // SHCreateItemFromParsingName knows: a drive or UNC path, the computer folder or an item of a
  // registered namespace). Any item that does not exist (missing file, missing folder on its way,
  // unknown namespace or item) is HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); relative names at the
  // desktop and empty names E_INVALIDARG; E_POINTER without ppidl. pchEaten, when given, gets
  // the name's length; pdwAttributes, when given, is a mask that comes back holding the item's
  // attributes within it.
  STDMETHOD(ParseDisplayName)(HWND hwnd, IBindCtx* pbc, LPWSTR pszDisplayName, ULONG* pchEaten,
                              PIDLIST_RELATIVE* ppidl, ULONG* pdwAttributes) PURE;
  // The children: the desktop holds the computer folder; the computer folder the drive table's
  // drives (not shares) and the classes under HKEY_LOCAL_MACHINE's
  // "...\Explorer\MyComputer\NameSpace" that have a folder; drives, shares and folders what
  // FindFirstFileW lists. SHCONTF_FOLDERS and SHCONTF_NONFOLDERS choose the kinds, hidden items
  // need SHCONTF_INCLUDEHIDDEN; neither kind asked: S_FALSE and no enumerator. Namespaces of the
  // register_namespace hook are not listed (E_NOTIMPL).
  STDMETHOD(EnumObjects)(HWND hwnd, SHCONTF grfFlags, IEnumIDList** ppenumIDList) PURE;
  // A folder item below (a drive, share, folder, the computer folder, a namespace or its
  // folders) as IShellFolder, IPersistFolder2 or IPersistIDList; a file as IStream (a read-only
  // copy of its bytes). A missing item gives its HRESULT_FROM_WIN32(2); other interfaces and a
  // file asked for a folder E_NOINTERFACE; an empty list E_INVALIDARG.
  STDMETHOD(BindToObject)(PCUIDLIST_RELATIVE pidl, IBindCtx* pbc, REFIID riid, void** ppv) PURE;
  // Storages are not built: E_NOTIMPL.
  STDMETHOD(BindToStorage)(PCUIDLIST_RELATIVE pidl, IBindCtx* pbc, REFIID riid, void** ppv) PURE;
  // The order of the two items' parsing names in the code of the result (0 equal, 1, 0xFFFF).
  STDMETHOD(CompareIDs)(LONG_PTR lParam, PCUIDLIST_RELATIVE pidl1, PCUIDLIST_RELATIVE pidl2) PURE;
  // IShellView: the default view over this folder, without a callback (it watches the folder's
  // own list); other interfaces E_NOINTERFACE.
  STDMETHOD(CreateViewObject)(HWND hwndOwner, REFIID riid, void** ppv) PURE;
  // The attributes all the items have, within the mask in *rgfInOut.
  STDMETHOD(GetAttributesOf)(UINT cidl, PCUITEMID_CHILD_ARRAY apidl, SFGAOF* rgfInOut) PURE;
  // IDataObject: the items' ID-list array (CIDLData_CreateFromIDArray) with this folder's list;
  // anything else E_NOINTERFACE.
  STDMETHOD(GetUIObjectOf)(HWND hwndOwner, UINT cidl, PCUITEMID_CHILD_ARRAY apidl, REFIID riid, UINT* rgfReserved,
                           void** ppv) PURE;
  // STRRET_WSTR always. SHGDN_FORPARSING: the desktop-absolute parsing name, with SHGDN_INFOLDER
  // its last element ("C:\", "::{CLSID}"); with SHGDN_FORADDRESSBAR, items outside the file
  // system are named as the user sees them: the names from the computer folder down
  // ("Computer\Cloud\Photos"), with SHGDN_INFOLDER their own name. Otherwise the item's own name
  // (with SHGDN_FORADDRESSBAR and without SHGDN_INFOLDER the path or the names shown, as above).
  STDMETHOD(GetDisplayNameOf)(PCUITEMID_CHILD pidl, SHGDNF uFlags, STRRET* pName) PURE;
  // Not built: E_NOTIMPL.
  STDMETHOD(SetNameOf)(HWND hwnd, PCUITEMID_CHILD pidl, LPCWSTR pszName, SHGDNF uFlags, PITEMID_CHILD* ppidlOut) PURE;
};
QM_DECLARE_IID(IShellFolder, "000214E6-0000-0000-C000-000000000046");
inline constexpr const IID& IID_IShellFolder = win::iid_of<IShellFolder>();

// A folder's columns and the details of its items. SHCOLUMNID has the layout of a PROPERTYKEY.
struct SHCOLUMNID {
  GUID fmtid;
  DWORD pid;
};
struct IEnumExtraSearch;
struct IShellFolder2 : IShellFolder {
  STDMETHOD(GetDefaultSearchGUID)(GUID* pguid) PURE;
  STDMETHOD(EnumSearches)(IEnumExtraSearch** ppenum) PURE;
  STDMETHOD(GetDefaultColumn)(DWORD dwRes, ULONG* pSort, ULONG* pDisplay) PURE;
  STDMETHOD(GetDefaultColumnState)(UINT iColumn, SHCOLSTATEF* pcsFlags) PURE;
  STDMETHOD(GetDetailsEx)(PCUITEMID_CHILD pidl, const SHCOLUMNID* pscid, VARIANT* pv) PURE;
  // A null item asks for the column's title.
  STDMETHOD(GetDetailsOf)(PCUITEMID_CHILD pidl, UINT iColumn, SHELLDETAILS* psd) PURE;
  STDMETHOD(MapColumnToSCID)(UINT iColumn, SHCOLUMNID* pscid) PURE;
};
QM_DECLARE_IID(IShellFolder2, "93F2F68C-1D1B-11D3-A30E-00C04F79ABD1");
inline constexpr const IID& IID_IShellFolder2 = win::iid_of<IShellFolder2>();

struct IPersistFolder : IPersist {
  STDMETHOD(Initialize)(PCIDLIST_ABSOLUTE pidl) PURE;
};
QM_DECLARE_IID(IPersistFolder, "000214EA-0000-0000-C000-000000000046");

// The folder's absolute list (a copy in task memory; the desktop's is the empty list).
struct IPersistFolder2 : IPersistFolder {
  STDMETHOD(GetCurFolder)(PIDLIST_ABSOLUTE* ppidl) PURE;
};
QM_DECLARE_IID(IPersistFolder2, "1AC3D9F0-175C-11D1-95BE-00609797EA4F");
inline constexpr const IID& IID_IPersistFolder2 = win::iid_of<IPersistFolder2>();

struct IPersistIDList : IPersist {
  STDMETHOD(SetIDList)(PCIDLIST_ABSOLUTE pidl) PURE;
  STDMETHOD(GetIDList)(PIDLIST_ABSOLUTE* ppidl) PURE;
};
QM_DECLARE_IID(IPersistIDList, "1079ACFC-29BD-11D3-8E0D-00C04F6837D5");
inline constexpr const IID& IID_IPersistIDList = win::iid_of<IPersistIDList>();

// The desktop's class (IPersist::GetClassID of the desktop folder).
inline constexpr CLSID CLSID_ShellDesktop = win::guid_from_text("00021400-0000-0000-C000-000000000046");

// The desktop folder, the root of every parsing name; E_POINTER without an out pointer.
HRESULT SHGetDesktopFolder(IShellFolder** ppshf);

// The desktop's parsing of a name into an absolute list; *psfgaoOut gets the attributes within
// sfgaoIn when asked. The bind context is passed on.
HRESULT SHParseDisplayName(LPCWSTR pszName, IBindCtx* pbc, PIDLIST_ABSOLUTE* ppidl, SFGAOF sfgaoIn, SFGAOF* psfgaoOut);
// The file-system path of an absolute list into MAX_PATH characters; FALSE (and an empty text)
// for a list of no file-system item.
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR pszPath);
// The folder holding the list's last item, asked for riid, and the last item within the list
// (not a copy). A one-item list's parent is the desktop; the empty list E_INVALIDARG.
HRESULT SHBindToParent(PCIDLIST_ABSOLUTE pidl, REFIID riid, void** ppv, PCUITEMID_CHILD* ppidlLast);
// The display name as a wide text in task memory; a STRRET_WSTR's text is handed over (the
// STRRET no longer owns it). E_INVALIDARG for an unknown type.
HRESULT StrRetToStrW(STRRET* pstr, PCUITEMID_CHILD pidl, LPWSTR* ppsz);

// No window opens: the call is recorded (win::shell::recorded_folder_openings) and answers S_OK;
// E_INVALIDARG without a folder, or with children but no array.
HRESULT SHOpenFolderAndSelectItems(PCIDLIST_ABSOLUTE pidlFolder, UINT cidl, PCUITEMID_CHILD_ARRAY apidl,
                                   DWORD dwFlags);

namespace win::shell {

// An enumerator over the given child lists (each with its terminator), in order.
HRESULT create_id_list_enumerator(std::vector<std::vector<BYTE>> children, IEnumIDList** out);

// The parsing name of an absolute list of this layer; empty for null or a list of another form.
std::wstring parsing_name_of(LPCITEMIDLIST pidl);

struct folder_opening {
  std::wstring folder;                 // parsing name of the folder's list
  std::vector<std::wstring> children;  // parsing names of the items to select
  DWORD flags;
};

// Every SHOpenFolderAndSelectItems since the last reset, oldest first, from any thread. Children
// are named below the folder; a child that is itself an absolute list is named as it stands.
std::vector<folder_opening> recorded_folder_openings();
void reset_folder_openings();

}  // namespace win::shell
