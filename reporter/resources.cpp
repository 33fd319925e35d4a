// The reporter's resources: the report dialog 129, the program's icon 128 and the dialog's strings.
#include <cstdint>

#include "platform/kernel/string_resources.h"
#include "platform/ui/controls/listview.h"
#include "platform/ui/resources/dialog_template.h"
#include "platform/ui/resources/icon_resources.h"
#include "platform/windows.h"
#include "reporter/resource.h"

// Referenced by the dialog's code so that every program carrying it carries these tables too.
extern "C" const int qm_reporter_resources = 1;

namespace {

// Builds the dialog template, an icon drawn by arithmetic and the string table as objects in
// memory. report_dialog and paint only produce values; all_resources joins their results into the
// list g_resources is made from, while g_strings stands apart. Both tables are namespace-scope
// objects, so this work runs during static initialization and should not lean on globals of other
// source files. The %APP_NAME% marks stay in the texts as written; nothing here replaces them.
constexpr DWORD k_anonymous = 0xFFFF;
constexpr DWORD k_child = WS_CHILD | WS_VISIBLE;

win::ui::dialog_control label(DWORD id, const wchar_t* text, short x, short y, short cx, short cy, DWORD style = 0) {
  return {id, L"Static", text, x, y, cx, cy, k_child | style, 0, 0, {}};
}

win::ui::dialog_template report_dialog() {
  win::ui::dialog_template d;
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SHELLFONT;
  d.cx = 363;
  d.cy = 334;
  d.caption = L"%APP_NAME% Support Center";
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  // Coordinates are dialog units, which scale with the font. The margin is 7 on each side: 7 + 349
  // = 356 = 363 - 7 across, and the buttons end at 313 + 14 = 327 = 334 - 7. The order of the
  // entries is also the tab order. SS_NOTIFY on the link is what makes a static control report
  // clicks to the dialog; without it the link's command handler would not run.
  d.controls = {
      label(IDC_INTRODUCTION, L"Title", 7, 7, 349, 23),
      label(k_anonymous, L"These files will be attached to the report (double click to view them):", 7, 37, 349, 8),
      {IDC_ATTACHMENTS, L"SysListView32", L"", 7, 49, 349, 72,
       k_child | WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS, 0, 0, {}},
      {IDC_INCLUDE_LOGS, L"Button", L"Include sync settings and log files", 7, 124, 349, 10,
       k_child | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 0, {}},
      label(k_anonymous, L"Please describe the problem and steps that preceded the problem:", 7, 146, 349, 8),
      {IDC_DESCRIPTION, L"Edit", L"", 7, 159, 349, 72,
       k_child | WS_TABSTOP | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_WANTRETURN, 0, 0, {}},
      label(IDC_LOGGED_IN_LABEL, L"You are currently logged in as:", 7, 240, 349, 8),
      {IDC_USER_NAME, L"Edit", L"", 7, 251, 214, 14, k_child | WS_BORDER | WS_DISABLED | ES_AUTOHSCROLL, 0, 0, {}},
      label(IDC_VERSION_STATE, L"Static", 7, 273, 349, 20),
      label(IDC_NEW_VERSION_LINK, L"Install the new version", 7, 293, 349, 8, SS_NOTIFY),
      {IDCANCEL, L"Button", L"Cancel", 7, 313, 83, 14, k_child | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, {}},
      {IDC_SEND_REPORT, L"Button", L"Send report", 273, 313, 83, 14, k_child | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, {}},
  };
  return d;
}

// The program's icon: a blue disc with a white speech mark, drawn at each size with four samples
// a side per pixel.
win::ui::icon_picture paint(int side) {
  // Pixels start at 0, fully transparent, so those outside the disc need no writing.
  win::ui::icon_picture picture{side, side, std::vector<std::uint32_t>(static_cast<std::size_t>(side * side), 0)};
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      int inside = 0, mark = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
          // Sample centres are mapped to -0.5..0.5 whatever the side, so one set of shape
          // constants serves both sizes. For side 16, x = 0, sx = 0 gives 0.125 / 16 - 0.5, about
          // -0.492.
          const double px = (x + (sx + 0.5) / 4) / side - 0.5, py = (y + (sy + 0.5) / 4) / side - 0.5;
          if (px * px + py * py > 0.47 * 0.47) continue;
          ++inside;
          // An ellipse with half axes 0.3 and 0.2 (their squares are the divisors), centred at y =
          // -0.05.
          const bool bubble = (px * px) / 0.09 + (py + 0.05) * (py + 0.05) / 0.04 < 1;
          // A triangle with a fixed left edge at -0.15; its width 0.28 - py shrinks from 0.18 at
          // py = 0.1 to nothing at 0.28.
          const bool tail = py > 0.1 && py < 0.28 && px > -0.15 && px < -0.15 + (0.28 - py);
          if (bubble || tail) ++mark;
        }
      // Also keeps the division by inside below from dividing by zero.
      if (!inside) continue;
      const std::uint32_t alpha = static_cast<std::uint32_t>(inside * 255 / 16);
      // The share is taken of the samples inside the disc, not of all 16, so the rim fades through
      // alpha alone and its colour is not darkened.
      const std::uint32_t white = static_cast<std::uint32_t>(mark * 255 / inside);
      // Blends from the base colour to 255. With 8 of 16 samples marked, white is 127 and base 48
      // becomes 48 + 207 * 127 / 255 = 151.
      const auto channel = [white](std::uint32_t base) { return base + (255 - base) * white / 255; };
      picture.pixels[static_cast<std::size_t>(y * side + x)] =
          (alpha << 24) | (channel(0x30) << 16) | (channel(0x70) << 8) | channel(0xB0);
    }
  return picture;
}

std::vector<win::resource> all_resources() {
  std::vector<win::resource> out{win::ui::dialog_resource(IDD_REPORTER, report_dialog())};
  // Each size is painted on its own rather than scaled from the other.
  auto icons = win::ui::icon_resources(IDI_REPORTER, 1000, {paint(16), paint(32)});
  out.insert(out.end(), icons.begin(), icons.end());
  return out;
}

const win::resource_table g_resources(all_resources());

// The crash introduction alone also holds a %s, which whoever loads it has to fill.
const win::string_table g_strings{
    {IDS_USER_INTRODUCTION,
     L"We want to make %APP_NAME% better. If you encounter a problem while using %APP_NAME% Drive for Windows, you can "
     L"use this form to report the problem directly to the %APP_NAME% Support Center."},
    {IDS_CRASH_INTRODUCTION,
     L"%s has encounter a problem and needs to close. You can use this form to report the problem directly to the "
     L"%APP_NAME% Support Center. We are sorry for the unconvenience."},
    {IDS_NOT_LOGGED_IN, L"Not logged in"},
    {IDS_LOADING_PROFILE, L"Loading your current profile..."},
    {IDS_CHECKING_VERSION, L"Checking for new version..."},
    {IDS_UP_TO_DATE, L"Current version of %APP_NAME% is up to date"},
    {IDS_NEW_VERSION,
     L"Attention! The new version of %APP_NAME% is available. Perhaps the problem about which you wish to report, has "
     L"been fixed in the new version."},
    {IDS_FILE_NAME, L"File name"},
    {IDS_SIZE, L"Size"},
    {IDS_LOGIN_EXPLANATION,
     L"Please login to your %APP_NAME% account to send a report to %APP_NAME% Support.\nPassword is used only for "
     L"authorization and will not be sent with the report."},
};

}  // namespace
