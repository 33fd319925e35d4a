// An idle run's tray and sync service wait: while nothing happens, their threads together wake
// (voluntary context switches, summed over every thread of the process) fewer than a hundred times
// a second. A program that polls wakes hundreds of times a second whatever the machine's load, and
// a loaded machine only delays the wake-ups of one that waits.
#include "platform/tests/wake_ups.h"
#include "testing/run/tests/run_person.h"
#include "testing/run/tests/run_processes.h"

namespace {

using namespace qm_run_test;
using namespace std::chrono_literals;

using RunIdle = RunPerson;

constexpr double k_wakeups_per_second = 100;
constexpr auto k_window = 5s;

// Wake-ups a second of each process over one window of the wall clock.
std::vector<double> rates(const std::vector<pid_t>& pids) {
  std::vector<long long> before;
  for (pid_t pid : pids) before.push_back(qm_test::process_wakeups(pid));
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(k_window);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::vector<double> out;
  for (std::size_t i = 0; i < pids.size(); ++i) out.push_back(static_cast<double>(qm_test::process_wakeups(pids[i]) - before[i]) / seconds);
  return out;
}

TEST_F(RunIdle, AnIdleTrayAndServiceWaitInsteadOfPolling) {
  ASSERT_FALSE(start().empty());
  ASSERT_TRUE(await([&] { return online(run_); }, 30s)) << win::wide_to_utf8(tray_tip(run_));
  const auto trays = run_processes("Quillmere_Tray", run_), services = run_processes("Quillmere_SyncService", run_);
  ASSERT_EQ(trays.size(), 1u);
  ASSERT_EQ(services.size(), 1u);
  const std::vector<pid_t> pids{trays[0], services[0]};

  // Right after its start a program may still be busy (the tray's first look at the cloud): the
  // run is idle once one whole window passes below the bound for both, which a program that polls
  // never reaches.
  std::vector<double> measured;
  const auto until = std::chrono::steady_clock::now() + 90s;
  do {
    measured = rates(pids);
  } while ((measured[0] >= k_wakeups_per_second || measured[1] >= k_wakeups_per_second) &&
           std::chrono::steady_clock::now() < until);
  EXPECT_LT(measured[0], k_wakeups_per_second) << "the tray's wake-ups a second";
  EXPECT_LT(measured[1], k_wakeups_per_second) << "the service's wake-ups a second";
}

}  // namespace
