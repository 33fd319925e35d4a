// A program whose file calls the tests route through the Filter Manager's host (they start it with
// QUILLMERE_FLTMGR set). It obeys lines:
//
//   open PATH        -> "opened N TEXT" (its first bytes, "-" when empty) or "failed ERROR"
//   open3 PATH       -> three opens at once from three threads: "opened3 E1 E2 E3" (0: opened)
//   track PATH       -> "tracked N" or "failed ERROR" (opened, nothing read)
//   close N          -> "closed"
//   move FROM TO     -> "moved 1" or "moved 0 ERROR"
//   list PATTERN     -> "listed NAME..." or "failed ERROR" (a folder path ending in a pattern)
//   connect PORT     -> "connect HR" (and the port closed again)
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/filter/fltuser.h"
#include "platform/windows.h"

namespace {

std::string hr_text(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08x", static_cast<unsigned>(hr));
  return text;
}

HANDLE open_path(const std::string& path) {
  return CreateFileW(win::utf8_to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

int main() {
  std::map<int, HANDLE> handles;
  int next = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string verb, a, b;
    in >> verb >> a >> b;
    if (verb == "open" || verb == "track") {
      HANDLE h = open_path(a);
      if (h == INVALID_HANDLE_VALUE) {
        std::cout << "failed " << GetLastError() << std::endl;
        continue;
      }
      handles[++next] = h;
      if (verb == "track") {
        std::cout << "tracked " << next << std::endl;
        continue;
      }
      char text[64] = {};
      DWORD got = 0;
      ReadFile(h, text, sizeof(text) - 1, &got, nullptr);
      std::cout << "opened " << next << " " << (got ? std::string(text, got) : std::string("-")) << std::endl;
    } else if (verb == "open3") {
      DWORD errors[3] = {};
      std::vector<std::thread> threads;
      for (int i = 0; i < 3; ++i)
        threads.emplace_back([&, i] {
          HANDLE h = open_path(a);
          errors[i] = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
          if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        });
      for (auto& t : threads) t.join();
      std::cout << "opened3 " << errors[0] << " " << errors[1] << " " << errors[2] << std::endl;
    } else if (verb == "close") {
      auto it = handles.find(std::stoi(a));
      if (it != handles.end()) {
        CloseHandle(it->second);
        handles.erase(it);
      }
      std::cout << "closed" << std::endl;
    } else if (verb == "move") {
      if (MoveFileExW(win::utf8_to_wide(a).c_str(), win::utf8_to_wide(b).c_str(), 0))
        std::cout << "moved 1" << std::endl;
      else
        std::cout << "moved 0 " << GetLastError() << std::endl;
    } else if (verb == "list") {
      WIN32_FIND_DATAW found{};
      HANDLE h = FindFirstFileW(win::utf8_to_wide(a).c_str(), &found);
      if (h == INVALID_HANDLE_VALUE) {
        std::cout << "failed " << GetLastError() << std::endl;
        continue;
      }
      std::string names = "listed";
      do {
        names += " " + win::wide_to_utf8(found.cFileName);
      } while (FindNextFileW(h, &found));
      FindClose(h);
      std::cout << names << std::endl;
    } else if (verb == "connect") {
      HANDLE port = nullptr;
      HRESULT hr = FilterConnectCommunicationPort(win::utf8_to_wide(a).c_str(), 0, nullptr, 0, nullptr, &port);
      if (SUCCEEDED(hr)) CloseHandle(port);
      std::cout << "connect " << hr_text(hr) << std::endl;
    }
  }
  for (auto& [n, h] : handles) CloseHandle(h);
  return 0;
}
