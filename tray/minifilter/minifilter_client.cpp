// The minifilter client: the port connection, the folder commands, the message loop with its one
// reply per message, the Save As registrations and the cloud item cache.
#include "tray/minifilter/minifilter_client.h"

#include <cstring>
#include <ctime>
#include <mutex>

#include "client/vfs/entry_points.h"
#include "client/vfs/exceptions.h"
#include "platform/com/activation.h"
#include "platform/core/text.h"
#include "platform/kernel/completion_port.h"
#include "syncmanager/api/sync_manager.h"
#include "tray/minifilter/minifilter_paths.h"

namespace {

std::mutex g_clock_lock;
// Shared by every client in the process. When empty, the system time in seconds is used, so a
// replacement has to count seconds as well.
std::function<std::int64_t()> g_clock;

std::int64_t cache_now() {
  // The clock is called with this lock held, so it must not call SetCacheClock, which would lock
  // the same non-recursive mutex again.
  std::lock_guard guard(g_clock_lock);
  return g_clock ? g_clock() : static_cast<std::int64_t>(std::time(nullptr));
}

// A child through the directory's listing cache when it has one, else asked of the directory.
boost::shared_ptr<vfs::item> cached_child(const boost::shared_ptr<vfs::directory>& directory, const std::wstring& name) {
  if (auto* cacheable = dynamic_cast<vfs::cacheable_directory*>(directory.get()))
    return cacheable->get_cached_item(win::path(name));
  return directory->get_item(name, false);
}

}  // namespace

// The debug trace that some notifications are shown to; it writes nothing.
void qm_minifilter::debug_trace(const std::wstring&) {}

CQMMinifilterClient::CQMMinifilterClient(ISyncManager* syncManager) : m_syncManager(syncManager) {
  if (m_syncManager) m_syncManager->AddRef();
}

// The message threads hold a plain pointer to this object and are not joined here, so Stop has to
// come first.
CQMMinifilterClient::~CQMMinifilterClient() {
  if (m_syncManager) m_syncManager->Release();
}

void CQMMinifilterClient::SetCacheClock(std::function<std::int64_t()> clock) {
  std::lock_guard guard(g_clock_lock);
  g_clock = std::move(clock);
}

// Connects to the driver's port, ties it to a completion port, sends the folder commands, then
// starts the threads and queues their reads. The lock is held throughout. It must be recursive,
// because SendCommand and QueueRead take it again, and a new MessageLoop waits for it until Start
// returns.
HRESULT CQMMinifilterClient::Start() {
  boost::recursive_mutex::scoped_lock guard(m_lock);
  m_saveAsFiles.clear();
  ClearPlaceholderFolder();
  m_threadCount = 1;

  std::wstring portName = QMMINIFILTER_PORT_NAME;
  HANDLE port = nullptr;
  HRESULT hr = FilterConnectCommunicationPort(portName.c_str(), 0, nullptr, 0, nullptr, &port);
  if (FAILED(hr)) return hr;
  m_port = port;

  m_completionPort = CreateIoCompletionPort(m_port, nullptr, 0, m_threadCount);
  if (!m_completionPort) {
    hr = HRESULT_FROM_WIN32(GetLastError());
    CloseHandle(m_port);
    m_port = nullptr;
    return hr;
  }

  win::path tempFolder;
  try {
    tempFolder = vfs::quillmere()->get_user_temp_directory(1).get();
  } catch (const std::exception&) {
    // An absent folder counts as empty, which has no device form.
  }
  win::path deviceFolder;
  hr = DrivePathToDevicePath(tempFolder, deviceFolder);
  // From here on a failure returns with the port and completion port still open; Stop closes them.
  if (FAILED(hr)) return hr;
  std::wstring folderText = deviceFolder.wstring() + L"\\";
  hr = SendCommand(QMMINIFILTER_COMMAND_SET_VIRTUAL_FOLDER, folderText);
  if (FAILED(hr)) return hr;
  hr = SendCommand(QMMINIFILTER_COMMAND_SET_TEMP_FOLDER, folderText);
  if (FAILED(hr)) return hr;

  for (std::uint32_t i = 0; i < m_threadCount; ++i) {
    m_threads.push_back(std::make_shared<boost::thread>([this] { MessageLoop(); }));
    for (int read = 0; read < 5; ++read) {
      auto buffer = std::make_shared<QMMINIFILTER_MESSAGE_UM>();
      m_buffers.push_back(buffer);
      hr = QueueRead(buffer.get());
      // Pending is the success case: the finished read arrives at the completion port, where
      // MessageLoop picks it up. With any other result no read is using the buffer, so it is
      // dropped again.
      if (hr != HRESULT_FROM_WIN32(ERROR_IO_PENDING)) {
        m_buffers.pop_back();
        return hr;
      }
    }
  }
  return S_OK;
}

// Must not be called from a message handler, whose thread would then join itself, nor with m_lock
// held, since a handler waiting for the lock could not finish.
HRESULT CQMMinifilterClient::Stop() {
  std::list<std::shared_ptr<boost::thread>> threads;
  {
    boost::recursive_mutex::scoped_lock guard(m_lock);
    // Closing the port aborts the reads still pending; closing the completion port makes a waiting
    // loop fail without a buffer, which ends it.
    if (m_port) CloseHandle(m_port);
    if (m_completionPort) CloseHandle(m_completionPort);
    m_port = nullptr;
    m_completionPort = nullptr;
    threads = m_threads;
  }
  // A handler still at work replies under the lock, so the wait happens outside it.
  for (auto& thread : threads) thread->join();
  {
    boost::recursive_mutex::scoped_lock guard(m_lock);
    m_threads.clear();
    // The loops reach these buffers through raw pointers, so they are released only after the
    // join.
    m_buffers.clear();
    m_saveAsFiles.clear();
  }
  ClearPlaceholderFolder();
  return S_OK;
}

HRESULT CQMMinifilterClient::SendCommand(std::uint16_t kind, const std::wstring& path) {
  boost::recursive_mutex::scoped_lock guard(m_lock);
  std::vector<BYTE> command(QMMINIFILTER_MAX_MESSAGE);
  std::size_t size = QMMinifilterBuildCommand(kind, win::wide_to_utf16(path), command.data(), command.size());
  if (!size) return E_FAIL;
  DWORD returned = 0;
  return FilterSendMessage(m_port, command.data(), static_cast<DWORD>(size), nullptr, 0, &returned);
}

// Answers the message whose id is still in the buffer's header, so it has to run before QueueRead
// hands the same buffer to a new read. Null data with length 0 makes the empty reply.
HRESULT CQMMinifilterClient::Reply(QMMINIFILTER_MESSAGE_UM* message, const void* data, DWORD length) {
  if (!message) return E_INVALIDARG;
  std::vector<BYTE> block(QMMINIFILTER_MAX_MESSAGE);
  std::size_t size = QMMinifilterBuildReply(message->Header.MessageId, data, length, block.data(), block.size());
  if (!size) return E_OUTOFMEMORY;
  boost::recursive_mutex::scoped_lock guard(m_lock);
  return FilterReplyMessage(m_port, reinterpret_cast<PFILTER_REPLY_HEADER>(block.data()), static_cast<DWORD>(size));
}

HRESULT CQMMinifilterClient::QueueRead(QMMINIFILTER_MESSAGE_UM* message) {
  HANDLE port;
  {
    // The lock covers only the copying of the handle, so the read itself is queued without
    // blocking other users of the client.
    boost::recursive_mutex::scoped_lock guard(m_lock);
    port = m_port;
  }
  // The structure still holds the state of the previous read and must be cleared before it is used
  // again.
  std::memset(&message->Overlapped, 0, sizeof(message->Overlapped));
  return FilterGetMessage(port, &message->Header, QMMINIFILTER_RECEIVE_AREA, &message->Overlapped);
}

void CQMMinifilterClient::MessageLoop() {
  HRESULT coInit = CoInitialize(nullptr);
  HANDLE completionPort;
  {
    boost::recursive_mutex::scoped_lock guard(m_lock);
    completionPort = m_completionPort;
  }
  for (;;) {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED overlapped = nullptr;
    BOOL ok = GetQueuedCompletionStatus(completionPort, &bytes, &key, &overlapped, INFINITE);
    DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    if (!ok && error != ERROR_SUCCESS && error != ERROR_OPERATION_ABORTED) break;
    if (!overlapped) break;  // a completion without a buffer
    // The completion returns only the OVERLAPPED address. The cast gives the whole message only
    // while Overlapped is the first member of QMMINIFILTER_MESSAGE_UM.
    auto* message = reinterpret_cast<QMMINIFILTER_MESSAGE_UM*>(overlapped);
    // An aborted read holds no new message: answering it would answer an old message again.
    if (error == ERROR_OPERATION_ABORTED) continue;
    HRESULT hr;
    try {
      hr = Dispatch(message);
    } catch (const std::exception&) {
      break;
    }
    // A handler that succeeds has already replied; one that fails leaves the empty reply to this
    // line. A handler that replies itself must therefore return success, or the message would be
    // answered twice.
    if (FAILED(hr) && FAILED(Reply(message, nullptr, 0))) break;
    if (QueueRead(message) != HRESULT_FROM_WIN32(ERROR_IO_PENDING)) break;
  }
  // CoUninitialize has to balance each successful CoInitialize, S_FALSE included, but must not
  // follow a failed one.
  if (SUCCEEDED(coInit)) CoUninitialize();
}

// Picks the handler by message kind. Kinds without one return a failure, which MessageLoop turns
// into an empty reply. The payload size is checked before a payload is read here.
HRESULT CQMMinifilterClient::Dispatch(QMMINIFILTER_MESSAGE_UM* message) {
  switch (message->Kind) {
    case QMMINIFILTER_NOTIFY_PRE_CREATE:
      return OnCreateQuery(message);
    case QMMINIFILTER_CLEANUP_FILE_LEGACY: {
      const std::uint32_t size = QMMinifilterPayloadSize(QMMINIFILTER_NOTIFY_POST_CLEANUP);
      if (message->PayloadSize != size) return E_FAIL;
      constexpr std::size_t name_at = offsetof(QMMINIFILTER_FILE_NOTIFICATION, FileName);
      std::wstring name = win::utf16le_to_wide(message->Payload + name_at, size - name_at);
      qm_minifilter::debug_trace(L"OnCleanupFile: " + name + L" \n");
      return Reply(message, nullptr, 0);
    }
    case QMMINIFILTER_NOTIFY_POST_CLEANUP:
      return OnCleanup(message);
    case QMMINIFILTER_NOTIFY_POST_SET_INFORMATION:
      return OnRename(message);
    case QMMINIFILTER_NOTIFY_PRE_DIRECTORY_CONTROL:
      return OnDirectoryQuery(message);
    case QMMINIFILTER_NOTIFY_POST_CREATE: {
      if (message->PayloadSize != QMMinifilterPayloadSize(QMMINIFILTER_NOTIFY_POST_CREATE)) return E_FAIL;
      QMMINIFILTER_TRACK_REPLY data;
      // The reply hands the driver back the Tracked byte it sent.
      QMMinifilterBuildTrackReply(1, message->Payload[offsetof(QMMINIFILTER_FILE_NOTIFICATION, Tracked)], data);
      return Reply(message, &data, sizeof(data));
    }
    case 3:
    case 5:
    case QMMINIFILTER_NOTIFY_PRE_SET_INFORMATION:
      return E_FAIL;
    default:
      return E_NOTIMPL;
  }
}

HRESULT CQMMinifilterClient::SetFileAddedInSaveAs(const std::wstring& path) {
  boost::recursive_mutex::scoped_lock guard(m_lock);
  RegisterSaveAsFile(win::path(path));
  return S_OK;
}

// Takes no lock itself, so the caller must hold m_lock. A new path starts at 0 and becomes 1.
void CQMMinifilterClient::RegisterSaveAsFile(const win::path& path) { ++m_saveAsFiles[path]; }

HRESULT CQMMinifilterClient::ConsumeSaveAsFile(const win::path& path) {
  boost::recursive_mutex::scoped_lock guard(m_lock);
  auto it = m_saveAsFiles.find(path);
  if (it == m_saveAsFiles.end()) return E_FAIL;
  // Registrations are counted: a path registered twice can be consumed twice, going from 2 to 1
  // and then being erased. A third attempt finds nothing and fails.
  if (--it->second <= 0) m_saveAsFiles.erase(it);
  return S_OK;
}

HRESULT CQMMinifilterClient::FindCachedItem(const win::path& cloudPath, boost::shared_ptr<vfs::item>& item) {
  boost::recursive_mutex::scoped_lock guard(m_lock);
  std::int64_t now = cache_now();
  // Every lookup clears out all expired entries. One stored at 100 with a lifetime of 60 is still
  // found at 160 and is dropped at 161.
  std::erase_if(m_itemCache, [&](const auto& entry) { return entry.second.stored + entry.second.lifetime < now; });
  auto it = m_itemCache.find(cloudPath);
  if (it == m_itemCache.end()) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  item = it->second.item;
  return S_OK;
}

HRESULT CQMMinifilterClient::CacheItem(const win::path& cloudPath, const boost::shared_ptr<vfs::item>& item) {
  boost::recursive_mutex::scoped_lock guard(m_lock);
  // Storing again replaces the entry and restarts its 60 seconds; a mere lookup does not extend
  // them.
  m_itemCache[cloudPath] = cache_entry{item, 60, cache_now()};
  return S_OK;
}

HRESULT CQMMinifilterClient::GetCloudItem(const win::path& cloudPath, bool fresh, boost::shared_ptr<vfs::item>& item) {
  boost::recursive_mutex::scoped_lock guard(m_lock);
  boost::shared_ptr<vfs::item> found;
  // A live entry answers whatever the value of fresh, which matters only for how the last element
  // is fetched after a miss.
  if (SUCCEEDED(FindCachedItem(cloudPath, found))) {
    item = found;
    return S_OK;
  }
  try {
    std::vector<std::wstring> elements;
    // "Name\A\B\f.txt" gives four elements: the loop walks A and B, and f.txt is looked up in B.
    // "Name\." skips the loop and yields the root, while "Name" alone would be sought as a child
    // of the root.
    for (const auto& element : cloudPath) elements.push_back(element.wstring());
    if (elements.empty()) return E_FAIL;
    boost::shared_ptr<vfs::directory> directory = vfs::quillmere()->get_root_directory();
    // The first element is the display name, which stands for the root.
    for (std::size_t i = 1; i + 1 < elements.size(); ++i) {
      if (elements[i] == L".") continue;
      boost::shared_ptr<vfs::item> child;
      try {
        child = cached_child(directory, elements[i]);
      } catch (const vfs::item_not_found_exception&) {
        // A missing folder on the way is no folder, as a file there would be.
      }
      directory = boost::dynamic_pointer_cast<vfs::directory>(child);
      if (!directory) return E_FAIL;
    }
    const std::wstring& last = elements.back();
    if (last == L".") found = directory;
    else if (fresh) found = directory->get_item(last, true);
    else found = cached_child(directory, last);
    if (!found) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    // Only items that were found are cached, so a missing path is asked for again on the next
    // call.
    CacheItem(cloudPath, found);
    item = found;
    return S_OK;
  } catch (const vfs::item_not_found_exception&) {
    return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  } catch (const std::exception&) {
    return E_FAIL;
  }
}
