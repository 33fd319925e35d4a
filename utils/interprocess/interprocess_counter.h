// An unsigned 64-bit number shared by name between the processes of one user session.
#pragma once

#include <cstdint>
#include <string>

namespace utils::interprocess {

// The value lives in an 8-byte named shared memory block (name + "_Shared_Memory") guarded by a
// named mutex (name + "_Mutex"), both in the caller's local namespace. The process keeps both
// objects open from the first construction of a name to its end, so the value lasts as long as
// any process that made the counter.
class interprocess_counter {
 public:
  // name: UTF-8.
  explicit interprocess_counter(const std::string& name);
  ~interprocess_counter();

  std::uint64_t _load_data() const;
  void _store_data(std::uint64_t value);
  // Adds one under the counter's mutex, so concurrent increments of several processes all count;
  // returns the new value.
  std::uint64_t increment();

 private:
  std::wstring m_mutex_name;
  std::wstring m_memory_name;
};

}  // namespace utils::interprocess
