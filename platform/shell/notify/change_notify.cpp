// Shell change notifications within a process and across the session through a journal file.
#include "platform/shell/notify/change_notify.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/com/allocators.h"
#include "platform/core/text.h"
#include "platform/kernel/process.h"
#include "platform/kernel/sync.h"
#include "platform/shell/shell_folder.h"
#include "platform/ui/queue/queue.h"

namespace {

using bytes = std::vector<BYTE>;

// Turns each notification into byte copies of its item lists, records it, posts it to the matching
// windows of this process and appends it as a text line to a journal file. The first registration
// starts a detached thread that follows the journal and sends other processes' lines through the
// same delivery step. Registrations, pending deliveries and the record sit in one state object
// behind one mutex that is not recursive, so delivery must be called without holding it. Posted
// lists stay owned by that state; receivers only borrow them.
struct entry {
  bytes list;
  bool recursive;
};

struct registration {
  HWND hwnd;
  int sources;
  LONG events;
  UINT message;
  std::vector<entry> entries;
};

// One posted notification: the lists live here until the receiver unlocks it (new form) or until
// enough later ones have been posted (old form).
struct delivery {
  ULONG registration = 0;
  LONG event = 0;
  PIDLIST_ABSOLUTE lists[2] = {nullptr, nullptr};
  // The delivery owns both clones. It is held by unique_ptr so that the address of lists, which
  // receivers are given, stays the same when the containers move their elements.
  ~delivery() {
    ILFree(lists[0]);
    ILFree(lists[1]);
  }
};

constexpr std::size_t k_old_form_kept = 64;
constexpr char k_journal_name[] = "/shell_change_journal";

struct notify_state {
  std::mutex lock;
  // Starts at 1 because SHChangeNotifyRegister returns 0 for failure.
  ULONG next_registration = 1;
  std::map<ULONG, registration> registrations;
  std::uintptr_t next_delivery = 0x5C000000;
  std::map<std::uintptr_t, std::unique_ptr<delivery>> deliveries;  // new form, not yet unlocked
  std::deque<std::unique_ptr<delivery>> old_form;
  std::vector<win::shell::change_notification> record;
  bool watching = false;
};

// Lives for the whole process: the journal's watcher may still run while statics are destroyed.
notify_state& state() {
  static auto* the = new notify_state;
  return *the;
}

// ILGetSize counts the two terminator bytes, so a copy of any list has at least two bytes and an
// empty vector can stand for no list.
bytes copy_list(PCIDLIST_ABSOLUTE pidl) {
  if (!pidl) return {};
  const auto* from = reinterpret_cast<const BYTE*>(pidl);
  return bytes(from, from + ILGetSize(pidl));
}

// The result points into the vector and is valid only while the vector lives unchanged.
PCIDLIST_ABSOLUTE as_list(const bytes& list) {
  return list.empty() ? nullptr : reinterpret_cast<PCIDLIST_ABSOLUTE>(list.data());
}

// A complete list whose items all fit inside the bytes and whose terminator ends them exactly.
bool well_formed(const bytes& list) {
  std::size_t at = 0;
  while (at + 2 <= list.size()) {
    USHORT size = 0;
    std::memcpy(&size, list.data() + at, 2);
    if (size == 0) return at + 2 == list.size();
    if (size < 2 || at + size > list.size()) return false;
    at += size;
  }
  return false;
}

// The list of a path; a path whose item is gone is named by its parent's list and its name.
bytes list_of_path(const std::wstring& path) {
  PIDLIST_ABSOLUTE list = nullptr;
  if (SUCCEEDED(win::shell::list_from_parsing_name(path, &list))) {
    bytes out = copy_list(list);
    ILFree(list);
    return out;
  }
  std::wstring trimmed = path;
  while (trimmed.size() > 3 && trimmed.back() == L'\\') trimmed.pop_back();
  // For "C:\a\b\" the trimmed text is "C:\a\b", the cut is at 4 and the parent is "C:\a". For
  // "C:\x" the parent would be "C:", which gets its backslash back to name the drive's root.
  const std::size_t cut = trimmed.find_last_of(L'\\');
  if (cut == std::wstring::npos || cut + 1 >= trimmed.size()) return {};
  std::wstring parent = trimmed.substr(0, cut);
  if (parent.size() == 2 && parent[1] == L':') parent += L'\\';
  if (FAILED(win::shell::list_from_parsing_name(parent, &list))) return {};
  bytes out = copy_list(list);
  ILFree(list);
  win::shell::layer_item gone;
  gone.kind = win::shell::layer_item::file;
  gone.text = trimmed.substr(cut + 1);
  const bytes item = win::shell::encode_item(gone);
  // The new item goes in front of the parent's two terminator bytes, which then end the longer
  // list.
  out.insert(out.end() - 2, item.begin(), item.end());
  return out;
}

bytes item_list(UINT flags, LPCVOID item) {
  if (!item) return {};
  switch (flags & SHCNF_TYPE) {
    case SHCNF_IDLIST: return copy_list(static_cast<PCIDLIST_ABSOLUTE>(item));
    case SHCNF_PATHW: return list_of_path(static_cast<LPCWSTR>(item));
    case SHCNF_PATHA: return list_of_path(win::utf8_to_wide(static_cast<const char*>(item)));
    default: return {};
  }
}

// The registered folder is the item, holds it (one level only unless recursive), or, for a
// notification meant for everything below its item, lies below the item.
bool concerns(const entry& e, const bytes& item, UINT flags) {
  if (item.empty()) return false;
  PCIDLIST_ABSOLUTE folder = as_list(e.list), changed = as_list(item);
  // ILIsParent's last argument asks for an immediate parent, hence the inverted recursive flag.
  if (ILIsEqual(folder, changed) || ILIsParent(folder, changed, e.recursive ? FALSE : TRUE)) return true;
  return (flags & SHCNF_NOTIFYRECURSIVE) && ILIsParent(changed, folder, FALSE);
}

bool wants(const registration& r, LONG event, UINT flags, const bytes& item1, const bytes& item2) {
  if ((r.events & event) == 0) return false;
  if (item1.empty() && item2.empty()) return true;
  for (const entry& e : r.entries)
    if (concerns(e, item1, flags) || concerns(e, item2, flags)) return true;
  return false;
}

// Posts to every registration of this process that the notification concerns.
void deliver(LONG event, UINT flags, const bytes& item1, const bytes& item2) {
  notify_state& the = state();
  // Held over the whole loop, so registrations cannot change while they are walked. PostMessageW
  // only queues, so no receiver runs under the lock on this thread.
  std::lock_guard guard(the.lock);
  for (const auto& [id, r] : the.registrations) {
    if (!wants(r, event, flags, item1, item2)) continue;
    auto made = std::make_unique<delivery>();
    made->registration = id;
    made->event = event;
    // A failed clone skips this registration alone; the others still get their message.
    if (!item1.empty() && !(made->lists[0] = ILClone(as_list(item1)))) continue;
    if (!item2.empty() && !(made->lists[1] = ILClone(as_list(item2)))) continue;
    if (r.sources & SHCNRF_NewDelivery) {
      const std::uintptr_t handle = the.next_delivery++;
      // The message can reach another thread before the delivery is stored, but
      // SHChangeNotification_Lock waits for the mutex held here and then finds the handle. If
      // posting fails, the delivery is freed at once.
      if (PostMessageW(r.hwnd, r.message, static_cast<WPARAM>(handle), static_cast<LPARAM>(GetCurrentProcessId())))
        the.deliveries.emplace(handle, std::move(made));
    } else if (PostMessageW(r.hwnd, r.message, reinterpret_cast<WPARAM>(made->lists), static_cast<LPARAM>(event))) {
      the.old_form.push_back(std::move(made));
      // The 65th kept delivery frees the oldest, whose wParam pointer is then no longer valid.
      if (the.old_form.size() > k_old_form_kept) the.old_form.pop_front();
    }
  }
}

std::string journal_path() {
  const std::string folder = win::kernel_objects_folder("Local");
  return folder.empty() ? std::string() : folder + k_journal_name;
}

std::string hex(const bytes& list) {
  if (list.empty()) return "-";
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (BYTE b : list) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Accepts up to 65536 bytes of lowercase hex in digit pairs. The result must also be well formed,
// because the ID list functions trust the size prefixes and would read past the end of a bad list.
bool unhex(const std::string& text, bytes& out) {
  out.clear();
  if (text == "-") return true;
  if (text.size() % 2 != 0 || text.size() > 2 * 65536) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = nibble(text[i]), low = nibble(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<BYTE>(high << 4 | low));
  }
  return well_formed(out);
}

// One line per notification, written with a single append so that lines of several processes
// never mix: "<pid> <event> <flags> <list 1> <list 2>", numbers and lists in hex, "-" for none.
void append_to_journal(LONG event, UINT flags, const bytes& item1, const bytes& item2) {
  const std::string path = journal_path();
  if (path.empty()) return;
  char head[64];
  // The cast through ULONG keeps a negative event from being sign-extended where unsigned long is
  // wider. Even with 20 digits for the process id, 16 for the event and 8 for the flags, the three
  // spaces bring the head to 47 characters, within the buffer.
  std::snprintf(head, sizeof(head), "%lu %lx %x ", static_cast<unsigned long>(GetCurrentProcessId()),
                static_cast<unsigned long>(static_cast<ULONG>(event)), flags);
  const std::string line = head + hex(item1) + " " + hex(item2) + "\n";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

// A line of another process, delivered here; lines of this process were delivered when made, and
// lines that do not read as a notification are passed over.
void take_journal_line(const std::string& line) {
  unsigned long pid = 0, event = 0;
  unsigned flags = 0;
  int consumed = 0;
  // The %n stores where the first list begins and is not counted in the result of 3. For "4711 8
  // 10000 0400aabb0000 -" consumed is 13; the rest splits at its space into a six-byte list and no
  // second item.
  if (std::sscanf(line.c_str(), "%lu %lx %x %n", &pid, &event, &flags, &consumed) != 3 || consumed <= 0) return;
  // SHChangeNotify has already delivered this process's own lines, so taking them here would post
  // them twice.
  if (pid == GetCurrentProcessId()) return;
  const std::string rest = line.substr(static_cast<std::size_t>(consumed));
  const std::size_t space = rest.find(' ');
  if (space == std::string::npos) return;
  bytes item1, item2;
  if (!unhex(rest.substr(0, space), item1) || !unhex(rest.substr(space + 1), item2)) return;
  deliver(static_cast<LONG>(static_cast<ULONG>(event)), flags, item1, item2);
}

// Follows the journal from its end as it stood when the first registration was made.
void start_watching() {
  // The caller holds the state's lock, which guards watching. A failed attempt leaves watching
  // false, so the next registration tries again.
  notify_state& the = state();
  if (the.watching) return;
  const std::string path = journal_path();
  if (path.empty()) return;
  // Creates the journal if needed, since neither the read-only open nor the watch would.
  const int create = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (create >= 0) ::close(create);
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return;
  const int watch = ::inotify_init1(IN_CLOEXEC);
  if (watch < 0 || ::inotify_add_watch(watch, path.c_str(), IN_MODIFY) < 0) {
    if (watch >= 0) ::close(watch);
    ::close(file);
    return;
  }
  // The end is taken after the watch is in place, so whatever is appended beyond it also raises an
  // event.
  const off_t start = ::lseek(file, 0, SEEK_END);
  the.watching = true;
  // The thread keeps both descriptors for its whole run and takes the state's lock only inside
  // deliver.
  std::thread([file, watch, start] {
    off_t offset = start;
    // Holds an unfinished line between reads, as a block of 8192 bytes can end in the middle of
    // one.
    std::string pending;
    char buffer[8192];
    for (;;) {
      for (;;) {
        // Reading at an explicit offset leaves the file position free for the lseek below, which
        // measures the length.
        const ssize_t got = ::pread(file, buffer, sizeof(buffer), offset);
        if (got <= 0) {
          // A journal cut back (a new session) is read again from its start.
          if (got == 0 && ::lseek(file, 0, SEEK_END) < offset) {
            offset = 0;
            pending.clear();
            continue;
          }
          break;
        }
        offset += got;
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
          take_journal_line(pending.substr(0, end));
          pending.erase(0, end + 1);
        }
      }
      pollfd wait{watch, POLLIN, 0};
      if (::poll(&wait, 1, -1) < 0 && errno != EINTR) return;
      alignas(inotify_event) char events[4096];
      // The events only serve as a wake-up; their content is ignored because the journal is read
      // on from the offset. Without this read poll would return at once every time.
      [[maybe_unused]] const ssize_t drained = ::read(watch, events, sizeof(events));
    }
  }).detach();
}

}  // namespace

void SHChangeNotify(LONG wEventId, UINT uFlags, LPCVOID dwItem1, LPCVOID dwItem2) {
  // Paths are resolved before the lock is taken, so slow lookups do not hold up other threads.
  const bytes item1 = item_list(uFlags, dwItem1), item2 = item_list(uFlags, dwItem2);
  const UINT type = uFlags & SHCNF_TYPE;
  const bool deliverable = type == SHCNF_IDLIST || type == SHCNF_PATHW || type == SHCNF_PATHA;
  // The items are lists by now, so the type bits change to match: 0x10005 (a wide path, notify
  // recursive) becomes 0x10000. The record keeps the caller's flags.
  const UINT delivered_flags = (uFlags & ~SHCNF_TYPE) | SHCNF_IDLIST;
  {
    // This block ends before deliver is called, because deliver locks the same mutex and would
    // deadlock.
    notify_state& the = state();
    std::lock_guard guard(the.lock);
    the.record.push_back({wEventId, uFlags, item1, item2, win::shell::parsing_name_of(as_list(item1)),
                          win::shell::parsing_name_of(as_list(item2))});
  }
  if (!deliverable) return;
  deliver(wEventId, delivered_flags, item1, item2);
  append_to_journal(wEventId, delivered_flags, item1, item2);
}

ULONG SHChangeNotifyRegister(HWND hwnd, int fSources, LONG fEvents, UINT wMsg, int cEntries,
                             const SHChangeNotifyEntry* pshcne) {
  if (!hwnd || cEntries <= 0 || !pshcne || fEvents == 0) return 0;
  registration r{hwnd, fSources, fEvents, wMsg, {}};
  for (int i = 0; i < cEntries; ++i) {
    const USHORT empty = 0;
    // A null pidl becomes a list of just the terminator, the desktop's, which with fRecursive set
    // covers every item below it.
    r.entries.push_back({copy_list(pshcne[i].pidl ? pshcne[i].pidl : reinterpret_cast<PCIDLIST_ABSOLUTE>(&empty)),
                         pshcne[i].fRecursive != FALSE});
  }
  notify_state& the = state();
  std::lock_guard guard(the.lock);
  start_watching();
  const ULONG id = the.next_registration++;
  the.registrations.emplace(id, std::move(r));
  return id;
}

BOOL SHChangeNotifyDeregister(ULONG ulID) {
  notify_state& the = state();
  std::lock_guard guard(the.lock);
  if (the.registrations.erase(ulID) == 0) return FALSE;
  // Deliveries not yet unlocked go with their registration, so a message still queued finds no
  // handle and lists obtained earlier from SHChangeNotification_Lock become invalid. Old-form
  // deliveries stay until later ones push them out.
  for (auto at = the.deliveries.begin(); at != the.deliveries.end();)
    at = at->second->registration == ulID ? the.deliveries.erase(at) : std::next(at);
  return TRUE;
}

// No lock is held after the return: the handle is only looked up, and the lists remain the
// delivery's until it is unlocked or its registration is removed.
HANDLE SHChangeNotification_Lock(HANDLE hChange, DWORD dwProcId, PIDLIST_ABSOLUTE** pppidl, LONG* plEvent) {
  if (pppidl) *pppidl = nullptr;
  if (plEvent) *plEvent = 0;
  if (dwProcId != GetCurrentProcessId()) return nullptr;
  notify_state& the = state();
  std::lock_guard guard(the.lock);
  const auto found = the.deliveries.find(reinterpret_cast<std::uintptr_t>(hChange));
  if (found == the.deliveries.end()) return nullptr;
  if (pppidl) *pppidl = found->second->lists;
  if (plEvent) *plEvent = found->second->event;
  return hChange;
}

BOOL SHChangeNotification_Unlock(HANDLE hLock) {
  notify_state& the = state();
  std::lock_guard guard(the.lock);
  return the.deliveries.erase(reinterpret_cast<std::uintptr_t>(hLock)) ? TRUE : FALSE;
}

namespace win::shell {

// Returns a copy made under the lock, so later notifications do not alter it.
std::vector<change_notification> recorded_change_notifications() {
  notify_state& the = state();
  std::lock_guard guard(the.lock);
  return the.record;
}

// Clears the record alone; registrations and pending deliveries carry on.
void reset_change_notifications() {
  notify_state& the = state();
  std::lock_guard guard(the.lock);
  the.record.clear();
}

}  // namespace win::shell
