// Second process of the share race tests: runs one side of a race, round by round in step with the other side.
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/core/errors.h"
#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/core/text.h"
#include "platform/files/directories.h"
#include "platform/files/drives.h"
#include "platform/files/file_handle.h"
#include "platform/files/file_object.h"
#include "platform/tests/helpers/helper_io.h"

namespace {

// Two round counters in a shared file: each side announces the round it reached and waits for the
// other to reach it too, so that both start every round together.
class rounds {
 public:
  rounds(const char* sync_file, int side) : side_(side) {
    int fd = ::open(sync_file, O_RDWR | O_CLOEXEC);
    if (fd < 0) std::exit(3);
    void* shared = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (shared == MAP_FAILED) std::exit(3);
    counters_ = static_cast<std::atomic<int>*>(shared);
  }
  void start(int round) {
    counters_[side_].store(round + 1, std::memory_order_release);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (unsigned spins = 0; counters_[1 - side_].load(std::memory_order_acquire) < round + 1; ++spins) {
      if (spins % 64 == 63) sched_yield();
      if (spins % 4096 == 4095 && std::chrono::steady_clock::now() > deadline) std::exit(4);  // the other side died
    }
  }

 private:
  std::atomic<int>* counters_ = nullptr;
  int side_;
};

// Whether the name still reaches the file the handle has open.
bool name_reaches(HANDLE h) {
  auto file = win::detail::file_of(h);
  struct stat by_name {}, by_handle {};
  return file && ::stat(file->host_path.c_str(), &by_name) == 0 && ::fstat(file->fd, &by_handle) == 0 &&
         by_name.st_dev == by_handle.st_dev && by_name.st_ino == by_handle.st_ino;
}

}  // namespace

int main(int argc, char** argv) {
  // file_race_helper <role> <windows folder> <rounds> <sync file> <side 0|1>
  if (argc != 6) return 2;
  const std::string role = argv[1];
  const std::wstring folder = win::utf8_to_wide(argv[2]);
  const int count = std::atoi(argv[3]);
  rounds sync(argv[4], std::atoi(argv[5]));
  const auto name = [&](int i) { return folder + L"\\f" + std::to_wstring(i); };
  int done = 0, violations = 0;
  for (int i = 0; i < count; ++i) {
    sync.start(i);
    if (role == "create-new" || role == "open-always") {
      // Both sides write a file no one else may have open; a write reported done must survive.
      HANDLE h = CreateFileW(name(i).c_str(), GENERIC_WRITE, 0, nullptr, role == "create-new" ? CREATE_NEW : OPEN_ALWAYS,
                             0, nullptr);
      if (h == INVALID_HANDLE_VALUE) {
        qm_test::say("failed " + std::to_string(i) + " " + std::to_string(GetLastError()));
        continue;
      }
      DWORD written = 0;
      if (WriteFile(h, "x", 1, &written, nullptr) && written == 1) {
        qm_test::say("wrote " + std::to_string(i));
        ++done;
      }
      CloseHandle(h);
    } else if (role == "hold" || role == "hold-below") {
      // A holder that does not share deletion keeps its file's name for as long as it is open; a
      // holder of a file below folder "d" keeps the folder where it is.
      const bool below = role == "hold-below";
      HANDLE h = CreateFileW(below ? (folder + L"\\d\\x").c_str() : name(i).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | (below ? FILE_SHARE_DELETE : 0), nullptr,
                             OPEN_EXISTING, 0, nullptr);
      if (h == INVALID_HANDLE_VALUE) continue;
      ++done;
      if (!name_reaches(h)) ++violations;
      sched_yield();
      if (!name_reaches(h)) ++violations;
      CloseHandle(h);
    } else if (role == "delete") {
      if (DeleteFileW(name(i).c_str())) ++done;
    } else if (role == "move-folder") {
      if (MoveFileExW((folder + L"\\d").c_str(), (folder + L"\\e").c_str(), 0)) {
        ++done;
        // An open that lost the race may pin the folder for a moment while it backs out.
        for (int tries = 0; !MoveFileExW((folder + L"\\e").c_str(), (folder + L"\\d").c_str(), 0); ++tries) {
          if (GetLastError() != ERROR_ACCESS_DENIED || tries == 100000) return 5;
          sched_yield();
        }
      }
    } else {
      return 2;
    }
  }
  qm_test::say("done " + std::to_string(done) + " violations " + std::to_string(violations));
  return 0;
}
