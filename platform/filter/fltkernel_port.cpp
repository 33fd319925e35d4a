// The Filter Manager's communication ports over the port stand-in: server ports that admit the
// accounts their descriptor names, one client port object per connection, the driver's callbacks
// run for the connecting process, and sends that wait for one client's reply.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/core/text.h"
#include "platform/filter/flt_sim.h"
#include "platform/filter/fltkernel_internal.h"
#include "platform/filter/kernel_port.h"
#include "platform/filter/port_wire.h"

namespace {

using win::flt::kernel_port;

// What a server port and its clients share; it outlives the server port while a client port of
// the driver still names it.
struct port_service : std::enable_shared_from_this<port_service> {
  PFLT_FILTER filter = nullptr;
  PVOID server_cookie = nullptr;
  PFLT_CONNECT_NOTIFY connect = nullptr;
  PFLT_DISCONNECT_NOTIFY disconnect = nullptr;
  PFLT_MESSAGE_NOTIFY message = nullptr;
  // The SIDs the port's descriptor lets connect; nothing: any account.
  std::optional<std::vector<std::wstring>> admitted;
  std::shared_ptr<kernel_port> kernel;  // set once serving
  std::map<std::uint64_t, std::shared_ptr<FLT_PORT>> clients;  // connected, by connection number
};

}  // namespace

struct FLT_PORT {
  bool server = false;
  std::shared_ptr<port_service> service;
  std::uint64_t client = 0;  // the connection number of a client port
  PVOID cookie = nullptr;    // the connection cookie the connect callback gave
  std::uint32_t pid = 0;
};

namespace {

// Recursive: the connect and disconnect callbacks run under it, so that what they write where
// FltSendMessage reads (the driver's client port) is never seen half-changed, and they may close
// client ports themselves.
std::recursive_mutex& lock() {
  static std::recursive_mutex m;
  return m;
}
// Every port object the driver holds, by the pointer it holds.
std::map<FLT_PORT*, std::shared_ptr<FLT_PORT>>& live() {
  static std::map<FLT_PORT*, std::shared_ptr<FLT_PORT>> ports;
  return ports;
}

std::optional<std::chrono::milliseconds> wait_of(PLARGE_INTEGER timeout) {
  if (!timeout) return std::nullopt;
  const LONGLONG value = timeout->QuadPart;
  if (value <= 0) return std::chrono::milliseconds((-value + 9999) / 10000);
  // Absolute: 100 ns units since 1601.
  constexpr LONGLONG k_unix_epoch = 116444736000000000LL;
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count() * 10 + k_unix_epoch;
  return std::chrono::milliseconds(value > now ? (value - now + 9999) / 10000 : 0);
}

win::flt::kernel_callbacks callbacks_for(port_service* service) {
  using win::flt::client_info;
  using win::flt::detail::acting_for;
  using win::flt::detail::process_object;
  win::flt::kernel_callbacks callbacks;
  callbacks.connect = [service](const client_info& who, const std::vector<BYTE>& context) -> NTSTATUS {
    // The object manager's access check comes before the driver hears of the connection.
    if (service->admitted && !win::flt::detail::account_admitted(*service->admitted, who.uid))
      return STATUS_ACCESS_DENIED;
    auto client = std::make_shared<FLT_PORT>();
    client->service = service->shared_from_this();
    client->client = who.id;
    client->pid = static_cast<std::uint32_t>(who.pid);
    std::lock_guard guard(lock());
    live()[client.get()] = client;
    service->clients[who.id] = client;
    NTSTATUS status = STATUS_SUCCESS;
    PVOID cookie = nullptr;
    if (service->connect) {
      acting_for as(process_object(client->pid));
      std::vector<BYTE> copy(context);
      status = service->connect(client.get(), service->server_cookie, copy.empty() ? nullptr : copy.data(),
                                static_cast<ULONG>(copy.size()), &cookie);
    }
    if (NT_SUCCESS(status)) {
      client->cookie = cookie;
      return STATUS_SUCCESS;
    }
    live().erase(client.get());
    service->clients.erase(who.id);
    return status;
  };
  callbacks.disconnect = [service](const client_info& who) {
    std::lock_guard guard(lock());
    auto it = service->clients.find(who.id);
    if (it == service->clients.end()) return;
    PVOID cookie = it->second->cookie;
    service->clients.erase(it);
    if (service->disconnect) {
      acting_for as(process_object(static_cast<std::uint32_t>(who.pid)));
      service->disconnect(cookie);
    }
  };
  callbacks.message = [service](const client_info& who, const std::vector<BYTE>& bytes,
                                std::uint32_t capacity) -> win::flt::message_result {
    PVOID cookie = nullptr;
    {
      std::lock_guard guard(lock());
      auto it = service->clients.find(who.id);
      if (it == service->clients.end()) return {STATUS_PORT_DISCONNECTED, {}};
      cookie = it->second->cookie;
    }
    if (!service->message) return {STATUS_SUCCESS, {}};
    std::vector<BYTE> input(bytes);
    std::vector<BYTE> output(capacity);
    ULONG returned = 0;
    NTSTATUS status;
    {
      acting_for as(process_object(static_cast<std::uint32_t>(who.pid)));
      status = service->message(cookie, input.empty() ? nullptr : input.data(), static_cast<ULONG>(input.size()),
                                capacity ? output.data() : nullptr, capacity, &returned);
    }
    output.resize(NT_SUCCESS(status) ? std::min<ULONG>(returned, capacity) : 0);
    return {status, std::move(output)};
  };
  return callbacks;
}

}  // namespace

NTSTATUS FltCreateCommunicationPort(PFLT_FILTER filter, PFLT_PORT* server_port, POBJECT_ATTRIBUTES attributes,
                                    PVOID server_port_cookie, PFLT_CONNECT_NOTIFY connect,
                                    PFLT_DISCONNECT_NOTIFY disconnect, PFLT_MESSAGE_NOTIFY message,
                                    LONG max_connections) {
  if (!filter || !server_port || !attributes || max_connections <= 0) return STATUS_INVALID_PARAMETER;
  const std::wstring name = win::utf16_to_wide(win::flt::detail::view(attributes->ObjectName));
  if (win::flt::wire::socket_path(name).empty()) return STATUS_OBJECT_NAME_INVALID;
  auto service = std::make_shared<port_service>();
  service->filter = filter;
  service->server_cookie = server_port_cookie;
  service->connect = connect;
  service->disconnect = disconnect;
  service->message = message;
  service->admitted = win::flt::detail::connecting_sids(attributes->SecurityDescriptor);
  std::shared_ptr<kernel_port> kernel;
  try {
    kernel = kernel_port::create(name, static_cast<unsigned>(max_connections), callbacks_for(service.get()));
  } catch (const std::exception& e) {
    return std::string_view(e.what()).find("served already") != std::string_view::npos ? STATUS_OBJECT_NAME_COLLISION
                                                                                       : STATUS_OBJECT_NAME_INVALID;
  }
  auto server = std::make_shared<FLT_PORT>();
  server->server = true;
  server->service = service;
  std::lock_guard guard(lock());
  service->kernel = std::move(kernel);
  live()[server.get()] = server;
  *server_port = server.get();
  return STATUS_SUCCESS;
}

void FltCloseCommunicationPort(PFLT_PORT server_port) {
  std::shared_ptr<FLT_PORT> server;
  {
    std::lock_guard guard(lock());
    auto it = live().find(server_port);
    if (it == live().end() || !it->second->server) return;
    server = it->second;
    live().erase(it);
  }
  // Outside the lock: the clients' disconnect callbacks run meanwhile.
  server->service->kernel->close();
}

void FltCloseClientPort(PFLT_FILTER, PFLT_PORT* client_port) {
  std::shared_ptr<FLT_PORT> client;
  {
    std::lock_guard guard(lock());
    if (!client_port || !*client_port) return;
    auto it = live().find(*client_port);
    if (it != live().end() && !it->second->server) {
      client = it->second;
      live().erase(it);
    }
    // Filters read their client-port variable without the layer's lock (a pointer-sized read is
    // whole in the kernel), so the clearing write is atomic.
    std::atomic_ref<PFLT_PORT>(*client_port).store(nullptr);
  }
  if (client) client->service->kernel->disconnect(client->client);
}

NTSTATUS FltSendMessage(PFLT_FILTER, PFLT_PORT* client_port, PVOID sender_buffer, ULONG sender_buffer_length,
                        PVOID reply_buffer, PULONG reply_length, PLARGE_INTEGER timeout) {
  if (!reply_buffer || !reply_length) return STATUS_NOT_SUPPORTED;
  if (!client_port || (!sender_buffer && sender_buffer_length)) return STATUS_INVALID_PARAMETER;
  std::shared_ptr<FLT_PORT> client;
  {
    std::lock_guard guard(lock());
    if (!*client_port) return STATUS_PORT_DISCONNECTED;
    auto it = live().find(*client_port);
    if (it == live().end() || it->second->server) return STATUS_PORT_DISCONNECTED;
    client = it->second;
  }
  const auto* bytes = static_cast<const BYTE*>(sender_buffer);
  std::vector<BYTE> message(bytes, bytes + sender_buffer_length);
  auto wait = wait_of(timeout);
  if (auto limit = win::flt::sim::send_time_limit(); limit && (!wait || *wait > *limit)) wait = limit;
  auto result = client->service->kernel->send_to(client->client, message, *reply_length, wait);
  if (result.status == STATUS_PORT_DISCONNECTED || result.status == STATUS_TIMEOUT) return result.status;
  const ULONG n = std::min<ULONG>(static_cast<ULONG>(result.reply.size()), *reply_length);
  if (n) std::memcpy(reply_buffer, result.reply.data(), n);
  *reply_length = n;
  return result.status;
}

namespace win::flt::sim {

namespace {
std::mutex& limit_lock() {
  static std::mutex m;
  return m;
}
std::optional<std::optional<std::chrono::milliseconds>>& limit_set() {
  static std::optional<std::optional<std::chrono::milliseconds>> limit;
  return limit;
}
}  // namespace

void set_send_time_limit(std::optional<std::chrono::milliseconds> limit) {
  std::lock_guard guard(limit_lock());
  limit_set() = limit;
}

std::optional<std::chrono::milliseconds> send_time_limit() {
  std::lock_guard guard(limit_lock());
  if (limit_set()) return *limit_set();
  if (const char* text = std::getenv("QUILLMERE_FLT_SEND_LIMIT_MS"); text && *text) {
    char* end = nullptr;
    const long long ms = std::strtoll(text, &end, 10);
    if (end && *end == 0 && ms >= 0) return std::chrono::milliseconds(ms);
  }
  return std::nullopt;
}

}  // namespace win::flt::sim

namespace win::flt::detail {

void close_ports_of(PFLT_FILTER filter) {
  std::vector<std::shared_ptr<FLT_PORT>> servers;
  {
    std::lock_guard guard(lock());
    for (auto it = live().begin(); it != live().end();) {
      if (it->second->service->filter != filter) {
        ++it;
        continue;
      }
      if (it->second->server) servers.push_back(it->second);
      it = live().erase(it);
    }
  }
  for (auto& server : servers) server->service->kernel->close();
}

}  // namespace win::flt::detail
