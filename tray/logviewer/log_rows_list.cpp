// The log viewer's lists: subclassing with the header, icons, the off-screen painting of a row and
// the columns spread again as the list grows or shrinks.
#include "tray/logviewer/log_rows_list.h"

#include <algorithm>
#include <cwchar>
#include <string>

#include "platform/ui/gdi/load_image_bitmap.h"
#include "platform/ui/gdi/regions.h"

namespace {

// Selects an object into a DC for a scope.
class selected {
 public:
  // A null object, such as the font of a list that was never given one, selects nothing; the DC
  // keeps its current object and the destructor has nothing to restore.
  selected(HDC dc, HGDIOBJ object) : dc_(dc), previous_(object ? ::SelectObject(dc, object) : nullptr) {}
  ~selected() {
    if (previous_) ::SelectObject(dc_, previous_);
  }
  selected(const selected&) = delete;
  selected& operator=(const selected&) = delete;

 private:
  HDC dc_;
  HGDIOBJ previous_;
};

constexpr int kCellInset = 5;
// The 16 pixels of an icon plus a gap of 2 before the text.
constexpr int kImageAdvance = 18;
constexpr int kMaxCellText = 512;

}  // namespace

CLogRowsList::~CLogRowsList() {
  ReleaseOffScreen();
  if (image_list) ::ImageList_Destroy(image_list);
  // ImageList_AddIcon copies the picture, so destroying the image list does not free these
  // handles.
  for (HICON icon : icons) ::DestroyIcon(icon);
  if (header.m_hWnd) header.UnsubclassWindow();
}

// Attaches to the list and its header together or to neither: the header goes first and is
// detached again if the list cannot be subclassed. An object already attached refuses a second
// list.
BOOL CLogRowsList::SubclassWindow(HWND list) {
  if (m_hWnd || !list || !::IsWindow(list)) return FALSE;
  HWND header_window = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0));
  if (!header_window || !::IsWindow(header_window)) return FALSE;
  if (!header.SubclassWindow(header_window)) return FALSE;
  if (!CListViewImpl::SubclassWindow(list)) {
    header.UnsubclassWindow();
    return FALSE;
  }
  return TRUE;
}

// Returns the icon's number in the image list, which is what the parent gives back as a cell's
// image, or -1 on failure. The image list is created with the first icon, and an icon that could
// not be added is destroyed at once.
int CLogRowsList::AddIcon(HINSTANCE module, UINT icon_id) {
  HICON icon = static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(static_cast<WORD>(icon_id)), IMAGE_ICON, 16, 16, 0));
  if (!icon) return -1;
  if (!image_list) image_list = ::ImageList_Create(16, 16, ILC_COLOR32, 0, 5);
  const int index = image_list ? ::ImageList_AddIcon(image_list, icon) : -1;
  if (index < 0) {
    ::DestroyIcon(icon);
    return -1;
  }
  icons.push_back(icon);
  return index;
}

// The 10 extra pixels are the cell inset of 5 above and below the text. Two lines of a font 16
// high with no external leading give 2 * 16 + 10 = 42.
int CalcRowHeight(HWND list, int lines) {
  HDC dc = ::GetDC(list);
  if (!dc) return lines + 10;
  HFONT font = reinterpret_cast<HFONT>(::SendMessageW(list, WM_GETFONT, 0, 0));
  TEXTMETRICW metrics{};
  {
    // The inner scope puts the DC's former font back before the DC is released.
    selected with_font(dc, font);
    ::GetTextMetricsW(dc, &metrics);
  }
  ::ReleaseDC(list, dc);
  return lines * (metrics.tmHeight + metrics.tmExternalLeading) + 10;
}

// Asks the parent for a cell with the same notification a list view sends for text it does not
// store, so one handler in the parent can serve both. The buffer is a member, reused from cell to
// cell rather than allocated for each one drawn.
void CLogRowsList::AskCell(int row, int column, bool with_image, std::wstring& text, int& image) {
  std::wstring& buffer = cell_buffer_;
  buffer.resize(kMaxCellText + 1);
  // Emptied first, so a parent that does not answer yields an empty cell instead of the text of
  // the cell asked before.
  buffer[0] = L'\0';
  NMLVDISPINFOW info{};
  info.hdr.hwndFrom = m_hWnd;
  info.hdr.idFrom = static_cast<UINT_PTR>(::GetDlgCtrlID(m_hWnd));
  info.hdr.code = LVN_GETDISPINFOW;
  info.item.mask = LVIF_TEXT | (with_image ? LVIF_IMAGE : 0u);
  info.item.iItem = row;
  info.item.iSubItem = column;
  info.item.iImage = -1;
  info.item.pszText = buffer.data();
  info.item.cchTextMax = kMaxCellText;
  ::SendMessageW(::GetParent(m_hWnd), WM_NOTIFY, info.hdr.idFrom, reinterpret_cast<LPARAM>(&info));
  // The parent may fill the buffer or point pszText at a string of its own. Either way at most 512
  // characters are taken, and a null pointer gives empty text.
  if (info.item.pszText == buffer.data())
    text.assign(buffer.data(), wcsnlen(buffer.data(), kMaxCellText));
  else if (info.item.pszText)
    text.assign(info.item.pszText, wcsnlen(info.item.pszText, kMaxCellText));
  else
    text.clear();
  image = with_image ? info.item.iImage : -1;
}

// The bitmap is kept between rows and rebuilt only when the size differs, so rows of equal size
// share one. After a failure nothing is held and the next row tries again.
bool CLogRowsList::PrepareOffScreen(HDC like, int width, int height) {
  if (off_screen_dc_ && off_screen_width_ == width && off_screen_height_ == height) return true;
  ReleaseOffScreen();
  HDC memory = ::CreateCompatibleDC(like);
  HBITMAP bitmap = memory ? ::CreateCompatibleBitmap(like, width, height) : nullptr;
  if (!memory || !bitmap) {
    if (bitmap) ::DeleteObject(bitmap);
    if (memory) ::DeleteDC(memory);
    return false;
  }
  off_screen_dc_ = memory;
  off_screen_bitmap_ = bitmap;
  off_screen_previous_ = ::SelectObject(memory, bitmap);
  off_screen_width_ = width;
  off_screen_height_ = height;
  return true;
}

// The former bitmap is selected back first, because a bitmap should not be deleted while it is
// selected into a DC. Clearing the members makes a second call do nothing.
void CLogRowsList::ReleaseOffScreen() {
  if (!off_screen_dc_) return;
  ::SelectObject(off_screen_dc_, off_screen_previous_);
  ::DeleteObject(off_screen_bitmap_);
  ::DeleteDC(off_screen_dc_);
  off_screen_dc_ = nullptr;
  off_screen_bitmap_ = nullptr;
  off_screen_previous_ = nullptr;
  off_screen_width_ = off_screen_height_ = 0;
}

// Paints the row into the off-screen bitmap, whose origin is the row's top left corner, and copies
// it to the screen in one step so that the background is never seen without its text.
void CLogRowsList::DrawRow(const DRAWITEMSTRUCT& item) {
  const RECT bounds = item.rcItem;
  const int width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
  if (width <= 0 || height <= 0 || !header.m_hWnd) return;
  if (!PrepareOffScreen(item.hDC, width, height)) return;
  HDC memory = off_screen_dc_;
  {
    // The memory DC outlives this call, so the list's font must not stay selected in it.
    selected with_font(memory, reinterpret_cast<HFONT>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0)));
    ::SetBkMode(memory, TRANSPARENT);
    const RECT whole{0, 0, width, height};
    ::FillRect(memory, &whole, ::GetSysColorBrush(COLOR_WINDOW));
    const bool is_selected = (item.itemState & ODS_SELECTED) != 0;
    const bool focused = (item.itemState & ODS_FOCUS) != 0;
    const int row = static_cast<int>(item.itemID);
    const int columns = static_cast<int>(::SendMessageW(header.m_hWnd, HDM_GETITEMCOUNT, 0, 0));
    std::wstring text;
    for (int column = 0; column < columns; ++column) {
      // LVM_GETSUBITEMRECT takes its input from the rectangle itself: the kind of bounds in left
      // and the column in top.
      RECT cell{LVIR_BOUNDS, column, 0, 0};
      if (!::SendMessageW(m_hWnd, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&cell))) continue;
      // For column 0 the list returns the bounds of the whole row, so its right edge is taken from
      // where column 1 begins. With columns 120 and 200 wide the answer is 0 to 320, cut here to 0
      // to 120.
      if (column == 0 && columns >= 2) {
        RECT next{LVIR_BOUNDS, 1, 0, 0};
        ::SendMessageW(m_hWnd, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&next));
        cell.left = bounds.left;
        cell.right = next.left;
      }
      // From list to bitmap coordinates: with the list scrolled 50 pixels right, bounds.left is
      // -50 and a cell at 70 lands at 120. The clip is then narrowed to the cell and lifted at the
      // end of the pass; otherwise the next column would be intersected with this one and vanish.
      cell.left -= bounds.left;
      cell.right -= bounds.left;
      cell.top = 0;
      cell.bottom = height;
      ::IntersectClipRect(memory, cell.left, cell.top, cell.right, cell.bottom);
      // An unselected cell already has the row's window colour.
      if (is_selected) ::FillRect(memory, &cell, ::GetSysColorBrush(COLOR_HIGHLIGHT));
      RECT text_rect{cell.left + kCellInset, cell.top + kCellInset, cell.right - kCellInset, cell.bottom - kCellInset};
      int image = -1;
      // An image is asked for only in the image column, and only once an icon has been added.
      AskCell(row, column, column == image_column && image_list != nullptr, text, image);
      if (image >= 0 && image_list) {
        ::ImageList_Draw(image_list, image, memory, text_rect.left, text_rect.top, ILD_TRANSPARENT);
        text_rect.left += kImageAdvance;
      }
      HDITEMW format{};
      format.mask = HDI_FORMAT;
      ::SendMessageW(header.m_hWnd, HDM_GETITEMW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&format));
      // DT_NOPREFIX draws an ampersand as it is. Without DT_SINGLELINE, line breaks in the text
      // start new lines, for which CalcRowHeight can leave room.
      UINT flags = DT_NOPREFIX;
      // The justification is a value within the mask, not separate flags, so it is compared as a
      // whole; other values are drawn to the left.
      if ((format.fmt & HDF_JUSTIFYMASK) == HDF_RIGHT) flags |= DT_RIGHT;
      else if ((format.fmt & HDF_JUSTIFYMASK) == HDF_CENTER) flags |= DT_CENTER;
      flags |= (format.fmt & LOG_COLUMN_PATH_ELLIPSIS) ? DT_PATH_ELLIPSIS : DT_END_ELLIPSIS;
      ::SetTextColor(memory, ::GetSysColor(is_selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
      ::DrawTextW(memory, text.c_str(), static_cast<int>(text.size()), &text_rect, flags);
      if (focused) ::DrawFocusRect(memory, &cell);
      ::SelectClipRgn(memory, nullptr);
    }
    ::BitBlt(item.hDC, bounds.left, bounds.top, width, height, memory, 0, 0, SRCCOPY);
  }
}

LRESULT CLogRowsList::OnDrawItem(UINT, WPARAM, LPARAM lParam, BOOL&) {
  if (const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)) DrawRow(*item);
  return TRUE;
}

LRESULT CLogRowsList::OnSize(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  const LRESULT result = DefWindowProc(message, wParam, lParam);
  RECT window{};
  ::GetWindowRect(m_hWnd, &window);
  window_width_ = window.right - window.left;
  // The default handling has run by now. A client width of 0 is skipped, so last_width keeps the
  // last usable width for spreading the columns later.
  if (LOWORD(lParam) != 0 && header.m_hWnd) last_width = header.SpreadForClientWidth(LOWORD(lParam), last_width);
  return result;
}

LRESULT CLogRowsList::OnWindowPosChanged(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  const auto* position = reinterpret_cast<const WINDOWPOS*>(lParam);
  // The old width and client area are taken before the default handling, which can send WM_SIZE
  // and so run OnSize, where window_width_ is overwritten.
  const int old_width = window_width_;
  RECT old_client{};
  ::GetClientRect(m_hWnd, &old_client);
  const LRESULT result = DefWindowProc(message, wParam, lParam);
  if (!position || (position->flags & SWP_NOSIZE) || !header.m_hWnd) return result;
  // With no earlier width there is no change to spread over the columns.
  if (old_width > 0) header.SpreadForWindowWidth(position->cx, old_width, last_width);
  window_width_ = position->cx;
  // Rows that did not fit before but fit now are shown from the first one.
  RECT row{LVIR_BOUNDS, 0, 0, 0};
  const int count = static_cast<int>(::SendMessageW(m_hWnd, LVM_GETITEMCOUNT, 0, 0));
  if (count > 0 && ::SendMessageW(m_hWnd, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row))) {
    // Row 0 stands for the height of every row. 30 rows of 26 pixels need 780: growing the client
    // area from 700 to 800 scrolls to the first row, while growing it from 790 does not, as they
    // already fitted. The product is 64-bit so that a large row count cannot overflow.
    const long long rows_height = static_cast<long long>(row.bottom - row.top) * count;
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    if (rows_height > old_client.bottom && rows_height <= client.bottom) ::SendMessageW(m_hWnd, LVM_ENSUREVISIBLE, 0, FALSE);
  }
  return result;
}
