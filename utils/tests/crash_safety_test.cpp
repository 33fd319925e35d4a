// Crashes and full disks: helpers killed at random points while they commit transactional writes
// from another file system, copy, move between drives, rotate logs and write archives; commits,
// copies and moves onto a full file system. Every file holds one whole version afterwards.
#include "platform/core/handle.h"
#include "platform/files/drives.h"
#include "platform/files/file_handle.h"
#include "testing/process/child_process.h"
#include "platform/tests/scratch_tmpfs.h"
#include "utils/exceptions.h"
#include "utils/filesystem/copy_remove.h"
#include "utils/filesystem/file.h"
#include "utils/filesystem/filesystem.h"
#include "utils/logger.h"
#include "utils/tests/crash_test_support.h"
#include "utils/tests/zip_test_support.h"
#include "utils/zipfile.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {
namespace fs = std::filesystem;

// The whole program runs with its temporary, home, kernel-object and share folders in one folder.
const std::string sandbox = [] {
  // mkdtemp writes the final name over the X's, so the pattern must be a writable array. This
  // initializer runs before main, so the variables set below are in place before a test body runs
  // and are inherited by the helpers.
  char pattern[] = "/tmp/qm-crash-test-XXXXXX";
  std::string folder = ::mkdtemp(pattern);
  for (const char* sub : {"tmp", "home", "objects", "data", "config", "shares"}) fs::create_directories(folder + "/" + sub);
  ::chmod((folder + "/shares").c_str(), 0700);
  ::setenv("TMPDIR", (folder + "/tmp").c_str(), 1);
  ::setenv("HOME", (folder + "/home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
  ::setenv("QUILLMERE_KERNEL_OBJECTS", (folder + "/objects").c_str(), 1);
  ::setenv("QUILLMERE_FILE_SHARES", (folder + "/shares").c_str(), 1);
  // The atexit handler captures nothing, so it needs a static copy of the path. The copy is
  // constructed before the handler is registered and is therefore destroyed after the handler has
  // run.
  static std::string removed = folder;
  std::atexit([] { fs::remove_all(removed); });
  return folder;
}();

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_host(const std::string& host) {
  std::ifstream in(host, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes in place and not atomically, so it is for setup only. The temporary stream closes at the
// semicolon, and the content can be read by the next statement.
void write_host(const std::string& host, const std::string& content) {
  std::ofstream(host, std::ios::binary | std::ios::trunc) << content;
}

// Gives bare names, without descending into subfolders; as a set, the result can be compared
// whatever the listing order.
std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// T: is a folder on the program's own file system, S: a tmpfs (another file system). Helpers
// get the same drives through the environment.
class two_file_systems : public ::testing::Test {
 protected:
  // tmpfs_bytes() is virtual and is called here, not in a constructor, so that a derived fixture's
  // size takes effect.
  void SetUp() override {
    tmpfs_ = std::make_unique<qm_test::scratch_tmpfs>(tmpfs_bytes());
    // The skip returns before disk_ is set, but TearDown still runs, hence its check for an empty
    // disk_.
    if (tmpfs_->folder().empty()) GTEST_SKIP() << "no second file system: " << tmpfs_->why();
    char pattern[256];
    std::snprintf(pattern, sizeof pattern, "%s/disk-XXXXXX", sandbox.c_str());
    disk_ = ::mkdtemp(pattern);
    ::setenv("QUILLMERE_DRIVES", ("T=" + disk_ + ";S=" + tmpfs_->folder()).c_str(), 1);
    // Comes after the variable is set, because the tests also open T: and S: paths in this
    // process, not only in helpers.
    win::reset_drives();
  }
  void TearDown() override {
    ::unsetenv("QUILLMERE_DRIVES");
    win::reset_drives();
    if (!disk_.empty()) fs::remove_all(disk_);
    tmpfs_.reset();
  }
  virtual std::size_t tmpfs_bytes() const { return 64u << 20; }

  std::string disk(const std::string& name) const { return disk_ + "/" + name; }
  std::string scratch(const std::string& name) const { return tmpfs_->folder() + "/" + name; }

  // Starts the helper and kills it `micros` after it is ready. Every fifth run waits for the
  // helper to finish one operation first, so that the kills also land in later ones, whatever
  // the machine's load.
  void run_and_kill(std::vector<std::string> args, long range_micros) {
    // Counts from 1, so the runs that wait are 5, 10, 15 and so on: six in a loop of 30, three in
    // a loop of 16.
    ++runs_;
    args.insert(args.begin(), QM_CRASH_HELPER);
    qm_testing::child_process helper(args);
    // A failed ASSERT returns from this function only, so callers must check HasFatalFailure()
    // after each call to stop their loop.
    ASSERT_EQ(helper.read_line(), "ready");
    if (runs_ % 5 == 0) {
      ASSERT_EQ(helper.read_line(), "done one");
      ++finished_;
    }
    // Both ends are included: a range of 30000 gives a delay of 0 to 30 ms, and 0 kills the helper
    // as soon as it has reported.
    std::uniform_int_distribution<long> pick(0, range_micros);
    std::this_thread::sleep_for(std::chrono::microseconds(pick(random_)));  // the point of the kill
    ::kill(helper.pid(), SIGKILL);
    // SIGKILL is 9, so the expected status is 137. Another status means that the helper ended
    // before the kill, for example on an error; its next output line is read only for that failure
    // message.
    ASSERT_EQ(helper.wait_exit(), 128 + SIGKILL) << "the helper stopped by itself: " << helper.read_line();
  }

  std::unique_ptr<qm_test::scratch_tmpfs> tmpfs_;
  std::string disk_;
  // The fixed seed repeats the same sequence of delays in each execution, though scheduling still
  // shifts where a kill lands. googletest builds a new fixture for each test, so the sequence and
  // both counters start afresh there.
  std::mt19937 random_{60};
  int runs_ = 0;
  int finished_ = 0;  // runs in which the helper finished an operation before its kill
};

using kill_loop = two_file_systems;

constexpr int k_runs = 30;

// The target is on T: and the working copies are on S:, so a commit cannot be a plain rename and
// has to carry the data across. After each kill the target must match one version completely; -1
// means that it matches none.
TEST_F(kill_loop, transactional_commits_from_another_file_system_leave_the_old_or_the_new_content) {
  write_host(disk("target.bin"), qm_test::version_content(0));
  fs::create_directories(scratch("copies"));
  for (int run = 0; run < k_runs; ++run) {
    run_and_kill({"transact", "T:\\target.bin", "S:\\copies"}, 30000);
    if (HasFatalFailure()) return;
    ASSERT_NE(qm_test::which_version(read_host(disk("target.bin"))), -1)
        << "run " << run << ": the target holds neither version (" << fs::file_size(disk("target.bin")) << " bytes)";
  }
  EXPECT_GT(finished_, 0);
  // The next open of the target sweeps the copies the killed helpers left.
  utils::filesystem::file f;
  // Opens the same target with the same copies folder as the helpers did.
  f.open(L"T:\\target.bin", utils::filesystem::file_write | utils::filesystem::file_truncate, true, L"S:\\copies");
  // The one name left is the working copy of this open; more would mean that copies of killed
  // helpers survived.
  EXPECT_EQ(names_in(scratch("copies")).size(), 1u);
  const std::string content = qm_test::version_content(0);
  f.write(content.data(), static_cast<long>(content.size()));
  // This close commits: the target then holds the content written above, and the working copy is
  // gone.
  f.close(false);
  EXPECT_EQ(qm_test::which_version(read_host(disk("target.bin"))), 0);
  EXPECT_TRUE(names_in(scratch("copies")).empty());
}

// The name becomes the test's suffix, so it must be a valid googletest name. The flag decides
// whether a target exists before the first kill.
struct copy_case {
  const char* name;
  bool overwrite;
};

// Adds the parameter through WithParamInterface, since the fixture already derives from
// testing::Test and TestWithParam would bring in a second one.
class kill_loop_copies : public two_file_systems, public ::testing::WithParamInterface<copy_case> {};

TEST_P(kill_loop_copies, a_killed_copy_leaves_no_partial_target) {
  const bool overwrite = GetParam().overwrite;
  write_host(disk("v0.bin"), qm_test::version_content(0));
  write_host(disk("v1.bin"), qm_test::version_content(1));
  // The first target is made with copy, not write_host, so that it carries the write time of
  // v0.bin. Otherwise the time check below would fail if the first helper died before replacing
  // it.
  if (overwrite) utils::filesystem::copy(L"T:\\v0.bin", L"T:\\target.bin", false, false);
  int complete = 0;
  for (int run = 0; run < k_runs; ++run) {
    run_and_kill({"copy", "T:\\v0.bin", "T:\\v1.bin", "T:\\target.bin", overwrite ? "overwrite" : "new"},
                 20000);
    if (HasFatalFailure()) return;
    // Without an old target, a kill before the copy is finished may leave nothing under the name,
    // which is a valid outcome.
    if (!overwrite && !fs::exists(disk("target.bin"))) continue;
    ASSERT_TRUE(fs::exists(disk("target.bin"))) << "run " << run << ": the old target is gone";
    const int version = qm_test::which_version(read_host(disk("target.bin")));
    ASSERT_NE(version, -1) << "run " << run << ": a partial copy under the target's name";
    ++complete;
    // The copy has its source's last write time, as a finished copy does.
    EXPECT_EQ(fs::last_write_time(disk("target.bin")), fs::last_write_time(disk(version ? "v1.bin" : "v0.bin")));
    // The next helper must again start without a target; in overwrite mode the target stays and is
    // the old version for the next run.
    if (!overwrite) fs::remove(disk("target.bin"));
  }
  EXPECT_GT(finished_, 0);
  // In the other mode a run may end without a target, so no minimum can be asked for there.
  if (overwrite) {
    EXPECT_GT(complete, 0);
  }
}

TEST_P(kill_loop_copies, a_killed_move_between_drives_leaves_no_partial_target_and_keeps_the_source) {
  const bool overwrite = GetParam().overwrite;
  write_host(scratch("v0.bin"), qm_test::version_content(0));
  write_host(scratch("v1.bin"), qm_test::version_content(1));
  // write_host is enough here, as this test compares contents and not write times.
  if (overwrite) write_host(disk("target.bin"), qm_test::version_content(0));
  for (int run = 0; run < k_runs; ++run) {
    run_and_kill({"move", "S:\\v0.bin", "S:\\v1.bin", "S:\\moving.bin", "T:\\target.bin", overwrite ? "overwrite" : "new"},
                 20000);
    if (HasFatalFailure()) return;
    const bool target = fs::exists(disk("target.bin"));
    const bool moving = fs::exists(scratch("moving.bin"));
    ASSERT_TRUE(target || !overwrite) << "run " << run << ": the old target is gone";
    if (target) {
      ASSERT_NE(qm_test::which_version(read_host(disk("target.bin"))), -1) << "run " << run << ": a partial target";
    }
    // The source may be absent, since a finished move removes it; if it is there, it must be
    // whole.
    if (moving) {
      ASSERT_NE(qm_test::which_version(read_host(scratch("moving.bin"))), -1) << "run " << run << ": a partial source";
    }
    if (!overwrite && target) {
      fs::remove(disk("target.bin"));
      // A kill between completing the target and removing the source leaves both files, so both
      // are cleared before the next run.
      if (moving) fs::remove(scratch("moving.bin"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(modes, kill_loop_copies,
                         ::testing::Values(copy_case{"overwrite", true}, copy_case{"new", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Hard to compress, so that packing takes long enough to be killed in.
std::string noise(std::size_t size, unsigned seed) {
  // The same size and seed give the same text each time.
  std::mt19937 random(seed);
  std::string text(size, '\0');
  // Yields codes 32 to 121, space to 'y': printable and without line breaks. Ninety equally likely
  // characters carry about 6.5 bits each, so packing saves only about a fifth.
  for (char& c : text) c = static_cast<char>(' ' + random() % 90);
  return text;
}

TEST_F(kill_loop, killed_rotations_lose_no_line_and_the_next_start_leaves_no_dated_log_or_temporary) {
  const std::string folder = disk("logs");
  fs::create_directories(folder);
  const std::string body = noise(2u << 20, 7);
  // Matches x_, eight digits, an optional number in brackets and .log, optionally followed by
  // .zip. and six word characters. A finished archive, ending in .zip, does not match.
  const std::regex leftover(R"(x_\d{8}(\(\d+\))?\.log(\.zip\.\w{6})?)");
  for (int run = 0; run < 16; ++run) {
    // The word after the number keeps run 1 from being found in the text of run 11.
    const std::string marker = "run " + std::to_string(run) + " marker";
    write_host(folder + "/x.log", marker + "\n" + body);
    {
      HANDLE log = CreateFileW(L"T:\\logs\\x.log", FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(log, INVALID_HANDLE_VALUE);
      // Sets the creation time back three days, 259200 seconds, so that the log is due for
      // rotation. The null arguments leave the access and write times as they are.
      FILETIME created = utils::filesystem::seconds_to_filetime(std::time(nullptr) - 3 * 86400);
      ASSERT_TRUE(SetFileTime(log, &created, nullptr, nullptr));
      CloseHandle(log);
    }
    run_and_kill({"rotate", "T:\\logs\\x.log"}, 40000);
    if (HasFatalFailure()) return;
    { utils::logger start(L"T:\\logs\\x.log", "", true); }
    // The logger in the block above is destroyed by now, so the folder is examined after its start
    // and shutdown.
    int holders = 0;
    for (const std::string& name : names_in(folder)) {
      ASSERT_FALSE(std::regex_match(name, leftover) && name.find(".zip") == std::string::npos)
          << "run " << run << ": a dated log left unpacked: " << name;
      // The dot after .zip separates a temporary from a finished archive, whose name ends there.
      ASSERT_EQ(name.find(".zip."), std::string::npos) << "run " << run << ": a zip temporary left: " << name;
      if (name == "x.log") {
        if (read_host(folder + "/" + name).find(marker) != std::string::npos) ++holders;
      } else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".zip") == 0) {
        for (const auto& [entry, content] : qm_test::read_archive(folder + "/" + name))
          if (content.find(marker) != std::string::npos) ++holders;
      }
    }
    // The marker may be in x.log, in an archive or in both: a kill between packing and removing
    // may duplicate lines, but must not lose them.
    ASSERT_GE(holders, 1) << "run " << run << ": the rotated lines are lost";
    // Starts the next run with an empty folder, so that archives do not pile up from run to run.
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
}

TEST_F(kill_loop, killed_archive_writes_leave_no_temporaries_after_the_next_write) {
  write_host(disk("payload.bin"), noise(3u << 20, 11));
  // Shaped like a temporary but belonging to another archive: the cleanup for a.zip must leave it
  // alone.
  write_host(disk("other.zip.Qx12ab"), "another archive's write in progress");
  int left = 0;
  for (int run = 0; run < 16; ++run) {
    run_and_kill({"zip", "T:\\a.zip", "T:\\payload.bin"}, 40000);
    if (HasFatalFailure()) return;
  }
  for (const std::string& name : names_in(disk_))
    if (name.rfind("a.zip.", 0) == 0) ++left;
  // Recorded in the test report and not checked, because the number depends on where the kills
  // landed.
  RecordProperty("temporaries_left_by_kills", left);
  auto archive = utils::create_zipfile(L"T:\\a.zip");
  archive->add_file(L"T:\\payload.bin");
  archive->close();
  // Comparing the whole listing checks both sides at once: the temporaries of a.zip are gone, and
  // the other archive's file is still there.
  EXPECT_EQ(names_in(disk_), (std::set<std::string>{"a.zip", "other.zip.Qx12ab", "payload.bin"}));
  EXPECT_EQ(qm_test::read_archive(disk("a.zip")).at("payload.bin"), read_host(disk("payload.bin")));
}

// S: is a tmpfs of 768 KiB: version 0 (384 KiB) fits, version 0 and version 1 (512 KiB) together do not.
class full_disk : public two_file_systems {
 protected:
  // Replacing version 0 by version 1 while keeping the old file until the end needs 384 + 512 =
  // 896 KiB, 128 KiB more than there is.
  std::size_t tmpfs_bytes() const override { return 768u << 10; }
};

// The drives are swapped compared with the kill test: the target is on the small S: and the
// working copy on T:, so writing succeeds and only the commit runs out of room.
TEST_F(full_disk, a_commit_that_does_not_fit_keeps_the_target_and_the_copy) {
  write_host(scratch("target.bin"), qm_test::version_content(0));
  fs::create_directories(disk("copies"));
  const std::string content = qm_test::version_content(1);
  utils::filesystem::file f;
  f.open(L"S:\\target.bin", utils::filesystem::file_write | utils::filesystem::file_truncate, true, L"T:\\copies");
  f.write(content.data(), static_cast<long>(content.size()));
  // A try block instead of EXPECT_THROW, because the message is checked too: it must name the kept
  // copy, where the caller can find the data.
  try {
    f.close(false);
    FAIL() << "the commit fitted";
  } catch (const utils::disk_full_exception& e) {
    EXPECT_NE(std::string(e.what()).find("T:\\copies\\target.bin.~qmtmp"), std::string::npos) << e.what();
  }
  EXPECT_EQ(qm_test::which_version(read_host(scratch("target.bin"))), 0);
  EXPECT_EQ(qm_test::which_version(read_host(disk("copies/target.bin.~qmtmp"))), 1);
  // No partial file may stay beside the target, where it would go on using up the full drive.
  EXPECT_EQ(names_in(tmpfs_->folder()), (std::set<std::string>{"target.bin"}));
}

TEST_F(full_disk, copies_and_moves_that_do_not_fit_keep_both_versions) {
  write_host(scratch("target.bin"), qm_test::version_content(0));
  write_host(disk("v1.bin"), qm_test::version_content(1));
  EXPECT_THROW(utils::filesystem::copy(L"T:\\v1.bin", L"S:\\target.bin", true, false), utils::disk_full_exception);
  EXPECT_EQ(qm_test::which_version(read_host(scratch("target.bin"))), 0);
  // A move between drives has to copy first, so it fails like the copy above; the source must
  // survive, as checked below.
  EXPECT_THROW(utils::filesystem::rename(L"T:\\v1.bin", L"S:\\target.bin", true), utils::disk_full_exception);
  EXPECT_EQ(qm_test::which_version(read_host(scratch("target.bin"))), 0);
  EXPECT_EQ(qm_test::which_version(read_host(disk("v1.bin"))), 1);
  EXPECT_EQ(names_in(tmpfs_->folder()), (std::set<std::string>{"target.bin"}));
  // Once there is room, the same copy goes through.
  fs::remove(scratch("target.bin"));
  // Version 1 alone takes 512 of the 768 KiB. Its source is still on T: because the failed move
  // did not remove it.
  EXPECT_NO_THROW(utils::filesystem::copy(L"T:\\v1.bin", L"S:\\target.bin", true, false));
  EXPECT_EQ(qm_test::which_version(read_host(scratch("target.bin"))), 1);
}

}  // namespace
