// The icon and thumbnail extractors of cloud items, their wrappers and the thumbnail provider class.
#include "shellext/integration/extractors.h"

#include <cwchar>

#include "platform/com/allocators.h"
#include "platform/files/attributes.h"
#include "platform/shell/explorer_command.h"
#include "platform/ui/gdi/raster.h"
#include "platform/ui/core/metrics.h"
#include "shellext/integration/icon_images.h"

namespace {

// Answers the shell's requests for the icons and thumbnails of items. An icon extractor decides at
// Initialize where the base icon comes from and whether a badge goes over it; GetIconLocation then
// names a location, and Extract loads the icons and draws the badge. A thumbnail extractor decodes
// the picture bytes that its item returns. The wrappers look up their item at the first request,
// keep the extractor it gives and forward requests to it.
constexpr HRESULT k_insufficient_buffer = static_cast<HRESULT>(0x8007007A);
// GIL_NOTFILENAME makes the shell call Extract instead of loading a file itself, and GIL_DONTCACHE
// keeps the badged picture out of its icon cache.
constexpr UINT k_badge_flags = GIL_NOTFILENAME | GIL_DONTCACHE;
// Together with an empty location this index marks a badged icon; GetIconLocation hands out the
// pair and Extract looks for it, so the two must agree.
constexpr int k_badge_index = 1;

// An answered location that is not empty; the string is freed.
bool has_location(HRESULT hr, LPWSTR path) {
  // The text is freed even after a failed call, so callers pass a pointer that starts as null.
  const bool found = SUCCEEDED(hr) && path && *path;
  CoTaskMemFree(path);
  return found;
}

// Creates a T, runs init on it and asks it for riid; a failure at any of these steps leaves *ppv
// null.
template <class T, class Init>
HRESULT make_and_query(Init init, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ATL::CComObject<T>* object = nullptr;
  if (HRESULT hr = ATL::CComObject<T>::CreateInstance(&object); FAILED(hr)) return hr;
  // CreateInstance returns an object with a count of zero. This reference keeps it alive through
  // init and QueryInterface; the Release below then leaves only the caller's reference, or
  // destroys the object if a step failed.
  object->AddRef();
  HRESULT hr = init(object);
  if (SUCCEEDED(hr)) hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

}  // namespace

// ---- icons ---------------------------------------------------------------------------------------

HRESULT CExtractIconImpl::Initialize(INSEItem* item) {
  if (!item) return E_INVALIDARG;
  item->AddRef();
  item_ = item;
  LPWSTR path = nullptr;
  int index = 0;
  // Only the presence of a location is recorded here; GetIconLocation and Extract ask the item
  // again for the text and the index.
  HRESULT hr = item_->GetIconLocation(&path, &index);
  own_location_ = has_location(hr, path);
  // has_location has freed the old text, so the pointer is cleared lest a call that fails without
  // writing it lead to a second free.
  path = nullptr;
  hr = item_->GetShareIconLocation(&path, &index);
  badge_ = has_location(hr, path);
  // With a location of its own the item needs no delegate, so delegate_ stays null. The badge is
  // looked up before this return because it applies in both cases.
  if (own_location_) return S_OK;
  BOOL folder = FALSE;
  if (hr = item_->IsFolder(&folder); FAILED(hr)) return hr;
  if (folder) return SHCreateFileExtractIconW(L"folder", FILE_ATTRIBUTE_DIRECTORY, IID_IExtractIconW,
                                              reinterpret_cast<void**>(&delegate_));
  INSEFile* file = nullptr;
  // An item that is neither folder nor file is refused. The interface only proves the kind, so it
  // is released at once.
  if (hr = item_->QueryInterface(IID_INSEFile, reinterpret_cast<void**>(&file)); FAILED(hr)) return hr;
  file->Release();
  LPWSTR name = nullptr;
  if (hr = item_->GetDisplayName(&name); FAILED(hr)) return hr;
  // The shell picks the icon by the name and the attributes alone; no such file has to exist on
  // disk.
  hr = SHCreateFileExtractIconW(name, FILE_ATTRIBUTE_NORMAL, IID_IExtractIconW, reinterpret_cast<void**>(&delegate_));
  CoTaskMemFree(name);
  return hr;
}

// ATL calls this when the last reference goes, also for an object whose Initialize failed halfway,
// hence the null checks.
void CExtractIconImpl::FinalRelease() {
  if (delegate_) delegate_->Release();
  delegate_ = nullptr;
  if (item_) item_->Release();
  item_ = nullptr;
}

STDMETHODIMP CExtractIconImpl::GetIconLocation(UINT uFlags, LPWSTR pszIconFile, UINT cchMax, int* piIndex,
                                               UINT* pwFlags) {
  // E_PENDING tells the shell to ask again from a background thread, without GIL_ASYNC.
  if (uFlags & GIL_ASYNC) return E_PENDING;
  if (!pszIconFile || !piIndex || !pwFlags) return E_INVALIDARG;
  if (badge_) {
    if (cchMax == 0) return k_insufficient_buffer;
    pszIconFile[0] = L'\0';
    *piIndex = k_badge_index;
    *pwFlags = k_badge_flags;
    return S_OK;
  }
  if (own_location_) {
    LPWSTR path = nullptr;
    int index = 0;
    if (HRESULT hr = item_->GetIconLocation(&path, &index); FAILED(hr)) return hr;
    // A location the caller's buffer cannot hold is refused whole rather than cut or overrun.
    const std::size_t length = path ? std::wcslen(path) : 0;
    // The terminator counts too: 259 characters fit a buffer of 260, while 260 characters are
    // refused.
    if (length >= cchMax) {
      CoTaskMemFree(path);
      return k_insufficient_buffer;
    }
    std::wmemcpy(pszIconFile, path ? path : L"", length + 1);
    CoTaskMemFree(path);
    *piIndex = index;
    *pwFlags = GIL_PERINSTANCE;
    return S_OK;
  }
  // After a successful Initialize an item without its own location has a delegate; null means that
  // Initialize failed or never ran.
  if (!delegate_) return E_UNEXPECTED;
  return delegate_->GetIconLocation(uFlags, pszIconFile, cchMax, piIndex, pwFlags);
}

STDMETHODIMP CExtractIconImpl::Extract(LPCWSTR pszFile, UINT nIconIndex, HICON* phiconLarge, HICON* phiconSmall,
                                       UINT nIconSize) {
  // An empty location is accepted only with the badge index, the pair GetIconLocation gives for a
  // badged item. S_FALSE leaves the extraction to the shell.
  if (!pszFile || (!*pszFile && nIconIndex != k_badge_index)) return S_FALSE;
  if (!phiconLarge || !phiconSmall) return E_INVALIDARG;
  *phiconLarge = nullptr;
  *phiconSmall = nullptr;
  // The low word is the large size and the high word the small one: 0x00100030 asks for 48 and 16
  // pixels.
  UINT large_size = nIconSize & 0xFFFF, small_size = nIconSize >> 16;
  if (nIconSize == 0) {
    large_size = static_cast<UINT>(GetSystemMetrics(SM_CXICON));
    small_size = static_cast<UINT>(GetSystemMetrics(SM_CXSMICON));
  }
  std::wstring location = pszFile;
  int index = static_cast<int>(nIconIndex);
  // An empty location says nothing about the base icon, so its real location is found here, from
  // the delegate or the item, and the index that comes with it replaces the badge index.
  if (location.empty()) {
    if (!own_location_) {
      if (!delegate_) return E_UNEXPECTED;
      wchar_t base[MAX_PATH] = {};
      UINT flags = 0;
      if (HRESULT hr = delegate_->GetIconLocation(GIL_FORSHELL, base, MAX_PATH, &index, &flags); FAILED(hr)) return hr;
      location = base;
    } else {
      LPWSTR path = nullptr;
      if (HRESULT hr = item_->GetIconLocation(&path, &index); FAILED(hr)) return hr;
      location = path ? path : L"";
      CoTaskMemFree(path);
    }
  }
  HICON large = nullptr, small = nullptr;
  if (HRESULT hr = ExtractIconFromLocation(location.c_str(), index, &large, &small, large_size, small_size); FAILED(hr))
    return hr;
  if (badge_) {
    LPWSTR path = nullptr;
    int badge_index = 0;
    const HRESULT found = item_->GetShareIconLocation(&path, &badge_index);
    HICON badge_large = nullptr, badge_small = nullptr;
    // The badge counts only when it loads in both sizes; otherwise the plain icons are returned
    // and the method still succeeds.
    const bool have_badge =
        SUCCEEDED(found) && path && *path &&
        SUCCEEDED(SHDefExtractIconW(path, badge_index, 0, &badge_large, &badge_small, large_size | (small_size << 16))) &&
        badge_large && badge_small;
    CoTaskMemFree(path);
    if (have_badge) {
      HICON composed_large = nullptr, composed_small = nullptr;
      // Composition makes new icons, so all four sources are destroyed afterwards whether it
      // worked or not.
      HRESULT hr = ComposeOverlayIcon(large, badge_large, &composed_large);
      if (SUCCEEDED(hr)) hr = ComposeOverlayIcon(small, badge_small, &composed_small);
      for (HICON icon : {large, small, badge_large, badge_small})
        if (icon) DestroyIcon(icon);
      // Only the large icon can be left over: the small one is composed last, and its failure
      // leaves it null.
      if (FAILED(hr)) {
        if (composed_large) DestroyIcon(composed_large);
        return hr;
      }
      large = composed_large;
      small = composed_small;
    } else {
      if (badge_large) DestroyIcon(badge_large);
      if (badge_small) DestroyIcon(badge_small);
    }
  }
  *phiconLarge = large;
  *phiconSmall = small;
  return S_OK;
}

HRESULT CreateItemExtractIcon(INSEItem* item, REFIID riid, void** ppv) {
  return make_and_query<CExtractIconImpl>([item](CExtractIconImpl* made) { return made->Initialize(item); }, riid, ppv);
}

// ---- thumbnails ----------------------------------------------------------------------------------

void CExtractImageImpl::Initialize(UINT_PTR context, const boost::shared_ptr<vfs::item>& item) {
  context_ = context;
  item_ = item;
}

// The path buffer is not written. E_PENDING lets an asynchronous caller run Extract in the
// background; a null pdwFlags counts as a synchronous call.
STDMETHODIMP CExtractImageImpl::GetLocation(LPWSTR, DWORD, DWORD* pdwPriority, const SIZE*, DWORD, DWORD* pdwFlags) {
  if (pdwPriority) *pdwPriority = IEIT_PRIORITY_NORMAL;
  return pdwFlags && (*pdwFlags & IEIFLAG_ASYNC) ? E_PENDING : S_OK;
}

STDMETHODIMP CExtractImageImpl::Extract(HBITMAP* phBmpThumbnail) {
  if (!phBmpThumbnail) return E_INVALIDARG;
  *phBmpThumbnail = nullptr;
  if (!item_) return E_FAIL;
  // Exceptions must not cross a COM method, so whatever get_thumbnail throws becomes E_FAIL.
  try {
    const boost::shared_ptr<vfs::item::item_thumbnail> thumbnail = item_->get_thumbnail();
    if (!thumbnail || !thumbnail->data || thumbnail->size == 0) return E_FAIL;
    return CreateThumbnailBitmap(thumbnail->data.get(), thumbnail->size, phBmpThumbnail);
  } catch (...) {
    return E_FAIL;
  }
}

STDMETHODIMP CExtractImageImpl::GetThumbnail(UINT, HBITMAP* phbmp, WTS_ALPHATYPE* pdwAlpha) {
  if (pdwAlpha) *pdwAlpha = WTSAT_ARGB;
  return Extract(phbmp);
}

HRESULT CreateItemExtractImage(UINT_PTR context, const boost::shared_ptr<vfs::item>& item, REFIID riid, void** ppv) {
  return make_and_query<CExtractImageImpl>(
      [&](CExtractImageImpl* made) {
        made->Initialize(context, item);
        return S_OK;
      },
      riid, ppv);
}

// ---- wrappers ------------------------------------------------------------------------------------

CExtractIconWrapper::~CExtractIconWrapper() {
  if (target_) target_->Release();
}

// Finds the real extractor on the first call and keeps it in target_ for later ones. The caller
// gets a reference of its own and must release it.
HRESULT CExtractIconWrapper::Target(IExtractIconW** target) {
  if (!target_) {
    INSEItem* item = nullptr;
    if (HRESULT hr = ResolveItem(&item); FAILED(hr)) return hr;
    HRESULT hr = item->GetExtractIcon(0, IID_IExtractIconW, reinterpret_cast<void**>(&target_));
    item->Release();
    if (FAILED(hr)) return hr;
  }
  return target_->QueryInterface(IID_IExtractIconW, reinterpret_cast<void**>(target));
}

STDMETHODIMP CExtractIconWrapper::GetIconLocation(UINT uFlags, LPWSTR pszIconFile, UINT cchMax, int* piIndex,
                                                  UINT* pwFlags) {
  IExtractIconW* target = nullptr;
  if (HRESULT hr = Target(&target); FAILED(hr)) return hr;
  HRESULT hr = target->GetIconLocation(uFlags, pszIconFile, cchMax, piIndex, pwFlags);
  target->Release();
  return hr;
}

STDMETHODIMP CExtractIconWrapper::Extract(LPCWSTR pszFile, UINT nIconIndex, HICON* phiconLarge, HICON* phiconSmall,
                                          UINT nIconSize) {
  IExtractIconW* target = nullptr;
  if (HRESULT hr = Target(&target); FAILED(hr)) return hr;
  HRESULT hr = target->Extract(pszFile, nIconIndex, phiconLarge, phiconSmall, nIconSize);
  target->Release();
  return hr;
}

HRESULT CreateExtractIconWrapper(INSEDirectory* folder, PCUITEMID_CHILD child, REFIID riid, void** ppv) {
  return CreateChildObject<CExtractIconWrapper>(folder, child, riid, ppv);
}

CExtractImageWrapper::~CExtractImageWrapper() {
  if (target_) target_->Release();
}

// The extractor is kept as IExtractImage but handed out as riid, since GetThumbnail needs
// IThumbnailProvider from the same object; an extractor without that interface fails in the
// QueryInterface below.
HRESULT CExtractImageWrapper::Target(REFIID riid, void** target) {
  if (!target_) {
    INSEItem* item = nullptr;
    if (HRESULT hr = ResolveItem(&item); FAILED(hr)) return hr;
    HRESULT hr = item->GetExtractImage(0, IID_IExtractImage, reinterpret_cast<void**>(&target_));
    item->Release();
    if (FAILED(hr)) return hr;
  }
  return target_->QueryInterface(riid, target);
}

STDMETHODIMP CExtractImageWrapper::GetLocation(LPWSTR pszPathBuffer, DWORD cch, DWORD* pdwPriority,
                                               const SIZE* prgSize, DWORD dwRecClrDepth, DWORD* pdwFlags) {
  IExtractImage* target = nullptr;
  if (HRESULT hr = Target(IID_IExtractImage, reinterpret_cast<void**>(&target)); FAILED(hr)) return hr;
  HRESULT hr = target->GetLocation(pszPathBuffer, cch, pdwPriority, prgSize, dwRecClrDepth, pdwFlags);
  target->Release();
  return hr;
}

STDMETHODIMP CExtractImageWrapper::Extract(HBITMAP* phBmpThumbnail) {
  IExtractImage* target = nullptr;
  if (HRESULT hr = Target(IID_IExtractImage, reinterpret_cast<void**>(&target)); FAILED(hr)) return hr;
  HRESULT hr = target->Extract(phBmpThumbnail);
  target->Release();
  return hr;
}

STDMETHODIMP CExtractImageWrapper::GetThumbnail(UINT cx, HBITMAP* phbmp, WTS_ALPHATYPE* pdwAlpha) {
  IThumbnailProvider* target = nullptr;
  if (HRESULT hr = Target(IID_IThumbnailProvider, reinterpret_cast<void**>(&target)); FAILED(hr)) return hr;
  HRESULT hr = target->GetThumbnail(cx, phbmp, pdwAlpha);
  target->Release();
  return hr;
}

HRESULT CreateExtractImageWrapper(INSEDirectory* folder, PCUITEMID_CHILD child, REFIID riid, void** ppv) {
  return CreateChildObject<CExtractImageWrapper>(folder, child, riid, ppv);
}

// ---- the registered provider ---------------------------------------------------------------------

STDMETHODIMP CThumbnailProviderImpl::GetThumbnail(UINT, HBITMAP* phbmp, WTS_ALPHATYPE*) {
  // The handle is cleared first so that a caller ignoring the failure does not use a stale bitmap.
  if (phbmp) *phbmp = nullptr;
  return E_NOTIMPL;
}
STDMETHODIMP CThumbnailProviderImpl::Initialize(IShellItem*, DWORD) { return E_NOTIMPL; }
STDMETHODIMP CThumbnailProviderImpl::Initialize(IStream*, DWORD) { return E_NOTIMPL; }

HRESULT CreateThumbnailProviderObject(void* outer, REFIID riid, void** ppv) {
  return ATL::CComCreator<ATL::CComObject<CThumbnailProviderImpl>>::CreateInstance(outer, riid, ppv);
}
