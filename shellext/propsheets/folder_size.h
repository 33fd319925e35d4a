// The size value of the item sheet: total bytes, files and folders below a selection, counted by a
// walk over the folder trees on a pool of ten workers, with running totals published as it goes.
#pragma once

#include <chrono>
#include <exception>
#include <memory>

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include "platform/atl/atlbase.h"
#include "shellext/propsheets/async_property_base.h"

struct INSEDirectory;
namespace utils {
template <class T>
class thread_pool;
}

class CAsyncPropGeneralSize : public CAsyncPropGeneralBase {
 public:
  // One job: the folder to walk and the value that counts.
  struct thread_item {
    ATL::CComPtr<INSEDirectory> folder;
    CAsyncPropGeneralSize* owner = nullptr;
  };
  using job = boost::shared_ptr<thread_item>;

  static constexpr int workers = 10;

  CAsyncPropGeneralSize();
  ~CAsyncPropGeneralSize() override;

  // Walks the selection; always S_OK: the page reads whatever totals were reached.
  HRESULT LoadValue() override;
  // Stops the pool, then the load thread.
  STDMETHOD(Cancel)() override;

  // Counts one folder list and sends its subfolders on.
  HRESULT Walk(INSEItemArray* list);
  // Stores the totals as the value and tells the page; the handler's answer is the result.
  HRESULT Publish();
  static void WalkFolderJob(job item, std::exception_ptr* error);

  // How long the pool must stay without work before the walk counts as done (10 seconds).
  void SetQuietPeriod(std::chrono::milliseconds quiet) { quiet_ = quiet; }
  // The most jobs queued or running at once during the last computation.
  int PeakOutstandingJobs();

 private:
  using pool_type = utils::thread_pool<job>;
  void StopPool();

  std::unique_ptr<pool_type> pool;
  unsigned long long total = 0;
  unsigned long long folders = 0;
  unsigned long long files = 0;
  boost::mutex counterLock;
  // Guards `pool` against the page's Cancel while a computation makes or stops it.
  boost::mutex poolLock_;
  bool poolStopped_ = true;
  std::chrono::milliseconds quiet_{10000};
};
