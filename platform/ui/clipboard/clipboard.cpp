// The clipboard of one process: who has it open, its owner, and the store holding its blocks.
#include "platform/ui/clipboard/clipboard.h"

#include <map>
#include <mutex>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/ui/messages.h"
#include "platform/ui/clipboard/session_clipboard.h"

namespace {

// Implements the clipboard calls over one state per process, guarded by a mutex. OpenClipboard
// records the calling thread; the calls that empty, fill, read or enumerate the store first check
// that record, while the format query and the owner query do not. Data goes to a replaceable
// store: the session's when one can be made, otherwise the map here, which owns its blocks and
// frees them. A writer opens, empties, sets and closes, and emptying is what changes the owner.
class process_store final : public win::ui::clipboard_store {
 public:
  ~process_store() override { empty(); }
  void empty() override {
    for (auto& [format, memory] : blocks_) GlobalFree(memory);
    blocks_.clear();
  }
  void put(UINT format, HGLOBAL memory) override {
    auto found = blocks_.find(format);
    if (found != blocks_.end()) {
      // Setting the handle already held must not free it, or the map would keep a freed block.
      if (found->second != memory) GlobalFree(found->second);
      found->second = memory;
    } else {
      blocks_.emplace(format, memory);
    }
  }
  HGLOBAL get(UINT format) const override {
    auto found = blocks_.find(format);
    return found == blocks_.end() ? nullptr : found->second;
  }
  std::vector<UINT> formats() const override {
    std::vector<UINT> out;
    for (const auto& entry : blocks_) out.push_back(entry.first);
    return out;
  }

 private:
  std::map<UINT, HGLOBAL> blocks_;
};

// The functions below read and write these fields with lock held. open_thread alone tells whether
// the clipboard is open, since open_window may be null meanwhile.
struct clipboard_state {
  std::mutex lock;
  DWORD open_thread = 0;  // 0: closed
  HWND open_window = nullptr;
  HWND owner = nullptr;
  std::shared_ptr<win::ui::clipboard_store> store = default_store();
  // Whether this process holds the session's open state for the thread that has it open.
  bool session_held = false;

  static std::shared_ptr<win::ui::clipboard_store> default_store() {
    auto session = win::ui::detail::make_session_clipboard_store();
    return session ? session : std::make_shared<process_store>();
  }
};

clipboard_state& clipboard() {
  // Never deleted, so the state stays usable while static objects are destroyed at exit.
  static auto* state = new clipboard_state();
  return *state;
}

// Whether the calling thread has the clipboard open; sets ERROR_CLIPBOARD_NOT_OPEN when not.
bool opened_here(clipboard_state& c) {
  if (c.open_thread == GetCurrentThreadId()) return true;
  SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
  return false;
}

}  // namespace

BOOL OpenClipboard(HWND owner) {
  auto& c = clipboard();
  std::lock_guard guard(c.lock);
  const DWORD me = GetCurrentThreadId();
  if (c.open_thread && c.open_thread != me) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Another process of the session may have it open.
  if (!c.open_thread) {
    // Taken on the first open only: a repeated open by the same thread skips this and just
    // replaces open_window.
    if (!win::ui::detail::take_session_clipboard()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    c.session_held = true;
  }
  c.open_thread = me;
  c.open_window = owner;
  return TRUE;
}

BOOL CloseClipboard() {
  auto& c = clipboard();
  std::lock_guard guard(c.lock);
  if (!opened_here(c)) return FALSE;
  // Opens are not counted, so one close ends them all. The owner stays as it was.
  c.open_thread = 0;
  c.open_window = nullptr;
  if (c.session_held) win::ui::detail::release_session_clipboard();
  c.session_held = false;
  return TRUE;
}

BOOL EmptyClipboard() {
  auto& c = clipboard();
  std::lock_guard guard(c.lock);
  if (!opened_here(c)) return FALSE;
  c.store->empty();
  // The window comes from the last OpenClipboard call; opening with null and emptying leaves no
  // owner.
  c.owner = c.open_window;
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE memory) {
  auto& c = clipboard();
  std::lock_guard guard(c.lock);
  if (!opened_here(c)) return nullptr;
  // Text must come in movable memory: the clipboard keeps the handle, not an address.
  if (!memory || (format == CF_UNICODETEXT && !win::is_movable_block(memory))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // On the failures above the block was not handed over and still belongs to the caller.
  c.store->put(format, memory);
  return memory;
}

HANDLE GetClipboardData(UINT format) {
  auto& c = clipboard();
  std::lock_guard guard(c.lock);
  if (!opened_here(c)) return nullptr;
  HANDLE found = c.store->get(format);
  if (!found) SetLastError(0);
  return found;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  auto& c = clipboard();
  std::lock_guard guard(c.lock);
  // Needs the lock even without an open clipboard, as another thread may be changing or replacing
  // the store.
  return c.store->get(format) ? TRUE : FALSE;
}

UINT EnumClipboardFormats(UINT format) {
  auto& c = clipboard();
  std::lock_guard guard(c.lock);
  if (!opened_here(c)) return 0;
  // Finds the smallest format above the given one, whatever order the store lists them in. With 1
  // and 13 held, 0 gives 1, 1 gives 13 and 13 gives 0; a format not held works too, so 5 gives 13.
  UINT next = 0;
  for (UINT held : c.store->formats())
    if (held > format && (next == 0 || held < next)) next = held;
  SetLastError(0);
  return next;
}

HWND GetClipboardOwner() {
  auto& c = clipboard();
  std::lock_guard guard(c.lock);
  return c.owner;
}

namespace win::ui {

std::shared_ptr<clipboard_store> set_clipboard_store(std::shared_ptr<clipboard_store> store) {
  auto& c = clipboard();
  std::lock_guard guard(c.lock);
  // Keeps the old store alive past the assignment; its blocks last as long as the caller holds the
  // result. The open state and the owner are not reset by the exchange.
  auto previous = c.store;
  c.store = store ? std::move(store) : clipboard_state::default_store();
  return previous;
}

}  // namespace win::ui
