// The decisions of the item sheet's Links, Permissions, Versions and Sharing pages that need no
// window: names proposed for a version, selections after a change, access and box values.
#pragma once

#include <string>

namespace item_pages {

// "<stem>_v<version><extension>": the name without its extension, the version text, then the
// extension with its dot ("report.docx", "3" -> "report_v3.docx"; "report", "2" -> "report_v2").
// A dot that starts the name opens no extension.
std::wstring VersionSaveName(const std::wstring& file_name, const std::wstring& version);

// The row to select after row `deleted` went from a list that now has `remaining` rows: the same
// position, the new last row when the last went, -1 when none is left.
int SelectionAfterDelete(int deleted, int remaining);

// The row to select after a reload: the one selected before while it exists, row 0 when none was,
// the new last row when the old one is past the end, -1 for an empty list.
int SelectionAfterReload(int before, int count);

// The text without leading and trailing white space.
std::wstring TrimBlanks(const std::wstring& text);

// Whether two account addresses are the same, compared without case.
bool SameAddress(const std::wstring& left, const std::wstring& right);

// The access the radio buttons show for a value: 0 private, 1 public, 2 hidden from its two low
// bits; -1 (3, items that differ) for none.
int AccessOfValue(int value);
// The value written for a chosen access (-1 for none) and the recursive box: the tree bits 0xF000
// added when it is checked.
int AccessValueToWrite(int access, bool recursive);
constexpr int kAccessTreeBits = 0xF000;

// A folder-permission value shown by a three-state box: 0 unchecked, 1 checked, 2 indeterminate
// (for -1); and back: 1 for checked, -1 for indeterminate, 0 for unchecked.
unsigned BoxStateOfPermission(int value);
int PermissionOfBoxState(unsigned state);
// A click on a box: checked becomes unchecked, anything else checked.
unsigned BoxStateAfterClick(unsigned state);

// The permission column's text of a share mode: "Edit" for 1, "View" otherwise.
const wchar_t* ShareModeText(int mode);

}  // namespace item_pages
