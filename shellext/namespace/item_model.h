// The extension's item model: the interfaces through which every shell-facing object works with
// cloud items, with their identifiers and the order of their operations.
#pragma once

#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "platform/shell/shell_folder.h"
#include "platform/ui/core/ui_types.h"

// Declares the COM contracts between shell-facing code and cloud items. A caller starts at
// INSEObjectFactory, gets an INSEDirectory for the root or a given list, and reaches children
// through it as INSEItem, INSEDirectory or INSEFile by naming the wanted interface. Sharing,
// encryption and trash answers sit on separate interfaces of their own. Methods report through
// HRESULT and out pointers, and the declaration order fixes each interface's vtable, so reordering
// or inserting a method breaks callers built against the old layout.
struct IDataObject;
struct PROPVARIANT;
struct INSEOperation;

// Declared ahead because INSEDirectory, INSEFile and INSEShareable take pointers to these types
// before their definitions further down.
struct INSEItemArray;
struct INSEShareWithArray;
struct INSEFileVersionInfo;

// Bits of INSEDirectory::GetFolderFlags.
namespace nse_folder_flags {
// Each constant is one separate bit, so several can be combined. These are not the directory type
// numbers that CreateNSEItemObject switches on: 256 there selects CNSESharedRootDirImpl, while the
// same value here, 0x00000100, is in_trash.
constexpr DWORD root = 0x00000001;
constexpr DWORD home = 0x00000002;
constexpr DWORD in_trash = 0x00000100;
constexpr DWORD encrypted = 0x00000200;
constexpr DWORD virtual_folder = 0x00001000;
constexpr DWORD versioning = 0x00002000;
constexpr DWORD shared_directory = 0x00004000;
constexpr DWORD access_directory = 0x01000000;
constexpr DWORD kind_1024 = 0x02000000;
constexpr DWORD trash = 0x10000000;
constexpr DWORD share_container = 0x20000000;
constexpr DWORD shared_root = 0x40000000;
constexpr DWORD user_shared = 0x80000000;
}  // namespace nse_folder_flags

// Bits of INSEDirectory::GetContentFlags.
namespace nse_content_flags {
// Bits combine as well: a folder holding audio and images would report 2 | 8 = 10.
constexpr DWORD subfolder = 1;
constexpr DWORD audio = 2;
constexpr DWORD video = 4;
constexpr DWORD image = 8;
}  // namespace nse_content_flags

// The base of both directories and files. IUnknown fills vtable slots 0 to 2 and the 22 methods
// here fill 3 to 24, so a method added here shifts every slot of INSEDirectory and INSEFile too.
struct INSEItem : IUnknown {
  STDMETHOD(IsFolder)(BOOL* isFolder) PURE;
  STDMETHOD(GetChildIDList)(PITEMID_CHILD* pidl) PURE;
  STDMETHOD(GetAbsoluteIDList)(PIDLIST_ABSOLUTE* pidl) PURE;
  // The common item works out the full set first and then keeps the bits in mask, so a narrow mask
  // does not make the call cheaper there.
  STDMETHOD(GetAttributes)(SFGAOF mask, SFGAOF* attributes) PURE;
  // The text must be in task memory: the common property code moves it straight into a
  // PROPVARIANT, whose clearing frees it with CoTaskMemFree.
  STDMETHOD(GetDisplayName)(LPWSTR* name) PURE;
  // In the common item SHGDN_NORMAL and anything with SHGDN_INFOLDER give the bare name; other
  // flags, such as SHGDN_FORADDRESSBAR, give the path.
  STDMETHOD(GetDisplayNameOf)(SHGDNF flags, LPWSTR* name) PURE;
  STDMETHOD(GetTypeName)(LPWSTR* typeName) PURE;
  // A null value works as a probe in the common item: S_FALSE for a common key, E_NOTIMPL for
  // others. A non-null value is cleared before it is filled, so the caller must have initialised
  // it.
  STDMETHOD(GetDetailsEx)(const PROPERTYKEY* key, PROPVARIANT* value) PURE;
  STDMETHOD(GetPropertyKeys)(PROPERTYKEY** keys, UINT* count) PURE;
  STDMETHOD(GetLink)(LPWSTR* link) PURE;
  // The common item accepts only 0 to 2 here and in SetAccess; a client value outside that range
  // gives E_FAIL and leaves the output unwritten.
  STDMETHOD(GetAccess)(int* access) PURE;
  STDMETHOD(SetAccess)(int access) PURE;
  STDMETHOD(GetDescription)(LPWSTR* description) PURE;
  STDMETHOD(SetDescription)(LPCWSTR description) PURE;
  STDMETHOD(GetExtractIcon)(UINT reserved, REFIID riid, void** ppv) PURE;
  STDMETHOD(GetIconLocation)(LPWSTR* file, int* index) PURE;
  STDMETHOD(GetShareIconLocation)(LPWSTR* file, int* index) PURE;
  STDMETHOD(GetExtractImage)(UINT_PTR context, REFIID riid, void** ppv) PURE;
  STDMETHOD(IsActive)(BOOL* active) PURE;
  // The common item reduces the client's number to three answers: -1 stays -1, 0 stays 0, and any
  // other value, say 5, becomes 1. It stores -1 before asking, so a failed call leaves -1.
  STDMETHOD(GetUserAccessMode)(int* mode) PURE;
  // The common item drops the first two elements of the address-bar path and puts the rest below a
  // temporary folder that flag selects: Computer\Drive\Docs\a.txt becomes Docs\a.txt under that
  // folder. Names that are not plain path elements are refused.
  STDMETHOD(GetLocalTempPath)(LPWSTR* path, BOOL flag) PURE;
  // The common item returns the last request time of a cacheable directory or file; an item that
  // is neither gives E_FAIL with the stamp untouched.
  STDMETHOD(GetCacheInfo)(ULONGLONG* stamp) PURE;
};
// The identifier stands for this exact method list; a changed layout needs a new one, or
// QueryInterface would hand old callers a table they misread.
QM_DECLARE_IID(INSEItem, "D3839D09-5A83-45F6-B50D-CFDBF2FB5F15");
inline constexpr const IID& IID_INSEItem = win::iid_of<INSEItem>();

// Its own methods start at slot 25, where INSEFile has GetFileName instead, so a pointer must be
// obtained through QueryInterface and not cast across from the other kind.
struct INSEDirectory : INSEItem {
  STDMETHOD(GetItem)(PCUIDLIST_RELATIVE pidl, REFIID riid, void** ppv) PURE;
  STDMETHOD(GetItemFresh)(PCUIDLIST_RELATIVE pidl, REFIID riid, void** ppv) PURE;
  STDMETHOD(ParseDisplayName)(LPCWSTR name, REFIID riid, void** ppv) PURE;
  STDMETHOD(GetFolderFlags)(DWORD* flags) PURE;
  STDMETHOD(GetContentFlags)(DWORD* flags) PURE;
  STDMETHOD(GetColumnInfo)(UINT column, PROPERTYKEY* key, SHELLDETAILS* details, SHCOLSTATEF* state) PURE;
  // The ids come back as a bare array, so count is the only record of its length.
  STDMETHOD(EnumObjects)(SHCONTF flags, PITEMID_CHILD** ids, UINT* count) PURE;
  STDMETHOD(EnumItems)(SHCONTF flags, INSEItemArray** items) PURE;
  STDMETHOD(Refresh)() PURE;
  STDMETHOD(CreateFolder)(LPCWSTR name, REFIID riid, void** ppv) PURE;
  STDMETHOD(CreateFile)(LPCWSTR name, int type, REFIID riid, void** ppv) PURE;
  STDMETHOD(RenameItem)(INSEItem* item, LPCWSTR newName, PIDLIST_ABSOLUTE* newPidl) PURE;
  STDMETHOD(SetAccessWithChildFiles)(int access) PURE;
  STDMETHOD(GetPermissions)(DWORD* bits) PURE;
  STDMETHOD(SetPermissions)(DWORD bits) PURE;
  STDMETHOD(IsReserved)(BOOL* value) PURE;
  STDMETHOD(IsRoot)(BOOL* root) PURE;
};
QM_DECLARE_IID(INSEDirectory, "49F59FD9-C397-47F7-9B3D-EBCA82F1B9F9");
inline constexpr const IID& IID_INSEDirectory = win::iid_of<INSEDirectory>();

struct INSEFile : INSEItem {
  STDMETHOD(GetFileName)(LPWSTR* extension) PURE;
  STDMETHOD(GetSize)(ULONGLONG* size) PURE;
  STDMETHOD(GetPrice)(double* price) PURE;
  STDMETHOD(SetPrice)(double price) PURE;
  STDMETHOD(HasPassword)(BOOL* has) PURE;
  STDMETHOD(SetPassword)(LPCWSTR password) PURE;
  STDMETHOD(GetStreamLink)(LPWSTR* link) PURE;
  STDMETHOD(GetStreamLink2)(LPWSTR* link) PURE;
  STDMETHOD(GetDirectLink)(LPWSTR* link) PURE;
  STDMETHOD(GetDirectLink2)(LPWSTR* link) PURE;
  STDMETHOD(GetHtmlEmbed)(LPWSTR* html) PURE;
  STDMETHOD(GetEditLink)(LPWSTR* link) PURE;
  STDMETHOD(GetStream)(REFIID riid, void** ppv) PURE;
  STDMETHOD(GetVersion)(UINT* version) PURE;
  STDMETHOD(GetVersions)(REFIID riid, void** ppv) PURE;
  STDMETHOD(RemoveVersion)(INSEFileVersionInfo* version) PURE;
};
QM_DECLARE_IID(INSEFile, "FD12D2E7-F807-4F61-9F99-FF2E5C050B5C");
inline constexpr const IID& IID_INSEFile = win::iid_of<INSEFile>();

// Secondary interfaces: each is its own entry of an item's map, so its pointer differs from the
// item's INSEItem while IUnknown leads both to one object.
struct INSETrashedItem : IUnknown {
  STDMETHOD(GetOriginalLocation)(LPWSTR* path) PURE;
};
QM_DECLARE_IID(INSETrashedItem, "05F7333D-3C3D-4257-9D2B-0B3A5D865277");
inline constexpr const IID& IID_INSETrashedItem = win::iid_of<INSETrashedItem>();

// SetPassword has the same signature as INSEFile::SetPassword, so in a class deriving from both
// interfaces a single override fills both slots.
struct INSEEncrypted : IUnknown {
  STDMETHOD(SetPassword)(LPCWSTR password) PURE;
  STDMETHOD(Unlock)(LPCWSTR password) PURE;
};
QM_DECLARE_IID(INSEEncrypted, "F5BE508F-7F76-4F5E-990E-8C12832EDDBC");
inline constexpr const IID& IID_INSEEncrypted = win::iid_of<INSEEncrypted>();

struct INSEShareWith : IUnknown {
  STDMETHOD(GetUserName)(LPWSTR* name) PURE;
  STDMETHOD(GetShareMode)(int* mode) PURE;
  STDMETHOD(SetShareMode)(int mode) PURE;
};
QM_DECLARE_IID(INSEShareWith, "16A0C572-B12C-4AFB-8E23-A15E78E2D9C4");
inline constexpr const IID& IID_INSEShareWith = win::iid_of<INSEShareWith>();

struct INSEShareable : IUnknown {
  STDMETHOD(IsShared)(BOOL* shared) PURE;
  STDMETHOD(GetShareWithItems)(BOOL refresh, INSEShareWithArray** users) PURE;
  STDMETHOD(Share)(LPCWSTR user) PURE;
  STDMETHOD(DeleteShareWith)(INSEShareWith* user) PURE;
};
QM_DECLARE_IID(INSEShareable, "5A9B900B-AB0F-4D9A-BA00-6A2C44CCD4F6");
inline constexpr const IID& IID_INSEShareable = win::iid_of<INSEShareable>();

struct INSEShareWithArray : IUnknown {
  STDMETHOD(GetCount)(UINT* count) PURE;
  STDMETHOD(GetAt)(UINT index, REFIID riid, void** ppv) PURE;
};
QM_DECLARE_IID(INSEShareWithArray, "CCC86CFA-3A87-4C99-BDD5-BEDA666A7846");
inline constexpr const IID& IID_INSEShareWithArray = win::iid_of<INSEShareWithArray>();

// The methods match INSEShareWithArray one for one, but the identifiers differ, so a query for one
// array type is not answered by the other.
struct INSEItemArray : IUnknown {
  STDMETHOD(GetCount)(UINT* count) PURE;
  STDMETHOD(GetAt)(UINT index, REFIID riid, void** ppv) PURE;
};
QM_DECLARE_IID(INSEItemArray, "9AC0F893-5BEB-4D71-8CF5-956767A25940");
inline constexpr const IID& IID_INSEItemArray = win::iid_of<INSEItemArray>();

struct INSEFileVersionInfo : IUnknown {
  STDMETHOD(GetId)(LPWSTR* id) PURE;
  STDMETHOD(GetName)(LPWSTR* name) PURE;
  STDMETHOD(GetVersion)(LPWSTR* version) PURE;
  STDMETHOD(GetDirectLink)(LPWSTR* link) PURE;
  STDMETHOD(GetOwner)(LPWSTR* owner) PURE;
  STDMETHOD(GetSize)(ULONGLONG* size) PURE;
  // DATE is a double counting days from 30 December 1899, with the time as the fraction: 1.5 is
  // noon on the 31st.
  STDMETHOD(GetDateUploaded)(DATE* date) PURE;
  STDMETHOD(GetDateModified)(DATE* date) PURE;
  STDMETHOD(Download)(HWND owner, LPCWSTR targetFolder, LPWSTR* downloadedPath) PURE;
};
QM_DECLARE_IID(INSEFileVersionInfo, "FF3FE736-8CA5-48A2-A53C-FD9403886181");
inline constexpr const IID& IID_INSEFileVersionInfo = win::iid_of<INSEFileVersionInfo>();

struct INSEFileVersionInfoArray : IUnknown {
  STDMETHOD(GetCount)(UINT* count) PURE;
  STDMETHOD(GetAt)(UINT index, REFIID riid, void** ppv) PURE;
  STDMETHOD(RemoveAt)(UINT index) PURE;
};
QM_DECLARE_IID(INSEFileVersionInfoArray, "219CC6A6-42F8-4D91-BD72-0D4D1F8CFDF2");
inline constexpr const IID& IID_INSEFileVersionInfoArray = win::iid_of<INSEFileVersionInfoArray>();

struct INSEObjectFactory : IUnknown {
  STDMETHOD(GetRootIDList)(PIDLIST_ABSOLUTE* pidl) PURE;
  STDMETHOD(GetRoot)(INSEDirectory** root) PURE;
  STDMETHOD(GetFolder)(PCIDLIST_ABSOLUTE pidl, INSEDirectory** folder) PURE;
  STDMETHOD(CreateFromDataObject)(IDataObject* data, INSEDirectory** folder) PURE;
  STDMETHOD(CreateOperation)(INSEOperation** operation) PURE;
};
QM_DECLARE_IID(INSEObjectFactory, "A8EDE0B1-1A22-4A95-B429-C5FF3B77823F");
inline constexpr const IID& IID_INSEObjectFactory = win::iid_of<INSEObjectFactory>();

// The module's own face; not a COM interface (no IUnknown), reached as a base of the module.
struct INSEModule {
  // A new object factory each call.
  STDMETHOD(GetObjectFactory)(INSEObjectFactory** factory) PURE;

 protected:
  // Protected and non-virtual, so nobody can delete the module through an INSEModule pointer; with
  // no IUnknown there is no reference to release either.
  ~INSEModule() = default;
};
