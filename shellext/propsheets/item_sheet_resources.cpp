// The item sheet's dialog: the tab control over the pages and the OK, Cancel and Apply buttons.
#include "platform/ui/controls/tab.h"
#include "platform/ui/resources/dialog_template.h"
#include "shellext/propsheets/item_sheet.h"

namespace {

win::ui::dialog_template sheet_dialog() {
  win::ui::dialog_template d;
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS;
  d.ex_style = WS_EX_CONTROLPARENT;
  d.cx = 263;
  d.cy = 283;
  d.caption = L"Dialog";
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  const DWORD child = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
  d.controls = {
      // Kept under the pages, the tab control is clipped by them where they lie over its body.
      {item_sheet::IDC_TABS, WC_TABCONTROLW, L"", 5, 6, 252, 250, child | TCS_MULTILINE | WS_CLIPSIBLINGS, 0, 0, {}},
      {IDOK, L"Button", L"OK", 99, 262, 50, 14, child | BS_DEFPUSHBUTTON, 0, 0, {}},
      {IDCANCEL, L"Button", L"Cancel", 153, 262, 50, 14, child | BS_PUSHBUTTON, 0, 0, {}},
      {item_sheet::IDC_APPLY, L"Button", L"Apply", 207, 262, 50, 14, child | BS_PUSHBUTTON | WS_DISABLED, 0, 0, {}},
  };
  return d;
}

const win::resource_table g_sheet_resources{win::ui::dialog_resource(item_sheet::IDD_ITEM_SHEET, sheet_dialog())};

}  // namespace

namespace item_sheet {
// Named by the sheet so that the table comes into every program that links the sheet.
const void* SheetResources() { return &g_sheet_resources; }
}  // namespace item_sheet
