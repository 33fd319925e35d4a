// The pool of window procedures the window templates bind their objects to: 8192 distinct
// functions made by template instantiation (no code is written at run time), one object slot
// each, and the per-thread creation record through which a new window finds its object.
#include <array>
#include <atomic>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/atl/atlwin.h"

namespace ATL::detail {
namespace {

struct slot {
  std::atomic<thunk_entry> entry{nullptr};
  std::atomic<void*> object{nullptr};
};

std::array<slot, thunk_pool_size> g_slots;

// A procedure of an unbound slot (an object gone while its window lives) does only the default.
template <std::size_t N>
LRESULT pooled_procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  const slot& s = g_slots[N];
  const thunk_entry entry = s.entry.load(std::memory_order_acquire);
  void* object = s.object.load(std::memory_order_acquire);
  if (!entry || !object) return ::DefWindowProcW(hwnd, message, wParam, lParam);
  return entry(object, hwnd, message, wParam, lParam);
}

template <std::size_t... I>
constexpr std::array<WNDPROC, sizeof...(I)> make_procedures(std::index_sequence<I...>) {
  return {&pooled_procedure<I>...};
}

constexpr std::array<WNDPROC, thunk_pool_size> g_procedures = make_procedures(std::make_index_sequence<thunk_pool_size>{});

struct free_list {
  std::mutex lock;
  std::vector<int> slots;  // the next free slot last, so a freed one is handed out first
  free_list() {
    slots.reserve(thunk_pool_size);
    for (int i = thunk_pool_size - 1; i >= 0; --i) slots.push_back(i);
  }
};

free_list& pool() {
  static auto* all = new free_list();
  return *all;
}

struct creation_record {
  void* object;
  bool dialog;
};
thread_local std::vector<creation_record> t_creating;

}  // namespace

int bind_thunk(thunk_entry entry, void* object) {
  free_list& p = pool();
  std::lock_guard guard(p.lock);
  if (p.slots.empty()) return -1;
  const int index = p.slots.back();
  p.slots.pop_back();
  g_slots[static_cast<std::size_t>(index)].object.store(object, std::memory_order_release);
  g_slots[static_cast<std::size_t>(index)].entry.store(entry, std::memory_order_release);
  return index;
}

void release_thunk(int index) {
  if (index < 0 || index >= thunk_pool_size) return;
  free_list& p = pool();
  std::lock_guard guard(p.lock);
  g_slots[static_cast<std::size_t>(index)].entry.store(nullptr, std::memory_order_release);
  g_slots[static_cast<std::size_t>(index)].object.store(nullptr, std::memory_order_release);
  p.slots.push_back(index);
}

WNDPROC thunk_procedure(int index) {
  if (index < 0 || index >= thunk_pool_size) return nullptr;
  return g_procedures[static_cast<std::size_t>(index)];
}

int live_thunks() {
  free_list& p = pool();
  std::lock_guard guard(p.lock);
  return thunk_pool_size - static_cast<int>(p.slots.size());
}

void push_creation_record(void* object, bool dialog) { t_creating.push_back(creation_record{object, dialog}); }

void* take_creation_record(bool dialog) {
  for (auto it = t_creating.rbegin(); it != t_creating.rend(); ++it) {
    if (it->dialog != dialog) continue;
    void* object = it->object;
    t_creating.erase(std::next(it).base());
    return object;
  }
  return nullptr;
}

void drop_creation_record(void* object) {
  for (auto it = t_creating.rbegin(); it != t_creating.rend(); ++it) {
    if (it->object == object) {
      t_creating.erase(std::next(it).base());
      return;
    }
  }
}

}  // namespace ATL::detail
