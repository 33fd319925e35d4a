// The tray program's entry point: its module object, the crash reporter hand-off and the run.
#include <exception>

#include "platform/windows.h"
#include "tray/app/tray_application.h"
#include "tray/app/tray_module.h"
#include "tray/login/actions/login.h"
#include "tray/login/session/session.h"
#include "tray/syncui/callback/sync_manager_callback.h"
#include "utils/debug/unhandled_exception_catcher.h"

// The sync manager library's exports (sync_manager_source.cpp).
HRESULT CreateTraySyncManager(ISyncManager** out);
HRESULT UninitializeTraySyncManager();

namespace {

// The program's module with the sync manager library's two exports and the parts built on the
// sign-in, which the module's library cannot link.
tray_module_parts program_parts() {
  tray_module_parts parts = tray_module_parts::defaults();
  // A tray that ended without signing out (killed, crashed) left the cloud drive under the
  // computer folder; the start-up takes it away until the next sign-in.
  parts.remove_namespace_entries = &CLogin::RemoveExplorerNamespaceEntries;
  parts.create_sync_manager = &CreateTraySyncManager;
  parts.uninitialize_sync_manager = &UninitializeTraySyncManager;
  parts.create_session = &CreateTraySession;
  parts.create_sync_manager_callback = &CreateTraySyncManagerCallback;
  return parts;
}

// After a crash the reporter, beside this program, gets the report files through the catcher's
// ini file. Without the catcher the tray still runs.
void install_crash_reporter_hand_off() {
  try {
    wchar_t module[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
    const win::path folder = win::path(std::wstring(module, length < MAX_PATH ? length : 0)).parent_path();
    auto catcher = utils::debug::unhandled_exception_catcher::instance();
    catcher->set_handler_process(folder / L"Quillmere_Reporter.exe", "--crash --ini", true);
    catcher->add_file(utils::debug::unhandled_exception_catcher::exception_info_file, win::path());
    catcher->add_file(utils::debug::unhandled_exception_catcher::minidump_file, win::path());
    catcher->install();
  } catch (const std::exception&) {
    // start-up goes on without the catcher
  }
}

}  // namespace

CQuillmere_TrayModule _AtlModule(program_parts());

int wWinMain(HINSTANCE, HINSTANCE, LPWSTR lpCmdLine, int nShowCmd) {
  // Registration alone, exactly as the installer writes it, needs no crash reports.
  const std::wstring arguments = lpCmdLine ? lpCmdLine : L"";
  if (arguments != L"/RegServer" && arguments != L"/UnregServer") install_crash_reporter_hand_off();
  if (_AtlModule.m_bInitFailed) return -1;
  // A person answers the program's questions; only a test's script answers for them.
  win::ui::show_message_boxes(true);
  bool uninitialize = true;
  HRESULT hr = CoInitialize(nullptr);
  if (FAILED(hr)) {
    // A process that hosts the managed runtime has its apartment already.
    if (hr != RPC_E_CHANGED_MODE || !GetModuleHandleW(L"Mscoree.dll")) return hr;
    uninitialize = false;
  }
  if (_AtlModule.ParseCommandLine(GetCommandLineW(), &hr)) hr = _AtlModule.Run(nShowCmd);
  // A start-up that failed leaves its objects held: they go before the apartment does.
  _AtlModule.Term();
  if (uninitialize) CoUninitialize();
  return hr;
}

int main() {
  return EndTrayProcess(
      wWinMain(GetModuleHandleW(nullptr), nullptr, win::command_line_arguments(GetCommandLineW()), SW_SHOWDEFAULT));
}
