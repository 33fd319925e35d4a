// The item sheet installed as the extension's sheet when a program links the sheet's library: the
// menus' and commands' requests then open it.
#include "shellext/integration/item_menu.h"
#include "shellext/propsheets/item_sheet.h"

extern "C" const int qm_item_sheet_installed = 1;

namespace {

const bool g_installed = [] {
  nse::InstallItemsPropertySheet(&nse::StartItemsPropertySheet);
  return true;
}();

}  // namespace
