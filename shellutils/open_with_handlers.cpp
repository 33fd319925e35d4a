// "Open with" handlers: CFileAssocHandlerImpl over the shell's association handler,
// CFileAssocHandlerByKey over a registry association key and CFileAssocHandlerChooseDef, the
// "Choose default program..." entry.
#include "shellutils/open_with_handlers.h"

#include <boost/algorithm/string/replace.hpp>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/core/case_fold.h"
#include "shellutils/resource.h"
#include "shellutils/system_binding.h"
#include "utils/product_text/product_text_macros.h"

namespace {

using shellutils::task_text;

// Gives three kinds of "open with" entry one handler interface. The factories at the end create an
// object, fill it through Build or Initialize, and hand it out holding one reference; no method
// may be called before that. A handler over a registry key reads its texts, verb and class ids
// once, then launches through a delegate, a drop target, the program or the class key. The handler
// over the shell's object forwards to it, but sends URLs through a temporary key handler when it
// finds a class key. The default-program entry wraps a key handler for the "Unknown" class.
constexpr long k_first_url_delegate_code = 10;
// A path this long goes to the office programs on their own command line (they open long paths
// themselves; the shell's class key would cut them).
constexpr std::size_t k_long_path = 218;
// In bytes, not characters: 127 whole UTF-16 characters and one byte over.
constexpr DWORD k_most_value_bytes = 255;
// CLASSKEY makes the launch use the handler's own key instead of the file's registered type.
// FLAG_NO_UI suppresses the system's error box, so the caller must report the returned failure.
constexpr ULONG k_open_path_mask =
    SEE_MASK_CLASSKEY | SEE_MASK_CONNECTNETDRV | SEE_MASK_FLAG_NO_UI | SEE_MASK_WAITFORINPUTIDLE;
constexpr WORD k_indirect_string_ordinal = 487;

// The copy is made with SHStrDupW, so the caller frees it with CoTaskMemFree.
HRESULT dup(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  return SHStrDupW(text.c_str(), out);
}


// Compares only the part after the last slash of either kind, ignoring case, so a full path ending
// in "\WINWORD.EXE" matches while "myexcel.exe" does not.
bool is_office_program(const std::wstring& executable) {
  std::size_t slash = executable.find_last_of(L"\\/");
  std::wstring file = slash == std::wstring::npos ? executable : executable.substr(slash + 1);
  for (const wchar_t* office : {L"excel.exe", L"msaccess.exe", L"powerpnt.exe", L"winword.exe", L"word.exe"})
    if (win::equal_ignoring_case(file, office)) return true;
  return false;
}

// An association string of the key to its full length; false when the key has none.
bool assoc_string(HKEY key, ASSOCSTR str, std::wstring& text) {
  // Asked without a buffer, the query answers S_FALSE and the length with its terminator; the
  // second call fills a buffer of that size. The text is assigned only on success, so callers may
  // set a fallback when this returns false.
  DWORD chars = 0;
  if (AssocQueryStringByKeyW(0, str, key, nullptr, nullptr, &chars) != S_FALSE || chars == 0) return false;
  std::vector<wchar_t> buffer(chars, 0);
  if (FAILED(AssocQueryStringByKeyW(0, str, key, nullptr, buffer.data(), &chars))) return false;
  text.assign(buffer.data(), wcsnlen(buffer.data(), buffer.size()));
  return true;
}

// A value of at most 255 bytes, read into a zeroed buffer with room for a terminator the value
// may lack; a longer value reads as none.
std::wstring short_value(HKEY key, LPCWSTR sub_key, LPCWSTR name) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(key, sub_key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return std::wstring();
  // 255 / 2 + 2 gives 129 characters, or 258 bytes. At most 255 are filled, so the last character
  // is zero even after a value of odd length.
  wchar_t buffer[k_most_value_bytes / sizeof(wchar_t) + 2] = {};
  DWORD size = k_most_value_bytes;
  LSTATUS status = RegQueryValueExW(opened, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(opened);
  if (status != ERROR_SUCCESS) return std::wstring();
  return std::wstring(buffer, wcsnlen(buffer, sizeof(buffer) / sizeof(wchar_t)));
}

// A class id stored as text under the key; false for none, for text that is no class id and for
// the all-zero id.
bool class_id_value(HKEY key, LPCWSTR sub_key, LPCWSTR name, CLSID& clsid) {
  std::wstring text;
  if (!win::read_value_text(key, sub_key, name, text)) return false;
  // Parsed into a local first, so on failure the caller's id stays all zero, which the handler
  // reads as "none".
  CLSID parsed{};
  if (FAILED(CLSIDFromString(text.c_str(), &parsed)) || parsed == CLSID{}) return false;
  clsid = parsed;
  return true;
}

// The braced form takes 38 characters and a terminator, which fits the 40 given.
std::wstring class_id_text(const CLSID& clsid) {
  wchar_t text[40] = {};
  StringFromGUID2(clsid, text, 40);
  return text;
}

// The indirect-string loader of "shlwapi.dll", bound by its number on each call.
bool resolve_indirect(const std::wstring& source, std::wstring& text) {
  using loader = HRESULT(LPCWSTR, LPWSTR, UINT, void**);
  std::vector<wchar_t> buffer(1024, 0);
  // The number travels in the low word of the name pointer, the form GetProcAddress takes for an
  // ordinal, so it must never be read as a string.
  HRESULT hr = shellutils::call_system_function<loader>(
      L"shlwapi.dll", reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(k_indirect_string_ordinal)),
      [](HRESULT answer) { return answer; }, source.c_str(), buffer.data(), static_cast<UINT>(buffer.size()),
      nullptr);
  if (FAILED(hr)) return false;
  text.assign(buffer.data(), wcsnlen(buffer.data(), buffer.size()));
  return true;
}

// Call it straight after the failing function, before another call can change the last error. Zero
// becomes E_FAIL because HRESULT_FROM_WIN32(0) is S_OK and would report success.
HRESULT last_error_result() {
  DWORD error = GetLastError();
  return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

// Each item's file-system path; the first item without one ends the listing with its failure.
HRESULT paths_of(IDataObject* data, std::vector<std::wstring>& paths) {
  // Items are not required here, so an empty selection succeeds with no paths.
  return shellutils::for_each_item(data, false, [&](IShellItem* item) {
    task_text path;
    HRESULT hr = item->GetDisplayName(SIGDN_FILESYSPATH, &path.text);
    if (SUCCEEDED(hr)) paths.emplace_back(path.text);
    return hr;
  });
}

// Build reads the registry once and the other methods work from what it stored. The key itself
// must stay open for the object's whole life, because launches still go through it.
class CFileAssocHandlerByKey : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                               public IShellUtilsFileAssocHandler {
 public:
  BEGIN_COM_MAP(CFileAssocHandlerByKey)
  COM_INTERFACE_ENTRY(IShellUtilsFileAssocHandler)
  END_COM_MAP()

  ~CFileAssocHandlerByKey() {
    if (owns_key_ && key_) RegCloseKey(key_);
  }

  // Runs once on a new object. It succeeds only when a verb key opens; missing texts have
  // fallbacks and missing class ids stay zero.
  HRESULT Build(HKEY key, bool owns_key) {
    if (!key) return E_INVALIDARG;
    // Stored before any step that can fail, so an owned key is closed by the destructor even when
    // Build returns an error.
    key_ = key;
    owns_key_ = owns_key;
    if (assoc_string(key, ASSOCSTR_EXECUTABLE, executable_)) {
      // The command is read only along with an executable. Left empty, it makes open_path send
      // URLs through the class key.
      assoc_string(key, ASSOCSTR_COMMAND, command_);
      icon_location_ = executable_ + L",0";
      name_ = executable_;
    }
    // Reached with an empty location only when no executable was found, so the program's own first
    // icon wins over the key's default icon.
    if (icon_location_.empty()) assoc_string(key, ASSOCSTR_DEFAULTICON, icon_location_);
    if (!assoc_string(key, ASSOCSTR_FRIENDLYAPPNAME, friendly_name_)) friendly_name_ = LoadStringExpanded(IDS_OPEN);

    // The default value of the shell subkey may list several verbs. If none is chosen, "open" is
    // tried and then "edit"; a verb named by the key gets no such second try, and Build fails when
    // its subkey is missing.
    verb_ = chosen_verb(short_value(key, L"shell", nullptr));
    const bool default_open = verb_.empty();
    if (default_open) verb_ = L"open";
    HKEY verb_key = nullptr;
    if (RegOpenKeyExW(key, (L"Shell\\" + verb_).c_str(), 0, KEY_READ, &verb_key) != ERROR_SUCCESS) {
      if (!default_open || RegOpenKeyExW(key, L"Shell\\edit", 0, KEY_READ, &verb_key) != ERROR_SUCCESS)
        return E_FAIL;
      verb_ = L"edit";
    }

    std::wstring menu = short_value(verb_key, nullptr, nullptr);
    // Three cases end in the standard "open" text: no menu text, one the loader refuses, and one
    // that resolves to nothing.
    if (menu.empty() || !resolve_indirect(menu, menu_text_) || menu_text_.empty()) menu_text_ = LoadStringExpanded(IDS_OPEN);
    verb_text_ = menu_text_;

    // The class id is read before name_ is tested, so the delegate is stored even when the
    // executable already gave the name. Swapping the two conditions would lose the delegate for
    // such keys.
    if (class_id_value(verb_key, L"command", L"DelegateExecute", delegate_execute_) && name_.empty()) {
      std::wstring package;
      name_ = win::read_value_text(verb_key, nullptr, L"PackageId", package) ? package : class_id_text(delegate_execute_);
    }
    // Same order for the same reason. This id becomes the name only when neither an executable nor
    // a delegate supplied one.
    if (class_id_value(verb_key, L"DropTarget", L"CLSID", drop_target_) && name_.empty())
      name_ = class_id_text(drop_target_);
    // A return added between the opening of this key and here would have to close it as well.
    RegCloseKey(verb_key);
    return S_OK;
  }

  STDMETHODIMP GetIconLocation(LPWSTR* file, int* index) override {
    if (!file || !index) return E_POINTER;
    *file = nullptr;
    // A copy each time, so every call answers the same file and index.
    std::wstring copy = icon_location_;
    *index = PathParseIconLocationW(copy.data());
    // PathParseIconLocationW ends the path at the comma, so "app.exe,3" gives the index 3 and,
    // through c_str(), the text "app.exe".
    return dup(copy.c_str(), file);
  }
  STDMETHODIMP GetUIName(LPWSTR* name) override { return dup(friendly_name_, name); }
  STDMETHODIMP GetVerbText(LPWSTR* text) override { return dup(menu_text_, text); }
  STDMETHODIMP GetMenuText(LPWSTR* text) override { return dup(menu_text_, text); }
  STDMETHODIMP GetName(LPWSTR* name) override { return dup(name_, name); }

  STDMETHODIMP Invoke(HWND owner, IDataObject* items) override {
    // All paths are collected before anything opens, so an item without a file-system path fails
    // the call with nothing launched.
    std::vector<std::wstring> paths;
    HRESULT hr = paths_of(items, paths);
    if (FAILED(hr)) return hr;
    // Several items go to the drop target as one drop of the whole data object. A single item, or
    // a key without a drop target, is opened path by path.
    if (paths.size() > 1 && drop_target_ != CLSID{}) {
      ATL::CComPtr<IDropTarget> target;
      hr = CoCreateInstance(drop_target_, nullptr, CLSCTX_INPROC_SERVER, IID_IDropTarget,
                            reinterpret_cast<void**>(&target));
      if (FAILED(hr)) return hr;
      DWORD effect = DROPEFFECT_NONE;
      hr = target->DragEnter(items, 0, POINTL{0, 0}, &effect);
      if (FAILED(hr)) return hr;
      effect = DROPEFFECT_NONE;
      return target->Drop(items, 0, POINTL{0, 0}, &effect);
    }
    for (const auto& path : paths) {
      hr = open_path(owner, path.c_str());
      // Stops at the first failure; paths before it have already been opened.
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  STDMETHODIMP InvokeForPath(HWND owner, LPCWSTR path) override {
    // The delegate is a first try for URLs from code 10 on. If any step of it fails, the URL still
    // goes to open_path, which also rejects a null path.
    if (shellutils::windows_version_code() >= k_first_url_delegate_code && path && PathIsURLW(path) &&
        delegate_execute_ != CLSID{} && SUCCEEDED(run_delegate(path)))
      return S_OK;
    return open_path(owner, path);
  }

 private:
  // The first of several verbs that is not exactly "OpenOnline"; blanks alone give none.
  static std::wstring chosen_verb(const std::wstring& listed) {
    std::vector<std::wstring> verbs;
    std::size_t at = 0;
    while (at < listed.size()) {
      std::size_t end = listed.find(L' ', at);
      if (end == std::wstring::npos) end = listed.size();
      // Neighbouring blanks produce no empty verbs.
      if (end > at) verbs.push_back(listed.substr(at, end - at));
      at = end + 1;
    }
    // A lone verb is taken even when it is "OpenOnline". "OpenOnline edit" gives "edit", and
    // "OpenOnline OpenOnline" gives none, so Build falls back to "open".
    if (verbs.size() == 1) return verbs.front();
    for (const auto& verb : verbs)
      if (verb != L"OpenOnline") return verb;
    return std::wstring();
  }

  // Tries three routes in order: the office program itself for a long path, the key's command line
  // for a URL, and the class key for the rest.
  HRESULT open_path(HWND owner, LPCWSTR path) {
    if (!path || !*path) return E_INVALIDARG;
    const bool url = PathIsURLW(path) != FALSE;
    // A quote would end the quoted place the URL takes in a command template and let the URL add
    // arguments of its own; a valid URL carries it escaped.
    if (url && std::wcschr(path, L'"')) return E_INVALIDARG;
    std::wstring parameter = path;
    // The first call returns the size with the terminator, the second the length without it, so a
    // good answer is smaller than needed. Where there is no short form, as for a URL, the
    // parameter stays the path as given.
    DWORD needed = GetShortPathNameW(path, nullptr, 0);
    if (needed > 0) {
      std::vector<wchar_t> buffer(needed, 0);
      DWORD length = GetShortPathNameW(path, buffer.data(), needed);
      if (length > 0 && length < needed) parameter.assign(buffer.data(), length);
    }
    // The length tested is that of the path as given, not of its short form: 217 characters still
    // take the later routes and 218 do not.
    if (std::wcslen(path) >= k_long_path && is_office_program(executable_)) {
      ShellExecuteW(owner, verb_.c_str(), executable_.c_str(), parameter.c_str(), nullptr, SW_SHOWNORMAL);
      return S_OK;
    }
    if (url && !command_.empty()) {
      task_text application, parameters;
      HRESULT hr = SHEvaluateSystemCommandTemplate(command_.c_str(), &application.text, nullptr, &parameters.text);
      if (FAILED(hr)) return hr;
      std::wstring line = parameters.text ? parameters.text : L"";
      // Parameters such as -new "%1" keep their switches and quotes around the URL. A template
      // without %1 is replaced whole, so the URL is the only parameter.
      if (line.find(L"%1") != std::wstring::npos) boost::algorithm::replace_all(line, L"%1", parameter);
      else line = parameter;
      auto answer = reinterpret_cast<INT_PTR>(
          ShellExecuteW(owner, verb_.c_str(), application.text, line.c_str(), nullptr, SW_SHOWNORMAL));
      // ShellExecuteW reports success by a value above 32. Only a missing association goes on to
      // the class key; other errors end here.
      if (answer > 32) return S_OK;
      if (answer != SE_ERR_NOASSOC) return E_FAIL;
    }
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = k_open_path_mask;
    info.hwnd = owner;
    info.lpVerb = verb_.c_str();
    info.lpFile = parameter.c_str();
    info.nShow = SW_SHOWNORMAL;
    info.hkeyClass = key_;
    // The error is read at once, as nothing may run between the failed launch and GetLastError.
    return ShellExecuteExW(&info) ? S_OK : last_error_result();
  }

  // Follows the order a delegate command expects: selection, then initialization, then display
  // settings, and Execute last. Any failure returns to InvokeForPath, which then opens the URL the
  // ordinary way.
  HRESULT run_delegate(LPCWSTR url) {
    ATL::CComPtr<IExecuteCommand> command;
    HRESULT hr = CoCreateInstance(delegate_execute_, nullptr, CLSCTX_ALL, IID_IExecuteCommand,
                                  reinterpret_cast<void**>(&command));
    if (FAILED(hr)) return hr;
    ATL::CComPtr<IObjectWithSelection> selection;
    hr = command->QueryInterface(IID_IObjectWithSelection, reinterpret_cast<void**>(&selection));
    if (FAILED(hr)) return hr;
    PIDLIST_ABSOLUTE list = SHSimpleIDListFromPath(url);
    if (!list) return E_FAIL;
    ATL::CComPtr<IShellItem> item;
    hr = ShellUtils::CreateItemFromIDList(list, IID_IShellItem, reinterpret_cast<void**>(&item));
    // Freed before the result is examined, so a failed item creation doesn't leak the list.
    ILFree(list);
    ATL::CComPtr<IShellItemArray> items;
    if (SUCCEEDED(hr))
      hr = ShellUtils::CreateShellItemArrayFromShellItem(item, IID_IShellItemArray, reinterpret_cast<void**>(&items));
    if (SUCCEEDED(hr)) hr = selection->SetSelection(items);
    if (FAILED(hr)) return hr;
    ATL::CComPtr<IInitializeCommand> initialize;
    // Support for IInitializeCommand is optional and its absence is no error. Once the command
    // offers it, failing to open the verb's property bag or to initialize ends the attempt.
    if (SUCCEEDED(command->QueryInterface(IID_IInitializeCommand, reinterpret_cast<void**>(&initialize)))) {
      ATL::CComPtr<IPropertyBag> bag;
      hr = SHCreatePropertyBagOnRegKey(key_, (L"Shell\\" + verb_).c_str(), STGM_READ, IID_IPropertyBag,
                                       reinterpret_cast<void**>(&bag));
      if (SUCCEEDED(hr)) hr = initialize->Initialize(verb_.c_str(), bag);
      if (FAILED(hr)) return hr;
    }
    hr = command->SetNoShowUI(TRUE);
    if (SUCCEEDED(hr)) hr = command->SetShowWindow(SW_SHOW);
    if (SUCCEEDED(hr)) hr = command->Execute();
    return hr;
  }

  // Used after Build as the class key of launches and as the root of the delegate's property bag.
  HKEY key_ = nullptr;
  // When false, the key is borrowed: whoever passed it must keep it open until this handler is
  // released, then close it.
  bool owns_key_ = false;
  std::wstring icon_location_, executable_, command_, friendly_name_, menu_text_, verb_text_, verb_, name_;
  // All zero means the verb names no such class; both ids are tested against that before use.
  CLSID delegate_execute_{};
  CLSID drop_target_{};
};

// Holds a reference to the shell's handler. Methods check it first and answer E_UNEXPECTED if
// Initialize has not supplied one.
class CFileAssocHandlerImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                              public IShellUtilsFileAssocHandler {
 public:
  BEGIN_COM_MAP(CFileAssocHandlerImpl)
  COM_INTERFACE_ENTRY(IShellUtilsFileAssocHandler)
  END_COM_MAP()

  void Initialize(IAssocHandler* handler) { handler_ = handler; }

  STDMETHODIMP GetIconLocation(LPWSTR* file, int* index) override {
    if (!handler_) return E_UNEXPECTED;
    if (!file || !index) return E_POINTER;
    return handler_->GetIconLocation(file, index);
  }
  STDMETHODIMP GetUIName(LPWSTR* name) override { return ui_name(name); }
  STDMETHODIMP GetVerbText(LPWSTR* text) override { return ui_name(text); }
  STDMETHODIMP GetMenuText(LPWSTR* text) override { return ui_name(text); }
  STDMETHODIMP GetName(LPWSTR* name) override {
    if (!handler_) return E_UNEXPECTED;
    if (!name) return E_POINTER;
    return handler_->GetName(name);
  }

  STDMETHODIMP Invoke(HWND, IDataObject* items) override {
    if (!handler_) return E_UNEXPECTED;
    ATL::CComPtr<IAssocHandlerInvoker> invoker;
    HRESULT hr = handler_->CreateInvoker(items, &invoker);
    if (FAILED(hr)) return hr;
    // Only S_OK leads to Invoke. S_FALSE goes back unchanged, so a caller testing with SUCCEEDED
    // sees success although nothing was invoked.
    hr = invoker->SupportsSelection();
    return hr == S_OK ? invoker->Invoke() : hr;
  }

  STDMETHODIMP InvokeForPath(HWND owner, LPCWSTR path) override {
    if (!handler_) return E_UNEXPECTED;
    if (!path) return E_INVALIDARG;
    if (PathIsURLW(path)) {
      HKEY key = nullptr;
      HRESULT hr = class_key(&key);
      if (FAILED(hr)) return hr;
      // Without a class key the URL is not refused; it is parsed below like any other path.
      if (key) {
        ATL::CComPtr<IShellUtilsFileAssocHandler> by_key;
        hr = shellutils::make_handler_from_key(key, false, &by_key);
        if (SUCCEEDED(hr)) hr = by_key->InvokeForPath(owner, path);
        // The temporary handler borrows the key, so it is released before the key is closed.
        by_key.Release();
        RegCloseKey(key);
        return hr;
      }
    }
    PIDLIST_ABSOLUTE list = nullptr;
    HRESULT hr = SHParseDisplayName(path, nullptr, &list, 0, nullptr);
    if (FAILED(hr)) return hr;
    // The data object needs the parent folder and the child apart. The clone loses its last id to
    // become the parent, while the child comes from the untouched list.
    PIDLIST_ABSOLUTE parent = ILClone(list);
    ATL::CComPtr<IDataObject> data;
    if (!parent) hr = E_OUTOFMEMORY;
    else if (!ILRemoveLastID(parent)) hr = E_INVALIDARG;
    if (SUCCEEDED(hr)) {
      // Points into the full list rather than owning memory, so that list must live until the data
      // object has been created.
      PCUITEMID_CHILD child = ILFindLastID(list);
      hr = SHCreateDataObject(parent, 1, &child, nullptr, IID_IDataObject, reinterpret_cast<void**>(&data));
    }
    ILFree(parent);
    ILFree(list);
    return SUCCEEDED(hr) ? handler_->Invoke(data) : hr;
  }

 private:
  HRESULT ui_name(LPWSTR* text) {
    if (!handler_) return E_UNEXPECTED;
    if (!text) return E_POINTER;
    return handler_->GetUIName(text);
  }

  // The class key a URL is opened through: by the executable's name before code 10, by the
  // handler's program id from then on. No key found is no failure (*key stays null).
  HRESULT class_key(HKEY* key) {
    task_text name;
    HRESULT hr = handler_->GetName(&name.text);
    if (FAILED(hr)) return hr;
    if (shellutils::windows_version_code() < k_first_url_delegate_code) {
      // The query's result is dropped on purpose: the caller tells by the null key that nothing
      // was found.
      AssocQueryKeyW(ASSOCF_INIT_BYEXENAME, ASSOCKEY_CLASS, name.text, nullptr, key);
      return S_OK;
    }
    ATL::CComPtr<IObjectWithProgID> with_progid;
    hr = handler_->QueryInterface(IID_IObjectWithProgID, reinterpret_cast<void**>(&with_progid));
    // From code 10 on, a handler that cannot give a program id fails the URL instead of reaching
    // the parsing route.
    if (FAILED(hr)) return hr;
    task_text progid;
    hr = with_progid->GetProgID(&progid.text);
    if (FAILED(hr)) return hr;
    AssocQueryKeyW(0, ASSOCKEY_CLASS, progid.text, nullptr, key);
    return S_OK;
  }

  ATL::CComPtr<IAssocHandler> handler_;
};

// Supplies its own texts and forwards name and launches to the wrapped handler. It doesn't test
// that pointer, so Initialize must come before any of those calls.
class CFileAssocHandlerChooseDef : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                                   public IShellUtilsFileAssocHandler {
 public:
  BEGIN_COM_MAP(CFileAssocHandlerChooseDef)
  COM_INTERFACE_ENTRY(IShellUtilsFileAssocHandler)
  END_COM_MAP()

  void Initialize(IShellUtilsFileAssocHandler* handler) { handler_ = handler; }

  STDMETHODIMP GetIconLocation(LPWSTR*, int*) override { return E_NOTIMPL; }
  STDMETHODIMP GetUIName(LPWSTR* name) override { return dup(LoadStringExpanded(IDS_CHOOSE_DEFAULT_PROGRAM), name); }
  STDMETHODIMP GetVerbText(LPWSTR* text) override { return dup(LoadStringExpanded(IDS_OPEN), text); }
  STDMETHODIMP GetMenuText(LPWSTR* text) override { return dup(LoadStringExpanded(IDS_CHOOSE_DEFAULT_PROGRAM), text); }
  STDMETHODIMP GetName(LPWSTR* name) override { return handler_->GetName(name); }
  // The choice of a default program is made for one item at a time.
  STDMETHODIMP Invoke(HWND owner, IDataObject* items) override {
    PIDLIST_RELATIVE* lists = nullptr;
    UINT count = 0;
    HRESULT hr = ShellUtils::GetIDListArrayFromObject(items, &lists, &count);
    if (FAILED(hr)) return hr;
    // Only the count matters here, so the lists and then their array are freed before the
    // decision.
    for (UINT i = 0; i < count; ++i) ILFree(lists[i]);
    CoTaskMemFree(lists);
    // None or one passes on to the wrapped handler; two or more are refused before anything opens.
    return count < 2 ? handler_->Invoke(owner, items) : E_INVALIDARG;
  }
  STDMETHODIMP InvokeForPath(HWND owner, LPCWSTR path) override { return handler_->InvokeForPath(owner, path); }

 private:
  ATL::CComPtr<IShellUtilsFileAssocHandler> handler_;
};

// CreateInstance returns an object with a reference count of zero. The AddRef gives the maker a
// reference, so the object survives until hand_over.
template <class T>
HRESULT make(ATL::CComObject<T>** made) {
  *made = nullptr;
  HRESULT hr = ATL::CComObject<T>::CreateInstance(made);
  if (FAILED(hr) || !*made) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  (*made)->AddRef();
  return S_OK;
}

// Hands the new object out as the handler interface and lets go of the maker's reference.
template <class T>
HRESULT hand_over(ATL::CComObject<T>* made, HRESULT hr, IShellUtilsFileAssocHandler** handler) {
  // On success the count goes from 1 to 2 here and back to 1 below, leaving the caller's
  // reference. If Build or this query failed, the release drops the last one and destroys the
  // object.
  if (SUCCEEDED(hr)) hr = made->QueryInterface(IID_IShellUtilsFileAssocHandler, reinterpret_cast<void**>(handler));
  made->Release();
  return hr;
}

}  // namespace

namespace shellutils {

// The item lists are relative to one parent, so each shell item is built from that parent and its
// own list. The visitor's first failure ends the walk and becomes the result; the item passed to
// it is released after the visit unless the visitor adds a reference.
HRESULT for_each_item(IDataObject* data, bool need_items, const std::function<HRESULT(IShellItem*)>& visit) {
  if (!data) return E_INVALIDARG;
  PIDLIST_RELATIVE* lists = nullptr;
  UINT count = 0;
  HRESULT hr = ShellUtils::GetIDListArrayFromObject(data, &lists, &count);
  if (FAILED(hr)) return hr;
  PIDLIST_ABSOLUTE parent = nullptr;
  hr = ShellUtils::GetParentIDListFromObject(data, &parent);
  // An empty selection is an error only for callers that ask for items.
  if (SUCCEEDED(hr) && need_items && count == 0) hr = E_FAIL;
  for (UINT i = 0; SUCCEEDED(hr) && i < count; ++i) {
    ATL::CComPtr<IShellItem> item;
    hr = ShellUtils::CreateItemWithParent(parent, nullptr, lists[i], IID_IShellItem, reinterpret_cast<void**>(&item));
    if (SUCCEEDED(hr)) hr = visit(item);
  }
  // Reached after failures as well, so parent, lists and array are freed on every path from here
  // on.
  ILFree(parent);
  for (UINT i = 0; i < count; ++i) ILFree(lists[i]);
  CoTaskMemFree(lists);
  return hr;
}

// With owns_key true the key is taken over whatever the result, so the caller must not close it
// even after a failure.
HRESULT make_handler_from_key(HKEY key, bool owns_key, IShellUtilsFileAssocHandler** handler) {
  *handler = nullptr;
  ATL::CComObject<CFileAssocHandlerByKey>* made = nullptr;
  HRESULT hr = make(&made);
  if (FAILED(hr)) {
    // No object exists yet whose destructor could close the key, so it is closed here.
    if (owns_key && key) RegCloseKey(key);
    return hr;
  }
  // Build runs before hand_over is entered, and its result decides whether the object is handed
  // out or destroyed.
  return hand_over(made, made->Build(key, owns_key), handler);
}

HRESULT make_handler_from_shell(IAssocHandler* shell_handler, IShellUtilsFileAssocHandler** handler) {
  *handler = nullptr;
  ATL::CComObject<CFileAssocHandlerImpl>* made = nullptr;
  HRESULT hr = make(&made);
  if (FAILED(hr)) return hr;
  made->Initialize(shell_handler);
  return hand_over(made, S_OK, handler);
}

HRESULT make_choose_default_handler(IShellUtilsFileAssocHandler** handler) {
  *handler = nullptr;
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Unknown", 0, KEY_READ, &key);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  ATL::CComPtr<IShellUtilsFileAssocHandler> unknown;
  // Ownership of the key passes on here, which is why the failure return below doesn't close it.
  HRESULT hr = make_handler_from_key(key, true, &unknown);
  if (FAILED(hr)) return hr;
  ATL::CComObject<CFileAssocHandlerChooseDef>* made = nullptr;
  hr = make(&made);
  if (FAILED(hr)) return hr;
  // The new object takes its own reference, so the wrapped handler outlives the local pointer.
  made->Initialize(unknown);
  return hand_over(made, S_OK, handler);
}

}  // namespace shellutils
