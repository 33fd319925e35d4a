// The described combo box's entries: measuring and drawing a bold title over its description, and
// the control's answers to the reflected measure and draw requests of its dialog.
#include "syncmanager/wizard/task_wizard/desc_combo_box.h"

namespace Common::UI {
namespace {

// Draws a combo box's entries as a bold title above a description. AddItem stores each item in
// m_items under an integer key and gives the combo box that key as item data; the measure and draw
// requests bring it back and ItemOf finds the item. Measure and Draw both derive the bold font
// from the DC's current font, so the control's font has to be selected into the DC before either
// is called.
constexpr UINT k_text_format = DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX | DT_EDITCONTROL;
constexpr int k_bold = 700;

// A bold variant of the DC's current font; the caller deletes it.
HFONT BoldVariant(HDC dc) {
  LOGFONTW font{};
  // Falls back to the default GUI font when the DC's current font cannot be described.
  if (!::GetObjectW(::GetCurrentObject(dc, OBJ_FONT), sizeof(font), &font))
    ::GetObjectW(::GetStockObject(DEFAULT_GUI_FONT), sizeof(font), &font);
  font.lfWeight = k_bold;
  return ::CreateFontIndirectW(&font);
}

// The height of the text wrapped to the width in the DC's current font.
int WrappedHeight(HDC dc, const std::wstring& text, int width) {
  RECT box{0, 0, width, 0};
  ::DrawTextW(dc, text.c_str(), -1, &box, DT_CALCRECT | k_text_format);
  return box.bottom - box.top;
}

}  // namespace

int CExDescComboBoxItem::Measure(HDC dc, int width) {
  const int text_width = width - 10;
  int title_height = 0;
  if (HFONT bold = BoldVariant(dc)) {
    // The bold font has to be swapped out again before DeleteObject, because a font still selected
    // into a DC must not be deleted.
    HGDIOBJ previous = ::SelectObject(dc, bold);
    title_height = WrappedHeight(dc, m_strTitle, text_width);
    ::SelectObject(dc, previous);
    ::DeleteObject(bold);
  }
  const int description_height = WrappedHeight(dc, m_strDescription, text_width);
  // With a factor of 1.25, a title of 16 and a description of 30 give 20 + 37 + 25 = 82; each
  // product is cut to an integer before the sum.
  return static_cast<int>(title_height * m_pixels.m_dFactorY) + static_cast<int>(description_height * m_pixels.m_dFactorY) +
         25;
}

void CExDescComboBoxItem::Draw(HDC dc, const RECT& rect, UINT state) {
  const bool selected = (state & ODS_SELECTED) != 0;
  const COLORREF background = ::GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW);
  const COLORREF text = ::GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
  if (HBRUSH brush = ::CreateSolidBrush(background)) {
    ::FillRect(dc, &rect, brush);
    ::DeleteObject(brush);
  }
  ::SetBkColor(dc, background);
  ::SetTextColor(dc, text);

  const int content = Measure(dc, rect.right - rect.left);
  // Half of the space the texts leave over. In a rectangle from 0 to 100 with content 82 the gap
  // is 9, so the title's box runs from 19 to 81.
  const int gap = ((rect.bottom - rect.top) - content) / 2;
  RECT title{rect.left + 5, rect.top + gap + 10, rect.right - 10, rect.bottom - gap - 10};
  if (HFONT bold = BoldVariant(dc)) {
    HGDIOBJ previous = ::SelectObject(dc, bold);
    ::DrawTextW(dc, m_strTitle.c_str(), -1, &title, DT_CALCRECT | k_text_format);
    ::DrawTextW(dc, m_strTitle.c_str(), -1, &title, k_text_format);
    ::SelectObject(dc, previous);
    ::DeleteObject(bold);
  }
  // The DT_CALCRECT call has moved title.bottom to the end of the wrapped title, so the
  // description starts 5 pixels below it however many lines the title takes.
  RECT description{rect.left + 5, title.bottom + 5, rect.right - 10, rect.bottom - gap - 10};
  ::DrawTextW(dc, m_strDescription.c_str(), -1, &description, k_text_format);
}

int CExDescComboBox::AddItem(const std::wstring& title, const std::wstring& description) {
  int key = 0;
  while (m_items.count(key)) ++key;
  auto item = boost::shared_ptr<CExDescComboBoxItem>(new CExDescComboBoxItem(title, description));
  // The item is stored before the insert because a variable-height combo box may ask for the
  // height during it, and OnMeasureItem must then find the item.
  const bool added = m_items.emplace(key, item).second;
  const LPARAM data = added ? static_cast<LPARAM>(key) : static_cast<LPARAM>(-1);
  // Index -1 appends without sorting. The control must not have CBS_HASSTRINGS, since only then is
  // this value kept as item data and not read as a string pointer.
  const int index = static_cast<int>(::SendMessageW(m_hWnd, CB_INSERTSTRING, static_cast<WPARAM>(-1), data));
  // Both CB_ERR and CB_ERRSPACE are negative; the stored item is taken out again so that its key
  // becomes free.
  if (index < 0) {
    if (added) m_items.erase(key);
    return index;
  }
  const int height = MeasureWithControlFont(*item);
  // Index -1 addresses the closed control's selection field. It only grows here, so it fits the
  // tallest entry added.
  const LRESULT field = ::SendMessageW(m_hWnd, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
  if (field != CB_ERR && field < height)
    ::SendMessageW(m_hWnd, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), static_cast<LPARAM>(height));
  return index;
}

boost::shared_ptr<CExDescComboBoxItem> CExDescComboBox::ItemOf(ULONG_PTR data) const {
  if (data == static_cast<ULONG_PTR>(-1)) return {};
  const auto found = m_items.find(static_cast<int>(static_cast<LONG_PTR>(data)));
  return found == m_items.end() ? nullptr : found->second;
}

int CExDescComboBox::MeasureWithControlFont(CExDescComboBoxItem& item) {
  HDC dc = ::GetDC(m_hWnd);
  if (!dc) return 0;
  HGDIOBJ previous = nullptr;
  // A DC from GetDC starts with the system font, which would give wrong heights. A null answer
  // means the control uses that font, so nothing is selected.
  if (HFONT font = reinterpret_cast<HFONT>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0))) previous = ::SelectObject(dc, font);
  RECT dropped{};
  ::SendMessageW(m_hWnd, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
  const int height = item.Measure(dc, dropped.right - dropped.left);
  if (previous) ::SelectObject(dc, previous);
  ::ReleaseDC(m_hWnd, dc);
  return height;
}

LRESULT CExDescComboBox::OnMeasureItem(UINT, WPARAM, LPARAM lParam, BOOL&) {
  auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
  if (!measure || measure->itemID == static_cast<UINT>(-1)) return TRUE;
  if (auto item = ItemOf(measure->itemData)) measure->itemHeight = static_cast<UINT>(MeasureWithControlFont(*item));
  return TRUE;
}

LRESULT CExDescComboBox::OnDrawItem(UINT, WPARAM, LPARAM lParam, BOOL&) {
  const auto* draw = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
  // An itemID of -1 means there is no entry to draw, as in an empty combo box.
  if (!draw || draw->itemID == static_cast<UINT>(-1)) return TRUE;
  auto item = ItemOf(draw->itemData);
  if (!item) return TRUE;
  const RECT& target = draw->rcItem;
  const int width = target.right - target.left, height = target.bottom - target.top;
  if (width <= 0 || height <= 0) return TRUE;
  // The entry is painted into a bitmap and copied in one step, which avoids flicker. The bitmap
  // has its own origin, so Draw gets a rectangle starting at 0,0.
  HDC memory = ::CreateCompatibleDC(draw->hDC);
  HBITMAP bitmap = ::CreateCompatibleBitmap(draw->hDC, width, height);
  if (memory && bitmap) {
    HGDIOBJ old_bitmap = ::SelectObject(memory, bitmap);
    HGDIOBJ old_font = nullptr;
    if (HFONT font = reinterpret_cast<HFONT>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0))) old_font = ::SelectObject(memory, font);
    item->Draw(memory, RECT{0, 0, width, height}, draw->itemState);
    ::BitBlt(draw->hDC, target.left, target.top, width, height, memory, 0, 0, SRCCOPY);
    if (old_font) ::SelectObject(memory, old_font);
    ::SelectObject(memory, old_bitmap);
  }
  // Reached also when only one of the two was created, so each is released on its own.
  if (bitmap) ::DeleteObject(bitmap);
  if (memory) ::DeleteDC(memory);
  return TRUE;
}

}  // namespace Common::UI
