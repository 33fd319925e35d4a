// Registry values of the settings store over the shell utilities' registry exports and the Data Protection API.
#include "utils/settings/registry_value.h"

#include <array>
#include <atomic>
#include <cstring>
#include <ctime>
#include <string>
#include <type_traits>
#include <vector>

#include "shellutils/shellutils.h"
#include "utils/product_text/product_text_macros.h"
#include "utils/settings/protection_keys.h"

namespace {

// Moves settings between memory and the registry, in plain or protected form. Texts and the map
// are turned into bytes, CSecureRegistryValueBase passes them through EncryptSecureBlob, and
// CRegistryValueBase hands the result to the shell utilities; reading goes the opposite way. Sizes
// are agreed in two steps: a call without a buffer learns the size, and a second one fetches the
// data. The map class keeps its entries in m_map and uses m_buffer for the serialised bytes, so
// the two are reset together when the map is forgotten.
constexpr char k_header[] = "qmprotect:";
// sizeof counts the terminating NUL, so the tag is 11 - 1 = 10 bytes, and the form digit that
// follows makes the header 11.
constexpr std::size_t k_tag_size = sizeof(k_header) - 1;
constexpr std::size_t k_header_size = k_tag_size + 1;
// The one failure that the sizing loops below answer with a larger buffer; other failures end
// them.
constexpr HRESULT k_more_data = HRESULT_FROM_WIN32(ERROR_MORE_DATA);

std::atomic<settings_clock> g_clock{nullptr};

// Runs at every access, so a changed drive name takes effect in the next path or value name that
// contains its macro.
std::wstring expanded(const ATL::CStringW& text) { return ExpandAppStringMacros(std::wstring(text.GetString())); }

// Built afresh from the seed in every call, with a generator of the call's own, so threads that
// protect at the same time never disturb each other's bytes.
std::array<BYTE, settings_protection::k_entropy_size> build_entropy() {
  std::array<BYTE, settings_protection::k_entropy_size> entropy{};
  std::uint32_t state = settings_protection::k_entropy_seed;
  for (BYTE& byte : entropy) {
    // Unsigned arithmetic wraps at 32 bits by definition, so the sequence is the same in every
    // build. Changing a constant or the scaling below would make values already stored unreadable.
    state = state * 1103515245u + 12345u;
    const int draw = static_cast<int>((state / 65536u) % 32768u);
    // Scales 0..32767 to 0..255 and cuts the fraction: 16383 gives 127, and only 32767 gives 255.
    byte = static_cast<BYTE>(static_cast<int>(static_cast<double>(draw) / 32767.0 * 255.0));
  }
  return entropy;
}

// Call it straight after the failed function, before another call can replace the thread's error
// code. Code 0 becomes E_FAIL because HRESULT_FROM_WIN32(0) would be S_OK and report success.
HRESULT last_error_result() {
  const DWORD code = GetLastError();
  return code ? HRESULT_FROM_WIN32(code) : E_FAIL;
}

// Hands `plain` out by the size protocol of QueryValue.
bool deliver(const std::vector<BYTE>& plain, void* buffer, DWORD* size) {
  const auto needed = static_cast<DWORD>(plain.size());
  // A size query succeeds here, unlike in the blob functions, which answer one with k_more_data.
  if (!buffer) {
    *size = needed;
    return true;
  }
  if (*size < needed) {
    *size = needed;
    return false;
  }
  // An empty vector may have a null data pointer, which must not reach memcpy.
  if (needed) std::memcpy(buffer, plain.data(), needed);
  *size = needed;
  return true;
}

// Needs at least two bytes; QueryValue checks that first. The expected trailer depends on the
// whole length: for 2 bytes it is 6C 5D.
bool is_legacy(const std::vector<BYTE>& data) {
  const auto trailer = settings_protection::legacy_trailer(data.size());
  return data[data.size() - 2] == trailer[0] && data[data.size() - 1] == trailer[1];
}

// Joins the bytes low one first, whatever the machine's byte order or the pointer's alignment: 00
// 01 00 00 gives 256.
std::uint32_t read_length(const BYTE* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

void SetSettingsClock(settings_clock clock) { g_clock = clock; }

std::int64_t SettingsClockNow() {
  // Loaded once into a local, so a clock reset to null by another thread cannot slip in between
  // the test and the call.
  settings_clock clock = g_clock.load();
  return clock ? clock() : static_cast<std::int64_t>(std::time(nullptr));
}

// The blob's size is known only after protecting, so even a call that just asks for the size does
// the full work.
HRESULT EncryptSecureBlob(const BYTE* plain, DWORD plain_size, BYTE* out, DWORD* size) {
  if (!plain || !size) return E_INVALIDARG;
  auto entropy = build_entropy();
  DATA_BLOB in{plain_size, const_cast<BYTE*>(plain)};
  DATA_BLOB salt{static_cast<DWORD>(entropy.size()), entropy.data()};
  DATA_BLOB blob{0, nullptr};
  // The local-machine flag ties the blob to this computer instead of one user account.
  // Unprotecting needs the same entropy again.
  if (!CryptProtectData(&in, nullptr, &salt, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE, &blob))
    return last_error_result();
  HRESULT hr = S_OK;
  // Added in 64 bits, because a blob of 0xFFFFFFF5 bytes plus the 11 of the header would wrap to 0
  // in a DWORD.
  const std::uint64_t needed = k_header_size + static_cast<std::uint64_t>(blob.cbData);
  if (needed > 0xFFFFFFFFu) {
    hr = E_INVALIDARG;
  } else if (*size < needed) {
    *size = static_cast<DWORD>(needed);
    hr = k_more_data;
  } else if (!out) {
    hr = E_INVALIDARG;
  } else {
    std::memcpy(out, k_header, k_tag_size);
    out[k_tag_size] = '1';
    std::memcpy(out + k_header_size, blob.pbData, blob.cbData);
    *size = static_cast<DWORD>(needed);
  }
  // The API allocated the blob, so it is freed here on every path that follows a successful call.
  LocalFree(blob.pbData);
  return hr;
}

HRESULT DecryptSecureBlob(const BYTE* blob, DWORD blob_size, BYTE* out, DWORD* size) {
  if (!blob || !size) return E_INVALIDARG;
  auto entropy = build_entropy();
  DATA_BLOB in{blob_size, const_cast<BYTE*>(blob)};
  DATA_BLOB salt{static_cast<DWORD>(entropy.size()), entropy.data()};
  DATA_BLOB plain{0, nullptr};
  if (!CryptUnprotectData(&in, nullptr, &salt, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE, &plain))
    return last_error_result();
  HRESULT hr = S_OK;
  // The size is tested before the output pointer, so a null output with size 0 works as a size
  // query for any non-empty text.
  if (*size < plain.cbData) {
    *size = plain.cbData;
    hr = k_more_data;
  } else if (!out) {
    hr = E_INVALIDARG;
  } else {
    if (plain.cbData) std::memcpy(out, plain.pbData, plain.cbData);
    *size = plain.cbData;
  }
  // The API's buffer holds the plain bytes, so it is cleared before it goes back to the heap.
  if (plain.cbData) std::memset(plain.pbData, 0, plain.cbData);
  LocalFree(plain.pbData);
  return hr;
}

CRegistryValueBase::CRegistryValueBase(LPCWSTR key_path, LPCWSTR value_name)
    : CRegistryValueBase(HKEY_CURRENT_USER, key_path, value_name) {}

CRegistryValueBase::CRegistryValueBase(HKEY root, LPCWSTR key_path, LPCWSTR value_name)
    : m_root(root), m_key_path(key_path), m_value_name(value_name) {}

// A value of another type counts as not read, which makes the number and text classes fall back to
// their defaults.
bool CRegistryValueBase::QueryValue(DWORD type, void* buffer, DWORD* size) {
  if (!size) return false;
  DWORD stored_type = REG_NONE;
  const std::wstring key = expanded(m_key_path), name = expanded(m_value_name);
  return SUCCEEDED(ShellUtils::GetRegValue(m_root, key.c_str(), name.c_str(), &stored_type, buffer, size)) &&
         stored_type == type;
}

bool CRegistryValueBase::SetValue(DWORD type, const void* data, DWORD size) {
  const std::wstring key = expanded(m_key_path), name = expanded(m_value_name);
  return SUCCEEDED(ShellUtils::SetRegValue(m_root, key.c_str(), name.c_str(), type, data, size));
}

bool CRegistryValueBase::DeleteValue() {
  const std::wstring key = expanded(m_key_path), name = expanded(m_value_name);
  return SUCCEEDED(ShellUtils::DeleteRegValue(m_root, key.c_str(), name.c_str()));
}

ATL::CStringW CRegistryValueBase::GetValueName() const { return m_value_name; }

// Reads the stored bytes, then chooses by their form: the header leads to DecryptSecureBlob, a
// matching trailer to the legacy XOR, and anything else fails. Reading does not convert a legacy
// value; SetValue writes the header form.
bool CSecureRegistryValueBase::QueryValue(DWORD, void* buffer, DWORD* size) {
  if (!size) return false;
  DWORD stored = 0;
  if (!CRegistryValueBase::QueryValue(REG_BINARY, nullptr, &stored)) return false;
  std::vector<BYTE> data(stored);
  if (!CRegistryValueBase::QueryValue(REG_BINARY, data.data(), &stored)) return false;
  // The value may have become shorter between the two reads, so the size reported by the second
  // one counts.
  data.resize(stored);
  if (data.size() < 2) return false;

  std::vector<BYTE> plain;
  // The header decides first: a protected value whose last two bytes happen to equal the legacy
  // trailer for its length must still be read as protected.
  const bool has_header = data.size() >= k_header_size && std::memcmp(data.data(), k_header, k_tag_size) == 0 &&
                          (data[k_tag_size] == '0' || data[k_tag_size] == '1');
  if (has_header) {
    // Form '0' is recognised as a header but refused, so such data is not tried as a legacy value.
    if (data[k_tag_size] != '1') return false;
    const BYTE* blob = data.data() + k_header_size;
    const auto blob_size = static_cast<DWORD>(data.size() - k_header_size);
    DWORD plain_size = 0;
    HRESULT hr = DecryptSecureBlob(blob, blob_size, nullptr, &plain_size);
    // The first call passes size 0 to learn the length; the loop repeats while the buffer is still
    // too small.
    while (hr == k_more_data) {
      plain.resize(plain_size);
      hr = DecryptSecureBlob(blob, blob_size, plain.data(), &plain_size);
    }
    if (FAILED(hr)) return false;
    plain.resize(plain_size);
  } else if (is_legacy(data)) {
    plain.resize(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) plain[i] = data[i] ^ settings_protection::legacy_key_byte(i);
  } else {
    return false;
  }
  const bool delivered = deliver(plain, buffer, size);
  // Clears the plain copy whether or not it was delivered, since a size query decrypts the value
  // too.
  std::fill(plain.begin(), plain.end(), BYTE{0});
  return delivered;
}

bool CSecureRegistryValueBase::SetValue(DWORD, const void* data, DWORD size) {
  // Stands in for null data, which EncryptSecureBlob would refuse; the size is then 0, so the byte
  // is not used.
  static const BYTE nothing = 0;
  const BYTE* plain = data ? static_cast<const BYTE*>(data) : &nothing;
  if (!data) size = 0;
  std::vector<BYTE> out;
  DWORD needed = 0;
  HRESULT hr = EncryptSecureBlob(plain, size, nullptr, &needed);
  // Each pass protects the data afresh, so the size is taken from the latest call and not assumed
  // from the one before.
  while (hr == k_more_data) {
    out.resize(needed);
    hr = EncryptSecureBlob(plain, size, out.data(), &needed);
  }
  if (FAILED(hr)) return false;
  return CRegistryValueBase::SetValue(REG_BINARY, out.data(), needed);
}

// Both branches cut the text at its first NUL, and text is assigned only once the second read has
// succeeded.
template <class TBase>
bool CRegistryTextValue<TBase>::ReadValue(ATL::CStringW& text) {
  DWORD size = 0;
  if (!this->QueryValue(REG_SZ, nullptr, &size)) return false;
  if constexpr (std::is_same_v<TBase, CSecureRegistryValueBase>) {
    std::vector<BYTE> bytes(size);
    if (!this->QueryValue(REG_SZ, bytes.data(), &size)) return false;
    // Clearing the lowest bit drops an odd last byte, so 7 bytes are decoded as 6.
    const std::wstring decoded = win::utf16le_to_wide(bytes.data(), size & ~DWORD{1});
    text = decoded.c_str();
    std::fill(bytes.begin(), bytes.end(), BYTE{0});
  } else {
    // The extra unit leaves room for a terminator, which stored REG_SZ data may lack, and covers
    // the remainder when the size is not a multiple of the unit.
    std::vector<wchar_t> chars(size / sizeof(wchar_t) + 1, L'\0');
    if (!this->QueryValue(REG_SZ, chars.data(), &size)) return false;
    chars.back() = L'\0';
    text = chars.data();
  }
  return true;
}

// An equal text ends the call before anything is protected or written.
template <class TBase>
bool CRegistryTextValue<TBase>::WriteValue(const ATL::CStringW& value) {
  if (GetValue() == value) return true;
  if constexpr (std::is_same_v<TBase, CSecureRegistryValueBase>) {
    std::vector<BYTE> bytes = win::wide_to_utf16le(std::wstring_view(value.GetString(), value.GetLength()), true);
    const bool written = this->SetValue(REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
    // These bytes are the text in the clear, so they are wiped once SetValue has used them.
    std::fill(bytes.begin(), bytes.end(), BYTE{0});
    return written;
  } else {
    return this->SetValue(REG_SZ, value.GetString(), static_cast<DWORD>((value.GetLength() + 1) * sizeof(wchar_t)));
  }
}

// The two member templates are defined in this file, so other modules can link only to the
// instantiations named here.
template class CRegistryTextValue<CRegistryValueBase>;
template class CRegistryTextValue<CSecureRegistryValueBase>;

// Entries are added to the map as it stands: equal keys are replaced, other keys already in memory
// stay. Call Forget first when only the stored entries should remain.
bool CRegistryValue<CAtlStringMap, CSecureRegistryValueBase>::Load() {
  DWORD size = 0;
  if (!QueryValue(REG_BINARY, nullptr, &size)) return false;
  m_buffer.reset();
  // m_used must be 0 before ReserveBuffer runs, or it would try to carry old bytes over.
  m_capacity = m_used = m_read = 0;
  if (size) ReserveBuffer(size);
  if (size && !QueryValue(REG_BINARY, m_buffer.get(), &size)) {
    // Without a buffer LoadIfNeeded still sees the map as not loaded, so the next use tries again.
    m_buffer.reset();
    m_capacity = 0;
    return false;
  }
  m_used = size;
  m_negative_length = false;
  const BYTE* data = m_buffer.get();
  // A length with its top bit set ends the parse like a cut entry: what was read before it stays.
  auto take_length = [&](std::uint32_t& length) {
    // m_read does not pass m_used, so this unsigned difference cannot wrap.
    if (m_used - m_read < 4) return false;
    length = read_length(data + m_read);
    m_read += 4;
    if (length & 0x80000000u) {
      m_negative_length = true;
      return false;
    }
    // A length beyond the remaining bytes also stops the parse, but without setting
    // m_negative_length.
    return m_used - m_read >= length;
  };
  // An entry with key "ab" and value "c" takes 4 + 4 + 4 + 2 = 14 bytes, and m_read moves through
  // 4, 8, 12 and 14. A key whose value is cut off is not added.
  while (m_used - m_read >= 4) {
    std::uint32_t key_length = 0, value_length = 0;
    if (!take_length(key_length)) break;
    // An odd length decodes one byte less, but m_read still advances by the full length to stay in
    // step with the data.
    const std::wstring key = win::utf16le_to_wide(data + m_read, key_length & ~1u);
    m_read += key_length;
    if (!take_length(value_length)) break;
    const std::wstring value = win::utf16le_to_wide(data + m_read, value_length & ~1u);
    m_read += value_length;
    // When a key occurs twice in the data, the later value wins.
    m_map.SetAt(ATL::CStringW(key.c_str(), static_cast<int>(key.size())),
                ATL::CStringW(value.c_str(), static_cast<int>(value.size())));
  }
  return true;
}

void CRegistryValue<CAtlStringMap, CSecureRegistryValueBase>::Forget() {
  m_map.RemoveAll();
  m_buffer.reset();
  m_capacity = m_used = m_read = 0;
  m_negative_length = false;
}

void CRegistryValue<CAtlStringMap, CSecureRegistryValueBase>::LoadIfNeeded() {
  // A buffer with an empty map means that data was loaded but held no complete entry, so it is not
  // read again.
  if (m_map.IsEmpty() && !m_buffer) Load();
}

ATL::CStringW& CRegistryValue<CAtlStringMap, CSecureRegistryValueBase>::operator[](const ATL::CStringW& key) {
  LoadIfNeeded();
  // Looking up a missing key makes it an entry: GetCount includes it, and the next WriteAt stores
  // it with the others.
  return m_map[key];
}

// Start an iteration here, because GetNext does not load the map itself.
POSITION CRegistryValue<CAtlStringMap, CSecureRegistryValueBase>::GetStartPosition() {
  LoadIfNeeded();
  return m_map.GetStartPosition();
}

std::size_t CRegistryValue<CAtlStringMap, CSecureRegistryValueBase>::GetCount() {
  LoadIfNeeded();
  return m_map.GetCount();
}

bool CRegistryValue<CAtlStringMap, CSecureRegistryValueBase>::WriteAt(const ATL::CStringW& key,
                                                                      const ATL::CStringW& value) {
  // Without loading first, the map written back would hold this one entry and drop every stored one.
  LoadIfNeeded();
  m_map.SetAt(key, value);
  // Serialize appends to the buffer, so bytes left from a load or an earlier write would otherwise
  // precede the new ones.
  m_buffer.reset();
  m_capacity = m_used = m_read = 0;
  m_negative_length = false;
  for (POSITION pos = m_map.GetStartPosition(); pos;) {
    const auto* pair = m_map.GetNext(pos);
    Serialize(pair->m_key, pair->m_value);
  }
  // The map is stored as a single value, so changing one entry protects and writes them all. If
  // this fails, the new entry remains in memory.
  return SetValue(REG_BINARY, m_buffer.get(), static_cast<DWORD>(m_used));
}

DWORD CRegistryValue<CAtlStringMap, CSecureRegistryValueBase>::Serialize(const ATL::CStringW& key,
                                                                         const ATL::CStringW& value) {
  const auto key_bytes = win::wide_to_utf16le(std::wstring_view(key.GetString(), key.GetLength()), false);
  const auto value_bytes = win::wide_to_utf16le(std::wstring_view(value.GetString(), value.GetLength()), false);
  // The 8 covers the two 4-byte lengths; the texts are stored without terminators.
  const std::size_t needed = key_bytes.size() + value_bytes.size() + 8;
  if (!m_buffer) ReserveBuffer(1024);
  // Grows in steps of 1024 and reallocates once at most: an entry of 1500 bytes in an empty buffer
  // of 1024 leads to 2048.
  std::size_t capacity = m_capacity;
  while (capacity - m_used < needed) capacity += 1024;
  if (capacity != m_capacity) ReserveBuffer(capacity);
  auto put = [this](const std::vector<BYTE>& bytes) {
    const auto length = static_cast<std::uint32_t>(bytes.size());
    // Lengths count bytes, not characters, low byte first, as read_length expects: "ab" is
    // preceded by 04 00 00 00.
    for (int i = 0; i < 4; ++i) m_buffer[m_used++] = static_cast<BYTE>(length >> (8 * i));
    if (!bytes.empty()) std::memcpy(m_buffer.get() + m_used, bytes.data(), bytes.size());
    m_used += bytes.size();
  };
  put(key_bytes);
  put(value_bytes);
  return static_cast<DWORD>(m_used);
}

// The capacity must be at least m_used, since that many bytes are copied into the new buffer.
void CRegistryValue<CAtlStringMap, CSecureRegistryValueBase>::ReserveBuffer(std::size_t capacity) {
  auto grown = std::make_unique<BYTE[]>(capacity);
  if (m_buffer && m_used) std::memcpy(grown.get(), m_buffer.get(), m_used);
  m_buffer = std::move(grown);
  m_capacity = capacity;
}
