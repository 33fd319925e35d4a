// Walk benchmark: a run of a Synchronization task over an unchanged 100,000-file tree between two
// local folders, next to `rclone sync --dry-run` over the same two folders, each measured as a
// child process (wall time and peak resident memory) in alternating rounds.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include "platform/files/drives.h"
#include "platform/tests/private_environment.h"
#include "syncmanager/db/sync_db.h"
#include "syncmanager/engine/binding_impl.h"
#include "syncmanager/engine/binding_worker_base.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace quillmere;
using clock_type = std::chrono::steady_clock;

// The tree's folders (a first argument may ask for fewer), files per folder, and the rounds in
// which both programs walk the unchanged tree (a second argument may ask for another count).
int folders = 100;
constexpr int files_per_folder = 1000;
int rounds = 3;

// A worker that runs only when asked.
class bench_worker : public sync::binding_worker_base {
 public:
  using binding_worker_base::binding_worker_base;
  std::int64_t get_next_occurence_time() override { return 0; }
};

boost::weak_ptr<bench_worker> last_worker;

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
    // The first run writes a state row per item, each its own transaction; waiting for the disk
    // after each would make the setup take minutes and says nothing about the walk measured.
    sqlite3_exec(container->db->connection()->native_handle(), "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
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
    // The runs inherit the private environment of the benchmark's own process.
    if (argc == 3 && (std::string(argv[1]) == "--prime" || std::string(argv[1]) == "--run"))
      return engine_run(argv[2], std::string(argv[1]) == "--prime");
    if (argc >= 2) folders = std::max(1, std::atoi(argv[1]));
    if (argc >= 3) rounds = std::max(1, std::atoi(argv[2]));
    const std::string root = qm_test::private_environment_root("qm-walk-bench");
    ::setenv("RCLONE_CONFIG", (root + "/config/rclone.conf").c_str(), 1);
    fs::create_directories(root + "/db");
    std::printf("tree: %d folders x %d files on each side, below %s\n", folders, files_per_folder, root.c_str());
    make_tree(root);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const measured prime = spawn_measured({self, "--prime", root});
    std::printf("first run (records the tree): %.2f s, peak %.1f MiB, exit %d\n", prime.seconds, prime.peak_mib,
                prime.status);
    // The two programs take turns, each going first in every other round, so that neither is the
    // one that always meets the disk still writing the new tree back or the other's caches.
    const std::vector<std::string> engine_command = {self, "--run", root};
    const std::vector<std::string> reference_command = {"rclone", "sync", "--dry-run", "-q", root + "/src",
                                                        root + "/dst"};
    std::vector<measured> engines, references;
    bool all_ok = true;
    for (int round = 0; round < rounds; ++round) {
      measured engine, reference;
      if (round % 2 == 0) {
        engine = spawn_measured(engine_command);
        reference = spawn_measured(reference_command);
      } else {
        reference = spawn_measured(reference_command);
        engine = spawn_measured(engine_command);
      }
      std::printf("round %d (%s first): engine %.2f s, peak %.1f MiB, exit %d; rclone %.2f s, peak %.1f MiB, exit %d; "
                  "ratio %.2f\n",
                  round + 1, round % 2 == 0 ? "engine" : "rclone", engine.seconds, engine.peak_mib, engine.status,
                  reference.seconds, reference.peak_mib, reference.status, engine.seconds / reference.seconds);
      all_ok = all_ok && engine.status == 0 && reference.status == 0;
      engines.push_back(engine);
      references.push_back(reference);
    }
    const auto by_time = [](const measured& a, const measured& b) { return a.seconds < b.seconds; };
    const auto by_memory = [](const measured& a, const measured& b) { return a.peak_mib < b.peak_mib; };
    const auto [engine_best, engine_worst] = std::minmax_element(engines.begin(), engines.end(), by_time);
    const auto [reference_best, reference_worst] = std::minmax_element(references.begin(), references.end(), by_time);
    std::printf("engine, unchanged tree: best %.2f s (spread %.2f-%.2f s), peak %.1f MiB\n", engine_best->seconds,
                engine_best->seconds, engine_worst->seconds,
                std::max_element(engines.begin(), engines.end(), by_memory)->peak_mib);
    std::printf("rclone sync --dry-run:  best %.2f s (spread %.2f-%.2f s), peak %.1f MiB\n", reference_best->seconds,
                reference_best->seconds, reference_worst->seconds,
                std::max_element(references.begin(), references.end(), by_memory)->peak_mib);
    std::printf("time ratio of the best runs %.2f (target <= 1.0), engine memory %.1f MiB (target <= 200 MB)\n",
                engine_best->seconds / reference_best->seconds,
                std::max_element(engines.begin(), engines.end(), by_memory)->peak_mib);
    return all_ok ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "walk benchmark: %s\n", error.what());
    return 2;
  }
}
