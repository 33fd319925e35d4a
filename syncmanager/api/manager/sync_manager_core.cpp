// CSyncManager: the process-wide core that starts the engine over a checked task database, passes
// the engine's events to the host, removes tasks with their logs and sums up all tasks.
#include <mutex>

#include <boost/make_shared.hpp>

#include "client/vfs/entry_points.h"
#include "platform/com/namespace_name.h"
#include "platform/registry/registry.h"
#include "platform/windows.h"
#include "shellutils/shellutils.h"
#include "syncmanager/api/binding/binding_object.h"
#include "syncmanager/api/manager/save_as_binding.h"
#include "syncmanager/api/manager/sync_manager_ui_services.h"
#include "syncmanager/api/sync_manager.h"
#include "syncmanager/api/task_object.h"
#include "syncmanager/db/sync_db.h"
#include "syncmanager/engine/synchronizer.h"
#include "syncmanager/logger/sync_logger.h"
#include "syncmanager/logger/task_log_database.h"
#include "syncmanager/wizard/sync_user_interaction.h"
#include "utils/exceptions.h"
#include "utils/filesystem/copy_remove.h"
#include "utils/filesystem/filesystem.h"
#include "utils/text_conversion.h"
#include "utils/thread_end.h"

namespace {

// A static inside a function is built on first use, and safely so when several threads arrive
// together, so the lock exists even for callers that run during static initialisation.
std::mutex& instance_lock() {
  static std::mutex lock;
  return lock;
}

// To be touched only with instance_lock() held, as GetInstance and ReleaseInstance do.
boost::shared_ptr<CSyncManager>& instance() {
  static boost::shared_ptr<CSyncManager> core;
  return core;
}

// Ends in a backslash because RemoveBinding appends the task id directly.
const wchar_t k_device_backup_key[] = L"SOFTWARE\\Quillmere\\MTPBackup\\";

// The live database, its copy in db_check and the .bak share one base name and differ only in
// folder and extension.
win::path database_file(const win::path& folder, const char* extension) {
  return folder / utils::filesystem::utf8_to_path(std::string(sync::sync_db_name) + extension);
}

// Engine states 10 and 11 trade places at the interface; anything unknown reads as idle.
int state_for_host(int engine_state) {
  // An engine state of 10 is reported as 11 and 11 as 10. The other values from 0 to 14 pass
  // unchanged, while 15 or -1 becomes 1.
  if (engine_state == 10) return 11;
  if (engine_state == 11) return 10;
  return engine_state >= 0 && engine_state <= 14 ? engine_state : 1;
}

// A start thread taken out of its holder: waited for, or left to run out when it is the caller.
void finish(const boost::shared_ptr<boost::thread>& thread) {
  if (thread) utils::finish_thread(*thread);
}

}  // namespace

// The lock covers the construction, so callers arriving together share one core. The mutex is not
// recursive, so the constructor must never call GetInstance. The core is only made here;
// Initialize or StartInitializeThread starts it.
boost::shared_ptr<CSyncManager> CSyncManager::GetInstance() {
  std::lock_guard<std::mutex> guard(instance_lock());
  if (!instance()) instance() = boost::make_shared<CSyncManager>();
  return instance();
}

void CSyncManager::ReleaseInstance() {
  boost::shared_ptr<CSyncManager> released;
  {
    // The shared pointer is only moved out under the lock. A start still running calls GetInstance
    // when it makes the save-as object, so waiting for its threads with the lock held would leave
    // both sides stuck.
    std::lock_guard<std::mutex> guard(instance_lock());
    released.swap(instance());
  }
  // The threads of its last start hold the core: once they have ended, it stops here, outside the
  // lock, unless another caller still holds it.
  if (released) released->AwaitStartThreads();
}

CSyncManager::CSyncManager() {
  // The run loggers find the task logs where the core keeps them, unless a host already said where.
  auto previous = sync::SetUserSettingsDirectoryProvider(&CSyncManager::GetUserSettingsDirectory);
  // The setter returns the provider it replaced, so an earlier one shows up only by being
  // replaced, and it is put back here.
  if (previous) sync::SetUserSettingsDirectoryProvider(std::move(previous));
}

CSyncManager::~CSyncManager() {
  // Stopping comes before the callback is dropped so that the host still receives OnUninitialized.
  // SetCallback with null then gives back the reference held on the host's object.
  Stop(syncManagerStopReason_unknown);
  SetCallback(nullptr);
  // Both threads hold the core while they run, so they have ended unless the last holder let go on
  // one of them.
  finish(init_thread_);
  finish(db_thread_);
  boost::lock_guard<boost::recursive_mutex> guard(member_lock_);
  synchronizer_.reset();
  save_as_.reset();
}

void CSyncManager::AwaitStartThreads() {
  boost::shared_ptr<boost::thread> threads[2];
  {
    // Only the pointers are copied under the lock. Both threads take member_lock_ during their
    // work, so joining them while holding it would never end.
    boost::lock_guard<boost::recursive_mutex> guard(member_lock_);
    threads[0] = init_thread_;
    threads[1] = db_thread_;
  }
  // On one of them the caller may hold the lifecycle lock that the other waits for.
  const auto caller = boost::this_thread::get_id();
  // When the caller is one of the two threads, neither is waited for. This is what lets the
  // database thread call Stop during a restore.
  for (const auto& thread : threads)
    if (thread && thread->get_id() == caller) return;
  // Joining drops the thread's hold on the core; the caller's own keeps it alive meanwhile.
  for (const auto& thread : threads)
    if (thread && thread->joinable()) thread->join();
}

void CSyncManager::ShowError(const std::exception& error) {
  ShowShellMessageBox(nullptr, utils::utf8_to_wstring(error.what()).c_str(), GetNamespaceDisplayName().c_str(),
                      MB_ICONERROR);
}

win::path CSyncManager::GetUserSettingsDirectory() {
  auto client = vfs::quillmere();
  return client ? client->get_user_settings_directory().get() : win::path();
}

win::path CSyncManager::GetSettingsDirectory() {
  const win::path folder = GetUserSettingsDirectory() / win::path(L"settings");
  bool present = false;
  try {
    present = utils::filesystem::exists(folder) || utils::filesystem::create_directories(folder);
  } catch (const std::exception&) {
    // Creating the folder can fail simply because another thread or process made it in between, so
    // a second look decides and not the error.
    present = utils::filesystem::exists(folder);
  }
  // Callers can rely on the returned folder existing. RunStart and OpenDatabase each catch this
  // error.
  if (!present) throw std::runtime_error("can't create settings directory");
  return folder;
}

void CSyncManager::SetCallback(ISyncManagerCallback* callback) {
  // The new reference is taken before the pointer is published and the old one is released after
  // it has been replaced. Setting the same object again is therefore harmless, as its count goes
  // up before it comes down.
  if (callback) callback->AddRef();
  ISyncManagerCallback* old = callback_.exchange(callback);
  if (old) old->Release();
}

int CSyncManager::GetState() {
  boost::lock_guard<boost::recursive_mutex> guard(member_lock_);
  return state_;
}

void CSyncManager::SetState(int state) {
  boost::lock_guard<boost::recursive_mutex> guard(member_lock_);
  state_ = state;
}

void CSyncManager::notify(int event, int state, boost::shared_ptr<sync::binding> task,
                          boost::shared_ptr<sync::task> item_task, const std::wstring& text) {
  // Events from different engine threads reach the host one at a time. The lock is recursive, so a
  // host call that raises another event on the same thread does not block itself.
  boost::lock_guard<boost::recursive_mutex> guard(callback_lock_);
  ISyncManagerCallback* callback = callback_.load();
  if (!callback) return;
  // This event concerns no task, so it has to be handled before the check that drops events
  // without one.
  if (event == event_database_restored) {
    callback->OnDatabaseRestored();
    return;
  }
  if (!task) return;
  ATL::CComPtr<ISyncManagerBinding> object;
  // An event whose wrapper object cannot be made is dropped without a message, and the same holds
  // for the failures below.
  if (FAILED(CreateBindingObject(task, &object))) return;
  tagSyncManagerBindingDirection direction{};
  if (FAILED(object->GetDirection(&direction))) return;
  // Stays null when no item task was given, and the three task events then pass null on to the
  // host.
  ATL::CComPtr<ISyncManagerTask> task_object;
  if (item_task) {
    ATL::CComObject<CSyncManagerTaskImpl>* made = nullptr;
    if (FAILED(ATL::CComObject<CSyncManagerTaskImpl>::CreateInstance(&made))) return;
    // Takes the first reference to the new object, whose count is still zero, before Init uses it.
    task_object = made;
    made->Init(item_task, static_cast<int>(direction));
  }
  switch (event) {
    case event_binding_added: callback->OnBindingAdded(object); break;
    case event_binding_removed: callback->OnBindingRemoved(object); break;
    case event_state_changed: callback->OnBindingStateChanged(state_for_host(state), object); break;
    case event_message: callback->OnBindingMessage(object, text.c_str()); break;
    case event_task_added: callback->OnTaskAdded(object, task_object); break;
    case event_task_removed: callback->OnTaskRemoved(object, task_object); break;
    case event_task_progress: callback->OnTaskProgress(object, task_object); break;
    default: break;
  }
}

boost::shared_ptr<sync::logger> CSyncManager::create_logger(boost::shared_ptr<sync::binding> task) {
  // The callback and the service mode are read once, at this moment. A later SetCallback is not
  // passed on to a logger already made.
  return boost::make_shared<CSyncLogger>(callback_.load(), task, service_mode_.load());
}

boost::shared_ptr<sync::user_interaction_handler> CSyncManager::get_user_interaction_handler(
    boost::shared_ptr<sync::binding> task) {
  ATL::CComPtr<ISyncManagerBinding> object;
  // A failure here does not cost the engine its handler: the handler is still made, with a null
  // binding object.
  if (FAILED(CreateBindingObject(task, &object))) object.Release();
  return boost::make_shared<CSyncUserInteraction>(callback_.load(), object);
}

void CSyncManager::StartInitializeThread() {
  // The core is starting before this returns: a stop that came before the thread ran would find
  // it stopped, report success, and the thread would start the engine after it.
  if (!EnterStarting()) return;
  // The thread's own hold on the core, which keeps it alive until RunStart has returned.
  auto self = shared_from_this();
  boost::shared_ptr<boost::thread> previous;
  {
    // Kept in its holder as it is made, so that whoever waits for the start's threads finds it.
    boost::lock_guard<boost::recursive_mutex> guard(member_lock_);
    previous = init_thread_;
    try {
      init_thread_ = boost::make_shared<boost::thread>([self] { self->RunStart(); });
    } catch (...) {
      // Without this the core would stay in the starting state for good: EnterStarting would
      // refuse each new start and StopEngine would answer E_FAIL.
      state_ = stopped;
      throw;
    }
  }
  // Waited for after member_lock_ is released, because the older thread may need that lock to
  // finish.
  finish(previous);
}

bool CSyncManager::EnterStarting() {
  // The last start's database thread may still check or restore the database, or remove its
  // check folder: the new start must not meet it there.
  if (GetState() == stopped) AwaitStartThreads();
  // The wait above ran without this lock, so the state is tested again here. Of two callers that
  // both saw stopped, only the first to get here begins the start.
  boost::lock_guard<boost::recursive_mutex> guard(member_lock_);
  if (state_ != stopped) return false;
  state_ = starting;
  return true;
}

void CSyncManager::SignalDbReady() {
  // The flag changes under the lock that RunStart waits with, so the signal cannot fall between
  // its test and its sleep. Signalling again is harmless, since the flag simply stays true.
  std::lock_guard<std::mutex> guard(db_ready_lock_);
  db_ready_ = true;
  db_ready_changed_.notify_all();
}

void CSyncManager::Initialize() {
  // Runs the whole start on the caller's thread. Nothing happens when the core is not stopped, and
  // a failure shows only as a message and a state that is stopped again.
  if (EnterStarting()) RunStart();
}

void CSyncManager::RunStart() {
  // Held for the whole start, including the wait for the database copy. That cannot lock up,
  // because OpenDatabase signals before it asks for this lock. A restore it needs therefore waits
  // until the start is over.
  boost::lock_guard<boost::recursive_mutex> lifecycle(lifecycle_lock_);
  try {
    {
      // The last database thread ends before the flag is cleared: its late signal would let this
      // start open the database before the new copy is made. Whoever began this start waited for
      // it already, unless it began the start itself from the host's callback at the end of its
      // restore: then it is past the lifecycle lock and ends on its own.
      boost::shared_ptr<boost::thread> previous;
      {
        boost::lock_guard<boost::recursive_mutex> guard(member_lock_);
        // Swapped out under the lock and waited for outside it, since the old thread may still
        // need member_lock_.
        previous.swap(db_thread_);
      }
      finish(previous);
    }
    {
      std::lock_guard<std::mutex> guard(db_ready_lock_);
      db_ready_ = false;
    }
    auto self = shared_from_this();
    {
      boost::lock_guard<boost::recursive_mutex> guard(member_lock_);
      db_thread_ = boost::make_shared<boost::thread>([self] { self->OpenDatabase(); });
    }
    {
      std::unique_lock<std::mutex> guard(db_ready_lock_);
      // The condition covers both a wake-up without a signal and a signal that came before the
      // wait began.
      db_ready_changed_.wait(guard, [this] { return db_ready_; });
    }
    // Belongs exactly here: the cleaning reads the task database itself, so the copy must have
    // been made and no synchronizer may exist yet.
    CSyncSaveAsBinding::CleanTempDirectory();
    boost::shared_ptr<CSyncManager> feedback = weak_from_this().lock();
    if (!feedback) throw std::runtime_error("Can't get feedback object");
    auto engine = boost::make_shared<sync::synchronizer_impl>(GetSettingsDirectory(), feedback);
    {
      boost::lock_guard<boost::recursive_mutex> guard(member_lock_);
      // Has to be stored before the save-as object is made. Its constructor calls GetBindings and
      // CreateBinding on this core, and both answer E_UNEXPECTED while synchronizer_ is empty.
      synchronizer_ = engine;
    }
    auto save_as = boost::make_shared<CSyncSaveAsBinding>();
    {
      boost::lock_guard<boost::recursive_mutex> guard(member_lock_);
      save_as_ = save_as;
    }
    if (!engine) throw std::runtime_error("Can't create synchronizer object");
    if (!save_as) throw std::runtime_error("Can't create save as binding");
    // Needs the engine's task list to know which logs are in use. Its result is ignored, so a log
    // that cannot be deleted does not fail the start.
    RemoveOrphanTaskLogs();
    // Set before the host is told, so that a host calling Stop from OnInitialized finds a core
    // that may be stopped and not one still starting.
    SetState(ready);
    if (ISyncManagerCallback* callback = callback_.load()) callback->OnInitialized();
  } catch (const std::exception& error) {
    boost::shared_ptr<CSyncSaveAsBinding> save_as;
    {
      boost::lock_guard<boost::recursive_mutex> guard(member_lock_);
      save_as.swap(save_as_);
    }
    // Its repair thread ends before the engine goes (see StopEngine).
    save_as.reset();
    {
      // The engine and the state change in one locked step, so nobody sees a stopped core that
      // still has a synchronizer from the failed start.
      boost::lock_guard<boost::recursive_mutex> guard(member_lock_);
      synchronizer_.reset();
      state_ = stopped;
    }
    ShowError(error);
  }
}

void CSyncManager::OpenDatabase() {
  try {
    const win::path settings = GetSettingsDirectory();
    const win::path database = database_file(settings, ".db3");
    // With no database yet there is nothing to copy or check, so the start may go on at once.
    if (!utils::filesystem::exists(database)) {
      SignalDbReady();
      return;
    }
    const win::path check = settings / win::path(L"db_check");
    try {
      try {
        if (!utils::filesystem::exists(check) && !utils::filesystem::create_directories(check))
          throw std::runtime_error("can't create db_check directory");
      } catch (const std::exception&) {
        // A folder that exists after all is good enough, for example one left by an earlier run or
        // made by someone else in the meantime.
        if (!utils::filesystem::exists(check)) throw std::runtime_error("can't create db_check directory");
      }
      const win::path copy = database_file(check, ".db3");
      // The copy is finished before the signal because the engine opens the database right after
      // it. FALSE lets it replace an older copy. The check then works on the copy, so the start
      // does not have to wait for it.
      if (!::CopyFileW(database.c_str(), copy.c_str(), FALSE)) utils::throw_windows_error(::GetLastError(), "Copy file");
      SignalDbReady();
      if (sync::check_sync_db(check)) {
        const win::path backup = database_file(settings, ".bak");
        // The checked copy itself becomes the .bak beside the live database, replacing the last
        // one. A copy that fails the check never gets this far, so it cannot push out a good
        // backup.
        if (!::MoveFileExW(copy.c_str(), backup.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH)) {
          utils::throw_windows_error(::GetLastError(), "Move file");
        }
      } else {
        // Waits here until the start that launched this thread has ended, then keeps other starts
        // and stops out during the restore.
        boost::lock_guard<boost::recursive_mutex> lifecycle(lifecycle_lock_);
        // Called on the database thread, so Stop does not wait for the start's threads. If the
        // start had already failed, the state is stopped and this succeeds at once.
        if (FAILED(Stop(syncManagerStopReason_unknown))) throw std::runtime_error("Can't stop Sync Manager.");
        // Runs only after the engine has let go of the database. The core then stays stopped, and
        // the host learns of the restore through the callback and can begin a new start from
        // there.
        sync::recover_sync_db(settings);
        if (ISyncManagerCallback* callback = callback_.load()) callback->OnDatabaseRestored();
      }
    } catch (const std::exception& error) {
      ShowError(error);
    }
    // Covers the failures before the first signal, such as a copy that did not succeed. Without it
    // RunStart would wait for ever.
    SignalDbReady();
    try {
      // A folder that cannot be removed is left behind, and the next check accepts it as it is.
      utils::filesystem::remove(check, false);
    } catch (const std::exception&) {
    }
  } catch (const std::exception& error) {
    // No settings folder: the start reports it itself.
    SignalDbReady();
    (void)error;
  }
}

HRESULT CSyncManager::Stop(int reason) {
  const HRESULT result = StopEngine(reason);
  // S_OK also covers a core that was already stopped, so its threads are waited for in that case
  // too. On a refusal nothing is awaited, since a start may still be under way.
  if (result == S_OK) AwaitStartThreads();
  return result;
}

HRESULT CSyncManager::StopEngine(int reason) {
  if (GetState() == stopped) return S_OK;
  // A stop from another thread during a start waits here until the start has finished, and for
  // that reason the state is read again below.
  boost::lock_guard<boost::recursive_mutex> lifecycle(lifecycle_lock_);
  {
    const int now = GetState();
    if (now == stopped) return S_OK;
    // With the lock held, these states mean either a call from inside a start or stop on the same
    // thread, or a start that was announced but whose RunStart has not yet taken the lock.
    if (now == starting || now == stopping) return E_FAIL;
  }
  SetState(stopping);
  sync_manager_ui::CloseAllWizards();
  boost::shared_ptr<CSyncSaveAsBinding> save_as;
  {
    boost::lock_guard<boost::recursive_mutex> guard(member_lock_);
    save_as.swap(save_as_);
  }
  // The holder waits for its repair thread, which gives the task back and so starts its worker:
  // that has to happen before the shutdown, and outside the member lock, which the task's events
  // may reach through the host's callback.
  save_as.reset();
  {
    boost::lock_guard<boost::recursive_mutex> guard(member_lock_);
    // Reasons 1 to 4 are passed on, and anything else, such as 5 or -1, reaches the engine as 0.
    const int mapped = reason >= 1 && reason <= 4 ? reason : 0;
    if (synchronizer_) {
      try {
        synchronizer_->shutdown(true, mapped);
      } catch (const std::exception& error) {
        ShowError(error);
      }
      // Has its own try block so that the engine is let go even when its shutdown has thrown.
      try {
        synchronizer_.reset();
      } catch (const std::exception& error) {
        ShowError(error);
      }
    }
  }
  // Comes after the engine is gone because the cleaning may run only while no synchronizer exists.
  // A failure does not keep the core from stopping.
  CSyncSaveAsBinding::CleanTempDirectory();
  // Set before the callback, so a host that asks for the state in OnUninitialized already reads
  // stopped.
  SetState(stopped);
  if (ISyncManagerCallback* callback = callback_.load()) callback->OnUninitialized();
  return S_OK;
}

HRESULT CSyncManager::GetBindings(std::list<boost::shared_ptr<sync::binding>>& tasks) {
  try {
    boost::lock_guard<boost::recursive_mutex> guard(member_lock_);
    // A core that is not running is an ordinary answer and shows no message, unlike the exceptions
    // caught below.
    if (!synchronizer_) return E_UNEXPECTED;
    tasks = synchronizer_->get_bindings();
    return S_OK;
  } catch (const std::exception& error) {
    ShowError(error);
    return E_FAIL;
  }
}

HRESULT CSyncManager::FindBinding(LPCWSTR id, boost::shared_ptr<sync::binding>& task) {
  if (!id) return E_INVALIDARG;
  try {
    boost::lock_guard<boost::recursive_mutex> guard(member_lock_);
    if (!synchronizer_) return E_UNEXPECTED;
    task = synchronizer_->get_binding(utils::wstring_to_utf8(id));
    // An unknown id leaves the task empty and is told apart from a real failure by its own code,
    // without a message box.
    return task ? S_OK : HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  } catch (const std::exception& error) {
    ShowError(error);
    return E_FAIL;
  }
}

HRESULT CSyncManager::CreateBinding(boost::shared_ptr<sync::binding>& task, int type) {
  try {
    boost::lock_guard<boost::recursive_mutex> guard(member_lock_);
    if (!synchronizer_) return E_UNEXPECTED;
    // The task comes back with nothing but its type chosen here. The caller fills in the settings
    // and, if that fails, takes it away with RemoveBinding, as CSyncSaveAsBinding::CreateBinding
    // does.
    task = synchronizer_->create_binding(type);
    return S_OK;
  } catch (const std::exception& error) {
    ShowError(error);
    return E_FAIL;
  }
}

HRESULT CSyncManager::RemoveBinding(const boost::shared_ptr<sync::binding>& task) {
  boost::shared_ptr<sync::synchronizer> engine;
  {
    boost::lock_guard<boost::recursive_mutex> guard(member_lock_);
    // The copy keeps the engine object alive through the removal even if a stop drops
    // synchronizer_ meanwhile, and member_lock_ is free while the engine works and raises its
    // events.
    engine = synchronizer_;
  }
  if (!engine) return E_UNEXPECTED;
  if (!task) return E_INVALIDARG;
  try {
    win::path source;
    try {
      source = task->get_src_path();
    } catch (const std::exception&) {
      // A device that is not connected has no folder to read; the task still goes.
    }
    // Whatever the clean-up needs is read before the engine removes the task.
    const int type = task->get_type();
    const std::string device = task->get_device_id();
    const std::string id = task->get_id();
    const std::string log_id = task->get_last_sync_log_id();
    engine->remove_binding(task, true);
    if (!log_id.empty()) {
      const win::path folder = GetUserSettingsDirectory();
      // The text log and the log database of the last run both go, and a file that is not there is
      // simply passed over.
      for (const win::path& file : {GetTaskLogFilePath(folder, log_id), GetTaskLogDatabasePath(folder, log_id)}) {
        ::DeleteFileW(file.c_str());
      }
    }
    // Only a media backup tied to a device loses its registry key and its source folder. For other
    // tasks the source is not touched here.
    if (type == sync::binding::media_backup && !device.empty()) {
      const std::wstring key = k_device_backup_key + utils::utf8_to_wstring(id);
      ShellUtils::DeleteRegKey(HKEY_CURRENT_USER, key.c_str());
      // The source is empty when reading it failed above, and then there is no folder to remove.
      if (!source.empty()) {
        try {
          utils::filesystem::remove(source, true);
        } catch (const std::exception&) {
        }
      }
    }
    return S_OK;
  } catch (const std::exception& error) {
    ShowError(error);
    return E_FAIL;
  }
}

HRESULT CSyncManager::GetBindingLogPath(const boost::shared_ptr<sync::binding>& task, win::path& path) {
  try {
    if (!task) return E_INVALIDARG;
    const std::string log_id = task->get_last_sync_log_id();
    // Thrown so that the handler below shows it: a task that has no log id yet gives a message and
    // E_FAIL. Whether the file itself exists is not checked.
    if (log_id.empty()) throw std::runtime_error("open log file failed: invalid log id");
    path = GetTaskLogFilePath(GetUserSettingsDirectory(), log_id);
    return S_OK;
  } catch (const std::exception& error) {
    ShowError(error);
    return E_FAIL;
  }
}

HRESULT CSyncManager::PauseAll(BOOL pause) {
  try {
    boost::lock_guard<boost::recursive_mutex> guard(member_lock_);
    if (!synchronizer_) return E_UNEXPECTED;
    synchronizer_->pause_all(pause != FALSE);
    return S_OK;
  } catch (const std::exception& error) {
    ShowError(error);
    return E_FAIL;
  }
}

HRESULT CSyncManager::GetSummary(SYNC_MANAGER_SUMMARY* summary) {
  if (!summary) return E_POINTER;
  *summary = SYNC_MANAGER_SUMMARY{};
  try {
    std::list<boost::shared_ptr<sync::binding>> tasks;
    {
      boost::lock_guard<boost::recursive_mutex> guard(member_lock_);
      if (!synchronizer_) return E_UNEXPECTED;
      // The list is copied under the lock and walked without it, so building the summary does not
      // hold up the other calls.
      tasks = synchronizer_->get_bindings();
    }
    ULONGLONG progress_sum = 0;
    for (const auto& task : tasks) {
      const int type = task->get_type();
      const int state = task->get_sync_state();
      const bool hidden = task->get_hidden();
      bool in_progress = false;
      UINT progress = 0;
      // These states count as in progress but add 0 to the progress. One task in state 4 and
      // another in state 3 at 50 give an average of 25.
      if (state == 2 || state == 4 || state == 5) {
        in_progress = true;
      } else if (state == 3 || (state >= 8 && state <= 14)) {
        in_progress = true;
        ATL::CComPtr<ISyncManagerBinding> object;
        HRESULT hr = CreateBindingObject(task, &object);
        SYNC_MANAGER_BINDING_PROGRESS_INFO info{};
        if (SUCCEEDED(hr)) hr = object->GetProgressInfo(&info);
        if (FAILED(hr)) return hr;
        // Only the low 32 bits of uProgress are used.
        progress = static_cast<UINT>(info.uProgress & 0xFFFFFFFFu);
        summary->uTotalCurrentUploadSpeed += info.uCurrentUploadSpeed;
        summary->uTotalCurrentDownloadSpeed += info.uCurrentDownloadSpeed;
        summary->uTotalAverageUploadSpeed += info.uAverageUploadSpeed;
        summary->uTotalAverageDownloadSpeed += info.uAverageDownloadSpeed;
      }
      // State 8 also lies in the range from 8 to 14 above, so a paused task counts as in progress
      // as well.
      if (state == 8) ++summary->uPaused;
      if (type == sync::binding::save_as) {
        ++summary->uHidden;
        summary->bSaveAsInProgress = in_progress ? TRUE : FALSE;
      }
      if (hidden) ++summary->uHidden;
      if (in_progress) {
        progress_sum += progress;
        ++summary->uInProgress;
      } else {
        // The last result counts only for a task that is not running now, and other result numbers
        // are left out, so these counters need not add up to uCount.
        switch (task->get_last_sync_result()) {
          case 1: ++summary->uSucceeded; break;
          case 4: ++summary->uFailed; break;
          case 5: ++summary->uSucceededWithWarnings; break;
          case 7: ++summary->uFinishedWithErrors; break;
          default: break;
        }
      }
      if (task->get_enabled()) ++summary->uEnabled;
      // Read again, so it can differ from the state used above. The numbers are the engine's own:
      // 11 here is what notify reports to the host as 10.
      const int now = task->get_sync_state();
      if (now == 9) ++summary->uWaitForUserInteraction;
      if (now == 11) ++summary->uWaitForConnection;
    }
    summary->uCount = static_cast<UINT>(tasks.size());
    // The test avoids a division by zero when nothing runs. The division drops the fraction, so a
    // sum of 100 over 3 tasks gives 33.
    if (summary->uInProgress) summary->uAverageProgress = static_cast<UINT>(progress_sum / summary->uInProgress);
    return S_OK;
  } catch (const std::exception&) {
    *summary = SYNC_MANAGER_SUMMARY{};
    return E_FAIL;
  }
}

HRESULT CSyncManager::RemoveOrphanTaskLogs() {
  // Declared outside the try block so that the handler can close a search that an exception
  // interrupted.
  HANDLE search = INVALID_HANDLE_VALUE;
  try {
    std::list<boost::shared_ptr<sync::binding>> tasks;
    {
      boost::lock_guard<boost::recursive_mutex> guard(member_lock_);
      if (!synchronizer_) return E_UNEXPECTED;
      tasks = synchronizer_->get_bindings();
    }
    const win::path folder = GetUserSettingsDirectory();
    std::vector<std::wstring> kept;
    for (const auto& task : tasks) {
      const std::string log_id = task->get_last_sync_log_id();
      // Builds the exact file name in use. A task with log id 7 keeps task_log_7.log, while a task
      // without an id protects nothing.
      if (!log_id.empty()) kept.push_back(utils::utf8_to_wstring("task_log_" + log_id + ".log"));
    }
    const std::wstring pattern = folder.wstring() + L"\\task_log_*.log";
    WIN32_FIND_DATAW found{};
    search = ::FindFirstFileW(pattern.c_str(), &found);
    // Usually no log matches the pattern, which leaves nothing to do and is not a failure.
    if (search == INVALID_HANDLE_VALUE) return S_OK;
    do {
      // In a do-while loop continue jumps to the condition, so the search still moves on to the
      // next entry.
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      bool owned = false;
      // Compared without case, as Windows file names are, so a log still in use is not deleted
      // over a difference in letters.
      for (const auto& name : kept) owned = owned || _wcsicmp(name.c_str(), found.cFileName) == 0;
      if (!owned) ::DeleteFileW((folder / win::path(found.cFileName)).c_str());
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return S_OK;
  } catch (const std::exception&) {
    if (search != INVALID_HANDLE_VALUE) ::FindClose(search);
    return E_FAIL;
  }
}
