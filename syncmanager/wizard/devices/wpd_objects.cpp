// The device objects, the import and the friendly-name lookup.
#include "syncmanager/wizard/devices/wpd_objects.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <boost/regex.hpp>

#include "platform/core/case_fold.h"
#include "platform/core/text.h"
#include "platform/devices/setupapi.h"
#include "shellutils/shellutils.h"
#include "utils/exceptions.h"
#include "utils/filesystem/file.h"
#include "utils/filesystem/filesystem.h"

namespace {

// The lookups below return this code, and WPDGetDeviceFriendlyName also compares the device
// manager's answer with it to decide whether to look elsewhere.
constexpr HRESULT E_NOT_FOUND = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
constexpr HRESULT E_BAD_NAME = HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
// Unlike the failure of a single item, this code stops the whole import when WPDImportFolder sees
// it.
constexpr HRESULT E_DEVICE_GONE = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
constexpr HRESULT E_NAME_TAKEN = HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
// The four characters of this prefix are counted as a literal 4 in instance_text and in OpenPath,
// so a change here must reach both.
constexpr wchar_t k_device_prefix[] = L"\\\\?\\";

// Hands out an ATL object that carries one reference owned by the caller, who must release it. On
// failure *out is left untouched, which is why callers start from a null pointer.
template <class T>
HRESULT create(T** out) {
  ATL::CComObject<T>* made = nullptr;
  const HRESULT hr = ATL::CComObject<T>::CreateInstance(&made);
  if (FAILED(hr)) return hr;
  // CreateInstance yields an object with a reference count of zero. Without this AddRef, the first
  // AddRef and Release pair made by other code would destroy it.
  made->AddRef();
  *out = made;
  return S_OK;
}

// Takes over a string from the COM task allocator: the text is copied and the original freed, so
// the caller must not use the pointer again. Null becomes an empty string.
std::wstring take(LPWSTR text) {
  std::wstring out = text ? text : L"";
  CoTaskMemFree(text);
  return out;
}


std::wstring join(const std::wstring& folder, const std::wstring& name) {
  // A root such as "D:\" already ends in a separator and gets no second one, so "D:\" and "a.jpg"
  // give "D:\a.jpg". An empty folder leaves the bare name.
  if (folder.empty() || folder.back() == L'\\') return folder + name;
  return folder + L"\\" + name;
}

}  // namespace

// Decides whether a name coming from a device can be used as exactly one element of a local path.
// The import calls it for files and folders before joining the name to the destination, so a name
// like "..\a" cannot lead out of the target folder.
bool WPDIsPlainLocalName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  // The control character test comes first, and it also catches an embedded zero, which wcschr
  // would otherwise match against the terminator of its list.
  for (wchar_t c : name)
    if (c < 32 || std::wcschr(L"\\/:<>\"|?*", c)) return false;
  // Windows drops trailing dots and spaces from a name, so the file created would not carry the
  // name that was checked and recorded.
  if (name.back() == L'.' || name.back() == L' ') return false;
  // Device names stay reserved with an extension and in either case: "con.tar.gz" is cut at the
  // first dot to "CON" and refused. The loop below also trims spaces before the dot, so "nul .txt"
  // ends up as "NUL".
  std::wstring base = win::upcase(name.substr(0, name.find(L'.')));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  static const wchar_t* devices[] = {L"CON", L"PRN", L"AUX", L"NUL"};
  for (const wchar_t* d : devices)
    if (base == d) return false;
  // Refuses COM1 to COM9 and LPT1 to LPT9. The length test comes first because base[3] is read
  // afterwards; "COM10" has five characters and passes.
  if (base.size() == 4 && (base.rfind(L"COM", 0) == 0 || base.rfind(L"LPT", 0) == 0) && base[3] >= L'1' && base[3] <= L'9')
    return false;
  return true;
}

namespace {

bool plain_element(const std::wstring& name) { return WPDIsPlainLocalName(name); }

// Builds the list of properties to ask for in one GetValues call. The caller owns the collection
// and passes an empty pointer to receive it.
HRESULT create_values(IPortableDeviceKeyCollection** keys, std::initializer_list<PROPERTYKEY> wanted) {
  HRESULT hr = CoCreateInstance(CLSID_PortableDeviceKeyCollection, nullptr, CLSCTX_INPROC_SERVER,
                                win::iid_of<IPortableDeviceKeyCollection>(), reinterpret_cast<void**>(keys));
  if (FAILED(hr)) return hr;
  for (const auto& key : wanted) (*keys)->Add(key);
  return S_OK;
}

// The instance text of a device id, as SetupAPI and the registry name it.
std::wstring instance_text(std::wstring text) {
  // The search restarts from the beginning after each cut, so it ends when no prefix is left
  // anywhere in the text. Each pass shortens the text by four characters, so the loop must finish.
  for (std::size_t at; (at = text.find(k_device_prefix)) != std::wstring::npos;) text.erase(at, 4);
  return text;
}
// Removes the trailing interface class together with the separator before it: "usb#x#y#{guid}"
// becomes "usb#x#y". The separator is dropped by position, whatever it is, so the function works
// both before and after '#' is turned into a backslash. Text without a brace, or with its last
// brace at the very start, is returned unchanged.
std::wstring cut_interface_class(std::wstring text) {
  const std::size_t brace = text.rfind(L'{');
  if (brace != std::wstring::npos && brace > 0) text.erase(brace - 1);
  return text;
}

// Callers read just the first string of a REG_MULTI_SZ value, since they treat the data as a
// single zero-terminated text.
bool is_text_type(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

using manager_text = HRESULT (STDMETHODCALLTYPE IPortableDeviceManager::*)(LPCWSTR, WCHAR*, DWORD*);

// The manager's text of a device: its length, then the text; a short-buffer answer to the first
// call is taken as a length too.
HRESULT manager_answer(IPortableDeviceManager* manager, manager_text what, LPCWSTR device_id, LPWSTR* out,
                       HRESULT* first) {
  // The answer to the first call is also stored in *first, so that WPDGetDeviceFriendlyName can
  // tell a device unknown to the manager from a failure while fetching the text.
  DWORD length = 0;
  *first = (manager->*what)(device_id, nullptr, &length);
  if (*first != S_OK && *first != HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)) return *first;
  // At least one element is allocated, because data() and back() are used below even when the
  // reported length is zero.
  std::vector<WCHAR> buffer(std::max<DWORD>(length, 1), L'\0');
  const HRESULT hr = (manager->*what)(device_id, buffer.data(), &length);
  if (FAILED(hr)) return hr;
  // Ends the text by force, so SHStrDupW cannot read past the buffer if the manager filled it
  // completely.
  buffer.back() = L'\0';
  return SHStrDupW(buffer.data(), out);
}

// Shared path for the manufacturer and the description: it makes a manager for this one call and
// passes the chosen method on as a member pointer. The text returned belongs to the caller, who
// frees it with CoTaskMemFree.
HRESULT manager_text_of(LPCWSTR device_id, LPWSTR* out, manager_text what) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ATL::CComPtr<IPortableDeviceManager> manager;
  HRESULT hr = CoCreateInstance(CLSID_PortableDeviceManager, nullptr, CLSCTX_INPROC_SERVER,
                                win::iid_of<IPortableDeviceManager>(), reinterpret_cast<void**>(&manager));
  if (FAILED(hr)) return hr;
  HRESULT first = S_OK;
  return manager_answer(manager, what, device_id, out, &first);
}

}  // namespace

// ---- objects ----

CWPDObjectImpl::~CWPDObjectImpl() {
  if (content_) content_->Release();
}

STDMETHODIMP CWPDObjectImpl::GetId(LPWSTR* id) {
  if (!id) return E_POINTER;
  return SHStrDupW(id_.c_str(), id);
}

STDMETHODIMP CWPDObjectImpl::GetType(int* kind) {
  if (!kind) return E_POINTER;
  *kind = Kind();
  return S_OK;
}

STDMETHODIMP CWPDObjectImpl::GetName(LPWSTR* name) {
  if (!name) return E_POINTER;
  return SHStrDupW(name_.c_str(), name);
}

// Sets up what files and folders share: id, content interface and name. The properties interface
// is handed back so that a file can ask for more without fetching it again; the caller owns it.
HRESULT CWPDObjectImpl::InitializeCommon(LPCWSTR object_id, IPortableDeviceContent* content,
                                         IPortableDeviceProperties** properties) {
  if (!object_id || !content) return E_INVALIDARG;
  id_ = object_id;
  // The new interface is referenced before the old one is released, so initializing again with the
  // same content cannot drop its last reference in between.
  content->AddRef();
  if (content_) content_->Release();
  content_ = content;
  HRESULT hr = content_->Properties(properties);
  if (FAILED(hr)) return hr;
  ATL::CComPtr<IPortableDeviceKeyCollection> keys;
  hr = create_values(&keys, {WPD_OBJECT_NAME, WPD_OBJECT_ORIGINAL_FILE_NAME});
  if (FAILED(hr)) return hr;
  ATL::CComPtr<IPortableDeviceValues> values;
  hr = (*properties)->GetValues(object_id, keys, &values);
  if (FAILED(hr)) return hr;
  LPWSTR text = nullptr;
  // The original file name is preferred because it normally carries the extension; the display
  // name is the fallback. An object with neither still succeeds with an empty name here, and
  // WPDIsPlainLocalName later refuses that name if it is imported.
  if (SUCCEEDED(values->GetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, &text)) ||
      SUCCEEDED(values->GetStringValue(WPD_OBJECT_NAME, &text)))
    name_ = take(text);
  else
    name_.clear();
  return S_OK;
}

STDMETHODIMP CWPDObjectImpl::Initialize(LPCWSTR object_id, IPortableDeviceContent* content) {
  ATL::CComPtr<IPortableDeviceProperties> properties;
  return InitializeCommon(object_id, content, &properties);
}

// ---- folders ----

void CWPDDirectoryImpl::PopProgressLevel() {
  // The finished level goes first, so the count that follows lands on its parent: a completed
  // subfolder is one finished item of the folder that holds it. When no level is left, CountDone
  // does nothing.
  if (!levels_.empty()) levels_.pop_back();
  CountDone();
}

void CWPDDirectoryImpl::SetLevelTotal(std::uint64_t total) {
  if (!levels_.empty()) levels_.back().second = total;
}

void CWPDDirectoryImpl::CountDone() {
  if (!levels_.empty()) ++levels_.back().first;
}

// Gives progress in thousandths, with each nested level sharing out one item of the level above.
// With levels 1 of 4 and 1 of 2, the first adds 1000/4 = 250 and the second 1000/8 = 125, so the
// result is 375.
std::uint64_t CWPDDirectoryImpl::Progress() const {
  double sum = 0;
  double product = 1;
  for (const auto& [done, total] : levels_) {
    // An empty folder, or a level whose total is not set yet, adds nothing and would otherwise
    // make product zero and the next step a division by zero.
    if (total == 0) break;
    product *= static_cast<double>(total);
    sum += static_cast<double>(done) * 1000.0 / product;
  }
  return static_cast<std::uint64_t>(sum);
}

// E_ABORT is the one answer that matters here: it is how the callback cancels the import. Any
// other result, even a failure, lets the work go on.
HRESULT CWPDDirectoryImpl::ReportProgress(LPCWSTR item, IWPDTransferCallback* callback) const {
  if (!callback) return S_OK;
  return callback->OnProgress(item, Progress(), 1000) == E_ABORT ? E_ABORT : S_OK;
}

// Asks the device for the children afresh on each call and wraps each one in a storage, folder or
// file object. The caller owns the returned array, which holds its own references to the children.
STDMETHODIMP CWPDDirectoryImpl::GetChildren(IWPDObjectArray** children) {
  if (!children) return E_POINTER;
  *children = nullptr;
  if (!content_) return E_UNEXPECTED;
  ATL::CComPtr<IPortableDeviceProperties> properties;
  HRESULT hr = content_->Properties(&properties);
  if (FAILED(hr)) return hr;
  LPWSTR own = nullptr;
  hr = GetId(&own);
  if (FAILED(hr)) return hr;
  const std::wstring parent = take(own);
  // This is a raw owning pointer, so each failing exit below has to release it; doing so also
  // releases the children already added.
  CWPDObjectArrayImpl* array = nullptr;
  hr = create(&array);
  if (FAILED(hr)) return hr;
  ATL::CComPtr<IEnumPortableDeviceObjectIDs> ids;
  if (content_->EnumObjects(0, parent.c_str(), nullptr, &ids) != S_OK) {
    *children = array;
    return S_OK;
  }
  ATL::CComPtr<IPortableDeviceKeyCollection> keys;
  // Just these two properties are needed to choose the class of a child. The child reads its name
  // and other data itself in Initialize.
  hr = create_values(&keys, {WPD_OBJECT_CONTENT_TYPE, WPD_OBJECT_FORMAT});
  if (FAILED(hr)) {
    array->Release();
    return hr;
  }
  for (;;) {
    LPWSTR id = nullptr;
    ULONG fetched = 0;
    hr = ids->Next(1, &id, &fetched);
    // Both ways of saying that nothing more follows are accepted: S_FALSE, or success with no id
    // delivered.
    if (hr == S_FALSE || (SUCCEEDED(hr) && fetched == 0)) break;
    if (FAILED(hr)) {
      array->Release();
      return hr;
    }
    const std::wstring object_id = take(id);
    ATL::CComPtr<IPortableDeviceValues> values;
    GUID content_type{}, format{};
    hr = properties->GetValues(object_id.c_str(), keys, &values);
    if (SUCCEEDED(hr)) hr = values->GetGuidValue(WPD_OBJECT_CONTENT_TYPE, &content_type);
    if (SUCCEEDED(hr)) hr = values->GetGuidValue(WPD_OBJECT_FORMAT, &format);
    if (FAILED(hr)) {
      array->Release();
      return hr;
    }
    IWPDObject* child = nullptr;
    // Functional objects and folders must also have the properties-only format to be treated as
    // containers. Whatever fits neither case is tried as a file, and file initialization then
    // drops what has no size, name or type.
    if (content_type == WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT && format == WPD_OBJECT_FORMAT_PROPERTIES_ONLY) {
      CWPDStorageImpl* made = nullptr;
      hr = create(&made);
      child = made;
    } else if (content_type == WPD_CONTENT_TYPE_FOLDER && format == WPD_OBJECT_FORMAT_PROPERTIES_ONLY) {
      CWPDDirectoryImpl* made = nullptr;
      hr = create(&made);
      child = made;
    } else {
      CWPDFileImpl* made = nullptr;
      hr = create(&made);
      child = made;
    }
    // This test must come before child is used, because a failed create leaves it null.
    if (FAILED(hr)) {
      array->Release();
      return hr;
    }
    // Objects the wrapper cannot describe (a file without name, size or type) are left out.
    if (SUCCEEDED(child->Initialize(object_id.c_str(), content_))) array->Add(child);
    // Gives up the reference from create. The array took its own in Add; a child that could not be
    // initialized is destroyed here.
    child->Release();
  }
  *children = array;
  return S_OK;
}

// Lists the whole folder and returns the first child whose name matches without regard to case, as
// the interface asked for. Each call enumerates the device again, so looking up many names this
// way is slow.
STDMETHODIMP CWPDDirectoryImpl::GetChild(LPCWSTR name, REFIID iid, void** child) {
  if (!child) return E_POINTER;
  *child = nullptr;
  if (!name || !*name) return E_INVALIDARG;
  ATL::CComPtr<IWPDObjectArray> children;
  HRESULT hr = GetChildren(&children);
  if (FAILED(hr)) return hr;
  UINT count = 0;
  children->GetCount(&count);
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<IWPDObject> object;
    hr = children->GetAt(i, &object);
    if (FAILED(hr)) return hr;
    LPWSTR text = nullptr;
    hr = object->GetName(&text);
    if (FAILED(hr)) return hr;
    if (win::equal_ignoring_case(take(text), name)) return object->QueryInterface(iid, child);
  }
  return E_NOT_FOUND;
}

// Copies this object's tree into destination, and with delete_copied removes the copied files from
// the device afterwards. Failures of single items are told through the callback and do not fail
// the import. When the method itself fails, WPD_IMPORT_COMPLETED is not sent, so a caller must
// look at the return value too.
STDMETHODIMP CWPDDirectoryImpl::Import(LPCWSTR destination, int kinds, BOOL delete_copied, IWPDTransferCallback* callback) {
  if (!destination || !*destination) return E_INVALIDARG;
  if (callback) callback->OnStateChanged(WPD_IMPORT_STARTED);
  ATL::CComPtr<IPortableDevicePropVariantCollection> copied;
  // The collection doubles as a switch: without it, copied stays null and WPDImportFolder records
  // no ids.
  if (delete_copied) {
    const HRESULT hr = CoCreateInstance(CLSID_PortableDevicePropVariantCollection, nullptr, CLSCTX_INPROC_SERVER,
                                        win::iid_of<IPortableDevicePropVariantCollection>(),
                                        reinterpret_cast<void**>(&copied));
    if (FAILED(hr)) return hr;
  }
  // WPDImportFolder returns early from any depth without popping the levels it pushed. The depth
  // is remembered here so that a failed import can cut the stack back in one step.
  const auto levels_before = Levels().size();
  // Target names are tracked per import, so files left by an earlier run do not count as taken and
  // are written over.
  written_.clear();
  PushProgressLevel();
  const HRESULT hr = WPDImportFolder(this, this, destination, kinds, copied, callback);
  if (FAILED(hr)) {
    levels_.resize(levels_before);
    written_.clear();
    return hr;
  }
  // Deleting waits until the whole tree has been walked. An aborted import or a lost device has
  // returned above, so nothing is removed from the device in those cases.
  if (delete_copied) {
    if (callback) {
      callback->OnProgress(L"Deleting files...", Progress(), 1000);
      callback->OnStateChanged(WPD_DELETING_STARTED);
    }
    if (content_) content_->Delete(PORTABLE_DEVICE_DELETE_NO_RECURSION, copied, nullptr);
    if (callback) callback->OnStateChanged(WPD_DELETING_DONE);
  }
  PopProgressLevel();
  written_.clear();
  if (callback) callback->OnStateChanged(WPD_IMPORT_COMPLETED);
  return S_OK;
}

// ---- the device ----

CWPDDeviceImpl::~CWPDDeviceImpl() {
  if (device_) device_->Release();
}

// The name is looked up from the device id at each call, not read from the object's stored name.
// The id is set by a successful Open.
STDMETHODIMP CWPDDeviceImpl::GetName(LPWSTR* name) {
  if (!name) return E_POINTER;
  return WPDGetDeviceFriendlyName(device_id_.c_str(), name);
}

// Connects to the device and makes this object its root folder. It may be called again: the
// earlier device and content interfaces are released as they are replaced.
STDMETHODIMP CWPDDeviceImpl::Open(LPCWSTR device_id) {
  if (!device_id || !*device_id) return E_INVALIDARG;
  ATL::CComPtr<IPortableDeviceValues> client;
  HRESULT hr = CoCreateInstance(CLSID_PortableDeviceValues, nullptr, CLSCTX_INPROC_SERVER,
                                win::iid_of<IPortableDeviceValues>(), reinterpret_cast<void**>(&client));
  if (FAILED(hr)) return hr;
  client->SetStringValue(WPD_CLIENT_NAME, L"Quillmere");
  client->SetUnsignedIntegerValue(WPD_CLIENT_MAJOR_VERSION, 1);
  client->SetUnsignedIntegerValue(WPD_CLIENT_MINOR_VERSION, 0);
  client->SetUnsignedIntegerValue(WPD_CLIENT_REVISION, 1);
  IPortableDevice* device = nullptr;
  hr = CoCreateInstance(CLSID_PortableDevice, nullptr, CLSCTX_INPROC_SERVER, win::iid_of<IPortableDevice>(),
                        reinterpret_cast<void**>(&device));
  if (FAILED(hr)) return hr;
  if (device_) device_->Release();
  device_ = device;
  hr = device_->Open(device_id, client);
  if (FAILED(hr)) return hr;
  IPortableDeviceContent* content = nullptr;
  hr = device_->Content(&content);
  if (FAILED(hr)) return hr;
  device_id_ = device_id;
  // From here on GetChildren, inherited from the folder class, enumerates from the root of the
  // device.
  id_ = WPD_DEVICE_OBJECT_ID;
  if (content_) content_->Release();
  content_ = content;
  return S_OK;
}

STDMETHODIMP CWPDDeviceImpl::OpenPath(LPCWSTR device_path, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!device_path) return E_INVALIDARG;
  const std::wstring path = device_path;
  if (path.rfind(k_device_prefix, 0) != 0) return E_INVALIDARG;
  // The search starts after the prefix, whose own backslashes would otherwise match. Device ids
  // separate their parts with '#', so the next backslash ends the id.
  const std::size_t split = path.find(L'\\', 4);
  const std::wstring device_id = path.substr(0, split);
  const std::wstring rest = split == std::wstring::npos ? std::wstring() : path.substr(split + 1);
  HRESULT hr = Open(device_id.c_str());
  if (FAILED(hr)) return hr;
  IWPDObject* current = this;
  // The walk holds one reference to current at each step, this object included, so the same
  // Release works for the root and for any child.
  current->AddRef();
  std::size_t at = 0;
  while (at < rest.size()) {
    std::size_t end = rest.find(L'\\', at);
    if (end == std::wstring::npos) end = rest.size();
    const std::wstring element = rest.substr(at, end - at);
    // For the last element this moves past the end of rest and ends the loop. With rest "DCIM\a",
    // at goes from 0 to 5 and then to 7, beyond the length of 6.
    at = end + 1;
    // Doubled or trailing backslashes are tolerated.
    if (element.empty()) continue;
    ATL::CComPtr<IWPDDirectory> folder;
    if (FAILED(current->QueryInterface(win::iid_of<IWPDDirectory>(), reinterpret_cast<void**>(&folder)))) {
      current->Release();
      return E_NOT_FOUND;
    }
    IWPDObject* next = nullptr;
    hr = folder->GetChild(element.c_str(), win::iid_of<IWPDObject>(), reinterpret_cast<void**>(&next));
    // Releasing before the result is tested covers both outcomes; folder still keeps the parent
    // alive until the end of this pass.
    current->Release();
    if (FAILED(hr)) return hr;
    current = next;
  }
  hr = current->QueryInterface(iid, object);
  current->Release();
  return hr;
}

STDMETHODIMP CWPDDeviceImpl::GetDescription(LPWSTR* text) { return WPDGetDeviceDescription(device_id_.c_str(), text); }

STDMETHODIMP CWPDDeviceImpl::GetManufacturer(LPWSTR* text) { return WPDGetDeviceManufacturer(device_id_.c_str(), text); }

// Returns an unopened device object; Open or OpenPath has to follow before its children can be
// listed.
HRESULT WPDCreateDevice(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  CWPDDeviceImpl* device = nullptr;
  const HRESULT hr = create(&device);
  if (FAILED(hr)) return hr;
  const HRESULT answer = device->QueryInterface(iid, object);
  // Gives up the reference from create. If QueryInterface failed, this destroys the device,
  // otherwise the caller's reference keeps it.
  device->Release();
  return answer;
}

// ---- files ----

STDMETHODIMP CWPDFileImpl::Initialize(LPCWSTR object_id, IPortableDeviceContent* content) {
  ATL::CComPtr<IPortableDeviceProperties> properties;
  HRESULT hr = InitializeCommon(object_id, content, &properties);
  if (FAILED(hr)) return hr;
  ATL::CComPtr<IPortableDeviceKeyCollection> keys;
  hr = create_values(&keys, {WPD_OBJECT_SIZE, WPD_OBJECT_ORIGINAL_FILE_NAME, WPD_OBJECT_DATE_MODIFIED,
                             WPD_OBJECT_CONTENT_TYPE, WPD_OBJECT_ISHIDDEN, WPD_OBJECT_ISSYSTEM, WPD_OBJECT_CAN_DELETE,
                             WPD_OBJECT_IS_DRM_PROTECTED});
  if (FAILED(hr)) return hr;
  ATL::CComPtr<IPortableDeviceValues> values;
  hr = properties->GetValues(object_id, keys, &values);
  if (FAILED(hr)) return hr;
  hr = values->GetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, &size_);
  if (FAILED(hr)) return hr;
  LPWSTR name = nullptr;
  hr = values->GetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, &name);
  if (FAILED(hr)) return hr;
  // Replaces the name set by InitializeCommon, so a file does not go by its display name.
  name_ = take(name);
  GUID type{};
  hr = values->GetGuidValue(WPD_OBJECT_CONTENT_TYPE, &type);
  if (FAILED(hr)) return hr;
  // A missing date, or one of another type than VT_DATE, leaves the time at zero.
  time_ = FILETIME{};
  PROPVARIANT date;
  PropVariantInit(&date);
  if (SUCCEEDED(values->GetValue(WPD_OBJECT_DATE_MODIFIED, &date)) && date.vt == VT_DATE)
    ShellUtils::DateToFILETIME(date.date, &time_);
  PropVariantClear(&date);
  // This kind comes from the device and is what GetContentKind reports. The import filter does not
  // use it but goes by the file extension.
  content_kind_ = type == WPD_CONTENT_TYPE_IMAGE      ? WPD_CONTENT_KIND_IMAGES
                  : type == WPD_CONTENT_TYPE_AUDIO    ? WPD_CONTENT_KIND_AUDIO
                  : type == WPD_CONTENT_TYPE_VIDEO    ? WPD_CONTENT_KIND_VIDEO
                  : type == WPD_CONTENT_TYPE_DOCUMENT ? WPD_CONTENT_KIND_DOCUMENTS
                                                      : 0;
  attributes_ = 0;
  BOOL flag = FALSE;
  if (SUCCEEDED(values->GetBoolValue(WPD_OBJECT_ISHIDDEN, &flag)) && flag) attributes_ |= WPD_FILE_HIDDEN;
  if (SUCCEEDED(values->GetBoolValue(WPD_OBJECT_ISSYSTEM, &flag)) && flag) attributes_ |= WPD_FILE_SYSTEM;
  flag = TRUE;
  // The default is reversed here: a device that does not answer is taken to allow deletion, while
  // the other flags stay unset without an answer.
  if (FAILED(values->GetBoolValue(WPD_OBJECT_CAN_DELETE, &flag)) || flag) attributes_ |= WPD_FILE_CAN_DELETE;
  if (SUCCEEDED(values->GetBoolValue(WPD_OBJECT_IS_DRM_PROTECTED, &flag)) && flag) attributes_ |= WPD_FILE_DRM;
  return S_OK;
}

STDMETHODIMP CWPDFileImpl::GetSize(ULONGLONG* size) {
  if (!size) return E_POINTER;
  *size = size_;
  return S_OK;
}

STDMETHODIMP CWPDFileImpl::GetModificationTime(FILETIME* time) {
  if (!time) return E_POINTER;
  *time = time_;
  return S_OK;
}

STDMETHODIMP CWPDFileImpl::GetContentKind(int* kind) {
  if (!kind) return E_POINTER;
  *kind = content_kind_;
  return S_OK;
}

STDMETHODIMP CWPDFileImpl::GetAttributes(int* attributes) {
  if (!attributes) return E_POINTER;
  *attributes = attributes_;
  return S_OK;
}

// Streams the file into local_path, creating its folder if needed. An existing file is overwritten
// in place and cut to the new length. The callback is not used, so progress moves per file and not
// within one.
STDMETHODIMP CWPDFileImpl::CopyTo(LPCWSTR local_path, IWPDTransferCallback*) {
  if (!local_path || !*local_path) return E_INVALIDARG;
  if (!content_) return E_UNEXPECTED;
  ATL::CComPtr<IPortableDeviceResources> resources;
  HRESULT hr = content_->Transfer(&resources);
  if (FAILED(hr)) return hr;
  ATL::CComPtr<IStream> stream;
  DWORD buffer_size = 0;
  hr = resources->GetStream(id_.c_str(), WPD_RESOURCE_DEFAULT, STGM_READ, &buffer_size, &stream);
  if (FAILED(hr)) return hr;
  // The file helpers report failure by throwing. The exceptions are turned into E_FAIL here
  // because they must not cross a COM interface.
  try {
    const win::path target(local_path);
    const win::path parent = target.parent_path();
    if (!parent.empty()) utils::filesystem::create_directories(parent);
    utils::filesystem::file out;
    out.open(target, utils::filesystem::file_write | utils::filesystem::file_create);
    // The buffer follows the transfer size suggested by the device, with one byte as the minimum
    // so that a suggestion of zero still lets the loop read.
    std::vector<char> buffer(std::max<DWORD>(buffer_size, 1));
    std::int64_t written = 0;
    for (;;) {
      ULONG got = 0;
      hr = stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &got);
      if (FAILED(hr)) {
        // What arrived stays; the tail of an older copy does not.
        out.truncate(written);
        out.close();
        return hr;
      }
      if (got == 0) break;
      out.write(buffer.data(), static_cast<long>(got));
      written += got;
      // A success code other than S_OK, such as S_FALSE, marks the end of the stream. It is tested
      // after the write because the same call may have delivered the last bytes.
      if (hr != S_OK) break;
    }
    // An older, longer copy keeps no tail beyond what the device gave.
    out.truncate(written);
    LONGLONG seconds = 0;
    ShellUtils::FILETIMEToTime(time_, &seconds);
    out.set_modification_time(seconds);
    out.close();
  } catch (const std::exception&) {
    return E_FAIL;
  }
  return S_OK;
}

// ---- arrays ----

CWPDObjectArrayImpl::~CWPDObjectArrayImpl() {
  // The array owns one reference per item, taken in Add.
  for (IWPDObject* object : items_) object->Release();
}

STDMETHODIMP CWPDObjectArrayImpl::GetCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = static_cast<UINT>(items_.size());
  return S_OK;
}

// The object returned carries a reference of its own, so it may outlive the array. An index past
// the end gives E_NOT_FOUND and a null pointer.
STDMETHODIMP CWPDObjectArrayImpl::GetAt(UINT index, IWPDObject** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (index >= items_.size()) return E_NOT_FOUND;
  *object = items_[index];
  (*object)->AddRef();
  return S_OK;
}

void CWPDObjectArrayImpl::Add(IWPDObject* object) {
  object->AddRef();
  items_.push_back(object);
}

// ---- the import ----

HRESULT WPDMatchImportFilter(IUnknown* object, int kinds) {
  if (!object) return E_INVALIDARG;
  // No kinds chosen means no filter: everything passes, whatever its extension.
  if (kinds == 0) return S_OK;
  ATL::CComPtr<IWPDFile> file;
  HRESULT hr = object->QueryInterface(win::iid_of<IWPDFile>(), reinterpret_cast<void**>(&file));
  if (FAILED(hr)) return hr;
  ATL::CComPtr<IWPDObject> item;
  hr = object->QueryInterface(win::iid_of<IWPDObject>(), reinterpret_cast<void**>(&item));
  if (FAILED(hr)) return hr;
  LPWSTR text = nullptr;
  hr = item->GetName(&text);
  if (FAILED(hr)) return hr;
  const std::string name = win::wide_to_utf8(take(text));
  // The expressions are compiled once, on first use, and ignore case. With just the images bit
  // set, "a.JPG" matches the first one, while "a.mp3" matches none that is tried and gives
  // S_FALSE.
  static const std::pair<int, boost::regex> filters[] = {
      {WPD_CONTENT_KIND_IMAGES, boost::regex("^.*\\.(?:bmp|gif|jpg|jpe|jpeg|tif|png)$", boost::regex::perl | boost::regex::icase)},
      {WPD_CONTENT_KIND_VIDEO, boost::regex("^.*\\.(?:avi|mkv|wmv|mov|mp4|3gp|flv)$", boost::regex::perl | boost::regex::icase)},
      {WPD_CONTENT_KIND_AUDIO, boost::regex("^.*\\.(?:wav|mp3|wma|flac|m4a)$", boost::regex::perl | boost::regex::icase)},
      {WPD_CONTENT_KIND_DOCUMENTS,
       boost::regex("^.*\\.(?:txt|pdf|doc|docx|xls|xlsx|ppt|pptx)$", boost::regex::perl | boost::regex::icase)}};
  for (const auto& [kind, expression] : filters)
    if ((kinds & kind) && boost::regex_match(name, expression)) return S_OK;
  return S_FALSE;
}

// Copies one file. S_OK means it was copied, S_FALSE that it was passed over by the filter or for
// being hidden or a system file, and a failure that the copy went wrong. WPDImportFolder depends
// on this difference when it picks files to delete.
HRESULT WPDImportFile(CWPDDirectoryImpl* owner, IUnknown* file, const std::wstring& target_folder, int kinds,
                      IWPDTransferCallback* callback) {
  ATL::CComPtr<IWPDObject> object;
  HRESULT hr = file->QueryInterface(win::iid_of<IWPDObject>(), reinterpret_cast<void**>(&object));
  if (FAILED(hr)) return hr;
  hr = WPDMatchImportFilter(object, kinds);
  if (hr != S_OK) return hr;
  ATL::CComPtr<IWPDFile> data;
  hr = file->QueryInterface(win::iid_of<IWPDFile>(), reinterpret_cast<void**>(&data));
  if (FAILED(hr)) return hr;
  int attributes = 0;
  hr = data->GetAttributes(&attributes);
  if (FAILED(hr)) return hr;
  if (attributes & (WPD_FILE_HIDDEN | WPD_FILE_SYSTEM)) return S_FALSE;
  LPWSTR text = nullptr;
  hr = object->GetName(&text);
  if (FAILED(hr)) return hr;
  const std::wstring name = take(text);
  // The device names the local file: it must stay one element of the target folder, and two
  // names that differ only in case must not land on one file.
  if (!plain_element(name)) return E_BAD_NAME;
  const std::wstring target = join(target_folder, name);
  // The full target path is recorded in upper case, so "a.jpg" after "A.JPG" in one folder fails
  // instead of overwriting it, while equal names in different folders are fine. The path is
  // entered before the copy and stays taken even if the copy fails.
  if (owner && !owner->WrittenNames().insert(win::upcase(target)).second) return E_NAME_TAKEN;
  // Folders are made only for files that are copied: a folder holding nothing of the chosen kinds
  // would reach the cloud as an empty folder.
  try {
    utils::filesystem::create_directories(win::path(target_folder));
  } catch (const std::exception&) {
    // A folder that cannot be made fails the copy, which is told for the file.
  }
  return data->CopyTo(target.c_str(), callback);
}

// Walks a folder and calls itself for subfolders. The owner must be given and must already have a
// progress level pushed for this folder, whose total is set here. Apart from abort and device
// loss, the failure of a file or subfolder does not end the loop.
HRESULT WPDImportFolder(CWPDDirectoryImpl* owner, IWPDDirectory* folder, const std::wstring& destination, int kinds,
                        IPortableDevicePropVariantCollection* copied, IWPDTransferCallback* callback) {
  ATL::CComPtr<IWPDObject> self;
  HRESULT hr = folder->QueryInterface(win::iid_of<IWPDObject>(), reinterpret_cast<void**>(&self));
  if (FAILED(hr)) return hr;
  LPWSTR text = nullptr;
  hr = self->GetName(&text);
  if (FAILED(hr)) return hr;
  const std::wstring name = take(text);
  int kind = 0;
  hr = self->GetType(&kind);
  if (FAILED(hr)) return hr;
  std::wstring target = destination;
  // The device itself gets no local folder: for destination "D:\In", its storage "Card" goes to
  // "D:\In\Card" and a folder "DCIM" in that to "D:\In\Card\DCIM".
  if (kind != WPD_OBJECT_KIND_DEVICE) {
    if (!plain_element(name)) return E_BAD_NAME;
    target = join(destination, name);
  }
  ATL::CComPtr<IWPDObjectArray> children;
  hr = folder->GetChildren(&children);
  if (FAILED(hr)) return hr;
  UINT count = 0;
  hr = children->GetCount(&count);
  if (FAILED(hr)) return hr;
  owner->SetLevelTotal(count);
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<IWPDObject> child;
    hr = children->GetAt(i, &child);
    if (FAILED(hr)) return hr;
    LPWSTR child_text = nullptr;
    if (FAILED(child->GetName(&child_text))) continue;
    const std::wstring child_name = take(child_text);
    ATL::CComPtr<IWPDDirectory> subfolder;
    ATL::CComPtr<IWPDFile> file;
    if (SUCCEEDED(child->QueryInterface(win::iid_of<IWPDDirectory>(), reinterpret_cast<void**>(&subfolder)))) {
      // The level is pushed before the call because the nested run sets its total on the top of
      // the stack.
      owner->PushProgressLevel();
      hr = WPDImportFolder(owner, subfolder, target, kinds, copied, callback);
      if (hr == E_ABORT || hr == E_DEVICE_GONE) return hr;
      // The nested call returns this code for the subfolder's own name; bad names further down
      // were already reported at their own level. So child_name is the right one to tell.
      if (hr == E_BAD_NAME && callback) callback->OnItemError(child_name.c_str(), hr);
      // Closes the subfolder's level and counts it as one finished item of this folder, so no
      // separate CountDone is needed as it is for files.
      owner->PopProgressLevel();
      if (owner->ReportProgress(child_name.c_str(), callback) == E_ABORT) return E_ABORT;
    } else if (SUCCEEDED(child->QueryInterface(win::iid_of<IWPDFile>(), reinterpret_cast<void**>(&file)))) {
      hr = WPDImportFile(owner, file, target, kinds, callback);
      // A device pulled out fails every later item: the import as a whole has failed, and its
      // copies are not deleted on a device that may come back.
      if (hr == E_ABORT || hr == E_DEVICE_GONE) return hr;
      // SUCCEEDED would be wrong here: a file passed over gives S_FALSE, and putting it on the
      // list would delete it from the device without a copy having been made.
      if (hr == S_OK && copied) {
        LPWSTR id = nullptr;
        if (SUCCEEDED(child->GetId(&id))) {
          PROPVARIANT value;
          PropVariantInit(&value);
          value.vt = VT_LPWSTR;
          // The variant borrows the id, which is freed once by the CoTaskMemFree below. Calling
          // PropVariantClear on it as well would free it twice.
          value.pwszVal = id;
          copied->Add(&value);
          CoTaskMemFree(id);
        }
      }
      // A file that was passed over counts as done for the callback, just like a copied one.
      if (callback) {
        if (FAILED(hr))
          callback->OnItemError(child_name.c_str(), hr);
        else
          callback->OnItemDone(child_name.c_str());
      }
      // Failed and skipped files count too, so progress keeps moving. The count comes before the
      // report, so the callback sees this file included.
      owner->CountDone();
      if (owner->ReportProgress(child_name.c_str(), callback) == E_ABORT) return E_ABORT;
    }
  }
  return S_OK;
}

// ---- names ----

HRESULT WPDGetDeviceFriendlyNameFromSetupAPI(LPCWSTR device_id, LPWSTR* name) {
  if (!name) return E_POINTER;
  *name = nullptr;
  if (!device_id || !*device_id) return E_INVALIDARG;
  std::wstring instance = instance_text(device_id);
  std::replace(instance.begin(), instance.end(), L'#', L'\\');
  instance = cut_interface_class(instance);
  HDEVINFO set = SetupDiGetClassDevsW(nullptr, instance.c_str(), nullptr, DIGCF_ALLCLASSES);
  if (set == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
  HRESULT hr = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  for (DWORD index = 0;; ++index) {
    SP_DEVINFO_DATA member{};
    // SetupAPI rejects the structure if its size is not filled in before the call.
    member.cbSize = sizeof member;
    // Running out of devices ends the search with ERROR_INVALID_DATA, meaning that none had a
    // usable name.
    if (!SetupDiEnumDeviceInfo(set, index, &member)) {
      hr = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
      break;
    }
    DWORD type = 0, size = 0;
    // The first call asks for the size and is expected to fail with ERROR_INSUFFICIENT_BUFFER.
    // ERROR_INVALID_DATA means this device has no such property, so the next one is tried; other
    // errors end the search.
    if (!SetupDiGetDeviceRegistryPropertyW(set, &member, SPDRP_FRIENDLYNAME, &type, nullptr, 0, &size)) {
      const DWORD error = GetLastError();
      if (error == ERROR_INVALID_DATA) continue;
      if (error != ERROR_INSUFFICIENT_BUFFER) {
        hr = HRESULT_FROM_WIN32(error);
        break;
      }
    }
    // Registry text may lack its terminator. The extra zeroed character supplies one: 10 bytes of
    // data get a buffer of 12, and the last two stay zero.
    std::vector<BYTE> buffer(size + sizeof(wchar_t), 0);
    if (!SetupDiGetDeviceRegistryPropertyW(set, &member, SPDRP_FRIENDLYNAME, &type, buffer.data(), size, &size)) {
      const DWORD error = GetLastError();
      if (error == ERROR_INVALID_DATA) continue;
      hr = HRESULT_FROM_WIN32(error);
      break;
    }
    if (!is_text_type(type)) continue;
    hr = SHStrDupW(reinterpret_cast<const wchar_t*>(buffer.data()), name);
    break;
  }
  // The loop is left by break and not by return, so that the device list is freed on each way out.
  SetupDiDestroyDeviceInfoList(set);
  return hr;
}

// Reads the name that Windows stores for portable devices, the last source tried by
// WPDGetDeviceFriendlyName.
HRESULT WPDGetDeviceFriendlyNameFromRegistry(LPCWSTR device_id, LPWSTR* name) {
  if (!name) return E_POINTER;
  *name = nullptr;
  if (!device_id) return E_INVALIDARG;
  // Here the '#' signs are kept, unlike in the SetupAPI lookup: the whole id is the name of one
  // key, and backslashes would split it into nested keys.
  const std::wstring key =
      L"SOFTWARE\\Microsoft\\Windows Portable Devices\\Devices\\" + cut_interface_class(instance_text(device_id));
  DWORD type = 0, size = 0;
  HRESULT hr = ShellUtils::GetRegValue(HKEY_LOCAL_MACHINE, key.c_str(), L"FriendlyName", &type, nullptr, &size);
  if (FAILED(hr)) return hr;
  if (!is_text_type(type)) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  std::vector<BYTE> buffer(size + sizeof(wchar_t), 0);
  hr = ShellUtils::GetRegValue(HKEY_LOCAL_MACHINE, key.c_str(), L"FriendlyName", &type, buffer.data(), &size);
  if (FAILED(hr)) return hr;
  // The type is tested again because the value could have been changed between the two reads.
  if (!is_text_type(type)) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  return SHStrDupW(reinterpret_cast<const wchar_t*>(buffer.data()), name);
}

// Tries three sources in order: the device manager, SetupAPI and the registry. If all of them
// fail, the caller gets the error from the registry.
HRESULT WPDGetDeviceFriendlyName(LPCWSTR device_id, LPWSTR* name) {
  if (!name) return E_POINTER;
  *name = nullptr;
  ATL::CComPtr<IPortableDeviceManager> manager;
  HRESULT hr = CoCreateInstance(CLSID_PortableDeviceManager, nullptr, CLSCTX_INPROC_SERVER,
                                win::iid_of<IPortableDeviceManager>(), reinterpret_cast<void**>(&manager));
  if (FAILED(hr)) return hr;
  HRESULT first = S_OK;
  hr = manager_answer(manager, &IPortableDeviceManager::GetDeviceFriendlyName, device_id, name, &first);
  // The fallbacks are meant for devices the manager does not know. Any other answer to its first
  // call, good or bad, is final, so an unrelated failure is not hidden behind a later one.
  if (first != E_NOT_FOUND) return hr;
  hr = WPDGetDeviceFriendlyNameFromSetupAPI(device_id, name);
  if (SUCCEEDED(hr)) return hr;
  return WPDGetDeviceFriendlyNameFromRegistry(device_id, name);
}

HRESULT WPDGetDeviceManufacturer(LPCWSTR device_id, LPWSTR* text) {
  return manager_text_of(device_id, text, &IPortableDeviceManager::GetDeviceManufacturer);
}

HRESULT WPDGetDeviceDescription(LPCWSTR device_id, LPWSTR* text) {
  return manager_text_of(device_id, text, &IPortableDeviceManager::GetDeviceDescription);
}
