// The control sampler: one dialog holding edits (with text, a cue banner, a password, read-only,
// disabled, digits only, several lines), a list box, combo boxes, an up-down control with its
// buddy and progress bars in their three states, pictured with the focus on a button and on each
// kind of control in turn.
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/resources/dialog_template.h"
#include "testing/ui/gallery/scenes.h"

namespace {

using qm_testing::ui::capture;
using qm_testing::ui::scene_registration;

// Builds a dialog template in memory, creates a modeless dialog from it, fills the controls by
// message and hands the window to the capture callback. The ids link the three stages: the
// template assigns them, fill addresses controls by them, and each scene names the one to focus.
// show_sampler keeps the order of create, fill, show, focus, optional extra step, capture and
// destroy, so the picture has its final content and focus. Every scene gets a new dialog.
enum : int {
  IDC_TEXT = 1000,
  IDC_CUE,
  IDC_PASSWORD,
  IDC_READ_ONLY,
  IDC_DISABLED,
  IDC_NUMBER,
  IDC_LINES,
  IDC_LIST,
  IDC_COMBO,
  IDC_COMBO_EMPTY,
  IDC_SPIN_BUDDY,
  IDC_SPIN,
  IDC_BAR_NORMAL,
  IDC_BAR_ERROR,
  IDC_BAR_PAUSED,
  IDC_LABEL,
};

win::ui::dialog_template sampler() {
  win::ui::dialog_template d;
  // DS_SETFONT goes with point_size and face below: it tells the dialog manager that the template
  // names a font, from which the dialog units are then derived.
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
  d.cx = 300;
  d.cy = 190;
  d.caption = L"Control sampler";
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  constexpr DWORD child = WS_CHILD | WS_VISIBLE;
  constexpr DWORD edit = child | WS_TABSTOP | ES_AUTOHSCROLL;
  // The order matters. UDS_AUTOBUDDY takes the control just before the up-down as its buddy, so
  // IDC_NUMBER must stay directly ahead of IDC_SPIN. It also sets the tab order. A combo box's
  // height includes its drop-down list, which is why 80 units at y 72 do not cover the next combo
  // at y 92 while closed.
  d.controls = {
      {IDC_LABEL, L"Static", L"Edits:", 7, 7, 130, 8, child, 0, 0, {}},
      {IDC_TEXT, L"Edit", L"Documents", 7, 18, 130, 14, edit, WS_EX_CLIENTEDGE, 0, {}},
      {IDC_CUE, L"Edit", L"", 7, 36, 130, 14, edit, WS_EX_CLIENTEDGE, 0, {}},
      {IDC_PASSWORD, L"Edit", L"secret", 7, 54, 130, 14, edit | ES_PASSWORD, WS_EX_CLIENTEDGE, 0, {}},
      {IDC_READ_ONLY, L"Edit", L"Read only", 7, 72, 130, 14, edit | ES_READONLY, WS_EX_CLIENTEDGE, 0, {}},
      {IDC_DISABLED, L"Edit", L"Disabled", 7, 90, 130, 14, edit | WS_DISABLED, WS_EX_CLIENTEDGE, 0, {}},
      {IDC_NUMBER, L"Edit", L"", 7, 108, 50, 14, edit | ES_NUMBER, WS_EX_CLIENTEDGE, 0, {}},
      {IDC_SPIN, UPDOWN_CLASSW, L"", 57, 108, 10, 14, child | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_AUTOBUDDY, 0, 0, {}},
      {IDC_LINES, L"Edit", L"First line of a note\r\nand its second line", 7, 126, 130, 30,
       child | WS_TABSTOP | ES_MULTILINE | ES_WANTRETURN, WS_EX_CLIENTEDGE, 0, {}},
      {IDC_LIST, L"ListBox", L"", 150, 7, 143, 60, child | WS_TABSTOP | LBS_NOTIFY, WS_EX_CLIENTEDGE, 0, {}},
      {IDC_COMBO, L"ComboBox", L"", 150, 72, 143, 80, child | WS_TABSTOP | CBS_DROPDOWNLIST, 0, 0, {}},
      {IDC_COMBO_EMPTY, L"ComboBox", L"", 150, 92, 143, 80, child | WS_TABSTOP | CBS_DROPDOWNLIST | WS_DISABLED, 0, 0, {}},
      {IDC_BAR_NORMAL, PROGRESS_CLASSW, L"", 150, 114, 143, 10, child, 0, 0, {}},
      {IDC_BAR_ERROR, PROGRESS_CLASSW, L"", 150, 128, 143, 10, child, 0, 0, {}},
      {IDC_BAR_PAUSED, PROGRESS_CLASSW, L"", 150, 142, 143, 10, child, 0, 0, {}},
      {IDOK, L"Button", L"OK", 188, 169, 50, 14, child | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, {}},
      {IDCANCEL, L"Button", L"Cancel", 243, 169, 50, 14, child | WS_TABSTOP, 0, 0, {}},
  };
  return d;
}

// Nothing is filled here; show_sampler calls fill once creation has succeeded.
INT_PTR sampler_proc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG ? TRUE : FALSE; }

// Fills the sampler's controls and puts the focus where the scene wants it.
void fill(HWND dialog) {
  // FALSE hides the cue while the edit has the focus, so the scene focused on this control differs
  // from the others, where the cue is visible.
  SendDlgItemMessageW(dialog, IDC_CUE, EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(L"Search files"));
  for (const wchar_t* text : {L"Daily", L"Weekly", L"Monthly", L"On demand", L"Never"}) {
    SendDlgItemMessageW(dialog, IDC_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    SendDlgItemMessageW(dialog, IDC_COMBO, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  }
  // Neither control has a sorting style, so indices follow the order of insertion: 1 is "Weekly"
  // in the list and 2 is "Monthly" in the combo box.
  SendDlgItemMessageW(dialog, IDC_LIST, LB_SETCURSEL, 1, 0);
  SendDlgItemMessageW(dialog, IDC_COMBO, CB_SETCURSEL, 2, 0);
  // The range is set before the position, which is held within it. UDS_SETBUDDYINT then writes 15
  // into the number edit, which the template leaves empty.
  SendDlgItemMessageW(dialog, IDC_SPIN, UDM_SETRANGE32, 0, 60);
  SendDlgItemMessageW(dialog, IDC_SPIN, UDM_SETPOS32, 0, 15);
  const struct {
    int id;
    int position;
    WPARAM state;
  } bars[] = {{IDC_BAR_NORMAL, 60, PBST_NORMAL}, {IDC_BAR_ERROR, 35, PBST_ERROR}, {IDC_BAR_PAUSED, 80, PBST_PAUSED}};
  for (const auto& bar : bars) {
    // No range is set, so the default of 0 to 100 applies and 60 fills three fifths of the bar.
    SendDlgItemMessageW(dialog, bar.id, PBM_SETPOS, static_cast<WPARAM>(bar.position), 0);
    SendDlgItemMessageW(dialog, bar.id, PBM_SETSTATE, bar.state, 0);
  }
}

void show_sampler(const capture& take, int focus, const std::function<void(HWND)>& after = {}) {
  const std::vector<BYTE> bytes = win::ui::build_dialog_template(sampler());
  HWND dialog = CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), nullptr, sampler_proc, 0);
  if (!dialog) return;
  fill(dialog);
  ShowWindow(dialog, SW_SHOW);
  SetFocus(GetDlgItem(dialog, focus));
  // Runs after the focus is set and before the picture, so what it changes in the focused control
  // is visible.
  if (after) after(GetDlgItem(dialog, focus));
  take(dialog);
  DestroyWindow(dialog);
}

const scene_registration unfocused("control_sampler-focus_on_button", [](const capture& take) { show_sampler(take, IDOK); });
const scene_registration edit_focus("control_sampler-focus_on_edit", [](const capture& take) {
  // Selects characters 0 up to but not including 4, so "Docu" of "Documents" is highlighted.
  show_sampler(take, IDC_TEXT, [](HWND edit) { SendMessageW(edit, EM_SETSEL, 0, 4); });
});
const scene_registration cue_focus("control_sampler-focus_on_empty_edit", [](const capture& take) { show_sampler(take, IDC_CUE); });
const scene_registration list_focus("control_sampler-focus_on_list", [](const capture& take) { show_sampler(take, IDC_LIST); });
const scene_registration combo_focus("control_sampler-focus_on_combo", [](const capture& take) { show_sampler(take, IDC_COMBO); });

}  // namespace
