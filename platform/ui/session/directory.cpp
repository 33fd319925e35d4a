// The session directory: a named mapping under a named mutex holding the process slots (pid,
// liveness lock, port), the Z-order of top-level windows, the foreground window and the atoms.
#include "platform/ui/session/directory.h"

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/core/case_fold.h"
#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/kernel/sync.h"
#include "platform/ui/session/port.h"
#include "platform/ui/core/window.h"
#include "platform/ui/session/session.h"

namespace win::ui::session {
namespace {

constexpr std::uint32_t k_magic = 0x51554953;  // "SIUQ"
constexpr unsigned k_atom_capacity = 1024;
constexpr unsigned k_atom_length = 255;
constexpr UINT k_first_atom = 0xC000;

struct slot_record {
  std::uint32_t pid;
  std::uint32_t held;   // 1 while a process has the slot
  std::uint32_t epoch;  // counts the processes that took it, so their handles differ
  std::uint32_t reserved;
  // Locked by the process's port thread for as long as the process lives: a robust mutex, so a
  // holder's death shows at the next try.
  pthread_mutex_t live;
};

struct atom_record {
  std::uint32_t length;
  std::uint32_t name[k_atom_length];  // upper-cased through the layer's fixed case table
};

struct directory {
  std::uint32_t magic;
  // Set while a holder changes the lists: found set by the next holder, it means the last one died
  // inside a change, and the lists are checked and repaired.
  std::uint32_t writing;
  std::uint32_t recoveries;
  std::uint32_t foreground;
  std::uint32_t z_count;
  std::uint32_t atom_count;
  std::uint32_t reserved[2];
  slot_record slots[k_process_capacity];
  std::uint32_t z[k_window_capacity];
  atom_record atoms[k_atom_capacity];
};

// This process's place in the session. Never destroyed: the port thread may outlive static
// destruction at exit, and its death then is what frees the slot.
struct membership {
  std::mutex lock;
  std::string folder;
  HANDLE mutex = nullptr;
  HANDLE mapping = nullptr;
  directory* dir = nullptr;
  int slot = -1;
  unsigned epoch = 0;
  std::thread* port = nullptr;
  int stop_fd = -1;
};

membership& member() {
  static auto* m = new membership;
  return *m;
}

std::atomic<std::uintptr_t> g_own_slot{k_private_slot};
std::atomic<unsigned> g_own_epoch{0};


bool slot_alive_locked(directory* d, unsigned s) {
  slot_record& r = d->slots[s];
  if (r.held != 1) return false;
  // Only a lock that could be taken says the holder is gone; anything else counts as alive.
  const int rc = pthread_mutex_trylock(&r.live);
  if (rc != 0 && rc != EOWNERDEAD) return true;
  if (rc == EOWNERDEAD) pthread_mutex_consistent(&r.live);
  pthread_mutex_unlock(&r.live);
  return false;
}

void init_directory(directory* d) {
  std::memset(static_cast<void*>(d), 0, sizeof(directory));
  for (auto& s : d->slots) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&s.live, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  d->magic = k_magic;
}

void remove_slot_windows_locked(directory* d, std::uintptr_t s) {
  std::uint32_t kept = 0;
  for (std::uint32_t i = 0; i < d->z_count; ++i)
    if ((d->z[i] >> k_slot_shift) != s) d->z[kept++] = d->z[i];
  d->z_count = kept;
  if ((d->foreground >> k_slot_shift) == s) d->foreground = 0;
}

// A slot whose process is gone: its windows leave the lists, its port file goes.
void purge_locked(membership& m, unsigned s) {
  directory* d = m.dir;
  d->writing = 1;
  remove_slot_windows_locked(d, s);
  d->slots[s].held = 0;
  d->slots[s].pid = 0;
  d->writing = 0;
  ::unlink(port_path(m.folder, s).c_str());
}

// Called when the last holder died inside a change: every list is brought back to what a
// finished change could have left.
void repair_locked(membership& m) {
  directory* d = m.dir;
  d->z_count = std::min<std::uint32_t>(d->z_count, k_window_capacity);
  std::uint32_t kept = 0;
  for (std::uint32_t i = 0; i < d->z_count; ++i) {
    const std::uint32_t h = d->z[i];
    const std::uintptr_t s = h >> k_slot_shift;
    if (!h || s >= k_process_capacity || d->slots[s].held != 1) continue;
    if (std::find(d->z, d->z + kept, h) != d->z + kept) continue;
    d->z[kept++] = h;
  }
  d->z_count = kept;
  d->atom_count = std::min<std::uint32_t>(d->atom_count, k_atom_capacity);
  for (std::uint32_t i = 0; i < d->atom_count; ++i) {
    if (d->atoms[i].length == 0 || d->atoms[i].length > k_atom_length) {
      d->atom_count = i;
      break;
    }
  }
  if (d->foreground && (d->foreground >> k_slot_shift) < k_process_capacity &&
      d->slots[d->foreground >> k_slot_shift].held != 1)
    d->foreground = 0;
  for (unsigned s = 0; s < k_process_capacity; ++s)
    if (d->slots[s].held == 1 && !slot_alive_locked(d, s)) purge_locked(m, s);
  d->writing = 0;
  ++d->recoveries;
}

// Holds the directory's mutex; a holder that died inside (WAIT_ABANDONED) or a change left
// unfinished is repaired before anything reads the lists.
class directory_lock {
 public:
  explicit directory_lock(membership& m) : m_(m) {
    if (!m.dir) return;
    // No time-out: a holder keeps the lock only for one short change, and a dead one hands it over
    // at once. (A timed wait would also take the lock by a call ThreadSanitizer does not follow.)
    const DWORD waited = WaitForSingleObject(m.mutex, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return;
    held_ = true;
    if (m.dir->magic != k_magic) init_directory(m.dir);
    else if (waited == WAIT_ABANDONED || m.dir->writing) repair_locked(m);
  }
  ~directory_lock() {
    if (held_) ReleaseMutex(m_.mutex);
  }
  explicit operator bool() const { return held_; }

 private:
  membership& m_;
  bool held_ = false;
};

// Opens the directory of the session of the kernel objects' folder (member lock held).
bool attach_locked(membership& m) {
  if (m.dir) return true;
  const std::string folder = win::kernel_objects_folder("Local");
  if (folder.empty()) return false;
  HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\QuillmereUiSession.lock");
  if (!mutex) return false;
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      static_cast<DWORD>(sizeof(directory)), L"Local\\QuillmereUiSession");
  if (!mapping) {
    CloseHandle(mutex);
    return false;
  }
  void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(directory));
  if (!view) {
    CloseHandle(mapping);
    CloseHandle(mutex);
    return false;
  }
  m.folder = folder;
  m.mutex = mutex;
  m.mapping = mapping;
  m.dir = static_cast<directory*>(view);
  return true;
}

void detach_locked(membership& m) {
  if (!m.dir) return;
  UnmapViewOfFile(m.dir);
  CloseHandle(m.mapping);
  CloseHandle(m.mutex);
  m.dir = nullptr;
  m.mapping = m.mutex = nullptr;
  m.folder.clear();
}

// The directory for a read or change: attached on first use.
membership* attached() {
  membership& m = member();
  std::lock_guard guard(m.lock);
  return attach_locked(m) ? &m : nullptr;
}

// Takes a free slot, or the slot of a dead process, on the port thread: the thread that holds
// the liveness lock for the process's lifetime.
int claim_slot(membership& m, unsigned* epoch) {
  directory_lock lock(m);
  if (!lock) return -1;
  directory* d = m.dir;
  for (unsigned s = 0; s < k_process_capacity; ++s) {
    if (d->slots[s].held == 1) {
      if (slot_alive_locked(d, s)) continue;
      purge_locked(m, s);
    }
    // Free by now: a try, so that no order is set between this lock and the directory's.
    const int rc = pthread_mutex_trylock(&d->slots[s].live);
    if (rc == EOWNERDEAD) pthread_mutex_consistent(&d->slots[s].live);
    else if (rc != 0) continue;
    d->slots[s].pid = static_cast<std::uint32_t>(::getpid());
    d->slots[s].epoch = (d->slots[s].epoch + 1) & 0x3F;
    d->slots[s].held = 1;
    *epoch = d->slots[s].epoch;
    return static_cast<int>(s);
  }
  SetLastError(ERROR_NO_MORE_USER_HANDLES);
  return -1;
}

void release_slot(membership& m, unsigned s) {
  directory_lock lock(m);
  if (!lock) return;
  m.dir->writing = 1;
  remove_slot_windows_locked(m.dir, s);
  m.dir->slots[s].held = 0;
  m.dir->slots[s].pid = 0;
  m.dir->writing = 0;
  pthread_mutex_unlock(&m.dir->slots[s].live);
}

// A forked child is not the process that joined: it starts outside the session.
void forget_in_child() {
  membership& m = member();
  new (&m.lock) std::mutex();
  m.slot = -1;
  m.port = nullptr;
  m.stop_fd = -1;
  g_own_slot.store(k_private_slot);
  g_own_epoch.store(0);
}

}  // namespace

std::string port_path(const std::string& folder, unsigned slot) { return folder + "/uiport." + std::to_string(slot); }

std::string port_path_of_slot(unsigned slot, std::uint32_t* pid) {
  membership* m = attached();
  if (!m || slot >= k_process_capacity) return {};
  directory_lock lock(*m);
  if (!lock || m->dir->slots[slot].held != 1) return {};
  if (pid) *pid = m->dir->slots[slot].pid;
  return port_path(m->folder, slot);
}

int slot_of_process(std::uint32_t pid) {
  membership* m = attached();
  if (!m || pid == 0) return -1;
  directory_lock lock(*m);
  if (!lock) return -1;
  for (unsigned s = 0; s < k_process_capacity; ++s)
    if (m->dir->slots[s].held == 1 && m->dir->slots[s].pid == pid) return slot_alive_locked(m->dir, s) ? static_cast<int>(s) : -1;
  return -1;
}

bool slot_alive(unsigned slot) {
  membership* m = attached();
  if (!m || slot >= k_process_capacity) return false;
  directory_lock lock(*m);
  if (!lock) return true;  // unknown: the caller's own bound decides
  if (slot_alive_locked(m->dir, slot)) return true;
  if (m->dir->slots[slot].held == 1) purge_locked(*m, slot);
  return false;
}

std::uintptr_t own_slot() { return g_own_slot.load(); }
unsigned own_epoch() { return g_own_epoch.load(); }

bool joined() { return g_own_slot.load() != k_private_slot; }

bool ensure_joined(bool process_has_windows) {
  static const bool fork_handler = [] { return pthread_atfork(nullptr, nullptr, forget_in_child) == 0; }();
  (void)fork_handler;
  membership& m = member();
  std::lock_guard guard(m.lock);
  if (m.slot >= 0) return true;
  // Windows made on the private slot keep it: their handles cannot change.
  if (process_has_windows) return true;
  if (!attach_locked(m)) return true;
  const int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd < 0) return true;
  // Shared with the port thread, which goes on after the joiner has its answer.
  struct start {
    std::promise<int> claimed;
    unsigned epoch = 0;
  };
  auto started = std::make_shared<start>();
  auto result = started->claimed.get_future();
  std::string folder = m.folder;
  auto* thread = new std::thread([&m, started, folder, stop_fd] {
    unsigned epoch = 0;
    const int slot = claim_slot(m, &epoch);
    if (slot < 0) {
      started->claimed.set_value(-static_cast<int>(GetLastError()) - 1);
      return;
    }
    const int listener = open_port(port_path(folder, static_cast<unsigned>(slot)));
    if (listener < 0) {
      release_slot(m, static_cast<unsigned>(slot));
      started->claimed.set_value(-1);
      return;
    }
    started->epoch = epoch;
    started->claimed.set_value(slot);
    serve_port(listener, stop_fd);
    ::unlink(port_path(folder, static_cast<unsigned>(slot)).c_str());
    release_slot(m, static_cast<unsigned>(slot));
  });
  const int slot = result.get();
  if (slot < 0) {
    thread->join();
    delete thread;
    ::close(stop_fd);
    if (slot == -static_cast<int>(ERROR_NO_MORE_USER_HANDLES) - 1) {
      SetLastError(ERROR_NO_MORE_USER_HANDLES);
      return false;
    }
    return true;
  }
  const unsigned epoch = started->epoch;
  m.slot = slot;
  m.epoch = epoch;
  m.port = thread;
  m.stop_fd = stop_fd;
  g_own_epoch.store(epoch);
  g_own_slot.store(static_cast<std::uintptr_t>(slot));
  return true;
}

bool is_foreign(HWND hwnd) {
  const auto value = reinterpret_cast<std::uintptr_t>(hwnd);
  if (!hwnd || hwnd == GetDesktopWindow() || (value >> 31) != 0) return false;
  const std::uintptr_t slot = value >> k_slot_shift;
  return slot < k_process_capacity && slot != own_slot();
}

namespace {

std::uint32_t value_of(HWND hwnd) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(hwnd)); }

// Runs a change of this member's lists under the directory's lock, marked unfinished meanwhile.
// Answers what the change answers, or true when there is no directory to change.
template <class Change>
bool change_directory(Change change) {
  if (!joined()) return true;
  membership* m = attached();
  if (!m) return true;
  directory_lock lock(*m);
  if (!lock) return true;
  m->dir->writing = 1;
  const bool done = change(*m->dir);
  m->dir->writing = 0;
  return done;
}

}  // namespace

bool z_insert_top(HWND hwnd) {
  return change_directory([value = value_of(hwnd)](directory& d) {
    if (d.z_count >= k_window_capacity) return false;
    std::memmove(d.z + 1, d.z, d.z_count * sizeof(std::uint32_t));
    d.z[0] = value;
    ++d.z_count;
    return true;
  });
}

void z_remove(HWND hwnd) {
  change_directory([value = value_of(hwnd)](directory& d) {
    d.z_count = static_cast<std::uint32_t>(std::remove(d.z, d.z + d.z_count, value) - d.z);
    if (d.foreground == value) d.foreground = 0;
    return true;
  });
}

void z_place_after(HWND hwnd, HWND after) {
  change_directory([value = value_of(hwnd), after](directory& d) {
    std::uint32_t* end = d.z + d.z_count;
    if (std::find(d.z, end, value) == end) return false;
    end = std::remove(d.z, end, value);
    const auto count = static_cast<std::uint32_t>(end - d.z);
    std::uint32_t at = 0;
    if (after == HWND_BOTTOM) {
      at = count;
    } else if (after && after != HWND_TOPMOST && after != HWND_NOTOPMOST) {
      std::uint32_t* found = std::find(d.z, end, value_of(after));
      at = found == end ? 0 : static_cast<std::uint32_t>(found - d.z) + 1;
    }
    std::memmove(d.z + at + 1, d.z + at, (count - at) * sizeof(std::uint32_t));
    d.z[at] = value;
    d.z_count = count + 1;
    return true;
  });
}

std::vector<HWND> z_order() {
  std::vector<HWND> out;
  membership* m = attached();
  if (!m) return out;
  directory_lock lock(*m);
  if (!lock) return out;
  directory* d = m->dir;
  bool seen[k_process_capacity] = {};
  for (std::uint32_t i = 0; i < d->z_count; ++i) {
    const unsigned s = d->z[i] >> k_slot_shift;
    if (s >= k_process_capacity || seen[s]) continue;
    seen[s] = true;
    if (s != own_slot() && !slot_alive_locked(d, s)) purge_locked(*m, s);
  }
  for (std::uint32_t i = 0; i < d->z_count; ++i)
    out.push_back(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(d->z[i])));
  return out;
}

HWND foreground() {
  membership* m = attached();
  if (!m) return nullptr;
  directory_lock lock(*m);
  if (!lock) return nullptr;
  directory* d = m->dir;
  const unsigned s = d->foreground >> k_slot_shift;
  if (d->foreground && s < k_process_capacity && s != own_slot() && !slot_alive_locked(d, s)) purge_locked(*m, s);
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(d->foreground));
}

void set_foreground(HWND hwnd) {
  if (!joined() && !is_foreign(hwnd)) return;
  membership* m = attached();
  if (!m) return;
  directory_lock lock(*m);
  if (!lock) return;
  m->dir->foreground = value_of(hwnd);
}

UINT register_atom(LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::wstring folded = win::upcase(name);
  if (folded.size() > k_atom_length) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  membership* m = attached();
  if (!m) return 0;
  directory_lock lock(*m);
  if (!lock) return 0;
  directory* d = m->dir;
  for (std::uint32_t i = 0; i < d->atom_count; ++i) {
    const atom_record& a = d->atoms[i];
    if (a.length != folded.size()) continue;
    bool same = true;
    for (std::size_t c = 0; c < folded.size() && same; ++c) same = a.name[c] == static_cast<std::uint32_t>(folded[c]);
    if (same) return k_first_atom + i;
  }
  if (d->atom_count >= k_atom_capacity) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  d->writing = 1;
  atom_record& a = d->atoms[d->atom_count];
  for (std::size_t c = 0; c < folded.size(); ++c) a.name[c] = static_cast<std::uint32_t>(folded[c]);
  a.length = static_cast<std::uint32_t>(folded.size());
  const UINT atom = k_first_atom + d->atom_count;
  ++d->atom_count;
  d->writing = 0;
  return atom;
}

}  // namespace win::ui::session

UINT RegisterWindowMessageW(LPCWSTR name) { return win::ui::session::register_atom(name); }
UINT RegisterClipboardFormatW(LPCWSTR name) { return win::ui::session::register_atom(name); }

namespace win::ui {

using namespace win::ui::session;

session_census session_state() {
  session_census census;
  membership* m = attached();
  if (!m) return census;
  {
    directory_lock lock(*m);
    if (!lock) return census;
    directory* d = m->dir;
    for (unsigned s = 0; s < k_process_capacity; ++s) {
      if (d->slots[s].held != 1) continue;
      if (slot_alive_locked(d, s)) ++census.processes;
      else purge_locked(*m, s);
    }
    census.windows = d->z_count;
    census.recoveries = d->recoveries;
  }
  census.own_slot = joined() ? static_cast<int>(own_slot()) : -1;
  return census;
}

bool leave_session() {
  if (window_count() != 0) return false;
  membership& m = member();
  std::thread* port = nullptr;
  int stop_fd = -1;
  {
    std::lock_guard guard(m.lock);
    port = std::exchange(m.port, nullptr);
    stop_fd = std::exchange(m.stop_fd, -1);
  }
  // The port thread ends without this lock: on its way out it may wait for the window system's.
  if (port) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t told = ::write(stop_fd, &one, sizeof one);
    port->join();
    delete port;
    ::close(stop_fd);
  }
  std::lock_guard guard(m.lock);
  m.slot = -1;
  g_own_slot.store(k_private_slot);
  g_own_epoch.store(0);
  detach_locked(m);
  return true;
}

std::string session_port_path(int slot) {
  if (slot < 0) return {};
  return port_path_of_slot(static_cast<unsigned>(slot), nullptr);
}

void session_die_inside_directory() {
  membership* m = attached();
  if (m && WaitForSingleObject(m->mutex, INFINITE) != WAIT_FAILED) {
    // Half a change: the count grown over an entry never written.
    directory* d = m->dir;
    d->writing = 1;
    if (d->z_count < k_window_capacity) d->z[d->z_count++] = 0x7FFFFFFF;
  }
  ::kill(::getpid(), SIGKILL);
  for (;;) ::pause();
}

}  // namespace win::ui
