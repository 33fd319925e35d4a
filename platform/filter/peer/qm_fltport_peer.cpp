// The other process of the port tests: serves a port as its kernel side, or connects to one as a
// client, and does what the test writes on its standard input, one line at a time.
//
//   qm_fltport_peer serve \Name MAX     prints "ready"; then:
//     clients N            -> "clients N" once N clients are connected (5 s at most), else "timeout"
//     send CAP MS HEX      -> "reply STATUS HEX" (STATUS as 8 hexadecimal digits)
//     answer STATUS        the status later client sends get (hexadecimal; success at first)
//     commands             -> "commands N", then N lines "command HEX": the client sends so far
//     stray                -> "stray N": replies that found no waiting sender
//     close                -> "closed"
//   qm_fltport_peer client \Name        prints "connected" or "failed HR"; then reads one message
//                                       ("message ID") and waits for the end of its input.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/core/handle.h"
#include "platform/core/text.h"
#include "platform/filter/kernel_port.h"
#include "platform/filter/peer/fltport_peer_lines.h"

namespace {

using namespace win::flt;

int serve(const std::wstring& name, unsigned max) {
  std::mutex lock;
  std::vector<std::vector<BYTE>> commands;
  NTSTATUS answer = STATUS_SUCCESS;
  kernel_callbacks callbacks;
  callbacks.message = [&](const client_info&, const std::vector<BYTE>& bytes, std::uint32_t) {
    std::lock_guard guard(lock);
    commands.push_back(bytes);
    return message_result{answer, {}};
  };
  auto port = kernel_port::create(name, max, callbacks);
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "clients") {
      std::size_t n = 0;
      in >> n;
      bool ok = port->wait_for_clients(n, std::chrono::seconds(5));
      std::cout << (ok ? "clients " + std::to_string(n) : std::string("timeout")) << std::endl;
    } else if (verb == "send") {
      std::uint32_t capacity = 0;
      long ms = 0;
      std::string hex;
      in >> capacity >> ms >> hex;
      auto result = port->send(peer_lines::from_hex(hex), capacity, std::chrono::milliseconds(ms));
      char status[16];
      std::snprintf(status, sizeof(status), "%08x", static_cast<unsigned>(result.status));
      std::cout << "reply " << status << " " << peer_lines::to_hex(result.reply) << std::endl;
    } else if (verb == "answer") {
      std::string hex;
      in >> hex;
      std::lock_guard guard(lock);
      answer = static_cast<NTSTATUS>(std::stoul(hex, nullptr, 16));
    } else if (verb == "commands") {
      std::lock_guard guard(lock);
      std::cout << "commands " << commands.size() << "\n";
      for (auto& c : commands) std::cout << "command " << peer_lines::to_hex(c) << "\n";
      std::cout.flush();
    } else if (verb == "stray") {
      std::cout << "stray " << port->stray_replies() << std::endl;
    } else if (verb == "close") {
      port->close();
      std::cout << "closed" << std::endl;
    }
  }
  return 0;
}

int client(const std::wstring& name) {
  HANDLE port = nullptr;
  HRESULT hr = FilterConnectCommunicationPort(name.c_str(), 0, nullptr, 0, nullptr, &port);
  if (FAILED(hr)) {
    char text[16];
    std::snprintf(text, sizeof(text), "%08x", static_cast<unsigned>(hr));
    std::cout << "failed " << text << std::endl;
    return 1;
  }
  std::cout << "connected" << std::endl;
  std::vector<BYTE> buffer(4096);
  hr = FilterGetMessage(port, reinterpret_cast<PFILTER_MESSAGE_HEADER>(buffer.data()),
                        static_cast<DWORD>(buffer.size()), nullptr);
  if (SUCCEEDED(hr))
    std::cout << "message " << reinterpret_cast<PFILTER_MESSAGE_HEADER>(buffer.data())->MessageId << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  CloseHandle(port);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "serve")
    return serve(win::utf8_to_wide(argv[2]), static_cast<unsigned>(std::stoul(argv[3])));
  if (argc >= 3 && std::string(argv[1]) == "client") return client(win::utf8_to_wide(argv[2]));
  std::cerr << "usage: qm_fltport_peer serve \\Name MAX | client \\Name\n";
  return 2;
}
