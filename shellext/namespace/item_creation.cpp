// CreateNSEItemObject: the item class a client item calls for, made, bound and asked for an interface.
#include "client/vfs/exceptions.h"
#include "shellext/namespace/directory_item.h"
#include "shellext/namespace/file_item.h"

namespace {

// Creates the ATL object, binds it and hands out one interface. CreateInstance leaves the count at
// zero, so the AddRef keeps the object alive while Initialize and QueryInterface run. The closing
// Release drops that reference: on success the caller's from QueryInterface remains, and on
// failure the object is destroyed here.
template <class C, class T>
HRESULT make(const std::wstring& parent_path, LPCITEMIDLIST parent, LPCITEMIDLIST child,
             const boost::shared_ptr<T>& item, bool plain, REFIID riid, void** ppv) {
  ATL::CComObject<C>* object = nullptr;
  if (HRESULT hr = ATL::CComObject<C>::CreateInstance(&object); FAILED(hr)) return hr;
  object->AddRef();
  HRESULT hr = object->Initialize(parent_path, parent, child, item);
  object->SetParentPathPlain(plain);
  if (SUCCEEDED(hr)) hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

}  // namespace

HRESULT CreateNSEItemObject(const std::wstring& parentPath, LPCITEMIDLIST parentAbsoluteIDList,
                            LPCITEMIDLIST childIDList, const boost::shared_ptr<vfs::item>& item, REFIID riid,
                            void** ppv, bool parentPathPlain) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!parentAbsoluteIDList || !childIDList || !item) return E_INVALIDARG;
// Only the class and the typed pointer vary between branches; T is deduced from the pointer, so it
// must match the type that class's Initialize takes.
#define QM_MAKE(C, client) make<C>(parentPath, parentAbsoluteIDList, childIDList, client, parentPathPlain, riid, ppv)
  try {
    if (item->get_type() == vfs::item::type_directory) {
      const auto directory = boost::dynamic_pointer_cast<vfs::directory>(item);
      if (!directory) return E_INVALIDARG;
      // The first match wins, so a deleted directory that is also encrypted becomes
      // CNSETrashedDirImpl, and the directory type is asked for only when all three tests fail.
      if (directory->get_deletion_time() != 0) return QM_MAKE(CNSETrashedDirImpl, directory);
      if (directory->get_attributes() & vfs::item::attribute_encrypted) return QM_MAKE(CNSEEncryptedDirImpl, directory);
      if (directory->is_versioning_supported()) return QM_MAKE(CNSEShareableImpl, directory);
      int kind = 0;
      // A client item that does not implement the type counts as kind 0 and ends as
      // CNSEDirectoryImpl; other exceptions pass to the outer handler and become a failure code.
      try {
        kind = directory->get_directory_type();
      } catch (const vfs::not_implemented_exception&) {
        kind = 0;
      }
      switch (kind) {
        case 128: return QM_MAKE(CNSETrashImpl, directory);
        case 32: return QM_MAKE(CNSEShareContainerDirImpl, directory);
        case 64: return QM_MAKE(CNSEUserDirImpl, directory);
        case 256: return QM_MAKE(CNSESharedRootDirImpl, directory);
        case 2048: return QM_MAKE(CNSEAccessDirImpl, directory);
        default: return QM_MAKE(CNSEDirectoryImpl, directory);
      }
    }
    const auto file = boost::dynamic_pointer_cast<vfs::file>(item);
    if (!file) return E_INVALIDARG;
    // For files encryption is tested before deletion, the reverse of the directory branch.
    if (file->get_attributes() & vfs::item::attribute_encrypted) return QM_MAKE(CNSEEncryptedFileImpl, file);
    if (file->get_deletion_time() != 0) return QM_MAKE(CNSETrashedFileImpl, file);
    return QM_MAKE(CNSEFileImpl, file);
  } catch (...) {
    return nse::ClientFailure(nse::on_timeout);
  }
#undef QM_MAKE
}
