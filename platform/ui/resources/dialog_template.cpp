// Dialog templates: writing and reading their bytes, dialog units and the per-module check.
#include "platform/ui/resources/dialog_template.h"

#include <array>
#include <map>
#include <set>
#include <sstream>

#include "platform/core/case_fold.h"
#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/core/text.h"

namespace {

// The position is the class number less 0x80, in both directions: stored_class adds the index to
// 0x80 and class_name_of subtracts it again. "Static" at index 2 is 0x82, so reordering this list
// changes what every written template means.
constexpr std::array<const wchar_t*, 6> k_system_classes = {L"Button", L"Edit", L"Static", L"ListBox", L"ScrollBar", L"ComboBox"};
constexpr WORD k_first_system_class = 0x80;
constexpr WORD k_number_mark = 0xFFFF;

// Little-endian fields and UTF-16 texts, as the template's byte layout has them on every system.
struct writer {
  std::vector<BYTE> out;

  // Low byte first whatever the host's own order: 0x1234 goes out as 34 12.
  void u16(WORD v) {
    out.push_back(static_cast<BYTE>(v));
    out.push_back(static_cast<BYTE>(v >> 8));
  }
  void u32(DWORD v) {
    u16(static_cast<WORD>(v));
    u16(static_cast<WORD>(v >> 16));
  }
  void i16(short v) { u16(static_cast<WORD>(v)); }
  void text(std::wstring_view t) {
    auto bytes = win::wide_to_utf16le(t, true);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  // A number of 0 means the name is a text, so 0 itself can never be written as a number.
  void name(const win::ui::name_or_number& n) {
    if (n.number) {
      u16(k_number_mark);
      u16(n.number);
    } else {
      text(n.text);
    }
  }
  // Padding is counted from the start of out, so the buffer has to begin with the template's first
  // byte.
  void align() {
    while (out.size() % 4) out.push_back(0);
  }
};

// Failure is sticky: once a read runs past the end, ok stays false and every later read gives zero
// or empty without moving pos. The parser can therefore read field after field and look at ok once
// at the end.
struct reader {
  const BYTE* data;
  std::size_t size, pos = 0;
  bool ok = true;

  // Comparing n with what is left, not pos + n with size, cannot overflow; it relies on pos never
  // passing size, which align keeps by clamping.
  bool has(std::size_t n) {
    if (ok && size - pos >= n) return true;
    ok = false;
    return false;
  }
  WORD u16() {
    if (!has(2)) return 0;
    WORD v = static_cast<WORD>(data[pos] | (data[pos + 1] << 8));
    pos += 2;
    return v;
  }
  DWORD u32() {
    DWORD low = u16();
    return low | (static_cast<DWORD>(u16()) << 16);
  }
  short i16() { return static_cast<short>(u16()); }
  BYTE u8() {
    if (!has(1)) return 0;
    return data[pos++];
  }
  // A failed u16 also returns 0, so ok is tested to tell a real terminator from the end of the
  // bytes. A text cut short returns what was read, with ok already false.
  std::wstring text() {
    std::u16string units;
    while (ok) {
      WORD unit = u16();
      if (!ok || unit == 0) break;
      units.push_back(static_cast<char16_t>(unit));
    }
    return win::utf16_to_wide(units);
  }
  win::ui::name_or_number name() {
    if (!has(2)) return {};
    // The first word is only looked at here, not consumed: unless it is the mark it is the text's
    // own first character, or the terminator of an empty name, and text() must read it again.
    WORD first = static_cast<WORD>(data[pos] | (data[pos + 1] << 8));
    if (first == k_number_mark) {
      pos += 2;
      return win::ui::name_or_number::of_number(u16());
    }
    return win::ui::name_or_number(text());
  }
  void align() {
    std::size_t aligned = (pos + 3) & ~std::size_t{3};
    // The last item's padding may be missing at the very end; nothing is read there.
    pos = std::min(aligned, size);
  }
  std::vector<BYTE> bytes(std::size_t n) {
    if (!has(n)) return {};
    std::vector<BYTE> out(data + pos, data + pos + n);
    pos += n;
    return out;
  }
};

// The match ignores case, so "BUTTON" is stored as 0x80. Such a control is read back with a number
// instead of its text and does not compare equal to the one that was written.
win::ui::name_or_number stored_class(const win::ui::name_or_number& given) {
  if (given.number) return given;
  for (std::size_t i = 0; i < k_system_classes.size(); ++i)
    if (win::equal_ignoring_case(given.text, k_system_classes[i]))
      return win::ui::name_or_number::of_number(static_cast<WORD>(k_first_system_class + i));
  return given;
}

// The same -1 in both widths: the short form keeps an id in a WORD and reads it back as 0xFFFF,
// the extended form keeps the full DWORD.
bool anonymous(DWORD id) { return id == 0xFFFF || id == 0xFFFFFFFF; }

}  // namespace

namespace win::ui {

// Numbers outside the six system classes come out as "#" and the decimal number: 0x86 gives
// "#134".
std::wstring class_name_of(const name_or_number& window_class) {
  if (!window_class.number) return window_class.text;
  WORD index = static_cast<WORD>(window_class.number - k_first_system_class);
  if (window_class.number >= k_first_system_class && index < k_system_classes.size()) return k_system_classes[index];
  return L"#" + std::to_wstring(window_class.number);
}

// Writes the fields in exactly the order parse_dialog_template reads them; nothing in the bytes
// names a field, so a change to one function needs the same change in the other.
std::vector<BYTE> build_dialog_template(const dialog_template& d) {
  writer w;
  const bool font = d.style & DS_SETFONT;
  // The count field is a WORD. The loop below stops at this same count, so the header and the
  // items agree even when controls are left out beyond 65535.
  const WORD count = static_cast<WORD>(std::min<std::size_t>(d.controls.size(), 0xFFFF));
  if (d.extended) {
    w.u16(1);
    w.u16(0xFFFF);
    w.u32(d.help_id);
    w.u32(d.ex_style);
    w.u32(d.style);
  } else {
    w.u32(d.style);
    w.u32(d.ex_style);
  }
  w.u16(count);
  w.i16(d.x);
  w.i16(d.y);
  w.i16(d.cx);
  w.i16(d.cy);
  w.name(d.menu);
  w.name(d.window_class);
  w.text(d.caption);
  if (font) {
    w.u16(d.point_size);
    if (d.extended) {
      w.u16(d.weight);
      w.out.push_back(d.italic);
      w.out.push_back(d.charset);
    }
    w.text(d.face);
  }
  for (std::size_t i = 0; i < count; ++i) {
    const dialog_control& c = d.controls[i];
    // Alignment comes before each control, not after it, so the last one ends without padding.
    w.align();
    if (d.extended) {
      w.u32(c.help_id);
      w.u32(c.ex_style);
      w.u32(c.style);
    } else {
      w.u32(c.style);
      w.u32(c.ex_style);
    }
    w.i16(c.x);
    w.i16(c.y);
    w.i16(c.cx);
    w.i16(c.cy);
    if (d.extended)
      w.u32(c.id);
    else
      w.u16(static_cast<WORD>(c.id));
    w.name(stored_class(c.window_class));
    w.name(c.text);
    // The short form counts its own size word; the extended form only the bytes after it.
    std::size_t data_size = std::min<std::size_t>(c.data.size(), 0xFFFD);
    // Three bytes of data give a size word of 5 in the short form and 3 in the extended one; no
    // data gives 0 in both. The cap of 0xFFFD leaves room for the added 2 within a WORD.
    w.u16(static_cast<WORD>(d.extended ? data_size : (data_size ? data_size + 2 : 0)));
    w.out.insert(w.out.end(), c.data.begin(), c.data.begin() + static_cast<std::ptrdiff_t>(data_size));
  }
  return w.out;
}

std::optional<dialog_template> parse_dialog_template(const void* bytes, std::size_t size) {
  if (!bytes) return std::nullopt;
  reader r{static_cast<const BYTE*>(bytes), size};
  dialog_template d;
  // Compared byte by byte, so the input needs no alignment. A short template starts with its style
  // instead, and would be taken for an extended one only if that style were 0xFFFF0001.
  if (size >= 4 && r.data[0] == 1 && r.data[1] == 0 && r.data[2] == 0xFF && r.data[3] == 0xFF) {
    d.extended = true;
    r.pos = 4;
    d.help_id = r.u32();
    d.ex_style = r.u32();
    d.style = r.u32();
  } else {
    d.style = r.u32();
    d.ex_style = r.u32();
  }
  WORD count = r.u16();
  d.x = r.i16();
  d.y = r.i16();
  d.cx = r.i16();
  d.cy = r.i16();
  d.menu = r.name();
  d.window_class = r.name();
  d.caption = r.text();
  if (d.style & DS_SETFONT) {
    d.point_size = r.u16();
    if (d.extended) {
      d.weight = r.u16();
      d.italic = r.u8();
      d.charset = r.u8();
    }
    d.face = r.text();
  }
  // Testing ok here keeps a large count over truncated bytes from adding thousands of empty
  // controls.
  for (WORD i = 0; i < count && r.ok; ++i) {
    dialog_control c;
    r.align();
    if (d.extended) {
      c.help_id = r.u32();
      c.ex_style = r.u32();
      c.style = r.u32();
    } else {
      c.style = r.u32();
      c.ex_style = r.u32();
    }
    c.x = r.i16();
    c.y = r.i16();
    c.cx = r.i16();
    c.cy = r.i16();
    c.id = d.extended ? r.u32() : r.u16();
    c.window_class = r.name();
    c.text = r.name();
    WORD data_size = r.u16();
    if (!d.extended && data_size) {
      // The short form's size includes its own two bytes, so 1 is impossible and 2 means no data.
      if (data_size < 2) return std::nullopt;
      data_size = static_cast<WORD>(data_size - 2);
    }
    c.data = r.bytes(data_size);
    d.controls.push_back(std::move(c));
  }
  if (!r.ok) return std::nullopt;
  return d;
}

// The type goes in by its number (RT_DIALOG's 5), not through the RT_DIALOG pointer: a library's
// table is built while the library loads, which can be before the program that serves it has set
// its own RT_DIALOG up.
resource dialog_resource(WORD id, const dialog_template& dialog) {
  constexpr WORD k_dialog_type = 5;
  return resource{resource_id(k_dialog_type), resource_id(id), build_dialog_template(dialog)};
}

std::optional<dialog_template> load_dialog_template(HMODULE module, LPCWSTR name, DWORD& error) {
  HRSRC found = FindResourceW(module, name, RT_DIALOG);
  if (!found) {
    // The error is taken at once, before another call can replace it.
    error = GetLastError();
    return std::nullopt;
  }
  auto parsed = parse_dialog_template(LockResource(LoadResource(module, found)), SizeofResource(module, found));
  error = parsed ? ERROR_SUCCESS : ERROR_INVALID_DATA;
  return parsed;
}

SIZE dialog_base_units(const dialog_template& dialog, UINT dpi) {
  // Without a font of its own a dialog uses the system font, 10 points.
  int points = (dialog.style & DS_SETFONT) ? dialog.point_size : 10;
  LOGFONTW font{};
  // A negative height asks for the character height without internal leading: 8 points at 96 DPI
  // is 10.67, rounded to -11. Only point size and DPI enter the font; the template's face and
  // weight do not.
  font.lfHeight = -MulDiv(points, static_cast<int>(dpi), 72);
  TEXTMETRICW tm = font_metrics(font);
  return {tm.tmAveCharWidth, tm.tmHeight};
}

SIZE dialog_font_base_units(UINT dpi) {
  dialog_template dialog;
  dialog.style = DS_SETFONT;
  dialog.point_size = 8;
  return dialog_base_units(dialog, dpi);
}

// Edges are mapped, not widths, so two rectangles sharing an edge still share it in pixels. With a
// 6x13 base, x 50 becomes 75 and y 14 becomes 22.75, rounded to 23.
void map_dialog_rect(RECT& rect, SIZE base) {
  rect.left = MulDiv(rect.left, base.cx, 4);
  rect.right = MulDiv(rect.right, base.cx, 4);
  rect.top = MulDiv(rect.top, base.cy, 8);
  rect.bottom = MulDiv(rect.bottom, base.cy, 8);
}

std::vector<std::string> check_dialogs(const std::vector<std::pair<WORD, dialog_template>>& dialogs,
                                       const std::vector<control_reference>& references) {
  std::vector<std::string> problems;
  std::map<WORD, const dialog_template*> by_id;
  for (const auto& [id, d] : dialogs) {
    // emplace keeps the first dialog of a repeated number, so references are checked against that
    // one; the controls of the repeat are still checked below.
    if (!by_id.emplace(id, &d).second) problems.push_back("dialog " + std::to_string(id) + " is declared twice");
    std::set<DWORD> seen;
    for (const dialog_control& c : d.controls) {
      std::ostringstream where;
      where << "dialog " << id << ", control " << c.id;
      if (!anonymous(c.id) && !seen.insert(c.id).second) problems.push_back(where.str() + ": the id is used twice");
      // The shorts are added as int, so the sums cannot wrap. A control that ends exactly on the
      // dialog's edge counts as inside.
      if (c.x < 0 || c.y < 0 || c.cx < 0 || c.cy < 0 || c.x + c.cx > d.cx || c.y + c.cy > d.cy) {
        where << ": (" << c.x << ", " << c.y << ", " << c.cx << "x" << c.cy << ") is not inside the dialog's "
              << d.cx << "x" << d.cy;
        problems.push_back(where.str());
      }
    }
  }
  for (const control_reference& ref : references) {
    auto it = by_id.find(ref.dialog);
    if (it == by_id.end()) {
      problems.push_back("dialog " + std::to_string(ref.dialog) + " is referred to but not declared");
      continue;
    }
    bool found = false;
    for (const dialog_control& c : it->second->controls) found = found || c.id == ref.control;
    if (!found)
      problems.push_back("dialog " + std::to_string(ref.dialog) + ", control " + std::to_string(ref.control) +
                         " is referred to but not declared");
  }
  return problems;
}

std::vector<std::string> check_module_dialogs(HMODULE module, const std::vector<control_reference>& references) {
  std::vector<std::pair<WORD, dialog_template>> dialogs;
  std::vector<std::string> problems;
  for (auto& [name, bytes] : module_resources(module, RT_DIALOG)) {
    auto parsed = parse_dialog_template(bytes.data(), bytes.size());
    std::string label = name.number ? std::to_string(name.number) : wide_to_utf8(name.text);
    if (!parsed) {
      // A template that fails here is not added to dialogs, so a reference to its number is also
      // reported as not declared.
      problems.push_back("dialog " + label + " is not a valid template");
      continue;
    }
    // A dialog named by text has no number to collide with: only its controls are checked.
    if (!name.number) {
      // The 0 only fills the number's place, so these lines read "label: dialog 0, ...". No
      // references are passed, since a reference names its dialog by number.
      for (auto& problem : check_dialogs({{0, std::move(*parsed)}})) problems.push_back(label + ": " + problem);
      continue;
    }
    dialogs.emplace_back(name.number, std::move(*parsed));
  }
  // All numbered dialogs are checked in one call, because repeated numbers and references can only
  // be judged over the whole set.
  auto found = check_dialogs(dialogs, references);
  problems.insert(problems.end(), found.begin(), found.end());
  return problems;
}

}  // namespace win::ui
