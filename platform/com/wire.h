// Calls between processes as bytes: the frame header of the COM port kind, and a writer and a
// bounded reader for every argument type generated proxies and stubs carry.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/com/allocators.h"
#include "platform/com/error_info.h"
#include "platform/com/safearray.h"
#include "platform/com/unknown.h"

// A frame that cannot be made (too large, a value of a type that does not cross) or read.
constexpr HRESULT RPC_X_BAD_STUB_DATA = static_cast<HRESULT>(0x800706F7);

namespace win::com::wire {

// A whole frame, header included, holds at most this; every count a peer sends is checked
// against what its frame really holds before anything is allocated.
constexpr std::uint32_t k_frame_limit = 16 * 1024 * 1024;
// The count of a null BSTR or text.
constexpr std::uint32_t k_null_count = 0xFFFFFFFF;

// open_handle and take_handle carry DuplicateHandle of named kernel objects between processes.
enum class op : std::uint8_t {
  create = 1,
  call = 2,
  query = 3,
  release = 4,
  reply = 5,
  open_handle = 6,
  take_handle = 7,
  // The object of an entry of the marshalling table (object id: the entry), given as CREATE
  // gives one; and ending such an entry.
  unmarshal = 8,
  release_marshal = 9,
};

// u32 length of the whole frame, u8 op, u8 flags (none defined: 0), u16 0, u32 method slot,
// u64 call id, u64 object id, IID; little endian.
struct frame_header {
  std::uint32_t length = 0;
  op kind = op::call;
  std::uint32_t method = 0;
  std::uint64_t call_id = 0;
  std::uint64_t object_id = 0;
  IID iid{};
};
constexpr std::size_t k_header_size = 44;

// The header's bytes, and the header of received bytes: false for a length outside
// [k_header_size, k_frame_limit], an unknown op, or flags or reserved bytes that are not 0.
void put_header(std::uint8_t (&out)[k_header_size], const frame_header& header);
bool parse_header(const std::uint8_t (&in)[k_header_size], frame_header* header);

// Builds one frame: the header first (its length filled by finish), then the values in order.
// A value that cannot cross, or a frame grown past the limit, fails the writer; finish then
// gives RPC_X_BAD_STUB_DATA and no bytes.
class writer {
 public:
  explicit writer(const frame_header& header);

  template <std::integral T>
  void put(T value) {
    if constexpr (sizeof(T) == 1) {
      append(&value, 1);
    } else {
      std::uint8_t bytes[sizeof(T)];
      auto bits = static_cast<std::make_unsigned_t<T>>(value);
      for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
      append(bytes, sizeof(T));
    }
  }
  void put_guid(const GUID& guid);
  // The units of the BSTR (embedded zeros kept), as UTF-16; null stays null, empty stays empty.
  void put_bstr(BSTR text);
  // A zero-terminated text (LPWSTR), as far as its terminator.
  void put_text(LPCWSTR text);
  // A BSTR vector (null allowed); any other array fails the writer.
  void put_bstr_array(SAFEARRAY* array);
  // An interface a reply hands out: its object id (0 for null) and IID.
  void put_interface(std::uint64_t object_id, const IID& iid);
  // Takes the calling thread's error object (GetErrorInfo) and writes it, or its absence.
  void put_thread_error();

  bool failed() const { return failed_; }
  // The frame with its length, or RPC_X_BAD_STUB_DATA after a failure.
  HRESULT finish(std::vector<std::uint8_t>* frame);

 private:
  void append(const void* bytes, std::size_t size);
  void put_units(const OLECHAR* text, std::size_t length);

  std::vector<std::uint8_t> bytes_;
  bool failed_ = false;
};

// Reads values in the order they were written from bytes it does not own. The first value that
// runs past the end or is malformed fails the reader: that call and every later one answer false
// and hand out null (nothing allocated is left behind); the connection is then to be closed.
class reader {
 public:
  reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  template <std::integral T>
  bool get(T* value) {
    *value = 0;
    const std::uint8_t* bytes = take(sizeof(T));
    if (!bytes) return false;
    std::make_unsigned_t<T> bits = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<std::make_unsigned_t<T>>(bytes[i]) << (8 * i);
    *value = static_cast<T>(bits);
    return true;
  }
  bool get_guid(GUID* guid);
  // A new BSTR (null when null was sent); the caller frees it.
  bool get_bstr(BSTR* text);
  // A new text in task memory (null when null was sent); the caller frees it.
  bool get_text(LPWSTR* text);
  // A new BSTR vector with the sent lower bound (null when null was sent); the caller destroys it.
  bool get_bstr_array(SAFEARRAY** array);
  bool get_interface(std::uint64_t* object_id, IID* iid);
  // Reads the error object of a reply and makes it the calling thread's (SetErrorInfo); a reply
  // without one clears the thread's.
  bool get_thread_error();

  bool failed() const { return failed_; }
  // Whether every byte was read without a failure: a frame with bytes left over is malformed too.
  bool complete() const { return !failed_ && offset_ == size_; }

 private:
  const std::uint8_t* take(std::size_t size);
  // A counted UTF-16 text as wide text; is_null for the null count.
  bool get_wide(std::wstring* text, bool* is_null);
  bool fail();

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
  bool failed_ = false;
};

}  // namespace win::com::wire
