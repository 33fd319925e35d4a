// Data objects: FORMATETC, STGMEDIUM and ReleaseStgMedium, IDataObject and IEnumFORMATETC, and the
// shell's data object over an ID-list array ("Shell IDList Array", CIDA) with CIDLData_CreateFromIDArray
// and SHCreateDataObject.
#pragma once

#include "platform/com/stream.h"
#include "platform/com/unknown.h"
#include "platform/core/memory.h"
#include "platform/shell/id_list.h"

using CLIPFORMAT = WORD;
struct DVTARGETDEVICE;
struct IStorage;
struct IAdviseSink;
struct IEnumSTATDATA;

constexpr DWORD DVASPECT_CONTENT = 1;
constexpr DWORD DVASPECT_THUMBNAIL = 2;
constexpr DWORD DVASPECT_ICON = 4;
constexpr DWORD DVASPECT_DOCPRINT = 8;

constexpr DWORD TYMED_NULL = 0;
constexpr DWORD TYMED_HGLOBAL = 1;
constexpr DWORD TYMED_FILE = 2;
constexpr DWORD TYMED_ISTREAM = 4;
constexpr DWORD TYMED_ISTORAGE = 8;
// Handles of pictures; the layer carries them as opaque handles and frees nothing of them.
constexpr DWORD TYMED_GDI = 16;
constexpr DWORD TYMED_MFPICT = 32;
constexpr DWORD TYMED_ENHMF = 64;

constexpr DWORD DATADIR_GET = 1;
constexpr DWORD DATADIR_SET = 2;

constexpr HRESULT DV_E_FORMATETC = static_cast<HRESULT>(0x80040064);
constexpr HRESULT DV_E_LINDEX = static_cast<HRESULT>(0x80040068);
constexpr HRESULT DV_E_TYMED = static_cast<HRESULT>(0x80040069);
constexpr HRESULT DV_E_DVTARGETDEVICE = static_cast<HRESULT>(0x80040065);
constexpr HRESULT DV_E_DVASPECT = static_cast<HRESULT>(0x8004006B);
constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = static_cast<HRESULT>(0x80040003);
constexpr HRESULT DATA_S_SAMEFORMATETC = static_cast<HRESULT>(0x00040130);

struct FORMATETC {
  CLIPFORMAT cfFormat;
  DVTARGETDEVICE* ptd;
  DWORD dwAspect;
  LONG lindex;
  DWORD tymed;
};

// Data handed over in one of the media; pUnkForRelease, when set, owns the data instead of the
// receiver (ReleaseStgMedium then only releases it).
struct STGMEDIUM {
  DWORD tymed;
  union {
    HGLOBAL hGlobal;
    LPOLESTR lpszFileName;
    IStream* pstm;
    IStorage* pstg;
  };
  IUnknown* pUnkForRelease;
};

// Frees what the medium holds (a global block, the name of a file after deleting the file, a
// stream's or storage's reference), or releases pUnkForRelease instead when it is set; the medium
// is left empty (TYMED_NULL). Null is allowed.
void ReleaseStgMedium(STGMEDIUM* pmedium);

struct IEnumFORMATETC : IUnknown {
  // Up to celt formats; S_FALSE when fewer were left. pceltFetched may be null only for celt 1.
  STDMETHOD(Next)(ULONG celt, FORMATETC* rgelt, ULONG* pceltFetched) PURE;
  STDMETHOD(Skip)(ULONG celt) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumFORMATETC** ppenum) PURE;
};
QM_DECLARE_IID(IEnumFORMATETC, "00000103-0000-0000-C000-000000000046");

struct IDataObject : IUnknown {
  STDMETHOD(GetData)(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) PURE;
  STDMETHOD(GetDataHere)(FORMATETC* pformatetc, STGMEDIUM* pmedium) PURE;
  STDMETHOD(QueryGetData)(FORMATETC* pformatetc) PURE;
  STDMETHOD(GetCanonicalFormatEtc)(FORMATETC* pformatectIn, FORMATETC* pformatetcOut) PURE;
  STDMETHOD(SetData)(FORMATETC* pformatetc, STGMEDIUM* pmedium, BOOL fRelease) PURE;
  STDMETHOD(EnumFormatEtc)(DWORD dwDirection, IEnumFORMATETC** ppenumFormatEtc) PURE;
  STDMETHOD(DAdvise)(FORMATETC* pformatetc, DWORD advf, IAdviseSink* pAdvSink, DWORD* pdwConnection) PURE;
  STDMETHOD(DUnadvise)(DWORD dwConnection) PURE;
  STDMETHOD(EnumDAdvise)(IEnumSTATDATA** ppenumAdvise) PURE;
};
QM_DECLARE_IID(IDataObject, "0000010E-0000-0000-C000-000000000046");
inline constexpr const IID& IID_IDataObject = win::iid_of<IDataObject>();

// The clipboard format of ID-list arrays.
inline constexpr wchar_t CFSTR_SHELLIDLIST[] = L"Shell IDList Array";

// An ID-list array in a global block: the item count, then count + 1 byte offsets from the start
// of the block, the first to the folder's absolute list, the others to the items' lists relative
// to it.
struct CIDA {
  UINT cidl;
  UINT aoffset[1];
};

using PCUIDLIST_RELATIVE_ARRAY = const PCUIDLIST_RELATIVE*;

// A copy of a global block (clipboard formats are all global blocks here) in memory of the flags
// (0: GMEM_MOVEABLE); null for a null or empty block.
HANDLE OleDuplicateData(HANDLE hSrc, CLIPFORMAT cfFormat, UINT uiFlags);

// The shell's data object over an ID-list array of the folder and the items. It keeps every format
// set on it (SetData takes the medium's global block when fRelease is set, else a copy; a stream or
// storage it holds a reference to; other media give DV_E_TYMED) and hands out copies of global
// blocks and new references to streams (rewound) and storages (GetData), matching a FORMATETC by
// format, an intersecting TYMED and aspect and an equal lindex. Advises answer
// OLE_E_ADVISENOTSUPPORTED, GetDataHere E_NOTIMPL. E_INVALIDARG without a folder list, or with
// items but no array.
HRESULT CIDLData_CreateFromIDArray(PCIDLIST_ABSOLUTE pidlFolder, UINT cidl, PCUIDLIST_RELATIVE_ARRAY apidl,
                                   IDataObject** ppdtobj);
// The same object, asked for riid; GetData and QueryGetData of formats it does not hold go to the
// inner object when one is given, and so does SetData (kept by the outer object only when the
// inner one answers E_NOTIMPL); its enumeration lists its own formats, then the inner object's
// others.
// Without a folder list the array is left out.
HRESULT SHCreateDataObject(PCIDLIST_ABSOLUTE pidlFolder, UINT cidl, PCUITEMID_CHILD_ARRAY apidl, IDataObject* pdtInner,
                           REFIID riid, void** ppv);

namespace win::shell {

// The data object the shell hands around for a selection: SHCreateDataObject's over the folder and
// the items, with CF_HDROP of their paths added when every item is a file-system item.
HRESULT selection_data_object(PCIDLIST_ABSOLUTE folder, UINT cidl, PCUITEMID_CHILD_ARRAY items, IDataObject** data);

}  // namespace win::shell
