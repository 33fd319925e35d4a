// Sync benchmark, in one run on the same trees: the first run of a Synchronization task copying a
// 100,000-file tree into an empty local folder, with the database as the service keeps it, next to
// `rclone copy` and `cp -a`; the run over the unchanged tree next to `rclone sync --dry-run`; then
// the 1 GiB upload and download of the copy benchmark. Every program is a child process, measured
// for wall time and peak resident memory, best of a few rounds that take turns.
#include <fcntl.h>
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
#include <functional>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

// The tree's folders and files per folder, and the rounds of each comparison.
int folders = 1000;
int files_per_folder = 100;
int rounds = 3;
int first_rounds = 3;

// A worker that runs only when asked.
class bench_worker : public sync::binding_worker_base {
 public:
  using binding_worker_base::binding_worker_base;
  std::int64_t get_next_occurence_time() override { return 0; }
};

boost::weak_ptr<bench_worker> last_worker;

// The source tree: small files of 100 bytes. Whole-second times, so that a copy every tool agrees
// is unchanged does not depend on how finely each keeps them.
void make_tree(const std::string& root) {
  const std::string content(100, 'q');
  for (int folder = 0; folder < folders; ++folder) {
    const std::string dir = root + "/src/folder" + std::to_string(folder);
    fs::create_directories(dir);
    for (int file = 0; file < files_per_folder; ++file) {
      const std::string path = dir + "/file" + std::to_string(file) + ".txt";
      std::ofstream(path, std::ios::binary) << content;
      utimbuf times{1600000000, 1600000000};
      ::utime(path.c_str(), &times);
    }
  }
}

// One run of the task in this process: "prime" creates the task and makes its first copy, "run"
// walks the tree again. The database keeps the settings the service opens it with. Prints the
// run's result.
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

measured spawn_measured(const std::vector<std::string>& arguments, bool quiet = false) {
  std::vector<char*> argv;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = clock_type::now();
  pid_t child = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + arguments[0]);
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) throw std::runtime_error("wait failed");
  measured m;
  m.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  m.peak_mib = usage.ru_maxrss / 1024.0;
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return m;
}

// The machine's load as `uptime` puts it, printed with the figures it stands beside.
std::string load() {
  std::string text;
  if (FILE* pipe = ::popen("uptime", "r")) {
    char line[256];
    if (std::fgets(line, sizeof line, pipe)) text = line;
    ::pclose(pipe);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Each contender's rounds, and the best and the spread of them.
struct contender {
  std::string name;
  std::vector<std::string> command;
  std::vector<measured> rounds;
  // Makes the contender's empty destination before each of its rounds (not timed).
  std::function<void()> prepare;

  const measured& best() const {
    return *std::min_element(rounds.begin(), rounds.end(), [](const measured& a, const measured& b) {
      return a.seconds < b.seconds;
    });
  }
  double worst_seconds() const {
    double worst = 0;
    for (const auto& m : rounds) worst = std::max(worst, m.seconds);
    return worst;
  }
  double peak_mib() const {
    double peak = 0;
    for (const auto& m : rounds) peak = std::max(peak, m.peak_mib);
    return peak;
  }
};

// Runs the contenders in `round_count` rounds, the first of them going first in turn, so that none is the
// one that always meets the disk still writing back the other's files; prints every round. Returns
// whether every run succeeded.
bool compare(std::vector<contender>& contenders, int round_count) {
  bool all_ok = true;
  for (int round = 0; round < round_count; ++round) {
    std::printf("  round %d (%s):", round + 1, load().c_str());
    for (std::size_t k = 0; k < contenders.size(); ++k) {
      contender& c = contenders[(k + static_cast<std::size_t>(round)) % contenders.size()];
      if (c.prepare) c.prepare();
      c.rounds.push_back(spawn_measured(c.command, true));
      const measured& m = c.rounds.back();
      std::printf(" %s %.2f s, %.1f MiB%s;", c.name.c_str(), m.seconds, m.peak_mib, m.status == 0 ? "" : " FAILED");
      std::fflush(stdout);
      all_ok = all_ok && m.status == 0;
    }
    std::printf("\n");
  }
  for (const auto& c : contenders)
    std::printf("  %-24s best %7.2f s (spread %.2f-%.2f s), peak %.1f MiB\n", c.name.c_str(), c.best().seconds,
                c.best().seconds, c.worst_seconds(), c.peak_mib());
  return all_ok;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // The runs inherit the private environment of the benchmark's own process.
    if (argc == 3 && (std::string(argv[1]) == "--prime" || std::string(argv[1]) == "--run"))
      return engine_run(argv[2], std::string(argv[1]) == "--prime");
    std::uint64_t transfer_size = 1ull << 30;
    bool transfers = true;
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      const bool has_value = i + 1 < argc;
      if (arg == "--folders" && has_value) {
        folders = std::max(1, std::atoi(argv[++i]));
      } else if (arg == "--files" && has_value) {
        files_per_folder = std::max(1, std::atoi(argv[++i]));
      } else if (arg == "--rounds" && has_value) {
        rounds = first_rounds = std::max(1, std::atoi(argv[++i]));
      } else if (arg == "--first-copy-rounds" && has_value) {
        first_rounds = std::max(1, std::atoi(argv[++i]));
      } else if (arg == "--transfer-size" && has_value) {
        transfer_size = std::stoull(argv[++i]);
      } else if (arg == "--no-transfers") {
        transfers = false;
      } else {
        std::fprintf(stderr,
                     "usage: quillmere_walk_bench [--folders N] [--files N] [--rounds N] [--first-copy-rounds N] "
                     "[--transfer-size BYTES] "
                     "[--no-transfers]\n");
        return 2;
      }
    }
    const std::string root = qm_test::private_environment_root("qm-walk-bench");
    ::setenv("RCLONE_CONFIG", (root + "/config/rclone.conf").c_str(), 1);
    // The runs keep their open files' share records where every process of the machine keeps them
    // (the shared memory folder), as the service and the clients do, not on the disk of the tree.
    ::unsetenv("QUILLMERE_FILE_SHARES");
    std::printf("tree: %d folders x %d files of 100 bytes, below %s; best of %d rounds (first copy %d)\n", folders,
                files_per_folder, root.c_str(), rounds, first_rounds);
    std::fflush(stdout);
    make_tree(root);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const auto emptied = [](const std::string& path) {
      return [path] {
        fs::remove_all(path);
        fs::create_directories(path);
      };
    };
    bool all_ok = true;

    // The first copy: the engine's task starts with an empty destination and no database.
    std::printf("first copy into an empty folder:\n");
    std::vector<contender> first = {
        {"engine (first run)", {self, "--prime", root}, {},
         [root] {
           for (const char* folder : {"/dst", "/db"}) {
             fs::remove_all(root + folder);
             fs::create_directories(root + folder);
           }
         }},
        {"rclone copy", {"rclone", "copy", "-q", root + "/src", root + "/rclone"}, {}, emptied(root + "/rclone")},
        {"cp -a", {"cp", "-a", root + "/src/.", root + "/cp"}, {}, emptied(root + "/cp")},
    };
    all_ok = compare(first, first_rounds) && all_ok;
    const auto& engine_first = *std::find_if(first.begin(), first.end(), [](const contender& c) { return c.command[1] == "--prime"; });
    const auto& rclone_copy = *std::find_if(first.begin(), first.end(), [](const contender& c) { return c.name == "rclone copy"; });
    const auto& cp_copy = *std::find_if(first.begin(), first.end(), [](const contender& c) { return c.name == "cp -a"; });
    fs::remove_all(root + "/rclone");
    fs::remove_all(root + "/cp");

    std::printf("unchanged tree:\n");
    std::vector<contender> unchanged = {
        {"engine (unchanged run)", {self, "--run", root}, {}, {}},
        {"rclone sync --dry-run", {"rclone", "sync", "--dry-run", "-q", root + "/src", root + "/dst"}, {}, {}},
    };
    all_ok = compare(unchanged, rounds) && all_ok;

    const double first_ratio = engine_first.best().seconds / rclone_copy.best().seconds;
    std::printf("first copy: %.2f x rclone copy (target <= 1.5), %.2f x cp -a; engine peak %.1f MiB (target <= 100 "
                "MB)\n",
                first_ratio, engine_first.best().seconds / cp_copy.best().seconds, engine_first.peak_mib());
    std::printf("unchanged:  %.2f x rclone sync --dry-run (target <= 0.8); engine peak %.1f MiB (target <= 100 MB)\n",
                unchanged[0].best().seconds / unchanged[1].best().seconds, unchanged[0].peak_mib());
    std::printf("load: %s\n", load().c_str());
    std::fflush(stdout);
    for (const char* folder : {"/src", "/dst", "/db"}) fs::remove_all(root + folder);

    if (transfers) {
      // The transfers through the client library, with the copy benchmark's own figures.
      std::printf("transfers (%s):\n", load().c_str());
      std::fflush(stdout);
      const measured copy = spawn_measured({QM_COPY_BENCH_PROGRAM, "--size", std::to_string(transfer_size), "--runs",
                                            std::to_string(rounds)});
      all_ok = all_ok && copy.status == 0;
    }
    fs::remove_all(root);
    return all_ok ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "walk benchmark: %s\n", error.what());
    return 2;
  }
}
