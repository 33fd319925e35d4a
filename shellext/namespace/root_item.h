// CNSERootImpl: the drive under This PC, a folder item that binds the signed-in user's cloud root
// on first need and answers its own attributes, names and volume property.
#pragma once

#include "shellext/namespace/directory_item.h"

class CNSERootImpl : public CNSEDirectoryImpl {
 public:
  // INSEItem
  STDMETHOD(GetAttributes)(SFGAOF mask, SFGAOF* attributes) override;
  STDMETHOD(GetDisplayName)(LPWSTR* name) override;
  STDMETHOD(GetDisplayNameOf)(SHGDNF flags, LPWSTR* name) override;
  STDMETHOD(GetDetailsEx)(const PROPERTYKEY* key, PROPVARIANT* value) override;
  STDMETHOD(GetPropertyKeys)(PROPERTYKEY** keys, UINT* count) override;
  STDMETHOD(IsActive)(BOOL* active) override;

  // INSEDirectory
  STDMETHOD(GetItem)(PCUIDLIST_RELATIVE pidl, REFIID riid, void** ppv) override;
  STDMETHOD(GetItemFresh)(PCUIDLIST_RELATIVE pidl, REFIID riid, void** ppv) override;
  STDMETHOD(ParseDisplayName)(LPCWSTR name, REFIID riid, void** ppv) override;
  STDMETHOD(GetFolderFlags)(DWORD* flags) override;
  STDMETHOD(GetContentFlags)(DWORD* flags) override;
  STDMETHOD(EnumObjects)(SHCONTF flags, PITEMID_CHILD** ids, UINT* count) override;
  STDMETHOD(EnumItems)(SHCONTF flags, INSEItemArray** items) override;
  STDMETHOD(Refresh)() override;
  STDMETHOD(CreateFolder)(LPCWSTR name, REFIID riid, void** ppv) override;
  STDMETHOD(CreateFile)(LPCWSTR name, int type, REFIID riid, void** ppv) override;
  STDMETHOD(RenameItem)(INSEItem* item, LPCWSTR newName, PIDLIST_ABSOLUTE* newPidl) override;
  STDMETHOD(IsRoot)(BOOL* root) override;

  HRESULT GetItemPath(SHGDNF flags, std::wstring& path) override;

  bool IsBound() const { return item != nullptr; }

 private:
  // Takes the cloud root while unbound and a user is signed in; client failures are thrown.
  void Bind();
  // Runs Bind, mapping its failures as every binding operation but GetItem does.
  HRESULT Bound();
  HRESULT LookupFromRoot(PCUIDLIST_RELATIVE pidl, REFIID riid, void** ppv, bool fresh);

  int hideRoot_ = 0;
  int hideRootRead_ = 0;
};
