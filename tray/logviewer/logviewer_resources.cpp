// The log viewer's resources: dialogs 111 and 640, the filter and records menus, the strings and the
// drawn pictures.
#include "tray/logviewer/logviewer_resources.h"

#include "platform/kernel/string_resources.h"
#include "platform/ui/gdi/load_image_bitmap.h"
#include "platform/ui/menus/menus.h"
#include "platform/ui/resources/dialog_template.h"
#include "tray/logviewer/log_viewer_pictures.h"
#include "tray/syncui/sync_pane_pictures.h"

namespace logviewer {

namespace {

// Sizes are in dialog units, which scale with the font, not pixels. Both lists cover y 20 to 250.
// The sessions run from x 7 to 157, and the records from 160 to 568, which leaves a margin of 7 in
// the width of 575.
win::ui::dialog_template viewer_dialog() {
  win::ui::dialog_template d;
  // DS_SETFONT makes the dialog manager read the point size and face set below; without it they
  // would be ignored. WS_CLIPCHILDREN keeps the dialog's own painting off the lists, which cuts
  // flicker while the frame is resized.
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_CLIPCHILDREN |
            DS_SETFONT | DS_FIXEDSYS;
  // Gives the window its own taskbar button even when it has an owner.
  d.ex_style = WS_EX_APPWINDOW;
  d.cx = 575;
  d.cy = 310;
  d.caption = L"%APP_NAME% log viewer";
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  // LVS_OWNERDATA means the control stores no rows, only their count, and asks its parent for the
  // contents. LVS_OWNERDRAWFIXED leaves the painting to WM_DRAWITEM, with one height for all rows.
  const DWORD list = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_OWNERDATA | LVS_OWNERDRAWFIXED;
  // The order here is also the tab order, so the records come before the sessions although they
  // stand to their right. LVS_SHOWSELALWAYS keeps the chosen session marked while the focus is in
  // the records.
  d.controls = {
      {static_cast<DWORD>(IDC_RECORDS_LIST), WC_LISTVIEWW, L"", 160, 20, 408, 230, list, 0, 0, {}},
      {static_cast<DWORD>(IDC_SESSIONS_LIST), WC_LISTVIEWW, L"", 7, 20, 150, 230, list | LVS_SHOWSELALWAYS, 0, 0, {}},
  };
  return d;
}

// The two radio buttons exclude each other because no control carries WS_GROUP, which leaves them
// in one group; setting it on a control between them would split the pair.
win::ui::dialog_template settings_dialog() {
  win::ui::dialog_template d;
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS;
  d.cx = 227;
  d.cy = 108;
  d.caption = L"%APP_NAME% log viewer settings";
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  const DWORD child = WS_CHILD | WS_VISIBLE;
  // UDS_SETBUDDYINT writes the position into the buddy edit, but without UDS_AUTOBUDDY the
  // template pairs nothing: each spin needs its edit through UDM_SETBUDDY.
  const DWORD spin = child | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS;
  // Each spin covers the right end of its edit: the edit spans x 170 to 210, the spin 200 to 210.
  d.controls = {
      {0xFFFF, L"Button", L"Limit the number of log sessions", 7, 7, 213, 72, child | BS_GROUPBOX, 0, 0, {}},
      {static_cast<DWORD>(IDC_MODE_MAX_SESSIONS), L"Button", L"Limit the maximum number of log sessions:", 15, 22, 150,
       12, child | WS_TABSTOP | BS_AUTORADIOBUTTON, 0, 0, {}},
      {static_cast<DWORD>(IDC_MAX_SESSIONS), L"Edit", L"", 170, 21, 40, 14,
       child | WS_TABSTOP | WS_BORDER | ES_NUMBER | ES_AUTOHSCROLL, 0, 0, {}},
      {static_cast<DWORD>(IDC_MAX_SESSIONS_SPIN), UPDOWN_CLASSW, L"", 200, 21, 10, 14, spin, 0, 0, {}},
      {static_cast<DWORD>(IDC_MODE_OLDER_THAN), L"Button", L"Delete log sessions older than (days):", 15, 48, 150, 12,
       child | WS_TABSTOP | BS_AUTORADIOBUTTON, 0, 0, {}},
      {static_cast<DWORD>(IDC_OLDER_THAN_DAYS), L"Edit", L"", 170, 47, 40, 14,
       child | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0, 0, {}},
      {static_cast<DWORD>(IDC_OLDER_THAN_SPIN), UPDOWN_CLASSW, L"", 200, 47, 10, 14, spin, 0, 0, {}},
      {IDCANCEL, L"Button", L"Cancel", 170, 87, 50, 14, child | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, {}},
      {IDOK, L"Button", L"OK", 116, 87, 50, 14, child | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, {}},
  };
  return d;
}

using win::ui::menu_entry;

}  // namespace

// Must run before a dialog, menu or string is loaded by number. The tables are function statics,
// so they are built once, on the first call, and last until the program exits.
void RegisterLogViewerResources() {
  // Each menu holds a single popup with the commands inside it, so a context menu is tracked on
  // submenu 0, not on the loaded menu itself.
  static const win::resource_table resources{
      win::ui::dialog_resource(IDD_LOG_VIEWER, viewer_dialog()),
      win::ui::dialog_resource(IDD_LOG_VIEWER_SETTINGS, settings_dialog()),
      win::ui::menu_resource(IDR_SESSION_FILTER_MENU,
                             {menu_entry::popup(L"_LOG_SESSION_FILTER_", {{L"&All", ID_SESSIONS_ALL, 0, {}},
                                                                          {L"&Failed", ID_SESSIONS_FAILED, 0, {}},
                                                                          {L"&Succeeded", ID_SESSIONS_SUCCEEDED, 0, {}},
                                                                          {L"S&topped", ID_SESSIONS_STOPPED, 0, {}},
                                                                          {L"With &Warnings", ID_SESSIONS_WITH_WARNINGS, 0, {}},
                                                                          {L"With &Errors", ID_SESSIONS_WITH_ERRORS, 0, {}}})}),
      win::ui::menu_resource(IDR_RECORD_FILTER_MENU,
                             {menu_entry::popup(L"_LOG_ROWS_FILTER_", {{L"&All", ID_RECORDS_ALL, 0, {}},
                                                                       {L"&Failed", ID_RECORDS_FAILED, 0, {}},
                                                                       {L"&Succeeded", ID_RECORDS_SUCCEEDED, 0, {}},
                                                                       {L"&Warning", ID_RECORDS_WARNING, 0, {}},
                                                                       {L"&Canceled", ID_RECORDS_CANCELED, 0, {}},
                                                                       {L"S&kipped", ID_RECORDS_SKIPPED, 0, {}},
                                                                       {L"&Information", ID_RECORDS_INFORMATION, 0, {}}})}),
      win::ui::menu_resource(IDR_RECORDS_MENU,
                             {menu_entry::popup(L"_LOG_ROWS_", {{L"&Copy as text", ID_COPY_AS_TEXT, 0, {}}})}),
  };
  // These repeat the menu words without the & mnemonics, so a renamed filter has to change in both
  // tables. String 32812 shares its number with a toolbar command, which is harmless as strings
  // and commands are looked up separately.
  static const win::string_table strings{
      {IDS_FILTER_FAILED, L"Failed"},
      {IDS_FILTER_SUCCEEDED, L"Succeeded"},
      {IDS_FILTER_STOPPED, L"Stopped"},
      {IDS_FILTER_ALL, L"All"},
      {IDS_FILTER_CANCELED, L"Canceled"},
      {IDS_FILTER_SKIPPED, L"Skipped"},
      {IDS_FILTER_INFORMATION, L"Information"},
      {IDS_FILTER_WARNING, L"Warning"},
      {IDS_FILTER_WITH_WARNINGS, L"With Warnings"},
      {IDS_FILTER_WITH_ERRORS, L"With Errors"},
      {IDS_FILTER_MASK_TIP,
       L"Filter mask for 'Relative path' and 'Description' columns.\nType mask and press Enter. Use wildcards * and ?"},
      {IDS_REFRESH, L"Refresh"},
      {IDS_SETTINGS, L"Settings"},
      {IDS_EXPORT, L"Export"},
      {IDS_REMOVE, L"Remove"},
  };
  (void)resources;
  (void)strings;
  // Called for the registration alone, so the returned tables are dropped.
  LogViewerPictures();
  SyncPanePictures();
}

// A null name yields the executable that started the process, even when the caller sits in a DLL.
// The handle adds no reference and must not be freed.
HINSTANCE LogViewerModule() { return ::GetModuleHandleW(nullptr); }

// Without LR_SHARED each call creates a new icon, which the caller owns and releases with
// DestroyIcon.
HICON LoadLogViewerIcon(bool large) {
  return static_cast<HICON>(::LoadImageW(LogViewerModule(), MAKEINTRESOURCEW(IDI_LOG_VIEWER), IMAGE_ICON,
                                         ::GetSystemMetrics(large ? SM_CXICON : SM_CXSMICON),
                                         ::GetSystemMetrics(large ? SM_CYICON : SM_CYSMICON), 0));
}

}  // namespace logviewer
