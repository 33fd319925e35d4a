// What generated proxies and stubs stand on: the channel a call goes through, the proxy manager
// that keeps one identity per remote object, and the table of marshalers by IID.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/com/wire.h"

constexpr HRESULT RPC_E_DISCONNECTED = static_cast<HRESULT>(0x80010108);

namespace win::com::remote {

// One side of a connection between two processes.
class channel {
 public:
  // Sends a finished CALL frame and waits for its REPLY: the values after the header, or the
  // HRESULT of the transport (RPC_E_DISCONNECTED, RPC_S_SERVER_UNAVAILABLE as an HRESULT...).
  virtual HRESULT call(std::vector<std::uint8_t> request, std::vector<std::uint8_t>* reply) = 0;
  // Asks the peer whether its object answers the IID (a QUERY).
  virtual HRESULT query(std::uint64_t object_id, const IID& iid) = 0;
  // The last local reference to the peer's object went (a RELEASE).
  virtual void release(std::uint64_t object_id) = 0;
  // This side's object handed out in a reply: its id in the connection's table (which takes a
  // reference of its own), 0 for null.
  virtual std::uint64_t export_object(IUnknown* object, const IID& iid) = 0;
  // The proxy of the peer's object for the IID (a new reference), made through the connection's
  // proxy manager of that object so that identity holds.
  virtual HRESULT import_object(std::uint64_t object_id, const IID& iid, void** ppv) = 0;

 protected:
  ~channel() = default;
};

// The proxy of one interface; the manager owns it and deletes it with itself.
class interface_proxy {
 public:
  virtual ~interface_proxy() = default;
  // The interface pointer the proxy is.
  virtual void* interface_pointer() = 0;
};

// Makes the proxy of an interface whose IUnknown is `manager`.
using proxy_maker = interface_proxy* (*)(IUnknown* manager, channel* link, std::uint64_t object_id);
// Runs one request on the object (the interface pointer of the stub's IID): reads the inputs,
// calls, and writes the HRESULT, the outputs when it succeeded, and the thread's error object.
// false for a request that is malformed (an unknown method, values that do not parse): the
// connection is then to be closed.
using stub_runner = bool (*)(void* object, std::uint32_t method, wire::reader& in, wire::writer& out, channel& link);

struct marshaler {
  const IID* iid;
  proxy_maker make_proxy;
  stub_runner run_stub;
};

// Generated code registers its marshalers at static initialisation with one of these.
class marshaler_registration {
 public:
  explicit marshaler_registration(const marshaler& m);
};
// The marshaler of an IID, or null when no linked code has one.
const marshaler* find_marshaler(const IID& iid);

// The header of a CALL to the method slot of an object's interface.
wire::frame_header call_header(std::uint64_t object_id, const IID& iid, std::uint32_t method);

// The IUnknown of a remote object: AddRef and Release count here, the last Release tells the peer;
// QueryInterface asks the peer once per IID and keeps the proxy it makes.
class proxy_manager final : public IUnknown {
 public:
  proxy_manager(channel* link, std::uint64_t object_id) : link_(link), object_id_(object_id) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  std::uint64_t object_id() const { return object_id_; }
  // A new reference, unless the last one has gone and the manager is on its way out.
  bool add_ref_if_alive();
  // Whether the last reference has gone.
  bool released() const { return refs_.load() == 0; }

 private:
  ~proxy_manager();
  struct made {
    IID iid;
    interface_proxy* proxy;
  };
  channel* link_;
  std::uint64_t object_id_;
  std::atomic<ULONG> refs_{0};
  std::mutex lock_;
  std::vector<made> proxies_;
};

}  // namespace win::com::remote
