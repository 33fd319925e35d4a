// qm_services: the command-line tool over the service manager, and the manager's own program ("serve").
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/windows.h"

namespace {

std::wstring wide(const char* text) { return win::utf8_to_wide(text); }
std::string narrow(const std::wstring& text) { return win::wide_to_utf8(text); }

// Returns 2, while a failed service call returns 1 through fail(), so a script can tell a mistyped
// command from a refused one.
int usage() {
  std::fprintf(stderr,
               "usage: qm_services serve [--endpoint PATH] [--idle-ms N]\n"
               "       qm_services create NAME COMMAND-LINE [--display TEXT] [--start auto|demand|disabled]"
               " [--account NAME]\n"
               "       qm_services start NAME [ARGUMENT...]\n"
               "       qm_services stop NAME\n"
               "       qm_services query NAME\n"
               "       qm_services delete NAME\n");
  return 2;
}

// Failures print the code and its text and become the exit status's reason, as a script wants.
int fail(const char* what) {
  // Taken before anything else here, because a later call such as FormatMessageW may overwrite the
  // last error.
  DWORD code = GetLastError();
  wchar_t text[512] = L"";
  // System texts can hold placeholders like %1; no arguments are passed for them, so inserts must
  // be ignored. The width mask drops the text's own line breaks and keeps the report on one line.
  FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK, nullptr,
                 code, 0, text, 512, nullptr);
  std::fprintf(stderr, "%s failed: %lu %s\n", what, static_cast<unsigned long>(code), narrow(text).c_str());
  return 1;
}

const char* state_name(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED: return "STOPPED";
    case SERVICE_START_PENDING: return "START_PENDING";
    case SERVICE_STOP_PENDING: return "STOP_PENDING";
    case SERVICE_RUNNING: return "RUNNING";
    case SERVICE_CONTINUE_PENDING: return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING: return "PAUSE_PENDING";
    case SERVICE_PAUSED: return "PAUSED";
    default: return "UNKNOWN";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  if (command == "serve") {
    std::string endpoint = win::services::endpoint_path();
    unsigned idle_ms = 5000;
    // Options come in pairs, so i moves by two: for `serve --idle-ms 200` argc is 4 and the loop
    // runs once, with i at 2.
    for (int i = 2; i + 1 < argc; i += 2) {
      if (std::strcmp(argv[i], "--endpoint") == 0) endpoint = argv[i + 1];
      else if (std::strcmp(argv[i], "--idle-ms") == 0) idle_ms = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
      else return usage();
    }
    return win::services::serve(endpoint, idle_ms);
  }
  // Every command but serve names a service in argv[2], so this check has to come before that
  // element is read.
  if (argc < 3) return usage();
  std::wstring name = wide(argv[2]);
  // Only creating asks more of the manager than a connection: the service's own rights decide the rest.
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, command == "create" ? SC_MANAGER_ALL_ACCESS : SC_MANAGER_CONNECT);
  if (!scm) return fail("OpenSCManager");
  int result = 0;
  if (command == "create" && argc >= 4) {
    // Without --display the service name doubles as the display name; an account left empty goes
    // to the manager as null, which means LocalSystem.
    std::wstring display = name, account;
    DWORD start = SERVICE_DEMAND_START;
    for (int i = 4; i + 1 < argc; i += 2) {
      std::string option = argv[i], value = argv[i + 1];
      if (option == "--display") display = wide(value.c_str());
      else if (option == "--account") account = wide(value.c_str());
      else if (option == "--start")
        start = value == "auto" ? SERVICE_AUTO_START : value == "disabled" ? SERVICE_DISABLED : SERVICE_DEMAND_START;
      else return usage();
    }
    // The temporary string made from argv[3] lives until the whole call has returned, so its
    // c_str() stays valid throughout.
    SC_HANDLE service = CreateServiceW(scm, name.c_str(), display.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       start, SERVICE_ERROR_NORMAL, wide(argv[3]).c_str(), nullptr, nullptr, nullptr,
                                       account.empty() ? nullptr : account.c_str(), nullptr);
    if (!service) result = fail("CreateService");
    else CloseServiceHandle(service);
  } else if (command == "start" || command == "stop" || command == "query" || command == "delete") {
    // Asks only for the rights the command uses, since one refused right fails the whole open.
    // Without elevation start and query can succeed, while stop and delete are already refused by
    // OpenServiceW with ERROR_ACCESS_DENIED.
    DWORD access = command == "start" ? SERVICE_START | SERVICE_QUERY_STATUS
                   : command == "stop" ? SERVICE_STOP | SERVICE_QUERY_STATUS
                   : command == "query" ? SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG
                                        : DELETE;
    SC_HANDLE service = OpenServiceW(scm, name.c_str(), access);
    if (!service) {
      result = fail("OpenService");
    } else if (command == "start") {
      std::vector<std::wstring> texts;
      for (int i = 3; i < argc; ++i) texts.push_back(wide(argv[i]));
      // The pointers are collected only once texts is complete: a push_back that reallocates moves
      // the strings, and a short string's characters move with it, which would leave earlier
      // pointers dangling. For `start NAME a b` two arguments are passed.
      std::vector<LPCWSTR> args;
      for (auto& t : texts) args.push_back(t.c_str());
      if (!StartServiceW(service, static_cast<DWORD>(args.size()), args.empty() ? nullptr : args.data()))
        result = fail("StartService");
    } else if (command == "stop") {
      SERVICE_STATUS status{};
      // Prints the state the handler left, which may still be STOP_PENDING; the tool does not wait
      // for STOPPED.
      if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) result = fail("ControlService");
      else std::printf("%s\n", state_name(status.dwCurrentState));
    } else if (command == "query") {
      SERVICE_STATUS_PROCESS status{};
      DWORD needed = 0;
      // The record has a fixed size and no trailing texts, so one call with sizeof(status) is
      // enough and needed is not looked at.
      if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof(status),
                                &needed)) {
        result = fail("QueryServiceStatusEx");
      } else {
        std::printf("%s pid %lu exit %lu\n", state_name(status.dwCurrentState),
                    static_cast<unsigned long>(status.dwProcessId), static_cast<unsigned long>(status.dwWin32ExitCode));
      }
    } else if (!DeleteService(service)) {
      result = fail("DeleteService");
    }
    // Closing also matters after a delete, as the service goes only when its last handle is
    // closed. Any failure has been reported by now, so this call cannot disturb the code that
    // fail() prints.
    if (service) CloseServiceHandle(service);
  } else {
    // Reached by an unknown command and also by create without a command line, where argc is 3.
    result = usage();
  }
  CloseServiceHandle(scm);
  return result;
}
