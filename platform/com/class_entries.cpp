// Class entries of running local servers, and finding or starting the server of a class.
#include "platform/com/class_entries.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/com_port.h"
#include "platform/com/guid_text.h"
#include "platform/com/namespace_name.h"
#include "platform/core/last_error.h"
#include "platform/core/text.h"
#include "platform/kernel/process.h"
#include "platform/kernel/process_start.h"
#include "platform/kernel/sync.h"

namespace win::com {

namespace {
std::mutex g_refusal_lock;
std::function<HRESULT(REFCLSID)> g_refusal_hook;
}  // namespace

void set_activation_refusal_hook(std::function<HRESULT(REFCLSID clsid)> hook) {
  std::lock_guard guard(g_refusal_lock);
  g_refusal_hook = std::move(hook);
}

}  // namespace win::com

namespace win::com::detail {

namespace {

HRESULT refusal_of(REFCLSID clsid) {
  std::function<HRESULT(REFCLSID)> hook;
  {
    std::lock_guard guard(g_refusal_lock);
    hook = g_refusal_hook;
  }
  return hook ? hook(clsid) : S_OK;
}

// The folder com\<leaf> of the Local namespace, made when missing; empty when unusable.
std::string com_folder(const char* leaf) {
  std::string base = win::kernel_objects_folder("Local");
  if (base.empty()) return {};
  std::string com = base + "/com";
  ::mkdir(com.c_str(), 0700);
  std::string folder = com + "/" + leaf;
  ::mkdir(folder.c_str(), 0700);
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return folder;
}

std::string clsid_name(REFCLSID clsid) {
  wchar_t text[40] = {};
  StringFromGUID2(clsid, text, 40);
  return win::wide_to_utf8(text);
}

std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes the file at the path only while it is still the one the descriptor holds.
void remove_if_same(const std::string& path, int fd) {
  struct stat held{}, there{};
  if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &there) == 0 && same_file(held, there)) ::unlink(path.c_str());
}

// This process's entries: the locked descriptor of each and how many registrations stand on it.
struct publication {
  int fd = -1;
  int count = 0;
};
std::mutex g_publications_lock;
std::map<std::string, publication> g_publications;
std::atomic<unsigned> g_temporary_counter{0};

// Servers this process started and may have to reap: a handle closed once its process has ended
// collects its exit, so none stays a zombie for longer than the next activation.
std::mutex g_launched_lock;
std::vector<HANDLE> g_launched;

void reap_ended_servers() {
  std::lock_guard guard(g_launched_lock);
  std::erase_if(g_launched, [](HANDLE process) {
    if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return false;
    CloseHandle(process);
    return true;
  });
}

DWORD launch_timeout_ms() {
  if (const char* text = std::getenv("QUILLMERE_COM_LAUNCH_TIMEOUT_MS"); text && *text) {
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    if (end && *end == '\0') return static_cast<DWORD>(std::min<unsigned long>(value, 0x7FFFFFFF));
  }
  return 30000;
}

// Holds an exclusive flock for its lifetime (waiting for it without a time-out).
class launch_lock {
 public:
  explicit launch_lock(const std::string& path) : fd_(::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600)) {
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~launch_lock() {
    if (fd_ >= 0) ::close(fd_);
  }
  launch_lock(const launch_lock&) = delete;
  launch_lock& operator=(const launch_lock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

HRESULT checked(const class_entry& found, class_entry* entry) {
  if (found.elevated && !win::is_elevated()) return HRESULT_FROM_WIN32(ERROR_ELEVATION_REQUIRED);
  *entry = found;
  return S_OK;
}

}  // namespace

bool publish_class_entry(REFCLSID clsid) {
  const std::string folder = com_folder("classes");
  if (folder.empty()) return false;
  const std::string name = clsid_name(clsid);
  std::lock_guard guard(g_publications_lock);
  publication& held = g_publications[name];
  if (held.count > 0) {
    ++held.count;
    return true;
  }
  const std::string path = folder + "/" + name;
  const std::string temporary = folder + "/." + name + "." + std::to_string(::getpid()) + "." +
                                std::to_string(g_temporary_counter.fetch_add(1));
  int fd = ::open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) {
    g_publications.erase(name);
    return false;
  }
  // Locked before it can be seen under its name: an entry nobody holds is a dead server's.
  const std::string port = win::com::remote::own_port();
  char text[4200];
  int size = std::snprintf(text, sizeof text, "%u %d %llu %s\n", static_cast<unsigned>(::getpid()), win::is_elevated() ? 1 : 0,
                           static_cast<unsigned long long>(now_ns()), port.empty() ? "-" : port.c_str());
  if (size <= 0 || size >= static_cast<int>(sizeof text)) {
    ::unlink(temporary.c_str());
    ::close(fd);
    g_publications.erase(name);
    return false;
  }
  if (::flock(fd, LOCK_EX) != 0 || ::write(fd, text, static_cast<std::size_t>(size)) != size ||
      ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    ::close(fd);
    g_publications.erase(name);
    return false;
  }
  held.fd = fd;
  held.count = 1;
  return true;
}

void withdraw_class_entry(REFCLSID clsid) {
  const std::string name = clsid_name(clsid);
  std::lock_guard guard(g_publications_lock);
  auto it = g_publications.find(name);
  if (it == g_publications.end()) return;
  if (--it->second.count > 0) return;
  const std::string folder = com_folder("classes");
  if (!folder.empty()) remove_if_same(folder + "/" + name, it->second.fd);
  ::close(it->second.fd);
  g_publications.erase(it);
}

bool find_class_entry(REFCLSID clsid, class_entry* entry) {
  *entry = class_entry{};
  const std::string folder = com_folder("classes");
  if (folder.empty()) return false;
  const std::string path = folder + "/" + clsid_name(clsid);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
    remove_if_same(path, fd);  // nobody holds it: its publisher has ended
    ::close(fd);
    return false;
  }
  char text[4200] = {};
  ssize_t size = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (size <= 0) return false;
  unsigned pid = 0;
  int elevated = 0;
  unsigned long long started = 0;
  int port_at = 0;
  if (std::sscanf(text, "%u %d %llu %n", &pid, &elevated, &started, &port_at) != 3 || pid == 0) return false;
  std::string port(text + port_at);
  while (!port.empty() && (port.back() == '\n' || port.back() == ' ')) port.pop_back();
  entry->pid = pid;
  entry->port = port == "-" ? std::string() : port;
  entry->elevated = elevated != 0;
  entry->started = started;
  return true;
}

HRESULT locate_local_server(REFCLSID clsid, class_entry* entry) {
  *entry = class_entry{};
  reap_ended_servers();
  if (HRESULT refused = refusal_of(clsid); FAILED(refused)) return refused;
  class_entry found;
  if (find_class_entry(clsid, &found)) return checked(found, entry);

  const std::wstring key = L"CLSID\\" + win::utf8_to_wide(clsid_name(clsid)) + L"\\LocalServer32";
  std::wstring command;
  if (!win::read_value_text(HKEY_CLASSES_ROOT, key.c_str(), nullptr, command) || command.empty())
    return REGDB_E_CLASSNOTREG;

  const std::string classes = com_folder("classes");
  const std::string launches = com_folder("launch");
  if (classes.empty() || launches.empty()) return CO_E_SERVER_EXEC_FAILURE;
  launch_lock lock(launches + "/" + clsid_name(clsid));
  if (!lock.held()) return CO_E_SERVER_EXEC_FAILURE;
  // Another activator may have started the server while this one waited for the lock.
  if (find_class_entry(clsid, &found)) return checked(found, entry);

  // Watched before the start, so an entry written at once is not missed.
  int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch >= 0 && ::inotify_add_watch(watch, classes.c_str(), IN_MOVED_TO | IN_CREATE) < 0) {
    ::close(watch);
    watch = -1;
  }
  std::wstring line = command + L" -Embedding";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
    const DWORD error = GetLastError();
    if (watch >= 0) ::close(watch);
    return HRESULT_FROM_WIN32(error);
  }
  CloseHandle(started.hThread);

  HRESULT hr = CO_E_SERVER_EXEC_FAILURE;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(launch_timeout_ms());
  for (;;) {
    if (find_class_entry(clsid, &found)) {
      hr = checked(found, entry);
      break;
    }
    // A program that ended without publishing will never do so.
    if (WaitForSingleObject(started.hProcess, 0) == WAIT_OBJECT_0) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    // The watch wakes at the entry's arrival; the 50 ms bound covers a folder it cannot watch and
    // notices the program's end.
    pollfd p{watch, POLLIN, 0};
    int wait = static_cast<int>(std::min<long long>(left, 50));
    if (watch >= 0) {
      if (::poll(&p, 1, wait) > 0) {
        char events[4096];
        while (::read(watch, events, sizeof events) > 0) {
        }
      }
    } else {
      ::poll(nullptr, 0, wait);
    }
  }
  if (watch >= 0) ::close(watch);
  std::lock_guard guard(g_launched_lock);
  g_launched.push_back(started.hProcess);
  return hr;
}

}  // namespace win::com::detail
