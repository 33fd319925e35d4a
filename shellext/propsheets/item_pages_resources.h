// The templates, menu, control ids and texts of the item sheet's Links, Permissions, Versions and
// Sharing pages.
#pragma once

#include <string>

#include "platform/windows.h"

namespace item_pages {

// Dialogs and the menu.
constexpr WORD IDD_LINKS = 2513;
constexpr WORD IDD_PERMISSIONS = 2514;
constexpr WORD IDD_VERSIONS = 901;
constexpr WORD IDD_SHARE_FOLDER = 650;
constexpr WORD IDR_SHARE_USER_MENU = 2522;

// Links page.
constexpr int IDC_LINK_LABEL = 561;
constexpr int IDC_LINK = 562;
constexpr int IDC_DOWNLOAD_LINK_LABEL = 563;
constexpr int IDC_DOWNLOAD_LINK = 564;
constexpr int IDC_STREAM_LINK_LABEL = 565;
constexpr int IDC_STREAM_LINK = 566;
constexpr int IDC_EMBED_LABEL = 567;
constexpr int IDC_FOLDER_LINKS = 568;
constexpr int IDC_EDIT_LINK_LABEL = 569;
constexpr int IDC_EDIT_LINK = 570;
constexpr int IDC_EMBED = 571;
constexpr int IDC_FOLDER_DOWNLOAD_LINKS = 572;
constexpr int IDC_FOLDER_LINKS_LABEL = 573;
constexpr int IDC_FOLDER_DOWNLOAD_LINKS_LABEL = 574;
constexpr int IDC_FILE_LINKS_TITLE = 949;

// Permissions page.
constexpr int IDC_ACCESS_LABEL = 608;
constexpr int IDC_ACCESS_PUBLIC = 609;
constexpr int IDC_ACCESS_HIDDEN = 610;
constexpr int IDC_ACCESS_PRIVATE = 611;
constexpr int IDC_ACCESS_RECURSIVE = 945;
constexpr int IDC_PERMISSIONS_LINE = 612;
constexpr int IDC_PERM_CONTENT = 950;
constexpr int IDC_PERM_SUBFOLDERS = 951;
constexpr int IDC_PERM_DOWNLOAD = 952;
constexpr int IDC_PERM_UPLOAD = 953;

// Versions page.
constexpr int IDC_VERSIONS_LIST = 928;
constexpr int IDC_VERSIONS_TITLE = 929;
constexpr int IDC_ACCOUNT_SETTINGS_LINK = 930;
// The details pane's command items.
constexpr int ID_VERSION_OPEN = 1;
constexpr int ID_VERSION_DELETE = 2;
constexpr int ID_VERSION_DOWNLOAD = 3;

// Sharing page.
constexpr int IDC_SHARE_ICON = 651;
constexpr int IDC_SHARE_ADDRESS = 652;
constexpr int IDC_SHARE_ADD = 653;
constexpr int IDC_SHARE_USERS = 654;
constexpr int IDC_SHARE_FOLDER_NAME = 657;
constexpr int IDC_SHARE_STATE = 658;
constexpr int IDC_SHARE_USERS_LABEL = 662;
constexpr int IDC_SHARE_HINT = 668;
constexpr int IDC_SHARE_TITLE = 952;
constexpr UINT ID_SHARE_VIEW = 32769;
constexpr UINT ID_SHARE_EDIT = 32770;
constexpr UINT ID_SHARE_REMOVE = 32771;

// Texts.
// (The pages' titles and "Loading..." are the sheet's texts.)
constexpr UINT IDS_SHARED = 1402;
constexpr UINT IDS_NOT_SHARED = 1403;
constexpr UINT IDS_REMOVE_USER = 1404;
constexpr UINT IDS_DOUBLE_CLICK_TO_OPEN = 1480;
constexpr UINT IDS_COLUMN_VERSION = 1481;
constexpr UINT IDS_COLUMN_SIZE = 1482;
constexpr UINT IDS_DELETE_VERSION_QUESTION = 1483;
constexpr UINT IDS_COLUMN_MODIFIED = 1484;
constexpr UINT IDS_COLUMN_FILE_NAME = 1486;
constexpr UINT IDS_PANE_VERSION = 1487;
constexpr UINT IDS_PANE_SIZE = 1488;
constexpr UINT IDS_PANE_DELETE = 1489;
constexpr UINT IDS_PANE_MODIFIED = 1490;
constexpr UINT IDS_PANE_MODIFIED_BY = 1491;
constexpr UINT IDS_PANE_FILE_NAME_TIP = 1492;
constexpr UINT IDS_NO_VERSIONS = 1493;
constexpr UINT IDS_VERSIONING_DISABLED = 1494;
constexpr UINT IDS_LOADING_FAILED = 1495;
constexpr UINT IDS_INITIAL_VERSION = 1496;
constexpr UINT IDS_PANE_DOWNLOAD = 1497;
constexpr UINT IDS_PANE_DELETE_TIP = 1499;
constexpr UINT IDS_PANE_DOWNLOAD_TIP = 1519;
constexpr UINT IDS_PANE_UPLOADED = 1520;

// Makes sure the templates, the menu and the texts are registered with the module that holds the
// pages (they register themselves when this file's objects are made).
void RegisterItemPageResources();

// A text of the table, product macros expanded.
std::wstring Text(UINT id);
// The module that holds the templates and the menu.
HINSTANCE ItemPagesModule();

}  // namespace item_pages
