// The makers of the item sheet's General pages.
#include "shellext/propsheets/item_page_factories.h"
#include "shellext/propsheets/stand_in_page.h"

namespace item_sheet {

HRESULT CreateGeneralFilesPage(const page_context& context, IPropertyPage** page) {
  return CreateStandInPage(general_files, context, page);
}

HRESULT CreateGeneralFoldersPage(const page_context& context, IPropertyPage** page) {
  return CreateStandInPage(general_folders, context, page);
}

}  // namespace item_sheet
