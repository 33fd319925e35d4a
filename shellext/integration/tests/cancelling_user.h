// The user who cancels a restore: the service's restore of the first item is slowed, and the user
// presses Cancel in the "Restoring" progress dialog while that restore is under way.
#pragma once

#include <chrono>
#include <thread>

#include "testing/cloud_emulator/cloud_emulator.h"
#include "testing/ui/driver.h"

namespace qm_integration_test {

class cancelling_user {
 public:
  explicit cancelling_user(qm_testing::cloud_emulator& emulator) {
    using namespace std::chrono_literals;
    qm_testing::fault slow;
    slow.kind = qm_testing::fault_kind::delay;
    slow.path = "file/restore.json";
    slow.wait = 1500ms;
    emulator.add_fault(slow);
    user_ = std::thread([&emulator] {
      namespace driver = qm_testing::ui;
      HWND dialog = driver::wait_for_window(L"", L"Restoring", 10s);
      driver::wait_until([&emulator] {
        for (const auto& r : emulator.requests())
          if (r.path == "file/restore.json") return true;
        return false;
      }, 10s);
      if (dialog) {
        HWND cancel = GetDlgItem(dialog, IDCANCEL);
        if (cancel) driver::click(cancel);
      }
    });
  }
  // Waits for the user (call once the restore returned).
  ~cancelling_user() {
    if (user_.joinable()) user_.join();
  }
  cancelling_user(const cancelling_user&) = delete;
  cancelling_user& operator=(const cancelling_user&) = delete;

 private:
  std::thread user_;
};

}  // namespace qm_integration_test
