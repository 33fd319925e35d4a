// The crash handler the catcher tests start: tells its arguments and the parameter file it got on
// standard output (the crashed program's, which the test reads) and, when asked, waits for a line.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/windows.h"

int main(int argc, char** argv) {
  std::cout << "handler " << argc - 1 << std::endl;
  for (int i = 1; i < argc; ++i) std::cout << "arg " << argv[i] << std::endl;
  // The last argument is the handler parameter file, a Windows path.
  std::string ini = argc > 1 ? argv[argc - 1] : "";
  std::ifstream in(win::host_path(win::path(win::utf8_to_wide(ini))));
  std::string line;
  while (std::getline(in, line)) std::cout << "ini " << line << std::endl;
  std::cout << "end" << std::endl;
  if (const char* wait = std::getenv("QM_STUB_HANDLER_WAIT"); wait && *wait == '1') std::getline(std::cin, line);
  return 0;
}
