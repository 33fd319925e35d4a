// qm_fake_tray: a stand-in for the tray program in tests. It serves "Quillmere_Tray.Application"
// as a local server, answers from a script and appends every call it receives to a record file.
//
//   qm_fake_tray --script FILE --record FILE    (started by a test: commands on standard input)
//   qm_fake_tray -Embedding                      (started by COM: QUILLMERE_FAKE_TRAY_SCRIPT and
//                                                 QUILLMERE_FAKE_TRAY_RECORD name the files)
//
// Script lines (later lines of a kind replace earlier ones; "#" starts a comment):
//   state N N ...            ISession::GetState answers, in turn; the last one repeats
//   result METHOD HRESULT    what Interface::Method answers (hex or decimal), e.g. "result ISession::Login 0x80004004"
//   sync N                   ISynchronizer::IsSyncInProgress's answer
//   task TYPE RESULT         a task of GetSyncTasksByPath's array (type and last result)
//   detail KIND TEXT         ISyncTask::GetDetails' text of that kind for the last task given
//   dialog_result N          IInterprocessDialog::GetDialogResult's answer
//   dialog_window            ShowDialog opens a real window as the dialog (GetDialogHWND names it)
// Commands on standard input: "signal" closes the dialog's window and signals the event of the last
// dialog shown, "quit" ends.
// Record lines: "Interface::Method args -> 0xHRESULT"; ShowDialog also writes "event NAME" and,
// with a window, "dialog window 0xHANDLE"; the window writes "dialog front WPARAM" for each
// bring-to-front message (WM_USER + 100) and "dialog closed" at its end.
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Quillmere_Tray.h"
#include "platform/atl/atlcom.h"
#include "platform/atl/atlsvc.h"
#include "platform/core/text.h"
#include "platform/kernel/events.h"
#include "platform/kernel/handle_duplication.h"
#include "platform/kernel/process.h"
#include "platform/ui/core/window.h"
#include "platform/ui/messages.h"
#include "platform/ui/queue/queue.h"

namespace {

// Runs a local COM server whose objects answer from a script and log the calls to a record file.
// main loads the script, registers the class factory and pumps messages until WM_QUIT. The
// application object hands out session, user interface and synchronizer objects, and the
// synchronizer leads on to tasks and dialogs. They share one global script, and answer() picks the
// scripted HRESULT and writes the record line. With --script a second thread reads commands and
// reaches the current dialog's event and window under g_lock.
struct script {
  // Holds one value from the start, so GetState answers 1 when the script has no state line.
  std::vector<LONG> states{1};
  // The key is the exact "Interface::Method" text that the methods pass to answer().
  std::map<std::string, HRESULT> results;
  LONG sync = 0;
  // tasks and details grow together in load_script, so one index fits both.
  std::vector<std::pair<LONG, LONG>> tasks;
  std::vector<std::map<int, std::string>> details;  // per task: GetDetails' texts by kind
  std::set<std::string> task_paths;  // when any: the only paths IsSyncTaskExist reports
  int dialog_result = 1;
  bool dialog_window = false;
};

script g_script;
// Guards the record file, the state index and the dialog's event and window. It is not recursive
// and record() takes it, so a caller must let go of it before recording.
std::mutex g_lock;
// Counts GetState calls for the whole process; a new session object continues the sequence.
std::size_t g_state_index = 0;
std::string g_record_path;
// Owned here: ShowDialog closes the previous handle when it stores a new one.
HANDLE g_dialog_event = nullptr;
HWND g_dialog_window = nullptr;
std::atomic<int> g_dialogs{0};

void load_script(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // A "#" cuts the line wherever it stands, so detail texts and paths cannot contain one.
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string kind;
    if (!(words >> kind)) continue;
    if (kind == "state") {
      // A later state line replaces the whole list: "state 2 0 1" makes GetState answer 2, 0, 1, 1
      // and so on.
      g_script.states.clear();
      std::string n;
      while (words >> n) g_script.states.push_back(std::stol(n, nullptr, 0));
      // A bare "state" falls back to 1. GetState subtracts 1 from the list's size, so the list
      // must never be empty.
      if (g_script.states.empty()) g_script.states.push_back(1);
    } else if (kind == "result") {
      std::string method, code;
      words >> method >> code;
      // Read as unsigned and then cast, so 0x80004004 becomes a negative HRESULT that FAILED()
      // recognises.
      g_script.results[method] = static_cast<HRESULT>(std::stoul(code, nullptr, 0));
    } else if (kind == "sync") {
      words >> g_script.sync;
    } else if (kind == "task") {
      LONG type = 0, result = 0;
      words >> type >> result;
      g_script.tasks.emplace_back(type, result);
      // An empty map for each task keeps the indexes aligned, even for a task without detail
      // lines.
      g_script.details.emplace_back();
    } else if (kind == "detail") {
      int which = 0;
      std::string text;
      words >> which;
      // Skips the blanks after the number and takes the rest of the line, so the text may contain
      // spaces.
      std::getline(words >> std::ws, text);
      // The text goes to the most recent task line; a detail line before the first task is
      // dropped.
      if (!g_script.details.empty()) g_script.details.back()[which] = text;
    } else if (kind == "task_path") {
      std::string path;
      std::getline(words >> std::ws, path);
      g_script.task_paths.insert(path);
    } else if (kind == "dialog_result") {
      words >> g_script.dialog_result;
    } else if (kind == "dialog_window") {
      g_script.dialog_window = true;
    }
  }
}

void record(const std::string& line) {
  std::lock_guard guard(g_lock);
  // Without a record path the server still answers but records nothing.
  if (g_record_path.empty()) return;
  // Opened for appending and closed again on each call, so a test can read the line while the
  // server is still running.
  std::ofstream out(g_record_path, std::ios::app);
  out << line << '\n';
}

// The scripted answer of a method (S_OK unless the script says), recorded with the call.
HRESULT answer(const std::string& method, const std::string& args) {
  HRESULT hr = S_OK;
  {
    // This scope ends before record() is called, because record() locks the same mutex.
    std::lock_guard guard(g_lock);
    auto found = g_script.results.find(method);
    if (found != g_script.results.end()) hr = found->second;
  }
  char code[16];
  std::snprintf(code, sizeof(code), "0x%08" PRIX32, static_cast<std::uint32_t>(hr));
  // For example Logoff(0, 1) gives "ISession::Logoff 0 1 -> 0x00000000"; with no arguments the
  // extra blank is left out.
  record(method + (args.empty() ? "" : " " + args) + " -> " + code);
  return hr;
}

// "(null)" keeps a null BSTR apart from an empty one in the record.
std::string text_of(BSTR text) { return text ? win::wide_to_utf8(text) : std::string("(null)"); }

std::string hex_of(HWND window) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(window));
  return text;
}

// The dialog's window: it records the bring-to-front messages it gets, and at its end signals the
// dialog's event, as the tray's dialogs do when they close.
LRESULT dialog_procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER + 100) {
    record("dialog front " + std::to_string(wParam));
    return 1;
  }
  if (message == WM_CLOSE) {
    // DestroyWindow delivers WM_DESTROY before it returns, and that branch takes g_lock, so the
    // lock must not be held here.
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    // Recorded before the lock is taken, since record() needs the lock itself.
    record("dialog closed");
    std::lock_guard guard(g_lock);
    // The comparison keeps an older window's end from clearing the handle of a newer dialog's
    // window.
    if (g_dialog_window == window) g_dialog_window = nullptr;
    if (g_dialog_event) SetEvent(g_dialog_event);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND open_dialog_window() {
  // A static local registers the class once per process; registering the same name again would
  // fail for the second dialog.
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = dialog_procedure;
    wc.lpszClassName = L"QuillmereFakeTrayDialog";
    return RegisterClassExW(&wc);
  }();
  if (!atom) return nullptr;
  // The window belongs to the calling thread, so its posted messages reach dialog_procedure
  // through the loop in main.
  return CreateWindowExW(0, L"QuillmereFakeTrayDialog", L"Fake tray dialog", WS_POPUP | WS_CAPTION | WS_VISIBLE, 100,
                         100, 320, 200, nullptr, nullptr, nullptr, nullptr);
}

// The event entered into the owner window's process, as the tray hands it over; the fake's own
// handle value where that process cannot take it.
LONG_PTR event_for_owner(HANDLE made, LONG_PTR owner) {
  DWORD pid = 0;
  // Within this process the handle works as it is; if the owner is not a window there is no
  // process to copy it to.
  if (!GetWindowThreadProcessId(reinterpret_cast<HWND>(owner), &pid) || pid == static_cast<DWORD>(getpid()))
    return reinterpret_cast<LONG_PTR>(made);
  HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, pid);
  if (!process) return reinterpret_cast<LONG_PTR>(made);
  HANDLE theirs = nullptr;
  // DUPLICATE_SAME_ACCESS makes the access argument 0 irrelevant. Both handles name one event, so
  // SetEvent on ours wakes a waiter on theirs, and closing ours leaves theirs valid.
  const BOOL duplicated = DuplicateHandle(GetCurrentProcess(), made, process, &theirs, 0, FALSE, DUPLICATE_SAME_ACCESS);
  CloseHandle(process);
  return duplicated ? reinterpret_cast<LONG_PTR>(theirs) : reinterpret_cast<LONG_PTR>(made);
}

// Creates a T and gives the caller one reference to its interface I. CreateInstance returns an
// object with no references, so the AddRef keeps it alive during QueryInterface; the Release then
// leaves the caller's reference or, if the query failed, destroys the object.
template <class T, class I>
HRESULT make(I** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ATL::CComObject<T>* object = nullptr;
  HRESULT hr = ATL::CComObject<T>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  object->AddRef();
  hr = object->QueryInterface(win::iid_of<I>(), reinterpret_cast<void**>(out));
  object->Release();
  return hr;
}

// The event and the window are global, not per object: the last ShowDialog on any dialog decides
// what GetDialogHWND reports and what "signal" acts on.
class fake_dialog : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                    public ATL::IDispatchImpl<IInterprocessDialog> {
 public:
  BEGIN_COM_MAP(fake_dialog)
  COM_INTERFACE_ENTRY(IInterprocessDialog)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(ShowDialog)(LONG_PTR owner, LONG_PTR* event) override {
    if (!event) return E_POINTER;
    *event = 0;
    // Recorded before the owner is checked: a zero owner shows the scripted code in the record
    // while the caller gets E_INVALIDARG.
    HRESULT hr = answer("IInterprocessDialog::ShowDialog", std::to_string(owner));
    if (FAILED(hr)) return hr;
    if (!owner) return E_INVALIDARG;
    // The process id and the counter keep names apart between servers and dialogs: the first
    // dialog of process 4120 gets "Local\QuillmereFakeTray.4120.1".
    const std::wstring name =
        L"Local\\QuillmereFakeTray." + std::to_wstring(getpid()) + L"." + std::to_wstring(++g_dialogs);
    // Manual reset and unsignalled at first: once set it stays set, so a client that starts
    // waiting late still sees it.
    HANDLE made = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    if (!made) return E_FAIL;
    {
      // The reader thread may be about to signal the old event, so closing and replacing it happen
      // under the lock.
      std::lock_guard guard(g_lock);
      if (g_dialog_event) CloseHandle(g_dialog_event);
      g_dialog_event = made;
    }
    // Recording the name lets a test open the same event by name.
    record("event " + win::wide_to_utf8(name));
    // The event is stored by now, so the window finds one to signal whenever it is destroyed.
    if (g_script.dialog_window) {
      HWND window = open_dialog_window();
      {
        std::lock_guard guard(g_lock);
        g_dialog_window = window;
      }
      record("dialog window " + hex_of(window));
    }
    *event = event_for_owner(made, owner);
    return S_OK;
  }
  // Gives 0 before a window was opened and after it was destroyed.
  STDMETHOD(GetDialogHWND)(LONG_PTR* window) override {
    if (!window) return E_POINTER;
    {
      std::lock_guard guard(g_lock);
      *window = reinterpret_cast<LONG_PTR>(g_dialog_window);
    }
    return answer("IInterprocessDialog::GetDialogHWND", "");
  }
  // The value is written even when the script makes the call itself fail.
  STDMETHOD(GetDialogResult)(int* result) override {
    if (!result) return E_POINTER;
    *result = g_script.dialog_result;
    return answer("IInterprocessDialog::GetDialogResult", "");
  }
};

// One task of the script. GetItemAt fills in the index, type and last result; the detail texts are
// looked up in the global script by that index.
class fake_task : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public ATL::IDispatchImpl<ISyncTask> {
 public:
  BEGIN_COM_MAP(fake_task)
  COM_INTERFACE_ENTRY(ISyncTask)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(GetDetails)(tagSyncTaskDetails kind, BSTR* details) override {
    if (!details) return E_POINTER;
    *details = nullptr;
    const HRESULT hr = answer("ISyncTask::GetDetails", "");
    if (FAILED(hr) || index_ >= g_script.details.size()) return hr;
    const auto& texts = g_script.details[index_];
    const auto found = texts.find(static_cast<int>(kind));
    // A kind without a text leaves the pointer null and still returns the scripted code. The
    // string is allocated for the caller, who frees it.
    if (found != texts.end()) *details = SysAllocString(win::utf8_to_wide(found->second).c_str());
    return hr;
  }
  STDMETHOD(InProgress)(LONG* in_progress) override {
    if (!in_progress) return E_POINTER;
    *in_progress = 0;
    // The script has no setting for this value, so it stays 0; only the HRESULT can be scripted.
    return answer("ISyncTask::InProgress", "");
  }
  STDMETHOD(CreateEditDialog)(IInterprocessDialog** dialog) override {
    HRESULT hr = answer("ISyncTask::CreateEditDialog", "");
    // A scripted failure stops here and no dialog object is made.
    return FAILED(hr) ? hr : make<fake_dialog>(dialog);
  }
  STDMETHOD(GetType)(tagSyncTaskType* type) override {
    if (!type) return E_POINTER;
    *type = static_cast<tagSyncTaskType>(type_);
    return answer("ISyncTask::GetType", std::to_string(index_));
  }
  STDMETHOD(GetLastResult)(tagSyncTaskLastResult* result) override {
    if (!result) return E_POINTER;
    *result = static_cast<tagSyncTaskLastResult>(last_result_);
    return answer("ISyncTask::GetLastResult", std::to_string(index_));
  }
  std::size_t index_ = 0;
  LONG type_ = 0;
  LONG last_result_ = 0;
};

// Holds no state of its own: each instance shows all tasks of the script, whatever path was asked
// for.
class fake_tasks : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                   public ATL::IDispatchImpl<ISyncTasksArray> {
 public:
  BEGIN_COM_MAP(fake_tasks)
  COM_INTERFACE_ENTRY(ISyncTasksArray)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(GetCount)(ULONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<ULONG>(g_script.tasks.size());
    return answer("ISyncTasksArray::GetCount", "");
  }
  STDMETHOD(GetItemAt)(ULONG index, ISyncTask** task) override {
    if (!task) return E_POINTER;
    *task = nullptr;
    HRESULT hr = answer("ISyncTasksArray::GetItemAt", std::to_string(index));
    if (FAILED(hr)) return hr;
    // With two tasks, index 2 is the first one refused. The call is already in the record by then.
    if (index >= g_script.tasks.size()) return E_INVALIDARG;
    // Built by hand instead of through make(), because the fields must be set on the concrete
    // object before its interface is handed out.
    ATL::CComObject<fake_task>* made = nullptr;
    hr = ATL::CComObject<fake_task>::CreateInstance(&made);
    if (FAILED(hr)) return hr;
    made->index_ = index;
    made->type_ = g_script.tasks[index].first;
    made->last_result_ = g_script.tasks[index].second;
    made->AddRef();
    hr = made->QueryInterface(win::iid_of<ISyncTask>(), reinterpret_cast<void**>(task));
    made->Release();
    return hr;
  }
  // Only records the call; the task stays in the array and the count is unchanged.
  STDMETHOD(RemoveTask)(ULONG index) override { return answer("ISyncTasksArray::RemoveTask", std::to_string(index)); }
};

// Apart from GetState, the methods only record their arguments and return the scripted code, so a
// login does not change the state that GetState reports.
class fake_session : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public ATL::IDispatchImpl<ISession> {
 public:
  BEGIN_COM_MAP(fake_session)
  COM_INTERFACE_ENTRY(ISession)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(Login)(LONG_PTR owner) override { return answer("ISession::Login", std::to_string(owner)); }
  STDMETHOD(Login2)(LONG_PTR owner, BSTR message) override {
    return answer("ISession::Login2", std::to_string(owner) + " " + text_of(message));
  }
  STDMETHOD(Relogin)(LONG_PTR owner) override { return answer("ISession::Relogin", std::to_string(owner)); }
  STDMETHOD(LoginSilent)(BSTR user, BSTR) override {
    // The password never goes into the record.
    return answer("ISession::LoginSilent", text_of(user));
  }
  STDMETHOD(Logoff)(LONG silent, LONG reboot) override {
    return answer("ISession::Logoff", std::to_string(silent) + " " + std::to_string(reboot));
  }
  STDMETHOD(GetState)(tagSessionState* state) override {
    if (!state) return E_POINTER;
    LONG value = 0;
    {
      std::lock_guard guard(g_lock);
      // The index is capped at the last entry: with states 2, 0, 1 the calls read entries 0, 1, 2,
      // 2 and so on.
      value = g_script.states[std::min(g_state_index, g_script.states.size() - 1)];
      // Moves on even when the script makes GetState fail, so failed calls use up states too.
      ++g_state_index;
    }
    *state = static_cast<tagSessionState>(value);
    return answer("ISession::GetState", std::to_string(value));
  }
  STDMETHOD(Autologin)(LONG async) override { return answer("ISession::Autologin", std::to_string(async)); }
  STDMETHOD(StopAutologin)() override { return answer("ISession::StopAutologin", ""); }
  STDMETHOD(ForgotPassword)(LONG_PTR owner, LPWSTR) override {
    return answer("ISession::ForgotPassword", std::to_string(owner));
  }
};

// Opens no windows: a test sees the effect of a call in the record alone, where enum arguments
// appear as numbers.
class fake_user_interface : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                            public ATL::IDispatchImpl<IUserInterface> {
 public:
  BEGIN_COM_MAP(fake_user_interface)
  COM_INTERFACE_ENTRY(IUserInterface)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(ShowAccountWindow)(tagAccountWindowPages page) override {
    return answer("IUserInterface::ShowAccountWindow", std::to_string(static_cast<int>(page)));
  }
  STDMETHOD(ShowSyncWindow)(tagSyncWindowSelect select) override {
    return answer("IUserInterface::ShowSyncWindow", std::to_string(static_cast<int>(select)));
  }
  STDMETHOD(ShowSyncBinding)(ISyncManagerBinding*) override { return answer("IUserInterface::ShowSyncBinding", ""); }
  STDMETHOD(ShowAboutDialog)() override { return answer("IUserInterface::ShowAboutDialog", ""); }
  STDMETHOD(RunUpdate)(LONG_PTR owner, LONG confirm) override {
    return answer("IUserInterface::RunUpdate", std::to_string(owner) + " " + std::to_string(confirm));
  }
  STDMETHOD(ShowFolder)(BSTR path, tagUserInterfaceShowFolderMode mode, LONG separate) override {
    // The path is not quoted and may contain blanks, so a test should find the two numbers from
    // the end of the line.
    return answer("IUserInterface::ShowFolder",
                  text_of(path) + " " + std::to_string(static_cast<int>(mode)) + " " + std::to_string(separate));
  }
  STDMETHOD(ShowTrayNotification)(BSTR title, BSTR message) override {
    return answer("IUserInterface::ShowTrayNotification", text_of(title) + " " + text_of(message));
  }
};

// Answers from the script's sync, task and task_path lines; starting, blocking or restoring has no
// effect beyond the record.
class fake_synchronizer : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                          public ATL::IDispatchImpl<ISynchronizer> {
 public:
  BEGIN_COM_MAP(fake_synchronizer)
  COM_INTERFACE_ENTRY(ISynchronizer)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(GetSyncTasksByPath)(BSTR path, ISyncTasksArray** tasks) override {
    if (!tasks) return E_POINTER;
    *tasks = nullptr;
    HRESULT hr = answer("ISynchronizer::GetSyncTasksByPath", text_of(path));
    if (FAILED(hr)) return hr;
    // A null path is recorded as "(null)" first and then refused.
    if (!path) return E_INVALIDARG;
    return make<fake_tasks>(tasks);
  }
  STDMETHOD(StartTaskManually)(BSTR id) override { return answer("ISynchronizer::StartTaskManually", text_of(id)); }
  STDMETHOD(IsSyncTaskExist)(BSTR path, LONG* exists) override {
    if (!exists) return E_POINTER;
    // With task_path lines, only an exact match of the UTF-8 text gives 1. Without them, a single
    // task line makes every path count as having a task.
    if (!g_script.task_paths.empty())
      *exists = g_script.task_paths.count(text_of(path)) ? 1 : 0;
    else
      *exists = g_script.tasks.empty() ? 0 : 1;
    return answer("ISynchronizer::IsSyncTaskExist", text_of(path));
  }
  STDMETHOD(IsSyncInProgress)(LONG* in_progress) override {
    if (!in_progress) return E_POINTER;
    *in_progress = g_script.sync;
    return answer("ISynchronizer::IsSyncInProgress", "");
  }
  STDMETHOD(RestoreFromBackup)(LONG_PTR owner, BSTR path, LONG directory) override {
    return answer("ISynchronizer::RestoreFromBackup",
                  std::to_string(owner) + " " + text_of(path) + " " + std::to_string(directory));
  }
  STDMETHOD(IsFileSyncInProgress)(BSTR path, LONG save_as) override {
    // There is no out parameter, so the HRESULT is the whole answer; a test can script 1 to return
    // S_FALSE.
    return answer("ISynchronizer::IsFileSyncInProgress", text_of(path) + " " + std::to_string(save_as));
  }
  STDMETHOD(CreateAddTaskDialog)(SAFEARRAY* paths, LONG skip, tagSyncTaskTypeSM type,
                                 IInterprocessDialog** dialog) override {
    std::string listed;
    if (paths) {
      BSTR* items = nullptr;
      // Access locks the array, and the matching SafeArrayUnaccessData releases it. The elements
      // are read as BSTRs of a one-dimensional array.
      if (SUCCEEDED(SafeArrayAccessData(paths, reinterpret_cast<void**>(&items)))) {
        // Two paths a and b are recorded as "a|b". A null array leaves the list empty, so the
        // record then has two blanks before the next argument.
        for (ULONG i = 0; i < paths->rgsabound[0].cElements; ++i) listed += (i ? "|" : "") + text_of(items[i]);
        SafeArrayUnaccessData(paths);
      }
    }
    HRESULT hr = answer("ISynchronizer::CreateAddTaskDialog",
                        listed + " " + std::to_string(skip) + " " + std::to_string(static_cast<int>(type)));
    return FAILED(hr) ? hr : make<fake_dialog>(dialog);
  }
  STDMETHOD(CreateBackupFromMTPDialog)(BSTR device, LONG autoplay, IInterprocessDialog** dialog) override {
    HRESULT hr =
        answer("ISynchronizer::CreateBackupFromMTPDialog", text_of(device) + " " + std::to_string(autoplay));
    return FAILED(hr) ? hr : make<fake_dialog>(dialog);
  }
  STDMETHOD(BlockFileForSync)(BSTR path, UINT timeout, LONG save_as) override {
    // The timeout is only recorded; the call returns at once.
    return answer("ISynchronizer::BlockFileForSync",
                  text_of(path) + " " + std::to_string(timeout) + " " + std::to_string(save_as));
  }
  STDMETHOD(UnblockFileForSync)(BSTR path, LONG save_as) override {
    return answer("ISynchronizer::UnblockFileForSync", text_of(path) + " " + std::to_string(save_as));
  }
};

// The object that clients create. Its FinalRelease runs when the last reference goes, so the
// record line it writes proves that the client let go of the application; that line has no "->"
// part.
class fake_application : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                         public ATL::IDispatchImpl<IQMTrayApplication> {
 public:
  BEGIN_COM_MAP(fake_application)
  COM_INTERFACE_ENTRY(IQMTrayApplication)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  void FinalRelease() { record("IQMTrayApplication released"); }
  STDMETHOD(GetSession)(ISession** session) override {
    HRESULT hr = answer("IQMTrayApplication::GetSession", "");
    // Each call makes a new object; as the script and the state index are global, clients see the
    // same answers through all of them.
    return FAILED(hr) ? hr : make<fake_session>(session);
  }
  STDMETHOD(GetUserInterface)(IUserInterface** ui) override {
    HRESULT hr = answer("IQMTrayApplication::GetUserInterface", "");
    return FAILED(hr) ? hr : make<fake_user_interface>(ui);
  }
  STDMETHOD(GetSynchronizer)(ISynchronizer** synchronizer) override {
    HRESULT hr = answer("IQMTrayApplication::GetSynchronizer", "");
    return FAILED(hr) ? hr : make<fake_synchronizer>(synchronizer);
  }
  STDMETHOD(SetFileAddedInSaveAs)(BSTR path) override {
    return answer("IQMTrayApplication::SetFileAddedInSaveAs", text_of(path));
  }
  // Does not end the server: that takes "quit" or the end of standard input.
  STDMETHOD(CloseApp)(LONG extra) override { return answer("IQMTrayApplication::CloseApp", std::to_string(extra)); }
};

const char* environment(const char* name) {
  const char* value = std::getenv(name);
  // std::string cannot be built from a null pointer, so an unset variable becomes empty text,
  // which main and record() treat as no file.
  return value ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
  // The environment comes first and the command line may replace it, so one start path serves both
  // COM and tests.
  std::string script_path = environment("QUILLMERE_FAKE_TRAY_SCRIPT");
  g_record_path = environment("QUILLMERE_FAKE_TRAY_RECORD");
  bool commands = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--script" && i + 1 < argc) {
      script_path = argv[++i];
      // Only --script turns on the command reader. A server started with -Embedding never reads
      // standard input.
      commands = true;
    } else if (arg == "--record" && i + 1 < argc) {
      g_record_path = argv[++i];
    }
  }
  // Loaded before the class is registered and not changed afterwards, so methods may read most of
  // g_script without the lock.
  if (!script_path.empty()) load_script(script_path);

  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
  auto* factory = new ATL::CComObjectNoLock<ATL::CComClassFactory>();
  factory->SetCreator(&ATL::CComCreator<ATL::CComObject<fake_application>>::CreateInstance);
  // Our own reference, held until the class is revoked at the end.
  factory->AddRef();
  DWORD cookie = 0;
  // REGCLS_MULTIPLEUSE lets this one process serve any number of clients, which then share its
  // script position and record.
  if (FAILED(CoRegisterClassObject(CLSID_QMTrayApplication, factory->GetUnknown(), CLSCTX_LOCAL_SERVER,
                                   REGCLS_MULTIPLEUSE, &cookie)))
    return 3;
  record("started " + std::to_string(getpid()));
  // Printed after the registration, so a test that waits for this line can connect at once. The
  // flush matters because output to a pipe is buffered.
  std::printf("ready %d\n", static_cast<int>(getpid()));
  std::fflush(stdout);

  const DWORD main_thread = GetCurrentThreadId();
  MSG message;
  // Forces the queue into being before the reader starts; posting to a thread without one fails,
  // and an early "quit" would be lost.
  PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the queue the reader posts to
  std::thread reader;
  if (commands) {
    // The id is taken outside and captured, because GetCurrentThreadId in the lambda would name
    // the reader thread.
    reader = std::thread([main_thread] {
      char line[256];
      // Returns null at the end of input, so a test that closes the pipe or dies also ends the
      // server.
      while (std::fgets(line, sizeof(line), stdin)) {
        const std::string command = line;
        // Compares only the start, since fgets keeps the newline.
        if (command.rfind("signal", 0) == 0) {
          // Posting the close message does not wait for the window, so holding the lock here
          // cannot block against WM_DESTROY, which needs it. "signalled" may therefore be printed
          // before the window is gone.
          std::lock_guard guard(g_lock);
          // A window closes first and signals at its end.
          if (g_dialog_window)
            PostMessageW(g_dialog_window, WM_CLOSE, 0, 0);
          else if (g_dialog_event)
            SetEvent(g_dialog_event);
          std::printf("signalled\n");
          std::fflush(stdout);
        } else if (command.rfind("quit", 0) == 0) {
          break;
        }
      }
      // PostQuitMessage would only reach the calling thread's queue, so WM_QUIT is posted to the
      // main thread by id.
      PostThreadMessageW(main_thread, WM_QUIT, 0, 0);
    });
  }
  // In a single-threaded apartment COM calls arrive as messages, so this loop runs the objects'
  // methods as well as the dialog window. It stops at WM_QUIT (0) and at an error (-1).
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // Revoked before the factory is released, so no new client can reach it.
  CoRevokeClassObject(cookie);
  factory->Release();
  // The reader posts WM_QUIT as its last step, so this wait is normally short. A std::thread
  // destroyed while joinable would terminate the program.
  if (reader.joinable()) reader.join();
  CoUninitialize();
  return 0;
}
