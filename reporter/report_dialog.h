// The reporter's "Support Center" dialog: who is signed in, what goes with the report, the
// user's description, the version check and the sending.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "reporter/resource.h"
#include "utils/ui/controls.h"
#include "utils/ui/list_view_impl.h"
#include "utils/ui/ui_window.h"

struct IShellUtilsSimpleProgressDialog;
class CSessionWrapper;
namespace utils {
class zipfile;
}

enum ReportAttachmentKind { Given = 0, LogArchive = 1, SettingsText = 2, Description = 3 };

struct ReportAttachment {
  ReportAttachmentKind kind;
  std::wstring path;
  // Deleted when the dialog closes: every file the dialog made, and the given files that were
  // handed over to it (a crash's files, the tray's process report); never a file the user named.
  bool remove_on_close = false;
};

// Private messages of the dialog.
constexpr UINT WM_REPORTER_LOCK_CONTROLS = WM_USER + 1;     // wParam 1 disables, 0 enables again
constexpr UINT WM_REPORTER_DEFERRED_INIT = WM_USER + 0x500;
constexpr UINT WM_REPORTER_VERSION_RESULT = WM_USER + 0x501;  // wParam: a newer version exists

class CDialogReporter : public Common::UI::CUIDialog<CDialogReporter> {
 public:
  enum { IDD = IDD_REPORTER };
  using Base = Common::UI::CUIDialog<CDialogReporter>;

  explicit CDialogReporter(bool crash);
  ~CDialogReporter() override;

  void AddAttachment(ReportAttachmentKind kind, const std::wstring& path, bool remove_on_close = false);
  const std::vector<ReportAttachment>& Attachments() const { return m_attachments; }

  BEGIN_MSG_MAP(CDialogReporter)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    NOTIFY_HANDLER(IDC_ATTACHMENTS, NM_DBLCLK, OnAttachmentDoubleClick)
    COMMAND_HANDLER(IDC_SEND_REPORT, 0, OnSendReport)
    COMMAND_HANDLER(IDCANCEL, 0, OnCancel)
    COMMAND_HANDLER(IDC_NEW_VERSION_LINK, 0, OnNewVersionLink)
    COMMAND_HANDLER(IDC_INCLUDE_LOGS, 0, OnIncludeLogs)
    MESSAGE_HANDLER(WM_REPORTER_LOCK_CONTROLS, OnLockControls)
    MESSAGE_HANDLER(WM_REPORTER_DEFERRED_INIT, OnDeferredInit)
    MESSAGE_HANDLER(WM_REPORTER_VERSION_RESULT, OnVersionResult)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnAttachmentDoubleClick(int, LPNMHDR, BOOL&);
  LRESULT OnSendReport(WORD, WORD, HWND, BOOL&);
  LRESULT OnCancel(WORD, WORD, HWND, BOOL&);
  LRESULT OnNewVersionLink(WORD, WORD, HWND, BOOL&);
  LRESULT OnIncludeLogs(WORD, WORD, HWND, BOOL&);
  LRESULT OnLockControls(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDeferredInit(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnVersionResult(UINT, WPARAM, LPARAM, BOOL&);

  // Building and sending (each answers an HRESULT; the made file's path goes out).
  HRESULT WriteSettingsText(std::wstring& path);
  HRESULT ZipLogsAndSettings(std::wstring& path);
  HRESULT WriteReportDescription(std::wstring& path);
  HRESULT ZipAttachments(std::wstring& path);
  HRESULT SendReport();
  // True when the update server offers another version than the running one; other failures of
  // the check show their text and count as no new version.
  bool CheckNewVersion();
  void RefreshAttachmentList();

  // Where the check and the installer run go; the defaults are the service's own addresses.
  static void SetVersionAddress(const std::string& url);
  // What the new-version link runs (the tray's installer run by default); tests put their own.
  using update_routine = std::function<bool(HWND owner)>;
  static void SetUpdateRoutine(update_routine routine);
  // The session wrapper each sign-in check uses: the program gives the tray's (CSessionWrapper);
  // without one no sign-in is asked for.
  using session_factory = std::function<std::unique_ptr<CSessionWrapper>()>;
  static void SetSessionFactory(session_factory factory);
  // Called on the sender's thread at "start" (nothing written yet) and at "zipped" (the archive
  // made, nothing sent), with its progress dialog: the points where a user's cancel can land.
  using send_observer = std::function<void(const char* point, IShellUtilsSimpleProgressDialog* progress)>;
  static void SetSendObserver(send_observer observer);
  // Version checks whose thread is still running (the dialog never waits for one).
  static int RunningVersionChecks();

  // The settings text as the report holds it (without the byte order mark).
  static std::wstring BuildSettingsText();

 private:
  struct version_check;
  struct send_inputs {
    std::wstring description;
    std::wstring user_name;
    bool include_logs = false;
  };

  void LoadProfile();
  void LoadProfileThread();
  void StartVersionCheck();
  void InsertAttachmentItem(int index, const std::wstring& path);
  // Joins the thread, pumping this thread's messages between timed joins of 1 ms.
  void WaitPumping(std::thread& thread, const std::atomic<bool>& done);
  void SendReportThread(IShellUtilsSimpleProgressDialog* progress, const send_inputs& inputs);
  HRESULT WriteReportDescription(const send_inputs& inputs, std::wstring& path);
  HRESULT ZipAttachments(bool include_logs, std::wstring& path);
  HRESULT AddFilesByMask(utils::zipfile& archive, const std::wstring& mask);
  void ShowError(const std::string& utf8_text);
  // The controls the sender reads, taken on the dialog's thread before it starts.
  send_inputs ReadSendInputs();
  std::wstring ControlText(int id);
  bool SessionExists();
  // IsLoggedIn answered "no session"; a failed question counts as a session (no sign-in is tried).
  bool NeedsSignIn(CSessionWrapper* session);

  bool m_crash;
  std::vector<ReportAttachment> m_attachments;
  HICON m_hIconSmall = nullptr;
  HICON m_hIconLarge = nullptr;
  HIMAGELIST m_hImages = nullptr;
  CListViewImpl m_list;
  Common::UI::CUrlStatic m_link;
  std::wstring m_settingsDirectory;
  std::mutex m_profileLock;
  std::shared_ptr<version_check> m_versionCheck;
  std::vector<HWND> m_lockedControls;
  bool m_deferredInitDone = false;
};
