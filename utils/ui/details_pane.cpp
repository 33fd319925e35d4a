// The details pane's items, their controls and tools, their layout in columns and the tooltip
// text of a cut-off control.
#include "utils/ui/details_pane.h"

#include <algorithm>

#include "platform/windows.h"

namespace Common::UI {

namespace {

// Pixel sizes at 96 DPI that LayoutItems scales before use. kRowHeight equals kLineHeight plus
// kGap (15 + 4 = 19), so change the three together.
constexpr int kInset = 9, kRowHeight = 19, kMinColumnWidth = 150, kLineHeight = 15, kGap = 4;
constexpr COLORREF kValueColor = 0x00505050;

std::wstring window_text(HWND window) {
  // The extra character makes room for the terminating null. The resize then keeps only what was
  // copied, so a failed read gives an empty string.
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// The width of a single line of text in the window's font.
int text_width(HWND window, const std::wstring& text) {
  HDC dc = ::GetDC(window);
  if (!dc) return 0;
  // A fresh DC carries the system font, so the window's own font must be selected or the measured
  // width would not match what the control draws.
  HGDIOBJ previous = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(window, WM_GETFONT, 0, 0)));
  RECT r{0, 0, 0, 0};
  ::DrawTextW(dc, text.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  ::SelectObject(dc, previous);
  ::ReleaseDC(window, dc);
  return r.right - r.left;
}

template <class Control>
bool has_window(const std::unique_ptr<Control>& control) {
  // Both tests are needed, because a control object can still exist after its window has gone.
  return control && control->m_hWnd;
}

}  // namespace

// Windows go before their objects, so each object is still there to handle its window's last
// messages. A second call finds empty pointers and does nothing, which lets both the destructor
// and CreateItemControls call it.
void CDetailsPane::CDetailsItem::DestroyControls() {
  if (m_pLabel && m_pLabel->m_hWnd) m_pLabel->DestroyWindow();
  if (m_pValue && m_pValue->m_hWnd) m_pValue->DestroyWindow();
  if (m_pLink && m_pLink->m_hWnd) m_pLink->DestroyWindow();
  m_pLabel.reset();
  m_pValue.reset();
  m_pLink.reset();
}

CDetailsPane::~CDetailsPane() {
  m_items.clear();
  // The tooltip is owned by the pane's window and normally goes with it, hence the IsWindow test.
  if (m_hTooltip && ::IsWindow(m_hTooltip)) ::DestroyWindow(m_hTooltip);
}

void CDetailsPane::Append(int kind, LPCWSTR label, LPCWSTR value, LPCWSTR link, int link_id, int lines) {
  auto item = std::make_shared<CDetailsItem>();
  item->m_nKind = kind;
  item->m_strLabel = label ? label : L"";
  item->m_strValue = value ? value : L"";
  item->m_strLink = link ? link : L"";
  item->m_nLinkId = link_id;
  // Every added item gets a right-aligned label, whatever the class default.
  item->m_nLabelAlignment = 2;
  item->m_nLines = lines;
  m_items.push_back(std::move(item));
}

void CDetailsPane::AddHeader(LPCWSTR text) { Append(CDetailsItem::KIND_TITLE, nullptr, text, nullptr, 0, 1); }
void CDetailsPane::AddItem(LPCWSTR value, LPCWSTR label) { Append(CDetailsItem::KIND_VALUE, label, value, nullptr, 0, 1); }
void CDetailsPane::AddValueItem(LPCWSTR value, LPCWSTR label) {
  Append(CDetailsItem::KIND_VALUE, label, value, nullptr, 0, 2);
}
void CDetailsPane::AddLinkItem(LPCWSTR label, LPCWSTR value, LPCWSTR link, int link_id, LPCWSTR link_tip) {
  Append(CDetailsItem::KIND_LINK, label, value, link, link_id, 1);
  // Relies on Append having put the new item last.
  m_items.back()->m_strLinkTip = link_tip ? link_tip : L"";
}

HRESULT CDetailsPane::AddTooltip(HWND control, int* count) {
  if (!m_hTooltip || !::IsWindow(m_hTooltip)) return E_FAIL;
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof(tool);
  // TTF_IDISHWND makes uId a window handle, and TTF_SUBCLASS lets the tooltip watch the control's
  // mouse messages itself. With the text callback below, the tooltip asks the pane for the text,
  // which OnNotify answers.
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = m_hWnd;
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  tool.lpszText = LPSTR_TEXTCALLBACKW;
  ::SendMessageW(m_hTooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  if (!::IsWindow(m_hTooltip)) return E_FAIL;
  const int tools = static_cast<int>(::SendMessageW(m_hTooltip, TTM_GETTOOLCOUNT, 0, 0));
  if (count) *count = tools;
  return S_OK;
}

HRESULT CDetailsPane::RemoveAllItems() {
  HRESULT hr = S_OK;
  if (m_hTooltip) {
    if (!::IsWindow(m_hTooltip)) {
      hr = E_FAIL;
    } else {
      const int tools = static_cast<int>(::SendMessageW(m_hTooltip, TTM_GETTOOLCOUNT, 0, 0));
      // The count is read once, and index 0 is asked for each time because each deletion moves the
      // remaining tools down.
      for (int i = 0; i < tools; ++i) {
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof(tool);
        if (!::IsWindow(m_hTooltip) || !::SendMessageW(m_hTooltip, TTM_ENUMTOOLSW, 0, reinterpret_cast<LPARAM>(&tool))) {
          hr = E_FAIL;
          break;
        }
        ::SendMessageW(m_hTooltip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
      }
    }
  }
  // Comes after the tools are removed, since they refer to the controls' window handles that this
  // destroys.
  m_items.clear();
  return hr;
}

void CDetailsPane::RebuildTooltips() {
  // The tooltip has to exist before the controls do: AddTooltip fails without it, and
  // CreateItemControls ignores that result.
  if (!m_hTooltip || !::IsWindow(m_hTooltip)) {
    m_hTooltip = ::CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                                   CW_USEDEFAULT, CW_USEDEFAULT, m_hWnd, nullptr, nullptr, nullptr);
  }
  for (const auto& item : m_items) CreateItemControls(*item);
  LayoutItems();
}

void CDetailsPane::CreateItemControls(CDetailsItem& item) {
  item.DestroyControls();
  RECT none{0, 0, 0, 0};
  // Each control is made hidden and becomes a tool at once; one that cannot be made takes the
  // item's other new controls with it.
  auto make = [&](auto& slot, auto made, const std::wstring& text, DWORD style, int id) {
    // The control starts with an empty rectangle and without WS_VISIBLE. It appears only when
    // LayoutItems moves it with SWP_SHOWWINDOW, so an item that has never fitted stays hidden.
    if (!made->Create(m_hWnd, none, text.c_str(), WS_CHILD | style, 0, static_cast<UINT>(id))) return false;
    slot = std::move(made);
    AddTooltip(slot->m_hWnd);
    return true;
  };
  auto text_control = [](COLORREF color) {
    auto control = std::make_unique<CStaticEx>();
    control->m_clrText = color;
    return control;
  };
  bool made = true;
  if (item.m_nKind == CDetailsItem::KIND_TITLE) {
    made = make(item.m_pValue, text_control(0), item.m_strValue, 0, 0);
  } else if (item.m_nKind == CDetailsItem::KIND_VALUE || item.m_nKind == CDetailsItem::KIND_LINK) {
    if (!item.m_strLabel.empty()) {
      const DWORD align = item.m_nLabelAlignment == 2 ? SS_RIGHT : item.m_nLabelAlignment == 1 ? SS_CENTER : SS_LEFT;
      // The colon goes into the control's text only; the stored label stays as it was given.
      made = make(item.m_pLabel, text_control(0), item.m_strLabel + L":", align, 0);
    }
    if (made && item.m_nKind == CDetailsItem::KIND_VALUE) {
      // AddItem's single line gives 0x4000, AddValueItem's two lines give 0x6000.
      const DWORD style = 0x4000 | (item.m_nLines > 1 ? 0x2000 : 0);
      made = make(item.m_pValue, text_control(kValueColor), item.m_strValue, style, 0);
    }
    if (made && item.m_nKind == CDetailsItem::KIND_LINK) {
      if (!item.m_strValue.empty()) made = make(item.m_pValue, text_control(kValueColor), item.m_strValue, 0, 0);
      // The link id becomes the control id, by which the pane's parent recognises the command.
      if (made) made = make(item.m_pLink, std::make_unique<CUrlStatic>(), item.m_strLink, SS_NOTIFY, item.m_nLinkId);
    }
  }
  if (!made) item.DestroyControls();
}

void CDetailsPane::LayoutItems() {
  // The sizes are those of 96 DPI, grown with the screen's so rows keep room for their font.
  HDC screen = ::GetDC(nullptr);
  const int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen) ::ReleaseDC(nullptr, screen);
  // MulDiv rounds to the nearest: at 144 DPI a line of 15 becomes 23, a gap of 4 becomes 6 and a
  // row of 19 becomes 29.
  const auto scaled = [dpi](int size) { return ::MulDiv(size, dpi > 0 ? dpi : 96, 96); };
  const int inset = scaled(kInset), row_height = scaled(kRowHeight), min_column_width = scaled(kMinColumnWidth),
            line_height = scaled(kLineHeight), gap = scaled(kGap), label_width = scaled(m_nLabelWidth);
  RECT a{};
  ::GetClientRect(m_hWnd, &a);
  a.left += inset;
  a.top += inset;
  a.right -= inset;
  a.bottom -= inset;
  const int h = a.bottom - a.top, w = a.right - a.left;
  const int rows = h / row_height;
  // Also keeps the divisions below from meeting zero rows or zero columns. A pane too small for
  // one row or column leaves its controls where they were.
  if (rows <= 0 || h < 0 || w / min_column_width <= 0 || m_items.empty()) return;
  const int count = static_cast<int>(m_items.size());
  const int per_column = std::min(count, rows);
  // Rounds the column count up, then limits it to what fits. At 96 DPI a 400 by 200 client leaves
  // 382 by 182, so 9 rows and at most 2 columns; 12 items then take 2 columns of 191 pixels, 9 in
  // the first and 3 in the second.
  const int columns = std::min((count + rows - 1) / rows, w / min_column_width);
  const int column_width = w / columns;

  HDWP positions = ::BeginDeferWindowPos(100);
  if (!positions) return;
  const UINT flags = SWP_NOCOPYBITS | SWP_SHOWWINDOW | SWP_NOACTIVATE;
  auto move = [&](HWND window, int x, int y, int cx, int cy) {
    // Each call may return a different handle, which must replace the old one. Null means the
    // whole batch is lost, so callers return without ending it.
    positions = ::DeferWindowPos(positions, window, nullptr, x, y, cx, cy, flags);
    return positions != nullptr;
  };
  int row = 0, column = 0, bottom = a.top;
  // Items are walked by shared pointer, so one stays alive while it is placed.
  const auto items = m_items;
  for (const auto& item : items) {
    // An item with neither a value nor a link window uses up no row, even if it has a label.
    if (!has_window(item->m_pValue) && !has_window(item->m_pLink)) continue;
    if (row == per_column) {
      ++column;
      row = 0;
    }
    if (column >= columns) break;
    // Rows follow the previous item's real bottom, so at 96 DPI a two-line value puts the next row
    // 34 pixels lower instead of 19.
    const int y = row == 0 ? a.top : bottom + gap;
    const int height = (item->m_nKind == CDetailsItem::KIND_TITLE ? 1 : item->m_nLines) * line_height;
    int x = a.left + column * column_width;
    const int right = x + column_width;
    if (has_window(item->m_pLabel)) {
      if (!move(item->m_pLabel->m_hWnd, x, y, label_width, line_height)) return;
      x += label_width + gap;
    }
    if (has_window(item->m_pValue)) {
      int width = right - x;
      // A value followed by a link is only as wide as its text, so that the link sits right behind
      // it; otherwise it fills the column.
      if (has_window(item->m_pLink)) width = text_width(item->m_pValue->m_hWnd, item->m_strValue);
      if (!move(item->m_pValue->m_hWnd, x, y, width, height)) return;
      if (has_window(item->m_pLink)) x += width + gap;
    }
    if (has_window(item->m_pLink) && !move(item->m_pLink->m_hWnd, x, y, right - x, height)) return;
    bottom = y + height;
    ++row;
  }
  ::EndDeferWindowPos(positions);
}

LRESULT CDetailsPane::OnPaint(UINT uMsg, WPARAM wParam, LPARAM, BOOL&) {
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  HDC given = reinterpret_cast<HDC>(wParam);
  // A caller that passes its own DC gets the background drawn there, without BeginPaint. The texts
  // are child windows and paint themselves.
  if (given && (uMsg == WM_PRINTCLIENT || uMsg == WM_PAINT)) {
    FillBackground(given, client);
    return 0;
  }
  PAINTSTRUCT paint{};
  HDC dc = ::BeginPaint(m_hWnd, &paint);
  if (dc) FillBackground(dc, client);
  ::EndPaint(m_hWnd, &paint);
  return 0;
}

LRESULT CDetailsPane::OnNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  auto* header = reinterpret_cast<NMHDR*>(lParam);
  if (!header || header->code != TTN_GETDISPINFOW) {
    // Leaves other notifications to the base class's message map.
    handled = FALSE;
    return 0;
  }
  auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
  // The tooltip reads the text after this handler has returned, so it is kept in a member; szText
  // holds only 80 characters. If nothing is chosen below, the empty szText stands and no tip
  // appears.
  m_strTooltip.clear();
  info->szText[0] = L'\0';
  info->lpszText = info->szText;
  if (info->uFlags & TTF_IDISHWND) {
    HWND control = reinterpret_cast<HWND>(header->idFrom);
    for (const auto& item : m_items)
      if (item->m_pLink && item->m_pLink->m_hWnd == control && !item->m_strLinkTip.empty())
        m_strTooltip = item->m_strLinkTip;
    if (m_strTooltip.empty()) {
      const std::wstring text = window_text(control);
      RECT client{};
      ::GetClientRect(control, &client);
      // The text is measured as one line, so a value wrapped over two lines also gets a tip when
      // that line would be wider than the control.
      if (client.right - client.left < text_width(control, text)) m_strTooltip = text;
    }
  }
  if (!m_strTooltip.empty()) info->lpszText = m_strTooltip.data();
  return 0;
}

}  // namespace Common::UI
