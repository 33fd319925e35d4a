// What a report is made of: the settings text and the log archive gathered when the dialog opens,
// the description and the attachments archive made at sending, and the sending itself.
#include <boost/format.hpp>
#include <boost/shared_ptr.hpp>

#include <chrono>
#include <future>

#include "client/vfs/entry_points.h"
#include "client/vfs/model.h"
#include "platform/com/namespace_name.h"
#include "platform/core/text.h"
#include "platform/com/shell_message_box.h"
#include "platform/files/find.h"
#include "platform/windows.h"
#include "reporter/report_dialog.h"
#include "shellutils/progress_dialog.h"
#include "shellutils/shellutils.h"
#include "utils/filesystem/copy_remove.h"
#include "utils/filesystem/file.h"
#include "utils/filesystem/unique_temp_file.h"
#include "utils/product_text/product_text_macros.h"
#include "utils/settings/settings_groups.h"
#include "utils/text_conversion.h"
#include "utils/zipfile.h"

namespace {

// Guards g_send_observer, which SetSendObserver replaces while a sending thread may be reading it.
std::mutex g_observer_lock;
CDialogReporter::send_observer g_send_observer;

// Copies the observer under the lock and calls it after the lock is gone. An observer that calls
// SetSendObserver would otherwise deadlock, since the mutex is not recursive.
void Observe(const char* point, IShellUtilsSimpleProgressDialog* progress) {
  CDialogReporter::send_observer observer;
  {
    std::lock_guard guard(g_observer_lock);
    observer = g_send_observer;
  }
  if (observer) observer(point, progress);
}

// A file this dialog made and no longer needs; a failure leaves it.
void RemoveQuietly(const std::wstring& file) {
  try {
    utils::filesystem::remove(win::path(file), false);
  } catch (const std::exception&) {
  }
}

const wchar_t* enabled(bool on) { return on ? L"Enabled" : L"Disabled"; }

// The tray's executable stands beside the reporter; its compatibility layer is what the user set.
bool TrayRunsAsAdministrator() {
  wchar_t module[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameW(nullptr, module, MAX_PATH);
  // A length of MAX_PATH means the path was cut, and a cut path would name the wrong tray, so the
  // answer is simply "no".
  if (length == 0 || length >= MAX_PATH) return false;
  std::wstring tray(module, length);
  const auto slash = tray.find_last_of(L"\\/");
  // The layer values are named by the full path of the program they apply to, so the file name is
  // swapped and the folder kept: C:\Q\Reporter.exe becomes C:\Q\Quillmere_Tray.exe.
  tray = (slash == std::wstring::npos ? std::wstring() : tray.substr(0, slash + 1)) + L"Quillmere_Tray.exe";
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers", 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  DWORD type = 0, size = 0;
  bool set = false;
  if (::RegQueryValueExW(key, tray.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ) {
    // The extra zeroed character ends the text even if the stored data has no terminator. The
    // search below goes through c_str(), so it stops at the first zero and finds RUNASADMIN
    // anywhere among the other layer names.
    std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
    DWORD bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    if (::RegQueryValueExW(key, tray.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes) ==
            ERROR_SUCCESS &&
        type == REG_SZ)
      set = std::wstring(data.c_str()).find(L"RUNASADMIN") != std::wstring::npos;
  }
  ::RegCloseKey(key);
  return set;
}

// Writes the text as UTF-16LE after the byte order mark FF FE.
void WriteUtf16File(const std::wstring& path, const std::wstring& text) {
  utils::filesystem::file out;
  out.open(win::path(path), utils::filesystem::file_write | utils::filesystem::file_truncate);
  const unsigned char bom[2] = {0xFF, 0xFE};
  out.write(bom, 2);
  const std::vector<BYTE> bytes = win::wide_to_utf16le(text, false);
  // An empty text leaves a file of just the two mark bytes; the text "A" gives FF FE 41 00.
  if (!bytes.empty()) out.write(bytes.data(), static_cast<long>(bytes.size()));
  out.close();
}

}  // namespace

// Builds the plain text support reads, one "name: value" line per setting, with CR LF before each
// line rather than after it. Numeric switches count as on for any non-zero value. Proxy
// credentials are not written, only whether authentication is on.
std::wstring CDialogReporter::BuildSettingsText() {
  // Fresh groups: every value is read now, none comes from another reader's cache.
  CModuleSettings settings;
  std::wstring text = L"General settings: ";
  text += L"\r\nLogin method: ";
  text += settings.Login.LoginMethod.GetValue() != 0 ? L"ADFS" : L"Base";
  text += L"\r\nAutologin: ";
  text += enabled(settings.Login.AutoLogin.GetValue() != 0);
  text += L"\r\nSave password: ";
  text += enabled(settings.Login.SavePass.GetValue() != 0);
  // Only whether the trusted computer's key exists, never the key.
  text += L"\r\nTrust this computer: ";
  text += enabled(!settings.Key.GetValue().IsEmpty());
  text += L"\r\nTray notifications: ";
  text += enabled(settings.Sync.Notifications.GetValue() != 0);
  text += L"\r\nAutomatic launch: ";
  // This setting is a text, not a number: any non-empty value counts as on.
  text += enabled(!settings.Login.TrayAutoStart.GetValue().IsEmpty());
  text += L"\r\nRun as administrator: ";
  text += enabled(TrayRunsAsAdministrator());
  text += L"\r\nHide root folder: ";
  text += enabled(settings.Explorer.HideRoot.GetValue() != 0);
  text += L"\r\nTemp folder path: ";
  text += settings.Client.TempPath.GetValue().GetString();
  text += L"\r\n\r\nStream settings: ";
  text += L"\r\nAudio file types: ";
  text += settings.Explorer.StreamTypesAudio.GetValue().GetString();
  text += L"\r\nAudio stream player: ";
  text += settings.Explorer.AssocAppAudio.GetValue().GetString();
  text += L"\r\nVideo file types: ";
  text += settings.Explorer.StreamTypesVideo.GetValue().GetString();
  text += L"\r\nVideo stream player: ";
  text += settings.Explorer.AssocAppVideo.GetValue().GetString();
  text += L"\r\n'Stream' is default action: ";
  text += enabled(settings.Explorer.StreamDefault.GetValue() != 0);
  text += L"\r\n\r\nLogging settings: ";
  const bool http_log = settings.Client.HttpClientLog.GetValue() != 0;
  text += L"\r\nLogging http requests: ";
  text += enabled(http_log);
  // The path is listed only while the log is on.
  if (http_log) {
    text += L"\r\nHttp log path: ";
    text += settings.Client.HttpClientLogPath.GetValue().GetString();
  }
  text += L"\r\n\r\nProxy server settings: ";
  const DWORD mode = settings.Proxy.Mode.GetValue();
  text += L"\r\nProxy mode: ";
  // Only 1 and 2 have names of their own; 0 and any other number read as "No Proxy".
  text += mode == 1 ? L"Autodetect" : mode == 2 ? L"Manual" : L"No Proxy";
  // Server, port and type are written for the manual mode alone. With mode 2 and type 2 the text
  // has "Manual" and then "SOCKS5"; with mode 1 it stops at "Autodetect".
  if (mode == 2) {
    const DWORD type = settings.Proxy.Type.GetValue();
    text += L"\r\nProxy type: ";
    text += type == 1 ? L"SOCKS4" : type == 2 ? L"SOCKS5" : L"HTTP";
    text += L"\r\nProxy server: ";
    text += settings.Proxy.Server.GetValue().GetString();
    text += L"\r\nPort: ";
    text += std::to_wstring(static_cast<unsigned>(settings.Proxy.Port.GetValue()));
    text += L"\r\nProxy authentification: ";
    text += enabled(settings.Proxy.Auth.GetValue() != 0);
  }
  text += L"\r\n";
  // From here on a line appears only when its setting is non-zero or non-empty, so a missing line
  // means the setting was not changed from zero or empty.
  if (settings.Client.DisableVerifyHost.GetValue() != 0) text += L"\r\nVerify host: Disabled";
  if (settings.Client.UploadMethod.GetValue() != 0) text += L"\r\nUpload method: Upload_file_chunk2";
  const std::wstring api_address = settings.Client.ApiAddress.GetValue().GetString();
  if (!api_address.empty()) text += L"\r\nAPI address: " + api_address;
  const std::wstring partner = settings.Client.ApiPartnerId.GetValue().GetString();
  if (!partner.empty()) text += L"\r\nAPI partner id: " + partner;
  return text;
}

// Takes UTF-8, which is what the callers assume of an exception's text. The sending thread calls
// it too: the box is owned by the dialog's window, whose thread keeps answering messages in
// WaitPumping meanwhile.
void CDialogReporter::ShowError(const std::string& utf8_text) {
  const std::wstring caption = GetNamespaceDisplayName();
  ShowShellMessageBox(m_hWnd, utils::utf8_to_wstring(utf8_text).c_str(), caption.c_str(), MB_ICONERROR);
}

// Makes the temporary file, fills it, and only then lists it as an attachment and sets the path.
// If writing throws, the file is removed, the user sees the error and the path stays as it was; a
// failure to make the file is returned without a message. WriteReportDescription follows the same
// pattern.
HRESULT CDialogReporter::WriteSettingsText(std::wstring& path) {
  std::wstring made;
  const HRESULT hr = CreateUniqueTempFile(m_hWnd, L"Quillmere_settings.txt", made);
  if (FAILED(hr)) return hr;
  try {
    WriteUtf16File(made, BuildSettingsText());
  } catch (const std::exception& e) {
    RemoveQuietly(made);
    ShowError(e.what());
    return E_FAIL;
  }
  // The true hands the file to the dialog: OnDestroy deletes it.
  AddAttachment(SettingsText, made, true);
  path = made;
  return S_OK;
}

// An exception from the client counts as not signed in, so callers need no handler of their own.
bool CDialogReporter::SessionExists() {
  try {
    return vfs::quillmere()->logged_in();
  } catch (const std::exception&) {
    return false;
  }
}

// Adds each file that matches the mask. The search returns bare names, which are joined to
// m_settingsDirectory, so the mask must point into that same folder. The caller must hold
// m_profileLock, which guards that member.
HRESULT CDialogReporter::AddFilesByMask(utils::zipfile& archive, const std::wstring& mask) {
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW(mask.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // No match is a normal result, since there may be no logs yet; other errors, such as a missing
    // folder, are passed on.
    return error == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(error);
  }
  HRESULT result = S_OK;
  // add_file may throw; the handler closes the search handle before the exception goes on to
  // ZipLogsAndSettings.
  try {
    do {
      archive.add_file(win::path(m_settingsDirectory) / found.cFileName);
    } while (::FindNextFileW(search, &found));
  } catch (...) {
    ::FindClose(search);
    throw;
  }
  // Read before FindClose, which could replace the last error. ERROR_NO_MORE_FILES is the normal
  // end of the search; anything else means the list was cut short.
  const DWORD error = ::GetLastError();
  if (error != ERROR_NO_MORE_FILES) result = HRESULT_FROM_WIN32(error);
  ::FindClose(search);
  return result;
}

// Packs the sync database and the task logs into one temporary archive and lists it as the
// LogArchive attachment. It needs a signed-in session and the folder that LoadProfileThread
// stored, so LoadProfile has to run first.
HRESULT CDialogReporter::ZipLogsAndSettings(std::wstring& path) {
  // Held to the end because m_settingsDirectory is read here and in AddFilesByMask.
  std::lock_guard guard(m_profileLock);
  if (!SessionExists()) return E_FAIL;
  const win::path database = win::path(m_settingsDirectory) / L"settings" / L"sync_db.db3";
  std::wstring made;
  HRESULT hr = CreateUniqueTempFile(m_hWnd, L"Quillmere_sync_logs_and_settings.zip", made);
  if (FAILED(hr)) return hr;
  try {
    // The archive is written when its object goes, so a failed search removes the file only after
    // the object is gone: removed while it still lived, it would be written again.
    const auto archive = utils::create_zipfile(win::path(made));
    archive->add_file(database);
    // For the folder C:\S the mask is C:\S\task_log_*.log. The second mask is tried only if the
    // first search succeeded, and the archive is closed only after both.
    hr = AddFilesByMask(*archive, (boost::wformat(L"%s\\task_log_*.log") % m_settingsDirectory).str());
    if (SUCCEEDED(hr)) hr = AddFilesByMask(*archive, (boost::wformat(L"%s\\task_log_*.db3") % m_settingsDirectory).str());
    if (SUCCEEDED(hr)) archive->close();
  } catch (const std::exception& e) {
    RemoveQuietly(made);
    ShowError(e.what());
    return E_FAIL;
  }
  if (FAILED(hr)) {
    RemoveQuietly(made);
    return hr;
  }
  AddAttachment(LogArchive, made, true);
  path = made;
  return S_OK;
}

// Writes the report's type, the user name and the description as one text file and lists it as an
// attachment. ZipAttachments packs whatever is listed, so this must run before it or the archive
// lacks the description. The free text comes last, as it may run over many lines.
HRESULT CDialogReporter::WriteReportDescription(const send_inputs& inputs, std::wstring& path) {
  std::wstring made;
  const HRESULT hr = CreateUniqueTempFile(m_hWnd, L"Quillmere_report_description.txt", made);
  if (FAILED(hr)) return hr;
  try {
    const std::wstring text = L"Report type: " + std::wstring(m_crash ? L"APPCRASH" : L"USERSREPORT") +
                              L"\r\nUser name: " + inputs.user_name + L"\r\nDescription:\r\n" + inputs.description;
    WriteUtf16File(made, text);
  } catch (const std::exception& e) {
    RemoveQuietly(made);
    ShowError(e.what());
    return E_FAIL;
  }
  AddAttachment(Description, made, true);
  path = made;
  return S_OK;
}

// Packs the listed attachments into a new archive. The archive itself is not listed, so OnDestroy
// does not delete it: the caller has to remove it or leave it on purpose.
HRESULT CDialogReporter::ZipAttachments(bool include_logs, std::wstring& path) {
  std::wstring made;
  const HRESULT hr = CreateUniqueTempFile(m_hWnd, L"Quillmere_report_attachments.zip", made);
  if (FAILED(hr)) return hr;
  try {
    const auto archive = utils::create_zipfile(win::path(made));
    // Only the log archive can be left out, and only from a user's report with the box unticked; a
    // crash report takes it regardless. RefreshAttachmentList applies the same rule to what it
    // shows, so change both together.
    for (const ReportAttachment& attachment : m_attachments)
      if (attachment.kind != LogArchive || m_crash || include_logs) archive->add_file(win::path(attachment.path));
    archive->close();
  } catch (const std::exception& e) {
    // The archive never went anywhere: it is not left behind.
    RemoveQuietly(made);
    ShowError(e.what());
    return E_FAIL;
  }
  path = made;
  return S_OK;
}

// Takes a snapshot of the controls. SendReport calls it on the dialog's thread before the worker
// starts, so the worker never reads a control for its input.
CDialogReporter::send_inputs CDialogReporter::ReadSendInputs() {
  send_inputs inputs;
  inputs.description = ControlText(IDC_DESCRIPTION);
  inputs.user_name = ControlText(IDC_USER_NAME);
  inputs.include_logs = IsDlgButtonChecked(IDC_INCLUDE_LOGS) == BST_CHECKED;
  return inputs;
}

// These two overloads read the controls at the moment of the call instead of using a snapshot.
HRESULT CDialogReporter::WriteReportDescription(std::wstring& path) { return WriteReportDescription(ReadSendInputs(), path); }
HRESULT CDialogReporter::ZipAttachments(std::wstring& path) { return ZipAttachments(ReadSendInputs().include_logs, path); }

// The worker's part of SendReport: description, archive, then the request. Each failure ends it
// early, after the step that failed has shown its own message where it has one. Cancelling is
// looked at only before the files are made and again before the request.
void CDialogReporter::SendReportThread(IShellUtilsSimpleProgressDialog* progress, const send_inputs& inputs) {
  // A null progress dialog or a failed query counts as not cancelled.
  const auto cancelled = [progress] {
    BOOL answer = FALSE;
    return progress && SUCCEEDED(progress->HasUserCancelled(&answer)) && answer;
  };
  Observe("start", progress);
  if (cancelled()) return;
  std::wstring description, archive;
  if (FAILED(WriteReportDescription(inputs, description))) return;
  if (FAILED(ZipAttachments(inputs.include_logs, archive))) return;
  // The text is already inside the archive. Its entry stays in m_attachments, so OnDestroy tries
  // to delete it once more, and that failure is swallowed.
  RemoveQuietly(description);
  Observe("zipped", progress);
  // The last chance to cancel: once the request has begun it runs to its end.
  if (cancelled()) {
    RemoveQuietly(archive);
    return;
  }
  try {
    vfs::quillmere()->send_message_to_support(m_crash ? "1" : "0", utils::wstring_to_utf8(inputs.description),
                                              utils::wstring_to_utf8(archive));
  } catch (const std::exception& e) {
    // The archive stays in the temporary folder, where the user can find it.
    ShowError(e.what());
    return;
  }
  RemoveQuietly(archive);
}

void CDialogReporter::SetSendObserver(send_observer observer) {
  std::lock_guard guard(g_observer_lock);
  g_send_observer = std::move(observer);
}

// Runs SendReportThread on a worker while the dialog stays responsive, and returns when the worker
// has ended. S_OK says only that the worker ran; its errors have been shown by then and are not
// returned.
HRESULT CDialogReporter::SendReport() {
  IShellUtilsSimpleProgressDialog* progress = nullptr;
  HRESULT hr = ShellUtils::CreateProgressDialog(win::iid_of<IShellUtilsSimpleProgressDialog>(), reinterpret_cast<void**>(&progress));
  if (FAILED(hr)) return hr;
  progress->Start(m_hWnd, TRUE);
  progress->SetTitle(L"Sending report...");
  progress->SetLine(1, L"Sending report. Please wait.", FALSE);
  const send_inputs inputs = ReadSendInputs();
  // A local the worker refers to. This holds because WaitPumping joins the thread before
  // returning.
  std::atomic<bool> done{false};
  std::thread worker([this, progress, inputs, &done] {
    // COM is set up per thread, so the worker needs its own call. Only a successful one may be
    // balanced by CoUninitialize.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    SendReportThread(progress, inputs);
    if (SUCCEEDED(com)) ::CoUninitialize();
    // Set last, as it tells WaitPumping to stop pumping; a message sent to the dialog after this
    // would find nobody answering.
    done = true;
  });
  WaitPumping(worker, done);
  // The worker uses this raw pointer without a reference of its own, so it is stopped and released
  // only after the join.
  progress->Stop();
  progress->Release();
  return S_OK;
}
