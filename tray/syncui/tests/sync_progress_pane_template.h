// The progress pane's dialog 630 as the tests and the gallery build it, with the texts to show.
#pragma once

#include "platform/ui/resources/dialog_template.h"

namespace sync_progress_pane_test {

inline win::ui::dialog_template pane_dialog(const wchar_t* line1 = L"Line1", const wchar_t* label = L"Button Label") {
  win::ui::dialog_template d;
  d.style = DS_SETFONT | WS_CHILD | WS_VISIBLE;
  d.cx = 394;
  d.cy = 68;
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  const DWORD child = WS_CHILD | WS_VISIBLE;
  d.controls = {
      {636, L"Static", line1, 7, 7, 300, 10, child, 0, 0, {}},
      {635, L"Static", L"Line2", 7, 20, 300, 10, child, 0, 0, {}},
      {631, L"msctls_progress32", L"", 7, 40, 300, 8, child, 0, 0, {}},
      {632, L"Button", L"Pause", 330, 5, 30, 30, child | WS_TABSTOP, 0, 0, {}},
      {633, L"Button", L"Resume", 330, 5, 30, 30, child | WS_TABSTOP, 0, 0, {}},
      {634, L"Static", label, 320, 40, 60, 10, child | SS_CENTER, 0, 0, {}},
  };
  return d;
}

}  // namespace sync_progress_pane_test
