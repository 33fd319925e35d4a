// Walk benchmark: a run of a Synchronization task over an unchanged 100,000-file tree between two
// local folders, next to `rclone sync --dry-run` over the same two folders, each measured as a
// child process (wall time and peak resident memory).
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include "platform/files/drives.h"
#include "syncmanager/db/sync_db.h"
#include "syncmanager/engine/binding_impl.h"
#include "syncmanager/engine/binding_worker_base.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace quillmere;
using clock_type = std::chrono::steady_clock;

constexpr int folders = 100;
constexpr int files_per_folder = 1000;

// A worker that runs only when asked.
class bench_worker : public sync::binding_worker_base {
 public:
  using binding_worker_base::binding_worker_base;
  std::int64_t get_next_occurence_time() override { return 0; }
};

boost::weak_ptr<bench_worker> last_worker;

// Everything the platform layer keeps for a user goes below the benchmark's own folder.
void private_environment(const std::string& root) {
  for (const char* sub : {"home", "data", "config", "runtime", "tmp", "objects", "recycle", "shares"})
    fs::create_directories(root + "/env/" + sub);
  ::chmod((root + "/env/objects").c_str(), 0700);
  ::chmod((root + "/env/runtime").c_str(), 0700);
  ::setenv("HOME", (root + "/env/home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root + "/env/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root + "/env/config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root + "/env/runtime").c_str(), 1);
  ::setenv("TMPDIR", (root + "/env/tmp").c_str(), 1);
  ::setenv("QUILLMERE_KERNEL_OBJECTS", (root + "/env/objects").c_str(), 1);
  ::setenv("QUILLMERE_RECYCLE_BIN", (root + "/env/recycle").c_str(), 1);
  ::setenv("QUILLMERE_FILE_SHARES", (root + "/env/shares").c_str(), 1);
  ::setenv("RCLONE_CONFIG", (root + "/env/config/rclone.conf").c_str(), 1);
}

// The same tree on both sides: equal content, size and modification time.
void make_tree(const std::string& root) {
  const std::string content(100, 'q');
  for (const char* side : {"src", "dst"}) {
    for (int folder = 0; folder < folders; ++folder) {
      const std::string dir = root + "/" + side + "/folder" + std::to_string(folder);
      fs::create_directories(dir);
      for (int file = 0; file < files_per_folder; ++file) {
        const std::string path = dir + "/file" + std::to_string(file) + ".txt";
        std::ofstream(path, std::ios::binary) << content;
        utimbuf times{1600000000, 1600000000};
        ::utime(path.c_str(), &times);
      }
    }
  }
}

// One run of the task in this process: "prime" creates the task and records the tree, "run" walks
// it again. Prints the run's result.
int engine_run(const std::string& root, bool prime) {
  win::map_drive(L"L:", root + "/src");
  win::map_drive(L"R:", root + "/dst");
  win::map_drive(L"S:", root + "/db");
  sync::set_root_name_source([] { return std::string("Cloud"); });
  sync::set_binding_worker_factory(
      [](int, int, boost::weak_ptr<sync::binding> task, boost::shared_ptr<sync::binding_impl::activate_extra_parameters>) {
        auto made = boost::make_shared<bench_worker>(task);
        last_worker = made;
        return made;
      });
  auto container = boost::make_shared<sync::sync_db_locking_container>(win::path(L"S:\\"));
  if (prime) {
    auto created = sync::binding_impl::create_binding(sync::binding::synchronization, container, nullptr);
    created->set_enabled(true, false);
    created->set_src_path(win::path(L"L:\\"));
    created->set_dst_path(win::path(L"R:\\"));
  }
  auto tasks = sync::binding_impl::load_bindings(container, nullptr);
  if (tasks.empty()) throw std::runtime_error("no task");
  auto task = boost::static_pointer_cast<sync::binding_impl>(tasks.front());
  task->start_worker({});
  auto worker = last_worker.lock();
  if (!worker) throw std::runtime_error("no worker");
  task->start_sync(true);
  // The run's end is polled, as a host would.
  while (worker->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::printf("result=%d\n", task->get_last_sync_result());
  task->stop_worker(true, false, false, 0);
  return task->get_last_sync_result() == 1 ? 0 : 1;
}

struct measured {
  double seconds = 0;
  double peak_mib = 0;
  int status = 0;
};

measured spawn_measured(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = clock_type::now();
  pid_t child = 0;
  if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start " + arguments[0]);
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) throw std::runtime_error("wait failed");
  measured m;
  m.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  m.peak_mib = usage.ru_maxrss / 1024.0;
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 3 && (std::string(argv[1]) == "--prime" || std::string(argv[1]) == "--run")) {
      private_environment(argv[2]);
      return engine_run(argv[2], std::string(argv[1]) == "--prime");
    }
    std::string pattern = (fs::temp_directory_path() / "qm-walk-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    const std::string root = pattern;
    private_environment(root);
    fs::create_directories(root + "/db");
    std::printf("tree: %d folders x %d files on each side, below %s\n", folders, files_per_folder, root.c_str());
    make_tree(root);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const measured prime = spawn_measured({self, "--prime", root});
    std::printf("first run (records the tree): %.2f s, peak %.1f MiB, exit %d\n", prime.seconds, prime.peak_mib,
                prime.status);
    const measured engine = spawn_measured({self, "--run", root});
    const measured reference = spawn_measured({"rclone", "sync", "--dry-run", "-q", root + "/src", root + "/dst"});
    std::printf("engine, unchanged tree: %.2f s, peak %.1f MiB, exit %d\n", engine.seconds, engine.peak_mib,
                engine.status);
    std::printf("rclone sync --dry-run:  %.2f s, peak %.1f MiB, exit %d\n", reference.seconds, reference.peak_mib,
                reference.status);
    std::printf("time ratio %.2f (target <= 1.0), engine memory %.1f MiB (target <= 200 MB)\n",
                engine.seconds / reference.seconds, engine.peak_mib);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return engine.status == 0 && reference.status == 0 ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "walk benchmark: %s\n", error.what());
    return 2;
  }
}
