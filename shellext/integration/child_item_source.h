// The folder and child ID list from which the objects handed out for one child of a shell folder
// resolve the child's item when they first need it.
#pragma once

#include "platform/atl/atlcom.h"
#include "shellext/namespace/item_model.h"

class CChildItemSource {
 public:
  CChildItemSource() = default;
  CChildItemSource(const CChildItemSource&) = delete;
  CChildItemSource& operator=(const CChildItemSource&) = delete;
  // Keeps a reference to the folder and a private copy of the child's ID list.
  HRESULT SetFolderAndChild(INSEDirectory* folder, PCUITEMID_CHILD child);
  bool HasFolderAndChild() const { return folder_ && child_; }
  INSEDirectory* Folder() const { return folder_; }
  PCUITEMID_CHILD Child() const { return child_; }

 protected:
  ~CChildItemSource();
  // A new reference to the child's item (INSEDirectory::GetItem); E_UNEXPECTED without folder or
  // child.
  HRESULT ResolveItem(INSEItem** item) const;

 private:
  INSEDirectory* folder_ = nullptr;
  LPITEMIDLIST child_ = nullptr;
};

// Makes the object for the folder's child and asks it for riid.
template <class T>
HRESULT CreateChildObject(INSEDirectory* folder, PCUITEMID_CHILD child, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ATL::CComObject<T>* object = nullptr;
  if (HRESULT hr = ATL::CComObject<T>::CreateInstance(&object); FAILED(hr)) return hr;
  object->AddRef();
  HRESULT hr = object->SetFolderAndChild(folder, child);
  if (SUCCEEDED(hr)) hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}
