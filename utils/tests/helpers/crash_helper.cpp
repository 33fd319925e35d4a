// Second process of the crash tests: repeats one file operation until the test kills it.
#include <exception>
#include <iostream>
#include <string>

#include "platform/files/directories.h"
#include "platform/files/file_handle.h"
#include "platform/tests/helpers/helper_io.h"
#include "utils/filesystem/copy_remove.h"
#include "utils/filesystem/file.h"
#include "utils/filesystem/filesystem.h"
#include "utils/logger.h"
#include "utils/tests/crash_test_support.h"
#include "utils/text_conversion.h"
#include "utils/zipfile.h"

namespace {

win::path arg(char* text) { return win::path(utils::utf8_to_wstring(text)); }

// transact <target> <temp folder>: transactional rewrites of the target, versions alternating.
void transact(const win::path& target, const win::path& temp_folder) {
  for (int version = 1;; version ^= 1) {
    const std::string content = qm_test::version_content(version);
    utils::filesystem::file f;
    f.open(target, utils::filesystem::file_write | utils::filesystem::file_truncate, true, temp_folder);
    for (std::size_t done = 0; done < content.size(); done += 65536)
      f.write(content.data() + done, static_cast<long>(std::min<std::size_t>(65536, content.size() - done)));
    f.close(false);
    qm_test::say("done one");
  }
}

// copy <source 0> <source 1> <target> overwrite|new: copies of the versions over the target, or onto
// a fresh name that is removed again.
void copy(const win::path& source0, const win::path& source1, const win::path& target, bool overwrite) {
  for (int version = 1;; version ^= 1) {
    utils::filesystem::copy(version ? source1 : source0, target, overwrite, false);
    qm_test::say("done one");
    if (!overwrite) utils::filesystem::remove(target, false);
  }
}

// move <source 0> <source 1> <moving> <target> overwrite|new: a version is copied to `moving` on the
// sources' drive, then moved onto the target on another drive.
void move(const win::path& source0, const win::path& source1, const win::path& moving, const win::path& target,
          bool overwrite) {
  for (int version = 1;; version ^= 1) {
    utils::filesystem::copy(version ? source1 : source0, moving, true, false);
    utils::filesystem::rename(moving, target, overwrite);
    qm_test::say("done one");
    if (!overwrite) utils::filesystem::remove(target, false);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  try {
    qm_test::say("ready");
    if (mode == "transact" && argc == 4) {
      transact(arg(argv[2]), arg(argv[3]));
    } else if (mode == "copy" && argc == 6) {
      copy(arg(argv[2]), arg(argv[3]), arg(argv[4]), std::string(argv[5]) == "overwrite");
    } else if (mode == "move" && argc == 7) {
      move(arg(argv[2]), arg(argv[3]), arg(argv[4]), arg(argv[5]), std::string(argv[6]) == "overwrite");
    } else if (mode == "rotate" && argc == 3) {
      // One logger start, which rotates the log of an earlier day; then it waits to be killed.
      { utils::logger log(arg(argv[2]), "", true); }
      qm_test::say("done one");
      qm_test::wait_for_stdin_close();
    } else if (mode == "zip" && argc == 4) {
      for (;;) {
        auto archive = utils::create_zipfile(arg(argv[2]));
        archive->add_file(arg(argv[3]));
        archive->close();
        qm_test::say("done one");
      }
    } else {
      return 2;
    }
  } catch (const std::exception& e) {
    qm_test::say(std::string("error ") + e.what());
    return 1;
  }
  qm_test::say("done");
  return 0;
}
