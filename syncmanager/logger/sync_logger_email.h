// CSyncLoggerEmailNotify, the run logger that has the cloud service mail the result of a run when
// the task's settings ask for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/shared_ptr.hpp>

#include "client/vfs/records.h"
#include "platform/atl/atlbase.h"
#include "syncmanager/api/binding_interfaces.h"
#include "syncmanager/engine/binding.h"
#include "syncmanager/engine/logger.h"
#include "syncmanager/logger/log_counters.h"

class CSyncLoggerEmailNotify : public sync::logger {
 public:
  // Bits of the task's e-mail flags.
  static constexpr int on_success = 0x001;
  static constexpr int on_failure = 0x002;
  static constexpr int on_stop = 0x004;
  static constexpr int on_success_with_warnings = 0x008;
  static constexpr int to_account_owner = 0x100;
  static constexpr int on_success_without_items = 0x200;
  static constexpr int on_finished_with_errors = 0x400;

  explicit CSyncLoggerEmailNotify(boost::shared_ptr<sync::binding> task);

  // Counts only warned, failed and succeeded tasks, and in the save-as task only the warnings. A
  // failure keeps its text as the last error.
  void log_task(boost::shared_ptr<sync::task> item_task) override;
  void log_error(const std::exception& error, const win::path& path, int severity) override;
  void log_skipped(int reason, const win::path& path) override;
  void log_filtered(int reason, const win::path& path, boost::shared_ptr<sync::filter> matched) override;
  void log_notification(int event) override;
  void begin_session() override;
  // Sends the report when the task's settings ask for one for its last result. Nothing that goes
  // wrong here reaches the caller: the run's result does not depend on the mail.
  void end_session() override;
  // The fan-out never asks; throws.
  std::string get_id() override;

  // The report's status for a task's last result and e-mail flags, or none when no mail is due.
  // `counted_items` is the run's completed plus failed items.
  static std::optional<int> report_status(int last_result, int flags, std::uint64_t counted_items);

  // The report of the run so far, without the task's texts and settings.
  vfs::task_status_info report() const;
  const std::string& last_error() const { return last_error_; }

 private:
  std::uint64_t failure_count() const;

  boost::shared_ptr<sync::binding> task_;
  ATL::CComPtr<ISyncManagerBinding> binding_object_;
  bool to_cloud_;
  int sync_type_;
  sync::item_counters counters_;  // its processed and failed items stay 0: failures count by kind
  std::uint64_t download_failures_ = 0;
  std::uint64_t upload_failures_ = 0;
  std::uint64_t local_removal_failures_ = 0;
  std::uint64_t remote_removal_failures_ = 0;
  std::uint64_t local_creation_failures_ = 0;
  std::uint64_t remote_creation_failures_ = 0;
  std::string last_error_;  // UTF-8
};
