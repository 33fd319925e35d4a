// The directory change tracer: a watch thread that queues the changes below a folder for consumers that poll them.
#pragma once

#include "platform/core/types.h"
#include "platform/files/file_handle.h"
#include "platform/files/path.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <future>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace utils::filesystem {

// One change: when it was queued, what happened and the item's path relative to the watched folder.
struct tracer_item {
  static constexpr int added = 1;
  static constexpr int removed = 2;
  static constexpr int new_name = 3;  // the new name of a renamed item
  static constexpr int modified = 4;

  std::int64_t time = 0;  // seconds since 1970-01-01 UTC
  int action = 0;
  std::wstring path;
};

using tracer_items = std::list<boost::shared_ptr<tracer_item>>;

// Watches a folder and every folder below it on a thread of its own and keeps the last 100 changes.
class directory_tracer {
 public:
  // Watches the long form of the folder, from the moment the constructor returns; a missing folder
  // throws utils_exception, a folder that cannot be opened std::runtime_error("Can't open directory").
  explicit directory_tracer(const win::path& directory);
  virtual ~directory_tracer();
  directory_tracer(const directory_tracer&) = delete;
  directory_tracer& operator=(const directory_tracer&) = delete;

  void open(const win::path& directory);

  // The changes queued at or after `since` (0: all of them), then empties the queue. `now` receives
  // the time to pass as `since` next. When changes may have been lost since `since`, either
  // std::runtime_error("Tracer exception") is thrown (the queue ran over, or `since` is from before
  // the watch began) or `overflowed` is set (the system dropped changes, or the watch ended): then
  // the consumer must look at the folder afresh. The flag is reported once.
  tracer_items get_changes(std::int64_t since, std::int64_t& now, bool& overflowed);
  // The same without emptying the queue or clearing the flag.
  tracer_items copy_changes(std::int64_t since, std::int64_t& now, bool& overflowed);

  win::path get_directory() const;

  // Ends the watch and its thread. Not on the watch thread itself.
  void stop();

 private:
  // The completion routine finds the tracer just past the OVERLAPPED it is given.
  struct overlapped_with_owner {
    OVERLAPPED overlapped;
    directory_tracer* owner;
  };

  void thread_proc(std::promise<void>* watching);
  void read_changes();
  static void on_read_completed(DWORD error, DWORD bytes, LPOVERLAPPED overlapped);
  void process_notifications(const BYTE* buffer);
  void add_item(int action, const std::wstring& name);

  std::thread m_thread;
  mutable std::recursive_mutex m_lock;
  win::path m_directory;
  std::atomic<int> m_stop{0};  // read by the completion routine without the lock
  HANDLE m_stop_event = nullptr;  // set by stop: the watch thread waits on it, alertable
  HANDLE m_handle = INVALID_HANDLE_VALUE;
  std::int64_t m_valid_since = 0;
  std::size_t m_queue_limit = 100;
  DWORD m_buffer_size = 32768;
  bool m_overflowed = false;
  std::vector<DWORD> m_read_buffer;
  std::vector<DWORD> m_copy_buffer;
  overlapped_with_owner m_overlapped{};
  bool m_watch_directory_names = true;
  tracer_items m_queue;
};

}  // namespace utils::filesystem
