// The tray program's resource numbers: its registry scripts and its strings.
#pragma once

// Numbers that tie the code to the resources carrying them, so a value changed here must change in
// its resource as well. Resource numbers are unsigned; the About dialog's control numbers are int,
// the type that GetDlgItem takes.
constexpr unsigned IDR_QUILLMERE_TRAY = 100;  // the AppID
constexpr unsigned IDR_SESSION = 500;
constexpr unsigned IDR_USERINTERFACE = 501;
constexpr unsigned IDR_QMTRAYAPPLICATION = 502;
constexpr unsigned IDR_SYNCTASKIMPL = 503;
constexpr unsigned IDR_SYNCTASKSARRAYIMPL = 504;
constexpr unsigned IDR_INTERPROCESSSYNCTASKWIZARDIMPL = 505;
constexpr unsigned IDR_SYNCHRONIZER = 3617;
constexpr unsigned IDR_AUTOPLAYHANDLERIMPL = 3619;
constexpr unsigned IDR_INTERPROCESSBACKUPFROMMTP = 3620;

// The tray program's strings.
constexpr unsigned IDS_SHORTCUT_OTHER_ACCOUNT = 1714;
constexpr unsigned IDS_SHORTCUT_NO_TASK = 1715;
constexpr unsigned IDS_ROOT_HIDDEN = 2100;
// The dialog and its controls sit amid the string numbers without clashing: a resource number must
// be unique only within its type, a control number within its dialog.
constexpr unsigned IDD_ABOUT = 1150;
constexpr int IDC_ABOUT_NAME = 1151;
constexpr int IDC_ABOUT_PRODUCT = 1152;
constexpr int IDC_ABOUT_VERSION = 1153;
constexpr int IDC_ABOUT_LOGO = 1154;
constexpr int IDC_ABOUT_CHECK_UPDATES = 1155;
constexpr int IDC_ABOUT_SEND_REPORT = 1214;
constexpr unsigned IDS_UPDATE_CHECK_FAILED = 3500;
constexpr unsigned IDS_UPDATE_UP_TO_DATE = 3502;
constexpr unsigned IDS_UPDATE_QUESTION = 3503;
constexpr unsigned IDS_UPDATE_TITLE = 3504;
constexpr unsigned IDS_UPDATE_DOWNLOADING = 3505;
constexpr unsigned IDS_SHORTCUT_OPENING = 4550;
constexpr unsigned IDS_SHORTCUT_TARGET = 4551;
