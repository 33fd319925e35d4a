// A scripted client of the minifilter's port, in a process of its own, for the tests that run the
// driver in the Filter Manager's host. It answers each notification by the rule for its kind.
//
//   minifilter_test_client \Port     prints "connected PID" or "failed HR", then for each
//                                    notification "message KIND NAME" (the name at payload offset
//                                    12) before answering it, and obeys:
//     folders PATH                -> "set HR HR"   (commands 1 and 2 with PATH)
//     answer KIND empty           -> "ok"          (the default for every kind)
//     answer 1 create FLAGS [NAME]-> "ok"
//     answer 16 track REPORT TRACKED -> "ok"
//     answer KIND hold            -> "ok"          (no reply at all)
//     answer KIND touch HOSTPATH  -> "ok"          (makes the file, then the empty reply)
//     last-access                 -> "access HEX"  (the desired access of the last create query)
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/port_messages.h"
#include "platform/core/handle.h"
#include "platform/core/text.h"

namespace {

std::mutex g_out;
void say(const std::string& line) {
  std::lock_guard guard(g_out);
  std::cout << line << std::endl;
}
std::string hr_text(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08x", static_cast<unsigned>(hr));
  return text;
}

struct rule {
  std::string what = "empty";
  std::vector<BYTE> data;
  std::string path;
};
std::mutex g_rules_lock;
std::map<unsigned, rule> g_rules;
std::uint32_t g_last_access = 0;

void serve(HANDLE port) {
  std::vector<BYTE> buffer(sizeof(FILTER_MESSAGE_HEADER) + QMMINIFILTER_MAX_MESSAGE);
  for (;;) {
    auto* header = reinterpret_cast<FILTER_MESSAGE_HEADER*>(buffer.data());
    if (FAILED(FilterGetMessage(port, header, static_cast<DWORD>(buffer.size()), nullptr))) return;
    const BYTE* body = buffer.data() + sizeof(FILTER_MESSAGE_HEADER);
    std::uint16_t kind = 0;
    std::memcpy(&kind, body, 2);
    const auto* name = reinterpret_cast<const char16_t*>(body + 8 + 12);
    if (kind == QMMINIFILTER_NOTIFY_PRE_CREATE) {
      QMMINIFILTER_CREATE_QUERY query;
      std::memcpy(&query, body + 8, sizeof query);
      std::lock_guard guard(g_rules_lock);
      g_last_access = query.DesiredAccess;
    }
    say("message " + std::to_string(kind) + " " +
        win::wide_to_utf8(win::utf16_to_wide(QMMinifilterNameOf(name, QMMINIFILTER_NAME_CHARS))));
    rule r;
    {
      std::lock_guard guard(g_rules_lock);
      if (auto it = g_rules.find(kind); it != g_rules.end()) r = it->second;
    }
    if (r.what == "hold") continue;
    if (r.what == "touch") std::ofstream(r.path) << "new";
    std::vector<BYTE> reply(QMMINIFILTER_MAX_MESSAGE);
    const std::size_t n = QMMinifilterBuildReply(header->MessageId, r.data.data(), r.data.size(), reply.data(), reply.size());
    FilterReplyMessage(port, reinterpret_cast<FILTER_REPLY_HEADER*>(reply.data()), static_cast<DWORD>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: minifilter_test_client \\Port\n";
    return 2;
  }
  HANDLE port = nullptr;
  HRESULT hr = FilterConnectCommunicationPort(win::utf8_to_wide(argv[1]).c_str(), 0, nullptr, 0, nullptr, &port);
  if (FAILED(hr)) {
    say("failed " + hr_text(hr));
    return 1;
  }
  say("connected " + std::to_string(::getpid()));
  std::thread reader([port] { serve(port); });
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "folders") {
      std::string path;
      in >> path;
      std::u16string folder = win::wide_to_utf16(win::utf8_to_wide(path));
      std::string results = "set";
      for (std::uint16_t kind : {QMMINIFILTER_COMMAND_SET_VIRTUAL_FOLDER, QMMINIFILTER_COMMAND_SET_TEMP_FOLDER}) {
        std::vector<BYTE> command(QMMINIFILTER_MAX_MESSAGE);
        const std::size_t n = QMMinifilterBuildCommand(kind, folder, command.data(), command.size());
        DWORD returned = 0;
        results += " " + hr_text(FilterSendMessage(port, command.data(), static_cast<DWORD>(n), nullptr, 0, &returned));
      }
      say(results);
    } else if (verb == "answer") {
      unsigned kind = 0;
      rule r;
      in >> kind >> r.what;
      if (r.what == "create") {
        std::uint32_t flags = 0;
        std::string name;
        in >> std::hex >> flags >> std::dec >> name;
        QMMINIFILTER_CREATE_REPLY reply;
        QMMinifilterBuildCreateReply(flags, win::wide_to_utf16(win::utf8_to_wide(name)), reply);
        const auto* bytes = reinterpret_cast<const BYTE*>(&reply);
        r.data.assign(bytes, bytes + sizeof(reply));
      } else if (r.what == "track") {
        unsigned report = 0, tracked = 0;
        in >> report >> tracked;
        QMMINIFILTER_TRACK_REPLY reply;
        QMMinifilterBuildTrackReply(static_cast<std::uint8_t>(report), static_cast<std::uint8_t>(tracked), reply);
        const auto* bytes = reinterpret_cast<const BYTE*>(&reply);
        r.data.assign(bytes, bytes + sizeof(reply));
      } else if (r.what == "touch") {
        in >> r.path;
      }
      std::lock_guard guard(g_rules_lock);
      g_rules[kind] = r;
      say("ok");
    } else if (verb == "last-access") {
      char text[16];
      {
        std::lock_guard guard(g_rules_lock);
        std::snprintf(text, sizeof(text), "%08x", static_cast<unsigned>(g_last_access));
      }
      say(std::string("access ") + text);
    }
  }
  CloseHandle(port);
  reader.join();
  return 0;
}
