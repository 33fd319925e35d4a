// Scenes of the item property sheet with its General page (one file, several files, a file in the
// Trash, one folder and a folder with a file) and of its Links, Permissions, Versions and Sharing
// pages in their main states; the menus of a cloud folder's empty background and of a cloud document.
#include "shellext/propsheets/tests/gallery/item_sheet_scene_module.h"
#include "testing/ui/gallery/scenes.h"

namespace {

using qm_testing::ui::capture;
using qm_testing::ui::scene_registration;

// A menu the filler makes, pictured while its loop runs, then dismissed.
void show_menu(const capture& take, HRESULT (*fill)(HMENU)) {
  HWND owner = CreateWindowExW(0, L"Static", L"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HMENU menu = CreatePopupMenu();
  if (SUCCEEDED(fill(menu)) && GetMenuItemCount(menu) > 0)
    qm_testing::ui::take_open_menu(take, [&] { TrackPopupMenuEx(menu, TPM_RETURNCMD, 100, 100, owner, nullptr); });
  DestroyMenu(menu);
  DestroyWindow(owner);
}

const scene_registration g_scenes[] = {
    {"cloud_folder-background_menu", [](const capture& take) { show_menu(take, FillBackgroundMenu); }},
    {"cloud_item-document_menu", [](const capture& take) { show_menu(take, FillItemMenu); }},
    {"item_sheet-general-file", [](const capture& take) { PictureItemSheet(take, 0); }},
    {"item_sheet-general-several_files", [](const capture& take) { PictureItemSheet(take, 1); }},
    {"item_sheet-general-deleted_file", [](const capture& take) { PictureItemSheet(take, 2); }},
    {"item_sheet-general-folder", [](const capture& take) { PictureItemSheet(take, 3); }},
    {"item_sheet-general-mixed", [](const capture& take) { PictureItemSheet(take, 4); }},
    {"item-links-file", [](const capture& take) { PictureItemPage(take, 0); }},
    {"item-links-folder", [](const capture& take) { PictureItemPage(take, 1); }},
    {"item-permissions-files", [](const capture& take) { PictureItemPage(take, 2); }},
    {"item-permissions-folders", [](const capture& take) { PictureItemPage(take, 3); }},
    {"item-versions-listed", [](const capture& take) { PictureItemPage(take, 4); }},
    {"item-versions-empty", [](const capture& take) { PictureItemPage(take, 5); }},
    {"item-versions-disabled", [](const capture& take) { PictureItemPage(take, 6); }},
    {"item-sharing-two_users", [](const capture& take) { PictureItemPage(take, 7); }},
};

}  // namespace
