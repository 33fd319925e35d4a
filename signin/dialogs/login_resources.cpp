// The sign-in dialogs' templates, strings and pictures; the pictures are placeholder art drawn
// when the resources are first registered.
#include "signin/dialogs/login_resources.h"

#include <cmath>
#include <vector>

#include "platform/kernel/string_resources.h"
#include "platform/ui/image/drawn_pictures.h"
#include "platform/ui/resources/dialog_template.h"
#include "platform/ui/resources/icon_resources.h"
#include "utils/product_text/product_text_macros.h"

namespace {

using win::ui::dialog_control;
using win::ui::dialog_template;

// Builds the sign-in's dialog templates in code, draws its pictures from small colour functions,
// and registers both with its strings as resources of the module that holds it. The template
// builders share a few helpers and style sets, while each picture is a function from a point in
// the unit square to an ARGB colour, sampled at the size wanted. Registration happens through
// function-local static tables, so the first call does the work and later ones do nothing. The
// loaders at the end register what they need before asking Windows for an icon or a string, so
// callers need no set-up of their own.
constexpr DWORD k_child = WS_CHILD | WS_VISIBLE;
constexpr DWORD k_button = k_child | WS_TABSTOP | BS_PUSHBUTTON;

// Gives the frame and font that the dialogs share; sizes are in dialog units. DS_SETFONT promises
// a font in the template, so the point size and face must be filled whenever that style is kept.
dialog_template base(short cx, short cy, const wchar_t* caption) {
  dialog_template d;
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS;
  d.cx = cx;
  d.cy = cy;
  d.caption = caption;
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  return d;
}

// Callers pass 0xFFFF as the id of labels that no code addresses; a control that code must find
// needs a number of its own.
dialog_control control(int id, const wchar_t* window_class, const wchar_t* text, short x, short y, short cx, short cy,
                       DWORD style) {
  return {static_cast<DWORD>(id), window_class, text, x, y, cx, cy, style, 0, 0, {}};
}

// The 10 by 10 size is nominal, since an SS_ICON static takes its size from the icon it shows.
dialog_control icon(int id, WORD picture, short x, short y, DWORD style) {
  dialog_control c = control(id, L"Static", L"", x, y, 10, 10, style | SS_ICON);
  // For an SS_ICON static the template's text names the icon resource, so the empty text is
  // replaced by the picture's number.
  c.text = win::ui::name_or_number::of_number(picture);
  return c;
}

// SS_NOTIFY makes the two link texts report clicks to the dialog, which plain statics don't do.
// The countdown and its icon lack WS_VISIBLE, so they stay hidden until code shows them. There is
// no Cancel button, but Esc and the caption's close box still arrive as IDCANCEL.
dialog_template token_dialog() {
  dialog_template d = base(230, 190, L"%APP_NAME% Two-Factor Authentication");
  d.controls = {
      control(IDC_2FA_LOGO, L"Static", L"", 95, 7, 40, 30, k_child),
      control(IDC_2FA_TITLE, L"Static", L"Two-Factor Authentication", 7, 42, 216, 14, k_child | SS_CENTER),
      control(IDC_2FA_EXPLANATION, L"Static",
              L"Your account is protected with Two-Factor Authentication. \nTo get a token, use your authenticator "
              L"app or request a token via SMS.",
              7, 60, 216, 28, k_child | SS_CENTER),
      control(IDC_2FA_TOKEN, L"Edit", L"", 65, 94, 100, 14,
              k_child | WS_TABSTOP | WS_BORDER | ES_NUMBER | ES_AUTOHSCROLL),
      control(IDOK, L"Button", L"Verify Token", 75, 114, 80, 16, k_child | WS_TABSTOP | BS_DEFPUSHBUTTON),
      control(IDC_2FA_SMS_LINK, L"Static", L"Request token via SMS", 7, 140, 216, 10, k_child | SS_CENTER | SS_NOTIFY),
      control(IDC_2FA_APP_LINK, L"Static", L"Get an authenticator app", 85, 166, 110, 10, k_child | SS_NOTIFY),
      icon(IDC_2FA_APP_ICON, IDI_2FA_APP, 73, 166, k_child),
      control(IDC_2FA_COUNTDOWN, L"Static", L"Static", 100, 152, 60, 10, WS_CHILD | WS_DISABLED),
      icon(IDC_2FA_COUNTDOWN_ICON, IDI_2FA_COUNTDOWN, 88, 152, WS_CHILD),
  };
  return d;
}

dialog_template password_dialog() {
  dialog_template d = base(220, 92, L"Password required");
  d.controls = {
      control(IDC_PASSWORD_REQUEST, L"Static", L"Static", 7, 7, 206, 18, k_child),
      control(0xFFFF, L"Static", L"Password:", 7, 31, 50, 8, k_child),
      control(IDC_PASSWORD, L"Edit", L"", 60, 29, 153, 14,
              k_child | WS_TABSTOP | WS_BORDER | ES_PASSWORD | ES_AUTOHSCROLL),
      control(IDC_TRUST_COMPUTER, L"Button", L"Trust this computer", 60, 49, 153, 10,
              k_child | WS_TABSTOP | BS_AUTOCHECKBOX),
      control(IDOK, L"Button", L"OK", 109, 71, 50, 14, k_child | WS_TABSTOP | BS_DEFPUSHBUTTON),
      control(IDCANCEL, L"Button", L"Cancel", 163, 71, 50, 14, k_button),
  };
  return d;
}

// The title and the warning have their own numbers because CSetPasswordDlg subclasses both to draw
// them bold. The two password fields are compared in its OK handler, and the dialog stays open if
// they differ or are empty.
dialog_template set_password_dialog() {
  dialog_template d = base(260, 168, L"Password required");
  d.controls = {
      control(IDC_SET_PASSWORD_TITLE, L"Static", L"Please enter your password.", 7, 7, 246, 10, k_child),
      control(0xFFFF, L"Static",
              L"The password will be required to access this folder and also used as encryption key to encrypt all "
              L"your data in this folder.",
              7, 20, 246, 24, k_child),
      control(0xFFFF, L"Static", L"Password:", 7, 51, 70, 8, k_child),
      control(IDC_NEW_PASSWORD, L"Edit", L"", 80, 49, 173, 14,
              k_child | WS_TABSTOP | WS_BORDER | ES_PASSWORD | ES_AUTOHSCROLL),
      control(0xFFFF, L"Static", L"Confirm password:", 7, 69, 70, 8, k_child),
      control(IDC_CONFIRM_PASSWORD, L"Edit", L"", 80, 67, 173, 14,
              k_child | WS_TABSTOP | WS_BORDER | ES_PASSWORD | ES_AUTOHSCROLL),
      control(IDC_SET_PASSWORD_IMPORTANT, L"Static", L"Important: PLEASE DO NOT LOSE YOUR PASSWORD.", 7, 89, 246, 10,
              k_child),
      control(0xFFFF, L"Static",
              L"If this password is lost or forgotten the encrypted data will be permanently unrecoverable. It is "
              L"highly recomended you memorize or store your password in a safe place.",
              7, 102, 246, 32, k_child),
      control(IDOK, L"Button", L"OK", 149, 147, 50, 14, k_child | WS_TABSTOP | BS_DEFPUSHBUTTON),
      control(IDCANCEL, L"Button", L"Cancel", 203, 147, 50, 14, k_button),
  };
  return d;
}

// ES_PASSWORD and ES_NUMBER are left out, so that a field adds them where it needs them.
constexpr DWORD k_edit = k_child | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;
constexpr DWORD k_check = k_child | WS_TABSTOP | BS_AUTOCHECKBOX;

// Makes a child dialog to be hosted in the login sheet. Its height of 240 and the sheet's 25 for
// the tab row add up to the sheet's 265.
dialog_template page(const std::vector<dialog_control>& controls) {
  dialog_template d = base(417, 240, L"");
  // This replaces the popup style and caption from base, which a hosted page can't have.
  // DS_SETFONT stays because the font fields from base are still in use, and without WS_VISIBLE
  // the page is hidden until its host shows it.
  d.style = WS_CHILD | DS_CONTROL | DS_SETFONT | DS_FIXEDSYS;
  // Lets the Tab key move from the host into the page's controls and out again.
  d.ex_style = WS_EX_CONTROLPARENT;
  d.controls = controls;
  return d;
}

// Three tabs of 140 fill the width of 420 exactly, so a further tab means new widths and positions
// for them all.
dialog_template login_sheet() {
  dialog_template d = base(420, 265, L"%APP_NAME% login");
  d.controls = {
      control(IDC_TAB_LOGIN, L"Button", L"Log In", 0, 0, 140, 25, k_button),
      control(IDC_TAB_SIGNUP, L"Button", L"Sign Up", 140, 0, 140, 25, k_button),
      control(IDC_TAB_PROXY, L"Button", L"Proxy Settings", 280, 0, 140, 25, k_button),
  };
  return d;
}

// The list's order is the Tab order, so moving an entry changes keyboard navigation even if its
// coordinates stay. A combo box's height includes its dropped list, which is why those of 60 and
// 80 overlap the rows below. The Log In button may share its number with a sheet tab because the
// two have different parents, but a handler must know which dialog a command came from.
dialog_template login_page() {
  return page({
      control(IDC_PAGE_HEADER, L"Static", L"", 0, 0, 417, 44, k_child),
      control(IDC_SHORT_MESSAGE, L"Static", L"Short Message", 20, 50, 377, 10, k_child | SS_CENTER),
      control(IDC_LOGIN_METHOD, L"ComboBox", L"", 120, 66, 180, 60, k_child | WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL),
      control(IDC_EMAIL_LABEL, L"Static", L"Email:", 30, 90, 85, 8, k_child | SS_RIGHT),
      control(IDC_EMAIL, L"ComboBox", L"", 120, 88, 180, 80,
              k_child | WS_TABSTOP | CBS_DROPDOWN | CBS_SORT | WS_VSCROLL),
      control(IDC_PASSWORD_LABEL, L"Static", L"Password:", 30, 108, 85, 8, k_child | SS_RIGHT),
      control(IDC_LOGIN_PASSWORD, L"Edit", L"", 120, 106, 180, 14, k_edit | ES_PASSWORD),
      control(IDC_FORGOT_LINK, L"Static", L"Forgot?", 306, 109, 40, 8, k_child | SS_NOTIFY),
      control(IDC_SAVE_PASSWORD, L"Button", L"  Save &password", 120, 126, 90, 10, k_check),
      control(IDC_FEDERATION_LABEL, L"Static", L"AD Federation URL:", 30, 146, 85, 8, k_child | SS_RIGHT),
      control(IDC_FEDERATION_URI, L"Edit", L"", 120, 144, 180, 14, k_edit),
      control(IDC_AUTO_LOGIN, L"Button", L"  &Auto login", 215, 126, 85, 10, k_check),
      control(IDCANCEL, L"Button", L"&Cancel", 215, 200, 85, 18, k_button),
      control(IDC_LOG_IN, L"Button", L"&Log In", 120, 200, 85, 18, k_child | WS_TABSTOP | BS_DEFPUSHBUTTON),
  });
}

// The username and verification rows are created hidden. Their fields clear only WS_VISIBLE from
// k_edit, so they keep the border and tab stop should they be shown. Their labels carry the shared
// 0xFFFF, so code can't pick them out by number.
dialog_template signup_page() {
  return page({
      control(IDC_PAGE_HEADER, L"Static", L"", 0, 0, 417, 44, k_child),
      control(0xFFFF, L"Static", L"Username:", 50, 56, 65, 8, WS_CHILD | SS_RIGHT),
      control(IDC_SIGNUP_USERNAME, L"Edit", L"", 120, 54, 180, 14, (k_edit & ~WS_VISIBLE)),
      control(0xFFFF, L"Static", L"Email:", 50, 70, 65, 8, k_child | SS_RIGHT),
      control(IDC_SIGNUP_EMAIL, L"Edit", L"", 120, 68, 180, 14, k_edit),
      control(0xFFFF, L"Static", L"Password:", 50, 90, 65, 8, k_child | SS_RIGHT),
      control(IDC_SIGNUP_PASSWORD, L"Edit", L"", 120, 88, 180, 14, k_edit | ES_PASSWORD),
      control(0xFFFF, L"Static", L"Verify Password:", 50, 110, 65, 8, WS_CHILD | SS_RIGHT),
      control(IDC_SIGNUP_VERIFY, L"Edit", L"", 120, 108, 180, 14, (k_edit & ~WS_VISIBLE) | ES_PASSWORD),
      control(0xFFFF, L"Static", L"Firstname:", 50, 130, 65, 8, k_child | SS_RIGHT),
      control(IDC_SIGNUP_FIRST_NAME, L"Edit", L"", 120, 128, 180, 14, k_edit),
      control(0xFFFF, L"Static", L"Lastname:", 50, 150, 65, 8, k_child | SS_RIGHT),
      control(IDC_SIGNUP_LAST_NAME, L"Edit", L"", 120, 148, 180, 14, k_edit),
      control(IDCANCEL, L"Button", L"&Cancel", 215, 200, 85, 18, k_button),
      control(IDC_SIGN_UP, L"Button", L"&Sign Up", 120, 200, 85, 18, k_child | WS_TABSTOP | BS_DEFPUSHBUTTON),
  });
}

// WS_GROUP on the first radio button opens the group and on the label after the third closes it.
// Checking one button clears the others within that range only, and the arrow keys stay inside it,
// so a new choice belongs between those two entries.
dialog_template proxy_page() {
  constexpr DWORD radio = k_child | WS_TABSTOP | BS_AUTORADIOBUTTON;
  return page({
      control(IDC_PROXY_NONE, L"Button", L"No proxy", 60, 20, 200, 10, radio | WS_GROUP),
      control(IDC_PROXY_AUTO, L"Button", L"Auto-detect proxy settings", 60, 36, 200, 10, radio),
      control(IDC_PROXY_MANUAL, L"Button", L"Manual proxy configuration", 60, 52, 200, 10, radio),
      control(IDC_PROXY_TYPE_LABEL, L"Static", L"Proxy type:", 70, 72, 60, 8, k_child | WS_GROUP),
      control(IDC_PROXY_TYPE, L"ComboBox", L"", 135, 70, 90, 60, k_child | WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL),
      control(IDC_PROXY_SERVER_LABEL, L"Static", L"Server:", 70, 92, 60, 8, k_child),
      control(IDC_PROXY_SERVER, L"Edit", L"", 135, 90, 150, 14, k_edit),
      control(IDC_PROXY_PORT_LABEL, L"Static", L"Port:", 292, 92, 20, 8, k_child),
      control(IDC_PROXY_PORT, L"Edit", L"", 315, 90, 45, 14, k_edit | ES_NUMBER),
      control(IDC_PROXY_AUTH, L"Button", L"Use authentification", 135, 112, 150, 10, k_check),
      control(IDC_PROXY_USER_LABEL, L"Static", L"Username:", 70, 130, 60, 8, k_child),
      control(IDC_PROXY_USER, L"Edit", L"", 135, 128, 150, 14, k_edit),
      control(IDC_PROXY_PASSWORD_LABEL, L"Static", L"Password:", 70, 150, 60, 8, k_child),
      control(IDC_PROXY_PASSWORD, L"Edit", L"", 135, 148, 150, 14, k_edit | ES_PASSWORD),
      control(IDCANCEL, L"Button", L"&Cancel", 215, 200, 85, 18, k_button),
      control(IDC_PROXY_SAVE, L"Button", L"Save", 120, 200, 85, 18, k_child | WS_TABSTOP | BS_DEFPUSHBUTTON),
  });
}

// The email field has the same number as the token field of the two-factor dialog, which works
// because they never share a parent.
dialog_template forgot_password_dialog() {
  dialog_template d = base(230, 130, L"Forgot password?");
  d.controls = {
      control(IDC_FORGOT_LOGO, L"Static", L"", 95, 7, 40, 30, k_child),
      control(0xFFFF, L"Static", L"Email:", 7, 48, 40, 8, k_child | SS_RIGHT),
      control(IDC_FORGOT_EMAIL, L"Edit", L"", 52, 46, 171, 14, k_edit),
      control(0xFFFF, L"Static", L"A new password will be sent to your email address.", 7, 68, 216, 10,
              k_child | SS_CENTER),
      control(IDOK, L"Button", L"Email Password", 60, 104, 70, 16, k_child | WS_TABSTOP | BS_DEFPUSHBUTTON),
      control(IDCANCEL, L"Button", L"Cancel", 135, 104, 60, 16, k_button),
  };
  return d;
}

// Placeholder art, each shape in the unit square: a shield for the logo and the window's icon, a
// pale band for the background, a phone for the app and a clock for the countdown.
using shape = std::uint32_t (*)(double u, double v);

double distance(double x, double y, double cx, double cy) { return std::hypot(x - cx, y - cy); }

// Returns one of exactly three values: 0 for transparent, white for the check mark and blue for
// the body. The header picture relies on this when it swaps the colours.
std::uint32_t shield(double u, double v) {
  // The half width stays 0.36 down to v = 0.55 and then narrows evenly to a point: at v = 0.775
  // the factor is 0.225 / 0.45 = 0.5, giving 0.18.
  const double half = 0.36 * (v < 0.55 ? 1.0 : std::max(0.0, (1.0 - v) / 0.45));
  if (v < 0.06 || v > 0.98 || std::abs(u - 0.5) > half) return 0;
  // Two slanted strokes make the check mark, the short one falling to the right through (0.42,
  // 0.62) and the long one rising from about (0.46, 0.70). The limits on u cut them to length.
  const bool check = (std::abs((v - 0.62) - (u - 0.42)) < 0.06 && u > 0.3 && u < 0.47) ||
                     (std::abs((v - 0.70) + (u - 0.46) * 1.3) < 0.06 && u > 0.44 && u < 0.7);
  return check ? 0xFFFFFFFFu : 0xFF2F6DB5u;
}

// The colours given to blend have no alpha byte, so it is set here; without it the band would be
// transparent.
std::uint32_t band(double, double v) { return 0xFF000000u | win::ui::drawn::blend(0xE6EEF8, 0xFFFFFF, v); }

// The tab buttons: a light face with a grey rule below, and the chosen one white with a blue rule.
std::uint32_t tab(double, double v) { return v > 0.92 ? 0xFFB8C2CCu : 0xFFE9EDF1u; }
// On the 40-pixel picture the rule begins at 0.88 * 40 = 35.2, about five rows, against about
// three for the tab that isn't chosen.
std::uint32_t tab_checked(double, double v) { return v > 0.88 ? 0xFF2F6DB5u : 0xFFFFFFFFu; }

// The pages' header: a blue band with the shield on its left.
std::uint32_t header(double u, double v) {
  // Dividing by 0.12 stretches the left strip back over the unit square, so u = 0.06 samples the
  // shield's middle.
  if (u < 0.12) {
    const std::uint32_t mark = shield(u / 0.12, v);
    // The shield's blue would vanish on the blue band, so its body turns white and its check mark
    // blue. A transparent point falls through to the band.
    if (mark) return mark == 0xFF2F6DB5u ? 0xFFFFFFFFu : 0xFF2F6DB5u;
  }
  return 0xFF000000u | win::ui::drawn::blend(0x2F6DB5, 0x5B8FD0, u);
}

// The pale screen is tested after the outline, and what lies between the two is the dark casing.
std::uint32_t phone(double u, double v) {
  if (u < 0.28 || u > 0.72 || v < 0.06 || v > 0.94) return 0;
  if (u > 0.36 && u < 0.64 && v > 0.16 && v < 0.76) return 0xFFDDEEFFu;
  return 0xFF404850u;
}

// Points beyond radius 0.46 are transparent. The rim runs from 0.38 to there, and the two hands
// start near the centre, one going up and one to the right.
std::uint32_t clock_face(double u, double v) {
  const double d = distance(u, v, 0.5, 0.5);
  if (d > 0.46) return 0;
  const bool hand =
      (std::abs(u - 0.5) < 0.06 && v > 0.2 && v < 0.52) || (std::abs(v - 0.5) < 0.06 && u > 0.48 && u < 0.74);
  return d > 0.38 || hand ? 0xFF2F6DB5u : 0xFFFFFFFFu;
}

// The sampler works in pixel coordinates, so they are scaled to the unit square here and one shape
// can serve any size.
std::vector<std::uint8_t> png(int width, int height, shape at) {
  return win::ui::drawn::sampled_png(width, height, 4, [=](double x, double y) { return at(x / width, y / height); });
}

// Each size is drawn afresh from the shape instead of being scaled from the other. The numbering
// in icon_groups leaves room for just these two, so a further size needs a wider step there.
std::vector<win::ui::icon_picture> icon_pictures(shape at) {
  std::vector<win::ui::icon_picture> out;
  for (int side : {16, 32})
    out.push_back({side, side, win::ui::drawn::sampled_pixels(side, side, 4, [=](double x, double y) {
                     return at(x / side, y / side);
                   })});
  return out;
}

// The password dialogs alone: they also run inside the shell extension, whose own dialogs share
// numbers with the login sheet's (900 among them), so the extension gets only these.
std::vector<win::resource> password_resources() {
  return {win::ui::dialog_resource(IDD_PASSWORD, password_dialog()),
          win::ui::dialog_resource(IDD_SET_PASSWORD, set_password_dialog())};
}

// The bands and tabs ignore u, so a picture 16 or 40 pixels wide holds their whole pattern. Both
// headers are the same drawing under two numbers, so either can be changed alone.
std::vector<win::resource> login_resources() {
  std::vector<win::resource> out{
      win::ui::dialog_resource(IDD_2FA_TOKEN, token_dialog()),
      {L"PNG", IDB_2FA_LOGO, png(60, 45, shield)},
      {L"PNG", IDB_2FA_BACKGROUND, png(16, 300, band)},
      win::ui::dialog_resource(IDD_LOGIN_SHEET, login_sheet()),
      win::ui::dialog_resource(IDD_LOGIN_PAGE, login_page()),
      win::ui::dialog_resource(IDD_SIGNUP_PAGE, signup_page()),
      win::ui::dialog_resource(IDD_PROXY_PAGE, proxy_page()),
      win::ui::dialog_resource(IDD_FORGOT_PASSWORD, forgot_password_dialog()),
      {L"PNG", IDB_TAB_NORMAL, png(40, 40, tab)},
      {L"PNG", IDB_TAB_CHECKED, png(40, 40, tab_checked)},
      {L"PNG", IDB_LOGIN_HEADER, png(120, 44, header)},
      {L"PNG", IDB_SIGNUP_HEADER, png(120, 44, header)},
      {L"PNG", IDB_LOGIN_BACKGROUND, png(16, 300, band)},
  };
  return out;
}

// Kept apart: the password dialogs also run inside the shell extension, whose icon groups are
// addressed by their position among the module's groups, which these must not shift.
std::vector<win::resource> icon_groups() {
  std::vector<win::resource> out;
  // Each group's images are numbered after it.
  const std::pair<WORD, shape> icons[] = {{IDI_TRAY, shield}, {IDI_2FA_APP, phone}, {IDI_2FA_COUNTDOWN, clock_face}};
  for (const auto& [id, at] : icons) {
    // Doubling the id reserves two image numbers per group, one for each size: 598 gives 3196 and
    // 599 gives 3198, so neighbouring ids don't collide. The cast is needed because the sum is an
    // int.
    auto group = win::ui::icon_resources(id, static_cast<WORD>(2000 + id * 2), icon_pictures(at));
    out.insert(out.end(), group.begin(), group.end());
  }
  return out;
}

}  // namespace

void RegisterLoginResources() {
  // The password dialogs and all the strings are registered only there, so the sign-in has to call
  // it as well.
  RegisterPasswordDialogResources();
  // Initialising a local static is thread-safe and happens once, so concurrent first callers wait
  // for a single registration. The tables then live until the module's statics are destroyed.
  static const win::resource_table resources(login_resources());
  static const win::resource_table icons(icon_groups());
  (void)resources;
  (void)icons;
}

void RegisterPasswordDialogResources() {
  // Static objects, so that they register under the module that holds them.
  static const win::resource_table resources(password_resources());
  // The sign-in's own texts are here too, not just those of the password dialogs, because
  // LoadLoginString registers no other table. The product macros are stored unexpanded, and the
  // entries with %s or %08X are printf formats whose arguments must match.
  static const win::string_table strings{
      {IDS_PASSWORDS_DIFFER, L"Password and confirmation are not equal."},
      {IDS_PASSWORD_EMPTY, L"Password can not be empty."},
      {IDS_WELCOME,
       L"Thank you for choosing %APP_NAME%. Click here to open the Sync and Backup manager, where you can schedule a "
       L"new backup or synchronization task."},
      {IDS_ERROR_CREATING_PROFILE, L"Error creating profile"},
      {IDS_ACCOUNT_LOGIN, L"  %APP_NAME% Login"},
      {IDS_FEDERATION_LOGIN, L"  Active Directory Login"},
      {IDS_OUT_OF_DATE, L"Your version of %APP_NAME% is out of date.\nClick OK to start update process."},
      {IDS_FILE_NEEDS_PASSWORD, L"File '%s' require password."},
      {IDS_FOLDER_NEEDS_PASSWORD, L"Folder '%s' require password."},
      {IDS_MINIFILTER_CONNECT_FAILED,
       L"Error occurred while trying to connect to %APP_NAME% filesystem minifilter driver.\nError code: %08X"},
      {IDS_SYNC_MANAGER_START_FAILED, L"Error occurred while trying to start Sync Manager.\nError code: %08X"},
  };
  (void)resources;
  (void)strings;
}

// The module that holds this code, and with it the tables above.
HINSTANCE LoginModule() {
  // The module can't change while this code is loaded, so it is looked up once. Searching by a
  // function's address finds the DLL when the code is linked into one, where a null module name
  // would give the program instead. The reference count is left alone, so nothing has to be
  // released.
  static const HMODULE module = [] {
    HMODULE found = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&RegisterLoginResources), &found);
    // If the lookup fails, the running program's module is used.
    return found ? found : ::GetModuleHandleW(nullptr);
  }();
  return module;
}

// The full registration includes the icon groups, so calling this inside the shell extension would
// add them to its module. The image is loaded without LR_SHARED, so the caller owns the icon and
// destroys it; the result is null if loading fails.
HICON LoadLoginIcon(WORD id, bool large) {
  RegisterLoginResources();
  return static_cast<HICON>(::LoadImageW(LoginModule(), MAKEINTRESOURCEW(id), IMAGE_ICON,
                                         ::GetSystemMetrics(large ? SM_CXICON : SM_CXSMICON),
                                         ::GetSystemMetrics(large ? SM_CYICON : SM_CYSMICON), 0));
}

std::wstring LoadLoginString(UINT id) {
  // Only the password dialogs' set is registered, which keeps this usable in the shell extension
  // without adding icon groups.
  RegisterPasswordDialogResources();
  const wchar_t* text = nullptr;
  // With a buffer size of 0, LoadStringW copies nothing and stores a pointer to the resource's own
  // read-only text in the variable passed as the buffer.
  const int length = ::LoadStringW(LoginModule(), id, reinterpret_cast<LPWSTR>(&text), 0);
  // That text isn't null-terminated, so the returned length must bound the copy. An unknown id
  // gives length 0 and so an empty string.
  return length > 0 && text ? std::wstring(text, static_cast<std::size_t>(length)) : std::wstring();
}

// For text that is shown as it is; a string that goes on to a printf function needs the format
// variant.
std::wstring LoadLoginStringExpanded(UINT id) { return ExpandAppStringMacros(LoadLoginString(id)); }

// CPasswordDlg passes this result to _snwprintf_s with a path. A bare "%" brought in by the
// product's name would be read there as a conversion and throw off the arguments, while the
// string's own %s must survive.
std::wstring LoadLoginFormatExpanded(UINT id) { return ExpandAppFormatMacros(LoadLoginString(id)); }
