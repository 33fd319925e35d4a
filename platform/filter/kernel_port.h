// The kernel side of a communication port, for tests and test equipment: it serves a port name,
// accepts clients up to a limit, answers their sends through a callback and sends them messages.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/filter/fltuser.h"

namespace win::flt {

struct client_info {
  std::uint64_t id = 0;  // numbers the connections of one port from 1
  pid_t pid = 0;         // the connecting process, as the socket reports it
  uid_t uid = 0;         // and its account
};

struct message_result {
  NTSTATUS status = STATUS_SUCCESS;
  std::vector<BYTE> reply;
};

// Called on the port's own threads; a missing callback accepts, ignores, or answers success with
// nothing.
struct kernel_callbacks {
  std::function<NTSTATUS(const client_info&, const std::vector<BYTE>& context)> connect;
  std::function<void(const client_info&)> disconnect;
  // A client's FilterSendMessage; the reply is cut to `reply_capacity` bytes.
  std::function<message_result(const client_info&, const std::vector<BYTE>& bytes, std::uint32_t reply_capacity)>
      message;
};

class kernel_port {
 public:
  // Serves "\Name". Throws std::runtime_error when the name is taken by a live port or the socket
  // cannot be made.
  static std::unique_ptr<kernel_port> create(std::wstring_view name, unsigned max_connections,
                                             kernel_callbacks callbacks);
  ~kernel_port();
  kernel_port(const kernel_port&) = delete;
  kernel_port& operator=(const kernel_port&) = delete;

  // Sends to the oldest connected client and waits for its reply: STATUS_PORT_DISCONNECTED when
  // there is no client or it goes away meanwhile, STATUS_TIMEOUT when the time runs out (the
  // client's later reply then finds no waiter).
  message_result send(const std::vector<BYTE>& bytes, std::uint32_t reply_capacity, std::chrono::milliseconds timeout);
  // The same to the client numbered `client` (client_info::id); without a time-out it waits until
  // the reply comes or the client goes.
  message_result send_to(std::uint64_t client, const std::vector<BYTE>& bytes, std::uint32_t reply_capacity,
                         std::optional<std::chrono::milliseconds> timeout);
  // Ends that client's connection (its disconnect callback follows on the port's thread); false
  // when it is not connected.
  bool disconnect(std::uint64_t client);
  // Waits until exactly `count` clients are connected; false when the time ran out.
  bool wait_for_clients(std::size_t count, std::chrono::milliseconds timeout);
  std::size_t client_count() const;
  // Replies that found no waiting sender (answered twice, or after the sender gave up).
  std::size_t stray_replies() const;
  // Stops serving: clients are disconnected and the name is free again.
  void close();

  struct impl;

 private:
  explicit kernel_port(std::shared_ptr<impl> state);
  std::shared_ptr<impl> impl_;
};

}  // namespace win::flt
