// The settings' templates and strings: the sheet 588, the General page 2513, the Transfers page 2519
// and the maximum simultaneous operations dialog 2517.
#include "tray/settings/settings_resources.h"

#include "platform/kernel/string_resources.h"
#include "platform/ui/gdi/load_image_bitmap.h"
#include "platform/ui/resources/dialog_template.h"

namespace tray_settings {

namespace {

// Builds the settings' dialog templates in memory and registers them together with their strings.
// Each builder returns one template by value, and RegisterSettingsResources pairs it with its id,
// so registration has to run before a dialog is created. Positions and sizes are dialog units,
// which scale with the font. The order of the controls is also their tab order, and 0xFFFF marks
// controls that code does not look up by id. Texts may contain %APP_NAME%, which is expanded when
// the text is used. The last functions give the module and the tray icon.
win::ui::dialog_template max_operations_dialog() {
  win::ui::dialog_template d;
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS;
  d.cx = 220;
  d.cy = 92;
  d.caption = L"Set max simultaneous operations";
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  const DWORD child = WS_CHILD | WS_VISIBLE;
  d.controls = {
      {0xFFFF, L"Static", L"Specify the maximum number of simultaneous operations for the following task:", 7, 7, 206,
       18, child, 0, 0, {}},
      {static_cast<DWORD>(IDC_TASK_NAME), L"Static", L"Static", 7, 28, 206, 10, child, 0, 0, {}},
      {0xFFFF, L"Static", L"Max simultaneous operations:", 7, 48, 110, 10, child, 0, 0, {}},
      {static_cast<DWORD>(IDC_MAX_OPERATIONS), L"Edit", L"", 120, 46, 44, 14,
       child | WS_TABSTOP | WS_BORDER | ES_NUMBER | ES_AUTOHSCROLL, 0, 0, {}},
      {static_cast<DWORD>(IDC_MAX_OPERATIONS_SPIN), UPDOWN_CLASSW, L"", 164, 46, 10, 14,
       child | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS, 0, 0, {}},
      {IDOK, L"Button", L"OK", 109, 71, 50, 14, child | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, {}},
      {IDCANCEL, L"Button", L"Cancel", 163, 71, 50, 14, child | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, {}},
  };
  return d;
}

// The one page template of 260 by 150 units; the other pages use 280 by 190. Its controls sit
// inside the group box, which ends at 110.
win::ui::dialog_template transfers_page() {
  win::ui::dialog_template d;
  // DS_CONTROL makes the page behave as part of the dialog that hosts it. DS_SETFONT is what makes
  // the point size and face below count, and together with DS_FIXEDSYS it lets "MS Shell Dlg" map
  // to the system's shell font.
  d.style = WS_CHILD | DS_CONTROL | DS_SETFONT | DS_FIXEDSYS;
  // Lets Tab move from the sheet into the page's controls. KeepControlParent in the pages' shared
  // code sets the same bit again when the extended style changes.
  d.ex_style = WS_EX_CONTROLPARENT;
  d.cx = 260;
  d.cy = 150;
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  const DWORD child = WS_CHILD | WS_VISIBLE;
  // A drop-down list's height covers its opened list: the unit box runs from 78 to 138, past the
  // group box's end at 110, but closed it takes a single line. ES_NUMBER filters typed characters
  // and sets no limit on the value, so the range has to be checked elsewhere.
  d.controls = {
      {0xFFFF, L"Button", L"Upload cache", 0, 0, 260, 110, child | BS_GROUPBOX, 0, 0, {}},
      {0xFFFF, L"Static",
       L"File upload may take some time, during which the file may be modified by another application. Therefore, "
       L"files are cached before uploading.\nIf the file is changed during the upload, the upload will fail.",
       8, 12, 244, 42, child, 0, 0, {}},
      {static_cast<DWORD>(IDC_CACHE_ALL), L"Button", L"Cache all files", 8, 60, 200, 10,
       child | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 0, {}},
      {static_cast<DWORD>(IDC_CACHE_SIZE_LABEL), L"Static", L"Cache files smaller than", 8, 80, 90, 10, child, 0, 0,
       {}},
      {static_cast<DWORD>(IDC_CACHE_SIZE), L"Edit", L"", 100, 78, 60, 14,
       child | WS_TABSTOP | WS_BORDER | ES_NUMBER | ES_AUTOHSCROLL, 0, 0, {}},
      {static_cast<DWORD>(IDC_CACHE_UNIT), L"ComboBox", L"", 166, 78, 60, 60,
       child | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 0, 0, {}},
  };
  return d;
}

// The frame that hosts the pages. The list ends at 7 + 92 = 99, which leaves 301 of the 400 units
// for the 280-unit pages and the margin that GetPageRect adds. The buttons keep 7 units from the
// edges: Cancel ends at 343 + 50 = 393 and at 215 + 14 = 229 of 236.
win::ui::dialog_template settings_sheet() {
  win::ui::dialog_template d;
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS | DS_CENTER;
  d.ex_style = WS_EX_CONTROLPARENT;
  d.cx = 400;
  d.cy = 236;
  // The macro is expanded by the sheet's OnInitDialog, through ExpandWindowTextMacros.
  d.caption = L"%APP_NAME% Settings";
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  const DWORD child = WS_CHILD | WS_VISIBLE;
  // LBS_NOTIFY is needed for the LBN_SELCHANGE that switches pages. LBS_HASSTRINGS makes the list
  // keep its own copies of the titles, so the sheet can free them after adding. Without LBS_SORT
  // the rows stay in page order, and the first row is the first page that was added.
  d.controls = {
      {static_cast<DWORD>(IDC_PAGE_LIST), L"ListBox", L"", 7, 7, 92, 200,
       child | WS_TABSTOP | WS_BORDER | WS_VSCROLL | LBS_NOTIFY | LBS_HASSTRINGS, 0, 0, {}},
      {IDOK, L"Button", L"OK", 289, 215, 50, 14, child | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, {}},
      {IDCANCEL, L"Button", L"Cancel", 343, 215, 50, 14, child | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, {}},
  };
  return d;
}

// Five check boxes 16 units apart, then the temporary folder group. The two options with a shield
// icon are 200 units wide instead of 260, so they end before the icon at 204.
win::ui::dialog_template general_page() {
  win::ui::dialog_template d;
  d.style = WS_CHILD | DS_CONTROL | DS_SETFONT | DS_FIXEDSYS;
  d.ex_style = WS_EX_CONTROLPARENT;
  d.cx = 280;
  d.cy = 190;
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  const DWORD child = WS_CHILD | WS_VISIBLE;
  const DWORD check = child | WS_TABSTOP | BS_AUTOCHECKBOX;
  // The shields start one unit above their check boxes because they are 12 high against 10, which
  // centres both on the same line. SS_NOTIFY lets the icons receive the mouse, which a tip needs.
  // In the folder group the Default button ends at 222 + 50 = 272, level with the edit box at 8 +
  // 264.
  d.controls = {
      {static_cast<DWORD>(IDC_AUTO_LAUNCH), L"Button", L"Automatic launch", 0, 0, 260, 10, check, 0, 0, {}},
      {static_cast<DWORD>(IDC_SHOW_NOTIFICATIONS), L"Button", L"Show tray notifications", 0, 16, 260, 10, check, 0, 0,
       {}},
      {static_cast<DWORD>(IDC_TRUST_COMPUTER), L"Button", L"Trust this computer", 0, 32, 260, 10, check, 0, 0, {}},
      {static_cast<DWORD>(IDC_RUN_AS_ADMIN), L"Button", L"Run tray application as administrator", 0, 48, 200, 10, check,
       0, 0, {}},
      {static_cast<DWORD>(IDC_ADMIN_SHIELD), L"Static", L"", 204, 47, 12, 12, child | SS_ICON | SS_NOTIFY, 0, 0, {}},
      {static_cast<DWORD>(IDC_HIDE_ROOT), L"Button", L"Hide %APP_NAME% root folder", 0, 64, 200, 10, check, 0, 0, {}},
      {static_cast<DWORD>(IDC_HIDE_ROOT_SHIELD), L"Static", L"", 204, 63, 12, 12, child | SS_ICON | SS_NOTIFY, 0, 0,
       {}},
      {0xFFFF, L"Button", L"Temporary folder path (Requires restart the application to take effect)", 0, 86, 280, 48,
       child | BS_GROUPBOX, 0, 0, {}},
      {static_cast<DWORD>(IDC_TEMP_FOLDER), L"Edit", L"", 8, 100, 264, 14, child | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL,
       0, 0, {}},
      {static_cast<DWORD>(IDC_TEMP_BROWSE), L"Button", L"Browse...", 168, 116, 50, 14,
       child | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, {}},
      {static_cast<DWORD>(IDC_TEMP_DEFAULT), L"Button", L"Default", 222, 116, 50, 14, child | WS_TABSTOP | BS_PUSHBUTTON,
       0, 0, {}},
  };
  return d;
}

// The audio and video blocks have the same layout 66 units apart: the labels at 18 and 50, the
// edit at 30 and the list at 62 become 84, 116, 96 and 128. Moving a row in one block calls for
// the same move in the other.
win::ui::dialog_template explorer_page() {
  win::ui::dialog_template d;
  d.style = WS_CHILD | DS_CONTROL | DS_SETFONT | DS_FIXEDSYS;
  d.ex_style = WS_EX_CONTROLPARENT;
  d.cx = 280;
  d.cy = 190;
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  const DWORD child = WS_CHILD | WS_VISIBLE;
  const DWORD edit = child | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;
  const DWORD list = child | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST;
  d.controls = {
      {static_cast<DWORD>(IDC_STREAM_NOTE), L"Static", L"The 'Stream' action opens files through stream links.", 0, 0,
       280, 10, child, 0, 0, {}},
      {0xFFFF, L"Static", L"Audio file types:", 0, 18, 100, 10, child, 0, 0, {}},
      {static_cast<DWORD>(IDC_AUDIO_TYPES), L"Edit", L"", 0, 30, 280, 14, edit, 0, 0, {}},
      {0xFFFF, L"Static", L"Audio stream player:", 0, 50, 100, 10, child, 0, 0, {}},
      {static_cast<DWORD>(IDC_AUDIO_PLAYER), L"ComboBox", L"", 0, 62, 280, 80, list, 0, 0, {}},
      {0xFFFF, L"Static", L"Video file types:", 0, 84, 100, 10, child, 0, 0, {}},
      {static_cast<DWORD>(IDC_VIDEO_TYPES), L"Edit", L"", 0, 96, 280, 14, edit, 0, 0, {}},
      {0xFFFF, L"Static", L"Video stream player:", 0, 116, 100, 10, child, 0, 0, {}},
      {static_cast<DWORD>(IDC_VIDEO_PLAYER), L"ComboBox", L"", 0, 128, 280, 80, list, 0, 0, {}},
      {static_cast<DWORD>(IDC_STREAM_DEFAULT), L"Button", L"'Stream' is default action", 0, 152, 200, 10,
       child | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 0, {}},
  };
  return d;
}

// Some ids here also occur on other pages: 1228 is this page's HTTP group and the General page's
// automatic launch box. That works because each page is a window of its own and GetDlgItem
// searches the children of that window, so an id has to be unique within one template.
win::ui::dialog_template logging_page() {
  win::ui::dialog_template d;
  d.style = WS_CHILD | DS_CONTROL | DS_SETFONT | DS_FIXEDSYS;
  d.ex_style = WS_EX_CONTROLPARENT;
  d.cx = 280;
  d.cy = 190;
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  const DWORD child = WS_CHILD | WS_VISIBLE;
  // The warning ends at 60 + 20 = 80, inside the first group's 86 units, and the second group
  // starts at 92. The task log list is empty here and has to be filled at run time.
  d.controls = {
      {static_cast<DWORD>(IDC_HTTP_LOG_GROUP), L"Button", L"HTTP requests log (Requires re-login to take effect)", 0, 0,
       280, 86, child | BS_GROUPBOX, 0, 0, {}},
      {static_cast<DWORD>(IDC_HTTP_LOG), L"Button", L"Enable logging of HTTP requests", 8, 14, 260, 10,
       child | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 0, {}},
      {static_cast<DWORD>(IDC_HTTP_LOG_PATH_LABEL), L"Static", L"Path to the log file:", 8, 30, 260, 10, child, 0, 0, {}},
      {static_cast<DWORD>(IDC_HTTP_LOG_PATH), L"Edit", L"", 8, 42, 264, 14, child | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL,
       0, 0, {}},
      {static_cast<DWORD>(IDC_HTTP_LOG_WARNING), L"Static",
       L"Enabling logging of HTTP requests can slow down the application. We recommend use it only for diagnostic "
       L"purposes.",
       8, 60, 264, 20, child, 0, 0, {}},
      {0xFFFF, L"Button", L"Sync and backup task log", 0, 92, 280, 32, child | BS_GROUPBOX, 0, 0, {}},
      {0xFFFF, L"Static", L"Task log mode:", 8, 106, 80, 10, child, 0, 0, {}},
      {static_cast<DWORD>(IDC_TASK_LOG_MODE), L"ComboBox", L"", 90, 104, 100, 60,
       child | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 0, 0, {}},
  };
  return d;
}

// Indentation shows what depends on what: the manual fields start at 20 under the radio buttons at
// 8, and the credential labels at 32 under their check box.
win::ui::dialog_template proxy_page() {
  win::ui::dialog_template d;
  d.style = WS_CHILD | DS_CONTROL | DS_SETFONT | DS_FIXEDSYS;
  d.ex_style = WS_EX_CONTROLPARENT;
  d.cx = 280;
  d.cy = 190;
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  const DWORD child = WS_CHILD | WS_VISIBLE;
  const DWORD edit = child | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;
  auto id = [](int value) { return static_cast<DWORD>(value); };
  // WS_GROUP on the first radio button opens the group and on the type label closes it, so
  // choosing one of the three clears the other two and the arrow keys stay among them. A radio
  // button added after that label would fall outside the group. ES_PASSWORD hides the typed
  // characters on screen; the text itself is still read as plain text.
  d.controls = {
      {id(IDC_PROXY_GROUP), L"Button", L"Proxy (Requires re-login to take effect)", 0, 0, 280, 152, child | BS_GROUPBOX, 0,
       0, {}},
      {id(IDC_PROXY_NONE), L"Button", L"No proxy", 8, 14, 200, 10, child | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 0,
       0, {}},
      {id(IDC_PROXY_AUTO), L"Button", L"Auto-detect proxy settings", 8, 28, 200, 10, child | BS_AUTORADIOBUTTON, 0, 0, {}},
      {id(IDC_PROXY_MANUAL), L"Button", L"Manual proxy configuration", 8, 42, 200, 10, child | BS_AUTORADIOBUTTON, 0, 0,
       {}},
      {id(IDC_PROXY_TYPE_LABEL), L"Static", L"Proxy type:", 20, 60, 60, 10, child | WS_GROUP, 0, 0, {}},
      {id(IDC_PROXY_TYPE), L"ComboBox", L"", 84, 58, 80, 60, child | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 0, 0,
       {}},
      {id(IDC_PROXY_SERVER_LABEL), L"Static", L"Server:", 20, 78, 60, 10, child, 0, 0, {}},
      {id(IDC_PROXY_SERVER), L"Edit", L"", 84, 76, 120, 14, edit, 0, 0, {}},
      {id(IDC_PROXY_PORT_LABEL), L"Static", L"Port:", 210, 78, 20, 10, child, 0, 0, {}},
      {id(IDC_PROXY_PORT), L"Edit", L"", 232, 76, 40, 14, edit | ES_NUMBER, 0, 0, {}},
      {id(IDC_PROXY_AUTH), L"Button", L"Use authentification", 20, 96, 200, 10, child | WS_TABSTOP | BS_AUTOCHECKBOX, 0,
       0, {}},
      {id(IDC_PROXY_USER_LABEL), L"Static", L"Username:", 32, 114, 50, 10, child, 0, 0, {}},
      {id(IDC_PROXY_USER), L"Edit", L"", 84, 112, 120, 14, edit, 0, 0, {}},
      {id(IDC_PROXY_PASSWORD_LABEL), L"Static", L"Password:", 32, 132, 50, 10, child, 0, 0, {}},
      {id(IDC_PROXY_PASSWORD), L"Edit", L"", 84, 130, 120, 14, edit | ES_PASSWORD, 0, 0, {}},
  };
  return d;
}

// Both lists lack CBS_SORT on purpose of position: CSettingsSBMPage adds the entries in a fixed
// order and stores values derived from the selected index, so sorting could change what a choice
// means.
win::ui::dialog_template sbm_page() {
  win::ui::dialog_template d;
  d.style = WS_CHILD | DS_CONTROL | DS_SETFONT | DS_FIXEDSYS;
  d.ex_style = WS_EX_CONTROLPARENT;
  d.cx = 280;
  d.cy = 190;
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  const DWORD child = WS_CHILD | WS_VISIBLE;
  const DWORD list = child | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST;
  auto id = [](int value) { return static_cast<DWORD>(value); };
  // SS_NOTIFY on the labels lets them receive mouse messages, so the tips attached to them can
  // appear.
  d.controls = {
      {id(IDC_SPEED_MODE_LABEL), L"Static", L"Speed display mode:", 0, 2, 90, 10, child | SS_NOTIFY, 0, 0, {}},
      {id(IDC_SPEED_MODE), L"ComboBox", L"", 96, 0, 100, 60, list, 0, 0, {}},
      {id(IDC_SPEED_UNIT_LABEL), L"Static", L"Speed unit:", 0, 22, 90, 10, child | SS_NOTIFY, 0, 0, {}},
      {id(IDC_SPEED_UNIT), L"ComboBox", L"", 96, 20, 100, 60, list, 0, 0, {}},
      {id(IDC_RESET_LABEL), L"Static", L"Reset default options for new tasks", 0, 44, 180, 10, child | SS_NOTIFY, 0, 0, {}},
      {id(IDC_RESET_DEFAULTS), L"Button", L"Reset", 196, 40, 50, 14, child | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, {}},
  };
  return d;
}

}  // namespace

// Called by the sheet's constructor and by page constructors, so it must be cheap to repeat. The
// tables are function-local statics: the first call builds them, later calls find them built, and
// they last until the process ends.
void RegisterSettingsResources() {
  static const win::resource_table resources{
      win::ui::dialog_resource(IDD_SET_MAX_SIM_OPS, max_operations_dialog()),
      win::ui::dialog_resource(IDD_TRANSFERS_PAGE, transfers_page()),
      win::ui::dialog_resource(IDD_SETTINGS_SHEET, settings_sheet()),
      win::ui::dialog_resource(IDD_GENERAL_PAGE, general_page()),
      win::ui::dialog_resource(IDD_EXPLORER_PAGE, explorer_page()),
      win::ui::dialog_resource(IDD_LOGGING_PAGE, logging_page()),
      win::ui::dialog_resource(IDD_PROXY_PAGE, proxy_page()),
      win::ui::dialog_resource(IDD_SBM_PAGE, sbm_page()),
  };
  // Tooltip texts keep their macros here; AddPageToolTip loads them through LoadStringExpanded. A
  // new string needs its id in the header and an entry in this table.
  static const win::string_table strings{
      {IDS_GENERAL_TITLE, L"General"},
      {IDS_LOGGING_TITLE, L"Logging"},
      {IDS_PROXY_TITLE, L"Proxy server"},
      {IDS_AUTO_LAUNCH_TOOLTIP, L"Launch %APP_NAME% Tray application automatically on Windows logon"},
      {IDS_NOTIFICATIONS_TOOLTIP, L"Show notifications of Sync and Backup Manager in system tray"},
      {IDS_TRUST_TOOLTIP, L"Save password for 'Secure Files' folder on this computer"},
      {IDS_RUN_AS_ADMIN_TOOLTIP,
       L"Subsequent launches of %APP_NAME% Tray will be performed as administrator (automatic launch unavailable when "
       L"enabled)."},
      {IDS_ELEVATION_TOOLTIP, L"Elevation of user privileges is required to change this option."},
      {IDS_EXPLORER_TITLE, L"Stream"},
      {IDS_STREAM_TYPES_TOOLTIP,
       L"File types for which the 'Stream' action will be available in file context menu. \nSet file types separated "
       L"by semicolons."},
      {IDS_STREAM_PLAYER_TOOLTIP, L"Select an application to open Stream Links."},
      {IDS_HIDE_ROOT_TOOLTIP,
       L"%APP_NAME% root folder will be hidden everywhere except the source and destination selection window in Sync "
       L"and Backup manager."},
      {IDS_SBM_TITLE, L"Sync & Backup Manager"},
      {IDS_SPEED_MODE_TOOLTIP, L"Download and upload speed display mode in Sync and Backup Manager"},
      {IDS_RESET_TOOLTIP,
       L"Reset the default options for new tasks that were saved with 'Finish and save these settings as default' in "
       L"Task properties wizard"},
      {IDS_SPEED_UNIT_TOOLTIP, L"Speed unit for download and upload in Sync and Backup Manager"},
      {IDS_LOG_MODE_TEXT, L"Text file"},
      {IDS_LOG_MODE_DATABASE, L"Database"},
      {IDS_TRANSFERS_TITLE, L"Transfers"},
      {IDS_OUT_OF_RANGE_TITLE, L"Out of range"},
      {IDS_OUT_OF_RANGE_TEXT, L"The entered value is out of its valid range and its maximum allowable value was set"},
      {IDS_CACHE_TOOLTIP, L"A file will not be cached if its size is larger than this value."},
      {IDS_UNIT_BYTES, L"Bytes"},
      {IDS_UNIT_KB, L"KB"},
      {IDS_UNIT_MB, L"MB"},
      {IDS_UNIT_GB, L"GB"},
  };
  (void)resources;
  (void)strings;
}

// A null name gives the executable that started the process, even when this code is linked into a
// DLL.
HINSTANCE SettingsModule() { return ::GetModuleHandleW(nullptr); }

// The size comes from the system metrics, typically 32 by 32 for the large icon and 16 by 16 for
// the small one at normal scaling. Without LR_SHARED each call makes a new icon that the caller
// must destroy, as the sheet's destructor does.
HICON LoadTrayIcon(bool large) {
  return static_cast<HICON>(::LoadImageW(SettingsModule(), MAKEINTRESOURCEW(IDI_TRAY), IMAGE_ICON,
                                         ::GetSystemMetrics(large ? SM_CXICON : SM_CXSMICON),
                                         ::GetSystemMetrics(large ? SM_CYICON : SM_CYSMICON), 0));
}

}  // namespace tray_settings
