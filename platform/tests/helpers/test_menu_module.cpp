// Context-menu handlers for the menu tests: two that add items and answer their commands, and
// four that fail or take ids outside their range. It takes the layer from the program that loads it.
#include "platform/tests/helpers/test_menu_module.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/shell/association_object.h"

namespace {

// Filled by record() and handed out by address through qm_test_menu_record, so it lives as long as
// the module and outlasts the handlers that wrote to it.
test_menu_record g_record;
// Counts handlers and class factories from constructor to destructor. DllCanUnloadNow answers from
// it.
std::atomic<long> g_live{0};

void record(const std::string& line) {
  g_record.events.push_back(line);
  // The file is opened for appending and closed again for each line, so a reader in another
  // process finds a line there as soon as the call that caused it has returned.
  if (const char* file = std::getenv("QM_TEST_MENU_RECORD")) {
    if (FILE* out = std::fopen(file, "a")) {
      std::fprintf(out, "%s\n", line.c_str());
      std::fclose(out);
    }
  }
}

std::string narrow(const std::wstring& text) { return win::wide_to_utf8(text); }

enum class kind { a, b, fails_init, fails_query, greedy, overclaims };

const char* name_of(kind k) {
  switch (k) {
    case kind::a:
      return "A";
    case kind::b:
      return "B";
    case kind::fails_init:
      return "FailsInit";
    case kind::fails_query:
      return "FailsQuery";
    case kind::greedy:
      return "Greedy";
    case kind::overclaims:
      return "Overclaims";
  }
  return "?";
}

using win::shell::detail::association_object;

class handler final : public association_object<IShellExtInit, IContextMenu> {
 public:
  // The handler enters the count here and leaves it in the destructor, which also records
  // "released" so that a test sees when the host let go.
  explicit handler(kind k) : kind_(k) { ++g_live; }
  ~handler() override {
    record(std::string(name_of(kind_)) + " released");
    --g_live;
  }

  STDMETHODIMP Initialize(PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY key) override {
    std::string line = std::string(name_of(kind_)) + " init folder=";
    wchar_t path[1024] = {};
    if (folder && SHGetPathFromIDListW(folder, path)) line += narrow(path);
    line += " files=";
    FORMATETC drop{static_cast<CLIPFORMAT>(CF_HDROP), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    // The paths come from CF_HDROP and the item count below from the shell's ID list. The two are
    // asked for separately, so an item without a file path can be counted without being listed.
    if (data && SUCCEEDED(data->GetData(&drop, &medium))) {
      const auto paths = win::shell::drop_file_paths(static_cast<HDROP>(medium.hGlobal));
      for (std::size_t i = 0; i < paths.size(); ++i) line += (i ? "|" : "") + narrow(paths[i]);
      ReleaseStgMedium(&medium);
    }
    FORMATETC ids{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_SHELLIDLIST)), nullptr, DVASPECT_CONTENT, -1,
                  TYMED_HGLOBAL};
    UINT count = 0;
    if (data && SUCCEEDED(data->GetData(&ids, &medium))) {
      if (const auto* cida = static_cast<const CIDA*>(GlobalLock(medium.hGlobal))) {
        // cidl counts the child items only; the parent folder's own list comes in addition and is
        // not part of it.
        count = cida->cidl;
        GlobalUnlock(medium.hGlobal);
      }
      ReleaseStgMedium(&medium);
    }
    std::wstring class_name;
    if (key) win::read_value_text(key, nullptr, nullptr, class_name);
    record(line + " items=" + std::to_string(count) + " key=" + narrow(class_name));
    // The line is recorded before the failure is returned, so even the failing kind shows what it
    // was given.
    return kind_ == kind::fails_init ? E_FAIL : S_OK;
  }

  STDMETHODIMP QueryContextMenu(HMENU menu, UINT index, UINT first, UINT last, UINT flags) override {
    char flag_text[16];
    std::snprintf(flag_text, sizeof flag_text, "%X", flags);
    record(std::string(name_of(kind_)) + " query index=" + std::to_string(index) + " first=" + std::to_string(first) +
           " last=" + std::to_string(last) + " flags=" + flag_text);
    switch (kind_) {
      case kind::a:
        // A host that wants only the default item gets none from this handler, and S_OK says that
        // no ids were used.
        if (flags & CMF_DEFAULTONLY) return S_OK;
        InsertMenuW(menu, index, MF_BYPOSITION | MF_STRING, first, L"Handler &A");
        // The success code is the highest id offset used plus one: only first + 0 was taken, hence
        // 1.
        return static_cast<HRESULT>(1);
      case kind::b: {
        if (flags & CMF_DEFAULTONLY) return S_OK;
        InsertMenuW(menu, index, MF_BYPOSITION | MF_STRING, first, L"Handler B &one");
        InsertMenuW(menu, index + 1, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
        HMENU popup = CreatePopupMenu();
        // This takes offset 1, so the method returns 2. The separator and the popup entry use up
        // no command id.
        AppendMenuW(popup, MF_STRING | MF_GRAYED, first + 1, L"Handler B &two");
        InsertMenuW(menu, index + 2, MF_BYPOSITION | MF_POPUP, reinterpret_cast<UINT_PTR>(popup), L"Handler B &more");
        return static_cast<HRESULT>(2);
      }
      case kind::fails_query:
        // The item is already in the menu when the failure is returned, so the host is left with
        // an entry from a handler that failed.
        InsertMenuW(menu, index, MF_BYPOSITION | MF_STRING, first, L"Broken");
        return E_FAIL;
      case kind::greedy:
        // The id lies one past the range the host allowed, while the return value claims a single
        // ordinary id.
        InsertMenuW(menu, index, MF_BYPOSITION | MF_STRING, last + 1, L"Greedy");
        return static_cast<HRESULT>(1);
      case kind::overclaims:  // and puts its item at the end, not where it was asked to
        AppendMenuW(menu, MF_STRING, first, L"Overclaims");
        // The range holds last - first + 1 ids and this claims one more: with first 1 and last 100
        // it returns 101 for 100 ids.
        return static_cast<HRESULT>(last - first + 2);
      default:
        return S_OK;
    }
  }
  STDMETHODIMP InvokeCommand(CMINVOKECOMMANDINFO* info) override {
    if (!info) return E_INVALIDARG;
    const ULONG_PTR verb = reinterpret_cast<ULONG_PTR>(info->lpVerb);
    // A verb whose high part is zero is a command offset, not a pointer to text, and must not be
    // read as a string.
    if ((verb >> 16) == 0) {
      record(std::string(name_of(kind_)) + " invoke " + std::to_string(verb));
      // B has two commands, offsets 0 and 1, the other kinds answer offset 0 only. The call is
      // recorded before this check, so refused offsets appear as well.
      return verb < (kind_ == kind::b ? 2u : 1u) ? S_OK : E_INVALIDARG;
    }
    const std::string text = info->lpVerb;
    const std::string own = kind_ == kind::a ? "a.run" : kind_ == kind::b ? "b.one" : "";
    if (text != own) return E_INVALIDARG;
    record(std::string(name_of(kind_)) + " invoke verb " + text);
    return S_OK;
  }
  STDMETHODIMP GetCommandString(UINT_PTR offset, UINT type, UINT*, CHAR* name, UINT chars) override {
    // Eight characters are enough for either verb with its terminator (six bytes), which is what
    // lets the strcpy below go without a length.
    if (type != GCS_VERBA || !name || chars < 8) return E_NOTIMPL;
    const char* verb = kind_ == kind::a && offset == 0 ? "a.run" : kind_ == kind::b && offset == 0 ? "b.one" : nullptr;
    if (!verb) return E_INVALIDARG;
    std::strcpy(name, verb);
    return S_OK;
  }

 private:
  kind kind_;
};

class factory final : public association_object<IClassFactory> {
 public:
  explicit factory(kind k) : kind_(k) { ++g_live; }
  ~factory() override { --g_live; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* object = new (std::nothrow) handler(kind_);
    if (!object) return E_OUTOFMEMORY;
    const HRESULT hr = object->QueryInterface(riid, ppv);
    // Drops the reference from creation. After a successful query the caller holds the only one;
    // after a failed query this destroys the handler.
    object->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  kind kind_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  const struct {
    const CLSID& clsid;
    kind k;
  } classes[] = {{k_menu_handler_a, kind::a},
                 {k_menu_handler_b, kind::b},
                 {k_menu_handler_fails_init, kind::fails_init},
                 {k_menu_handler_fails_query, kind::fails_query},
                 {k_menu_handler_greedy, kind::greedy},
                 {k_menu_handler_overclaims, kind::overclaims}};
  // The class id selects the kind, which the factory passes on to each handler it creates.
  for (const auto& c : classes) {
    if (clsid != c.clsid) continue;
    auto* made = new (std::nothrow) factory(c.k);
    if (!made) return E_OUTOFMEMORY;
    const HRESULT hr = made->QueryInterface(riid, ppv);
    made->Release();
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return g_live == 0 ? S_OK : S_FALSE; }

extern "C" __attribute__((visibility("default"))) test_menu_record* qm_test_menu_record() {
  // The count is copied at the time of the call, so a test has to call again to see a later value;
  // the pointer stays the same.
  g_record.live_objects = g_live;
  return &g_record;
}
