// Scenes of the tree-list sampler: an owner-data list whose rows the dialog draws (tree glyphs,
// check boxes, a selected row) under a header it draws too (a check box and a sort arrow), and a
// combo box of two-line items the dialog measures and draws, closed and dropped. The themed parts
// are drawn while themes are on and the classic frame controls while they are off.
#include <string>

#include "platform/ui/resources/dialog_template.h"
#include "testing/ui/gallery/scenes.h"

namespace {

using qm_testing::ui::capture;
using qm_testing::ui::scene_registration;

constexpr int IDC_TREE_LIST = 300, IDC_DESCRIBED = 301;

// One visible row of a tree kept as a flat list. level sets the indent, has_children decides
// whether an expander is drawn, and open only picks its glyph: nothing here hides or shows rows. A
// closed row such as Archive therefore simply has no children listed after it.
struct tree_row {
  int level;
  bool has_children, open, checked;
  const wchar_t *name, *size;
};
// The index in this array is the list's item index, and the array's size is the item count the
// list is given.
const tree_row k_rows[] = {
    {0, true, true, true, L"Documents", L"12 MB"},      {1, false, false, true, L"Quarterly summary.docx", L"184 KB"},
    {1, true, false, false, L"Archive", L"8 MB"},       {0, true, true, false, L"Photos", L"2.1 GB"},
    {1, false, false, true, L"Holiday 2026", L"640 MB"}, {1, false, false, false, L"Family", L"1.4 GB"},
};
struct described_item {
  const wchar_t *title, *text;
};
// The combo box stores an index into this array as each item's data, and draw_described looks the
// texts up by it.
const described_item k_described[] = {
    {L"Two-way sync", L"Changes on either side are copied to the other"},
    {L"Upload only", L"Local changes go to the cloud; nothing comes back"},
    {L"Download only", L"Cloud changes come here; local ones stay local"},
};

// Turns pixels meant for 96 dpi into pixels at the current dpi, rounded to the nearest: 13 stays
// 13 at 96 dpi, becomes 16 at 120 (16.25) and 20 at 144 (19.5).
int scaled(int pixels) { return MulDiv(pixels, static_cast<int>(win::ui::dpi()), 96); }

win::ui::dialog_description sampler() {
  win::ui::dialog_description d;
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  d.cx = 260;
  d.cy = 150;
  d.caption = L"Tree-list sampler";
  d.base_units = win::ui::dialog_font_base_units(win::ui::dpi());
  using item = win::ui::dialog_item_description;
  // LVS_OWNERDATA makes the list keep a count but no row contents, and LVS_OWNERDRAWFIXED has the
  // dialog measure and draw the rows. The combo box has no CBS_HASSTRINGS, so what is added to it
  // is kept as item data, not as text. Its height of 120 includes the dropped list.
  d.items = {
      item{IDC_TREE_LIST, WC_LISTVIEWW, L"", 7, 7, 246, 90,
           WS_VISIBLE | WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_SHOWSELALWAYS | LVS_OWNERDATA | LVS_OWNERDRAWFIXED, 0},
      item{IDC_DESCRIBED, WC_COMBOBOXW, L"", 7, 104, 180, 120,
           WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST | CBS_OWNERDRAWVARIABLE, 0},
      item{IDOK, L"Button", L"OK", 196, 129, 57, 14, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
  };
  return d;
}

// Draws a themed part and answers true while themes are on; false (nothing drawn) while they are off.
bool themed_part(HWND hwnd, const wchar_t* classes, HDC dc, int part, int state, const RECT& rect) {
  // The theme is opened and closed for each part, so a theme switch takes effect at the next
  // drawing with no cached handle to refresh. The false answer is what sends the callers to their
  // classic drawing.
  HTHEME theme = OpenThemeData(hwnd, classes);
  if (!theme) return false;
  DrawThemeBackground(theme, dc, part, state, &rect, nullptr);
  CloseThemeData(theme);
  return true;
}

// A check box in a square: the themed part while themes are on, the classic frame control else.
void check_box(HWND hwnd, HDC dc, const RECT& square, bool checked) {
  if (themed_part(hwnd, L"BUTTON", dc, BP_CHECKBOX, checked ? CBS_CHECKEDNORMAL : CBS_UNCHECKEDNORMAL, square)) return;
  RECT box = square;
  DrawFrameControl(dc, &box, DFC_BUTTON, DFCS_BUTTONCHECK | (checked ? DFCS_CHECKED : 0));
}

// An expander: the tree's glyph while themed, a classic box with a plus or minus else.
void expander(HWND hwnd, HDC dc, const RECT& square, bool open) {
  // The class list is tried from left to right: the Explorer look first, then the plain tree view.
  if (themed_part(hwnd, L"Explorer::TreeView;TreeView", dc, TVP_GLYPH, open ? GLPS_OPENED : GLPS_CLOSED, square)) return;
  // An odd side gives the strokes a true middle pixel. At 96 dpi the box is 9 wide, the middle is
  // pixel 4, and the stroke covers pixels 2 to 6, with equal room on both sides.
  const int side = scaled(9);
  RECT box{square.left + (square.right - square.left - side) / 2, square.top + (square.bottom - square.top - side) / 2, 0, 0};
  box.right = box.left + side;
  box.bottom = box.top + side;
  // Filling the whole box and then all but its outer pixel leaves a border one pixel wide.
  FillRect(dc, &box, GetSysColorBrush(COLOR_BTNSHADOW));
  RECT inside{box.left + 1, box.top + 1, box.right - 1, box.bottom - 1};
  FillRect(dc, &inside, GetSysColorBrush(COLOR_WINDOW));
  const int mid_x = (box.left + box.right) / 2, mid_y = (box.top + box.bottom) / 2;
  RECT across{box.left + 2, mid_y, box.right - 2, mid_y + 1};
  FillRect(dc, &across, GetSysColorBrush(COLOR_WINDOWTEXT));
  // The horizontal stroke alone is the minus of an open row; a closed one gets the vertical stroke
  // too and becomes a plus.
  if (!open) {
    RECT down{mid_x, box.top + 2, mid_x + 1, box.bottom - 2};
    FillRect(dc, &down, GetSysColorBrush(COLOR_WINDOWTEXT));
  }
}

// A sort arrow: the header's part while themed, a classic triangle else.
void sort_arrow(HWND hwnd, HDC dc, const RECT& area, bool up) {
  if (themed_part(hwnd, L"HEADER", dc, HP_HEADERSORTARROW, up ? HSAS_SORTEDUP : HSAS_SORTEDDOWN, area)) return;
  const int half = scaled(4);
  const int cx = (area.left + area.right) / 2, top = (area.top + area.bottom) / 2 - half / 2;
  for (int row = 0; row < half; ++row) {
    // Each row is 2 * w + 1 pixels wide. With half at 4, an up arrow has rows of 1, 3, 5 and 7
    // pixels from the top, and a down arrow has the same rows reversed.
    const int w = up ? row : half - 1 - row;
    RECT line{cx - w, top + row, cx + w + 1, top + row + 1};
    FillRect(dc, &line, GetSysColorBrush(COLOR_BTNSHADOW));
  }
}

// color is a system colour index, not an RGB value. The transparent mode keeps the background the
// caller has already painted, and DT_NOPREFIX shows an ampersand as it is instead of underlining
// the next letter.
void text(HDC dc, const std::wstring& s, RECT r, int color, UINT format = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS) {
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(color));
  DrawTextW(dc, s.c_str(), -1, &r, format | DT_NOPREFIX);
}

// Draws one header item: item 0 is the name column with a check box, item 1 the size column with
// the sort arrow. The titles come from here, since the columns are inserted without text.
void draw_header_item(HWND dialog, const DRAWITEMSTRUCT& d) {
  RECT r = d.rcItem;
  if (!themed_part(d.hwndItem, L"HEADER", d.hDC, HP_HEADERITEM, HIS_NORMAL, r)) {
    FillRect(d.hDC, &r, GetSysColorBrush(COLOR_BTNFACE));
    RECT line{r.right - 1, r.top, r.right, r.bottom};
    FillRect(d.hDC, &line, GetSysColorBrush(COLOR_BTNSHADOW));
    RECT bottom{r.left, r.bottom - 1, r.right, r.bottom};
    FillRect(d.hDC, &bottom, GetSysColorBrush(COLOR_BTNSHADOW));
  }
  // The DC belongs to the control and is only lent for this call, so the font selected here is
  // swapped back at the end.
  HGDIOBJ old = SelectObject(d.hDC, reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)));
  RECT label{r.left + scaled(6), r.top, r.right - scaled(6), r.bottom};
  if (d.itemID == 0) {
    const int side = scaled(13);
    RECT square{label.left, (r.top + r.bottom - side) / 2, label.left + side, (r.top + r.bottom - side) / 2 + side};
    check_box(d.hwndItem, d.hDC, square, false);
    // Moves the title past the check box: at 96 dpi it starts 6 + 13 + 6 = 25 pixels from the
    // item's left edge.
    label.left += side + scaled(6);
  }
  text(d.hDC, d.itemID == 0 ? L"Name" : L"Size", label, COLOR_BTNTEXT);
  if (d.itemID == 1) {
    // The sorted column's arrow sits above the title's middle, as the themed header puts it.
    RECT arrow{(r.left + r.right) / 2 - scaled(5), r.top, (r.left + r.right) / 2 + scaled(5), r.top + scaled(6)};
    // At 96 dpi the area is 10 by 6 pixels, so the classic triangle takes four rows, starting one
    // pixel below the header's top.
    sort_arrow(d.hwndItem, d.hDC, arrow, true);
  }
  SelectObject(d.hDC, old);
}

// Paints the whole row in one call, the size column included, moving x from left to right past the
// indent, the expander and the check box. At 96 dpi a level 0 row has its expander from 4 to 20,
// its check box from 20 to 33 and its name from 39; each further level adds 16.
void draw_tree_row(HWND dialog, const DRAWITEMSTRUCT& d) {
  // The remainder keeps the index inside the array whatever item number arrives.
  const tree_row& row = k_rows[d.itemID % std::size(k_rows)];
  const bool selected = (d.itemState & ODS_SELECTED) != 0;
  RECT r = d.rcItem;
  FillRect(d.hDC, &r, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  HGDIOBJ old = SelectObject(d.hDC, reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)));
  const int step = scaled(16), side = scaled(13);
  int x = r.left + scaled(4) + row.level * step;
  const int top = (r.top + r.bottom - side) / 2;
  if (row.has_children) expander(d.hwndItem, d.hDC, RECT{x, r.top, x + step, r.bottom}, row.open);
  // The step is taken even without an expander, so check boxes of one level line up.
  x += step;
  check_box(d.hwndItem, d.hDC, RECT{x, top, x + side, top + side}, row.checked);
  x += side + scaled(6);
  // The first column's right edge is asked from the header at each drawing, so the texts follow
  // the column's current width.
  RECT column{};
  SendMessageW(reinterpret_cast<HWND>(SendMessageW(d.hwndItem, LVM_GETHEADER, 0, 0)), HDM_GETITEMRECT, 0,
               reinterpret_cast<LPARAM>(&column));
  const int text_color = selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT;
  text(d.hDC, row.name, RECT{x, r.top, column.right - scaled(4), r.bottom}, text_color);
  // This format replaces the default one, so the size is aligned right and is not shortened with
  // an ellipsis.
  text(d.hDC, row.size, RECT{column.right + scaled(4), r.top, r.right - scaled(6), r.bottom}, text_color,
       DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
  SelectObject(d.hDC, old);
}

// Height of one line in the dialog's font. It fetches a DC of its own because a WM_MEASUREITEM
// request brings none, and puts the old font back before releasing it.
int line_height(HWND dialog) {
  HDC dc = GetDC(dialog);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(dialog, dc);
  return tm.tmHeight;
}

// Each described item has its title over its description: two lines.
void draw_described(HWND dialog, const DRAWITEMSTRUCT& d) {
  const bool selected = (d.itemState & ODS_SELECTED) != 0;
  RECT r = d.rcItem;
  FillRect(d.hDC, &r, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  // The background is already filled at this point, so a request for no item (itemID of -1) still
  // leaves a clean field. The second test guards the array, since itemData is used as an index.
  if (d.itemID == static_cast<UINT>(-1) || d.itemData >= std::size(k_described)) return;
  const described_item& item = k_described[d.itemData];
  HGDIOBJ old = SelectObject(d.hDC, reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)));
  const int line = line_height(dialog);
  // With a line of 13 pixels at 96 dpi the title runs from 2 to 15 and the description from 15 to
  // 28, which leaves 2 of the item's 30 pixels below.
  RECT title{r.left + scaled(4), r.top + scaled(2), r.right - scaled(2), r.top + scaled(2) + line};
  text(d.hDC, item.title, title, selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
  RECT below{title.left, title.bottom, title.right, title.bottom + line};
  text(d.hDC, item.text, below, selected ? COLOR_HIGHLIGHTTEXT : COLOR_GRAYTEXT);
  SelectObject(d.hDC, old);
}

// Measures and draws for the list, its header and the combo box, and fills them at WM_INITDIALOG.
// The combo box asks for its measurements while it is being created, before WM_INITDIALOG, so the
// measuring must not depend on anything set up there.
INT_PTR sampler_proc(HWND dialog, UINT message, WPARAM, LPARAM lParam) {
  switch (message) {
    case WM_MEASUREITEM: {
      auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
      // With a line of 13 pixels at 96 dpi a tree row is 13 + 6 = 19 high and a described item 2 *
      // 13 + 4 = 30. draw_described relies on that height, so the two must change together.
      const int line = line_height(dialog);
      // A tree row holds a line and a check box; a described item (and the field) two lines.
      m->itemHeight = static_cast<UINT>(m->CtlType == ODT_LISTVIEW ? std::max(line, scaled(13)) + scaled(6) : 2 * line + scaled(4));
      return TRUE;
    }
    case WM_DRAWITEM: {
      const auto& d = *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (d.CtlType == ODT_HEADER) draw_header_item(dialog, d);
      else if (d.CtlType == ODT_LISTVIEW) draw_tree_row(dialog, d);
      else if (d.CtlType == ODT_COMBOBOX) draw_described(dialog, d);
      return TRUE;
    }
    case WM_INITDIALOG: {
      HWND list = GetDlgItem(dialog, IDC_TREE_LIST);
      const int widths[] = {250, 100};
      for (int i = 0; i < 2; ++i) {
        LVCOLUMNW column{};
        column.mask = LVCF_WIDTH | LVCF_SUBITEM;
        column.cx = scaled(widths[i]);
        column.iSubItem = i;
        SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
        // The header item exists only once its column is inserted, so it is marked as owner-drawn
        // afterwards; without the mark the header would draw it itself, with no title.
        HDITEMW item{};
        item.mask = HDI_FORMAT;
        item.fmt = HDF_OWNERDRAW;
        SendMessageW(reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0)), HDM_SETITEMW, static_cast<WPARAM>(i),
                     reinterpret_cast<LPARAM>(&item));
      }
      // The count is all the list needs to be told, as draw_tree_row reads the contents straight
      // from k_rows.
      SendMessageW(list, LVM_SETITEMCOUNT, std::size(k_rows), 0);
      LVITEMW state{};
      state.state = state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
      // Selects and focuses item 1, Quarterly summary.docx, so the picture holds one highlighted
      // row.
      SendMessageW(list, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&state));
      HWND combo = GetDlgItem(dialog, IDC_DESCRIBED);
      // The index travels in the place of the string pointer and comes back as itemData when the
      // item is drawn.
      for (std::size_t i = 0; i < std::size(k_described); ++i) SendMessageW(combo, CB_ADDSTRING, 0, static_cast<LPARAM>(i));
      SendMessageW(combo, CB_SETCURSEL, 0, 0);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// Opens the dialog without a modal loop, so it has to be destroyed here. With dropped set, the
// picture is of the drop-down list alone, which is a window of its own outside the dialog.
void show_sampler(const capture& take, bool dropped) {
  HWND dialog = win::ui::create_dialog(sampler(), nullptr, sampler_proc, 0);
  if (!dialog) return;
  ShowWindow(dialog, SW_SHOW);
  SetFocus(GetDlgItem(dialog, IDC_TREE_LIST));
  if (!dropped) {
    take(dialog);
  } else {
    HWND combo = GetDlgItem(dialog, IDC_DESCRIBED);
    // Choosing item 1 before the list drops puts the highlight on Upload only instead of the first
    // item.
    SendMessageW(combo, CB_SETCURSEL, 1, 0);
    SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
    COMBOBOXINFO info{};
    // GetComboBoxInfo fails unless cbSize is filled in first.
    info.cbSize = sizeof info;
    if (GetComboBoxInfo(combo, &info) && IsWindowVisible(info.hwndList)) take(info.hwndList);
    SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
  }
  DestroyWindow(dialog);
}

const scene_registration closed("tree_list_sampler", [](const capture& take) { show_sampler(take, false); });
const scene_registration dropped("tree_list_sampler-described_combo_dropped",
                                 [](const capture& take) { show_sampler(take, true); });

}  // namespace
