// The requesting process's record from its thread's active window and its modules.
#include "tray/minifilter/process_record.h"

#include "platform/core/case_fold.h"

namespace qm_minifilter {

namespace {

constexpr const wchar_t* k_ignored_images[] = {
    L"explorer.exe",      L"dwm.exe",          L"Velbrix_Desktop.exe", L"Quillmere_Tray.exe", L"dopus.exe",
    L"dopusrt.exe",       L"verclsid.exe",     L"MultiCommander.exe",  L"Totalcmd.exe",       L"Totalcmd64.exe",
    L"FreeCommander.exe", L"Explorer++.exe",   L"xplorer2_64.exe",     L"xplorer2_UC.exe",    L"xplorer2.exe",
    L"XYplorer.exe",      L"dllhost.exe",
};
constexpr const wchar_t* k_ignored_window_modules[] = {L"msenv.dll", L"explorerframe.dll"};
constexpr const wchar_t* k_listed_applications[] = {
    L"MSACCESS.EXE", L"EXCEL.EXE",  L"WORD.EXE",  L"WINWORD.EXE", L"AcroRd32.exe", L"Acrobat.exe",  L"AkelPad.exe",
    L"PickerHost.exe", L"chrome.exe", L"msedge.exe", L"opera.exe", L"firefox.exe", L"browser.exe",
};
constexpr const wchar_t* k_office_window_modules[] = {L"mso.dll", L"EXCEL.EXE"};

}  // namespace

// The header's extern declaration gives these constants external linkage; without it, const
// objects at namespace scope would be private to this file.
const std::span<const wchar_t* const> ignored_images(k_ignored_images);
const std::span<const wchar_t* const> ignored_window_modules(k_ignored_window_modules);
const std::span<const wchar_t* const> listed_applications(k_listed_applications);
const std::span<const wchar_t* const> office_window_modules(k_office_window_modules);

bool same_name(std::wstring_view a, std::wstring_view b) { return win::equal_ignoring_case(a, b); }

// Compares whole names: "excel.exe" matches "EXCEL.EXE", but a full path or part of a name does
// not. No list holds an empty entry, so a name that could not be read matches nothing.
bool name_in(std::wstring_view name, std::span<const wchar_t* const> list) {
  for (const wchar_t* entry : list)
    if (same_name(name, entry)) return true;
  return false;
}

}  // namespace qm_minifilter

namespace {

// A null module stands for the process's main executable. Failure gives an empty name, not an
// error.
std::wstring module_file_name(HANDLE process, HMODULE module) {
  wchar_t path[MAX_PATH] = {};
  if (GetModuleFileNameExW(process, module, path, MAX_PATH) == 0) return {};
  return PathFindFileNameW(path);
}

}  // namespace

HRESULT GetThreadProcessImageName(DWORD threadId, DWORD processId, QMMINIFILTER_PROCESS_RECORD* record) {
  if (!record) return E_POINTER;
  *record = QMMINIFILTER_PROCESS_RECORD{};
  GUITHREADINFO info{};
  // GetGUIThreadInfo fails unless the size is set beforehand.
  info.cbSize = sizeof info;
  // Failure here is tolerated: the window fields stay null and the image name is still read below.
  if (GetGUIThreadInfo(threadId, &info)) {
    record->ActiveWindow = info.hwndActive;
    if (info.hwndActive)
      record->Instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(info.hwndActive, GWLP_HINSTANCE));
  }
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId);
  // The limited right is granted for more processes than the full one. Reading memory is requested
  // both times because the module lookup needs it.
  if (!process) process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, processId);
  // The error is that of the second attempt. The window fields may already be filled when this
  // returns.
  if (!process) return HRESULT_FROM_WIN32(GetLastError());
  // The instance handle is an address inside the other process, so it has a meaning only together
  // with that process's handle.
  if (record->Instance) record->WindowModuleName = module_file_name(process, record->Instance);
  record->ImageName = module_file_name(process, nullptr);
  CloseHandle(process);
  return S_OK;
}
