// The date-time picker: its format split into fields, the value kept as a SYSTEMTIME that is always
// a real date within the range, and the keys and clicks that change the focused field.
#include "platform/ui/controls/datetime_picker.h"

#include <algorithm>
#include <cwctype>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/controls/control_support.h"
#include "platform/ui/input.h"
#include "platform/ui/render/classic.h"

namespace {

// Keeps one picker_state for each window and parses the format afresh wherever the fields are
// needed, so focused is an index into a list that a new format changes. Arrow keys, digits and the
// up-down go through step_field or type_character: these read the field with value_of, build a new
// time with with_value and hand it to user_set, which limits, stores and shows it and then
// notifies the parent. The DTM_ messages set the state themselves and do not notify. paint and
// click share layout_of, so the cells drawn are the cells clicked.
enum class field_kind { text, hour12, hour24, minute, second, ampm, day, weekday, month, year };

// One piece of the format, literal text or a token. A weekday is not editable because it follows
// from the date, so keys and clicks pass over it.
struct field {
  field_kind kind = field_kind::text;
  int width = 1;  // the letters of its token: "mm" 2, "MMMM" 4
  std::wstring text;  // a text field's characters
  bool editable() const { return kind != field_kind::text && kind != field_kind::weekday; }
};

// value stays a real date while none is set, so it can still be drawn in grey and is there again
// when the box is ticked.
struct picker_state {
  HFONT font = nullptr;
  SYSTEMTIME value{};
  bool none = false;
  std::wstring format;  // empty: the style's own
  std::optional<SYSTEMTIME> low, high;
  int focused = -1;      // index into the fields, -1 before the first is chosen
  std::wstring typed;    // digits typed into the focused field so far
};

win::ui::detail::shared_state_table<picker_state>& states() {
  static auto* all = new win::ui::detail::shared_state_table<picker_state>();
  return *all;
}

DWORD style_of(HWND hwnd) { return static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)); }

std::wstring format_of(HWND hwnd, const picker_state& s) {
  if (!s.format.empty()) return s.format;
  const DWORD style = style_of(hwnd);
  // DTS_TIMEFORMAT is 0x0009 and shares bit 0x0001 with DTS_UPDOWN, so the whole mask has to
  // match. With DTS_UPDOWN alone the result is 1, not 9, and the picker stays a date.
  if ((style & DTS_TIMEFORMAT) == DTS_TIMEFORMAT) return L"h:mm:ss tt";
  if (style & DTS_LONGDATEFORMAT) return L"dddd, MMMM d, yyyy";
  return L"M/d/yyyy";
}

// Makes a field of each run of a token letter and gathers other characters in text fields. "h:mm
// tt" gives hour12 of width 1, text ":", minute of width 2, text " " and ampm of width 2. An empty
// format gives an empty list.
std::vector<field> parse(const std::wstring& format) {
  std::vector<field> out;
  auto add_text = [&](wchar_t c) {
    if (out.empty() || out.back().kind != field_kind::text) out.push_back(field{});
    out.back().text += c;
  };
  for (std::size_t i = 0; i < format.size();) {
    const wchar_t c = format[i];
    if (c == L'\'') {
      const std::size_t end = format.find(L'\'', i + 1);
      // A quote that is not closed runs to the end of the format; stop + 1 then lies past the end
      // and the loop finishes. Otherwise it steps over the closing quote.
      const std::size_t stop = end == std::wstring::npos ? format.size() : end;
      for (std::size_t j = i + 1; j < stop; ++j) add_text(format[j]);
      i = stop + 1;
      continue;
    }
    std::size_t run = 1;
    while (i + run < format.size() && format[i + run] == c) ++run;
    field f;
    f.width = static_cast<int>(std::min<std::size_t>(run, 4));
    switch (c) {
      case L'h': f.kind = field_kind::hour12; break;
      case L'H': f.kind = field_kind::hour24; break;
      case L'm': f.kind = field_kind::minute; break;
      case L's': f.kind = field_kind::second; break;
      case L't': f.kind = field_kind::ampm; break;
      case L'd': f.kind = run >= 3 ? field_kind::weekday : field_kind::day; break;
      case L'M': f.kind = field_kind::month; break;
      case L'y': f.kind = field_kind::year; break;
      default:
        for (std::size_t j = 0; j < run; ++j) add_text(c);
        i += run;
        continue;
    }
    out.push_back(f);
    i += run;
  }
  return out;
}

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
// month has to be 1 to 12, as it indexes the table directly. February has 29 days in 2000 and 28
// in 1900, since 400 does not divide 1900.
int days_in(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : days[month - 1];
}
int weekday(int year, int month, int day) {
  // Sakamoto's method: 0 is Sunday.
  static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count with the year before, so that a leap day comes at the end of the
  // counted year. For 1 January 2024 the sum is 2023 + 505 - 20 + 5 + 0 + 1 = 2514, and 2514 % 7
  // is 1, a Monday.
  if (month < 3) --year;
  return (year + year / 4 - year / 100 + year / 400 + t[month - 1] + day) % 7;
}

// The order matters: the month is known to be 1 to 12 before days_in uses it as an index.
// wDayOfWeek is not looked at, because within_range works it out.
bool valid(const SYSTEMTIME& t) {
  return t.wYear >= 1601 && t.wYear <= 30827 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
         t.wDay <= days_in(t.wYear, t.wMonth) && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 && t.wMilliseconds < 1000;
}

// Packs a time into one number that grows with the time, so that two times compare with < and >.
// Each factor leaves room for the part added after it, 13 for months up to 12 and 32 for days up
// to 31. Differences between keys are not durations.
long long order_key(const SYSTEMTIME& t) {
  return ((((static_cast<long long>(t.wYear) * 13 + t.wMonth) * 32 + t.wDay) * 24 + t.wHour) * 60 + t.wMinute) * 60 * 1000 +
         t.wSecond * 1000LL + t.wMilliseconds;
}

// The high limit is applied last, so it decides if the two are given in reverse. The day of the
// week is set at the end, because t may by then be a limit whose own wDayOfWeek was not checked.
SYSTEMTIME within_range(const picker_state& s, SYSTEMTIME t) {
  if (s.low && order_key(t) < order_key(*s.low)) t = *s.low;
  if (s.high && order_key(t) > order_key(*s.high)) t = *s.high;
  t.wDayOfWeek = static_cast<WORD>(weekday(t.wYear, t.wMonth, t.wDay));
  return t;
}

std::wstring padded(int value, int width) {
  std::wstring digits = std::to_wstring(value);
  while (static_cast<int>(digits.size()) < width) digits.insert(digits.begin(), L'0');
  return digits;
}

const wchar_t* const month_names[] = {L"January", L"February", L"March",     L"April",   L"May",      L"June",
                                      L"July",    L"August",   L"September", L"October", L"November", L"December"};
const wchar_t* const day_names[] = {L"Sunday", L"Monday", L"Tuesday", L"Wednesday", L"Thursday", L"Friday", L"Saturday"};

std::wstring field_text(const field& f, const SYSTEMTIME& t) {
  switch (f.kind) {
    case field_kind::text: return f.text;
    case field_kind::hour12: return padded(t.wHour % 12 == 0 ? 12 : t.wHour % 12, f.width >= 2 ? 2 : 1);
    case field_kind::hour24: return padded(t.wHour, f.width >= 2 ? 2 : 1);
    case field_kind::minute: return padded(t.wMinute, f.width >= 2 ? 2 : 1);
    case field_kind::second: return padded(t.wSecond, f.width >= 2 ? 2 : 1);
    case field_kind::ampm: return std::wstring(t.wHour < 12 ? L"AM" : L"PM").substr(0, f.width >= 2 ? 2 : 1);
    case field_kind::day: return padded(t.wDay, f.width >= 2 ? 2 : 1);
    case field_kind::weekday: {
      const std::wstring name = day_names[weekday(t.wYear, t.wMonth, t.wDay)];
      return f.width >= 4 ? name : name.substr(0, 3);
    }
    case field_kind::month:
      if (f.width >= 4) return month_names[t.wMonth - 1];
      if (f.width == 3) return std::wstring(month_names[t.wMonth - 1]).substr(0, 3);
      return padded(t.wMonth, f.width);
    case field_kind::year:
      return f.width >= 3 ? padded(t.wYear, 4) : f.width == 2 ? padded(t.wYear % 100, 2) : std::to_wstring(t.wYear % 100);
  }
  return {};
}

// A field's value, its lowest and highest value as the user steps it.
struct field_value {
  int value, low, high;
};

// The limits are for stepping and typing this one field; the picker's range is applied later by
// user_set. The highest day depends on the month and year in t, 29 for February 2024.
field_value value_of(const field& f, const SYSTEMTIME& t) {
  switch (f.kind) {
    case field_kind::hour12: return {t.wHour % 12 == 0 ? 12 : t.wHour % 12, 1, 12};
    case field_kind::hour24: return {t.wHour, 0, 23};
    case field_kind::minute: return {t.wMinute, 0, 59};
    case field_kind::second: return {t.wSecond, 0, 59};
    case field_kind::ampm: return {t.wHour < 12 ? 0 : 1, 0, 1};
    case field_kind::day: return {t.wDay, 1, days_in(t.wYear, t.wMonth)};
    case field_kind::month: return {t.wMonth, 1, 12};
    case field_kind::year: return {t.wYear, 1601, 9999};
    default: return {0, 0, 0};
  }
}

// The time with the field set to the value; a day past the month's end is cut to it.
SYSTEMTIME with_value(const field& f, SYSTEMTIME t, int v) {
  switch (f.kind) {
    // Keeps the half of the day: at 23:00 the value 12 becomes 12 % 12 + 12 = 12, noon, and at
    // 05:00 it becomes 0, midnight.
    case field_kind::hour12: t.wHour = static_cast<WORD>((v % 12) + (t.wHour >= 12 ? 12 : 0)); break;
    case field_kind::hour24: t.wHour = static_cast<WORD>(v); break;
    case field_kind::minute: t.wMinute = static_cast<WORD>(v); break;
    case field_kind::second: t.wSecond = static_cast<WORD>(v); break;
    case field_kind::ampm: t.wHour = static_cast<WORD>(t.wHour % 12 + (v ? 12 : 0)); break;
    case field_kind::day: t.wDay = static_cast<WORD>(v); break;
    case field_kind::month: t.wMonth = static_cast<WORD>(v); break;
    case field_kind::year: t.wYear = static_cast<WORD>(v); break;
    default: break;
  }
  // Needed after a change of month or year: 31 January 2023 set to month 2 becomes 28 February,
  // and 29 February 2024 set to 2023 becomes the 28th. Without it the value could stop being a
  // real date.
  t.wDay = static_cast<WORD>(std::min<int>(t.wDay, days_in(t.wYear, t.wMonth)));
  return t;
}

std::wstring display(const std::vector<field>& fields, const SYSTEMTIME& t) {
  std::wstring out;
  for (const field& f : fields) out += field_text(f, t);
  return out;
}

// Keeps the window's text (what WM_GETTEXT and the driver read) the shown value.
void show(HWND hwnd, const picker_state& s) {
  const std::wstring text = display(parse(format_of(hwnd, s)), s.value);
  DefWindowProcW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  InvalidateRect(hwnd, nullptr, TRUE);
}

void notify_change(HWND hwnd, const picker_state& s) {
  NMDATETIMECHANGE note{};
  note.dwFlags = s.none ? GDT_NONE : GDT_VALID;
  note.st = s.value;
  win::ui::detail::notify_parent(hwnd, DTN_DATETIMECHANGE, note.nmhdr);
}

int first_editable(const std::vector<field>& fields, int from, int direction) {
  for (int i = from; i >= 0 && i < static_cast<int>(fields.size()); i += direction)
    if (fields[static_cast<std::size_t>(i)].editable()) return i;
  return -1;
}

// Also repairs s.focused: -1, an index past the end or one on a text field moves to the first
// editable field. The result is -1 when the format has none, as with "dddd", and step_field and
// type_character then do nothing.
int focused_field(const std::vector<field>& fields, picker_state& s) {
  if (s.focused < 0 || s.focused >= static_cast<int>(fields.size()) || !fields[static_cast<std::size_t>(s.focused)].editable())
    s.focused = first_editable(fields, 0, 1);
  return s.focused;
}

// A change the user made: the value kept within the range, shown, and told to the parent.
void user_set(HWND hwnd, picker_state& s, const SYSTEMTIME& t) {
  // Stored and shown before the parent hears of it, because its handler may send messages back and
  // should meet the new value. s.typed is left alone so that the next digit can continue the
  // number.
  s.value = within_range(s, t);
  show(hwnd, s);
  notify_change(hwnd, s);
}

void step_field(HWND hwnd, picker_state& s, int delta) {
  if (s.none) return;
  const auto fields = parse(format_of(hwnd, s));
  const int at = focused_field(fields, s);
  if (at < 0) return;
  const field& f = fields[static_cast<std::size_t>(at)];
  const field_value v = value_of(f, s.value);
  const int span = v.high - v.low + 1;
  // Wraps within the field without carrying into its neighbours. % can give a negative result, so
  // span is added before the second one: minute 0 with delta -1 gives (-1 + 60) % 60 = 59.
  const int next = v.low + (((v.value - v.low + delta) % span) + span) % span;
  s.typed.clear();
  user_set(hwnd, s, with_value(f, s.value, next));
}

void type_character(HWND hwnd, picker_state& s, wchar_t c) {
  if (s.none) return;
  const auto fields = parse(format_of(hwnd, s));
  const int at = focused_field(fields, s);
  if (at < 0) return;
  const field& f = fields[static_cast<std::size_t>(at)];
  if (f.kind == field_kind::ampm) {
    const wchar_t lower = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    if (lower == L'a' || lower == L'p') user_set(hwnd, s, with_value(f, s.value, lower == L'p' ? 1 : 0));
    return;
  }
  if (c < L'0' || c > L'9') return;
  const std::size_t most = f.kind == field_kind::year && f.width >= 3 ? 4 : 2;
  if (s.typed.size() >= most) s.typed.clear();
  s.typed += c;
  const field_value v = value_of(f, s.value);
  // s.typed holds one to four characters here, all checked to be digits, so stoi can neither fail
  // nor overflow.
  int typed = std::stoi(s.typed);
  // Two-digit years stay in the value's century.
  if (f.kind == field_kind::year && f.width < 3) typed += s.value.wYear / 100 * 100;
  // A long year waits for all four digits; 2, 20 and 202 are below 1601 and would be thrown out by
  // the next test.
  if (f.kind == field_kind::year && f.width >= 3 && s.typed.size() < 4) return;
  if (typed < v.low || typed > v.high) {
    // A number the field cannot hold starts again from this digit.
    s.typed.assign(1, c);
    typed = c - L'0';
    // In the month field 1 and then 3 make 13, too large, so the 3 starts over and the month
    // becomes 3. A first 0 fails here as well and is dropped, with the value unchanged.
    if (typed < v.low || typed > v.high) {
      s.typed.clear();
      return;
    }
  }
  user_set(hwnd, s, with_value(f, s.value, typed));
}

// Where things lie in the client area: the check box, the up-down halves and each field's cell.
struct layout {
  RECT check{0, 0, 0, 0};
  RECT up{0, 0, 0, 0}, down{0, 0, 0, 0};
  std::vector<RECT> cells;
};

// dc must already hold the font the text is drawn with, as the cell widths are measured from it.
// The cells match the fields index for index, text fields included.
layout layout_of(HWND hwnd, HDC dc, const picker_state& s, const std::vector<field>& fields) {
  layout out;
  RECT client{};
  GetClientRect(hwnd, &client);
  const int height = client.bottom - client.top;
  int x = 3;
  if (style_of(hwnd) & DTS_SHOWNONE) {
    // The box is 8 to 13 pixels wide: a client height of 16 gives 10, a height of 30 gives 13.
    const int box = std::max(8, std::min(13, height - 6));
    out.check = {x, (height - box) / 2, x + box, (height - box) / 2 + box};
    x += box + 4;
  }
  const int button = std::min(height, 16);
  const bool updown = (style_of(hwnd) & DTS_UPDOWN) != 0;
  out.up = {client.right - button, 0, client.right, height / 2};
  out.down = {client.right - button, height / 2, client.right, height};
  if (!updown) out.up = out.down = RECT{0, 0, 0, 0};
  for (const field& f : fields) {
    SIZE size{};
    const std::wstring text = field_text(f, s.value);
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    out.cells.push_back(RECT{x, 2, x + size.cx, height - 2});
    x += size.cx;
  }
  return out;
}

// Runs f with a DC that has the control's font selected.
template <typename F>
auto with_font_dc(HWND hwnd, HFONT font, F&& f) {
  HDC dc = GetDC(hwnd);
  HGDIOBJ old = SelectObject(dc, font ? font : win::ui::detail::gui_font());
  auto result = f(dc);
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  return result;
}

void paint(HWND hwnd, const picker_state& s) {
  const auto fields = parse(format_of(hwnd, s));
  const bool focused = GetFocus() == hwnd;
  const bool enabled = IsWindowEnabled(hwnd) != FALSE;
  win::ui::detail::paint_client(hwnd, [&](HDC dc, const RECT& client) {
    win::ui::detail::fill_sys(dc, client, enabled ? COLOR_WINDOW : COLOR_BTNFACE);
    RECT frame = client;
    win::ui::detail::thin_edge(dc, frame, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT);
    HGDIOBJ old = SelectObject(dc, s.font ? s.font : win::ui::detail::gui_font());
    const layout l = layout_of(hwnd, dc, s, fields);
    SetBkMode(dc, TRANSPARENT);
    if (style_of(hwnd) & DTS_SHOWNONE) {
      RECT box = l.check;
      win::ui::detail::fill_sys(dc, box, COLOR_WINDOWTEXT);
      RECT inner{box.left + 1, box.top + 1, box.right - 1, box.bottom - 1};
      win::ui::detail::fill_sys(dc, inner, COLOR_WINDOW);
      if (!s.none) {
        RECT mark{inner.left + 2, inner.top + 2, inner.right - 2, inner.bottom - 2};
        win::ui::detail::fill_sys(dc, mark, COLOR_WINDOWTEXT);
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const std::wstring text = field_text(fields[i], s.value);
      const bool highlighted = focused && !s.none && static_cast<int>(i) == s.focused;
      if (highlighted) win::ui::detail::fill_sys(dc, l.cells[i], COLOR_HIGHLIGHT);
      SetTextColor(dc, GetSysColor(!enabled || s.none ? COLOR_GRAYTEXT : highlighted ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
      RECT cell = l.cells[i];
      DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &cell, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
    for (const RECT* half : {&l.up, &l.down}) {
      if (half->right <= half->left) continue;
      RECT face = *half;
      win::ui::detail::fill_sys(dc, face, COLOR_BTNFACE);
      win::ui::detail::edge(dc, face, true);
      const int cx = (half->left + half->right) / 2, cy = (half->top + half->bottom) / 2;
      // The arrow is three rows, each one pixel high and 2 * reach + 1 wide: 1, 3, 5 for the up
      // half and 5, 3, 1 for the down half.
      for (int row = 0; row < 3; ++row) {
        const int reach = half == &l.up ? row : 2 - row;
        RECT line{cx - reach, cy - 1 + row, cx + reach + 1, cy + row};
        win::ui::detail::fill_sys(dc, line, enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
      }
    }
    SelectObject(dc, old);
  });
}

void click(HWND hwnd, picker_state& s, POINT p) {
  SetFocus(hwnd);
  const auto fields = parse(format_of(hwnd, s));
  const layout l = with_font_dc(hwnd, s.font, [&](HDC dc) { return layout_of(hwnd, dc, s, fields); });
  if ((style_of(hwnd) & DTS_SHOWNONE) && win::ui::detail::inside(l.check, p)) {
    s.none = !s.none;
    s.typed.clear();
    show(hwnd, s);
    notify_change(hwnd, s);
    return;
  }
  // The halves are tested before the cells, because a long text can reach under the buttons.
  if (win::ui::detail::inside(l.up, p)) return step_field(hwnd, s, 1);
  if (win::ui::detail::inside(l.down, p)) return step_field(hwnd, s, -1);
  for (std::size_t i = 0; i < l.cells.size(); ++i)
    if (fields[i].editable() && win::ui::detail::inside(l.cells[i], p)) {
      s.focused = static_cast<int>(i);
      s.typed.clear();
      InvalidateRect(hwnd, nullptr, TRUE);
    }
}

LRESULT picker_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // The shared pointer keeps the state alive until this message is done, even if the parent
  // destroys the window while it handles a notification.
  const std::shared_ptr<picker_state> state = win::ui::detail::state_for(states(), hwnd, message);
  if (!state) return DefWindowProcW(hwnd, message, wParam, lParam);
  picker_state& s = *state;
  if (LRESULT result = 0; win::ui::detail::font_message(hwnd, s, message, wParam, lParam, &result)) return result;
  switch (message) {
    case WM_CREATE:
      GetLocalTime(&s.value);
      s.value.wMilliseconds = 0;
      show(hwnd, s);
      return 0;
    case WM_PAINT:
      paint(hwnd, s);
      return 0;
    case WM_GETDLGCODE:
      // Without these a dialog would take the arrow keys to move between its controls.
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
      // Digits typed after the focus comes back must not continue a number begun before.
      s.typed.clear();
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_LBUTTONDOWN:
      click(hwnd, s, win::ui::detail::point_of(lParam));
      return 0;
    case WM_KEYDOWN: {
      const auto fields = parse(format_of(hwnd, s));
      switch (wParam) {
        case VK_LEFT:
        case VK_RIGHT: {
          const int direction = wParam == VK_RIGHT ? 1 : -1;
          const int from = focused_field(fields, s);
          if (const int next = first_editable(fields, from + direction, direction); next >= 0) s.focused = next;
          s.typed.clear();
          InvalidateRect(hwnd, nullptr, TRUE);
          return 0;
        }
        case VK_UP: step_field(hwnd, s, 1); return 0;
        case VK_DOWN: step_field(hwnd, s, -1); return 0;
        case VK_SPACE:
          if (style_of(hwnd) & DTS_SHOWNONE) {
            s.none = !s.none;
            show(hwnd, s);
            notify_change(hwnd, s);
          }
          return 0;
        default: return 0;
      }
    }
    case WM_CHAR:
      if (wParam != L' ') type_character(hwnd, s, static_cast<wchar_t>(wParam));
      return 0;
    case DTM_SETFORMATW:
      // An empty string works like null, since format_of takes an empty format for the style's
      // own. The text is copied, so the caller's buffer is not needed afterwards.
      s.format = lParam ? reinterpret_cast<LPCWSTR>(lParam) : L"";
      s.focused = -1;
      s.typed.clear();
      show(hwnd, s);
      return TRUE;
    case DTM_SETSYSTEMTIME: {
      if (wParam == GDT_NONE) {
        if (!(style_of(hwnd) & DTS_SHOWNONE)) return FALSE;
        s.none = true;
      } else if (wParam == GDT_VALID) {
        const auto* t = reinterpret_cast<const SYSTEMTIME*>(lParam);
        // A refused time leaves value and none as they were. The test comes before within_range,
        // which needs a real month.
        if (!t || !valid(*t)) return FALSE;
        s.value = within_range(s, *t);
        s.none = false;
      } else {
        return FALSE;
      }
      s.typed.clear();
      show(hwnd, s);
      return TRUE;
    }
    case DTM_GETSYSTEMTIME: {
      auto* t = reinterpret_cast<SYSTEMTIME*>(lParam);
      if (!t) return GDT_ERROR;
      if (s.none) return GDT_NONE;
      *t = s.value;
      return GDT_VALID;
    }
    case DTM_SETRANGE: {
      const auto* limits = reinterpret_cast<const SYSTEMTIME*>(lParam);
      if (!limits && (wParam & (GDTR_MIN | GDTR_MAX))) return FALSE;
      // Only entries whose flag is set are read, so a caller that gives GDTR_MAX alone may leave
      // limits[0] unfilled. Both are checked before either is stored, so a refusal changes
      // neither.
      if (((wParam & GDTR_MIN) && !valid(limits[0])) || ((wParam & GDTR_MAX) && !valid(limits[1]))) return FALSE;
      // A missing flag removes that limit, so a wParam of 0 lifts the whole range.
      s.low = (wParam & GDTR_MIN) ? std::optional(limits[0]) : std::nullopt;
      s.high = (wParam & GDTR_MAX) ? std::optional(limits[1]) : std::nullopt;
      s.value = within_range(s, s.value);
      show(hwnd, s);
      return TRUE;
    }
    case DTM_GETRANGE: {
      auto* limits = reinterpret_cast<SYSTEMTIME*>(lParam);
      DWORD flags = 0;
      if (s.low) {
        flags |= GDTR_MIN;
        if (limits) limits[0] = *s.low;
      }
      if (s.high) {
        flags |= GDTR_MAX;
        if (limits) limits[1] = *s.high;
      }
      return flags;
    }
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace

namespace win::ui::detail {

void register_datetime_picker_class() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_GLOBALCLASS | CS_DBLCLKS;
  wc.lpfnWndProc = picker_proc;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // A class takes a system colour in place of a brush as the colour's index plus 1.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1));
  wc.lpszClassName = DATETIMEPICK_CLASSW;
  RegisterClassExW(&wc);
}

}  // namespace win::ui::detail
