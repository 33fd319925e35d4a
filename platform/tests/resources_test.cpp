// Module resources: FindResourceW and its errors, raw bytes, dialog templates in both forms,
// dialog units and the per-module check of dialog ids and rectangles.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/windows.h"
#include "platform/core/case_fold.h"
#include "platform/ui/resources/dialog_template.h"
#include "platform/ui/resources/icon_resources.h"

namespace {

constexpr WORD IDD_SHORT = 101;
constexpr WORD IDD_EXTENDED = 102;
constexpr WORD IDC_NAME = 1001;
constexpr WORD IDC_BROWSE = 1002;
// Kept as a DWORD although the short form stores control ids in 16 bits; 0xFFFF fits both widths,
// so a label reads back with the same id from either form.
constexpr DWORD IDC_ANONYMOUS = 0xFFFF;

constexpr DWORD WS_CHILD_VISIBLE = 0x50000000;
constexpr DWORD WS_POPUP_CAPTION = 0x80C00000;

// The base template for most tests here. Its sizes and texts are repeated as expected numbers
// further down: 317x86 units, 8 points and the face name feed the pixel and font checks, so a
// change here has to be carried there.
win::ui::dialog_template short_dialog() {
  win::ui::dialog_template d;
  d.style = WS_POPUP_CAPTION | DS_SETFONT;
  d.cx = 317;
  d.cy = 86;
  d.caption = L"Choose a folder";
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  // Order matters, since tests index the edit as controls[1] and the button with three bytes of
  // creation data as controls[2]. That odd length makes the next control need padding. Classes
  // come both as text, in differing case, and as the number 0x80, so both ways of naming one are
  // written and read.
  d.controls = {
      {IDC_ANONYMOUS, L"Static", L"&Name:", 7, 9, 40, 8, WS_CHILD_VISIBLE, 0, 0, {}},
      {IDC_NAME, L"EDIT", L"", 50, 7, 200, 14, WS_CHILD_VISIBLE | 0x00010080, 0x200, 0, {}},
      {IDC_BROWSE, L"Button", L"&Browse\x2026", 255, 7, 55, 14, WS_CHILD_VISIBLE | 0x00010000, 0, 0, {0xAB, 0xCD, 0xEF}},
      {IDOK, win::ui::name_or_number::of_number(0x80), L"OK", 199, 65, 50, 14, WS_CHILD_VISIBLE | 0x1, 0, 0, {}},
      {IDCANCEL, L"Button", L"Cancel", 260, 65, 50, 14, WS_CHILD_VISIBLE, 0, 0, {}},
  };
  return d;
}

win::ui::dialog_template extended_dialog() {
  // Starts from the short template and adds what the short form has no room for: help ids, weight,
  // italic, character set and a control id wider than 16 bits.
  win::ui::dialog_template d = short_dialog();
  d.extended = true;
  d.help_id = 77;
  d.weight = FW_BOLD;
  d.italic = 1;
  d.charset = DEFAULT_CHARSET;
  d.menu = win::ui::name_or_number::of_number(300);
  d.window_class = L"QuillmereDialog";
  // Appended last so that the indexes of the shared controls stay the same. The id 0x12345 would
  // lose its top digit in a 16-bit field, and this class has no system number, so it has to
  // survive as text.
  d.controls.push_back({0x12345, L"msctls_progress32", win::ui::name_or_number::of_number(7), 7, 40, 303, 10,
                        WS_CHILD_VISIBLE, 0, 99, {1, 2}});
  return d;
}

// No test hands this table to a lookup; constructing it at start-up is what lets FindResourceW see
// its entries. RT_MENU must stay absent, because one test expects the type itself to be unknown.
// BROKEN is three bytes long, too short for the header of either template form.
const win::resource_table g_resources{
    win::ui::dialog_resource(IDD_SHORT, short_dialog()),
    win::ui::dialog_resource(IDD_EXTENDED, extended_dialog()),
    {RT_RCDATA, 7, {1, 2, 3, 4, 5}},
    {L"Settings", L"Defaults", {'k', '=', 'v'}},
    {RT_RCDATA, L"EMPTY", {}},
    {RT_DIALOG, L"BROKEN", {1, 0, 0xFF}},
};

// Icon group 50 (a 16-pixel red and a 32-pixel half-transparent blue image), a group whose image
// is missing and a group of broken bytes.
win::ui::icon_picture filled(int side, std::uint32_t argb) {
  return {side, side, std::vector<std::uint32_t>(static_cast<std::size_t>(side * side), argb)};
}
std::vector<win::resource> icon_table() {
  auto out = win::ui::icon_resources(50, 60, {filled(16, 0xFFFF0000u), filled(32, 0x800000FFu)});
  // Only the first resource made for group 51 goes into the table. This relies on icon_resources
  // putting the group ahead of its images, so that the group is found and its image is not.
  auto orphan = win::ui::icon_resources(51, 70, {filled(16, 0xFF00FF00u)});
  out.push_back(orphan.front());
  // Six bytes are just enough for a group header, so no image entry can follow it.
  out.push_back({RT_GROUP_ICON, 52, {0, 0, 1, 0, 9, 0}});
  return out;
}
// A second table for the same module: the icon tests find these entries through program() while
// the dialog tests still find theirs.
const win::resource_table g_icons(icon_table());

// A null name gives the handle of the running executable, which lets tests show that a null module
// and the explicit handle reach the same resources.
HMODULE program() {
  HMODULE module = nullptr;
  GetModuleHandleExW(0, nullptr, &module);
  return module;
}

// The template with system classes given by text stored as their numbers.
win::ui::dialog_template as_stored(win::ui::dialog_template d) {
  for (auto& c : d.controls) {
    // A copy, because the loop below may overwrite window_class while it is still comparing names.
    // The text is empty for a class already given by number, which is then left alone.
    std::wstring name = c.window_class.text;
    for (WORD i = 0; i < 6; ++i)
      if (!name.empty() && win::equal_ignoring_case(name, win::ui::class_name_of(win::ui::name_or_number::of_number(0x80 + i))))
        c.window_class = win::ui::name_or_number::of_number(0x80 + i);
  }
  return d;
}

TEST(Resources, FindResourceTellsAMissingTypeFromAMissingName) {
  EXPECT_EQ(g_resources.module(), program());
  int local = 0;
  // The address of a local stands for a module that owns no table, so even a known type is
  // reported as missing there.
  HMODULE other = reinterpret_cast<HMODULE>(&local);
  struct row {
    HMODULE module;
    LPCWSTR name, type;
    DWORD error;  // 0: found
  };
  // "#102" and "#5" are numbers written as text, 5 being RT_DIALOG. "#0101x" has a trailing letter
  // and must not pass for 101, and "Default" is only a prefix of a stored name, so it must not
  // match either.
  for (const row& r : std::initializer_list<row>{
           {nullptr, MAKEINTRESOURCEW(IDD_SHORT), RT_DIALOG, 0},
           {program(), MAKEINTRESOURCEW(IDD_EXTENDED), RT_DIALOG, 0},
           {nullptr, L"#101", RT_DIALOG, 0},
           {nullptr, L"#102", L"#5", 0},
           {nullptr, L"defaults", L"SETTINGS", 0},  // texts match without case
           {nullptr, L"Empty", RT_RCDATA, 0},
           {nullptr, MAKEINTRESOURCEW(103), RT_DIALOG, ERROR_RESOURCE_NAME_NOT_FOUND},
           {nullptr, L"Default", L"Settings", ERROR_RESOURCE_NAME_NOT_FOUND},
           {nullptr, L"#0101x", RT_DIALOG, ERROR_RESOURCE_NAME_NOT_FOUND},
           {nullptr, MAKEINTRESOURCEW(IDD_SHORT), RT_MENU, ERROR_RESOURCE_TYPE_NOT_FOUND},
           {nullptr, MAKEINTRESOURCEW(IDD_SHORT), L"Dialogs", ERROR_RESOURCE_TYPE_NOT_FOUND},
           {other, MAKEINTRESOURCEW(IDD_SHORT), RT_DIALOG, ERROR_RESOURCE_TYPE_NOT_FOUND},
       }) {
    // Cleared for each row so that an error left by the row before cannot satisfy the check.
    SetLastError(0);
    HRSRC found = FindResourceW(r.module, r.name, r.type);
    // A numeric name is not a pointer to text, so streaming it would read from a bad address; such
    // rows print "#" instead.
    EXPECT_EQ(found == nullptr, r.error != 0) << (IS_INTRESOURCE(r.name) ? L"#" : r.name);
    if (r.error) {
      EXPECT_EQ(GetLastError(), r.error);
    }
  }
}

TEST(Resources, LockResourceGivesTheRawBytes) {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(7), RT_RCDATA);
  ASSERT_NE(found, nullptr);
  HGLOBAL loaded = LoadResource(nullptr, found);
  ASSERT_NE(loaded, nullptr);
  const BYTE* bytes = static_cast<const BYTE*>(LockResource(loaded));
  // Asserted before the comparison below, which reads five bytes from the pointer whatever the
  // real size is.
  ASSERT_EQ(SizeofResource(nullptr, found), 5u);
  EXPECT_EQ(std::vector<BYTE>(bytes, bytes + 5), (std::vector<BYTE>{1, 2, 3, 4, 5}));

  // A size of 0 has two meanings: here the resource exists and loads, while for the bogus handle
  // below the same 0 comes with ERROR_INVALID_HANDLE.
  HRSRC empty = FindResourceW(nullptr, L"EMPTY", RT_RCDATA);
  ASSERT_NE(empty, nullptr);
  EXPECT_NE(LoadResource(nullptr, empty), nullptr) << "an empty resource still loads";
  EXPECT_EQ(SizeofResource(nullptr, empty), 0u);

  int local = 0;
  HRSRC bogus = reinterpret_cast<HRSRC>(&local);
  EXPECT_EQ(LoadResource(nullptr, bogus), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SizeofResource(nullptr, bogus), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(LockResource(nullptr), nullptr);
}

TEST(DialogTemplates, TheShortFormHasTheResourceCompilersLayout) {
  win::ui::dialog_template d;
  d.style = DS_SETFONT;
  d.x = 1;
  d.y = 2;
  d.cx = 3;
  d.cy = 4;
  d.caption = L"A";
  d.point_size = 8;
  d.face = L"B";
  d.controls = {{5, L"Button", L"C", 6, 7, 8, 9, 0x50000000, 0, 0, {}}};
  // The header takes 18 bytes, menu and class 4, caption 4, points 2 and face 4, which makes 32,
  // so the control starts on a 4-byte boundary without padding. A longer caption or face would
  // shift this and call for filler bytes. The control adds 18 + 4 + 4 + 2, for 60 in all.
  const std::vector<BYTE> expected = {
      0x40, 0, 0, 0,  0, 0, 0, 0,  1, 0,                // style, extended style, one control
      1, 0, 2, 0, 3, 0, 4, 0,                           // x, y, cx, cy
      0, 0, 0, 0,                                       // no menu, no class
      'A', 0, 0, 0,  8, 0,  'B', 0, 0, 0,               // caption, points, face: 32 bytes, aligned
      0, 0, 0, 0x50,  0, 0, 0, 0,  6, 0, 7, 0, 8, 0, 9, 0,  5, 0,
      0xFF, 0xFF, 0x80, 0,                              // "Button" by number
      'C', 0, 0, 0,  0, 0};                             // text, no creation data
  EXPECT_EQ(win::ui::build_dialog_template(d), expected);
}

TEST(DialogTemplates, BothFormsReadBackAsWritten) {
  for (const auto& d : {short_dialog(), extended_dialog()}) {
    auto bytes = win::ui::build_dialog_template(d);
    auto parsed = win::ui::parse_dialog_template(bytes.data(), bytes.size());
    ASSERT_TRUE(parsed) << d.extended;
    EXPECT_EQ(*parsed, as_stored(d)) << d.extended;
    // The source says "EDIT"; the name now comes from the stored number, hence the different case.
    EXPECT_EQ(win::ui::class_name_of(parsed->controls[1].window_class), L"Edit");
    EXPECT_EQ(parsed->controls[2].text.text, L"&Browse\x2026");
  }
  auto extended = win::ui::build_dialog_template(extended_dialog());
  // A first word of 1 followed by 0xFFFF marks the extended form. The short form has its style in
  // those four bytes, so a parser must look here before reading anything else.
  EXPECT_EQ(std::vector<BYTE>(extended.begin(), extended.begin() + 4), (std::vector<BYTE>{1, 0, 0xFF, 0xFF}));
}

TEST(DialogTemplates, CutOrBrokenBytesAreRefused) {
  for (const auto& d : {short_dialog(), extended_dialog()}) {
    auto bytes = win::ui::build_dialog_template(d);
    // Tries each shorter length, from 0 to one byte missing. This also needs the builder to end
    // with the last control's data: filler after it could be cut off without harming the template.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
      EXPECT_FALSE(win::ui::parse_dialog_template(bytes.data(), cut)) << "cut at " << cut << " of " << bytes.size();
  }
  EXPECT_FALSE(win::ui::parse_dialog_template(nullptr, 100));
  // A short-form size word of 1 cannot count itself.
  win::ui::dialog_template one;
  one.controls = {{1, L"Static", L"", 0, 0, 1, 1, 0, 0, 0, {}}};
  auto bytes = win::ui::build_dialog_template(one);
  // The only control has no creation data, so the template ends with its size word; this sets the
  // low byte of that word.
  bytes[bytes.size() - 2] = 1;
  EXPECT_FALSE(win::ui::parse_dialog_template(bytes.data(), bytes.size()));
}

TEST(DialogTemplates, LoadingFindsParsesOrTellsWhy) {
  DWORD error = 0;
  auto loaded = win::ui::load_dialog_template(nullptr, MAKEINTRESOURCEW(IDD_EXTENDED), error);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(*loaded, as_stored(extended_dialog()));
  EXPECT_FALSE(win::ui::load_dialog_template(nullptr, MAKEINTRESOURCEW(999), error));
  EXPECT_EQ(error, ERROR_RESOURCE_NAME_NOT_FOUND);
  // Lower case still finds BROKEN, so the failure comes from parsing and not from the lookup,
  // which is why the error differs from the one for 999.
  EXPECT_FALSE(win::ui::load_dialog_template(nullptr, L"broken", error));
  EXPECT_EQ(error, ERROR_INVALID_DATA);
  int local = 0;
  EXPECT_FALSE(win::ui::load_dialog_template(reinterpret_cast<HMODULE>(&local), MAKEINTRESOURCEW(IDD_SHORT), error));
  EXPECT_EQ(error, ERROR_RESOURCE_TYPE_NOT_FOUND);
}

TEST(DialogUnits, MapDialogRectRoundsAsMulDiv) {
  struct row {
    UINT dpi;
    SIZE base;
    LONG width, height;
  };
  // Horizontal units are quarters of the base width and vertical ones eighths of the base height.
  // At 96 DPI 317 * 6 / 4 = 475.5 gives 476 and 86 * 13 / 8 = 139.75 gives 140; at 144 DPI 713.25
  // and 204.25 round down.
  for (const row& r : std::initializer_list<row>{{96, {6, 13}, 476, 140}, {144, {9, 19}, 713, 204}}) {
    SIZE base = win::ui::dialog_base_units(short_dialog(), r.dpi);
    EXPECT_EQ(base.cx, r.base.cx) << r.dpi;
    EXPECT_EQ(base.cy, r.base.cy) << r.dpi;
    RECT rc{0, 0, 317, 86};
    win::ui::map_dialog_rect(rc, base);
    EXPECT_EQ(rc.right, r.width) << r.dpi;
    EXPECT_EQ(rc.bottom, r.height) << r.dpi;
  }
  // Each edge is scaled and rounded by itself, not as a position plus a size, and halves go up.
  RECT rc{7, 9, 47, 17};  // the static's rectangle
  win::ui::map_dialog_rect(rc, {6, 13});
  EXPECT_EQ(rc.left, 11);    // 10.5
  EXPECT_EQ(rc.top, 15);     // 14.625
  EXPECT_EQ(rc.right, 71);   // 70.5
  EXPECT_EQ(rc.bottom, 28);  // 27.625
  win::ui::dialog_template no_font = short_dialog();
  // The face and point size are still set, but without this style bit they must be ignored and the
  // system font's 7x16 used.
  no_font.style &= ~DS_SETFONT;
  SIZE system = win::ui::dialog_base_units(no_font, 96);
  EXPECT_EQ(system.cx, 7);
  EXPECT_EQ(system.cy, 16);
}

// The dialog functions read the module's own templates and indirect bytes: the client area and
// the font follow the template and the DPI, and the font goes with the dialog.
TEST(DialogTemplates, DialogsAreMadeFromTheModulesTemplatesAtEachDpi) {
  const DLGPROC plain = [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; };
  // Taken before the first dialog and compared after the last DestroyWindow, so a font left behind
  // by any of the four dialogs shows up.
  const win::ui::gdi_counts before = win::ui::live_gdi_objects();
  const std::vector<BYTE> bytes = win::ui::build_dialog_template(short_dialog());
  struct row {
    UINT dpi;
    LONG width, height, font_height;
  };
  // The sizes match the MapDialogRect results and apply to the client area, so the caption bar
  // comes on top of them. The font height is the negated point size in pixels: 8 * 96 / 72 = 10.67
  // gives -11, and 8 * 144 / 72 gives -16.
  for (const row& r : std::initializer_list<row>{{96, 476, 140, -11}, {144, 713, 204, -16}}) {
    win::ui::scoped_dpi dpi(r.dpi);
    for (bool indirect : {false, true}) {
      SCOPED_TRACE(std::to_string(r.dpi) + (indirect ? " indirect" : " by name"));
      HWND dialog = indirect ? CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()),
                                                          nullptr, plain, 0)
                             : CreateDialogParamW(nullptr, MAKEINTRESOURCEW(IDD_SHORT), nullptr, plain, 0);
      ASSERT_TRUE(dialog);
      RECT client{};
      GetClientRect(dialog, &client);
      EXPECT_EQ(client.right, r.width);
      EXPECT_EQ(client.bottom, r.height);
      wchar_t text[32] = {};
      GetWindowTextW(GetDlgItem(dialog, IDC_BROWSE), text, 32);
      EXPECT_STREQ(text, L"&Browse\x2026");
      HFONT font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
      LOGFONTW described{};
      ASSERT_EQ(GetObjectW(font, sizeof described, &described), static_cast<int>(sizeof described));
      EXPECT_EQ(described.lfHeight, r.font_height);
      EXPECT_STREQ(described.lfFaceName, L"MS Shell Dlg");
      // The controls share the dialog's own font handle instead of each getting a copy.
      EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(GetDlgItem(dialog, IDC_NAME), WM_GETFONT, 0, 0)), font);
      DestroyWindow(dialog);
    }
  }
  EXPECT_EQ(win::ui::live_gdi_objects(), before) << win::ui::describe_live_gdi_objects();
  SetLastError(0);
  EXPECT_FALSE(CreateDialogParamW(nullptr, L"BROKEN", nullptr, plain, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  // Creation fails before any message loop starts, so this call returns at once, with -1 and not a
  // dialog result.
  EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(999), nullptr, plain, 0), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

TEST(DialogCheck, TheModulesOwnDialogsPassButTheBrokenOne) {
  // The id 0x12345 exists only in the extended dialog, so its reference shows that wide ids are
  // compared whole. The broken template gives one message and does not stop the others from being
  // checked.
  EXPECT_EQ(win::ui::check_module_dialogs(nullptr, {{IDD_SHORT, IDC_NAME}, {IDD_EXTENDED, 0x12345}}),
            std::vector<std::string>{"dialog BROKEN is not a valid template"});
}

TEST(DialogCheck, ASmallBadTableShowsEachFault) {
  struct row {
    const char* fault;
    std::vector<std::pair<WORD, win::ui::dialog_template>> dialogs;
    std::vector<win::ui::control_reference> references;
    std::vector<std::string> problems;
  };
  // The 100x50 size decides which controls below fit: "ok" ends at 90 and 44, "wide" reaches 60 +
  // 50 = 110, and "left" starts at -1.
  auto with = [](std::vector<win::ui::dialog_control> controls) {
    win::ui::dialog_template d;
    d.cx = 100;
    d.cy = 50;
    d.controls = std::move(controls);
    return d;
  };
  const win::ui::dialog_control ok{IDOK, L"Button", L"OK", 40, 30, 50, 14, 0, 0, 0, {}};
  const win::ui::dialog_control label{IDC_ANONYMOUS, L"Static", L"", 0, 0, 10, 8, 0, 0, 0, {}};
  const win::ui::dialog_control wide{IDCANCEL, L"Button", L"Cancel", 60, 30, 50, 14, 0, 0, 0, {}};
  const win::ui::dialog_control left{IDCANCEL, L"Button", L"Cancel", -1, 0, 5, 5, 0, 0, 0, {}};
  // Problems are compared as a list, so their order and exact wording count. Two labels with the
  // id 0xFFFF are no duplicate, and a reference into an undeclared dialog gives one message about
  // the dialog and none about its control.
  for (const row& r : std::vector<row>{
           {"none", {{1, with({ok, label, label})}}, {{1, IDOK}}, {}},
           {"duplicate id", {{1, with({ok, label, ok})}}, {}, {"dialog 1, control 1: the id is used twice"}},
           {"duplicate dialog", {{1, with({ok})}, {1, with({ok})}}, {}, {"dialog 1 is declared twice"}},
           {"outside on the right", {{2, with({ok, wide})}}, {},
            {"dialog 2, control 2: (60, 30, 50x14) is not inside the dialog's 100x50"}},
           {"outside on the left", {{2, with({left})}}, {},
            {"dialog 2, control 2: (-1, 0, 5x5) is not inside the dialog's 100x50"}},
           {"missing reference", {{3, with({ok})}}, {{3, IDCANCEL}, {4, IDOK}},
            {"dialog 3, control 2 is referred to but not declared", "dialog 4 is referred to but not declared"}},
       })
    EXPECT_EQ(win::ui::check_dialogs(r.dialogs, r.references), r.problems) << r.fault;
}

}  // namespace

namespace {

TEST(IconResources, LoadIconTakesTheGroupsLargestImageOnceAndTellsWhatIsMissing) {
  HICON icon = LoadIconW(program(), MAKEINTRESOURCEW(50));
  ASSERT_NE(icon, nullptr) << GetLastError();
  EXPECT_EQ(LoadIconW(program(), L"#50"), icon) << "a loaded icon is shared";
  // GetIconInfo hands out new bitmaps that belong to the caller, so both are deleted once the
  // pixels have been read.
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP bitmap{};
  ASSERT_EQ(GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap), static_cast<int>(sizeof(bitmap)));
  EXPECT_EQ(bitmap.bmWidth, 32);
  EXPECT_EQ(bitmap.bmHeight, 32);
  BITMAPINFO request{};
  request.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  request.bmiHeader.biWidth = 32;
  // A negative height asks for rows from the top down; at 32 bits a pixel the rows need no padding
  // and fill the vector exactly.
  request.bmiHeader.biHeight = -32;
  request.bmiHeader.biPlanes = 1;
  request.bmiHeader.biBitCount = 32;
  std::vector<std::uint32_t> pixels(32 * 32);
  HDC dc = GetDC(nullptr);
  EXPECT_EQ(GetDIBits(dc, info.hbmColor, 0, 32, pixels.data(), &request, DIB_RGB_COLORS), 32);
  ReleaseDC(nullptr, dc);
  // The colour comes back as it was given, with its alpha and not multiplied by it; a
  // premultiplied blue would read 0x80000080.
  EXPECT_EQ(pixels[0], 0x800000FFu);
  EXPECT_EQ(pixels[32 * 32 - 1], 0x800000FFu);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  EXPECT_TRUE(DestroyIcon(icon));
  // DestroyIcon reports success but leaves a shared icon in place, so loading it again gives the
  // same handle.
  EXPECT_EQ(LoadIconW(program(), MAKEINTRESOURCEW(50)), icon) << "a shared icon outlives DestroyIcon";

  struct row {
    LPCWSTR name;
    DWORD error;
  };
  // Group 51 exists but its image does not, and that gives the same error as 53, which has no
  // group at all. Only the malformed group 52 is reported as bad data.
  for (const row& r : {row{MAKEINTRESOURCEW(53), ERROR_RESOURCE_NAME_NOT_FOUND},
                       row{MAKEINTRESOURCEW(51), ERROR_RESOURCE_NAME_NOT_FOUND},
                       row{MAKEINTRESOURCEW(52), ERROR_INVALID_DATA}}) {
    SetLastError(0);
    EXPECT_EQ(LoadIconW(program(), r.name), nullptr);
    EXPECT_EQ(GetLastError(), r.error) << reinterpret_cast<std::uintptr_t>(r.name);
  }
}

}  // namespace
