// The size value's walk over the selected folder trees.
#include "shellext/propsheets/folder_size.h"

#include <boost/make_shared.hpp>
#include <boost/thread/thread.hpp>

#include "shellext/namespace/item_model.h"
#include "utils/thread_pool.h"

CAsyncPropGeneralSize::CAsyncPropGeneralSize() = default;
CAsyncPropGeneralSize::~CAsyncPropGeneralSize() = default;

HRESULT CAsyncPropGeneralSize::LoadValue() {
  {
    // Each computation starts from nothing on a pool of its own, so that a second one (after
    // Reset, or after a first that failed early) counts afresh and ends.
    boost::lock_guard<boost::mutex> guard(poolLock_);
    pool.reset();
    pool = std::make_unique<pool_type>(workers);
    poolStopped_ = false;
    boost::lock_guard<boost::mutex> counters(counterLock);
    total = folders = files = 0;
  }
  Walk(items);
  pool->wait_idle(boost::chrono::milliseconds(quiet_.count()));
  StopPool();
  return S_OK;
}

void CAsyncPropGeneralSize::StopPool() {
  boost::lock_guard<boost::mutex> guard(poolLock_);
  if (!pool || poolStopped_) return;
  poolStopped_ = true;
  pool->wait();
}

STDMETHODIMP CAsyncPropGeneralSize::Cancel() {
  {
    boost::lock_guard<boost::mutex> guard(poolLock_);
    if (pool && !poolStopped_) {
      poolStopped_ = true;
      pool->interrupt_all();
      try {
        pool->wait();
      } catch (...) {
        // A job's failure was the walk's to report; a cancelled walk reports nothing.
      }
    }
  }
  return CancelWorker();
}

int CAsyncPropGeneralSize::PeakOutstandingJobs() {
  boost::lock_guard<boost::mutex> guard(poolLock_);
  return pool ? pool->peak_outstanding() : 0;
}

HRESULT CAsyncPropGeneralSize::Walk(INSEItemArray* list) {
  if (!list) return E_INVALIDARG;
  UINT count = 0;
  if (HRESULT hr = list->GetCount(&count); FAILED(hr)) return hr;
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<INSEItem> item;
    if (HRESULT hr = list->GetAt(i, IID_INSEItem, reinterpret_cast<void**>(&item)); FAILED(hr)) return hr;
    BOOL folder = FALSE;
    if (HRESULT hr = item->IsFolder(&folder); FAILED(hr)) return hr;
    if (folder) {
      boost::lock_guard<boost::mutex> guard(counterLock);
      ++folders;
      continue;
    }
    ATL::CComPtr<INSEFile> file;
    if (HRESULT hr = item.QueryInterface(&file); FAILED(hr)) return hr;
    ULONGLONG size = 0;
    if (HRESULT hr = file->GetSize(&size); FAILED(hr)) return hr;
    boost::lock_guard<boost::mutex> guard(counterLock);
    total += size;
    ++files;
  }
  boost::this_thread::interruption_point();
  if (HRESULT hr = Publish(); FAILED(hr)) return hr;
  for (UINT j = 0; j < count; ++j) {
    ATL::CComPtr<INSEItem> item;
    if (HRESULT hr = list->GetAt(j, IID_INSEItem, reinterpret_cast<void**>(&item)); FAILED(hr)) return hr;
    BOOL folder = FALSE;
    if (HRESULT hr = item->IsFolder(&folder); FAILED(hr)) return hr;
    if (folder) {
      ATL::CComPtr<INSEDirectory> directory;
      if (HRESULT hr = item.QueryInterface(&directory); FAILED(hr)) return hr;
      DWORD flags = 0;
      if (HRESULT hr = directory->GetFolderFlags(&flags); FAILED(hr)) return hr;
      // A folder with a deletion time was counted above; what it holds is not walked.
      if (!(flags & nse_folder_flags::in_trash)) {
        auto next = boost::make_shared<thread_item>();
        next->folder = directory;
        next->owner = this;
        if (!pool->try_enqueue(&CAsyncPropGeneralSize::WalkFolderJob, next)) {
          // Every worker is taken: this thread walks the folder itself rather than wait.
          ATL::CComPtr<INSEItemArray> children;
          if (SUCCEEDED(directory->EnumItems(0x60, &children))) Walk(children);
        }
      }
    }
    boost::this_thread::interruption_point();
  }
  return Publish();
}

void CAsyncPropGeneralSize::WalkFolderJob(job item, std::exception_ptr*) {
  // A folder that cannot be listed (no access, cancelled, any failure) counts without its contents.
  ATL::CComPtr<INSEItemArray> children;
  if (FAILED(item->folder->EnumItems(0x60, &children))) return;
  item->owner->Walk(children);
}

HRESULT CAsyncPropGeneralSize::Publish() {
  {
    // The counters are read and stored under one hold of their lock: two threads publishing at
    // once would otherwise let the older totals land last, and the value would go back.
    boost::lock_guard<boost::mutex> guard(counterLock);
    const ULONGLONG totals[3] = {total, files, folders};
    PROPVARIANT vector;
    if (HRESULT hr = InitPropVariantFromUInt64Vector(totals, 3, &vector); FAILED(hr)) return hr;
    const HRESULT stored = StoreValue(vector);
    PropVariantClear(&vector);
    if (FAILED(stored)) return stored;
  }
  return FireLoadEndResult();
}
