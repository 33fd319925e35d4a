// CSyncLogger, the logger of one run: it hands every report of the engine to the task's primary
// log (the log database or the text log), the e-mail report and the host's callback.
#pragma once

#include <exception>
#include <initializer_list>
#include <mutex>
#include <string>

#include <boost/shared_ptr.hpp>

#include "syncmanager/api/sync_manager_callback.h"
#include "syncmanager/engine/binding.h"
#include "syncmanager/engine/logger.h"
#include "syncmanager/logger/sync_logger_callback.h"
#include "syncmanager/logger/sync_logger_email.h"
#include "syncmanager/logger/sync_logger_log_db.h"
#include "syncmanager/logger/sync_logger_log_file.h"

namespace quillmere::sync {

// The log mode of a run made now: 0 (the text log) in service mode, else the TaskLogMode setting,
// whose non-zero values choose the log database.
int task_log_mode(int service_mode);

// The fan-out over its four loggers, by type so that tests can watch each one.
template <class TextLog, class LogDb, class EmailNotify, class ForCallback>
class basic_sync_logger : public logger {
 public:
  // Every logger is made, whichever is primary; the log mode is read once, so a change of the
  // setting applies from the next run.
  basic_sync_logger(ISyncManagerCallback* callback, const boost::shared_ptr<binding>& task, int service_mode)
      : text_log_(task), log_db_(task), email_(task), callback_(callback, task), service_mode_(service_mode) {
    db_mode_ = task_log_mode(service_mode_);
  }

  void log_task(boost::shared_ptr<task> item_task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    to_each([&](logger& child) { child.log_task(item_task); });
  }
  void log_error(const std::exception& error, const win::path& path, int severity) override {
    std::lock_guard<std::mutex> lock(mutex_);
    to_each([&](logger& child) { child.log_error(error, path, severity); });
  }
  // The engine's own lock of the run keeps these from overlapping the others.
  void log_skipped(int reason, const win::path& path) override {
    to_each([&](logger& child) { child.log_skipped(reason, path); });
  }
  void log_filtered(int reason, const win::path& path, boost::shared_ptr<filter> matched) override {
    to_each([&](logger& child) { child.log_filtered(reason, path, matched); });
  }
  void log_notification(int event) override {
    to_each([&](logger& child) { child.log_notification(event); });
  }
  void begin_session() override {
    std::lock_guard<std::mutex> lock(mutex_);
    to_each([](logger& child) { child.begin_session(); });
  }
  void end_session() override {
    std::lock_guard<std::mutex> lock(mutex_);
    to_each([](logger& child) { child.end_session(); });
  }
  // The log id in every mode.
  std::string get_id() override { return text_log_.get_id(); }

  int db_mode() const { return db_mode_; }
  const TextLog& text_log() const { return text_log_; }
  const LogDb& log_db() const { return log_db_; }
  const EmailNotify& email() const { return email_; }
  const ForCallback& callback() const { return callback_; }

 private:
  logger& primary() { return db_mode_ ? static_cast<logger&>(log_db_) : static_cast<logger&>(text_log_); }

  // A logger that fails must not cost the others their report: a text log that cannot be opened
  // would otherwise swallow the user's mail and the host's end of the run. Each one is called in
  // turn, and the first failure goes on to the engine afterwards.
  template <class Call>
  void to_each(Call&& call) {
    std::exception_ptr first;
    for (logger* child : {&primary(), static_cast<logger*>(&email_), static_cast<logger*>(&callback_)}) {
      try {
        call(*child);
      } catch (...) {
        if (!first) first = std::current_exception();
      }
    }
    if (first) std::rethrow_exception(first);
  }

  std::mutex mutex_;
  TextLog text_log_;
  LogDb log_db_;
  EmailNotify email_;
  ForCallback callback_;
  int db_mode_ = 0;
  int service_mode_;
};

}  // namespace quillmere::sync

using CSyncLogger = sync::basic_sync_logger<CSyncLoggerLogFile, CSyncLoggerLogDb, CSyncLoggerEmailNotify,
                                            CSyncLoggerForCallback>;
