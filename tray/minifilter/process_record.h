// The process behind a minifilter request: its image, the module of its active window, and the
// name lists the decisions compare them with.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/windows.h"

struct QMMINIFILTER_PROCESS_RECORD {
  std::wstring ImageName;         // file name of the process's main module
  std::wstring WindowModuleName;  // file name of the module that owns the thread's active window
  HWND ActiveWindow = nullptr;
  HINSTANCE Instance = nullptr;
};

// Fills the record for a thread of a process: E_POINTER without a record, HRESULT_FROM_WIN32 of the
// last error when the process cannot be opened. Names that cannot be read stay empty.
HRESULT GetThreadProcessImageName(DWORD threadId, DWORD processId, QMMINIFILTER_PROCESS_RECORD* record);

namespace qm_minifilter {

// Programs that are never influenced: the shell, file managers, the window manager, the COM
// surrogate, the tray itself.
extern const std::span<const wchar_t* const> ignored_images;
// Window modules of the shell's own windows and of the development environment.
extern const std::span<const wchar_t* const> ignored_window_modules;
// The module of the common file dialogs.
inline constexpr const wchar_t* common_dialog_module = L"comdlg32.dll";
// Applications whose common dialogs still open files for real.
extern const std::span<const wchar_t* const> listed_applications;
// The image name of the System process.
inline constexpr const wchar_t* system_image = L"SYSTEM";
// Window modules of the office applications that save through temporary files.
extern const std::span<const wchar_t* const> office_window_modules;
// The applications whose renames and directory queries get work done.
inline constexpr const wchar_t* modelling_application = L"revit.exe";
inline constexpr const wchar_t* mail_application = L"outlook.exe";

// Whether the name is one of the list, without regard to case.
bool name_in(std::wstring_view name, std::span<const wchar_t* const> list);
bool same_name(std::wstring_view a, std::wstring_view b);

}  // namespace qm_minifilter
