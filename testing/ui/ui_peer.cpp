// The second process of the cross-process window tests: a single-instance dialog with a given key,
// driven by line commands on standard input and reporting on standard output.
//
//   ui_peer <key> [answer]     the dialog answers WM_USER+100 with `answer` (default 1)
//   ui_peer --hold <count>     forks `count` processes that each make a window and print
//                              "joined <pid>" (or "refused <pid> <error>"), then wait; all of them
//                              end when its input closes
//
// Its dialog has an OK button and an edit field (id 100). It prints "ready <dialog> <marker> <pid>
// <thread>" once the dialog runs, then answers:
//   end <value>          ends the dialog with the value ("ended <value>" when its loop returns)
//   stop / resume        stops pumping the dialog's thread (it waits without taking messages) and
//                        lets it go on ("stopped", "resumed")
//   prop <name> <value>  sets a property of the dialog ("ok")
//   text <text>          sets the marker's text ("ok")
//   atom <name>          registers a window message ("atom <value>")
//   foreground           the foreground window ("foreground <handle>")
//   activate             makes the dialog the foreground window ("ok")
//   gui                  the dialog thread's active window, and a hidden window made on that
//                        thread with the program's module as its instance ("gui <active>
//                        <window> <instance>")
//   walk                 the top-level windows from the desktop in Z-order ("walk <handle>...")
//   die-in-directory     dies holding the session directory in the middle of a change
//   tray <id>            adds a notification icon of the dialog ("tray added" or "tray refused")
//   end-session-answer <0|1>  what the dialog answers WM_QUERYENDSESSION with ("ok")
//   clip-set <format> <text>, clip-get <format>, clip-hold, clip-release
//                        the clipboard (format "13" or a registered name; "set <id>", "clip <text>"
//                        or "clip-none", "held", "released", "refused <error>")
//   devices-notify       registers the dialog for portable-device interfaces ("ok"); their
//                        broadcasts show as "device <event> iface <interface path>"
//   wpd-attach <folder>, wpd-list   attaches a folder-backed device ("attached <id>" or
//                        "refused <error>"); the attached devices ("devices;<id>;...")
//   events               the broadcasts and icon callbacks the dialog got since the last time
//                        ("events;power 4;query 0;end 1;device 32768 4 0;taskbar-created;...")
//   exit                 ends the process ("bye"); crash: killed outright
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/folder_devices.h"
#include "platform/devices/portable_device_api.h"
#include "platform/windows.h"

namespace {

constexpr UINT k_run = WM_APP + 1;
// The timer by which the dialog looks, from WM_INITDIALOG on, for the moment it is shown.
constexpr UINT_PTR k_shown_timer = 0x5EE;
constexpr UINT k_single_instance_query = WM_USER + 100;

std::mutex g_out_lock;
std::wstring g_key;
LONG_PTR g_answer = 1;
HWND g_dialog = nullptr;
HWND g_marker = nullptr;
HANDLE g_resume = nullptr;

void say(const std::string& line) {
  std::lock_guard guard(g_out_lock);
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

std::string hex(const void* value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(value)));
  return text;
}

// What the session's broadcasts and the notification area brought the dialog, for "events".
constexpr UINT k_tray_callback = WM_USER + 1;
std::vector<std::string> g_events;
LONG_PTR g_end_session_answer = TRUE;

bool session_event(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  static const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  std::string line;
  if (message == WM_POWERBROADCAST) {
    line = "power " + std::to_string(wParam);
  } else if (message == WM_QUERYENDSESSION) {
    line = "query " + std::to_string(lParam);
    SetWindowLongPtrW(dialog, DWLP_MSGRESULT, g_end_session_answer);
  } else if (message == WM_ENDSESSION) {
    line = "end " + std::to_string(wParam);
  } else if (message == WM_DEVICECHANGE) {
    const auto* volume = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(lParam);
    const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
    if (record && record->dbcc_devicetype == DBT_DEVTYP_DEVICEINTERFACE)
      line = "device " + std::to_string(wParam) + " iface " + win::wide_to_utf8(record->dbcc_name);
    else
      line = "device " + std::to_string(wParam) +
           (volume ? " " + std::to_string(volume->dbcv_unitmask) + " " + std::to_string(volume->dbcv_flags) : "");
  } else if (message == taskbar_created) {
    line = "taskbar-created";
  } else if (message == k_tray_callback) {
    line = "tray " + std::to_string(wParam) + " " + std::to_string(lParam);
  } else {
    return false;
  }
  std::lock_guard guard(g_out_lock);
  g_events.push_back(line);
  return true;
}

INT_PTR peer_dialog_proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (session_event(dialog, message, wParam, lParam)) return TRUE;
  switch (message) {
    case WM_INITDIALOG: {
      g_dialog = dialog;
      // The marker: a hidden child whose text is the key, named by a property of the dialog.
      g_marker = CreateWindowExW(0, L"Static", g_key.c_str(), WS_CHILD, 0, 0, 10, 10, dialog, nullptr, nullptr, nullptr);
      SetPropW(dialog, L"prop_global_dialog_prop", g_marker);
      SetPropW(dialog, L"prop_global_dialog_key", reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(::getpid())));
      // "ready" waits for the showing: a test that took the dialog as ready before then would see
      // it turn visible and come to the top under its checks. A message posted here is no proof:
      // the showing itself may dispatch it, while the dialog is still hidden.
      SetTimer(dialog, k_shown_timer, 1, nullptr);
      return TRUE;
    }
    case WM_TIMER: {
      if (wParam != k_shown_timer || !IsWindowVisible(dialog)) return TRUE;
      KillTimer(dialog, k_shown_timer);
      DWORD pid = 0;
      const DWORD thread = GetWindowThreadProcessId(dialog, &pid);
      say("ready " + hex(dialog) + " " + hex(g_marker) + " " + std::to_string(pid) + " " + std::to_string(thread));
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) EndDialog(dialog, LOWORD(wParam));
      return TRUE;
    case k_single_instance_query:
      SetWindowLongPtrW(dialog, DWLP_MSGRESULT, wParam == 1 ? g_answer : 0);
      return TRUE;
    case k_run:
      (*reinterpret_cast<std::function<void()>*>(lParam))();
      return TRUE;
    case WM_DESTROY:
      RemovePropW(dialog, L"prop_global_dialog_prop");
      RemovePropW(dialog, L"prop_global_dialog_key");
      return FALSE;
    default:
      return FALSE;
  }
}

// The clipboard from this process's command thread: "clip-set <format name or 13> <text>",
// "clip-get <format name or 13>" ("clip <text>" or "clip-none"), "clip-hold" (opened and kept
// open, "held" or "refused <error>") and "clip-release".
UINT format_of(const std::string& name) {
  return name == "13" ? CF_UNICODETEXT : RegisterClipboardFormatW(win::utf8_to_wide(name).c_str());
}

std::string clipboard_command(const std::string& command, std::istringstream& words) {
  if (command == "clip-hold") return OpenClipboard(nullptr) ? "held" : "refused " + std::to_string(GetLastError());
  if (command == "clip-release") return CloseClipboard() ? "released" : "not open";
  std::string name, text;
  words >> name;
  std::getline(words >> std::ws, text);
  const UINT format = format_of(name);
  if (!OpenClipboard(nullptr)) return "refused " + std::to_string(GetLastError());
  std::string answer;
  if (command == "clip-set") {
    const std::wstring wide = win::utf8_to_wide(text);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
    std::wmemcpy(static_cast<wchar_t*>(GlobalLock(block)), wide.c_str(), wide.size() + 1);
    GlobalUnlock(block);
    EmptyClipboard();
    answer = SetClipboardData(format, block) ? "set " + std::to_string(format) : "failed";
  } else {
    HANDLE block = GetClipboardData(format);
    if (block) {
      answer = "clip " + win::wide_to_utf8(static_cast<const wchar_t*>(GlobalLock(block)));
      GlobalUnlock(block);
    } else {
      answer = "clip-none";
    }
  }
  CloseClipboard();
  return answer;
}

// Runs work on the dialog's thread and waits for it.
void on_dialog(std::function<void()> work) {
  SendMessageW(g_dialog, k_run, 0, reinterpret_cast<LPARAM>(&work));
}

std::string walk() {
  std::string line = "walk";
  for (HWND h = GetWindow(GetDesktopWindow(), GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) line += " " + hex(h);
  return line;
}

// Processes that hold slots of the session, forked while this one has a single thread (as the
// sanitizers want it), each with a window of its own.
int hold(unsigned count) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = L"QuillmerePeerHolder";
  RegisterClassExW(&wc);
  for (unsigned i = 0; i < count; ++i) {
    if (::fork() != 0) continue;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    HWND h = CreateWindowExW(0, L"QuillmerePeerHolder", L"holder", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                             nullptr);
    say(std::string(h ? "joined " : "refused ") + std::to_string(::getpid()) + (h ? "" : " " + std::to_string(GetLastError())));
    for (;;) ::pause();
  }
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ui_peer <key> [answer] | ui_peer --hold <count>\n");
    return 2;
  }
  if (std::string(argv[1]) == "--hold" && argc > 2) return hold(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)));
  g_key = win::utf8_to_wide(argv[1]);
  if (argc > 2) g_answer = std::strtol(argv[2], nullptr, 0);
  g_resume = CreateEventW(nullptr, FALSE, FALSE, nullptr);

  std::promise<void> started;
  auto running = started.get_future();
  std::thread ui([&started] {
    win::ui::dialog_description d;
    d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_MODALFRAME;
    d.cx = 200;
    d.cy = 80;
    d.caption = L"Peer " + g_key;
    d.items.push_back({IDOK, L"Button", L"OK", 10, 50, 50, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0});
    // A field another process types into.
    d.items.push_back({100, L"Edit", L"", 70, 50, 120, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER, 0});
    win::ui::add_dialog_idle_handler([&started](HWND) {
      started.set_value();
      return true;
    });
    const INT_PTR result = win::ui::run_modal_dialog(d, nullptr, peer_dialog_proc, 0);
    say("ended " + std::to_string(result));
  });
  running.wait();

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "end") {
      long value = 0;
      words >> value;
      EndDialog(g_dialog, value);
    } else if (command == "stop") {
      std::promise<void> stopped;
      auto waiting = stopped.get_future();
      static std::function<void()> stop_work;
      stop_work = [&stopped] {
        stopped.set_value();
        WaitForSingleObject(g_resume, INFINITE);
      };
      PostMessageW(g_dialog, k_run, 0, reinterpret_cast<LPARAM>(&stop_work));
      waiting.wait();
      say("stopped");
    } else if (command == "resume") {
      SetEvent(g_resume);
      say("resumed");
    } else if (command == "prop") {
      std::string name;
      unsigned long long value = 0;
      words >> name >> value;
      on_dialog([&] {
        SetPropW(g_dialog, win::utf8_to_wide(name).c_str(), reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value)));
      });
      say("ok");
    } else if (command == "text") {
      std::string text;
      std::getline(words >> std::ws, text);
      on_dialog([&] { SetWindowTextW(g_marker, win::utf8_to_wide(text).c_str()); });
      say("ok");
    } else if (command == "atom") {
      std::string name;
      words >> name;
      say("atom " + std::to_string(RegisterWindowMessageW(win::utf8_to_wide(name).c_str())));
    } else if (command == "foreground") {
      say("foreground " + hex(GetForegroundWindow()));
    } else if (command == "activate") {
      on_dialog([] { SetForegroundWindow(g_dialog); });
      say("ok");
    } else if (command == "gui") {
      HWND active = nullptr, window = nullptr;
      HMODULE program = nullptr;
      GetModuleHandleExW(0, nullptr, &program);
      on_dialog([&] {
        active = GetActiveWindow();
        window = CreateWindowExW(0, L"Static", L"instance", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, program, nullptr);
      });
      char instance[32];
      std::snprintf(instance, sizeof instance, "0x%llx",
                    static_cast<unsigned long long>(GetWindowLongPtrW(window, GWLP_HINSTANCE)));
      say("gui " + hex(active) + " " + hex(window) + " " + instance);
    } else if (command == "walk") {
      say(walk());
    } else if (command == "die-in-directory") {
      win::ui::session_die_inside_directory();
    } else if (command == "exit") {
      say("bye");
      std::fflush(stdout);
      ::_exit(0);
    } else if (command == "crash") {
      ::kill(::getpid(), SIGKILL);
    } else if (command == "tray") {
      UINT id = 0;
      words >> id;
      BOOL added = FALSE;
      on_dialog([&] {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = g_dialog;
        data.uID = id;
        data.uFlags = NIF_MESSAGE | NIF_TIP;
        data.uCallbackMessage = k_tray_callback;
        wcscpy(data.szTip, L"Peer");
        added = Shell_NotifyIconW(NIM_ADD, &data);
      });
      say(added ? "tray added" : "tray refused");
    } else if (command == "clip-set" || command == "clip-get" || command == "clip-hold" || command == "clip-release") {
      say(clipboard_command(command, words));
    } else if (command == "devices-notify") {
      on_dialog([] {
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = GUID_DEVINTERFACE_WPD;
        RegisterDeviceNotificationW(g_dialog, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
      });
      say("ok");
    } else if (command == "wpd-attach") {
      std::string folder;
      std::getline(words >> std::ws, folder);
      const std::wstring id = win::devices::attach(folder);
      say(id.empty() ? "refused " + std::to_string(GetLastError()) : "attached " + win::wide_to_utf8(id));
    } else if (command == "wpd-list") {
      std::string line = "devices";
      for (const auto& id : win::devices::attached()) line += ";" + win::wide_to_utf8(id);
      say(line);
    } else if (command == "end-session-answer") {
      words >> g_end_session_answer;
      say("ok");
    } else if (command == "events") {
      on_dialog([] {});  // what was sent before the command has been taken
      std::string line = "events";
      {
        std::lock_guard guard(g_out_lock);
        for (const auto& e : g_events) line += ";" + e;
        g_events.clear();
      }
      say(line);
    } else {
      say("unknown " + command);
    }
  }
  ::_exit(0);
}
