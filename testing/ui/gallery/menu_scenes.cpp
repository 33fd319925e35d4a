// The popup menu as the gallery shows it: a default item, a check, a radio mark, a grey item, a
// separator and a submenu, pictured while its loop runs and then dismissed with Esc.
#include "testing/ui/gallery/scenes.h"

namespace {

using qm_testing::ui::capture;

void show_popup_menu(const capture& take) {
  HWND owner = CreateWindowExW(0, L"Static", L"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HMENU sub = CreatePopupMenu();
  AppendMenuW(sub, MF_STRING, 31, L"1 operation");
  AppendMenuW(sub, MF_STRING, 32, L"2 operations");
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 11, L"&Open Quillmere");
  AppendMenuW(menu, MF_STRING | MF_CHECKED, 12, L"Start with the system");
  AppendMenuW(menu, MF_STRING, 13, L"Pause synchronisation");
  AppendMenuW(menu, MF_STRING | MF_GRAYED, 14, L"Resume synchronisation");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), L"Maximum operations");
  AppendMenuW(menu, MF_STRING, 15, L"E&xit\tAlt+F4");
  SetMenuDefaultItem(menu, 11, FALSE);
  CheckMenuRadioItem(menu, 13, 14, 13, MF_BYCOMMAND);
  // The picture is taken from another thread while the menu's loop runs here, then Esc ends it.
  qm_testing::ui::take_open_menu(take, [&] { TrackPopupMenuEx(menu, TPM_RETURNCMD, 100, 100, owner, nullptr); });
  DestroyMenu(menu);
  DestroyWindow(owner);
}

const qm_testing::ui::scene_registration popup_menu("popup_menu", show_popup_menu);

}  // namespace
