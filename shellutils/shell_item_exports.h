// The exports for shell items, ID lists, data objects, known folders and perceived types; included
// by shellutils.h.
#pragma once

namespace ShellUtils {

// From code 9 on each calls the shell function of the same purpose, bound per call; below it the
// library's own shell item (an item over a parent folder and a child ID) does the work.
SHELLUTILS_API HRESULT CreateItemFromIDList(PCIDLIST_ABSOLUTE list, REFIID iid, void** object);
SHELLUTILS_API HRESULT CreateItemFromParsingName(LPCWSTR name, IBindCtx* bind_context, REFIID iid, void** object);
SHELLUTILS_API HRESULT CreateItemFromRelativeName(IShellItem* parent, LPCWSTR name, IBindCtx* bind_context, REFIID iid,
                                                  void** object);
SHELLUTILS_API HRESULT CreateItemWithParent(PCIDLIST_ABSOLUTE parent_list, IShellFolder* parent_folder,
                                            PCUITEMID_CHILD child, REFIID iid, void** object);
// Below code 9: 0x8007007F.
SHELLUTILS_API HRESULT CreateShellItemArrayFromShellItem(IShellItem* item, REFIID iid, void** object);
// Below code 9 no menu is made: E_INVALIDARG without a description or its callback, E_FAIL for
// IID_IContextMenu, E_NOINTERFACE for anything else.
SHELLUTILS_API HRESULT CreateDefaultContextMenu(const DEFCONTEXTMENU* menu, REFIID iid, void** object);
// Below code 9 the shell's ID-list data object, joined to the inner object when one is given.
SHELLUTILS_API HRESULT CreateDataObject(PCIDLIST_ABSOLUTE folder, UINT count, PCUITEMID_CHILD_ARRAY items,
                                        IDataObject* inner, REFIID iid, void** object);
// Below code 9 the known-folder table and SHGetFolderPathW; ids it lacks, and the desktop (CSIDL
// 0), give E_INVALIDARG.
SHELLUTILS_API HRESULT GetKnownFolderPath(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, LPWSTR* path);
// The system function first; when "shlwapi.dll" lacks it (or it answers 0x8007007F), the
// extension's "PerceivedType" under HKEY_CLASSES_ROOT. type_text and flags may be null.
SHELLUTILS_API HRESULT AssocGetPerceivedType(LPCWSTR extension, PERCEIVED* type, PERCEIVEDFLAG* flags,
                                             LPWSTR* type_text);

// The items' relative ID lists of the object's "Shell IDList Array": an array of count + 1 entries
// (the last null) in task memory, each list in task memory too. An array whose count, offsets or
// lists reach past its block gives E_INVALIDARG.
SHELLUTILS_API HRESULT GetIDListArrayFromObject(IUnknown* object, PIDLIST_RELATIVE** lists, UINT* count);
// The absolute ID list of the folder the object stands for or holds: IPersistIDList,
// IPersistFolder2 or the "Shell IDList Array" of IDataObject, whichever the object has first.
SHELLUTILS_API HRESULT GetParentIDListFromObject(IUnknown* object, PIDLIST_ABSOLUTE* list);
// A 4-byte value under a clipboard format, set on and read from a data object.
SHELLUTILS_API HRESULT SetDataObjectDWORD(IDataObject* object, CLIPFORMAT format, DWORD value);
SHELLUTILS_API HRESULT GetDataObjectDWORD(IDataObject* object, CLIPFORMAT format, DWORD* value);

}  // namespace ShellUtils
