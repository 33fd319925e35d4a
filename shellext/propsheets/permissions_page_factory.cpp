// The maker of the item sheet's Permissions page.
#include "shellext/propsheets/item_page_factories.h"
#include "shellext/propsheets/stand_in_page.h"

namespace item_sheet {

HRESULT CreatePermissionsPage(const page_context& context, IPropertyPage** page) {
  return CreateStandInPage(permissions, context, page);
}

}  // namespace item_sheet
