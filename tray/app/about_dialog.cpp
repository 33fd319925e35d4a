// The About dialog: template 1150 with the program's icon and logo, the version line, the update
// check through the tray's own user-interface object, and the problem report handed to the
// reporter.
#include "tray/app/about_dialog.h"

#include <cstdarg>
#include <exception>
#include <optional>

#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "platform/core/text.h"
#include "platform/core/wide_format.h"
#include "platform/kernel/process_start.h"
#include "platform/kernel/string_resources.h"
#include "platform/ui/resources/dialog_template.h"
#include "platform/windows.h"
#include "signin/dialogs/login_resources.h"
#include "tray/app/tray_module.h"
#include "utils/debug/process_info_report_generator.h"
#include "utils/filesystem/copy_remove.h"
#include "utils/filesystem/filesystem.h"
#include "utils/filesystem/unique_temp_file.h"
#include "utils/product_text/product_text_macros.h"

namespace {

// Builds the About dialog from a template in memory and serves its two buttons. The constructor
// registers the template and the sign-in resources, then loads the icons; when the dialog opens,
// the placeholders in its texts are replaced and the logo is attached. One button starts the
// update through the tray's user interface and closes the dialog; the other writes a report file,
// runs the reporter on it, and deletes the file afterwards.
win::ui::dialog_template about_dialog() {
  win::ui::dialog_template d;
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS | DS_CENTER;
  d.cx = 220;
  d.cy = 150;
  d.caption = L"About %APP_NAME%";
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  const DWORD child = WS_CHILD | WS_VISIBLE;
  // Positions are centred in the width of 220: the logo leaves 86 on either side (86 + 48 + 86),
  // the buttons 30 at the edges and 10 between them. The name line lacks WS_VISIBLE, so it starts
  // hidden.
  d.controls = {
      {static_cast<DWORD>(IDC_ABOUT_LOGO), L"Static", L"", 86, 7, 48, 32, child, 0, 0, {}},
      {static_cast<DWORD>(IDC_ABOUT_NAME), L"Static", L"%APP_NAME%", 7, 44, 206, 10, WS_CHILD | SS_CENTER, 0, 0, {}},
      {static_cast<DWORD>(IDC_ABOUT_PRODUCT), L"Static", L"%APP_NAME% Drive for Windows", 7, 56, 206, 10,
       child | SS_CENTER, 0, 0, {}},
      {static_cast<DWORD>(IDC_ABOUT_VERSION), L"Static", L"Version %s", 7, 68, 206, 10, child | SS_CENTER, 0, 0, {}},
      {0xFFFF, L"Static", L"Quillmere is a trademark of its maker.", 7, 86, 206, 10, child | SS_CENTER, 0, 0, {}},
      {0xFFFF, L"Static", L"All rights reserved.", 7, 98, 206, 10, child | SS_CENTER, 0, 0, {}},
      {static_cast<DWORD>(IDC_ABOUT_CHECK_UPDATES), L"Button", L"&Check for updates", 30, 124, 75, 14,
       child | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, {}},
      {static_cast<DWORD>(IDC_ABOUT_SEND_REPORT), L"Button", L"&Send report...", 115, 124, 75, 14,
       child | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, {}},
  };
  return d;
}

void RegisterAboutDialog() {
  // A local static, so the table is built on the first call only, however many dialogs are
  // constructed.
  static const win::resource_table resources{win::ui::dialog_resource(IDD_ABOUT, about_dialog())};
}

std::wstring FormatText(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::optional<std::wstring> made = win::format_wide(format, args);
  va_end(args);
  // Text that cannot be formatted is shown as it stands, placeholder included.
  return made.value_or(format);
}

void ExpandText(HWND window) {
  const int length = ::GetWindowTextLengthW(window);
  // One more than the length, because the call writes a terminator too: "About %APP_NAME%" has 16
  // characters and needs 17. The resize below drops it again.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  ::GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  ::SetWindowTextW(window, ExpandAppStringMacros(text).c_str());
}

}  // namespace

// The icon and the logo are the program's own, registered with the sign-in dialogs that show them
// too.
CAboutDlg::CAboutDlg() : Base(L"Quillmere_AboutDlg") {
  RegisterAboutDialog();
  RegisterLoginResources();
  // Comes after the registration above, which supplies the icons. Either handle may be null, so
  // later uses test it first.
  m_small_icon = LoadLoginIcon(IDI_TRAY, false);
  m_big_icon = LoadLoginIcon(IDI_TRAY, true);
}

CAboutDlg::~CAboutDlg() {
  // WM_SETICON does not hand over ownership, so the icons have to live as long as the window and
  // are destroyed here.
  for (HICON icon : {m_small_icon, m_big_icon})
    if (icon) ::DestroyIcon(icon);
}

LRESULT CAboutDlg::OnInitDialog(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  Base::OnInitDialog(message, wParam, lParam, handled);
  if (m_big_icon) SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_big_icon));
  if (m_small_icon) SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_small_icon));
  ExpandText(m_hWnd);
  ExpandText(GetDlgItem(IDC_ABOUT_NAME));
  ExpandText(GetDlgItem(IDC_ABOUT_PRODUCT));
  HWND version = GetDlgItem(IDC_ABOUT_VERSION);
  // The control's own text serves as the format, so it must hold exactly one placeholder for a
  // wide string; "Version %s" fits easily in 64 characters.
  wchar_t format[64] = {};
  ::GetWindowTextW(version, format, 64);
  ::SetWindowTextW(version, FormatText(format, L"1.7.31").c_str());
  m_logo.SubclassWindow(GetDlgItem(IDC_ABOUT_LOGO));
  if (SUCCEEDED(m_logo.m_image.LoadFromResource(LoginModule(), MAKEINTRESOURCEW(IDB_2FA_LOGO), L"PNG")))
    m_logo.Invalidate();
  // The base class has already had this message; marking it handled keeps the message map from
  // chaining it there a second time.
  handled = TRUE;
  return TRUE;
}

LRESULT CAboutDlg::OnCheckForUpdates(WORD, WORD, HWND, BOOL&) {
  CQuillmere_TrayModule* module = CQuillmere_TrayModule::Instance();
  IQMTrayApplication* application = module ? module->TrayApplication() : nullptr;
  if (!application) return E_UNEXPECTED;
  ATL::CComPtr<IUserInterface> user_interface;
  // Without the user interface the dialog simply stays open.
  if (FAILED(application->GetUserInterface(&user_interface)) || !user_interface) return 0;
  user_interface->RunUpdate(reinterpret_cast<LONG_PTR>(m_hWnd), TRUE);
  EndDialog(IDCANCEL);
  return 0;
}

LRESULT CAboutDlg::OnCancel(WORD, WORD, HWND, BOOL&) {
  EndDialog(IDCANCEL);
  return 0;
}

LRESULT CAboutDlg::OnSendReport(WORD, WORD, HWND, BOOL&) {
  // Declared outside the try block because the reporter's command line and the final removal need
  // the path too.
  std::wstring report;
  try {
    if (FAILED(CreateUniqueTempFile(m_hWnd, L"Quillmere_Tray_exe.info.txt", report))) return 0;
    utils::debug::process_info_report_generator().generate_process_info_file(win::path(report));
  } catch (const std::exception& e) {
    ShowShellMessageBox(m_hWnd, win::utf8_to_wide(e.what()).c_str(), GetNamespaceDisplayName().c_str(), MB_ICONERROR);
    return 0;
  }
  // Beside the tray's program, as the crash hand-off finds it.
  wchar_t program[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameW(nullptr, program, MAX_PATH);
  const std::wstring folder(program, length);
  // Keeps the last backslash: for C:\Apps\Quillmere_Tray.exe it is at index 7, so eight characters
  // remain, C:\Apps\.
  const std::wstring reporter = folder.substr(0, folder.find_last_of(L'\\') + 1) + L"Quillmere_Reporter.exe";
  // Both paths are quoted because they may contain spaces. The string is not const, since
  // CreateProcessW may write into the command line it is given.
  std::wstring command = L"\"" + reporter + L"\" \"" + report + L"\"";
  STARTUPINFOW start{};
  start.cb = sizeof(start);
  PROCESS_INFORMATION process{};
  if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &process)) {
    // The tray keeps serving its windows, this dialog included, while the reporter runs.
    for (;;) {
      const DWORD woken = ::MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, INFINITE, QS_ALLINPUT);
      // WAIT_OBJECT_0 + 1 means that messages have arrived; any other result, the reporter's end
      // or a failed wait, leaves the loop.
      if (woken != WAIT_OBJECT_0 + 1) break;
      MSG msg;
      // Empties the queue before waiting again, because the wait wakes only for new input and not
      // for messages already seen there.
      while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  try {
    // Comes after the wait so that the file is still there while the reporter reads it. A failed
    // removal is ignored, as the report itself is done with.
    utils::filesystem::remove(win::path(report), false);
  } catch (const std::exception&) {
  }
  return 0;
}
