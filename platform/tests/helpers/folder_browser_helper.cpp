// The other process of the folder browser's and the file dialogs' window tests: maps drive T: onto
// a host folder, shows the browser without a script, rooted at a path (or, given "save", "open" or
// "save-item", GetSaveFileNameW, GetOpenFileNameW or the save dialog object at a folder with a name
// proposed), prints what the user chose and, like a program that goes on after its dialog, runs
// until its input ends.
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
  const std::string kind = argv[2];
  if (kind == "save" || kind == "open" || kind == "save-item") {
    if (argc < 5) return 2;
    const std::wstring folder = win::utf8_to_wide(argv[3]), name = win::utf8_to_wide(argv[4]);
    std::wstring answer;
    if (kind == "save-item") {
      IFileDialog* dialog = nullptr;
      IShellItem* start = nullptr;
      if (FAILED(CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileSaveDialog,
                                  reinterpret_cast<void**>(&dialog))) ||
          FAILED(SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_IShellItem, reinterpret_cast<void**>(&start))))
        return 1;
      dialog->SetFolder(start);
      dialog->SetFileName(name.c_str());
      dialog->SetOptions(FOS_OVERWRITEPROMPT);
      std::cout << "showing" << std::endl;
      IShellItem* result = nullptr;
      LPWSTR path = nullptr;
      if (SUCCEEDED(dialog->Show(nullptr)) && SUCCEEDED(dialog->GetResult(&result)) &&
          SUCCEEDED(result->GetDisplayName(SIGDN_FILESYSPATH, &path)))
        answer = path;
      CoTaskMemFree(path);
      if (result) result->Release();
      start->Release();
      dialog->Release();
    } else {
      std::wstring buffer(MAX_PATH, L'\0');
      name.copy(buffer.data(), name.size());
      OPENFILENAMEW request{};
      request.lStructSize = sizeof(request);
      request.lpstrFile = buffer.data();
      request.nMaxFile = MAX_PATH;
      request.lpstrInitialDir = folder.c_str();
      request.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT;
      std::cout << "showing" << std::endl;
      if ((kind == "save" ? GetSaveFileNameW : GetOpenFileNameW)(&request)) answer = buffer.c_str();
    }
    std::cout << "answer " << (answer.empty() ? "(none)" : win::wide_to_utf8(answer)) << std::endl;
    CoUninitialize();
    std::string line;
    std::getline(std::cin, line);
    return 0;
  }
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
