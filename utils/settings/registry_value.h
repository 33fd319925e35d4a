// Registry values of the settings store: plain and protected values, cached numbers, texts and the saved-users map.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/atl/atlcoll.h"
#include "platform/atl/atlstr.h"
#include "platform/windows.h"

using CAtlStringMap = ATL::CAtlMap<ATL::CStringW, ATL::CStringW>;

// The calendar time (seconds since 1970) that the number cache measures its 10 seconds by; the C
// run time's `time` unless a test puts its own clock in (null restores it).
using settings_clock = std::int64_t (*)();
void SetSettingsClock(settings_clock clock);
std::int64_t SettingsClockNow();

// Protects `plain` into "qmprotect:1" followed by the protection blob. E_INVALIDARG for a null
// input or size; 0x800700EA with the size needed when *size is smaller; E_INVALIDARG for a null
// output that would fit; the protection's own error as an HRESULT.
HRESULT EncryptSecureBlob(const BYTE* plain, DWORD plain_size, BYTE* out, DWORD* size);
// Unprotects a blob of EncryptSecureBlob (without its 11-byte header), with the same size protocol.
HRESULT DecryptSecureBlob(const BYTE* blob, DWORD blob_size, BYTE* out, DWORD* size);

// One registry value: root, key path and value name, the last two with their product macros
// expanded at every access. Construction touches nothing.
class CRegistryValueBase {
 public:
  CRegistryValueBase(LPCWSTR key_path, LPCWSTR value_name);
  CRegistryValueBase(HKEY root, LPCWSTR key_path, LPCWSTR value_name);
  virtual ~CRegistryValueBase() = default;

  // True when the value was read and is of the expected type; a null buffer asks for the size only.
  virtual bool QueryValue(DWORD type, void* buffer, DWORD* size);
  virtual bool SetValue(DWORD type, const void* data, DWORD size);
  // False when the value did not exist.
  virtual bool DeleteValue();
  virtual ATL::CStringW GetValueName() const;

 protected:
  HKEY m_root;
  ATL::CStringW m_key_path;
  ATL::CStringW m_value_name;
};

// A value stored protected (REG_BINARY "qmprotect:1" + blob); QueryValue and SetValue deal in the
// plain bytes, whatever type is asked for.
class CSecureRegistryValueBase : public CRegistryValueBase {
 public:
  using CRegistryValueBase::CRegistryValueBase;
  bool QueryValue(DWORD type, void* buffer, DWORD* size) override;
  bool SetValue(DWORD type, const void* data, DWORD size) override;
};

template <class T, class TBase = CRegistryValueBase>
class CRegistryValue;

// A number re-read from the registry at most every 10 seconds.
template <class T, DWORD RegType>
class CRegistryNumberValue : public CRegistryValueBase {
 public:
  CRegistryNumberValue(HKEY root, LPCWSTR key_path, LPCWSTR value_name, T default_value)
      : CRegistryValueBase(root, key_path, value_name), m_cached(default_value), m_default(default_value) {}
  CRegistryNumberValue(LPCWSTR key_path, LPCWSTR value_name, T default_value)
      : CRegistryNumberValue(HKEY_CURRENT_USER, key_path, value_name, default_value) {}

  using CRegistryValueBase::SetValue;

  T GetValue() {
    std::lock_guard guard(m_lock);
    const std::int64_t now = SettingsClockNow();
    if (m_last_read <= 0 || now - m_last_read >= 10) {
      T read{};
      DWORD size = sizeof(read);
      m_cached = QueryValue(RegType, &read, &size) && size == sizeof(read) ? read : m_default;
      m_last_read = now;
    }
    return m_cached;
  }

  void SetValue(T value) { WriteValue(value); }

  // SetValue that tells whether the registry took the value; the cache is dropped either way.
  bool WriteValue(T value) {
    const bool written = SetValue(RegType, &value, sizeof(value));
    std::lock_guard guard(m_lock);
    m_last_read = 0;
    return written;
  }

 private:
  std::mutex m_lock;
  std::int64_t m_last_read = 0;
  T m_cached;
  T m_default;
};

template <>
class CRegistryValue<DWORD, CRegistryValueBase> : public CRegistryNumberValue<DWORD, REG_DWORD> {
 public:
  using CRegistryNumberValue::CRegistryNumberValue;
};

template <>
class CRegistryValue<ULONGLONG, CRegistryValueBase> : public CRegistryNumberValue<ULONGLONG, REG_QWORD> {
 public:
  using CRegistryNumberValue::CRegistryNumberValue;
};

// A text read from the registry at every call: REG_SZ, or UTF-16LE with its terminator protected.
template <class TBase>
class CRegistryTextValue : public TBase {
 public:
  CRegistryTextValue(HKEY root, LPCWSTR key_path, LPCWSTR value_name, LPCWSTR default_value)
      : TBase(root, key_path, value_name), m_default(default_value) {}
  CRegistryTextValue(LPCWSTR key_path, LPCWSTR value_name, LPCWSTR default_value)
      : CRegistryTextValue(HKEY_CURRENT_USER, key_path, value_name, default_value) {}

  using TBase::SetValue;

  ATL::CStringW GetValue() {
    ATL::CStringW text;
    return ReadValue(text) ? text : m_default;
  }

  void SetValue(const ATL::CStringW& value) { WriteValue(value); }

  // The stored text, cut at its first NUL; false (and the text untouched) when it cannot be read.
  bool ReadValue(ATL::CStringW& text);
  // SetValue that tells whether the registry now holds the text (true also when nothing had to be
  // written because the value already reads as that text).
  bool WriteValue(const ATL::CStringW& value);

 private:
  ATL::CStringW m_default;
};

template <>
class CRegistryValue<ATL::CStringW, CRegistryValueBase> : public CRegistryTextValue<CRegistryValueBase> {
 public:
  using CRegistryTextValue::CRegistryTextValue;
};

template <>
class CRegistryValue<ATL::CStringW, CSecureRegistryValueBase> : public CRegistryTextValue<CSecureRegistryValueBase> {
 public:
  using CRegistryTextValue::CRegistryTextValue;
};

// The protected map of texts, loaded once per process: entries of key length, UTF-16LE key,
// value length and UTF-16LE value, lengths as 4 little-endian bytes.
template <>
class CRegistryValue<CAtlStringMap, CSecureRegistryValueBase> : public CSecureRegistryValueBase {
 public:
  CRegistryValue(HKEY root, LPCWSTR key_path, LPCWSTR value_name)
      : CSecureRegistryValueBase(root, key_path, value_name) {}
  CRegistryValue(LPCWSTR key_path, LPCWSTR value_name) : CSecureRegistryValueBase(key_path, value_name) {}

  using CSecureRegistryValueBase::SetValue;

  // Reads and parses the stored map; false when it cannot be read (the map then stays as it was).
  bool Load();
  // The value of the key, after loading the map when needed; a missing key gets an empty value in
  // memory only.
  ATL::CStringW& operator[](const ATL::CStringW& key);
  POSITION GetStartPosition();
  CAtlStringMap::CPair* GetNext(POSITION& pos) { return m_map.GetNext(pos); }
  std::size_t GetCount();

  void SetAt(const ATL::CStringW& key, const ATL::CStringW& value) { WriteAt(key, value); }
  // SetAt that tells whether the whole map was stored.
  bool WriteAt(const ATL::CStringW& key, const ATL::CStringW& value);
  // Appends one entry to the serialisation; returns the bytes used so far.
  DWORD Serialize(const ATL::CStringW& key, const ATL::CStringW& value);
  // Whether the last parse stopped at a length with its top bit set (a negative count), which
  // callers that must not take a damaged list as the whole one refuse.
  bool StoppedAtNegativeLength() const { return m_negative_length; }
  // Drops the map held in memory, so that the next use reads the registry again.
  void Forget();

 private:
  void LoadIfNeeded();
  void ReserveBuffer(std::size_t capacity);

  CAtlStringMap m_map;
  std::unique_ptr<BYTE[]> m_buffer;
  std::size_t m_capacity = 0;
  std::size_t m_used = 0;
  std::size_t m_read = 0;
  bool m_negative_length = false;
};
