// The machine identifier: reading, making and storing it under HKEY_LOCAL_MACHINE\Software\UniquePCID.
#include "utils/pc_id.h"

#include <exception>
#include <mutex>

#include "platform/windows.h"
#include "utils/exceptions.h"
#include "utils/text_conversion.h"

namespace utils {

namespace {

// Keeps one identifier for the machine in the registry and caches it in a single manager object
// after the first successful read. Initialization tries to read it and, if that throws, generates
// a UUID and stores it; later reads then find it. Both public functions hold the same mutex,
// because the manager does not lock its cached string itself.
constexpr const wchar_t* pc_id_key = L"Software\\UniquePCID";
constexpr const wchar_t* pc_id_value = L"PCID";

std::mutex& pc_id_mutex() {
  static std::mutex instance;
  return instance;
}

}  // namespace

// Closes the key held so far before taking the new one, so the object owns at most one key.
void pc_id_manager_impl::auto_hkey::reset(HKEY key) {
  if (m_key) ::RegCloseKey(m_key);
  m_key = key;
}

pc_id_manager_impl& pc_id_manager_impl::instance() {
  static pc_id_manager_impl manager;
  return manager;
}

// RegCreateKeyExW opens the key or creates it when absent, even for reading. On a machine without
// an identifier it is therefore the value query that reports the absence.
pc_id_manager_impl::auto_hkey pc_id_manager_impl::open_registry_key(const std::wstring& sub_key, bool read_only) {
  HKEY key = nullptr;
  LSTATUS status = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, sub_key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     read_only ? KEY_READ : KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) throw system_error_exception("::RegCreateKeyEx() failed");
  return auto_hkey(key);
}

std::wstring pc_id_manager_impl::get_pc_id() {
  if (!m_pc_id.empty()) return m_pc_id;
  auto_hkey key = open_registry_key(pc_id_key, true);
  // A UUID in text form takes 36 characters and a terminator, 37 of the 40 units. A longer value
  // makes the query fail instead of being cut.
  wchar_t buffer[40] = {};
  DWORD size = sizeof(buffer);
  if (::RegQueryValueExW(key.get(), pc_id_value, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) !=
      ERROR_SUCCESS)
    throw system_error_exception("::RegQueryValueEx() failed");
  std::size_t units = size / sizeof(wchar_t);
  // The stored data may or may not include a terminator, so the length stops at the first null or
  // at the end of the returned bytes.
  std::size_t length = 0;
  while (length < units && buffer[length] != L'\0') ++length;
  m_pc_id.assign(buffer, length);
  return m_pc_id;
}

std::wstring pc_id_manager_impl::generate_pc_id() {
  UUID uuid;
  if (::UuidCreate(&uuid) != RPC_S_OK) throw system_error_exception("::UuidCreate() failed");
  RPC_WSTR text = nullptr;
  if (::UuidToStringW(&uuid, &text) != RPC_S_OK) throw system_error_exception("::UuidToString() failed");
  // Copied before the RPC runtime's string is freed.
  std::wstring id = text;
  if (::RpcStringFreeW(&text) != RPC_S_OK) throw system_error_exception("::RpcStringFree() failed");
  return id;
}

void pc_id_manager_impl::store_pc_id(const std::wstring& id) {
  auto_hkey key = open_registry_key(pc_id_key, false);
  // The size is in bytes and includes the terminator: 36 characters give 74.
  if (::RegSetValueExW(key.get(), pc_id_value, 0, REG_SZ, reinterpret_cast<const BYTE*>(id.c_str()),
                       static_cast<DWORD>((id.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS)
    throw system_error_exception("::RegSetValueEx() failed");
}

void init_pc_id() {
  std::lock_guard guard(pc_id_mutex());
  auto& manager = pc_id_manager_impl::instance();
  try {
    manager.get_pc_id();
  } catch (const std::exception&) {
    // Missing, unreadable or too long: a new identifier replaces it. The next read fetches it.
    manager.store_pc_id(manager.generate_pc_id());
  }
}

std::string get_pc_id() {
  std::lock_guard guard(pc_id_mutex());
  return wstring_to_utf8(pc_id_manager_impl::instance().get_pc_id());
}

}  // namespace utils
