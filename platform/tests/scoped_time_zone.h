// Test support: pins the TZ variable for a test's life and puts the caller's zone back after it.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace qm_test {

class scoped_time_zone {
 public:
  explicit scoped_time_zone(const char* zone) {
    const char* held = std::getenv("TZ");
    had_zone_ = held != nullptr;
    if (held) saved_ = held;
    ::setenv("TZ", zone, 1);
  }
  ~scoped_time_zone() {
    if (had_zone_) ::setenv("TZ", saved_.c_str(), 1);
    else ::unsetenv("TZ");
    tzset();
  }
  scoped_time_zone(const scoped_time_zone&) = delete;
  scoped_time_zone& operator=(const scoped_time_zone&) = delete;

 private:
  bool had_zone_ = false;
  std::string saved_;
};

}  // namespace qm_test
