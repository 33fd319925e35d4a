// The save-as task: found or made at every start, its fixed settings repaired on a thread of its
// own, and its folder cleaned of what has already reached the cloud.
#include "syncmanager/api/manager/save_as_binding.h"

#include <algorithm>
#include <map>
#include <vector>

#include <sqlite3.h>

#include "client/vfs/entry_points.h"
#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "platform/windows.h"
#include "syncmanager/api/sync_manager.h"
#include "syncmanager/db/sync_db.h"
#include "syncmanager/engine/filter.h"
#include "utils/filesystem/copy_remove.h"
#include "utils/filesystem/filesystem.h"
#include "utils/text_conversion.h"
#include "utils/thread_end.h"

namespace {

constexpr int k_hidden_filter = 0;
constexpr int k_temp_filter = 1;

// An item of the save-as folder as the task last stored it: the local side's time and size, and
// whether the cloud side was ever written (a destination time).
struct stored_state {
  std::int64_t src_date = 0;
  std::int64_t src_size = 0;
  std::int64_t dst_date = 0;
};

// Stored relative paths compare without ASCII case, as the item state store does.
std::wstring state_key(const std::wstring& relative) {
  std::wstring key = relative;
  std::transform(key.begin(), key.end(), key.begin(),
                 [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; });
  return key;
}

// The item states of the first save-as task, read straight from the task database: the cleaning
// runs while no synchronizer holds it. Anything unreadable gives no states, so nothing is removed.
std::map<std::wstring, stored_state> load_save_as_states() {
  std::map<std::wstring, stored_state> states;
  win::path settings;
  try {
    settings = CSyncManager::GetSettingsDirectory();
  } catch (const std::exception&) {
    return states;
  }
  const win::path file = settings / utils::filesystem::utf8_to_path(std::string(sync::sync_db_name) + ".db3");
  if (!utils::filesystem::exists(file)) return states;
  const std::string host = win::host_path(file);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return states;
  }
  sqlite3_busy_timeout(db, 5000);
  const char* query =
      "SELECT relative_path, name, src_date, src_size, dst_date FROM state WHERE binding_id = "
      "(SELECT rid FROM bindings WHERE type = 1 ORDER BY rid LIMIT 1)";
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, query, -1, &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      auto text = [&](int column) {
        const unsigned char* value = sqlite3_column_text(statement, column);
        return value ? std::string(reinterpret_cast<const char*>(value)) : std::string();
      };
      const win::path folder = utils::filesystem::utf8_to_path(text(0));
      const win::path item = folder / utils::filesystem::utf8_to_path(text(1));
      stored_state state;
      state.src_date = sqlite3_column_int64(statement, 2);
      state.src_size = sqlite3_column_int64(statement, 3);
      state.dst_date = sqlite3_column_int64(statement, 4);
      states[state_key(item.wstring())] = state;
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return states;
}

// Removes the folder's files that reached the cloud unchanged, then its folders left empty; true
// when the folder itself is empty afterwards. A listing that fails throws.
bool clean_folder(const win::path& folder, const win::path& relative,
                  const std::map<std::wstring, stored_state>& states) {
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW((folder / win::path(L"*")).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) return true;
    throw std::runtime_error("can't list the save as folder");
  }
  std::vector<WIN32_FIND_DATAW> entries;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") entries.push_back(found);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);

  bool empty = true;
  for (const auto& entry : entries) {
    const win::path path = folder / win::path(entry.cFileName);
    const win::path item = relative.empty() ? win::path(entry.cFileName) : relative / win::path(entry.cFileName);
    try {
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        const bool reparse = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (!reparse && clean_folder(path, item, states) && ::RemoveDirectoryW(path.c_str())) continue;
        empty = false;
        continue;
      }
      const auto state = states.find(state_key(item.wstring()));
      const std::int64_t size =
          (static_cast<std::int64_t>(entry.nFileSizeHigh) << 32) | static_cast<std::int64_t>(entry.nFileSizeLow);
      const bool uploaded = state != states.end() && state->second.dst_date != 0 &&
                            state->second.src_date == utils::filesystem::filetime_to_seconds(entry.ftLastWriteTime) &&
                            state->second.src_size == size;
      if (uploaded) {
        utils::filesystem::remove(path, false);
        continue;
      }
    } catch (const std::exception&) {
      // What cannot be removed now is tried again at the next start or stop.
    }
    empty = false;
  }
  return empty;
}

void show_creation_error(const std::exception& error) {
  const std::wstring text = L"'Save As' task creation error: " + utils::utf8_to_wstring(error.what());
  ShowShellMessageBox(nullptr, text.c_str(), GetNamespaceDisplayName().c_str(), MB_ICONERROR);
}

}  // namespace

CSyncSaveAsBinding::CSyncSaveAsBinding() {
  auto core = CSyncManager::GetInstance();
  std::list<boost::shared_ptr<sync::binding>> tasks;
  if (FAILED(core->GetBindings(tasks))) tasks.clear();
  for (const auto& task : tasks) {
    if (task->get_type() == sync::binding::save_as) {
      StartRepair(task);
      return;
    }
  }
  boost::shared_ptr<sync::binding> made;
  CreateBinding(made);
}

CSyncSaveAsBinding::~CSyncSaveAsBinding() {
  // A repair that outlived its holder would give the task back, and so start its worker, after
  // the engine stopped.
  if (repair_thread_) utils::finish_thread(*repair_thread_);
}

void CSyncSaveAsBinding::StartRepair(const boost::shared_ptr<sync::binding>& task) {
  auto thread = boost::make_shared<boost::thread>([task] { Validate(task); });
  if (repair_thread_) utils::finish_thread(*repair_thread_);
  repair_thread_ = thread;
}

HRESULT CSyncSaveAsBinding::CreateBinding(boost::shared_ptr<sync::binding>& task) {
  auto core = CSyncManager::GetInstance();
  HRESULT hr = core->CreateBinding(task, sync::binding::save_as);
  if (FAILED(hr)) return hr;
  bool acquired = false;
  try {
    auto info = vfs::quillmere()->get_user_info();
    const std::string drive_name = info ? info->drive_name : std::string();
    const win::path temp = GetUserTempDirectory();
    // The account's texts are UTF-8, and the engine names the cloud root by the same UTF-8 text:
    // a drive name outside ASCII must arrive intact.
    const win::path destination(utils::utf8_to_wstring(drive_name));
    task->acquire(false, false);
    acquired = true;
    task->set_type(sync::binding::save_as);
    task->set_mode(2);
    task->set_src_path(temp);
    task->set_dst_path(destination);
    task->set_item_name(win::path());
    task->set_flags(sync::binding::process_only_newer_files);
    acquired = false;
    task->release();
    StartRepair(task);
    return S_OK;
  } catch (const std::exception& error) {
    if (acquired) {
      try {
        task->release();
      } catch (const std::exception&) {
      }
    }
    hr = core->RemoveBinding(task);
    if (FAILED(hr)) return hr;
    show_creation_error(error);
    return E_FAIL;
  }
}

void CSyncSaveAsBinding::Validate(boost::shared_ptr<sync::binding> task) {
  // Nothing on this thread could handle a failure of the steps that are not ignored one by one:
  // the repair ends there, with the task released and as far repaired as it got.
  try {
    bool has_hidden = false;
    bool has_temp = false;
    for (const auto& filter : task->get_filters()) {
      if (!filter->get_enabled() || filter->get_allow()) continue;
      const int type = filter->get_type();
      has_hidden = has_hidden || type == k_hidden_filter;
      has_temp = has_temp || type == k_temp_filter;
    }
    task->acquire(true, true);
    struct releaser {
      boost::shared_ptr<sync::binding>& task;
      ~releaser() {
        try {
          task->release();
        } catch (...) {
        }
      }
    } release_on_exit{task};
    if (!task->get_enabled()) task->set_enabled(true, true);
    win::path source;
    try {
      source = task->get_src_path();
    } catch (const std::exception&) {
    }
    try {
      const win::path temp = GetUserTempDirectory();
      if (temp != source) task->set_src_path(temp);
    } catch (const std::exception&) {
    }
    try {
      const int flags = task->get_flags();
      if (!(flags & sync::binding::process_only_newer_files))
        task->set_flags(flags | sync::binding::process_only_newer_files);
    } catch (const std::exception&) {
    }
    if (task->get_permanent_full_sync_rate() != full_sync_rate) task->set_permanent_full_sync_rate(full_sync_rate);
    for (const auto& [present, type] : {std::pair{has_hidden, k_hidden_filter}, std::pair{has_temp, k_temp_filter}}) {
      if (present) continue;
      auto filter = task->create_filter();
      filter->set_enabled(true);
      filter->set_allow(false);
      filter->set_type(type);
    }
  } catch (...) {
  }
}

win::path CSyncSaveAsBinding::GetUserTempDirectory() {
  auto client = vfs::quillmere();
  const win::path temp = client ? client->get_user_temp_directory(true).get() : win::path();
  bool present = false;
  try {
    present = !temp.empty() && (utils::filesystem::exists(temp) || utils::filesystem::create_directories(temp));
  } catch (const std::exception&) {
    present = false;
  }
  if (!present) throw std::runtime_error("can't create user directory");
  return temp;
}

HRESULT CSyncSaveAsBinding::CleanTempDirectory() {
  try {
    const win::path temp = GetUserTempDirectory();
    clean_folder(temp, win::path(), load_save_as_states());
    return S_OK;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}
