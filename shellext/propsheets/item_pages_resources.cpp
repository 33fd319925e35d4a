// The templates, menu and texts of the item sheet's Links, Permissions, Versions and Sharing pages.
#include "shellext/propsheets/item_pages_resources.h"

#include "platform/kernel/string_resources.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/controls/listview.h"
#include "platform/ui/menus/menus.h"
#include "platform/ui/resources/dialog_template.h"
#include "platform/ui/resources/resources.h"
#include "utils/product_text/product_text_macros.h"

namespace item_pages {

namespace {

// Builds the dialog templates, the user menu and the texts of four property pages in code. The
// page functions start from a common frame and fill in their controls; the results go into two
// constant tables, set up when this file's static objects are initialized. The pages reach them
// through the functions at the end, which keep the tables linked in, load a text by id and name
// the module to create dialogs from. The order of controls in a template is also their tab order.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
// Read-only rather than disabled, so that the user can still focus the box, select the link and
// copy it.
constexpr DWORD kLinkEdit = kChild | WS_TABSTOP | WS_BORDER | ES_READONLY | ES_AUTOHSCROLL;
// Keeps ES_AUTOHSCROLL from the single-line style, so a long line scrolls sideways instead of
// wrapping and one link stays on one line.
constexpr DWORD kListEdit = kLinkEdit | ES_MULTILINE;

// The common frame, measured in dialog units. DS_CONTROL lets the dialog work as a child inside
// another one, with Tab moving through its controls. DS_SETFONT announces that the template
// carries a font, so the point size and face must be set along with it.
win::ui::dialog_template page(short cy = 227) {
  win::ui::dialog_template d;
  d.style = WS_CHILD | DS_CONTROL | DS_SETFONT | DS_FIXEDSYS;
  d.cx = 250;
  d.cy = cy;
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  return d;
}

win::ui::dialog_template links_page() {
  win::ui::dialog_template d = page();
  // Holds the controls for single links and for the link lists of a folder together, each one
  // visible from the start. The last box ends at 180 + 46 = 226, one unit inside the page height
  // of 227, so anything added below it needs a taller page.
  d.controls = {
      {IDC_LINK_LABEL, L"Static", L"Link (URL):", 7, 12, 53, 8, kChild, 0, 0, {}},
      {IDC_LINK, L"Edit", L"", 61, 12, 174, 12, kLinkEdit, 0, 0, {}},
      {IDC_DOWNLOAD_LINK_LABEL, L"Static", L"Download link:", 7, 27, 53, 8, kChild, 0, 0, {}},
      {IDC_DOWNLOAD_LINK, L"Edit", L"", 61, 27, 174, 12, kLinkEdit, 0, 0, {}},
      {IDC_STREAM_LINK_LABEL, L"Static", L"Stream link:", 7, 42, 53, 8, kChild, 0, 0, {}},
      {IDC_STREAM_LINK, L"Edit", L"", 61, 42, 174, 12, kLinkEdit, 0, 0, {}},
      {IDC_EDIT_LINK_LABEL, L"Static", L"Edit link:", 7, 57, 53, 8, kChild, 0, 0, {}},
      {IDC_EDIT_LINK, L"Edit", L"", 61, 57, 174, 12, kLinkEdit, 0, 0, {}},
      {IDC_EMBED_LABEL, L"Static", L"HTML Embed:", 7, 69, 53, 8, kChild, 0, 0, {}},
      {IDC_EMBED, L"Edit", L"", 65, 71, 174, 46, kListEdit, 0, 0, {}},
      {IDC_FILE_LINKS_TITLE, L"Static", L"File links of this folder:", 5, 119, 221, 8, kChild, 0, 0, {}},
      {IDC_FOLDER_LINKS_LABEL, L"Static", L"Links:", 6, 132, 53, 8, kChild, 0, 0, {}},
      {IDC_FOLDER_LINKS, L"Edit", L"", 67, 132, 174, 46, kListEdit, 0, 0, {}},
      {IDC_FOLDER_DOWNLOAD_LINKS_LABEL, L"Static", L"Download links:", 6, 180, 53, 8, kChild, 0, 0, {}},
      {IDC_FOLDER_DOWNLOAD_LINKS, L"Edit", L"", 66, 180, 174, 46, kListEdit, 0, 0, {}},
  };
  return d;
}

win::ui::dialog_template permissions_page() {
  win::ui::dialog_template d = page();
  // Automatic radio buttons clear the others of their group by themselves. WS_GROUP on the first
  // choice opens the group and WS_GROUP on the recursive box closes it, so the three choices must
  // stay next to each other in the list.
  const DWORD radio = kChild | WS_TABSTOP | BS_AUTORADIOBUTTON;
  // BS_3STATE, unlike BS_AUTO3STATE, does not change on a click: the page has to set the new state
  // itself, for which BoxStateAfterClick gives the value.
  const DWORD three = kChild | WS_TABSTOP | BS_3STATE;
  d.controls = {
      {IDC_ACCESS_LABEL, L"Static", L"Access permission:", 9, 5, 228, 8, kChild, 0, 0, {}},
      {IDC_ACCESS_PUBLIC, L"Button", L"Public (anyone can access files in this folder)", 9, 19, 228, 10,
       radio | WS_GROUP, 0, 0, {}},
      // The longest choice: as wide as the page allows, so that its text shows whole.
      {IDC_ACCESS_HIDDEN, L"Button", L"Hidden (anyone can access files in this folder if they know the URL)", 9, 34,
       236, 10, radio, 0, 0, {}},
      {IDC_ACCESS_PRIVATE, L"Button", L"Private (only my shared contacts may access files in this folder)", 9, 49,
       229, 10, radio, 0, 0, {}},
      {IDC_ACCESS_RECURSIVE, L"Button", L"Set access permission recursively", 9, 69, 228, 10,
       kChild | WS_TABSTOP | WS_GROUP | BS_AUTOCHECKBOX, 0, 0, {}},
      {IDC_PERMISSIONS_LINE, L"Static", L"", 9, 88, 227, 1, kChild | SS_ETCHEDHORZ, 0, 0, {}},
      {IDC_PERM_CONTENT, L"Button", L"Display folder content to others", 9, 98, 229, 10, three, 0, 0, {}},
      {IDC_PERM_SUBFOLDERS, L"Button", L"Display subfolders in public folder", 9, 114, 229, 10, three, 0, 0, {}},
      {IDC_PERM_DOWNLOAD, L"Button", L"Enable download to others", 9, 130, 229, 10, three, 0, 0, {}},
      {IDC_PERM_UPLOAD, L"Button", L"Enable upload to others", 9, 146, 229, 10, three, 0, 0, {}},
  };
  return d;
}

win::ui::dialog_template versions_page() {
  win::ui::dialog_template d = page();
  // The list is in report view and a template cannot carry columns, so the page has to add them
  // before rows can show. The settings line lacks WS_VISIBLE and stays hidden until the page shows
  // it; SS_NOTIFY makes this static control report clicks to its parent.
  d.controls = {
      {IDC_VERSIONS_TITLE, L"Static", L"Title", 6, 6, 234, 8, kChild, 0, 0, {}},
      {IDC_VERSIONS_LIST, WC_LISTVIEWW, L"", 6, 21, 236, 97,
       kChild | WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS, 0, 0, {}},
      {IDC_ACCOUNT_SETTINGS_LINK, L"Static", L"You can enable versioning in <Account Settings>", 6, 157, 236, 8,
       WS_CHILD | SS_NOTIFY, 0, 0, {}},
  };
  return d;
}

win::ui::dialog_template share_folder_page() {
  win::ui::dialog_template d = page();
  // SS_NOPREFIX shows an ampersand in a folder name as it is instead of underlining the next
  // letter. The icon, name and state are placeholders for the page to fill. IDC_SHARE_TITLE has
  // the same number as IDC_PERM_DOWNLOAD, which works because control ids need to be unique only
  // within one dialog.
  d.controls = {
      {IDC_SHARE_TITLE, L"Static", L"Share this folder with another %APP_NAME% user", 7, 7, 236, 8, kChild, 0, 0, {}},
      {IDC_SHARE_ICON, L"Static", L"", 7, 20, 20, 20, kChild | SS_ICON, 0, 0, {}},
      {IDC_SHARE_FOLDER_NAME, L"Static", L"Static", 35, 22, 208, 8, kChild | SS_NOPREFIX, 0, 0, {}},
      {IDC_SHARE_STATE, L"Static", L"Not Shared", 35, 33, 208, 8, kChild, 0, 0, {}},
      {IDC_SHARE_HINT, L"Static", L"Type email of a %APP_NAME% user and click Add", 7, 50, 236, 8, kChild, 0, 0, {}},
      {IDC_SHARE_ADDRESS, L"Edit", L"", 7, 61, 180, 14, kChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0, 0, {}},
      {IDC_SHARE_ADD, L"Button", L"Add", 193, 61, 50, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, {}},
      {IDC_SHARE_USERS_LABEL, L"Static", L"The folder is shared with the following users (Right click to change)", 7,
       84, 236, 8, kChild, 0, 0, {}},
      {IDC_SHARE_USERS, WC_LISTVIEWW, L"", 7, 95, 236, 125,
       kChild | WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS, 0, 0, {}},
  };
  return d;
}

using win::ui::menu_entry;

// The menu commands sit inside a popup because a shortcut menu is shown from a submenu, not from
// the menu bar that holds it. Whoever tracks the menu takes its first submenu.
const win::resource_table k_resources{
    win::ui::dialog_resource(IDD_LINKS, links_page()),
    win::ui::dialog_resource(IDD_PERMISSIONS, permissions_page()),
    win::ui::dialog_resource(IDD_VERSIONS, versions_page()),
    win::ui::dialog_resource(IDD_SHARE_FOLDER, share_folder_page()),
    win::ui::menu_resource(IDR_SHARE_USER_MENU,
                           {menu_entry::popup(L"User", {{L"&View", ID_SHARE_VIEW, 0, {}},
                                                        {L"&Edit", ID_SHARE_EDIT, 0, {}},
                                                        menu_entry::separator(),
                                                        {L"&Remove", ID_SHARE_REMOVE, 0, {}}})}),
};

// Where a text holds placeholders, their order is part of the contract with the code that formats
// it: the delete question takes the version first and the file name second, both as wide strings.
const win::string_table k_strings{
    {IDS_SHARED, L"Shared"},
    {IDS_NOT_SHARED, L"Not Shared"},
    {IDS_REMOVE_USER, L"Are you sure you want to remove user?"},
    {IDS_DOUBLE_CLICK_TO_OPEN, L"Double click to open the file version"},
    {IDS_COLUMN_VERSION, L"Version"},
    {IDS_COLUMN_SIZE, L"Size"},
    {IDS_DELETE_VERSION_QUESTION, L"Do you want to delete version '%s' of the file '%s'?"},
    {IDS_COLUMN_MODIFIED, L"Modified"},
    {IDS_COLUMN_FILE_NAME, L"File name"},
    {IDS_PANE_VERSION, L"Version"},
    {IDS_PANE_SIZE, L"Size"},
    {IDS_PANE_DELETE, L"Delete"},
    {IDS_PANE_MODIFIED, L"Modification date"},
    {IDS_PANE_MODIFIED_BY, L"Modified by user"},
    {IDS_PANE_FILE_NAME_TIP, L"File name"},
    {IDS_NO_VERSIONS, L"File has no versions"},
    {IDS_VERSIONING_DISABLED, L"Versioning is disabled for the current account"},
    {IDS_LOADING_FAILED, L"Loading failed"},
    {IDS_INITIAL_VERSION, L"Initial"},
    {IDS_PANE_DOWNLOAD, L"Download"},
    {IDS_PANE_DELETE_TIP, L"Delete this version"},
    {IDS_PANE_DOWNLOAD_TIP, L"Download this version"},
    {IDS_PANE_UPLOADED, L"Upload date"},
};

}  // namespace

// Naming both tables does no work at run time, but a call to this function makes the linker keep
// this object file, and with it the tables' initializers, when the code comes from a static
// library.
void RegisterItemPageResources() {
  (void)k_resources;
  (void)k_strings;
}

// Asks the table for its module, so the lookup goes to where the texts are registered and not to
// the host process's executable.
std::wstring Text(UINT id) { return LoadStringExpanded(k_strings.module(), id); }

// Creating a page's dialog or loading the user menu needs this handle, since the ids have meaning
// only within the module that registered them.
HINSTANCE ItemPagesModule() { return k_resources.module(); }

}  // namespace item_pages
