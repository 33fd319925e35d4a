// `vdb::blob`, the byte-buffer value type of blob columns. An empty blob has no
// buffer at all (null data pointer, size 0).
#pragma once

#include <cstdint>

namespace vdb {

class blob {
 public:
  blob() = default;
  // Copies `size` bytes from `data`; a size of 0 gives an empty blob whatever the pointer.
  blob(const void* data, std::uint32_t size);
  blob(const blob& other);
  blob(blob&& other) noexcept;
  blob& operator=(const blob& other);
  blob& operator=(blob&& other) noexcept;
  virtual ~blob();

  const unsigned char* data() const { return data_; }
  std::uint32_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  friend bool operator==(const blob& a, const blob& b);
  friend bool operator!=(const blob& a, const blob& b) { return !(a == b); }

 private:
  unsigned char* data_ = nullptr;
  std::uint32_t size_ = 0;
};

}  // namespace vdb
