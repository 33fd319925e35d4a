// The process's table of marshalled interfaces, the packets that name its entries, and the global
// interface table.
#include "platform/com/marshal.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/random.h"
#include "platform/kernel/process.h"

namespace {

// A packet, little endian: signature, version, flags, the marshalling process (its id and a
// random token that tells it from an earlier process with the same id), the IID, the entry, and
// the port other processes reach the entry through (empty for in-process packets).
constexpr std::uint32_t k_signature = 0x5049'4D51;  // "QMIP"
constexpr std::uint16_t k_version = 1;
// Adds up to 46 bytes, ending with the two-byte port length; the port's characters follow.
constexpr std::size_t k_fixed_size = 4 + 2 + 2 + 4 + 8 + 16 + 8 + 2;
// The length field could state up to 65535, so decode checks this limit before it allocates.
constexpr std::size_t k_max_port = 1024;

// The decoded form of a packet. It holds no reference: the object stays with the table entry that
// the number in entry names.
struct packet {
  std::uint16_t flags = 0;
  std::uint32_t pid = 0;
  std::uint64_t token = 0;
  IID iid{};
  std::uint64_t entry = 0;
  std::string port;
};

// Appends the low bytes of value, least significant first: 0x1234 in 2 bytes becomes 34 12.
void put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The reverse of put: starting from the last byte, 34 12 gives 0x12, then 0x12 << 8 | 0x34 =
// 0x1234.
std::uint64_t get(const std::uint8_t* in, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | in[i];
  return value;
}

// Order and widths here must match the offsets in decode; a changed layout also needs a new
// k_fixed_size and k_version. The fields are written one by one, so struct padding and host byte
// order stay out of the packet.
std::vector<std::uint8_t> encode(const packet& p) {
  std::vector<std::uint8_t> out;
  put(out, k_signature, 4);
  put(out, k_version, 2);
  put(out, p.flags, 2);
  put(out, p.pid, 4);
  put(out, p.token, 8);
  put(out, p.iid.Data1, 4);
  put(out, p.iid.Data2, 2);
  put(out, p.iid.Data3, 2);
  out.insert(out.end(), p.iid.Data4, p.iid.Data4 + 8);
  put(out, p.entry, 8);
  put(out, p.port.size(), 2);
  out.insert(out.end(), p.port.begin(), p.port.end());
  return out;
}

// Turns a short read that the stream reports as success into RPC_E_INVALID_OBJREF, so a truncated
// packet is not parsed.
HRESULT read_exactly(IStream* stream, void* buffer, ULONG size) {
  ULONG read = 0;
  HRESULT hr = stream->Read(buffer, size, &read);
  if (FAILED(hr)) return hr;
  return read == size ? S_OK : RPC_E_INVALID_OBJREF;
}

// Reads the fixed part, then as many port bytes as it states, leaving the stream just after the
// packet. On failure *p may be partly filled and the stream has moved on.
HRESULT decode(IStream* stream, packet* p) {
  if (!stream) return E_INVALIDARG;
  std::uint8_t fixed[k_fixed_size];
  HRESULT hr = read_exactly(stream, fixed, sizeof fixed);
  if (FAILED(hr)) return hr;
  if (get(fixed, 4) != k_signature || get(fixed + 4, 2) != k_version) return RPC_E_INVALID_OBJREF;
  p->flags = static_cast<std::uint16_t>(get(fixed + 6, 2));
  p->pid = static_cast<std::uint32_t>(get(fixed + 8, 4));
  p->token = get(fixed + 12, 8);
  p->iid.Data1 = static_cast<DWORD>(get(fixed + 20, 4));
  p->iid.Data2 = static_cast<WORD>(get(fixed + 24, 2));
  p->iid.Data3 = static_cast<WORD>(get(fixed + 26, 2));
  std::memcpy(p->iid.Data4, fixed + 28, 8);
  p->entry = get(fixed + 36, 8);
  // Offset 44 is the sum of the fields before it: 4 + 2 + 2 + 4 + 8 + 16 + 8.
  std::size_t port_size = get(fixed + 44, 2);
  if (port_size > k_max_port) return RPC_E_INVALID_OBJREF;
  p->port.assign(port_size, '\0');
  if (port_size) {
    hr = read_exactly(stream, p->port.data(), static_cast<ULONG>(port_size));
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Drawn once, at the first call, and the same for the rest of the process. The final | 1 keeps it
// from being zero: high 2 and low 4 give 0x0000000200000005.
std::uint64_t process_token() {
  static const std::uint64_t token = [] {
    unsigned int high = 0, low = 0;
    rand_s(&high);
    rand_s(&low);
    return std::uint64_t{high} << 32 | low | 1;
  }();
  return token;
}

struct entry {
  IUnknown* object;  // the marshalled interface, one reference held by the entry
  // MSHLFLAGS_NORMAL for an entry that one claim uses up, MSHLFLAGS_TABLESTRONG for one that stays
  // until it is ended.
  DWORD flags;
};

// Guards g_entries and g_next_entry. References are released after it is let go, because an
// object's destructor may come back to this table.
std::mutex g_lock;
std::map<std::uint64_t, entry> g_entries;
std::uint64_t g_next_entry = 1;

// Both must match: entry numbers start at 1 in each process, so a packet from elsewhere could
// otherwise name an unrelated entry here.
bool is_own(const packet& p) { return p.pid == GetCurrentProcessId() && p.token == process_token(); }

// Takes the entry out of the table for a NORMAL packet (the caller then owns its reference), or
// adds a reference for the caller to a TABLESTRONG one. Null when the entry has ended.
IUnknown* claim(std::uint64_t id) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto it = g_entries.find(id);
  if (it == g_entries.end()) return nullptr;
  IUnknown* object = it->second.object;
  if (it->second.flags == MSHLFLAGS_NORMAL) {
    g_entries.erase(it);
  } else {
    // Taken under the lock, so another thread cannot end the entry and drop its reference between
    // the lookup and this call.
    object->AddRef();
  }
  return object;
}

// The process's one global interface table: it lives as long as the process, so its reference
// count only answers callers.
class global_interface_table final : public IGlobalInterfaceTable {
 public:
  // Hands out the pointer without AddRef, which would change nothing here.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IGlobalInterfaceTable) {
      *ppv = static_cast<IGlobalInterfaceTable*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  // The reference gained from QueryInterface moves into the table and stays there until the cookie
  // is revoked. On failure the cookie is 0.
  STDMETHODIMP RegisterInterfaceInGlobal(IUnknown* pUnk, REFIID riid, DWORD* pdwCookie) override {
    if (!pdwCookie) return E_INVALIDARG;
    *pdwCookie = 0;
    if (!pUnk) return E_INVALIDARG;
    IUnknown* object = nullptr;
    HRESULT hr = pUnk->QueryInterface(riid, reinterpret_cast<void**>(&object));
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> hold(lock_);
    // After cookie 0xFFFFFFFF the counter wraps to 0 and stays there, so every later registration
    // fails too and no old cookie comes to mean another object.
    if (next_ == 0) {  // every cookie of the process has been handed out once
      object->Release();
      return E_OUTOFMEMORY;
    }
    *pdwCookie = next_++;
    registered_[*pdwCookie] = object;
    return S_OK;
  }

  // Ends the registration and drops the table's reference; a second revoke of the same cookie
  // finds nothing and gives E_INVALIDARG.
  STDMETHODIMP RevokeInterfaceFromGlobal(DWORD dwCookie) override {
    IUnknown* object = nullptr;
    {
      std::lock_guard<std::mutex> hold(lock_);
      auto it = registered_.find(dwCookie);
      if (it == registered_.end()) return E_INVALIDARG;
      object = it->second;
      registered_.erase(it);
    }
    object->Release();  // outside the lock: the object's end may use the table
    return S_OK;
  }

  STDMETHODIMP GetInterfaceFromGlobal(DWORD dwCookie, REFIID riid, void** ppv) override {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    IUnknown* object = nullptr;
    {
      std::lock_guard<std::mutex> hold(lock_);
      auto it = registered_.find(dwCookie);
      if (it == registered_.end()) return E_INVALIDARG;
      object = it->second;
      // This reference keeps the object alive through QueryInterface, which runs outside the lock,
      // even if another thread revokes the cookie meanwhile.
      object->AddRef();
    }
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }

 private:
  std::mutex lock_;
  std::map<DWORD, IUnknown*> registered_;
  // Starts at 1, leaving 0 to mean that no registration was made.
  DWORD next_ = 1;
};

}  // namespace

// Stores a reference to the requested interface in g_entries and writes a packet naming that
// entry. The port is left empty, so the packet is for use within this process. Each successful
// call makes an entry of its own, even for the same object, to be ended by unmarshalling (NORMAL)
// or by CoReleaseMarshalData.
HRESULT CoMarshalInterface(LPSTREAM pStm, REFIID riid, LPUNKNOWN pUnk, DWORD dwDestContext, LPVOID, DWORD mshlflags) {
  if (!pStm || !pUnk) return E_INVALIDARG;
  if (mshlflags != MSHLFLAGS_NORMAL && mshlflags != MSHLFLAGS_TABLESTRONG) return E_INVALIDARG;
  if (dwDestContext != MSHCTX_LOCAL && dwDestContext != MSHCTX_NOSHAREDMEM && dwDestContext != MSHCTX_INPROC) {
    return E_INVALIDARG;
  }
  IUnknown* object = nullptr;
  // Asking for the interface first means an unsupported IID fails before an entry exists or a byte
  // is written.
  HRESULT hr = pUnk->QueryInterface(riid, reinterpret_cast<void**>(&object));
  if (FAILED(hr)) return hr;

  packet p;
  p.flags = static_cast<std::uint16_t>(mshlflags);
  p.pid = GetCurrentProcessId();
  p.token = process_token();
  p.iid = riid;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    p.entry = g_next_entry++;
    g_entries[p.entry] = entry{object, mshlflags};
  }
  std::vector<std::uint8_t> bytes = encode(p);
  ULONG written = 0;
  hr = pStm->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  // A stream may accept fewer bytes and still report success; a cut packet could not be read back,
  // so this counts as failure.
  if (SUCCEEDED(hr) && written != bytes.size()) hr = STG_E_MEDIUMFULL;
  if (FAILED(hr)) {
    {
      std::lock_guard<std::mutex> hold(g_lock);
      // Nobody could name the entry without its packet, so it is withdrawn and its reference
      // released. Bytes already written stay in the stream.
      g_entries.erase(p.entry);
    }
    object->Release();
    return hr;
  }
  return S_OK;
}

// Decodes the packet, checks that this process wrote it, claims the entry and asks the object for
// the interface. A NORMAL packet works once: a second attempt gives CO_E_OBJNOTCONNECTED.
HRESULT CoUnmarshalInterface(LPSTREAM pStm, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  packet p;
  HRESULT hr = decode(pStm, &p);
  if (FAILED(hr)) return hr;
  // IID_NULL asks for the interface the packet was marshalled with.
  const IID& wanted = riid == IID_NULL ? p.iid : riid;
  if (!is_own(p)) return CO_E_OBJNOTCONNECTED;
  IUnknown* object = claim(p.entry);
  if (!object) return CO_E_OBJNOTCONNECTED;
  hr = object->QueryInterface(wanted, ppv);
  // Drops the reference from claim; the caller keeps the one QueryInterface gave. If that query
  // failed, a NORMAL entry is used up all the same.
  object->Release();
  return hr;
}

// Ends the entry without producing an interface, whichever flags it has; this is how a TABLESTRONG
// entry gives up its reference.
HRESULT CoReleaseMarshalData(LPSTREAM pStm) {
  packet p;
  HRESULT hr = decode(pStm, &p);
  if (FAILED(hr)) return hr;
  if (!is_own(p)) return CO_E_OBJNOTCONNECTED;
  return win::com::detail::end_marshal_entry(p.entry) ? S_OK : CO_E_OBJNOTCONNECTED;
}

HRESULT CoMarshalInterThreadInterfaceInStream(REFIID riid, LPUNKNOWN pUnk, LPSTREAM* ppStm) {
  if (!ppStm) return E_INVALIDARG;
  *ppStm = nullptr;
  if (!pUnk) return E_INVALIDARG;
  IStream* stream = nullptr;
  // TRUE ties the memory to the stream, so the final Release frees both.
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  if (FAILED(hr)) return hr;
  hr = CoMarshalInterface(stream, riid, pUnk, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL);
  if (FAILED(hr)) {
    stream->Release();
    return hr;
  }
  LARGE_INTEGER start{};
  // Marshalling left the position behind the packet; without the rewind the receiving thread would
  // read from the end and find no packet.
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  *ppStm = stream;
  return S_OK;
}

// Consumes the caller's stream reference even when unmarshalling fails, so the caller must not
// release or reuse pStm afterwards.
HRESULT CoGetInterfaceAndReleaseStream(LPSTREAM pStm, REFIID iid, LPVOID* ppv) {
  if (!pStm) {
    if (ppv) *ppv = nullptr;
    return E_INVALIDARG;
  }
  HRESULT hr = CoUnmarshalInterface(pStm, iid, ppv);
  pStm->Release();
  return hr;
}

namespace win::com {

std::size_t live_marshal_entries() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_entries.size();
}

namespace detail {

// Removes the entry under the lock, so of two threads ending the same one just one gets true and
// releases the reference.
bool end_marshal_entry(std::uint64_t id) {
  IUnknown* object = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = g_entries.find(id);
    if (it == g_entries.end()) return false;
    object = it->second.object;
    g_entries.erase(it);
  }
  object->Release();
  return true;
}

// The same claim as in CoUnmarshalInterface, but by bare number: there is no process check here,
// so id must come from this process's table. ppv must not be null, as it is written at once.
HRESULT claim_marshal_entry(std::uint64_t id, REFIID riid, void** ppv) {
  *ppv = nullptr;
  IUnknown* object = claim(id);
  if (!object) return CO_E_OBJNOTCONNECTED;
  HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

HRESULT create_global_interface_table(IUnknown*, REFIID riid, void** ppv) {
  // Built at the first call and shared by all later ones, so a cookie registered by one caller
  // works for every other.
  static global_interface_table table;
  return table.QueryInterface(riid, ppv);
}

}  // namespace detail

}  // namespace win::com
