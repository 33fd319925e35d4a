// The process port: one thread per process serving queries, sends and posts for its windows over
// a Unix-domain socket, and the calls that reach other processes' windows through their ports.
#include "platform/ui/session/port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/core/socket_address.h"
#include "platform/kernel/events.h"
#include "platform/ui/core/state.h"
#include "platform/ui/notification_area/taskbar.h"
#include "platform/ui/queue/queue.h"
#include "platform/ui/session/directory.h"
#include "platform/ui/session/drive.h"
#include "platform/ui/session/session.h"

namespace win::ui::session {
namespace {

using clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int k_connect_ms = 1000;
constexpr int k_query_ms = 5000;
// How often a waiting sender looks whether the target's process still lives.
constexpr int k_liveness_ms = 100;
// A frame begun must be finished within the query bound, or the connection goes.
constexpr int k_frame_ms = k_query_ms;
// A caller connects for one request and sends it at once: a connection that sends nothing for as
// long, with nothing owed to it, goes.
constexpr int k_idle_ms = k_query_ms;
// Connections served at once. Past it a new one takes the place of the one quiet for longest that
// waits for no answer, so that a full port does not lock anyone out.
constexpr std::size_t k_connection_limit = 64;

enum query_what : std::uint32_t {
  q_is_window = 1,
  q_prop,
  q_thread_process,
  q_parent,
  q_class_name,
  q_long,
  q_rect,
  q_enabled,
  q_visible,
  q_internal_text,
  // A thread's GUI state: the window field is not used, the argument is the thread; the answer's
  // value is the active window, value2 the focus and the rectangle's left the capture.
  q_gui_thread,
  // The window's descendants, parents before their children in Z-order: the answer's text holds
  // one handle per unit (handles fit 31 bits), at most a frame's text.
  q_children,
};

// ---- bodies

struct writer {
  std::string bytes;
  void u32(std::uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), sizeof v); }
  void u64(std::uint64_t v) { bytes.append(reinterpret_cast<const char*>(&v), sizeof v); }
  void text(std::wstring_view t) {
    t = t.substr(0, k_text_limit);
    u32(static_cast<std::uint32_t>(t.size()));
    for (wchar_t c : t) u32(static_cast<std::uint32_t>(c));
  }
};

struct reader {
  const char* at;
  std::size_t left;
  bool ok = true;
  std::uint32_t u32() {
    std::uint32_t v = 0;
    take(&v, sizeof v);
    return v;
  }
  std::uint64_t u64() {
    std::uint64_t v = 0;
    take(&v, sizeof v);
    return v;
  }
  std::wstring text() {
    const std::uint32_t n = u32();
    if (!ok || n > k_text_limit || n > left / 4) {
      ok = false;
      return {};
    }
    std::wstring out(n, L'\0');
    for (auto& c : out) c = static_cast<wchar_t>(u32());
    return out;
  }
  void take(void* out, std::size_t n) {
    if (!ok || left < n) {
      ok = false;
      return;
    }
    std::memcpy(out, at, n);
    at += n;
    left -= n;
  }
};

std::string frame(frame_kind kind, const std::string& body) {
  frame_header header{static_cast<std::uint32_t>(body.size()), kind};
  std::string out(reinterpret_cast<const char*>(&header), sizeof header);
  return out + body;
}

std::uintptr_t slot_of(HWND hwnd) { return reinterpret_cast<std::uintptr_t>(hwnd) >> k_slot_shift; }
std::uint32_t value_of(HWND hwnd) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(hwnd)); }
HWND hwnd_of(std::uint64_t value) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(value & 0x7FFFFFFF)); }

// What crosses as an integer, what is marshalled, what is refused.
enum class passage { integer, marshalled, refused };
passage passage_of(UINT message, bool post) {
  // A command carries a control's id, its notification and the control's handle, which names its
  // process across the session: nothing to marshal, as a button pressed from another program.
  if (message >= WM_USER || message == WM_NULL || message == WM_CLOSE || message == WM_GETTEXTLENGTH ||
      message == WM_COMMAND)
    return passage::integer;
  if (!post && (message == WM_GETTEXT || message == WM_SETTEXT)) return passage::marshalled;
  // The session's broadcasts: power and end-session messages carry integers, a device change a
  // volume the port packs into its integer form.
  if (message == WM_POWERBROADCAST || message == WM_QUERYENDSESSION || message == WM_ENDSESSION) return passage::integer;
  if (!post && message == WM_DEVICECHANGE) return passage::marshalled;
  return passage::refused;
}

// ---- the serving side

struct pending {
  std::shared_ptr<detail::send_request> request;
  std::shared_ptr<std::vector<wchar_t>> buffer;  // WM_GETTEXT's, written on the window's thread
  DWORD thread = 0;
};

struct connection {
  int fd = -1;
  std::string in;
  std::string out;
  clock::time_point frame_deadline{};
  clock::time_point last_heard{};  // accepted, or its last frame whole
  std::list<pending> waiting;

  bool idle() const { return in.empty() && out.empty() && waiting.empty(); }
};

class port_server {
 public:
  port_server(int listener, int stop_fd) : listener_(listener), stop_fd_(stop_fd) {
    done_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  ~port_server() {
    for (auto& c : connections_) drop(*c);
    ::close(listener_);
    if (done_fd_ >= 0) ::close(done_fd_);
  }

  void run() {
    for (;;) {
      std::vector<pollfd> fds{{stop_fd_, POLLIN, 0}, {listener_, POLLIN, 0}, {done_fd_, POLLIN, 0}};
      int timeout = -1;
      const auto now = clock::now();
      for (auto& c : connections_) {
        fds.push_back({c->fd, static_cast<short>(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
        const bool timed = !c->in.empty() || c->idle();
        if (timed) {
          const auto deadline = !c->in.empty() ? c->frame_deadline : c->last_heard + milliseconds(k_idle_ms);
          const auto left = std::chrono::ceil<milliseconds>(deadline - now).count();
          timeout = timeout < 0 ? static_cast<int>(std::max<long long>(left, 0))
                                : std::min(timeout, static_cast<int>(std::max<long long>(left, 0)));
        }
      }
      const int ready = ::poll(fds.data(), fds.size(), timeout);
      if (ready < 0 && errno != EINTR) return;
      if (fds[0].revents) return;
      if (fds[2].revents & POLLIN) {
        std::uint64_t count;
        [[maybe_unused]] const ssize_t got = ::read(done_fd_, &count, sizeof count);
        answer_finished();
      }
      const auto later = clock::now();
      for (std::size_t i = 0; i < connections_.size(); ++i) {
        connection& c = *connections_[i];
        const short events = i + 3 < fds.size() && fds[i + 3].fd == c.fd ? fds[i + 3].revents : 0;
        bool keep = true;
        if (events & (POLLIN | POLLHUP | POLLERR)) keep = read_from(c);
        if (keep && (events & POLLOUT)) keep = flush(c);
        if (keep && !c.in.empty() && later >= c.frame_deadline) keep = false;
        if (keep && c.idle() && later >= c.last_heard + milliseconds(k_idle_ms)) keep = false;
        if (!keep) drop(c);
      }
      sweep();
      // New connections come after the known ones have been read, so a caller's request that
      // came is served before newcomers could take its place. The queue is emptied at once, up to
      // a bound: a caller finding it full could not connect.
      if (fds[1].revents & POLLIN) {
        for (int taken = 0; taken < 64 && accept_one(); ++taken) {
        }
        sweep();
      }
    }
  }

 private:
  // False when there was none to take.
  bool accept_one() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return false;
    // Only the account's own processes: the folder keeps others out, and this keeps out what
    // got past it.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
      ::close(fd);
      return true;
    }
    const auto live = std::count_if(connections_.begin(), connections_.end(),
                                    [](const std::unique_ptr<connection>& c) { return c->fd >= 0; });
    if (static_cast<std::size_t>(live) >= k_connection_limit && !make_room()) {
      ::close(fd);
      return true;
    }
    auto c = std::make_unique<connection>();
    c->fd = fd;
    c->last_heard = clock::now();
    connections_.push_back(std::move(c));
    return true;
  }

  void sweep() {
    connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                      [](const std::unique_ptr<connection>& c) { return c->fd < 0; }),
                       connections_.end());
  }

  // Drops the connection quiet for longest that waits for no answer (idle, or inside a frame);
  // false when every one waits for an answer.
  bool make_room() {
    connection* quietest = nullptr;
    for (auto& c : connections_)
      if (c->fd >= 0 && c->waiting.empty() && c->out.empty() && (!quietest || c->last_heard < quietest->last_heard))
        quietest = c.get();
    if (!quietest) return false;
    drop(*quietest);  // swept from the list after the round's accepts
    return true;
  }

  // Reads what the connection has; false when it must go (end, error, a frame over the limit,
  // an unknown or malformed request).
  bool read_from(connection& c) {
    for (;;) {
      std::size_t wanted = sizeof(frame_header);
      if (c.in.size() >= sizeof(frame_header)) {
        frame_header header;
        std::memcpy(&header, c.in.data(), sizeof header);
        if (header.size > k_frame_limit) return false;
        wanted += header.size;
      }
      if (c.in.size() == wanted) {
        if (!handle(c)) return false;
        c.in.clear();
        c.last_heard = clock::now();
        continue;
      }
      char chunk[4096];
      const std::size_t room = std::min(sizeof chunk, wanted - c.in.size());
      const ssize_t n = ::read(c.fd, chunk, room);
      if (n == 0) return false;
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      if (c.in.empty()) c.frame_deadline = clock::now() + milliseconds(k_frame_ms);
      c.in.append(chunk, static_cast<std::size_t>(n));
    }
  }

  bool flush(connection& c) {
    while (!c.out.empty()) {
      const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      c.out.erase(0, static_cast<std::size_t>(n));
    }
    return true;
  }

  bool reply(connection& c, frame_kind kind, const writer& body) {
    c.out += frame(kind, body.bytes);
    return flush(c);
  }

  // A window of this process, or none (a handle of another slot is not ours to answer).
  static bool ours(HWND hwnd) { return hwnd && slot_of(hwnd) == own_slot() && IsWindow(hwnd); }

  bool handle(connection& c) {
    frame_header header;
    std::memcpy(&header, c.in.data(), sizeof header);
    reader body{c.in.data() + sizeof header, header.size};
    switch (header.kind) {
      case k_query: return query(c, body);
      case k_send: return send(c, body);
      case k_post: return post(c, body);
      case k_activate: return activate(c, body);
      case k_drive: return drive(c, body);
      default: return false;
    }
  }

  bool query(connection& c, reader& body) {
    const HWND hwnd = hwnd_of(body.u32());
    const std::uint32_t what = body.u32();
    const std::uint32_t arg = body.u32();
    const std::wstring name = body.text();
    if (!body.ok) return false;
    writer out;
    std::uint32_t error = 0;
    std::uint64_t value = 0, value2 = 0;
    RECT rect{};
    std::wstring text;
    if (what == q_gui_thread) {
      if (detail::process_of_thread(arg) != static_cast<DWORD>(::getpid())) {
        error = ERROR_INVALID_PARAMETER;
      } else {
        HWND active = nullptr, focus = nullptr, capture = nullptr;
        detail::own_thread_gui_info(arg, &active, &focus, &capture);
        value = value_of(active);
        value2 = value_of(focus);
        rect.left = static_cast<LONG>(value_of(capture));
      }
    } else if (!ours(hwnd)) {
      error = ERROR_INVALID_WINDOW_HANDLE;
    } else {
      SetLastError(ERROR_SUCCESS);
      switch (what) {
        case q_is_window: value = 1; break;
        case q_prop:
          value = reinterpret_cast<std::uintptr_t>(
              GetPropW(hwnd, arg ? reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(arg & 0xFFFF)) : name.c_str()));
          break;
        case q_thread_process: {
          DWORD pid = 0;
          value = GetWindowThreadProcessId(hwnd, &pid);
          value2 = pid;
          break;
        }
        case q_parent: value = reinterpret_cast<std::uintptr_t>(GetParent(hwnd)); break;
        case q_class_name: {
          wchar_t buffer[257] = {};
          GetClassNameW(hwnd, buffer, 257);
          text = buffer;
          break;
        }
        case q_long: {
          const int index = static_cast<int>(arg);
          if (index == GWL_STYLE || index == GWL_EXSTYLE || index == GWLP_ID || index == GWLP_USERDATA ||
              index == GWLP_HWNDPARENT || index == GWLP_HINSTANCE) {
            value = static_cast<std::uint64_t>(GetWindowLongPtrW(hwnd, index));
          } else {
            error = ERROR_ACCESS_DENIED;
          }
          break;
        }
        case q_rect:
          if (!GetWindowRect(hwnd, &rect)) error = GetLastError();
          break;
        case q_enabled: value = IsWindowEnabled(hwnd); break;
        case q_visible: value = IsWindowVisible(hwnd); break;
        case q_children: {
          struct gathered {
            std::wstring handles;
          } g;
          EnumChildWindows(
              hwnd,
              [](HWND child, LPARAM param) {
                auto* g = reinterpret_cast<gathered*>(param);
                if (g->handles.size() >= k_text_limit) return FALSE;
                g->handles += static_cast<wchar_t>(value_of(child));
                return TRUE;
              },
              reinterpret_cast<LPARAM>(&g));
          text = std::move(g.handles);
          break;
        }
        case q_internal_text: {
          const std::uint32_t count = std::min<std::uint32_t>(arg, k_text_limit + 1);
          std::vector<wchar_t> buffer(std::max<std::uint32_t>(count, 1), L'\0');
          InternalGetWindowText(hwnd, buffer.data(), static_cast<int>(buffer.size()));
          text = buffer.data();
          break;
        }
        default: return false;
      }
    }
    out.u32(error);
    out.u64(value);
    out.u64(value2);
    for (LONG v : {rect.left, rect.top, rect.right, rect.bottom}) out.u32(static_cast<std::uint32_t>(v));
    out.text(text);
    return reply(c, k_query, out);
  }

  bool send(connection& c, reader& body) {
    const HWND hwnd = hwnd_of(body.u32());
    const UINT message = body.u32();
    const WPARAM wParam = body.u64();
    const LPARAM lParam = static_cast<LPARAM>(body.u64());
    const std::wstring text = body.text();
    if (!body.ok) return false;
    const std::uint32_t flags = body.left >= sizeof(std::uint32_t) ? body.u32() : 0;
    // A buffer larger than a frame can carry back is asked for by no caller of ours.
    if (message == WM_GETTEXT && wParam > k_text_limit + 1) return false;
    const passage kind = passage_of(message, false);
    DWORD thread = 0;
    bool hung = false;
    auto unrun = [&](DWORD error) {
      writer out;
      out.u64(0);
      out.u32(error);
      out.text({});
      out.u32(1);
      return reply(c, k_send, out);
    };
    if (kind == passage::refused || !ours(hwnd))
      return unrun(kind == passage::refused ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    pending p;
    p.buffer = std::make_shared<std::vector<wchar_t>>(message == WM_GETTEXT ? std::max<WPARAM>(wParam, 1) : 1, L'\0');
    auto buffer = p.buffer;
    auto request = std::make_shared<detail::send_request>();
    request->hwnd = hwnd;
    request->message = message;
    request->action = [hwnd, message, wParam, lParam, text, buffer]() -> LRESULT {
      if (message == WM_GETTEXT) return SendMessageW(hwnd, message, wParam, reinterpret_cast<LPARAM>(buffer->data()));
      if (message == WM_SETTEXT) return SendMessageW(hwnd, message, wParam, reinterpret_cast<LPARAM>(text.c_str()));
      if (message == WM_DEVICECHANGE)
        return win::ui::detail::send_packed_device_broadcast(hwnd, wParam, static_cast<std::uint64_t>(lParam), text);
      return SendMessageW(hwnd, message, wParam, lParam);
    };
    {
      std::lock_guard guard(win::kernel::wait_lock());
      detail::window* w = detail::find(hwnd);
      detail::thread_queue* queue = w ? detail::queue_of(w->thread) : nullptr;
      hung = queue && (flags & k_send_abort_if_hung) && detail::hung_locked(*queue);
      if (queue && !hung) {
        thread = w->thread;
        request->done_fd = done_fd_;
        request->sender = 0;
        detail::push_sent_locked(*queue, request);
      }
    }
    if (hung) return unrun(ERROR_TIMEOUT);
    if (!thread) return unrun(ERROR_INVALID_WINDOW_HANDLE);
    p.request = request;
    p.thread = thread;
    c.waiting.push_back(std::move(p));
    return true;
  }

  void answer_finished() {
    for (auto& c : connections_) {
      if (c->fd < 0) continue;
      for (auto it = c->waiting.begin(); it != c->waiting.end();) {
        LRESULT result = 0;
        DWORD error = 0;
        {
          std::lock_guard guard(win::kernel::wait_lock());
          if (!it->request->done) {
            ++it;
            continue;
          }
          result = it->request->result;
          error = it->request->error;
        }
        writer out;
        out.u64(static_cast<std::uint64_t>(result));
        out.u32(error);
        if (it->request->message == WM_GETTEXT && error == 0) {
          const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max<LRESULT>(result, 0)),
                                                       it->buffer->size() - 1);
          out.text(std::wstring_view(it->buffer->data(), n));
        } else {
          out.text({});
        }
        it = c->waiting.erase(it);
        if (!reply(*c, k_send, out)) {
          drop(*c);
          break;
        }
      }
    }
  }

  bool post(connection& c, reader& body) {
    const HWND hwnd = hwnd_of(body.u32());
    const UINT message = body.u32();
    const WPARAM wParam = body.u64();
    const LPARAM lParam = static_cast<LPARAM>(body.u64());
    if (!body.ok) return false;
    writer out;
    if (passage_of(message, true) != passage::integer) {
      out.u32(0);
      out.u32(ERROR_MESSAGE_SYNC_ONLY);
    } else if (!ours(hwnd)) {
      out.u32(0);
      out.u32(ERROR_INVALID_WINDOW_HANDLE);
    } else {
      const BOOL ok = PostMessageW(hwnd, message, wParam, lParam);
      out.u32(ok ? 1 : 0);
      out.u32(ok ? 0 : GetLastError());
    }
    return reply(c, k_post, out);
  }

  bool activate(connection& c, reader& body) {
    const HWND hwnd = hwnd_of(body.u32());
    if (!body.ok) return false;
    writer out;
    bool queued = false;
    if (ours(hwnd)) {
      // Run on the window's thread when it next takes messages; nobody waits for it.
      auto request = std::make_shared<detail::send_request>();
      request->hwnd = hwnd;
      request->action = [hwnd]() -> LRESULT {
        SetActiveWindow(hwnd);
        return 0;
      };
      std::lock_guard guard(win::kernel::wait_lock());
      detail::window* w = detail::find(hwnd);
      if (detail::thread_queue* queue = w ? detail::queue_of(w->thread) : nullptr) {
        detail::push_sent_locked(*queue, request);
        queued = true;
      }
    }
    out.u32(queued ? 1 : 0);
    out.u32(queued ? 0 : ERROR_INVALID_WINDOW_HANDLE);
    return reply(c, k_activate, out);
  }

  // A person's action: played on a thread of its own, as it waits for the window's thread to
  // take the input; answered as a send is when it is done.
  bool drive(connection& c, reader& body) {
    const HWND hwnd = hwnd_of(body.u32());
    const auto action = static_cast<detail::drive_action>(body.u32());
    const std::uint64_t value = body.u64();
    const std::wstring text = body.text();
    if (!body.ok) return false;
    if (!ours(hwnd)) {
      writer out;
      out.u64(0);
      out.u32(ERROR_INVALID_WINDOW_HANDLE);
      out.text({});
      return reply(c, k_send, out);
    }
    auto request = std::make_shared<detail::send_request>();
    request->hwnd = hwnd;
    {
      std::lock_guard guard(win::kernel::wait_lock());
      request->done_fd = done_fd_;
    }
    std::thread([request, action, hwnd, value, text] {
      const bool done = detail::drive_here(action, hwnd, value, text);
      const DWORD error = done ? 0 : GetLastError();
      std::lock_guard guard(win::kernel::wait_lock());
      request->result = done ? 1 : 0;
      request->error = done ? 0 : (error ? error : ERROR_GEN_FAILURE);
      detail::finish_locked(*request);
    }).detach();
    pending p;
    p.request = request;
    p.buffer = std::make_shared<std::vector<wchar_t>>(1, L'\0');
    c.waiting.push_back(std::move(p));
    return true;
  }

  // Closes the connection; what it still waits for is taken back from the queues unrun.
  void drop(connection& c) {
    if (c.fd < 0) return;
    {
      std::lock_guard guard(win::kernel::wait_lock());
      for (auto& p : c.waiting) {
        p.request->done_fd = -1;
        if (detail::thread_queue* queue = detail::queue_of(p.thread)) {
          auto& list = queue->sent;
          list.erase(std::remove(list.begin(), list.end(), p.request), list.end());
        }
      }
    }
    c.waiting.clear();
    ::close(c.fd);
    c.fd = -1;
  }

  int listener_;
  int stop_fd_;
  int done_fd_ = -1;
  std::vector<std::unique_ptr<connection>> connections_;
};

// ---- the calling side

int left_ms(clock::time_point deadline) {
  const auto left = std::chrono::ceil<milliseconds>(deadline - clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

class port_call {
 public:
  ~port_call() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Connects to the window's process: false with 1400 when it is gone, 1460 past the bound.
  bool connect(HWND hwnd) { return connect_slot(static_cast<unsigned>(slot_of(hwnd))); }

  bool connect_slot(unsigned slot) {
    slot_ = slot;
    const std::string path = port_path_of_slot(slot_, &pid_);
    const win::detail::socket_address address(path);
    if (!address.valid()) return gone();
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return gone();
    // A full queue of the port answers EAGAIN and leaves the socket unconnected: the connect is
    // tried again until the bound, as a blocking one would wait.
    const auto until = clock::now() + milliseconds(k_connect_ms);
    for (int pause_ms = 1;; pause_ms = std::min(pause_ms * 2, 20)) {
      if (::connect(fd_, address.get(), address.size()) == 0) return true;
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return gone();
      if (clock::now() >= until) {
        SetLastError(ERROR_TIMEOUT);
        return false;
      }
      ::poll(nullptr, 0, std::min(pause_ms, left_ms(until)));
    }
  }

  // Sends the request and reads the answer by the deadline. A sender (serve_own) runs what is
  // sent to its own thread meanwhile and looks every 100 ms whether the target still lives.
  // A port that is full lets a newcomer take the place of a connection it has not read yet, and
  // never drops one whose request has run before its answer is out: a connection that ends
  // before any answer while the target's process lives was turned away with its request unrun,
  // so the request goes again on a new connection (not as a window that is gone).
  bool exchange(frame_kind kind, const std::string& body, clock::time_point deadline, bool serve_own,
                std::string* answer) {
    const std::string request = frame(kind, body);
    for (;;) {
      turned_away_ = false;
      if (exchange_once(request, deadline, serve_own, answer)) return true;
      if (!turned_away_) return false;
      ::close(fd_);
      fd_ = -1;
      if (clock::now() >= deadline) return timed_out();
      if (!connect_slot(slot_)) return false;
    }
  }

 private:
  bool exchange_once(const std::string& request, clock::time_point deadline, bool serve_own, std::string* answer) {
    std::size_t written = 0;
    while (written < request.size()) {
      const ssize_t n = ::send(fd_, request.data() + written, request.size() - written, MSG_NOSIGNAL);
      if (n > 0) {
        written += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return ended_unanswered();
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, left_ms(deadline)) <= 0) return timed_out();
    }
    int wake = -1;
    if (serve_own) {
      wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      std::lock_guard guard(win::kernel::wait_lock());
      detail::own_queue_locked().wake_fd = wake;
    }
    const bool ok = read_answer(deadline, wake, answer);
    if (wake >= 0) {
      {
        std::lock_guard guard(win::kernel::wait_lock());
        detail::own_queue_locked().wake_fd = -1;
      }
      ::close(wake);
    }
    return ok;
  }

  bool read_answer(clock::time_point deadline, int wake, std::string* answer) {
    std::string in;
    if (wake >= 0) detail::serve_own_sent();
    for (;;) {
      std::size_t wanted = sizeof(frame_header);
      if (in.size() >= sizeof(frame_header)) {
        frame_header header;
        std::memcpy(&header, in.data(), sizeof header);
        if (header.size > k_frame_limit) return gone();
        wanted += header.size;
        if (in.size() == wanted) {
          *answer = in.substr(sizeof(frame_header));
          return true;
        }
      }
      const int left = left_ms(deadline);
      if (left <= 0) return timed_out();
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake, POLLIN, 0}};
      const int ready = ::poll(fds, wake >= 0 ? 2 : 1, wake >= 0 ? std::min(left, k_liveness_ms) : left);
      if (ready < 0 && errno != EINTR) return gone();
      if (wake >= 0 && (fds[1].revents & POLLIN)) {
        std::uint64_t count;
        [[maybe_unused]] const ssize_t got = ::read(wake, &count, sizeof count);
        detail::serve_own_sent();
      }
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        char chunk[4096];
        const ssize_t n = ::read(fd_, chunk, std::min(sizeof chunk, wanted - in.size()));
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return in.empty() ? ended_unanswered() : gone();
        if (n > 0) in.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      if (ready == 0 && wake >= 0 && !slot_alive(slot_)) return gone();
    }
  }

  bool gone() {
    // A process that went away takes its windows along; its slot is purged on the way.
    slot_alive(slot_);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  // The connection ended before any answer: turned away when the process still lives.
  bool ended_unanswered() {
    turned_away_ = slot_alive(slot_);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  bool timed_out() {
    SetLastError(ERROR_TIMEOUT);
    return false;
  }

  int fd_ = -1;
  unsigned slot_ = 0;
  std::uint32_t pid_ = 0;
  bool turned_away_ = false;

 public:
  std::uint32_t pid() const { return pid_; }
};

struct query_answer {
  std::uint32_t error = 0;
  std::uint64_t value = 0, value2 = 0;
  RECT rect{};
  std::wstring text;
};

// One query of a foreign window (or, with a null window, of the slot's process); false with the
// last error set when it did not get an answer or the answer was an error.
bool ask(HWND hwnd, query_what what, std::uint32_t arg, std::wstring_view name, query_answer* answer,
         int slot = -1) {
  port_call call;
  if (!(slot >= 0 ? call.connect_slot(static_cast<unsigned>(slot)) : call.connect(hwnd))) return false;
  writer body;
  body.u32(value_of(hwnd));
  body.u32(what);
  body.u32(arg);
  body.text(name);
  std::string bytes;
  if (!call.exchange(k_query, body.bytes, clock::now() + milliseconds(k_query_ms), false, &bytes)) return false;
  reader in{bytes.data(), bytes.size()};
  answer->error = in.u32();
  answer->value = in.u64();
  answer->value2 = in.u64();
  answer->rect.left = static_cast<LONG>(in.u32());
  answer->rect.top = static_cast<LONG>(in.u32());
  answer->rect.right = static_cast<LONG>(in.u32());
  answer->rect.bottom = static_cast<LONG>(in.u32());
  answer->text = in.text();
  if (!in.ok) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  if (answer->error) {
    SetLastError(answer->error);
    return false;
  }
  return true;
}

}  // namespace

int open_port(const std::string& path) {
  const win::detail::socket_address address(path);
  if (!address.valid()) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ::unlink(path.c_str());
  // The folder (mode 0700) is the first wall; the socket itself is the account's alone too.
  const mode_t previous = ::umask(0077);
  const int bound = ::bind(fd, address.get(), address.size());
  ::umask(previous);
  if (bound != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void serve_port(int listener, int stop_fd) {
  port_server server(listener, stop_fd);
  server.run();
}

BOOL remote_is_window(HWND hwnd) {
  query_answer a;
  return ask(hwnd, q_is_window, 0, {}, &a) && a.value ? TRUE : FALSE;
}

HANDLE remote_get_prop(HWND hwnd, LPCWSTR name) {
  if (!name) return nullptr;
  const auto atom = reinterpret_cast<std::uintptr_t>(name);
  query_answer a;
  if (!ask(hwnd, q_prop, (atom >> 16) == 0 ? static_cast<std::uint32_t>(atom) : 0,
           (atom >> 16) == 0 ? std::wstring_view() : std::wstring_view(name), &a))
    return nullptr;
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(a.value));
}

DWORD remote_thread_process(HWND hwnd, LPDWORD process_id) {
  query_answer a;
  if (!ask(hwnd, q_thread_process, 0, {}, &a)) return 0;
  if (process_id) *process_id = static_cast<DWORD>(a.value2);
  return static_cast<DWORD>(a.value);
}

HWND remote_parent(HWND hwnd) {
  query_answer a;
  if (!ask(hwnd, q_parent, 0, {}, &a)) return nullptr;
  return hwnd_of(a.value);
}

int remote_class_name(HWND hwnd, LPWSTR name, int max_count) {
  query_answer a;
  if (!ask(hwnd, q_class_name, 0, {}, &a)) return 0;
  if (!name || max_count <= 0) return 0;
  const std::size_t n = std::min<std::size_t>(a.text.size(), static_cast<std::size_t>(max_count - 1));
  std::wmemcpy(name, a.text.data(), n);
  name[n] = 0;
  return static_cast<int>(n);
}

LONG_PTR remote_long(HWND hwnd, int index) {
  query_answer a;
  if (!ask(hwnd, q_long, static_cast<std::uint32_t>(index), {}, &a)) return 0;
  return static_cast<LONG_PTR>(a.value);
}

BOOL remote_window_rect(HWND hwnd, LPRECT rect) {
  query_answer a;
  if (!ask(hwnd, q_rect, 0, {}, &a)) return FALSE;
  *rect = a.rect;
  return TRUE;
}

BOOL remote_enabled(HWND hwnd) {
  query_answer a;
  return ask(hwnd, q_enabled, 0, {}, &a) && a.value ? TRUE : FALSE;
}

BOOL remote_visible(HWND hwnd) {
  query_answer a;
  return ask(hwnd, q_visible, 0, {}, &a) && a.value ? TRUE : FALSE;
}

int remote_internal_text(HWND hwnd, LPWSTR text, int max_count) {
  if (!text || max_count <= 0) return 0;
  text[0] = 0;
  query_answer a;
  if (!ask(hwnd, q_internal_text, static_cast<std::uint32_t>(max_count), {}, &a)) return 0;
  const std::size_t n = std::min<std::size_t>(a.text.size(), static_cast<std::size_t>(max_count - 1));
  std::wmemcpy(text, a.text.data(), n);
  text[n] = 0;
  return static_cast<int>(n);
}

std::vector<HWND> remote_children(HWND hwnd) {
  query_answer a;
  std::vector<HWND> out;
  if (!ask(hwnd, q_children, 0, {}, &a)) return out;
  for (wchar_t unit : a.text) out.push_back(hwnd_of(static_cast<std::uint32_t>(unit)));
  return out;
}

LRESULT remote_send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  remote_send_within(hwnd, message, wParam, lParam, win::ui::send_timeout(), false, true, &result);
  return result;
}

bool remote_send_within(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeout, bool abort_if_hung,
                        bool at_cap, LRESULT* out) {
  *out = 0;
  const passage kind = passage_of(message, false);
  if (kind == passage::refused) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (message == WM_GETTEXT && (!lParam || wParam == 0)) return true;
  writer body;
  body.u32(value_of(hwnd));
  body.u32(message);
  // The buffer is ours; the other side fills one of its own, never larger than a frame carries.
  body.u64(message == WM_GETTEXT ? std::min<WPARAM>(wParam, k_text_limit + 1) : wParam);
  std::uint64_t packed_volume = 0;
  std::wstring device_text;
  if (message == WM_DEVICECHANGE && !win::ui::detail::pack_device_broadcast(lParam, &packed_volume, &device_text)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  body.u64(kind == passage::marshalled ? packed_volume : static_cast<std::uint64_t>(lParam));
  if (message == WM_SETTEXT && lParam) {
    const std::wstring_view text(reinterpret_cast<LPCWSTR>(lParam));
    if (text.size() > k_text_limit) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    body.text(text);
  } else {
    body.text(device_text);
  }
  // Trailing flags, which a side that knows none leaves unread: 1 refuses the send at once when
  // the window's thread is hung.
  body.u32(abort_if_hung ? k_send_abort_if_hung : 0);
  port_call call;
  if (!call.connect(hwnd)) return false;
  const DWORD cap = timeout;
  std::string bytes;
  if (!call.exchange(k_send, body.bytes, clock::now() + milliseconds(cap), true, &bytes)) {
    if (GetLastError() == ERROR_TIMEOUT && at_cap) {
      char line[200];
      std::snprintf(line, sizeof line,
                    "SendMessage from thread %u to window 0x%lx of process %u (message 0x%04X) gave up after %u ms",
                    static_cast<unsigned>(GetCurrentThreadId()),
                    static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(hwnd)), static_cast<unsigned>(call.pid()),
                    message, static_cast<unsigned>(cap));
      detail::note_send_timeout(line);
      SetLastError(ERROR_TIMEOUT);
    }
    return false;
  }
  reader in{bytes.data(), bytes.size()};
  const auto result = static_cast<LRESULT>(in.u64());
  const DWORD error = in.u32();
  const std::wstring text = in.text();
  if (!in.ok) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  // A trailing word: the send was refused unrun (the thread hung) or never reached a thread.
  const std::uint32_t unrun = in.left >= sizeof(std::uint32_t) ? in.u32() : 0;
  if (unrun) {
    SetLastError(error ? error : ERROR_TIMEOUT);
    return false;
  }
  if (message == WM_GETTEXT && error == 0) {
    auto* buffer = reinterpret_cast<LPWSTR>(lParam);
    const std::size_t n = std::min<std::size_t>(text.size(), wParam - 1);
    std::wmemcpy(buffer, text.data(), n);
    buffer[n] = 0;
  }
  if (error) SetLastError(error);
  *out = result;
  return true;
}

namespace {

// A post or an activation: its body to the window's process, and whether it was done there.
BOOL call_for_success(HWND hwnd, frame_kind kind, const writer& body) {
  port_call call;
  if (!call.connect(hwnd)) return FALSE;
  std::string bytes;
  if (!call.exchange(kind, body.bytes, clock::now() + milliseconds(k_query_ms), false, &bytes)) return FALSE;
  reader in{bytes.data(), bytes.size()};
  const std::uint32_t ok = in.u32();
  const std::uint32_t error = in.u32();
  if (!in.ok) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  if (!ok) SetLastError(error);
  return ok ? TRUE : FALSE;
}

}  // namespace

BOOL remote_post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (passage_of(message, true) != passage::integer) {
    SetLastError(ERROR_MESSAGE_SYNC_ONLY);
    return FALSE;
  }
  writer body;
  body.u32(value_of(hwnd));
  body.u32(message);
  body.u64(wParam);
  body.u64(static_cast<std::uint64_t>(lParam));
  return call_for_success(hwnd, k_post, body);
}

BOOL remote_gui_thread_info(DWORD process, DWORD thread, GUITHREADINFO* info) {
  const int slot = slot_of_process(process);
  if (slot < 0) return TRUE;
  query_answer a;
  if (!ask(nullptr, q_gui_thread, thread, {}, &a, slot)) return FALSE;
  info->hwndActive = a.value ? hwnd_of(a.value) : nullptr;
  info->hwndFocus = a.value2 ? hwnd_of(a.value2) : nullptr;
  info->hwndCapture = a.rect.left ? hwnd_of(static_cast<std::uint32_t>(a.rect.left)) : nullptr;
  return TRUE;
}

BOOL remote_activate(HWND hwnd) {
  writer body;
  body.u32(value_of(hwnd));
  return call_for_success(hwnd, k_activate, body);
}

bool remote_drive(HWND hwnd, std::uint32_t action, std::uint64_t value, const std::wstring& text) {
  if (text.size() > k_text_limit) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  writer body;
  body.u32(value_of(hwnd));
  body.u32(action);
  body.u64(value);
  body.text(text);
  port_call call;
  if (!call.connect(hwnd)) return false;
  std::string bytes;
  // The other side waits up to 5 s for each input to be taken and longer for a picture.
  if (!call.exchange(k_drive, body.bytes, clock::now() + milliseconds(30000), true, &bytes)) return false;
  reader in{bytes.data(), bytes.size()};
  const auto done = in.u64();
  const DWORD error = in.u32();
  if (!in.ok) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  if (!done) SetLastError(error ? error : ERROR_GEN_FAILURE);
  return done != 0;
}

}  // namespace win::ui::session
