// The shell's data object over an ID-list array, its format enumerator and ReleaseStgMedium.
#include "platform/shell/data_object.h"

#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/com/allocators.h"
#include "platform/files/file_handle.h"
#include "platform/ui/session/session.h"

// Releases transfer media and keeps a selection's formats as data handed out on request. create
// fills a shell_data_object with the ID-list block from make_id_list_array, and SetData adds more
// through put, so entries_ owns one medium per format, aspect and index. GetData looks an entry up
// with matches and passes it through hand_out, which gives the caller a copy or a reference of its
// own, to be let go with ReleaseStgMedium. Formats not held go to the inner object when there is
// one. New objects start with one reference, which create drops once QueryInterface has taken its
// own.
void ReleaseStgMedium(STGMEDIUM* pmedium) {
  if (!pmedium) return;
  if (pmedium->pUnkForRelease) {
    pmedium->pUnkForRelease->Release();
  } else {
    switch (pmedium->tymed) {
      case TYMED_HGLOBAL:
        GlobalFree(pmedium->hGlobal);
        break;
      case TYMED_FILE:
        // The file goes before its name is freed, because DeleteFileW still reads the name.
        if (pmedium->lpszFileName) DeleteFileW(pmedium->lpszFileName);
        CoTaskMemFree(pmedium->lpszFileName);
        break;
      case TYMED_ISTREAM:
        if (pmedium->pstm) pmedium->pstm->Release();
        break;
      case TYMED_ISTORAGE:
        if (pmedium->pstg) reinterpret_cast<IUnknown*>(pmedium->pstg)->Release();
        break;
      default:
        break;
    }
  }
  // Emptying the medium makes a second call harmless: TYMED_NULL falls to the default case and
  // frees nothing.
  pmedium->tymed = TYMED_NULL;
  pmedium->hGlobal = nullptr;
  pmedium->pUnkForRelease = nullptr;
}

namespace {

// Copies through two locked views and hands back an unlocked block that the caller owns. A null
// handle has size 0, so it gives null just like an empty block.
HGLOBAL copy_block(HGLOBAL from, UINT flags = GMEM_MOVEABLE) {
  const SIZE_T size = GlobalSize(from);
  const void* source = size ? GlobalLock(from) : nullptr;
  if (!source) return nullptr;
  HGLOBAL copy = GlobalAlloc(flags, size);
  if (void* target = copy ? GlobalLock(copy) : nullptr) {
    std::memcpy(target, source, size);
    GlobalUnlock(copy);
  }
  GlobalUnlock(from);
  return copy;
}

// Walks its own copy of the format list, so a later SetData on the data object does not disturb an
// enumeration already running.
class format_enumerator final : public IEnumFORMATETC {
 public:
  format_enumerator(std::vector<FORMATETC> formats, std::size_t at) : formats_(std::move(formats)), at_(at) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == win::iid_of<IEnumFORMATETC>()) {
      *ppv = static_cast<IEnumFORMATETC*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  STDMETHODIMP Next(ULONG celt, FORMATETC* rgelt, ULONG* pceltFetched) override {
    if (!rgelt || (!pceltFetched && celt != 1)) return E_POINTER;
    ULONG fetched = 0;
    while (fetched < celt && at_ < formats_.size()) rgelt[fetched++] = formats_[at_++];
    if (pceltFetched) *pceltFetched = fetched;
    return fetched == celt ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG celt) override {
    const std::size_t left = formats_.size() - at_;
    // Stops at the end: with 5 formats and at_ 3, Skip(4) moves to 5 and answers S_FALSE.
    // Comparing celt with what is left, not adding it to at_ first, keeps a huge celt from
    // overflowing.
    at_ += celt < left ? celt : left;
    return celt <= left ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    at_ = 0;
    return S_OK;
  }
  // The clone continues from the current position, not from the start, and then moves
  // independently.
  STDMETHODIMP Clone(IEnumFORMATETC** ppenum) override {
    if (!ppenum) return E_POINTER;
    *ppenum = new (std::nothrow) format_enumerator(formats_, at_);
    return *ppenum ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::atomic<ULONG> refs_{1};
  std::vector<FORMATETC> formats_;
  std::size_t at_;
};

// tymed and dwAspect are bit masks, so one shared bit is enough: a held stream (4) answers a
// request for 1 | 4, since 4 & 5 is 4. The target device is not compared.
bool matches(const FORMATETC& held, const FORMATETC& asked) {
  return held.cfFormat == asked.cfFormat && (held.tymed & asked.tymed) != 0 &&
         (held.dwAspect & asked.dwAspect) != 0 && held.lindex == asked.lindex;
}

// A held medium handed out: a copy of a global block, or a new reference to a stream (rewound) or
// storage.
HRESULT hand_out(const STGMEDIUM& held, STGMEDIUM* medium) {
  medium->tymed = held.tymed;
  medium->pUnkForRelease = nullptr;
  switch (held.tymed) {
    case TYMED_HGLOBAL:
      // The caller will free what it gets, so it must be a separate block; the held one stays
      // valid for the next request.
      medium->hGlobal = copy_block(held.hGlobal);
      if (!medium->hGlobal) {
        medium->tymed = TYMED_NULL;
        return E_OUTOFMEMORY;
      }
      return S_OK;
    case TYMED_ISTREAM: {
      medium->pstm = held.pstm;
      medium->pstm->AddRef();
      LARGE_INTEGER start{};
      // The caller gets the same stream object, not a clone, so this seek moves the position for
      // everyone else holding it too.
      medium->pstm->Seek(start, STREAM_SEEK_SET, nullptr);
      return S_OK;
    }
    // Only global blocks, streams and storages get into entries_, so what is left here is a
    // storage. IStorage is only forward-declared, hence the cast to reach AddRef.
    default:
      medium->pstg = held.pstg;
      reinterpret_cast<IUnknown*>(medium->pstg)->AddRef();
      return S_OK;
  }
}

class shell_data_object final : public IDataObject {
 public:
  explicit shell_data_object(IDataObject* inner) : inner_(inner) {}
  ~shell_data_object() {
    // Each entry owns its medium, so the last Release of the object frees them all.
    for (auto& entry : entries_) ReleaseStgMedium(&entry.medium);
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDataObject) {
      *ppv = static_cast<IDataObject*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  STDMETHODIMP GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (!format || !medium) return E_INVALIDARG;
    // Cleared first, so that a failed call leaves an empty medium that ReleaseStgMedium accepts.
    std::memset(medium, 0, sizeof(*medium));
    const entry* held = find(*format);
    if (!held) return inner_ ? inner_->GetData(format, medium) : DV_E_FORMATETC;
    return hand_out(held->medium, medium);
  }
  STDMETHODIMP GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryGetData(FORMATETC* format) override {
    if (!format) return E_INVALIDARG;
    if (find(*format)) return S_OK;
    return inner_ ? inner_->QueryGetData(format) : DV_E_FORMATETC;
  }
  STDMETHODIMP GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    if (!out) return E_INVALIDARG;
    out->ptd = nullptr;
    return DATA_S_SAMEFORMATETC;
  }
  // With an inner object, what is set goes to it (the formats a drop target reports back, such as
  // "Performed DropEffect", reach whoever made the data); only an inner object that takes nothing
  // (E_NOTIMPL) leaves it here.
  STDMETHODIMP SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override {
    if (!format || !medium) return E_INVALIDARG;
    if (inner_) {
      HRESULT hr = inner_->SetData(format, medium, release);
      // Any other answer, a failure too, goes straight back to the caller and nothing is stored
      // here.
      if (hr != E_NOTIMPL) return hr;
    }
    // The medium must be of a kind the format names; a stream offered under a format that lists
    // just TYMED_HGLOBAL is refused.
    if ((medium->tymed & format->tymed) == 0) return DV_E_TYMED;
    STGMEDIUM kept{};
    kept.tymed = medium->tymed;
    switch (medium->tymed) {
      case TYMED_HGLOBAL: {
        // A medium whose data another object owns is copied, and that owner let go.
        const bool take = release && !medium->pUnkForRelease;
        // Taking the handle over moves ownership without a copy. Without release the caller keeps
        // its block, so a copy is needed.
        kept.hGlobal = take ? medium->hGlobal : copy_block(medium->hGlobal);
        if (!kept.hGlobal) return E_OUTOFMEMORY;
        break;
      }
      case TYMED_ISTREAM:
      case TYMED_ISTORAGE: {
        IUnknown* held = medium->tymed == TYMED_ISTREAM ? static_cast<IUnknown*>(medium->pstm)
                                                         : reinterpret_cast<IUnknown*>(medium->pstg);
        if (!held) return E_INVALIDARG;
        // This reference must come before the release below: the caller's may be the last one, and
        // the stream would be gone.
        held->AddRef();
        // pstm and pstg share the union, so this copies a storage pointer just as well.
        kept.pstm = medium->pstm;
        if (release) {
          // The object now holds its own reference; what the caller handed over is let go.
          ReleaseStgMedium(medium);
        }
        put(*format, kept);
        return S_OK;
      }
      default:
        return DV_E_TYMED;
    }
    // Only global blocks reach this point. With a foreign owner the data was copied above, so the
    // owner can go; without one the handle itself was taken and nothing is left to free.
    if (release && medium->pUnkForRelease) medium->pUnkForRelease->Release();
    put(*format, kept);
    return S_OK;
  }
  // Its own formats, then the inner object's others.
  STDMETHODIMP EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (direction != DATADIR_GET) return E_NOTIMPL;
    std::vector<FORMATETC> formats;
    for (const auto& entry : entries_) formats.push_back(entry.format);
    ATL::CComPtr<IEnumFORMATETC> inner_formats;
    if (inner_ && SUCCEEDED(inner_->EnumFormatEtc(DATADIR_GET, &inner_formats)) && inner_formats) {
      FORMATETC next{};
      // A null count is allowed here because one format is asked for at a time.
      while (inner_formats->Next(1, &next, nullptr) == S_OK) {
        bool own = false;
        // Compared by format number alone: an inner entry with the same number is left out even
        // when its aspect or index differs.
        for (const auto& entry : entries_) own = own || entry.format.cfFormat == next.cfFormat;
        if (!own) formats.push_back(next);
      }
    }
    *out = new (std::nothrow) format_enumerator(std::move(formats), 0);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  STDMETHODIMP DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  STDMETHODIMP EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

  // Takes the medium for the format, replacing one held before.
  void put(const FORMATETC& format, STGMEDIUM medium) {
    FORMATETC kept = format;
    // The device structure belongs to the caller and is not copied, so keeping the pointer could
    // leave it dangling.
    kept.ptd = nullptr;
    // Narrowed to what is really held: a format offering 1 | 4 set with a global block is kept as
    // 1, so enumeration and matches promise no stream.
    kept.tymed = medium.tymed;
    for (auto& entry : entries_) {
      // The medium's kind is not part of the key, so a stream set for a format replaces a global
      // block held for it.
      if (entry.format.cfFormat == kept.cfFormat && entry.format.dwAspect == kept.dwAspect &&
          entry.format.lindex == kept.lindex) {
        ReleaseStgMedium(&entry.medium);
        entry.format = kept;
        entry.medium = medium;
        return;
      }
    }
    entries_.push_back({kept, medium});
  }

 private:
  struct entry {
    FORMATETC format;
    STGMEDIUM medium;
  };
  // The pointer leads into entries_, so it must be used before another put, which may move or
  // replace the entry.
  const entry* find(const FORMATETC& format) const {
    for (const auto& e : entries_)
      if (matches(e.format, format)) return &e;
    return nullptr;
  }

  std::atomic<ULONG> refs_{1};
  ATL::CComPtr<IDataObject> inner_;
  std::vector<entry> entries_;
};

// The CIDA block of the folder and the items.
HGLOBAL make_id_list_array(PCIDLIST_ABSOLUTE folder, UINT count, PCUIDLIST_RELATIVE_ARRAY items) {
  // One UINT for the count and count + 1 for the offsets. For a folder of 20 bytes and items of 10
  // and 12 the header takes 16, the offsets are 16, 36 and 46, and the block is 58 bytes.
  std::size_t size = sizeof(UINT) * (count + 2);
  std::vector<std::size_t> offsets{size};
  size += ILGetSize(folder);
  for (UINT i = 0; i < count; ++i) {
    offsets.push_back(size);
    size += ILGetSize(items[i]);
  }
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  auto* data = block ? static_cast<BYTE*>(GlobalLock(block)) : nullptr;
  if (!data) {
    GlobalFree(block);
    return nullptr;
  }
  const UINT written_count = count;
  std::memcpy(data, &written_count, sizeof(UINT));
  // Runs to count inclusive, because list 0 is the folder and item i - 1 is list i. Its offset
  // goes in slot i + 1, after the count.
  for (UINT i = 0; i <= count; ++i) {
    const UINT offset = static_cast<UINT>(offsets[i]);
    std::memcpy(data + sizeof(UINT) * (i + 1), &offset, sizeof(UINT));
    PCUIDLIST_RELATIVE list = i == 0 ? folder : items[i - 1];
    std::memcpy(data + offset, list, ILGetSize(list));
  }
  GlobalUnlock(block);
  return block;
}

HRESULT create(PCIDLIST_ABSOLUTE folder, UINT count, PCUIDLIST_RELATIVE_ARRAY items, IDataObject* inner,
               REFIID riid, void** ppv) {
  // The array and its entries are checked before anything is allocated, since make_id_list_array
  // reads each list without a test.
  if (count > 0 && !items) return E_INVALIDARG;
  for (UINT i = 0; i < count; ++i)
    if (!items[i]) return E_INVALIDARG;
  auto* object = new (std::nothrow) shell_data_object(inner);
  if (!object) return E_OUTOFMEMORY;
  if (folder) {
    const UINT format = RegisterClipboardFormatW(CFSTR_SHELLIDLIST);
    HGLOBAL block = format ? make_id_list_array(folder, count, items) : nullptr;
    if (!block) {
      object->Release();
      return E_OUTOFMEMORY;
    }
    STGMEDIUM medium{};
    medium.tymed = TYMED_HGLOBAL;
    medium.hGlobal = block;
    // From here the object owns the block and frees it in its destructor.
    object->put(FORMATETC{static_cast<CLIPFORMAT>(format), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}, medium);
  }
  // When the interface is not supported, the Release below drops the last reference and destroys
  // the object along with its data.
  HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

}  // namespace

HANDLE OleDuplicateData(HANDLE hSrc, CLIPFORMAT, UINT uiFlags) {
  if (!hSrc) return nullptr;
  return copy_block(hSrc, uiFlags == 0 ? GMEM_MOVEABLE : uiFlags);
}

HRESULT CIDLData_CreateFromIDArray(PCIDLIST_ABSOLUTE pidlFolder, UINT cidl, PCUIDLIST_RELATIVE_ARRAY apidl,
                                   IDataObject** ppdtobj) {
  if (!ppdtobj) return E_POINTER;
  *ppdtobj = nullptr;
  if (!pidlFolder) return E_INVALIDARG;
  return create(pidlFolder, cidl, apidl, nullptr, IID_IDataObject, reinterpret_cast<void**>(ppdtobj));
}

HRESULT SHCreateDataObject(PCIDLIST_ABSOLUTE pidlFolder, UINT cidl, PCUITEMID_CHILD_ARRAY apidl, IDataObject* pdtInner,
                           REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  return create(pidlFolder, cidl, apidl, pdtInner, riid, ppv);
}
