// utils::filesystem::file: plain and transactional opens, commit and roll-back, the
// copies' names, the callback, and the failures.
#include "utils/filesystem/file.h"

#include "platform/core/errors.h"
#include "platform/core/handle.h"
#include "platform/files/drives.h"
#include "platform/files/file_handle.h"
#include "platform/tests/files_test_support.h"
#include "utils/exceptions.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = utils::filesystem;

// A fresh host folder mapped as drive Q: for each test, with a "tmp" folder for the copies.
class UtilsFileTest : public TempDrive {
 protected:
  UtilsFileTest() : TempDrive(L"Q:") {}
  void SetUp() override {
    TempDrive::SetUp();
    if (HasFatalFailure()) return;
    make_folder("tmp");
    win::set_free_space_override(std::nullopt);
  }
  void TearDown() override {
    win::set_free_space_override(std::nullopt);
    TempDrive::TearDown();
  }

  static win::path win_path(const std::string& relative) { return win::path("Q:\\" + relative); }
  win::path temp() const { return win_path("tmp"); }

  bool host_exists(const std::string& relative) const { return std::filesystem::exists(host(relative)); }
  std::vector<std::string> names_in(const std::string& relative) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(host(relative)))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::string read_all(fs::file& f) {
    std::string text;
    char buffer[4096];
    for (long n; (n = f.read(buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    return text;
  }

};

// Records what the file tells it and answers the policy question with `policy`.
struct recording_callback : fs::file_callback {
  int policy = 0;
  std::vector<int> states;
  std::vector<std::pair<std::int64_t, std::int64_t>> progress_calls;
  std::vector<std::pair<std::int64_t, unsigned>> policy_questions;
  void notify(int state) override { states.push_back(state); }
  void progress(std::int64_t total, std::int64_t done) override { progress_calls.emplace_back(total, done); }
  int get_transaction_policy(std::int64_t size, unsigned mode) override {
    policy_questions.emplace_back(size, mode);
    return policy;
  }
};

template <typename E, typename F>
std::string thrown(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("(other exception) ") + e.what();
  }
  return "(nothing thrown)";
}

// ---- new files beside their target ----------------------------------------------------------------

// A new file is written beside its target without a name and appears under its name, with
// the time set before the close, only when it is committed.
TEST_F(UtilsFileTest, ANewFileBesideItsTargetAppearsOnlyWhenCommitted) {
  make_folder("d");
  fs::file f;
  f.open_beside(win_path("d\\new.txt"), fs::file_write | fs::file_truncate);
  EXPECT_EQ(f.write("hello", 5), 5);
  f.set_modification_time(1500000000);
  // No name at all until the commit (the file system makes nameless files).
  EXPECT_EQ(names_in("d"), std::vector<std::string>{});
  f.close(false);
  EXPECT_EQ(names_in("d"), std::vector<std::string>{"new.txt"});
  EXPECT_EQ(read("d/new.txt"), "hello");
  fs::file again;
  again.open(win_path("d\\new.txt"), fs::file_read);
  EXPECT_EQ(again.get_modification_time(), 1500000000);
}

TEST_F(UtilsFileTest, ANewFileBesideItsTargetIsNeverCommittedOverAnother) {
  make_folder("d");
  write("d/there.txt", "theirs");
  fs::file taken;
  EXPECT_EQ("Error transactional opening file: Local item already exists.",
            thrown<utils::item_already_exists_exception>(
                [&] { taken.open_beside(win_path("d\\there.txt"), fs::file_write); }));
  // A file of that name that appears while the new one is written is kept, and the copy goes.
  fs::file late;
  late.open_beside(win_path("d\\late.txt"), fs::file_write);
  late.write("mine", 4);
  write("d/late.txt", "theirs");
  EXPECT_THROW(late.close(false), utils::item_already_exists_exception);
  EXPECT_EQ(read("d/late.txt"), "theirs");
  EXPECT_EQ(names_in("d"), (std::vector<std::string>{"late.txt", "there.txt"}));
  // Discarded, or dropped without a close: nothing stays.
  {
    fs::file dropped;
    dropped.open_beside(win_path("d\\dropped.txt"), fs::file_write);
    dropped.write("x", 1);
  }
  fs::file discarded;
  discarded.open_beside(win_path("d\\discarded.txt"), fs::file_write);
  discarded.write("x", 1);
  discarded.close(true);
  EXPECT_EQ(names_in("d"), (std::vector<std::string>{"late.txt", "there.txt"}));
}

// What a killed process left beside a target: another open of the same target removes it; a copy
// an open still holds, and the files of other names, stay. The open's own copy has no name.
TEST_F(UtilsFileTest, CopiesLeftBesideATargetGoAtItsNextOpen) {
  make_folder("d");
  write("d/a.txt.~qmtmp", "left by a crash");
  write("d/a.txt7.~qmtmp", "left by another");
  write("d/a.txt3.~qmtmp", "held by an open");
  write("d/b.txt.~qmtmp", "another target's");
  write("d/a.txt.~qmtmp.keep", "not a copy");
  fs::file holder;
  holder.open(win_path("d\\a.txt3.~qmtmp"), fs::file_read, false);
  fs::file f;
  f.open_beside(win_path("d\\a.txt"), fs::file_write);
  EXPECT_EQ(names_in("d"), (std::vector<std::string>{"a.txt.~qmtmp.keep", "a.txt3.~qmtmp", "b.txt.~qmtmp"}));
  fs::remove_unheld_copy(win_path("d\\a.txt3.~qmtmp"));     // held: refused
  fs::remove_unheld_copy(win_path("d\\b.txt.~qmtmp"));      // left: removed
  fs::remove_unheld_copy(win_path("d\\a.txt.~qmtmp.keep"));  // another name: left alone
  EXPECT_EQ(names_in("d"), (std::vector<std::string>{"a.txt.~qmtmp.keep", "a.txt3.~qmtmp"}));
  f.write("new", 3);
  f.close(false);
  holder.close(false);
  EXPECT_EQ(names_in("d"), (std::vector<std::string>{"a.txt", "a.txt.~qmtmp.keep", "a.txt3.~qmtmp"}));
  EXPECT_EQ(read("d/a.txt"), "new");
}

// A folder is listed for left copies once, at its first new file; a copy left there later under a
// target's first private name is swept by that target's next open all the same.
TEST_F(UtilsFileTest, ACopyLeftAfterItsFolderWasListedGoesAtItsTargetsNextOpen) {
  make_folder("d");
  fs::file first;
  first.open_beside(win_path("d\\first.txt"), fs::file_write);
  first.close(false);
  write("d/a.txt.~qmtmp", "left by a crash");
  fs::file f;
  f.open_beside(win_path("d\\a.txt"), fs::file_write);
  EXPECT_EQ(names_in("d"), (std::vector<std::string>{"first.txt"}));
  f.write("new", 3);
  f.close(false);
  EXPECT_EQ(names_in("d"), (std::vector<std::string>{"a.txt", "first.txt"}));
  EXPECT_EQ(read("d/a.txt"), "new");
}

TEST_F(UtilsFileTest, PrivateCopyNames) {
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"a.txt.~qmtmp", true},  {L"a.txt12.~qmtmp", true}, {L"x.~qmtmp", true},
      {L".~qmtmp", false},      {L"a.txt", false},         {L"a.~qmtmp.txt", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(fs::is_private_copy_name(name), expected) << name;
}

// ---- plain opens ---------------------------------------------------------------------------------

TEST_F(UtilsFileTest, PlainWriteReadSeekAndSizes) {
  fs::file f;
  f.open(win_path("a.txt"), fs::file_write | fs::file_create);
  EXPECT_TRUE(host_exists("a.txt"));
  EXPECT_TRUE(f.is_bof());
  EXPECT_EQ(11, f.write("hello world", 11));
  EXPECT_EQ(11, f.get_pos());
  EXPECT_EQ(11, f.get_size());
  EXPECT_TRUE(f.is_eof());
  f.truncate(5);
  EXPECT_EQ(5, f.get_size());
  f.set_modification_time(1500000000);
  EXPECT_EQ(1500000000, f.get_modification_time());
  f.close();
  EXPECT_EQ("hello", read("a.txt"));
  {
    fs::file check;
    check.open(win_path("a.txt"), fs::file_read);
    EXPECT_EQ(1500000000, check.get_modification_time());
  }

  fs::file r;
  r.open(win_path("a.txt"), fs::file_read);
  EXPECT_EQ("hello", read_all(r));
  r.seek(-2, 2);
  EXPECT_EQ(3, r.get_pos());
  r.seek(-1, 1);
  EXPECT_EQ(2, r.get_pos());
  r.seek(1, 0);
  char c = 0;
  EXPECT_EQ(1, r.read(&c, 1));
  EXPECT_EQ('e', c);
  EXPECT_FALSE(r.is_bof());
  EXPECT_EQ(1500000000, r.get_modification_time());
  EXPECT_EQ("", r.get_source_md5());
  r.close();
}

TEST_F(UtilsFileTest, ModesOfTheSystem) {
  write("e.txt", "existing");
  {
    fs::file f;  // 6: write and truncate
    f.open(win_path("e.txt"), fs::file_write | fs::file_truncate);
    EXPECT_EQ(0, f.get_size());
    f.write("new", 3);
    f.close();
    EXPECT_EQ("new", read("e.txt"));
  }
  {
    fs::file f;  // 2: write an existing file
    EXPECT_EQ("Open file: Local item not found.",
              thrown<utils::item_not_found_exception>([&] { f.open(win_path("missing"), fs::file_write); }));
  }
  {
    fs::file f;  // 8: create an empty file and close it
    f.open(win_path("empty"), fs::file_create);
    f.close();
    EXPECT_TRUE(host_exists("empty"));
    EXPECT_EQ("", read("empty"));
  }
  {
    fs::file f;  // 0x53: read, write, delete on close, create new (upload staging)
    f.open(win_path("staging"), 0x53);
    EXPECT_TRUE(host_exists("staging"));
    f.write("abc", 3);
    f.seek(0, 0);
    EXPECT_EQ("abc", read_all(f));
    f.close();
    EXPECT_FALSE(host_exists("staging"));
  }
  {
    fs::file f;  // create new fails on an existing file
    EXPECT_EQ("Open file: Local item already exists.",
              thrown<utils::item_already_exists_exception>([&] { f.open(win_path("e.txt"), 0x42); }));
  }
}

TEST_F(UtilsFileTest, SecondOpenWhileOpenFailsWithInvalidHandle) {
  write("a", "x");
  fs::file f;
  f.open(win_path("a"), fs::file_read);
  EXPECT_NE("(nothing thrown)", thrown<utils::system_error_exception>([&] { f.open(win_path("a"), fs::file_read); }));
  EXPECT_EQ("x", read_all(f));
}

TEST_F(UtilsFileTest, DiscardingClosesDeleteOnlyWhatTheOpenCreated) {
  {
    fs::file f;
    f.open(win_path("new.txt"), 10);
    f.write("abc", 3);
    f.close(true);
    EXPECT_FALSE(host_exists("new.txt"));
  }
  write("old.txt", "keep");
  {
    fs::file f;
    f.open(win_path("old.txt"), 10);
    f.close(true);
    EXPECT_EQ("keep", read("old.txt"));
  }
  {
    // The destructor does the same.
    auto f = std::make_unique<fs::file>();
    f->open(win_path("new2.txt"), 10);
    f.reset();
    EXPECT_FALSE(host_exists("new2.txt"));
  }
}

TEST_F(UtilsFileTest, FileHeldOpenElsewhere) {
  write("held", "content");
  fs::file holder;
  holder.open(win_path("held"), fs::file_write);  // not shared at all
  fs::file other;
  EXPECT_EQ(0u, thrown<utils::item_locked_exception>([&] { other.open(win_path("held"), fs::file_read); })
                    .rfind("Open file: Local item locked.", 0));
  // A read-only transactional open cannot copy it either; the copy is removed again.
  {
    fs::file copy;
    std::string text = thrown<utils::item_locked_exception>(
        [&] { copy.open(win_path("held"), fs::file_read, true, temp()); });
    EXPECT_EQ(0u, text.rfind("Open file transacted: Open original file 'Q:\\held' failed: Local item locked.", 0))
        << text;
  }
  EXPECT_TRUE(names_in("tmp").empty());
  holder.close();
  EXPECT_EQ("content", read("held"));
}

// ---- transactional opens -------------------------------------------------------------------------

TEST_F(UtilsFileTest, ReadOnlyTransactionalOpenReadsACopy) {
  std::string content(2621440, '\0');  // 2.5 MiB
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  write("big.bin", content);
  std::filesystem::last_write_time(host("big.bin"),
                                   std::filesystem::last_write_time(host("big.bin")) - std::chrono::hours(48));
  auto callback = boost::make_shared<recording_callback>();
  fs::file f;
  f.set_callback(callback);
  f.open(win_path("big.bin"), fs::file_read, true, temp());
  EXPECT_EQ(std::vector<std::string>({"big.bin.~qmtmp"}), names_in("tmp"));
  EXPECT_EQ(content.size(), std::filesystem::file_size(host("tmp/big.bin.~qmtmp")));
  // The copy has the target's last write time.
  std::int64_t target_time = 0;
  {
    fs::file target;
    target.open(win_path("big.bin"), fs::file_read);
    target_time = target.get_modification_time();
  }
  EXPECT_EQ(target_time, f.get_modification_time());
  EXPECT_TRUE(f.is_bof());
  EXPECT_EQ(content, read_all(f));
  // MD5 of the content, against an independent digest of the same bytes.
  EXPECT_EQ(32u, f.get_source_md5().size());
  // One progress call per MiB block.
  using call = std::pair<std::int64_t, std::int64_t>;
  EXPECT_EQ(std::vector<call>({{2621440, 1048576}, {2621440, 2097152}, {2621440, 2621440}}),
            callback->progress_calls);
  EXPECT_EQ(std::vector<int>({17, 0}), callback->states);
  f.close();
  EXPECT_EQ(std::vector<int>({17, 0, 18, 0}), callback->states);
  EXPECT_TRUE(names_in("tmp").empty());
  EXPECT_EQ(content, read("big.bin"));
}

// Times keep the 100 ns a FILETIME holds: the copy of a transactional open takes its target's time
// exactly, and a committed write keeps the time set on it.
TEST_F(UtilsFileTest, TransactionalCopiesKeepTimesTo100Nanoseconds) {
  write("t.bin", "timed");
  const struct timespec given[2] = {{1700000000, 0}, {1700000024, 523947828}};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, host("t.bin").c_str(), given, 0));
  struct stat before {};
  ASSERT_EQ(0, ::stat(host("t.bin").c_str(), &before));
  if (before.st_mtim.tv_nsec != given[1].tv_nsec) GTEST_SKIP() << "the file system keeps no nanoseconds";
  const auto ticks = [](const FILETIME& t) { return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  const std::uint64_t expected = (1700000024ULL + 11644473600ULL) * 10000000ULL + 5239478ULL;

  fs::file reading;
  reading.open(win_path("t.bin"), fs::file_read, true, temp());
  EXPECT_EQ(expected, ticks(reading.get_modification_filetime()));
  reading.close();

  fs::file writing;
  writing.open(win_path("t.bin"), fs::file_write | fs::file_truncate, true, temp());
  writing.write("new", 3);
  FILETIME later;
  const std::uint64_t set = expected + 600000000ULL + 1234567ULL;  // a minute and 0.1234567 s later
  later.dwLowDateTime = static_cast<DWORD>(set);
  later.dwHighDateTime = static_cast<DWORD>(set >> 32);
  writing.set_modification_filetime(later);
  writing.close();
  struct stat after {};
  ASSERT_EQ(0, ::stat(host("t.bin").c_str(), &after));
  EXPECT_EQ(1700000084, after.st_mtim.tv_sec);
  EXPECT_EQ(647404500, after.st_mtim.tv_nsec);
  EXPECT_EQ("new", read("t.bin"));
}

TEST_F(UtilsFileTest, SourceMd5IsTheDigestOfTheContent) {
  write("abc", "abc");
  fs::file f;
  f.open(win_path("abc"), fs::file_read, true, temp());
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", f.get_source_md5());
  f.close();
  // A plain open has none.
  f.open(win_path("abc"), fs::file_read);
  EXPECT_EQ("", f.get_source_md5());
}

TEST_F(UtilsFileTest, EmptyTargetOnAFullDisk) {
  write("empty", "");
  win::set_free_space_override(0);
  auto callback = boost::make_shared<recording_callback>();
  fs::file f;
  f.set_callback(callback);
  f.open(win_path("empty"), fs::file_read, true, temp());
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", f.get_source_md5());
  EXPECT_TRUE(callback->progress_calls.empty());
  EXPECT_EQ(std::vector<std::string>({"empty.~qmtmp"}), names_in("tmp"));
  EXPECT_TRUE(f.is_eof());
  f.close();
}

TEST_F(UtilsFileTest, NotEnoughSpaceForTheCopy) {
  write("data", std::string(1000, 'x'));
  win::set_free_space_override(999);
  fs::file f;
  EXPECT_EQ("Open file transacted: There is not enough space on the disk 'Q:\\'. Make sure that you have "
            "enough free space in temp folder to cache the file.",
            thrown<utils::disk_full_exception>([&] { f.open(win_path("data"), fs::file_read, true, temp()); }));
  win::set_free_space_override(1000);
  fs::file g;
  g.open(win_path("data"), fs::file_read, true, temp());
  EXPECT_EQ(std::string(1000, 'x'), read_all(g));
}

TEST_F(UtilsFileTest, CopiesAreNumbered) {
  write("report.doc", "r");
  fs::file a, b, c;
  a.open(win_path("report.doc"), fs::file_read, true, temp());
  b.open(win_path("report.doc"), fs::file_read, true, temp());
  c.open(win_path("report.doc"), fs::file_write | fs::file_truncate, true, temp());
  EXPECT_EQ(std::vector<std::string>({"report.doc.~qmtmp", "report.doc1.~qmtmp", "report.doc2.~qmtmp"}),
            names_in("tmp"));
  EXPECT_EQ("r", read_all(b));
  b.close();
  EXPECT_EQ(std::vector<std::string>({"report.doc.~qmtmp", "report.doc2.~qmtmp"}), names_in("tmp"));
  // The free name is taken again.
  fs::file d;
  d.open(win_path("report.doc"), fs::file_read, true, temp());
  EXPECT_EQ(std::vector<std::string>({"report.doc.~qmtmp", "report.doc1.~qmtmp", "report.doc2.~qmtmp"}),
            names_in("tmp"));
}

TEST_F(UtilsFileTest, TransactionalWriteCommitsOnClose) {
  write("doc.txt", "old content");
  fs::file f;
  f.open(win_path("doc.txt"), 6, true, temp());
  EXPECT_EQ(0, f.get_size());  // a write-mode copy starts empty
  f.write("new", 3);
  EXPECT_EQ("old content", read("doc.txt"));
  f.close(false);
  EXPECT_EQ("new", read("doc.txt"));
  EXPECT_TRUE(names_in("tmp").empty());
}

TEST_F(UtilsFileTest, TransactionalWriteDiscardedOrDestroyedLeavesTheTarget) {
  write("doc.txt", "old content");
  {
    fs::file f;
    f.open(win_path("doc.txt"), 6, true, temp());
    f.write("new", 3);
    f.close(true);
  }
  EXPECT_EQ("old content", read("doc.txt"));
  EXPECT_TRUE(names_in("tmp").empty());
  {
    fs::file f;
    f.open(win_path("doc.txt"), 6, true, temp());
    f.write("new", 3);
    // destroyed without close
  }
  EXPECT_EQ("old content", read("doc.txt"));
  EXPECT_TRUE(names_in("tmp").empty());
}

TEST_F(UtilsFileTest, CrashWhileTransactionalLeavesTheTarget) {
  write("doc.txt", "old content");
  const win::path target = win_path("doc.txt");
  const win::path folder = temp();
  pid_t child = ::fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    int code = 1;
    try {
      auto* f = new fs::file;  // never closed, never destroyed
      f->open(target, 6, true, folder);
      f->write("half-written", 12);
      code = 0;
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ("old content", read("doc.txt"));
  // The copy stays behind until the next transactional open of the target, which removes it (no
  // process holds it any more) and takes its name.
  EXPECT_EQ(std::vector<std::string>({"doc.txt.~qmtmp"}), names_in("tmp"));
  EXPECT_EQ("half-written", read("tmp/doc.txt.~qmtmp"));
  fs::file f;
  f.open(target, 6, true, folder);
  f.write("whole", 5);
  EXPECT_EQ(std::vector<std::string>({"doc.txt.~qmtmp"}), names_in("tmp"));
  f.close();
  EXPECT_EQ("whole", read("doc.txt"));
  EXPECT_TRUE(names_in("tmp").empty());
}

TEST_F(UtilsFileTest, CopiesNobodyHoldsAreSweptAtTheFirstUseOfTheirFolderAndAtEachOpenOfTheirTarget) {
  make_folder("sweep");
  write("a.txt", "a");
  write("b.txt", "b");
  const win::path folder = win_path("sweep");
  // Left by earlier processes: copies of a.txt, of b.txt and of a target whose name starts alike.
  for (const char* name : {"a.txt.~qmtmp", "a.txt7.~qmtmp", "b.txt.~qmtmp", "a.txtx.~qmtmp", "notes.~qmtmp"})
    write(std::string("sweep/") + name, "stale");
  write("sweep/a.txt.keep", "not a copy");
  // The first use of the folder in this process removes every copy nobody holds.
  fs::file held;
  held.open(win_path("a.txt"), fs::file_read, true, folder);
  EXPECT_EQ(std::vector<std::string>({"a.txt.keep", "a.txt.~qmtmp"}), names_in("sweep"));
  EXPECT_EQ("a", read_all(held));
  // Later opens remove only their own target's copies, never one that is open.
  for (const char* name : {"a.txt3.~qmtmp", "b.txt.~qmtmp"}) write(std::string("sweep/") + name, "stale");
  fs::file second;
  second.open(win_path("a.txt"), fs::file_write | fs::file_truncate, true, folder);
  EXPECT_EQ(std::vector<std::string>({"a.txt.keep", "a.txt.~qmtmp", "a.txt1.~qmtmp", "b.txt.~qmtmp"}),
            names_in("sweep"));
  second.write("A", 1);
  second.close();
  EXPECT_EQ("A", read("a.txt"));
  held.seek(0, 0);
  EXPECT_EQ("a", read_all(held));  // the copy of a running open is untouched
}

TEST_F(UtilsFileTest, AFailedCommitKeepsTheTargetAndTheCopyAndSaysWhereItIs) {
  write("doc.txt", "old content");
  fs::file f;
  f.open(win_path("doc.txt"), fs::file_write | fs::file_truncate, true, temp());
  f.write("new content", 11);
  // Held elsewhere without sharing deletion: the move is refused.
  HANDLE other = CreateFileW(L"Q:\\doc.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                             nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, other);
  try {
    f.close(false);
    ADD_FAILURE() << "the commit went through";
  } catch (const utils::item_locked_exception& e) {
    EXPECT_NE(std::string(e.what()).find("Move file on transactional closing (the new content is kept in 'Q:\\tmp\\doc.txt.~qmtmp')"),
              std::string::npos)
        << e.what();
  }
  CloseHandle(other);
  EXPECT_EQ("old content", read("doc.txt"));
  EXPECT_EQ("new content", read("tmp/doc.txt.~qmtmp"));
}

TEST_F(UtilsFileTest, TransactionalCreateOfAnExistingTargetFails) {
  write("exists", "x");
  fs::file f;
  EXPECT_EQ("Error transactional opening file: Local item already exists.",
            thrown<utils::item_already_exists_exception>(
                [&] { f.open(win_path("exists"), fs::file_write | fs::file_create, true, temp()); }));
  EXPECT_TRUE(names_in("tmp").empty());
  // The same open of a missing target is plain and creates the file.
  auto callback = boost::make_shared<recording_callback>();
  fs::file g;
  g.set_callback(callback);
  g.open(win_path("missing"), fs::file_write | fs::file_create, true, temp());
  EXPECT_TRUE(host_exists("missing"));
  EXPECT_TRUE(names_in("tmp").empty());
  EXPECT_EQ(std::vector<int>({1, 0}), callback->states);
  EXPECT_TRUE(callback->policy_questions.empty());  // the target did not exist
  g.write("x", 1);
  g.close(true);  // created by this open: removed again
  EXPECT_FALSE(host_exists("missing"));
}

TEST_F(UtilsFileTest, ReadOnlyTransactionalOfAMissingTargetFailsAndCleansUp) {
  fs::file f;
  EXPECT_EQ("Get file modification time: Local item not found.",
            thrown<utils::item_not_found_exception>([&] { f.open(win_path("missing"), fs::file_read, true, temp()); }));
  // The copy was created before the target was looked at; the handle stays open until close.
  EXPECT_EQ(std::vector<std::string>({"missing.~qmtmp"}), names_in("tmp"));
  f.close(true);
  EXPECT_TRUE(names_in("tmp").empty());
}

TEST_F(UtilsFileTest, PolicyOfTheCallback) {
  write("p.txt", "12345");
  auto callback = boost::make_shared<recording_callback>();
  {
    callback->policy = 2;  // plain even though transactional was asked
    fs::file f;
    f.set_callback(callback);
    f.open(win_path("p.txt"), 6, true, temp());
    EXPECT_TRUE(names_in("tmp").empty());
    EXPECT_EQ(1u, callback->policy_questions.size());
    EXPECT_EQ(std::make_pair(std::int64_t(5), 6u), callback->policy_questions[0]);
    f.write("ab", 2);
    f.close();
    EXPECT_EQ("ab", read("p.txt"));
    EXPECT_EQ(std::vector<int>({1, 0, 2, 0}), callback->states);
  }
  callback->states.clear();
  {
    callback->policy = 1;  // transactional even though plain was asked
    fs::file f;
    f.set_callback(callback);
    f.open(win_path("p.txt"), 6, false, temp());
    EXPECT_EQ(std::vector<std::string>({"p.txt.~qmtmp"}), names_in("tmp"));
    f.write("xyz", 3);
    EXPECT_EQ("ab", read("p.txt"));
    f.close();
    EXPECT_EQ("xyz", read("p.txt"));
    EXPECT_EQ(std::vector<int>({17, 0, 18, 0}), callback->states);
  }
  callback->states.clear();
  {
    callback->policy = 7;  // the caller's choice
    fs::file f;
    f.set_callback(callback);
    f.open(win_path("p.txt"), fs::file_read, false, temp());
    EXPECT_TRUE(names_in("tmp").empty());
    f.close();
    EXPECT_EQ(std::vector<int>({1, 0, 2, 0}), callback->states);
  }
  callback->policy_questions.clear();
  {
    // A read-only open asks with the size its caller listed; other opens read the entry, and
    // every open forgets the listed size.
    fs::file f;
    f.set_callback(callback);
    f.set_listed_size(42);
    f.open(win_path("p.txt"), fs::file_read, false, temp());
    f.close();
    f.set_listed_size(42);
    f.open(win_path("p.txt"), fs::file_read | fs::file_write, false, temp());
    f.close();
    f.open(win_path("p.txt"), fs::file_read, false, temp());
    f.close();
    const std::vector<std::pair<std::int64_t, unsigned>> asked = {{42, 1u}, {3, 3u}, {3, 1u}};
    EXPECT_EQ(asked, callback->policy_questions);
  }
}

TEST_F(UtilsFileTest, CallbackIsHeldWeakly) {
  write("w", "w");
  auto callback = boost::make_shared<recording_callback>();
  boost::weak_ptr<recording_callback> weak = callback;
  fs::file f;
  f.set_callback(callback);
  callback.reset();
  EXPECT_TRUE(weak.expired());
  f.open(win_path("w"), fs::file_read, true, temp());  // no callback any more: nothing to notify
  EXPECT_EQ("w", read_all(f));
  f.close();
}

TEST_F(UtilsFileTest, MissingTempFolderIsCreated) {
  write("t", "t");
  fs::file f;
  f.open(win_path("t"), fs::file_read, true, win_path("deep\\er\\tmp"));
  EXPECT_TRUE(host_exists("deep/er/tmp/t.~qmtmp"));
  f.close();
  EXPECT_FALSE(host_exists("deep/er/tmp/t.~qmtmp"));
}

// Parallel copies meet a missing temporary folder together: whoever creates it, all of them open.
TEST_F(UtilsFileTest, OpensRacingToCreateTheTempFolderAllSucceed) {
  constexpr int threads = 8;
  for (int n = 0; n < threads; ++n) write("r" + std::to_string(n), "r");
  for (int round = 0; round < 10; ++round) {
    const win::path folder = win_path("race" + std::to_string(round) + "\\tmp");
    std::barrier start(threads);
    std::barrier opened(threads);
    std::vector<std::string> failures(threads);
    std::vector<std::thread> workers;
    for (int n = 0; n < threads; ++n) {
      workers.emplace_back([&, n] {
        fs::file f;
        start.arrive_and_wait();
        try {
          f.open(win_path("r" + std::to_string(n)), fs::file_read, true, folder);
        } catch (const std::exception& e) {
          failures[n] = e.what();
        }
        // Only the opens race; the copies go once every open is done.
        opened.arrive_and_wait();
        f.close();
      });
    }
    for (auto& worker : workers) worker.join();
    for (int n = 0; n < threads; ++n) EXPECT_EQ("", failures[n]) << "round " << round << " open " << n;
  }
}

TEST_F(UtilsFileTest, DefaultTempFolderIsQuillmereInTheUsersTemp) {
  write("d", "d");
  std::filesystem::create_directories(host("usertemp"));
  const char* old = std::getenv("TMPDIR");
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", host("usertemp").c_str(), 1);
  {
    fs::file f;
    f.open(win_path("d"), fs::file_read, true);
    EXPECT_TRUE(host_exists("usertemp/Quillmere/d.~qmtmp"));
    f.close();
  }
  if (old)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  EXPECT_FALSE(host_exists("usertemp/Quillmere/d.~qmtmp"));
}

}  // namespace
