// The update check: the installed and the offered version, their comparison, and the check's
// boxes before an update starts.
#pragma once

#include <functional>
#include <string>

#include "client/vfs/algorithm_controller.h"
#include "platform/atl/atlbase.h"
#include "shellutils/progress_dialog.h"

// -1, 0 or 1 as the first version is older, the same or newer; each must have exactly four parts
// separated by "." and each part reads as the C library reads a signed decimal number. Throws
// std::runtime_error "Invalid pointer of version string" for a null text and "Invalid format of
// version string" for another number of parts.
int CompareVersions(const char* first, const char* second);

// The running suite's version, "1.7.31.2", in memory of the task allocator.
HRESULT GetInstalledVersion(LPWSTR* version);

// The version the update server offers for this system's processor (x64 or x86; any other gives
// 1633 without asking). E_FAIL when the request fails or answers another status than 200; 11 when
// the answer lacks the version tags. The version is the answer without its first 17 and last 19
// characters: the server answers exactly the two tags around it.
HRESULT GetLatestVersion(LPWSTR* version);

// The update server's address ("http://" and the host, ending in "/"): QUILLMERE_UPDATE_SERVER
// when set, else the maker's.
std::string UpdateServerAddress();

// Compares the offered with the installed version and tells the user through boxes owned by
// `owner` (the desktop's when null): a failure (its HRESULT, E_FAIL for a bad version), up to
// date, or with `confirm` the question whether to update (No: S_OK). Otherwise `start_update`
// runs with the offered version and the call returns S_OK.
HRESULT CheckForUpdate(HWND owner, BOOL confirm, const std::function<void(const std::wstring& latest)>& start_update);

// Feeds the setup download's progress into the update's progress dialog (none: nothing is shown)
// and stops the dialog once, when all of a known size has arrived. A failed request is not
// repeated, and the download cannot be cancelled from the dialog.
class CUpdateDownloadCallback : public vfs::file_transfer_progress_callback {
 public:
  explicit CUpdateDownloadCallback(IShellUtilsSimpleProgressDialog* dialog) : m_spDialog(dialog) {}
  void on_progress(std::int64_t total, std::int64_t done) override;
  void on_bytes_transferred(std::int64_t, std::int64_t) override {}
  bool on_error(int, std::exception_ptr) override { return false; }
  bool is_cancelled() override { return false; }

 private:
  ATL::CComPtr<IShellUtilsSimpleProgressDialog> m_spDialog;
  bool m_stopped = false;
};

// The update's progress dialog ("%APP_NAME% update", downloading the installation package) over
// the desktop, started at no progress; null when it could not be made.
ATL::CComPtr<IShellUtilsSimpleProgressDialog> StartUpdateProgress();

// One confirmed update, on the calling thread: its apartment, the progress dialog ("%APP_NAME%
// update", downloading the installation package) over the desktop, then the installer run (the
// download into the temporary folder, the setup started and waited for, the file recycled).
void RunUpdateThread();
