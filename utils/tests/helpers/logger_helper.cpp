// Second process for the logger tests: writes numbered batches of lines into one log, with or without the lock.
#include <exception>
#include <iostream>
#include <string>

#include "utils/logger.h"
#include "utils/text_conversion.h"

// logger_helper <log path> <writer id> <batches> <lines per batch> <lock|nolock>
int main(int argc, char** argv) {
  if (argc != 6) return 2;
  try {
    const win::path path(utils::utf8_to_wstring(argv[1]));
    const std::string id = argv[2];
    const int batches = std::stoi(argv[3]);
    const int lines = std::stoi(argv[4]);
    const bool lock = std::string(argv[5]) == "lock";
    // Long lines make a torn or interleaved write visible.
    const std::string payload(300, id.empty() ? '-' : id[0]);
    std::cout << "ready" << std::endl;
    for (int batch = 0; batch < batches; ++batch) {
      utils::logger log(path, "", lock);
      for (int line = 0; line < lines; ++line)
        log.write(utils::logger::get_time_string() + "writer " + id + " batch " + std::to_string(batch) + " line " +
                  std::to_string(line) + " " + payload + "\n");
    }
  } catch (const std::exception& e) {
    std::cout << "error " << e.what() << std::endl;
    return 1;
  }
  std::cout << "done" << std::endl;
  return 0;
}
