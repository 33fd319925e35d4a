// The machine identifier ("PCID"): a random UUID made once and kept in the machine's registry.
#pragma once

#include <string>

#include "platform/registry/registry.h"

namespace utils {

class pc_id_manager_impl {
 public:
  // Owns one open registry key and closes it when destroyed or given another key.
  class auto_hkey {
   public:
    explicit auto_hkey(HKEY key = nullptr) : m_key(key) {}
    ~auto_hkey() { reset(); }
    auto_hkey(auto_hkey&& other) noexcept : m_key(other.m_key) { other.m_key = nullptr; }
    auto_hkey& operator=(auto_hkey&& other) noexcept {
      if (this != &other) {
        reset(other.m_key);
        other.m_key = nullptr;
      }
      return *this;
    }
    auto_hkey(const auto_hkey&) = delete;
    auto_hkey& operator=(const auto_hkey&) = delete;
    void reset(HKEY key = nullptr);
    HKEY get() const { return m_key; }

   private:
    HKEY m_key;
  };

  static pc_id_manager_impl& instance();

  // Opens (creating when missing, even for reading) HKEY_LOCAL_MACHINE\<sub_key>.
  auto_hkey open_registry_key(const std::wstring& sub_key, bool read_only);
  // The stored identifier, cached after the first successful read.
  std::wstring get_pc_id();
  std::wstring generate_pc_id();
  void store_pc_id(const std::wstring& id);

 private:
  pc_id_manager_impl() = default;
  std::wstring m_pc_id;
};

// Makes sure an identifier is stored (needs elevation while there is none).
void init_pc_id();
// The identifier in UTF-8.
std::string get_pc_id();

}  // namespace utils
