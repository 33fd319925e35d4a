// What the Filter Manager's stand-in costs an open: 10,000 opens and closes of files inside the
// virtual folder by a program whose calls go through the host (the driver loaded there, a client
// answering every create with 0), next to the same opens by the same program without the host, in
// turns within one run.
//
//   quillmere_minifilter_host_bench [RUNS]      (3 by default)
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/port_messages.h"
#include "platform/files/dos_devices.h"
#include "platform/files/drives.h"
#include "platform/windows.h"
#include "testing/process/child_process.h"

namespace {

// With 100 files the opens cycle through f0.txt to f99.txt, so 10,000 opens touch each file 100
// times.
constexpr int k_opens = 10000;
constexpr int k_files = 100;
constexpr wchar_t k_service[] = L"Quillmere_FSMinifilter";
constexpr wchar_t k_port[] = L"\\QmBenchPort";

// The program the run starts: opens and closes `opens` files of `folder` in turn, prints the time.
int open_files(int opens, const std::string& folder) {
  // The clock also covers building the name, in both modes alike, so the printed seconds are a
  // little more than the opens and closes alone.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < opens; ++i) {
    const std::wstring name = win::utf8_to_wide(folder) + L"\\f" + std::to_wstring(i % k_files) + L".txt";
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    // One failed open ends the whole run. The line printed then starts with a letter, which
    // timed_run's strtod turns into 0, the value main takes as a failed run.
    if (h == INVALID_HANDLE_VALUE) {
      std::printf("failed %lu\n", static_cast<unsigned long>(GetLastError()));
      return 1;
    }
    CloseHandle(h);
  }
  const auto spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.6f\n", spent);
  return 0;
}

// An empty name writes the key's default value, which is how the class entries below are stored.
// The size is in bytes and counts the terminating NUL, so a three-character value is written as
// four wchar_t.
void set_string(const wchar_t* key_path, const wchar_t* name, const std::wstring& value) {
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

// Starts this same program in its --opens mode and turns the one line it prints into seconds. The
// variable is set just around the start and removed straight after, so that a later plain run does
// not inherit it. Output that is not a number gives 0.
double timed_run(const std::string& self, const std::string& folder, bool through_host) {
  if (through_host) ::setenv("QUILLMERE_FLTMGR", "1", 1);
  qm_testing::child_process opener({self, "--opens", std::to_string(k_opens), folder});
  ::unsetenv("QUILLMERE_FLTMGR");
  const std::string line = opener.read_line();
  opener.wait_exit();
  return std::strtod(line.c_str(), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  // The child mode is tested before anything else, because the child must not set up folders,
  // hives or a driver service of its own.
  if (argc == 4 && std::string(argv[1]) == "--opens") return open_files(std::atoi(argv[2]), argv[3]);
  // The count is held to at least 1, so "0" or a word that is not a number still gives one run.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  // The full path of the running program is needed twice: to start the children, and to register
  // this program as the tray, which the driver compares with the connecting process.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

  // mkdtemp replaces the six X characters in place, so root holds the real folder name from here
  // on.
  std::string root = (std::filesystem::temp_directory_path() / "qm-minifilter-bench-XXXXXX").string();
  if (!::mkdtemp(root.data())) return 1;
  std::filesystem::create_directories(root + "/x/cloud");
  std::filesystem::create_directories(root + "/ports");
  // The names must match the ones open_files builds from i % k_files, or its OPEN_EXISTING opens
  // fail.
  for (int i = 0; i < k_files; ++i) std::ofstream(root + "/x/cloud/f" + std::to_string(i) + ".txt") << "bench";
  ::setenv("QUILLMERE_MACHINE_HIVE", (root + "/machine.db3").c_str(), 1);
  ::setenv("QUILLMERE_USER_HIVE", (root + "/user.db3").c_str(), 1);
  ::setenv("QUILLMERE_SERVICE_MANAGER", (root + "/scm").c_str(), 1);
  ::setenv("QUILLMERE_FLTMGR_DIR", (root + "/ports").c_str(), 1);
  ::setenv("QUILLMERE_FLTMGR_HOST", QM_FLTMGR_HOST, 1);
  ::setenv("QUILLMERE_DRIVES", ("C=/;X=" + root + "/x").c_str(), 1);
  ::setenv("QUILLMERE_ELEVATED", "1", 1);
  // The drives are reset once QUILLMERE_DRIVES has its new value and before the first path is
  // converted.
  win::reset_drives();
  int rc = 0;
  {
    // The inner scope ends the manager's life before the temporary folder, which holds its
    // directory and the hives, is removed.
    win::services::manager manager;
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    const std::wstring image = L"\"" + win::from_host_path(QM_MINIFILTER_MODULE).wstring() + L"\"";
    SC_HANDLE service = CreateServiceW(scm, k_service, k_service, SERVICE_ALL_ACCESS, SERVICE_FILE_SYSTEM_DRIVER,
                                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr,
                                       nullptr, nullptr, nullptr);
    // The driver reads its port name from this value while it loads, so it has to be written
    // before StartServiceW.
    set_string(L"SYSTEM\\CurrentControlSet\\Services\\Quillmere_FSMinifilter", L"QMMinifilterPort", k_port);
    // The driver's connect routine follows the application class to this id and then to its
    // LocalServer32 program. Both entries must exist before the port is opened below.
    const std::wstring clsid = L"{E82D2FC3-59E6-4F42-8E07-F28FF480A027}";
    set_string(L"Software\\Classes\\Quillmere_Tray.Application\\CLSID", L"", clsid);
    set_string((L"Software\\Classes\\CLSID\\" + clsid + L"\\LocalServer32").c_str(), L"",
               L"\"" + win::from_host_path(self).wstring() + L"\"");
    if (!service || !StartServiceW(service, 0, nullptr)) {
      std::fprintf(stderr, "the driver service did not start: %lu\n", static_cast<unsigned long>(GetLastError()));
      return 1;
    }
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    // The wait is bounded: 1000 polls of 10 ms, about ten seconds.
    for (int i = 0; i < 1000; ++i) {
      QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof(status), &needed);
      if (status.dwCurrentState == SERVICE_RUNNING) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The client: this program, registered as the tray, answering every create with 0.
    HANDLE port = nullptr;
    if (FAILED(FilterConnectCommunicationPort(k_port, 0, nullptr, 0, nullptr, &port))) {
      std::fprintf(stderr, "no connection to the driver\n");
      return 1;
    }
    std::thread answers([port] {
      std::vector<BYTE> buffer(sizeof(FILTER_MESSAGE_HEADER) + QMMINIFILTER_MAX_MESSAGE);
      std::vector<BYTE> reply(QMMINIFILTER_MAX_MESSAGE);
      QMMINIFILTER_CREATE_REPLY go_on;
      // One reply is built once and used for every create: flags 0 and no new name, which lets the
      // open go on as it is.
      QMMinifilterBuildCreateReply(0, {}, go_on);
      for (;;) {
        auto* header = reinterpret_cast<FILTER_MESSAGE_HEADER*>(buffer.data());
        // A failed call ends the thread. Closing the port in main is what brings that about.
        if (FAILED(FilterGetMessage(port, header, static_cast<DWORD>(buffer.size()), nullptr))) return;
        const bool create = buffer[sizeof(FILTER_MESSAGE_HEADER)] == QMMINIFILTER_NOTIFY_PRE_CREATE;
        const std::size_t n = QMMinifilterBuildReply(header->MessageId, &go_on, create ? sizeof(go_on) : 0,
                                                     reply.data(), reply.size());
        FilterReplyMessage(port, reinterpret_cast<FILTER_REPLY_HEADER*>(reply.data()), static_cast<DWORD>(n));
      }
    });
    // The driver compares full device names, so the folder is sent as the device behind X: plus
    // the path. The closing backslash keeps a sibling such as "cloudy" from matching the prefix.
    wchar_t device[64];
    QueryDosDeviceW(L"X:", device, 64);
    for (std::uint16_t kind : {QMMINIFILTER_COMMAND_SET_VIRTUAL_FOLDER, QMMINIFILTER_COMMAND_SET_TEMP_FOLDER}) {
      std::vector<BYTE> command(QMMINIFILTER_MAX_MESSAGE);
      const std::u16string folder = win::wide_to_utf16(std::wstring(device) + L"\\cloud\\");
      const std::size_t n = QMMinifilterBuildCommand(kind, folder, command.data(), command.size());
      DWORD returned = 0;
      FilterSendMessage(port, command.data(), static_cast<DWORD>(n), nullptr, 0, &returned);
    }

    std::printf("%d opens and closes of files inside the virtual folder, %d runs\n", k_opens, runs);
    std::printf("%-6s %14s %14s %8s\n", "run", "plain (s)", "host (s)", "ratio");
    double plain_total = 0, host_total = 0;
    for (int run = 1; run <= runs; ++run) {
      const double plain = timed_run(self, "X:\\cloud", false);
      const double host = timed_run(self, "X:\\cloud", true);
      // A child that failed reports 0, and a ratio over 0 would mean nothing.
      if (plain <= 0 || host <= 0) {
        std::fprintf(stderr, "a run failed\n");
        rc = 1;
        break;
      }
      // The last row divides the sums and does not average the ratios: plain 1 and 3 with host 10
      // and 12 give 22 / 4 = 5.5, not 7.
      plain_total += plain;
      host_total += host;
      std::printf("%-6d %14.3f %14.3f %8.1f\n", run, plain, host, host / plain);
    }
    if (rc == 0)
      std::printf("%-6s %14.3f %14.3f %8.1f\n", "all", plain_total, host_total, host_total / plain_total);
    // The port is closed before the join, because the thread leaves its loop when FilterGetMessage
    // fails.
    CloseHandle(port);
    answers.join();
    SERVICE_STATUS stopped{};
    ControlService(service, SERVICE_CONTROL_STOP, &stopped);
    for (int i = 0; i < 1000; ++i) {
      QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof(status), &needed);
      if (status.dwCurrentState == SERVICE_STOPPED) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    CloseServiceHandle(service);
    CloseServiceHandle(scm);
  }
  // The error_code overload keeps a leftover file from throwing and so changing the result.
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return rc;
}
