// The tray's client of the minifilter driver's port: connection, the folder announcement, the
// message loop that answers every message once, the decisions on creates, cleanups, renames and
// directory queries, Save As registrations and the cloud item cache.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/thread.hpp>

#include "client/vfs/model.h"
#include "platform/files/path.h"
#include "platform/windows.h"
#include "tray/minifilter/minifilter_messages.h"

struct ISyncManager;

class CQMMinifilterClient {
 public:
  explicit CQMMinifilterClient(ISyncManager* syncManager);
  virtual ~CQMMinifilterClient();
  CQMMinifilterClient(const CQMMinifilterClient&) = delete;
  CQMMinifilterClient& operator=(const CQMMinifilterClient&) = delete;

  HRESULT Start();
  HRESULT Stop();
  HRESULT SendCommand(std::uint16_t kind, const std::wstring& path);
  HRESULT Reply(QMMINIFILTER_MESSAGE_UM* message, const void* data, DWORD length);
  // Virtual so that the application object's tests can see what it hands on.
  virtual HRESULT SetFileAddedInSaveAs(const std::wstring& path);
  HRESULT ConsumeSaveAsFile(const win::path& path);
  void MessageLoop();

  // A cloud file opened by an application, brought here when it is missing or stale: the device
  // form of the local file (0x80070003 when the cloud has no such file).
  HRESULT EnsureLocalCopy(const std::wstring& deviceName, std::wstring& localDeviceName);
  // Where a create of the file should go: the local file when there is one, else an empty file
  // made for it (in place with `realFile`, else in the placeholder folder, which `placeholder` tells).
  HRESULT ResolveCreateTarget(const std::wstring& deviceName, bool realFile, std::wstring& targetDeviceName,
                              bool& placeholder);
  // Renames the cloud file of a local rename in its cloud folder, by the last elements alone.
  HRESULT RenameCloudItem(const std::wstring& sourceDeviceName, const std::wstring& destinationDeviceName,
                          bool replace);

  HRESULT GetCloudItem(const win::path& cloudPath, bool fresh, boost::shared_ptr<vfs::item>& item);
  HRESULT FindCachedItem(const win::path& cloudPath, boost::shared_ptr<vfs::item>& item);
  HRESULT CacheItem(const win::path& cloudPath, const boost::shared_ptr<vfs::item>& item);

  // The cache's clock, seconds since 1970 (UTC); tests replace it (null: the system's).
  static void SetCacheClock(std::function<std::int64_t()> clock);

 protected:
  // The handlers of the create, cleanup, rename and directory messages: each either replies itself
  // and answers the reply's result, or fails and leaves the empty reply to the loop.
  virtual HRESULT OnCreateQuery(QMMINIFILTER_MESSAGE_UM* message);
  HRESULT OnCleanup(QMMINIFILTER_MESSAGE_UM* message);
  HRESULT OnRename(QMMINIFILTER_MESSAGE_UM* message);
  HRESULT OnDirectoryQuery(QMMINIFILTER_MESSAGE_UM* message);

  // The connected port; the handlers reply through it.
  HANDLE Port() {
    boost::recursive_mutex::scoped_lock guard(m_lock);
    return m_port;
  }

 private:
  struct cache_entry {
    boost::shared_ptr<vfs::item> item;
    std::int64_t lifetime = 60;
    std::int64_t stored = 0;
  };

  void RegisterSaveAsFile(const win::path& path);
  // The Save As task's block of a file (120 s) or its lifting, by the file's device form.
  HRESULT BlockInSaveAsTask(const std::wstring& deviceName, UINT seconds);
  HRESULT UnblockInSaveAsTask(const std::wstring& deviceName);
  HRESULT Dispatch(QMMINIFILTER_MESSAGE_UM* message);
  HRESULT QueueRead(QMMINIFILTER_MESSAGE_UM* message);

  std::list<std::shared_ptr<boost::thread>> m_threads;
  std::list<std::shared_ptr<QMMINIFILTER_MESSAGE_UM>> m_buffers;
  std::map<win::path, cache_entry> m_itemCache;
  std::uint32_t m_threadCount = 0;
  HANDLE m_port = nullptr;
  HANDLE m_completionPort = nullptr;
  boost::recursive_mutex m_lock;
  std::map<win::path, std::int32_t> m_saveAsFiles;
  ISyncManager* m_syncManager = nullptr;
};
