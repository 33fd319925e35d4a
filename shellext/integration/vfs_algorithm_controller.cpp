// The client's operation controller over an operation callback.
#include "shellext/integration/vfs_algorithm_controller.h"

#include <mutex>

#include <boost/chrono.hpp>
#include <boost/thread/thread.hpp>

#include "client/vfs/model.h"
#include "platform/com/allocators.h"
#include "shellext/namespace/directory_item.h"
#include "shellutils/shellutils.h"
#include "utils/settings/registry_value.h"
#include "utils/text_conversion.h"

namespace {

// Connects the client's file algorithm to an operation callback: questions, progress and
// notifications go out as callback calls, and failed results come back as exceptions that end the
// algorithm. Public entry points that touch the callback take the controller's lock, so worker
// threads reach it one at a time, and most look for a cancellation first. Temporary server
// failures are retried after a pause without asking the user, within a time window for each kind
// of failure. The answer to a key request is kept in keyState and reused for later requests. The
// clock and the sleep can be replaced for the whole process.
constexpr HRESULT k_cancelled = HRESULT_FROM_WIN32(ERROR_CANCELLED);
// A quiet spell longer than this many seconds between two failures of one kind starts a new
// series.
constexpr std::time_t k_series_gap = 300;
// Compared with a strict less-than, so a failure 7200 seconds after the first of its series is
// still retried and one at 7201 is not.
constexpr std::time_t k_series_length = 7201;

// Guards both hooks below, which are shared by all controllers of the process.
std::mutex g_hooks_lock;
std::function<std::time_t()> g_clock;
std::function<void(int)> g_sleep;

std::time_t Now() {
  std::function<std::time_t()> clock;
  {
    // The hook is copied under the lock and called after it is released, so a hook may itself call
    // SetClock or SetSleep without deadlocking, and a long sleep does not block other threads that
    // read the clock.
    std::lock_guard guard(g_hooks_lock);
    clock = g_clock;
  }
  return clock ? clock() : std::time(nullptr);
}

void Pause(int seconds) {
  std::function<void(int)> sleep;
  {
    std::lock_guard guard(g_hooks_lock);
    sleep = g_sleep;
  }
  if (sleep) {
    sleep(seconds);
    return;
  }
  // Interruptible, so that an interrupted worker of the client still ends its pause.
  boost::this_thread::sleep_for(boost::chrono::seconds(seconds));
}

// The process's one copy of the upload cache limit, read again at most every 10 seconds.
CRegistryValue<ULONGLONG, CRegistryValueBase>& UploadCacheLimit() {
  // Allocated once and never deleted, so threads still running while the process exits do not meet
  // a destroyed object.
  static auto* value = new CRegistryValue<ULONGLONG, CRegistryValueBase>(
      HKEY_CURRENT_USER, L"SOFTWARE\\%APP_NAME%\\Client", L"UploadCacheMaximumFileSize", ~0ULL);
  return *value;
}

// Codes 0 to 15 pass through unchanged; others, such as 16 or -3, reach the callback as -1.
int OperationCode(int operation) { return operation >= 0 && operation <= 15 ? operation : -1; }

// A missing item gives an empty name. Callers that must tell a missing item from an unnamed one
// pass a null pointer to the callback instead.
std::wstring NameOf(const boost::shared_ptr<vfs::item>& item) {
  if (!item) return std::wstring();
  return item->get_name().get();
}

// Leaves a single separator at the seam when each side brings at most one: `C:\a\` with `\b`,
// `C:\a` with `\b` and `C:\a` with `b` all give `C:\a\b`. An empty side adds no separator, so a
// controller without a base path reports the relative path as it is.
std::wstring Join(const std::wstring& base, const std::wstring& relative) {
  if (base.empty()) return relative;
  if (relative.empty()) return base;
  const bool base_ends = base.back() == L'\\' || base.back() == L'/';
  const bool relative_starts = relative.front() == L'\\' || relative.front() == L'/';
  if (base_ends && relative_starts) return base + relative.substr(1);
  if (base_ends || relative_starts) return base + relative;
  return base + L"\\" + relative;
}

std::wstring Text(const std::exception& e) { return utils::utf8_to_wstring(e.what()); }

// The error of ask_retry sorted by its temporary failure kind (0 for none) and its pause.
int TransientKind(const std::exception_ptr& error, int* pause, std::wstring* text) {
  // Rethrowing is the way to learn the type inside an exception_ptr. The specific handlers have to
  // stay before the one for std::exception, which would otherwise catch them and report 0. For
  // kind 0 the pause is left untouched, and for an exception of a foreign type the text is too.
  try {
    std::rethrow_exception(error);
  } catch (const vfs::couldnt_connect_to_server_exception& e) {
    *pause = 20;
    *text = Text(e);
    return 1;
  } catch (const vfs::server_on_maintenance_exception& e) {
    *pause = 60;
    *text = Text(e);
    return 2;
  } catch (const vfs::too_many_connections_exception& e) {
    *pause = 20;
    *text = Text(e);
    return 3;
  } catch (const vfs::folder_busy_exception& e) {
    *pause = 20;
    *text = Text(e);
    return 4;
  } catch (const std::exception& e) {
    *text = Text(e);
    return 0;
  } catch (...) {
    return 0;
  }
}

// Owns a key string returned by the callback and wipes it before freeing. Copying is disabled
// because two owners would free the same memory.
struct task_key {
  LPWSTR p = nullptr;
  task_key() = default;
  task_key(const task_key&) = delete;
  task_key& operator=(const task_key&) = delete;
  ~task_key() { clear(); }
  void clear() {
    if (!p) return;
    // Writing through a volatile pointer keeps the compiler from dropping the wipe as a dead store
    // ahead of the free.
    for (volatile wchar_t* c = p; *c; ++c) *c = 0;
    CoTaskMemFree(p);
    // Makes a second clear harmless: AskKey clears early and the destructor clears again.
    p = nullptr;
  }
};

}  // namespace

CAlgorithmException::CAlgorithmException(const std::wstring& text) : text_(utils::wstring_to_utf8(text)) {}

void CVfsAlgorithmController::SetClock(std::function<std::time_t()> clock) {
  std::lock_guard guard(g_hooks_lock);
  g_clock = std::move(clock);
}

void CVfsAlgorithmController::SetSleep(std::function<void(int)> sleep) {
  std::lock_guard guard(g_hooks_lock);
  g_sleep = std::move(sleep);
}

CVfsAlgorithmController::CVfsAlgorithmController(const wchar_t* source, const wchar_t* destination,
                                                 INSEOperationCB* callbackIn)
    : sourceBase(source ? source : L""), destinationBase(destination ? destination : L""), callback(callbackIn) {
  if (callback) callback->AddRef();
}

CVfsAlgorithmController::~CVfsAlgorithmController() {
  if (callback) callback->Release();
}

// Turns a controller built without a callback into an exception that names the operation, before
// the pointer is used.
void CVfsAlgorithmController::NeedCallback(const wchar_t* operation) {
  if (!callback) throw CAlgorithmException(std::wstring(operation) + L": Object incorrectly initialized");
}

// Success codes, S_FALSE included, pass. ERROR_CANCELLED becomes the cancel exception, so a
// callback can stop the algorithm from within a call; other failures become a general error that
// names the operation.
void CVfsAlgorithmController::Check(HRESULT hr, const wchar_t* operation) {
  if (SUCCEEDED(hr)) return;
  if (hr == k_cancelled) throw CAlgorithmCancelException();
  throw CAlgorithmException(std::wstring(operation) + L": error occurred in the callback function");
}

// Expects the caller to hold the lock. It throws when there is no callback, so code after it may
// use the pointer without a check of its own.
void CVfsAlgorithmController::CheckCancelled() {
  if (!callback) throw CAlgorithmException(L"interruption_point: Object incorrectly initialized");
  BOOL cancelled = FALSE;
  if (FAILED(callback->HasUserCancelled(&cancelled)))
    throw CAlgorithmException(L"interruption_point: error occurred in the callback function");
  if (cancelled) throw CAlgorithmCancelException();
}

std::wstring CVfsAlgorithmController::SourcePath(const win::path& path) const {
  return Join(sourceBase, path.wstring());
}
std::wstring CVfsAlgorithmController::DestinationPath(const win::path& path) const {
  return Join(destinationBase, path.wstring());
}

// Each kind has its own series. With failures at 1000, 1020 and so on, never more than 300 seconds
// apart, retries are allowed up to 8200 and refused at 8201. After a gap of 301 seconds the start
// moves to the current failure.
bool CTransientRetryWindows::Allow(int kind) {
  window& w = windows[kind];
  const std::time_t now = Now();
  // A start of 0 marks a window that indexing has just created; the next line gives it its first
  // time.
  if (w.first != 0 && now - w.last > k_series_gap) w.first = now;
  if (w.first == 0) w.first = now;
  w.last = now;
  if (now - w.first < k_series_length) return true;
  // The series is forgotten on refusal, so the next failure of this kind begins a new one instead
  // of being refused at once.
  windows.erase(kind);
  return false;
}

int TransientFailureKind(const std::exception_ptr& error) {
  int pause = 0;
  std::wstring text;
  return TransientKind(error, &pause, &text);
}

bool CVfsAlgorithmController::transient_retry_window(int kind) { return retryWindows.Allow(kind); }

// A temporary failure never reaches the user: it is retried after its pause, or given up with
// false once its window is used up. Other failures go to the callback, and only they need an item,
// so a null item is an error just on that path.
bool CVfsAlgorithmController::ask_retry(int operation, std::exception_ptr error, boost::shared_ptr<vfs::item> item,
                                        boost::shared_ptr<vfs::item> other) {
  boost::mutex::scoped_lock guard(lock);
  NeedCallback(L"ask_retry");
  CheckCancelled();
  const int code = OperationCode(operation);
  int pause = 0;
  std::wstring text;
  if (const int kind = TransientKind(error, &pause, &text); kind != 0) {
    if (!transient_retry_window(kind)) return false;
    // The lock stays taken: the algorithm's other threads wait at their next report.
    Pause(pause);
    return true;
  }
  if (!item) throw CAlgorithmException(L"ask_retry: null pointer is not acceptable");
  const std::wstring name = NameOf(item);
  const std::wstring other_name = NameOf(other);
  BOOL retry = FALSE;
  Check(callback->AskRetry(code, name.c_str(), other ? other_name.c_str() : nullptr, text.c_str(), &retry),
        L"ask_retry");
  return retry != FALSE;
}

bool CVfsAlgorithmController::ask_retry(int operation, std::exception_ptr error, boost::shared_ptr<vfs::item> item) {
  return ask_retry(operation, std::move(error), std::move(item), boost::shared_ptr<vfs::item>());
}

bool CVfsAlgorithmController::ask_yesno(int kind, boost::shared_ptr<vfs::item> item,
                                        boost::shared_ptr<vfs::item> destination) {
  boost::mutex::scoped_lock guard(lock);
  NeedCallback(L"ask_yesno");
  CheckCancelled();
  // Kinds 0 to 3 pass unchanged; a value such as 7 is reported as 255.
  const int callbackKind = kind >= 0 && kind <= 3 ? kind : 255;
  const std::wstring name = NameOf(item);
  BOOL yes = FALSE;
  auto* folder = dynamic_cast<vfs::directory*>(destination.get());
  // The overwrite question, which shows both modification times, needs a source item and a
  // destination that is a directory. If one is missing, kind 0 falls through to the general
  // replace question.
  if (kind == 0 && folder && item) {
    const boost::shared_ptr<vfs::item> existing = folder->get_item(name, true);
    FILETIME source_time{}, existing_time{};
    ShellUtils::TimeToFILETIME(item->get_modification_time(false), &source_time);
    // The name may no longer exist in the destination; time 0 then stands in for the missing item.
    ShellUtils::TimeToFILETIME(existing ? existing->get_modification_time(false) : 0, &existing_time);
    const std::wstring folder_name = NameOf(destination);
    Check(callback->AskOverwrite(name.c_str(), folder_name.c_str(), source_time, existing_time, &yes), L"ask_yesno");
    return yes != FALSE;
  }
  const std::wstring destination_name = NameOf(destination);
  Check(callback->AskReplace(callbackKind, name.c_str(), destination ? destination_name.c_str() : nullptr, &yes),
        L"ask_yesno");
  return yes != FALSE;
}

bool CVfsAlgorithmController::ask_yesno(int kind, boost::shared_ptr<vfs::item> item) {
  return ask_yesno(kind, std::move(item), boost::shared_ptr<vfs::item>());
}

// Reports a step that is already over, so it neither checks for cancellation nor looks at the
// callback's result. The first path is joined to the source base and the second to the destination
// base.
void CVfsAlgorithmController::notify(bool error, int operation, boost::shared_ptr<vfs::item>,
                                     boost::shared_ptr<vfs::item>, const win::path& path, const win::path& otherPath) {
  boost::mutex::scoped_lock guard(lock);
  NeedCallback(L"notify");
  const std::wstring first = SourcePath(path);
  const std::wstring second = DestinationPath(otherPath);
  callback->Notify(error ? -1 : 0, OperationCode(operation), first.c_str(), second.c_str());
}

void CVfsAlgorithmController::notify(bool error, int operation, boost::shared_ptr<vfs::item>,
                                     const win::path& path) {
  boost::mutex::scoped_lock guard(lock);
  NeedCallback(L"notify");
  const std::wstring first = SourcePath(path);
  callback->Notify(error ? -1 : 0, OperationCode(operation), first.c_str(), nullptr);
}

void CVfsAlgorithmController::interruption_point() {
  boost::mutex::scoped_lock guard(lock);
  CheckCancelled();
}

void CVfsAlgorithmController::set_items(boost::shared_ptr<vfs::item>, boost::shared_ptr<vfs::item>,
                                        const win::path& path, const win::path& otherPath) {
  boost::mutex::scoped_lock guard(lock);
  NeedCallback(L"set_items");
  CheckCancelled();
  const std::wstring first = SourcePath(path);
  const std::wstring second = DestinationPath(otherPath);
  // The user can cancel here in two ways: through HasUserCancelled before the call, or through the
  // result of the call itself.
  Check(callback->SetCurrentItem(first.c_str(), second.c_str()), L"set_items");
}

void CVfsAlgorithmController::set_item(boost::shared_ptr<vfs::item>, const win::path& path) {
  boost::mutex::scoped_lock guard(lock);
  NeedCallback(L"set_item");
  CheckCancelled();
  const std::wstring first = SourcePath(path);
  Check(callback->SetCurrentItem(first.c_str(), nullptr), L"set_item");
}

void CVfsAlgorithmController::set_progress_bytes(std::uint64_t done, std::uint64_t total, bool) {
  boost::mutex::scoped_lock guard(lock);
  NeedCallback(L"set_progress_bytes");
  CheckCancelled();
  Check(callback->SetSizeProgress(done, total), L"set_progress_bytes");
}

void CVfsAlgorithmController::set_progress_count(std::uint64_t done, std::uint64_t total) {
  boost::mutex::scoped_lock guard(lock);
  NeedCallback(L"set_progress_count");
  CheckCancelled();
  Check(callback->SetItemsProgress(done, total), L"set_progress_count");
}

bool CVfsAlgorithmController::paused() {
  boost::mutex::scoped_lock guard(lock);
  NeedCallback(L"paused");
  CheckCancelled();
  BOOL value = FALSE;
  Check(callback->IsPaused(&value), L"paused");
  return value != FALSE;
}

bool CVfsAlgorithmController::AskKey(bool newKey, int operation, const std::exception& error,
                                     const boost::shared_ptr<vfs::item>& item,
                                     const boost::shared_ptr<vfs::item>& directory) {
  // Held while the prompt is open, so other threads that need a key wait here and then find the
  // answer in keyState instead of opening a second prompt.
  boost::mutex::scoped_lock guard(lock);
  NeedCallback(L"encryption_key_required");
  CheckCancelled();
  // 1 means a key was accepted and 2 that the request was given up. Either holds for the rest of
  // this controller's life, whichever folder asks next.
  if (keyState == 1) return true;
  if (keyState == 2) throw CAlgorithmCancelException();
  auto* encrypted = dynamic_cast<vfs::encrypted_directory*>(directory.get());
  // A folder that takes no key, like a prompt that gives none, can never be opened by asking
  // again: the request ends as cancelled, once.
  if (!encrypted) {
    keyState = 2;
    throw CAlgorithmCancelException();
  }
  const int code = OperationCode(operation);
  const std::wstring name = NameOf(item);
  const std::wstring folder = NameOf(directory);
  const std::wstring text = Text(error);
  // Repeats until a key is accepted, the user gives up or the callback fails. A rejected key shows
  // its error and asks again.
  for (;;) {
    task_key key;
    const HRESULT hr = newKey ? callback->AskNewKey(code, name.c_str(), directory ? folder.c_str() : nullptr,
                                                    text.c_str(), &key.p)
                              : callback->AskKey(code, name.c_str(), directory ? folder.c_str() : nullptr,
                                                 text.c_str(), &key.p);
    // A success without a key counts as giving up, just like an explicit cancellation.
    if (hr == k_cancelled || (SUCCEEDED(hr) && !key.p)) {
      keyState = 2;
      throw CAlgorithmCancelException();
    }
    // keyState is left as it was, so a later request may prompt again after a failed callback.
    if (FAILED(hr)) throw CAlgorithmException(L"encryption_key_required: error occurred in the callback function");
    const std::string password = utils::wstring_to_utf8(key.p);
    // The callback's buffer is wiped before the key is tried, not after, because the calls below
    // can throw.
    key.clear();
    try {
      // A folder without a key must be set up with the new one before it can be opened with it.
      if (newKey) encrypted->initialize(password);
      encrypted->authorize(password);
      keyState = 1;
      return true;
    } catch (const vfs::encryption_key_required_exception& e) {
      // Forgotten before the error shows, so that the next prompt does not offer it again.
      nse::ForgetSecureFolderPassword();
      callback->ShowError(Text(e).c_str());
    } catch (const vfs::exception& e) {
      callback->ShowError(Text(e).c_str());
    }
  }
}

bool CVfsAlgorithmController::encryption_key_required(int operation, const vfs::encryption_key_required_exception& error,
                                                      boost::shared_ptr<vfs::item> item,
                                                      boost::shared_ptr<vfs::item> directory) {
  // The type of the exception picks the prompt: a key that is required asks for the existing one,
  // while a key that is not set asks for a new one and initializes the folder with it.
  return AskKey(false, operation, error, item, directory);
}

bool CVfsAlgorithmController::encryption_key_required(int operation, const vfs::encryption_key_not_set_exception& error,
                                                      boost::shared_ptr<vfs::item> item,
                                                      boost::shared_ptr<vfs::item> directory) {
  return AskKey(true, operation, error, item, directory);
}

// Unlike most reports, this one and notify_end do nothing without a callback and do not look for a
// cancellation, so they do not throw for either reason.
void CVfsAlgorithmController::notify_begin() {
  boost::mutex::scoped_lock guard(lock);
  if (callback) callback->PauseTimer();
}

void CVfsAlgorithmController::notify_end() {
  boost::mutex::scoped_lock guard(lock);
  if (callback) callback->ResumeTimer();
}

void CVfsAlgorithmController::notify(int state) {
  boost::mutex::scoped_lock guard(lock);
  // Cancellation is checked for state 0 alone, and before the state is stored, so a cancelled call
  // leaves the previous state in place.
  if (state == 0) CheckCancelled();
  fileState = state;
}

// The total comes first here, the other way round from set_progress_bytes, and is swapped for the
// callback. The state last given to notify picks the display: 0x10 wins over 0x20, so 0x30 reports
// caching, and a state with neither bit reports nothing.
void CVfsAlgorithmController::progress(std::int64_t total, std::int64_t done) {
  boost::mutex::scoped_lock guard(lock);
  CheckCancelled();
  if (fileState & 0x10) {
    callback->SetCachingProgress(static_cast<ULONGLONG>(done), static_cast<ULONGLONG>(total));
  } else if (fileState & 0x20) {
    callback->SetHashProgress(static_cast<ULONGLONG>(done), static_cast<ULONGLONG>(total));
  }
}

int CVfsAlgorithmController::get_transaction_policy(std::int64_t size, unsigned) {
  const ULONGLONG limit = UploadCacheLimit().GetValue();
  // With a limit of 100, sizes 0 to 100 give 1 and 101 gives 2. The sign is tested before the
  // cast, since -1 would turn into the largest unsigned value and pass under a limit of ~0;
  // negative sizes therefore give 2.
  return size >= 0 && static_cast<ULONGLONG>(size) <= limit ? 1 : 2;
}
