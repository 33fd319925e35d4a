// File items: attributes, type names, properties, links and the stored versions of a file.
#include "shellext/namespace/file_item.h"

#include <exception>
#include <thread>

#include <boost/make_shared.hpp>

#include "client/vfs/algorithms/file_versions.h"
#include "client/vfs/exceptions.h"
#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "platform/shell/perceived_type.h"
#include "shellext/integration/held_values.h"
#include "shellext/integration/item_streams.h"
#include "shellext/integration/operation_callbacks.h"
#include "shellext/integration/operations.h"
#include "shellext/integration/vfs_algorithm_controller.h"
#include "shellext/namespace/directory_item.h"
#include "shellext/namespace/object_factory.h"
#include "shellext/namespace/quillmere_module.h"
#include "shellutils/shellutils.h"

namespace {

// Base attribute sets picked by AllAttributes. The trashed set is the plain one without the bits
// 0x400013 (0x42400077 against 0x42000064), so a bit added for plain files does not reach trashed
// ones by itself.
constexpr SFGAOF k_file = 0x42400077;
constexpr SFGAOF k_trashed_file = 0x42000064;
constexpr SFGAOF k_file_system = 0x40000000;
constexpr SFGAOF k_encrypted = 0x2000;

constexpr PROPERTYKEY k_unlisted_zero = win::shell::detail::key("49EB6558-C09C-46DC-8668-1F848C290D0B", 3);
constexpr PROPERTYKEY k_file_extension = win::shell::detail::key("E4F10A3C-49E6-405D-8288-A23BD4EEAA6C", 100);

// This table decides both what GetPropertyKeys lists and what GetDetailsEx lets through to
// FileDetails. A key added here needs a branch of its own there, or it is answered with the text
// of the last return.
constexpr PROPERTYKEY k_file_keys[] = {
    PKEY_FileAttributes,
    PKEY_Kind,
    k_file_extension,
    PKEY_ItemType,
    PKEY_PerceivedType,
    PKEY_Size,
    PKEY_DateAccessed,
    PKEY_QM_FileVersion,
    PKEY_PropList_InfoTip,
    PKEY_PropList_TileInfo,
    PKEY_PropList_ExtendedTileInfo,
    PKEY_LayoutPattern_ContentViewModeForBrowse,
    PKEY_PropList_ContentViewModeForBrowse,
    PKEY_LayoutPattern_ContentViewModeForSearch,
    PKEY_PropList_ContentViewModeForSearch,
};

bool is_file_key(const PROPERTYKEY& key) {
  // Tested apart from the table so that the key passes the gate of GetDetailsEx while
  // GetPropertyKeys goes on leaving it out.
  if (key == k_unlisted_zero) return true;
  for (const PROPERTYKEY& k : k_file_keys)
    if (k == key) return true;
  return false;
}

// Gives the part from the last dot on, dot included: "archive.tar.gz" gives ".gz", ".profile"
// gives itself, "name." gives ".", and a name without a dot gives an empty string.
std::wstring extension_of(const std::wstring& name) {
  const std::size_t dot = name.rfind(L'.');
  return dot == std::wstring::npos ? std::wstring() : name.substr(dot);
}


// One version's download: what the worker needs and what it brings back.
struct version_download {
  boost::shared_ptr<vfs::file> file;
  vfs::file::version_info record;
  // Stays empty when the caller named no folder, which leaves the place and name of the copy to
  // the client.
  win::path target;
  boost::shared_ptr<vfs::algorithm_controller> controller;
  win::path local;
  // Carries a failure from the worker to the calling thread, as an exception that left the thread
  // function would end the process. Null means that the download succeeded and `local` is set.
  std::exception_ptr error;
};

// Runs the download on a worker of its own while the calling thread (a sheet's, a view's) goes on
// serving its windows, so that a large version keeps nothing waiting. A quit seen meanwhile is
// left for the thread's own loop; the download is still waited for, as the worker uses the
// callback's dialogs.
HRESULT RunServingMessages(version_download& run) {
  // The event is manual-reset, so it stays signalled once set and the second wait below cannot
  // miss a download that ended in between.
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!done) return HRESULT_FROM_WIN32(GetLastError());
  // The worker writes straight into the caller's `run` through a reference. That holds only
  // because this function does not return before the join, and the caller reads `local` and
  // `error` after it.
  std::thread worker([&run, done] {
    const HRESULT apartment = CoInitialize(nullptr);
    try {
      // The get() blocks the worker until the copy is finished and rethrows the client's failure
      // here, inside the try.
      run.local = vfs::download_file_version(run.file, run.target, run.record, run.controller).get();
    } catch (...) {
      run.error = std::current_exception();
    }
    // Only a successful CoInitialize, S_FALSE included, may be balanced by CoUninitialize.
    if (SUCCEEDED(apartment)) CoUninitialize();
    // Signalled last, after the result or the error is stored and COM is released, so that the
    // waiting thread keeps serving its windows through all of that work.
    SetEvent(done);
  });
  bool quit = false;
  // Any result but the signalled event, such as a quit, falls back to a plain wait that serves no
  // messages. The handle must stay open until the join, because the worker still uses it.
  if (WaitWithMessageLoop(done, &quit) != WAIT_OBJECT_0) WaitForSingleObject(done, INFINITE);
  worker.join();
  CloseHandle(done);
  // S_OK says only that the worker ran; whether the download succeeded is told by `run.error`.
  return S_OK;
}

}  // namespace

// Hands out the static table itself, so the caller must neither free nor change it.
const PROPERTYKEY* CNSEFileImpl::FilePropertyKeys(UINT* count) {
  *count = static_cast<UINT>(std::size(k_file_keys));
  return k_file_keys;
}

STDMETHODIMP CNSEFileImpl::IsFolder(BOOL* isFolder) {
  if (isFolder) *isFolder = FALSE;
  return S_OK;
}

HRESULT CNSEFileImpl::AllAttributes(SFGAOF* attributes) {
  if (!item) return E_UNEXPECTED;
  try {
    // A deletion time other than 0 marks the file as trashed, whichever class the object has.
    SFGAOF value = item->get_deletion_time() != 0 ? k_trashed_file : k_file;
    const CQuillmereModule* module = quillmere_module();
    // In a known host the file does not present itself as part of the file system: 0x42400077
    // becomes 0x02400077, and 0x42000064 becomes 0x02000064.
    if (module && module->IsKnownHost()) value &= ~k_file_system;
    *attributes = value;
    return S_OK;
  } catch (...) {
    return nse::ClientFailure(nse::on_timeout);
  }
}

STDMETHODIMP CNSEFileImpl::GetTypeName(LPWSTR* typeName) {
  if (!typeName) return E_POINTER;
  *typeName = nullptr;
  LPWSTR extension = nullptr;
  if (HRESULT hr = GetFileName(&extension); FAILED(hr)) return hr;
  std::wstring name;
  const std::wstring ext = extension;
  CoTaskMemFree(extension);
  // When the shell has no type name for the extension, the extension itself is shown, so a file
  // "a.xyz" of an unknown type reads ".xyz".
  if (!nse::ShellTypeName(ext, FILE_ATTRIBUTE_NORMAL, name)) name = ext;
  return nse::DupText(name, typeName);
}

STDMETHODIMP CNSEFileImpl::GetDetailsEx(const PROPERTYKEY* key, PROPVARIANT* value) {
  // The base class answers the common keys first. Only E_NOTIMPL passes the key on to the file's
  // own table; any other result, failures included, is final.
  const HRESULT common = CNSEItemDefImpl::GetDetailsEx(key, value);
  if (common != E_NOTIMPL) return common;
  if (!key || !is_file_key(*key)) return E_NOTIMPL;
  // A null `value` asks only whether the key is served: S_FALSE says yes without reading anything
  // from the client.
  if (!value) return S_FALSE;
  // Frees what the caller's variant held, so it must come in initialised. The typed branches of
  // FileDetails set `vt` only after their read succeeded, which leaves the variant empty on
  // failure.
  PropVariantClear(value);
  return FileDetails(*key, value);
}

// Expects a key that is_file_key accepted and a cleared `value`. The branches are tried in order,
// and the last return takes whatever key is left, which is the property list for search results.
HRESULT CNSEFileImpl::FileDetails(const PROPERTYKEY& key, PROPVARIANT* value) {
  if (key == k_unlisted_zero || key == PKEY_FileAttributes) {
    value->vt = VT_UI4;
    value->ulVal = key == PKEY_FileAttributes ? FILE_ATTRIBUTE_NORMAL : 0;
    return S_OK;
  }
  if (key == PKEY_Kind) {
    return nse::KindValue(L"document", value);
  }
  if (key == k_file_extension || key == PKEY_ItemType || key == PKEY_PerceivedType) {
    LPWSTR extension = nullptr;
    if (HRESULT hr = GetFileName(&extension); FAILED(hr)) return hr;
    // The two extension keys hand the task-allocated string over to the variant, whose
    // PropVariantClear frees it later. The perceived type needs it only for the lookup and frees
    // it below.
    if (key != PKEY_PerceivedType) {
      value->vt = VT_LPWSTR;
      value->pwszVal = extension;
      return S_OK;
    }
    PERCEIVED type = PERCEIVED_TYPE_UNSPECIFIED;
    PERCEIVEDFLAG flag = 0;
    // Set again on failure because the call may have written to `type` before it failed.
    if (FAILED(ShellUtils::AssocGetPerceivedType(extension, &type, &flag, nullptr))) type = PERCEIVED_TYPE_UNSPECIFIED;
    CoTaskMemFree(extension);
    value->vt = VT_I4;
    value->lVal = type;
    return S_OK;
  }
  if (key == PKEY_Size) {
    ULONGLONG size = 0;
    if (HRESULT hr = GetSize(&size); FAILED(hr)) return hr;
    value->vt = VT_UI8;
    value->uhVal.QuadPart = size;
    return S_OK;
  }
  if (key == PKEY_DateAccessed) {
    try {
      DATE date = 0;
      if (HRESULT hr = nse::TimeToDate(item->get_access_time(), &date); FAILED(hr)) return hr;
      value->vt = VT_DATE;
      value->date = date;
      return S_OK;
    } catch (...) {
      return nse::ClientFailure(nse::on_timeout);
    }
  }
  if (key == PKEY_QM_FileVersion) {
    UINT version = 0;
    if (HRESULT hr = GetVersion(&version); FAILED(hr)) return hr;
    // Version 0 is answered as empty text and not as a number, so a reader of this key must expect
    // both kinds of value: version 3 comes as VT_I4 with 3.
    if (version == 0) return nse::TextValue(std::wstring(), value);
    value->vt = VT_I4;
    value->lVal = static_cast<LONG>(version);
    return S_OK;
  }
  if (key == PKEY_PropList_InfoTip || key == PKEY_PropList_TileInfo || key == PKEY_PropList_ExtendedTileInfo)
    return nse::TextValue(L"prop:System.ItemTypeText;System.Size", value);
  if (key == PKEY_LayoutPattern_ContentViewModeForBrowse || key == PKEY_LayoutPattern_ContentViewModeForSearch) return nse::TextValue(L"gamma", value);
  if (key == PKEY_PropList_ContentViewModeForBrowse)
    return nse::TextValue(L"prop:~System.ItemNameDisplay;System.Size;System.DateModified;~System.ItemTypeText", value);
  return nse::TextValue(L"prop:~System.ItemNameDisplay;System.Size;System.DateModified;~System.ItemFolderPathDisplay",
                        value);
}

STDMETHODIMP CNSEFileImpl::GetPropertyKeys(PROPERTYKEY** keys, UINT* count) {
  return nse::KeysWith(k_file_keys, static_cast<UINT>(std::size(k_file_keys)), keys, count);
}

// Despite its name this gives the extension of the display name, dot included, or an empty string.
// The type name, the item type and the perceived type all rest on it.
STDMETHODIMP CNSEFileImpl::GetFileName(LPWSTR* extension) {
  if (!extension) return E_POINTER;
  *extension = nullptr;
  LPWSTR name = nullptr;
  if (HRESULT hr = GetDisplayName(&name); FAILED(hr)) return hr;
  const std::wstring ext = extension_of(name ? name : L"");
  CoTaskMemFree(name);
  return nse::DupText(ext, extension);
}

// Makes up the rest of a method: it checks the item, runs the body and returns on both paths, so
// nothing may follow it. Out pointers are checked before it. No C++ exception may cross the COM
// boundary, hence the catch for everything. A body with a comma outside parentheses would be split
// into two macro arguments.
#define QM_FILE_CALL(body)                       \
  if (!item) return E_UNEXPECTED;                \
  try {                                          \
    body;                                        \
    return S_OK;                                 \
  } catch (...) {                                \
    return nse::ClientFailure(nse::on_timeout);  \
  }

STDMETHODIMP CNSEFileImpl::GetSize(ULONGLONG* size) {
  if (!size) return E_POINTER;
  QM_FILE_CALL(*size = static_cast<ULONGLONG>(item->get_size()))
}
STDMETHODIMP CNSEFileImpl::GetPrice(double* price) {
  if (!price) return E_POINTER;
  QM_FILE_CALL(*price = item->get_price())
}
STDMETHODIMP CNSEFileImpl::SetPrice(double price) { QM_FILE_CALL(item->set_price(price)) }
STDMETHODIMP CNSEFileImpl::HasPassword(BOOL* has) {
  if (!has) return E_POINTER;
  QM_FILE_CALL(*has = item->has_password() ? TRUE : FALSE)
}
STDMETHODIMP CNSEFileImpl::SetPassword(LPCWSTR password) {
  // Only null is refused; an empty password goes on to the client like any other.
  if (!password) return E_INVALIDARG;
  QM_FILE_CALL(item->set_password(nse::ToUtf8(password)))
}
STDMETHODIMP CNSEFileImpl::GetVersion(UINT* version) {
  if (!version) return E_POINTER;
  QM_FILE_CALL(*version = static_cast<UINT>(item->get_version()))
}
#undef QM_FILE_CALL

// Shared by the link getters below: `read` starts the request and returns a future, and get()
// blocks the calling thread until the UTF-8 text is there. Both happen inside the try, so a
// failure to start and a failed request are answered alike. The link stays null on failure.
template <class Read>
HRESULT CNSEFileImpl::LinkText(LPWSTR* link, Read read) {
  if (!link) return E_POINTER;
  *link = nullptr;
  if (!item) return E_UNEXPECTED;
  try {
    return nse::DupText(nse::FromUtf8(read(*item).get()), link);
  } catch (...) {
    return nse::ClientFailure(nse::on_timeout);
  }
}

STDMETHODIMP CNSEFileImpl::GetStreamLink(LPWSTR* link) {
  return LinkText(link, [](vfs::file& f) { return f.get_stream_link(); });
}
STDMETHODIMP CNSEFileImpl::GetStreamLink2(LPWSTR* link) {
  return LinkText(link, [](vfs::file& f) { return f.get_stream_link2(); });
}
STDMETHODIMP CNSEFileImpl::GetDirectLink(LPWSTR* link) {
  return LinkText(link, [](vfs::file& f) { return f.get_direct_link(); });
}
STDMETHODIMP CNSEFileImpl::GetDirectLink2(LPWSTR* link) {
  return LinkText(link, [](vfs::file& f) { return f.get_direct_link2(); });
}
STDMETHODIMP CNSEFileImpl::GetHtmlEmbed(LPWSTR* html) {
  return LinkText(html, [](vfs::file& f) { return f.get_html_embed(); });
}
STDMETHODIMP CNSEFileImpl::GetEditLink(LPWSTR* link) {
  return LinkText(link, [](vfs::file& f) { return f.get_edit_link(); });
}

STDMETHODIMP CNSEFileImpl::GetStream(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!item) return E_UNEXPECTED;
  return CStreamImpl::Create(item, riid, ppv);
}

STDMETHODIMP CNSEFileImpl::GetVersions(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!item) return E_UNEXPECTED;
  ATL::CComObject<CNSEFileVersionInfoArray>* array = nullptr;
  if (HRESULT hr = ATL::CComObject<CNSEFileVersionInfoArray>::CreateInstance(&array); FAILED(hr)) return hr;
  // CreateInstance returns an object with no references. This one keeps it alive through Fill and
  // QueryInterface, and the Release below destroys it if either of them failed.
  array->AddRef();
  HRESULT hr = array->Fill(item);
  if (SUCCEEDED(hr)) hr = array->QueryInterface(riid, ppv);
  array->Release();
  return hr;
}

STDMETHODIMP CNSEFileImpl::RemoveVersion(INSEFileVersionInfo* version) {
  if (!version) return E_INVALIDARG;
  if (!item) return E_UNEXPECTED;
  LPWSTR id = nullptr;
  if (HRESULT hr = version->GetId(&id); FAILED(hr)) return hr;
  vfs::file::version_info record;
  // An object of this module's own class lends its whole record. For any other implementation of
  // the interface, the record carries nothing but the ID.
  if (auto* known = dynamic_cast<CNSEFileVersionInfo*>(version)) record = known->Record();
  record.ID = nse::ToUtf8(id ? id : L"");
  CoTaskMemFree(id);
  try {
    // Removes the version at the client only. An array filled earlier keeps its entry until
    // RemoveAt or another Fill.
    item->remove_file_version(record);
    return S_OK;
  } catch (...) {
    return nse::ClientFailure(nse::on_timeout);
  }
}

// ---- the secure folder's files and trashed files ------------------------------------------------

STDMETHODIMP CNSEEncryptedFileImpl::IsActive(BOOL* active) { return nse::Give<BOOL>(TRUE, active); }

HRESULT CNSEEncryptedFileImpl::AllAttributes(SFGAOF* attributes) {
  // The base must run first because it assigns the whole value, which would wipe a bit set before
  // it: 0x42400077 becomes 0x42402077 here.
  if (HRESULT hr = CNSEFileImpl::AllAttributes(attributes); FAILED(hr)) return hr;
  *attributes |= k_encrypted;
  return S_OK;
}

STDMETHODIMP CNSETrashedFileImpl::GetOriginalLocation(LPWSTR* path) { return nse::OriginalLocation(item.get(), path); }

// ---- versions ------------------------------------------------------------------------------------

HRESULT CNSEFileVersionInfo::Initialize(const boost::shared_ptr<vfs::file>& file,
                                        const vfs::file::version_info& record) {
  // The file reference and the UTF-8 record are kept for Download and RemoveVersion, while the
  // wide copies serve the getters without another call to the client.
  file_ = file;
  record_ = record;
  id_ = nse::FromUtf8(record.ID);
  name_ = nse::FromUtf8(record.Name);
  version_ = nse::FromUtf8(record.Version);
  direct_link_ = nse::FromUtf8(record.DirectLink);
  owner_ = nse::FromUtf8(record.Owner);
  size_ = static_cast<ULONGLONG>(record.Size);
  // A date that cannot be converted fails the whole object, and with it the Fill that is creating
  // it.
  if (HRESULT hr = ShellUtils::TimeToDate(record.DateUploaded, &uploaded_); FAILED(hr)) return hr;
  return ShellUtils::TimeToDate(record.DateModified, &modified_);
}

STDMETHODIMP CNSEFileVersionInfo::GetId(LPWSTR* id) { return nse::DupText(id_, id); }
STDMETHODIMP CNSEFileVersionInfo::GetName(LPWSTR* name) { return nse::DupText(name_, name); }
STDMETHODIMP CNSEFileVersionInfo::GetVersion(LPWSTR* version) { return nse::DupText(version_, version); }
STDMETHODIMP CNSEFileVersionInfo::GetDirectLink(LPWSTR* link) { return nse::DupText(direct_link_, link); }
STDMETHODIMP CNSEFileVersionInfo::GetOwner(LPWSTR* owner) { return nse::DupText(owner_, owner); }
STDMETHODIMP CNSEFileVersionInfo::GetSize(ULONGLONG* size) { return nse::Give(size_, size); }
STDMETHODIMP CNSEFileVersionInfo::GetDateUploaded(DATE* date) { return nse::Give(uploaded_, date); }
STDMETHODIMP CNSEFileVersionInfo::GetDateModified(DATE* date) { return nse::Give(modified_, date); }

STDMETHODIMP CNSEFileVersionInfo::Download(HWND owner, LPCWSTR targetFolder, LPWSTR* downloadedPath) {
  if (!downloadedPath) return E_POINTER;
  *downloadedPath = nullptr;
  // The callback shows the progress (with its cancel) and the questions, and the controller turns
  // the client's failures into them.
  nse::held<INSEOperationCB> callback;
  if (HRESULT hr = CreateDownloadOperationCB(owner, TRUE, FALSE, callback.put()); FAILED(hr)) return hr;
  version_download run;
  try {
    // The client names the copy itself only in its own folder; in a folder the caller chose, the
    // copy gets the same name, "<stem>_v<version><extension>", with "(2)", "(3)", ... before the
    // extension while the name is taken.
    if (targetFolder && *targetFolder) {
      const win::path name(nse::FromUtf8(record_.Name));
      const std::wstring stem = name.stem().wstring(), extension = name.extension().wstring();
      const std::wstring version = nse::FromUtf8(record_.Version);
      // For "report.docx" in version "3" this tries "report_v3.docx", then "report_v3(2).docx",
      // then "report_v3(3).docx".
      for (int n = 1;; ++n) {
        run.target = win::path(targetFolder) /
                     (stem + L"_v" + version + (n == 1 ? std::wstring() : L"(" + std::to_wstring(n) + L")") + extension);
        // Any failure to read attributes counts as a free name, so a folder that does not exist
        // ends the loop at the first try. The name is only looked up here, not reserved.
        if (GetFileAttributesW(run.target.wstring().c_str()) == INVALID_FILE_ATTRIBUTES) break;
      }
    }
    run.file = file_;
    run.record = record_;
    run.controller = boost::make_shared<CVfsAlgorithmController>(L"Quillmere", nullptr, callback.p);
  } catch (...) {
    return E_FAIL;
  }
  if (HRESULT hr = RunServingMessages(run); FAILED(hr)) return hr;
  // Drops this function's hold on the controller before any message is shown. The callback has its
  // own reference in `callback`, which ShowJobError still needs.
  run.controller.reset();
  if (run.error) {
    try {
      // Rethrown so that the handlers can sort the stored failure by type. The cancel has to be
      // caught ahead of std::exception, or it could be shown as an error. All of them end in
      // E_FAIL, so the caller cannot tell a cancel from a failure.
      std::rethrow_exception(run.error);
    } catch (const vfs::algorithm_cancel_exception&) {
      // The user's cancel (in the progress or a question) needs no word.
    } catch (const std::exception& e) {
      // Failures the controller asked about ended in a cancel; these were never shown.
      nse::ShowJobError(callback.p, owner, e);
    } catch (...) {
    }
    return E_FAIL;
  }
  return nse::DupText(run.local.wstring(), downloadedPath);
}

CNSEFileVersionInfoArray::~CNSEFileVersionInfoArray() { Clear(); }

// The array owns one reference to each element; they must be released before the pointers are
// dropped.
void CNSEFileVersionInfoArray::Clear() {
  for (INSEFileVersionInfo* element : elements_)
    if (element) element->Release();
  elements_.clear();
}

HRESULT CNSEFileVersionInfoArray::Fill(const boost::shared_ptr<vfs::file>& file) {
  if (!file) return E_INVALIDARG;
  // Emptied first, so that a second Fill replaces the entries and a failed one does not leave the
  // old ones behind. Versions added before a failure stay in the array.
  Clear();
  try {
    const boost::shared_ptr<std::list<vfs::file::version_info>> versions = file->get_versions();
    if (!versions) return S_OK;
    for (const vfs::file::version_info& record : *versions) {
      ATL::CComObject<CNSEFileVersionInfo>* version = nullptr;
      if (HRESULT hr = ATL::CComObject<CNSEFileVersionInfo>::CreateInstance(&version); FAILED(hr)) return hr;
      version->AddRef();
      HRESULT hr = version->Initialize(file, record);
      INSEFileVersionInfo* element = nullptr;
      // The reference gained here is the one the array keeps. The Release after it gives back only
      // the creation reference, and destroys the object if Initialize or this call failed.
      if (SUCCEEDED(hr)) hr = version->QueryInterface(IID_INSEFileVersionInfo, reinterpret_cast<void**>(&element));
      version->Release();
      if (FAILED(hr)) return hr;
      elements_.push_back(element);
    }
    return S_OK;
  } catch (const vfs::item_not_found_exception&) {
    // A file the client does not find counts as one without versions, so the caller gets an empty
    // array and no message.
    return S_OK;
  } catch (const std::exception& e) {
    ShowShellMessageBox(GetDesktopWindow(), nse::FromUtf8(e.what()).c_str(), GetNamespaceDisplayName().c_str(),
                        MB_ICONERROR);
    return E_FAIL;
  } catch (...) {
    return E_FAIL;
  }
}

STDMETHODIMP CNSEFileVersionInfoArray::GetCount(UINT* count) { return nse::ArrayGetCount(elements_, count); }
STDMETHODIMP CNSEFileVersionInfoArray::GetAt(UINT index, REFIID riid, void** ppv) {
  return nse::ArrayGetAt(elements_, index, riid, ppv);
}

// Takes the entry out of this array only; the stored version stays at the client. Later entries
// move down by one, so after RemoveAt(0) the former entry 1 is at 0, and a loop that removes
// several should run from the end.
STDMETHODIMP CNSEFileVersionInfoArray::RemoveAt(UINT index) {
  if (index >= elements_.size()) return E_INVALIDARG;
  if (elements_[index]) elements_[index]->Release();
  elements_.erase(elements_.begin() + index);
  return S_OK;
}
