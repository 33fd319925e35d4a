// The sign-in dialogs' resource numbers (the two-factor token dialog and the Secure Files password
// dialogs), their strings and pictures, and the call that registers them with the module that
// links them.
#pragma once

#include <string>

#include "platform/windows.h"

// Dialogs.
constexpr WORD IDD_2FA_TOKEN = 593;
constexpr WORD IDD_PASSWORD = 579;
constexpr WORD IDD_SET_PASSWORD = 850;
constexpr WORD IDD_LOGIN_SHEET = 900;
constexpr WORD IDD_LOGIN_PAGE = 561;
constexpr WORD IDD_SIGNUP_PAGE = 920;
constexpr WORD IDD_PROXY_PAGE = 950;
constexpr WORD IDD_FORGOT_PASSWORD = 601;

// The login sheet's tab buttons.
constexpr int IDC_TAB_LOGIN = 1173;
constexpr int IDC_TAB_SIGNUP = 1171;
constexpr int IDC_TAB_PROXY = 1172;

// The sign-in page's controls (its "Log In" button shares the first tab button's number).
constexpr int IDC_PAGE_HEADER = 1174;
constexpr int IDC_SHORT_MESSAGE = 1224;
constexpr int IDC_LOGIN_METHOD = 1176;
constexpr int IDC_EMAIL_LABEL = 1178;
constexpr int IDC_EMAIL = 901;
constexpr int IDC_PASSWORD_LABEL = 1179;
constexpr int IDC_LOGIN_PASSWORD = 902;
constexpr int IDC_SAVE_PASSWORD = 903;
constexpr int IDC_FEDERATION_LABEL = 1177;
constexpr int IDC_FEDERATION_URI = 905;
constexpr int IDC_AUTO_LOGIN = 904;
constexpr int IDC_FORGOT_LINK = 1276;
constexpr int IDC_LOG_IN = 1173;

// The sign-up page's controls.
constexpr int IDC_SIGNUP_USERNAME = 921;
constexpr int IDC_SIGNUP_PASSWORD = 922;
constexpr int IDC_SIGNUP_VERIFY = 923;
constexpr int IDC_SIGNUP_EMAIL = 924;
constexpr int IDC_SIGNUP_FIRST_NAME = 925;
constexpr int IDC_SIGNUP_LAST_NAME = 926;
constexpr int IDC_SIGN_UP = 927;

// The proxy page's controls.
constexpr int IDC_PROXY_NONE = 951;
constexpr int IDC_PROXY_AUTO = 952;
constexpr int IDC_PROXY_MANUAL = 953;
constexpr int IDC_PROXY_TYPE = 954;
constexpr int IDC_PROXY_SERVER = 955;
constexpr int IDC_PROXY_AUTH = 956;
constexpr int IDC_PROXY_USER = 957;
constexpr int IDC_PROXY_PASSWORD = 958;
constexpr int IDC_PROXY_PORT = 959;
constexpr int IDC_PROXY_TYPE_LABEL = 960;
constexpr int IDC_PROXY_SERVER_LABEL = 961;
constexpr int IDC_PROXY_PORT_LABEL = 962;
constexpr int IDC_PROXY_USER_LABEL = 963;
constexpr int IDC_PROXY_PASSWORD_LABEL = 964;
constexpr int IDC_PROXY_SAVE = 965;

// The forgotten-password dialog's controls.
constexpr int IDC_FORGOT_LOGO = 1277;
constexpr int IDC_FORGOT_EMAIL = 1210;

// The two-factor token dialog's controls.
constexpr int IDC_2FA_LOGO = 1266;
constexpr int IDC_2FA_TITLE = 1267;
constexpr int IDC_2FA_EXPLANATION = 1268;
constexpr int IDC_2FA_TOKEN = 1210;
constexpr int IDC_2FA_SMS_LINK = 1269;
constexpr int IDC_2FA_APP_LINK = 1270;
constexpr int IDC_2FA_APP_ICON = 1271;
constexpr int IDC_2FA_COUNTDOWN_ICON = 1273;
constexpr int IDC_2FA_COUNTDOWN = 1274;

// The password prompt's controls.
constexpr int IDC_PASSWORD_REQUEST = 1209;
constexpr int IDC_PASSWORD = 1208;
constexpr int IDC_TRUST_COMPUTER = 1217;

// The new password dialog's controls.
constexpr int IDC_NEW_PASSWORD = 851;
constexpr int IDC_CONFIRM_PASSWORD = 852;
constexpr int IDC_SET_PASSWORD_TITLE = 853;
constexpr int IDC_SET_PASSWORD_IMPORTANT = 854;

// Pictures and icons.
constexpr WORD IDB_2FA_LOGO = 300;
constexpr WORD IDB_2FA_BACKGROUND = 595;
constexpr WORD IDI_TRAY = 99;
constexpr WORD IDB_TAB_NORMAL = 559;
constexpr WORD IDB_TAB_CHECKED = 560;
constexpr WORD IDB_LOGIN_HEADER = 562;
constexpr WORD IDB_LOGIN_BACKGROUND = 565;
constexpr WORD IDB_SIGNUP_HEADER = 566;
constexpr WORD IDI_2FA_APP = 598;
constexpr WORD IDI_2FA_COUNTDOWN = 599;

// Strings.
constexpr UINT IDS_PASSWORDS_DIFFER = 1711;
constexpr UINT IDS_PASSWORD_EMPTY = 1713;
constexpr UINT IDS_WELCOME = 4032;
constexpr UINT IDS_ERROR_CREATING_PROFILE = 3600;
constexpr UINT IDS_ACCOUNT_LOGIN = 3603;
constexpr UINT IDS_FEDERATION_LOGIN = 3604;
constexpr UINT IDS_OUT_OF_DATE = 3605;
constexpr UINT IDS_FILE_NEEDS_PASSWORD = 4500;
constexpr UINT IDS_FOLDER_NEEDS_PASSWORD = 4501;
constexpr UINT IDS_MINIFILTER_CONNECT_FAILED = 4600;
constexpr UINT IDS_SYNC_MANAGER_START_FAILED = 4601;

// The page of the authenticator app that the token dialog's link opens.
inline constexpr wchar_t k_authenticator_app_page[] = L"https://authy.com/download/";

// Registers the dialogs, pictures and strings under the module that holds this code on the first
// call, so that a program linking the sign-in finds them as its own.
void RegisterLoginResources();
// The same without the icons: what the password dialogs need, also inside the shell extension.
void RegisterPasswordDialogResources();
// An icon of theirs at the system's small or large icon size.
HICON LoadLoginIcon(WORD id, bool large);
// The module that holds them.
HINSTANCE LoginModule();
// A string of theirs as it stands, with the product macros expanded, or expanded for use as a
// printf format (the drive's name with its "%" doubled).
std::wstring LoadLoginString(UINT id);
std::wstring LoadLoginStringExpanded(UINT id);
std::wstring LoadLoginFormatExpanded(UINT id);
