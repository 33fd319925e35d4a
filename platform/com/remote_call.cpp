// The marshalers' table, call headers and the proxy manager of a remote object.
#include "platform/com/remote_call.h"

#include <map>
#include <memory>

namespace win::com::remote {

namespace {

// Keeps the process's marshalers in a table by IID and gives a remote object one local IUnknown.
// Registrations fill the table; QueryInterface of the proxy manager looks the IID up there, asks
// the peer through the channel, then has the marshaler make the proxy and keeps it for later
// requests. Each pointer QueryInterface hands out adds to the manager's single count, and the last
// Release tells the peer before the manager deletes itself and its proxies.
struct iid_order {
  bool operator()(const IID& a, const IID& b) const { return std::memcmp(&a, &b, sizeof(IID)) < 0; }
};

std::map<IID, marshaler, iid_order>& marshalers() {
  // Built on first use, so a registration running during static initialisation finds it ready
  // whatever the order of source files.
  static std::map<IID, marshaler, iid_order> table;
  return table;
}

}  // namespace

marshaler_registration::marshaler_registration(const marshaler& m) { marshalers()[*m.iid] = m; }

const marshaler* find_marshaler(const IID& iid) {
  auto found = marshalers().find(iid);
  return found == marshalers().end() ? nullptr : &found->second;
}

wire::frame_header call_header(std::uint64_t object_id, const IID& iid, std::uint32_t method) {
  wire::frame_header header;
  header.kind = wire::op::call;
  header.method = method;
  header.object_id = object_id;
  header.iid = iid;
  return header;
}

HRESULT proxy_manager::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IUnknown) {
    *ppv = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  const auto made_before = [&]() -> void* {
    for (const made& m : proxies_)
      if (m.iid == riid) return m.proxy->interface_pointer();
    return nullptr;
  };
  {
    std::lock_guard guard(lock_);
    if (void* found = made_before()) {
      *ppv = found;
      AddRef();
      return S_OK;
    }
  }
  const marshaler* m = find_marshaler(riid);
  if (!m) return E_NOINTERFACE;
  // Asked without the lock: the wait for the answer may run calls on this thread that use this
  // object again.
  if (HRESULT hr = link_->query(object_id_, riid); FAILED(hr)) return hr;
  std::lock_guard guard(lock_);
  if (void* found = made_before()) {  // another thread asked at the same time
    *ppv = found;
    AddRef();
    return S_OK;
  }
  std::unique_ptr<interface_proxy> proxy(m->make_proxy(this, link_, object_id_));
  if (!proxy) return E_OUTOFMEMORY;
  // Listed while the unique_ptr still owns the proxy, so the proxy is freed if push_back throws.
  proxies_.push_back({riid, proxy.get()});
  *ppv = proxy.release()->interface_pointer();
  AddRef();
  return S_OK;
}

ULONG proxy_manager::AddRef() { return ++refs_; }

bool proxy_manager::add_ref_if_alive() {
  // The count rises only from a nonzero value, so a manager being deleted is not revived; a failed
  // exchange reloads `now` and zero is tested again.
  ULONG now = refs_.load();
  while (now != 0)
    if (refs_.compare_exchange_weak(now, now + 1)) return true;
  return false;
}

ULONG proxy_manager::Release() {
  const ULONG left = --refs_;
  if (left == 0) {
    link_->release(object_id_);
    delete this;
  }
  return left;
}

proxy_manager::~proxy_manager() {
  for (made& m : proxies_) delete m.proxy;
}

}  // namespace win::com::remote
