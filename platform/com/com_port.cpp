// The COM port: serving CREATE, QUERY, CALL and RELEASE frames for this process's objects, and
// the calling side's connections, where each call waits for the REPLY of its call id.
#include "platform/com/com_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/activation.h"
#include "platform/com/class_entries.h"
#include "platform/com/remote_call.h"
#include "platform/kernel/events.h"
#include "platform/kernel/sync.h"
#include "platform/ui/core/state.h"

namespace win::com::remote {

namespace {

constexpr HRESULT k_call_timed_out = static_cast<HRESULT>(0x800705B4);

// Writes all of the bytes, or false once the peer is gone.
bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, data, size);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// One whole frame with a header that parses; false at the end of the connection or for a header
// the wire refuses (the connection is then closed).
bool read_frame(int fd, wire::frame_header* header, std::vector<std::uint8_t>* frame) {
  std::uint8_t head[wire::k_header_size];
  if (!read_all(fd, head, sizeof head) || !wire::parse_header(head, header)) return false;
  frame->assign(head, head + sizeof head);
  frame->resize(header->length);
  return read_all(fd, frame->data() + wire::k_header_size, header->length - wire::k_header_size);
}

// The socket address of a path; a path too long for it is reached through the folder's
// descriptor, which stays open for the process's life.
bool address_of(const std::string& path, sockaddr_un* address) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  std::string usable = path;
  if (usable.size() >= sizeof address->sun_path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    const int folder = ::open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    usable = "/proc/self/fd/" + std::to_string(folder) + path.substr(slash);
    if (usable.size() >= sizeof address->sun_path) return false;
  }
  std::memcpy(address->sun_path, usable.c_str(), usable.size() + 1);
  return true;
}

// Runs the work on the thread of a single-threaded apartment, from its message retrieval, and
// waits for it; a thread of 0 (the multithreaded apartment) runs it here. false when the thread
// has no queue or ends first.
bool run_in_apartment(DWORD thread, const std::function<void()>& work) {
  if (thread == 0 || thread == GetCurrentThreadId()) {
    work();
    return true;
  }
  namespace ui = win::ui::detail;
  auto request = std::make_shared<ui::send_request>();
  request->action = [&work]() -> LRESULT {
    work();
    return 0;
  };
  request->sender = GetCurrentThreadId();
  request->done_fd = ::eventfd(0, EFD_CLOEXEC);
  if (request->done_fd < 0) return false;
  {
    std::lock_guard guard(win::kernel::wait_lock());
    ui::thread_queue* queue = ui::queue_of(thread);
    if (!queue || !queue->alive) {
      ::close(request->done_fd);
      return false;
    }
    ui::push_sent_locked(*queue, request);
  }
  for (;;) {
    pollfd p{request->done_fd, POLLIN, 0};
    ::poll(&p, 1, 100);
    std::lock_guard guard(win::kernel::wait_lock());
    if (request->done) break;
    ui::thread_queue* queue = ui::queue_of(thread);
    if (!queue || !queue->alive) {
      // Taken back if it still waits, so the work never runs after this returns.
      if (queue) std::erase(queue->sent, request);
      if (!request->done) {
        ::close(request->done_fd);
        request->done_fd = -1;
        return false;
      }
      break;
    }
  }
  std::lock_guard guard(win::kernel::wait_lock());
  ::close(request->done_fd);
  request->done_fd = -1;
  return true;
}

// The serving side of one connection: the objects handed to the peer, each with one reference and
// the apartment it was handed out in.
class served_connection final : public channel {
 public:
  explicit served_connection(int fd) : fd_(fd) {}
  ~served_connection() { ::close(fd_); }

  void serve() {
    wire::frame_header header;
    std::vector<std::uint8_t> frame;
    while (read_frame(fd_, &header, &frame))
      if (!handle(header, frame)) break;
    // The peer ended or broke the protocol: what it held is released.
    std::map<std::uint64_t, held> left;
    {
      std::lock_guard guard(lock_);
      left.swap(objects_);
    }
    for (auto& [id, object] : left) drop(object);
  }

  HRESULT call(std::vector<std::uint8_t>, std::vector<std::uint8_t>* reply) override {
    reply->clear();
    return E_NOTIMPL;
  }
  HRESULT query(std::uint64_t, const IID&) override { return E_NOTIMPL; }
  void release(std::uint64_t) override {}
  // Runs in the apartment of the call that hands the object out.
  std::uint64_t export_object(IUnknown* object, const IID&) override {
    if (!object) return 0;
    IUnknown* identity = nullptr;
    if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))) || !identity) return 0;
    std::lock_guard guard(lock_);
    for (auto& [id, h] : objects_)
      if (h.identity == identity) {
        identity->Release();
        return id;
      }
    const std::uint64_t id = next_id_++;
    objects_[id] = held{identity, current_apartment_};
    ++g_exported;
    return id;
  }
  HRESULT import_object(std::uint64_t, const IID&, void** ppv) override {
    *ppv = nullptr;
    return E_NOTIMPL;
  }

  static inline std::atomic<std::size_t> g_exported{0};

 private:
  struct held {
    IUnknown* identity = nullptr;
    DWORD apartment = 0;
  };

  void drop(const held& object) {
    IUnknown* identity = object.identity;
    if (!run_in_apartment(object.apartment, [identity] { identity->Release(); })) identity->Release();
    --g_exported;
  }

  bool find(std::uint64_t id, held* object) {
    std::lock_guard guard(lock_);
    auto found = objects_.find(id);
    if (found == objects_.end()) return false;
    *object = found->second;
    return true;
  }

  bool reply(wire::writer& out) {
    std::vector<std::uint8_t> frame;
    if (FAILED(out.finish(&frame))) return false;
    return write_all(fd_, frame.data(), frame.size());
  }

  static wire::frame_header reply_header(const wire::frame_header& request) {
    wire::frame_header answer;
    answer.kind = wire::op::reply;
    answer.call_id = request.call_id;
    return answer;
  }

  // false when the connection is to be closed.
  bool handle(const wire::frame_header& header, const std::vector<std::uint8_t>& frame) {
    wire::reader in(frame.data() + wire::k_header_size, frame.size() - wire::k_header_size);
    switch (header.kind) {
      case wire::op::create: return create(header, in);
      case wire::op::query: return query_for_peer(header, in);
      case wire::op::call: return call_for_peer(header, in);
      case wire::op::release: {
        if (!in.complete()) return false;
        held object;
        {
          std::lock_guard guard(lock_);
          auto found = objects_.find(header.object_id);
          if (found == objects_.end()) return false;
          object = found->second;
          objects_.erase(found);
        }
        drop(object);
        return true;
      }
      default: return false;
    }
  }

  bool create(const wire::frame_header& header, wire::reader& in) {
    if (!in.complete() || header.object_id != 0) return false;
    IUnknown* factory = nullptr;
    DWORD apartment = 0;
    HRESULT hr = win::com::detail::local_server_factory(header.iid, &factory, &apartment);
    std::uint64_t id = 0;
    if (SUCCEEDED(hr)) {
      const bool ran = run_in_apartment(apartment, [&] {
        IClassFactory* creator = nullptr;
        hr = factory->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&creator));
        IUnknown* made = nullptr;
        if (SUCCEEDED(hr)) hr = creator->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&made));
        if (creator) creator->Release();
        if (SUCCEEDED(hr) && made) {
          current_apartment_ = apartment;
          id = export_object(made, IID_IUnknown);
          made->Release();
          if (id == 0) hr = E_UNEXPECTED;
        }
      });
      factory->Release();
      if (!ran) hr = CO_E_SERVER_EXEC_FAILURE;
    }
    wire::writer out(reply_header(header));
    out.put(static_cast<std::int32_t>(hr));
    out.put(id);
    return reply(out);
  }

  bool query_for_peer(const wire::frame_header& header, wire::reader& in) {
    held object;
    if (!in.complete() || !find(header.object_id, &object)) return false;
    HRESULT hr = E_NOINTERFACE;
    const bool ran = run_in_apartment(object.apartment, [&] {
      IUnknown* answer = nullptr;
      hr = object.identity->QueryInterface(header.iid, reinterpret_cast<void**>(&answer));
      if (answer) answer->Release();
    });
    if (!ran) hr = RPC_E_DISCONNECTED;
    wire::writer out(reply_header(header));
    out.put(static_cast<std::int32_t>(hr));
    return reply(out);
  }

  bool call_for_peer(const wire::frame_header& header, wire::reader& in) {
    held object;
    const marshaler* m = find_marshaler(header.iid);
    if (!m || !find(header.object_id, &object)) return false;
    wire::writer out(reply_header(header));
    bool served = false;
    const bool ran = run_in_apartment(object.apartment, [&] {
      void* target = nullptr;
      if (FAILED(object.identity->QueryInterface(header.iid, &target)) || !target) return;
      current_apartment_ = object.apartment;
      served = m->run_stub(target, header.method, in, out, *this);
      static_cast<IUnknown*>(target)->Release();
    });
    return ran && served && reply(out);
  }

  int fd_;
  std::mutex lock_;
  std::map<std::uint64_t, held> objects_;
  std::uint64_t next_id_ = 1;
  // The apartment of the call being served (calls on one connection are served one at a time).
  DWORD current_apartment_ = 0;
};

// Serves connections to the port until the process ends; peers of another account are refused.
void accept_loop(int listener) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
      ::close(fd);
      continue;
    }
    std::thread([fd] {
      served_connection connection(fd);
      connection.serve();
    }).detach();
  }
}

// The calling side of a connection to one server process.
class calling_connection final : public channel {
 public:
  calling_connection(int fd, DWORD pid) : fd_(fd), pid_(pid) {
    std::thread([this] { read_replies(); }).detach();
  }

  DWORD pid() const { return pid_; }
  bool ended() {
    std::lock_guard guard(lock_);
    return ended_;
  }

  HRESULT call(std::vector<std::uint8_t> request, std::vector<std::uint8_t>* reply) override {
    reply->clear();
    std::vector<std::uint8_t> frame;
    HRESULT hr = exchange(std::move(request), &frame);
    if (FAILED(hr)) return hr;
    reply->assign(frame.begin() + wire::k_header_size, frame.end());
    return S_OK;
  }

  HRESULT query(std::uint64_t object_id, const IID& iid) override {
    wire::frame_header header;
    header.kind = wire::op::query;
    header.object_id = object_id;
    header.iid = iid;
    std::vector<std::uint8_t> request, frame;
    if (HRESULT hr = wire::writer(header).finish(&request); FAILED(hr)) return hr;
    if (HRESULT hr = exchange(std::move(request), &frame); FAILED(hr)) return hr;
    return answer_of(frame);
  }

  void release(std::uint64_t object_id) override {
    {
      std::lock_guard guard(lock_);
      managers_.erase(object_id);
      if (ended_) return;
    }
    wire::frame_header header;
    header.kind = wire::op::release;
    header.object_id = object_id;
    std::vector<std::uint8_t> request;
    if (FAILED(wire::writer(header).finish(&request))) return;
    std::lock_guard guard(write_lock_);
    write_all(fd_, request.data(), request.size());
  }

  std::uint64_t export_object(IUnknown*, const IID&) override { return 0; }

  HRESULT import_object(std::uint64_t object_id, const IID& iid, void** ppv) override {
    *ppv = nullptr;
    if (object_id == 0) return S_OK;
    proxy_manager* manager = nullptr;
    {
      std::lock_guard guard(lock_);
      auto found = managers_.find(object_id);
      if (found != managers_.end()) {
        manager = found->second;
        manager->AddRef();
      } else {
        manager = new proxy_manager(this, object_id);
        manager->AddRef();
        managers_[object_id] = manager;
      }
    }
    const HRESULT hr = manager->QueryInterface(iid, ppv);
    manager->Release();
    return hr;
  }

  // The object a CREATE made, as the proxy of the IID.
  HRESULT create(REFCLSID clsid, REFIID riid, void** ppv) {
    wire::frame_header header;
    header.kind = wire::op::create;
    header.iid = clsid;
    std::vector<std::uint8_t> request, frame;
    if (HRESULT hr = wire::writer(header).finish(&request); FAILED(hr)) return hr;
    if (HRESULT hr = exchange(std::move(request), &frame); FAILED(hr)) return hr;
    wire::reader in(frame.data() + wire::k_header_size, frame.size() - wire::k_header_size);
    std::int32_t hr = 0;
    std::uint64_t id = 0;
    if (!in.get(&hr) || !in.get(&id) || !in.complete()) return RPC_X_BAD_STUB_DATA;
    if (FAILED(hr)) return hr;
    if (id == 0) return E_UNEXPECTED;
    // The object's identity reference is taken once the manager exists; a failed QI releases it.
    IUnknown* identity = nullptr;
    HRESULT made = import_object(id, IID_IUnknown, reinterpret_cast<void**>(&identity));
    if (FAILED(made)) return made;
    made = identity->QueryInterface(riid, ppv);
    identity->Release();
    return made;
  }

 private:
  struct pending {
    bool done = false;
    std::vector<std::uint8_t> frame;
  };

  static HRESULT answer_of(const std::vector<std::uint8_t>& frame) {
    wire::reader in(frame.data() + wire::k_header_size, frame.size() - wire::k_header_size);
    std::int32_t hr = 0;
    if (!in.get(&hr) || !in.complete()) return RPC_X_BAD_STUB_DATA;
    return hr;
  }

  static DWORD call_timeout_ms() {
    if (const char* text = std::getenv("QUILLMERE_COM_CALL_TIMEOUT_MS"); text && *text) {
      char* end = nullptr;
      const unsigned long value = std::strtoul(text, &end, 10);
      if (end && *end == '\0' && value > 0) return static_cast<DWORD>(std::min<unsigned long>(value, 0x7FFFFFFF));
    }
    return INFINITE;
  }

  // Sends the request under a new call id and waits for its REPLY. A single-threaded apartment
  // serves what is sent to it meanwhile, so a call back into it does not dead-lock.
  HRESULT exchange(std::vector<std::uint8_t> request, std::vector<std::uint8_t>* reply) {
    std::uint8_t head[wire::k_header_size];
    wire::frame_header header;
    std::memcpy(head, request.data(), sizeof head);
    if (!wire::parse_header(head, &header)) return RPC_X_BAD_STUB_DATA;
    auto waiting = std::make_shared<pending>();
    {
      std::lock_guard guard(lock_);
      if (ended_) return k_server_unavailable;
      header.call_id = next_call_++;
      calls_[header.call_id] = waiting;
    }
    wire::put_header(head, header);
    std::memcpy(request.data(), head, sizeof head);
    {
      std::lock_guard guard(write_lock_);
      write_all(fd_, request.data(), request.size());  // a failure shows as the end of the connection
    }
    const bool serves = win::com::apartment_depth() > 0 && !win::com::detail::in_multithreaded_apartment();
    const DWORD limit = call_timeout_ms();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit == INFINITE ? 0 : limit);
    std::unique_lock guard(lock_);
    for (;;) {
      if (waiting->done) {
        reply->swap(waiting->frame);
        return S_OK;
      }
      if (ended_) {
        calls_.erase(header.call_id);
        return RPC_E_DISCONNECTED;
      }
      if (limit != INFINITE && std::chrono::steady_clock::now() >= deadline) {
        calls_.erase(header.call_id);
        std::fprintf(stderr, "COM call %llu to process %u gave up after %u ms\n",
                     static_cast<unsigned long long>(header.call_id), static_cast<unsigned>(pid_), static_cast<unsigned>(limit));
        return k_call_timed_out;
      }
      if (serves) {
        wake_.wait_for(guard, std::chrono::milliseconds(10));
        guard.unlock();
        win::ui::detail::serve_own_sent();
        guard.lock();
      } else if (limit != INFINITE) {
        wake_.wait_until(guard, deadline);
      } else {
        wake_.wait(guard);
      }
    }
  }

  void read_replies() {
    wire::frame_header header;
    std::vector<std::uint8_t> frame;
    while (read_frame(fd_, &header, &frame)) {
      if (header.kind != wire::op::reply) break;
      std::lock_guard guard(lock_);
      auto found = calls_.find(header.call_id);
      if (found == calls_.end()) continue;  // a call given up on
      found->second->done = true;
      found->second->frame.swap(frame);
      calls_.erase(found);
      wake_.notify_all();
    }
    std::lock_guard guard(lock_);
    ended_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    wake_.notify_all();
  }

  int fd_;
  DWORD pid_;
  std::mutex lock_;
  std::mutex write_lock_;
  std::condition_variable wake_;
  bool ended_ = false;
  std::uint64_t next_call_ = 1;
  std::map<std::uint64_t, std::shared_ptr<pending>> calls_;
  std::map<std::uint64_t, proxy_manager*> managers_;
};

// One connection per server process, kept for the process's life: proxies point at it.
std::mutex g_connections_lock;
std::vector<calling_connection*>* g_connections = new std::vector<calling_connection*>();

calling_connection* connection_to(const std::string& port, DWORD pid) {
  std::lock_guard guard(g_connections_lock);
  for (calling_connection* c : *g_connections)
    if (c->pid() == pid && !c->ended()) return c;
  sockaddr_un address;
  if (!address_of(port, &address)) return nullptr;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return nullptr;
  }
  auto* made = new calling_connection(fd, pid);
  g_connections->push_back(made);
  return made;
}

}  // namespace

std::string own_port() {
  static std::mutex lock;
  static std::string path;
  std::lock_guard guard(lock);
  if (!path.empty()) return path;
  const std::string base = win::kernel_objects_folder("Local");
  if (base.empty()) return {};
  const std::string folder = base + "/com/ports";
  ::mkdir((base + "/com").c_str(), 0700);
  ::mkdir(folder.c_str(), 0700);
  const std::string made = folder + "/" + std::to_string(::getpid());
  sockaddr_un address;
  if (!address_of(made, &address)) return {};
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return {};
  ::unlink(made.c_str());  // a dead process's socket under a reused pid
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 64) != 0) {
    ::close(listener);
    return {};
  }
  std::thread(accept_loop, listener).detach();
  path = made;
  return path;
}

HRESULT create_remote(const std::string& port, DWORD pid, REFCLSID clsid, REFIID riid, void** ppv) {
  *ppv = nullptr;
  calling_connection* connection = port.empty() ? nullptr : connection_to(port, pid);
  if (!connection) return k_server_unavailable;
  return connection->create(clsid, riid, ppv);
}

std::size_t exported_objects() { return served_connection::g_exported.load(); }

}  // namespace win::com::remote
