// Programs' file calls routed through the Filter Manager's host: a socket in the filter folder,
// one connection per calling thread, frames of the port's transport (a request kind, then its
// fields); the host runs the filter's callbacks for the caller's process and thread.
#include "platform/filter/host_io.h"

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/core/socket_address.h"
#include "platform/core/text.h"
#include "platform/filter/flt_sim.h"
#include "platform/filter/port_wire.h"

namespace win::flt::host_io {

namespace {

// Carries each routed file call from a program's thread to the host and brings the filter's
// verdict back. An open or rename takes two requests: the first runs the filter before the call
// and may hand out an id, the second reports under that id how the call went; a successful open
// can keep its id until the close. A listing needs one request. The host keeps unfinished verdicts
// in maps shared by its connections, and each connection also lists those it began, so that they
// are completed as failed if it ends early.
enum request_kind : std::uint32_t { k_create = 1, k_opened = 2, k_closed = 3, k_rename = 4, k_renamed = 5, k_list = 6 };

// ---- Fields ----

class writer {
 public:
  writer& u32(std::uint32_t v) {
    BYTE b[4];
    wire::put_u32(b, v);
    bytes.insert(bytes.end(), b, b + 4);
    return *this;
  }
  // Low half first: 0x0000000100000002 goes out as 2, then 1. The reader's u64 relies on this
  // order.
  writer& u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v)).u32(static_cast<std::uint32_t>(v >> 32)); }
  // The length counts UTF-8 bytes, not wide characters: a lone "é" is written as the length 2 and
  // then two bytes.
  writer& text(std::wstring_view t) {
    const std::string utf8 = wide_to_utf8(std::wstring(t));
    u32(static_cast<std::uint32_t>(utf8.size()));
    bytes.insert(bytes.end(), utf8.begin(), utf8.end());
    return *this;
  }
  std::vector<BYTE> bytes;
};

class reader {
 public:
  // Keeps a reference, so the body must outlive the reader and stay unchanged while it is read.
  explicit reader(const std::vector<BYTE>& b) : b_(b) {}
  std::uint32_t u32() {
    // A short body yields 0 and clears `ok`, which nothing sets again. Callers can therefore read
    // all their fields first and test `ok` once at the end.
    if (at_ + 4 > b_.size()) {
      ok = false;
      return 0;
    }
    std::uint32_t v = wire::read_u32(b_.data() + at_);
    at_ += 4;
    return v;
  }
  std::uint64_t u64() {
    // Read in a statement of its own, because the order in which the two operands of | are
    // evaluated is unspecified and the halves could be swapped.
    std::uint64_t low = u32();
    return low | static_cast<std::uint64_t>(u32()) << 32;
  }
  std::wstring text() {
    const std::uint32_t n = u32();
    if (!ok || at_ + n > b_.size()) {
      ok = false;
      return {};
    }
    std::string utf8(b_.begin() + static_cast<std::ptrdiff_t>(at_), b_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += n;
    return utf8_to_wide(utf8);
  }
  bool ok = true;

 private:
  const std::vector<BYTE>& b_;
  std::size_t at_ = 0;
};

// Only STATUS_SUCCESS itself becomes ERROR_SUCCESS. Another success code, such as 0x104, would end
// as ERROR_GEN_FAILURE, which is why the host reduces success codes to STATUS_SUCCESS before it
// answers.
DWORD error_of(NTSTATUS status) {
  switch (status) {
    case STATUS_SUCCESS: return ERROR_SUCCESS;
    case STATUS_ACCESS_DENIED: return ERROR_ACCESS_DENIED;
    case STATUS_OBJECT_NAME_NOT_FOUND: return ERROR_FILE_NOT_FOUND;
    case STATUS_OBJECT_PATH_NOT_FOUND: return ERROR_PATH_NOT_FOUND;
    case STATUS_SHARING_VIOLATION: return ERROR_SHARING_VIOLATION;
    case STATUS_OBJECT_NAME_COLLISION: return ERROR_ALREADY_EXISTS;
    case STATUS_INVALID_PARAMETER: return ERROR_INVALID_PARAMETER;
    case STATUS_NOT_SUPPORTED: return ERROR_NOT_SUPPORTED;
    default: return ERROR_GEN_FAILURE;
  }
}

// Tells the host how the program's own call ended. It is not an exact inverse of error_of:
// ERROR_FILE_EXISTS becomes a name collision, which would map back to ERROR_ALREADY_EXISTS.
NTSTATUS status_of(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS: return STATUS_SUCCESS;
    case ERROR_ACCESS_DENIED: return STATUS_ACCESS_DENIED;
    case ERROR_FILE_NOT_FOUND: return STATUS_OBJECT_NAME_NOT_FOUND;
    case ERROR_PATH_NOT_FOUND: return STATUS_OBJECT_PATH_NOT_FOUND;
    case ERROR_SHARING_VIOLATION: return STATUS_SHARING_VIOLATION;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return STATUS_OBJECT_NAME_COLLISION;
    case ERROR_INVALID_PARAMETER: return STATUS_INVALID_PARAMETER;
    default: return STATUS_UNSUCCESSFUL;
  }
}

int connect_to(const std::string& path) {
  const win::detail::socket_address address(path);
  if (!address.valid()) return -1;
  // Close-on-exec, so that a program started from this one does not hold the connection open; the
  // host takes its end as the sign that the caller is gone.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, address.get(), address.size()) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// ---- The program's side: this thread's connection ----

class line {
 public:
  ~line() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The answer's body (after its status value); false when the host cannot be reached.
  bool ask(std::uint32_t kind, const writer& fields, std::vector<BYTE>& answer) {
    // A failed exchange drops the connection and the request is sent once more on a new one. If
    // connecting itself fails there is no second try.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd_ < 0) fd_ = connect_to(endpoint());
      if (fd_ < 0) return false;
      wire::frame reply;
      // The reply must carry the number of this very request; anything else counts as a broken
      // connection. The number goes up on the retry too.
      if (wire::write_frame(fd_, lock_, wire::op::send, ++sequence_, kind, fields.bytes.data(), fields.bytes.size()) &&
          wire::read_frame(fd_, reply) && reply.kind == wire::op::send_reply && reply.id == sequence_) {
        // The body still begins with the status, so callers read that as their first field.
        answer = std::move(reply.body);
        return true;
      }
      // A host that restarted: one fresh connection.
      ::close(fd_);
      fd_ = -1;
    }
    return false;
  }

 private:
  int fd_ = -1;
  std::mutex lock_;
  std::uint64_t sequence_ = 0;
};

// One connection per thread means one request in flight on it, so replies need no matching between
// threads. It closes when the thread ends, and the host then completes as failed what the thread
// left unfinished.
line& this_thread_line() {
  thread_local line l;
  return l;
}

// The host learns the process from the socket's credentials, but those name no thread, so the
// requests that need one carry it.
std::uint32_t thread_id() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

}  // namespace

std::string endpoint() { return wire::folder() + "/fltmgr.host"; }

// Use `answer` only when this returns true: a truncated reply returns false after the fields have
// been written. An id other than 0 means the host holds a verdict that waits for opened(), whether
// the open succeeded or failed.
bool create(std::wstring_view full_path, DWORD desired_access, DWORD share_access, DWORD disposition, DWORD options,
            DWORD attributes, create_answer& answer) {
  writer w;
  // The order of the fields is the format: the k_create case of answer_one reads them in exactly
  // this sequence.
  w.u32(thread_id()).u32(desired_access).u32(share_access).u32(disposition).u32(options).u32(attributes).text(full_path);
  std::vector<BYTE> body;
  if (!this_thread_line().ask(k_create, w, body)) return false;
  reader r(body);
  answer.refused = error_of(static_cast<NTSTATUS>(r.u32()));
  answer.id = r.u64();
  answer.path = r.text();
  return r.ok;
}

// The reply's content is ignored, but waiting for it means that, with the host reachable, the
// filter's work after the open is done before the program goes on.
void opened(std::uint64_t id, DWORD error) {
  writer w;
  w.u64(id).u32(static_cast<std::uint32_t>(status_of(error)));
  std::vector<BYTE> body;
  this_thread_line().ask(k_opened, w, body);
}

void closed(std::uint64_t id) {
  writer w;
  w.u32(thread_id()).u64(id);
  std::vector<BYTE> body;
  this_thread_line().ask(k_closed, w, body);
}

bool rename(std::wstring_view full_source, std::wstring_view full_target, bool replace_if_exists, rename_answer& answer) {
  writer w;
  w.u32(thread_id()).u32(replace_if_exists ? 1 : 0).text(full_source).text(full_target);
  std::vector<BYTE> body;
  if (!this_thread_line().ask(k_rename, w, body)) return false;
  reader r(body);
  answer.refused = error_of(static_cast<NTSTATUS>(r.u32()));
  answer.id = r.u64();
  return r.ok;
}

void renamed(std::uint64_t id, DWORD error) {
  writer w;
  w.u64(id).u32(static_cast<std::uint32_t>(status_of(error)));
  std::vector<BYTE> body;
  this_thread_line().ask(k_renamed, w, body);
}

DWORD list(std::wstring_view folder, std::wstring_view pattern) {
  writer w;
  w.u32(thread_id()).text(folder).text(pattern);
  std::vector<BYTE> body;
  // An unreachable host or a truncated answer lets the listing go ahead, as if the filter had no
  // objection.
  if (!this_thread_line().ask(k_list, w, body)) return ERROR_SUCCESS;
  reader r(body);
  const NTSTATUS status = static_cast<NTSTATUS>(r.u32());
  return r.ok ? error_of(status) : ERROR_SUCCESS;
}

// ---- The host's side ----

struct server::impl : std::enable_shared_from_this<server::impl> {
  int listener = -1;
  std::string path;
  std::mutex lock;
  std::atomic<bool> stopping{false};
  // Kept only so that stop can shut the sockets down; each is closed by the thread that serves it.
  std::vector<int> connections;
  // A thread per connection. An ended one puts its id in `finished` and is joined when the next
  // connection comes, so that a long-lived host keeps nothing of ended ones; stop waits for the
  // count to reach nought and then joins them all, so that none is still ending (its thread-local
  // state going) while the program exits.
  std::size_t serving = 0;
  std::condition_variable ended;
  std::vector<std::thread> threads;
  std::vector<std::thread::id> finished;
  std::thread acceptor;
  // Opens and renames draw from this one counter, so an id is found in at most one of their maps.
  // It is raised before use, which leaves 0 free to mean that nothing is pending.
  std::uint64_t next_id = 0;
  // Opens between the filter's verdict and the program's outcome, and files open until their
  // last handle goes; renames between their two halves.
  std::map<std::uint64_t, sim::create_verdict> creates;
  // The process id is kept beside the file so that stop can still name the owner when it reports
  // the cleanup.
  std::map<std::uint64_t, std::pair<std::shared_ptr<sim::open_file>, std::uint32_t>> open_files;
  std::map<std::uint64_t, sim::rename_verdict> renames;

  void accept_loop() {
    for (;;) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        return;
      }
      std::vector<std::thread> ended_threads;
      {
        std::lock_guard guard(lock);
        // A connection accepted just as stop begins is turned away here, under the lock, before it
        // is counted or given a thread.
        if (stopping) {
          ::close(fd);
          return;
        }
        connections.push_back(fd);
        ++serving;
        ended_threads = take_finished_locked();
        // Started while the lock is held: a thread that ends at once must take the same lock to
        // list its id, so by then its entry is in `threads`.
        threads.emplace_back([self = shared_from_this(), fd] { self->serve(fd); });
      }
      // Joined after the lock is released, so that requests on other connections do not wait for
      // these threads to end.
      for (auto& t : ended_threads) t.join();
    }
  }

  std::vector<std::thread> take_finished_locked() {
    std::vector<std::thread> out;
    for (const std::thread::id id : finished) {
      // A thread's id cannot be reused before it is joined, so each match is the thread that
      // ended.
      const auto found = std::find_if(threads.begin(), threads.end(), [&](const std::thread& t) { return t.get_id() == id; });
      if (found == threads.end()) continue;
      out.push_back(std::move(*found));
      threads.erase(found);
    }
    finished.clear();
    return out;
  }

  void serve(int fd) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size);
    std::mutex write_lock;
    std::vector<std::uint64_t> mine;  // verdicts this connection has not completed
    wire::frame request;
    // Ends when the peer closes, when stop shuts the socket down, or when a frame is not a send.
    while (wire::read_frame(fd, request) && request.kind == wire::op::send) {
      reader r(request.body);
      const std::uint32_t kind = r.u32();
      writer answer;
      NTSTATUS status = STATUS_SUCCESS;
      answer_one(kind, r, static_cast<std::uint32_t>(peer.pid), answer, status, mine);
      writer out;
      out.u32(static_cast<std::uint32_t>(status));
      out.bytes.insert(out.bytes.end(), answer.bytes.begin(), answer.bytes.end());
      // write_frame puts the status in front of the payload itself, so the copy at the head of
      // `out` is skipped. A create answer with an empty path makes 16 bytes in `out` (status 4, id
      // 8, length 4), of which 12 are passed.
      if (!wire::write_frame(fd, write_lock, wire::op::send_reply, request.id, static_cast<std::uint32_t>(status),
                             out.bytes.data() + 4, out.bytes.size() - 4))
        break;
    }
    // A program that went in the middle of a call: its open or rename did not happen.
    for (std::uint64_t id : mine) finish_abandoned(id);
    // Taken only after the abandoned verdicts are finished, since finish_abandoned locks the same
    // non-recursive mutex. Removing the descriptor from the list and closing it under one lock
    // keeps stop from shutting down a number that has been reused.
    std::lock_guard guard(lock);
    std::erase(connections, fd);
    ::close(fd);
    finished.push_back(std::this_thread::get_id());
    --serving;
    ended.notify_all();
  }

  // The maps are touched under the lock, but the filter runs without it: a callback may wait in a
  // port send, and holding the lock would stall every other connection. `mine` belongs to the
  // serving thread and needs no lock.
  void answer_one(std::uint32_t kind, reader& r, std::uint32_t pid, writer& answer, NTSTATUS& status,
                  std::vector<std::uint64_t>& mine) {
    switch (kind) {
      case k_create: {
        sim::create_request c;
        c.by = {r.u32(), pid};
        c.desired_access = r.u32();
        c.share_access = r.u32();
        c.disposition = r.u32();
        c.options = r.u32();
        c.attributes = r.u32();
        c.name = r.text();
        // The answer still carries an id and an empty path, so the program can parse it whole and
        // sees the error instead of a truncated reply.
        if (!r.ok) {
          status = STATUS_INVALID_PARAMETER;
          answer.u64(0).text(L"");
          return;
        }
        sim::create_verdict verdict = sim::create_begin(c);
        status = NT_SUCCESS(verdict.status) ? STATUS_SUCCESS : verdict.status;
        std::uint64_t id = 0;
        if (verdict.pending) {
          std::lock_guard guard(lock);
          id = ++next_id;
          // Stored before the answer leaves, so the program's opened() finds it. If the answer
          // cannot be sent, the entry in `mine` has the verdict completed as failed.
          creates[id] = verdict;
          mine.push_back(id);
        }
        // A status the filter completed with and a path outside any filtered volume both come back
        // as they are; the program opens nothing, or the path.
        answer.u64(id).text(NT_SUCCESS(verdict.status) ? verdict.path : std::wstring());
        return;
      }
      case k_opened: {
        const std::uint64_t id = r.u64();
        const NTSTATUS outcome = static_cast<NTSTATUS>(r.u32());
        sim::create_verdict verdict;
        {
          std::lock_guard guard(lock);
          auto it = creates.find(id);
          // An id that is unknown or already completed runs no callback and is answered as a
          // success.
          if (it == creates.end()) return;
          verdict = it->second;
          creates.erase(it);
        }
        std::erase(mine, id);
        // The k_opened request has no thread field, so the completion is reported with thread 0.
        const std::uint32_t thread = 0;
        sim::create_done(verdict, outcome, {thread, pid});
        // The open file goes on under its verdict's id, so the program passes the same id to
        // closed().
        if (NT_SUCCESS(outcome) && verdict.file) {
          std::lock_guard guard(lock);
          open_files[id] = {verdict.file, pid};
        }
        return;
      }
      case k_closed: {
        const sim::requester by{r.u32(), pid};
        const std::uint64_t id = r.u64();
        std::shared_ptr<sim::open_file> file;
        {
          std::lock_guard guard(lock);
          auto it = open_files.find(id);
          if (it == open_files.end()) return;
          file = it->second.first;
          open_files.erase(it);
        }
        sim::cleanup_done(file, by);
        return;
      }
      case k_rename: {
        const sim::requester by{r.u32(), pid};
        const bool replace = r.u32() != 0;
        const std::wstring source = r.text();
        const std::wstring target = r.text();
        if (!r.ok) {
          status = STATUS_INVALID_PARAMETER;
          answer.u64(0);
          return;
        }
        sim::rename_verdict verdict = sim::rename_begin(source, L"\\??\\" + target, replace, by);
        status = NT_SUCCESS(verdict.status) ? STATUS_SUCCESS : verdict.status;
        std::uint64_t id = 0;
        if (verdict.pending) {
          std::lock_guard guard(lock);
          id = ++next_id;
          renames[id] = verdict;
          mine.push_back(id);
        }
        answer.u64(id);
        return;
      }
      case k_renamed: {
        const std::uint64_t id = r.u64();
        const NTSTATUS outcome = static_cast<NTSTATUS>(r.u32());
        sim::rename_verdict verdict;
        {
          std::lock_guard guard(lock);
          auto it = renames.find(id);
          if (it == renames.end()) return;
          verdict = it->second;
          renames.erase(it);
        }
        std::erase(mine, id);
        sim::rename_done(verdict, outcome);
        return;
      }
      case k_list: {
        const sim::requester by{r.u32(), pid};
        const std::wstring folder = r.text();
        const std::wstring pattern = r.text();
        if (!r.ok) return;
        const NTSTATUS listed = sim::list_begin(folder, pattern, by);
        status = NT_SUCCESS(listed) ? STATUS_SUCCESS : listed;
        return;
      }
      default:
        status = STATUS_NOT_SUPPORTED;
    }
  }

  // Whatever was completed in the meantime is in neither map and is passed over. The entry is
  // taken out under the lock, which is released before the filter runs.
  void finish_abandoned(std::uint64_t id) {
    std::unique_lock guard(lock);
    if (auto it = creates.find(id); it != creates.end()) {
      sim::create_verdict verdict = it->second;
      creates.erase(it);
      guard.unlock();
      sim::create_done(verdict, STATUS_UNSUCCESSFUL, {});
      return;
    }
    if (auto it = renames.find(id); it != renames.end()) {
      sim::rename_verdict verdict = it->second;
      renames.erase(it);
      guard.unlock();
      sim::rename_done(verdict, STATUS_UNSUCCESSFUL);
    }
  }
};

server::server(std::shared_ptr<impl> state) : impl_(std::move(state)) {}

std::unique_ptr<server> server::start() {
  auto state = std::make_shared<impl>();
  state->path = endpoint();
  const win::detail::socket_address address(state->path);
  if (!address.valid()) throw std::runtime_error("filter host: cannot reach the folder of " + state->path);
  state->listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (state->listener < 0) throw std::runtime_error("filter host: no socket");
  ::unlink(state->path.c_str());
  // bind creates the socket's file and fails if one exists, hence the unlink just before it.
  if (::bind(state->listener, address.get(), address.size()) != 0 ||
      ::listen(state->listener, 64) != 0) {
    ::close(state->listener);
    throw std::runtime_error("filter host: cannot serve " + state->path);
  }
  // Every program of every account routes its calls here, as every process reaches the kernel.
  ::chmod(state->path.c_str(), 0666);
  // The thread holds its own reference to the state. That reference goes when accept_loop returns,
  // which stop brings about.
  state->acceptor = std::thread([state] { state->accept_loop(); });
  return std::unique_ptr<server>(new server(state));
}

void server::stop() {
  // Only the first call does the work; a later one, such as the destructor's after an explicit
  // stop, returns at once.
  if (!impl_ || impl_->stopping.exchange(true)) return;
  ::shutdown(impl_->listener, SHUT_RDWR);
  // The shutdown above makes the blocked accept4 fail, which ends the loop. With the acceptor
  // joined, no connection can be added while the list is walked below.
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  ::close(impl_->listener);
  ::unlink(impl_->path.c_str());
  std::vector<std::thread> threads;
  {
    std::unique_lock guard(impl_->lock);
    // Shut down rather than closed: the serving threads wake from their reads and close their own
    // descriptors.
    for (int fd : impl_->connections) ::shutdown(fd, SHUT_RDWR);
    // The wait gives up the lock, which each serving thread needs in order to count itself out. A
    // thread still inside a filter callback delays this, so the host unloads the driver first to
    // end sends in progress.
    impl_->ended.wait(guard, [&] { return impl_->serving == 0; });
    // Files programs still hold open go with the host.
    for (auto& [id, entry] : impl_->open_files) sim::cleanup_done(entry.first, {0, entry.second});
    impl_->open_files.clear();
    // Moved out so that the joins happen without the lock.
    threads.swap(impl_->threads);
    impl_->finished.clear();
  }
  for (auto& t : threads) t.join();
}

server::~server() { stop(); }

}  // namespace win::flt::host_io
