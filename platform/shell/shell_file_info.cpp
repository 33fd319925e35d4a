// SHGetFileInfoW: type names from the associations, icons from the system image lists.
#include "platform/shell/shell_file_info.h"

#include <algorithm>
#include <cwctype>
#include <string>

#include "platform/core/errors.h"
#include "platform/files/attributes.h"
#include "platform/shell/association_texts.h"
#include "platform/shell/associations.h"
#include "platform/shell/icons/type_icons.h"

namespace {

// Fills SHFILEINFOW for a path or for a bare name plus attributes. SHGetFileInfoW settles the
// attributes first, from the caller or the file, because both the type name and the icon depend on
// them. type_name asks the associations and builds a plain name when they have none. Icon requests
// go from type to module and index, then to a system list index, and then to an icon handle.
std::wstring type_name(LPCWSTR path, DWORD attributes) {
  WCHAR text[260];
  DWORD size = 260;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    if (SUCCEEDED(AssocQueryStringW(ASSOCF_INIT_IGNOREUNKNOWN, ASSOCSTR_FRIENDLYDOCNAME, L"Directory", nullptr, text, &size)))
      return text;
    return L"File folder";
  }
  const LPCWSTR extension = PathFindExtensionW(path);
  // A name ending in a bare dot has the extension ".", so extension[1] is the terminator and the
  // answer is "File", not " File".
  if (!extension || !*extension || !extension[1]) return L"File";
  if (SUCCEEDED(AssocQueryStringW(ASSOCF_NONE, ASSOCSTR_FRIENDLYDOCNAME, extension, nullptr, text, &size)))
    return text;
  std::wstring upper = extension + 1;
  for (auto& c : upper) c = static_cast<WCHAR>(std::towupper(c));
  return upper + L" File";
}

}  // namespace

DWORD_PTR SHGetFileInfoW(LPCWSTR pszPath, DWORD dwFileAttributes, SHFILEINFOW* psfi, UINT cbFileInfo, UINT uFlags) {
  if (!psfi || cbFileInfo < sizeof(SHFILEINFOW) || !pszPath) return 0;
  DWORD attributes = dwFileAttributes;
  if (!(uFlags & SHGFI_USEFILEATTRIBUTES)) {
    attributes = GetFileAttributesW(pszPath);
    if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  }
  *psfi = SHFILEINFOW{};
  DWORD_PTR result = 1;
  if (uFlags & SHGFI_TYPENAME) {
    const std::wstring name = type_name(pszPath, attributes);
    // szTypeName holds 80 characters, so a longer name is cut to 79 and the terminator takes the
    // last place.
    const std::size_t n = std::min<std::size_t>(name.size(), 79);
    std::copy_n(name.begin(), n, psfi->szTypeName);
    psfi->szTypeName[n] = 0;
  }
  if (uFlags & (SHGFI_ICON | SHGFI_SYSICONINDEX)) {
    const win::shell::type_icon icon = win::shell::type_icon_of(pszPath, attributes);
    const int index = win::shell::system_icon_index(icon.module, icon.index);
    if (index < 0) return 0;
    psfi->iIcon = index;
    IImageList* list = nullptr;
    if (FAILED(SHGetImageList((uFlags & SHGFI_SMALLICON) ? SHIL_SMALL : SHIL_LARGE, IID_IImageList,
                              reinterpret_cast<void**>(&list))))
      return 0;
    if (uFlags & SHGFI_SYSICONINDEX)
      result = reinterpret_cast<DWORD_PTR>(win::shell::system_image_list((uFlags & SHGFI_SMALLICON) ? SHIL_SMALL : SHIL_LARGE));
    // The icon is a new handle, while iIcon was already set above for either icon flag.
    if ((uFlags & SHGFI_ICON) && FAILED(list->GetIcon(index, ILD_NORMAL, &psfi->hIcon))) {
      list->Release();
      return 0;
    }
    list->Release();
  }
  return result;
}
