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
constexpr WORD IDI_2FA_APP = 598;
constexpr WORD IDI_2FA_COUNTDOWN = 599;

// Strings.
constexpr UINT IDS_PASSWORDS_DIFFER = 1711;
constexpr UINT IDS_PASSWORD_EMPTY = 1713;
constexpr UINT IDS_WELCOME = 4032;
constexpr UINT IDS_FILE_NEEDS_PASSWORD = 4500;
constexpr UINT IDS_FOLDER_NEEDS_PASSWORD = 4501;
constexpr UINT IDS_MINIFILTER_CONNECT_FAILED = 4600;
constexpr UINT IDS_SYNC_MANAGER_START_FAILED = 4601;

// The page of the authenticator app that the token dialog's link opens.
inline constexpr wchar_t k_authenticator_app_page[] = L"https://authy.com/download/";

// Registers the dialogs, pictures and strings under the module that holds this code on the first
// call, so that a program linking the sign-in finds them as its own.
void RegisterLoginResources();
// The module that holds them.
HINSTANCE LoginModule();
// A string of theirs as it stands, with the product macros expanded, or expanded for use as a
// printf format (the drive's name with its "%" doubled).
std::wstring LoadLoginString(UINT id);
std::wstring LoadLoginStringExpanded(UINT id);
std::wstring LoadLoginFormatExpanded(UINT id);
