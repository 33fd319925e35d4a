// The calling process of the interprocess dialog tests: a window of its own, the tray's
// synchronizer reached by its ProgID over COM, and the add-task dialog run modally over the window
// with the tray's helper. Lines on stdout:
//   "ready <window> <pid>" once the window exists;
//   "result <value> handles <before> <after>" when the dialog has ended;
//   "failed <step> <hresult>" when a step fails;
//   "handled <hresult>" when the AutoPlay handler's HandleEvent has answered.
// Commands on stdin, read on a thread of their own so they work while the dialog runs:
//   add-task <path>...   asks for the dialog with these paths and shows it (the main thread waits)
//   autoplay <id>        creates the AutoPlay handler by its ProgID, as AutoPlay does, and hands it
//                        the arrival of the device with this identifier ("-" for none)
//   click <x> <y>        a left click at that point of the window's client area
//   exit                 ends the process
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/prog_id.h"
#include "platform/com/safearray.h"
#include "hw_event_handler.h"
#include "platform/windows.h"
#include "tray/app/interprocess_dialog_helper.h"

namespace {

constexpr UINT k_add_task = WM_APP + 1;
constexpr UINT k_autoplay = WM_APP + 2;
HWND g_window = nullptr;
std::vector<std::wstring> g_paths;
std::wstring g_device;
bool g_no_device = false;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
  return text;
}

void add_task() {
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(L"Quillmere_Tray.Synchronizer", &clsid);
  if (FAILED(hr)) return say("failed progid " + hex(hr));
  ATL::CComPtr<ISynchronizer> synchronizer;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, win::iid_of<ISynchronizer>(),
                        reinterpret_cast<void**>(&synchronizer));
  if (FAILED(hr)) return say("failed create " + hex(hr));
  SAFEARRAY* paths = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(g_paths.size()));
  for (LONG i = 0; i < static_cast<LONG>(g_paths.size()); ++i) {
    BSTR text = SysAllocString(g_paths[static_cast<std::size_t>(i)].c_str());
    SafeArrayPutElement(paths, &i, text);
    SysFreeString(text);
  }
  ATL::CComPtr<IInterprocessDialog> dialog;
  hr = synchronizer->CreateAddTaskDialog(paths, FALSE, syncTaskTypeSM_backup, &dialog);
  SafeArrayDestroy(paths);
  if (FAILED(hr)) return say("failed dialog " + hex(hr));
  const std::size_t before = win::handle_count();
  CInterprocessDialogHelper helper(dialog);
  const int result = helper.DoModal(GetDlgItem(g_window, 100));
  say("result " + std::to_string(result) + " handles " + std::to_string(before) + " " +
      std::to_string(win::handle_count()));
}

void autoplay() {
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(L"Quillmere.AutoPlayHandler", &clsid);
  if (FAILED(hr)) return say("failed progid " + hex(hr));
  ATL::CComPtr<IHWEventHandler> handler;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, win::iid_of<IHWEventHandler>(),
                        reinterpret_cast<void**>(&handler));
  if (FAILED(hr)) return say("failed create " + hex(hr));
  if (FAILED(hr = handler->Initialize(L""))) return say("failed initialize " + hex(hr));
  hr = handler->HandleEvent(g_no_device ? nullptr : g_device.c_str(), L"", L"MTPMediaPlayerArrival");
  say("handled " + hex(hr));
}

LRESULT window_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == k_add_task) {
    add_task();
    return 0;
  }
  if (message == k_autoplay) {
    autoplay();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int main() {
  // The tray's library description carries the proxies this program calls through.
  (void)Quillmere_TrayLib_type_library();
  if (FAILED(CoInitialize(nullptr))) return 2;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = window_proc;
  wc.lpszClassName = L"QuillmereIpcPeer";
  RegisterClassExW(&wc);
  g_window = CreateWindowExW(0, L"QuillmereIpcPeer", L"Peer caller", WS_POPUP | WS_CAPTION | WS_VISIBLE, 40, 40, 420,
                             320, nullptr, nullptr, nullptr, nullptr);
  CreateWindowExW(0, L"Static", L"inner", WS_CHILD | WS_VISIBLE, 10, 10, 100, 20, g_window,
                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(100)), nullptr, nullptr);
  say("ready " + std::to_string(reinterpret_cast<std::uintptr_t>(g_window)) + " " + std::to_string(GetCurrentProcessId()));
  const DWORD main_thread = GetCurrentThreadId();
  std::thread([main_thread] {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::istringstream in(line);
      std::string command;
      in >> command;
      if (command == "add-task") {
        std::string path;
        while (in >> path) g_paths.emplace_back(path.begin(), path.end());
        PostMessageW(g_window, k_add_task, 0, 0);
      } else if (command == "autoplay") {
        std::string id;
        in >> id;
        g_no_device = id == "-";
        g_device.assign(id.begin(), id.end());
        PostMessageW(g_window, k_autoplay, 0, 0);
      } else if (command == "click") {
        POINT at{};
        in >> at.x >> at.y;
        ClientToScreen(g_window, &at);
        win::ui::mouse_input(WM_MOUSEMOVE, at);
        win::ui::mouse_input(WM_LBUTTONDOWN, at, MK_LBUTTON);
        win::ui::mouse_input(WM_LBUTTONUP, at);
        say("clicked");
      } else if (command == "exit") {
        PostThreadMessageW(main_thread, WM_QUIT, 0, 0);
        return;
      }
    }
    PostThreadMessageW(main_thread, WM_QUIT, 0, 0);
  }).detach();
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  say("bye");
  CoUninitialize();
  std::fflush(stdout);
  std::_Exit(0);
}
