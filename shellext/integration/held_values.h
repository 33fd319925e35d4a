// Owners for the COM values the operations take: an interface reference, a task-allocated text and
// an ID list, each given back at the end of its scope.
#pragma once

#include <string>

#include "platform/com/allocators.h"
#include "platform/com/unknown.h"

namespace nse {

template <class I>
struct held {
  I* p = nullptr;
  held() = default;
  held(const held&) = delete;
  held& operator=(const held&) = delete;
  ~held() {
    if (p) p->Release();
  }
  void** out() { return reinterpret_cast<void**>(&p); }
  I** put() { return &p; }
  I* operator->() const { return p; }
};

struct held_text {
  LPWSTR p = nullptr;
  held_text() = default;
  held_text(const held_text&) = delete;
  held_text& operator=(const held_text&) = delete;
  ~held_text() { CoTaskMemFree(p); }
  std::wstring str() const { return p ? p : L""; }
};

template <class List>
struct held_list {
  List p = nullptr;
  held_list() = default;
  held_list(const held_list&) = delete;
  held_list& operator=(const held_list&) = delete;
  ~held_list() { CoTaskMemFree(p); }
};

}  // namespace nse
