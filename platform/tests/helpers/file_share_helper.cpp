// Second process for the file-handle tests: opens a file with the given access and share mode and holds it.
#include <cstdlib>
#include <string>

#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/core/text.h"
#include "platform/files/file_handle.h"
#include "platform/tests/helpers/helper_io.h"

int main(int argc, char** argv) {
  // file_share_helper <windows path> <access> <share> <flags>, numbers in hexadecimal.
  if (argc != 5) return 2;
  const std::wstring path = win::utf8_to_wide(argv[1]);
  const auto number = [](const char* text) { return static_cast<DWORD>(std::strtoul(text, nullptr, 16)); };
  HANDLE h = CreateFileW(path.c_str(), number(argv[2]), number(argv[3]), nullptr, OPEN_EXISTING, number(argv[4]), nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    qm_test::say("error " + std::to_string(GetLastError()));
    return 0;
  }
  qm_test::say("open");
  qm_test::wait_for_stdin_close();  // the handle is held until then
  CloseHandle(h);
  qm_test::say("closed");
  return 0;
}
