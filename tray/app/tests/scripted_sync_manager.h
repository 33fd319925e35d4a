// A sync manager for the tray's tests: tasks of every kind described by plain values, a record of
// the calls the tray makes, and scripted wizards that open a real single-instance window under
// the key they are given and end with a chosen result.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/allocators.h"
#include "platform/shell/shell_threads.h"
#include "platform/windows.h"
#include "syncmanager/api/task_object.h"
#include "tray/app/tray_module.h"
#include "tray/syncui/tasks/sync_task_objects.h"
#include "utils/ui/global_dialog.h"

namespace tray_test {

// A reference count on the test's stack: objects live as long as the test.
template <class Self>
struct stack_counted {
  std::atomic<ULONG> refs{0};
  ULONG add() { return ++refs; }
  ULONG release() { return --refs; }
};

// The copy comes from the COM task allocator, so the caller frees it with CoTaskMemFree. Empty
// text still yields an allocated empty string, not null.
inline HRESULT dup_text(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  return SHStrDupW(text.c_str(), out);
}

// A scripted value: E_NOTIMPL while unset.
template <class Value, class Out>
HRESULT answer(const std::optional<Value>& value, Out* out) {
  // The pointer is checked first, so a null `out` gives E_POINTER even for an unset value. On
  // E_NOTIMPL `*out` is left untouched. The cast lets a plain int stand in for an enum result, as
  // in task::GetState.
  if (!out) return E_POINTER;
  if (!value) return E_NOTIMPL;
  *out = static_cast<Out>(*value);
  return S_OK;
}

// The error information a scripted object answers: a description the host shows in its box.
class scripted_error : public IErrorInfo {
 public:
  std::wstring description;
  // Counts only references taken through IErrorInfo. The object is a member of its task, so
  // Release reaching zero frees nothing, and the owning task's refs() does not show these
  // references.
  std::atomic<ULONG> refs{0};
  STDMETHOD(QueryInterface)(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != win::iid_of<IUnknown>() && iid != win::iid_of<IErrorInfo>()) return E_NOINTERFACE;
    *out = static_cast<IErrorInfo*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
  STDMETHOD_(ULONG, Release)() override { return --refs; }
  STDMETHOD(GetGUID)(GUID*) override { return E_NOTIMPL; }
  STDMETHOD(GetSource)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(GetDescription)(BSTR* out) override {
    // Each call allocates a new BSTR, which the caller must free with SysFreeString.
    if (!out) return E_POINTER;
    *out = SysAllocString(description.c_str());
    return S_OK;
  }
  STDMETHOD(GetHelpFile)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(GetHelpContext)(DWORD*) override { return E_NOTIMPL; }
};

// A running item task with its relative path.
class item_task : public ISyncManagerTask {
 public:
  explicit item_task(std::wstring relative) : relative_(std::move(relative)) {}
  STDMETHOD(QueryInterface)(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The pointer handed out belongs to the separate `error` member, so its reference is counted
    // there and it cannot be queried back to ISyncManagerTask. Clearing the description makes
    // later queries fail with E_NOINTERFACE.
    if (iid == win::iid_of<IErrorInfo>() && !error.description.empty()) return error.QueryInterface(iid, out);
    if (iid != win::iid_of<IUnknown>() && iid != win::iid_of<ISyncManagerTask>()) return E_NOINTERFACE;
    *out = static_cast<ISyncManagerTask*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  // Nothing is deleted at zero. An item placed in task::items is owned by its unique_ptr there and
  // has to outlive the references the tray takes.
  STDMETHOD_(ULONG, Release)() override { return --refs_; }
  // Compares object pointers, so two items with the same relative path are still different tasks.
  STDMETHOD(IsSameTask)(ISyncManagerTask* other, BOOL* same) override {
    *same = other == this;
    return S_OK;
  }
  STDMETHOD(GetRelativePath)(LPWSTR* out) override { return dup_text(relative_, out); }
  STDMETHOD(GetState)(int* out) override { return answer(status, out); }
  STDMETHOD(GetAction)(int* out) override { return answer(action, out); }
  STDMETHOD(GetProgress)(int kind, int* out) override {
    // The bounds match the four slots of `progress`. Kind 4 or -1 gives E_INVALIDARG, while kind 3
    // with an unset slot gives E_NOTIMPL.
    if (kind < 0 || kind > 3) return E_INVALIDARG;
    return answer(progress[kind], out);
  }
  STDMETHOD(GetDoneBytes)(ULONGLONG* out) override { return answer(done, out); }
  STDMETHOD(GetSpeed)(BOOL average, ULONGLONG* out) override { return answer(average ? average_speed : speed, out); }
  STDMETHOD(GetTotalBytes)(ULONGLONG* out) override { return answer(total, out); }
  ULONG refs() const { return refs_; }

  // The item task's values; one left unset answers E_NOTIMPL.
  std::optional<int> status, action;
  std::optional<int> progress[4];
  std::optional<ULONGLONG> done, total, speed, average_speed;
  // Answered as IErrorInfo while its description is not empty.
  scripted_error error;

 private:
  std::wstring relative_;
  std::atomic<ULONG> refs_{0};
};

// One task as plain values; what the tray did to it is kept in `calls`.
class task : public ISyncManagerBinding, public ISyncManagerBackupBinding, public ISyncManagerBackupFromMTPBinding {
 public:
  std::wstring id, source, destination, item_name, device_id;
  // Besides being what GetType answers, this decides which backup interface QueryInterface gives
  // out.
  int type = syncManagerBindingType_sync;
  int direction = syncManagerBindingDirection_to_quillmere;
  int last_result = syncManagerBindingResult_succeeded;
  BOOL running = FALSE;
  // Shared by BlockFile and UnblockFile, so a failure set here makes both fail.
  HRESULT block_answer = S_OK;
  HRESULT restore_answer = S_OK;
  HRESULT details_answer = S_OK;
  std::vector<std::unique_ptr<item_task>> items;
  // Has no lock, unlike sync_manager::calls, so read it only when no other thread can be calling
  // into the task.
  std::vector<std::string> calls;
  // The values the window reads; one left unset answers E_NOTIMPL.
  std::optional<int> state;
  std::optional<BOOL> hidden, paused;
  std::optional<UINT> max_threads;
  std::optional<std::wstring> last_dir;
  std::optional<SYNC_MANAGER_BINDING_PROGRESS_INFO> progress;
  HRESULT pause_answer = S_OK;
  HRESULT stop_answer = S_OK;
  HRESULT show_answer = S_OK;
  // Answered as IErrorInfo while its description is not empty.
  scripted_error error;
  // Details answered by number: a failure, or the text.
  std::map<int, std::pair<HRESULT, std::wstring>> details;

  task(std::wstring task_id, int kind, int dir = syncManagerBindingDirection_to_quillmere)
      : id(std::move(task_id)), type(kind), direction(dir) {}

  STDMETHOD(QueryInterface)(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // As with item_task, the reference lands on the `error` member and not on this task's count.
    if (iid == win::iid_of<IErrorInfo>() && !error.description.empty()) return error.QueryInterface(iid, out);
    // IUnknown is answered through the ISyncManagerBinding base because the class has several
    // IUnknown bases. Using the same one each time keeps the pointer comparable as the object's
    // identity. The two backup interfaces depend on the current `type`: a plain sync task refuses
    // both, and a backup task refuses the MTP one.
    if (iid == win::iid_of<IUnknown>() || iid == win::iid_of<ISyncManagerBinding>())
      *out = static_cast<ISyncManagerBinding*>(this);
    else if (iid == win::iid_of<ISyncManagerBackupBinding>() && type == syncManagerBindingType_backup)
      *out = static_cast<ISyncManagerBackupBinding*>(this);
    else if (iid == win::iid_of<ISyncManagerBackupFromMTPBinding>() && type == syncManagerBindingType_backup_from_mtp)
      *out = static_cast<ISyncManagerBackupFromMTPBinding*>(this);
    else
      return E_NOINTERFACE;
    ++refs_;
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() override { return --refs_; }
  ULONG refs() const { return refs_; }

  STDMETHOD(StartSync)() override {
    calls.push_back("StartSync");
    return S_OK;
  }
  STDMETHOD(StopSync)(BOOL delayed, tagSyncManagerStopReason reason) override {
    // Delayed TRUE with reason 2 is kept as "StopSync 1 2". The call is noted before the answer is
    // chosen, so it is recorded even when `stop_answer` is a failure.
    calls.push_back("StopSync " + std::to_string(delayed) + " " + std::to_string(static_cast<int>(reason)));
    return stop_answer;
  }
  // Tests for the same object, not the same id, so two tasks made with equal ids are unequal.
  STDMETHOD(IsEqual)(ISyncManagerBinding* other, BOOL* equal) override {
    *equal = other == static_cast<ISyncManagerBinding*>(this);
    return S_OK;
  }
  STDMETHOD(GetId)(LPWSTR* out) override { return dup_text(id, out); }
  STDMETHOD(GetSrcPath)(LPWSTR* out) override { return dup_text(source, out); }
  STDMETHOD(GetDstPath)(LPWSTR* out) override { return dup_text(destination, out); }
  STDMETHOD(GetItemName)(LPWSTR* out) override { return dup_text(item_name, out); }
  STDMETHOD(GetType)(tagSyncManagerBindingType* out) override {
    set_binding_value(out, type);  // any integer, as a stored task or a peer may answer
    return S_OK;
  }
  STDMETHOD(GetMode)(tagSyncManagerBindingMode*) override { return E_NOTIMPL; }
  STDMETHOD(GetState)(tagSyncManagerBindingState* out) override { return answer(state, out); }
  STDMETHOD(GetLastResult)(tagSyncManagerBindingResult* out) override {
    set_binding_value(out, last_result);  // any integer, as a stored task or a peer may answer
    return S_OK;
  }
  STDMETHOD(GetStopReason)(tagSyncManagerBindingStopReason*) override { return E_NOTIMPL; }
  STDMETHOD(GetTasks)(IComPtrArray** out) override {
    ATL::CComObject<CSyncManagerBindingArrayImpl>* array = nullptr;
    CSyncManagerBindingArrayImpl::Create(&array);
    // Takes a reference before the array is filled, and Detach then passes that reference to the
    // caller. With no items the caller gets an empty array and S_OK, not a failure.
    ATL::CComPtr<IComPtrArray> held(array);
    for (auto& item : items) array->Add(item.get());
    *out = held.Detach();
    return S_OK;
  }
  STDMETHOD(IsPaused)(BOOL* out) override { return answer(paused, out); }
  STDMETHOD(Pause)(BOOL pause) override {
    // Only the call is recorded. `paused` keeps its value, so IsPaused changes only when the test
    // sets it.
    calls.push_back("Pause " + std::to_string(pause));
    return pause_answer;
  }
  STDMETHOD(GetProgressInfo)(SYNC_MANAGER_BINDING_PROGRESS_INFO* out) override {
    if (!out) return E_POINTER;
    if (!progress) return E_NOTIMPL;
    *out = *progress;
    return S_OK;
  }
  STDMETHOD(GetDetails)(tagSyncManagerBindingDetails which, LPWSTR* out) override {
    // The answers are tried in order: `details_answer` fails every detail at once, then an entry
    // in `details` decides for its own number, then the task's fields serve as defaults. An entry
    // of {E_FAIL, L""} therefore fails one detail and leaves the rest readable. For a successful
    // entry only the text counts; the result returned is that of the copy.
    if (FAILED(details_answer)) return details_answer;
    const auto given = details.find(static_cast<int>(which));
    if (given != details.end()) {
      if (FAILED(given->second.first)) return given->second.first;
      return dup_text(given->second.second, out);
    }
    switch (which) {
      case syncManagerBindingDetails_source: return dup_text(source, out);
      case syncManagerBindingDetails_destination: return dup_text(destination, out);
      case syncManagerBindingDetails_item_name: return dup_text(item_name, out);
      // A fixed text, whatever `type` holds. A test that needs another one puts it in `details`.
      case syncManagerBindingDetails_type: return dup_text(L"Backup", out);
      // A number outside the named cases still gets a text that tells it apart: 42 without an
      // entry reads "details 42".
      default: return dup_text(L"details " + std::to_wstring(static_cast<int>(which)), out);
    }
  }
  STDMETHOD(GetLastProcessingDir)(LPWSTR* out) override {
    if (!last_dir) return E_NOTIMPL;
    return dup_text(*last_dir, out);
  }
  STDMETHOD(SetMaxThreads)(UINT count) override {
    calls.push_back("SetMaxThreads " + std::to_string(count));
    // The setter works only once the test has given a starting value. From 2, SetMaxThreads(4)
    // makes GetMaxThreads answer 4; from unset, the call is noted and refused, and the value stays
    // unset.
    if (!max_threads) return E_NOTIMPL;
    max_threads = count;
    return S_OK;
  }
  STDMETHOD(GetMaxThreads)(UINT* out) override { return answer(max_threads, out); }
  STDMETHOD(GetDirection)(tagSyncManagerBindingDirection* out) override {
    set_binding_value(out, direction);  // any integer, as a stored task or a peer may answer
    return S_OK;
  }
  STDMETHOD(DoUserInteraction)() override {
    calls.push_back("DoUserInteraction");
    return S_OK;
  }
  STDMETHOD(BlockFile)(LPCWSTR path, UINT seconds) override {
    // The path itself is not recorded, only whether it was null: a null path with 60 seconds gives
    // "BlockFile 60 null".
    calls.push_back("BlockFile " + std::to_string(seconds) + (path ? "" : " null"));
    return block_answer;
  }
  STDMETHOD(UnblockFile)(LPCWSTR) override {
    calls.push_back("UnblockFile");
    return block_answer;
  }
  STDMETHOD(SetHidden)(BOOL hide) override {
    calls.push_back("SetHidden " + std::to_string(hide));
    // Follows the same rule as SetMaxThreads: the change sticks only if `hidden` already had a
    // value, though the call is noted either way.
    if (!hidden) return E_NOTIMPL;
    hidden = hide;
    return S_OK;
  }
  STDMETHOD(IsHidden)(BOOL* out) override { return answer(hidden, out); }
  STDMETHOD(SetPermanentFullSyncRate)(UINT) override { return E_NOTIMPL; }
  STDMETHOD(GetPermanentFullSyncRate)(UINT*) override { return E_NOTIMPL; }
  STDMETHOD(GetLog)(ISyncManagerBindingLog**) override { return E_NOTIMPL; }
  // Answers `running`, which is independent of `state`. A test that wants the two to agree has to
  // set both.
  STDMETHOD(InProgress)(BOOL* out) override {
    *out = running;
    return S_OK;
  }
  STDMETHOD(ShowSource)() override {
    calls.push_back("ShowSource");
    return show_answer;
  }
  STDMETHOD(ShowDestination)() override {
    calls.push_back("ShowDestination");
    return show_answer;
  }
  STDMETHOD(RestoreFromBackup)() override {
    calls.push_back("RestoreFromBackup");
    return restore_answer;
  }
  STDMETHOD(GetDeviceId)(LPWSTR* out) override { return dup_text(device_id, out); }

 private:
  std::atomic<ULONG> refs_{0};
};

// How a scripted wizard behaves: the window it opens under its key, and the result it ends with
// once the test lets it go (`finish`), or at once when `wait` is false.
struct wizard_script {
  // Makes the manager's three wizard factories return E_FAIL with a null wizard, after the call
  // and the key have been recorded.
  bool make_fails = false;
  bool wait = true;
  int result = 1;
  // What the device dialog's Show answers; a failure shows nothing.
  HRESULT show_answer = S_OK;
};

// What a wizard was asked, in order ("CreateNewBindingWizard", "AddPath C:\a", "Show 0 1"...).
struct wizard_record {
  // Guards `calls`, `window` and `finish`. The two atomics below stay outside it, because the
  // dialog's thread reads them without taking the lock.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> calls;
  HWND window = nullptr;
  // Stays set until a dialog closes. An end() that comes before the window is open is therefore
  // not lost: the next waiting dialog sees it and ends at once.
  bool finish = false;
  // While set, the dialog's thread stays in its handling of a request to come to the front, once
  // it has noted it.
  std::atomic<bool> hold_fronts{false};
  // How long a wizard takes to open its window, as on a loaded machine.
  std::atomic<int> open_after_ms{0};

  void note(const std::string& call) {
    std::lock_guard<std::mutex> guard(lock);
    calls.push_back(call);
    // Wakes anyone waiting on `changed`, so a test can wait for a particular call to appear and
    // not only for the window.
    changed.notify_all();
  }
  std::vector<std::string> all() {
    // Returns a copy made under the lock, so the caller can go through it while the wizard's
    // thread adds more.
    std::lock_guard<std::mutex> guard(lock);
    return calls;
  }
  // Lets an open wizard end with its result.
  void end() {
    std::lock_guard<std::mutex> guard(lock);
    finish = true;
    changed.notify_all();
    // The dialog's thread may be blocked in GetMessageW, and this empty message wakes it to look
    // at `finish` again. It is posted, not sent, because the lock is held here and that thread may
    // need it before it can answer. The handle is still valid, since the dialog clears `window`
    // under the same lock before destroying itself.
    if (window) PostMessageW(window, WM_NULL, 0, 0);
  }
  HWND await_window(std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> guard(lock);
    // Returns at once if the window is already open, and gives null when the limit passes. The
    // handle stays usable only until the wizard is let go.
    changed.wait_for(guard, limit, [&] { return window != nullptr; });
    return window;
  }
};

// The dialog threads let go of their object and of the tray's process just after they signal the
// event: waits (bounded) until the module holds nothing more.
inline bool await_module_unlocked(std::chrono::seconds limit = std::chrono::seconds(10)) {
  // The count is read before the clock, so an unlocked module succeeds even with a zero limit. A
  // lock the caller itself holds keeps the count above zero and uses up the whole limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (ATL::_pAtlModule->GetLockCount() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Cuts each character to one byte, so only ASCII text survives: L"C:\\a" comes out intact, but
// U+0416 becomes the byte 0x16. Keep the ids and paths that tests compare within ASCII.
inline std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The scripted dialog's window: it records each request to come to the front ("front 0",
// "front 1") and answers it as the framework's dialogs do, flashing its caption for wParam 1.
inline LRESULT scripted_dialog_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == Common::UI::WM_UI_BRING_TO_FRONT) {
    // The pointer is null until run_scripted_dialog stores it after creating the window, so a
    // request handled before then is answered without being noted.
    if (auto* record = reinterpret_cast<wizard_record*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
      // Noted before the hold, so a test can see "front 1" while the thread is still stuck here.
      // During the hold the thread dispatches nothing, so end() takes effect only after
      // `hold_fronts` is cleared.
      record->note("front " + std::to_string(wParam));
      while (record->hold_fronts) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Common::UI::detail::BringToFront(window, wParam != 0);
    return 1;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

inline const wchar_t* scripted_dialog_class() {
  // The static local registers the class once, even when several dialog threads arrive together. A
  // second registration under the same name would fail.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = scripted_dialog_proc;
    wc.lpszClassName = L"QuillmereScriptedWizard";
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
  return L"QuillmereScriptedWizard";
}

// A top-level window marked as the single-instance dialog of `key`, shown until the record says
// to finish; its thread keeps taking messages meanwhile.
inline int run_scripted_dialog(const std::wstring& key, const wizard_script& script, wizard_record& record) {
  // The delay comes before any window exists, so during it neither await_window nor a search for
  // the key can find this dialog.
  if (record.open_after_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(record.open_after_ms.load()));
  HWND dialog = CreateWindowExW(0, scripted_dialog_class(), (L"Wizard " + key).c_str(),
                                WS_POPUP | WS_CAPTION | WS_VISIBLE, 100, 100, 300, 200, nullptr, nullptr, nullptr,
                                nullptr);
  // The window keeps a plain pointer to the record, so the record must live until the window is
  // destroyed.
  SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&record));
  // The key travels as the text of a child that is never shown, and the property on the dialog
  // points to that child.
  HWND marker = CreateWindowExW(0, L"Static", key.c_str(), WS_CHILD, 0, 0, 1, 1, dialog, nullptr, nullptr, nullptr);
  SetPropW(dialog, Common::UI::k_global_dialog_marker_prop, marker);
  {
    // The window is published last, once its record and marker are in place, so a test woken by
    // await_window finds the dialog already marked.
    std::lock_guard<std::mutex> guard(record.lock);
    record.window = dialog;
    record.changed.notify_all();
  }
  if (script.wait) {
    MSG msg;
    for (;;) {
      {
        // `finish` is checked before each wait, so an end() that came earlier is not missed. The
        // lock covers the check alone: holding it across GetMessageW would block end() and note()
        // while the dialog is idle.
        std::lock_guard<std::mutex> guard(record.lock);
        if (record.finish) break;
      }
      // Zero means WM_QUIT and -1 an error; either one ends the dialog as if it had been let go.
      if (GetMessageW(&msg, nullptr, 0, 0) <= 0) break;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  {
    // Clearing `window` before the destruction keeps end() from posting to a dead handle.
    // Resetting `finish` lets the same record serve the next wizard.
    std::lock_guard<std::mutex> guard(record.lock);
    record.window = nullptr;
    record.finish = false;
  }
  // The property is removed while the window still exists. DestroyWindow then takes the marker
  // child along, and it has to run on the thread that created the window, as it does here.
  RemovePropW(dialog, Common::UI::k_global_dialog_marker_prop);
  DestroyWindow(dialog);
  return script.result;
}

// Lives on the heap with a count that starts at zero; the manager's factory adds the first
// reference and the last Release deletes it. The script is copied, so changing the manager's
// script affects only wizards made later. The record is held by reference and must outlive the
// wizard.
class new_wizard final : public ISyncManagerNewBindingWizard {
 public:
  new_wizard(std::wstring key, const wizard_script& script, wizard_record& record)
      : key_(std::move(key)), script_(script), record_(record) {}
  STDMETHOD(QueryInterface)(REFIID iid, void** out) override {
    *out = nullptr;
    if (iid != win::iid_of<IUnknown>() && iid != win::iid_of<ISyncManagerNewBindingWizard>()) return E_NOINTERFACE;
    *out = this;
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() override {
    // The count is kept in a local because the member is gone after `delete this`.
    const ULONG left = --refs_;
    if (!left) delete this;
    return left;
  }
  STDMETHOD(AddPath)(LPCWSTR path) override {
    // The path must not be null, since a string is built from it directly.
    record_.note("AddPath " + narrow(path));
    return S_OK;
  }
  STDMETHOD(Show)(HWND owner, BOOL skip, int type, int* result) override {
    // Noted before the window opens, so the call can be seen while the dialog is still on its way.
    // No owner, skip 1 and type 2 give "Show null 1 2". The call then blocks its thread until the
    // scripted dialog ends.
    record_.note("Show " + std::string(owner ? "owner" : "null") + " " + std::to_string(skip) + " " +
                 std::to_string(type));
    *result = run_scripted_dialog(key_, script_, record_);
    return S_OK;
  }

 private:
  std::wstring key_;
  wizard_script script_;
  wizard_record& record_;
  std::atomic<ULONG> refs_{0};
};

// Has the same lifetime rules as new_wizard. It notes only the id of each task added and keeps no
// reference to the task.
class edit_wizard final : public ISyncManagerEditBindingWizard {
 public:
  edit_wizard(std::wstring key, const wizard_script& script, wizard_record& record)
      : key_(std::move(key)), script_(script), record_(record) {}
  STDMETHOD(QueryInterface)(REFIID iid, void** out) override {
    *out = nullptr;
    if (iid != win::iid_of<IUnknown>() && iid != win::iid_of<ISyncManagerEditBindingWizard>()) return E_NOINTERFACE;
    *out = this;
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() override {
    const ULONG left = --refs_;
    if (!left) delete this;
    return left;
  }
  STDMETHOD(AddBinding)(ISyncManagerBinding* binding) override {
    // Starts as null so that a failed GetId is recorded as an empty id; CoTaskMemFree accepts
    // null.
    LPWSTR id = nullptr;
    binding->GetId(&id);
    record_.note("AddBinding " + narrow(id ? id : L""));
    CoTaskMemFree(id);
    return S_OK;
  }
  STDMETHOD(Show)(HWND owner, BOOL flag, int* result) override {
    record_.note("EditShow " + std::string(owner ? "owner" : "null") + " " + std::to_string(flag));
    *result = run_scripted_dialog(key_, script_, record_);
    return S_OK;
  }

 private:
  std::wstring key_;
  wizard_script script_;
  wizard_record& record_;
  std::atomic<ULONG> refs_{0};
};

class device_wizard final : public ISyncManagerBackupFromMTPWizard {
 public:
  device_wizard(std::wstring key, const wizard_script& script, wizard_record& record)
      : key_(std::move(key)), script_(script), record_(record) {}
  STDMETHOD(QueryInterface)(REFIID iid, void** out) override {
    *out = nullptr;
    if (iid != win::iid_of<IUnknown>() && iid != win::iid_of<ISyncManagerBackupFromMTPWizard>()) return E_NOINTERFACE;
    *out = this;
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() override {
    const ULONG left = --refs_;
    if (!left) delete this;
    return left;
  }
  STDMETHOD(Show)(HWND owner, LPCWSTR device, BOOL autoplay, IUnknown* chosen, int* result) override {
    std::wstring chosen_id;
    ATL::CComPtr<ISyncManagerBinding> chosen_task;
    // A null `chosen` is recorded as "none", but an object that is no ISyncManagerBinding is
    // recorded as an empty id. The reference taken here is held until Show returns, so the chosen
    // task's count stays raised while the dialog is open.
    if (chosen && SUCCEEDED(chosen->QueryInterface(win::iid_of<ISyncManagerBinding>(), reinterpret_cast<void**>(&chosen_task)))) {
      LPWSTR id = nullptr;
      chosen_task->GetId(&id);
      chosen_id = id ? id : L"";
      CoTaskMemFree(id);
    }
    record_.note("DeviceShow " + std::string(owner ? "owner" : "null") + " " + narrow(device) + " " +
                 std::to_string(autoplay) + " " + (chosen ? narrow(chosen_id) : "none"));
    // Leaves before any window is opened and without writing `*result`, though the request has
    // already been noted.
    if (FAILED(script_.show_answer)) return script_.show_answer;
    *result = run_scripted_dialog(key_, script_, record_);
    return S_OK;
  }

 private:
  std::wstring key_;
  wizard_script script_;
  wizard_record& record_;
  std::atomic<ULONG> refs_{0};
};

// The sync manager: its state, its tasks in order, the Save As task, and the wizards it makes.
class sync_manager : public ISyncManager {
 public:
  // The lasting answer once `states` is used up. With `states` {2, 3} and `state` 1, successive
  // calls to GetState answer 2, 3, 1, 1.
  int state = 1;
  std::vector<int> states;  // answered in turn before `state`, one per GetState; the lists of tasks
                           // fail while the next is 2 (starting)
  HRESULT state_answer = S_OK;
  HRESULT bindings_answer = S_OK;
  HRESULT remove_answer = S_OK;
  // Borrowed pointers: the manager never deletes a task, so the test must keep each one alive
  // while it is listed here. The order is the order in which the lists return them.
  std::vector<task*> tasks;
  task* save_as = nullptr;
  SYNC_MANAGER_SUMMARY summary{};
  wizard_script script;
  wizard_record record;
  // Holds the calls made on the manager itself. Creating a wizard, and what is then asked of it,
  // goes to `record` instead.
  std::vector<std::string> calls;
  std::mutex calls_lock;
  // Runs on the removing thread after each removal is noted.
  std::function<void()> on_remove;

  void note(const std::string& call) {
    std::lock_guard<std::mutex> guard(calls_lock);
    calls.push_back(call);
  }
  std::vector<std::string> all_calls() {
    std::lock_guard<std::mutex> guard(calls_lock);
    return calls;
  }

  STDMETHOD(QueryInterface)(REFIID iid, void** out) override {
    *out = nullptr;
    if (iid != win::iid_of<IUnknown>() && iid != win::iid_of<ISyncManager>()) return E_NOINTERFACE;
    *out = this;
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  // Reaching zero deletes nothing, so whoever owns the manager must keep it alive while the tray
  // can still call it.
  STDMETHOD_(ULONG, Release)() override { return --refs_; }
  ULONG refs() const { return refs_; }

  STDMETHOD(Initialize)() override { return E_NOTIMPL; }
  STDMETHOD(Uninitialize)(int) override { return E_NOTIMPL; }
  STDMETHOD(GetState)(int* out) override {
    note("GetState");
    // A scripted failure consumes nothing from `states`, so the sequence goes on from the same
    // place once `state_answer` succeeds again.
    if (FAILED(state_answer)) return state_answer;
    if (!states.empty()) {
      *out = states.front();
      states.erase(states.begin());
    } else {
      *out = state;
    }
    return S_OK;
  }
  STDMETHOD(GetBindings)(IComPtrArray** out) override { return array_of([](task*) { return true; }, out); }
  STDMETHOD(GetSaveAsBinding)(REFIID iid, void** out) override {
    *out = nullptr;
    // Without a Save As task the caller gets a null pointer and "not found". Otherwise the task's
    // own QueryInterface decides, so its `type` limits which interfaces can be asked for here.
    if (!save_as) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    return save_as->QueryInterface(iid, out);
  }
  STDMETHOD(GetBindingsByPath)(LPCWSTR path, IComPtrArray** out) override {
    const std::wstring wanted = path;
    // Either end of a task may match, ignoring case. The test runs once per task, so a task whose
    // two ends both match is still listed once.
    return array_of(
        [&](task* t) {
          return _wcsicmp(JoinTaskPath(t->source, t->item_name).c_str(), wanted.c_str()) == 0 ||
                 _wcsicmp(JoinTaskPath(t->destination, t->item_name).c_str(), wanted.c_str()) == 0;
        },
        out);
  }
  STDMETHOD(GetBindingById)(LPCWSTR id, ISyncManagerBinding** out) override {
    *out = nullptr;
    // The comparison respects case, unlike the one by path, and the first of several tasks with
    // the same id wins. The caller owns the reference added here.
    for (task* t : tasks)
      if (t->id == id) {
        *out = t;
        t->AddRef();
        return S_OK;
      }
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  // The path is ignored: the answer is TRUE whenever there is at least one task.
  STDMETHOD(IsBindingPath)(LPCWSTR, BOOL* out) override {
    *out = !tasks.empty();
    return S_OK;
  }
  STDMETHOD(RemoveBinding)(ISyncManagerBinding* binding) override {
    LPWSTR id = nullptr;
    binding->GetId(&id);
    note("RemoveBinding " + narrow(id ? id : L""));
    CoTaskMemFree(id);
    // The hook runs after note() has released its lock, so it may call note() or all_calls()
    // itself. The task is not taken out of `tasks`; a test that wants it gone can do that in the
    // hook.
    if (on_remove) on_remove();
    return remove_answer;
  }
  STDMETHOD(OpenBindingLog)(ISyncManagerBinding* binding) override {
    LPWSTR id = nullptr;
    binding->GetId(&id);
    note("OpenBindingLog " + narrow(id ? id : L""));
    CoTaskMemFree(id);
    return S_OK;
  }
  STDMETHOD(GetBindingLogPath)(ISyncManagerBinding*, LPWSTR*) override { return E_NOTIMPL; }
  STDMETHOD(PauseAll)(BOOL pause) override {
    // Only recorded; the `paused` value of each task stays as it was.
    note("PauseAll " + std::to_string(pause));
    return S_OK;
  }
  STDMETHOD(Reserved)() override { return E_NOTIMPL; }
  STDMETHOD(GetSummary)(SYNC_MANAGER_SUMMARY* out) override {
    *out = summary;
    return S_OK;
  }
  STDMETHOD(SetCallback)(ISyncManagerCallback*) override { return E_NOTIMPL; }
  STDMETHOD(CreateNewBindingWizard)(LPCWSTR key, ISyncManagerNewBindingWizard** out) override {
    record.note("CreateNewBindingWizard");
    last_key = key;
    *out = nullptr;
    // Checked after the key is stored, so a test can read `last_key` even for a wizard that could
    // not be made. On success the new wizard's count goes from 0 to 1, and that reference is the
    // caller's.
    if (script.make_fails) return E_FAIL;
    *out = new new_wizard(key, script, record);
    (*out)->AddRef();
    return S_OK;
  }
  STDMETHOD(CreateBackupFromMTPWizard)(LPCWSTR key, ISyncManagerBackupFromMTPWizard** out) override {
    record.note("CreateBackupFromMTPWizard");
    last_key = key;
    *out = nullptr;
    if (script.make_fails) return E_FAIL;
    *out = new device_wizard(key, script, record);
    (*out)->AddRef();
    return S_OK;
  }
  STDMETHOD(CreateEditBindingWizard)(LPCWSTR key, ISyncManagerEditBindingWizard** out) override {
    record.note("CreateEditBindingWizard");
    last_key = key;
    *out = nullptr;
    if (script.make_fails) return E_FAIL;
    *out = new edit_wizard(key, script, record);
    (*out)->AddRef();
    return S_OK;
  }
  // Searches for a real window under the key, which is how a wizard opened by run_scripted_dialog
  // can be found. S_OK does not mean that one was found; the handle tells.
  STDMETHOD(FindGlobalDialog)(LPCWSTR key, HWND* out) override {
    *out = Common::UI::FindGlobalDialogWindow(key);
    return S_OK;
  }
  STDMETHOD(ShowSyncManager)(BOOL) override { return E_NOTIMPL; }
  STDMETHOD(ShowBinding)(ISyncManagerBinding* binding) override {
    LPWSTR id = nullptr;
    binding->GetId(&id);
    note("ShowBinding " + narrow(id ? id : L""));
    CoTaskMemFree(id);
    return S_OK;
  }
  STDMETHOD(NotifyEventAll)(int) override { return E_NOTIMPL; }
  STDMETHOD(RefreshUI)() override { return E_NOTIMPL; }
  STDMETHOD(SetServiceMode)(BOOL) override { return E_NOTIMPL; }

  // Written just after the factory call is noted, so seeing that note does not yet mean the key is
  // in place. Once the wizard's window is open it is, because the wizard is made later.
  std::wstring last_key;

 private:
  template <class Wanted>
  HRESULT array_of(Wanted wanted, IComPtrArray** out) {
    *out = nullptr;
    // This failure wins over the starting state. The check below it only looks at the front of
    // `states`; it is GetState that removes the entry, so the lists start to work after the 2 has
    // been answered.
    if (FAILED(bindings_answer)) return bindings_answer;
    // As the real manager: no tasks before its start has loaded them.
    if (!states.empty() && states.front() == 2) return E_UNEXPECTED;
    ATL::CComObject<CSyncManagerBindingArrayImpl>* array = nullptr;
    CSyncManagerBindingArrayImpl::Create(&array);
    // Keeps the array alive while it is filled; Detach then gives this reference to the caller. If
    // no task is wanted, the result is an empty array and S_OK.
    ATL::CComPtr<IComPtrArray> held(array);
    for (task* t : tasks)
      if (wanted(t)) array->Add(static_cast<ISyncManagerBinding*>(t));
    *out = held.Detach();
    return S_OK;
  }
  std::atomic<ULONG> refs_{0};
};

}  // namespace tray_test
