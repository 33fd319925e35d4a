// Folder items: CNSEDirectoryImpl with its cache of child objects, the special folder classes of
// the trash, shares, users' and access folders, and CreateNSEItemObject, which picks the class.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/atl/atlcom.h"
#include "shellext/namespace/item_def.h"

// Orders cache keys by their serialised size, then by their bytes.
struct ParsedIDListLess {
  bool operator()(const ParsedIDList& a, const ParsedIDList& b) const;
};

// One cached child: its cache stamp when stored and the object (one reference held).
struct ChildItemEntry {
  ULONGLONG stamp = 0;
  INSEItem* item = nullptr;
};
using ChildItemMap = std::map<ParsedIDList, ChildItemEntry, ParsedIDListLess>;

// Creates the item object of the class the client item calls for, bound to it, and asks it for
// riid. `parentPathPlain` is false when the parent path holds a name that is no plain path element.
HRESULT CreateNSEItemObject(const std::wstring& parentPath, LPCITEMIDLIST parentAbsoluteIDList,
                            LPCITEMIDLIST childIDList, const boost::shared_ptr<vfs::item>& item, REFIID riid,
                            void** ppv, bool parentPathPlain = true);

// The item sheet's value workers hold and release items on threads of their own: counts are atomic.
class CNSEDirectoryImpl : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                          public CNSEItemDefImpl<vfs::directory, INSEDirectory> {
 public:
  BEGIN_COM_MAP(CNSEDirectoryImpl)
  COM_INTERFACE_ENTRY(INSEItem)
  COM_INTERFACE_ENTRY(INSEDirectory)
  END_COM_MAP()

  CNSEDirectoryImpl() = default;
  virtual ~CNSEDirectoryImpl();

  // INSEItem
  STDMETHOD(IsFolder)(BOOL* isFolder) override;
  STDMETHOD(GetTypeName)(LPWSTR* typeName) override;
  STDMETHOD(GetDetailsEx)(const PROPERTYKEY* key, PROPVARIANT* value) override;
  STDMETHOD(GetPropertyKeys)(PROPERTYKEY** keys, UINT* count) override;
  STDMETHOD(GetShareIconLocation)(LPWSTR* file, int* index) override;

  // INSEDirectory
  STDMETHOD(GetItem)(PCUIDLIST_RELATIVE pidl, REFIID riid, void** ppv) override;
  STDMETHOD(GetItemFresh)(PCUIDLIST_RELATIVE pidl, REFIID riid, void** ppv) override;
  STDMETHOD(ParseDisplayName)(LPCWSTR name, REFIID riid, void** ppv) override;
  STDMETHOD(GetFolderFlags)(DWORD* flags) override;
  STDMETHOD(GetContentFlags)(DWORD* flags) override;
  STDMETHOD(GetColumnInfo)(UINT column, PROPERTYKEY* key, SHELLDETAILS* details, SHCOLSTATEF* state) override;
  STDMETHOD(EnumObjects)(SHCONTF flags, PITEMID_CHILD** ids, UINT* count) override;
  STDMETHOD(EnumItems)(SHCONTF flags, INSEItemArray** items) override;
  STDMETHOD(Refresh)() override;
  STDMETHOD(CreateFolder)(LPCWSTR name, REFIID riid, void** ppv) override;
  STDMETHOD(CreateFile)(LPCWSTR name, int type, REFIID riid, void** ppv) override;
  STDMETHOD(RenameItem)(INSEItem* item, LPCWSTR newName, PIDLIST_ABSOLUTE* newPidl) override;
  STDMETHOD(SetAccessWithChildFiles)(int access) override;
  STDMETHOD(GetPermissions)(DWORD* bits) override;
  STDMETHOD(SetPermissions)(DWORD bits) override;
  STDMETHOD(IsReserved)(BOOL* value) override;
  STDMETHOD(IsRoot)(BOOL* root) override;

  // The folder's own path inside the namespace, the parent path of its children: empty for the
  // cloud root and an account user's root. `plain` tells whether every name in it is one plain
  // path element.
  std::wstring GetFolderPath(bool* plain = nullptr);

  // How many child objects the cache holds (for tests).
  std::size_t CachedChildCount();

  // The keys a folder serves after the common ones.
  static const PROPERTYKEY* FolderPropertyKeys(UINT* count);

 protected:
  // The base attribute set: the trashed folder's, or the active folder's for this host.
  HRESULT FolderBase(SFGAOF* base, bool* trashed);
  // The folder's attributes before the mask (the special classes change them).
  HRESULT AllAttributes(SFGAOF* attributes) override;
  // The lookup of GetItem (cache first) and GetItemFresh (cache emptied, the client asked by id).
  // Client failures give 0x80070002 silently; with `reported_failures` (the root's lookups) only a
  // missing item does: a session failure is answered as everywhere else, and any other failure is
  // shown and answered E_FAIL.
  HRESULT LookupItem(PCUIDLIST_RELATIVE pidl, REFIID riid, void** ppv, bool fresh, bool reported_failures = false);
  // The children the flags take, in the client's order.
  HRESULT TakenChildren(SHCONTF flags, std::vector<boost::shared_ptr<vfs::item>>& children);
  HRESULT CreateChildObject(const boost::shared_ptr<vfs::item>& child, REFIID riid, void** ppv);
  void ClearChildCache();

  ChildItemMap childCache;
  std::mutex childCacheLock;
};

// The secondary interface's table is a second base of the same object: its pointer differs from
// INSEItem's while IUnknown leads both to the one object.
class CNSETrashedDirImpl : public CNSEDirectoryImpl, public INSETrashedItem {
 public:
  BEGIN_COM_MAP(CNSETrashedDirImpl)
  COM_INTERFACE_ENTRY(INSETrashedItem)
  COM_INTERFACE_ENTRY_CHAIN(CNSEDirectoryImpl)
  END_COM_MAP()
  STDMETHOD(GetOriginalLocation)(LPWSTR* path) override;
};

// The account's secure folder: listed only once the session holds its key, which a password
// unlocks; a locked folder asks for the password (or a first one) and carries on.
class CNSEEncryptedDirImpl : public CNSEDirectoryImpl, public INSEEncrypted {
 public:
  BEGIN_COM_MAP(CNSEEncryptedDirImpl)
  COM_INTERFACE_ENTRY(INSEEncrypted)
  COM_INTERFACE_ENTRY_CHAIN(CNSEDirectoryImpl)
  END_COM_MAP()
  STDMETHOD(SetPassword)(LPCWSTR password) override;
  STDMETHOD(Unlock)(LPCWSTR password) override;

  STDMETHOD(GetShareIconLocation)(LPWSTR* file, int* index) override;
  STDMETHOD(IsActive)(BOOL* active) override;
  STDMETHOD(GetFolderFlags)(DWORD* flags) override;
  STDMETHOD(EnumObjects)(SHCONTF flags, PITEMID_CHILD** ids, UINT* count) override;
  STDMETHOD(EnumItems)(SHCONTF flags, INSEItemArray** items) override;
  STDMETHOD(Refresh)() override;

 protected:
  HRESULT AllAttributes(SFGAOF* attributes) override;

 private:
  enum class wrapped { enum_objects, enum_items, refresh };
  template <class Operation>
  HRESULT WithUnlock(wrapped which, Operation operation);
  // Whether the folder lies directly below the drive.
  HRESULT BelowRoot(bool* below);
};

class CSecureFolderPasswordBase;
namespace nse {
// Makes the password holder a secure folder asks; tests put one with a prompt of their own. Null
// restores the tray's holder and prompts.
using secure_password_source = std::unique_ptr<CSecureFolderPasswordBase> (*)();
void SetSecureFolderPasswordSource(secure_password_source source);
// The secure folder's password as its holder gives it (remembered, or asked; a new one typed
// twice with `set_new`); 0x800704C7 when the user cancels.
HRESULT QuerySecureFolderPassword(HWND owner, BOOL set_new, BOOL ask_again, LPWSTR* password);
// Removes the remembered password (after it failed to unlock).
void ForgetSecureFolderPassword();
}  // namespace nse

class CNSEShareableImpl : public CNSEDirectoryImpl, public INSEShareable {
 public:
  BEGIN_COM_MAP(CNSEShareableImpl)
  COM_INTERFACE_ENTRY(INSEShareable)
  COM_INTERFACE_ENTRY_CHAIN(CNSEDirectoryImpl)
  END_COM_MAP()
  STDMETHOD(IsShared)(BOOL* shared) override;
  STDMETHOD(GetShareWithItems)(BOOL refresh, INSEShareWithArray** users) override;
  STDMETHOD(Share)(LPCWSTR user) override;
  STDMETHOD(DeleteShareWith)(INSEShareWith* user) override;
};

// The trash: read-only, never active, not copied, not in the file system; the Recycle Bin's icon
// and a column of the date its items were deleted.
class CNSETrashImpl : public CNSEDirectoryImpl {
 public:
  STDMETHOD(IsActive)(BOOL* active) override;
  STDMETHOD(GetIconLocation)(LPWSTR* file, int* index) override;
  STDMETHOD(GetColumnInfo)(UINT column, PROPERTYKEY* key, SHELLDETAILS* details, SHCOLSTATEF* state) override;

 protected:
  HRESULT AllAttributes(SFGAOF* attributes) override;
};

// The container of the folders shared with the user, and one sharing user's folder.
class CNSEShareContainerDirImpl : public CNSEDirectoryImpl {
 public:
  STDMETHOD(IsActive)(BOOL* active) override;

 protected:
  HRESULT AllAttributes(SFGAOF* attributes) override;
};
class CNSEUserDirImpl : public CNSEShareContainerDirImpl {};

// The root folder of a share: neither moved, renamed, deleted nor linked.
class CNSESharedRootDirImpl : public CNSEDirectoryImpl {
 protected:
  HRESULT AllAttributes(SFGAOF* attributes) override;
};

// A folder reached through an access identifier: moved, renamed and deleted, never linked.
class CNSEAccessDirImpl : public CNSEDirectoryImpl {
 protected:
  HRESULT AllAttributes(SFGAOF* attributes) override;
};

namespace nse {
// The drive's name joined with the place a trashed item was moved from.
HRESULT OriginalLocation(vfs::item* item, LPWSTR* path);
}  // namespace nse

// The string resources of the folder items.
namespace nse_strings {
constexpr UINT new_folder = 1705;
constexpr UINT column_name = 1510;
constexpr UINT column_type = 1511;
constexpr UINT column_size = 1512;
constexpr UINT column_accessed = 1513;
constexpr UINT column_modified = 1514;
constexpr UINT column_version = 1518;
constexpr UINT column_date_deleted = 1516;
}  // namespace nse_strings
