// The maker of the item sheet's Sharing page.
#include "shellext/propsheets/item_page_factories.h"
#include "shellext/propsheets/stand_in_page.h"

namespace item_sheet {

HRESULT CreateSharingPage(const page_context& context, IPropertyPage** page) {
  return CreateStandInPage(sharing, context, page);
}

}  // namespace item_sheet
