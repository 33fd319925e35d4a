// The configuration tool's resources: dialogs 129, 130 and 134, the program's and the event types'
// icons and the strings.
#include <cmath>
#include <cstdint>
#include <functional>

#include "platform/kernel/string_resources.h"
#include "platform/ui/controls/listview.h"
#include "platform/ui/resources/dialog_template.h"
#include "platform/ui/resources/icon_resources.h"
#include "platform/windows.h"
#include "serviceconfig/resource.h"

// Referenced by the tool's code so that every program carrying it carries these tables too.
extern "C" const int qm_service_config_resources = 1;

namespace {

// Builds the dialogs, icons and strings in code and registers them through two objects,
// g_resources and g_strings, constructed at program start. The dialog functions return templates
// made of the shared style constants and the small control helpers. Icons start as shape functions
// that give a colour for a point; paint samples them into pixels at two sizes. all_resources
// gathers the dialogs and icons, so it needs the shapes to be constructed before it runs.
constexpr DWORD k_anonymous = 0xFFFF;
constexpr DWORD k_child = WS_CHILD | WS_VISIBLE;
// ES_AUTOHSCROLL lets the text grow beyond the visible width of the field.
constexpr DWORD k_edit = k_child | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;
constexpr DWORD k_button = k_child | WS_TABSTOP | BS_PUSHBUTTON;

// Sets what the dialogs have in common; the caller adds the controls. Positions and sizes are in
// dialog units, which scale with the font chosen here, so a change of face or point size resizes
// every dialog built on it.
win::ui::dialog_template base(const wchar_t* caption, short cx, short cy, DWORD extra_style) {
  win::ui::dialog_template d;
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SHELLFONT | extra_style;
  d.cx = cx;
  d.cy = cy;
  d.caption = caption;
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  return d;
}

// Labels share the anonymous id, so code cannot look one up by id; a static that must be found or
// clicked is written out with its own id instead.
win::ui::dialog_control label(const wchar_t* text, short x, short y, short cx, short cy, DWORD style = 0) {
  return {k_anonymous, L"Static", text, x, y, cx, cy, k_child | style, 0, 0, {}};
}
win::ui::dialog_control group(const wchar_t* text, short x, short y, short cx, short cy) {
  return {k_anonymous, L"Button", text, x, y, cx, cy, k_child | BS_GROUPBOX, 0, 0, {}};
}

win::ui::dialog_template settings_dialog() {
  win::ui::dialog_template d = base(L"%APP_NAME% Sync Service settings", 317, 334, WS_MINIMIZEBOX);
  // The order of this list is the tab order. WS_GROUP on the automatic start button opens the
  // radio group and WS_GROUP on the address field closes it, so a control moved between them can
  // change which buttons exclude each other. The statics with SS_NOTIFY act as links: without that
  // style they would send no clicks.
  d.controls = {
      group(L"Service settings", 7, 7, 303, 127),
      label(L"Log on as:", 19, 22, 73, 8),
      label(L"User name:", 31, 39, 60, 8),
      {IDC_ACCOUNT, L"Edit", L"", 102, 38, 147, 14, k_edit, 0, 0, {}},
      {IDC_BROWSE_ACCOUNT, L"Button", L"Browse", 253, 38, 50, 14, k_button, 0, 0, {}},
      label(L"Password:", 31, 57, 60, 8),
      {IDC_ACCOUNT_PASSWORD, L"Edit", L"", 102, 56, 147, 14, k_edit | ES_PASSWORD, 0, 0, {}},
      label(L"Startup type:", 19, 81, 44, 8),
      {IDC_START_AUTOMATIC, L"Button", L"Start automatically during system start", 31, 96, 244, 10,
       k_child | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 0, 0, {}},
      {IDC_START_MANUAL, L"Button", L"Manual start", 31, 113, 244, 10, k_child | BS_AUTORADIOBUTTON, 0, 0, {}},
      group(L"Http settings", 7, 143, 303, 73),
      label(L"Set the address to interact with the service via your favorite browser", 21, 159, 275, 20),
      label(L"Address:", 30, 179, 33, 8),
      {IDC_HTTP_ADDRESS, L"Edit", L"", 66, 177, 136, 14, k_edit | WS_GROUP, 0, 0, {}},
      label(L"Port:", 212, 179, 22, 8),
      {IDC_HTTP_PORT, L"Edit", L"", 236, 177, 44, 14, k_edit | ES_NUMBER, 0, 0, {}},
      label(L"URL for browsers:", 21, 200, 67, 8),
      {IDC_BROWSER_URL, L"Edit", L"", 91, 197, 208, 14, k_edit | ES_READONLY, 0, 0, {}},
      group(L"Quillmere credentials", 7, 225, 303, 72),
      label(L"Username / Email:", 31, 245, 69, 8),
      {IDC_CLOUD_USER, L"Edit", L"", 102, 242, 169, 14, k_edit, 0, 0, {}},
      label(L"Password:", 31, 264, 69, 8),
      {IDC_CLOUD_PASSWORD, L"Edit", L"", 102, 261, 169, 14, k_edit | ES_PASSWORD, 0, 0, {}},
      {IDC_SECURE_FILES_LINK, L"Static", L"'Secure Files' folder password", 31, 282, 240, 8, k_child | SS_NOTIFY, 0, 0,
       {}},
      label(L"Service state:", 7, 301, 52, 8),
      {IDC_SERVICE_STATE, L"Static", L"", 61, 300, 119, 8, k_child, 0, 0, {}},
      {IDC_VIEW_EVENT_LOG, L"Static", L"View Event Log", 190, 301, 120, 8, k_child | SS_NOTIFY | SS_RIGHT, 0, 0, {}},
      {IDCANCEL, L"Button", L"Close", 7, 314, 70, 14, k_button, 0, 0, {}},
      {IDC_STOP_SERVICE, L"Button", L"Stop service", 106, 314, 100, 14, k_button, 0, 0, {}},
      {IDC_SAVE_AND_START, L"Button", L"Save and start server", 210, 314, 100, 14, k_button, 0, 0, {}},
  };
  return d;
}

// The list is in report style but has no columns here; the viewer adds them when the dialog opens.
win::ui::dialog_template event_log_dialog() {
  win::ui::dialog_template d = base(L"Event Log", 310, 188, 0);
  d.controls = {
      {IDC_EVENT_LIST, L"SysListView32", L"", 7, 7, 296, 153,
       k_child | WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_SINGLESEL | LVS_ALIGNLEFT, 0, 0, {}},
      {IDCANCEL, L"Button", L"Close", 229, 167, 74, 14, k_button, 0, 0, {}},
  };
  return d;
}

// Save is the default button, so Enter triggers it, while Escape sends IDCANCEL just as the Cancel
// button does.
win::ui::dialog_template secure_files_dialog() {
  win::ui::dialog_template d = base(L"Secure Files password", 257, 100, 0);
  d.controls = {
      label(L"To access 'Secure Files' folder from the service, you must save the \n'Secure Files' password on this "
            L"computer.",
            7, 7, 243, 33),
      label(L"Password:", 7, 48, 44, 8),
      {IDC_SECURE_FILES_PASSWORD, L"Edit", L"", 58, 46, 191, 14, k_edit | ES_PASSWORD, 0, 0, {}},
      {IDOK, L"Button", L"Save", 141, 79, 50, 14, k_child | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, {}},
      {IDCANCEL, L"Button", L"Cancel", 200, 79, 50, 14, k_button, 0, 0, {}},
  };
  return d;
}

// The icons are drawn here at each size from shapes in the unit square, four samples a side per
// pixel, so they stay smooth at both sizes.
using shape = std::function<std::uint32_t(double x, double y)>;  // 0xAARRGGBB, 0 outside

// Averages 16 samples per pixel. The unit square's origin is the top left corner and y grows
// downwards. Pixels start out transparent, so only those touched by the shape are written.
win::ui::icon_picture paint(int side, const shape& at) {
  win::ui::icon_picture picture{side, side, std::vector<std::uint32_t>(static_cast<std::size_t>(side * side), 0)};
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      double a = 0, r = 0, g = 0, b = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
          // Samples sit at the centres of a 4 by 4 grid inside the pixel: for side 16, the first
          // one of pixel 0 is at 0.5 / 4 / 16 = 0.0078.
          const std::uint32_t c = at((x + (sx + 0.5) / 4) / side, (y + (sy + 0.5) / 4) / side);
          const double ca = (c >> 24) / 255.0;
          a += ca;
          // Colours are weighted by their alpha, so samples outside the shape do not darken its
          // edge.
          r += ca * ((c >> 16) & 0xFF);
          g += ca * ((c >> 8) & 0xFF);
          b += ca * (c & 0xFF);
        }
      // Without any coverage the pixel stays 0, and the division by a below is avoided.
      if (a <= 0) continue;
      const auto channel = [&](double sum) { return static_cast<std::uint32_t>(std::lround(sum / a)) & 0xFF; };
      // Coverage becomes alpha while the colour keeps its full strength: with 8 of 16 samples in
      // an opaque red of 0xD0, alpha is 8 / 16 * 255, rounded to 128, and red is 8 * 0xD0 / 8 =
      // 0xD0.
      picture.pixels[static_cast<std::size_t>(y * side + x)] =
          (static_cast<std::uint32_t>(std::lround(a / 16 * 255)) << 24) | (channel(r) << 16) | (channel(g) << 8) |
          channel(b);
    }
  return picture;
}

std::vector<win::ui::icon_picture> both_sizes(const shape& at) { return {paint(16, at), paint(32, at)}; }

double distance(double x, double y, double cx, double cy) { return std::hypot(x - cx, y - cy); }

// A disc of a colour with a white mark inside.
shape disc(std::uint32_t colour, std::function<bool(double, double)> mark) {
  // Both values are captured by copy because the returned function outlives this call.
  return [colour, mark](double x, double y) -> std::uint32_t {
    // The radius of 0.47 leaves a margin of 0.03 on each side, about half a pixel at size 16.
    if (distance(x, y, 0.5, 0.5) > 0.47) return 0;
    return mark(x, y) ? 0xFFFFFFFFu : colour;
  };
}

// A cross: points near either diagonal through the centre, cut off at radius 0.32 so that the arms
// end well inside the disc.
const shape k_error = disc(0xFFD03030u, [](double x, double y) {
  return distance(x, y, 0.5, 0.5) < 0.32 && (std::abs((x - 0.5) - (y - 0.5)) < 0.07 || std::abs((x - 0.5) + (y - 0.5)) < 0.07);
});
// The letter i: a stem from 0.42 to 0.78 down the middle, with a round dot above it centred at
// 0.28.
const shape k_information = disc(0xFF2060C0u, [](double x, double y) {
  return (std::abs(x - 0.5) < 0.07 && y > 0.42 && y < 0.78) || distance(x, y, 0.5, 0.28) < 0.08;
});
// A triangle with an exclamation mark. It does not use disc because its outline and mark colour
// differ. The black mark needs its alpha of 0xFF, since a plain 0 would mean outside.
const shape k_warning = [](double x, double y) -> std::uint32_t {
  const double top = 0.06, bottom = 0.92;
  // The half width grows evenly from 0 at the top to 0.47 at the bottom: halfway down, at y =
  // 0.49, it is 0.47 * 0.43 / 0.86 = 0.235.
  if (y < top || y > bottom || std::abs(x - 0.5) > 0.47 * (y - top) / (bottom - top)) return 0;
  const bool mark = (std::abs(x - 0.5) < 0.06 && y > 0.34 && y < 0.68) || distance(x, y, 0.5, 0.8) < 0.065;
  return mark ? 0xFF000000u : 0xFFF0C020u;
};
// The tool: a cloud-blue disc holding a white ring with a gap, for the service's cycle.
const shape k_tool = disc(0xFF3070B0u, [](double x, double y) {
  const double d = distance(x, y, 0.5, 0.5);
  // The ring lies between radii 0.2 and 0.3. The gap is in the upper right quarter: a slanted band
  // that, at radius 0.25, runs from the top to about 53 degrees clockwise.
  return d > 0.2 && d < 0.3 && !(x > 0.5 && y < 0.5 && x - 0.5 < 0.5 - y + 0.05 && x - 0.5 > 0.5 - y - 0.25);
});

std::vector<win::resource> all_resources() {
  std::vector<win::resource> out{
      win::ui::dialog_resource(IDD_SYNC_SERVICE_SETTINGS, settings_dialog()),
      win::ui::dialog_resource(IDD_EVENT_LOG, event_log_dialog()),
      win::ui::dialog_resource(IDD_SECURE_FILES_PASSWORD, secure_files_dialog()),
  };
  // Each group's images are numbered after it, ten apart.
  const std::pair<WORD, const shape*> icons[] = {{IDI_SERVICE_CONFIG, &k_tool},
                                                 {IDI_EVENT_ERROR, &k_error},
                                                 {IDI_EVENT_INFORMATION, &k_information},
                                                 {IDI_EVENT_WARNING, &k_warning}};
  for (const auto& [id, picture] : icons) {
    // Image ids follow from the group id: 128 would start at 1000, 130 at 1020. Each icon has two
    // images now, and more than ten would run into the range of the next id.
    auto group = win::ui::icon_resources(id, static_cast<WORD>(1000 + (id - 128) * 10), both_sizes(*picture));
    out.insert(out.end(), group.begin(), group.end());
  }
  return out;
}

// Must stay below the shapes: objects in one source file are constructed from top to bottom, and
// all_resources calls the shapes to paint the icons. Placed above them, it would use functions not
// yet constructed.
const win::resource_table g_resources(all_resources());

// The event log viewer loads its two column headings into buffers of 64 characters, so a heading
// longer than 63 would be cut.
const win::string_table g_strings{
    {IDS_STATE_RUNNING, L"Running"},
    {IDS_STATE_STOPPING, L"Stopping"},
    {IDS_STATE_PAUSING, L"Pausing"},
    {IDS_STATE_RESUMING, L"Resuming"},
    {IDS_STATE_STARTING, L"Starting"},
    {IDS_STATE_STOPPED, L"Stopped"},
    {IDS_STATE_PAUSED, L"Paused"},
    {IDS_STARTING_TITLE, L"Starting Quillmere Sync Service."},
    {IDS_STARTING_LINE, L"Starting Quillmere Sync Service."},
    {IDS_STOPPING_TITLE, L"Stopping Quillmere Sync Service."},
    {IDS_STOPPING_LINE, L"Stopping Quillmere Sync Service."},
    {IDS_PLEASE_WAIT, L"Please wait..."},
    {IDS_ERROR_CAPTION, L"Quillmere Sync Service Config"},
    {IDS_DATE_AND_TIME, L"Date and Time"},
    {IDS_MESSAGE, L"Message"},
};

}  // namespace
