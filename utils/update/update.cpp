// CUpdate: the installer fetched anew into the temporary folder, started, waited for, recycled.
#include "utils/update/update.h"

#include <mutex>

#include "platform/shell/shell_execute_ex.h"
#include "platform/windows.h"
#include "utils/filesystem/copy_remove.h"
#include "utils/filesystem/filesystem.h"
#include "utils/settings/settings_groups.h"
#include "utils/text_conversion.h"

namespace {

// Downloads an installer to a free file name in a temporary folder, runs it with the running
// version and the proxy settings as arguments, and waits for it to end. CUpdate drives the steps
// in that order: it loads the proxy record, picks the path, copies the address, calls the caller's
// download function, and only then builds the command line and starts the process. The address is
// the only shared mutable state and is read and written under its lock.
constexpr char k_running_version[] = "1.7.31.2";

std::mutex g_address_lock;
std::string g_installer_address = "https://www.quillmere.com/wp-content/uploads/releases/windows/setup.exe";

// "setup.exe" when it is free or an older one can be removed, else the first free "setup(n).exe".
win::path InstallerPath(const win::path& folder) {
  for (unsigned n = 0;; ++n) {
    const win::path candidate = folder / (n == 0 ? std::wstring(L"setup.exe") : L"setup(" + std::to_wstring(n) + L").exe");
    try {
      // A file that cannot be removed, such as one still running, makes remove throw, and the loop
      // goes on to the next number: setup.exe, then setup(1).exe, then setup(2).exe.
      if (!utils::filesystem::exists(candidate)) return candidate;
      utils::filesystem::remove(candidate, false);
      return candidate;
    } catch (const std::exception&) {
    }
  }
}

// One value of the installer's command line as the Windows rules read it back: as it is when it
// holds no blank, tab or quote, else quoted, with its quotes and the backslashes before them (or
// before the closing quote) escaped. A proxy password with a blank thus stays one argument.
std::wstring QuoteArgument(const std::wstring& value) {
  // An empty value falls through and comes out as a pair of quotes; left bare it would vanish, and
  // the next option would be read as its value.
  if (!value.empty() && value.find_first_of(L" \t\n\v\"") == std::wstring::npos) return value;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : value) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote, so they are counted until the next character is
    // known. One backslash before a quote becomes three, and before a letter it stays one.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  // Doubled so that the closing quote still closes: a value ending in one backslash ends in two
  // before the quote.
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

void PumpMessages() {
  MSG msg;
  // Peeking removes WM_QUIT from the queue, so it is posted again for the caller's own message
  // loop. Returning at once keeps this loop from fetching it over and over.
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

}  // namespace

void SetInstallerAddress(const std::string& url) {
  std::lock_guard guard(g_address_lock);
  g_installer_address = url;
}

std::wstring InstallerArguments(const std::string& version, const vfs::proxy_settings& proxy) {
  static const wchar_t* const k_types[] = {L"none", L"http", L"socks4", L"socks5"};
  // An unknown type counts as none, which also keeps the index inside k_types: 7 gives "none" and
  // no server or port.
  const int type = proxy.type >= 0 && proxy.type <= 3 ? proxy.type : 0;
  std::wstring arguments = L"-update " + utils::utf8_to_wstring(version) + L" -proxy_type " + k_types[type];
  if (type != 0) {
    arguments += L" -proxy_server " + QuoteArgument(utils::utf8_to_wstring(proxy.server));
    arguments += L" -proxy_port " + std::to_wstring(proxy.port);
    if (!proxy.user_name.empty())
      arguments += L" -proxy_username " + QuoteArgument(utils::utf8_to_wstring(proxy.user_name));
    if (!proxy.password.empty())
      arguments += L" -proxy_password " + QuoteArgument(utils::utf8_to_wstring(proxy.password));
  }
  return arguments;
}

bool CUpdate(HWND owner, const update_progress&, const installer_download& download) {
  vfs::proxy_settings proxy;
  LoadProxySettings(proxy);
  win::path installer;
  try {
    const win::path folder = utils::filesystem::get_temp_directory(win::path(L"Quillmere"));
    utils::filesystem::create_directories(folder);
    if (!utils::filesystem::is_directory(folder)) return false;
    installer = InstallerPath(folder);
    std::string address;
    {
      // Copied under the lock and used outside it, so a long download does not block
      // SetInstallerAddress.
      std::lock_guard guard(g_address_lock);
      address = g_installer_address;
    }
    download(proxy, address, installer.wstring());
  } catch (const std::exception&) {
    return false;
  }

  // Both strings are named locals because the structure below keeps only pointers into them.
  const std::wstring file = installer.wstring();
  const std::wstring arguments = InstallerArguments(k_running_version, proxy);
  SHELLEXECUTEINFOW execute{};
  execute.cbSize = sizeof(execute);
  execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  execute.hwnd = owner;
  execute.lpVerb = L"open";
  execute.lpFile = file.c_str();
  execute.lpParameters = arguments.c_str();
  execute.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&execute)) return false;
  // A start can succeed without giving a process handle; then there is nothing to wait for.
  if (execute.hProcess) {
    if (owner) {
      ::EnableWindow(owner, FALSE);
      while (::WaitForSingleObject(execute.hProcess, 1) == WAIT_TIMEOUT) PumpMessages();
      ::EnableWindow(owner, TRUE);
      ::SetWindowPos(owner, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
      ::SetWindowPos(owner, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    } else {
      ::WaitForSingleObject(execute.hProcess, INFINITE);
    }
    ::CloseHandle(execute.hProcess);
  }
  // The installer has already been started, so failing to recycle its file does not change the
  // result.
  try {
    utils::filesystem::remove_to_recycle_bin(installer);
  } catch (const std::exception&) {
  }
  return true;
}
