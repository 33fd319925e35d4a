// The client process of the kernel-side port tests: connects through the user side, reads the
// kernel side's messages through a completion port and answers what the test writes.
//
//   flt_client_helper \Name READS   prints "connected PID" or "failed HR", queues READS reads; then
//                                   prints "message ID HEX" for each message that arrives, and obeys:
//     reply ID HEX        -> "replied HR"   (HEX goes after the reply header)
//     send HEX            -> "sent HR HEX"  (FilterSendMessage with 64 bytes for the answer)
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/handle.h"
#include "platform/core/text.h"
#include "platform/filter/fltuser.h"
#include "platform/filter/peer/fltport_peer_lines.h"
#include "platform/kernel/completion_port.h"

namespace {

using win::flt::peer_lines::from_hex;
using win::flt::peer_lines::to_hex;

std::mutex out_lock;

void say(const std::string& line) {
  std::lock_guard guard(out_lock);
  std::cout << line << std::endl;
}

std::string hr_text(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08x", static_cast<unsigned>(hr));
  return text;
}

struct slot {
  OVERLAPPED overlapped{};
  std::vector<BYTE> buffer = std::vector<BYTE>(4096 + sizeof(FILTER_MESSAGE_HEADER));
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: flt_client_helper \\Name READS\n";
    return 2;
  }
  HANDLE port = nullptr;
  HRESULT hr = FilterConnectCommunicationPort(win::utf8_to_wide(argv[1]).c_str(), 0, nullptr, 0, nullptr, &port);
  if (FAILED(hr)) {
    say("failed " + hr_text(hr));
    return 1;
  }
  HANDLE iocp = CreateIoCompletionPort(port, nullptr, 0, 1);
  std::vector<std::unique_ptr<slot>> slots;
  for (int i = 0; i < std::stoi(argv[2]); ++i) {
    slots.push_back(std::make_unique<slot>());
    auto& s = *slots.back();
    FilterGetMessage(port, reinterpret_cast<PFILTER_MESSAGE_HEADER>(s.buffer.data()), static_cast<DWORD>(s.buffer.size()),
                     &s.overlapped);
  }
  say("connected " + std::to_string(::getpid()));
  std::thread reader([&] {
    for (;;) {
      DWORD bytes = 0;
      ULONG_PTR key = 0;
      LPOVERLAPPED done = nullptr;
      if (!GetQueuedCompletionStatus(iocp, &bytes, &key, &done, INFINITE) || !done) return;
      auto* s = reinterpret_cast<slot*>(done);
      auto* header = reinterpret_cast<PFILTER_MESSAGE_HEADER>(s->buffer.data());
      std::vector<BYTE> body(s->buffer.begin() + sizeof(FILTER_MESSAGE_HEADER), s->buffer.begin() + bytes);
      say("message " + std::to_string(header->MessageId) + " " + to_hex(body));
      s->overlapped = {};
      FilterGetMessage(port, header, static_cast<DWORD>(s->buffer.size()), &s->overlapped);
    }
  });
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "reply") {
      unsigned long long id = 0;
      std::string hex;
      in >> id >> hex;
      std::vector<BYTE> data = from_hex(hex);
      std::vector<BYTE> block(sizeof(FILTER_REPLY_HEADER) + data.size(), 0);
      auto* header = reinterpret_cast<PFILTER_REPLY_HEADER>(block.data());
      header->Status = 0;
      header->MessageId = id;
      std::copy(data.begin(), data.end(), block.begin() + sizeof(FILTER_REPLY_HEADER));
      say("replied " + hr_text(FilterReplyMessage(port, header, static_cast<DWORD>(block.size()))));
    } else if (verb == "send") {
      std::string hex;
      in >> hex;
      std::vector<BYTE> data = from_hex(hex);
      std::vector<BYTE> answer(64, 0);
      DWORD returned = 0;
      hr = FilterSendMessage(port, data.data(), static_cast<DWORD>(data.size()), answer.data(),
                             static_cast<DWORD>(answer.size()), &returned);
      answer.resize(returned);
      say("sent " + hr_text(hr) + " " + to_hex(answer));
    }
  }
  CloseHandle(port);
  CloseHandle(iocp);
  reader.join();
  return 0;
}
