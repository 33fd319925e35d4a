// The maker of the item sheet's Versions page.
#include "shellext/propsheets/item_page_factories.h"
#include "shellext/propsheets/stand_in_page.h"

namespace item_sheet {

HRESULT CreateVersionsPage(const page_context& context, IPropertyPage** page) {
  return CreateStandInPage(versions, context, page);
}

}  // namespace item_sheet
