// The portable-device classes over folder-backed devices: the manager, the device with its
// content, properties, resources and enumerations, and the values and collections.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/com/allocators.h"
#include "platform/core/case_fold.h"
#include "platform/core/errors.h"
#include "platform/core/text.h"
#include "platform/devices/folder_devices.h"
#include "platform/devices/portable_device_api.h"

namespace win::devices::detail {
namespace {

namespace fs = std::filesystem;

// Serves a host folder through the portable-device interfaces. The manager lists attached ids, and
// device::Open turns one into a session: the description, an open flag and a map from object ids
// to relative paths. Content, properties, resources, enumerator and stream objects share that
// session, and ask session::usable before they touch the folder, so closing or detaching shows at
// the next such call. Object ids are then resolved to paths below the content folder. The free
// functions at the end resolve ids the same way, with a session of their own that lasts one call.
constexpr HRESULT E_NOT_FOUND = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
constexpr HRESULT E_SHORT_BUFFER = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
constexpr HRESULT E_DIR_NOT_EMPTY = HRESULT_FROM_WIN32(145);
constexpr HRESULT STG_E_ACCESSDENIED_CODE = static_cast<HRESULT>(0x80030005);
constexpr HRESULT STG_E_READFAULT_CODE = static_cast<HRESULT>(0x8003001E);
// Answered before Open, after Close on the device object, and by objects whose shared session has
// been closed.
constexpr HRESULT E_DEVICE_NOT_OPEN = static_cast<HRESULT>(0x802A0002);
constexpr HRESULT E_DEVICE_ALREADY_OPENED = static_cast<HRESULT>(0x802A0003);

// Supplies IUnknown for a class that implements the interfaces I. An object is born with one
// reference that belongs to its creator, who must pass it on or release it, and the last Release
// deletes the object, so instances must come from new.
template <class... I>
class object : public I... {
 public:
  virtual ~object() = default;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // IUnknown goes through the first interface because the conversion would be ambiguous with
    // several bases, and because COM expects one and the same pointer for identity.
    if (riid == IID_IUnknown) *ppv = static_cast<IUnknown*>(static_cast<first_t*>(this));
    ((riid == win::iid_of<I>() ? void(*ppv = static_cast<I*>(this)) : void()), ...);
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is kept in a local because the member is gone once the object has deleted itself.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  using first_t = std::tuple_element_t<0, std::tuple<I...>>;
  std::atomic<ULONG> refs_{1};
};

// Trades the creator's reference for the one QueryInterface adds. With a supported riid the count
// goes 1, 2, 1 and the caller owns it; with an unsupported one it goes 1, 0 and the object is
// deleted here.
template <class T>
HRESULT hand_out(T* made, REFIID riid, void** ppv) {
  const HRESULT hr = made->QueryInterface(riid, ppv);
  made->Release();
  return hr;
}

// The copy is allocated with CoTaskMemAlloc, so the receiver can free it as COM callers expect.
HRESULT copy_text(const std::wstring& text, LPWSTR* out) { return SHStrDupW(text.c_str(), out); }

// ---- values and collections ----

class values final : public object<IPortableDeviceValues> {
 public:
  // The vector would drop the PROPVARIANT structs without freeing the strings and GUIDs they point
  // to, so they are cleared first.
  ~values() override { Clear(); }
  STDMETHODIMP GetCount(DWORD* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<DWORD>(items_.size());
    return S_OK;
  }
  STDMETHODIMP GetAt(DWORD index, PROPERTYKEY* key, PROPVARIANT* value) override {
    if (index >= items_.size()) return E_INVALIDARG;
    if (key) *key = items_[index].first;
    if (value) return PropVariantCopy(value, &items_[index].second);
    return S_OK;
  }
  STDMETHODIMP SetValue(REFPROPERTYKEY key, const PROPVARIANT* value) override {
    if (!value) return E_POINTER;
    PROPVARIANT copy;
    // The copy is made before the old value is touched: a failed copy leaves the set unchanged,
    // and value may even point to the data being replaced.
    const HRESULT hr = PropVariantCopy(&copy, value);
    if (FAILED(hr)) return hr;
    PROPVARIANT* slot = find(key);
    if (slot) {
      PropVariantClear(slot);
      *slot = copy;
    } else {
      items_.emplace_back(key, copy);
    }
    return S_OK;
  }
  STDMETHODIMP GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
    if (!value) return E_POINTER;
    const PROPVARIANT* slot = find(key);
    if (!slot) return E_NOT_FOUND;
    return PropVariantCopy(value, slot);
  }
  // The variant only borrows the caller's text, hence the const_cast. SetValue stores a deep copy,
  // so v must not be cleared here: that would free memory this method does not own.
  STDMETHODIMP SetStringValue(REFPROPERTYKEY key, LPCWSTR text) override {
    if (!text) return E_POINTER;
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_LPWSTR;
    v.pwszVal = const_cast<LPWSTR>(text);
    return SetValue(key, &v);
  }
  STDMETHODIMP GetStringValue(REFPROPERTYKEY key, LPWSTR* text) override {
    if (!text) return E_POINTER;
    *text = nullptr;
    const PROPVARIANT* slot = find(key);
    if (!slot) return E_NOT_FOUND;
    if (slot->vt == VT_LPWSTR) return SHStrDupW(slot->pwszVal ? slot->pwszVal : L"", text);
    if (slot->vt == VT_BSTR) return SHStrDupW(slot->bstrVal ? slot->bstrVal : L"", text);
    return DISP_E_TYPEMISMATCH;
  }
  STDMETHODIMP SetUnsignedIntegerValue(REFPROPERTYKEY key, ULONG value) override {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = value;
    return SetValue(key, &v);
  }
  STDMETHODIMP GetUnsignedIntegerValue(REFPROPERTYKEY key, ULONG* value) override {
    if (!value) return E_POINTER;
    const PROPVARIANT* slot = find(key);
    if (!slot) return E_NOT_FOUND;
    // The type must match exactly. A VT_UI8 value is refused even when it would fit, so nothing is
    // silently cut to 32 bits.
    if (slot->vt != VT_UI4) return DISP_E_TYPEMISMATCH;
    *value = slot->ulVal;
    return S_OK;
  }
  STDMETHODIMP SetUnsignedLargeIntegerValue(REFPROPERTYKEY key, ULONGLONG value) override {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UI8;
    v.uhVal.QuadPart = value;
    return SetValue(key, &v);
  }
  STDMETHODIMP GetUnsignedLargeIntegerValue(REFPROPERTYKEY key, ULONGLONG* value) override {
    if (!value) return E_POINTER;
    const PROPVARIANT* slot = find(key);
    if (!slot) return E_NOT_FOUND;
    // A 32-bit value is accepted too, as widening it loses nothing.
    if (slot->vt == VT_UI8) *value = slot->uhVal.QuadPart;
    else if (slot->vt == VT_UI4) *value = slot->ulVal;
    else return DISP_E_TYPEMISMATCH;
    return S_OK;
  }
  STDMETHODIMP SetBoolValue(REFPROPERTYKEY key, BOOL value) override {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_BOOL;
    // VARIANT_TRUE is -1 and not 1, so the BOOL is mapped on the way in and mapped back to TRUE or
    // FALSE by GetBoolValue.
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return SetValue(key, &v);
  }
  STDMETHODIMP GetBoolValue(REFPROPERTYKEY key, BOOL* value) override {
    if (!value) return E_POINTER;
    const PROPVARIANT* slot = find(key);
    if (!slot) return E_NOT_FOUND;
    if (slot->vt != VT_BOOL) return DISP_E_TYPEMISMATCH;
    *value = slot->boolVal ? TRUE : FALSE;
    return S_OK;
  }
  STDMETHODIMP SetGuidValue(REFPROPERTYKEY key, REFGUID value) override {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_CLSID;
    // puuid needs a non-const GUID to point to. The local lives until SetValue has made its own
    // copy, and v is not cleared because it does not own it.
    GUID copy = value;
    v.puuid = &copy;
    return SetValue(key, &v);
  }
  STDMETHODIMP GetGuidValue(REFPROPERTYKEY key, GUID* value) override {
    if (!value) return E_POINTER;
    const PROPVARIANT* slot = find(key);
    if (!slot) return E_NOT_FOUND;
    if (slot->vt != VT_CLSID || !slot->puuid) return DISP_E_TYPEMISMATCH;
    *value = *slot->puuid;
    return S_OK;
  }
  STDMETHODIMP Clear() override {
    for (auto& [key, value] : items_) PropVariantClear(&value);
    items_.clear();
    return S_OK;
  }

  void set_date(REFPROPERTYKEY key, DATE date) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_DATE;
    v.date = date;
    SetValue(key, &v);
  }

 private:
  // Returns a pointer into the vector, valid only until an entry is added or the set is cleared.
  PROPVARIANT* find(REFPROPERTYKEY key) {
    for (auto& [k, v] : items_)
      if (k == key) return &v;
    return nullptr;
  }
  // In order of first insertion. A key occurs once, since SetValue replaces the value of a key
  // already there; the structs own what they point to.
  std::vector<std::pair<PROPERTYKEY, PROPVARIANT>> items_;
};

class key_collection final : public object<IPortableDeviceKeyCollection> {
 public:
  STDMETHODIMP GetCount(DWORD* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<DWORD>(keys_.size());
    return S_OK;
  }
  STDMETHODIMP GetAt(DWORD index, PROPERTYKEY* key) override {
    if (!key) return E_POINTER;
    if (index >= keys_.size()) return E_INVALIDARG;
    *key = keys_[index];
    return S_OK;
  }
  STDMETHODIMP Add(REFPROPERTYKEY key) override {
    keys_.push_back(key);
    return S_OK;
  }
  STDMETHODIMP Clear() override {
    keys_.clear();
    return S_OK;
  }
  STDMETHODIMP RemoveAt(DWORD index) override {
    if (index >= keys_.size()) return E_INVALIDARG;
    keys_.erase(keys_.begin() + index);
    return S_OK;
  }

 private:
  std::vector<PROPERTYKEY> keys_;
};

class variant_collection final : public object<IPortableDevicePropVariantCollection> {
 public:
  // As with values, the elements own memory that the vector itself would not free.
  ~variant_collection() override { Clear(); }
  STDMETHODIMP GetCount(DWORD* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<DWORD>(items_.size());
    return S_OK;
  }
  STDMETHODIMP GetAt(DWORD index, PROPVARIANT* value) override {
    if (!value) return E_POINTER;
    if (index >= items_.size()) return E_INVALIDARG;
    return PropVariantCopy(value, &items_[index]);
  }
  STDMETHODIMP Add(const PROPVARIANT* value) override {
    if (!value) return E_POINTER;
    PROPVARIANT copy;
    const HRESULT hr = PropVariantCopy(&copy, value);
    // The collection takes over the copy; on failure nothing is added. Elements of different types
    // may stand side by side.
    if (SUCCEEDED(hr)) items_.push_back(copy);
    return hr;
  }
  STDMETHODIMP GetType(VARTYPE* vt) override {
    if (!vt) return E_POINTER;
    *vt = items_.empty() ? static_cast<VARTYPE>(VT_EMPTY) : items_.front().vt;
    return S_OK;
  }
  STDMETHODIMP ChangeType(VARTYPE) override { return E_NOTIMPL; }
  STDMETHODIMP Clear() override {
    for (auto& v : items_) PropVariantClear(&v);
    items_.clear();
    return S_OK;
  }
  STDMETHODIMP RemoveAt(DWORD index) override {
    if (index >= items_.size()) return E_INVALIDARG;
    // Clearing must come before erase, which only shifts the later structs over this one and would
    // lose the pointer to its memory.
    PropVariantClear(&items_[index]);
    items_.erase(items_.begin() + index);
    return S_OK;
  }

 private:
  std::vector<PROPVARIANT> items_;
};

// ---- one open device ----

GUID content_type_by_extension(const fs::path& file) {
  // Folding to upper case lets "a.jpg" and "A.JPG" both match ".JPG"; new table entries must
  // therefore be upper case with the dot. A name without an extension, and one such as ".jpg" that
  // is nothing but a leading dot and text, fall through to the generic type.
  std::wstring ext = upcase(file.extension().wstring());
  static const std::pair<const wchar_t*, const GUID*> table[] = {
      {L".JPG", &WPD_CONTENT_TYPE_IMAGE},    {L".JPEG", &WPD_CONTENT_TYPE_IMAGE},   {L".PNG", &WPD_CONTENT_TYPE_IMAGE},
      {L".GIF", &WPD_CONTENT_TYPE_IMAGE},    {L".BMP", &WPD_CONTENT_TYPE_IMAGE},    {L".TIF", &WPD_CONTENT_TYPE_IMAGE},
      {L".MP3", &WPD_CONTENT_TYPE_AUDIO},    {L".WAV", &WPD_CONTENT_TYPE_AUDIO},    {L".M4A", &WPD_CONTENT_TYPE_AUDIO},
      {L".FLAC", &WPD_CONTENT_TYPE_AUDIO},   {L".WMA", &WPD_CONTENT_TYPE_AUDIO},    {L".MP4", &WPD_CONTENT_TYPE_VIDEO},
      {L".MOV", &WPD_CONTENT_TYPE_VIDEO},    {L".AVI", &WPD_CONTENT_TYPE_VIDEO},    {L".MKV", &WPD_CONTENT_TYPE_VIDEO},
      {L".3GP", &WPD_CONTENT_TYPE_VIDEO},    {L".WMV", &WPD_CONTENT_TYPE_VIDEO},    {L".TXT", &WPD_CONTENT_TYPE_DOCUMENT},
      {L".PDF", &WPD_CONTENT_TYPE_DOCUMENT}, {L".DOC", &WPD_CONTENT_TYPE_DOCUMENT}, {L".DOCX", &WPD_CONTENT_TYPE_DOCUMENT}};
  for (const auto& [e, guid] : table)
    if (ext == e) return *guid;
  return WPD_CONTENT_TYPE_GENERIC_FILE;
}

// The state of one opening, shared by shared_ptr so it outlives the object that made it. id, d and
// entry are set before the session is handed on and not changed afterwards; open and relative_of
// can change later and are touched under lock.
struct session {
  std::wstring id;
  std::shared_ptr<const device_description> d;
  std::mutex lock;
  // Needed because an object id is a digest that cannot be turned back into a path; it grows as
  // folders are listed.
  std::map<std::wstring, std::string> relative_of;  // object id -> path relative to the content folder
  fs::path entry;                                     // stands while the device is attached
  bool open = true;

  // Says whether a call may go on. A closed session is reported ahead of a detached device, and
  // the entry is looked for on disk at each call, so a detach by another process is noticed too.
  HRESULT usable() {
    {
      // Its own block, so the lock is not held during the file system look-up that follows.
      std::lock_guard guard(lock);
      if (!open) return E_DEVICE_NOT_OPEN;
    }
    std::error_code ec;
    return !entry.empty() && fs::exists(entry, ec) ? S_OK : E_DEVICE_NOT_CONNECTED;
  }
  // The root is answered without the join, since joining an empty path would add a trailing
  // separator.
  fs::path host(const std::string& relative) const { return relative.empty() ? d->content : d->content / relative; }
  // Null when the description says nothing about the object; callers then fall back to defaults.
  // The pointer stays valid as long as the session, whose description does not change.
  const object_override* override_of(const std::string& relative) const {
    auto it = d->objects.find(relative);
    return it == d->objects.end() ? nullptr : &it->second;
  }
  // The children's relative paths in name order; the description file is no object.
  std::vector<std::string> children(const std::string& relative) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(host(relative), ec)) {
      const std::string name = item.path().filename().string();
      // Skipped only at the root, and only when the objects sit beside the description. With a
      // separate "content" subfolder, or deeper down, a file called "device.json" is an object
      // like the others.
      if (relative.empty() && d->content == d->folder && name == "device.json") continue;
      out.push_back(relative.empty() ? name : relative + "/" + name);
    }
    // The file system gives entries in no fixed order; sorting makes repeated listings agree.
    std::sort(out.begin(), out.end());
    // Taken only after the folder has been read, then each child's id is recorded so that resolve
    // finds it without a search.
    std::lock_guard guard(lock);
    for (const auto& r : out) relative_of[object_id_of(r)] = r;
    return out;
  }
  // Turns an object id into a relative path: the root by its fixed id, a listed object from the
  // map, another by searching. *relative is written only on success, and empty means the root.
  bool resolve(const std::wstring& object_id, std::string* relative) {
    if (object_id == WPD_DEVICE_OBJECT_ID) {
      relative->clear();
      return true;
    }
    {
      // The block ends the lock before the search, because children takes the same non-recursive
      // mutex and would deadlock.
      std::lock_guard guard(lock);
      auto it = relative_of.find(object_id);
      if (it != relative_of.end()) {
        *relative = it->second;
        return true;
      }
    }
    // An id not met yet: look through the whole device.
    std::function<bool(const std::string&)> walk = [&](const std::string& at) {
      // Depth first, and children records what it lists on the way, so even a failed search makes
      // later look-ups quicker. An unknown id costs a walk through the whole tree.
      for (const auto& child : children(at)) {
        if (object_id_of(child) == object_id) {
          *relative = child;
          return true;
        }
        std::error_code ec;
        if (fs::is_directory(host(child), ec) && walk(child)) return true;
      }
      return false;
    };
    return walk("");
  }
};

DATE ole_date_of(fs::file_time_type time) {
  const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(
                           std::chrono::file_clock::to_sys(time).time_since_epoch())
                           .count();
  // An OLE date counts days from 30 December 1899, and 25569 is 1 January 1970 on that scale. For
  // 129600 seconds after 1970 began: 129600 / 86400 + 25569 = 25570.5, noon on 2 January 1970, in
  // UTC.
  return seconds / 86400.0 + 25569.0;
}

// Fills v with what the object has, the description's overrides taking precedence over the host
// file. A key listed as missing is left unset, which lets a description imitate a device that does
// not answer it.
void fill_values(session& s, const std::string& relative, values* v) {
  const object_override none;
  const object_override* o = s.override_of(relative);
  if (!o) o = &none;
  auto want = [&](const char* key) { return !o->missing.count(key); };
  const fs::path host = s.host(relative);
  std::error_code ec;
  const bool folder = fs::is_directory(host, ec);
  // The level below the root: "" is 0, "DCIM" is 1 and "DCIM/a.jpg" is 2. The rules below tell
  // storages from ordinary folders by it.
  const std::size_t depth = relative.empty() ? 0 : std::count(relative.begin(), relative.end(), '/') + 1;
  const std::wstring name = o->name ? *o->name : relative.empty() ? s.d->friendly_name : host.filename().wstring();
  if (want("id")) v->SetStringValue(WPD_OBJECT_ID, object_id_of(relative).c_str());
  if (want("name")) v->SetStringValue(WPD_OBJECT_NAME, name.c_str());
  // Later lines overrule earlier ones: functional object for the device and its storages, folder
  // from level 2, the extension's type for a file, and last the type the description sets.
  GUID content = WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT;
  if (depth >= 2 && folder) content = WPD_CONTENT_TYPE_FOLDER;
  if (!folder) content = content_type_by_extension(host);
  if (o->content_type) content = *o->content_type;
  if (want("content_type")) v->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, content);
  if (want("format")) v->SetGuidValue(WPD_OBJECT_FORMAT, folder ? WPD_OBJECT_FORMAT_PROPERTIES_ONLY : WPD_OBJECT_FORMAT_UNSPECIFIED);
  if (depth >= 2 || (!folder && depth >= 1)) {
    if (want("original_file_name")) v->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, name.c_str());
  }
  if (!folder) {
    if (want("size")) v->SetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, fs::file_size(host, ec));
    if (want("date_modified")) v->set_date(WPD_OBJECT_DATE_MODIFIED, ole_date_of(fs::last_write_time(host, ec)));
    if (want("drm")) v->SetBoolValue(WPD_OBJECT_IS_DRM_PROTECTED, o->drm);
  }
  if (depth >= 1) {
    if (want("hidden")) v->SetBoolValue(WPD_OBJECT_ISHIDDEN, o->hidden);
    if (want("system")) v->SetBoolValue(WPD_OBJECT_ISSYSTEM, o->system);
    if (want("can_delete")) v->SetBoolValue(WPD_OBJECT_CAN_DELETE, o->can_delete.value_or(true));
  }
}

class enum_ids final : public object<IEnumPortableDeviceObjectIDs> {
 public:
  // The ids are a snapshot taken when the enumeration began; objects added or removed afterwards
  // do not change it.
  enum_ids(std::shared_ptr<session> s, std::vector<std::wstring> ids) : s_(std::move(s)), ids_(std::move(ids)) {}
  STDMETHODIMP Next(ULONG count, LPWSTR* ids, ULONG* fetched) override {
    if (!ids || (count > 1 && !fetched)) return E_POINTER;
    if (fetched) *fetched = 0;
    const HRESULT hr = s_->usable();
    // The count was zeroed before this check, so a caller that looks only at the count after a
    // failure sees no ids.
    if (FAILED(hr)) return hr;
    ULONG n = 0;
    // at_ keeps its place between calls. With 5 ids and count 3, the first call gives 3 and S_OK,
    // the second 2 and S_FALSE, the third 0 and S_FALSE.
    for (; n < count && at_ < ids_.size(); ++n, ++at_) {
      if (FAILED(copy_text(ids_[at_], &ids[n]))) return E_OUTOFMEMORY;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    // Clamped to the end: from position 4 of 5, skipping 3 leaves at_ at 5, not 7.
    at_ = std::min<std::size_t>(ids_.size(), at_ + count);
    return at_ < ids_.size() ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    at_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumPortableDeviceObjectIDs**) override { return E_NOTIMPL; }
  STDMETHODIMP Cancel() override { return S_OK; }

 private:
  std::shared_ptr<session> s_;
  std::vector<std::wstring> ids_;
  std::size_t at_ = 0;
};

class properties final : public object<IPortableDeviceProperties> {
 public:
  explicit properties(std::shared_ptr<session> s) : s_(std::move(s)) {}
  STDMETHODIMP GetSupportedProperties(LPCWSTR, IPortableDeviceKeyCollection**) override { return E_NOTIMPL; }
  STDMETHODIMP GetValues(LPCWSTR object_id, IPortableDeviceKeyCollection* keys, IPortableDeviceValues** out) override {
    if (!object_id || !out) return E_POINTER;
    *out = nullptr;
    HRESULT hr = s_->usable();
    if (FAILED(hr)) return hr;
    std::string relative;
    if (!s_->resolve(object_id, &relative)) return E_NOT_FOUND;
    // The whole set is built first and then filtered, so the rules about which keys an object has
    // live in fill_values alone.
    auto* all = new values();
    fill_values(*s_, relative, all);
    if (!keys) {
      *out = all;
      return S_OK;
    }
    auto* chosen = new values();
    DWORD count = 0;
    keys->GetCount(&count);
    for (DWORD i = 0; i < count; ++i) {
      PROPERTYKEY key;
      if (FAILED(keys->GetAt(i, &key))) continue;
      PROPVARIANT v;
      // A key the object lacks is passed over. A key asked for twice is stored once, since
      // SetValue replaces.
      if (SUCCEEDED(all->GetValue(key, &v))) {
        chosen->SetValue(key, &v);
        // GetValue and SetValue each make a copy, so the one in between has to be freed here.
        PropVariantClear(&v);
      }
    }
    all->Release();
    *out = chosen;
    return S_OK;
  }
  STDMETHODIMP Cancel() override { return S_OK; }

 private:
  std::shared_ptr<session> s_;
};

// A file's data, read in the device's buffer size; the device may fail it part-way.
class device_stream final : public object<IStream> {
 public:
  // ISequentialStream is a base of IStream and not in the list the template checks, so it is
  // answered here; the rest goes to the template.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == win::iid_of<ISequentialStream>()) {
      *ppv = static_cast<ISequentialStream*>(this);
      AddRef();
      return S_OK;
    }
    return object<IStream>::QueryInterface(riid, ppv);
  }
  device_stream(std::shared_ptr<session> s, int fd, std::optional<std::uint64_t> fail_after, HRESULT fail_with)
      : s_(std::move(s)), fd_(fd), fail_after_(fail_after), fail_with_(fail_with) {}
  // The stream owns the descriptor from construction on; nobody else may close it.
  ~device_stream() override { ::close(fd_); }
  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* read) override {
    if (read) *read = 0;
    if (!pv) return STG_E_INVALIDPOINTER;
    const HRESULT hr = s_->usable();
    if (FAILED(hr)) return hr;
    // Fails before reading once the set number of bytes has been delivered; a limit of 0 fails the
    // first read.
    if (fail_after_ && position_ >= *fail_after_) return fail_with_;
    ULONG want = cb;
    // The read is cut short at the limit, so the bytes ahead of it still arrive. With a limit of
    // 100 and reads of 64, the calls give 64, then 36, and the third fails with fail_with_.
    if (fail_after_) want = static_cast<ULONG>(std::min<std::uint64_t>(want, *fail_after_ - position_));
    const ssize_t got = ::read(fd_, pv, want);
    // At the end of the file got is 0 and the call still succeeds, so the reader learns of the end
    // from the count.
    if (got < 0) return STG_E_READFAULT_CODE;
    position_ += static_cast<std::uint64_t>(got);
    if (read) *read = static_cast<ULONG>(got);
    return S_OK;
  }
  STDMETHODIMP Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED_CODE; }
  STDMETHODIMP Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  STDMETHODIMP SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED_CODE; }
  STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  STDMETHODIMP Commit(DWORD) override { return S_OK; }
  STDMETHODIMP Revert() override { return S_OK; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

 private:
  std::shared_ptr<session> s_;
  int fd_;
  std::optional<std::uint64_t> fail_after_;
  HRESULT fail_with_;
  // Bytes delivered so far, kept for the failure limit; the descriptor has its own file position.
  std::uint64_t position_ = 0;
};

class resources final : public object<IPortableDeviceResources> {
 public:
  explicit resources(std::shared_ptr<session> s) : s_(std::move(s)) {}
  STDMETHODIMP GetStream(LPCWSTR object_id, REFPROPERTYKEY key, DWORD, DWORD* buffer_size, IStream** out) override {
    if (!object_id || !out) return E_POINTER;
    *out = nullptr;
    HRESULT hr = s_->usable();
    if (FAILED(hr)) return hr;
    if (key != WPD_RESOURCE_DEFAULT) return E_INVALIDARG;
    std::string relative;
    if (!s_->resolve(object_id, &relative)) return E_NOT_FOUND;
    std::error_code ec;
    const fs::path host = s_->host(relative);
    // Neither the device nor a folder has data, so there is nothing to open.
    if (relative.empty() || fs::is_directory(host, ec)) return E_INVALIDARG;
    // Opened for reading whatever mode was asked for, and O_CLOEXEC keeps the descriptor from
    // leaking into programs the process starts.
    const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    const object_override* o = s_->override_of(relative);
    if (buffer_size) *buffer_size = static_cast<DWORD>(s_->d->buffer_size);
    *out = new device_stream(s_, fd, o ? o->fail_stream_after : std::nullopt, o ? o->fail_stream_with : E_FAIL);
    return S_OK;
  }
  STDMETHODIMP Cancel() override { return S_OK; }

 private:
  std::shared_ptr<session> s_;
};

class content final : public object<IPortableDeviceContent> {
 public:
  explicit content(std::shared_ptr<session> s) : s_(std::move(s)) {}
  STDMETHODIMP EnumObjects(DWORD, LPCWSTR parent, IPortableDeviceValues*, IEnumPortableDeviceObjectIDs** out) override {
    if (!parent || !out) return E_POINTER;
    *out = nullptr;
    HRESULT hr = s_->usable();
    if (FAILED(hr)) return hr;
    std::string relative;
    if (!s_->resolve(parent, &relative)) return E_NOT_FOUND;
    // A failure set in the description is answered before the folder is read, for the root as well
    // as for folders.
    if (const object_override* o = s_->override_of(relative); o && FAILED(o->fail_enum)) return o->fail_enum;
    std::vector<std::wstring> ids;
    std::error_code ec;
    // A file as parent is no error: it gives an enumeration without ids.
    if (fs::is_directory(s_->host(relative), ec))
      for (const auto& child : s_->children(relative)) ids.push_back(object_id_of(child));
    *out = new enum_ids(s_, std::move(ids));
    return S_OK;
  }
  STDMETHODIMP Properties(IPortableDeviceProperties** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    const HRESULT hr = s_->usable();
    if (FAILED(hr)) return hr;
    *out = new properties(s_);
    return S_OK;
  }
  STDMETHODIMP Transfer(IPortableDeviceResources** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    const HRESULT hr = s_->usable();
    if (FAILED(hr)) return hr;
    *out = new resources(s_);
    return S_OK;
  }
  STDMETHODIMP Delete(DWORD options, IPortableDevicePropVariantCollection* ids,
                      IPortableDevicePropVariantCollection** results) override {
    if (!ids) return E_POINTER;
    if (results) *results = nullptr;
    if (options != PORTABLE_DEVICE_DELETE_NO_RECURSION) return E_INVALIDARG;
    HRESULT hr = s_->usable();
    if (FAILED(hr)) return hr;
    // Built even when the caller passed no results pointer, which keeps the loop the same; it is
    // then released at the end.
    auto* outcome = new variant_collection();
    DWORD count = 0;
    ids->GetCount(&count);
    bool all = true;
    for (DWORD i = 0; i < count; ++i) {
      PROPVARIANT id;
      // An id that cannot be fetched still gets its result, so position i in the results belongs
      // to position i in the ids.
      HRESULT one = ids->GetAt(i, &id);
      if (SUCCEEDED(one)) {
        one = delete_one(id.vt == VT_LPWSTR && id.pwszVal ? id.pwszVal : L"");
        PropVariantClear(&id);
      }
      if (FAILED(one)) all = false;
      PROPVARIANT error;
      PropVariantInit(&error);
      // SetValue-style copying is done by Add, and a VT_ERROR owns no memory, so error needs no
      // clearing.
      error.vt = VT_ERROR;
      error.scode = one;
      outcome->Add(&error);
    }
    if (results) *results = outcome;
    else outcome->Release();
    return all ? S_OK : S_FALSE;
  }
  STDMETHODIMP Cancel() override { return S_OK; }

 private:
  HRESULT delete_one(const std::wstring& object_id) {
    // Asked again for each object: if the device is detached half-way, the remaining ones are
    // reported as not connected while earlier results stand.
    HRESULT hr = s_->usable();
    if (FAILED(hr)) return hr;
    std::string relative;
    if (!s_->resolve(object_id, &relative)) return E_NOT_FOUND;
    if (relative.find('/') == std::string::npos) return E_ACCESSDENIED;  // the device and its storages stay
    // The specific refusal comes before can_delete, so a description that sets both sees its own
    // error code returned.
    if (const object_override* o = s_->override_of(relative); o && FAILED(o->refuse_delete)) return o->refuse_delete;
    // can_delete is optional, and an unset one does not equal false: only an explicit false
    // refuses.
    if (const object_override* o = s_->override_of(relative); o && o->can_delete == false) return E_ACCESSDENIED;
    const fs::path host = s_->host(relative);
    std::error_code ec;
    if (fs::is_directory(host, ec) && !fs::is_empty(host, ec)) return E_DIR_NOT_EMPTY;
    // remove answers false without an error when the file was already gone, which becomes not
    // found; a real error, such as lacking permission, becomes access denied.
    if (!fs::remove(host, ec)) return ec ? E_ACCESSDENIED : E_NOT_FOUND;
    return S_OK;
  }
  std::shared_ptr<session> s_;
};

// Content taken from a device keeps the device open when the device object itself goes; only
// Close ends it for everyone.
class device final : public object<IPortableDevice> {
 public:
  STDMETHODIMP Open(LPCWSTR device_id, IPortableDeviceValues* client) override {
    if (!device_id || !client) return E_POINTER;
    if (s_) return E_DEVICE_ALREADY_OPENED;
    auto d = find_attached(device_id);
    // Distinct from not connected: the device was not attached when opening, rather than lost
    // later.
    if (!d) return E_NOT_FOUND;
    s_ = std::make_shared<session>();
    // The id comes from the description and not from the argument. It and entry must be set before
    // d is moved from two lines below.
    s_->id = d->interface_path;
    s_->entry = entry_path_of(s_->id);
    s_->d = std::move(d);
    return S_OK;
  }
  STDMETHODIMP Content(IPortableDeviceContent** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!s_) return E_DEVICE_NOT_OPEN;
    const HRESULT hr = s_->usable();
    if (FAILED(hr)) return hr;
    *out = new content(s_);
    return S_OK;
  }
  STDMETHODIMP Close() override {
    if (s_) {
      std::lock_guard guard(s_->lock);
      // Sets the flag in the shared session, so content, enumerators and streams already handed
      // out are refused from here on.
      s_->open = false;
    }
    // Done outside the block: the guard must release the mutex before this possibly last reference
    // destroys it. Dropping the session also lets the same object be opened again. Closing an
    // unopened device succeeds.
    s_.reset();
    return S_OK;
  }
  STDMETHODIMP GetPnPDeviceID(LPWSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Only needs an open session, so the id is still answered after the device has been detached.
    if (!s_) return E_DEVICE_NOT_OPEN;
    return copy_text(s_->id, out);
  }

 private:
  std::shared_ptr<session> s_;
};

// Answers a text by the two-call pattern. For "Phone" needed is 6, five characters and the
// terminator: a null buffer gives 6, a capacity of 4 gives 6 with E_SHORT_BUFFER and leaves the
// buffer untouched, and a capacity of 6 or more copies the text.
HRESULT answer_text(const std::wstring& text, WCHAR* buffer, DWORD* length) {
  if (!length) return E_POINTER;
  const DWORD needed = static_cast<DWORD>(text.size() + 1);
  if (!buffer) {
    *length = needed;
    return S_OK;
  }
  if (*length < needed) {
    *length = needed;
    return E_SHORT_BUFFER;
  }
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = L'\0';
  *length = needed;
  return S_OK;
}

class manager final : public object<IPortableDeviceManager> {
 public:
  STDMETHODIMP GetDevices(LPWSTR* ids, DWORD* count) override {
    if (!count) return E_POINTER;
    // Read afresh at each call, so the number may have changed since the caller asked for the
    // count.
    const std::vector<std::wstring> all = attached();
    if (!ids) {
      *count = static_cast<DWORD>(all.size());
      return S_OK;
    }
    // Neither side is overrun: room for 4 with 2 attached writes 2 ids, and room for 1 writes the
    // oldest and still succeeds.
    const DWORD n = std::min<DWORD>(*count, static_cast<DWORD>(all.size()));
    for (DWORD i = 0; i < n; ++i)
      if (FAILED(copy_text(all[i], &ids[i]))) return E_OUTOFMEMORY;
    *count = n;
    return S_OK;
  }
  STDMETHODIMP RefreshDeviceList() override { return S_OK; }
  STDMETHODIMP GetDeviceFriendlyName(LPCWSTR id, WCHAR* buffer, DWORD* length) override {
    return text_of(id, buffer, length, [](const device_description& d) -> const std::wstring* {
      return d.name_sources.count("manager") ? &d.friendly_name : nullptr;
    });
  }
  STDMETHODIMP GetDeviceDescription(LPCWSTR id, WCHAR* buffer, DWORD* length) override {
    return text_of(id, buffer, length, [](const device_description& d) { return &d.description; });
  }
  STDMETHODIMP GetDeviceManufacturer(LPCWSTR id, WCHAR* buffer, DWORD* length) override {
    return text_of(id, buffer, length, [](const device_description& d) { return &d.manufacturer; });
  }

 private:
  // Shared path of the three text getters: pick chooses the field, and a null from it means the
  // device does not answer that text. The shared pointer d keeps the description alive until the
  // text has been copied.
  template <class F>
  HRESULT text_of(LPCWSTR id, WCHAR* buffer, DWORD* length, F pick) {
    if (!id || !length) return E_POINTER;
    auto d = find_attached(id);
    if (!d) return E_NOT_FOUND;
    const std::wstring* text = pick(*d);
    if (!text) return E_NOT_FOUND;
    return answer_text(*text, buffer, length);
  }
};

// The common body of the factories below. Aggregation is refused because object keeps its own
// reference count and does not forward to an outer one.
template <class T>
HRESULT make(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  return hand_out(new T(), riid, ppv);
}

}  // namespace

namespace {
// Makes a session for a single call, null when the device is not attached. Its id map starts
// empty, so resolving anything but the root searches the tree.
std::shared_ptr<session> session_of(const std::wstring& device_id) {
  auto d = find_attached(device_id);
  if (!d) return nullptr;
  auto s = std::make_shared<session>();
  s->id = d->interface_path;
  s->entry = entry_path_of(s->id);
  s->d = std::move(d);
  return s;
}

object_summary summary_of(session& s, const std::string& relative) {
  object_summary out;
  out.id = object_id_of(relative);
  const object_override* o = s.override_of(relative);
  std::error_code ec;
  // The same order as in fill_values: the description's name, the friendly name for the root, else
  // the host file name, so both views show one name.
  out.name = o && o->name ? *o->name : relative.empty() ? s.d->friendly_name : s.host(relative).filename().wstring();
  out.folder = relative.empty() || fs::is_directory(s.host(relative), ec);
  return out;
}
}  // namespace

// *out is written only on success. An unattached device and an unknown object give the same error.
HRESULT summarize_object(const std::wstring& device_id, const std::wstring& object_id, object_summary* out) {
  auto s = session_of(device_id);
  std::string relative;
  if (!s || !s->resolve(object_id, &relative)) return E_NOT_FOUND;
  *out = summary_of(*s, relative);
  return S_OK;
}

HRESULT list_objects(const std::wstring& device_id, const std::wstring& object_id, std::vector<object_summary>* out) {
  // Cleared first, so a failure leaves an empty list and not the caller's old entries.
  out->clear();
  auto s = session_of(device_id);
  std::string relative;
  if (!s || !s->resolve(object_id, &relative)) return E_NOT_FOUND;
  if (const object_override* o = s->override_of(relative); o && FAILED(o->fail_enum)) return o->fail_enum;
  std::error_code ec;
  // A file simply has no children, which is a success with an empty list.
  if (!fs::is_directory(s->host(relative), ec)) return S_OK;
  for (const auto& child : s->children(relative)) out->push_back(summary_of(*s, child));
  return S_OK;
}

HRESULT create_portable_device_manager(IUnknown* outer, REFIID riid, void** ppv) { return make<manager>(outer, riid, ppv); }
HRESULT create_portable_device(IUnknown* outer, REFIID riid, void** ppv) { return make<device>(outer, riid, ppv); }
HRESULT create_portable_device_values(IUnknown* outer, REFIID riid, void** ppv) { return make<values>(outer, riid, ppv); }
HRESULT create_portable_device_key_collection(IUnknown* outer, REFIID riid, void** ppv) {
  return make<key_collection>(outer, riid, ppv);
}
HRESULT create_portable_device_prop_variant_collection(IUnknown* outer, REFIID riid, void** ppv) {
  return make<variant_collection>(outer, riid, ppv);
}

}  // namespace win::devices::detail
