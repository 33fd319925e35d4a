// The icon overlay identifiers: membership asked of the tray, icons from the extension's module.
#include "shellext/integration/overlay_icons.h"

#include "client/vfs/entry_points.h"
#include "platform/com/allocators.h"
#include "platform/com/safearray.h"
#include "platform/com/type_library.h"
#include "platform/files/special_folders.h"
#include "shellext/integration/item_actions.h"
#include "traybinding/tray_binding.h"

namespace {


// Answers the shell's overlay questions for two identifiers that differ in their membership test
// and icon index. CShellOverlayIcon claims a path when the client is signed in and the tray's
// synchronizer reports a sync task for it; CShellOverlayIconSyncing claims none. Icon location and
// priority come from the shared helpers here, so both classes answer those alike. COverlayDispatch
// fills the IDispatch side with answers that expose no names and no members.
HRESULT overlay_info(int icon_index, LPWSTR file, int size, int* index, DWORD* flags) {
  // A size of zero or less is refused because the cast to DWORD below would turn a negative count
  // into a huge buffer length.
  if (!file || !index || !flags || size <= 0) return E_POINTER;
  GetModuleFileNameW(nse::OwnModule(), file, static_cast<DWORD>(size));
  *index = icon_index;
  *flags = ISIOI_ICONFILE | ISIOI_ICONINDEX;
  return S_OK;
}

// Zero is the highest overlay priority the shell knows; both identifiers return it.
HRESULT priority(int* value) {
  if (!value) return E_POINTER;
  *value = 0;
  return S_OK;
}

// A null client and an exception both count as signed out, so nothing thrown here crosses the COM
// boundary.
bool signed_in() {
  try {
    const auto client = vfs::quillmere();
    return client && client->logged_in();
  } catch (...) {
    return false;
  }
}

}  // namespace

template <class Dual>
STDMETHODIMP COverlayDispatch<Dual>::GetTypeInfoCount(UINT* pctinfo) {
  if (!pctinfo) return E_POINTER;
  *pctinfo = 1;
  return S_OK;
}

template <class Dual>
STDMETHODIMP COverlayDispatch<Dual>::GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) {
  if (iTInfo != 0) return DISP_E_BADINDEX;
  if (!ppTInfo) return E_POINTER;
  *ppTInfo = nullptr;
  // The module's library answers its attributes, but the layer builds no type information from
  // it: the interface is found in no table.
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nse::OwnModule(), path, MAX_PATH);
  ITypeLib* library = nullptr;
  // The library is loaded just for its failure code: a load error is passed on, a success still
  // ends in TYPE_E_ELEMENTNOTFOUND, and the out pointer stays null in both cases.
  if (HRESULT hr = LoadTypeLib(path, &library); FAILED(hr)) return hr;
  library->Release();
  return TYPE_E_ELEMENTNOTFOUND;
}

template <class Dual>
STDMETHODIMP COverlayDispatch<Dual>::GetIDsOfNames(REFIID riid, LPWSTR* rgszNames, UINT cNames, LCID,
                                                  DISPID* rgDispId) {
  if (riid != GUID{}) return DISP_E_UNKNOWNINTERFACE;
  if (cNames == 0) return S_OK;
  if (!rgszNames || !rgDispId) return E_INVALIDARG;
  for (UINT i = 0; i < cNames; ++i) rgDispId[i] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

template <class Dual>
STDMETHODIMP COverlayDispatch<Dual>::Invoke(DISPID, REFIID riid, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  if (riid != GUID{}) return DISP_E_UNKNOWNINTERFACE;
  return DISP_E_MEMBERNOTFOUND;
}

// The member templates are defined in this source file, so each dual interface needs its
// instantiation here to link.
template class COverlayDispatch<IShellOverlayIcon>;
template class COverlayDispatch<IShellOverlayIconSyncing>;

STDMETHODIMP CShellOverlayIcon::IsMemberOf(LPCWSTR pwszPath, DWORD) {
  if (!signed_in()) return S_FALSE;
  BSTR path = SysAllocString(pwszPath ? pwszPath : L"");
  if (!path) return E_OUTOFMEMORY;
  IQMTrayApplication* app = nullptr;
  HRESULT hr = GetTrayApplication(&app);
  ISynchronizer* synchronizer = nullptr;
  // Each step runs only if the one before succeeded, so a failure skips the later calls, reaches
  // the shared cleanup and is then returned as it is.
  if (SUCCEEDED(hr)) hr = app->GetSynchronizer(&synchronizer);
  LONG exists = 0;
  if (SUCCEEDED(hr)) hr = synchronizer->IsSyncTaskExist(path, &exists);
  if (synchronizer) synchronizer->Release();
  if (app) app->Release();
  SysFreeString(path);
  if (FAILED(hr)) return hr;
  return exists ? S_OK : S_FALSE;
}

STDMETHODIMP CShellOverlayIcon::GetOverlayInfo(LPWSTR pwszIconFile, int cchMax, int* pIndex, DWORD* pdwFlags) {
  return overlay_info(k_icon_index, pwszIconFile, cchMax, pIndex, pdwFlags);
}
STDMETHODIMP CShellOverlayIcon::GetPriority(int* pPriority) { return priority(pPriority); }

STDMETHODIMP CShellOverlayIconSyncing::IsMemberOf(LPCWSTR, DWORD) { return S_FALSE; }
STDMETHODIMP CShellOverlayIconSyncing::GetOverlayInfo(LPWSTR pwszIconFile, int cchMax, int* pIndex,
                                                      DWORD* pdwFlags) {
  return overlay_info(k_icon_index, pwszIconFile, cchMax, pIndex, pdwFlags);
}
STDMETHODIMP CShellOverlayIconSyncing::GetPriority(int* pPriority) { return priority(pPriority); }

HRESULT CreateShellOverlayIconObject(void* outer, REFIID riid, void** ppv) {
  return ATL::CComCreator<ATL::CComObject<CShellOverlayIcon>>::CreateInstance(outer, riid, ppv);
}
HRESULT CreateShellOverlayIconSyncingObject(void* outer, REFIID riid, void** ppv) {
  return ATL::CComCreator<ATL::CComObject<CShellOverlayIconSyncing>>::CreateInstance(outer, riid, ppv);
}
