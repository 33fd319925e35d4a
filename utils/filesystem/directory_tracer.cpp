// The directory change tracer over ReadDirectoryChangesW with a completion routine run in the watch thread's alertable sleep.
#include "utils/filesystem/directory_tracer.h"

#include "platform/core/errors.h"
#include "platform/core/handle.h"
#include "platform/files/change_notify.h"
#include "platform/kernel/alertable_waits.h"
#include "platform/kernel/events.h"
#include "utils/exceptions.h"
#include "utils/filesystem/filesystem.h"

#include <cstring>
#include <ctime>
#include <future>
#include <stdexcept>

namespace utils::filesystem {
namespace {

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

directory_tracer::directory_tracer(const win::path& directory) : m_directory(shortpath_to_longpath(directory)) {
  open(m_directory);
}

directory_tracer::~directory_tracer() {
  try {
    stop();
  } catch (const std::exception&) {
    // Only a stop on the watch thread itself fails; the thread then ends on its own.
  }
}

void directory_tracer::open(const win::path& directory) {
  m_valid_since = now_seconds() - 1;
  m_queue_limit = 100;
  m_buffer_size = 32768;
  m_handle = ::CreateFileW(directory.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  if (m_handle == INVALID_HANDLE_VALUE) throw std::runtime_error("Can't open directory");
  m_stop_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!m_stop_event) {
    ::CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
    throw std::runtime_error("Can't open directory");
  }
  m_read_buffer.assign(m_buffer_size / sizeof(DWORD), 0);
  m_copy_buffer.assign(m_buffer_size / sizeof(DWORD), 0);
  std::memset(&m_overlapped.overlapped, 0, sizeof m_overlapped.overlapped);
  // Changes count from the moment the tracer is open: the first read is issued (on the watch
  // thread, where its completions must run) before open returns.
  std::promise<void> watching;
  auto watching_done = watching.get_future();
  m_thread = std::thread([this, &watching] { thread_proc(&watching); });
  watching_done.wait();
}

void directory_tracer::stop() {
  m_stop = 1;
  if (m_stop_event) ::SetEvent(m_stop_event);
  if (m_thread.joinable()) m_thread.join();
  if (m_handle != INVALID_HANDLE_VALUE) {
    ::CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
  }
  if (m_stop_event) {
    ::CloseHandle(m_stop_event);
    m_stop_event = nullptr;
  }
}

win::path directory_tracer::get_directory() const { return m_directory; }

void directory_tracer::thread_proc(std::promise<void>* watching) {
  read_changes();
  watching->set_value();
  // The completions run inside the alertable wait, which sleeps until one is queued or the stop.
  while (::WaitForSingleObjectEx(m_stop_event, INFINITE, TRUE) == WAIT_IO_COMPLETION) {
  }
  ::CancelIo(m_handle);
}

void directory_tracer::read_changes() {
  m_overlapped.owner = this;
  DWORD filter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION |
                 (m_watch_directory_names ? FILE_NOTIFY_CHANGE_DIR_NAME : 0);
  if (!::ReadDirectoryChangesW(m_handle, m_read_buffer.data(), m_buffer_size, TRUE, filter, nullptr,
                               &m_overlapped.overlapped, &directory_tracer::on_read_completed)) {
    // No further change will be seen (the folder is gone): consumers must not take silence for
    // "nothing changed".
    std::lock_guard guard(m_lock);
    m_overflowed = true;
  }
}

void directory_tracer::on_read_completed(DWORD error, DWORD bytes, LPOVERLAPPED overlapped) {
  directory_tracer* self = reinterpret_cast<overlapped_with_owner*>(overlapped)->owner;
  if (bytes == 0) {
    // Our own cancellation at stop ends the watch. Anything else without data means changes were
    // lost (the system's buffer ran over) or the folder went away: consumers must look afresh, and
    // the watch goes on where it can.
    if (error == ERROR_OPERATION_ABORTED || self->m_stop) return;
    {
      std::lock_guard guard(self->m_lock);
      self->m_overflowed = true;
    }
    self->read_changes();
    return;
  }
  std::memcpy(self->m_copy_buffer.data(), self->m_read_buffer.data(), bytes);
  self->read_changes();
  self->process_notifications(reinterpret_cast<const BYTE*>(self->m_copy_buffer.data()));
}

void directory_tracer::process_notifications(const BYTE* buffer) {
  std::wstring old_name;
  for (DWORD offset = 0;;) {
    const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer + offset);
    if (info->Action != FILE_ACTION_RENAMED_NEW_NAME) old_name.clear();
    std::wstring name(info->FileName, info->FileNameLength / sizeof(WCHAR));
    try {
      switch (info->Action) {
        case FILE_ACTION_ADDED:
          add_item(tracer_item::added, name);
          break;
        case FILE_ACTION_REMOVED:
          add_item(tracer_item::removed, name);
          break;
        case FILE_ACTION_MODIFIED:
          add_item(tracer_item::modified, name);
          break;
        case FILE_ACTION_RENAMED_OLD_NAME:
          old_name = name;
          break;
        case FILE_ACTION_RENAMED_NEW_NAME:
          add_item(tracer_item::new_name, name);
          if (!old_name.empty()) add_item(tracer_item::removed, old_name);
          break;
        default:
          break;
      }
    } catch (const utils_exception&) {
      old_name.clear();
    }
    if (info->NextEntryOffset == 0) break;
    offset += info->NextEntryOffset;
  }
}

void directory_tracer::add_item(int action, const std::wstring& name) {
  std::lock_guard guard(m_lock);
  auto item = boost::shared_ptr<tracer_item>(new tracer_item);
  item->time = now_seconds();
  item->action = action;
  if (!name.empty()) {
    // The long form names an item that still exists; a removed item or the old name of a rename
    // keeps the name it was reported with.
    std::wstring relative = name;
    try {
      std::wstring folder = m_directory.wstring();
      if (folder.empty() || folder.back() != L'\\') folder += L'\\';
      const std::wstring full = shortpath_to_longpath(m_directory / name).wstring();
      // Only when the watched folder itself was moved or renamed does the long form lie elsewhere;
      // such a record is dropped.
      if (full.size() <= folder.size() || full.compare(0, folder.size(), folder) != 0) return;
      relative = full.substr(folder.size());
    } catch (const utils_exception&) {
    }
    item->path = relative;
  }
  m_queue.push_back(item);
  if (m_queue.size() == m_queue_limit + 1) {
    m_queue.pop_front();
    m_valid_since = m_queue.front()->time;
  }
}

tracer_items directory_tracer::copy_changes(std::int64_t since, std::int64_t& now, bool& overflowed) {
  std::lock_guard guard(m_lock);
  if (since > 0 && since <= m_valid_since) throw std::runtime_error("Tracer exception");
  auto first = m_queue.begin();
  while (first != m_queue.end() && (*first)->time < since) ++first;
  tracer_items result(first, m_queue.end());
  now = now_seconds();
  overflowed = m_overflowed;
  return result;
}

tracer_items directory_tracer::get_changes(std::int64_t since, std::int64_t& now, bool& overflowed) {
  std::lock_guard guard(m_lock);
  tracer_items result = copy_changes(since, now, overflowed);
  m_queue.clear();
  m_overflowed = false;
  return result;
}

}  // namespace utils::filesystem
