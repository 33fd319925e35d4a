// Shareable folders and their users, and the trash's icon and deletion-date column.
#include "shellext/namespace/shared_folders.h"

#include <cwchar>
#include <string>
#include <vector>

#include "platform/com/guid_text.h"
#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "platform/shell/associations.h"
#include "shellext/namespace/directory_item.h"
#include "shellext/namespace/object_factory.h"
#include "shellutils/shellutils.h"
#include "utils/product_text/product_text_macros.h"
#include "utils/text_conversion.h"

namespace {

// Exposes a folder's share list to the shell as COM objects and supplies the trash's icon and its
// date column. CNSEShareableImpl builds a new array object for each request, and the array's Fill
// wraps each client entry together with its folder, so that a later mode change can go back to the
// client. Client exceptions end here as HRESULTs; adding or removing a user also shows the
// client's message.
constexpr CLSID k_recycle_bin = win::guid_from_text("645FF040-5081-101B-9F08-00AA002F954E");
constexpr UINT k_trash_column = 6;

// The client's refusal shown on the desktop, captioned with the drive's name.
HRESULT ShowRefusal(const std::exception& e) {
  const std::wstring text = utils::utf8_to_wstring(e.what());
  const std::wstring caption = GetNamespaceDisplayName();
  ShowShellMessageBox(nullptr, text.c_str(), caption.c_str(), MB_ICONERROR);
  // The result is a failure in every case, so a catch block can return this call directly.
  return E_FAIL;
}

}  // namespace

// ---- CNSEShareWithImpl ------------------------------------------------------------------------------

void CNSEShareWithImpl::Initialize(const boost::shared_ptr<vfs::directory>& folder,
                                   const boost::shared_ptr<vfs::directory::sharewith_item>& entry) {
  folder_ = folder;
  entry_ = entry;
}

STDMETHODIMP CNSEShareWithImpl::GetUserName(LPWSTR* name) {
  if (!name) return E_POINTER;
  *name = nullptr;
  if (!entry_) return E_UNEXPECTED;
  // The copy comes from the COM task allocator, and the caller frees it with CoTaskMemFree.
  return SHStrDupW(utils::utf8_to_wstring(entry_->name).c_str(), name);
}

STDMETHODIMP CNSEShareWithImpl::GetShareMode(int* mode) {
  if (!mode) return E_POINTER;
  if (!entry_) return E_UNEXPECTED;
  // A mode other than 0 or 1 is refused, and the caller's variable then stays as it was.
  if (entry_->share_mode != 0 && entry_->share_mode != 1) return E_FAIL;
  *mode = entry_->share_mode;
  return S_OK;
}

STDMETHODIMP CNSEShareWithImpl::SetShareMode(int mode) {
  if (!entry_ || !folder_) return E_UNEXPECTED;
  if (mode != 0 && mode != 1) return E_FAIL;
  try {
    // The client is told first: if it throws, the entry keeps its old mode and GetShareMode goes
    // on reporting that one.
    folder_->set_share_mode(entry_->sharing_id, mode);
    entry_->share_mode = mode;
    return S_OK;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

// ---- CNSEShareWithArrayImpl -------------------------------------------------------------------------

CNSEShareWithArrayImpl::~CNSEShareWithArrayImpl() {
  // Gives back the one reference per entry that Fill stored.
  for (IUnknown* entry : entries_)
    if (entry) entry->Release();
}

HRESULT CNSEShareWithArrayImpl::Fill(const boost::shared_ptr<vfs::directory>& folder, bool refresh) {
  try {
    const auto users = folder->get_sharewith_items(refresh);
    // A null list counts as no users: the array stays empty and the call succeeds.
    if (!users) return S_OK;
    for (const auto& entry : *users) {
      ATL::CComObject<CNSEShareWithImpl>* user = nullptr;
      if (HRESULT hr = ATL::CComObject<CNSEShareWithImpl>::CreateInstance(&user); FAILED(hr)) return hr;
      // CreateInstance hands out an object with a count of zero. This reference keeps it alive
      // through QueryInterface; after the Release below, the one held through the asked pointer is
      // all that is left, and it passes to the array.
      user->AddRef();
      user->Initialize(folder, entry);
      INSEShareWith* asked = nullptr;
      HRESULT hr = user->QueryInterface(IID_INSEShareWith, reinterpret_cast<void**>(&asked));
      user->Release();
      if (FAILED(hr)) return hr;
      try {
        entries_.push_back(asked);
      } catch (const std::bad_alloc&) {
        // The entry did not get into the vector, so the destructor would not release it. Entries
        // added earlier stay there and are released with the array.
        asked->Release();
        return E_OUTOFMEMORY;
      }
    }
    return S_OK;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

STDMETHODIMP CNSEShareWithArrayImpl::GetCount(UINT* count) { return nse::ArrayGetCount(entries_, count); }

STDMETHODIMP CNSEShareWithArrayImpl::GetAt(UINT index, REFIID riid, void** ppv) {
  return nse::ArrayGetAt(entries_, index, riid, ppv);
}

// ---- CNSEShareableImpl ------------------------------------------------------------------------------

STDMETHODIMP CNSEShareableImpl::IsShared(BOOL* shared) {
  if (!item) return E_UNEXPECTED;
  if (!shared) return E_POINTER;
  try {
    *shared = item->is_share() ? TRUE : FALSE;
    return S_OK;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

STDMETHODIMP CNSEShareableImpl::GetShareWithItems(BOOL refresh, INSEShareWithArray** users) {
  if (!users) return E_POINTER;
  *users = nullptr;
  if (!item) return E_UNEXPECTED;
  ATL::CComObject<CNSEShareWithArrayImpl>* array = nullptr;
  if (HRESULT hr = ATL::CComObject<CNSEShareWithArrayImpl>::CreateInstance(&array); FAILED(hr)) return hr;
  array->AddRef();
  HRESULT hr = array->Fill(item, refresh != FALSE);
  // On success the caller holds the only reference once the working one is released; on failure
  // that Release destroys the array.
  if (SUCCEEDED(hr)) hr = array->QueryInterface(IID_INSEShareWithArray, reinterpret_cast<void**>(users));
  array->Release();
  return hr;
}

STDMETHODIMP CNSEShareableImpl::Share(LPCWSTR user) {
  if (!user) return E_INVALIDARG;
  if (!item) return E_UNEXPECTED;
  try {
    item->sharing(utils::wstring_to_utf8(user));
    return S_OK;
  } catch (const std::exception& e) {
    return ShowRefusal(e);
  }
}

STDMETHODIMP CNSEShareableImpl::DeleteShareWith(INSEShareWith* user) {
  // A null pointer, or an INSEShareWith from another class, gives null here. The client entry with
  // its sharing id can be had only from CNSEShareWithImpl.
  auto* entry = dynamic_cast<CNSEShareWithImpl*>(user);
  if (!entry) return E_INVALIDARG;
  if (!entry->GetEntry() || !item) return E_UNEXPECTED;
  try {
    // The client ends a share by its id (the service knows no share by the user's name).
    item->delete_sharing_with_user(entry->GetEntry()->sharing_id);
    return S_OK;
  } catch (const std::exception& e) {
    return ShowRefusal(e);
  }
}

// ---- CNSETrashImpl ----------------------------------------------------------------------------------

STDMETHODIMP CNSETrashImpl::GetIconLocation(LPWSTR* file, int* index) {
  if (!file || !index) return E_POINTER;
  bool empty = false;
  try {
    // With no item, or when the client throws, the trash is shown with the full icon.
    empty = item && item->is_empty();
  } catch (const std::exception&) {
    empty = false;
  }
  *index = 0;
  *file = nullptr;
  HKEY key = nullptr;
  wchar_t clsid[40] = {};
  // A GUID in braces takes 38 characters and a terminator, so 40 is enough.
  if (!StringFromGUID2(k_recycle_bin, clsid, 40)) return E_FAIL;
  if (HRESULT hr = AssocQueryKeyW(0, ASSOCKEY_CLASS, clsid, nullptr, &key); FAILED(hr)) return hr;
  HRESULT result = S_OK;
  try {
    const wchar_t* value = empty ? L"Empty" : L"Full";
    DWORD type = 0, size = 0;
    if (FAILED(ShellUtils::GetRegValue(key, L"DefaultIcon", value, &type, nullptr, &size)))
      throw std::runtime_error("Can't read registry key");
    // The size is in bytes. One extra zero element ends the text even when the stored value has no
    // terminator: 10 bytes give 5 + 1 elements.
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    if (FAILED(ShellUtils::GetRegValue(key, L"DefaultIcon", value, &type, buffer.data(), &size)))
      throw std::runtime_error("Can't read registry key");
    std::wstring text(buffer.data());
    // The last comma is taken because the path may contain commas itself. "x.dll,-54" gives the
    // file "x.dll" and the index -54; without a comma the whole text is the file and the index
    // stays 0.
    const std::size_t comma = text.rfind(L',');
    if (comma != std::wstring::npos) {
      *index = static_cast<int>(std::wcstol(text.c_str() + comma + 1, nullptr, 10));
      text.resize(comma);
    }
    if (FAILED(SHStrDupW(text.c_str(), file))) throw std::runtime_error("Can't copy string");
  } catch (const std::exception&) {
    result = E_FAIL;
  }
  // Failures above are thrown and caught locally so that every path after the key was opened comes
  // through here.
  RegCloseKey(key);
  return result;
}

STDMETHODIMP CNSETrashImpl::GetColumnInfo(UINT column, PROPERTYKEY* key, SHELLDETAILS* details, SHCOLSTATEF* state) {
  // Only this column is described here; the others keep the description of an ordinary folder.
  if (column != k_trash_column) return CNSEDirectoryImpl::GetColumnInfo(column, key, details, state);
  if (key) *key = PKEY_QM_DateDeleted;
  if (state) *state = 0x13;  // SHCOLSTATE_TYPE_DATE | SHCOLSTATE_ONBYDEFAULT
  if (details) {
    details->fmt = 0;
    details->cxChar = 15;
    details->str.uType = STRRET_WSTR;
    details->str.pOleStr = nullptr;
    return SHStrDupW(LoadStringExpanded(nse_strings::column_date_deleted).c_str(), &details->str.pOleStr);
  }
  return S_OK;
}
