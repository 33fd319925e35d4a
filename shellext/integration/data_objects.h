// The data objects of selected cloud items: virtual files (descriptors and one stream per file),
// the extension's own marker format and the ID-list array, in the current variant and in the older
// systems' variant that also keeps the drop effects the shell sets and finishes a cut.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "platform/atl/atlcom.h"
#include "platform/com/persist_stream.h"
#include "platform/shell/data_object.h"
#include "platform/shell/transfer_formats.h"
#include "shellext/namespace/item_model.h"

// An enumeration over its own copy of FORMATETC records.
class CEnumFORMATETC : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IEnumFORMATETC {
 public:
  BEGIN_COM_MAP(CEnumFORMATETC)
  COM_INTERFACE_ENTRY(IEnumFORMATETC)
  END_COM_MAP()

  virtual ~CEnumFORMATETC() = default;
  // A new enumeration of the records, at their start.
  static HRESULT Create(const std::vector<FORMATETC>& formats, IEnumFORMATETC** out);

  STDMETHOD(Next)(ULONG celt, FORMATETC* rgelt, ULONG* pceltFetched) override;
  STDMETHOD(Skip)(ULONG celt) override;
  STDMETHOD(Reset)() override;
  STDMETHOD(Clone)(IEnumFORMATETC**) override { return E_NOTIMPL; }

 private:
  std::vector<FORMATETC> formats;
  std::size_t position = 0;
};

// Which "FileContents" streams were read through to their end, by descriptor index; shared with
// the streams handed out, which may outlive the data object.
using ReadThroughFlags = std::vector<std::atomic<bool>>;

class CDataObjectImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IDataObject {
 public:
  // IDataObject
  STDMETHOD(GetData)(FORMATETC* format, STGMEDIUM* medium) override;
  STDMETHOD(GetDataHere)(FORMATETC* format, STGMEDIUM* medium) override;
  STDMETHOD(QueryGetData)(FORMATETC* format) override;
  STDMETHOD(GetCanonicalFormatEtc)(FORMATETC* in, FORMATETC* out) override;
  STDMETHOD(SetData)(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
  STDMETHOD(EnumFormatEtc)(DWORD direction, IEnumFORMATETC** formats) override;
  STDMETHOD(DAdvise)(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  STDMETHOD(DUnadvise)(DWORD) override { return E_NOTIMPL; }
  STDMETHOD(EnumDAdvise)(IEnumSTATDATA**) override { return E_NOTIMPL; }

  // The owner window, the folder (a reference is kept) and copies of the selected children.
  virtual HRESULT Initialize(HWND owner, INSEDirectory* folder, PCUITEMID_CHILD_ARRAY children, UINT count);
  virtual ~CDataObjectImpl();

 protected:
  struct Entry {
    FORMATETC format;
    STGMEDIUM medium;  // TYMED_NULL: rendered on request
  };

  // The rendering of GetData; `unknown` answers a format the object does not hold.
  HRESULT Render(FORMATETC* format, STGMEDIUM* medium, HRESULT unknown);
  // The index of the entry the request matches, else -1.
  int FindEntry(const FORMATETC& format) const;
  HRESULT AddEntry(UINT format, DWORD tymed, const STGMEDIUM* medium);
  // Stores a copy of the medium under the format, replacing an earlier one.
  HRESULT StoreCopy(const FORMATETC& format, const STGMEDIUM& medium);
  // A DWORD format as stored on this object; 0 when it is not.
  DWORD StoredValue(UINT format);
  // SHCNE_UPDATEDIR of the folder.
  HRESULT RefreshFolder();
  // The delete operation into the Trash of the children; with `onlyReadThrough`, only of the files
  // whose content was read to its end (what a paste has really taken).
  HRESULT TrashChildren(bool onlyReadThrough);
  HRESULT BuildDescriptors();
  // The descriptor list, built on first need; E_UNEXPECTED when it stays empty.
  HRESULT EnsureDescriptors();

  HWND owner = nullptr;
  INSEDirectory* folder = nullptr;
  std::vector<PITEMID_CHILD> children;
  std::vector<FILEDESCRIPTORW> descriptors;
  std::vector<Entry> entries;
  std::shared_ptr<ReadThroughFlags> readThrough;
};

// Above version code 8: the shell keeps the drop effects itself and the transfer source moves.
class CDataObjectVistaImpl : public CDataObjectImpl {
 public:
  BEGIN_COM_MAP(CDataObjectVistaImpl)
  COM_INTERFACE_ENTRY(IDataObject)
  END_COM_MAP()

  STDMETHOD(GetCanonicalFormatEtc)(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  STDMETHOD(SetData)(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
  STDMETHOD(EnumFormatEtc)(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT Initialize(HWND owner, INSEDirectory* folder, PCUITEMID_CHILD_ARRAY children, UINT count) override;
};

// Up to version code 8: the object keeps the drop effects and finishes a cut itself.
class CDataObjectXPImpl : public CDataObjectImpl, public IPersistStream {
 public:
  BEGIN_COM_MAP(CDataObjectXPImpl)
  COM_INTERFACE_ENTRY(IDataObject)
  COM_INTERFACE_ENTRY(IPersistStream)
  COM_INTERFACE_ENTRY2(IPersist, IPersistStream)
  END_COM_MAP()

  STDMETHOD(GetData)(FORMATETC* format, STGMEDIUM* medium) override;
  STDMETHOD(GetDataHere)(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  STDMETHOD(QueryGetData)(FORMATETC* format) override;
  STDMETHOD(SetData)(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
  STDMETHOD(EnumDAdvise)(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT Initialize(HWND owner, INSEDirectory* folder, PCUITEMID_CHILD_ARRAY children, UINT count) override;

  // IPersistStream: nothing is written or read.
  STDMETHOD(GetClassID)(CLSID* clsid) override;
  STDMETHOD(IsDirty)() override { return E_NOTIMPL; }
  STDMETHOD(Load)(IStream*) override { return S_OK; }
  STDMETHOD(Save)(IStream*, BOOL) override { return S_OK; }
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* size) override;
};

// A new data object of the variant for the version code (above 8 the current one), initialised
// with the owner, folder and children, answering IID_IDataObject.
HRESULT CreateItemsDataObject(long versionCode, HWND owner, INSEDirectory* folder, PCUITEMID_CHILD_ARRAY children,
                              UINT count, IDataObject** data);
