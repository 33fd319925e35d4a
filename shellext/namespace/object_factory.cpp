// The object factory, item arrays, the ID-list enumerator, the deletion questions and the tinting
// of menu bitmaps.
#include "shellext/namespace/object_factory.h"

#include <atomic>
#include <cstring>

#include "platform/com/shell_message_box.h"
#include "platform/shell/data_object.h"
#include "platform/shell/transfer_formats.h"
#include "platform/ui/gdi/dib_section.h"
#include "shellext/integration/operations.h"
#include "shellext/namespace/quillmere_module.h"
#include "shellext/namespace/root_item.h"
#include "shellext/namespace/shell_data_adapters.h"
#include "utils/product_text/product_text_macros.h"

namespace {

// The folder over a selection of the extension's own items; a refused selection is a failure of
// the call, never an exception through it.
HRESULT own_items_folder(IDataObject* data, INSEDirectory** folder) {
  // Turns a std::exception from the maker into E_FAIL. The out pointer is nulled again, so that
  // nothing written before the throw reaches the caller.
  try {
    return nse::CreateNativeDataObjectFolder(data, folder);
  } catch (const std::exception&) {
    if (folder) *folder = nullptr;
    return E_FAIL;
  }
}
constexpr nse::data_object_folder_makers k_built_in_makers{&own_items_folder, &nse::CreateHDROPFolder,
                                                          &nse::CreateFileDescriptorFolder};
// Points to the table in use and does not copy it, so a table given to SetDataObjectFolderMakers
// must outlive its use here. The pointer is not null at any time: passing null there brings the
// built-in table back.
std::atomic<const nse::data_object_folder_makers*> g_makers{&k_built_in_makers};

constexpr UINT k_empty_trash_caption = 1515;
constexpr UINT k_empty_trash_text = 1508;

// GetData of one format as a global block.
HRESULT get_global(IDataObject* data, UINT format, STGMEDIUM& medium) {
  FORMATETC asked{static_cast<CLIPFORMAT>(format), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  // Zeroed so that the medium has defined contents even if the data object leaves fields unset.
  std::memset(&medium, 0, sizeof(medium));
  const HRESULT hr = data->GetData(&asked, &medium);
  // On success the caller has to release the medium. One of another kind is released here, since
  // the caller sees only the failure.
  if (SUCCEEDED(hr) && medium.tymed != TYMED_HGLOBAL) {
    ReleaseStgMedium(&medium);
    return DV_E_TYMED;
  }
  return hr;
}

}  // namespace

namespace nse {
void SetDataObjectFolderMakers(const data_object_folder_makers* makers) {
  g_makers.store(makers ? makers : &k_built_in_makers);
}
}  // namespace nse

// ---- item arrays ---------------------------------------------------------------------------------

CNSEItemArrayImpl::~CNSEItemArrayImpl() {
  // Null entries are possible because Add accepts a null item.
  for (INSEItem* element : elements_)
    if (element) element->Release();
}

HRESULT CNSEItemArrayImpl::Add(INSEItem* item) {
  try {
    // The entry is stored before the reference is taken, so running out of memory leaves the
    // item's count unchanged.
    elements_.push_back(item);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (item) item->AddRef();
  return S_OK;
}

// Resolves each child through the folder and stops at the first failure; items added before it
// stay in the array. The folder is refreshed at most once, ahead of the loop, and not at all for
// an empty list.
HRESULT CNSEItemArrayImpl::AddFromIDLists(INSEDirectory* folder, PCUITEMID_CHILD* children, UINT count, BOOL refresh) {
  if (!folder) return E_INVALIDARG;
  folder->AddRef();
  if (count && refresh) folder->Refresh();
  HRESULT hr = S_OK;
  for (UINT i = 0; i < count && SUCCEEDED(hr); ++i) {
    INSEItem* item = nullptr;
    hr = folder->GetItem(children[i], IID_INSEItem, reinterpret_cast<void**>(&item));
    if (SUCCEEDED(hr)) {
      hr = Add(item);
      // Add took a reference of its own, so the one from GetItem is given back whether or not Add
      // succeeded.
      item->Release();
    }
  }
  folder->Release();
  return hr;
}

STDMETHODIMP CNSEItemArrayImpl::GetCount(UINT* count) { return nse::ArrayGetCount(elements_, count); }
STDMETHODIMP CNSEItemArrayImpl::GetAt(UINT index, REFIID riid, void** ppv) {
  return nse::ArrayGetAt(elements_, index, riid, ppv);
}

// ---- the ID-list enumerator ----------------------------------------------------------------------

HRESULT CEnumIDListImpl::Fill(const LPCITEMIDLIST* lists, UINT count) {
  // The position goes back to the start even when copying the lists fails.
  position_ = 0;
  return FAILED(lists_.CopyFrom(lists, count)) ? E_FAIL : S_OK;
}

// Each list handed out is a clone the caller must free. With three lists and two asked for per
// call, the first call gives two and S_OK, the second gives one and S_FALSE, the third none and
// S_FALSE.
STDMETHODIMP CEnumIDListImpl::Next(ULONG celt, PITEMID_CHILD* rgelt, ULONG* fetched) {
  if (!rgelt || celt == 0) return E_INVALIDARG;
  // Only a request for a single list may leave out the count, because there the result alone tells
  // whether one was fetched.
  if (celt != 1 && !fetched) return E_POINTER;
  ULONG copied = 0;
  while (position_ < lists_.GetCount() && copied < celt) {
    rgelt[copied] = reinterpret_cast<PITEMID_CHILD>(ILClone(lists_.GetAt(position_)));
    // A failed clone ends the run early without moving the position, so the next call tries the
    // same list again.
    if (!rgelt[copied]) break;
    ++copied;
    ++position_;
  }
  if (fetched) *fetched = copied;
  return copied == celt ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumIDListImpl::Skip(ULONG celt) {
  // Added in 64 bits because a 32-bit sum could wrap: position 2 plus 0xFFFFFFFF would become 1
  // and pass the test. Landing exactly on the end still counts as S_OK.
  if (static_cast<ULONGLONG>(position_) + celt <= lists_.GetCount()) {
    position_ += celt;
    return S_OK;
  }
  position_ = lists_.GetCount();
  return S_FALSE;
}

STDMETHODIMP CEnumIDListImpl::Reset() {
  position_ = 0;
  return S_OK;
}

STDMETHODIMP CEnumIDListImpl::Clone(IEnumIDList** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ATL::CComObject<CEnumIDListImpl>* copy = nullptr;
  if (HRESULT hr = ATL::CComObject<CEnumIDListImpl>::CreateInstance(&copy); FAILED(hr)) return hr;
  copy->AddRef();
  // The copy gets its own lists and then this enumerator's position, so the two advance
  // independently from the same place.
  HRESULT hr = copy->lists_.CopyFrom(const_cast<const LPCITEMIDLIST*>(lists_.GetData()), lists_.GetCount());
  if (SUCCEEDED(hr)) {
    copy->position_ = position_;
    hr = copy->QueryInterface(IID_IEnumIDList, reinterpret_cast<void**>(out));
  }
  copy->Release();
  return hr;
}

// ---- the factory ---------------------------------------------------------------------------------

HRESULT CreateObjectFactory(INSEObjectFactory** factory) {
  if (!factory) return E_POINTER;
  *factory = nullptr;
  ATL::CComObject<CNSEObjectFactoryImpl>* object = nullptr;
  if (HRESULT hr = ATL::CComObject<CNSEObjectFactoryImpl>::CreateInstance(&object); FAILED(hr)) return hr;
  object->AddRef();
  // The reference taken above keeps the object alive during the query. If the query fails, the
  // Release below is the last one and destroys the object.
  const HRESULT hr = object->QueryInterface(IID_INSEObjectFactory, reinterpret_cast<void**>(factory));
  object->Release();
  return hr;
}

// The leading :: picks the free function; without it the method would call itself.
STDMETHODIMP CNSEObjectFactoryImpl::GetRootIDList(PIDLIST_ABSOLUTE* pidl) { return ::GetRootIDList(pidl); }

// Makes a new root object on every call, so two calls do not return the same one.
STDMETHODIMP CNSEObjectFactoryImpl::GetRoot(INSEDirectory** root) {
  if (!root) return E_POINTER;
  *root = nullptr;
  PIDLIST_ABSOLUTE list = nullptr;
  if (HRESULT hr = GetRootIDList(&list); FAILED(hr)) return hr;
  ATL::CComObject<CNSERootImpl>* object = nullptr;
  HRESULT hr = ATL::CComObject<CNSERootImpl>::CreateInstance(&object);
  if (SUCCEEDED(hr)) {
    object->AddRef();
    hr = object->Initialize(std::wstring(), list, nullptr, boost::shared_ptr<vfs::directory>());
    if (SUCCEEDED(hr)) hr = object->QueryInterface(IID_INSEDirectory, reinterpret_cast<void**>(root));
    object->Release();
  }
  // Freed on success and failure alike, so the root must not rely on this memory after Initialize.
  CoTaskMemFree(list);
  return hr;
}

STDMETHODIMP CNSEObjectFactoryImpl::GetFolder(PCIDLIST_ABSOLUTE pidl, INSEDirectory** folder) {
  if (!pidl) return E_INVALIDARG;
  if (!folder) return E_POINTER;
  *folder = nullptr;
  INSEDirectory* root = nullptr;
  if (HRESULT hr = GetRoot(&root); FAILED(hr)) return hr;
  PIDLIST_ABSOLUTE own = nullptr;
  HRESULT hr = root->GetAbsoluteIDList(&own);
  if (SUCCEEDED(hr)) {
    // The root's own list yields the root itself, with a second reference because the first is
    // released below. Any other list is looked up through the root's GetItem.
    if (ILIsEqual(own, pidl)) {
      *folder = root;
      root->AddRef();
    } else {
      hr = root->GetItem(pidl, IID_INSEDirectory, reinterpret_cast<void**>(folder));
    }
  }
  CoTaskMemFree(own);
  root->Release();
  return hr;
}

// Tries the extension's own format first, then file paths, then file descriptors. The first format
// that fits decides, and a failure of its maker is returned without trying the next. When none
// fits, the result is E_NOTIMPL.
STDMETHODIMP CNSEObjectFactoryImpl::CreateFromDataObject(IDataObject* data, INSEDirectory** folder) {
  if (!folder) return E_POINTER;
  *folder = nullptr;
  if (!data) return E_INVALIDARG;
  data->AddRef();
  const nse::data_object_folder_makers& makers = *g_makers.load();
  const CQuillmereModule* module = quillmere_module();
  // Without a module object the format is registered by name; Windows returns the same number for
  // the same name throughout a session.
  const UINT own_format = module ? module->GetClipboardFormat(extension_format::data_object)
                                 : RegisterClipboardFormatW(L"Quillmere_DataObject");
  HRESULT result = E_NOTIMPL;
  bool done = false;
  STGMEDIUM medium;
  if (SUCCEEDED(get_global(data, own_format, medium))) {
    bool ours = false;
    // The block must begin with the extension's class ID. The size is checked first so that the
    // comparison stays inside the block. If the ID differs, the paths and descriptors are still
    // tried.
    if (GlobalSize(medium.hGlobal) >= sizeof(CLSID)) {
      if (const void* block = GlobalLock(medium.hGlobal)) {
        ours = std::memcmp(block, &CLSID_ShellFolderImpl, sizeof(CLSID)) == 0;
        GlobalUnlock(medium.hGlobal);
      }
    }
    // Can be released before the maker runs, as that one works from the data object. The other two
    // makers read the block itself, so there the release comes after the call.
    ReleaseStgMedium(&medium);
    if (ours) {
      result = makers.own(data, folder);
      done = true;
    }
  }
  if (!done && SUCCEEDED(get_global(data, CF_HDROP, medium))) {
    result = makers.paths(medium.hGlobal, folder);
    ReleaseStgMedium(&medium);
    done = true;
  }
  if (!done) {
    const UINT descriptors = module ? module->GetClipboardFormat(extension_format::file_group_descriptor)
                                    : RegisterClipboardFormatW(L"FileGroupDescriptorW");
    if (SUCCEEDED(get_global(data, descriptors, medium))) {
      result = makers.descriptors(data, medium.hGlobal, folder);
      ReleaseStgMedium(&medium);
    }
  }
  data->Release();
  return result;
}

// Operations are the integration's objects; each runs its jobs on an operation thread of its own.
STDMETHODIMP CNSEObjectFactoryImpl::CreateOperation(INSEOperation** operation) {
  return CreateNSEOperation(operation);
}

// ---- questions ----------------------------------------------------------------------------------

int ShowShellQuestionFormatted(HWND owner, LPCWSTR text, LPCWSTR caption, UINT value) {
  // A service process shows no box and gets IDOK, a value the Yes/No box itself does not return.
  // The comparison is with S_OK exactly, because S_FALSE would pass a mere success test.
  if (IsServiceProcess() == S_OK) return IDOK;
  // Resource numbers are read here so the drive's name goes into the format with its "%" doubled.
  const auto number = [](LPCWSTR p) { return reinterpret_cast<ULONG_PTR>(p) < 0x10000; };
  const std::wstring format =
      number(text) ? LoadFormatExpanded(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(text))) : std::wstring(text);
  const std::wstring title =
      number(caption) ? LoadStringExpanded(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(caption))) : std::wstring(caption);
  // The text is a format into which value is inserted, while the title is shown as it is. That is
  // why the two are loaded by different functions above.
  return ShellMessageBoxW(nullptr, owner ? owner : GetDesktopWindow(), format.c_str(), title.c_str(),
                          MB_YESNO | MB_ICONQUESTION, value);
}

int ShowShellMessageBoxIds(HWND owner, UINT captionId, UINT textId, UINT, UINT value) {
  const std::wstring caption = LoadStringExpanded(captionId);
  const std::wstring text = LoadFormatExpanded(textId);
  // Both texts are already loaded and go on as real pointers, so they are not taken for resource
  // numbers there.
  return ShowShellQuestionFormatted(owner, text.c_str(), caption.c_str(), value);
}

int ConfirmEmptyTrash(HWND) {
  const std::wstring caption = LoadStringExpanded(k_empty_trash_caption);
  const std::wstring text = LoadStringExpanded(k_empty_trash_text);
  // The text has no number to insert, so it is loaded as a plain string and not as a format. No is
  // the default button, so pressing Enter at once does not empty the trash.
  return ShowShellMessageBox(GetDesktopWindow(), text.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
}

// ---- menu bitmaps -----------------------------------------------------------------------------------

BOOL RecolorBitmapMask(HBITMAP bitmap, UINT, COLORREF colour) {
  DIBSECTION section{};
  // GetObjectW fills a whole DIBSECTION only for a bitmap made as a DIB section. For other bitmaps
  // it returns a smaller size, and there are no bits to write to directly.
  if (!bitmap || GetObjectW(bitmap, sizeof(section), &section) != static_cast<int>(sizeof(section))) return FALSE;
  if (section.dsBm.bmBitsPixel != 24 || !section.dsBm.bmBits) return FALSE;
  auto* pixel = static_cast<BYTE*>(section.dsBm.bmBits);
  const LONG height = section.dsBm.bmHeight < 0 ? -section.dsBm.bmHeight : section.dsBm.bmHeight;
  const std::size_t count = static_cast<std::size_t>(section.dsBm.bmWidth) * static_cast<std::size_t>(height);
  // Bounded by the section's own rows, so a width whose rows are padded never reads past the bits.
  const std::size_t limit = static_cast<std::size_t>(section.dsBm.bmWidthBytes) * static_cast<std::size_t>(height) / 3;
  for (std::size_t i = 0; i < count && i < limit; ++i, pixel += 3) {
    // Only pure magenta marks a pixel to be tinted; other colours stay as they are. For colour
    // 0x00332211 the three bytes become 0x33, 0x22 and 0x11.
    if (pixel[0] == 255 && pixel[1] == 0 && pixel[2] == 255) {
      // COLORREF holds red in its low byte; the pixel's bytes go blue, green, red.
      pixel[0] = static_cast<BYTE>(colour >> 16);
      pixel[1] = static_cast<BYTE>(colour >> 8);
      pixel[2] = static_cast<BYTE>(colour);
    }
  }
  return TRUE;
}
