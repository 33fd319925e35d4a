// The communication port and completion ports: connections and their limit, overlapped reads in
// order, short reads, replies, closes, cancellation, either side's process dying, and threads that
// wait at once on either side.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/filter/fltuser.h"
#include "platform/filter/kernel_port.h"
#include "platform/filter/port_wire.h"
#include "platform/kernel/completion_port.h"
#include "platform/kernel/events.h"
#include "testing/process/child_process.h"

using namespace std::chrono_literals;
using win::flt::kernel_port;
using win::flt::message_result;

namespace {

// The bytes of the text without a terminating zero, so sizes can be compared directly: "q" becomes
// one byte.
std::vector<BYTE> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// One read: its OVERLAPPED and the buffer it fills.
struct read_slot {
  // Its address identifies the read: completions hand back this pointer, and the tests compare it
  // to see which read was served. The slot must therefore stay where it is while a read is
  // pending.
  OVERLAPPED overlapped{};
  // Sized once and never resized, because a pending read holds a raw pointer into it.
  std::vector<BYTE> buffer;
  // A nonzero fill gives the buffer a known pattern, so a test can show that a failed read wrote
  // nothing.
  explicit read_slot(std::size_t size, BYTE fill = 0) : buffer(size, fill) {}
  PFILTER_MESSAGE_HEADER header() { return reinterpret_cast<PFILTER_MESSAGE_HEADER>(buffer.data()); }
  // Takes the byte count of a completion, which covers the message header too. It must be at least
  // the header's size, so this is for successful reads; a failed one reports 0 bytes.
  std::string text(DWORD bytes) {
    return std::string(buffer.begin() + sizeof(FILTER_MESSAGE_HEADER), buffer.begin() + bytes);
  }
  // Success shows up as HRESULT_FROM_WIN32(ERROR_IO_PENDING), not S_OK, and the outcome arrives
  // later through the completion port. The slot must live until then.
  HRESULT queue(HANDLE port) {
    return FilterGetMessage(port, header(), static_cast<DWORD>(buffer.size()), &overlapped);
  }
};

// One result taken from a completion port. A null overlapped means nothing was dequeued (a timeout
// or a closed port), while ok false with an overlapped set means that this read failed. The error
// has a meaning only when ok is false.
struct completion {
  BOOL ok;
  DWORD error;
  DWORD bytes;
  LPOVERLAPPED overlapped;
};

// Waits at most 5 s by default, so a lost completion fails the test instead of hanging it. The
// completion key is dropped.
completion next_completion(HANDLE iocp, DWORD ms = 5000) {
  completion c{};
  ULONG_PTR key = 0;
  c.ok = GetQueuedCompletionStatus(iocp, &c.bytes, &key, &c.overlapped, ms);
  // Read straight after the wait, before another call on this thread can replace it.
  c.error = GetLastError();
  return c;
}

// True once a thread waits on the completion port (5 s at most).
bool await_waiter(HANDLE iocp) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (win::completion_port_waiters(iocp) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  // Exactly one waiter counts: the result is false when the deadline passes with none, and also
  // when a second thread waits as well.
  return win::completion_port_waiters(iocp) == 1;
}

// Gives each test an empty folder for its port sockets and names it in an environment variable,
// which has to be set before a port is created or connected to. The kernel side is a local of each
// test body, so it is gone before TearDown removes the folder.
class FilterPort : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-fltport-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so afterwards the pattern holds the real folder
    // name.
    ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
    folder_ = pattern;
    ::setenv("QUILLMERE_FLTMGR_DIR", folder_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("QUILLMERE_FLTMGR_DIR");
    std::error_code ignored;
    // The overload with an error code does not throw, so a failed removal cannot turn a passed
    // test into a failed one.
    std::filesystem::remove_all(folder_, ignored);
  }

  // A client of `name` bound to a new completion port.
  void connect(const wchar_t* name) {
    ASSERT_EQ(S_OK, FilterConnectCommunicationPort(name, 0, nullptr, 0, nullptr, &port_));
    // With no existing completion port given, this one call both creates it and binds the client
    // to it.
    iocp_ = CreateIoCompletionPort(port_, nullptr, 7, 1);
    ASSERT_NE(nullptr, iocp_);
  }

  std::string folder_;
  // Set by connect. Tests that call it close this handle and iocp_ themselves at their end;
  // TearDown does not.
  HANDLE port_ = nullptr;
  HANDLE iocp_ = nullptr;
};

// The codes are Win32 errors wrapped as HRESULTs: 0x80070002 is error 2, file not found, and
// 0x800704D6 is error 1238, the connection count limit.
TEST_F(FilterPort, ConnectFailsForAMissingPortAndBeyondTheLimit) {
  HANDLE port = nullptr;
  EXPECT_EQ(static_cast<HRESULT>(0x80070002), FilterConnectCommunicationPort(L"\\Nobody", 0, nullptr, 0, nullptr, &port));
  // A failed connect overwrites the caller's handle; it was null before the call.
  EXPECT_EQ(INVALID_HANDLE_VALUE, port);

  std::vector<win::flt::client_info> seen;
  win::flt::kernel_callbacks callbacks;
  callbacks.connect = [&](const win::flt::client_info& who, const std::vector<BYTE>& context) {
    seen.push_back(who);
    EXPECT_EQ(bytes_of("ctx"), context);
    return STATUS_SUCCESS;
  };
  auto kernel = kernel_port::create(L"\\Limited", 1, callbacks);
  HANDLE first = nullptr, second = nullptr;
  ASSERT_EQ(S_OK, FilterConnectCommunicationPort(L"\\Limited", 0, "ctx", 3, nullptr, &first));
  EXPECT_EQ(static_cast<HRESULT>(0x800704D6), FilterConnectCommunicationPort(L"\\Limited", 0, "ctx", 3, nullptr, &second));
  // The callback has run by the time the first connect returns, and the client refused for the
  // limit never reached it, hence one entry.
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ(static_cast<pid_t>(getpid()), seen[0].pid);
  // A closed client frees its place.
  ASSERT_TRUE(CloseHandle(first));
  // The kernel side learns of the close on its own time. Without this wait the next connect could
  // still find the single place taken and be refused.
  ASSERT_TRUE(kernel->wait_for_clients(0, 5s));
  EXPECT_EQ(S_OK, FilterConnectCommunicationPort(L"\\Limited", 0, "ctx", 3, nullptr, &second));
  CloseHandle(second);
}

// A checkout or a test folder deep enough that the socket's path is longer than a socket
// address holds: the port is still served, reached, and a second server still refused.
TEST_F(FilterPort, APortInADeepFolderIsServedAndReached) {
  // Two names of 60 characters add 122 with their slashes, already more than the 108 bytes of
  // sun_path on Linux, however short the temporary folder is. Each name alone stays within what a
  // file system accepts.
  std::string deep = folder_ + "/" + std::string(60, 'd') + "/" + std::string(60, 'e');
  std::filesystem::create_directories(deep);
  ::setenv("QUILLMERE_FLTMGR_DIR", deep.c_str(), 1);
  // Guards the test itself: with a shorter path the rest would pass without touching the long-path
  // case.
  ASSERT_GT(deep.size() + std::string("/DeepPort.sock").size(), sizeof(sockaddr_un::sun_path));
  win::flt::kernel_callbacks callbacks;
  callbacks.message = [](const win::flt::client_info&, const std::vector<BYTE>& bytes, std::uint32_t) {
    return message_result{STATUS_SUCCESS, bytes};
  };
  auto kernel = kernel_port::create(L"\\DeepPort", 1, callbacks);
  EXPECT_TRUE(std::filesystem::exists(deep + "/DeepPort.sock"));
  // The first server is still alive here, so its name is taken even though the path does not fit a
  // socket address.
  EXPECT_THROW(kernel_port::create(L"\\DeepPort", 1, callbacks), std::runtime_error);
  connect(L"\\DeepPort");
  BYTE reply[8] = {};
  DWORD returned = 0;
  EXPECT_EQ(S_OK, FilterSendMessage(port_, const_cast<char*>("ping"), 4, reply, sizeof reply, &returned));
  EXPECT_EQ(4u, returned);
  EXPECT_EQ(0, std::memcmp(reply, "ping", 4));
  CloseHandle(port_);
  port_ = nullptr;
  CloseHandle(iocp_);
  iocp_ = nullptr;
}

TEST_F(FilterPort, SendMessageAnswersTheKernelSidesStatusAndBytes) {
  win::flt::kernel_callbacks callbacks;
  callbacks.message = [](const win::flt::client_info&, const std::vector<BYTE>& bytes, std::uint32_t capacity) {
    std::string text(bytes.begin(), bytes.end());
    if (text == "bad") return message_result{STATUS_INVALID_PARAMETER, {}};
    if (text == "odd") return message_result{static_cast<NTSTATUS>(0xC0000702), {}};
    // Three bytes more than the capacity, so the answer has to be cut to fit the caller.
    return message_result{STATUS_SUCCESS, std::vector<BYTE>(capacity + 3, 'r')};
  };
  auto kernel = kernel_port::create(L"\\Sends", 1, callbacks);
  connect(L"\\Sends");
  // A status with a Win32 counterpart comes back as that error: STATUS_INVALID_PARAMETER becomes
  // error 87, 0x80070057. One without keeps its own value with the NT facility bit added:
  // 0xC0000702 | 0x10000000 = 0xD0000702.
  struct {
    const char* text;
    HRESULT expected;
  } cases[] = {{"ok", S_OK}, {"bad", static_cast<HRESULT>(0x80070057)}, {"odd", static_cast<HRESULT>(0xD0000702)}};
  for (auto& c : cases) {
    // One byte larger than the 4 offered to the call. The spare zero ends the string, so comparing
    // with "rrrr" also shows that nothing was written past the offered space.
    char out[5] = {};
    DWORD returned = 99;
    EXPECT_EQ(c.expected, FilterSendMessage(port_, const_cast<char*>(c.text), static_cast<DWORD>(std::strlen(c.text)),
                                            out, 4, &returned))
        << c.text;
    if (c.expected == S_OK) {
      EXPECT_EQ(4u, returned);
      EXPECT_STREQ("rrrr", out);
    }
  }
  CloseHandle(port_);
  CloseHandle(iocp_);
}

TEST_F(FilterPort, FivePendingReadsTakeMessagesInOrder) {
  auto kernel = kernel_port::create(L"\\Five", 1, {});
  connect(L"\\Five");
  std::vector<std::unique_ptr<read_slot>> reads;
  for (int i = 0; i < 5; ++i) {
    reads.push_back(std::make_unique<read_slot>(64));
    ASSERT_EQ(HRESULT_FROM_WIN32(ERROR_IO_PENDING), reads.back()->queue(port_));
  }
  std::vector<std::future<message_result>> senders;
  std::vector<ULONGLONG> ids;
  for (int i = 0; i < 5; ++i) {
    std::string text = "message " + std::to_string(i);
    // A send blocks until its reply comes, so each needs a thread of its own. The text is captured
    // by value because the loop's variable is gone before the thread ends. Taking the completion
    // before the next sender starts is what fixes the order of the messages.
    senders.push_back(std::async(std::launch::async, [&, text] { return kernel->send(bytes_of(text), 8, 5s); }));
    completion c = next_completion(iocp_);
    ASSERT_TRUE(c.ok) << c.error;
    // Message i lands in read i.
    ASSERT_EQ(&reads[i]->overlapped, c.overlapped);
    EXPECT_EQ(sizeof(FILTER_MESSAGE_HEADER) + text.size(), c.bytes);
    // The OVERLAPPED carries the same result as the completion: the byte count in InternalHigh and
    // the status, 0 for success, in Internal.
    EXPECT_EQ(c.bytes, reads[i]->overlapped.InternalHigh);
    EXPECT_EQ(0u, reads[i]->overlapped.Internal);
    EXPECT_EQ(text, reads[i]->text(c.bytes));
    // What the reader is told is the sender's reply capacity, 8 here, plus the reply header that a
    // reply has to start with.
    EXPECT_EQ(8u + sizeof(FILTER_REPLY_HEADER), reads[i]->header()->ReplyLength);
    ids.push_back(reads[i]->header()->MessageId);
  }
  // Replies in reverse order reach their own senders.
  for (int i = 4; i >= 0; --i) {
    struct {
      FILTER_REPLY_HEADER header;
      char data[2];
    } reply{{STATUS_SUCCESS, ids[i]}, {'a', static_cast<char>('0' + i)}};
    // The length is the header plus 2 rather than sizeof reply, since the struct may be padded at
    // its end and the padding would be sent as reply data.
    ASSERT_EQ(S_OK, FilterReplyMessage(port_, &reply.header, sizeof(FILTER_REPLY_HEADER) + 2));
  }
  for (int i = 0; i < 5; ++i) {
    auto result = senders[i].get();
    EXPECT_EQ(STATUS_SUCCESS, result.status);
    // Sender i must see "a" followed by its own digit. As the replies went out from 4 down to 0,
    // matching them by order instead of by MessageId would give sender 0 the text "a4".
    EXPECT_EQ(bytes_of(std::string("a") + char('0' + i)), result.reply);
  }
  CloseHandle(port_);
  CloseHandle(iocp_);
}

TEST_F(FilterPort, AMessageLargerThanTheReadWaitsForTheNextRead) {
  auto kernel = kernel_port::create(L"\\Short", 1, {});
  connect(L"\\Short");
  // The small read has room for the header and 4 bytes, while "too long" has 8.
  read_slot small(sizeof(FILTER_MESSAGE_HEADER) + 4, 0xAB), large(64);
  ASSERT_EQ(HRESULT_FROM_WIN32(ERROR_IO_PENDING), small.queue(port_));
  auto sender = std::async(std::launch::async, [&] { return kernel->send(bytes_of("too long"), 0, 5s); });
  // The short read is used up and reports an error with 0 bytes, but the message itself stays
  // queued and its sender keeps waiting.
  completion c = next_completion(iocp_);
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, c.error);
  EXPECT_EQ(0u, c.bytes);
  EXPECT_EQ(&small.overlapped, c.overlapped);
  // Still pending, although a message is already there for it: the result comes through the
  // completion port as with other reads.
  ASSERT_EQ(HRESULT_FROM_WIN32(ERROR_IO_PENDING), large.queue(port_));
  c = next_completion(iocp_);
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(&large.overlapped, c.overlapped);
  EXPECT_EQ("too long", large.text(c.bytes));
  FILTER_REPLY_HEADER reply{STATUS_SUCCESS, large.header()->MessageId};
  EXPECT_EQ(S_OK, FilterReplyMessage(port_, &reply, sizeof(reply)));
  EXPECT_EQ(STATUS_SUCCESS, sender.get().status);
  CloseHandle(port_);
  CloseHandle(iocp_);
}

TEST_F(FilterPort, RepliesTooLongOrWithoutAWaiterFail) {
  auto kernel = kernel_port::create(L"\\Replies", 1, {});
  connect(L"\\Replies");
  read_slot read(64);
  ASSERT_EQ(HRESULT_FROM_WIN32(ERROR_IO_PENDING), read.queue(port_));
  auto sender = std::async(std::launch::async, [&] { return kernel->send(bytes_of("q"), 4, 5s); });
  ASSERT_TRUE(next_completion(iocp_).ok);
  ULONGLONG id = read.header()->MessageId;
  struct {
    FILTER_REPLY_HEADER header;
    char data[5];
  } reply{{STATUS_SUCCESS, id}, {'1', '2', '3', '4', '5'}};
  // 0x8007007A is ERROR_INSUFFICIENT_BUFFER: 5 bytes against the sender's capacity of 4. The
  // refusal does not use up the waiter, so the same reply cut to 4 bytes succeeds next.
  EXPECT_EQ(static_cast<HRESULT>(0x8007007A), FilterReplyMessage(port_, &reply.header, sizeof(FILTER_REPLY_HEADER) + 5));
  EXPECT_EQ(S_OK, FilterReplyMessage(port_, &reply.header, sizeof(FILTER_REPLY_HEADER) + 4));
  EXPECT_EQ(bytes_of("1234"), sender.get().reply);
  // Answered already, and never sent.
  EXPECT_EQ(static_cast<HRESULT>(0x801F0020), FilterReplyMessage(port_, &reply.header, sizeof(FILTER_REPLY_HEADER)));
  // An id that was never handed out gets the same 0x801F0020, no waiter for the reply, as one
  // already answered.
  reply.header.MessageId = id + 1000;
  EXPECT_EQ(static_cast<HRESULT>(0x801F0020), FilterReplyMessage(port_, &reply.header, sizeof(FILTER_REPLY_HEADER)));
  // A sender that stopped waiting.
  ASSERT_EQ(HRESULT_FROM_WIN32(ERROR_IO_PENDING), read.queue(port_));
  // A timeout of zero still sends the message, so the pending read completes although its sender
  // has already gone.
  EXPECT_EQ(STATUS_TIMEOUT, kernel->send(bytes_of("late"), 4, 0ms).status);
  ASSERT_TRUE(next_completion(iocp_).ok);
  reply.header.MessageId = read.header()->MessageId;
  // The withdrawal may still be on its way; it arrives in order after the message, so a second
  // message proves it was read.
  read_slot probe(64);
  ASSERT_EQ(HRESULT_FROM_WIN32(ERROR_IO_PENDING), probe.queue(port_));
  auto second = std::async(std::launch::async, [&] { return kernel->send(bytes_of("probe"), 4, 5s); });
  ASSERT_TRUE(next_completion(iocp_).ok);
  EXPECT_EQ(static_cast<HRESULT>(0x801F0020), FilterReplyMessage(port_, &reply.header, sizeof(FILTER_REPLY_HEADER)));
  // The probe needs a real answer, or its sender would wait out its 5 s and report a timeout.
  FILTER_REPLY_HEADER last{STATUS_SUCCESS, probe.header()->MessageId};
  EXPECT_EQ(S_OK, FilterReplyMessage(port_, &last, sizeof(last)));
  EXPECT_EQ(STATUS_SUCCESS, second.get().status);
  CloseHandle(port_);
  CloseHandle(iocp_);
}

// Closing the client handle completes the pending reads as aborted, in the order they were queued.
// The completion port is a separate handle and stays usable, which is how the aborts can be
// collected afterwards.
TEST_F(FilterPort, ClosingThePortAbortsPendingReadsAndLeavesTheirBuffers) {
  auto kernel = kernel_port::create(L"\\Closing", 1, {});
  connect(L"\\Closing");
  std::vector<std::unique_ptr<read_slot>> reads;
  for (int i = 0; i < 3; ++i) {
    reads.push_back(std::make_unique<read_slot>(48, 0xAB));
    ASSERT_EQ(HRESULT_FROM_WIN32(ERROR_IO_PENDING), reads.back()->queue(port_));
  }
  ASSERT_TRUE(CloseHandle(port_));
  for (int i = 0; i < 3; ++i) {
    completion c = next_completion(iocp_);
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(ERROR_OPERATION_ABORTED, c.error);
    EXPECT_EQ(0u, c.bytes);
    EXPECT_EQ(&reads[i]->overlapped, c.overlapped);
    // NTSTATUS is signed, so it goes through DWORD first. Widened directly to 64 bits, 0xC0000120
    // would become 0xFFFFFFFFC0000120 and not match.
    EXPECT_EQ(static_cast<ULONG_PTR>(static_cast<DWORD>(STATUS_CANCELLED)), reads[i]->overlapped.Internal);
    EXPECT_EQ(std::vector<BYTE>(48, 0xAB), reads[i]->buffer);
  }
  CloseHandle(iocp_);
}

TEST_F(FilterPort, CancelIoEndsOnlyTheCallingThreadsReads) {
  auto kernel = kernel_port::create(L"\\Cancel", 1, {});
  connect(L"\\Cancel");
  read_slot mine(48), theirs(48);
  ASSERT_EQ(HRESULT_FROM_WIN32(ERROR_IO_PENDING), mine.queue(port_));
  // Queued and joined before the cancel, so the read belongs to another thread that has already
  // ended. It has to survive both that thread's end and the CancelIo below.
  std::thread([&] { ASSERT_EQ(HRESULT_FROM_WIN32(ERROR_IO_PENDING), theirs.queue(port_)); }).join();
  ASSERT_TRUE(CancelIo(port_));
  completion c = next_completion(iocp_);
  EXPECT_EQ(ERROR_OPERATION_ABORTED, c.error);
  EXPECT_EQ(&mine.overlapped, c.overlapped);
  // A wait of 0 ms finds nothing, so the other thread's read was not aborted along with this one.
  EXPECT_EQ(WAIT_TIMEOUT, next_completion(iocp_, 0).error);
  auto sender = std::async(std::launch::async, [&] { return kernel->send(bytes_of("x"), 0, 5s); });
  c = next_completion(iocp_);
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(&theirs.overlapped, c.overlapped);
  FILTER_REPLY_HEADER reply{STATUS_SUCCESS, theirs.header()->MessageId};
  EXPECT_EQ(S_OK, FilterReplyMessage(port_, &reply, sizeof(reply)));
  sender.get();
  CloseHandle(port_);
  CloseHandle(iocp_);
}

TEST_F(FilterPort, CompletionPortQueuesPostsTimesOutAndWakesWaitersWhenClosed) {
  // INVALID_HANDLE_VALUE creates a completion port with nothing bound to it; only posts can fill
  // it.
  HANDLE iocp = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  ASSERT_NE(nullptr, iocp);
  OVERLAPPED mine{};
  ASSERT_TRUE(PostQueuedCompletionStatus(iocp, 12, 34, &mine));
  DWORD bytes = 0;
  ULONG_PTR key = 0;
  LPOVERLAPPED overlapped = nullptr;
  ASSERT_TRUE(GetQueuedCompletionStatus(iocp, &bytes, &key, &overlapped, 0));
  EXPECT_EQ(12u, bytes);
  EXPECT_EQ(34u, key);
  EXPECT_EQ(&mine, overlapped);
  EXPECT_FALSE(GetQueuedCompletionStatus(iocp, &bytes, &key, &overlapped, 10));
  EXPECT_EQ(WAIT_TIMEOUT, GetLastError());
  // A timeout resets the pointer that the earlier success had set, which lets callers tell
  // "nothing dequeued" from "a failed operation".
  EXPECT_EQ(nullptr, overlapped);
  // Only filter ports bind; the completion port itself does not.
  EXPECT_EQ(nullptr, CreateIoCompletionPort(iocp, nullptr, 0, 1));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());

  // The last error belongs to a thread, so it is read inside the waiter and returned. The pointer
  // starts out non-null, so finding null afterwards proves that the call cleared it.
  auto waiter = std::async(std::launch::async, [&] {
    DWORD b = 0;
    ULONG_PTR k = 0;
    LPOVERLAPPED o = &mine;
    BOOL ok = GetQueuedCompletionStatus(iocp, &b, &k, &o, INFINITE);
    return std::make_tuple(ok, GetLastError(), o);
  });
  // Closing earlier could invalidate the handle before the thread had begun to wait, which is a
  // different case from waking a waiter.
  ASSERT_TRUE(await_waiter(iocp));
  ASSERT_TRUE(CloseHandle(iocp));
  auto [ok, error, o] = waiter.get();
  EXPECT_FALSE(ok);
  // 735 is ERROR_ABANDONED_WAIT_0, the completion port closed during a wait, as opposed to
  // WAIT_TIMEOUT.
  EXPECT_EQ(735u, error);
  EXPECT_EQ(nullptr, o);
}

TEST_F(FilterPort, APortBindsToOneCompletionPortOnly) {
  auto kernel = kernel_port::create(L"\\Bind", 1, {});
  connect(L"\\Bind");
  HANDLE other = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  EXPECT_EQ(nullptr, CreateIoCompletionPort(port_, other, 1, 1));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  CloseHandle(other);
  CloseHandle(port_);
  CloseHandle(iocp_);
}

TEST_F(FilterPort, TheKernelSidesDeathFailsReadsAndLaterCalls) {
  qm_testing::child_process peer({QM_FLTPORT_PEER, "serve", "\\Dying", "1"});
  // The server runs in its own process; its line says that the port is up, so the connect below
  // cannot come too early.
  ASSERT_EQ("ready", peer.read_line());
  connect(L"\\Dying");
  read_slot read(48, 0xCD);
  ASSERT_EQ(HRESULT_FROM_WIN32(ERROR_IO_PENDING), read.queue(port_));
  peer.kill_hard();
  completion c = next_completion(iocp_);
  EXPECT_FALSE(c.ok);
  // The peer's death gives ERROR_INVALID_HANDLE, where closing the handle on this side gives
  // ERROR_OPERATION_ABORTED, so a reader can tell the two apart.
  EXPECT_EQ(ERROR_INVALID_HANDLE, c.error);
  EXPECT_EQ(&read.overlapped, c.overlapped);
  EXPECT_EQ(std::vector<BYTE>(48, 0xCD), read.buffer);
  // A new read now fails at once instead of staying pending with nobody left to complete it.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE), read.queue(port_));
  char text[] = "x";
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE), FilterSendMessage(port_, text, 1, nullptr, 0, nullptr));
  CloseHandle(port_);
  CloseHandle(iocp_);
}

TEST_F(FilterPort, TheClientsDeathDisconnectsAWaitingSend) {
  auto kernel = kernel_port::create(L"\\Client", 1, {});
  qm_testing::child_process peer({QM_FLTPORT_PEER, "client", "\\Client"});
  ASSERT_EQ("connected", peer.read_line());
  auto sender = std::async(std::launch::async, [&] { return kernel->send(bytes_of("wait"), 16, 10s); });
  // The peer prints this line once it has the message, so the kill falls while the send is waiting
  // for its reply.
  auto line = peer.read_line();
  EXPECT_EQ(0u, line.rfind("message ", 0)) << line;
  peer.kill_hard();
  EXPECT_EQ(STATUS_PORT_DISCONNECTED, sender.get().status);
  // With no client left the send reports the disconnect rather than waiting out its second.
  EXPECT_EQ(STATUS_PORT_DISCONNECTED, kernel->send(bytes_of("none"), 0, 1s).status);
}

TEST_F(FilterPort, AMalformedFrameEndsOnlyThatConnection) {
  auto kernel = kernel_port::create(L"\\Frames", 2, {});
  connect(L"\\Frames");
  // A second client speaks nonsense after its introduction.
  qm_testing::child_process peer({QM_FLTPORT_PEER, "client", "\\Frames"});
  ASSERT_EQ("connected", peer.read_line());
  // Both real clients must be registered before the raw connection is made, so that the bad frame
  // meets a port with live connections.
  ASSERT_TRUE(kernel->wait_for_clients(2, 5s));
  int raw = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = folder_ + "/Frames.sock";
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(0, ::connect(raw, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  // The four 0xFF bytes stand where the trickling test below puts its length, and 99 where it puts
  // the operation.
  BYTE garbage[16] = {0xFF, 0xFF, 0xFF, 0xFF, 99};
  ASSERT_EQ(16, ::write(raw, garbage, sizeof(garbage)));
  BYTE answer[1];
  EXPECT_EQ(0, ::read(raw, answer, 1));  // closed without an answer
  ::close(raw);
  char text[] = "still here";
  EXPECT_EQ(S_OK, FilterSendMessage(port_, text, sizeof(text), nullptr, 0, nullptr));
  CloseHandle(port_);
  CloseHandle(iocp_);
}

TEST_F(FilterPort, AnIntroductionWithoutAMessageSocketIsRefused) {
  auto kernel = kernel_port::create(L"\\Intro", 1, {});
  int pipe_ends[2];
  ASSERT_EQ(0, ::pipe(pipe_ends));
  // Each case is a connect frame that is well formed apart from the descriptor sent with it: none
  // at all, or one that is not a socket.
  struct {
    const char* what;
    int passed;
  } cases[] = {{"no descriptor", -1}, {"a pipe", pipe_ends[0]}};
  for (auto& c : cases) {
    int raw = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = folder_ + "/Intro.sock";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(0, ::connect(raw, reinterpret_cast<sockaddr*>(&address), sizeof(address))) << c.what;
    std::mutex write_lock;
    ASSERT_TRUE(win::flt::wire::write_frame(raw, write_lock, win::flt::wire::op::connect, 0,
                                            static_cast<std::uint32_t>(getpid()), nullptr, 0, c.passed));
    BYTE answer[1];
    EXPECT_EQ(0, ::read(raw, answer, 1)) << c.what;  // closed without an answer
    ::close(raw);
    // The port takes one client, so a refused introduction that kept its place would also make the
    // real connect below fail.
    EXPECT_EQ(0u, kernel->client_count()) << c.what;
  }
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
  connect(L"\\Intro");
  EXPECT_EQ(1u, kernel->client_count());
  CloseHandle(port_);
  CloseHandle(iocp_);
}

TEST_F(FilterPort, ConcurrentSendsEachGetTheirOwnAnswer) {
  win::flt::kernel_callbacks callbacks;
  callbacks.message = [](const win::flt::client_info&, const std::vector<BYTE>& bytes, std::uint32_t) {
    return message_result{STATUS_SUCCESS, bytes};
  };
  auto kernel = kernel_port::create(L"\\Many", 1, callbacks);
  connect(L"\\Many");
  std::vector<std::future<int>> senders;
  for (int t = 0; t < 4; ++t)
    senders.push_back(std::async(std::launch::async, [&, t] {
      int wrong = 0;
      for (int i = 0; i < 100; ++i) {
        std::string text = std::to_string(t) + ":" + std::to_string(i);
        char out[16] = {};
        DWORD returned = 0;
        // The four threads share one client handle. Each text names its thread and round, such as
        // "3:99", so an answer handed to the wrong caller shows up as a mismatch.
        if (FilterSendMessage(port_, text.data(), static_cast<DWORD>(text.size()), out, sizeof(out), &returned) != S_OK ||
            std::string(out, returned) != text)
          ++wrong;
      }
      return wrong;
    }));
  for (auto& s : senders) EXPECT_EQ(0, s.get());
  CloseHandle(port_);
  CloseHandle(iocp_);
}

// Two threads wait on one completion port while four senders on the kernel side wait for their
// replies: every message is answered to its own sender.
TEST_F(FilterPort, TwoWaitersAndFourSendersServeEveryMessageOnce) {
  auto kernel = kernel_port::create(L"\\Pool", 1, {});
  connect(L"\\Pool");
  std::vector<std::unique_ptr<read_slot>> reads;
  for (int i = 0; i < 5; ++i) {
    reads.push_back(std::make_unique<read_slot>(64));
    ASSERT_EQ(HRESULT_FROM_WIN32(ERROR_IO_PENDING), reads.back()->queue(port_));
  }
  // Takes a completion, echoes its text as the reply and queues the same slot again, until the
  // completion port is closed. It returns how many replies were accepted.
  auto serve = [&] {
    int served = 0;
    for (;;) {
      completion c = next_completion(iocp_, INFINITE);
      if (!c.overlapped) return served;
      if (!c.ok) continue;  // aborted by the close
      // Steps back from the OVERLAPPED to the slot that contains it, which holds because every
      // read on this completion port was queued from a read_slot.
      auto* slot = reinterpret_cast<read_slot*>(reinterpret_cast<BYTE*>(c.overlapped) - offsetof(read_slot, overlapped));
      std::string text = slot->text(c.bytes);
      std::vector<BYTE> reply(sizeof(FILTER_REPLY_HEADER) + text.size());
      FILTER_REPLY_HEADER header{STATUS_SUCCESS, slot->header()->MessageId};
      std::memcpy(reply.data(), &header, sizeof(header));
      std::memcpy(reply.data() + sizeof(header), text.data(), text.size());
      if (FilterReplyMessage(port_, reinterpret_cast<PFILTER_REPLY_HEADER>(reply.data()),
                             static_cast<DWORD>(reply.size())) == S_OK)
        ++served;
      // Clears the last result before the OVERLAPPED is used again. The text was copied out above,
      // so the buffer is free for the next message. The result of the queueing is not checked,
      // since the port may be closing by then.
      slot->overlapped = {};
      slot->queue(port_);
    }
  };
  auto first = std::async(std::launch::async, serve);
  auto second = std::async(std::launch::async, serve);
  std::vector<std::future<int>> senders;
  for (int t = 0; t < 4; ++t)
    senders.push_back(std::async(std::launch::async, [&, t] {
      int wrong = 0;
      for (int i = 0; i < 50; ++i) {
        std::string text = std::to_string(t) + "/" + std::to_string(i);
        auto result = kernel->send(bytes_of(text), 16, 10s);
        if (result.status != STATUS_SUCCESS || result.reply != bytes_of(text)) ++wrong;
      }
      return wrong;
    }));
  for (auto& s : senders) EXPECT_EQ(0, s.get());
  // Done after all the senders have finished and before the servers are joined: closing the port
  // aborts the idle reads, and closing the completion port ends both endless waits. Joining first
  // would hang.
  CloseHandle(port_);
  CloseHandle(iocp_);
  // Four senders with 50 messages each make 200, however the two threads shared them.
  EXPECT_EQ(200, first.get() + second.get());
  EXPECT_EQ(0u, kernel->stray_replies());
}

TEST_F(FilterPort, AWaitThatBeganBeforeTheReadGetsItsMessage) {
  auto kernel = kernel_port::create(L"\\Late", 1, {});
  connect(L"\\Late");
  auto waiter = std::async(std::launch::async, [&] { return next_completion(iocp_, 10000); });
  // Makes sure that the wait began while the port had no read at all; the read and the message
  // come after it.
  ASSERT_TRUE(await_waiter(iocp_));
  read_slot read(64);
  ASSERT_EQ(HRESULT_FROM_WIN32(ERROR_IO_PENDING), read.queue(port_));
  auto sender = std::async(std::launch::async, [&] { return kernel->send(bytes_of("late"), 4, 10s); });
  completion c = waiter.get();
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(&read.overlapped, c.overlapped);
  EXPECT_EQ("late", read.text(c.bytes));
  FILTER_REPLY_HEADER reply{STATUS_SUCCESS, read.header()->MessageId};
  EXPECT_EQ(S_OK, FilterReplyMessage(port_, &reply, sizeof(reply)));
  EXPECT_EQ(STATUS_SUCCESS, sender.get().status);
  CloseHandle(port_);
  CloseHandle(iocp_);
}

TEST_F(FilterPort, APostWakesTheWaiterThatReadsThePort) {
  auto kernel = kernel_port::create(L"\\Posted", 1, {});
  connect(L"\\Posted");
  read_slot read(64);
  ASSERT_EQ(HRESULT_FROM_WIN32(ERROR_IO_PENDING), read.queue(port_));
  auto waiter = std::async(std::launch::async, [&] { return next_completion(iocp_, 10000); });
  ASSERT_TRUE(await_waiter(iocp_));
  OVERLAPPED mine{};
  ASSERT_TRUE(PostQueuedCompletionStatus(iocp_, 5, 9, &mine));
  // The waiter must come back with the posted entry although the filter read is still pending and
  // no message ever arrives.
  completion c = waiter.get();
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(&mine, c.overlapped);
  EXPECT_EQ(5u, c.bytes);
  CloseHandle(port_);
  CloseHandle(iocp_);
}

TEST_F(FilterPort, ASenderTimesOutWhileAnotherWaitsForItsReply) {
  auto kernel = kernel_port::create(L"\\Turns", 1, {});
  connect(L"\\Turns");
  read_slot first(64), second(64);
  ASSERT_EQ(HRESULT_FROM_WIN32(ERROR_IO_PENDING), first.queue(port_));
  ASSERT_EQ(HRESULT_FROM_WIN32(ERROR_IO_PENDING), second.queue(port_));
  auto slow = std::async(std::launch::async, [&] { return kernel->send(bytes_of("slow"), 4, 10s); });
  // Taken before the next send, so "slow" is sure to sit in the first read and "quick" in the
  // second.
  ASSERT_TRUE(next_completion(iocp_).ok);
  EXPECT_EQ(STATUS_TIMEOUT, kernel->send(bytes_of("quick"), 4, 100ms).status);
  completion c = next_completion(iocp_);
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(&second.overlapped, c.overlapped);
  // The withdrawal went out before the sender gave up, so the reply finds nobody.
  FILTER_REPLY_HEADER late{STATUS_SUCCESS, second.header()->MessageId};
  EXPECT_EQ(static_cast<HRESULT>(0x801F0020), FilterReplyMessage(port_, &late, sizeof(late)));
  struct {
    FILTER_REPLY_HEADER header;
    char data[2];
  } reply{{STATUS_SUCCESS, first.header()->MessageId}, {'o', 'k'}};
  EXPECT_EQ(S_OK, FilterReplyMessage(port_, &reply.header, sizeof(FILTER_REPLY_HEADER) + 2));
  auto result = slow.get();
  EXPECT_EQ(STATUS_SUCCESS, result.status);
  EXPECT_EQ(bytes_of("ok"), result.reply);
  // The late reply was refused to its caller and is not counted as a stray one on the kernel side.
  EXPECT_EQ(0u, kernel->stray_replies());
  CloseHandle(port_);
  CloseHandle(iocp_);
}

TEST_F(FilterPort, ATricklingIntroductionHoldsUpNoOneAndEndsAtItsOneDeadline) {
  auto kernel = kernel_port::create(L"\\Trickle", 1, {});
  int raw = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = folder_ + "/Trickle.sock";
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(0, ::connect(raw, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  // An introduction that claims a body of 200 bytes and sends a byte every 250 ms, each well
  // within what a single read would wait for; it gives up after 8 s.
  BYTE head[win::flt::wire::header_size] = {204, 0, 0, 0, static_cast<BYTE>(win::flt::wire::op::connect)};
  std::vector<BYTE> trickle(head, head + sizeof(head));
  // At four bytes a second these 204 bytes alone would take 51 s, so the introduction cannot
  // complete within the test.
  trickle.resize(trickle.size() + 204, 0);
  const auto started = std::chrono::steady_clock::now();
  std::atomic<bool> stop{false};
  // Stays at -1 unless the trickler sees the connection closed, which then fails the lower bound
  // below.
  std::atomic<long long> cut_after_ms{-1};
  std::thread trickler([&] {
    for (std::size_t i = 0; i < trickle.size() && !stop; ++i) {
      pollfd closed{raw, POLLIN, 0};
      // Serves as both the 250 ms pause and the watch for the cut: a closed connection becomes
      // readable, and recv then returns 0.
      if (::poll(&closed, 1, 250) > 0) {
        BYTE b;
        if (::recv(raw, &b, 1, MSG_DONTWAIT) == 0) {
          cut_after_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
          return;
        }
      }
      if (std::chrono::steady_clock::now() - started > 8s) return;
      // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
      // end the whole test process.
      if (::send(raw, &trickle[i], 1, MSG_NOSIGNAL) != 1) return;
    }
  });
  // A real client beside it is answered at once.
  auto real = std::async(std::launch::async, [] {
    HANDLE port = nullptr;
    HRESULT hr = FilterConnectCommunicationPort(L"\\Trickle", 0, nullptr, 0, nullptr, &port);
    if (SUCCEEDED(hr)) CloseHandle(port);
    return hr;
  });
  // One second is less than the 2 s the trickler is allowed, so a server that handled
  // introductions one after another would fail here.
  EXPECT_EQ(std::future_status::ready, real.wait_for(1s)) << "the introduction waited for the trickling one";
  // The trickler is cut off once its whole introduction has taken 2 s, though it never paused.
  trickler.join();
  // A little below 2 s, because the clock here starts after the connect and the server's may
  // already have been running.
  EXPECT_GE(cut_after_ms.load(), 1900);
  EXPECT_LE(cut_after_ms.load(), 4000) << "-1: never cut off";
  stop = true;
  EXPECT_EQ(S_OK, real.get());
  ::close(raw);
  // A flood of silent connections beyond the number taken in at once still lets a real one in.
  std::vector<int> silent;
  for (int i = 0; i < 100; ++i) {
    // Without waiting: a full queue of connections ends the flood.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(fd);
      break;
    }
    silent.push_back(fd);
  }
  auto after_flood = std::async(std::launch::async, [] {
    HANDLE port = nullptr;
    HRESULT hr = FilterConnectCommunicationPort(L"\\Trickle", 0, nullptr, 0, nullptr, &port);
    if (SUCCEEDED(hr)) CloseHandle(port);
    return hr;
  });
  EXPECT_EQ(std::future_status::ready, after_flood.wait_for(1s));
  // Closed before the result is fetched, so a client held up by the flood can still finish and the
  // test ends with a failure instead of hanging.
  for (int fd : silent) ::close(fd);
  EXPECT_EQ(S_OK, after_flood.get());
}

}  // namespace
