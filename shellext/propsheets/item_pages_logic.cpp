// The window-free decisions of the item sheet's Links, Permissions, Versions and Sharing pages.
#include "shellext/propsheets/item_pages_logic.h"

#include <cwctype>

namespace item_pages {

// Small calculations without state that turn stored values into what the controls show and back,
// pick list rows after a change and build or compare texts. The box functions use the button
// states of Windows, 0 to 2. A file name is split at its last dot, so "archive.tar.gz" with
// version "2" becomes "archive.tar_v2.gz".
std::wstring VersionSaveName(const std::wstring& file_name, const std::wstring& version) {
  const std::size_t dot = file_name.rfind(L'.');
  const bool has_extension = dot != std::wstring::npos && dot > 0;
  const std::wstring stem = has_extension ? file_name.substr(0, dot) : file_name;
  const std::wstring extension = has_extension ? file_name.substr(dot) : std::wstring();
  return stem + L"_v" + version + extension;
}

int SelectionAfterDelete(int deleted, int remaining) {
  if (remaining <= 0) return -1;
  if (deleted < 0) return 0;
  // With 3 rows left, deleting row 1 selects row 1 again, while deleting row 3 selects row 2.
  return deleted < remaining ? deleted : remaining - 1;
}

int SelectionAfterReload(int before, int count) {
  if (count <= 0) return -1;
  if (before < 0) return 0;
  return before < count ? before : count - 1;
}

std::wstring TrimBlanks(const std::wstring& text) {
  std::size_t first = 0, last = text.size();
  while (first < last && std::iswspace(text[first])) ++first;
  while (last > first && std::iswspace(text[last - 1])) --last;
  return text.substr(first, last - first);
}

bool SameAddress(const std::wstring& left, const std::wstring& right) {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i)
    if (std::towlower(left[i]) != std::towlower(right[i])) return false;
  return true;
}

int AccessOfValue(int value) {
  // Masking drops the tree bits, so 0xF002 reads as 2; -1 has both low bits set and comes back as
  // -1.
  const int access = value & 3;
  return access == 3 ? -1 : access;
}

// For -1 the tree bits change nothing, because all its bits are set already.
int AccessValueToWrite(int access, bool recursive) { return recursive ? access | kAccessTreeBits : access; }

unsigned BoxStateOfPermission(int value) { return value == 0 ? 0u : value == -1 ? 2u : 1u; }

int PermissionOfBoxState(unsigned state) { return state == 1 ? 1 : state == 2 ? -1 : 0; }

// A click leads out of the indeterminate state but never back into it.
unsigned BoxStateAfterClick(unsigned state) { return state == 1 ? 0u : 1u; }

const wchar_t* ShareModeText(int mode) { return mode == 1 ? L"Edit" : L"View"; }

}  // namespace item_pages
