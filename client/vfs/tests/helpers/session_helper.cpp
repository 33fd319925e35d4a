// Second process for the session holder tests: holds, checks and reads the per-user objects.
#include <unistd.h>

#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <typeinfo>

#include "client/vfs/object_names.h"
#include "client/vfs/session_holder.h"
#include "platform/windows.h"
#include "utils/exceptions.h"
#include "utils/interprocess/named_mutex.h"
#include "utils/interprocess/named_shared_memory.h"
#include "utils/text_conversion.h"

namespace {

// std::endl flushes, which matters because the parent waits for this line while the helper may go
// on to block on its input.
void say(const std::string& line) { std::cout << line << std::endl; }

// The parent ends a holding helper by closing its stdin. Bytes that arrive are dropped; end of
// input (0) and a read error (below 0) both end the wait.
void wait_for_stdin_close() {
  char c;
  while (::read(0, &c, 1) > 0) {
  }
}

// Gives the word that follows "error" in the output, so the parent can tell the kinds apart
// without parsing the message.
std::string kind(const std::exception& e) {
  if (dynamic_cast<const utils::item_already_exists_exception*>(&e)) return "already_exists";
  if (dynamic_cast<const utils::item_not_found_exception*>(&e)) return "not_found";
  return "other";
}

}  // namespace

// A missing or unknown command exits with 2. A caught exception is printed as an "error" line and
// exits with 0, so the parent must read the line to see the failure.
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string command = argv[1];
  try {
    if (command == "hold" || command == "hold-and-lock" || command == "hold-and-write") {
      // Starts the holder. -and-write then writes a text into the session block under its mutex,
      // as a process using the shared session does; -and-lock also keeps that mutex.
      vfs::start_session_holder(win::path(argc > 2 ? utils::utf8_to_wstring(argv[2]) : std::wstring()));
      if (command != "hold") {
        // Opens the mutex that start_session_holder has just created; the lock is taken before the
        // block is touched.
        utils::interprocess::named_mutex mutex(vfs::session_block_mutex_name, utils::interprocess::open_only);
        mutex.lock();
        utils::interprocess::named_shared_memory block(vfs::session_block_name, vfs::session_block_size, true, false);
        // The text takes 22 bytes with its terminator, which read-session needs to find the end.
        std::strcpy(static_cast<char*>(block.get_buffer()), "session of the helper");
        // With hold-and-lock the mutex stays owned while the helper waits, so killing it leaves an
        // abandoned mutex.
        if (command == "hold-and-write") mutex.unlock();
        // Printed after the write, so a parent that has read this line can count on the text being
        // in the block.
        say("started");
        wait_for_stdin_close();
        return 0;
      }
      say("started");
      wait_for_stdin_close();
      vfs::stop_session_holder();
      return 0;
    }
    if (command == "check") {
      vfs::check_session_holder();
      say("running");
      return 0;
    }
    if (command == "temp") {
      say(utils::wstring_to_utf8(vfs::get_temp_directory().get().wstring()));
      return 0;
    }
    if (command == "read-session") {
      vfs::ensure_object_names();
      utils::interprocess::named_mutex mutex(vfs::session_block_mutex_name, utils::interprocess::open_only);
      // Waits until the writer has let go of the mutex, so a half-written text is not read.
      mutex.lock();
      utils::interprocess::named_shared_memory block(vfs::session_block_name, vfs::session_block_size, true, true);
      say(std::string("text ") + static_cast<const char*>(block.get_buffer()));
      return 0;
    }
  } catch (const std::exception& e) {
    say("error " + kind(e) + " " + e.what());
    return 0;
  }
  return 2;
}
