// The launcher's run folder: where each part of a run lies, making it, the environment that keeps every process inside it, and the demo account's kept password.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qm_run {

// Everything a run writes lies below one folder: the hives, drive C:, temporary and home folders,
// kernel objects, file-share records, the service manager's endpoint, the event log and the
// emulator's state.
struct run_folder {
  std::filesystem::path root;

  // The machine and user hives; the service manager's endpoint, the event log and the profile of
  // the service's account lie beside the machine hive.
  std::filesystem::path registry() const { return root / "registry"; }
  std::filesystem::path drive_c() const { return root / "drive_c"; }
  // Home and temporary folders are on drive C:, so that every path the programs hand around has a
  // Windows form.
  std::filesystem::path home() const { return drive_c() / "home"; }
  std::filesystem::path temp() const { return drive_c() / "temp"; }
  std::filesystem::path kernel_objects() const { return root / "kernel"; }
  std::filesystem::path file_shares() const { return root / "shares"; }
  std::filesystem::path cloud_state() const { return root / "cloud"; }
  std::filesystem::path password_file() const { return root / "demo-password"; }
  // The driver's ports (the filter manager's sockets) and the pictures of the windows shown.
  std::filesystem::path filter_ports() const { return root / "filter"; }
  std::filesystem::path snapshots() const { return root / "snapshots"; }
  // The minifilter driver's debug output, as a kernel debugger would show it.
  std::filesystem::path driver_log() const { return root / "driver.log"; }
};

// Makes the run folder (mode 0700 when it is new) and the folders below it. Throws
// std::runtime_error naming the folder that could not be made or is no folder of this account.
void prepare(const run_folder& run);

// A drive of the run beyond C:, e.g. {"T", "/src/service/web/templates"}.
struct drive {
  std::string name;
  std::filesystem::path folder;
};

// The variables that point the platform layer, and so every program of the run, into the folder:
// hives, drives (C: and the given ones), home, data, configuration and temporary folders, kernel
// objects, file-share records, the driver's ports and debug output, the windows' snapshots, and
// the elevation switch. Throws std::runtime_error for a folder the
// drive table cannot hold (one with ";" in its path).
std::vector<std::pair<std::string, std::string>> run_environment(const run_folder& run, const std::vector<drive>& drives);

// Sets those variables in this process, for it and every program it starts, and clears those that
// would lead a program elsewhere (another manager's endpoint, another account's SID, a service
// token).
void apply_environment(const std::vector<std::pair<std::string, std::string>>& variables);

// The demo account's password: made at random on the first run and kept in the run folder (mode
// 0600), so a kept cloud state still accepts it. Throws std::runtime_error when the file cannot be
// made or read, or is no plain file of this account.
std::string demo_password(const run_folder& run);

}  // namespace qm_run
