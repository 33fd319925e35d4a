// The download controller: every operation serialised and checked for the user's cancel first.
#include "tray/minifilter/algorithm_controller.h"

#include <boost/pointer_cast.hpp>

#include "client/vfs/model.h"
#include "platform/com/allocators.h"
#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "platform/core/text.h"
#include "platform/kernel/string_resources.h"
#include "shellutils/progress_dialog.h"
#include "shellutils/shellutils.h"
#include "signin/dialogs/secure_folder_password.h"
#include "tray/minifilter/minifilter_paths.h"
#include "utils/settings/settings_groups.h"

namespace {

using qm_minifilter::last_element;

// The question's string takes two texts by position: the item's name first, then the error's text.
// MinifilterRetryQuestion passes them in that order, so a reworded string has to keep it.
constexpr UINT IDS_MINIFILTER_OPERATION_ERROR = 4101;
constexpr int k_progress_kind = 1;

const win::string_table& strings() {
  static const win::string_table table{
      {IDS_MINIFILTER_OPERATION_ERROR, L"Error occurred during the operation with item '%s':\n%s"},
  };
  return table;
}

// With a buffer size of 0, LoadStringW copies nothing and stores a pointer to the resource text
// itself. That text need not end in a null, so the copy is made by the returned length. A string
// that is not found gives an empty result.
std::wstring load_string(UINT id) {
  const wchar_t* text = nullptr;
  const int length = ::LoadStringW(strings().module(), id, reinterpret_cast<LPWSTR>(&text), 0);
  return length > 0 && text ? std::wstring(text, static_cast<std::size_t>(length)) : std::wstring();
}

// Each "%s" in turn takes the next text; the texts themselves are not read as formats.
std::wstring format_texts(std::wstring format, std::initializer_list<std::wstring_view> texts) {
  // The search resumes behind the text just inserted, so a "%s" inside a file name is left alone.
  // With the format "%s:%s" and the texts "a%s" and "b", the first replacement gives "a%s:%s" and
  // moves the position to 3, and the second then gives "a%s:b".
  std::size_t at = 0;
  for (std::wstring_view text : texts) {
    at = format.find(L"%s", at);
    // Texts beyond the last placeholder are dropped; placeholders beyond the last text stay as
    // they are.
    if (at == std::wstring::npos) break;
    format.replace(at, 2, text);
    at += text.size();
  }
  return format;
}

// Rethrowing is how the type behind an exception_ptr is recovered. A null pointer, or an exception
// not derived from std::exception, gives an empty text, and the question is then shown without a
// reason.
std::wstring error_text(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return win::utf8_to_wide(e.what());
  } catch (...) {
  }
  return {};
}

}  // namespace

std::wstring MinifilterRetryQuestion(const std::wstring& itemName, const std::wstring& errorText) {
  return format_texts(load_string(IDS_MINIFILTER_OPERATION_ERROR), {itemName, errorText});
}

// m_dialog is set only once the dialog has been both created and started, so the other methods can
// take a non-null pointer to mean a started dialog and a null one to mean a download without
// display.
CQMMinifilterAlgorithmController::CQMMinifilterAlgorithmController(std::wstring sourceFolder, std::wstring targetFolder)
    : m_owner(GetDesktopWindow()), m_sourceFolder(std::move(sourceFolder)), m_targetFolder(std::move(targetFolder)) {
  ATL::CComPtr<IShellUtilsProgressDialog> dialog;
  if (SUCCEEDED(ShellUtils::CreateProgressDialog(win::iid_of<IShellUtilsProgressDialog>(),
                                                 reinterpret_cast<void**>(&dialog))) &&
      SUCCEEDED(dialog->Start(m_owner, FALSE, k_progress_kind)))
    m_dialog = dialog;
}

CQMMinifilterAlgorithmController::~CQMMinifilterAlgorithmController() {
  if (m_dialog) {
    m_dialog->Stop();
    m_dialog.Release();
  }
}

// Takes no lock of its own: the methods here call it with m_lock held, before their own work, and
// an exception thrown from it releases their guard on the way out. Without a dialog there is
// nothing to cancel with, so it returns at once.
void CQMMinifilterAlgorithmController::CheckCancel() {
  if (!m_dialog) return;
  BOOL cancelled = FALSE;
  if (FAILED(m_dialog->QueryCancel(&cancelled))) throw CAlgorithmException();
  if (cancelled) throw CAlgorithmCancelException();
}

HWND CQMMinifilterAlgorithmController::DialogWindow() {
  std::lock_guard guard(m_lock);
  HWND window = nullptr;
  if (!m_dialog || FAILED(m_dialog->GetWindow(&window))) return nullptr;
  return window;
}

// Unlike DialogWindow, this falls back to the desktop, so a question has an owner even when no
// dialog runs. It relies on the caller holding m_lock.
HWND CQMMinifilterAlgorithmController::QuestionOwner() {
  HWND window = nullptr;
  if (m_dialog && SUCCEEDED(m_dialog->GetWindow(&window)) && window) return window;
  return GetDesktopWindow();
}

// Retry returns true, Ignore returns false, and Abort leaves as the same exception as the dialog's
// Cancel. The lock is held while the box is open, so reports from other threads wait for the
// answer. Cancel is checked first, so that a user who has already cancelled is not asked.
bool CQMMinifilterAlgorithmController::ask_retry(int, std::exception_ptr error, boost::shared_ptr<vfs::item> source,
                                                 boost::shared_ptr<vfs::item>) {
  std::lock_guard guard(m_lock);
  CheckCancel();
  const std::wstring name = source ? source->get_name().get() : std::wstring();
  const std::wstring text = MinifilterRetryQuestion(name, error_text(error));
  const std::wstring caption = GetNamespaceDisplayName();
  const int answer =
      ShowShellMessageBox(QuestionOwner(), text.c_str(), caption.c_str(), MB_ABORTRETRYIGNORE | MB_ICONQUESTION);
  if (answer == IDRETRY) return true;
  if (answer == IDABORT) throw CAlgorithmCancelException();
  // Reached for Ignore and for any answer other than Retry or Abort, so an unexpected result does
  // not cause another try.
  return false;
}

bool CQMMinifilterAlgorithmController::ask_retry(int operation, std::exception_ptr error,
                                                 boost::shared_ptr<vfs::item> item) {
  return ask_retry(operation, std::move(error), std::move(item), boost::shared_ptr<vfs::item>());
}

// Answers yes without showing anything; only a cancel or a dialog that does not respond prevents
// it.
bool CQMMinifilterAlgorithmController::ask_yesno(int, boost::shared_ptr<vfs::item>, boost::shared_ptr<vfs::item>) {
  std::lock_guard guard(m_lock);
  CheckCancel();
  return true;
}

bool CQMMinifilterAlgorithmController::ask_yesno(int question, boost::shared_ptr<vfs::item> item) {
  return ask_yesno(question, std::move(item), boost::shared_ptr<vfs::item>());
}

// The reported outcome, items and paths are not used: the report serves as one more point at which
// a cancel can stop the operation.
void CQMMinifilterAlgorithmController::notify(bool, int, boost::shared_ptr<vfs::item>, boost::shared_ptr<vfs::item>,
                                              const win::path&, const win::path&) {
  std::lock_guard guard(m_lock);
  CheckCancel();
}

void CQMMinifilterAlgorithmController::notify(bool, int, boost::shared_ptr<vfs::item>, const win::path&) {
  std::lock_guard guard(m_lock);
  CheckCancel();
}

void CQMMinifilterAlgorithmController::interruption_point() {
  std::lock_guard guard(m_lock);
  CheckCancel();
}

// The path is relative to the source folder, so the two are joined first; the dialog then gets the
// last element as the name and the rest as its folder. Callers hold m_lock.
void CQMMinifilterAlgorithmController::ShowCurrentItem(const win::path& relativePath) {
  if (!m_dialog) return;
  const win::path current(qm_minifilter::join_parts(m_sourceFolder, relativePath.wstring()));
  const std::wstring name = last_element(current);
  m_dialog->SetCurrentItem(name.c_str(), current.parent_path().wstring().c_str());
}

void CQMMinifilterAlgorithmController::set_items(boost::shared_ptr<vfs::item>, boost::shared_ptr<vfs::item>,
                                                 const win::path& sourcePath, const win::path& targetPath) {
  std::lock_guard guard(m_lock);
  CheckCancel();
  ShowCurrentItem(sourcePath);
  if (m_dialog) {
    // The target path is relative too, here to the target folder given to the constructor.
    const std::wstring destination = qm_minifilter::join_parts(m_targetFolder, targetPath.wstring());
    m_dialog->SetDestination(destination.c_str(), nullptr);
  }
}

void CQMMinifilterAlgorithmController::set_item(boost::shared_ptr<vfs::item>, const win::path& path) {
  std::lock_guard guard(m_lock);
  CheckCancel();
  ShowCurrentItem(path);
}

// A pending cancel throws before the dialog is updated, so no further progress is shown after it.
void CQMMinifilterAlgorithmController::set_progress_bytes(std::uint64_t done, std::uint64_t total, bool) {
  std::lock_guard guard(m_lock);
  CheckCancel();
  if (m_dialog) m_dialog->SetSizeProgress(done, total);
}

void CQMMinifilterAlgorithmController::set_progress_count(std::uint64_t done, std::uint64_t total) {
  std::lock_guard guard(m_lock);
  CheckCancel();
  if (m_dialog) m_dialog->SetItemsProgress(done, total);
}

bool CQMMinifilterAlgorithmController::paused() {
  std::lock_guard guard(m_lock);
  CheckCancel();
  BOOL paused = FALSE;
  // A dialog that cannot tell whether it is paused counts as running, so the failure does not hold
  // the download up.
  return m_dialog && SUCCEEDED(m_dialog->IsPaused(&paused)) && paused;
}

// m_keyState keeps the outcome for the controller's lifetime: -1 is undecided, 1 accepted, 2
// refused. The lock stays held during the prompt, so a second thread needing the password waits
// and then finds the outcome instead of opening another prompt.
bool CQMMinifilterAlgorithmController::encryption_key_required(int, const vfs::encryption_key_required_exception&,
                                                               boost::shared_ptr<vfs::item>,
                                                               boost::shared_ptr<vfs::item> target) {
  std::lock_guard guard(m_lock);
  CheckCancel();
  if (m_keyState == 1) return true;
  if (m_keyState == 2) throw CAlgorithmCancelException();
  const HWND owner = QuestionOwner();
  auto* folder = dynamic_cast<vfs::encrypted_directory*>(target.get());
  for (int attempt = 0;; ++attempt) {
    CSecureFolderPassword prompt;
    LPWSTR password = nullptr;
    // The first attempt takes a password remembered on this computer; later ones always ask.
    const HRESULT hr = prompt.QueryPassword(owner, &password, FALSE, attempt > 0 ? TRUE : FALSE);
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
      CoTaskMemFree(password);
      // Recorded before the throw, so that later requests cancel without prompting again.
      m_keyState = 2;
      throw CAlgorithmCancelException();
    }
    if (FAILED(hr)) {
      // A prompt that cannot be shown would be asked forever.
      CoTaskMemFree(password);
      throw CAlgorithmException();
    }
    if (folder) {
      try {
        // A normal return from authorize means that the password was accepted; rejection arrives
        // as an exception. A null password is passed as an empty one.
        folder->authorize(win::wide_to_utf8(password ? password : L""));
        CoTaskMemFree(password);
        m_keyState = 1;
        return true;
      } catch (const vfs::encryption_key_required_exception&) {
        // A wrong password: the remembered one goes, so that the next attempt asks.
        ModuleSettings().Key.DeleteValue();
      } catch (const vfs::exception& e) {
        const std::wstring text = win::utf8_to_wide(e.what());
        const std::wstring caption = GetNamespaceDisplayName();
        ShowShellMessageBox(owner, text.c_str(), caption.c_str(), MB_ICONERROR);
      }
    }
    // Reached after an attempt that did not succeed: the buffer is freed here because the next
    // round starts with a new pointer. CoTaskMemFree accepts null.
    CoTaskMemFree(password);
  }
}

// When no key has been set there is no password to ask for, so the answer is no, without a prompt
// or a cancel check.
bool CQMMinifilterAlgorithmController::encryption_key_required(int, const vfs::encryption_key_not_set_exception&,
                                                               boost::shared_ptr<vfs::item>,
                                                               boost::shared_ptr<vfs::item>) {
  return false;
}

// Each waits for the operation in progress and holds nothing after it: a lock left held between
// the two would stop the library's other threads, which may report meanwhile.
void CQMMinifilterAlgorithmController::notify_begin() { std::lock_guard guard(m_lock); }

void CQMMinifilterAlgorithmController::notify_end() { std::lock_guard guard(m_lock); }
