// A mini shell that hosts property sheet handlers as the shell does for a selection: the handler
// is initialised with a data object of the items, gives its pages to the shell's callback, and the
// pages are shown in a sheet.
#pragma once

#include <string>
#include <vector>

#include "platform/windows.h"

namespace qm_testing::ui {

struct shell_sheet {
  HRESULT initialized = E_FAIL;  // IShellExtInit::Initialize's answer (E_NOINTERFACE without it)
  HRESULT added = E_FAIL;        // IShellPropSheetExt::AddPages' answer
  std::size_t pages = 0;         // pages the callback took
  HWND window = nullptr;         // the modeless sheet, which the caller destroys
  INT_PTR result = -1;           // a modal sheet's answer (-1 when none was shown)
};

// Hosts the handler for the items (paths of one folder): Initialize with the folder's ID list and a
// data object holding their ID-list array ("Shell IDList Array"), AddPages taking up to max_pages
// pages (the callback answers FALSE after that, and the handler destroys what was refused), then
// a sheet captioned "<first item's name> Properties" if any page was taken: modeless (handed
// back) or modal (run here until it ends). The pages taken belong to the sheet.
shell_sheet show_shell_sheet(IUnknown* handler, const std::vector<std::wstring>& items, bool modeless, HWND owner = nullptr,
                             std::size_t max_pages = 100);

}  // namespace qm_testing::ui
