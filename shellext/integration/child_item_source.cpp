// The folder and child ID list of an object handed out for one child.
#include "shellext/integration/child_item_source.h"

#include "platform/shell/id_list.h"

CChildItemSource::~CChildItemSource() {
  if (folder_) folder_->Release();
  ILFree(child_);
}

HRESULT CChildItemSource::SetFolderAndChild(INSEDirectory* folder, PCUITEMID_CHILD child) {
  if (folder) folder->AddRef();
  if (folder_) folder_->Release();
  folder_ = folder;
  ILFree(child_);
  child_ = nullptr;
  if (child && !(child_ = ILClone(child))) return E_OUTOFMEMORY;
  return S_OK;
}

HRESULT CChildItemSource::ResolveItem(INSEItem** item) const {
  *item = nullptr;
  if (!folder_ || !child_) return E_UNEXPECTED;
  return folder_->GetItem(child_, IID_INSEItem, reinterpret_cast<void**>(item));
}
