// The user side of a communication port: a connection whose waiting threads read its sockets
// themselves, handing the kernel side's messages to pending reads in arrival order and its answers
// to waiting senders.
#include "platform/filter/fltuser.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/core/socket_address.h"
#include "platform/filter/port_wire.h"
#include "platform/kernel/completion_port.h"
#include "platform/kernel/process.h"

namespace {

using namespace win::flt;

// Win32 codes of the statuses the kernel side answers with.
HRESULT hresult_of_status(NTSTATUS status) {
  struct entry {
    NTSTATUS status;
    DWORD code;
  };
  static constexpr entry table[] = {
      {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
      {STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {STATUS_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER},
      {STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND},
      {STATUS_PORT_DISCONNECTED, ERROR_INVALID_HANDLE},
      {STATUS_NOT_SUPPORTED, ERROR_NOT_SUPPORTED},
      {STATUS_CANCELLED, ERROR_OPERATION_ABORTED},
      {STATUS_CONNECTION_COUNT_LIMIT, ERROR_CONNECTION_COUNT_LIMIT},
      {STATUS_TIMEOUT, ERROR_TIMEOUT},
  };
  if (status == STATUS_SUCCESS) return S_OK;
  for (const auto& e : table)
    if (e.status == status) return HRESULT_FROM_WIN32(e.code);
  return HRESULT_FROM_NT(status);
}

NTSTATUS status_of_error(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS: return STATUS_SUCCESS;
    case ERROR_OPERATION_ABORTED: return STATUS_CANCELLED;
    case ERROR_INSUFFICIENT_BUFFER: return STATUS_BUFFER_TOO_SMALL;
    default: return STATUS_PORT_DISCONNECTED;
  }
}

// A synchronous read or a send waits on one of these; guarded by its connection's lock.
struct waiter {
  bool done = false;
  DWORD error = 0;
  DWORD bytes = 0;
  NTSTATUS status = STATUS_SUCCESS;
  std::vector<BYTE> answer;
};

struct pending_read {
  LPOVERLAPPED overlapped;  // null for a synchronous read
  BYTE* buffer;
  DWORD size;
  std::thread::id thread;
  std::shared_ptr<waiter> sync;
};

struct queued_message {
  std::uint64_t id;
  std::uint32_t capacity;
  std::vector<BYTE> bytes;
};

// One of the connection's two sockets, read by one waiting thread at a time.
struct channel {
  int fd = -1;
  std::mutex write_lock;
  bool turn_taken = false;  // under the connection's lock
  wire::frame_reader input;  // only the turn's holder touches it
};

// No thread of its own: the kernel side's answers to sends are read by the waiting senders, its
// messages by the threads waiting for them (a synchronous read, or the bound completion port's
// waiter), so a frame wakes the thread that goes on with it.
class connection : public win::completion_source, public std::enable_shared_from_this<connection> {
 public:
  connection(int commands, int messages) {
    commands_.fd = commands;
    messages_.fd = messages;
  }
  ~connection() override {
    ::close(commands_.fd);
    ::close(messages_.fd);
  }

  // Closing: pending reads end with ERROR_OPERATION_ABORTED and their buffers untouched.
  void close() {
    {
      std::lock_guard guard(lock_);
      if (closed_) return;
      closed_ = true;
      end_locked();
    }
    changed_.notify_all();
  }

  bool bind(std::shared_ptr<win::completion_queue> queue, ULONG_PTR key) {
    {
      std::lock_guard guard(lock_);
      if (queue_) return false;
      queue_ = queue;
      key_ = key;
    }
    queue->attach(weak_from_this());
    return true;
  }

  void cancel(std::thread::id thread) {
    std::lock_guard guard(lock_);
    abort_reads_locked(ERROR_OPERATION_ABORTED, [&](const pending_read& r) { return r.thread == thread; });
  }

  int claim_read_turn() override {
    std::lock_guard guard(lock_);
    if (dead_error_ || messages_.turn_taken || overlapped_reads_ == 0) return -1;
    messages_.turn_taken = true;
    return messages_.fd;
  }

  void pump(bool readable) override {
    std::vector<wire::frame> frames;
    bool ended = readable && !take_frames(messages_, frames);
    {
      std::lock_guard guard(lock_);
      for (auto& frame : frames)
        if (!on_message_frame_locked(frame)) ended = true;
      if (ended) end_locked();
      messages_.turn_taken = false;
    }
    changed_.notify_all();
  }

  HRESULT get_message(PFILTER_MESSAGE_HEADER header, DWORD size, LPOVERLAPPED overlapped) {
    if (!header || size < sizeof(FILTER_MESSAGE_HEADER)) return E_INVALIDARG;
    std::shared_ptr<waiter> sync;
    std::shared_ptr<win::completion_queue> queue;
    {
      std::lock_guard guard(lock_);
      if (dead_error_) return HRESULT_FROM_WIN32(dead_error_);
      if (overlapped && !queue_) return E_INVALIDARG;
      if (!overlapped) sync = std::make_shared<waiter>();
      if (overlapped) {
        overlapped->Internal = static_cast<ULONG_PTR>(STATUS_PENDING_VALUE);
        overlapped->InternalHigh = 0;
        ++overlapped_reads_;
        queue = queue_;
      }
      reads_.push_back({overlapped, reinterpret_cast<BYTE*>(header), size, std::this_thread::get_id(), sync});
      deliver_locked();
    }
    if (overlapped) {
      // A waiter of the completion port may have to read for it now.
      queue->source_changed();
      return HRESULT_FROM_WIN32(ERROR_IO_PENDING);
    }
    wait_reading(messages_, *sync);
    return sync->error ? HRESULT_FROM_WIN32(sync->error) : S_OK;
  }

  HRESULT reply(PFILTER_REPLY_HEADER header, DWORD size) {
    if (!header || size < sizeof(FILTER_REPLY_HEADER)) return E_INVALIDARG;
    std::uint64_t id = header->MessageId;
    std::size_t length = size - sizeof(FILTER_REPLY_HEADER);
    // A sender that stopped waiting says so on the message socket; what has arrived counts.
    read_arrived(messages_);
    {
      std::lock_guard guard(lock_);
      if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
      auto it = awaiting_.find(id);
      if (it == awaiting_.end()) return ERROR_FLT_NO_WAITER_FOR_REPLY;
      if (length > it->second) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
      awaiting_.erase(it);
    }
    if (!wire::write_frame(messages_.fd, messages_.write_lock, wire::op::reply, id,
                           static_cast<std::uint32_t>(header->Status),
                           reinterpret_cast<const BYTE*>(header) + sizeof(FILTER_REPLY_HEADER), length))
      return ERROR_FLT_NO_WAITER_FOR_REPLY;
    return S_OK;
  }

  HRESULT send(const void* in, DWORD in_size, void* out, DWORD out_size, LPDWORD returned) {
    if ((!in && in_size) || (!out && out_size)) return E_INVALIDARG;
    auto sync = std::make_shared<waiter>();
    std::uint64_t id;
    {
      std::lock_guard guard(lock_);
      if (dead_error_) return HRESULT_FROM_WIN32(dead_error_);
      id = ++next_send_id_;
      senders_[id] = sync;
    }
    if (!wire::write_frame(commands_.fd, commands_.write_lock, wire::op::send, id, out_size, in, in_size)) {
      std::lock_guard guard(lock_);
      senders_.erase(id);
      return in_size + wire::header_size + 4 > wire::max_frame ? E_INVALIDARG : HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    }
    wait_reading(commands_, *sync);
    if (sync->error) return HRESULT_FROM_WIN32(sync->error);
    if (sync->status != STATUS_SUCCESS) return hresult_of_status(sync->status);
    DWORD n = static_cast<DWORD>(std::min<std::size_t>(sync->answer.size(), out_size));
    if (n) std::memcpy(out, sync->answer.data(), n);
    if (returned) *returned = n;
    return S_OK;
  }

 private:
  static constexpr DWORD STATUS_PENDING_VALUE = 0x00000103;

  // Reads whole frames that have arrived on the channel; false at its end or on a malformed one.
  static bool take_frames(channel& from, std::vector<wire::frame>& frames) {
    bool open = from.input.fill(from.fd);
    bool malformed = false;
    while (auto frame = from.input.next(malformed)) frames.push_back(std::move(*frame));
    return open && !malformed;
  }

  // Waits for `sync`, reading the channel whenever no other thread does.
  void wait_reading(channel& from, waiter& sync) {
    std::unique_lock guard(lock_);
    for (;;) {
      if (sync.done) return;
      if (from.turn_taken || dead_error_) {
        changed_.wait(guard);
        continue;
      }
      from.turn_taken = true;
      guard.unlock();
      pollfd fd{from.fd, POLLIN, 0};
      bool readable = ::poll(&fd, 1, -1) > 0;
      read_turn_done(from, readable, guard);
    }
  }

  // What has arrived on the channel, without waiting, when no other thread reads it.
  void read_arrived(channel& from) {
    std::unique_lock guard(lock_);
    if (from.turn_taken || dead_error_) return;
    from.turn_taken = true;
    guard.unlock();
    read_turn_done(from, true, guard);
  }

  // Handles what the turn's holder read and gives the turn back; returns with `guard` locked.
  void read_turn_done(channel& from, bool readable, std::unique_lock<std::mutex>& guard) {
    std::vector<wire::frame> frames;
    bool ended = readable && !take_frames(from, frames);
    guard.lock();
    for (auto& frame : frames) {
      bool known = &from == &messages_ ? on_message_frame_locked(frame) : on_command_frame_locked(frame);
      if (!known) ended = true;
    }
    if (ended) end_locked();
    from.turn_taken = false;
    auto queue = &from == &messages_ ? queue_ : nullptr;
    changed_.notify_all();
    if (queue) {
      guard.unlock();
      queue->source_changed();
      guard.lock();
    }
  }

  bool on_message_frame_locked(wire::frame& frame) {
    if (closed_) return true;
    if (frame.kind == wire::op::message) {
      std::uint32_t capacity = wire::read_u32(frame.body.data());
      frame.body.erase(frame.body.begin(), frame.body.begin() + 4);
      messages_in_.push_back({frame.id, capacity, std::move(frame.body)});
      deliver_locked();
      return true;
    }
    if (frame.kind == wire::op::withdraw) {
      awaiting_.erase(frame.id);
      std::erase_if(messages_in_, [&](const queued_message& m) { return m.id == frame.id; });
      return true;
    }
    return false;
  }

  bool on_command_frame_locked(const wire::frame& frame) {
    if (frame.kind != wire::op::send_reply) return false;
    auto it = senders_.find(frame.id);
    if (it == senders_.end()) return true;
    auto& sync = *it->second;
    sync.status = static_cast<NTSTATUS>(wire::read_u32(frame.body.data()));
    sync.answer.assign(frame.body.begin() + 4, frame.body.end());
    sync.done = true;
    senders_.erase(it);
    return true;
  }

  // The connection is over (closed here, or the kernel side went away): nothing more will come.
  void end_locked() {
    if (!dead_error_) dead_error_ = ERROR_INVALID_HANDLE;
    abort_reads_locked(closed_ ? ERROR_OPERATION_ABORTED : dead_error_, [](const pending_read&) { return true; });
    for (auto& [id, sync] : senders_) {
      sync->error = ERROR_INVALID_HANDLE;
      sync->done = true;
    }
    senders_.clear();
    awaiting_.clear();
    messages_in_.clear();
    // Whoever polls either socket looks again.
    ::shutdown(commands_.fd, SHUT_RDWR);
    ::shutdown(messages_.fd, SHUT_RDWR);
  }

  void complete_locked(const pending_read& read, DWORD error, DWORD bytes) {
    if (read.sync) {
      read.sync->error = error;
      read.sync->bytes = bytes;
      read.sync->done = true;
      changed_.notify_all();
      return;
    }
    --overlapped_reads_;
    read.overlapped->Internal = static_cast<ULONG_PTR>(static_cast<DWORD>(status_of_error(error)));
    read.overlapped->InternalHigh = bytes;
    queue_->post(bytes, key_, read.overlapped, error);
  }

  template <class Pred>
  void abort_reads_locked(DWORD error, Pred which) {
    for (auto it = reads_.begin(); it != reads_.end();) {
      if (which(*it)) {
        pending_read read = *it;
        it = reads_.erase(it);
        complete_locked(read, error, 0);
      } else {
        ++it;
      }
    }
  }

  // Hands waiting messages to pending reads, oldest to oldest.
  void deliver_locked() {
    while (!reads_.empty() && !messages_in_.empty()) {
      pending_read read = reads_.front();
      reads_.pop_front();
      queued_message& message = messages_in_.front();
      std::size_t total = sizeof(FILTER_MESSAGE_HEADER) + message.bytes.size();
      if (total > read.size) {
        complete_locked(read, ERROR_INSUFFICIENT_BUFFER, 0);
        continue;
      }
      FILTER_MESSAGE_HEADER header{};
      header.ReplyLength = message.capacity + static_cast<ULONG>(sizeof(FILTER_REPLY_HEADER));
      header.MessageId = message.id;
      std::memcpy(read.buffer, &header, sizeof(header));
      if (!message.bytes.empty())
        std::memcpy(read.buffer + sizeof(header), message.bytes.data(), message.bytes.size());
      awaiting_[message.id] = message.capacity;
      messages_in_.pop_front();
      complete_locked(read, ERROR_SUCCESS, static_cast<DWORD>(total));
    }
  }

  channel commands_;  // sends and their answers
  channel messages_;  // the kernel side's messages, replies and withdrawals
  std::mutex lock_;
  std::condition_variable changed_;  // a waiter finished, or a read turn is free
  bool closed_ = false;
  DWORD dead_error_ = 0;  // reads and sends fail with it once the connection is gone
  std::shared_ptr<win::completion_queue> queue_;
  ULONG_PTR key_ = 0;
  std::deque<pending_read> reads_;
  std::size_t overlapped_reads_ = 0;
  std::deque<queued_message> messages_in_;
  std::map<std::uint64_t, std::uint32_t> awaiting_;  // delivered messages: id -> reply capacity
  std::map<std::uint64_t, std::shared_ptr<waiter>> senders_;
  std::uint64_t next_send_id_ = 0;
};

// The handle's object: closing the handle disconnects, even while a waiting call still holds the
// connection.
struct port_object : win::handle_object, win::completion_bindable, win::io_cancelable {
  std::shared_ptr<connection> link;
  explicit port_object(std::shared_ptr<connection> c) : link(std::move(c)) {}
  ~port_object() override { link->close(); }
  bool bind_completion(std::shared_ptr<win::completion_queue> queue, ULONG_PTR key) override {
    return link->bind(std::move(queue), key);
  }
  void cancel_io(std::thread::id thread) override { link->cancel(thread); }
};

std::shared_ptr<connection> connection_of(HANDLE port) {
  auto object = win::lookup_handle_as<port_object>(port);
  return object ? object->link : nullptr;
}

}  // namespace

HRESULT FilterConnectCommunicationPort(LPCWSTR lpPortName, DWORD /*dwOptions*/, LPCVOID lpContext,
                                       WORD wSizeOfContext, LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/,
                                       HANDLE* hPort) {
  if (!hPort || !lpPortName || (!lpContext && wSizeOfContext)) return E_INVALIDARG;
  *hPort = INVALID_HANDLE_VALUE;
  std::string path = wire::socket_path(lpPortName);
  const win::detail::socket_address address(path);
  if (!address.valid()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY);
  if (::connect(fd, address.get(), address.size()) != 0) {
    ::close(fd);
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  // The kernel side's messages come on a socket pair of their own; one end goes with the introduction.
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    ::close(fd);
    return HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY);
  }
  std::mutex write_lock;
  wire::frame answer;
  bool sent = wire::write_frame(fd, write_lock, wire::op::connect, 0, GetCurrentProcessId(), lpContext,
                                wSizeOfContext, pair[1]);
  ::close(pair[1]);
  if (!sent || !wire::read_frame(fd, answer) || answer.kind == wire::op::refuse || answer.kind != wire::op::accept) {
    NTSTATUS status = answer.kind == wire::op::refuse ? static_cast<NTSTATUS>(wire::read_u32(answer.body.data()))
                                                      : STATUS_OBJECT_NAME_NOT_FOUND;
    ::close(fd);
    ::close(pair[0]);
    return hresult_of_status(status);
  }
  auto link = std::make_shared<connection>(fd, pair[0]);
  *hPort = win::insert_handle(std::make_shared<port_object>(link));
  return S_OK;
}

HRESULT FilterSendMessage(HANDLE hPort, LPVOID lpInBuffer, DWORD dwInBufferSize, LPVOID lpOutBuffer,
                          DWORD dwOutBufferSize, LPDWORD lpBytesReturned) {
  auto link = connection_of(hPort);
  if (!link) return E_HANDLE;
  return link->send(lpInBuffer, dwInBufferSize, lpOutBuffer, dwOutBufferSize, lpBytesReturned);
}

HRESULT FilterGetMessage(HANDLE hPort, PFILTER_MESSAGE_HEADER lpMessageBuffer, DWORD dwMessageBufferSize,
                         LPOVERLAPPED lpOverlapped) {
  auto link = connection_of(hPort);
  if (!link) return E_HANDLE;
  return link->get_message(lpMessageBuffer, dwMessageBufferSize, lpOverlapped);
}

HRESULT FilterReplyMessage(HANDLE hPort, PFILTER_REPLY_HEADER lpReplyBuffer, DWORD dwReplyBufferSize) {
  auto link = connection_of(hPort);
  if (!link) return E_HANDLE;
  return link->reply(lpReplyBuffer, dwReplyBufferSize);
}
