// Data objects: the export that makes the shell's ID-list data object (joined to a caller's object
// by CDataObjectXPWrapper before code 9), the reading of ID-list arrays and 4-byte values.
#include <cstring>

#include "platform/atl/atlcom.h"
#include "shellutils/shellutils.h"
#include "shellutils/system_binding.h"

namespace {

HRESULT pass_result(HRESULT hr) { return hr; }

FORMATETC hglobal_format(CLIPFORMAT format) {
  return FORMATETC{format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

// The shell's ID-list data object first asks the caller's object, and passes a call on only when
// that object has not implemented it. Used on one thread at a time.
class CDataObjectXPWrapper : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                             public IDataObject,
                             public IPersistStream {
 public:
  BEGIN_COM_MAP(CDataObjectXPWrapper)
  COM_INTERFACE_ENTRY(IDataObject)
  COM_INTERFACE_ENTRY(IPersistStream)
  END_COM_MAP()

  void Initialize(IDataObject* id_lists, IDataObject* inner) {
    id_lists_ = id_lists;
    inner_ = inner;
  }

  STDMETHODIMP GetData(FORMATETC* format, STGMEDIUM* medium) override {
    return route([&](IDataObject* o) { return o->GetData(format, medium); });
  }
  STDMETHODIMP GetDataHere(FORMATETC* format, STGMEDIUM* medium) override {
    return route([&](IDataObject* o) { return o->GetDataHere(format, medium); });
  }
  STDMETHODIMP QueryGetData(FORMATETC* format) override {
    return route([&](IDataObject* o) { return o->QueryGetData(format); });
  }
  STDMETHODIMP GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override {
    return route([&](IDataObject* o) { return o->GetCanonicalFormatEtc(in, out); });
  }
  STDMETHODIMP SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override {
    return route([&](IDataObject* o) { return o->SetData(format, medium, release); });
  }
  STDMETHODIMP EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) override {
    return route([&](IDataObject* o) { return o->EnumFormatEtc(direction, formats); });
  }
  STDMETHODIMP DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) override {
    return route([&](IDataObject* o) { return o->DAdvise(format, flags, sink, connection); });
  }
  STDMETHODIMP DUnadvise(DWORD connection) override {
    return route([&](IDataObject* o) { return o->DUnadvise(connection); });
  }
  STDMETHODIMP EnumDAdvise(IEnumSTATDATA** advises) override {
    return route([&](IDataObject* o) { return o->EnumDAdvise(advises); });
  }

  STDMETHODIMP GetClassID(CLSID*) override { return E_NOTIMPL; }
  STDMETHODIMP IsDirty() override { return E_NOTIMPL; }
  STDMETHODIMP Load(IStream*) override { return E_NOTIMPL; }
  STDMETHODIMP Save(IStream*, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

 private:
  template <class Call>
  HRESULT route(Call call) {
    if (!id_lists_) return E_UNEXPECTED;
    if (inner_) {
      HRESULT hr = call(inner_.p);
      if (hr != E_NOTIMPL) return hr;
    }
    return call(id_lists_.p);
  }

  ATL::CComPtr<IDataObject> id_lists_;
  ATL::CComPtr<IDataObject> inner_;
};

// The "Shell IDList Array" of a data object in a medium that is released with this holder.
struct id_list_array {
  STGMEDIUM medium{};
  const BYTE* block = nullptr;
  SIZE_T size = 0;
  UINT count = 0;
  ~id_list_array() {
    if (block) GlobalUnlock(medium.hGlobal);
    ReleaseStgMedium(&medium);
  }

  // The list at array entry i (0 the folder, 1 to count the items), checked when read.
  PCUIDLIST_RELATIVE list(UINT i) const {
    UINT offset = 0;
    std::memcpy(&offset, block + sizeof(UINT) * (i + 1), sizeof(UINT));
    return reinterpret_cast<PCUIDLIST_RELATIVE>(block + offset);
  }
};

// A list at the offset that ends, with its terminating zero size, inside the block.
bool list_inside(const BYTE* block, SIZE_T size, UINT offset) {
  SIZE_T at = offset;
  for (;;) {
    if (at > size || size - at < sizeof(USHORT)) return false;
    USHORT item = 0;
    std::memcpy(&item, block + at, sizeof(USHORT));
    if (item == 0) return true;
    if (item < sizeof(USHORT)) return false;
    at += item;
  }
}

// Reads the array of the object's data object. The block may come from another program: its count,
// each offset and each list must lie inside it, else E_INVALIDARG, and nothing outside it is read.
HRESULT read_id_list_array(IUnknown* object, id_list_array& array) {
  ATL::CComPtr<IDataObject> data;
  HRESULT hr = object->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(&data));
  if (FAILED(hr)) return hr;
  const UINT format = RegisterClipboardFormatW(CFSTR_SHELLIDLIST);
  FORMATETC asked = hglobal_format(static_cast<CLIPFORMAT>(format));
  hr = data->GetData(&asked, &array.medium);
  if (FAILED(hr)) return hr;
  if (array.medium.tymed != TYMED_HGLOBAL) return E_INVALIDARG;
  array.size = GlobalSize(array.medium.hGlobal);
  if (array.size < sizeof(UINT)) return E_INVALIDARG;
  array.block = static_cast<const BYTE*>(GlobalLock(array.medium.hGlobal));
  if (!array.block) return E_OUTOFMEMORY;
  std::memcpy(&array.count, array.block, sizeof(UINT));
  const ULONGLONG header = (static_cast<ULONGLONG>(array.count) + 2) * sizeof(UINT);
  if (header > array.size) return E_INVALIDARG;
  for (UINT i = 0; i <= array.count; ++i) {
    UINT offset = 0;
    std::memcpy(&offset, array.block + sizeof(UINT) * (i + 1), sizeof(UINT));
    if (!list_inside(array.block, array.size, offset)) return E_INVALIDARG;
  }
  return S_OK;
}

}  // namespace

namespace ShellUtils {

HRESULT CreateDataObject(PCIDLIST_ABSOLUTE folder, UINT count, PCUITEMID_CHILD_ARRAY items, IDataObject* inner,
                         REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (shellutils::windows_version_code() >= 9)
    return shellutils::call_system_function<HRESULT(PCIDLIST_ABSOLUTE, UINT, PCUITEMID_CHILD_ARRAY, IDataObject*,
                                                    REFIID, void**)>(L"Shell32.dll", "SHCreateDataObject", pass_result,
                                                                     folder, count, items, inner, iid, object);
  ATL::CComPtr<IDataObject> id_lists;
  HRESULT hr = CIDLData_CreateFromIDArray(folder, count, items, &id_lists);
  if (FAILED(hr)) return hr;
  if (!inner) return id_lists->QueryInterface(iid, object);
  ATL::CComObject<CDataObjectXPWrapper>* wrapper = nullptr;
  hr = ATL::CComObject<CDataObjectXPWrapper>::CreateInstance(&wrapper);
  if (FAILED(hr)) return hr;
  wrapper->AddRef();
  wrapper->Initialize(id_lists, inner);
  hr = wrapper->QueryInterface(iid, object);
  wrapper->Release();
  return hr;
}

HRESULT GetIDListArrayFromObject(IUnknown* object, PIDLIST_RELATIVE** lists, UINT* count) {
  if (!object || !lists || !count) return E_POINTER;
  id_list_array array;
  HRESULT hr = read_id_list_array(object, array);
  if (FAILED(hr)) return hr;
  auto* out = static_cast<PIDLIST_RELATIVE*>(CoTaskMemAlloc(sizeof(PIDLIST_RELATIVE) * (array.count + 1ull)));
  if (!out) return E_OUTOFMEMORY;
  std::memset(out, 0, sizeof(PIDLIST_RELATIVE) * (array.count + 1ull));
  for (UINT i = 0; i < array.count; ++i) {
    out[i] = ILClone(array.list(i + 1));
    if (!out[i]) {
      for (UINT j = 0; j < i; ++j) ILFree(out[j]);
      CoTaskMemFree(out);
      return E_OUTOFMEMORY;
    }
  }
  *lists = out;
  *count = array.count;
  return S_OK;
}

HRESULT GetParentIDListFromObject(IUnknown* object, PIDLIST_ABSOLUTE* list) {
  if (!object || !list) return E_POINTER;
  *list = nullptr;
  ATL::CComPtr<IPersistIDList> persist_list;
  if (SUCCEEDED(object->QueryInterface(IID_IPersistIDList, reinterpret_cast<void**>(&persist_list))))
    return persist_list->GetIDList(list);
  ATL::CComPtr<IPersistFolder2> persist_folder;
  if (SUCCEEDED(object->QueryInterface(IID_IPersistFolder2, reinterpret_cast<void**>(&persist_folder))))
    return persist_folder->GetCurFolder(list);
  id_list_array array;
  HRESULT hr = read_id_list_array(object, array);
  if (FAILED(hr)) return hr;
  *list = ILClone(array.list(0));
  return *list ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetDataObjectDWORD(IDataObject* object, CLIPFORMAT format, DWORD value) {
  if (!object) return E_INVALIDARG;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DISCARDABLE | GMEM_SHARE, sizeof(DWORD));
  if (!block) return E_OUTOFMEMORY;
  void* data = GlobalLock(block);
  if (!data) {
    GlobalFree(block);
    return E_OUTOFMEMORY;
  }
  std::memcpy(data, &value, sizeof(DWORD));
  GlobalUnlock(block);
  FORMATETC described = hglobal_format(format);
  STGMEDIUM medium{};
  medium.tymed = TYMED_HGLOBAL;
  medium.hGlobal = block;
  // With release set the object owns the block once SetData succeeds.
  HRESULT hr = object->SetData(&described, &medium, TRUE);
  if (FAILED(hr)) GlobalFree(block);
  return hr;
}

HRESULT GetDataObjectDWORD(IDataObject* object, CLIPFORMAT format, DWORD* value) {
  if (!value) return E_POINTER;
  if (!object) return E_INVALIDARG;
  FORMATETC described = hglobal_format(format);
  STGMEDIUM medium{};
  HRESULT hr = object->GetData(&described, &medium);
  if (FAILED(hr)) return hr;
  // The block comes from whichever program made the object: one shorter than the value is
  // refused as a block that cannot be read, not read past its end.
  const void* data = GlobalLock(medium.hGlobal);
  if (data && GlobalSize(medium.hGlobal) >= sizeof(DWORD)) {
    std::memcpy(value, data, sizeof(DWORD));
  } else {
    hr = E_UNEXPECTED;
  }
  if (data) GlobalUnlock(medium.hGlobal);
  ReleaseStgMedium(&medium);
  return hr;
}

}  // namespace ShellUtils
