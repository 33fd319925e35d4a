// The kernel side of a communication port over its Unix socket: an accepting thread that also takes
// in the introductions, a thread per client for its sends, and senders of messages that read their
// replies themselves.
#include "platform/filter/kernel_port.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/core/socket_address.h"
#include "platform/filter/port_wire.h"

namespace win::flt {

namespace {

struct client_link {
  int fd = -1;  // the client's sends and their answers, read by `reader`
  std::mutex write_lock;
  int message_fd = -1;  // messages, replies and withdrawals, read by a waiting sender
  std::mutex message_write_lock;
  bool message_turn = false;  // a sender reads message_fd; under the port's lock
  bool message_ended = false;
  wire::frame_reader message_input;  // only the turn's holder touches it
  client_info info;
  std::thread reader;
  bool alive = true;

  // Whoever holds the link last closes it, so no descriptor is reused under a late writer.
  ~client_link() {
    ::close(fd);
    ::close(message_fd);
  }
};

// A descriptor the client handed over must be a stream socket of this machine, like the port's.
bool is_local_stream(int fd) {
  int type = 0, domain = 0;
  socklen_t size = sizeof(type);
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) return false;
  size = sizeof(domain);
  return ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0 && domain == AF_UNIX;
}

struct send_waiter {
  std::uint64_t client = 0;
  bool done = false;
  message_result result;
};

}  // namespace

struct kernel_port::impl {
  kernel_callbacks callbacks;
  unsigned max_connections = 1;
  std::string socket_path;
  int listen_fd = -1;
  int stop_fd = -1;
  std::thread acceptor;

  mutable std::mutex lock;
  std::condition_variable changed;
  bool stopping = false;
  std::list<std::shared_ptr<client_link>> clients;
  std::map<std::uint64_t, std::shared_ptr<send_waiter>> waiters;
  std::uint64_t next_client = 0;
  std::uint64_t next_message = 0;
  std::size_t stray = 0;

  std::size_t alive_count_locked() const {
    return static_cast<std::size_t>(std::count_if(clients.begin(), clients.end(), [](auto& c) { return c->alive; }));
  }

  // Introductions not yet whole: each connection gets one deadline for all of it, and the
  // accepting thread reads them as their bytes come, so a client that trickles or stays silent
  // holds up nobody else. Past the cap the oldest goes: a real client introduces itself at once.
  struct introduction {
    int fd = -1;
    std::chrono::steady_clock::time_point deadline;
    std::unique_ptr<wire::descriptor_frame_reader> reader = std::make_unique<wire::descriptor_frame_reader>();
  };
  static constexpr std::chrono::milliseconds introduction_limit{2000};
  static constexpr std::size_t introductions_at_once = 64;

  void accept_loop() {
    using clock = std::chrono::steady_clock;
    std::list<introduction> waiting;
    auto drop_all = [&] {
      for (auto& w : waiting) ::close(w.fd);
      waiting.clear();
    };
    // Out of descriptors or memory: the listener rests a moment rather than spin on its queue.
    clock::time_point resting_until{};
    for (;;) {
      const auto now = clock::now();
      const bool listening = now >= resting_until;
      std::vector<pollfd> fds = {{stop_fd, POLLIN, 0}, {listening ? listen_fd : -1, POLLIN, 0}};
      auto wake = listening ? clock::time_point::max() : resting_until;
      for (auto& w : waiting) {
        fds.push_back({w.fd, POLLIN, 0});
        wake = std::min(wake, w.deadline);
      }
      int timeout = -1;
      if (wake != clock::time_point::max())
        timeout = static_cast<int>(std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(wake - now).count()));
      if (::poll(fds.data(), fds.size(), timeout) < 0) {
        if (errno == EINTR) continue;
        drop_all();
        return;
      }
      if (fds[0].revents) {
        drop_all();
        return;
      }
      std::size_t index = 2;
      for (auto it = waiting.begin(); it != waiting.end(); ++index) {
        auto progress = wire::descriptor_frame_reader::progress::more;
        if (fds[index].revents) progress = it->reader->fill(it->fd);
        if (progress == wire::descriptor_frame_reader::progress::whole) {
          introduction done = std::move(*it);
          it = waiting.erase(it);
          introduced(done.fd, done.reader->result(), done.reader->take_descriptor());
        } else if (progress == wire::descriptor_frame_reader::progress::failed || clock::now() >= it->deadline) {
          ::close(it->fd);
          it = waiting.erase(it);
        } else {
          ++it;
        }
      }
      if (!fds[1].revents) continue;
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
          resting_until = clock::now() + std::chrono::milliseconds(100);
        continue;
      }
      if (waiting.size() >= introductions_at_once) {
        ::close(waiting.front().fd);
        waiting.pop_front();
      }
      introduction next;
      next.fd = fd;
      next.deadline = clock::now() + introduction_limit;
      waiting.push_back(std::move(next));
    }
  }

  // A whole introduction: it must be CONNECT with the client's message socket.
  void introduced(int fd, wire::frame& hello, int message_fd) {
    if (hello.kind != wire::op::connect || message_fd < 0 || !is_local_stream(message_fd)) {
      if (message_fd >= 0) ::close(message_fd);
      ::close(fd);
      return;
    }
    auto link = std::make_shared<client_link>();
    link->fd = fd;
    link->message_fd = message_fd;
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0) {
      link->info.pid = credentials.pid;
      link->info.uid = credentials.uid;
    }
    std::vector<BYTE> context(hello.body.begin() + 4, hello.body.end());
    NTSTATUS status = STATUS_SUCCESS;
    {
      std::lock_guard guard(lock);
      if (stopping) status = STATUS_PORT_DISCONNECTED;
      else if (alive_count_locked() >= max_connections) status = STATUS_CONNECTION_COUNT_LIMIT;
      link->info.id = ++next_client;
    }
    if (status == STATUS_SUCCESS && callbacks.connect) status = callbacks.connect(link->info, context);
    if (status != STATUS_SUCCESS) {
      wire::write_frame(fd, link->write_lock, wire::op::refuse, 0, static_cast<std::uint32_t>(status), nullptr, 0);
      return;
    }
    std::lock_guard guard(lock);
    clients.push_back(link);
    link->reader = std::thread([this, link] { read_loop(link); });
    wire::write_frame(fd, link->write_lock, wire::op::accept, 0, 0, nullptr, 0);
    changed.notify_all();
  }

  // The client's sends, on its own thread.
  void read_loop(const std::shared_ptr<client_link>& link) {
    wire::frame frame;
    while (wire::read_frame(link->fd, frame) && frame.kind == wire::op::send) {
      std::uint32_t capacity = wire::read_u32(frame.body.data());
      message_result result;
      if (callbacks.message)
        result = callbacks.message(link->info, std::vector<BYTE>(frame.body.begin() + 4, frame.body.end()), capacity);
      if (result.reply.size() > capacity) result.reply.resize(capacity);
      wire::write_frame(link->fd, link->write_lock, wire::op::send_reply, frame.id,
                        static_cast<std::uint32_t>(result.status), result.reply.data(), result.reply.size());
    }
    // Gone, or a malformed conversation: the connection ends.
    {
      std::lock_guard guard(lock);
      link->alive = false;
      disconnect_locked(*link);
    }
    if (callbacks.disconnect) callbacks.disconnect(link->info);
  }

  // Senders waiting for this client's replies get STATUS_PORT_DISCONNECTED.
  void disconnect_locked(client_link& link) {
    ::shutdown(link.fd, SHUT_RDWR);
    ::shutdown(link.message_fd, SHUT_RDWR);
    for (auto it = waiters.begin(); it != waiters.end();) {
      if (it->second->client == link.info.id) {
        it->second->done = true;
        it->second->result = {STATUS_PORT_DISCONNECTED, {}};
        it = waiters.erase(it);
      } else {
        ++it;
      }
    }
    changed.notify_all();
  }

  // Reads the client's message socket while holding its turn: waits up to `timeout_ms` (-1: no
  // bound, 0: only what has arrived), hands replies to their senders and gives the turn back.
  // Called and returns with `guard` locked.
  void read_messages(client_link& link, int timeout_ms, std::unique_lock<std::mutex>& guard) {
    link.message_turn = true;
    guard.unlock();
    pollfd fd{link.message_fd, POLLIN, 0};
    bool readable = timeout_ms == 0 || ::poll(&fd, 1, timeout_ms) > 0;
    std::vector<wire::frame> frames;
    bool ended = false;
    if (readable) {
      ended = !link.message_input.fill(link.message_fd);
      bool malformed = false;
      while (auto frame = link.message_input.next(malformed)) frames.push_back(std::move(*frame));
      ended = ended || malformed;
    }
    guard.lock();
    for (auto& frame : frames) {
      if (frame.kind != wire::op::reply) {
        ended = true;
        break;
      }
      auto it = waiters.find(frame.id);
      if (it == waiters.end() || it->second->client != link.info.id) {
        ++stray;
        continue;
      }
      it->second->done = true;
      it->second->result.status = static_cast<NTSTATUS>(wire::read_u32(frame.body.data()));
      it->second->result.reply.assign(frame.body.begin() + 4, frame.body.end());
      waiters.erase(it);
    }
    if (ended && !link.message_ended) {
      link.message_ended = true;
      disconnect_locked(link);
    }
    link.message_turn = false;
    changed.notify_all();
  }
};

kernel_port::kernel_port(std::shared_ptr<impl> state) : impl_(std::move(state)) {}

kernel_port::~kernel_port() { close(); }

std::unique_ptr<kernel_port> kernel_port::create(std::wstring_view name, unsigned max_connections,
                                                 kernel_callbacks callbacks) {
  auto state = std::make_shared<impl>();
  state->callbacks = std::move(callbacks);
  state->max_connections = max_connections;
  state->socket_path = wire::socket_path(name);
  std::error_code ignored;
  std::filesystem::create_directories(wire::folder(), ignored);
  const win::detail::socket_address address(state->socket_path);
  if (!address.valid()) throw std::runtime_error("kernel port: the name cannot be served");
  int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool taken = probe >= 0 && ::connect(probe, address.get(), address.size()) == 0;
  if (probe >= 0) ::close(probe);
  if (taken) throw std::runtime_error("kernel port: the name is served already");
  ::unlink(state->socket_path.c_str());  // what a dead port left behind
  state->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (state->listen_fd < 0 || ::bind(state->listen_fd, address.get(), address.size()) != 0 ||
      ::listen(state->listen_fd, 16) != 0) {
    if (state->listen_fd >= 0) ::close(state->listen_fd);
    throw std::runtime_error("kernel port: cannot serve " + state->socket_path + ": " + std::strerror(errno));
  }
  // Every account's client connects to the machine's ports.
  ::chmod(state->socket_path.c_str(), 0666);
  state->stop_fd = ::eventfd(0, EFD_CLOEXEC);
  state->acceptor = std::thread([raw = state.get()] { raw->accept_loop(); });
  return std::unique_ptr<kernel_port>(new kernel_port(state));
}

message_result kernel_port::send(const std::vector<BYTE>& bytes, std::uint32_t reply_capacity,
                                 std::chrono::milliseconds timeout) {
  std::uint64_t oldest = 0;
  {
    std::lock_guard guard(impl_->lock);
    for (auto& c : impl_->clients)
      if (c->alive) {
        oldest = c->info.id;
        break;
      }
  }
  if (!oldest) return {STATUS_PORT_DISCONNECTED, {}};
  return send_to(oldest, bytes, reply_capacity, timeout);
}

message_result kernel_port::send_to(std::uint64_t client, const std::vector<BYTE>& bytes, std::uint32_t reply_capacity,
                                    std::optional<std::chrono::milliseconds> timeout) {
  using clock = std::chrono::steady_clock;
  // No time-out, or a bound beyond any test's, must not overflow the clock: a year serves as both.
  constexpr std::chrono::milliseconds forever = std::chrono::hours(24 * 365);
  auto deadline = clock::now() + std::min<std::chrono::milliseconds>(timeout.value_or(forever), forever);
  std::shared_ptr<client_link> target;
  auto waiter = std::make_shared<send_waiter>();
  std::uint64_t id;
  {
    std::lock_guard guard(impl_->lock);
    for (auto& c : impl_->clients)
      if (c->alive && c->info.id == client) {
        target = c;
        break;
      }
    if (!target) return {STATUS_PORT_DISCONNECTED, {}};
    id = ++impl_->next_message;
    waiter->client = target->info.id;
    impl_->waiters[id] = waiter;
  }
  if (!wire::write_frame(target->message_fd, target->message_write_lock, wire::op::message, id, reply_capacity,
                         bytes.data(), bytes.size())) {
    std::lock_guard guard(impl_->lock);
    impl_->waiters.erase(id);
    return {bytes.size() + wire::header_size + 4 > wire::max_frame ? STATUS_INVALID_PARAMETER : STATUS_PORT_DISCONNECTED,
            {}};
  }
  // One waiting sender at a time reads the replies and hands on the others'; so the client's
  // reply wakes a waiting sender directly.
  std::unique_lock guard(impl_->lock);
  for (;;) {
    if (waiter->done) return waiter->result;
    auto now = clock::now();
    if (now >= deadline) break;
    if (target->message_turn || target->message_ended) {
      impl_->changed.wait_until(guard, deadline);
      continue;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    impl_->read_messages(*target, static_cast<int>(std::min<long long>(left, INT_MAX)), guard);
  }
  impl_->waiters.erase(id);
  guard.unlock();
  wire::write_frame(target->message_fd, target->message_write_lock, wire::op::withdraw, id, 0, nullptr, 0);
  return {STATUS_TIMEOUT, {}};
}

bool kernel_port::disconnect(std::uint64_t client) {
  std::lock_guard guard(impl_->lock);
  for (auto& c : impl_->clients)
    if (c->alive && c->info.id == client) {
      // The reader sees the end, fails the sends waiting for this client and runs the callback.
      ::shutdown(c->fd, SHUT_RDWR);
      ::shutdown(c->message_fd, SHUT_RDWR);
      return true;
    }
  return false;
}

bool kernel_port::wait_for_clients(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock guard(impl_->lock);
  return impl_->changed.wait_for(guard, timeout, [&] { return impl_->alive_count_locked() == count; });
}

std::size_t kernel_port::client_count() const {
  std::lock_guard guard(impl_->lock);
  return impl_->alive_count_locked();
}

std::size_t kernel_port::stray_replies() const {
  std::unique_lock guard(impl_->lock);
  // Replies nobody waits for stay unread until a sender comes: read what has arrived.
  auto clients = impl_->clients;
  for (auto& c : clients)
    if (!c->message_turn && !c->message_ended) impl_->read_messages(*c, 0, guard);
  return impl_->stray;
}

void kernel_port::close() {
  if (!impl_) return;
  {
    std::lock_guard guard(impl_->lock);
    if (impl_->stopping) return;
    impl_->stopping = true;
  }
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(impl_->stop_fd, &one, sizeof(one));
  impl_->acceptor.join();
  ::close(impl_->listen_fd);
  ::close(impl_->stop_fd);
  ::unlink(impl_->socket_path.c_str());
  std::list<std::shared_ptr<client_link>> clients;
  {
    std::lock_guard guard(impl_->lock);
    for (auto& c : impl_->clients) {
      ::shutdown(c->fd, SHUT_RDWR);
      ::shutdown(c->message_fd, SHUT_RDWR);
    }
    clients = impl_->clients;
  }
  for (auto& c : clients)
    if (c->reader.joinable()) c->reader.join();
  std::lock_guard guard(impl_->lock);
  impl_->clients.clear();
}

}  // namespace win::flt
