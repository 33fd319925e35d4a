// Client failures as results, the error box, texts, dates, type names and plain names of the item objects.
#include "shellext/namespace/item_support.h"

#include <cwchar>
#include <cwctype>

#include "client/vfs/exceptions.h"
#include "client/vfs/model.h"
#include "platform/com/allocators.h"
#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "platform/core/string_compare.h"
#include "platform/shell/shell_file_info.h"
#include "shellext/namespace/quillmere_module.h"
#include "shellext/namespace/session_wrapper.h"
#include "shellutils/shellutils.h"
#include "utils/text_conversion.h"

namespace nse {

namespace {

// The answer is E_FAIL whether or not the box appeared, since ShowErrorMessage stays silent while
// nobody is signed in.
HRESULT shown(const std::exception& e) {
  ShowErrorMessage(nullptr, e);
  return E_FAIL;
}

}  // namespace

HRESULT ClientFailure(unsigned handled) {
  try {
    // Throws the current exception again so that the handlers below can sort it by type. With no
    // exception being handled, this ends the process. The std::exception handler must stay behind
    // the specific ones, or it would take their cases.
    throw;
  } catch (const vfs::interprocess_session_timeout& e) {
    return (handled & on_timeout) ? k_wait_timeout : shown(e);
  } catch (const vfs::session_not_started_exception& e) {
    return (handled & on_not_started) ? E_FAIL : shown(e);
  } catch (const vfs::session_expired_exception& e) {
    // The error is shown before the new sign-in is started, and the result is E_FAIL with or
    // without the flag.
    const HRESULT hr = shown(e);
    if (handled & on_expired_relogin) CSessionWrapper::Relogin();
    return hr;
  } catch (const vfs::item_not_found_exception& e) {
    return (handled & on_not_found) ? k_not_found : shown(e);
  } catch (const vfs::item_already_exists_exception& e) {
    // With both flags set, the rename result wins.
    if (handled & on_exists_rename) return k_exists_on_rename;
    if (handled & on_exists_create) return k_exists_on_create;
    return shown(e);
  } catch (const vfs::encryption_key_required_exception& e) {
    return (handled & on_key_required) ? E_ACCESSDENIED : shown(e);
  } catch (const vfs::encryption_key_not_set_exception& e) {
    return (handled & on_key_not_set) ? k_key_not_set : shown(e);
  } catch (const std::exception& e) {
    return shown(e);
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT DupText(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The copy ends at the first null character in the text; the caller frees it with CoTaskMemFree.
  return SHStrDupW(text.c_str(), out);
}

HRESULT TimeToDate(long long seconds, DATE* date) {
  if (seconds < 1) return E_FAIL;
  return FAILED(ShellUtils::TimeToDate(seconds, date)) ? E_FAIL : S_OK;
}

bool ShellTypeName(const std::wstring& extension, DWORD attributes, std::wstring& name) {
  // The shell's own answer, known by the name alone: it names folders and unregistered kinds
  // ("File folder", "QMX File") where no class on the machine does.
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const std::wstring asked = folder || extension.empty() ? std::wstring(L"*") : extension;
  SHFILEINFOW info{};
  // SHGFI_USEFILEATTRIBUTES makes the shell go by the name and attributes alone, so no such file
  // has to exist.
  if (!SHGetFileInfoW(asked.c_str(), attributes, &info, sizeof info, SHGFI_TYPENAME | SHGFI_USEFILEATTRIBUTES))
    return false;
  name = info.szTypeName;
  return true;
}

bool IsPlainName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  for (wchar_t c : name)
    if (c < 0x20 || std::wcschr(L"\\/:*?\"<>|", c)) return false;
  // The device names, with or without an extension.
  std::wstring stem = name.substr(0, name.find(L'.'));
  while (!stem.empty() && stem.back() == L' ') stem.pop_back();
  static const wchar_t* const devices[] = {L"CON", L"PRN", L"AUX", L"NUL"};
  for (const wchar_t* device : devices)
    if (_wcsicmp(stem.c_str(), device) == 0) return false;
  // COM1 to COM9 and LPT1 to LPT9. "lpt1 .log" gives the stem "lpt1" and is refused; "COM10" has
  // five characters and passes, as does "COM0".
  if (stem.size() == 4 && stem[3] >= L'1' && stem[3] <= L'9') {
    const std::wstring head = {static_cast<wchar_t>(std::towupper(stem[0])), static_cast<wchar_t>(std::towupper(stem[1])),
                               static_cast<wchar_t>(std::towupper(stem[2]))};
    if (head == L"COM" || head == L"LPT") return false;
  }
  return true;
}

// Gives at least one part and keeps empty ones: an empty path yields a single empty part, and
// "a\b\" yields "a", "b" and an empty part.
std::vector<std::wstring> SplitPath(const std::wstring& path) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find(L'\\', start);
    parts.push_back(path.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return parts;
}

std::wstring JoinPath(const std::wstring& base, const std::wstring& rest) {
  if (base.empty()) return rest;
  if (rest.empty()) return base;
  // A backslash already there on one side is used as it is: "a\" with "b" and "a" with "\b" both
  // give "a\b".
  if (base.back() == L'\\' || rest.front() == L'\\') return base + rest;
  return base + L'\\' + rest;
}

}  // namespace nse

HRESULT ShowErrorMessage(HWND owner, const std::exception& e) {
  bool signed_in = false;
  // Asking for the session can itself throw. This function runs inside catch handlers, so such a
  // failure counts as not signed in and does not escape from them.
  try {
    signed_in = CQuillmereModule::client()->logged_in();
  } catch (...) {
    signed_in = false;
  }
  if (!signed_in) return E_UNEXPECTED;
  const std::wstring caption = GetNamespaceDisplayName();
  ShowShellMessageBox(owner ? owner : GetDesktopWindow(), utils::utf8_to_wstring(e.what()).c_str(), caption.c_str(),
                      MB_ICONERROR);
  return S_OK;
}
