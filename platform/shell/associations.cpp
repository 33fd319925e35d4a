// Association keys and strings read from HKEY_CLASSES_ROOT, the IQueryAssociations object, the
// recommended handlers of an extension and command templates.
#include "platform/shell/associations.h"

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/com/allocators.h"
#include "platform/com/namespace_name.h"
#include "platform/com/shell_link.h"
#include "platform/core/case_fold.h"
#include "platform/core/last_error.h"
#include "platform/core/memory.h"
#include "platform/shell/association_object.h"
#include "platform/shell/association_texts.h"
#include "platform/shell/shell_folder.h"
#include "platform/shell/shell_execute_ex.h"
#include "platform/ui/session/session.h"

namespace {

using win::shell::detail::association_object;

// Finds the registry class behind an extension, class identifier or program name and reads its
// commands, names and icons. class_path_of chooses a path under HKEY_CLASSES_ROOT, open_class
// opens it, string_of extracts one text and hand_out copies it under the size rules.
// AssocQueryStringW does this through a query_associations object, whose Init must succeed before
// GetString or GetKey and keeps the key open between them. SHAssocEnumHandlers wraps each listed
// program that has a command in an assoc_handler, whose invoker opens a data object's files
// through the same key.
constexpr HRESULT k_no_association = HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION);

bool read_text(HKEY key, const std::wstring& sub_key, LPCWSTR value, std::wstring& text) {
  // An empty sub_key becomes null, which reads the value from `key` itself.
  return win::read_value_text(key, sub_key.empty() ? nullptr : sub_key.c_str(), value, text);
}

bool has_subkey(HKEY key, const std::wstring& sub_key) {
  HKEY opened = nullptr;
  // A subkey that exists but cannot be opened for reading counts as absent.
  if (RegOpenKeyExW(key, sub_key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  RegCloseKey(opened);
  return true;
}

std::wstring file_name_of(const std::wstring& path) {
  std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The verb a key carries out by default: the first verb its "shell" value names that exists,
// else "open", else its first verb key.
bool default_verb(HKEY key, std::wstring& verb) {
  std::wstring listed;
  if (read_text(key, L"shell", nullptr, listed)) {
    std::size_t at = 0;
    while (at < listed.size()) {
      // The list may be split by blanks, commas or both. In "edit, open" the empty piece between
      // comma and blank is skipped, leaving "edit" and then "open".
      std::size_t end = listed.find_first_of(L" ,", at);
      if (end == std::wstring::npos) end = listed.size();
      std::wstring candidate = listed.substr(at, end - at);
      // A listed verb without a key is passed over, so an outdated list still leads to a verb that
      // exists.
      if (!candidate.empty() && has_subkey(key, L"shell\\" + candidate)) {
        verb = candidate;
        return true;
      }
      at = end + 1;
    }
  }
  if (has_subkey(key, L"shell\\open")) {
    verb = L"open";
    return true;
  }
  HKEY shell = nullptr;
  if (RegOpenKeyExW(key, L"shell", 0, KEY_READ, &shell) != ERROR_SUCCESS) return false;
  // Registry key names have at most 255 characters, so the buffer holds any of them with its
  // terminator.
  wchar_t name[256] = {};
  DWORD chars = 256;
  LSTATUS status = RegEnumKeyExW(shell, 0, name, &chars, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(shell);
  if (status != ERROR_SUCCESS) return false;
  verb.assign(name, chars);
  return true;
}

// A verb given in `extra` is used as it stands, and if it has no command the lookup fails instead
// of turning to the default verb. An empty command counts as none.
bool command_of(HKEY key, LPCWSTR extra, std::wstring& command) {
  std::wstring verb;
  if (extra && *extra) verb = extra;
  else if (!default_verb(key, verb)) return false;
  return read_text(key, L"shell\\" + verb + L"\\command", nullptr, command) && !command.empty();
}

// The program of a command line: its quoted first token, or the text up to the first blank.
std::wstring first_token(const std::wstring& command) {
  std::size_t start = command.find_first_not_of(L' ');
  if (start == std::wstring::npos) return std::wstring();
  // "C:\Program Files\Tunes\tunes.exe" in quotes, followed by "%1", gives the path without its
  // quotes. An open quote gives an empty text, which executable_of reports as a failure.
  if (command[start] == L'"') {
    std::size_t close = command.find(L'"', start + 1);
    if (close == std::wstring::npos) return std::wstring();
    return command.substr(start + 1, close - start - 1);
  }
  std::size_t end = command.find(L' ', start);
  return command.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
}

bool executable_of(HKEY key, LPCWSTR extra, std::wstring& executable) {
  std::wstring command;
  if (!command_of(key, extra, command)) return false;
  executable = first_token(command);
  return !executable.empty();
}

// Reads one string of a class, with `extra` as the verb where a command is involved. `text` is
// meaningful only on success, as a failed lookup may have written to it. A string kind not handled
// here gives E_INVALIDARG, which callers can tell from k_no_association for a missing value.
HRESULT string_of(ASSOCSTR str, HKEY key, LPCWSTR extra, std::wstring& text) {
  // Strings that are one value of the class key.
  auto value = [&](LPCWSTR sub_key, LPCWSTR name) {
    // A value that exists but is empty is treated as missing.
    return read_text(key, sub_key, name, text) && !text.empty() ? S_OK : k_no_association;
  };
  switch (str) {
    case ASSOCSTR_COMMAND:
      return command_of(key, extra, text) ? S_OK : k_no_association;
    case ASSOCSTR_EXECUTABLE:
      return executable_of(key, extra, text) ? S_OK : k_no_association;
    case ASSOCSTR_FRIENDLYDOCNAME:
      return value(L"", nullptr);
    case ASSOCSTR_FRIENDLYAPPNAME: {
      // Three sources are tried in turn: the class's own name for the program, the name under the
      // program's Applications key, and the bare file name. With the last, any class with a usable
      // command has an answer.
      if (read_text(key, L"", L"FriendlyAppName", text) && !text.empty()) return S_OK;
      std::wstring executable;
      if (!executable_of(key, extra, executable)) return k_no_association;
      if (read_text(HKEY_CLASSES_ROOT, L"Applications\\" + file_name_of(executable), L"FriendlyAppName", text) &&
          !text.empty())
        return S_OK;
      text = file_name_of(executable);
      return S_OK;
    }
    case ASSOCSTR_NOOPEN:
      return value(L"", L"NoOpen");
    case ASSOCSTR_INFOTIP:
      return value(L"", L"InfoTip");
    case ASSOCSTR_QUICKTIP:
      return value(L"", L"QuickTip");
    case ASSOCSTR_TILEINFO:
      return value(L"", L"TileInfo");
    case ASSOCSTR_DEFAULTICON:
      return value(L"DefaultIcon", nullptr);
    default:
      return E_INVALIDARG;
  }
}

// Copies a result to the caller. `chars` is read and written without a test, so it must not be
// null; it brings the buffer's size and leaves with the size needed, terminator included.
HRESULT hand_out(ASSOCF flags, const std::wstring& text, LPWSTR out, DWORD* chars) {
  const DWORD needed = static_cast<DWORD>(text.size() + 1);
  // A null buffer asks for the size: "Text Document" has 13 characters, so 14 is stored and
  // S_FALSE returned.
  if (!out) {
    *chars = needed;
    return S_FALSE;
  }
  if (*chars < needed) {
    // Unless forbidden, as much as fits is still copied: a buffer of 5 receives "Text" and a
    // terminator, while the size becomes 14 and the result is E_POINTER. Testing for zero keeps
    // *chars - 1 from wrapping around.
    if (!(flags & ASSOCF_NOTRUNCATE) && *chars > 0) {
      std::memcpy(out, text.data(), (*chars - 1) * sizeof(wchar_t));
      out[*chars - 1] = 0;
    }
    *chars = needed;
    return E_POINTER;
  }
  std::memcpy(out, text.c_str(), needed * sizeof(wchar_t));
  *chars = needed;
  return S_OK;
}

// Where the user's own choice of program for an extension is kept.
std::wstring user_choice_path(LPCWSTR extension) {
  return std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\") + extension +
         L"\\UserChoice";
}

// The program id the user chose for an extension, when its class exists.
bool user_choice(LPCWSTR extension, std::wstring& progid) {
  if (!read_text(HKEY_CURRENT_USER, user_choice_path(extension), L"ProgId", progid) || progid.empty()) return false;
  // A choice whose class is gone is ignored, so lookups go back to the extension's own default
  // value.
  return has_subkey(HKEY_CLASSES_ROOT, progid);
}

// The class key's path under HKEY_CLASSES_ROOT that an association names: an extension's program
// (the user's choice first), a class identifier's "CLSID" key, or the name itself.
HRESULT class_path_of(ASSOCF flags, LPCWSTR assoc, std::wstring& path) {
  // This flag is looked at before the first character, so even a name opening with '.' is taken as
  // a program. A full path is reduced to its file name: "C:\Windows\notepad.exe" gives
  // "Applications\notepad.exe".
  if (flags & ASSOCF_INIT_BYEXENAME) {
    path = L"Applications\\" + file_name_of(assoc);
    return S_OK;
  }
  if (assoc[0] == L'.') {
    // A refused choice may leave its text in `path`; the read below or the "Unknown" fallback
    // replaces it.
    if ((flags & ASSOCF_NOUSERSETTINGS) || !user_choice(assoc, path)) {
      if (!read_text(HKEY_CLASSES_ROOT, assoc, nullptr, path) || path.empty()) {
        if (flags & ASSOCF_INIT_IGNOREUNKNOWN) return k_no_association;
        path = L"Unknown";
      }
    }
  } else if (assoc[0] == L'{') {
    path = std::wstring(L"CLSID\\") + assoc;
  } else {
    path = assoc;
  }
  // Also catches "Unknown" when it was passed in by name or stored as the extension's program.
  if ((flags & ASSOCF_INIT_IGNOREUNKNOWN) && win::equal_ignoring_case(path, L"Unknown")) return k_no_association;
  return S_OK;
}

HRESULT open_class(const std::wstring& path, HKEY* key) {
  // Any reason for not opening the key, denied access included, becomes k_no_association.
  return win::open_classes_root_key(path.c_str(), KEY_READ, key) == ERROR_SUCCESS ? S_OK : k_no_association;
}

// What a type without a name of its own is called: its extension in capitals and " File".
std::wstring document_name_of_extension(const std::wstring& extension) {
  std::wstring name;
  // Dropping the first character needs a non-empty text, which GetString ensures by testing for
  // the dot. ".xyz" becomes "XYZ File"; letters outside a to z stay as they are.
  for (wchar_t c : extension.substr(1)) name += (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
  return name + L" File";
}

// An IQueryAssociations over one class key, held open from Init on.
class query_associations final : public association_object<IQueryAssociations> {
 public:
  ~query_associations() override {
    if (key_) RegCloseKey(key_);
  }

  STDMETHODIMP Init(ASSOCF flags, LPCWSTR assoc, HKEY progid, HWND) override {
    // Init may be called again. The old key and name are dropped first, so after a failed Init the
    // object counts as uninitialised and GetString returns E_UNEXPECTED.
    if (key_) RegCloseKey(key_);
    key_ = nullptr;
    assoc_.clear();
    if (assoc && *assoc) {
      HRESULT hr = AssocQueryKeyW(flags, ASSOCKEY_CLASS, assoc, nullptr, &key_);
      if (SUCCEEDED(hr)) {
        assoc_ = assoc;
        flags_ = flags;
      }
      return hr;
    }
    if (!progid) return E_INVALIDARG;
    // Opening with a null subkey gives this object a handle of its own, so the destructor's close
    // does not take away the caller's.
    LSTATUS status = RegOpenKeyExW(progid, nullptr, 0, KEY_READ, &key_);
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
  }
  STDMETHODIMP GetString(ASSOCF flags, ASSOCSTR str, LPCWSTR extra, LPWSTR out, DWORD* chars) override {
    if (!key_) return E_UNEXPECTED;
    if (!chars) return E_INVALIDARG;
    std::wstring text;
    HRESULT hr = string_of(str, key_, extra, text);
    // Only the document name has this fallback, and only for an object set up with an extension.
    // Other missing strings keep k_no_association.
    if (hr == k_no_association && str == ASSOCSTR_FRIENDLYDOCNAME && !assoc_.empty() && assoc_[0] == L'.') {
      text = document_name_of_extension(assoc_);
      hr = S_OK;
    }
    return SUCCEEDED(hr) ? hand_out(flags, text, out, chars) : hr;
  }
  STDMETHODIMP GetKey(ASSOCF, ASSOCKEY key, LPCWSTR extra, HKEY* out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!key_) return E_UNEXPECTED;
    // The association is looked up anew, with the flags given to Init and not those of this call.
    // The key belongs to the caller, separate from key_.
    if (!assoc_.empty()) return AssocQueryKeyW(flags_, key, assoc_.c_str(), extra, out);
    // An object set up from a key has no name to look up, so the class key is all it can give.
    if (key != ASSOCKEY_CLASS) return k_no_association;
    LSTATUS status = RegOpenKeyExW(key_, nullptr, 0, KEY_READ, out);
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
  }
  STDMETHODIMP GetData(ASSOCF, ASSOCDATA, LPCWSTR, void*, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP GetEnum(ASSOCF, ASSOCENUM, LPCWSTR, REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }

 private:
  HKEY key_ = nullptr;
  std::wstring assoc_;
  ASSOCF flags_ = 0;
};

// The file-system paths of a data object's "Shell IDList Array", read within its block.
HRESULT paths_of(IDataObject* data, std::vector<std::wstring>& paths) {
  FORMATETC format{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_SHELLIDLIST)), nullptr, DVASPECT_CONTENT,
                   -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  HRESULT hr = data->GetData(&format, &medium);
  if (FAILED(hr)) return hr;
  // The bound for each offset below, since offsets and item sizes come from the data object.
  const SIZE_T size = GlobalSize(medium.hGlobal);
  const auto* block = static_cast<const BYTE*>(GlobalLock(medium.hGlobal));
  hr = block ? S_OK : E_INVALIDARG;
  // A list is taken only when its terminating zero lies inside the block.
  auto list_at = [&](UINT offset) -> PCUIDLIST_RELATIVE {
    if (offset > size) return nullptr;
    SIZE_T at = offset;
    // Steps from item to item by their sizes. A list at offset 28 whose one item takes 20 bytes
    // needs its zero at 48, and the returned pointer is still 28. The size is copied out because
    // an offset need not be aligned.
    while (at + 2 <= size) {
      USHORT cb = 0;
      std::memcpy(&cb, block + at, 2);
      if (cb == 0) return reinterpret_cast<PCUIDLIST_RELATIVE>(block + offset);
      // A size below 2 would not even cover its own field.
      if (cb < 2) return nullptr;
      at += cb;
    }
    return nullptr;
  };
  UINT count = 0;
  if (SUCCEEDED(hr) && size >= sizeof(UINT)) std::memcpy(&count, block, sizeof(UINT));
  else hr = E_INVALIDARG;
  // The block opens with the count, then one offset for the folder and one for each item. Two
  // items thus need (2 + 2) * 4 = 16 bytes before any list.
  if (SUCCEEDED(hr) && (static_cast<SIZE_T>(count) + 2) * sizeof(UINT) > size) hr = E_INVALIDARG;
  PCUIDLIST_RELATIVE folder = nullptr;
  if (SUCCEEDED(hr)) {
    UINT offset = 0;
    std::memcpy(&offset, block + sizeof(UINT), sizeof(UINT));
    folder = list_at(offset);
    if (!folder) hr = E_INVALIDARG;
  }
  for (UINT i = 0; SUCCEEDED(hr) && i < count; ++i) {
    UINT offset = 0;
    // Index 0 is the count and 1 the folder, so item 0 has its offset at byte 8.
    std::memcpy(&offset, block + (i + 2) * sizeof(UINT), sizeof(UINT));
    PCUIDLIST_RELATIVE item = list_at(offset);
    if (!item) {
      hr = E_INVALIDARG;
      break;
    }
    // The items are relative to the folder, so each is joined to it before a path can be asked
    // for.
    PIDLIST_ABSOLUTE whole = ILCombine(reinterpret_cast<PCIDLIST_ABSOLUTE>(folder), item);
    wchar_t path[MAX_PATH * 4] = {};
    if (!whole || !SHGetPathFromIDListW(whole, path)) hr = E_FAIL;
    else paths.emplace_back(path);
    ILFree(whole);
  }
  // The folder and item pointers lead into the block, so unlocking waits until the last item is
  // converted. The paths are copies and outlast it.
  if (block) GlobalUnlock(medium.hGlobal);
  ReleaseStgMedium(&medium);
  return hr;
}

class assoc_handler;

// Opens each file-system item of the data object through the handler's class key.
class assoc_invoker final : public association_object<IAssocHandlerInvoker> {
 public:
  // The key is borrowed: it stays open because owner_ holds the handler whose destructor closes
  // it.
  assoc_invoker(HKEY key, IUnknown* owner, IDataObject* data) : key_(key), owner_(owner), data_(data) {}
  STDMETHODIMP SupportsSelection() override { return S_OK; }
  STDMETHODIMP Invoke() override {
    std::vector<std::wstring> paths;
    // The data object is read completely before anything is opened, so a malformed one opens
    // nothing.
    HRESULT hr = paths_of(data_, paths);
    for (const auto& path : paths) {
      // The first failure ends the loop, but files opened before it stay open.
      if (FAILED(hr)) break;
      SHELLEXECUTEINFOW info{};
      info.cbSize = sizeof(info);
      // Makes ShellExecuteExW use hkeyClass instead of the class the file's extension leads to, so
      // the file goes to this handler's program. No verb is set, which leaves the choice to the
      // class's default.
      info.fMask = SEE_MASK_CLASSKEY;
      info.lpFile = path.c_str();
      info.nShow = SW_SHOWNORMAL;
      info.hkeyClass = key_;
      if (!ShellExecuteExW(&info)) hr = HRESULT_FROM_WIN32(GetLastError());
    }
    return hr;
  }

 private:
  HKEY key_;
  ATL::CComPtr<IUnknown> owner_;  // keeps the key open
  ATL::CComPtr<IDataObject> data_;
};

// The copy is allocated by SHStrDupW, and the receiver frees it with CoTaskMemFree.
HRESULT dup(const std::wstring& text, LPWSTR* out) { return SHStrDupW(text.c_str(), out); }

// One program that can open a type: its class key (owned) and its path under HKEY_CLASSES_ROOT.
class assoc_handler final : public association_object<IAssocHandler, IObjectWithProgID> {
 public:
  // From here on the handler owns the key, and whoever created it must not close it.
  assoc_handler(HKEY key, std::wstring progid) : key_(key), progid_(std::move(progid)) {}
  ~assoc_handler() override { RegCloseKey(key_); }


  // The name is the program's path as its command gives it, not a display name.
  STDMETHODIMP GetName(LPWSTR* out) override { return text(ASSOCSTR_EXECUTABLE, out); }
  STDMETHODIMP GetUIName(LPWSTR* out) override { return text(ASSOCSTR_FRIENDLYAPPNAME, out); }
  STDMETHODIMP GetIconLocation(LPWSTR* path, int* index) override {
    if (!path || !index) return E_POINTER;
    *path = nullptr;
    std::wstring location;
    if (FAILED(string_of(ASSOCSTR_DEFAULTICON, key_, nullptr, location))) {
      HRESULT hr = string_of(ASSOCSTR_EXECUTABLE, key_, nullptr, location);
      if (FAILED(hr)) return hr;
      // Without an icon of its own the class shows the program's first one. The added index also
      // protects a path containing a comma, as the split happens at the last comma:
      // "C:\a,b\x.exe,0" keeps "C:\a,b\x.exe".
      location += L",0";
    }
    *index = PathParseIconLocationW(location.data());
    // The split shortened the characters in place but not the string's size, so the copy starts
    // from c_str() and ends at the new terminator.
    return dup(location.c_str(), path);
  }
  STDMETHODIMP IsRecommended() override { return S_OK; }
  STDMETHODIMP MakeDefault(LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(IDataObject* data) override {
    ATL::CComPtr<IAssocHandlerInvoker> invoker;
    HRESULT hr = CreateInvoker(data, &invoker);
    return SUCCEEDED(hr) ? invoker->Invoke() : hr;
  }
  STDMETHODIMP CreateInvoker(IDataObject* data, IAssocHandlerInvoker** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!data) return E_INVALIDARG;
    // The invoker starts with one reference, which goes to the caller. Passing `this` as owner
    // keeps the handler and its key alive as long as the invoker.
    auto* invoker = new (std::nothrow) assoc_invoker(key_, static_cast<IAssocHandler*>(this), data);
    if (!invoker) return E_OUTOFMEMORY;
    *out = invoker;
    return S_OK;
  }

  STDMETHODIMP SetProgID(LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP GetProgID(LPWSTR* out) override {
    if (!out) return E_POINTER;
    // For a program from OpenWithList this is a path such as "Applications\OpenWith.exe".
    return dup(progid_, out);
  }

 private:
  HRESULT text(ASSOCSTR str, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::wstring value;
    HRESULT hr = string_of(str, key_, nullptr, value);
    return SUCCEEDED(hr) ? dup(value, out) : hr;
  }

  HKEY key_;
  std::wstring progid_;
};

class handler_list final : public association_object<IEnumAssocHandlers> {
 public:
  explicit handler_list(std::vector<ATL::CComPtr<IAssocHandler>> handlers) : handlers_(std::move(handlers)) {}
  // Hands out handlers from where the last call stopped, each with a reference the caller must
  // release. With three handlers, asking for two gives two and S_OK, and asking again gives one
  // and S_FALSE. There is no way back to the start.
  STDMETHODIMP Next(ULONG wanted, IAssocHandler** out, ULONG* fetched) override {
    if (!out) return E_POINTER;
    ULONG given = 0;
    while (given < wanted && next_ < handlers_.size()) handlers_[next_++].CopyTo(&out[given++]);
    if (fetched) *fetched = given;
    return given == wanted ? S_OK : S_FALSE;
  }

 private:
  std::vector<ATL::CComPtr<IAssocHandler>> handlers_;
  std::size_t next_ = 0;
};

// The program keys an extension lists, each once, in the order they count.
std::vector<std::wstring> program_paths(LPCWSTR extension) {
  std::vector<std::wstring> paths;
  auto add = [&](const std::wstring& path) {
    if (path.empty()) return;
    for (const auto& known : paths)
      if (win::equal_ignoring_case(known, path)) return;
    paths.push_back(path);
  };
  std::wstring progid;
  if (user_choice(extension, progid)) add(progid);
  if (read_text(HKEY_CLASSES_ROOT, extension, nullptr, progid)) add(progid);
  // The names a subkey lists, as values or as subkeys; names that do not fit 255 characters are
  // passed over.
  auto add_listed = [&](const wchar_t* list_name, bool values, const std::wstring& prefix) {
    HKEY list = nullptr;
    if (win::open_classes_root_key((std::wstring(extension) + L"\\" + list_name).c_str(), KEY_READ, &list) !=
        ERROR_SUCCESS)
      return;
    for (DWORD i = 0;; ++i) {
      wchar_t name[256] = {};
      // Set anew in each round, because the call replaces it with the length of the name it found.
      DWORD chars = 256;
      LSTATUS status = values ? RegEnumValueW(list, i, name, &chars, nullptr, nullptr, nullptr, nullptr)
                              : RegEnumKeyExW(list, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
      if (status == ERROR_SUCCESS) add(prefix + std::wstring(name, chars));
      else if (status != ERROR_MORE_DATA) break;
    }
    RegCloseKey(list);
  };
  // Program ids are listed as value names and used as class paths directly. OpenWithList holds
  // program file names as subkeys, which become class paths only under "Applications\".
  add_listed(L"OpenWithProgids", true, L"");
  add_listed(L"OpenWithList", false, L"Applications\\");
  return paths;
}

// Splits at the end of the first token; false for an empty text or an open quote.
bool split_template(const std::wstring& text, std::wstring& program, std::wstring& parameters) {
  std::size_t start = text.find_first_not_of(L' ');
  if (start == std::wstring::npos) return false;
  std::size_t end = 0;
  if (text[start] == L'"') {
    std::size_t close = text.find(L'"', start + 1);
    // An empty pair of quotes names no program and is refused as well.
    if (close == std::wstring::npos || close == start + 1) return false;
    program = text.substr(start + 1, close - start - 1);
    end = close + 1;
  } else {
    end = text.find(L' ', start);
    if (end == std::wstring::npos) end = text.size();
    program = text.substr(start, end - start);
  }
  // Blanks between program and parameters are dropped, but the parameters keep their quotes:
  // notepad.exe "%1" splits into notepad.exe and "%1" with its quotes.
  std::size_t rest = text.find_first_not_of(L' ', end);
  parameters = rest == std::wstring::npos ? std::wstring() : text.substr(rest);
  return true;
}

}  // namespace

// Resolves an association to one of four keys. On success the caller must close the key; on
// failure *phkeyOut is null. Except for the class key itself, the class opened here is only a
// step, and each path either hands it out or closes it.
HRESULT AssocQueryKeyW(ASSOCF flags, ASSOCKEY key, LPCWSTR pszAssoc, LPCWSTR pszExtra, HKEY* phkeyOut) {
  if (!phkeyOut) return E_INVALIDARG;
  *phkeyOut = nullptr;
  if (!pszAssoc || !*pszAssoc) return E_INVALIDARG;
  if (key != ASSOCKEY_CLASS && key != ASSOCKEY_SHELLEXECCLASS && key != ASSOCKEY_APP && key != ASSOCKEY_BASECLASS)
    return E_INVALIDARG;
  std::wstring path;
  HRESULT hr = class_path_of(flags, pszAssoc, path);
  HKEY opened = nullptr;
  if (SUCCEEDED(hr)) hr = open_class(path, &opened);
  if (FAILED(hr)) return hr;
  if (key == ASSOCKEY_CLASS) {
    *phkeyOut = opened;
    return S_OK;
  }
  if (key == ASSOCKEY_SHELLEXECCLASS) {
    if (!has_subkey(opened, L"shell")) {
      RegCloseKey(opened);
      return k_no_association;
    }
    *phkeyOut = opened;
    return S_OK;
  }
  if (key == ASSOCKEY_BASECLASS) {
    std::wstring base, perceived;
    // A BaseClass value comes first. Otherwise an extension takes the key of its perceived type,
    // or "*" when there is none, and Directory takes Folder. Other classes have no base and give
    // k_no_association.
    if (read_text(opened, L"", L"BaseClass", base) && !base.empty()) {
    } else if (pszAssoc[0] == L'.' && !(flags & ASSOCF_INIT_BYEXENAME)) {
      base = L"*";
      // The perceived type is read from the extension's own key, not from the program class in
      // `opened`.
      if (read_text(HKEY_CLASSES_ROOT, pszAssoc, L"PerceivedType", perceived) && !perceived.empty() &&
          has_subkey(HKEY_CLASSES_ROOT, L"SystemFileAssociations\\" + perceived))
        base = L"SystemFileAssociations\\" + perceived;
    } else if (win::equal_ignoring_case(path, L"Directory")) {
      base = L"Folder";
    }
    RegCloseKey(opened);
    return base.empty() ? k_no_association : open_class(base, phkeyOut);
  }
  std::wstring executable;
  bool found = executable_of(opened, pszExtra, executable);
  RegCloseKey(opened);
  if (!found) return k_no_association;
  // The program comes from the command of the verb in pszExtra, or of the default verb. Its file
  // name must have an Applications key for the call to succeed.
  return open_class(L"Applications\\" + file_name_of(executable), phkeyOut);
}

HRESULT AssocQueryStringByKeyW(ASSOCF flags, ASSOCSTR str, HKEY hkAssoc, LPCWSTR pszExtra, LPWSTR pszOut,
                               DWORD* pcchOut) {
  if (!hkAssoc || !pcchOut) return E_INVALIDARG;
  std::wstring text;
  HRESULT hr = string_of(str, hkAssoc, pszExtra, text);
  if (FAILED(hr)) return hr;
  return hand_out(flags, text, pszOut, pcchOut);
}

HRESULT AssocQueryStringW(ASSOCF flags, ASSOCSTR str, LPCWSTR pszAssoc, LPCWSTR pszExtra, LPWSTR pszOut,
                          DWORD* pcchOut) {
  if (!pcchOut) return E_INVALIDARG;
  ATL::CComPtr<IQueryAssociations> query;
  HRESULT hr = AssocCreate(CLSID_QueryAssociations, IID_IQueryAssociations, reinterpret_cast<void**>(&query));
  // ASSOCF_NOTRUNCATE concerns copying the text, so it is kept from the class lookup and given to
  // GetString.
  if (SUCCEEDED(hr)) hr = query->Init(flags & ~ASSOCF_NOTRUNCATE, pszAssoc, nullptr, nullptr);
  return SUCCEEDED(hr) ? query->GetString(flags, str, pszExtra, pszOut, pcchOut) : hr;
}

HRESULT AssocCreate(CLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (clsid != CLSID_QueryAssociations) return CLASS_E_CLASSNOTAVAILABLE;
  auto* object = new (std::nothrow) query_associations();
  if (!object) return E_OUTOFMEMORY;
  HRESULT hr = object->QueryInterface(riid, ppv);
  // The object starts with one reference and QueryInterface adds the caller's. Dropping the first
  // leaves the caller as sole owner, or deletes the object when riid is not supported.
  object->Release();
  return hr;
}

HRESULT SHAssocEnumHandlers(LPCWSTR pszExtra, ASSOC_FILTER, IEnumAssocHandlers** ppEnumHandler) {
  if (!ppEnumHandler) return E_POINTER;
  *ppEnumHandler = nullptr;
  if (!pszExtra || !*pszExtra) return E_INVALIDARG;
  std::vector<ATL::CComPtr<IAssocHandler>> handlers;
  for (const auto& path : program_paths(pszExtra)) {
    HKEY key = nullptr;
    // A listed program whose class is missing is left out, as is one without a command below;
    // neither makes the enumeration fail.
    if (FAILED(open_class(path, &key))) continue;
    std::wstring command;
    if (!command_of(key, nullptr, command)) {
      RegCloseKey(key);
      continue;
    }
    auto* handler = new (std::nothrow) assoc_handler(key, path);
    if (!handler) {
      // No handler was made to take over the key, so it is closed here.
      RegCloseKey(key);
      return E_OUTOFMEMORY;
    }
    handlers.emplace_back();
    // Attach takes over the reference the handler was created with. An assignment would add a
    // second one, and the handler and its key would never be released.
    handlers.back().Attach(handler);
  }
  auto* list = new (std::nothrow) handler_list(std::move(handlers));
  if (!list) return E_OUTOFMEMORY;
  *ppEnumHandler = list;
  return S_OK;
}

HRESULT SHEvaluateSystemCommandTemplate(LPCWSTR pszCmdTemplate, LPWSTR* ppszApplication, LPWSTR* ppszCommandLine,
                                        LPWSTR* ppszParameters) {
  if (ppszApplication) *ppszApplication = nullptr;
  if (ppszCommandLine) *ppszCommandLine = nullptr;
  if (ppszParameters) *ppszParameters = nullptr;
  if (!pszCmdTemplate) return E_INVALIDARG;
  std::wstring program, parameters;
  if (!split_template(pszCmdTemplate, program, parameters)) return E_INVALIDARG;
  // The program is put in quotes even if the template had none, so a path with blanks stays one
  // token: notepad.exe "%1" becomes "notepad.exe" "%1".
  std::wstring command_line = L"\"" + program + L"\"";
  if (!parameters.empty()) command_line += L" " + parameters;
  // Copies are collected here first and stored only when all have succeeded, so a failure leaves
  // the caller with nulls and nothing to free.
  LPWSTR application = nullptr, line = nullptr, rest = nullptr;
  HRESULT hr = S_OK;
  if (ppszApplication) hr = dup(program, &application);
  if (SUCCEEDED(hr) && ppszCommandLine) hr = dup(command_line, &line);
  if (SUCCEEDED(hr) && ppszParameters) hr = dup(parameters, &rest);
  if (FAILED(hr)) {
    // CoTaskMemFree accepts null, so copies that were not requested or not reached need no test.
    CoTaskMemFree(application);
    CoTaskMemFree(line);
    CoTaskMemFree(rest);
    return hr;
  }
  if (ppszApplication) *ppszApplication = application;
  if (ppszCommandLine) *ppszCommandLine = line;
  if (ppszParameters) *ppszParameters = rest;
  return S_OK;
}
