// SHDefExtractIconW over modules and the stock icons, and the extractor of a file type's icon.
#include "platform/shell/icons/extract_icon.h"
#include "platform/shell/icons/icon_sources.h"
#include "platform/shell/icons/type_icons.h"

#include <new>
#include <string>
#include <vector>

#include "platform/core/errors.h"
#include "platform/files/attributes.h"
#include "platform/shell/association_object.h"
#include "platform/shell/association_texts.h"
#include "platform/shell/associations.h"
#include "platform/ui/core/metrics.h"
#include "platform/ui/gdi/raster.h"

namespace {

// Names the stock pictures by a path. find_icon_source compares only its last part, so no such
// file needs to exist.
constexpr wchar_t k_stock_module[] = L"C:\\Windows\\System32\\shell32.dll";

}  // namespace

HRESULT SHDefExtractIconW(LPCWSTR pszIconFile, int iIndex, UINT, HICON* phiconLarge, HICON* phiconSmall,
                          UINT nIconSize) {
  // Cleared before the checks, so every early return leaves the caller with null handles.
  if (phiconLarge) *phiconLarge = nullptr;
  if (phiconSmall) *phiconSmall = nullptr;
  if (!pszIconFile || !*pszIconFile) return E_INVALIDARG;
  // Each word falls back to its system metric on its own: 0x00000030 asks for a large icon of 48
  // and a small one of SM_CXSMICON.
  int large = LOWORD(nIconSize), small = HIWORD(nIconSize);
  if (large == 0) large = GetSystemMetrics(SM_CXICON);
  if (small == 0) small = GetSystemMetrics(SM_CXSMICON);
  const auto source = win::shell::detail::find_icon_source(pszIconFile, iIndex);
  if (source.status == win::shell::detail::icon_source::no_module) return E_FAIL;
  if (source.status == win::shell::detail::icon_source::no_icon) return S_FALSE;
  HICON made_large = phiconLarge ? source.icon(large) : nullptr;
  HICON made_small = phiconSmall ? source.icon(small) : nullptr;
  // All or nothing: when one requested icon cannot be made the other is destroyed, since the
  // caller gets no handle to free with E_FAIL.
  if ((phiconLarge && !made_large) || (phiconSmall && !made_small)) {
    if (made_large) DestroyIcon(made_large);
    if (made_small) DestroyIcon(made_small);
    return E_FAIL;
  }
  if (phiconLarge) *phiconLarge = made_large;
  if (phiconSmall) *phiconSmall = made_small;
  return S_OK;
}

namespace win::shell {

// Starts from a stock picture (3 for a folder, 0 without an extension, 1 otherwise) and replaces
// it only when the type's own location leads to an icon that exists, so each early return is
// already a complete answer.
type_icon type_icon_of(LPCWSTR name, DWORD attributes) {
  type_icon out;
  out.module = k_stock_module;
  std::wstring location;
  const auto ask = [&](LPCWSTR assoc) {
    WCHAR text[1024];
    DWORD size = 1024;
    if (FAILED(AssocQueryStringW(ASSOCF_INIT_IGNOREUNKNOWN, ASSOCSTR_DEFAULTICON, assoc, nullptr, text, &size)))
      return false;
    location = text;
    return true;
  };
  // The attribute alone decides: a directory called "photos.jpg" is a folder here and its name is
  // not parsed.
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const LPCWSTR extension = folder || !name ? nullptr : PathFindExtensionW(name);
  if (folder) {
    out.index = 3;
    if (!ask(L"Directory") && !ask(L"Folder")) return out;
  } else if (!extension || !*extension) {
    out.index = 0;
    return out;
  } else {
    out.index = 1;
    if (!ask(extension)) return out;
  }
  // "%1" makes the icon each file's own, which the type cannot say; such types and locations whose
  // icon does not exist show the stock picture.
  std::vector<WCHAR> file(location.begin(), location.end());
  // PathParseIconLocationW cuts the index off in place, so it needs a writable, terminated copy:
  // "C:\x.dll,-5" becomes "C:\x.dll" and -5.
  file.push_back(0);
  const int index = PathParseIconLocationW(file.data());
  const std::wstring module = file.data();
  if (module.empty() || module == L"%1") return out;
  // Besides testing the location, this call adds its icon to the system image lists, where later
  // lookups find it.
  if (win::shell::system_icon_index(module, index) < 0) return out;
  out.module = module;
  out.index = index;
  return out;
}

}  // namespace win::shell

namespace {

// GetIconLocation hands out the location chosen at construction; Extract works from the location
// the caller passes in, not from icon_.
class file_type_extractor final : public win::shell::detail::association_object<IExtractIconW> {
 public:
  explicit file_type_extractor(win::shell::type_icon icon) : icon_(std::move(icon)) {}

  STDMETHODIMP GetIconLocation(UINT, LPWSTR pszIconFile, UINT cchMax, int* piIndex, UINT* pwFlags) override {
    if (!pszIconFile || !piIndex || !pwFlags) return E_INVALIDARG;
    // The terminator counts: the stock path has 31 characters and needs a cchMax of 32.
    if (icon_.module.size() + 1 > cchMax) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    std::copy(icon_.module.begin(), icon_.module.end(), pszIconFile);
    pszIconFile[icon_.module.size()] = 0;
    *piIndex = icon_.index;
    *pwFlags = GIL_PERCLASS;
    return S_OK;
  }
  STDMETHODIMP Extract(LPCWSTR pszFile, UINT nIconIndex, HICON* phiconLarge, HICON* phiconSmall,
                       UINT nIconSize) override {
    if (!pszFile) return S_FALSE;
    // The cast brings back a negative group number that travelled as unsigned: 0xFFFFFFFB is -5
    // again.
    return SHDefExtractIconW(pszFile, static_cast<int>(nIconIndex), 0, phiconLarge, phiconSmall, nIconSize);
  }

 private:
  win::shell::type_icon icon_;
};

}  // namespace

HRESULT SHCreateFileExtractIconW(LPCWSTR pszFile, DWORD dwFileAttributes, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!pszFile) return E_INVALIDARG;
  auto* extractor = new (std::nothrow) file_type_extractor(win::shell::type_icon_of(pszFile, dwFileAttributes));
  if (!extractor) return E_OUTOFMEMORY;
  const HRESULT hr = extractor->QueryInterface(riid, ppv);
  // Drops the creating reference: the caller's own came from QueryInterface, and when that failed
  // the object goes away here.
  extractor->Release();
  return hr;
}
