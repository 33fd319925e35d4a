// The service program's side: the dispatcher's connection to its manager, the control handler and status reports.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/core/text.h"
#include "platform/services/services.h"
#include "platform/services/wire.h"

namespace {

using win::services::wire::message;
using win::services::wire::number;
using win::services::wire::to_u32;

struct dispatcher_state {
  int fd = -1;
  std::mutex write_lock;
  std::mutex handler_lock;
  std::wstring name;
  LPHANDLER_FUNCTION handler = nullptr;
  LPHANDLER_FUNCTION_EX handler_ex = nullptr;
  LPVOID context = nullptr;
  std::atomic<bool> stopped{false};
  // Whether ServiceMain has returned.
  std::mutex main_lock;
  std::condition_variable main_returned_changed;
  bool main_returned = false;
  // ServiceMain's arguments live as long as the process: the service may keep them.
  std::vector<std::wstring> argument_texts;
  std::vector<LPWSTR> arguments;
};

// One dispatcher per process, as on Windows.
dispatcher_state* g_dispatcher = nullptr;
std::mutex g_dispatcher_lock;

dispatcher_state* current() {
  std::lock_guard guard(g_dispatcher_lock);
  return g_dispatcher;
}

}  // namespace

BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* service_table) {
  if (!service_table || !service_table[0].lpServiceProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const char* endpoint = std::getenv("QUILLMERE_SCM_ENDPOINT");
  const char* token = std::getenv("QUILLMERE_SCM_TOKEN");
  {
    std::lock_guard guard(g_dispatcher_lock);
    if (g_dispatcher || !endpoint || !*endpoint || !token || !*token) {
      SetLastError(g_dispatcher ? ERROR_SERVICE_ALREADY_RUNNING : ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
      return FALSE;
    }
  }
  int fd = win::services::wire::connect_to(endpoint);
  message reply;
  if (fd < 0 || !win::services::wire::send(fd, {"dispatch", token}) || !win::services::wire::receive(fd, reply) ||
      reply.size() < 2 || reply[0] != "0") {
    if (fd >= 0) ::close(fd);
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }
  // The token was good for one connection; programs this service starts are no services.
  ::unsetenv("QUILLMERE_SCM_TOKEN");
  ::unsetenv("QUILLMERE_SCM_ENDPOINT");
  auto* state = new dispatcher_state;  // lives as long as the process: handlers may outlast the call
  state->fd = fd;
  state->name = win::utf8_to_wide(reply[1]);
  state->argument_texts.push_back(state->name);
  for (std::size_t i = 2; i < reply.size(); ++i) state->argument_texts.push_back(win::utf8_to_wide(reply[i]));
  for (auto& text : state->argument_texts) state->arguments.push_back(text.data());
  {
    std::lock_guard guard(g_dispatcher_lock);
    g_dispatcher = state;
  }
  LPSERVICE_MAIN_FUNCTIONW main = service_table[0].lpServiceProc;
  std::thread service_thread([state, main] {
    main(static_cast<DWORD>(state->arguments.size()), state->arguments.data());
    std::lock_guard guard(state->main_lock);
    state->main_returned = true;
    state->main_returned_changed.notify_all();
  });

  message control;
  while (win::services::wire::receive(fd, control) && !control.empty()) {
    if (control[0] != "control" || control.size() < 3) continue;
    DWORD code = to_u32(control[2]);
    LPHANDLER_FUNCTION handler;
    LPHANDLER_FUNCTION_EX handler_ex;
    LPVOID context;
    {
      std::lock_guard guard(state->handler_lock);
      handler = state->handler;
      handler_ex = state->handler_ex;
      context = state->context;
    }
    if (handler_ex)
      handler_ex(code, 0, nullptr, context);
    else if (handler)
      handler(code);
    std::lock_guard writing(state->write_lock);
    win::services::wire::send(fd, {"ack", control[1]});
  }
  // The read side ends when the service reported that it stopped; otherwise its manager went away,
  // and a service without a manager has nobody to answer to.
  if (!state->stopped.load()) std::_Exit(1);
  // On Windows the process's end stops its other threads before anything else runs; here the
  // program's exit handlers (the libraries' clean-ups) would run under a ServiceMain still on its
  // way out, and under its thread's own clean-up. So the call returns once that thread has ended,
  // unless ServiceMain goes on for long after reporting STOPPED.
  std::unique_lock guard(state->main_lock);
  if (state->main_returned_changed.wait_for(guard, std::chrono::seconds(10), [&] { return state->main_returned; })) {
    guard.unlock();
    service_thread.join();
  } else {
    service_thread.detach();
  }
  return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR service_name, LPHANDLER_FUNCTION_EX handler, LPVOID context) {
  dispatcher_state* state = current();
  if (!state) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return nullptr;
  }
  if (!service_name || !handler) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (std::wstring(service_name) != state->name && std::wstring(service_name) != L"") {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  std::lock_guard guard(state->handler_lock);
  state->handler_ex = handler;
  state->handler = nullptr;
  state->context = context;
  return reinterpret_cast<SERVICE_STATUS_HANDLE>(state);
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR service_name, LPHANDLER_FUNCTION handler) {
  dispatcher_state* state = current();
  if (!state) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return nullptr;
  }
  if (!service_name || !handler) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (std::wstring(service_name) != state->name && std::wstring(service_name) != L"") {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  std::lock_guard guard(state->handler_lock);
  state->handler = handler;
  state->handler_ex = nullptr;
  return reinterpret_cast<SERVICE_STATUS_HANDLE>(state);
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE status_handle, LPSERVICE_STATUS status) {
  dispatcher_state* state = current();
  if (!state || reinterpret_cast<dispatcher_state*>(status_handle) != state) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!status || status->dwCurrentState < SERVICE_STOPPED || status->dwCurrentState > SERVICE_PAUSED) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  std::lock_guard writing(state->write_lock);
  if (state->stopped.load()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  bool sent = win::services::wire::send(
      state->fd, {"status", number(status->dwServiceType), number(status->dwCurrentState),
                  number(status->dwControlsAccepted), number(status->dwWin32ExitCode),
                  number(status->dwServiceSpecificExitCode), number(status->dwCheckPoint), number(status->dwWaitHint)});
  if (!sent) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (status->dwCurrentState == SERVICE_STOPPED) {
    // The dispatcher's loop ends with the service; the manager has the last word sent already.
    state->stopped = true;
    ::shutdown(state->fd, SHUT_RD);
  }
  return TRUE;
}
