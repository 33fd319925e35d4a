// CSyncLoggerForCallback, the run logger that tells the host program when a run starts and ends,
// with the run's counters.
#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "platform/atl/atlbase.h"
#include "syncmanager/api/sync_manager_callback.h"
#include "syncmanager/engine/binding.h"
#include "syncmanager/engine/logger.h"
#include "syncmanager/logger/log_counters.h"

class CSyncLoggerForCallback : public sync::logger {
 public:
  // The callback may be null: the counting goes on, and the host hears nothing.
  CSyncLoggerForCallback(ISyncManagerCallback* callback, const boost::shared_ptr<sync::binding>& task);

  // A warned or failed item counts only as such; an item that did its work becomes the last item
  // and counts by its operation, a moved file as a removal at the source and a transfer.
  void log_task(boost::shared_ptr<sync::task> item_task) override;
  void log_error(const std::exception& error, const win::path& path, int severity) override;
  // The host counts as skipped only the items with nothing to do.
  void log_skipped(int reason, const win::path& path) override;
  void log_filtered(int reason, const win::path& path, boost::shared_ptr<sync::filter> matched) override;
  void log_notification(int event) override;
  // Without a task object to name the task, the host is not called.
  void begin_session() override;
  void end_session() override;
  std::string get_id() override;

  // The counters as the host receives them; last_item is left null.
  SYNC_SESSION_STATS stats() const;
  const std::wstring& last_item() const { return last_item_; }

 private:
  bool to_cloud_;
  ATL::CComPtr<ISyncManagerBinding> binding_object_;
  ATL::CComPtr<ISyncManagerCallback> callback_;
  sync::item_counters counters_;
  std::wstring last_item_;
};
