// The frame header and the writer and reader of values that cross between processes.
#include "platform/com/wire.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/core/text.h"

namespace win::com::wire {

namespace {

// The error object a reply carried, installed on the caller's thread as if the callee's own.
class carried_error final : public IErrorInfo {
 public:
  // Takes ownership of the three strings, which the destructor frees. The count starts at zero, so
  // the creator must call AddRef before handing the object out.
  carried_error(const GUID& guid, BSTR source, BSTR description, BSTR help_file, DWORD context)
      : guid_(guid), source_(source), description_(description), help_file_(help_file), context_(context) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IErrorInfo) {
      *ppv = static_cast<IErrorInfo*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    // The decremented value is kept in a local because the object, refs_ included, may be gone by
    // the return.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP GetGUID(GUID* pGUID) override {
    if (!pGUID) return E_POINTER;
    *pGUID = guid_;
    return S_OK;
  }
  STDMETHODIMP GetSource(BSTR* out) override { return copy(source_, out); }
  STDMETHODIMP GetDescription(BSTR* out) override { return copy(description_, out); }
  STDMETHODIMP GetHelpFile(BSTR* out) override { return copy(help_file_, out); }
  STDMETHODIMP GetHelpContext(DWORD* out) override {
    if (!out) return E_POINTER;
    *out = context_;
    return S_OK;
  }

 private:
  ~carried_error() {
    SysFreeString(source_);
    SysFreeString(description_);
    SysFreeString(help_file_);
  }
  // Hands out a fresh string that the receiver frees. A null field stays null and still succeeds,
  // so E_OUTOFMEMORY is returned just when there was text to copy.
  static HRESULT copy(BSTR text, BSTR* out) {
    if (!out) return E_POINTER;
    *out = text ? SysAllocStringLen(text, SysStringLen(text)) : nullptr;
    return (text && !*out) ? E_OUTOFMEMORY : S_OK;
  }

  std::atomic<ULONG> refs_{0};
  GUID guid_;
  BSTR source_;
  BSTR description_;
  BSTR help_file_;
  DWORD context_;
};

constexpr std::uint8_t k_no_error = 0;
constexpr std::uint8_t k_error = 1;

// Header fields in the order they sit in the frame.
constexpr std::size_t k_length_at = 0, k_op_at = 4, k_flags_at = 5, k_reserved_at = 6, k_method_at = 8,
                      k_call_at = 12, k_object_at = 20, k_iid_at = 28;

// Writes the low byte first whatever the machine's own order: a 32-bit 500 becomes F4 01 00 00.
// load must mirror this.
template <typename T>
void store(std::uint8_t* at, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) at[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
}

template <typename T>
T load(const std::uint8_t* at) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<std::uint64_t>(at[i]) << (8 * i);
  return static_cast<T>(value);
}

// The first three fields go low byte first and Data4 as it stands, 4 + 2 + 2 + 8 = 16 bytes;
// load_guid reads the same offsets.
void store_guid(std::uint8_t* at, const GUID& guid) {
  store(at, guid.Data1);
  store(at + 4, guid.Data2);
  store(at + 6, guid.Data3);
  std::memcpy(at + 8, guid.Data4, 8);
}

GUID load_guid(const std::uint8_t* at) {
  GUID guid{};
  guid.Data1 = load<decltype(guid.Data1)>(at);
  guid.Data2 = load<decltype(guid.Data2)>(at + 4);
  guid.Data3 = load<decltype(guid.Data3)>(at + 6);
  std::memcpy(guid.Data4, at + 8, 8);
  return guid;
}

}  // namespace

void put_header(std::uint8_t (&out)[k_header_size], const frame_header& header) {
  // Zeroing the block also sets the flags and reserved bytes, which parse_header requires to be
  // zero.
  std::memset(out, 0, k_header_size);
  store(out + k_length_at, header.length);
  out[k_op_at] = static_cast<std::uint8_t>(header.kind);
  store(out + k_method_at, header.method);
  store(out + k_call_at, header.call_id);
  store(out + k_object_at, header.object_id);
  store_guid(out + k_iid_at, header.iid);
}

// The result is reset first and filled after the last check, so a refused header leaves default
// fields, not half of the sender's.
bool parse_header(const std::uint8_t (&in)[k_header_size], frame_header* header) {
  *header = frame_header{};
  auto length = load<std::uint32_t>(in + k_length_at);
  std::uint8_t kind = in[k_op_at];
  // The length counts the header itself, so a value below the header size cannot be a frame.
  if (length < k_header_size || length > k_frame_limit) return false;
  // The accepted kinds run from create to release_marshal; a new op numbered outside them is
  // refused until this test is widened.
  if (kind < static_cast<std::uint8_t>(op::create) || kind > static_cast<std::uint8_t>(op::release_marshal)) return false;
  if (in[k_flags_at] != 0 || load<std::uint16_t>(in + k_reserved_at) != 0) return false;
  header->length = length;
  header->kind = static_cast<op>(kind);
  header->method = load<std::uint32_t>(in + k_method_at);
  header->call_id = load<std::uint64_t>(in + k_call_at);
  header->object_id = load<std::uint64_t>(in + k_object_at);
  header->iid = load_guid(in + k_iid_at);
  return true;
}

// The header goes in first so that values are appended behind it. Its length field is provisional,
// since finish writes the real size over it.
writer::writer(const frame_header& header) : bytes_(k_header_size) {
  std::uint8_t head[k_header_size];
  put_header(head, header);
  std::memcpy(bytes_.data(), head, k_header_size);
}

// Failure is sticky: after the first value that does not fit, later ones are dropped and finish
// reports the error, so a caller can put a run of values without testing each.
void writer::append(const void* bytes, std::size_t size) {
  if (failed_) return;
  if (size > k_frame_limit - bytes_.size()) {
    failed_ = true;
    return;
  }
  auto at = static_cast<const std::uint8_t*>(bytes);
  bytes_.insert(bytes_.end(), at, at + size);
}

void writer::put_guid(const GUID& guid) {
  std::uint8_t bytes[16];
  store_guid(bytes, guid);
  append(bytes, sizeof bytes);
}

void writer::put_units(const OLECHAR* text, std::size_t length) {
  // Checked before the count is written, so a text larger than a frame can never be announced;
  // every character takes at least one unit, so a text too long is refused before conversion.
  std::size_t room = failed_ ? 0 : (k_frame_limit - bytes_.size()) / 2;
  if (length >= room) {
    failed_ = true;
    return;
  }
  std::u16string units = win::wide_to_utf16(std::wstring_view(text, length));
  if (units.size() >= room) {
    failed_ = true;
    return;
  }
  // The count is in UTF-16 units, not wchar_t characters: where wchar_t has 32 bits, one character
  // beyond U+FFFF is announced as 2.
  put(static_cast<std::uint32_t>(units.size()));
  std::size_t at = bytes_.size();
  bytes_.resize(at + units.size() * 2);
  for (char16_t unit : units) {
    bytes_[at++] = static_cast<std::uint8_t>(unit);
    bytes_[at++] = static_cast<std::uint8_t>(unit >> 8);
  }
}

// The length comes from the BSTR itself, so embedded null characters cross intact. Null is sent as
// k_null_count and stays distinct from an empty string, whose count is 0.
void writer::put_bstr(BSTR text) {
  if (!text) {
    put(k_null_count);
    return;
  }
  put_units(text, SysStringLen(text));
}

// Unlike put_bstr, the text ends at its first null character.
void writer::put_text(LPCWSTR text) {
  if (!text) {
    put(k_null_count);
    return;
  }
  put_units(text, std::wcslen(text));
}

// The layout is the type code, lower bound, element count, then the strings, as get_bstr_array
// reads them. A null array is the code VT_EMPTY alone; an array that is not a one-dimensional BSTR
// array fails the writer.
void writer::put_bstr_array(SAFEARRAY* array) {
  if (!array) {
    put(static_cast<std::uint16_t>(VT_EMPTY));
    return;
  }
  VARTYPE vt = VT_EMPTY;
  if (array->cDims != 1 || FAILED(SafeArrayGetVartype(array, &vt)) || vt != VT_BSTR) {
    failed_ = true;
    return;
  }
  put(static_cast<std::uint16_t>(VT_BSTR));
  put(static_cast<std::int32_t>(array->rgsabound[0].lLbound));
  put(static_cast<std::uint32_t>(array->rgsabound[0].cElements));
  auto elements = static_cast<BSTR*>(array->pvData);
  for (ULONG i = 0; i < array->rgsabound[0].cElements && !failed_; ++i) put_bstr(elements[i]);
}

// Object id 0 stands for a null interface. Its IID is written as zeros, not skipped, so the value
// takes 24 bytes either way.
void writer::put_interface(std::uint64_t object_id, const IID& iid) {
  put(object_id);
  put_guid(object_id ? iid : GUID{});
}

// Sends one byte telling whether an error object follows, then its fields in the order
// get_thread_error reads them. The getters return strings owned here, so they are freed once
// written.
void writer::put_thread_error() {
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || !info) {
    put(k_no_error);
    return;
  }
  GUID guid{};
  BSTR source = nullptr, description = nullptr, help_file = nullptr;
  DWORD context = 0;
  // A field the object cannot give crosses as null (or zero), so the rest still reaches the caller.
  if (FAILED(info->GetGUID(&guid))) guid = GUID{};
  if (FAILED(info->GetSource(&source))) source = nullptr;
  if (FAILED(info->GetDescription(&description))) description = nullptr;
  if (FAILED(info->GetHelpFile(&help_file))) help_file = nullptr;
  if (FAILED(info->GetHelpContext(&context))) context = 0;
  info->Release();
  put(k_error);
  put_guid(guid);
  put_bstr(source);
  put_bstr(description);
  put_bstr(help_file);
  put(static_cast<std::uint32_t>(context));
  SysFreeString(source);
  SysFreeString(description);
  SysFreeString(help_file);
}

HRESULT writer::finish(std::vector<std::uint8_t>* frame) {
  // Cleared before the failure test, so a caller never finds old bytes in a frame that was not
  // finished.
  frame->clear();
  if (failed_) return RPC_X_BAD_STUB_DATA;
  store(bytes_.data() + k_length_at, static_cast<std::uint32_t>(bytes_.size()));
  *frame = std::move(bytes_);
  bytes_.clear();
  failed_ = true;  // a writer makes one frame
  return S_OK;
}

bool reader::fail() {
  failed_ = true;
  return false;
}

// Every read of the frame's bytes here passes this bounds check. Comparing with what remains, not
// adding to the offset, keeps a huge size from wrapping. The pointer returned leads into the
// frame, not to a copy.
const std::uint8_t* reader::take(std::size_t size) {
  if (failed_ || size > size_ - offset_) {
    failed_ = true;
    return nullptr;
  }
  const std::uint8_t* at = data_ + offset_;
  offset_ += size;
  return at;
}

bool reader::get_guid(GUID* guid) {
  *guid = GUID{};
  const std::uint8_t* bytes = take(16);
  if (!bytes) return false;
  *guid = load_guid(bytes);
  return true;
}

bool reader::get_wide(std::wstring* text, bool* is_null) {
  text->clear();
  *is_null = false;
  std::uint32_t count = 0;
  if (!get(&count)) return false;
  // Tested before the size check because the null marker is not a length and no characters follow
  // it.
  if (count == k_null_count) {
    *is_null = true;
    return true;
  }
  // The count must fit the bytes this frame really holds before anything is allocated.
  if (count > (size_ - offset_) / 2) return fail();
  const std::uint8_t* at = take(std::size_t{count} * 2);
  std::u16string units(count, u'\0');
  for (auto& unit : units) {
    // Units arrive low byte first: a count of 2 followed by 41 00 42 00 reads as "AB".
    unit = static_cast<char16_t>(at[0] | (at[1] << 8));
    at += 2;
  }
  *text = win::utf16_to_wide(units);
  return true;
}

bool reader::get_bstr(BSTR* text) {
  *text = nullptr;
  std::wstring wide;
  bool is_null = false;
  // get_wide also returns true for a null text, so failed_ tells a valid null, which leaves *text
  // null, from a broken frame.
  if (!get_wide(&wide, &is_null) || is_null) return !failed_;
  *text = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  return *text ? true : fail();
}

bool reader::get_text(LPWSTR* text) {
  *text = nullptr;
  std::wstring wide;
  bool is_null = false;
  if (!get_wide(&wide, &is_null) || is_null) return !failed_;
  // One character more than the text holds, for the terminator. The block comes from the COM task
  // allocator and passes to the caller, who frees it with CoTaskMemFree.
  auto copy = static_cast<LPWSTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(WCHAR)));
  if (!copy) return fail();
  std::wmemcpy(copy, wide.data(), wide.size());
  copy[wide.size()] = L'\0';
  *text = copy;
  return true;
}

bool reader::get_bstr_array(SAFEARRAY** array) {
  *array = nullptr;
  std::uint16_t vt = 0;
  if (!get(&vt)) return false;
  if (vt == VT_EMPTY) return true;
  if (vt != VT_BSTR) return fail();
  std::int32_t lower = 0;
  std::uint32_t count = 0;
  if (!get(&lower) || !get(&count)) return false;
  // Each element takes at least its count, and the upper bound must stay a LONG.
  if (count > (size_ - offset_) / 4) return fail();
  // Summed in 64 bits so that the test cannot overflow itself: a lower bound of 2147483647 is
  // accepted with one element and refused with two.
  if (count > 0 && static_cast<std::int64_t>(lower) + count - 1 > std::numeric_limits<std::int32_t>::max()) return fail();
  SAFEARRAY* made = SafeArrayCreateVector(VT_BSTR, lower, count);
  if (!made) return fail();
  auto elements = static_cast<BSTR*>(made->pvData);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!get_bstr(&elements[i])) {
      // Destroying the array also frees the strings already read into it.
      SafeArrayDestroy(made);
      return false;
    }
  }
  *array = made;
  return true;
}

bool reader::get_interface(std::uint64_t* object_id, IID* iid) {
  *object_id = 0;
  *iid = GUID{};
  // Both parts are read into locals first, so a frame that ends between them leaves a zero id and
  // IID, not an id without its interface.
  std::uint64_t id = 0;
  GUID read{};
  if (!get(&id) || !get_guid(&read)) return false;
  *object_id = id;
  *iid = read;
  return true;
}

bool reader::get_thread_error() {
  std::uint8_t present = 0;
  if (!get(&present)) return false;
  if (present == k_no_error) {
    // A reply without an error clears the thread's slot, so an error left by an earlier call is
    // not taken for this one's.
    SetErrorInfo(0, nullptr);
    return true;
  }
  if (present != k_error) return fail();
  GUID guid{};
  BSTR source = nullptr, description = nullptr, help_file = nullptr;
  std::uint32_t context = 0;
  // The results are not tested one by one because failed_ keeps the first failure. The strings
  // start as null, so the cleanup below can free all three however far the reading got.
  get_guid(&guid);
  get_bstr(&source);
  if (!failed_) get_bstr(&description);
  if (!failed_) get_bstr(&help_file);
  get(&context);
  if (failed_) {
    SysFreeString(source);
    SysFreeString(description);
    SysFreeString(help_file);
    return false;
  }
  auto* info = new carried_error(guid, source, description, help_file, context);
  // The object starts with no references, so this one holds it across SetErrorInfo, which takes
  // its own; the Release afterwards leaves the thread's slot as the owner.
  info->AddRef();
  SetErrorInfo(0, info);
  info->Release();
  return true;
}

}  // namespace win::com::wire
