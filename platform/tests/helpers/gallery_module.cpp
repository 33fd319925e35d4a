// A module holding a dialog template, which the gallery test has the gallery load and render by
// id. It takes the window system from the program that loads it.
#include "platform/ui/controls/controls.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/resources/dialog_template.h"

namespace {

win::ui::dialog_template settings() {
  win::ui::dialog_template d;
  d.style = DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
  d.cx = 200;
  d.cy = 80;
  d.caption = L"Module settings";
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  d.controls.push_back({1001, L"Static", L"Templates come from the module that holds them.", 7, 7, 186, 10, WS_VISIBLE | WS_CHILD, 0, 0, {}});
  d.controls.push_back({IDOK, L"Button", L"OK", 143, 59, 50, 14, WS_VISIBLE | WS_CHILD | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, {}});
  return d;
}

const win::resource_table g_resources{win::ui::dialog_resource(150, settings())};

}  // namespace
