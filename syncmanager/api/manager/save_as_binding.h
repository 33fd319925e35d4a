// CSyncSaveAsBinding: finds or makes the built-in save-as task at every start and repairs its fixed
// settings on a thread of its own; and the cleaning of the save-as folder at start and stop.
#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include "platform/core/types.h"
#include "platform/files/path.h"
#include "syncmanager/engine/binding.h"
#include "syncmanager/shared/sync_namespace.h"

class CSyncSaveAsBinding {
 public:
  // Made by the core once its synchronizer exists: repairs the first task of type 1, or makes one.
  // A repair thread that cannot be started for an existing task passes its error out.
  CSyncSaveAsBinding();
  virtual ~CSyncSaveAsBinding();
  CSyncSaveAsBinding(const CSyncSaveAsBinding&) = delete;
  CSyncSaveAsBinding& operator=(const CSyncSaveAsBinding&) = delete;

  // Makes the task through the core and gives it its settings; a half-made task is removed again.
  HRESULT CreateBinding(boost::shared_ptr<sync::binding>& task);
  // The repair: enabled, source, flag 2, full-sync rate 3600, the hidden and temp exclusions. Runs
  // on the repair thread, which the object waits for at its end.
  static void Validate(boost::shared_ptr<sync::binding> task);
  // The signed-in user's temporary folder, created when missing; throws "can't create user directory".
  static win::path GetUserTempDirectory();
  // Empties the save-as folder of what has already reached the cloud: a file goes only when the
  // save-as task's stored state says it was uploaded and it has not changed since (same time and
  // size); then folders left empty go. Everything else stays for the task to carry up. Only while
  // no synchronizer exists. S_OK, or E_FAIL when the folder cannot be found or listed.
  static HRESULT CleanTempDirectory();

  // The repair's full-sync period, in seconds.
  static constexpr std::int64_t full_sync_rate = 3600;

 private:
  void StartRepair(const boost::shared_ptr<sync::binding>& task);

  boost::shared_ptr<boost::thread> repair_thread_;
};
