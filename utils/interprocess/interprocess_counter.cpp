// The interprocess counter: its process-wide registry of kept objects and the locked accesses.
#include "utils/interprocess/interprocess_counter.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "utils/exceptions.h"
#include "utils/interprocess/named_mutex.h"
#include "utils/interprocess/named_shared_memory.h"
#include "utils/text_conversion.h"

namespace utils::interprocess {

namespace {

using kept_objects = std::pair<std::shared_ptr<named_shared_memory>, std::shared_ptr<named_mutex>>;

// The objects that keep each counter's names alive for the life of the process; never emptied.
struct counter_registry {
  std::mutex lock;
  std::map<std::string, kept_objects> counters;
};
counter_registry& registry() {
  static auto* instance = new counter_registry;
  return *instance;
}

// One locked access: the section opened by name, the mutex opened and held until the end.
class locked_value {
 public:
  locked_value(const std::wstring& memory_name, const std::wstring& mutex_name, bool read_only, const char* failure)
      : memory_(memory_name, sizeof(std::uint64_t), true, read_only), mutex_(mutex_name, open_only) {
    mutex_.lock();
    if (!memory_.get_buffer()) throw utils_exception(failure);
  }
  std::uint64_t read() const {
    std::uint64_t value;
    std::memcpy(&value, memory_.get_buffer(), sizeof(value));
    return value;
  }
  void write(std::uint64_t value) { std::memcpy(memory_.get_buffer(), &value, sizeof(value)); }

 private:
  named_shared_memory memory_;
  named_mutex mutex_;  // released first; the bytes are already in the shared pages by then
};

constexpr const char* load_failure = "Load interprocess counter data failed: Error mapping view";
constexpr const char* store_failure = "Store interprocess counter data failed: Error mapping view";

}  // namespace

interprocess_counter::interprocess_counter(const std::string& name)
    : m_mutex_name(utf8_to_wstring(name) + L"_Mutex"), m_memory_name(utf8_to_wstring(name) + L"_Shared_Memory") {
  auto& r = registry();
  std::lock_guard guard(r.lock);
  if (r.counters.count(name)) return;
  auto mutex = std::make_shared<named_mutex>(m_mutex_name, create_or_open);
  auto memory = std::make_shared<named_shared_memory>(m_memory_name, sizeof(std::uint64_t), false, false);
  r.counters.emplace(name, kept_objects{memory, mutex});
}

interprocess_counter::~interprocess_counter() = default;

std::uint64_t interprocess_counter::_load_data() const {
  locked_value value(m_memory_name, m_mutex_name, true, load_failure);
  return value.read();
}

void interprocess_counter::_store_data(std::uint64_t value) {
  locked_value shared(m_memory_name, m_mutex_name, false, store_failure);
  shared.write(value);
}

std::uint64_t interprocess_counter::increment() {
  // Reading and writing under one hold of the mutex: no other process can slip in between and
  // have its count overwritten.
  locked_value shared(m_memory_name, m_mutex_name, false, store_failure);
  std::uint64_t next = shared.read() + 1;
  shared.write(next);
  return next;
}

}  // namespace utils::interprocess
