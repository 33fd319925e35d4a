// A recording page for the item sheet's tests and gallery: an empty dialog under the page's title
// that records what the sheet does with it and answers Apply as a test sets.
#pragma once

#include <string>
#include <vector>

#include "shellext/propsheets/item_page.h"

namespace item_sheet {

// The calls the stand-ins received since the last Take, one line each: "<Title> <call>".
std::vector<std::string> TakeStandInLog();
// What the stand-in of the kind answers to Apply from now on (S_OK until set).
void SetStandInApplyResult(page_kind kind, HRESULT result);

// A new stand-in for the kind.
HRESULT CreateStandInPage(page_kind kind, const page_context& context, IPropertyPage** page);

}  // namespace item_sheet
