// The device import's benchmark (run from a Release build): a folder-backed device of 2,000 files
// and 1 GiB imported through the device objects, next to `cp -r` of the same folder in the same
// run; prints both times and their ratio. Arguments: [files] [bytes per file] [work folder].
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/devices/folder_devices.h"
#include "platform/files/drives.h"
#include "syncmanager/wizard/devices/wpd_objects.h"

namespace fs = std::filesystem;

// Builds the whole fixture first, then times the import and the copy one after the other in the
// same process. A step that fails returns 1 at once, so the figures are printed only when both
// runs succeeded.
int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 2000;
  // The default is 1073741824 / 2000 = 536870 bytes after truncation, so 2000 files come to
  // 1073740000 bytes, slightly under 1 GiB.
  const std::size_t bytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : (std::size_t{1} << 30) / 2000;
  std::string work = argc > 3 ? argv[3] : "/tmp/qm-wpd-bench-XXXXXX";
  // mkdtemp writes the final name into the string's own buffer, so `root` has to be taken after
  // this call.
  if (argc <= 3 && !::mkdtemp(work.data())) return 1;
  const fs::path root = work;
  ::setenv("QUILLMERE_KERNEL_OBJECTS", (root / "objects").c_str(), 1);
  ::setenv("QUILLMERE_MACHINE_HIVE", (root / "machine.db3").c_str(), 1);
  ::setenv("QUILLMERE_USER_HIVE", (root / "user.db3").c_str(), 1);

  const fs::path device = root / "device";
  fs::create_directories(device / "Internal storage" / "DCIM");
  std::ofstream(device / "device.json")
      << R"({"interface_path": "\\\\?\\usb#vid_0001&pid_0001#bench#{6ac27878-a6fa-4155-ba85-f98f491d4f33}",
             "friendly_name": "Bench phone", "buffer_size": 262144})";
  std::vector<char> data(bytes);
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>(i * 131 + 7);
  for (int i = 0; i < files; ++i) {
    // Integer division puts 200 files in each folder: files 0 to 199 go to folder 0, file 399 to
    // folder 1, and 2000 files fill folders 0 to 9.
    const std::string folder = "Internal storage/DCIM/" + std::to_string(i / 200);
    fs::create_directories(device / folder);
    std::ofstream(device / folder / ("IMG_" + std::to_string(i) + ".JPG"), std::ios::binary).write(data.data(), bytes);
  }
  fs::create_directories(root / "drive");
  win::scoped_drive drive(L"T:", (root / "drive").string());
  const std::wstring id = win::devices::attach(device);
  if (id.empty()) {
    std::fprintf(stderr, "attach failed\n");
    return 1;
  }
  // The apartment is joined and the fixture's pending writes are flushed before the clock starts,
  // so neither is charged to the import.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ::sync();

  const auto start = std::chrono::steady_clock::now();
  IWPDDirectory* folder = nullptr;
  IWPDDevice* opener = nullptr;
  HRESULT hr = WPDCreateDevice(win::iid_of<IWPDDevice>(), reinterpret_cast<void**>(&opener));
  if (SUCCEEDED(hr))
    hr = opener->OpenPath((id + L"\\Internal storage").c_str(), win::iid_of<IWPDDirectory>(), reinterpret_cast<void**>(&folder));
  // Kinds 0 selects no particular kind and so takes them all; FALSE keeps the files on the device,
  // which the copy below still needs as its source.
  if (SUCCEEDED(hr)) hr = folder->Import(L"T:\\Import", 0, FALSE, nullptr);
  const double import_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (folder) folder->Release();
  if (opener) opener->Release();
  if (FAILED(hr)) {
    std::fprintf(stderr, "import failed: %08X\n", static_cast<unsigned>(hr));
    return 1;
  }
  ::sync();

  const auto copy_start = std::chrono::steady_clock::now();
  const std::string command = "cp -r '" + (device / "Internal storage").string() + "' '" + (root / "copy").string() + "'";
  if (std::system(command.c_str()) != 0) return 1;
  const double copy_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - copy_start).count();

  // A ratio above 1 means the import was slower: 3 s against 2 s prints 1.50.
  std::printf("files %d, bytes %zu\nimport %.3f s\ncp -r %.3f s\nratio %.2f\n", files, bytes * files, import_seconds,
              copy_seconds, import_seconds / copy_seconds);
  win::devices::detach(id);
  CoUninitialize();
  if (argc <= 3) fs::remove_all(root);
  return 0;
}
