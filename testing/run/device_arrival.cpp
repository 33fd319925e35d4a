// `device FOLDER [HANDLER]` of a run: a folder-backed portable device arrives in the run's session,
// as a phone plugged in does, and the user picks HANDLER (by default the suite's device backup) in
// the AutoPlay offer; `device --detach ID` pulls it out again.
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/devices/folder_devices.h"
#include "platform/shell/autoplay/autoplay.h"
#include "platform/windows.h"

namespace {

constexpr const wchar_t* k_backup_handler = L"QuillmereEventHandlerMTP";

int usage() {
  std::cerr << "usage: device FOLDER [HANDLER] | device --detach ID\n"
               "Attaches the folder-backed device FOLDER (its device.json names it and the AutoPlay events it\n"
               "raises) and chooses HANDLER in the AutoPlay offer (default: "
            << win::wide_to_utf8(k_backup_handler)
            << ", the backup to the cloud drive); prints the device id and what AutoPlay did.\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return usage();
  const std::string first = argv[1];
  if (first == "--detach") {
    if (argc != 3) return usage();
    if (win::devices::detach(win::utf8_to_wide(argv[2]))) return 0;
    std::cerr << "device: no device " << argv[2] << " is attached\n";
    return 1;
  }
  // The handler's server is asked over COM from this thread.
  if (FAILED(CoInitialize(nullptr))) return 1;
  win::shell::autoplay::script_choices({argc == 3 ? win::utf8_to_wide(argv[2]) : std::wstring(k_backup_handler)});
  win::shell::autoplay::set_observer([](const std::string& line) { std::cout << line << std::endl; });
  // The arrival runs the chosen handler before it returns: the backup's dialog has closed then.
  const std::wstring id = win::devices::attach(first);
  const DWORD error = id.empty() ? GetLastError() : ERROR_SUCCESS;
  win::shell::autoplay::set_observer(nullptr);
  CoUninitialize();
  if (id.empty()) {
    std::cerr << "device: " << first << " could not be attached (error " << error << ")\n";
    return 1;
  }
  std::cout << "attached " << win::wide_to_utf8(id) << std::endl;
  return 0;
}
