// CVfsAlgorithmController: the client's operation controller and file callback over an operation
// callback, with the automatic retries of temporary server failures and the secure folder's key.
#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <string>

#include <boost/thread/mutex.hpp>

#include "client/vfs/algorithm_controller.h"
#include "client/vfs/exceptions.h"
#include "shellext/integration/operation_model.h"
#include "utils/filesystem/file.h"

// A failure of the bridge itself; what() is the UTF-8 form of the text.
class CAlgorithmException : public vfs::exception {
 public:
  explicit CAlgorithmException(const std::wstring& text);
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// The user's cancel, passed through the client so that it stops the algorithm.
class CAlgorithmCancelException : public vfs::algorithm_cancel_exception {
 public:
  const char* what() const noexcept override { return "Cancelled by user"; }
};

// The series of automatic retries of the temporary failure kinds (1-4): a series starts with the
// first failure of its kind, or anew when the previous one lies more than 300 s back, and allows
// retries for 7201 s. On the clock of CVfsAlgorithmController::SetClock.
class CTransientRetryWindows {
 public:
  // Whether another automatic retry of the kind is allowed now; a used-up series is forgotten.
  bool Allow(int kind);

 private:
  struct window {
    std::time_t first = 0;
    std::time_t last = 0;
  };
  std::map<int, window> windows;
};

// The temporary failure kind of a client failure: 1 cannot connect, 2 maintenance, 3 too many
// connections, 4 folder busy, 0 anything else.
int TransientFailureKind(const std::exception_ptr& error);

class CVfsAlgorithmController : public vfs::algorithm_controller, public utils::filesystem::file_callback {
 public:
  CVfsAlgorithmController(const wchar_t* sourceBasePath, const wchar_t* destinationBasePath, INSEOperationCB* callback);
  ~CVfsAlgorithmController() override;
  CVfsAlgorithmController(const CVfsAlgorithmController&) = delete;
  CVfsAlgorithmController& operator=(const CVfsAlgorithmController&) = delete;

  bool ask_retry(int operation, std::exception_ptr error, boost::shared_ptr<vfs::item> item,
                 boost::shared_ptr<vfs::item> other) override;
  bool ask_retry(int operation, std::exception_ptr error, boost::shared_ptr<vfs::item> item) override;
  bool ask_yesno(int kind, boost::shared_ptr<vfs::item> item, boost::shared_ptr<vfs::item> destination) override;
  bool ask_yesno(int kind, boost::shared_ptr<vfs::item> item) override;
  void notify(bool error, int operation, boost::shared_ptr<vfs::item> item, boost::shared_ptr<vfs::item> other,
              const win::path& path, const win::path& otherPath) override;
  void notify(bool error, int operation, boost::shared_ptr<vfs::item> item, const win::path& path) override;
  void interruption_point() override;
  void set_items(boost::shared_ptr<vfs::item> item, boost::shared_ptr<vfs::item> other, const win::path& path,
                 const win::path& otherPath) override;
  void set_item(boost::shared_ptr<vfs::item> item, const win::path& path) override;
  void set_progress_bytes(std::uint64_t done, std::uint64_t total, bool flag) override;
  void set_progress_count(std::uint64_t done, std::uint64_t total) override;
  bool paused() override;
  bool encryption_key_required(int operation, const vfs::encryption_key_required_exception& error,
                               boost::shared_ptr<vfs::item> item, boost::shared_ptr<vfs::item> directory) override;
  bool encryption_key_required(int operation, const vfs::encryption_key_not_set_exception& error,
                               boost::shared_ptr<vfs::item> item, boost::shared_ptr<vfs::item> directory) override;
  void notify_begin() override;
  void notify_end() override;

  // The file callback.
  void notify(int state) override;
  void progress(std::int64_t total, std::int64_t done) override;
  // 1 (through a temporary copy) for a size up to the "UploadCacheMaximumFileSize" setting, else 2.
  int get_transaction_policy(std::int64_t size, unsigned mode) override;

  // Whether another automatic retry of the temporary failure kind (1-4) is allowed now.
  bool transient_retry_window(int kind);

  // The clock (seconds) and the pause of the automatic retries; tests put their own (an empty
  // function restores the system's).
  static void SetClock(std::function<std::time_t()> clock);
  static void SetSleep(std::function<void(int seconds)> sleep);

 private:
  // The cancel check without the lock.
  void CheckCancelled();
  // Throws for a failed callback call: the cancel, or the operation's callback error.
  void Check(HRESULT hr, const wchar_t* operation);
  void NeedCallback(const wchar_t* operation);
  bool AskKey(bool newKey, int operation, const std::exception& error, const boost::shared_ptr<vfs::item>& item,
              const boost::shared_ptr<vfs::item>& directory);
  std::wstring SourcePath(const win::path& path) const;
  std::wstring DestinationPath(const win::path& path) const;

  std::wstring sourceBase;
  std::wstring destinationBase;
  INSEOperationCB* callback = nullptr;
  int fileState = 0;
  boost::mutex lock;
  int keyState = -1;
  CTransientRetryWindows retryWindows;
};
