// Messages answered per second through the communication port (kernel side -> completion port ->
// reply) next to a plain socket round trip of the same sizes between two threads, measured in turns
// so that both see the same load, with the context switches each costs.
//
//   quillmere_filter_port_bench [RUNS]      (3 by default)
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/filter/fltuser.h"
#include "platform/filter/kernel_port.h"
#include "platform/kernel/completion_port.h"

namespace {

// Times two loops of 20000 blocking exchanges and compares their rates. One loop sends through a
// filter communication port to a thread that reads from a completion port and replies, the other
// over a stream socket pair to an answering thread. Each does one untimed exchange first, then
// reads the clock and the context switch count around the timed ones. main runs both in each run
// and reduces the ratios to a median.
constexpr std::size_t message_size = 2092;  // a create query with its 8-byte head
constexpr std::size_t reply_size = 2069;     // a create reply in its reply block
constexpr int rounds = 20000;

// A rate and the context switches per exchange (all threads of the process, voluntary or not).
struct measure {
  double rate;
  double switches;
};

long context_switches() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

// One posted read. overlapped has to stay the first member: the completion loop gets back an
// OVERLAPPED pointer and casts it to the read_buffer around it.
struct read_buffer {
  OVERLAPPED overlapped{};
  BYTE area[4608];
};

measure port_rate() {
  auto kernel = win::flt::kernel_port::create(L"\\BenchPort", 1, {});
  HANDLE port = nullptr;
  if (FAILED(FilterConnectCommunicationPort(L"\\BenchPort", 0, nullptr, 0, nullptr, &port))) std::exit(1);
  HANDLE iocp = CreateIoCompletionPort(port, nullptr, 0, 1);
  std::vector<read_buffer> buffers(5);
  for (auto& b : buffers)
    FilterGetMessage(port, reinterpret_cast<PFILTER_MESSAGE_HEADER>(b.area), sizeof(b.area), &b.overlapped);
  std::thread loop([&] {
    std::vector<BYTE> reply(sizeof(FILTER_REPLY_HEADER) + reply_size, 0x11);
    for (;;) {
      DWORD bytes;
      ULONG_PTR key;
      LPOVERLAPPED overlapped;
      if (!GetQueuedCompletionStatus(iocp, &bytes, &key, &overlapped, INFINITE)) {
        // A posted read aborted by closing the port ends up here and the loop goes on waiting; any
        // other failure, such as the completion port being closed, ends the thread.
        if (GetLastError() == ERROR_OPERATION_ABORTED) continue;
        return;
      }
      auto* b = reinterpret_cast<read_buffer*>(overlapped);
      // The reply carries the MessageId of the message just read, which pairs it with the send
      // that is waiting.
      FILTER_REPLY_HEADER header{STATUS_SUCCESS, reinterpret_cast<PFILTER_MESSAGE_HEADER>(b->area)->MessageId};
      std::memcpy(reply.data(), &header, sizeof(header));
      FilterReplyMessage(port, reinterpret_cast<PFILTER_REPLY_HEADER>(reply.data()), static_cast<DWORD>(reply.size()));
      // The OVERLAPPED is cleared only after its read has completed; the same buffer is then
      // posted again, which brings the reads in flight back to five.
      b->overlapped = {};
      FilterGetMessage(port, reinterpret_cast<PFILTER_MESSAGE_HEADER>(b->area), sizeof(b->area), &b->overlapped);
    }
  });
  std::vector<BYTE> message(message_size, 0x22);
  // The first exchange settles the threads in their waits.
  if (kernel->send(message, 4608, std::chrono::seconds(10)).status != STATUS_SUCCESS) std::exit(1);
  long switches = context_switches();
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i)
    if (kernel->send(message, 4608, std::chrono::seconds(10)).status != STATUS_SUCCESS) std::exit(1);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  switches = context_switches() - switches;
  CloseHandle(port);
  CloseHandle(iocp);
  // Joined before returning, since the thread uses this frame's handles by reference and its
  // buffers by pointer.
  loop.join();
  return {rounds / seconds, static_cast<double>(switches) / rounds};
}

bool exchange(int fd, const std::vector<BYTE>& out, std::vector<BYTE>& in) {
  if (::send(fd, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size())) return false;
  std::size_t got = 0;
  // A stream socket may hand over a reply in pieces, say 1500 bytes and then the other 569 of
  // 2069, so this reads until the buffer is full. A return of 0 means the peer has closed.
  while (got < in.size()) {
    ssize_t n = ::recv(fd, in.data() + got, in.size() - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

measure raw_rate() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::exit(1);
  std::thread echo([fd = fds[1]] {
    std::vector<BYTE> in(message_size), out(reply_size, 0x11);
    for (;;) {
      std::size_t got = 0;
      while (got < in.size()) {
        ssize_t n = ::recv(fd, in.data() + got, in.size() - got, 0);
        if (n <= 0) return;
        got += static_cast<std::size_t>(n);
      }
      if (::send(fd, out.data(), out.size(), 0) <= 0) return;
    }
  });
  std::vector<BYTE> message(message_size, 0x22), reply(reply_size);
  if (!exchange(fds[0], message, reply)) std::exit(1);
  long switches = context_switches();
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i)
    if (!exchange(fds[0], message, reply)) std::exit(1);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  switches = context_switches() - switches;
  ::shutdown(fds[0], SHUT_RDWR);
  // The shutdown makes the echo thread's recv return 0, which ends its loop. The descriptors are
  // closed only after the join, so that thread does not use a closed one.
  echo.join();
  ::close(fds[0]);
  ::close(fds[1]);
  return {rounds / seconds, static_cast<double>(switches) / rounds};
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::string folder = (std::filesystem::temp_directory_path() / ("qm-fltport-bench-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(folder);
  ::setenv("QUILLMERE_FLTMGR_DIR", folder.c_str(), 1);
  std::printf("%d messages of %zu bytes, replies of %zu bytes, %d runs\n", rounds, message_size, reply_size, runs);
  std::vector<double> ratios;
  for (int run = 1; run <= runs; ++run) {
    measure raw = raw_rate();
    measure port = port_rate();
    // Raw round trips that fit in the time of one message: 60000 a second against 40000 gives 1.5.
    ratios.push_back(raw.rate / port.rate);
    std::printf("run %d: raw %.0f round trips/s (%.2f context switches each), port %.0f messages/s (%.2f each): "
                "%.2f round trips per message\n",
                run, raw.rate, raw.switches, port.rate, port.switches, ratios.back());
  }
  std::filesystem::remove_all(folder);
  std::sort(ratios.begin(), ratios.end());
  // With 3 runs this is index 1, the middle ratio; with 4 it is index 2, the higher of the two in
  // the middle.
  std::printf("median: one message costs %.2f raw round trips (target: at most 2)\n", ratios[ratios.size() / 2]);
  return 0;
}
