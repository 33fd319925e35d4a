// Test support for the shell exports: the layer's shell fixture on drive T:, and the version code
// to pose.
#pragma once

#include "platform/tests/shell_test_support.h"
#include "shellutils/shellutils.h"

namespace shell_test {

class ShellUtilsOnTempDrive : public ShellOnTempDrive {
 protected:
  // Code 13 is what the layer reports; code 7 poses Windows XP.
  static void use_code(long code) {
    if (code == 13) {
      win::reset_reported_version();
      return;
    }
    win::windows_version xp;
    xp.platform_id = VER_PLATFORM_WIN32_NT;
    xp.major = 5;
    xp.minor = 1;
    win::set_reported_version(xp);
  }
};

}  // namespace shell_test
