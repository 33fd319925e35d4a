// The maker of the item sheet's Links page.
#include "shellext/propsheets/item_page_factories.h"
#include "shellext/propsheets/stand_in_page.h"

namespace item_sheet {

HRESULT CreateLinksPage(const page_context& context, IPropertyPage** page) {
  return CreateStandInPage(links, context, page);
}

}  // namespace item_sheet
