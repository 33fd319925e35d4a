// The stand-in for an application that opens files under the cloud folder: copied under the image
// names the tests need, it loads a window module by path (or uses its own program) and makes its
// active window with that module as the window's instance.
//
//   requesting_app_peer <module path | "-" for the program itself | "none" for no window>
//
// It prints "ready <pid> <thread>" (the thread that owns the window) and ends when its input closes.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "platform/windows.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: requesting_app_peer <module path | - | none>\n");
    return 2;
  }
  const std::string module_path = argv[1];
  HMODULE module = nullptr;
  if (module_path == "-") {
    GetModuleHandleExW(0, nullptr, &module);
  } else if (module_path != "none") {
    void* library = ::dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* marker = library ? ::dlsym(library, "qm_window_module_marker") : nullptr;
    if (!marker || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, static_cast<LPCWSTR>(marker), &module)) {
      std::fprintf(stderr, "cannot load %s: %s\n", module_path.c_str(), ::dlerror());
      return 3;
    }
  }
  if (module_path != "none") {
    HWND window = CreateWindowExW(0, L"Static", L"Document", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr,
                                  reinterpret_cast<HINSTANCE>(module), nullptr);
    if (!window) return 4;
    SetActiveWindow(window);
  }
  std::printf("ready %d %u\n", static_cast<int>(::getpid()), static_cast<unsigned>(GetCurrentThreadId()));
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
