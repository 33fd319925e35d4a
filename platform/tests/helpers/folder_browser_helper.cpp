// The other process of the folder browser's window tests: maps drive T: onto a host folder, shows
// the browser without a script, rooted at a path, prints what the user chose and, like a program
// that goes on after its dialog, runs until its input ends.
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/windows.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: folder_browser_helper HOST_FOLDER ROOT [FLAGS]\n";
    return 2;
  }
  win::scoped_drive drive(L"T:", argv[1]);
  if (FAILED(CoInitialize(nullptr))) return 1;
  PIDLIST_ABSOLUTE root = nullptr;
  if (FAILED(SHParseDisplayName(win::utf8_to_wide(argv[2]).c_str(), nullptr, &root, 0, nullptr))) return 1;
  wchar_t name[MAX_PATH] = {};
  BROWSEINFOW info{};
  info.pidlRoot = root;
  info.pszDisplayName = name;
  info.lpszTitle = L"Choose a folder";
  info.ulFlags = argc > 3 ? static_cast<UINT>(std::stoul(argv[3], nullptr, 0)) : BIF_NEWDIALOGSTYLE;
  std::cout << "showing" << std::endl;
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
  wchar_t path[MAX_PATH] = {};
  if (chosen && SHGetPathFromIDListW(chosen, path))
    std::cout << "answer " << win::wide_to_utf8(path) << " name " << win::wide_to_utf8(name) << std::endl;
  else
    std::cout << "answer (none)" << std::endl;
  ILFree(chosen);
  ILFree(root);
  CoUninitialize();
  std::string line;
  std::getline(std::cin, line);
  return 0;
}
