// I/O completion ports: a queue of finished operations that worker threads wait on, and the hooks
// through which other handle kinds bind to one and cancel their pending operations.
#pragma once

#include <memory>
#include <thread>

#include "platform/core/handle.h"
#include "platform/core/types.h"
#include "platform/files/change_notify.h"  // CancelIo
#include "platform/files/file_handle.h"

// Makes a new completion port (FileHandle INVALID_HANDLE_VALUE, ExistingCompletionPort null), or
// binds a handle that supports completion to a new or an existing port and returns that port.
// Only filter ports can be bound; other handles give ERROR_INVALID_PARAMETER, as does a second
// binding of the same handle.
HANDLE CreateIoCompletionPort(HANDLE FileHandle, HANDLE ExistingCompletionPort, ULONG_PTR CompletionKey,
                              DWORD NumberOfConcurrentThreads);

// TRUE with the packet of a successful operation; FALSE with the packet's OVERLAPPED and its error
// for a failed one; FALSE with a null OVERLAPPED and WAIT_TIMEOUT when nothing came in time, and
// with ERROR_ABANDONED_WAIT_0 when the port is closed while (or before) waiting.
BOOL GetQueuedCompletionStatus(HANDLE CompletionPort, LPDWORD lpNumberOfBytesTransferred, PULONG_PTR lpCompletionKey,
                               LPOVERLAPPED* lpOverlapped, DWORD dwMilliseconds);

// Queues a packet of the caller's own; it comes out as a successful operation.
BOOL PostQueuedCompletionStatus(HANDLE CompletionPort, DWORD dwNumberOfBytesTransferred, ULONG_PTR dwCompletionKey,
                                LPOVERLAPPED lpOverlapped);

namespace win {

// A bound handle whose operations finish when input arrives on a descriptor, with no thread of
// its own to read it: a thread waiting on the completion port reads it, so that the peer's write
// wakes the thread that goes on with the result.
struct completion_source {
  virtual ~completion_source() = default;
  // When operations wait for input and no other thread reads for them: takes the read turn and
  // answers the descriptor to poll. Otherwise -1.
  virtual int claim_read_turn() = 0;
  // Gives the turn back, after reading what has arrived when `readable` (operations it finishes
  // are posted to the port).
  virtual void pump(bool readable) = 0;
};

// The queue behind a completion port handle. Pending operations keep it, not the handle, so that
// closing the handle wakes its waiters even while operations still refer to it.
class completion_queue {
 public:
  completion_queue();
  ~completion_queue();
  completion_queue(const completion_queue&) = delete;
  completion_queue& operator=(const completion_queue&) = delete;

  // Queues a finished operation: `error` 0 for success. Dropped once the port is closed.
  void post(DWORD bytes, ULONG_PTR key, LPOVERLAPPED overlapped, DWORD error);
  // Wakes every waiter with ERROR_ABANDONED_WAIT_0; later waits fail the same way.
  void close();
  // The next packet within `milliseconds` (INFINITE: no bound). While none is queued, one waiter
  // at a time reads the bound sources that need it.
  BOOL wait(LPDWORD bytes, PULONG_PTR key, LPOVERLAPPED* overlapped, DWORD milliseconds);
  // How many threads wait now (for tests).
  std::size_t waiters() const;

  // A source whose operations complete here.
  void attach(std::weak_ptr<completion_source> source);
  // A source started waiting for input or gave its read turn back: a waiter looks again.
  void source_changed();

 private:
  struct packet;
  struct state;
  std::unique_ptr<state> state_;
  void signal(bool packet_added);
};

// The threads waiting on a completion port now (for tests); 0 for an unknown handle.
std::size_t completion_port_waiters(HANDLE port);

// A handle kind whose operations can complete through a completion port.
struct completion_bindable {
  virtual ~completion_bindable() = default;
  // Binds to the queue with the key; false when the handle is bound already.
  virtual bool bind_completion(std::shared_ptr<completion_queue> queue, ULONG_PTR key) = 0;
};

// A handle kind whose pending operations CancelIo can end.
struct io_cancelable {
  virtual ~io_cancelable() = default;
  // Completes the operations that `thread` started with ERROR_OPERATION_ABORTED.
  virtual void cancel_io(std::thread::id thread) = 0;
};

}  // namespace win
