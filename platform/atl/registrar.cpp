// The registrar's script runner and the registry keys of type libraries.
#include "platform/atl/registrar.h"

#include <algorithm>
#include <cwctype>
#include <memory>
#include <optional>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/com/guid_text.h"
#include "platform/core/case_fold.h"
#include "platform/core/errors.h"
#include "platform/kernel/library.h"

namespace ATL {

namespace {

// Runs registration scripts against the Windows registry and registers or removes type libraries.
// In run, a script is cut into tokens, the parser turns these into root blocks that each hold a
// tree of nodes, and register_nodes or unregister_nodes walks the tree with the registry calls.
// Parsing ends before the first registry call, so a script with a broken structure changes
// nothing. Replacements held by CRegObject are applied to single tokens after the cutting. HKCR
// roots and type libraries both follow the per-user setting, which must therefore be the same when
// registering and unregistering.
struct token {
  std::wstring text;
  // Keeps quoted text apart from punctuation and keywords: '{' or 'Delete' in quotes is a name,
  // while the bare form steers the parser.
  bool quoted = false;
};

// A parsed key or value of a script.
struct node {
  // A value node uses name, type and data and has no children. A key node may carry a type and
  // data too, which then become the key's default value.
  enum kind_t { key, value } kind = key;
  // Set on keys only; the flag decides what is deleted when registering and what is left alone
  // when unregistering.
  enum flag_t { none, no_remove, force_remove, remove } flag = none;
  std::wstring name;
  std::optional<wchar_t> type;  // 's', 'd' or 'b' when a value is given
  std::wstring data;
  std::vector<node> children;
};

struct root_block {
  // A predefined key, so it is borrowed and not closed; only the key opened below it for a prefix
  // is.
  HKEY root;
  std::wstring prefix;  // below the root, "" or "Software\Classes"
  std::vector<node> children;
};

constexpr HRESULT k_syntax_error = static_cast<HRESULT>(0x80020009);  // DISP_E_EXCEPTION, as the registrar reports it

// Matches the 38 characters of a braced GUID: the brace at 0, hyphens at 9, 14, 19 and 24, hex
// digits between them and the closing brace at 37. The caller passes a position inside the script,
// so the subtraction cannot wrap around.
bool is_guid_at(const std::wstring& script, std::size_t at) {
  if (script.size() - at < 38 || script[at + 37] != L'}') return false;
  for (std::size_t i = 1; i < 37; ++i) {
    const wchar_t c = script[at + i];
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (c != L'-') return false;
    } else if (!std::iswxdigit(static_cast<wint_t>(c))) {
      return false;
    }
  }
  return true;
}

HRESULT tokenize(const std::wstring& script, std::vector<token>& out) {
  std::size_t i = 0;
  while (i < script.size()) {
    wchar_t c = script[i];
    if (std::iswspace(static_cast<wint_t>(c))) {
      // The GUID test has to come before the single-brace test below, or the opening brace of a
      // class key would be taken as the start of a block.
      ++i;
    } else if (c == L'{' && is_guid_at(script, i)) {
      // Class and interface keys are written bare, braces included.
      out.push_back({script.substr(i, 38), false});
      i += 38;
    } else if (c == L'{' || c == L'}' || c == L'=') {
      out.push_back({std::wstring(1, c), false});
      ++i;
    } else if (c == L'\'') {
      std::wstring text;
      ++i;
      for (;;) {
        // The script ended inside a quoted text.
        if (i >= script.size()) return k_syntax_error;
        if (script[i] == L'\'') {
          // A doubled quote stands for one quote and does not end the text: 'it''s' gives it's.
          if (i + 1 < script.size() && script[i + 1] == L'\'') {
            text += L'\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        text += script[i++];
      }
      out.push_back({text, true});
    } else {
      std::wstring text;
      // The first character has already failed every test above, so at least one is consumed and
      // the outer loop always advances.
      while (i < script.size() && !std::iswspace(static_cast<wint_t>(script[i])) && script[i] != L'{' &&
             script[i] != L'}' && script[i] != L'=' && script[i] != L'\'')
        text += script[i++];
      out.push_back({text, false});
    }
  }
  return S_OK;
}

// Expands %name% and turns %% into a single percent sign; an unknown name or an unpaired percent
// sign is a syntax error. With X set to 1, a%%b%X% becomes a%b1. Inserted text is not scanned
// again. out is cleared first, so it must not be the same string as text.
HRESULT replace(const std::wstring& text, const std::map<std::wstring, std::wstring>& replacements, std::wstring& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'%') {
      out += text[i];
      continue;
    }
    const std::size_t end = text.find(L'%', i + 1);
    if (end == std::wstring::npos) return k_syntax_error;
    const std::wstring name = text.substr(i + 1, end - i - 1);
    if (name.empty()) {
      out += L'%';
    } else {
      // A linear search, because the map itself compares names by exact case.
      auto found = std::find_if(replacements.begin(), replacements.end(),
                                [&](const auto& r) { return win::equal_ignoring_case(r.first, name); });
      if (found == replacements.end()) return k_syntax_error;
      out += found->second;
    }
    // Moves to the closing percent sign; the loop's own increment then steps past it.
    i = end;
  }
  return S_OK;
}

// Recursive descent over the token list, with pos_ as the only cursor. The replacement map is held
// by reference and must outlive the parser.
class parser {
 public:
  parser(std::vector<token> tokens, const std::map<std::wstring, std::wstring>& replacements)
      : tokens_(std::move(tokens)), replacements_(replacements) {}

  // An empty script yields no roots and succeeds. Every root must be followed by a block in
  // braces.
  HRESULT parse(std::vector<root_block>& roots) {
    while (pos_ < tokens_.size()) {
      root_block root;
      // A root may be a replacement too, so one script serves the machine and the user.
      std::wstring root_name;
      if (HRESULT hr = replace(tokens_[pos_++].text, replacements_, root_name); FAILED(hr)) return hr;
      if (!root_of(root_name, root)) return k_syntax_error;
      if (!expect(L"{")) return k_syntax_error;
      if (HRESULT hr = parse_block(root.children); FAILED(hr)) return hr;
      roots.push_back(std::move(root));
    }
    return S_OK;
  }

 private:
  static bool root_of(const std::wstring& name, root_block& root) {
    const std::wstring upper = win::upcase(name);
    if (upper == L"HKCR" || upper == L"HKEY_CLASSES_ROOT") {
      // Fills in the prefix as well, so HKCR entries land below Software\Classes of the machine or
      // the user. The other roots leave the prefix empty.
      root.root = classes_root_for_writing(root.prefix);
      return true;
    }
    if (upper == L"HKLM" || upper == L"HKEY_LOCAL_MACHINE") {
      root.root = HKEY_LOCAL_MACHINE;
      return true;
    }
    if (upper == L"HKCU" || upper == L"HKEY_CURRENT_USER") {
      root.root = HKEY_CURRENT_USER;
      return true;
    }
    return false;
  }

  // Compares exactly and ignores quoted tokens, so punctuation inside quotes never opens or closes
  // a block.
  bool at(const wchar_t* text) const { return pos_ < tokens_.size() && !tokens_[pos_].quoted && tokens_[pos_].text == text; }
  bool expect(const wchar_t* text) {
    if (!at(text)) return false;
    ++pos_;
    return true;
  }
  bool at_word(const wchar_t* word) const {
    return pos_ < tokens_.size() && !tokens_[pos_].quoted && win::equal_ignoring_case(tokens_[pos_].text, word);
  }

  // Takes a quoted or bare token but refuses bare punctuation. Replacement happens here, after
  // tokenizing, so braces or quotes in a replacement's text cannot alter the script's structure.
  HRESULT name_token(std::wstring& out) {
    if (pos_ >= tokens_.size()) return k_syntax_error;
    const token& t = tokens_[pos_++];
    if (!t.quoted && (t.text == L"{" || t.text == L"}" || t.text == L"=")) return k_syntax_error;
    return replace(t.text, replacements_, out);
  }

  // Reads what follows the equals sign: a bare type letter in either case, then the data. The
  // letter is stored in lower case, which set_value relies on.
  HRESULT value_part(node& n) {
    if (pos_ >= tokens_.size() || tokens_[pos_].quoted) return k_syntax_error;
    const std::wstring type = win::upcase(tokens_[pos_++].text);
    if (type != L"S" && type != L"D" && type != L"B") return k_syntax_error;
    n.type = static_cast<wchar_t>(std::towlower(type[0]));
    return name_token(n.data);
  }

  // Reads entries up to and including the closing brace; the opening one has been consumed by the
  // caller. Running out of tokens first is a syntax error.
  HRESULT parse_block(std::vector<node>& children) {
    for (;;) {
      if (pos_ >= tokens_.size()) return k_syntax_error;
      if (expect(L"}")) return S_OK;
      node n;
      if (at_word(L"val")) {
        ++pos_;
        n.kind = node::value;
        if (HRESULT hr = name_token(n.name); FAILED(hr)) return hr;
        if (!expect(L"=")) return k_syntax_error;
        if (HRESULT hr = value_part(n); FAILED(hr)) return hr;
        children.push_back(std::move(n));
        continue;
      }
      // A flag word is recognized only when bare, so a key that really has such a name must be
      // quoted in the script.
      if (at_word(L"NoRemove")) {
        n.flag = node::no_remove;
        ++pos_;
      } else if (at_word(L"ForceRemove")) {
        n.flag = node::force_remove;
        ++pos_;
      } else if (at_word(L"Delete")) {
        n.flag = node::remove;
        ++pos_;
      }
      if (HRESULT hr = name_token(n.name); FAILED(hr)) return hr;
      // Checked after replacement, so inserted text is covered too. A backslash would reach past
      // the direct child, and an empty name would make the create call open the parent itself.
      if (n.name.empty() || n.name.find(L'\\') != std::wstring::npos) return k_syntax_error;
      // The default value, if given, comes before the sub-keys, and both are optional: Name = s
      // 'text' { ... }.
      if (expect(L"=")) {
        if (HRESULT hr = value_part(n); FAILED(hr)) return hr;
      }
      if (expect(L"{")) {
        if (HRESULT hr = parse_block(n.children); FAILED(hr)) return hr;
      }
      children.push_back(std::move(n));
    }
  }

  std::vector<token> tokens_;
  const std::map<std::wstring, std::wstring>& replacements_;
  std::size_t pos_ = 0;
};

struct key_holder {
  HKEY key = nullptr;
  ~key_holder() {
    if (key) RegCloseKey(key);
  }
};

// Needs n.type to be set: value_part does so for value nodes, and register_nodes tests it for
// keys. An empty name is passed as null and writes the key's default value. Malformed numbers and
// bytes are found only here, when earlier entries may already be written.
HRESULT set_value(HKEY key, const std::wstring& name, const node& n) {
  LSTATUS status = ERROR_SUCCESS;
  if (*n.type == L's') {
    // The size is in bytes and includes the terminator: "ab" is stored as (2 + 1) * 2 = 6 bytes.
    status = RegSetValueExW(key, name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(n.data.c_str()),
                            static_cast<DWORD>((n.data.size() + 1) * sizeof(wchar_t)));
  } else if (*n.type == L'd') {
    wchar_t* end = nullptr;
    // Base 0 lets the prefix choose the base: 16 and 0x10 give the same number, and 010 gives 8.
    const unsigned long long number = std::wcstoull(n.data.c_str(), &end, 0);
    // Empty data needs its own test, since the conversion then stops on the terminator just as it
    // does after a good number.
    if (n.data.empty() || *end) return k_syntax_error;
    const DWORD value = static_cast<DWORD>(number);
    status = RegSetValueExW(key, name.empty() ? nullptr : name.c_str(), 0, REG_DWORD,
                            reinterpret_cast<const BYTE*>(&value), sizeof(value));
  } else {
    // Two hex digits make one byte, so "0aff" gives 0A FF and an odd count is refused.
    if (n.data.size() % 2) return k_syntax_error;
    std::vector<BYTE> bytes;
    for (std::size_t i = 0; i < n.data.size(); i += 2) {
      wchar_t* end = nullptr;
      const std::wstring pair = n.data.substr(i, 2);
      const unsigned long byte = std::wcstoul(pair.c_str(), &end, 16);
      if (*end) return k_syntax_error;
      bytes.push_back(static_cast<BYTE>(byte));
    }
    status = RegSetValueExW(key, name.empty() ? nullptr : name.c_str(), 0, REG_BINARY, bytes.data(),
                            static_cast<DWORD>(bytes.size()));
  }
  return HRESULT_FROM_WIN32(status);
}

// Works through the entries in script order and stops at the first failure, leaving earlier
// changes in place.
HRESULT register_nodes(HKEY parent, const std::vector<node>& children) {
  for (const node& n : children) {
    if (n.kind == node::value) {
      if (HRESULT hr = set_value(parent, n.name, n); FAILED(hr)) return hr;
      continue;
    }
    // ForceRemove clears the old tree so that no stale values survive, then goes on to create the
    // key anew. Delete stops after the removal, and its children are ignored. A key that is not
    // there counts as removed.
    if (n.flag == node::force_remove || n.flag == node::remove) {
      const LSTATUS status = RegDeleteTreeW(parent, n.name.c_str());
      if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(status);
      if (n.flag == node::remove) continue;
    }
    key_holder key;
    LSTATUS status = RegCreateKeyExW(parent, n.name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key.key, nullptr);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    if (n.type)
      if (HRESULT hr = set_value(key.key, std::wstring(), n); FAILED(hr)) return hr;
    if (HRESULT hr = register_nodes(key.key, n.children); FAILED(hr)) return hr;
  }
  return S_OK;
}

// Undoes register_nodes, treating entries that are already gone as done. With NoRemove CLSID {
// ForceRemove {guid} }, the GUID key goes with everything below it and CLSID stays.
HRESULT unregister_nodes(HKEY parent, const std::vector<node>& children) {
  for (const node& n : children) {
    if (n.kind == node::value) {
      const LSTATUS status = RegDeleteValueW(parent, n.name.c_str());
      if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(status);
      continue;
    }
    // Registering only deleted this key, so there is nothing to take back.
    if (n.flag == node::remove) continue;
    if (n.flag == node::force_remove) {
      const LSTATUS status = RegDeleteTreeW(parent, n.name.c_str());
      if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(status);
      continue;
    }
    // NoRemove keys stay; an unmarked key goes once the script's own sub-keys are gone and no
    // other program's key is left below it, whatever values it still holds.
    bool has_sub_keys = false;
    {
      key_holder key;
      const LSTATUS status = RegOpenKeyExW(parent, n.name.c_str(), 0, KEY_ALL_ACCESS, &key.key);
      if (status == ERROR_FILE_NOT_FOUND) continue;
      if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
      if (HRESULT hr = unregister_nodes(key.key, n.children); FAILED(hr)) return hr;
      // Tested after the recursion, so the script's entries below a NoRemove key are still
      // removed.
      if (n.flag == node::no_remove) continue;
      wchar_t first[256];
      DWORD chars = 256;
      // Asks only for the first sub-key. ERROR_MORE_DATA also proves that one exists, its name
      // merely not fitting the buffer.
      const LSTATUS query = RegEnumKeyExW(key.key, 0, first, &chars, nullptr, nullptr, nullptr, nullptr);
      if (query != ERROR_SUCCESS && query != ERROR_NO_MORE_ITEMS && query != ERROR_MORE_DATA)
        return HRESULT_FROM_WIN32(query);
      has_sub_keys = query != ERROR_NO_MORE_ITEMS;
    }
    // The inner scope has ended by now, so the key's handle is closed before the key is deleted.
    if (has_sub_keys) continue;
    const LSTATUS status = RegDeleteTreeW(parent, n.name.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(status);
  }
  return S_OK;
}

HRESULT run(LPCWSTR script, const std::map<std::wstring, std::wstring>& replacements, bool do_register) {
  if (!script) return E_INVALIDARG;
  std::vector<token> tokens;
  if (HRESULT hr = tokenize(script, tokens); FAILED(hr)) return hr;
  std::vector<root_block> roots;
  parser p(std::move(tokens), replacements);
  if (HRESULT hr = p.parse(roots); FAILED(hr)) return hr;
  for (const root_block& root : roots) {
    key_holder base;
    HKEY parent = root.root;
    if (!root.prefix.empty()) {
      const LSTATUS status = do_register ? RegCreateKeyExW(root.root, root.prefix.c_str(), 0, nullptr, 0,
                                                           KEY_ALL_ACCESS, nullptr, &base.key, nullptr)
                                         : RegOpenKeyExW(root.root, root.prefix.c_str(), 0, KEY_ALL_ACCESS, &base.key);
      // Without the prefix key there is nothing of this root to unregister, so the next root is
      // taken.
      if (!do_register && status == ERROR_FILE_NOT_FOUND) continue;
      if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
      parent = base.key;
    }
    const HRESULT hr = do_register ? register_nodes(parent, root.children) : unregister_nodes(parent, root.children);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace

// HKEY_CLASSES_ROOT is a merged view of both places, so writes name one of them outright. The
// setting is read on each call.
HKEY classes_root_for_writing(std::wstring& sub_key_prefix) {
  bool per_user = false;
  AtlGetPerUserRegistration(&per_user);
  sub_key_prefix = L"Software\\Classes";
  return per_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// Adding the same key again overwrites its text. Keys that differ only in case are stored side by
// side, and the lookup takes the first in map order, so MODULE wins over Module.
HRESULT CRegObject::AddReplacement(LPCWSTR key, LPCWSTR item) {
  if (!key || !item) return E_INVALIDARG;
  replacements_[key] = item;
  return S_OK;
}

HRESULT CRegObject::ClearReplacements() {
  replacements_.clear();
  return S_OK;
}

// The replacements are only read and stay in place for the next script.
HRESULT CRegObject::StringRegister(LPCWSTR script) { return run(script, replacements_, true); }

HRESULT CRegObject::StringUnregister(LPCWSTR script) { return run(script, replacements_, false); }

namespace {

// The per-user form of a type-library call, when the built-in "oleaut32.dll" has it.
template <class F>
F* per_user_function(const char* name) {
  // Returns null for machine-wide registration or when the function cannot be found; both callers
  // then use the machine-wide call.
  bool per_user = false;
  AtlGetPerUserRegistration(&per_user);
  if (!per_user) return nullptr;
  HMODULE library = LoadLibraryW(L"oleaut32.dll");
  if (!library) return nullptr;
  auto* function = reinterpret_cast<F*>(GetProcAddress(library, name));
  FreeLibrary(library);
  return function;
}

}  // namespace

HRESULT RegisterTypeLibrary(const type_library_info& library, LPCWSTR module_path) {
  if (!library.libid || !module_path) return E_INVALIDARG;
  ITypeLib* type_library = nullptr;
  HRESULT hr = win::com::make_type_library(library, &type_library);
  if (FAILED(hr)) return hr;
  // A writable copy, because the per-user function takes a non-const path.
  std::wstring path = module_path;
  if (auto* for_user = per_user_function<decltype(::RegisterTypeLibForUser)>("RegisterTypeLibForUser"))
    hr = for_user(type_library, path.data(), nullptr);
  else
    hr = ::RegisterTypeLib(type_library, path.c_str(), nullptr);
  // Released whichever call ran and whether or not it succeeded; hr keeps the result of the
  // registration.
  type_library->Release();
  return hr;
}

// Works from the identifiers alone, without building a type library object. TYPE_E_REGISTRYACCESS
// is returned as success, and other results reach the caller unchanged.
HRESULT UnregisterTypeLibrary(const type_library_info& library) {
  if (!library.libid) return E_INVALIDARG;
  HRESULT hr;
  if (auto* for_user = per_user_function<decltype(::UnRegisterTypeLibForUser)>("UnRegisterTypeLibForUser"))
    hr = for_user(*library.libid, library.major, library.minor, library.lcid, SYS_WIN64);
  else
    hr = ::UnRegisterTypeLib(*library.libid, library.major, library.minor, library.lcid, SYS_WIN64);
  return hr == TYPE_E_REGISTRYACCESS ? S_OK : hr;
}

}  // namespace ATL
