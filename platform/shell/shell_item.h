// Shell items over parsing names: drive and UNC paths, the computer folder and the namespaces
// registered below it (SHCreateItemFromParsingName, IShellItem).
#pragma once

#include <functional>
#include <string>

#include "platform/com/unknown.h"
#include "platform/shell/id_list.h"

struct IBindCtx;
struct IShellFolder;
struct IEnumShellItems;
struct PROPERTYKEY;

using SFGAOF = ULONG;
constexpr SFGAOF SFGAO_CANCOPY = 0x00000001;
constexpr SFGAOF SFGAO_STORAGE = 0x00000008;
constexpr SFGAOF SFGAO_HASSUBFOLDER = 0x80000000;
constexpr SFGAOF SFGAO_STREAM = 0x00400000;
constexpr SFGAOF SFGAO_NONENUMERATED = 0x00100000;
constexpr SFGAOF SFGAO_FILESYSANCESTOR = 0x10000000;
constexpr SFGAOF SFGAO_FOLDER = 0x20000000;
constexpr SFGAOF SFGAO_FILESYSTEM = 0x40000000;

// Display-name flags of IShellFolder::GetDisplayNameOf.
using SHGDNF = DWORD;
constexpr SHGDNF SHGDN_NORMAL = 0x0000;
constexpr SHGDNF SHGDN_INFOLDER = 0x0001;
constexpr SHGDNF SHGDN_FOREDITING = 0x1000;
constexpr SHGDNF SHGDN_FORADDRESSBAR = 0x4000;
constexpr SHGDNF SHGDN_FORPARSING = 0x8000;

// The names an item gives. The low word of each form but the path and the URL is the folder's
// display-name flags it stands for.
enum SIGDN : unsigned int {
  SIGDN_NORMALDISPLAY = 0x00000000,
  SIGDN_PARENTRELATIVEPARSING = 0x80018001,
  SIGDN_DESKTOPABSOLUTEPARSING = 0x80028000,
  SIGDN_PARENTRELATIVEEDITING = 0x80031001,
  SIGDN_DESKTOPABSOLUTEEDITING = 0x8004C000,
  SIGDN_FILESYSPATH = 0x80058000,
  SIGDN_URL = 0x80068000,
  SIGDN_PARENTRELATIVEFORADDRESSBAR = 0x8007C001,
  SIGDN_PARENTRELATIVE = 0x80080001,
};

// Handlers an item binds to (IShellItem::BindToHandler).
inline constexpr GUID BHID_SFObject = win::guid_from_text("3981E224-F559-11D3-8E3A-00C04F6837D5");
inline constexpr GUID BHID_SFUIObject = win::guid_from_text("3981E225-F559-11D3-8E3A-00C04F6837D5");
inline constexpr GUID BHID_SFViewObject = win::guid_from_text("3981E226-F559-11D3-8E3A-00C04F6837D5");
inline constexpr GUID BHID_Storage = win::guid_from_text("3981E227-F559-11D3-8E3A-00C04F6837D5");
inline constexpr GUID BHID_Stream = win::guid_from_text("1CEBB3AB-7C10-499A-A417-92CA16C4CB83");
inline constexpr GUID BHID_StorageEnum = win::guid_from_text("4621A4E3-F0D6-4773-8A9C-46E77B174840");
inline constexpr GUID BHID_DataObject = win::guid_from_text("B8C0BD9F-ED24-455C-83E6-D5390C4FE8C4");

constexpr HRESULT MK_E_NOOBJECT = static_cast<HRESULT>(0x800401E5);

struct IShellItem : IUnknown {
  // BHID_SFObject binds the item's folder through the desktop (its BindToObject); other handlers
  // are not built: E_NOTIMPL.
  STDMETHOD(BindToHandler)(IBindCtx* pbc, REFGUID bhid, REFIID riid, void** ppv) PURE;
  STDMETHOD(GetParent)(IShellItem** ppsi) PURE;
  // The name in task memory (CoTaskMemFree), as the desktop's folders name the item for the
  // form's flags; SIGDN_FILESYSPATH and SIGDN_URL ("file:///C:/...") only for file-system items,
  // E_INVALIDARG otherwise and for unknown forms.
  STDMETHOD(GetDisplayName)(SIGDN sigdnName, LPWSTR* ppszName) PURE;
  // The item's attributes within the mask; S_OK when all of the mask's bits are set, else S_FALSE.
  STDMETHOD(GetAttributes)(SFGAOF sfgaoMask, SFGAOF* psfgaoAttribs) PURE;
  // Orders the two desktop-absolute parsing names exactly (the host is case-sensitive): S_OK and 0
  // when equal, else S_FALSE with -1 or 1. The hint is not used.
  STDMETHOD(Compare)(IShellItem* psi, DWORD hint, int* piOrder) PURE;
};
QM_DECLARE_IID(IShellItem, "43826D1E-E718-42EE-BC55-A1E261C37BFE");
inline constexpr const IID& IID_IShellItem = win::iid_of<IShellItem>();

// Attribute combinations of IShellItemArray::GetAttributes.
enum SIATTRIBFLAGS : int { SIATTRIBFLAGS_AND = 1, SIATTRIBFLAGS_OR = 2, SIATTRIBFLAGS_APPCOMPAT = 3 };
using GETPROPERTYSTOREFLAGS = int;

// Shell items in order. GetCount, GetItemAt and BindToHandler with BHID_DataObject (the
// selection's data object: its items as an ID-list array below their common folder, the desktop
// when they have none, and CF_HDROP when all are file-system items) are built; the rest answer
// E_NOTIMPL.
struct IShellItemArray : IUnknown {
  STDMETHOD(BindToHandler)(IBindCtx* pbc, REFGUID bhid, REFIID riid, void** ppvOut) PURE;
  STDMETHOD(GetPropertyStore)(GETPROPERTYSTOREFLAGS flags, REFIID riid, void** ppv) PURE;
  STDMETHOD(GetPropertyDescriptionList)(const PROPERTYKEY& keyType, REFIID riid, void** ppv) PURE;
  STDMETHOD(GetAttributes)(SIATTRIBFLAGS AttribFlags, SFGAOF sfgaoMask, SFGAOF* psfgaoAttribs) PURE;
  STDMETHOD(GetCount)(DWORD* pdwNumItems) PURE;
  // E_INVALIDARG past the end.
  STDMETHOD(GetItemAt)(DWORD dwIndex, IShellItem** ppsi) PURE;
  STDMETHOD(EnumItems)(IEnumShellItems** ppenumShellItems) PURE;
};
QM_DECLARE_IID(IShellItemArray, "B63EA76D-1F85-456F-A19C-48159EFA858B");
inline constexpr const IID& IID_IShellItemArray = win::iid_of<IShellItemArray>();

// The computer folder, parent of the drives and of the namespaces registered below it.
inline constexpr CLSID CLSID_MyComputer = win::guid_from_text("20D04FE0-3AEA-1069-A2D8-08002B30309D");

// The item a parsing name stands for:
// - "X:\..." and "\\server\share\..." (either separator; a trailing one is dropped): an existing
//   file or folder, else the error of looking for it as HRESULT_FROM_WIN32 (2 or 3);
// - "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}": the computer folder;
// - the computer folder + "\::{CLSID}" [+ "\rest"]: an item of the namespace registered for the
//   class (win::shell::register_namespace), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) without one;
//   below a class whose folder an in-process server gives, the item of the list the desktop parses
//   the name into (SHCreateItemFromIDList), else the same error.
// Identifiers are matched without case and named in their upper-case form. Any other text (a
// relative path, an empty one) gives E_INVALIDARG. The bind context is not used.
HRESULT SHCreateItemFromParsingName(LPCWSTR pszPath, IBindCtx* pbc, REFIID riid, void** ppv);

// The item of an absolute list of this layer; E_INVALIDARG for null, the desktop's empty list (no
// desktop item is built) or a list of another form, else as SHCreateItemFromParsingName. A list
// through the class item of a namespace an in-process server gives is answered by the folders that
// hold its items (through the desktop): its names, attributes, parent and BHID_SFObject.
HRESULT SHCreateItemFromIDList(PCIDLIST_ABSOLUTE pidl, REFIID riid, void** ppv);
// The item of a child list below a parent: the parent's list when given, else the folder's
// (IPersistFolder2::GetCurFolder), else the child list is taken as absolute. E_INVALIDARG without a
// child.
HRESULT SHCreateItemWithParent(PCIDLIST_ABSOLUTE pidlParent, IShellFolder* psfParent, PCUITEMID_CHILD pidl,
                               REFIID riid, void** ppv);
// The item of a name below the parent item ("a" or "a\b"); E_INVALIDARG for no parent or name.
HRESULT SHCreateItemFromRelativeName(IShellItem* psiParent, LPCWSTR pszName, IBindCtx* pbc, REFIID riid, void** ppv);
// An array holding that one item; E_INVALIDARG without one.
HRESULT SHCreateShellItemArrayFromShellItem(IShellItem* psi, REFIID riid, void** ppv);
// Arrays of the items of absolute lists, or of a folder's children (pidlParent, else psf's own
// list through IPersistFolder2). E_INVALIDARG for no items or a null list; an item that cannot be
// made fails the whole call.
HRESULT SHCreateShellItemArrayFromIDLists(UINT cidl, const PCIDLIST_ABSOLUTE* rgpidl, IShellItemArray** ppsiItemArray);
HRESULT SHCreateShellItemArray(PCIDLIST_ABSOLUTE pidlParent, IShellFolder* psf, UINT cidl,
                               PCUITEMID_CHILD_ARRAY ppidl, IShellItemArray** ppsiItemArray);
// The absolute list of an object: IPersistIDList's, else a shell item's desktop-absolute parsing
// name parsed again. E_NOINTERFACE for anything else.
HRESULT SHGetIDListFromObject(IUnknown* punk, PIDLIST_ABSOLUTE* ppidl);

namespace win::shell {

// One item of a namespace, as the namespace's shell extension describes it.
struct namespace_item {
  std::wstring editing_name;
  SFGAOF attributes = 0;
};

// Describes the item at `rest` below the namespace's root: "" for the root itself, else "\a\b".
// A failure (such as HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) means there is no such item.
using namespace_resolver = std::function<HRESULT(const std::wstring& rest, namespace_item& item)>;

// The class's namespace below the computer folder, replacing one registered before; a null
// resolver takes it away.
void register_namespace(REFCLSID clsid, namespace_resolver resolver);

}  // namespace win::shell
