// The object factory, the item arrays and the ID-list enumerator, the folder makers over shell data
// objects, the yes/no boxes of deletions and the tinting of menu bitmaps.
#pragma once

#include <vector>

#include "platform/atl/atlcom.h"
#include "platform/ui/gdi/gdi.h"
#include "shellext/namespace/item_model.h"
#include "shellext/namespace/parsed_id_list.h"

struct IDataObject;

namespace nse {

template <class E>
HRESULT ArrayGetCount(const std::vector<E*>& elements, UINT* count) {
  if (!count) return E_POINTER;
  *count = static_cast<UINT>(elements.size());
  return S_OK;
}

template <class E>
HRESULT ArrayGetAt(const std::vector<E*>& elements, UINT index, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (index >= elements.size()) return E_INVALIDARG;
  if (!elements[index]) return E_FAIL;
  return elements[index]->QueryInterface(riid, ppv);
}

// The folders over the items of a shell data object, one per format: the extension's own data,
// dropped paths, file descriptors. Tests put makers of their own; null restores the built-in ones.
struct data_object_folder_makers {
  HRESULT (*own)(IDataObject* data, INSEDirectory** folder);
  HRESULT (*paths)(HGLOBAL drop, INSEDirectory** folder);
  HRESULT (*descriptors)(IDataObject* data, HGLOBAL descriptors, INSEDirectory** folder);
};
void SetDataObjectFolderMakers(const data_object_folder_makers* makers);

}  // namespace nse

// Shared with the item sheet's value workers, which take items from it on threads of their own.
class CNSEItemArrayImpl : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public INSEItemArray {
 public:
  BEGIN_COM_MAP(CNSEItemArrayImpl)
  COM_INTERFACE_ENTRY(INSEItemArray)
  END_COM_MAP()

  virtual ~CNSEItemArrayImpl();

  // Appends the item (the array takes a reference of its own).
  HRESULT Add(INSEItem* item);
  // Appends the folder's children, refreshing the folder first when asked and there is any; stops
  // at the first child that cannot be had, keeping those already added.
  HRESULT AddFromIDLists(INSEDirectory* folder, PCUITEMID_CHILD* children, UINT count, BOOL refresh);

  STDMETHOD(GetCount)(UINT* count) override;
  STDMETHOD(GetAt)(UINT index, REFIID riid, void** ppv) override;

 private:
  std::vector<INSEItem*> elements_;
};

class CEnumIDListImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IEnumIDList {
 public:
  BEGIN_COM_MAP(CEnumIDListImpl)
  COM_INTERFACE_ENTRY(IEnumIDList)
  END_COM_MAP()

  // Takes copies of the lists and starts at the first; E_FAIL when they cannot be copied.
  HRESULT Fill(const LPCITEMIDLIST* lists, UINT count);

  STDMETHOD(Next)(ULONG celt, PITEMID_CHILD* rgelt, ULONG* fetched) override;
  STDMETHOD(Skip)(ULONG celt) override;
  STDMETHOD(Reset)() override;
  STDMETHOD(Clone)(IEnumIDList** out) override;

 private:
  CIDListArray lists_;
  UINT position_ = 0;
};

class CNSEObjectFactoryImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public INSEObjectFactory {
 public:
  BEGIN_COM_MAP(CNSEObjectFactoryImpl)
  COM_INTERFACE_ENTRY(INSEObjectFactory)
  END_COM_MAP()

  STDMETHOD(GetRootIDList)(PIDLIST_ABSOLUTE* pidl) override;
  STDMETHOD(GetRoot)(INSEDirectory** root) override;
  STDMETHOD(GetFolder)(PCIDLIST_ABSOLUTE pidl, INSEDirectory** folder) override;
  STDMETHOD(CreateFromDataObject)(IDataObject* data, INSEDirectory** folder) override;
  STDMETHOD(CreateOperation)(INSEOperation** operation) override;
};

// A new factory, asked for INSEObjectFactory.
HRESULT CreateObjectFactory(INSEObjectFactory** factory);

// The yes/no boxes (IDYES or IDNO; 1 without a box in a service process).
int ConfirmEmptyTrash(HWND owner);
int ShowShellMessageBoxIds(HWND owner, UINT captionId, UINT textId, UINT ignored, UINT value);
// The text (a string, or a string resource number below 0x10000) is a format with the one value.
int ShowShellQuestionFormatted(HWND owner, LPCWSTR text, LPCWSTR caption, UINT value);

// Gives the magenta pixels of a 24-bit DIB section the colour; FALSE, changing nothing, for any
// other bitmap.
BOOL RecolorBitmapMask(HBITMAP bitmap, UINT ignored, COLORREF colour);
