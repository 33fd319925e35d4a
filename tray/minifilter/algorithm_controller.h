// The controller of the downloads the minifilter client starts: progress in a progress dialog, the
// user's cancel, retry questions and the Secure Files password.
#pragma once

#include <exception>
#include <mutex>
#include <string>

#include "client/vfs/algorithm_controller.h"
#include "client/vfs/exceptions.h"
#include "platform/atl/atlbase.h"
#include "platform/windows.h"

struct IShellUtilsProgressDialog;

// The user cancelled, aborted or refused the password. A cancellation of the client library, so
// that the copy ends at once wherever it meets it.
class CAlgorithmCancelException : public vfs::algorithm_cancel_exception {};
// The progress dialog could not be asked.
class CAlgorithmException : public std::exception {};

class CQMMinifilterAlgorithmController : public vfs::algorithm_controller {
 public:
  // The owner is the desktop; the dialog starts at once (a dialog that cannot be made or started
  // leaves the download unshown, without a cancel).
  CQMMinifilterAlgorithmController(std::wstring sourceFolder, std::wstring targetFolder);
  ~CQMMinifilterAlgorithmController() override;

  bool ask_retry(int operation, std::exception_ptr error, boost::shared_ptr<vfs::item> source,
                 boost::shared_ptr<vfs::item> target) override;
  bool ask_retry(int operation, std::exception_ptr error, boost::shared_ptr<vfs::item> item) override;
  bool ask_yesno(int question, boost::shared_ptr<vfs::item> source, boost::shared_ptr<vfs::item> target) override;
  bool ask_yesno(int question, boost::shared_ptr<vfs::item> item) override;
  void notify(bool failed, int operation, boost::shared_ptr<vfs::item> source, boost::shared_ptr<vfs::item> target,
              const win::path& sourcePath, const win::path& targetPath) override;
  void notify(bool failed, int operation, boost::shared_ptr<vfs::item> item, const win::path& path) override;
  void interruption_point() override;
  void set_items(boost::shared_ptr<vfs::item> source, boost::shared_ptr<vfs::item> target,
                 const win::path& sourcePath, const win::path& targetPath) override;
  void set_item(boost::shared_ptr<vfs::item> item, const win::path& path) override;
  void set_progress_bytes(std::uint64_t done, std::uint64_t total, bool flag) override;
  void set_progress_count(std::uint64_t done, std::uint64_t total) override;
  bool paused() override;
  bool encryption_key_required(int operation, const vfs::encryption_key_required_exception& error,
                               boost::shared_ptr<vfs::item> source, boost::shared_ptr<vfs::item> target) override;
  bool encryption_key_required(int operation, const vfs::encryption_key_not_set_exception& error,
                               boost::shared_ptr<vfs::item> source, boost::shared_ptr<vfs::item> target) override;
  void notify_begin() override;
  void notify_end() override;

  // Throws CAlgorithmException when the dialog does not answer, CAlgorithmCancelException after
  // the user's Cancel.
  void CheckCancel();

  // The progress dialog's window; null without one.
  HWND DialogWindow();

 private:
  HWND QuestionOwner();
  void ShowCurrentItem(const win::path& relativePath);

  std::recursive_mutex m_lock;
  HWND m_owner = nullptr;
  std::wstring m_sourceFolder;
  std::wstring m_targetFolder;
  ATL::CComPtr<IShellUtilsProgressDialog> m_dialog;
  int m_keyState = -1;
};

// The retry question's text: string 4101 with the item's name and the error's text.
std::wstring MinifilterRetryQuestion(const std::wstring& itemName, const std::wstring& errorText);
