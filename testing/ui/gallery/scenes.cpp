// The gallery's scene registry and its theme choice.
#include "testing/ui/gallery/scenes.h"

#include <chrono>
#include <thread>

#include "platform/com/shell_message_box.h"
#include "platform/windows.h"

namespace qm_testing::ui {

namespace {

std::vector<scene>& all() {
  static auto* registered = new std::vector<scene>();
  return *registered;
}

// A menu window of this process only: another program of the session may have one open.
HWND own_menu_window() {
  HWND found = nullptr;
  EnumWindows(
      [](HWND hwnd, LPARAM param) {
        wchar_t name[16] = {};
        GetClassNameW(hwnd, name, 16);
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        if (pid == GetCurrentProcessId() && IsWindowVisible(hwnd) && std::wstring(name) == L"#32768")
          *reinterpret_cast<HWND*>(param) = hwnd;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

}  // namespace

void take_open_menu(const capture& take, const std::function<void()>& open_menu) {
  std::thread taker([&take] {
    HWND menu = nullptr;
    for (int tries = 0; tries < 5000 && !menu; ++tries) {
      menu = own_menu_window();
      if (!menu) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!menu) return;
    take(menu);
    win::ui::key_input(menu, VK_ESCAPE, true);
    win::ui::key_input(menu, VK_ESCAPE, false);
  });
  open_menu();
  taker.join();
}

void take_recorded_box(const capture& take, int answer, const std::function<void()>& ask) {
  win::reset_message_boxes();
  win::script_message_boxes({answer});
  ask();
  const std::vector<win::message_box_call> asked = win::recorded_message_boxes();
  win::reset_message_boxes();
  if (asked.size() != 1) return;
  const win::message_box_call& box = asked.front();
  win::ui::add_dialog_idle_handler([take, answer](HWND shown) {
    take(shown);
    EndDialog(shown, answer);
    return true;
  });
  MessageBoxW(box.owner, box.text.c_str(), box.caption.c_str(), box.style);
  win::ui::clear_dialog_idle_handlers();
  win::reset_message_boxes();
}

const std::vector<scene>& scenes() { return all(); }

void register_scene(std::string name, scene_function open) { all().push_back(scene{std::move(name), std::move(open)}); }

// The window system's own switch: OpenThemeData answers NULL while it is off and every window
// hears WM_THEMECHANGED when it turns.
void set_gallery_themes(bool on) { win::ui::set_themes_enabled(on); }
bool gallery_themes() { return IsThemeActive() != FALSE; }

}  // namespace qm_testing::ui
