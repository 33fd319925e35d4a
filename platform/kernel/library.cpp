// The table of built-in libraries and their exported functions (also "oleaut32.dll": LoadTypeLib,
// (Un)RegisterTypeLib and their ForUser forms).
#include "platform/kernel/library.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/propvariant.h"
#include "platform/shell/context_menu.h"
#include "platform/com/type_library.h"
#include "platform/files/drives.h"
#include "platform/files/special_folders.h"
#include "platform/kernel/dbghelp.h"
#include "platform/kernel/system_info.h"
#include "platform/shell/association_texts.h"
#include "platform/shell/shell_exports.h"
#include "platform/ui/controls/property_sheet.h"
#include "platform/ui/menus/menus.h"
#include "platform/ui/message_filter.h"
#include "platform/core/case_fold.h"
#include "platform/core/errno_map.h"
#include "platform/core/errors.h"
#include "platform/core/last_error.h"

namespace {

// Serves run-time binding from a fixed table of functions linked into the program, and hands out
// marker handles for files loaded as data. LoadLibraryW finds a library by name, raises its load
// count and returns the table element's address as the module handle; GetProcAddress and
// FreeLibrary recognise that address and refuse it while the count is 0. LoadLibraryExW either
// forwards to LoadLibraryW or records a data file whose handle has the low bit set, which is how
// FreeLibrary tells the two apart. GetModuleHandleW stands aside from this and searches the
// process's loaded modules.
struct export_entry {
  const char* name;
  FARPROC function;
  bool removed = false;
};

// One built-in library. Its address is its module handle, so an element must stay where it is once
// a handle has been given out.
struct library {
  const wchar_t* name;
  std::vector<export_entry> exports;
  // Hides the library from new loads and its functions from handles already held, without touching
  // the load count.
  bool removed = false;
  long loads = 0;
};

// Guards the library table, its counts and flags, and the list of data files. It is not recursive,
// so a function holding it must not call another that takes it.
std::mutex g_lock;

// Stores functions of different signatures under one pointer type; a caller has to cast the result
// back to the function's real type before calling it.
template <class F>
FARPROC as_proc(F* function) {
  return reinterpret_cast<FARPROC>(function);
}

// Built on first use and never resized afterwards. Adding a library later could move the elements
// and leave every module handle pointing at the old place.
std::vector<library>& libraries() {
  static std::vector<library> table = [] {
    std::vector<library> t;
    t.push_back({L"propsys.dll",
                 {{"VariantToPropVariant", as_proc(&::VariantToPropVariant)},
                  {"PropVariantToVariant", as_proc(&::PropVariantToVariant)},
                  {"PropVariantChangeType", as_proc(&::PropVariantChangeType)},
                  {"PropVariantCompareEx", as_proc(&::PropVariantCompareEx)},
                  {"InitPropVariantFromUInt64Vector", as_proc(&::InitPropVariantFromUInt64Vector)}}});
    t.push_back({L"kernel32.dll",
                 {{"GetProductInfo", as_proc(&::GetProductInfo)},
                  {"IsWow64Process", as_proc(&::IsWow64Process)},
                  {"GetNativeSystemInfo", as_proc(&::GetNativeSystemInfo)},
                  {"GetSystemInfo", as_proc(&::GetSystemInfo)}}});
    t.push_back({L"dbghelp.dll", {{"MiniDumpWriteDump", as_proc(&::MiniDumpWriteDump)}}});
    // An export reachable by ordinal has a second entry named "#n", such as "#67" beside
    // "Shell_MergeMenus". Each entry has its own removed flag, so taking out the name leaves the
    // ordinal available.
    t.push_back({L"shell32.dll",
                 {{"SHCreateItemFromIDList", as_proc(&::SHCreateItemFromIDList)},
                  {"SHCreateItemFromParsingName", as_proc(&::SHCreateItemFromParsingName)},
                  {"SHCreateItemFromRelativeName", as_proc(&::SHCreateItemFromRelativeName)},
                  {"SHCreateItemWithParent", as_proc(&::SHCreateItemWithParent)},
                  {"SHCreateShellItemArrayFromShellItem", as_proc(&::SHCreateShellItemArrayFromShellItem)},
                  {"SHCreateDataObject", as_proc(&::SHCreateDataObject)},
                  {"SHCreateDefaultContextMenu", as_proc(&::SHCreateDefaultContextMenu)},
                  {"CDefFolderMenu_Create2", as_proc(&::CDefFolderMenu_Create2)},
                  {"SHGetKnownFolderPath", as_proc(&::SHGetKnownFolderPath)},
                  {"Shell_MergeMenus", as_proc(&::Shell_MergeMenus)},
                  {"#67", as_proc(&::Shell_MergeMenus)}}});
    t.push_back({L"shlwapi.dll",
                 {{"AssocGetPerceivedType", as_proc(&::AssocGetPerceivedType)},
                  {"SHLoadIndirectString", as_proc(&::SHLoadIndirectString)},
                  {"#487", as_proc(&::SHLoadIndirectString)}}});
    t.push_back({L"user32.dll",
                 {{"ChangeWindowMessageFilter", as_proc(&::ChangeWindowMessageFilter)},
                  {"ChangeWindowMessageFilterEx", as_proc(&::ChangeWindowMessageFilterEx)}}});
    t.push_back({L"oleaut32.dll",
                 {{"LoadTypeLib", as_proc(&::LoadTypeLib)},
                  {"RegisterTypeLib", as_proc(&::RegisterTypeLib)},
                  {"UnRegisterTypeLib", as_proc(&::UnRegisterTypeLib)},
                  {"RegisterTypeLibForUser", as_proc(&::RegisterTypeLibForUser)},
                  {"UnRegisterTypeLibForUser", as_proc(&::UnRegisterTypeLibForUser)}}});
    t.push_back({L"comctl32.dll",
                 {{"CreatePropertySheetPageW", as_proc(&::CreatePropertySheetPageW)},
                  {"DestroyPropertySheetPage", as_proc(&::DestroyPropertySheetPage)},
                  {"PropertySheetW", as_proc(&::PropertySheetW)}}});
    return t;
  }();
  return table;
}

// Cuts the folder off before looking for a dot, so dots in folder names do not count:
// "C:\v1.0\shell32" becomes "shell32.dll", while "shell32.drv" stays as it is.
std::wstring library_name(std::wstring_view path) {
  std::size_t slash = path.find_last_of(L"\\/");
  std::wstring name(slash == std::wstring_view::npos ? path : path.substr(slash + 1));
  if (name.find(L'.') == std::wstring::npos) name += L".dll";
  return name;
}

library* find_library(std::wstring_view name) {
  for (auto& lib : libraries())
    if (!lib.removed && win::equal_ignoring_case(lib.name, name)) return &lib;
  return nullptr;
}

// Only compares addresses and never reads through the handle, so a value from elsewhere, null
// included, simply gives null.
library* from_handle(HMODULE module) {
  for (auto& lib : libraries())
    if (static_cast<void*>(&lib) == module) return &lib;
  return nullptr;
}

// A file opened as data: its handle is this object's address with the low bit set.
struct data_file {
  std::string host;
};
// Held by pointer so that each data_file keeps its address, and with it its handle, when the
// vector grows.
std::vector<std::unique_ptr<data_file>>& data_files() {
  static std::vector<std::unique_ptr<data_file>> files;
  return files;
}

// Objects of both kinds are aligned to more than one byte, so a real address is even and the low
// bit is free for the mark: address 0x5040 becomes handle 0x5041.
bool is_data_handle(HMODULE module) { return (reinterpret_cast<ULONG_PTR>(module) & 1) != 0; }

// Takes a data file's handle back; false when it is none of ours (the lock is held).
bool free_data_file(HMODULE module) {
  // The mark is cleared to get the address back, which is then only compared with the list; a
  // handle already freed finds no entry.
  auto* address = reinterpret_cast<data_file*>(reinterpret_cast<ULONG_PTR>(module) & ~ULONG_PTR{1});
  auto& files = data_files();
  for (auto it = files.begin(); it != files.end(); ++it) {
    if (it->get() != address) continue;
    files.erase(it);
    return true;
  }
  return false;
}

// Unlike library_name, adds no extension, because a loaded module's file may really have none.
std::wstring file_name_of(std::wstring_view path) {
  std::size_t slash = path.find_last_of(L"\\/");
  return std::wstring(slash == std::wstring_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE, DWORD dwFlags) {
  constexpr DWORD as_data = LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE;
  // Must come before g_lock is taken, since LoadLibraryW locks it itself.
  if (!(dwFlags & as_data)) return LoadLibraryW(lpLibFileName);
  if (!lpLibFileName || !*lpLibFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string host;
  if (DWORD error = win::detail::resolve_for_open(lpLibFileName, false, host); error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  struct stat st{};
  // Only the file's existence and type are checked; no descriptor is kept open for the handle.
  if (::stat(host.c_str(), &st) != 0) {
    win::set_last_error_from_errno(errno, host);
    return nullptr;
  }
  if (S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::lock_guard guard(g_lock);
  auto file = std::make_unique<data_file>();
  file->host = host;
  // Read before the move below, which leaves file empty.
  auto* address = file.get();
  data_files().push_back(std::move(file));
  return reinterpret_cast<HMODULE>(reinterpret_cast<ULONG_PTR>(address) | 1);
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  if (!lpModuleName) {
    HMODULE program = nullptr;
    GetModuleHandleExW(0, nullptr, &program);
    return program;
  }
  std::wstring wanted = lpModuleName;
  // Decides what is compared: "shell32" becomes "shell32.dll" and is matched against file names
  // alone, whereas a name with a slash is matched against whole paths and gets no extension.
  bool bare = wanted.find_first_of(L"\\/") == std::wstring::npos;
  if (bare && wanted.find(L'.') == std::wstring::npos) wanted += L".dll";
  for (HMODULE module : win::detail::loaded_modules()) {
    WCHAR path[4096];
    DWORD n = GetModuleFileNameW(module, path, 4096);
    // 0 means failure and 4096 a path that did not fit; a cut path could match wrongly, so the
    // module is passed over.
    if (n == 0 || n >= 4096) continue;
    std::wstring candidate(path, n);
    if (win::equal_ignoring_case(bare ? file_name_of(candidate) : candidate, wanted)) return module;
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
  if (!lpLibFileName || !*lpLibFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard guard(g_lock);
  library* lib = find_library(library_name(lpLibFileName));
  if (!lib) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Repeated loads return the same handle, so only the count records how many FreeLibrary calls
  // are due.
  ++lib->loads;
  return lib;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  std::lock_guard guard(g_lock);
  library* lib = from_handle(hModule);
  if (!lib || lib->loads == 0) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // A number below 0x10000 in place of the name asks for an export by ordinal, listed as "#n".
  std::string ordinal_name;
  // A null name is kept out of the ordinal case and ends as ERROR_PROC_NOT_FOUND. Ordinal 67
  // becomes "#67"; the string is declared outside this block because lpProcName points into it
  // during the search.
  if (lpProcName && (reinterpret_cast<ULONG_PTR>(lpProcName) >> 16) == 0) {
    ordinal_name.assign(1, '#');
    ordinal_name += std::to_string(reinterpret_cast<ULONG_PTR>(lpProcName));
    lpProcName = ordinal_name.c_str();
  }
  if (lpProcName && !lib->removed) {
    // Function names are compared with regard to case, unlike library names.
    for (const auto& entry : lib->exports)
      if (!entry.removed && std::strcmp(entry.name, lpProcName) == 0) return entry.function;
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

BOOL FreeLibrary(HMODULE hLibModule) {
  std::lock_guard guard(g_lock);
  // Tested first because a marked address never equals a table element's.
  if (is_data_handle(hLibModule)) {
    if (free_data_file(hLibModule)) return TRUE;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  library* lib = from_handle(hLibModule);
  if (!lib || lib->loads == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Only the count falls. The functions are part of the program, so pointers already obtained stay
  // callable.
  --lib->loads;
  return TRUE;
}

namespace win {

void remove_builtin_export(LPCWSTR library_file, LPCSTR function) {
  std::lock_guard guard(g_lock);
  for (auto& lib : libraries()) {
    // The name goes through library_name, so "shell32" and a full path both reach "shell32.dll". A
    // name that matches nothing changes nothing.
    if (!equal_ignoring_case(lib.name, library_name(library_file))) continue;
    if (!function) lib.removed = true;
    for (auto& entry : lib.exports)
      if (function && std::strcmp(entry.name, function) == 0) entry.removed = true;
  }
}

// Clears the flags only; load counts stay, so handles held across a removal work again.
void restore_builtin_libraries() {
  std::lock_guard guard(g_lock);
  for (auto& lib : libraries()) {
    lib.removed = false;
    for (auto& entry : lib.exports) entry.removed = false;
  }
}

}  // namespace win
