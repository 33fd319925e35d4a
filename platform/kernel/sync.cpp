// Mutexes, file mappings, waits and one-time initialisation over robust pthread mutexes and
// shared object files.
#include "platform/kernel/sync.h"

#include <pthread.h>
#include <sys/mman.h>
#include <time.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/kernel/named_object.h"

using win::kernel::object_file;
using win::kernel::object_kind;

namespace {

// Provides named mutexes, shared memory and one-time initialisation. Creating or opening goes
// through open_object, and the resulting object_file is held by a handle object that also records
// kind, name and granted access. Waiting and releasing work on a pthread mutex inside the object's
// state and keep a per-thread count of takes. Mapping creates views recorded in a table by
// address, which lets unmapping find the length and drop the view's hold on the object. One-time
// initialisation stands apart: it uses the caller's word plus one process-wide lock and condition
// variable.
pthread_mutex_t* mutex_of(object_file& object) { return static_cast<pthread_mutex_t*>(object.state()); }

// The mutexes the calling thread owns, with how often it took each. A release by a thread that
// does not own the mutex is refused here, without asking pthreads to unlock a mutex held by
// someone else. An owned mutex's page stays mapped, so its address names it while it is owned.
std::map<const pthread_mutex_t*, unsigned>& owned_by_this_thread() {
  thread_local std::map<const pthread_mutex_t*, unsigned> owned;
  return owned;
}

// A wait for the mutex of at most `milliseconds`, measured on the monotonic clock so that a change
// of the wall clock neither cuts it short nor draws it out. The ThreadSanitizer of this toolchain
// does not see pthread_mutex_clocklock, so a mutex taken that way would later be reported released
// while never locked: its builds wait on the wall clock's timed lock, which it does see.
int timed_lock(pthread_mutex_t* m, DWORD milliseconds) {
#if defined(__SANITIZE_THREAD__)
  constexpr clockid_t clock = CLOCK_REALTIME;
#else
  constexpr clockid_t clock = CLOCK_MONOTONIC;
#endif
  timespec deadline{};
  clock_gettime(clock, &deadline);
  deadline.tv_sec += milliseconds / 1000;
  // With 1500 ms, one second was added above and 500000000 ns are added here. If the clock stood
  // at 700000000 ns the sum is 1200000000, which the carry below turns into one more second and
  // 200000000, since pthreads refuses a nanosecond part of a full second or more.
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
#if defined(__SANITIZE_THREAD__)
  return pthread_mutex_timedlock(m, &deadline);
#else
  return pthread_mutex_clocklock(m, clock, &deadline);
#endif
}

// The initialiser that CreateMutexW hands to open_object; opening by name passes none, as setting
// up a mutex again while others use it would destroy its state.
bool init_mutex(object_file& object, void*) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // Recursive lets the owner take it again, process-shared lets it work from memory mapped by
  // several processes, and robust reports a dead owner to the next waiter instead of leaving it
  // blocked for good.
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  int rc = pthread_mutex_init(mutex_of(object), &attributes);
  pthread_mutexattr_destroy(&attributes);
  if (rc != 0) {
    win::kernel::set_error_from_errno(rc);
    return false;
  }
  return true;
}

struct mutex_object : win::waitable_object, win::kernel::named_handle {
  std::shared_ptr<object_file> object;

  // Maps the three kinds of timeout to three pthread calls and their result codes to wait results.
  // Both outcomes that give ownership must count the take, or release would refuse the thread
  // later.
  DWORD wait(DWORD milliseconds) override {
    pthread_mutex_t* m = mutex_of(*object);
    int rc;
    if (milliseconds == INFINITE) {
      rc = pthread_mutex_lock(m);
    } else if (milliseconds == 0) {
      rc = pthread_mutex_trylock(m);
    } else {
      rc = timed_lock(m, milliseconds);
    }
    switch (rc) {
      case 0:
        ++object->local_owners;
        ++owned_by_this_thread()[m];
        return WAIT_OBJECT_0;
      // Without marking the mutex consistent, the next unlock would make it permanently unusable.
      // Callers must treat this result as ownership and release it like a normal take.
      case EOWNERDEAD:
        // The owner died holding it: the mutex is ours now, and says so once.
        pthread_mutex_consistent(m);
        ++object->local_owners;
        ++owned_by_this_thread()[m];
        return WAIT_ABANDONED;
      // EBUSY comes from the try with timeout 0, ETIMEDOUT from the timed lock. Neither gives
      // ownership, so nothing is counted.
      case EBUSY:
      case ETIMEDOUT:
        return WAIT_TIMEOUT;
      // The recursion count of the mutex has reached its limit.
      case EAGAIN:
        SetLastError(ERROR_TOO_MANY_POSTS);
        return WAIT_FAILED;
      default:
        win::kernel::set_error_from_errno(rc);
        return WAIT_FAILED;
    }
  }

  // Undoes one take by the calling thread. A thread that waited successfully three times must
  // release three times before another can get the mutex.
  BOOL release() {
    pthread_mutex_t* m = mutex_of(*object);
    auto& owned = owned_by_this_thread();
    auto held = owned.find(m);
    // The ownership check comes first and short-circuits, so pthreads is asked only about a mutex
    // this thread holds.
    if (held == owned.end() || pthread_mutex_unlock(m) != 0) {
      SetLastError(ERROR_NOT_OWNER);
      return FALSE;
    }
    // The entry goes with the last release, so a later release without a take is refused.
    if (--held->second == 0) owned.erase(held);
    --object->local_owners;
    return TRUE;
  }
};

struct mapping_object : win::handle_object, win::kernel::named_handle {
  std::shared_ptr<object_file> object;
};

// Stores the page protection with the object itself, so that whoever opens the mapping by name is
// held to what its creator chose. The context is the address of a DWORD, passed by
// CreateFileMappingW.
bool init_mapping(object_file& object, void* context) {
  object.header()->protect = *static_cast<DWORD*>(context);
  return true;
}

// What unmapping needs besides the address: munmap wants the length, which UnmapViewOfFile is not
// given.
struct view_record {
  std::shared_ptr<object_file> object;  // a view keeps its mapping alive after CloseHandle
  std::size_t length;
};
struct view_table {
  std::mutex lock;
  std::map<const void*, view_record> views;
};
view_table& views() {
  // Never deleted, so views can still be unmapped by static destructors while the process ends.
  static auto* instance = new view_table;
  return *instance;
}

}  // namespace

// Creates the mutex or opens the existing one of that name. Success is a non-null handle in both
// cases; only the last error tells them apart.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCWSTR name) {
  bool created = false;
  auto object = win::kernel::open_object(name, object_kind::mutex, true, 0, init_mutex, nullptr, &created);
  if (!object) return nullptr;
  auto mutex = std::make_shared<mutex_object>();
  mutex->object = std::move(object);
  mutex->kind = object_kind::mutex;
  mutex->name = name ? name : L"";
  mutex->access = MUTEX_ALL_ACCESS;
  // Only the creator takes initial ownership; opening an existing mutex never does.
  if (created && initial_owner) mutex->wait(INFINITE);
  HANDLE handle = win::insert_handle(mutex);
  // Set last, since the calls before it may change the last error, and set on success too, so that
  // no stale value reads as ERROR_ALREADY_EXISTS.
  SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return handle;
}

// Only opens: an unnamed mutex cannot be found this way, so a null or empty name is refused, and
// open_object is told not to create.
HANDLE OpenMutexW(DWORD desired_access, BOOL, LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool created = false;
  auto object = win::kernel::open_object(name, object_kind::mutex, false, 0, nullptr, nullptr, &created);
  if (!object) return nullptr;
  auto mutex = std::make_shared<mutex_object>();
  mutex->object = std::move(object);
  mutex->kind = object_kind::mutex;
  mutex->name = name;
  mutex->access = desired_access;
  return win::insert_handle(mutex);
}

BOOL ReleaseMutex(HANDLE handle) {
  auto mutex = win::lookup_handle_as<mutex_object>(handle);
  if (!mutex) return FALSE;
  return mutex->release();
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto object = win::lookup_handle_as<win::waitable_object>(handle);
  if (!object) return WAIT_FAILED;
  return object->wait(milliseconds);
}

// Creates or opens shared memory of a fixed, nonzero size. There is no file to take a size from,
// so a size of 0 is an error.
HANDLE CreateFileMappingW(HANDLE file_handle, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximum_size_high,
                          DWORD maximum_size_low, LPCWSTR name) {
  if (file_handle != INVALID_HANDLE_VALUE) {
    // Only page-file-backed mappings are kept by this layer.
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
  }
  // Only the low byte holds the page protection; section flags above it are dropped, so 0x08000004
  // is treated as 0x04.
  DWORD page_protect = protect & 0xFF;
  if (page_protect != PAGE_READONLY && page_protect != PAGE_READWRITE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The two halves form one 64-bit size: high 1 and low 0 mean 4294967296 bytes.
  std::uint64_t size = (static_cast<std::uint64_t>(maximum_size_high) << 32) | maximum_size_low;
  if (size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool created = false;
  auto object = win::kernel::open_object(name, object_kind::mapping, true, size, init_mapping, &page_protect,
                                         &created);
  if (!object) return nullptr;
  auto mapping = std::make_shared<mapping_object>();
  mapping->object = std::move(object);
  mapping->kind = object_kind::mapping;
  mapping->name = name ? name : L"";
  // The handle allows everything even for a read-only mapping; MapViewOfFile still refuses a
  // writable view by the protection kept in the object.
  mapping->access = FILE_MAP_ALL_ACCESS;
  HANDLE handle = win::insert_handle(mapping);
  SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return handle;
}

HANDLE OpenFileMappingW(DWORD desired_access, BOOL, LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool created = false;
  auto object = win::kernel::open_object(name, object_kind::mapping, false, 0, nullptr, nullptr, &created);
  if (!object) return nullptr;
  // Write access is refused already at opening when the creator made the mapping read-only.
  if ((desired_access & FILE_MAP_WRITE) && object->header()->protect != PAGE_READWRITE) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  auto mapping = std::make_shared<mapping_object>();
  mapping->object = std::move(object);
  mapping->kind = object_kind::mapping;
  mapping->name = name;
  mapping->access = desired_access;
  return win::insert_handle(mapping);
}

// Checks the kind of view, the handle's access, the object's protection, the alignment and the
// range, in that order, and only then maps and records the view.
LPVOID MapViewOfFile(HANDLE handle, DWORD desired_access, DWORD offset_high, DWORD offset_low, SIZE_T bytes) {
  auto mapping = win::lookup_handle_as<mapping_object>(handle);
  if (!mapping) return nullptr;
  bool write = (desired_access & FILE_MAP_WRITE) != 0;
  // Write wins over copy. FILE_MAP_ALL_ACCESS contains both bits and must give a shared view, not
  // a private one.
  bool copy = (desired_access & FILE_MAP_COPY) != 0 && !write;
  if (!write && !copy && !(desired_access & FILE_MAP_READ)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A copy view needs only read access, because its changes never reach the shared memory.
  bool handle_allows = write ? (mapping->access & FILE_MAP_WRITE) != 0
                             : (mapping->access & (FILE_MAP_READ | FILE_MAP_WRITE)) != 0;
  if (!handle_allows || (write && mapping->object->header()->protect != PAGE_READWRITE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::uint64_t offset = (static_cast<std::uint64_t>(offset_high) << 32) | offset_low;
  // Offsets go in steps of 64 KiB: 131072 is accepted, 4096 is not, although the host's pages may
  // be smaller.
  if (offset % 65536 != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  std::uint64_t size = mapping->object->payload_size();
  // The first test must come before the subtraction, which would wrap around for an offset past
  // the end. With size 100000 and offset 65536, 34464 bytes remain: a request for 40000 is
  // refused, and a request for 0 maps all 34464.
  if (offset > size || (bytes == 0 && offset == size) || bytes > size - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::size_t length = bytes ? bytes : static_cast<std::size_t>(size - offset);
  // A copy view is writable as well; MAP_PRIVATE below keeps those writes to this view.
  int protection = PROT_READ | (write || copy ? PROT_WRITE : 0);
  void* view = ::mmap(nullptr, length, protection, copy ? MAP_PRIVATE : MAP_SHARED, mapping->object->fd(),
                      static_cast<off_t>(mapping->object->payload_offset() + offset));
  if (view == MAP_FAILED) {
    win::kernel::set_error_from_errno(errno);
    return nullptr;
  }
  auto& table = views();
  std::lock_guard guard(table.lock);
  // The record shares ownership of the object. The kernel does not hand out an address that is
  // still mapped, so each live view has its own key.
  table.views[view] = view_record{mapping->object, length};
  return view;
}

BOOL UnmapViewOfFile(LPCVOID base_address) {
  std::shared_ptr<object_file> object;  // dropped after the table's lock
  {
    auto& table = views();
    // Unmapping and erasing happen under one lock. Once the address is unmapped, another thread's
    // mmap may get it again, but its record has to wait for the lock, so the erase cannot remove
    // the new view's entry.
    std::lock_guard guard(table.lock);
    auto it = table.views.find(base_address);
    if (it == table.views.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    ::munmap(const_cast<void*>(base_address), it->second.length);
    object = std::move(it->second.object);
    table.views.erase(it);
  }
  return TRUE;
}

namespace win {

std::size_t mapped_view_count() {
  auto& table = views();
  std::lock_guard guard(table.lock);
  return table.views.size();
}

}  // namespace win

namespace {

// The INIT_ONCE word: low bits say where it stands, the rest is the context fn gave.
constexpr std::uintptr_t once_idle = 0;
// An all-zero word is idle, so a zeroed INIT_ONCE is ready for use.
constexpr std::uintptr_t once_running = 1;
constexpr std::uintptr_t once_done = 2;
// The state takes the two lowest bits, so a context pointer keeps its value only if it is aligned
// to 4 bytes.
constexpr std::uintptr_t once_state_mask = 3;

// Reached through functions: one-time initialisation may run from other files' static initialisers.
std::mutex& once_lock_instance() {
  static std::mutex instance;
  return instance;
}
std::condition_variable& once_changed_instance() {
  static std::condition_variable instance;
  return instance;
}

}  // namespace

// Runs fn at most once successfully for a word. The first thread to find it idle claims it, others
// wait, and a failure or exception puts it back to idle so that a waiter or a later caller tries
// again.
BOOL InitOnceExecuteOnce(PINIT_ONCE init_once, PINIT_ONCE_FN fn, PVOID parameter, LPVOID* context) {
  if (!init_once || !fn) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* word = reinterpret_cast<std::uintptr_t*>(&init_once->Ptr);
  std::mutex& once_lock = once_lock_instance();
  std::condition_variable& once_changed = once_changed_instance();
  // The usual path once initialised, without a lock. The acquire load pairs with the release store
  // after fn, so a thread that sees the done state also sees what fn wrote.
  std::uintptr_t value = __atomic_load_n(word, __ATOMIC_ACQUIRE);
  if ((value & once_state_mask) != once_done) {
    {
      std::unique_lock guard(once_lock);
      for (;;) {
        // Read again under the lock, because the state may have changed since the first look or
        // during a wait.
        value = __atomic_load_n(word, __ATOMIC_ACQUIRE);
        if ((value & once_state_mask) == once_done) break;
        // Claims the word. The local value still reads idle afterwards, which is how the code
        // below knows that this thread has to run fn.
        if ((value & once_state_mask) == once_idle) {
          __atomic_store_n(word, once_running, __ATOMIC_RELEASE);
          break;
        }
        once_changed.wait(guard);
      }
    }
    if ((value & once_state_mask) != once_done) {
      PVOID result = nullptr;
      BOOL ok = FALSE;
      try {
        // Called without the lock, so fn may initialise other words. It must not run the same word
        // again, as it would wait for itself.
        ok = fn(init_once, parameter, &result);
      } catch (...) {
        {
          std::lock_guard guard(once_lock);
          __atomic_store_n(word, once_idle, __ATOMIC_RELEASE);
        }
        // One condition variable serves all words, so every waiter is woken to check its own;
        // waking a single one could pick a thread that waits for another word.
        once_changed.notify_all();
        throw;
      }
      {
        std::lock_guard guard(once_lock);
        // A result of 0x1000 is stored as 0x1002. A result of 0x1003 loses its low bits and would
        // come back as 0x1000.
        value = ok ? ((reinterpret_cast<std::uintptr_t>(result) & ~once_state_mask) | once_done) : once_idle;
        __atomic_store_n(word, value, __ATOMIC_RELEASE);
      }
      once_changed.notify_all();
      if (!ok) {
        // Gives the caller an error to read when fn failed without setting one.
        if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
      }
    }
  }
  // The value is the finished word, whether this thread ran fn, waited or came later, so callers
  // receive the same context.
  if (context) *context = reinterpret_cast<PVOID>(value & ~once_state_mask);
  return TRUE;
}
