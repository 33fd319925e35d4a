// The rotating logger: path resolution, markers, daily rotation into zip archives, kept archives, the lock across processes.
#include "utils/logger.h"

#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/files/drives.h"
#include "platform/files/file_handle.h"
#include "platform/files/special_folders.h"
#include "platform/kernel/sync.h"
#include "testing/process/child_process.h"
#include "utils/filesystem/filesystem.h"

#include "utils/tests/zip_test_support.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The whole program runs with its temporary, home and kernel-object folders in one temporary folder.
const std::string sandbox = [] {
  // mkdtemp replaces the X's in place, so this has to be a writable array.
  char pattern[] = "/tmp/qm-logger-test-XXXXXX";
  std::string folder = ::mkdtemp(pattern);
  for (const char* sub : {"tmp", "home", "objects", "data", "config"}) fs::create_directories(folder + "/" + sub);
  ::setenv("TMPDIR", (folder + "/tmp").c_str(), 1);
  ::setenv("HOME", (folder + "/home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
  ::setenv("QUILLMERE_KERNEL_OBJECTS", (folder + "/objects").c_str(), 1);
  // The handler needs a copy of its own: sandbox is finished only after this registration and is
  // therefore destroyed before the handler runs, whereas this static outlives it.
  static std::string removed = folder;
  std::atexit([] { fs::remove_all(removed); });
  return folder;
}();

// Has to stand below sandbox, since objects at namespace scope in one file are initialized in
// order.
const std::string logger_folder = sandbox + "/tmp/Quillmere/Logger";

// Binary mode keeps "\r\n" as written, which the tests compare. A file that cannot be opened gives
// an empty string.
std::string read_host(const std::string& host) {
  std::ifstream in(host, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Formats the local date as YYYYMMDD, for example 20200105, the form found in the names of rotated
// logs.
std::string date_of(std::time_t t) {
  std::tm parts{};
  localtime_r(&t, &parts);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d", &parts);
  return text;
}

// Gives a file the creation time `seconds` (since 1970), as the system keeps it.
void set_creation_time(const std::string& host, std::int64_t seconds) {
  HANDLE file = CreateFileW(win::from_host_path(host).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  // A failed ASSERT leaves only this function, and the calling test goes on with the wrong time;
  // the failure is still recorded.
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << host;
  FILETIME created = utils::filesystem::seconds_to_filetime(seconds);
  // The null pointers leave the access and write times as they are.
  ASSERT_TRUE(SetFileTime(file, &created, nullptr, nullptr));
  CloseHandle(file);
}

std::int64_t creation_time(const std::string& host) {
  return utils::filesystem::get_file_creation_time(win::from_host_path(host));
}

using qm_test::read_archive;

// Lists the top level only, folders included. A set makes the comparison independent of directory
// order.
std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Empties the shared logger folder before each test and supplies logs dated in the past. Rotation
// goes by a file's creation time, so old_log can stand in for an earlier day without touching the
// clock.
class Logger : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(logger_folder);
    fs::create_directories(logger_folder);
  }
  std::string log_file(const std::string& name) const { return logger_folder + "/" + name; }
  // A log of `day_offset` days ago holding `content`.
  void old_log(const std::string& name, const std::string& content, int day_offset = 1) {
    // The temporary stream closes at the end of this statement, so the content is written before
    // the creation time is set.
    std::ofstream(log_file(name), std::ios::binary) << content;
    set_creation_time(log_file(name), static_cast<std::int64_t>(std::time(nullptr)) - day_offset * 86400);
  }
};

TEST_F(Logger, RelativeNamesLandInTheLoggerFolderAndAbsoluteOnesAreKept) {
  {
    utils::logger log(L"x.log", "", false);
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    EXPECT_EQ(log.path(), win::path(temp) / L"Quillmere" / L"Logger" / L"x.log");
    log.write("one\ntwo\n");
    log.write("three");
  }
  // Each "\n" is stored as "\r\n", and the last piece, which has none, gets none added.
  EXPECT_EQ(read_host(log_file("x.log")), "one\r\ntwo\r\nthree");

  // Maps T: to the sandbox, so a file given by an absolute Windows path can be read back under its
  // host path.
  win::scoped_drive drive(L"T:", sandbox);
  {
    utils::logger log(L"T:\\elsewhere\\deeper\\a.log", "", false);
    EXPECT_EQ(log.path(), win::path(L"T:\\elsewhere\\deeper\\a.log"));
    log.write("absolute\n");
  }
  EXPECT_EQ(read_host(sandbox + "/elsewhere/deeper/a.log"), "absolute\r\n");
  // A name in a sub-folder of the logger folder gets its folder made.
  { utils::logger(L"sub\\b.log", "", false).write("b"); }
  EXPECT_EQ(read_host(log_file("sub/b.log")), "b");
}

TEST_F(Logger, NamedLoggersWriteStartAndEndMarkers) {
  {
    utils::logger log(L"m.log", "sync", false);
    log.write(utils::logger::get_time_string() + "work\n");
  }
  std::string text = read_host(log_file("m.log"));
  const std::string stamp = R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d: )";
  // The end marker has no space before the name, unlike the start marker. The elapsed time must be
  // 00:00:00 with an optional fraction, so the logger has to live for less than a second.
  std::regex expected(stamp + "vvv-{38} sync\r\n" + stamp + "work\r\n" + stamp +
                      R"(\^\^\^-{38}sync \(time = 00:00:00(\.\d{6})?\)\r\n)");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
  // No name, no markers.
  { utils::logger(L"plain.log", "", false).write("x"); }
  EXPECT_EQ(read_host(log_file("plain.log")), "x");
}

TEST_F(Logger, ALogOfAnEarlierDayIsPackedIntoADatedArchive) {
  old_log("x.log", "yesterday's line\r\n");
  const std::string dated = "x_" + date_of(std::time(nullptr) - 86400) + ".log";
  { utils::logger log(L"x.log", "today", false); }

  // The dated log itself must be gone, leaving only its archive beside the new log.
  EXPECT_EQ(names_in(logger_folder), (std::set<std::string>{"x.log", dated + ".zip"}));
  EXPECT_EQ(read_archive(log_file(dated + ".zip")),
            (std::map<std::string, std::string>{{dated, "yesterday's line\r\n"}}));
  // The new log holds only this logger's markers and dates from today.
  std::string text = read_host(log_file("x.log"));
  EXPECT_EQ(text.find("yesterday"), std::string::npos);
  EXPECT_NE(text.find("vvv-------------------------------------- today"), std::string::npos);
  EXPECT_EQ(date_of(creation_time(log_file("x.log"))), date_of(std::time(nullptr)));

  // The next logger of the same day leaves it alone.
  { utils::logger log(L"x.log", "", false); }
  EXPECT_EQ(names_in(logger_folder), (std::set<std::string>{"x.log", dated + ".zip"}));
  // The second logger has no name and writes nothing, so unchanged text shows that it neither
  // rotated nor added markers.
  EXPECT_EQ(read_host(log_file("x.log")), text);
}

TEST_F(Logger, ALeftoverDatedFileMakesTheNextNameCountFromThree) {
  const std::string date = date_of(std::time(nullptr) - 2 * 86400);
  std::ofstream(log_file("x_" + date + ".log")) << "leftover";
  // The plain dated name is taken by the leftover, so this log becomes "x_<date>(3).log"; the
  // numbers 1 and 2 are not used.
  old_log("x.log", "old", 2);
  { utils::logger log(L"x.log", "", false); }
  // The leftover, which a killed rotation would leave, is packed as well.
  EXPECT_EQ(names_in(logger_folder),
            (std::set<std::string>{"x.log", "x_" + date + ".log.zip", "x_" + date + "(3).log.zip"}));
  EXPECT_EQ(read_archive(log_file("x_" + date + "(3).log.zip")),
            (std::map<std::string, std::string>{{"x_" + date + "(3).log", "old"}}));
  EXPECT_EQ(read_archive(log_file("x_" + date + ".log.zip")),
            (std::map<std::string, std::string>{{"x_" + date + ".log", "leftover"}}));
}

TEST_F(Logger, ASecondRotationOfTheSameDateNeverWritesOverTheFirstArchive) {
  const std::string date = date_of(std::time(nullptr) - 86400);
  old_log("x.log", "first");
  { utils::logger log(L"x.log", "", false); }
  old_log("x.log", "second");  // a log of the same day again (e.g. after the clock was set back)
  { utils::logger log(L"x.log", "", false); }
  // At the second rotation the first dated log is gone and only its zip remains. The zip alone
  // must make the name count as taken, hence the (3).
  EXPECT_EQ(names_in(logger_folder),
            (std::set<std::string>{"x.log", "x_" + date + ".log.zip", "x_" + date + "(3).log.zip"}));
  EXPECT_EQ(read_archive(log_file("x_" + date + ".log.zip")),
            (std::map<std::string, std::string>{{"x_" + date + ".log", "first"}}));
  EXPECT_EQ(read_archive(log_file("x_" + date + "(3).log.zip")),
            (std::map<std::string, std::string>{{"x_" + date + "(3).log", "second"}}));
}

TEST_F(Logger, WhatKilledRotationsLeftIsPackedOrRemovedAtTheNextStart) {
  const std::string date = date_of(std::time(nullptr) - 3 * 86400);
  // A dated log never packed, one packed but not yet removed, and the zip writer's temporaries.
  std::ofstream(log_file("x_" + date + "(4).log")) << "unpacked";
  // Its archive name already exists with other content, so this log has to move to the number 3
  // and must not replace that archive.
  std::ofstream(log_file("x_" + date + ".log")) << "packed twice";
  std::ofstream(log_file("x_" + date + ".log.zip")) << "an archive already there";
  // A temporary is named like the archive plus a dot and six characters. Those of x.log are
  // removed, while the one of y.log below must stay.
  std::ofstream(log_file("x_" + date + "(4).log.zip.aB3xYz")) << "half an archive";
  std::ofstream(log_file("x_" + date + ".log.zip.Qq0000")) << "half an archive";
  // Not this log's: another log's dated file and temporary, and a name that only looks alike.
  std::ofstream(log_file("y_" + date + ".log")) << "y";
  std::ofstream(log_file("y_" + date + ".log.zip.aB3xYz")) << "y";
  std::ofstream(log_file("x_notes.log")) << "notes";
  { utils::logger log(L"x.log", "", false); }
  // x.log is not in the set: there was none to rotate, and this unnamed logger writes nothing.
  EXPECT_EQ(names_in(logger_folder),
            (std::set<std::string>{"x_" + date + ".log.zip", "x_" + date + "(3).log.zip", "x_" + date + "(4).log.zip", "y_" + date + ".log", "y_" + date + ".log.zip.aB3xYz",
                                   "x_notes.log"}));
  EXPECT_EQ(read_host(log_file("x_" + date + ".log.zip")), "an archive already there");
  EXPECT_EQ(read_archive(log_file("x_" + date + "(3).log.zip")),
            (std::map<std::string, std::string>{{"x_" + date + "(3).log", "packed twice"}}));
  EXPECT_EQ(read_archive(log_file("x_" + date + "(4).log.zip")),
            (std::map<std::string, std::string>{{"x_" + date + "(4).log", "unpacked"}}));
}

TEST_F(Logger, AnOversizedLogOfAnEarlierDayIsDroppedWithoutArchive) {
  old_log("big.log", "");
  // One byte more than 500 * 1024 * 1024 = 524,288,000.
  fs::resize_file(log_file("big.log"), 524288001);  // sparse: costs no disk
  // Set again after the resize, so that the log dates from yesterday whatever the resize did to
  // its times.
  set_creation_time(log_file("big.log"), static_cast<std::int64_t>(std::time(nullptr)) - 86400);
  { utils::logger log(L"big.log", "fresh", false); }
  EXPECT_EQ(names_in(logger_folder), (std::set<std::string>{"big.log"}));
  // Room for the two marker lines only: with the name "fresh" they take 68 and at most 92 bytes,
  // 160 together.
  EXPECT_LT(fs::file_size(log_file("big.log")), 200u);
}

TEST_F(Logger, OnlyTheFiveNewestArchivesRemain) {
  const std::int64_t now = std::time(nullptr);
  struct scenario {
    int existing;
    std::size_t remaining_old;  // the newest of the existing archives that stay beside the new one
  };
  // Rotation adds one archive and five may stay. With 3 existing there are 4 and none goes; with 5
  // there are 6 and the oldest goes; with 7 there are 8 and three go.
  for (scenario s : {scenario{3, 3}, scenario{5, 4}, scenario{7, 4}}) {
    SCOPED_TRACE(s.existing);
    // SetUp runs once per test and not per scenario, so the folder is emptied here.
    fs::remove_all(logger_folder);
    fs::create_directories(logger_folder);
    std::vector<std::string> archives;  // oldest first
    for (int i = 0; i < s.existing; ++i) {
      std::string name = "x_2020010" + std::to_string(i + 1) + ".log.zip";
      std::ofstream(log_file(name)) << "zip";
      // The first archive is 30 days old and each later one a day younger, so the order of ages
      // matches the order of names, and all are older than the archive made below.
      set_creation_time(log_file(name), now - (30 - i) * 86400);
      archives.push_back(name);
    }
    // Not archives of this log: another stem, and a folder that matches the pattern.
    std::ofstream(log_file("xy_20200101.log.zip")) << "zip";
    fs::create_directories(log_file("x_folder.zip"));
    old_log("x.log", "old");
    { utils::logger log(L"x.log", "", false); }

    std::set<std::string> expected{"x.log", "xy_20200101.log.zip", "x_folder.zip",
                                   "x_" + date_of(now - 86400) + ".log.zip"};
    // Keeps the tail of the list: with 5 existing and 4 remaining the loop starts at index 1, so
    // only archives[0] is expected to be gone.
    for (std::size_t i = archives.size() - s.remaining_old; i < archives.size(); ++i) expected.insert(archives[i]);
    EXPECT_EQ(names_in(logger_folder), expected);
  }
}

TEST_F(Logger, TheLockIsHeldUnderTheFileNameFromConstructionToDestruction) {
  win::scoped_drive drive(L"T:", sandbox);
  HANDLE probe;
  {
    utils::logger log(L"T:\\locked\\l.log", "", true);
    // The mutex name holds the file name without its folder, so logs of the same name in different
    // folders share one lock. The handle stays open after the logger is gone, so the second wait
    // tests the same object.
    probe = OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\Logger_Mutex_l.log");
    ASSERT_NE(probe, nullptr);
    bool waited = false;
    // Waits on another thread, because the thread that built the logger owns the mutex and would
    // get it again at once.
    std::thread([&] { waited = WaitForSingleObject(probe, 0) == WAIT_TIMEOUT; }).join();
    EXPECT_TRUE(waited);
  }
  bool acquired = false;
  std::thread([&] {
    acquired = WaitForSingleObject(probe, 0) == WAIT_OBJECT_0;
    // Released on the thread that acquired it, as only the owner can do so.
    if (acquired) ReleaseMutex(probe);
  }).join();
  EXPECT_TRUE(acquired);
  CloseHandle(probe);
}

// Lines of two writer processes: each whole, none lost, in order per writer, and with the lock
// each batch unbroken.
void check_writers(const std::string& text, int batches, int lines, bool whole_batches) {
  std::regex line_form(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d: writer ([AB]) batch (\d+) line (\d+) ([AB]{300}))");
  std::map<std::string, int> next_index;  // writer -> batch * lines + line expected next
  std::string current_writer;
  int in_batch = 0;
  std::size_t at = 0;
  std::size_t count = 0;
  while (at < text.size()) {
    std::size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "unterminated line at " << at;
    std::string line = text.substr(at, end - at);
    at = end + 2;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, line_form)) << "torn line: " << line.substr(0, 120);
    // The pattern lets A and B mix within the payload; this check demands 300 copies of the
    // writer's own letter.
    ASSERT_EQ(m[4].str(), std::string(300, m[1].str()[0]));
    int index = std::stoi(m[2]) * lines + std::stoi(m[3]);
    ASSERT_EQ(index, next_index[m[1]]) << "lost or reordered line of writer " << m[1];
    next_index[m[1]] = index + 1;
    if (whole_batches) {
      if (in_batch == 0) {
        current_writer = m[1];
        ASSERT_EQ(std::stoi(m[3]), 0);
      } else {
        ASSERT_EQ(m[1].str(), current_writer) << "batches interleaved";
      }
      // Back to 0 after the last line of a batch: with 5 lines it runs 0, 1, 2, 3, 4, 0.
      in_batch = (in_batch + 1) % lines;
    }
    ++count;
  }
  // The order check cannot notice lines missing at the very end of a writer; the total does, 2 *
  // 60 * 5 = 600 in the test below.
  EXPECT_EQ(count, static_cast<std::size_t>(2 * batches * lines));
}

// Adds a bool parameter to the Logger fixture: whether the writers take the lock.
class LoggerProcesses : public Logger, public ::testing::WithParamInterface<bool> {};

TEST_P(LoggerProcesses, TwoProcessesInterleaveWholeLines) {
  const bool lock = GetParam();
  const int batches = 60;
  const int lines = 5;
  // A relative name, which the helpers resolve to the same logger folder when they inherit this
  // process's TMPDIR.
  const std::string name = lock ? "shared.log" : "unlocked.log";
  std::vector<std::unique_ptr<qm_testing::child_process>> writers;
  for (const char* id : {"A", "B"})
    writers.push_back(std::make_unique<qm_testing::child_process>(std::vector<std::string>{
        QM_LOGGER_HELPER, name, id, std::to_string(batches), std::to_string(lines), lock ? "lock" : "nolock"}));
  for (auto& writer : writers) {
    EXPECT_EQ(writer->read_line(), "ready");
  }
  for (auto& writer : writers) {
    // Both writers must have finished before the log is read, or the total would fall short.
    EXPECT_EQ(writer->read_line(), "done");
    EXPECT_EQ(writer->wait_exit(), 0);
  }
  // The lock flag also decides whether unbroken batches are required: without the lock, batches
  // may mix, but lines must still be whole and in order.
  check_writers(read_host(log_file(name)), batches, lines, lock);
}

INSTANTIATE_TEST_SUITE_P(LockOrNot, LoggerProcesses, ::testing::Bool());

}  // namespace
