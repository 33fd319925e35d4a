// The tray controller's resources: the notification-area icons (placeholder art drawn at
// registration), the tray menu 550 and the texts of the tooltip, the menu lines and the question.
#include <cmath>
#include <vector>

#include "platform/kernel/string_resources.h"
#include "platform/ui/image/drawn_pictures.h"
#include "platform/ui/menus/menus.h"
#include "platform/ui/resources/icon_resources.h"
#include "tray/traycontroller/tray_controller.h"
#include "utils/product_text/product_text_macros.h"

namespace {

// Builds the tables once and hands out texts from them. RegisterTrayControllerResources constructs
// two static tables, one of menu and icons from all_resources and one of strings, and returns the
// module they belong to. The icons are computed pixel by pixel: disc gives one point's colour,
// pictures samples it at two sizes, and all_resources numbers the results. TrayText goes through
// the registration call first, so the strings exist before the lookup, then fills placeholders and
// lastly expands the macros.
constexpr double k_pi = 3.14159265358979323846;

// A cloud-blue (or grey, amber, green) disc; frames carry a white dot a quarter turn further
// each, so the animation visibly turns.
std::uint32_t disc(double u, double v, std::uint32_t colour, int frame) {
  // Coordinates run from 0 to 1 across the icon with the centre at 0.5, so the same shape serves
  // both sizes.
  const double dx = u - 0.5, dy = v - 0.5;
  const double d = std::sqrt(dx * dx + dy * dy);
  // Zero is fully transparent, which leaves the corners outside the disc empty.
  if (d > 0.46) return 0;
  if (frame >= 0) {
    // Frame 0 puts the dot at (0.5, 0.23) and frame 1 at (0.77, 0.5). A negative frame draws no
    // dot.
    const double angle = frame * k_pi / 2;
    const double px = 0.5 + 0.27 * std::sin(angle), py = 0.5 - 0.27 * std::cos(angle);
    // The limit is a squared radius, about 0.11. The dot therefore reaches 0.38 from the centre
    // and stays inside the outline, which begins at 0.40.
    if ((u - px) * (u - px) + (v - py) * (v - py) < 0.012) return 0xFFFFFFFFu;
  }
  return d > 0.40 ? 0xFF203040u : colour;
}

std::vector<win::ui::icon_picture> pictures(std::uint32_t colour, int frame) {
  std::vector<win::ui::icon_picture> out;
  for (int side : {16, 32})
    out.push_back({side, side, win::ui::drawn::sampled_pixels(side, side, 4, [=](double x, double y) {
                     return disc(x / side, y / side, colour, frame);
                   })});
  return out;
}

std::vector<win::resource> all_resources() {
  using win::ui::menu_entry;
  // The entries sit inside one popup because a loaded menu resource is a menu bar, while a
  // shortcut menu has to be one of its submenus.
  std::vector<win::resource> out{win::ui::menu_resource(
      IDR_TRAY_MENU, {menu_entry::popup(L"TRAY", {{L"Log &In...", ID_TRAY_LOGIN, 0, {}},
                                                  {L"Log &Out", ID_TRAY_LOGOUT, 0, {}},
                                                  menu_entry::separator(),
                                                  {L"Logout in progress...", ID_TRAY_LOGOUT_IN_PROGRESS, MF_GRAYED, {}},
                                                  {L"Loading...", ID_TRAY_STORAGE_LINE, MF_GRAYED, {}},
                                                  menu_entry::separator(),
                                                  {L"Sync and &Backup", ID_TRAY_SYNC_WINDOW, 0, {}},
                                                  {L"Loading...", ID_TRAY_TASKS_LINE, MF_GRAYED, {}},
                                                  menu_entry::separator(),
                                                  {L"&Account", ID_TRAY_ACCOUNT, 0, {}},
                                                  {L"Up&grade", ID_TRAY_UPGRADE, 0, {}},
                                                  {L"&Settings...", ID_TRAY_SETTINGS, 0, {}},
                                                  {L"Ab&out", ID_TRAY_ABOUT, 0, {}},
                                                  menu_entry::separator(),
                                                  {L"C&lose", ID_TRAY_CLOSE, 0, {}}})})};
  struct icon_art {
    WORD id;
    std::uint32_t colour;
    int frame;
  };
  // Frame -1 marks the still icons. With the twelve frames added below, fifteen icons are
  // registered; 135 to 138 have none.
  std::vector<icon_art> icons{{IDI_TRAY_OFFLINE, 0xFF9098A0u, -1},
                              {IDI_TRAY_ONLINE, 0xFF2F6DB5u, -1},
                              {IDI_TRAY_ATTENTION, 0xFFE09020u, -1}};
  for (int frame = 0; frame < 4; ++frame) {
    icons.push_back({static_cast<WORD>(IDI_TRAY_ONLINE_BUSY + frame), 0xFF2F6DB5u, frame});
    icons.push_back({static_cast<WORD>(IDI_TRAY_ATTENTION_BUSY + frame), 0xFFE09020u, frame});
    icons.push_back({static_cast<WORD>(IDI_TRAY_SIGNING_IN + frame), 0xFF3A9A50u, frame});
  }
  // Each group's two images are numbered after it, away from the other tables of the program.
  for (const icon_art& icon : icons) {
    // Icon 129 gets images 6100 and 6101, icon 130 gets 6102 and 6103, up to 6136 and 6137 for
    // 147. The step of 2 matches the two sizes in pictures(); a third size would run into the next
    // icon's numbers.
    auto group = win::ui::icon_resources(icon.id, static_cast<WORD>(6100 + (icon.id - IDI_TRAY_OFFLINE) * 2),
                                         pictures(icon.colour, icon.frame));
    out.insert(out.end(), group.begin(), group.end());
  }
  return out;
}

}  // namespace

HINSTANCE RegisterTrayControllerResources() {
  // Static objects, so that they register under the module that holds them.
  static const win::resource_table resources(all_resources());
  // The %NAME% macros are stored unexpanded. TrayText takes "%s" or "%u" as a placeholder while
  // values remain, so a macro's name must not begin with a lower-case s or u.
  static const win::string_table strings{
      {IDS_TRAY_ONLINE, L"%DRIVE_NAME% Online"},
      {IDS_TRAY_OFFLINE, L"%APP_NAME% Offline"},
      {IDS_TRAY_INTERACTION, L"-You have tasks waiting for your interaction"},
      {IDS_TRAY_FAILED, L"-You have failed tasks"},
      {IDS_TRAY_WARNINGS, L"-You have warnings"},
      {IDS_TRAY_CONNECTION, L"-You have tasks waiting for connection"},
      {IDS_TRAY_SIGNING_IN, L"Logging in to %DRIVE_NAME%, please wait."},
      {IDS_TRAY_STOP_TASKS_QUESTION,
       L"One or more sync tasks performed at this time.\nAre you sure you want to stop sync all tasks?"},
      {IDS_TRAY_NOT_LOGGED_IN, L"Not logged in"},
      {IDS_TRAY_USED_OF, L"%s of %s used"},
      {IDS_TRAY_NO_TASK_RUNNING, L"No task is running"},
      {IDS_TRAY_RUNNING_TASKS, L"Running tasks: %u"},
      {IDS_TRAY_USED, L"%s used"},
  };
  (void)resources;
  return strings.module();
}

std::wstring TrayText(UINT id, std::initializer_list<std::wstring> values) {
  // The placeholders are filled before the macros go in: the drive's name may hold "%s" itself.
  LPCWSTR raw = nullptr;
  // With a buffer size of 0, LoadStringW stores a pointer to the read-only resource text and
  // returns its length. That text need not end in a null, so the copy relies on the length; a
  // missing id yields an empty string.
  const int length = LoadStringW(RegisterTrayControllerResources(), id, reinterpret_cast<LPWSTR>(&raw), 0);
  const std::wstring text = length > 0 && raw ? std::wstring(raw, static_cast<std::size_t>(length)) : std::wstring();
  std::wstring out;
  auto value = values.begin();
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "%s of %s used" with "3 GB" and "10 GB" becomes "3 GB of 10 GB used". Both placeholders take
    // ready-made strings, so numbers are formatted by the caller. Surplus values are ignored, and
    // placeholders without a value stay as written.
    if (text[i] == L'%' && i + 1 < text.size() && (text[i + 1] == L's' || text[i + 1] == L'u') &&
        value != values.end()) {
      // The value goes to the output, which this loop does not scan, so a "%s" inside it cannot
      // use up the next value.
      out += *value++;
      ++i;
      continue;
    }
    out += text[i];
  }
  return ExpandAppStringMacros(out);
}
