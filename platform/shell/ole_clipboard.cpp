// The OLE clipboard: the live object of the process that set it, a mark on the session's clipboard
// that tells whether it is still the one there, and a data object over the rendered formats.
#include "platform/shell/ole_clipboard.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/com/marshal.h"
#include "platform/kernel/process.h"
#include "platform/shell/association_object.h"
#include "platform/ui/clipboard/clipboard.h"
#include "platform/ui/session/session.h"

namespace {

// Which process set the clipboard, and which of its settings it is.
struct owner_mark {
  std::uint64_t pid = 0;
  std::uint64_t token = 0;
  // Tells apart two settings made by the same process. It is counted up before use, so the first
  // mark carries 1 and the zeros of a default mark match no setting.
  std::uint64_t serial = 0;
};

UINT mark_format() {
  // Registering the same name gives the same number in every process of the session, so each
  // process recognises the others' marks. The static keeps it after the first call.
  static const UINT format = RegisterClipboardFormatW(L"Quillmere OLE Clipboard Owner");
  return format;
}

// Guards g_live, g_mark and g_serial. It is taken before the clipboard is opened, and that order
// has to stay the same in every function that needs both.
std::mutex g_lock;
ATL::CComPtr<IDataObject> g_live;
owner_mark g_mark;
// Kept apart from g_mark, which goes back to zeros whenever the clipboard is emptied; the count
// must go on so that no serial comes twice.
std::uint64_t g_serial = 0;

// The clipboard held open by this object's life.
class opened {
 public:
  opened() : ok_(OpenClipboard(nullptr) != FALSE) {}
  ~opened() {
    if (ok_) CloseClipboard();
  }
  opened(const opened&) = delete;
  opened& operator=(const opened&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// Whether the clipboard still bears this process's last mark.
bool still_ours() {
  opened clipboard;
  if (!clipboard.ok()) return true;  // held by someone right now: nothing can have replaced it yet
  // The handle stays the clipboard's, so it is read here and not freed. Whoever empties the
  // clipboard removes the mark with everything else, which is how a replacement shows.
  HANDLE block = GetClipboardData(mark_format());
  if (!block || GlobalSize(block) != sizeof(owner_mark)) return false;
  owner_mark found;
  std::memcpy(&found, GlobalLock(block), sizeof found);
  GlobalUnlock(block);
  return found.pid == g_mark.pid && found.token == g_mark.token && found.serial == g_mark.serial;
}

// The block is movable because SetClipboardData requires that. It belongs to the caller until a
// clipboard or data object accepts it.
HGLOBAL copy_of(const void* data, std::size_t size) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (void* target = block ? GlobalLock(block) : nullptr) {
    std::memcpy(target, data, size);
    GlobalUnlock(block);
  }
  return block;
}

// Renders what the object offers in global memory; the clipboard is open.
void render(IDataObject* data) {
  ATL::CComPtr<IEnumFORMATETC> formats;
  // An object that can't list its formats renders nothing, yet OleSetClipboard goes on and keeps
  // it as the live object.
  if (FAILED(data->EnumFormatEtc(DATADIR_GET, &formats)) || !formats) return;
  FORMATETC format{};
  while (formats->Next(1, &format, nullptr) == S_OK) {
    // tymed is a set of bits: an offer of TYMED_HGLOBAL | TYMED_ISTREAM (1 | 4 = 5) passes, one of
    // TYMED_ISTREAM alone does not. The mark's format is skipped because OleSetClipboard writes
    // that entry itself.
    if (!(format.tymed & TYMED_HGLOBAL) || format.lindex != -1 || !(format.dwAspect & DVASPECT_CONTENT) ||
        format.cfFormat == mark_format()) {
      continue;
    }
    // Asks for global memory alone, even if the offer named other media too.
    FORMATETC asked{format.cfFormat, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    if (data->GetData(&asked, &medium) != S_OK) continue;
    if (medium.tymed == TYMED_HGLOBAL && GlobalSize(medium.hGlobal) > 0) {
      // The clipboard needs a block of its own, since the medium is released below. Once
      // SetClipboardData accepts the copy the system owns it; a refused copy is freed here.
      if (HANDLE copy = OleDuplicateData(medium.hGlobal, format.cfFormat, 0)) {
        if (!SetClipboardData(format.cfFormat, copy)) GlobalFree(copy);
      }
    }
    ReleaseStgMedium(&medium);
  }
}

// What the session's clipboard holds, read when asked.
class clipboard_data final : public win::shell::detail::association_object<IDataObject> {
 public:
  STDMETHODIMP GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (!format || !medium) return E_INVALIDARG;
    // Cleared before any check, so a failing call leaves the caller an empty medium.
    std::memset(medium, 0, sizeof *medium);
    HRESULT hr = check(*format);
    if (FAILED(hr)) return hr;
    opened clipboard;
    if (!clipboard.ok()) return CLIPBRD_E_CANT_OPEN;
    HANDLE block = GetClipboardData(format->cfFormat);
    if (!block) return DV_E_FORMATETC;
    // The clipboard's handle can't be relied on after it is closed, so the caller gets a
    // duplicate, to be freed with ReleaseStgMedium.
    HANDLE copy = OleDuplicateData(block, format->cfFormat, 0);
    if (!copy) return E_OUTOFMEMORY;
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = copy;
    return S_OK;
  }
  STDMETHODIMP GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryGetData(FORMATETC* format) override {
    if (!format) return E_INVALIDARG;
    HRESULT hr = check(*format);
    if (FAILED(hr)) return hr;
    // This test doesn't need the clipboard open, so it answers even while another window holds it.
    return IsClipboardFormatAvailable(format->cfFormat) ? S_OK : DV_E_FORMATETC;
  }
  STDMETHODIMP GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    if (!out) return E_INVALIDARG;
    out->ptd = nullptr;
    return DATA_S_SAMEFORMATETC;
  }
  STDMETHODIMP SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (direction != DATADIR_GET) return E_NOTIMPL;
    // The formats are gathered first and the clipboard is closed again before the listing object
    // is built.
    std::vector<CLIPFORMAT> held;
    {
      opened clipboard;
      if (!clipboard.ok()) return CLIPBRD_E_CANT_OPEN;
      for (UINT format = EnumClipboardFormats(0); format; format = EnumClipboardFormats(format))
        if (format != mark_format()) held.push_back(static_cast<CLIPFORMAT>(format));
    }
    // The enumerator of a data object of the shell lists a format set on it.
    ATL::CComPtr<IDataObject> listing;
    HRESULT hr = SHCreateDataObject(nullptr, 0, nullptr, nullptr, IID_IDataObject, reinterpret_cast<void**>(&listing));
    if (FAILED(hr)) return hr;
    for (CLIPFORMAT format : held) {
      FORMATETC f{format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
      // One placeholder byte per format: the listing exists only for its enumerator, and the real
      // contents come from GetData.
      BYTE none = 0;
      STGMEDIUM m{TYMED_HGLOBAL, {copy_of(&none, 1)}, nullptr};
      // On success the listing owns the block. On failure it is released here and that format is
      // missing from the enumeration.
      if (FAILED(listing->SetData(&f, &m, TRUE))) ReleaseStgMedium(&m);
    }
    return listing->EnumFormatEtc(DATADIR_GET, out);
  }
  STDMETHODIMP DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  STDMETHODIMP DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  STDMETHODIMP EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

 private:
  // Shared by GetData and QueryGetData so both refuse the same requests with the same codes. The
  // first failing test decides the code, and the mark's format is reported as not there.
  static HRESULT check(const FORMATETC& format) {
    if (format.cfFormat == mark_format()) return DV_E_FORMATETC;
    if (!(format.tymed & TYMED_HGLOBAL)) return DV_E_TYMED;
    if (format.lindex != -1) return DV_E_LINDEX;
    if (!(format.dwAspect & DVASPECT_CONTENT)) return DV_E_DVASPECT;
    return S_OK;
  }
};

}  // namespace

HRESULT OleSetClipboard(IDataObject* pDataObj) {
  ATL::CComPtr<IDataObject> previous;  // let go after the lock
  std::lock_guard<std::mutex> hold(g_lock);
  {
    opened clipboard;
    if (!clipboard.ok()) return CLIPBRD_E_CANT_OPEN;
    // This also removes the mark of whichever process set the clipboard before, so its live object
    // stops counting as current.
    if (!EmptyClipboard()) return CLIPBRD_E_CANT_EMPTY;
    // Moves the reference without a Release, so the old object's code doesn't run while the lock
    // is held.
    previous.Attach(g_live.Detach());
    g_mark = owner_mark{};
    if (pDataObj) {
      render(pDataObj);
      owner_mark mark{GetCurrentProcessId(), win::com::detail::process_token(), ++g_serial};
      HGLOBAL block = copy_of(&mark, sizeof mark);
      // The block passes to the system only on success. If the mark can't be set, the formats
      // already rendered stay on the clipboard, but no live object is kept.
      if (!block || !SetClipboardData(mark_format(), block)) {
        GlobalFree(block);
        return CLIPBRD_E_CANT_SET;
      }
      g_mark = mark;
      // Kept only once the mark is on the clipboard, since still_ours would otherwise deny the
      // object.
      g_live = pDataObj;
    }
  }
  return S_OK;  // the previous object is let go outside the clipboard
}

HRESULT OleGetClipboard(IDataObject** ppDataObj) {
  if (!ppDataObj) return E_INVALIDARG;
  *ppDataObj = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_live && still_ours()) {
      *ppDataObj = g_live;
      (*ppDataObj)->AddRef();
      return S_OK;
    }
  }
  *ppDataObj = new (std::nothrow) clipboard_data;
  return *ppDataObj ? S_OK : E_OUTOFMEMORY;
}

HRESULT OleIsCurrentClipboard(IDataObject* pDataObj) {
  std::lock_guard<std::mutex> hold(g_lock);
  // Compares the interface pointer itself, so the caller must pass the same IDataObject pointer it
  // gave to OleSetClipboard.
  return pDataObj && pDataObj == g_live.p && still_ours() ? S_OK : S_FALSE;
}

HRESULT OleFlushClipboard() {
  // Declared before the lock guard and so destroyed after it: the object's last Release runs with
  // the lock free.
  ATL::CComPtr<IDataObject> previous;
  std::lock_guard<std::mutex> hold(g_lock);
  // Neither the clipboard nor its mark is touched. With g_live empty, OleGetClipboard turns to
  // clipboard_data. With no live object this does nothing and still gives S_OK.
  previous.Attach(g_live.Detach());
  return S_OK;
}
