// Byte buffers of blob columns.
#include "client/db/vdb/blob.h"

#include <cstring>
#include <utility>

namespace vdb {

blob::blob(const void* data, std::uint32_t size) {
  if (size == 0) return;
  data_ = new unsigned char[size];
  std::memcpy(data_, data, size);
  size_ = size;
}

blob::blob(const blob& other) : blob(other.data_, other.size_) {}

// The source is left null with size 0, so its destructor frees nothing and the buffer has one
// owner.
blob::blob(blob&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

blob& blob::operator=(const blob& other) {
  if (this != &other) {
    // Copying into a local first means a failed allocation throws before this blob has given up
    // its old buffer.
    blob copy(other);
    *this = std::move(copy);
  }
  return *this;
}

blob& blob::operator=(blob&& other) noexcept {
  if (this != &other) {
    delete[] data_;
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

blob::~blob() { delete[] data_; }

bool operator==(const blob& a, const blob& b) {
  // Two empty blobs compare equal without handing their null pointers to memcmp.
  return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_) == 0);
}

}  // namespace vdb
