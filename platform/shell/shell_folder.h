// The desktop folder and item ID lists: SHGetDesktopFolder with IShellFolder::ParseDisplayName,
// ILFree, and SHOpenFolderAndSelectItems, which records what Explorer would have been asked.
#pragma once

#include <string>
#include <vector>

#include "platform/com/shell_link.h"
#include "platform/shell/shell_item.h"

// An ID list of this layer is one item holding the item's parsing name, then a terminating item
// of size 0. Callers treat it as opaque and free it with ILFree.
struct SHITEMID {
  USHORT cb;  // size of the item with this field
  BYTE abID[1];
};
struct ITEMIDLIST {
  SHITEMID mkid;
};
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;
using PIDLIST_RELATIVE = ITEMIDLIST*;
using PCUIDLIST_RELATIVE = const ITEMIDLIST*;
using PITEMID_CHILD = ITEMIDLIST*;
using PCUITEMID_CHILD = const ITEMIDLIST*;
using PCUITEMID_CHILD_ARRAY = const PCUITEMID_CHILD*;

struct IEnumIDList;
struct STRRET;
using SHCONTF = DWORD;
using SHGDNF = DWORD;

struct IShellFolder : IUnknown {
  // The ID list of a parsing name as SHCreateItemFromParsingName knows it: a drive or UNC path, the
  // computer folder or an item of a registered namespace. Any item that does not exist (missing
  // file, missing folder on its way, unknown namespace or item) is HRESULT_FROM_WIN32
  // (ERROR_FILE_NOT_FOUND); relative and empty names E_INVALIDARG; E_POINTER without ppidl.
  // pchEaten, when given, gets the name's length; pdwAttributes, when given, is a mask that
  // comes back holding the item's attributes within it.
  STDMETHOD(ParseDisplayName)(HWND hwnd, IBindCtx* pbc, LPWSTR pszDisplayName, ULONG* pchEaten,
                              PIDLIST_RELATIVE* ppidl, ULONG* pdwAttributes) PURE;
  // The rest is not built: E_NOTIMPL.
  STDMETHOD(EnumObjects)(HWND hwnd, SHCONTF grfFlags, IEnumIDList** ppenumIDList) PURE;
  STDMETHOD(BindToObject)(PCUIDLIST_RELATIVE pidl, IBindCtx* pbc, REFIID riid, void** ppv) PURE;
  STDMETHOD(BindToStorage)(PCUIDLIST_RELATIVE pidl, IBindCtx* pbc, REFIID riid, void** ppv) PURE;
  STDMETHOD(CompareIDs)(LONG_PTR lParam, PCUIDLIST_RELATIVE pidl1, PCUIDLIST_RELATIVE pidl2) PURE;
  STDMETHOD(CreateViewObject)(HWND hwndOwner, REFIID riid, void** ppv) PURE;
  STDMETHOD(GetAttributesOf)(UINT cidl, PCUITEMID_CHILD_ARRAY apidl, SFGAOF* rgfInOut) PURE;
  STDMETHOD(GetUIObjectOf)(HWND hwndOwner, UINT cidl, PCUITEMID_CHILD_ARRAY apidl, REFIID riid, UINT* rgfReserved,
                           void** ppv) PURE;
  STDMETHOD(GetDisplayNameOf)(PCUITEMID_CHILD pidl, SHGDNF uFlags, STRRET* pName) PURE;
  STDMETHOD(SetNameOf)(HWND hwnd, PCUITEMID_CHILD pidl, LPCWSTR pszName, SHGDNF uFlags, PITEMID_CHILD* ppidlOut) PURE;
};
QM_DECLARE_IID(IShellFolder, "000214E6-0000-0000-C000-000000000046");

// The desktop folder, the root of every parsing name; E_POINTER without an out pointer.
HRESULT SHGetDesktopFolder(IShellFolder** ppshf);
// Frees an ID list from ParseDisplayName; null is allowed.
void ILFree(PIDLIST_RELATIVE pidl);
// No window opens: the call is recorded (win::shell::recorded_folder_openings) and answers S_OK;
// E_INVALIDARG without a folder, or with children but no array.
HRESULT SHOpenFolderAndSelectItems(PCIDLIST_ABSOLUTE pidlFolder, UINT cidl, PCUITEMID_CHILD_ARRAY apidl,
                                   DWORD dwFlags);

namespace win::shell {

// The parsing name an ID list of this layer holds; empty for null or a list of another shape.
std::wstring parsing_name_of(LPCITEMIDLIST pidl);

struct folder_opening {
  std::wstring folder;                 // parsing name of the folder's list
  std::vector<std::wstring> children;  // parsing names of the items to select
  DWORD flags;
};

// Every SHOpenFolderAndSelectItems since the last reset, oldest first, from any thread.
std::vector<folder_opening> recorded_folder_openings();
void reset_folder_openings();

}  // namespace win::shell
