// Shell items of file-system paths, the computer folder and registered namespaces.
#include "platform/devices/folder_devices.h"
#include "platform/devices/portable_device_api.h"
#include "platform/shell/shell_item.h"

#include <atomic>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/com/allocators.h"
#include "platform/com/guid_text.h"
#include "platform/com/storage_modes.h"
#include "platform/core/case_fold.h"
#include "platform/core/last_error.h"
#include "platform/files/attributes.h"
#include "platform/shell/association_object.h"
#include "platform/shell/bind_context.h"
#include "platform/shell/id_list.h"
#include "platform/shell/namespace_classes.h"
#include "platform/shell/shell_folder.h"
#include "platform/shell/shell_names.h"

namespace {

using win::shell::detail::item_facts;
using win::shell::detail::k_computer;
// sizeof counts the terminating null, so one is taken off. This works because k_computer is an
// array; for a pointer, sizeof would give the pointer's size.
constexpr std::size_t k_computer_length = sizeof(k_computer) / sizeof(wchar_t) - 1;
// Length of a GUID in braces: 32 hex digits, 4 hyphens and 2 braces. The terminator is not
// counted, so a buffer needs one character more.
constexpr std::size_t k_guid_length = 38;

// BHID_SFObject: the item's folder as the desktop binds it. BHID_SFViewObject: that folder's own
// view object for the interface (IShellFolder::CreateViewObject without a window), so a folder
// item hands out what its namespace gives for it; an item that is no folder fails to bind.
HRESULT bind_item_list(PCIDLIST_ABSOLUTE list, IBindCtx* pbc, REFGUID bhid, REFIID riid, void** ppv) {
  ATL::CComPtr<IShellFolder> desktop;
  HRESULT hr = SHGetDesktopFolder(&desktop);
  if (FAILED(hr)) return hr;
  if (bhid == BHID_SFObject) return desktop->BindToObject(list, pbc, riid, ppv);
  ATL::CComPtr<IShellFolder> folder;
  // The view path first binds the item as IShellFolder, whatever riid is, and uses riid just for
  // the view object. A bhid other than BHID_SFObject ends up here, so callers reject the handlers
  // they don't support beforehand.
  hr = desktop->BindToObject(list, pbc, IID_IShellFolder, reinterpret_cast<void**>(&folder));
  return FAILED(hr) ? hr : folder->CreateViewObject(nullptr, riid, ppv);
}

// Byte order of the GUIDs. It says nothing about how they read as text, but it is a strict order,
// which is what the map needs to find a key again.
struct guid_less {
  bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

// A static inside a function is built on first use, so a namespace can be registered during
// another file's static initialisation without finding an unbuilt mutex.
std::mutex& namespaces_lock() {
  static std::mutex m;
  return m;
}

// Touch the table with namespaces_lock() held; the returned reference carries no lock of its own.
std::map<GUID, win::shell::namespace_resolver, guid_less>& namespaces() {
  static std::map<GUID, win::shell::namespace_resolver, guid_less> table;
  return table;
}

// SHCreateItemFromParsingName compares a result with exactly this code to decide whether a name
// may be tried again as a new file, so other failures should keep their own codes.
HRESULT not_found() { return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); }

using win::shell::detail::guid_text;

// An item the layer can describe itself. The facts are a snapshot taken at creation: names and
// attributes are answered from d_ without asking the disk, device or resolver again, while binding
// and GetParent work from the stored names and look things up anew.
class shell_item final : public IShellItem {
 public:
  explicit shell_item(item_facts d) : d_(std::move(d)) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IShellItem) {
      *ppv = static_cast<IShellItem*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is kept in a local because refs_ is gone once the object has deleted itself.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  STDMETHODIMP BindToHandler(IBindCtx* pbc, REFGUID bhid, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (bhid != BHID_SFObject && bhid != BHID_SFViewObject) return E_NOTIMPL;
    PIDLIST_ABSOLUTE list = nullptr;
    // The item stores no ID list, so one is built from its parsing name for this call and freed
    // below whether or not the bind succeeds.
    HRESULT hr = win::shell::list_from_parsing_name(d_.parsing_name, &list);
    if (FAILED(hr)) return hr;
    hr = bind_item_list(list, pbc, bhid, riid, ppv);
    ILFree(list);
    return hr;
  }

  // Works out the parent's parsing name as text and creates an item from it. The parent is
  // therefore looked up now, and the call fails if that name no longer resolves.
  STDMETHODIMP GetParent(IShellItem** ppsi) override {
    if (!ppsi) return E_POINTER;
    *ppsi = nullptr;
    std::wstring parent;
    switch (d_.kind) {
      case item_facts::computer:
        return MK_E_NOOBJECT;  // the desktop above it is not built
      case item_facts::namespace_item: {
        if (d_.rest.empty()) {
          parent = k_computer;
        } else {
          // rest is empty or starts with a separator, as describe leaves it. For "\A\B" the cut is
          // 2 and leaves "\A"; for "\A" it is 0 and leaves nothing, so the parent is the class
          // item itself.
          std::size_t cut = d_.rest.rfind(L'\\');
          parent = k_computer + std::wstring(L"\\::") + guid_text(d_.namespace_class) + d_.rest.substr(0, cut);
        }
        break;
      }
      case item_facts::device_item:
        parent = d_.parsing_name.substr(0, d_.parsing_name.rfind(L'\\'));
        break;
      case item_facts::file_system: {
        const std::wstring& name = d_.parsing_name;
        if (is_drive_root(name)) {
          parent = k_computer;
        } else if (is_share_root(name)) {
          return MK_E_NOOBJECT;  // the network folder is not built
        } else {
          // For "C:\docs" the cut is 2 and leaves "C:", so the separator is added back to name the
          // drive root. "C:\docs\a.txt" is cut at 7 and gives "C:\docs" as it stands.
          std::size_t cut = name.rfind(L'\\');
          parent = name.substr(0, cut);
          if (parent.size() == 2 && parent[1] == L':') parent += L'\\';
        }
        break;
      }
    }
    return SHCreateItemFromParsingName(parent.c_str(), nullptr, IID_IShellItem, reinterpret_cast<void**>(ppsi));
  }

  STDMETHODIMP GetDisplayName(SIGDN sigdnName, LPWSTR* ppszName) override {
    if (!ppszName) return E_POINTER;
    *ppszName = nullptr;
    const bool file_system = d_.kind == item_facts::file_system;
    switch (sigdnName) {
      case SIGDN_NORMALDISPLAY:
      case SIGDN_PARENTRELATIVEPARSING:
      case SIGDN_DESKTOPABSOLUTEPARSING:
      case SIGDN_PARENTRELATIVEEDITING:
      case SIGDN_DESKTOPABSOLUTEEDITING:
      case SIGDN_PARENTRELATIVEFORADDRESSBAR:
      case SIGDN_PARENTRELATIVE:
        // The low word of each of these forms is the folder's display-name flags.
        return SHStrDupW(win::shell::detail::display_name(d_, sigdnName & 0xFFFF).c_str(), ppszName);
      case SIGDN_FILESYSPATH:
        if (!file_system) return E_INVALIDARG;
        return SHStrDupW(d_.parsing_name.c_str(), ppszName);
      case SIGDN_URL: {
        if (!file_system) return E_INVALIDARG;
        std::wstring url = L"file:///" + d_.parsing_name;
        if (d_.parsing_name.rfind(L"\\\\", 0) == 0) url = L"file:" + d_.parsing_name;
        for (auto& c : url)
          if (c == L'\\') c = L'/';
        return SHStrDupW(url.c_str(), ppszName);
      }
    }
    return E_INVALIDARG;
  }

  STDMETHODIMP GetAttributes(SFGAOF sfgaoMask, SFGAOF* psfgaoAttribs) override {
    if (!psfgaoAttribs) return E_POINTER;
    *psfgaoAttribs = d_.attributes & sfgaoMask;
    // S_OK means that all the bits asked for are set. Asking a folder for SFGAO_FOLDER |
    // SFGAO_STREAM returns SFGAO_FOLDER and S_FALSE; an empty mask gives S_OK.
    return *psfgaoAttribs == sfgaoMask ? S_OK : S_FALSE;
  }

  // Orders the items by their absolute parsing names, code unit by code unit and with case
  // counting, and ignores the hint. S_FALSE is a success code, so callers must test for S_OK or
  // read piOrder to learn whether the items are equal.
  STDMETHODIMP Compare(IShellItem* psi, DWORD, int* piOrder) override {
    if (!psi || !piOrder) return E_POINTER;
    LPWSTR other = nullptr;
    HRESULT hr = psi->GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING, &other);
    if (FAILED(hr)) return hr;
    const int order = d_.parsing_name.compare(other);
    CoTaskMemFree(other);
    *piOrder = order < 0 ? -1 : order > 0 ? 1 : 0;
    return order == 0 ? S_OK : S_FALSE;
  }

  // Relies on the form describe_file_system stores: separators are backslashes, and trailing ones
  // are gone except in a drive root.
  static bool is_drive_root(const std::wstring& name) { return name.size() == 3 && name[1] == L':'; }
  // True with exactly one separator after the leading pair. "\\srv\share" has one at 5 and no
  // other; "\\srv\share\x" has a second, so it is an ordinary folder or file.
  static bool is_share_root(const std::wstring& name) {
    return name.size() > 2 && name[0] == L'\\' && name[1] == L'\\' && name.find(L'\\', 2) != std::wstring::npos &&
           name.find(L'\\', name.find(L'\\', 2) + 1) == std::wstring::npos;
  }

 private:
  std::atomic<ULONG> refs_{1};
  item_facts d_;
};

bool starts_with_ignoring_case(const std::wstring& text, std::wstring_view prefix) {
  return text.size() >= prefix.size() && win::equal_ignoring_case(std::wstring_view(text).substr(0, prefix.size()), prefix);
}

// A name that is not there is an item only when it is to be made (may_be_new) and its folder is.
HRESULT describe_file_system(std::wstring name, item_facts& out, bool may_be_new = false) {
  // Separators are unified first because the checks and cuts below look for backslashes alone.
  for (auto& c : name)
    if (c == L'/') c = L'\\';
  bool drive = name.size() >= 2 && name[1] == L':';
  if (drive) {
    if (!((name[0] >= L'A' && name[0] <= L'Z') || (name[0] >= L'a' && name[0] <= L'z'))) return E_INVALIDARG;
    if (name.size() > 2 && name[2] != L'\\') return E_INVALIDARG;  // "C:x" is relative to a folder
    // A bare "C:" would mean the current folder on that drive to the file API, so it is turned
    // into the root.
    if (name.size() == 2) name += L'\\';
  }
  while (name.size() > 3 && name.back() == L'\\') name.pop_back();
  DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // Read the error before the folder is probed, since the second GetFileAttributesW call can
    // overwrite it.
    DWORD error = GetLastError();
    const std::size_t cut = name.rfind(L'\\');
    // ERROR_FILE_NOT_FOUND says the last element is missing, while a missing folder on the way
    // gives a different code and is refused. "C:\docs\new.txt" is cut at 7 and probes "C:\docs";
    // "C:\new.txt" is cut at 2, so 3 characters are kept to probe "C:\" and not "C:".
    const DWORD folder = may_be_new && error == ERROR_FILE_NOT_FOUND && cut != std::wstring::npos && cut + 1 < name.size()
                             ? GetFileAttributesW(name.substr(0, cut == 2 ? 3 : cut).c_str())
                             : INVALID_FILE_ATTRIBUTES;
    // The first lookup's error is reported, not the folder probe's. ERROR_SUCCESS is replaced
    // because HRESULT_FROM_WIN32 would turn it into S_OK, and the caller would then use facts that
    // were not filled in.
    if (folder == INVALID_FILE_ATTRIBUTES || !(folder & FILE_ATTRIBUTE_DIRECTORY)) return HRESULT_FROM_WIN32(error == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : error);
    // Nothing is created on disk; the item is merely described as a plain file, which gives it the
    // stream attributes below.
    attributes = FILE_ATTRIBUTE_NORMAL;
  }
  out.kind = item_facts::file_system;
  out.parsing_name = name;
  std::size_t cut = name.rfind(L'\\');
  // A drive root shows as "C:", since the text after its last separator would be empty.
  // "C:\docs\a.txt" shows as "a.txt".
  out.editing_name = drive && name.size() == 3 ? name.substr(0, 2) : name.substr(cut + 1);
  out.attributes = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? SFGAO_FOLDER | SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR
                                                           : SFGAO_FILESYSTEM | SFGAO_STREAM;
  return S_OK;
}

}  // namespace

namespace win::shell::detail {

// Gives the braced upper-case form, so names built from it have one spelling of the class whatever
// case the caller typed.
std::wstring guid_text(REFGUID guid) {
  wchar_t text[k_guid_length + 1];
  StringFromGUID2(guid, text, static_cast<int>(k_guid_length + 1));
  return text;
}

// A class item whose folder an in-process server gives: the layer names the class item itself;
// what lies below belongs to the class's folder and has no parsing name the layer can read.
HRESULT describe_registered_class(REFCLSID clsid, const std::wstring& rest, item_facts& out) {
  // A name below the class is refused here on purpose: the failure lets
  // SHCreateItemFromParsingName go on to ask the class's own folder through
  // parse_below_registered_class.
  if (!rest.empty() || !is_registered_class(clsid)) return not_found();
  const std::vector<BYTE> list = class_item_list(clsid);
  out.kind = item_facts::namespace_item;
  out.parsing_name = k_computer + std::wstring(L"\\::") + guid_text(clsid);
  out.editing_name = registered_class_name(clsid);
  out.attributes = registered_class_attributes(clsid, reinterpret_cast<PCIDLIST_ABSOLUTE>(list.data()), ~SFGAOF{0});
  out.namespace_class = clsid;
  out.rest.clear();
  return S_OK;
}

// A portable device below the computer ("\\?\usb#…") and the objects below it by their ids;
// every object on the way must be there and hold others.
HRESULT describe_device(std::wstring path, item_facts& out) {
  while (path.size() > 4 && path.back() == L'\\') path.pop_back();
  const std::size_t split = path.find(L'\\', 4);
  const std::wstring device_id = path.substr(0, split);
  win::devices::detail::object_summary summary;
  if (FAILED(win::devices::detail::summarize_object(device_id, WPD_DEVICE_OBJECT_ID, &summary))) return not_found();
  // Start from empty facts, because the loop below appends to device_objects, parsing_name and
  // shown.
  out = item_facts{};
  out.kind = item_facts::device_item;
  out.device_id = device_id;
  out.parsing_name = k_computer + std::wstring(L"\\") + device_id;
  out.shown = summary.name;
  out.editing_name = summary.name;
  std::size_t at = split == std::wstring::npos ? path.size() : split + 1;
  while (at < path.size()) {
    std::size_t next = path.find(L'\\', at);
    if (next == std::wstring::npos) next = path.size();
    const std::wstring id = path.substr(at, next - at);
    at = next + 1;
    if (id.empty()) continue;
    // summary still describes the object above at this point, so its folder flag must be tested
    // before the next call overwrites it. Empty elements from doubled separators have been skipped
    // already.
    if (!summary.folder) return not_found();
    if (FAILED(win::devices::detail::summarize_object(device_id, id, &summary))) return not_found();
    out.device_objects.emplace_back(id, summary.name);
    out.parsing_name += L"\\" + id;
    out.shown += L"\\" + summary.name;
    out.editing_name = summary.name;
  }
  // summary now holds the last object reached, or the device itself when no object ids followed.
  out.attributes = summary.folder ? SFGAO_FOLDER | SFGAO_HASSUBFOLDER : SFGAO_STREAM;
  return S_OK;
}

// Lets through_registered_class leave out classes that have a resolver, in line with describe,
// where a resolver wins over a registered class.
bool has_namespace_hook(REFCLSID clsid) {
  std::lock_guard guard(namespaces_lock());
  return namespaces().count(clsid) != 0;
}

// Turns a parsing name into facts by trying its forms in order. UNC names go to the file system,
// "::" names to the computer folder and what lies below it, and names with a colon in second place
// to the drives. Other names, such as "notes.txt", are relative and give E_INVALIDARG.
HRESULT describe(const std::wstring& name, item_facts& out) {
  if (name.size() >= 2 && name[0] == L'\\' && name[1] == L'\\') return describe_file_system(name, out);
  // The "::" test has to come before the drive test, because "::{...}" also has a colon at index
  // 1.
  if (name.rfind(L"::", 0) != 0) return name.size() >= 2 && name[1] == L':' ? describe_file_system(name, out) : E_INVALIDARG;
  if (!starts_with_ignoring_case(name, k_computer)) return not_found();

  std::wstring below = name.substr(k_computer_length);
  if (below.empty() || below == L"\\") {
    out.kind = item_facts::computer;
    out.parsing_name = k_computer;
    out.editing_name = L"Computer";
    out.attributes = SFGAO_FOLDER | SFGAO_FILESYSANCESTOR;
    return S_OK;
  }
  // below starts with the separator that joins the device to the computer folder; substr(1) drops
  // it and leaves the device path starting with "\\?\".
  if (below.rfind(L"\\\\\\?\\", 0) == 0) return describe_device(below.substr(1), out);
  // The separator and two colons take 3 characters and the braced GUID 38, so anything shorter
  // than 41 cannot name a class.
  if (below.rfind(L"\\::", 0) != 0 || below.size() < 3 + k_guid_length) return not_found();
  CLSID clsid;
  if (FAILED(CLSIDFromString(below.substr(3, k_guid_length).c_str(), &clsid))) return not_found();
  std::wstring rest = below.substr(3 + k_guid_length);
  // Text stuck directly to the closing brace is refused. Together with the trimming below, this
  // leaves rest either empty or starting with a separator and not ending in one, which GetParent,
  // last_element and shown_path rely on.
  if (!rest.empty() && rest[0] != L'\\') return not_found();
  while (!rest.empty() && rest.back() == L'\\') rest.pop_back();

  win::shell::namespace_resolver resolver;
  {
    // The resolver is copied under the lock and called after it is released. A resolver may thus
    // use the namespace functions itself without deadlocking on the non-recursive mutex, and
    // unregistering it meanwhile does not destroy the copy being run.
    std::lock_guard guard(namespaces_lock());
    auto found = namespaces().find(clsid);
    if (found != namespaces().end()) resolver = found->second;
  }
  if (!resolver) return describe_registered_class(clsid, rest, out);
  win::shell::namespace_item item;
  HRESULT hr = resolver(rest, item);
  if (FAILED(hr)) return hr;
  out.kind = item_facts::namespace_item;
  out.parsing_name = k_computer + std::wstring(L"\\::") + guid_text(clsid) + rest;
  out.editing_name = item.editing_name;
  out.attributes = item.attributes;
  out.namespace_class = clsid;
  out.rest = rest;
  return S_OK;
}

namespace {

// The last element of a parsing name: a drive root keeps its separator ("C:\\").
std::wstring last_element(const item_facts& item) {
  switch (item.kind) {
    case item_facts::computer:
      return k_computer;
    case item_facts::namespace_item:
      if (item.rest.empty()) return L"::" + guid_text(item.namespace_class);
      // For "\A\B" the last separator is at 2, which gives "B".
      return item.rest.substr(item.rest.rfind(L'\\') + 1);
    case item_facts::device_item:
      // Objects are named by id here and not by shown name, because describe_device looks them up
      // by id.
      return item.device_objects.empty() ? item.device_id : item.device_objects.back().first;
    case item_facts::file_system:
      break;
  }
  const std::wstring& name = item.parsing_name;
  if (name.size() == 3 && name[1] == L':') return name;
  return name.substr(name.rfind(L'\\') + 1);
}

// "Computer\Cloud\Photos": the names shown from the computer folder down.
std::wstring shown_path(const item_facts& item) {
  if (item.kind == item_facts::computer) return item.editing_name;
  if (item.kind == item_facts::device_item) return item.shown;
  std::wstring shown = L"Computer";
  std::wstring walked = k_computer + std::wstring(L"\\::") + guid_text(item.namespace_class);
  item_facts step;
  if (SUCCEEDED(describe(walked, step))) shown += L"\\" + step.editing_name;
  std::size_t at = 0;
  // Adds one element per turn and describes the longer name to learn what it is called. With
  // "\A\BC", at 0 the next separator is 2 and "\A" is added; then the end at 5 adds "\BC". An
  // element that cannot be described is left out of the shown text, but the walk goes on.
  while (at < item.rest.size()) {
    std::size_t next = item.rest.find(L'\\', at + 1);
    if (next == std::wstring::npos) next = item.rest.size();
    walked += item.rest.substr(at, next - at);
    if (SUCCEEDED(describe(walked, step))) shown += L"\\" + step.editing_name;
    at = next;
  }
  return shown;
}

}  // namespace

// The flags are the low word of a SIGDN value. SIGDN_PARENTRELATIVEPARSING (0x80018001) gives
// 0x8001, for parsing and in folder, so the last element; SIGDN_DESKTOPABSOLUTEEDITING
// (0x8004C000) gives 0xC000, for parsing and address bar, so the path of a file or the shown path
// of other items.
std::wstring display_name(const item_facts& item, DWORD flags) {
  const bool in_folder = flags & SHGDN_INFOLDER;
  if (flags & SHGDN_FORPARSING) {
    // The address bar shows items outside the file system by the names the user sees.
    if ((flags & SHGDN_FORADDRESSBAR) && item.kind != item_facts::file_system)
      return in_folder ? item.editing_name : shown_path(item);
    return in_folder ? last_element(item) : item.parsing_name;
  }
  if ((flags & SHGDN_FORADDRESSBAR) && !in_folder)
    return item.kind == item_facts::file_system ? item.parsing_name : shown_path(item);
  return item.editing_name;
}

}  // namespace win::shell::detail

namespace {
bool through_registered_class(PCIDLIST_ABSOLUTE pidl);
}  // namespace

// An item below the class item of a namespace an in-process server gives: the desktop parses the
// name through that server's folder, as the shell does; anything else keeps the layer's answer.
static HRESULT parse_below_registered_class(LPCWSTR path, HRESULT layer_answer, REFIID riid, void** ppv) {
  PIDLIST_ABSOLUTE list = nullptr;
  if (FAILED(SHParseDisplayName(path, nullptr, &list, 0, nullptr)) || !list) return layer_answer;
  // A name that parses but does not run through a registered class keeps the first answer, so
  // callers see the error describe gave. The list is freed here in either case, as list_item works
  // on its own clone.
  const HRESULT hr = through_registered_class(list) ? SHCreateItemFromIDList(list, riid, ppv) : layer_answer;
  ILFree(list);
  return hr;
}

HRESULT SHCreateItemFromParsingName(LPCWSTR pszPath, IBindCtx* pbc, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!pszPath || !*pszPath) return E_INVALIDARG;
  item_facts d;
  HRESULT hr = win::shell::detail::describe(pszPath, d);
  // A bind context asking to create names a file-system item that is yet to be made.
  BIND_OPTS options{};
  // GetBindOptions reads cbStruct to learn how large the caller's structure is, so it must be set
  // before the call.
  options.cbStruct = sizeof(options);
  const std::wstring name = pszPath;
  if (hr == not_found() && pbc && SUCCEEDED(pbc->GetBindOptions(&options)) && (options.grfMode & STGM_CREATE) &&
      ((name.size() >= 2 && name[1] == L':') || name.rfind(L"\\\\", 0) == 0))
    hr = describe_file_system(name, d, true);
  if (FAILED(hr)) return parse_below_registered_class(pszPath, hr, riid, ppv);
  auto* item = new (std::nothrow) shell_item(std::move(d));
  if (!item) return E_OUTOFMEMORY;
  // The new item starts with one reference and QueryInterface adds the caller's. The Release after
  // it drops the first, which also destroys the item when riid is not supported.
  hr = item->QueryInterface(riid, ppv);
  item->Release();
  return hr;
}

namespace {

// An item below a class item whose folder an in-process server gives: the layer cannot read its
// items, so every question goes through the desktop to the folder that holds it.
class list_item final : public win::shell::detail::association_object<IShellItem> {
 public:
  // Takes ownership of the list, which must come from the ID-list allocator because the destructor
  // frees it with ILFree.
  explicit list_item(PIDLIST_ABSOLUTE list) : list_(list) {}
  ~list_item() override { ILFree(list_); }

  STDMETHODIMP BindToHandler(IBindCtx* pbc, REFGUID bhid, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (bhid != BHID_SFObject && bhid != BHID_SFViewObject) return E_NOTIMPL;
    return bind_item_list(list_, pbc, bhid, riid, ppv);
  }
  STDMETHODIMP GetParent(IShellItem** ppsi) override {
    if (!ppsi) return E_POINTER;
    *ppsi = nullptr;
    // ILRemoveLastID shortens the list in place, so it works on a clone and leaves this item's own
    // list whole.
    PIDLIST_ABSOLUTE parent = ILClone(list_);
    if (!parent) return E_OUTOFMEMORY;
    ILRemoveLastID(parent);
    const HRESULT hr = SHCreateItemFromIDList(parent, IID_IShellItem, reinterpret_cast<void**>(ppsi));
    ILFree(parent);
    return hr;
  }
  STDMETHODIMP GetDisplayName(SIGDN sigdnName, LPWSTR* ppszName) override {
    if (!ppszName) return E_POINTER;
    *ppszName = nullptr;
    switch (sigdnName) {
      case SIGDN_NORMALDISPLAY:
      case SIGDN_PARENTRELATIVEPARSING:
      case SIGDN_DESKTOPABSOLUTEPARSING:
      case SIGDN_PARENTRELATIVEEDITING:
      case SIGDN_DESKTOPABSOLUTEEDITING:
      case SIGDN_PARENTRELATIVEFORADDRESSBAR:
      case SIGDN_PARENTRELATIVE: {
        ATL::CComPtr<IShellFolder> desktop;
        STRRET name{};
        HRESULT hr = SHGetDesktopFolder(&desktop);
        // The desktop is the root, so an absolute list is also a list relative to it and can be
        // passed where a child is expected. The low word again supplies the folder's display-name
        // flags.
        if (SUCCEEDED(hr)) hr = desktop->GetDisplayNameOf(list_, sigdnName & 0xFFFF, &name);
        return FAILED(hr) ? hr : StrRetToStrW(&name, list_, ppszName);
      }
      default:
        return E_INVALIDARG;  // no path or URL: the items are not the file system's
    }
  }
  STDMETHODIMP GetAttributes(SFGAOF sfgaoMask, SFGAOF* psfgaoAttribs) override {
    if (!psfgaoAttribs) return E_POINTER;
    *psfgaoAttribs = 0;
    ATL::CComPtr<IShellFolder> desktop;
    // GetAttributesOf takes the mask and returns the result in the same variable, so it starts as
    // the mask. The result is masked again below in case the folder sets bits that were not asked
    // for.
    SFGAOF attributes = sfgaoMask;
    PCUITEMID_CHILD item = list_;
    HRESULT hr = SHGetDesktopFolder(&desktop);
    if (SUCCEEDED(hr)) hr = desktop->GetAttributesOf(1, &item, &attributes);
    if (FAILED(hr)) return hr;
    *psfgaoAttribs = attributes & sfgaoMask;
    return *psfgaoAttribs == sfgaoMask ? S_OK : S_FALSE;
  }
  STDMETHODIMP Compare(IShellItem* psi, DWORD, int* piOrder) override {
    if (!psi || !piOrder) return E_POINTER;
    // Both start as null because the first call may fail before mine is set, and CoTaskMemFree
    // accepts null.
    LPWSTR mine = nullptr, other = nullptr;
    HRESULT hr = GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING, &mine);
    if (SUCCEEDED(hr)) hr = psi->GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING, &other);
    if (FAILED(hr)) {
      CoTaskMemFree(mine);
      return hr;
    }
    const int order = std::wcscmp(mine, other);
    CoTaskMemFree(mine);
    CoTaskMemFree(other);
    *piOrder = order < 0 ? -1 : order > 0 ? 1 : 0;
    return order == 0 ? S_OK : S_FALSE;
  }

 private:
  PIDLIST_ABSOLUTE list_;
};

// The list runs through the class item of a namespace an in-process server gives.
bool through_registered_class(PCIDLIST_ABSOLUTE pidl) {
  win::shell::layer_item first, second;
  if (!win::shell::decode_item(&pidl->mkid, first) || first.kind != win::shell::layer_item::computer) return false;
  PCUIDLIST_RELATIVE next = ILGetNext(pidl);
  if (!next || !win::shell::decode_item(&next->mkid, second) || second.kind != win::shell::layer_item::class_item)
    return false;
  return !win::shell::detail::has_namespace_hook(second.clsid) &&
         win::shell::detail::is_registered_class(second.clsid);
}

}  // namespace

HRESULT SHCreateItemFromIDList(PCIDLIST_ABSOLUTE pidl, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!pidl) return E_INVALIDARG;
  std::wstring name;
  // A list the layer can read is turned into its parsing name and takes the same route as a typed
  // name. Lists that have no such name go on to the registered-class check.
  if (win::shell::parsing_name_from_list(pidl, name))
    return SHCreateItemFromParsingName(name.c_str(), nullptr, riid, ppv);
  if (!through_registered_class(pidl)) return E_INVALIDARG;
  // The folder holding the item must know it.
  ATL::CComPtr<IShellFolder> desktop;
  // No attributes are wanted; with an empty mask the call serves for its result code, which tells
  // whether the item is known.
  SFGAOF attributes = 0;
  PCUITEMID_CHILD item = pidl;
  HRESULT hr = SHGetDesktopFolder(&desktop);
  if (SUCCEEDED(hr)) hr = desktop->GetAttributesOf(1, &item, &attributes);
  if (FAILED(hr)) return hr;
  // The caller keeps its own list, so the item gets a clone. Until list_item is constructed the
  // clone belongs to this function, hence the ILFree when the allocation fails.
  PIDLIST_ABSOLUTE copy = ILClone(pidl);
  if (!copy) return E_OUTOFMEMORY;
  auto* made = new (std::nothrow) list_item(copy);
  if (!made) {
    ILFree(copy);
    return E_OUTOFMEMORY;
  }
  hr = made->QueryInterface(riid, ppv);
  made->Release();
  return hr;
}

HRESULT SHCreateItemWithParent(PCIDLIST_ABSOLUTE pidlParent, IShellFolder* psfParent, PCUITEMID_CHILD pidl,
                               REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!pidl) return E_INVALIDARG;
  PIDLIST_ABSOLUTE parent = nullptr;
  // The folder is asked for its list just when no parent list was given; a given pidlParent wins.
  // The list from GetCurFolder is a copy owned here and freed once it has been combined.
  if (!pidlParent && psfParent) {
    ATL::CComPtr<IPersistFolder2> persist;
    HRESULT hr = psfParent->QueryInterface(IID_IPersistFolder2, reinterpret_cast<void**>(&persist));
    if (SUCCEEDED(hr)) hr = persist->GetCurFolder(&parent);
    if (FAILED(hr)) return hr;
    pidlParent = parent;
  }
  // With neither a parent list nor a folder, pidl is taken as an absolute list by itself.
  PIDLIST_ABSOLUTE whole = pidlParent ? ILCombine(pidlParent, pidl) : nullptr;
  ILFree(parent);
  if (pidlParent && !whole) return E_OUTOFMEMORY;
  HRESULT hr = SHCreateItemFromIDList(whole ? whole : pidl, riid, ppv);
  ILFree(whole);
  return hr;
}

HRESULT SHCreateItemFromRelativeName(IShellItem* psiParent, LPCWSTR pszName, IBindCtx*, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!psiParent || !pszName || !*pszName) return E_INVALIDARG;
  LPWSTR parent = nullptr;
  HRESULT hr = psiParent->GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING, &parent);
  if (FAILED(hr)) return hr;
  std::wstring name = parent;
  CoTaskMemFree(parent);
  // A drive root already ends in a separator, so "C:\" and "a.txt" give "C:\a.txt", while
  // "C:\docs" needs one added to give "C:\docs\a.txt".
  if (name.empty() || name.back() != L'\\') name += L'\\';
  name += pszName;
  return SHCreateItemFromParsingName(name.c_str(), nullptr, riid, ppv);
}

namespace win::shell {

// Registering a class again replaces its resolver, and an empty resolver removes the entry. Items
// that already exist keep the facts they were created with; later lookups see the new table.
void register_namespace(REFCLSID clsid, namespace_resolver resolver) {
  std::lock_guard guard(namespaces_lock());
  if (resolver)
    namespaces()[clsid] = std::move(resolver);
  else
    namespaces().erase(clsid);
}

}  // namespace win::shell
