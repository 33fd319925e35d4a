// Second process for the interprocess tests: counters, mutexes, owner SID and machine identifier.
#include <exception>
#include <string>

#include "platform/tests/helpers/helper_io.h"
#include "platform/windows.h"
#include "utils/debug/process_info.h"
#include "utils/interprocess/interprocess_counter.h"
#include "utils/interprocess/named_mutex.h"
#include "utils/pc_id.h"
#include "utils/text_conversion.h"

using qm_test::say;
using qm_test::wait_for_stdin_close;

// Runs the command named in argv[1] and reports back in lines that the parent test reads. Commands
// that must hold an object or start in step say so first and then wait for stdin to close, so the
// parent decides how long the counter or mutex lives. An exception becomes an "error" line with
// exit code 0, so the parent has to look at the line, not the code. Exit code 2 means that no
// command matched.
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string command = argv[1];
  try {
    if (command == "counter-add" && argc == 4) {
      utils::interprocess::interprocess_counter counter(argv[2]);
      say("ready");
      wait_for_stdin_close();  // all helpers start counting together
      int n = std::stoi(argv[3]);
      for (int i = 0; i < n; ++i) counter.increment();
      say("done");
      return 0;
    }
    if (command == "counter-read" && argc == 3) {
      utils::interprocess::interprocess_counter counter(argv[2]);
      say(std::to_string(counter._load_data()));
      return 0;
    }
    if (command == "counter-store" && argc == 4) {
      utils::interprocess::interprocess_counter counter(argv[2]);
      counter._store_data(std::stoull(argv[3]));
      say("stored");
      // Keeps the counter object open, because the value is gone once the last process holding it
      // ends.
      wait_for_stdin_close();
      return 0;
    }
    if (command == "hold-mutex" && argc == 3) {
      utils::interprocess::named_mutex mutex(utils::utf8_to_wstring(argv[2]), utils::interprocess::create_or_open);
      mutex.lock();
      say("locked");
      // The mutex is still owned here: killing the process now leaves it abandoned, while closing
      // stdin lets the destructor release it.
      wait_for_stdin_close();
      return 0;
    }
    if (command == "owner-sid") {
      say(utils::debug::process_info().get_owner_sid());
      return 0;
    }
    if (command == "pcid-init") {
      utils::init_pc_id();
      say(utils::get_pc_id());
      return 0;
    }
    if (command == "pcid-get") {
      say(utils::get_pc_id());
      return 0;
    }
    if (command == "pcid-cache") {
      // Reads the identifier, changes the stored value behind its back, reads it again.
      std::string first = utils::get_pc_id();
      HKEY key = nullptr;
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\UniquePCID", 0, KEY_ALL_ACCESS, &key);
      const wchar_t other[] = L"changed";
      RegSetValueExW(key, L"PCID", 0, REG_SZ, reinterpret_cast<const BYTE*>(other), sizeof(other));
      RegCloseKey(key);
      // Two equal words mean that the second call did not pick up the new registry value.
      say(first + " " + utils::get_pc_id());
      return 0;
    }
  } catch (const std::exception& e) {
    say(std::string("error ") + e.what());
    return 0;
  }
  return 2;
}
