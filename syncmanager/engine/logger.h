// The per-run logger a sync run reports to (`sync::logger`), and the host's question handler
// (`sync::user_interaction_handler`). Both are implemented by the sync manager for its hosts and
// called through their virtual tables: the order of the operations is the interface.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include <boost/shared_ptr.hpp>

#include "platform/files/path.h"
#include "syncmanager/shared/sync_namespace.h"

namespace quillmere::sync {

class task;
class filter;

class logger {
 public:
  virtual ~logger();
  // One item task of the run has ended (succeeded, failed, warned or was cancelled).
  virtual void log_task(boost::shared_ptr<task> item_task) = 0;
  // severity 0 an error, 1 a warning.
  virtual void log_error(const std::exception& error, const win::path& path, int severity) = 0;
  // reason 0 left out by a filter, 1 the item is blocked, 2 a protected folder's password was not given.
  virtual void log_skipped(int reason, const win::path& path) = 0;
  // reason 1 no include filter matched, 2 an exclude filter matched (`matched` empty for 1).
  virtual void log_filtered(int reason, const win::path& path, boost::shared_ptr<filter> matched) = 0;
  // 0 the computer goes to sleep, 1 it resumed, 2 the task was paused, 3 resumed.
  virtual void log_notification(int event) = 0;
  virtual void begin_session() = 0;
  virtual void end_session() = 0;
  virtual std::string get_id() = 0;
};

class user_interaction_handler {
 public:
  // Question kinds: 0 and 1 a protected folder's password, 2 the server cannot be reached, 3 server
  // maintenance, 4 too many connections, 5 a cloud folder is busy.
  virtual ~user_interaction_handler();
  // 0 not asked, 1 the host took the question (the answer comes back through the task), 2 cancel.
  virtual unsigned char ask(int kind, const std::wstring& text) = 0;
  virtual void request_timed_out(int kind, const std::wstring& text) = 0;
  virtual void request_password(int kind, const std::wstring& text) = 0;
  // 1 the file goes through the upload cache (a temporary copy), 2 directly.
  virtual int use_upload_cache(std::uint64_t size) = 0;
};

}  // namespace quillmere::sync
