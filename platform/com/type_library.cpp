// Type libraries: the program's library table, ITypeLib over a table, and the keys that
// (Un)RegisterTypeLib(ForUser) write and remove.
#include "platform/com/type_library.h"

#include <atomic>
#include <cwchar>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/com/allocators.h"
#include "platform/com/guid_text.h"
#include "platform/core/case_fold.h"
#include "platform/core/errors.h"
#include "platform/files/special_folders.h"
#include "platform/registry/registry.h"

namespace {

// The Automation marshaler, which dual interfaces use.
constexpr const wchar_t* k_automation_marshaler = L"{00020424-0000-0000-C000-000000000046}";

// Guards the pointer, not the table behind it. The table is not owned and is used after the lock
// is released, so it must outlive the library objects made from it.
std::mutex g_resource_lock;
const win::com::type_library_info* g_resource = nullptr;

// Presents a table through ITypeLib without copying it. Registration gets back from the interface
// to the table through info(), which is how it reaches the interface list.
class type_library final : public ITypeLib {
 public:
  explicit type_library(const win::com::type_library_info& info) : info_(info) {}

  STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (iid == IID_IUnknown || iid == win::iid_of<ITypeLib>()) {
      *ppv = static_cast<ITypeLib*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++references_; }
  STDMETHOD_(ULONG, Release)() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  // No type descriptions are offered, even when the table lists interfaces; those serve
  // registration only.
  STDMETHOD_(UINT, GetTypeInfoCount)() override { return 0; }
  STDMETHOD(GetLibAttr)(TLIBATTR** ppTLibAttr) override {
    if (!ppTLibAttr) return E_INVALIDARG;
    // The structure comes from the task allocator because ReleaseTLibAttr gives it back with
    // CoTaskMemFree; the two must stay paired.
    auto* attributes = static_cast<TLIBATTR*>(CoTaskMemAlloc(sizeof(TLIBATTR)));
    if (!attributes) return E_OUTOFMEMORY;
    *attributes = TLIBATTR{*info_.libid, info_.lcid, SYS_WIN64, info_.major, info_.minor, 0};
    *ppTLibAttr = attributes;
    return S_OK;
  }
  STDMETHOD(GetDocumentation)(INT index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                              BSTR* pBstrHelpFile) override {
    // Index -1 means the library itself, and with no type infos there is no other valid index.
    // Each out pointer may be null to skip that item, and the strings returned are the caller's to
    // free.
    if (index != -1) return TYPE_E_ELEMENTNOTFOUND;
    if (pBstrName) *pBstrName = SysAllocString(info_.name ? info_.name : L"");
    if (pBstrDocString) *pBstrDocString = SysAllocString(info_.help_string ? info_.help_string : L"");
    if (pdwHelpContext) *pdwHelpContext = 0;
    if (pBstrHelpFile) *pBstrHelpFile = nullptr;
    return S_OK;
  }
  STDMETHOD_(void, ReleaseTLibAttr)(TLIBATTR* pTLibAttr) override { CoTaskMemFree(pTLibAttr); }

  const win::com::type_library_info& info() const { return info_; }

 private:
  const win::com::type_library_info& info_;
  // Starts at 1: that reference belongs to the caller of make_type_library, which therefore makes
  // no AddRef call.
  std::atomic<ULONG> references_{1};
};

// Closes the key on every way out of a scope. The key stays null when opening fails, and then
// nothing is closed.
struct key_holder {
  HKEY key = nullptr;
  ~key_holder() {
    if (key) RegCloseKey(key);
  }
};

std::wstring guid_text(const GUID& guid) {
  // The text with braces and hyphens takes 38 characters plus the terminator, so 40 is enough.
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

// Gives "2.0" for major 2 and minor 0. Registering and unregistering both build the text here, and
// unregister_library compares it exactly, so a change of format would orphan keys already written.
std::wstring version_text(WORD major, WORD minor) { return std::to_wstring(major) + L"." + std::to_wstring(minor); }

std::wstring lcid_text(LCID lcid) {
  wchar_t text[16];
  // Hexadecimal without prefix or leading zeros: 0x0409 becomes "409" and 0 becomes "0". The
  // result names the locale's sub-key.
  std::swprintf(text, 16, L"%x", static_cast<unsigned>(lcid));
  return text;
}

// Creates the key if it is absent, then stores the text; a null name sets the key's default value.
// The byte count includes the terminator, so L"0" is stored as two wchar_t. Success converts to
// S_OK.
HRESULT set_text(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& text) {
  key_holder key;
  LSTATUS status = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key.key, nullptr);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  status = RegSetValueExW(key.key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  return HRESULT_FROM_WIN32(status);
}

std::wstring read_text(HKEY root, const std::wstring& path, const wchar_t* name) {
  key_holder key;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key.key) != ERROR_SUCCESS) return {};
  DWORD type = 0, size = 0;
  // The first query learns the type and the byte size, the second fetches the data. A missing key,
  // a missing value and a value of another type all give an empty string.
  if (RegQueryValueExW(key.key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) return {};
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (RegQueryValueExW(key.key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS)
    return {};
  // The stored size counts the terminator, so "2.0" arrives as four characters. Cutting at the
  // terminator leaves three; without this the comparisons in unregister_library would never match.
  text.resize(std::wcslen(text.c_str()));
  return text;
}

// The names of a key's sub-keys; empty when it cannot be opened.
std::vector<std::wstring> sub_keys(HKEY root, const std::wstring& path) {
  std::vector<std::wstring> names;
  key_holder key;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key.key) != ERROR_SUCCESS) return names;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    // Reset for each name, because the call replaces it with the length of the name found. Any
    // failure ends the loop, including the normal one after the last sub-key. Collecting the names
    // first lets callers delete keys while walking the list without shifting the indexes.
    DWORD length = 256;
    if (RegEnumKeyExW(key.key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

// A key that was already absent counts as deleted, so removal can be repeated or continue past
// missing parts.
bool gone(LSTATUS status) { return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND; }

// Relative to the root passed in, so the same paths serve the machine-wide and the per-user
// registration.
const std::wstring k_classes = L"Software\\Classes";

// Writes the version's keys first, then those of each interface. The first failure skips the
// remaining writes and is the result returned.
HRESULT register_library(HKEY root, ITypeLib* ptlib, LPCOLESTR full_path, LPCOLESTR help_dir) {
  if (!ptlib || !full_path) return E_INVALIDARG;
  // Only the layer's own libraries exist here; their table carries the interfaces.
  auto* library = dynamic_cast<type_library*>(ptlib);
  if (!library) return E_INVALIDARG;
  const win::com::type_library_info& info = library->info();
  const std::wstring libid = guid_text(*info.libid);
  const std::wstring version = version_text(info.major, info.minor);
  const std::wstring version_key = k_classes + L"\\TypeLib\\" + libid + L"\\" + version;
  std::wstring folder;
  if (help_dir) {
    folder = help_dir;
  } else {
    folder = full_path;
    // Without a help folder, the library's own folder is used: C:\app\tool.exe gives C:\app, and a
    // bare file name gives an empty text.
    const std::size_t slash = folder.find_last_of(L"\\/");
    folder = slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash);
  }
  HRESULT hr = set_text(root, version_key, nullptr, info.help_string ? info.help_string : L"");
  // The path sits under the locale, so several locales can share one version key; FLAGS and
  // HELPDIR are written beside them, once per version.
  if (SUCCEEDED(hr)) hr = set_text(root, version_key + L"\\" + lcid_text(info.lcid) + L"\\win64", nullptr, full_path);
  if (SUCCEEDED(hr)) hr = set_text(root, version_key + L"\\FLAGS", nullptr, L"0");
  if (SUCCEEDED(hr)) hr = set_text(root, version_key + L"\\HELPDIR", nullptr, folder);
  for (const win::com::type_library_interface& i : info.interfaces) {
    if (FAILED(hr)) break;
    const std::wstring key = k_classes + L"\\Interface\\" + guid_text(*i.iid);
    hr = set_text(root, key, nullptr, i.name);
    if (SUCCEEDED(hr)) hr = set_text(root, key + L"\\ProxyStubClsid32", nullptr, k_automation_marshaler);
    if (SUCCEEDED(hr)) hr = set_text(root, key + L"\\ProxyStubClsid", nullptr, k_automation_marshaler);
    // The library id and the version stored here are what unregister_library matches to find the
    // interfaces it may remove.
    if (SUCCEEDED(hr)) hr = set_text(root, key + L"\\TypeLib", nullptr, libid);
    if (SUCCEEDED(hr)) hr = set_text(root, key + L"\\TypeLib", L"Version", version);
  }
  return hr;
}

HRESULT unregister_library(HKEY root, REFGUID libID, WORD major, WORD minor, LCID lcid) {
  const std::wstring libid = guid_text(libID);
  const std::wstring version = version_text(major, minor);
  const std::wstring library_key = k_classes + L"\\TypeLib\\" + libid;
  const std::wstring version_key = library_key + L"\\" + version;
  {
    // Only tests that the version is registered. The inner scope closes the handle before the
    // deletions below begin.
    key_holder key;
    if (RegOpenKeyExW(root, version_key.c_str(), 0, KEY_READ, &key.key) != ERROR_SUCCESS) return TYPE_E_REGISTRYACCESS;
  }
  // Removes one locale with everything under it. The version key and the interfaces are dealt with
  // only once no locale remains.
  LSTATUS status = RegDeleteTreeW(root, (version_key + L"\\" + lcid_text(lcid)).c_str());
  if (!gone(status)) return HRESULT_FROM_WIN32(status);
  // Any sub-key other than FLAGS and HELPDIR counts as a locale. With 0 and 409 registered,
  // removing 409 leaves 0, so the version and its interfaces stay; removing 0 afterwards clears
  // them.
  bool locales_left = false;
  for (const std::wstring& name : sub_keys(root, version_key))
    if (!win::equal_ignoring_case(name, L"FLAGS") && !win::equal_ignoring_case(name, L"HELPDIR")) locales_left = true;
  if (!locales_left) {
    status = RegDeleteTreeW(root, version_key.c_str());
    if (!gone(status)) return HRESULT_FROM_WIN32(status);
    // Another version of the library still has its sub-key here, and then the library key must
    // stay.
    if (sub_keys(root, library_key).empty()) {
      status = RegDeleteTreeW(root, library_key.c_str());
      if (!gone(status)) return HRESULT_FROM_WIN32(status);
    }
    // The interfaces belong to the version, not to one locale of it.
    const std::wstring interfaces = k_classes + L"\\Interface";
    for (const std::wstring& iid : sub_keys(root, interfaces)) {
      const std::wstring key = interfaces + L"\\" + iid;
      // Both the library id and the version must match, so an interface since registered by
      // another library or version is left alone. One without a TypeLib key reads as empty text
      // and is skipped.
      if (!win::equal_ignoring_case(read_text(root, key + L"\\TypeLib", nullptr), libid)) continue;
      if (read_text(root, key + L"\\TypeLib", L"Version") != version) continue;
      status = RegDeleteTreeW(root, key.c_str());
      if (!gone(status)) return HRESULT_FROM_WIN32(status);
    }
  }
  return S_OK;
}

}  // namespace

namespace win::com {

// Makes the table the one LoadTypeLib finds. There is a single slot: a later object replaces the
// table of an earlier one, and the destruction of either empties the slot.
type_library_resource::type_library_resource(const type_library_info& library) {
  std::lock_guard guard(g_resource_lock);
  g_resource = &library;
}

type_library_resource::~type_library_resource() {
  std::lock_guard guard(g_resource_lock);
  g_resource = nullptr;
}

const type_library_info* type_library_resource::find() {
  std::lock_guard guard(g_resource_lock);
  return g_resource;
}

HRESULT make_type_library(const type_library_info& library, ITypeLib** library_out) {
  if (!library_out) return E_POINTER;
  *library_out = nullptr;
  if (!library.libid) return E_INVALIDARG;
  *library_out = new (std::nothrow) type_library(library);
  return *library_out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace win::com

// Opens no file: the name only has to be that of the running program, and the library comes from
// the table registered in memory. For C:\app\tool.exe, the full path or tool.exe is accepted in
// any case, but app\tool.exe is not.
HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib) {
  if (!szFile || !pptlib) return E_POINTER;
  *pptlib = nullptr;
  wchar_t program[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  const std::wstring path(program, length);
  // With no separator, find_last_of returns npos and adding 1 wraps to 0, so the whole path is
  // taken as the file name.
  const std::wstring file = path.substr(path.find_last_of(L"\\/") + 1);
  const std::wstring wanted = szFile;
  if (!win::equal_ignoring_case(wanted, path) && !win::equal_ignoring_case(wanted, file)) return TYPE_E_CANTLOADLIBRARY;
  const win::com::type_library_info* library = win::com::type_library_resource::find();
  if (!library) return TYPE_E_CANTLOADLIBRARY;
  return win::com::make_type_library(*library, pptlib);
}

HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir) {
  return register_library(HKEY_LOCAL_MACHINE, ptlib, szFullPath, szHelpDir);
}

HRESULT RegisterTypeLibForUser(ITypeLib* ptlib, OLECHAR* szFullPath, OLECHAR* szHelpDir) {
  return register_library(HKEY_CURRENT_USER, ptlib, szFullPath, szHelpDir);
}

// The platform argument is ignored, since the whole locale key is removed whatever platforms it
// holds.
HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND) {
  return unregister_library(HKEY_LOCAL_MACHINE, libID, wVerMajor, wVerMinor, lcid);
}

HRESULT UnRegisterTypeLibForUser(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND) {
  return unregister_library(HKEY_CURRENT_USER, libID, wVerMajor, wVerMinor, lcid);
}
