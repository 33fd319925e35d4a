// The COM port: serving CREATE, QUERY, CALL and RELEASE frames for this process's objects, and
// the calling side's connections, where each call waits for the REPLY of its call id.
#include "platform/com/com_port.h"
#include "platform/com/marshal.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/com/activation.h"
#include "platform/com/class_entries.h"
#include "platform/com/remote_call.h"
#include "platform/core/errors.h"
#include "platform/core/socket_address.h"
#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/kernel/events.h"
#include "platform/kernel/sync.h"
#include "platform/ui/core/state.h"

namespace win::com::remote {

namespace {

constexpr HRESULT k_call_timed_out = static_cast<HRESULT>(0x800705B4);

// Moves all of the bytes with the socket call (a send or a read), or false once the peer is gone.
template <class Io>
bool move_all(int fd, std::uint8_t* data, std::size_t size, Io io) {
  while (size > 0) {
    const ssize_t n = io(fd, data, size);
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

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  return move_all(fd, const_cast<std::uint8_t*>(data), size,
                  [](int to, std::uint8_t* bytes, std::size_t count) { return ::send(to, bytes, count, MSG_NOSIGNAL); });
}

using steady = std::chrono::steady_clock;

// How long a frame may take from its first byte to its last, and a new connection to its first
// frame: 10 s, or QUILLMERE_COM_FRAME_TIMEOUT_MS. A peer that stalls is a broken or hostile one.
std::chrono::milliseconds frame_timeout() {
  static const std::chrono::milliseconds value = [] {
    if (const char* text = std::getenv("QUILLMERE_COM_FRAME_TIMEOUT_MS"); text && *text) {
      char* end = nullptr;
      const unsigned long ms = std::strtoul(text, &end, 10);
      if (end && *end == '\0' && ms > 0) return std::chrono::milliseconds(std::min<unsigned long>(ms, 3600000));
    }
    return std::chrono::milliseconds(10000);
  }();
  return value;
}

enum class arrival { whole, ended, late };

// Reads exactly `size` bytes, waiting at most until the deadline when there is one.
arrival read_by(int fd, std::uint8_t* data, std::size_t size, std::optional<steady::time_point> deadline) {
  while (size > 0) {
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - steady::now()).count();
      if (left <= 0) return arrival::late;
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 0x7FFFFFFF)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) return arrival::late;
      if (ready < 0) return arrival::ended;
    }
    const ssize_t n = ::read(fd, data, size);
    if (n == 0) return arrival::ended;
    if (n < 0) {
      if (errno == EINTR) continue;
      return arrival::ended;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return arrival::whole;
}

// Requests other than CALL carry a few numbers and at most an object's name.
constexpr std::uint32_t k_small_frame_limit = wire::k_header_size + 64 * 1024;
// A frame's bytes are taken in pieces of this size, so what a header claims is never committed
// before the bytes are there.
constexpr std::size_t k_frame_piece = 64 * 1024;
// The bytes of a port's frames past the first k_small_frame_limit of each, from their arrival
// until the frame has been served or dropped: room for four whole frames of the largest size. The
// count of connections alone bounded nothing, each being able to send 16 MiB.
constexpr std::size_t k_frame_budget = 4 * static_cast<std::size_t>(wire::k_frame_limit);

std::uint32_t frame_limit_of(wire::op kind) {
  return kind == wire::op::call || kind == wire::op::reply ? wire::k_frame_limit : k_small_frame_limit;
}

// The bytes a port's frames may hold beyond their small part; a reader waits for its share until
// its frame's deadline.
class frame_budget {
 public:
  explicit frame_budget(std::size_t size) : left_(size) {}
  bool take(std::size_t bytes, steady::time_point deadline) {
    std::unique_lock guard(lock_);
    if (!freed_.wait_until(guard, deadline, [&] { return left_ >= bytes; })) return false;
    left_ -= bytes;
    return true;
  }
  void give_back(std::size_t bytes) {
    {
      std::lock_guard guard(lock_);
      left_ += bytes;
    }
    freed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable freed_;
  std::size_t left_;
};

// The bytes of one frame. A frame larger than a small one lives in pages mapped for it alone:
// only the pages its bytes have reached take memory, and all of it goes back to the system the
// moment the frame goes (cut short, refused or served), whatever the allocator would keep. What
// it holds past the small part counts against its port's budget while it lives.
class frame_bytes {
 public:
  frame_bytes() = default;
  ~frame_bytes() { clear(); }
  frame_bytes(const frame_bytes&) = delete;
  frame_bytes& operator=(const frame_bytes&) = delete;

  // Room for `length` bytes, none of them taken yet; false when no address space is left.
  bool open(std::size_t length, std::shared_ptr<frame_budget> budget) {
    clear();
    if (length > k_small_frame_limit) {
      void* at = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (at == MAP_FAILED) return false;
      mapped_ = static_cast<std::uint8_t*>(at);
    } else {
      small_.resize(length);
    }
    length_ = length;
    budget_ = std::move(budget);
    return true;
  }
  // The share of the budget that `end` bytes taken in need, waited for until the deadline.
  bool cover(std::size_t end, steady::time_point deadline) {
    if (!budget_ || end <= k_small_frame_limit + charged_) return true;
    const std::size_t more = end - k_small_frame_limit - charged_;
    if (!budget_->take(more, deadline)) return false;
    charged_ += more;
    return true;
  }
  void clear() {
    if (mapped_) ::munmap(mapped_, length_);
    mapped_ = nullptr;
    std::vector<std::uint8_t>().swap(small_);
    if (budget_ && charged_) budget_->give_back(charged_);
    budget_.reset();
    charged_ = 0;
    length_ = 0;
  }
  std::uint8_t* data() { return mapped_ ? mapped_ : small_.data(); }
  const std::uint8_t* data() const { return mapped_ ? mapped_ : small_.data(); }
  std::size_t size() const { return length_; }

 private:
  std::uint8_t* mapped_ = nullptr;
  std::vector<std::uint8_t> small_;
  std::size_t length_ = 0;
  std::shared_ptr<frame_budget> budget_;
  std::size_t charged_ = 0;
};

// One whole frame with a header that parses. Its first byte may wait until `first_by` (for ever
// without it); from there the whole frame has the frame time-out, the wait for its share of the
// port's budget (when it has one) included. false at the end of the connection, for a header the
// wire refuses or a length its kind may not claim, or a late frame (the connection is then
// closed); what was taken of the frame is let go.
bool read_frame(int fd, wire::frame_header* header, frame_bytes* frame, const std::shared_ptr<frame_budget>& budget,
                std::optional<steady::time_point> first_by = std::nullopt) {
  frame->clear();
  std::uint8_t head[wire::k_header_size];
  if (read_by(fd, head, 1, first_by) != arrival::whole) return false;
  const auto deadline = steady::now() + frame_timeout();
  if (read_by(fd, head + 1, sizeof head - 1, deadline) != arrival::whole || !wire::parse_header(head, header)) return false;
  if (header->length > frame_limit_of(header->kind) || !frame->open(header->length, budget)) return false;
  std::memcpy(frame->data(), head, sizeof head);
  std::size_t at = sizeof head;
  while (at < header->length) {
    const std::size_t piece = std::min<std::size_t>(header->length - at, k_frame_piece);
    if (!frame->cover(at + piece, deadline) || read_by(fd, frame->data() + at, piece, deadline) != arrival::whole) {
      frame->clear();
      return false;
    }
    at += piece;
  }
  return true;
}

// Says on standard error why the port turned a peer away, at most once in 10 s (a flood would
// otherwise fill the log), with the count of those not said.
void tell_refusal(const std::string& port, const std::string& why) {
  static std::mutex lock;
  static steady::time_point last{};
  static std::size_t unsaid = 0;
  std::lock_guard guard(lock);
  const auto now = steady::now();
  if (last != steady::time_point{} && now - last < std::chrono::seconds(10)) {
    ++unsaid;
    return;
  }
  std::fprintf(stderr, "COM port %s: %s", port.c_str(), why.c_str());
  if (unsaid > 0) std::fprintf(stderr, " (and %zu more since the last note)", unsaid);
  std::fprintf(stderr, "\n");
  last = now;
  unsaid = 0;
}

// The threads that serve calls for objects of the multithreaded apartment: one is started when
// none is idle, and one idle for a while ends.
class worker_pool {
 public:
  void run(std::function<void()> work) {
    std::lock_guard guard(lock_);
    queued_.push_back(std::move(work));
    if (idle_ >= queued_.size()) {
      wake_.notify_one();
      return;
    }
    std::thread([this] { serve(); }).detach();
  }

 private:
  void serve() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::unique_lock guard(lock_);
    for (;;) {
      while (queued_.empty()) {
        ++idle_;
        const bool woken = wake_.wait_for(guard, std::chrono::seconds(10), [this] { return !queued_.empty(); });
        --idle_;
        if (!woken) {
          guard.unlock();
          CoUninitialize();
          return;
        }
      }
      std::function<void()> work = std::move(queued_.front());
      queued_.pop_front();
      guard.unlock();
      work();
      work = nullptr;  // what it holds goes before the thread idles
      guard.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queued_;
  std::size_t idle_ = 0;
};

worker_pool& multithreaded_workers() {
  static auto* pool = new worker_pool();  // its threads outlive static destruction
  return *pool;
}

// Queues the work to the thread of a single-threaded apartment, where its message retrieval runs
// it (modal loops included), without waiting for it; a thread of 0 (the multithreaded apartment)
// gives it to a worker. false when the thread has no queue: the work is then dropped unrun.
bool post_to_apartment(DWORD thread, std::function<void()> work) {
  if (thread == 0) {
    multithreaded_workers().run(std::move(work));
    return true;
  }
  namespace ui = win::ui::detail;
  auto request = std::make_shared<ui::send_request>();
  request->action = [work = std::move(work)]() -> LRESULT {
    work();
    return 0;
  };
  std::lock_guard guard(win::kernel::wait_lock());
  ui::thread_queue* queue = ui::queue_of(thread);
  if (!queue || !queue->alive) return false;
  ui::push_sent_locked(*queue, request);
  return true;
}

// The apartment whose call is being served on this thread: objects handed out belong to it.
thread_local DWORD t_serving_apartment = 0;

// A reference that work queued to an apartment owns: it is released when the work has run, or when
// the work goes unrun because its apartment ended first, so no reference is lost in a queue.
using owned_reference = std::shared_ptr<IUnknown>;
owned_reference own(IUnknown* object) {
  return owned_reference(object, [](IUnknown* held) { held->Release(); });
}

// A port serves at most this many connections at once (each is one peer process, a thread here);
// past it, new ones are closed at once and the refusal noted.
constexpr std::size_t k_max_connections = 128;
// The last places are kept for processes of the port's own program (a second start of a program
// hands its commands to the first this way), so that others' idle connections cannot lock those
// commands out.
constexpr std::size_t k_own_program_places = 8;

// Whether the process runs the same program file as this one.
bool runs_own_program(pid_t pid) {
  struct stat own{}, theirs{};
  return ::stat("/proc/self/exe", &own) == 0 &&
         ::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &theirs) == 0 && own.st_dev == theirs.st_dev &&
         own.st_ino == theirs.st_ino;
}
// A connection that took in a frame this large gives the free memory back when it ends.
constexpr std::size_t k_trim_after = 1024 * 1024;

// One listening socket of this process and the connections it serves.
struct port_state {
  int listener = -1;
  std::string path;
  std::atomic<std::size_t> connections{0};
  std::shared_ptr<frame_budget> budget = std::make_shared<frame_budget>(k_frame_budget);
};

// The serving side of one connection. Each request runs in its object's apartment and answers from
// there, so one request waiting (in a modal loop, say) never holds up the next. Each object handed
// to the peer is held once, with the count of times it was handed out: the peer's RELEASE gives
// back the count it received, so an object handed out again while a RELEASE travels stays.
class served_connection final : public channel, public std::enable_shared_from_this<served_connection> {
 public:
  served_connection(int fd, std::shared_ptr<frame_budget> budget) : fd_(fd), budget_(std::move(budget)) {}
  ~served_connection() { ::close(fd_); }

  void serve() {
    wire::frame_header header;
    auto frame = std::make_shared<frame_bytes>();
    // A peer that connects says what it wants at once: a connection that stays silent holds a
    // place and a thread for nothing. Once it has spoken it may idle between frames.
    std::optional<steady::time_point> first_by = steady::now() + frame_timeout();
    std::size_t largest = 0;
    while (read_frame(fd_, &header, frame.get(), budget_, first_by)) {
      first_by.reset();
      largest = std::max(largest, frame->size());
      if (!handle(header, frame)) break;
      frame = std::make_shared<frame_bytes>();
    }
    // The peer ended or broke the protocol: the socket closes (once calls still running let go of
    // this connection) and what the peer held is released.
    ::shutdown(fd_, SHUT_RDWR);
    std::map<std::uint64_t, held> left;
    {
      std::lock_guard guard(lock_);
      closed_ = true;
      left.swap(objects_);
    }
    for (auto& [id, object] : left) drop(object);
    // What the stubs made of large frames leaves free memory in the arenas that the allocator
    // would keep (the frames' own bytes went back with their pages).
    frame.reset();
    if (largest >= k_trim_after) ::malloc_trim(0);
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
    std::unique_lock guard(lock_);
    if (closed_) {
      guard.unlock();
      identity->Release();
      return 0;
    }
    for (auto& [id, h] : objects_)
      if (h.identity == identity) {
        ++h.handed_out;
        guard.unlock();
        identity->Release();
        return id;
      }
    const std::uint64_t id = next_id_++;
    objects_[id] = held{identity, t_serving_apartment, 1};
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
    std::uint64_t handed_out = 0;
  };

  // A request's answer: the work's own, or, when the work never runs (its apartment ended first),
  // a failure written as the work goes.
  struct answer {
    std::shared_ptr<served_connection> link;
    wire::frame_header request;
    bool sent = false;
    ~answer() {
      if (!sent) link->fail(request, RPC_E_DISCONNECTED);
    }
  };

  // Makes the apartment serve the request; the request is answered in any case.
  void post(const held& object, const wire::frame_header& header, std::function<void(answer&)> work) {
    auto reply_to = std::make_shared<answer>();
    reply_to->link = shared_from_this();
    reply_to->request = header;
    const DWORD apartment = object.apartment;
    post_to_apartment(apartment, [reply_to, apartment, work = std::move(work)] {
      const DWORD outer = t_serving_apartment;
      t_serving_apartment = apartment;
      work(*reply_to);
      t_serving_apartment = outer;
    });
  }

  // The object is released in its apartment, or here when the apartment has no queue any more.
  void drop(const held& object) {
    post_to_apartment(object.apartment, [reference = own(object.identity)]() mutable { reference.reset(); });
    --g_exported;
  }

  bool find(std::uint64_t id, held* object) {
    std::lock_guard guard(lock_);
    auto found = objects_.find(id);
    if (found == objects_.end()) return false;
    *object = found->second;
    return true;
  }

  // Writes the reply whole, or closes the connection when it cannot be made.
  void reply(wire::writer& out, answer& to) {
    to.sent = true;
    std::vector<std::uint8_t> frame;
    if (FAILED(out.finish(&frame))) {
      ::shutdown(fd_, SHUT_RDWR);
      return;
    }
    std::lock_guard guard(write_lock_);
    write_all(fd_, frame.data(), frame.size());
  }

  static wire::frame_header reply_header(const wire::frame_header& request) {
    wire::frame_header answer;
    answer.kind = wire::op::reply;
    answer.call_id = request.call_id;
    return answer;
  }

  // The failure of a request in the form its op answers.
  void fail(const wire::frame_header& request, HRESULT hr) {
    wire::writer out(reply_header(request));
    out.put(static_cast<std::int32_t>(hr));
    if (request.kind == wire::op::create) out.put(std::uint64_t{0});
    if (request.kind == wire::op::call) out.put(std::uint8_t{0});  // no error object
    std::vector<std::uint8_t> frame;
    if (FAILED(out.finish(&frame))) return;
    std::lock_guard guard(write_lock_);
    write_all(fd_, frame.data(), frame.size());
  }

  // false when the connection is to be closed.
  bool handle(const wire::frame_header& header, const std::shared_ptr<frame_bytes>& frame) {
    wire::reader in(frame->data() + wire::k_header_size, frame->size() - wire::k_header_size);
    switch (header.kind) {
      case wire::op::create: return create(header, in);
      case wire::op::query: return query_for_peer(header, in);
      case wire::op::call: return call_for_peer(header, frame);
      case wire::op::release: return release_for_peer(header, in);
      case wire::op::open_handle: return open_handle_for_peer(header, in);
      case wire::op::take_handle: return take_handle_for_peer(header, in);
      case wire::op::unmarshal: return unmarshal_for_peer(header, in);
      case wire::op::release_marshal: return release_marshal_for_peer(header, in);
      default: return false;
    }
  }

  // The object as it stands when its request runs: a RELEASE may have come first.
  bool still_held(std::uint64_t id, IUnknown* identity) {
    std::lock_guard guard(lock_);
    auto found = objects_.find(id);
    return found != objects_.end() && found->second.identity == identity;
  }

  bool create(const wire::frame_header& header, wire::reader& in) {
    if (!in.complete() || header.object_id != 0) return false;
    IUnknown* factory = nullptr;
    DWORD apartment = 0;
    const HRESULT found = win::com::detail::local_server_factory(header.iid, &factory, &apartment);
    if (FAILED(found)) {
      fail(header, found);
      return true;
    }
    post(held{nullptr, apartment, 0}, header, [this, header, factory = own(factory)](answer& to) mutable {
      IClassFactory* creator = nullptr;
      HRESULT hr = factory->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&creator));
      IUnknown* made = nullptr;
      if (SUCCEEDED(hr)) hr = creator->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&made));
      if (creator) creator->Release();
      factory.reset();
      std::uint64_t id = 0;
      if (SUCCEEDED(hr) && made) {
        id = export_object(made, IID_IUnknown);
        made->Release();
        if (id == 0) hr = E_UNEXPECTED;
      }
      wire::writer out(reply_header(header));
      out.put(static_cast<std::int32_t>(hr));
      out.put(id);
      reply(out, to);
    });
    return true;
  }

  bool query_for_peer(const wire::frame_header& header, wire::reader& in) {
    held object;
    if (!in.complete() || !find(header.object_id, &object)) return false;
    post(object, header, [this, header, object](answer& to) {
      HRESULT hr = RPC_E_DISCONNECTED;
      if (still_held(header.object_id, object.identity)) {
        IUnknown* found = nullptr;
        hr = object.identity->QueryInterface(header.iid, reinterpret_cast<void**>(&found));
        if (found) found->Release();
      }
      wire::writer out(reply_header(header));
      out.put(static_cast<std::int32_t>(hr));
      reply(out, to);
    });
    return true;
  }

  bool call_for_peer(const wire::frame_header& header, const std::shared_ptr<frame_bytes>& frame) {
    held object;
    const marshaler* m = find_marshaler(header.iid);
    if (!m || !find(header.object_id, &object)) return false;
    post(object, header, [this, header, object, m, frame](answer& to) {
      if (!still_held(header.object_id, object.identity)) return;  // answered as disconnected
      void* target = nullptr;
      if (FAILED(object.identity->QueryInterface(header.iid, &target)) || !target) {
        to.sent = true;
        fail(header, E_NOINTERFACE);
        return;
      }
      wire::reader in(frame->data() + wire::k_header_size, frame->size() - wire::k_header_size);
      wire::writer out(reply_header(header));
      const bool served = m->run_stub(target, header.method, in, out, *this);
      static_cast<IUnknown*>(target)->Release();
      if (served) {
        reply(out, to);
      } else {
        to.sent = true;  // a malformed request ends the connection unanswered
        ::shutdown(fd_, SHUT_RDWR);
      }
    });
    return true;
  }

  // Opens a named object as a handle of this process, for a peer's DuplicateHandle.
  bool open_handle_for_peer(const wire::frame_header& header, wire::reader& in) {
    std::uint32_t kind = 0;
    win::kernel::handle_description description;
    LPWSTR name = nullptr;
    const bool read = in.get(&kind) && in.get(&description.access) && in.get_text(&name) && in.complete();
    if (name) description.name = name;
    CoTaskMemFree(name);
    if (!read || kind < 1 || kind > 3 || description.name.empty()) return false;
    description.kind = static_cast<win::kernel::object_kind>(kind);
    HANDLE made = win::kernel::open_described(description);
    wire::writer out(reply_header(header));
    out.put(static_cast<std::int32_t>(made ? S_OK : HRESULT_FROM_WIN32(GetLastError())));
    out.put(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(made)));
    return send(out);
  }

  // Describes (and closes, when asked) a handle of this process, for a peer's DuplicateHandle.
  bool take_handle_for_peer(const wire::frame_header& header, wire::reader& in) {
    std::uint8_t close = 0;
    if (!in.get(&close) || !in.complete() || close > 1) return false;
    const HANDLE handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(header.object_id));
    win::kernel::handle_description description;
    const bool described = win::kernel::describe_handle(handle, &description);
    const DWORD error = GetLastError();
    if (close) CloseHandle(handle);
    wire::writer out(reply_header(header));
    out.put(static_cast<std::int32_t>(described ? S_OK : HRESULT_FROM_WIN32(error)));
    out.put(static_cast<std::uint32_t>(description.kind));
    out.put(description.access);
    out.put_text(described ? description.name.c_str() : nullptr);
    return send(out);
  }

  // A packet of this process unmarshalled by a peer: the entry's object enters the connection's
  // table as a CREATE's would.
  bool unmarshal_for_peer(const wire::frame_header& header, wire::reader& in) {
    if (!in.complete()) return false;
    IUnknown* object = nullptr;
    HRESULT hr = win::com::detail::claim_marshal_entry(header.object_id, IID_IUnknown, reinterpret_cast<void**>(&object));
    std::uint64_t id = 0;
    if (SUCCEEDED(hr) && object) {
      id = export_object(object, IID_IUnknown);
      if (id == 0) hr = E_UNEXPECTED;
    }
    if (object) object->Release();
    wire::writer out(reply_header(header));
    out.put(static_cast<std::int32_t>(hr));
    out.put(id);
    return send(out);
  }

  bool release_marshal_for_peer(const wire::frame_header& header, wire::reader& in) {
    if (!in.complete()) return false;
    const HRESULT hr = win::com::detail::end_marshal_entry(header.object_id) ? S_OK : CO_E_OBJNOTCONNECTED;
    wire::writer out(reply_header(header));
    out.put(static_cast<std::int32_t>(hr));
    return send(out);
  }

  bool send(wire::writer& out) {
    std::vector<std::uint8_t> frame;
    if (FAILED(out.finish(&frame))) return false;
    std::lock_guard guard(write_lock_);
    return write_all(fd_, frame.data(), frame.size());
  }

  // RELEASE carries the count of times the peer received the object since its last RELEASE.
  bool release_for_peer(const wire::frame_header& header, wire::reader& in) {
    std::uint32_t count = 0;
    if (!in.get(&count) || !in.complete() || count == 0) return false;
    held object;
    {
      std::lock_guard guard(lock_);
      auto found = objects_.find(header.object_id);
      if (found == objects_.end() || found->second.handed_out < count) return false;
      found->second.handed_out -= count;
      if (found->second.handed_out > 0) return true;
      object = found->second;
      objects_.erase(found);
    }
    drop(object);
    return true;
  }

  int fd_;
  std::shared_ptr<frame_budget> budget_;
  std::mutex lock_;
  std::mutex write_lock_;
  std::map<std::uint64_t, held> objects_;
  std::uint64_t next_id_ = 1;
  bool closed_ = false;
};

// Serves connections to the port until the process ends, a thread for each, at most
// k_max_connections at once; peers of another account are refused. Running out of descriptors or
// memory only delays the next accept: the connections wait in the listener's queue meanwhile.
void accept_loop(std::shared_ptr<port_state> port) {
  auto pause = std::chrono::milliseconds(0);
  for (;;) {
    const int fd = ::accept4(port->listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EBADF || errno == EINVAL || errno == ENOTSOCK) return;  // the listener is gone
      tell_refusal(port->path, std::string("cannot accept: ") + std::strerror(errno) + "; trying again");
      pause = std::clamp(pause * 2, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
      std::this_thread::sleep_for(pause);
      continue;
    }
    pause = std::chrono::milliseconds(0);
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
      ::close(fd);
      continue;
    }
    const std::size_t serving = port->connections.load();
    if (serving >= k_max_connections ||
        (serving >= k_max_connections - k_own_program_places && !runs_own_program(peer.pid))) {
      // The peer learns why: a REPLY that answers no call (call id 0) carries the refusal.
      wire::frame_header refusal;
      refusal.kind = wire::op::reply;
      wire::writer out(refusal);
      out.put(static_cast<std::int32_t>(k_server_too_busy));
      std::vector<std::uint8_t> frame;
      if (SUCCEEDED(out.finish(&frame))) {
        [[maybe_unused]] const ssize_t sent = ::send(fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      }
      ::close(fd);
      tell_refusal(port->path, "refused a connection from process " + std::to_string(peer.pid) + ": " +
                                   std::to_string(serving) + " connections open, the most a port serves" +
                                   (serving < k_max_connections ? " to other programs" : ""));
      continue;
    }
    ++port->connections;
    try {
      std::thread([fd, port] {
        std::make_shared<served_connection>(fd, port->budget)->serve();
        --port->connections;
      }).detach();
    } catch (const std::system_error&) {
      --port->connections;
      ::close(fd);
      tell_refusal(port->path, "refused a connection: no thread to serve it");
    }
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

  // Sends back every receipt of the object whose proxies have all gone: those of the manager that
  // has just let go, and of managers it replaced while they were on their way out.
  void release(std::uint64_t object_id) override {
    std::uint32_t count = 0;
    {
      std::lock_guard guard(lock_);
      auto found = managers_.find(object_id);
      if (found == managers_.end()) return;
      imported& entry = found->second;
      count = entry.retired;
      entry.retired = 0;
      if (entry.manager && entry.manager->released()) {
        count += entry.received;
        entry.received = 0;
        entry.manager = nullptr;
      }
      if (!entry.manager) managers_.erase(found);
      if (ended_ || count == 0) return;
    }
    wire::frame_header header;
    header.kind = wire::op::release;
    header.object_id = object_id;
    wire::writer out(header);
    out.put(count);
    std::vector<std::uint8_t> request;
    if (FAILED(out.finish(&request))) return;
    std::lock_guard guard(write_lock_);
    write_all(fd_, request.data(), request.size());
  }

  std::uint64_t export_object(IUnknown*, const IID&) override { return 0; }

  // Each receipt of an object id is counted, for the RELEASE that gives them back.
  HRESULT import_object(std::uint64_t object_id, const IID& iid, void** ppv) override {
    *ppv = nullptr;
    if (object_id == 0) return S_OK;
    proxy_manager* manager = nullptr;
    {
      std::lock_guard guard(lock_);
      imported& entry = managers_[object_id];
      if (entry.manager && entry.manager->add_ref_if_alive()) {
        ++entry.received;
      } else {
        // A manager whose last proxy went hands its receipts on to its RELEASE.
        entry.retired += entry.received;
        entry.manager = new proxy_manager(this, object_id);
        entry.manager->AddRef();
        entry.received = 1;
      }
      manager = entry.manager;
    }
    const HRESULT hr = manager->QueryInterface(iid, ppv);
    manager->Release();
    return hr;
  }

  // A request of its own making and the whole REPLY frame.
  HRESULT round_trip(std::vector<std::uint8_t> request, std::vector<std::uint8_t>* reply) {
    return exchange(std::move(request), reply);
  }

  // The object a CREATE made, as the proxy of the IID.
  HRESULT create(REFCLSID clsid, REFIID riid, void** ppv) {
    wire::frame_header header;
    header.kind = wire::op::create;
    header.iid = clsid;
    return object_request(header, riid, ppv);
  }

  // The object of a marshalling entry of the peer, as the proxy of the IID.
  HRESULT unmarshal(std::uint64_t entry, REFIID riid, void** ppv) {
    wire::frame_header header;
    header.kind = wire::op::unmarshal;
    header.object_id = entry;
    return object_request(header, riid, ppv);
  }

  HRESULT release_marshal(std::uint64_t entry) {
    wire::frame_header header;
    header.kind = wire::op::release_marshal;
    header.object_id = entry;
    std::vector<std::uint8_t> request, frame;
    if (HRESULT hr = wire::writer(header).finish(&request); FAILED(hr)) return hr;
    if (HRESULT hr = exchange(std::move(request), &frame); FAILED(hr)) return hr;
    return answer_of(frame);
  }

  // A request answered by an HRESULT and an object id, whose object becomes the proxy of the IID.
  HRESULT object_request(const wire::frame_header& header, REFIID riid, void** ppv) {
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
    // Set with done, or when the connection ends: read without lock_ by a waiting apartment.
    std::atomic<bool> settled{false};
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
        return refused_ != S_OK ? refused_ : RPC_E_DISCONNECTED;
      }
      if (limit != INFINITE && std::chrono::steady_clock::now() >= deadline) {
        calls_.erase(header.call_id);
        std::fprintf(stderr, "COM call %llu to process %u gave up after %u ms\n",
                     static_cast<unsigned long long>(header.call_id), static_cast<unsigned>(pid_), static_cast<unsigned>(limit));
        return k_call_timed_out;
      }
      if (serves) {
        // Woken by the reply or by a call sent to this apartment, whichever comes first.
        guard.unlock();
        bool sent_here = false;
        {
          std::unique_lock wait_guard(win::kernel::wait_lock());
          const auto& own = win::ui::detail::own_queue_locked();
          while (!waiting->settled.load() && own.sent.empty()) {
            if (limit == INFINITE) {
              win::kernel::wait_wake().wait(wait_guard);
            } else if (win::kernel::wait_wake().wait_until(wait_guard, deadline) == std::cv_status::timeout) {
              break;
            }
          }
          sent_here = !own.sent.empty();
        }
        if (sent_here) win::ui::detail::serve_own_sent();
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
    frame_bytes frame;
    while (read_frame(fd_, &header, &frame, nullptr)) {
      if (header.kind != wire::op::reply) break;
      std::lock_guard guard(lock_);
      if (header.call_id == 0) {
        // The server turned the connection away (it closes it next): its reason answers the calls.
        wire::reader in(frame.data() + wire::k_header_size, frame.size() - wire::k_header_size);
        std::int32_t hr = 0;
        if (in.get(&hr) && in.complete() && FAILED(hr)) refused_ = hr;
        continue;
      }
      auto found = calls_.find(header.call_id);
      if (found == calls_.end()) continue;  // a call given up on
      found->second->done = true;
      found->second->frame.assign(frame.data(), frame.data() + frame.size());
      frame.clear();
      found->second->settled = true;
      calls_.erase(found);
      wake_.notify_all();
      wake_apartments();
    }
    {
      std::lock_guard guard(lock_);
      ended_ = true;
      ::shutdown(fd_, SHUT_RDWR);
      for (auto& [id, call] : calls_) call->settled = true;
      wake_.notify_all();
    }
    wake_apartments();
  }

  // Apartments wait under the kernel objects' lock: taking it once means none misses the wake.
  static void wake_apartments() {
    { std::lock_guard guard(win::kernel::wait_lock()); }
    win::kernel::wait_wake().notify_all();
  }

  int fd_;
  DWORD pid_;
  std::mutex lock_;
  std::mutex write_lock_;
  std::condition_variable wake_;
  bool ended_ = false;
  HRESULT refused_ = S_OK;  // the server's reason for turning the connection away
  std::uint64_t next_call_ = 1;
  std::map<std::uint64_t, std::shared_ptr<pending>> calls_;
  struct imported {
    proxy_manager* manager = nullptr;
    std::uint32_t received = 0;  // receipts of the object by the live manager
    std::uint32_t retired = 0;   // receipts by managers that went before their RELEASE was sent
  };
  std::map<std::uint64_t, imported> managers_;
};

// One connection per server process, kept for the process's life: proxies point at it.
std::mutex g_connections_lock;
std::vector<calling_connection*>* g_connections = new std::vector<calling_connection*>();

calling_connection* connection_to(const std::string& port, DWORD pid) {
  std::lock_guard guard(g_connections_lock);
  for (calling_connection* c : *g_connections)
    if (c->pid() == pid && !c->ended()) return c;
  const win::detail::socket_address address(port);
  if (!address.valid()) return nullptr;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (::connect(fd, address.get(), address.size()) != 0) {
    ::close(fd);
    return nullptr;
  }
  auto* made = new calling_connection(fd, pid);
  g_connections->push_back(made);
  return made;
}

// Where the port of a process listens.
std::string port_path(const std::string& base, DWORD pid) { return base + "/com/ports/" + std::to_string(pid); }

// One round trip of a handle request to the port of a process: the REPLY's values, or
// ERROR_INVALID_HANDLE when the process has no port or ends first.
DWORD handle_request(DWORD pid, const wire::frame_header& header, const std::function<void(wire::writer&)>& body,
                     std::vector<std::uint8_t>* reply) {
  const std::string base = win::kernel_objects_folder("Local");
  if (base.empty()) return ERROR_INVALID_HANDLE;
  calling_connection* connection = connection_to(port_path(base, pid), pid);
  if (!connection) return ERROR_INVALID_HANDLE;
  wire::writer out(header);
  body(out);
  std::vector<std::uint8_t> request;
  if (FAILED(out.finish(&request))) return ERROR_INVALID_PARAMETER;
  if (FAILED(connection->round_trip(std::move(request), reply))) return ERROR_INVALID_HANDLE;
  reply->erase(reply->begin(), reply->begin() + wire::k_header_size);
  return ERROR_SUCCESS;
}

// The Win32 error an HRESULT of a handle request carries.
DWORD error_of(std::int32_t hr) { return hr == S_OK ? ERROR_SUCCESS : static_cast<DWORD>(hr) & 0xFFFF; }

}  // namespace

DWORD open_handle_in(DWORD pid, const win::kernel::handle_description& description, std::uint64_t* value) {
  *value = 0;
  wire::frame_header header;
  header.kind = wire::op::open_handle;
  std::vector<std::uint8_t> reply;
  const DWORD sent = handle_request(pid, header, [&](wire::writer& out) {
    out.put(static_cast<std::uint32_t>(description.kind));
    out.put(description.access);
    out.put_text(description.name.c_str());
  }, &reply);
  if (sent != ERROR_SUCCESS) return sent;
  wire::reader in(reply.data(), reply.size());
  std::int32_t hr = 0;
  if (!in.get(&hr) || !in.get(value) || !in.complete()) return ERROR_INVALID_DATA;
  return error_of(hr);
}

DWORD take_handle_from(DWORD pid, std::uint64_t value, bool close, win::kernel::handle_description* description) {
  wire::frame_header header;
  header.kind = wire::op::take_handle;
  header.object_id = value;
  std::vector<std::uint8_t> reply;
  const DWORD sent = handle_request(pid, header, [&](wire::writer& out) { out.put(static_cast<std::uint8_t>(close ? 1 : 0)); }, &reply);
  if (sent != ERROR_SUCCESS) return sent;
  wire::reader in(reply.data(), reply.size());
  std::int32_t hr = 0;
  std::uint32_t kind = 0;
  LPWSTR name = nullptr;
  const bool read = in.get(&hr) && in.get(&kind) && in.get(&description->access) && in.get_text(&name) && in.complete();
  if (name) description->name = name;
  CoTaskMemFree(name);
  if (!read || (hr == S_OK && (kind < 1 || kind > 3 || description->name.empty()))) return ERROR_INVALID_DATA;
  description->kind = static_cast<win::kernel::object_kind>(kind);
  return error_of(hr);
}

namespace {

// This process's ports, by object folder: one per folder it has used, since others look for it in
// their own folder.
std::mutex g_ports_lock;
std::map<std::string, std::string>* g_ports = new std::map<std::string, std::string>();

// A clean end takes this process's sockets out of the object folders. A child forked from it that
// ends through exit() owns none of them: the names carry the owner's pid.
void remove_own_ports() {
  // A thread still opening a port as the process ends keeps the lock: the next port's sweep
  // removes what is left then.
  std::unique_lock guard(g_ports_lock, std::try_to_lock);
  if (!guard) return;
  const std::string own = "/" + std::to_string(::getpid());
  for (const auto& [base, path] : *g_ports)
    if (path.size() > own.size() && path.compare(path.size() - own.size(), own.size(), own) == 0) ::unlink(path.c_str());
}

// Removes the sockets of processes that ended without removing theirs (killed, or ended through
// _exit): their pids are gone. A pid in use again may be another program's; its socket, if that
// process serves one, replaces the old one when it opens its port.
void sweep_dead_ports(const std::string& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  DIR* listing = ::fdopendir(dir);
  if (!listing) {
    ::close(dir);
    return;
  }
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.size() > 10 || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::strtol(name.c_str(), nullptr, 10);
    if (pid <= 0 || pid == self) continue;
    struct stat before{};
    if (::fstatat(dir, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(before.st_mode)) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    // The same file still: a process that took the pid meanwhile has made a new one.
    struct stat now{};
    if (::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == before.st_ino)
      ::unlinkat(dir, name.c_str(), 0);
  }
  ::closedir(listing);
}

}  // namespace

std::string own_port() {
  std::lock_guard guard(g_ports_lock);
  const std::string base = win::kernel_objects_folder("Local");
  if (base.empty()) return {};
  if (auto known = g_ports->find(base); known != g_ports->end()) return known->second;
  ::mkdir((base + "/com").c_str(), 0700);
  ::mkdir((base + "/com/ports").c_str(), 0700);
  sweep_dead_ports(base + "/com/ports");
  const std::string made = port_path(base, static_cast<DWORD>(::getpid()));
  auto port = std::make_shared<port_state>();
  port->path = made;
  {
    const win::detail::socket_address address(made);
    if (!address.valid()) return {};
    port->listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (port->listener < 0) return {};
    ::unlink(made.c_str());  // a dead process's socket under a reused pid
    if (::bind(port->listener, address.get(), address.size()) != 0 || ::listen(port->listener, 64) != 0) {
      ::close(port->listener);
      return {};
    }
  }
  std::thread(accept_loop, port).detach();
  static const bool removal_registered = std::atexit(remove_own_ports) == 0;
  (void)removal_registered;
  (*g_ports)[base] = made;
  return made;
}

HRESULT unmarshal_remote(const std::string& port, DWORD pid, std::uint64_t entry, REFIID riid, void** ppv) {
  *ppv = nullptr;
  calling_connection* connection = port.empty() ? nullptr : connection_to(port, pid);
  if (!connection) return CO_E_OBJNOTCONNECTED;
  const HRESULT hr = connection->unmarshal(entry, riid, ppv);
  return hr == k_server_unavailable || hr == RPC_E_DISCONNECTED ? CO_E_OBJNOTCONNECTED : hr;
}

HRESULT release_remote_marshal(const std::string& port, DWORD pid, std::uint64_t entry) {
  calling_connection* connection = port.empty() ? nullptr : connection_to(port, pid);
  if (!connection) return CO_E_OBJNOTCONNECTED;
  const HRESULT hr = connection->release_marshal(entry);
  return hr == k_server_unavailable || hr == RPC_E_DISCONNECTED ? CO_E_OBJNOTCONNECTED : hr;
}

HRESULT create_remote(const std::string& port, DWORD pid, REFCLSID clsid, REFIID riid, void** ppv) {
  *ppv = nullptr;
  // A client gets a port of its own too, so the servers it uses can hand it handles
  // (DuplicateHandle into the caller's process).
  own_port();
  calling_connection* connection = port.empty() ? nullptr : connection_to(port, pid);
  if (!connection) return k_server_unavailable;
  return connection->create(clsid, riid, ppv);
}

namespace {

class remote_class_factory final : public IClassFactory {
 public:
  remote_class_factory(std::string port, DWORD pid, const CLSID& clsid) : port_(std::move(port)), pid_(pid), clsid_(clsid) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return create_remote(port_, pid_, clsid_, riid, ppv);
  }
  // The server's life follows the objects its clients hold.
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  std::string port_;
  DWORD pid_;
  CLSID clsid_;
  std::atomic<ULONG> refs_{0};
};

}  // namespace

HRESULT remote_class_object(const std::string& port, DWORD pid, REFCLSID clsid, REFIID riid, void** ppv) {
  *ppv = nullptr;
  auto* factory = new remote_class_factory(port, pid, clsid);
  factory->AddRef();
  const HRESULT hr = factory->QueryInterface(riid, ppv);
  factory->Release();
  return hr;
}

std::size_t exported_objects() { return served_connection::g_exported.load(); }

}  // namespace win::com::remote
