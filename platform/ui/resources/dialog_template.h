// Dialog templates: the C++ description modules write, its DLGTEMPLATE and DLGTEMPLATEEX bytes,
// the parse the dialog manager reads them back with, dialog units and the per-module check.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/gdi/gdi.h"
#include "platform/ui/resources/resources.h"

constexpr DWORD DS_FIXEDSYS = 0x0008;
constexpr DWORD DS_SETFONT = 0x0040;
constexpr DWORD DS_SHELLFONT = DS_SETFONT | DS_FIXEDSYS;

namespace win::ui {

// A class, menu or text named by a number (0xFFFF and the number in the template) or by a text.
struct name_or_number {
  name_or_number() = default;
  name_or_number(const wchar_t* text) : text(text) {}
  name_or_number(std::wstring text) : text(std::move(text)) {}
  static name_or_number of_number(WORD number) {
    name_or_number n;
    n.number = number;
    return n;
  }
  std::wstring text;
  WORD number = 0;  // 0: the text (empty for none)
  bool operator==(const name_or_number&) const = default;
};

// The system's control classes a template names by number: "Button" 0x80, "Edit" 0x81,
// "Static" 0x82, "ListBox" 0x83, "ScrollBar" 0x84, "ComboBox" 0x85.
std::wstring class_name_of(const name_or_number& window_class);

// One control, its rectangle in dialog units. id 0xFFFF (-1 in a WORD) is the anonymous static.
struct dialog_control {
  DWORD id = 0;
  name_or_number window_class;  // a system class given by text is stored by number
  name_or_number text;
  short x = 0, y = 0, cx = 0, cy = 0;
  DWORD style = 0, ex_style = 0, help_id = 0;
  std::vector<BYTE> data;  // creation data
  bool operator==(const dialog_control&) const = default;
};

// A dialog as a module declares it. The font is written when the style holds DS_SETFONT; the
// weight, italic flag, character set and help ids only in the extended form.
struct dialog_template {
  bool extended = false;
  DWORD style = 0, ex_style = 0, help_id = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  name_or_number menu, window_class;
  std::wstring caption;
  WORD point_size = 0;
  WORD weight = 0;
  BYTE italic = 0, charset = 0;
  std::wstring face;
  std::vector<dialog_control> controls;
  bool operator==(const dialog_template&) const = default;
};

// The template's bytes, as a resource compiler writes them (DLGTEMPLATEEX when extended).
std::vector<BYTE> build_dialog_template(const dialog_template& dialog);
// The template those bytes hold; nothing when they are cut short or malformed.
std::optional<dialog_template> parse_dialog_template(const void* bytes, std::size_t size);
// A module's dialog resource of that number: its bytes under RT_DIALOG.
resource dialog_resource(WORD id, const dialog_template& dialog);
// The dialog template of a module by name, as the dialog functions look it up: nothing, with the
// error FindResourceW gives (1813, 1814) or ERROR_INVALID_DATA for bytes that are no template.
std::optional<dialog_template> load_dialog_template(HMODULE module, LPCWSTR name, DWORD& error);

// The dialog base units of a template's font at a DPI: its average character width and height
// under the test metrics (6x13 for the 8-point dialog font at 96 DPI, 9x19 at 144). A template
// without DS_SETFONT uses the system font.
SIZE dialog_base_units(const dialog_template& dialog, UINT dpi);
// The base units of the 8-point dialog font at a DPI, for the dialogs the layer builds itself.
SIZE dialog_font_base_units(UINT dpi);
// Dialog units to pixels, as MapDialogRect does: x by base width / 4, y by base height / 8,
// each rounded as MulDiv rounds.
void map_dialog_rect(RECT& rect, SIZE base_units);

// A control id the module's code refers to in one of its dialogs.
struct control_reference {
  WORD dialog;
  DWORD control;
};

// What is wrong with a module's dialogs, one line each: a dialog number used twice, a control id
// used twice in one dialog (the anonymous static aside), a control not inside its dialog, a
// referenced dialog or control that does not exist. Empty when all is well.
std::vector<std::string> check_dialogs(const std::vector<std::pair<WORD, dialog_template>>& dialogs,
                                       const std::vector<control_reference>& references = {});
// The same over the RT_DIALOG resources a module registered; a template that does not parse is
// a problem too.
std::vector<std::string> check_module_dialogs(HMODULE module, const std::vector<control_reference>& references = {});

}  // namespace win::ui
