// A named, page-file-backed shared memory block with one mapped view.
#pragma once

#include <string>

#include "platform/core/types.h"

namespace utils::interprocess {

class named_shared_memory {
 public:
  // open: open an existing block instead of creating one (creating an existing block opens it
  // unchanged). read_only: PAGE_READONLY / FILE_MAP_READ instead of PAGE_READWRITE / FILE_MAP_WRITE.
  // Maps size bytes from the start. A new block is zero-filled.
  named_shared_memory(const std::wstring& name, unsigned size, bool open, bool read_only);
  virtual ~named_shared_memory();
  named_shared_memory(const named_shared_memory&) = delete;
  named_shared_memory& operator=(const named_shared_memory&) = delete;

  // The mapped bytes; null after release_buffer.
  void* get_buffer() const { return m_view; }
  // Unmaps the view (if any); the block stays open.
  void release_buffer();
  // Unmaps the view and closes the block's handle.
  void close();

  bool is_open() const { return m_open; }
  bool is_read_only() const { return m_read_only; }

 private:
  HANDLE m_mapping = nullptr;
  bool m_open = false;
  bool m_read_only = false;
  void* m_view = nullptr;
};

}  // namespace utils::interprocess
