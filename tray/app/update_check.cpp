// The update check: versions, the server's version query, and the boxes of the check.
#include "tray/app/update_check.h"

#include <cstdarg>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <boost/make_shared.hpp>

#include "client/cloud/http_helpers.h"
#include "platform/core/wide_format.h"
#include "platform/windows.h"
#include "platform/com/shell_message_box.h"
#include "shellutils/shellutils.h"
#include "tray/app/resource.h"
#include "utils/update/update.h"
#include "utils/product_text/product_text_macros.h"
#include "utils/text_conversion.h"

// The tray's string table, kept in any program that checks.
void qm_keep_tray_strings();

namespace {

// This is an array rather than a pointer so that sizeof covers the text with its terminator: 8
// characters and the null make 9 wchar_t. It must keep four parts separated by dots, or
// CompareVersions throws on every check.
constexpr wchar_t k_installed_version[] = L"1.7.31.2";
// Win32 codes answered as plain numbers, not as HRESULTs.
constexpr HRESULT k_bad_format = 11;              // ERROR_BAD_FORMAT
// Both plain codes are positive, so FAILED() is false for them. CheckForUpdate passes them by and
// notices the missing version through its null pointer instead.
constexpr HRESULT k_platform_unsupported = 1633;  // ERROR_INSTALL_PLATFORM_UNSUPPORTED
// sizeof less one gives the tag lengths used for cutting: 8 + 9 = 17 characters here and 10 + 9 =
// 19 for the closing pair.
constexpr char k_open_tags[] = "<Result><Version>";
constexpr char k_close_tags[] = "</Version></Result>";

std::vector<std::string> split_parts(const char* text) {
  std::vector<std::string> parts(1);
  for (const char* c = text; *c; ++c) {
    if (*c == '.')
      parts.emplace_back();
    else
      parts.back() += *c;
  }
  return parts;
}

// The format's "%s" markers filled with the values (a format from the string table with Windows'
// wide "%s", the values as they are).
std::wstring FillFormat(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::optional<std::wstring> made = win::format_wide(format, args);
  va_end(args);
  // A format that cannot be filled yields an empty text, so a message box may come up blank but
  // the check goes on.
  return made.value_or(L"");
}

// Both values are always passed. A format with a single %s just leaves the second one unread, but
// a format with three would read an argument that is not there.
std::wstring Fill(const std::wstring& format, const std::wstring& first, const std::wstring& second = L"") {
  return FillFormat(format.c_str(), first.c_str(), second.c_str());
}

// The cast makes the code print as eight hexadecimal digits, so E_FAIL reads 80004005.
std::wstring HexError(const wchar_t* text, HRESULT hr) { return FillFormat(text, static_cast<unsigned>(hr)); }

}  // namespace

int CompareVersions(const char* first, const char* second) {
  if (!first || !second) throw std::runtime_error("Invalid pointer of version string");
  const std::vector<std::string> a = split_parts(first), b = split_parts(second);
  if (a.size() != 4 || b.size() != 4) throw std::runtime_error("Invalid format of version string");
  for (std::size_t i = 0; i < 4; ++i) {
    // atoi stops at the first character that is not a digit and gives 0 when there is no number,
    // so an empty part counts as 0 and "2b" equals "2". Only the number of parts is checked, not
    // their content.
    const int x = std::atoi(a[i].c_str()), y = std::atoi(b[i].c_str());
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// On S_OK the caller owns the text and frees it with CoTaskMemFree.
HRESULT GetInstalledVersion(LPWSTR* version) {
  if (!version) return E_POINTER;
  *version = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(k_installed_version)));
  if (!*version) return E_OUTOFMEMORY;
  std::copy(std::begin(k_installed_version), std::end(k_installed_version), *version);
  return S_OK;
}

std::string UpdateServerAddress() {
  // A variable that is set but empty counts as not set. The value is used as it stands and the
  // query is appended directly, so it has to end in "/".
  if (const char* over = std::getenv("QUILLMERE_UPDATE_SERVER"); over && *over) return over;
  return "http://www.quillmere.com/";
}

// The result is set to null before anything can fail, so each early return after that leaves null.
// CheckForUpdate relies on this to tell "no version" from an empty one.
HRESULT GetLatestVersion(LPWSTR* version) {
  if (!version) return E_POINTER;
  *version = nullptr;
  SYSTEM_INFO system{};
  using native_info = void (*)(LPSYSTEM_INFO);
  // The native processor where the system offers the call, the process's view otherwise.
  HMODULE kernel = LoadLibraryW(L"kernel32.dll");
  // Without the library handle neither call is made and x86 is assumed, so the query for Win32 is
  // sent.
  if (!kernel) {
    system.u.s.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
  } else {
    // The call is looked up at run time so that the program still starts on a system without it.
    // It matters for a 32-bit process on 64-bit Windows: GetSystemInfo reports x86 there, the
    // native call x64, and the server is then asked for Win64.
    if (auto native = reinterpret_cast<native_info>(GetProcAddress(kernel, "GetNativeSystemInfo")))
      native(&system);
    else
      GetSystemInfo(&system);
    FreeLibrary(kernel);
  }
  const char* query = nullptr;
  if (system.u.s.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64)
    query = "qm_update.php?fnc=version&os=Win64";
  else if (system.u.s.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_INTEL)
    query = "qm_update.php?fnc=version&os=Win32";
  else
    return k_platform_unsupported;

  std::string answer;
  try {
    long status = 0;
    // get() holds up the calling thread until the answer is there, and status is looked at only
    // afterwards. An exception from the request ends as E_FAIL, the same as a status other than
    // 200.
    answer = vfs::utils::request_get(UpdateServerAddress() + query, status).get();
    if (status != 200) return E_FAIL;
  } catch (const std::exception&) {
    return E_FAIL;
  }
  if (answer.find(k_open_tags) == std::string::npos || answer.find(k_close_tags) == std::string::npos)
    return k_bad_format;
  // Taken by position: the server answers exactly the two tags around the version.
  const std::size_t open = sizeof(k_open_tags) - 1, close = sizeof(k_close_tags) - 1;
  const std::string text = answer.size() >= open + close ? answer.substr(open, answer.size() - open - close) : std::string();
  const std::wstring wide = utils::utf8_to_wstring(text);
  *version = static_cast<LPWSTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
  if (!*version) return E_OUTOFMEMORY;
  // The extra character copied is the terminator that the allocation made room for.
  std::copy(wide.c_str(), wide.c_str() + wide.size() + 1, *version);
  return S_OK;
}

HRESULT CheckForUpdate(HWND owner, BOOL confirm, const std::function<void(const std::wstring& latest)>& start_update) {
  qm_keep_tray_strings();
  if (!owner) owner = GetDesktopWindow();
  const std::wstring caption = GetNamespaceDisplayName();
  auto fail = [&](const std::wstring& detail) {
    ShowShellMessageBox(owner, Fill(LoadFormatExpanded(IDS_UPDATE_CHECK_FAILED), detail).c_str(), caption.c_str(),
                        MB_ICONERROR);
  };
  LPWSTR installed = nullptr, latest = nullptr;
  HRESULT hr = GetInstalledVersion(&installed);
  if (FAILED(hr)) {
    fail(HexError(L"Failed to get current installed version. Error %08X", hr));
    return hr;
  }
  hr = GetLatestVersion(&latest);
  // Both texts are copied and the task memory is freed before the result is examined, so none of
  // the returns below has anything left to free.
  const std::wstring installed_text = installed;
  const std::wstring latest_text = latest ? latest : L"";
  // latest_text is empty both for a null and for an empty version. This flag keeps them apart, so
  // that CompareVersions reports an invalid pointer for the first and an invalid format for the
  // second.
  const bool have_latest = latest != nullptr;
  CoTaskMemFree(installed);
  CoTaskMemFree(latest);
  if (FAILED(hr)) {
    fail(HexError(L"Failed to get latest available version. Error %08X", hr));
    return hr;
  }
  int newer = 0;
  try {
    const std::string latest_utf8 = utils::wstring_to_utf8(latest_text);
    const std::string installed_utf8 = utils::wstring_to_utf8(installed_text);
    // No version from the server (another processor, an answer without the tags) reads as none.
    newer = CompareVersions(have_latest ? latest_utf8.c_str() : nullptr, installed_utf8.c_str());
  } catch (const std::exception& e) {
    fail(utils::utf8_to_wstring(e.what()));
    return E_FAIL;
  }
  // An offered version older than the installed one also lands here, so the check never leads to a
  // downgrade.
  if (newer <= 0) {
    ShowShellMessageBox(owner, LoadStringExpanded(IDS_UPDATE_UP_TO_DATE).c_str(), caption.c_str(), MB_ICONINFORMATION);
    return S_OK;
  }
  // Without confirm the box is not shown at all. With it, only an explicit No ends the check.
  if (confirm && ShowShellMessageBox(owner, Fill(LoadFormatExpanded(IDS_UPDATE_QUESTION), installed_text, latest_text).c_str(),
                                     caption.c_str(), MB_YESNO | MB_ICONINFORMATION) == IDNO)
    return S_OK;
  // The callback runs on this thread before the call returns, so it has to start its own thread if
  // the update should not block the caller.
  start_update(latest_text);
  return S_OK;
}

// The arguments arrive as total and then done, but the dialog takes them the other way round. A
// total of 0 means the size is not known: the figures are still passed on, but done == total at 0
// must not count as finished. m_stopped keeps a repeated final report from stopping the dialog
// twice.
void CUpdateDownloadCallback::on_progress(std::int64_t total, std::int64_t done) {
  if (!m_spDialog) return;
  m_spDialog->SetProgress(static_cast<ULONGLONG>(done), static_cast<ULONGLONG>(total));
  if (total != 0 && done == total && !m_stopped) {
    m_spDialog->Stop();
    m_stopped = true;
  }
}

// Failures of the title, line and start calls are ignored, since the update can run without a
// visible dialog. A null result is fine for CUpdateDownloadCallback, which then does nothing.
ATL::CComPtr<IShellUtilsSimpleProgressDialog> StartUpdateProgress() {
  qm_keep_tray_strings();
  ATL::CComPtr<IShellUtilsSimpleProgressDialog> progress;
  if (SUCCEEDED(ShellUtils::CreateProgressDialog(win::iid_of<IShellUtilsSimpleProgressDialog>(),
                                                 reinterpret_cast<void**>(&progress)))) {
    progress->SetTitle(LoadStringExpanded(IDS_UPDATE_TITLE).c_str());
    progress->SetLine(1, LoadStringExpanded(IDS_UPDATE_DOWNLOADING).c_str(), FALSE);
    progress->Start(GetDesktopWindow(), FALSE);
    progress->SetProgress(0, 0);
  }
  return progress;
}

void RunUpdateThread() {
  qm_keep_tray_strings();
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    // The inner block exists for its end: the dialog and the callback, which holds its own
    // reference to it, let go there. COM objects must be released before CoUninitialize closes the
    // apartment.
    ATL::CComPtr<IShellUtilsSimpleProgressDialog> progress = StartUpdateProgress();
    auto callback = boost::make_shared<CUpdateDownloadCallback>(progress);
    // The download step reports failure by throwing, as download_to_file only returns false. The
    // lambda captures callback by reference, so it must not be called after this block has ended.
    CUpdate(GetDesktopWindow(), {}, [&](const vfs::proxy_settings&, const std::string& url, const std::wstring& file) {
      if (!vfs::utils::download_to_file(url, win::path(file), callback)) throw std::runtime_error("The download failed");
    });
  }
  // Only a successful CoInitializeEx may be balanced. That includes S_FALSE, which means the
  // thread was already initialised.
  if (SUCCEEDED(com)) CoUninitialize();
}
