// Second process for the file-handle tests: opens a file with the given access and share mode and holds it.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/core/text.h"
#include "platform/files/file_handle.h"

int main(int argc, char** argv) {
  // file_share_helper <windows path> <access> <share> <flags>, numbers in hexadecimal.
  if (argc != 5) return 2;
  const std::wstring path = win::utf8_to_wide(argv[1]);
  const auto number = [](const char* text) { return static_cast<DWORD>(std::strtoul(text, nullptr, 16)); };
  HANDLE h = CreateFileW(path.c_str(), number(argv[2]), number(argv[3]), nullptr, OPEN_EXISTING, number(argv[4]), nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::cout << "error " << GetLastError() << std::endl;
    return 0;
  }
  std::cout << "open" << std::endl;
  // Holds the handle until the test closes our stdin (or kills us).
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  CloseHandle(h);
  std::cout << "closed" << std::endl;
  return 0;
}
