// The tray's command line: parsing, the commands in their fixed order, elevation and error texts.
#include "tray/app/command_line.h"

#include <cstdio>
#include <chrono>
#include <functional>
#include <thread>
#include <stdexcept>

#include "Quillmere_Tray.h"
#include "client/vfs/entry_points.h"
#include "platform/core/format_message.h"
#include "platform/core/text.h"
#include "shellutils/progress_dialog.h"
#include "shellutils/shellutils.h"
#include "tray/app/interprocess_dialog_helper.h"
#include "tray/app/resource.h"
#include "tray/app/tray_application.h"
#include "utils/product_text/product_text_macros.h"
#include "utils/settings/settings_groups.h"

namespace {

constexpr const wchar_t* k_app_name = L"Quillmere";
constexpr const wchar_t* k_layers_key = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
// ISynchronizer's StartTaskManually answer that the shortcut's message for a missing task hangs
// on; a failure with another code goes back to the caller unchanged.
constexpr HRESULT k_not_found = static_cast<HRESULT>(0x80070490);
constexpr HRESULT k_file_not_found = static_cast<HRESULT>(0x80070002);

// The null character counts because Parse starts with it as the previous character: a switch or
// quote at the very start of the parsed text is then recognised like one after a blank.
bool is_separator(char c) { return c == '\0' || c == '\t' || c == ' '; }

// Derives from std::exception, so ExecuteCommandLine's handler turns it into E_FAIL. The commands
// there do not meet it for their own name, since each runs only after HasCommand found that name.
class command_not_found : public std::runtime_error {
 public:
  command_not_found() : std::runtime_error("command not found") {}
};

// The command line is in the ANSI code page, which is UTF-8 here.
std::wstring wide(const std::string& text) { return win::utf8_to_wide(text); }

// Boxes of this part: the desktop as owner, "Quillmere Tray" as caption, the error icon.
void show_error(const wchar_t* format, HRESULT hr) {
  const std::wstring system_text = CommandErrorText(hr);
  wchar_t text[2048];
  // The format has to take the text as %ls first and the result as a hexadecimal unsigned second;
  // another order would read the wrong argument.
  std::swprintf(text, sizeof text / sizeof text[0], format, system_text.c_str(), static_cast<unsigned>(hr));
  wchar_t caption[64];
  std::swprintf(caption, sizeof caption / sizeof caption[0], L"%ls Tray", k_app_name);
  ShowShellMessageBox(GetDesktopWindow(), text, caption, MB_ICONERROR);
}

// The shortcut's messages, with the drive's name as caption.
void show_string(UINT id) {
  ShowShellMessageBox(nullptr, LoadStringExpanded(id).c_str(), GetNamespaceDisplayName().c_str(), MB_ICONERROR);
}

// Leaves reporting to the command: OpenShell shows a box when this fails, Close writes to standard
// error, and the others just return the result.
HRESULT application(ATL::CComPtr<IQMTrayApplication>& app) {
  return CreateTrayApplication(L"Quillmere_Tray.Application", &app);
}

// Runs on, and stops when it goes, the progress dialog of a shortcut's start.
class progress_scope {
 public:
  explicit progress_scope(IShellUtilsSimpleProgressDialog* dialog) : dialog_(dialog) {}
  ~progress_scope() {
    if (dialog_) dialog_->Stop();
  }
  // A copy would stop the dialog when it went, while the command it belongs to was still running.
  progress_scope(const progress_scope&) = delete;
  progress_scope& operator=(const progress_scope&) = delete;

 private:
  ATL::CComPtr<IShellUtilsSimpleProgressDialog> dialog_;
};

HRESULT login(const CParseCommandLine& line) {
  // User name first, password second. Parse drops empty quoted arguments, so /Login user "" counts
  // one argument and ends here.
  if (line.GetArgumentCount("Login") != 2) return E_INVALIDARG;
  ATL::CComPtr<IQMTrayApplication> app;
  HRESULT hr = application(app);
  if (FAILED(hr)) return hr;
  ATL::CComPtr<ISession> session;
  if (FAILED(hr = app->GetSession(&session))) return hr;
  ATL::CComBSTR user(wide(line.GetArgument("Login", 0)).c_str());
  ATL::CComBSTR password(wide(line.GetArgument("Login", 1)).c_str());
  return session->LoginSilent(user, password);
}

HRESULT open_shell(const CParseCommandLine& line) {
  // Only exactly one argument is a path; anything else opens the drive's root.
  const std::wstring path = line.GetArgumentCount("OpenShell") == 1 ? wide(line.GetArgument("OpenShell", 0)) : L"";
  ATL::CComPtr<IQMTrayApplication> app;
  HRESULT hr = application(app);
  if (FAILED(hr)) {
    show_error(L"Error executing command 'OpenShell': Create Instance Error: %ls (0x%08X)", hr);
    return hr;
  }
  ATL::CComPtr<IUserInterface> ui;
  if (FAILED(hr = app->GetUserInterface(&ui))) {
    show_error(L"Error executing command 'OpenShell': Get User Interface Error: %ls (0x%08X)", hr);
    return hr;
  }
  ATL::CComBSTR folder(path.c_str());
  hr = ui->ShowFolder(folder, userInterfaceShowFolderMode_none, TRUE);
  // E_ABORT counts as done, without a box, so the commands that come later in the fixed order
  // still run.
  if (hr == S_OK || hr == E_ABORT) return S_OK;
  if (FAILED(hr)) show_error(L"Error executing command 'OpenShell': Show Folder Error: %ls (0x%08X)", hr);
  return hr;
}

HRESULT sync_from(const CParseCommandLine& line) {
  if (line.GetArgumentCount("SyncFrom") != 1) return E_INVALIDARG;
  ATL::CComPtr<IQMTrayApplication> app;
  HRESULT hr = application(app);
  if (FAILED(hr)) return hr;
  ATL::CComPtr<ISynchronizer> synchronizer;
  if (FAILED(hr = app->GetSynchronizer(&synchronizer))) return hr;
  // The array is this function's own: SafeArrayPutElement stores a copy of the string, so the
  // array and the local BSTR are each freed separately, and the array goes whether or not the
  // dialog was created.
  SAFEARRAY* paths = SafeArrayCreateVector(VT_BSTR, 0, 1);
  if (!paths) return E_OUTOFMEMORY;
  ATL::CComPtr<IInterprocessDialog> dialog;
  {
    ATL::CComBSTR path(wide(line.GetArgument("SyncFrom", 0)).c_str());
    LONG index = 0;
    hr = SafeArrayPutElement(paths, &index, path.m_str);
    if (SUCCEEDED(hr)) hr = synchronizer->CreateAddTaskDialog(paths, FALSE, syncTaskTypeSM_backup, &dialog);
    SafeArrayDestroy(paths);
  }
  if (FAILED(hr)) return hr;
  // The wizard is modal to a window of this thread that nobody sees.
  HWND owner = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, -10, -10, 1, 1, nullptr, nullptr, nullptr, nullptr);
  int result = -1;
  {
    // The inner block ends the helper before the owner window is destroyed, because the helper
    // subclasses that window. The tray duplicates its end event into the process owning the
    // window, so the owner must belong to this process for DoModal to wait on a valid handle.
    CInterprocessDialogHelper helper(dialog);
    result = helper.DoModal(owner);
  }
  if (owner) DestroyWindow(owner);
  // Cancelling is a success for the command line; only the sync window, which would open with the
  // last added task selected, is left out.
  if (result == IDCANCEL) return S_OK;
  ATL::CComPtr<IUserInterface> ui;
  if (FAILED(hr = app->GetUserInterface(&ui))) return hr;
  return ui->ShowSyncWindow(syncWindowSelect_last_added);
}

HRESULT start_task_manually(const CParseCommandLine& line) {
  // The task's id comes first and the user key second; the key is checked before the id is used.
  if (line.GetArgumentCount("StartTaskManually") != 2) return E_INVALIDARG;
  ATL::CComPtr<IQMTrayApplication> app;
  HRESULT hr = application(app);
  if (FAILED(hr)) return hr;
  ATL::CComPtr<ISession> session;
  if (FAILED(hr = app->GetSession(&session))) return hr;

  ATL::CComPtr<IShellUtilsSimpleProgressDialog> progress;
  hr = ShellUtils::CreateProgressDialog(win::iid_of<IShellUtilsSimpleProgressDialog>(), reinterpret_cast<void**>(&progress));
  if (FAILED(hr)) return hr;
  progress->Start(nullptr, TRUE);
  // Every way out of the command closes the dialog, not only the last step.
  progress_scope running(progress);
  progress->SetTitle(L"Opening shortcut...");
  progress->SetLine(1, L"Opening shortcut. Please wait.", FALSE);

  // Reads the state afresh on each turn and leaves only when logged in or when a call fails. From
  // logged off it calls Login and looks again at once; in a state such as a login under way it
  // waits half a second, so the loop does not spin.
  for (;;) {
    tagSessionState state = sessionState_loggedoff;
    if (FAILED(hr = session->GetState(&state))) return hr;
    if (state == sessionState_loggedin) break;
    if (state == sessionState_loggedoff || state == sessionState_login_dlg_opened) {
      if (FAILED(hr = session->Login(0))) return hr;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }

  std::wstring key;
  try {
    // Read only after the loop has seen the session logged in, since the key belongs to the
    // signed-in user. An exception here ends the command with E_FAIL, and the progress dialog
    // closes on the way out.
    key = win::utf8_to_wide(vfs::quillmere()->get_user_info()->user_key);
  } catch (const std::exception&) {
    return E_FAIL;
  }
  // Compared exactly, including case. It comes before the synchronizer is asked for, so a shortcut
  // of another account never gets as far as starting a task.
  if (key != wide(line.GetArgument("StartTaskManually", 1))) {
    show_string(IDS_SHORTCUT_OTHER_ACCOUNT);
    return E_FAIL;
  }

  ATL::CComPtr<ISynchronizer> synchronizer;
  if (FAILED(hr = app->GetSynchronizer(&synchronizer))) return hr;
  ATL::CComBSTR id(wide(line.GetArgument("StartTaskManually", 0)).c_str());
  hr = synchronizer->StartTaskManually(id);
  if (hr == k_not_found) {
    show_string(IDS_SHORTCUT_NO_TASK);
    return E_FAIL;
  }
  return hr;
}

// Written only by close_tray. It therefore stays S_OK too when an earlier command's failure ends
// the run before Close, the last in the order, has its turn.
HRESULT g_close_result = S_OK;

// A close the running tray did not take (not reached, or turned away) leaves it open: whoever
// asked reads why on standard error, and a second start ends with it (CloseCommandResult).
HRESULT close_tray(const CParseCommandLine&) {
  ATL::CComPtr<IQMTrayApplication> app;
  HRESULT hr = application(app);
  // Runs only if the application object was obtained, so hr holds whichever step failed first and
  // one report serves both.
  if (SUCCEEDED(hr)) hr = app->CloseApp(1);
  if (FAILED(hr)) {
    std::fprintf(stderr, "Quillmere Tray: the running tray was not closed: %s (0x%08X)\n",
                 win::wide_to_utf8(CommandErrorText(hr)).c_str(), static_cast<unsigned>(hr));
  }
  g_close_result = hr;
  return hr;
}

// The value's name: the tray executable's full path.
std::wstring program_path() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // GetModuleFileNameW returns 0 on failure and the buffer size when the path is cut off; both
  // give an empty text instead of a shortened path.
  return std::wstring(path, length < MAX_PATH ? length : 0);
}

}  // namespace

// Works in two passes: it skips the program path, then splits the rest character by character.
// After the path, /SyncFrom "D:\My Pics" -Close gives SyncFrom with the one argument D:\My Pics,
// and Close with none.
void CParseCommandLine::Parse(LPCSTR commandLine, command_map& commands) {
  if (!commandLine) return;
  const char* p = commandLine;
  // The program path ends at a blank or tab outside quotes; the text after that character is parsed.
  bool quoted = false;
  for (;; ++p) {
    // A line that holds only the program path ends here and leaves the map as it was.
    if (*p == '\0') return;
    if (quoted) {
      if (*p == '"') quoted = false;
    } else if (*p == '"') {
      quoted = true;
    } else if (*p == ' ' || *p == '\t') {
      ++p;
      break;
    }
  }

  char previous = '\0';
  bool in_quote = false, reading_name = false, have_name = false;
  std::string token, name;
  std::vector<std::string> arguments;
  // The first token after a switch character becomes the name, even if empty; later ones become
  // arguments unless empty. Repeated blanks therefore add nothing.
  auto end_token = [&] {
    if (reading_name) {
      name = token;
      have_name = true;
      reading_name = false;
    } else if (!token.empty()) {
      arguments.push_back(token);
    }
    token.clear();
  };
  // A switch that is there already keeps its first arguments.
  auto store = [&] {
    // Without a switch nothing is stored, so words alone leave the map unchanged.
    if (have_name) commands.emplace(name, arguments);
  };
  for (; *p; previous = *p, ++p) {
    const char c = *p;
    if (in_quote) {
      // Blanks, dashes and slashes are ordinary characters inside quotes, and there is no escape
      // for a quote. The closing quote ends the token at once: "a"b gives two arguments, a and b.
      if (c == '"') {
        in_quote = false;
        end_token();
      } else {
        token += c;
      }
    } else if (c == '"' && is_separator(previous)) {
      // Only a quote at the start of a token opens a quoted one; in a"b it is kept as a character.
      in_quote = true;
    } else if (c == '\t' || c == ' ') {
      end_token();
    } else if ((c == '-' || c == '/') && is_separator(previous)) {
      // Words before the first switch stay in the list and become its first arguments.
      if (have_name) {
        // Stores the finished switch before its lists are cleared for the next: in /Login a b
        // /Close, the second slash files Login with a and b, and Close starts empty.
        store();
        name.clear();
        arguments.clear();
        token.clear();
        have_name = false;
      }
      // Reached only at the start of a token, so D:\my-pics stays whole, while an unquoted -5
      // opens a switch named 5.
      reading_name = true;
    } else {
      token += c;
    }
  }
  // The last token has no blank behind it to end it. Storing first would lose the last argument,
  // or the name of a switch without arguments.
  end_token();
  store();
}

std::size_t CParseCommandLine::GetArgumentCount(const std::string& name) const {
  auto found = m_commands.find(name);
  if (found == m_commands.end()) throw command_not_found();
  return found->second.size();
}

std::string CParseCommandLine::GetArgument(const std::string& name, std::size_t index) const {
  auto found = m_commands.find(name);
  if (found == m_commands.end()) throw command_not_found();
  // at() throws std::out_of_range for an index past the end, so callers check GetArgumentCount
  // first.
  return found->second.at(index);
}

HRESULT ExecuteCommandLine() {
  try {
    const CParseCommandLine line(GetCommandLineA());
    // The order of this table, not of the command line, decides what runs first: /Close /HideRoot
    // hides the root and then closes the tray.
    const std::pair<const char*, std::function<HRESULT(const CParseCommandLine&)>> commands[] = {
        {"Login", &login},
        {"OpenShell", &open_shell},
        {"SyncFrom", &sync_from},
        {"StartTaskManually", &start_task_manually},
        {"EnableElevation", [](const CParseCommandLine&) { return EnableElevation(); }},
        {"DisableElevation", [](const CParseCommandLine&) { return DisableElevation(); }},
        {"HideRoot", [](const CParseCommandLine&) { return SetHideRootSetting(TRUE); }},
        {"UnhideRoot", [](const CParseCommandLine&) { return SetHideRootSetting(FALSE); }},
        {"Close", &close_tray},
    };
    for (const auto& [name, run] : commands) {
      // Switches that are not in the table are passed over, so a line with only unknown ones
      // returns S_OK.
      if (!line.HasCommand(name)) continue;
      const HRESULT hr = run(line);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

// Meaningful once ExecuteCommandLine has returned; before that it is the initial S_OK.
HRESULT CloseCommandResult() { return g_close_result; }

HRESULT EnableElevation() {
  const std::wstring name = program_path();
  static const wchar_t data[] = L"~ RUNASADMIN";
  // The size is in bytes and includes the terminating null, as REG_SZ expects: 13 wide characters,
  // 26 bytes. This works because data is an array; with a pointer, sizeof would give the pointer's
  // size. Writing under HKLM normally needs administrator rights, and a refusal ends the command
  // before the user's value is touched.
  HRESULT hr = ShellUtils::SetRegValue(HKEY_LOCAL_MACHINE, k_layers_key, name.c_str(), REG_SZ, data, sizeof data);
  if (FAILED(hr)) {
    show_error(L"Error executing command 'EnableElevation': Cannot set HKLM AppCompatFlags: %ls (0x%08X)", hr);
    return hr;
  }
  hr = ShellUtils::SetRegValue(HKEY_CURRENT_USER, k_layers_key, name.c_str(), REG_SZ, data, sizeof data);
  if (FAILED(hr)) {
    show_error(L"Error executing command 'EnableElevation': Cannot set HKCU AppCompatFlags: %ls (0x%08X)", hr);
    return hr;
  }
  return S_OK;
}

HRESULT DisableElevation() {
  const std::wstring name = program_path();
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    const HRESULT hr = ShellUtils::DeleteRegValue(root, k_layers_key, name.c_str());
    // A missing value does not stop the loop, so the command can be repeated, and the user's value
    // is still reached when the machine has none. Another failure on the machine value returns
    // before the user's is tried.
    if (FAILED(hr) && hr != k_file_not_found) {
      show_error(L"Error executing command 'DisableElevation': Cannot set AppCompatFlags: %ls (0x%08X)", hr);
      return hr;
    }
  }
  return S_OK;
}

std::wstring CommandErrorText(HRESULT hr) {
  wchar_t text[1024] = {};
  // FORMAT_MESSAGE_IGNORE_INSERTS is needed because no arguments are passed: placeholders such as
  // %1 stay in the text instead of being looked up.
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      static_cast<DWORD>(hr), 0, text, sizeof text / sizeof text[0], nullptr);
  if (length > 0) {
    std::wstring message(text, length);
    if (message.size() >= 2 && message.compare(message.size() - 2, 2, L"\r\n") == 0)
      message.resize(message.size() - 2);
    else if (!message.empty() && message.back() == L'\n')
      message.pop_back();
    return message;
  }
  wchar_t fallback[64];
  // Goes through DWORD because an HRESULT failure is negative: where unsigned long has 64 bits, a
  // direct cast would extend the sign and miss the range below.
  const auto code = static_cast<unsigned long>(static_cast<DWORD>(hr));
  // Used only when the system has no text for the code. The number is the low word less 512:
  // 0x80040201 has 0x0201, which is 513, and shows as #1.
  if (code >= 0x80040201UL && code <= 0x8004FFFFUL)
    std::swprintf(fallback, 64, L"IDispatch error #%d", static_cast<int>(code & 0xFFFF) - 512);
  else
    std::swprintf(fallback, 64, L"Unknown error 0x%0lX", code);
  return fallback;
}
