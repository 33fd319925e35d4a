// Copying and moving single local files under a recording controller: progress, conflicts,
// retries of exactly the failed step, pause and cancellation.
#include "client/tests/algorithm_test_support.h"
#include "client/vfs/entry_points.h"
#include "client/vfs/algorithms/file_algorithms.h"
#include "client/vfs/local/tests/local_test_support.h"
#include "platform/files/attributes.h"

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <thread>

namespace {

using algorithm_test::call;
using algorithm_test::recording_controller;

// Each test gets the folders src and dst on drive L: and a fresh controller. Content is written
// and checked through host paths, while the operation under test goes through vfs paths, so a
// result is judged by what really lies on the disk.
class FileAlgorithms : public local_test::LocalDrive {
 protected:
  void SetUp() override {
    LocalDrive::SetUp();
    make_folder("src");
    make_folder("dst");
    controller = boost::make_shared<recording_controller>();
  }

  boost::shared_ptr<vfs::directory> dir(const std::wstring& name) { return vfs::get_directory(L"L:\\" + name, false); }
  // The cast gives null when the entry is not a file, and the tests pass the result straight on,
  // so the name must belong to a file already written.
  boost::shared_ptr<vfs::file> file_in(const std::wstring& folder, const std::wstring& name) {
    return boost::dynamic_pointer_cast<vfs::file>(dir(folder)->get_item(name, true));
  }
  // Content that depends on its position, so a lost, repeated or swapped block shows in a
  // comparison. The second term shifts each block of 20480 bytes by one more letter: byte 0 is
  // 'a', byte 1 is 'h', and byte 20480 gives 143361 % 26 = 23, which is 'x'.
  static std::string pattern(std::size_t size) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + (i * 7 + i / 20480) % 26);
    return content;
  }
  // Leftovers of the copy: the target folder's entries.
  std::size_t entries(const std::string& folder) const {
    // Counts direct entries of any kind, so a temporary file left beside the target raises the
    // figure. The loop variable serves only to drive the iteration.
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(host(folder))) ++n;
    return n;
  }

  // Table tests replace it for each row, so that the calls recorded for one row do not count in
  // the next.
  boost::shared_ptr<recording_controller> controller;
};

TEST_F(FileAlgorithms, CopyReportsAbsoluteProgressToTheTotalAndKeepsTheTime) {
  // 100000 bytes make four blocks of 20480 and a last one of 18080.
  const std::string content = pattern(100000);
  write("src/a.bin", content);
  // Two days back, so that a target which merely got the time of its creation cannot match by
  // chance.
  std::filesystem::last_write_time(host("src/a.bin"),
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
  auto source = file_in(L"src", L"a.bin");
  const auto source_time = source->get_modification_time(false);

  auto result = vfs::copy_file(source, dir(L"dst"), controller, true);

  ASSERT_TRUE(result);
  EXPECT_EQ(content, read("dst/a.bin"));
  EXPECT_EQ(content, read("src/a.bin"));
  // The target is looked up again in its folder, so the time compared belongs to the file there
  // and not to the source object.
  EXPECT_EQ(source_time, file_in(L"dst", L"a.bin")->get_modification_time(false));
  auto bytes = controller->recorded("bytes");
  algorithm_test::expect_progress_reaches(bytes, content.size());
  // Equal neighbours are allowed, because the fifth block and the final figure both stand at
  // 100000.
  for (std::size_t i = 1; i < bytes.size(); ++i) EXPECT_LE(bytes[i - 1].done, bytes[i].done);
  // 0, five blocks, and the final figure.
  EXPECT_EQ(7u, bytes.size());
  auto counts = controller->recorded("count");
  ASSERT_EQ(2u, counts.size());
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ((std::pair<std::uint64_t, std::uint64_t>(0, 1)), std::make_pair(counts[0].done, counts[0].total));
  EXPECT_EQ((std::pair<std::uint64_t, std::uint64_t>(1, 1)), std::make_pair(counts[1].done, counts[1].total));
  auto notices = controller->recorded("notify");
  // A copy gives a single notice, with code 0; a move adds a second one for the deletion.
  ASSERT_EQ(1u, notices.size());
  EXPECT_EQ(0, notices[0].code);
  EXPECT_TRUE(controller->recorded("retry").empty());
  EXPECT_TRUE(controller->recorded("yesno").empty());
}

// Other programs compare modification times exactly: a copy keeps its source's to the 100 ns that
// FILETIME and the host share, for a new target, a renamed one and one that replaces a file.
TEST_F(FileAlgorithms, CopiesKeepTheSourcesModificationTimeTo100Nanoseconds) {
  write("src/exact.bin", pattern(30000));
  write("dst/exact.bin", "older content");
  // The first entry is the access time, the second the modification time. Its nanoseconds are
  // deliberately no multiple of 100, so the cut to FILETIME's unit becomes visible.
  const struct timespec given[2] = {{1700000000, 0}, {1700000024, 523947828}};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, host("src/exact.bin").c_str(), given, 0));
  struct stat source {};
  ASSERT_EQ(0, ::stat(host("src/exact.bin").c_str(), &source));
  // On a file system with coarser times the comparison below would fail for a reason that has
  // nothing to do with the copy.
  if (source.st_mtim.tv_nsec != given[1].tv_nsec) GTEST_SKIP() << "the file system keeps no nanoseconds";
  struct copy_case {
    const char* name;
    // An empty name keeps the source's name, so the first case lands on the existing
    // dst/exact.bin.
    std::wstring target_name;
    std::string target;
  };
  const copy_case cases[] = {{"replacing", L"", "dst/exact.bin"}, {"renamed", L"other.bin", "dst/other.bin"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vfs::copy_file2(file_in(L"src", L"exact.bin"), dir(L"dst"), c.target_name, controller, false);
    struct stat copied {};
    // Read from the host, because the model's own time has whole seconds only.
    ASSERT_EQ(0, ::stat(host(c.target).c_str(), &copied));
    EXPECT_EQ(copied.st_mtim.tv_sec, 1700000024);
    // 523947828 ns are 5239478 whole units of 100 ns, and the remaining 28 ns are dropped.
    // Rounding to seconds or taking the current time would fail here.
    EXPECT_EQ(copied.st_mtim.tv_nsec, 523947800);
    EXPECT_EQ(pattern(30000), read(c.target));
  }
  // The time the model answers in whole seconds stays what it was.
  EXPECT_EQ(1700000024, file_in(L"dst", L"other.bin")->get_modification_time(false));
}

// A source without bytes never fills a block, yet its target must be created and the progress must
// still be reported, with a total of 0.
TEST_F(FileAlgorithms, EmptyAndRenamedCopies) {
  write("src/empty", "");
  auto result = vfs::copy_file2(file_in(L"src", L"empty"), dir(L"dst"), L"other", controller, true);
  EXPECT_EQ(L"other", result->get_name().get());
  EXPECT_TRUE(exists("dst/other"));
  EXPECT_FALSE(exists("dst/empty"));
  EXPECT_EQ("", read("dst/other"));
  algorithm_test::expect_progress_reaches(controller->recorded("bytes"), 0);
}

TEST_F(FileAlgorithms, MoveCopiesThenDeletesTheSource) {
  write("src/m.txt", "moved content");
  auto result = vfs::move_file(file_in(L"src", L"m.txt"), dir(L"src"), dir(L"dst"), controller, true);
  EXPECT_EQ("moved content", read("dst/m.txt"));
  EXPECT_FALSE(exists("src/m.txt"));
  auto notices = controller->recorded("notify");
  ASSERT_EQ(2u, notices.size());
  EXPECT_EQ(0, notices[0].code);
  EXPECT_EQ(2, notices[1].code);
  // The deletion's notice names the file alone, without the src folder.
  EXPECT_EQ(L"m.txt", notices[1].path);
  // "moved content" has 13 bytes. They count once, for the copy; the deletion adds none.
  algorithm_test::expect_progress_reaches(controller->recorded("bytes"), 13);
}

// An existing target: each row gives the ask flag, the answer, what the caller sees and what stays.
TEST_F(FileAlgorithms, AnExistingTargetIsAskedAboutOnceAndTheAnswerHonoured) {
  struct row {
    bool move;
    bool ask_overwrite;
    bool answer;
    // How many overwrite questions the row must produce.
    int questions;
    bool replaced;
  };
  // The rows with the ask flag off carry the answer no and still expect a replacement, which shows
  // that the answer has no influence when nothing is asked.
  const row rows[] = {
      {false, true, true, 1, true},  {false, true, false, 1, false}, {false, false, false, 0, true},
      {true, true, true, 1, true},   {true, true, false, 1, false},  {true, false, false, 0, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << "move " << r.move << " ask " << r.ask_overwrite << " answer " << r.answer);
    // Both files are written anew, since an earlier row may have moved the source or replaced the
    // target.
    write("src/c.txt", "new content");
    write("dst/c.txt", "old");
    controller = boost::make_shared<recording_controller>();
    controller->yesno_answer = [&](const call&) { return r.answer; };
    auto source = file_in(L"src", L"c.txt");
    auto run = [&] {
      if (r.move)
        vfs::move_file(source, dir(L"src"), dir(L"dst"), controller, r.ask_overwrite);
      else
        vfs::copy_file(source, dir(L"dst"), controller, r.ask_overwrite);
    };
    // A refusal reaches the caller as an exception and not as a quiet return.
    if (r.replaced)
      run();
    else
      EXPECT_THROW(run(), vfs::item_already_exists_exception);
    auto questions = controller->recorded("yesno");
    ASSERT_EQ(static_cast<std::size_t>(r.questions), questions.size());
    if (r.questions) {
      EXPECT_EQ(0, questions[0].code);
      // The question gives the file's name as its source and the folder, not the file inside it,
      // as its target.
      EXPECT_EQ(L"c.txt", questions[0].source);
      EXPECT_EQ(L"dst", questions[0].target);
    }
    EXPECT_EQ(r.replaced ? "new content" : "old", read("dst/c.txt"));
    // A move deletes its source only once the copy is complete.
    EXPECT_EQ(!(r.move && r.replaced), exists("src/c.txt"));
    // One entry in every row means that neither a refusal nor a replacement leaves a second file
    // next to c.txt.
    EXPECT_EQ(1u, entries("dst"));
  }
}

TEST_F(FileAlgorithms, ARetryRepeatsExactlyTheFailedOpen) {
  write("src/locked.txt", "content");
  // Share mode 0 lets nobody else open the file, so the copy already fails when it opens its
  // source.
  algorithm_test::file_lock lock(L"L:\\src\\locked.txt", 0);
  ASSERT_TRUE(lock.held());
  // The lock goes away inside the question: the first attempt has to fail, and the repeated one
  // can succeed.
  controller->retry_answer = [&](const call&) {
    lock.release();
    return true;
  };
  vfs::copy_file(file_in(L"src", L"locked.txt"), dir(L"dst"), controller, true);
  EXPECT_EQ("content", read("dst/locked.txt"));
  auto calls = controller->recorded();
  auto retries = controller->recorded("retry");
  // The search below runs without a bound and relies on this assertion that a retry call exists.
  ASSERT_EQ(1u, retries.size());
  EXPECT_EQ(5, retries[0].code);  // opening the source
  EXPECT_EQ(L"locked.txt", retries[0].source);
  // Nothing of the copy had started before the question.
  std::size_t question = 0;
  while (calls[question].kind != "retry") ++question;
  // Even the initial report of 0 bytes would count as a started transfer.
  for (std::size_t i = 0; i < question; ++i) EXPECT_NE("bytes", calls[i].kind);
}

TEST_F(FileAlgorithms, ARefusedRetryLeavesNothingBehind) {
  write("src/locked.txt", "content");
  algorithm_test::file_lock lock(L"L:\\src\\locked.txt", 0);
  ASSERT_TRUE(lock.held());
  // No retry answer is set, and the test relies on this being a refusal: one question, then the
  // original lock error.
  EXPECT_THROW(vfs::copy_file(file_in(L"src", L"locked.txt"), dir(L"dst"), controller, true),
               vfs::item_locked_exception);
  EXPECT_EQ(1u, controller->recorded("retry").size());
  EXPECT_EQ(0u, entries("dst"));
}

TEST_F(FileAlgorithms, AMoveWhoseSourceCannotBeDeletedAsksAgainForTheDeletionOnly) {
  write("src/held.txt", "content");
  // Reading and writing are shared but deleting is not, so the copy goes through and only the
  // removal of the source fails.
  algorithm_test::file_lock lock(L"L:\\src\\held.txt", FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_TRUE(lock.held());
  controller->retry_answer = [&](const call&) {
    lock.release();
    return true;
  };
  vfs::move_file(file_in(L"src", L"held.txt"), dir(L"src"), dir(L"dst"), controller, true);
  EXPECT_FALSE(exists("src/held.txt"));
  EXPECT_EQ("content", read("dst/held.txt"));
  auto retries = controller->recorded("retry");
  ASSERT_EQ(1u, retries.size());
  // Code 2 is the deletion, the same code its notice carries below.
  EXPECT_EQ(2, retries[0].code);
  auto notices = controller->recorded("notify");
  ASSERT_EQ(2u, notices.size());  // one copy, one deletion: the copy was not repeated
  EXPECT_EQ(0, notices[0].code);
  EXPECT_EQ(2, notices[1].code);
}

TEST_F(FileAlgorithms, CancelStopsWithinOneBlockAndLeavesNoPartialTarget) {
  // Nine full blocks and a rest of 15680 bytes, so a stop after the third block lies well inside
  // the file.
  const std::string content = pattern(200000);
  struct row {
    bool move;
    bool existing_target;
  };
  for (const row r : {row{false, false}, row{true, false}, row{false, true}, row{true, true}}) {
    SCOPED_TRACE(::testing::Message() << "move " << r.move << " existing " << r.existing_target);
    write("src/big.bin", content);
    // Clears what the row before left; removing a missing file is no error here.
    std::filesystem::remove(host("dst/big.bin"));
    if (r.existing_target) write("dst/big.bin", "previous");
    controller = boost::make_shared<recording_controller>();
    constexpr std::uint64_t cancel_at = 3 * 20480;
    // The flag is raised from inside a progress report. The third block reports 61440 and sets it,
    // and no report of 81920 may follow.
    controller->on_bytes = [&](const call& c) {
      if (c.done >= cancel_at) controller->cancel = true;
    };
    auto source = file_in(L"src", L"big.bin");
    EXPECT_THROW(r.move ? vfs::move_file(source, dir(L"src"), dir(L"dst"), controller, false)
                        : vfs::copy_file(source, dir(L"dst"), controller, false),
                 vfs::algorithm_cancel_exception);
    auto bytes = controller->recorded("bytes");
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(cancel_at, bytes.back().done);
    EXPECT_EQ(content, read("src/big.bin"));
    // The old content must still be there although 61440 bytes of the new one had been
    // transferred.
    if (r.existing_target)
      EXPECT_EQ("previous", read("dst/big.bin"));
    else
      EXPECT_FALSE(exists("dst/big.bin"));
    EXPECT_EQ(r.existing_target ? 1u : 0u, entries("dst"));
    // A cancellation is not a failure that could be offered for another attempt.
    EXPECT_TRUE(controller->recorded("retry").empty());
  }
}

TEST_F(FileAlgorithms, PauseStopsProgressUntilResumed) {
  const std::string content = pattern(150000);
  write("src/p.bin", content);
  // Runs on the worker thread, so the pause begins at a known point, right after 40960 bytes.
  controller->on_bytes = [&](const call& c) {
    if (c.done == 2 * 20480) controller->set_pause(true);
  };
  // An exception leaving the thread function would end the whole program. The worker stores it
  // here, and it is read only after the join, so it needs no lock.
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      vfs::copy_file(file_in(L"src", L"p.bin"), dir(L"dst"), controller, true);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  // Paused: the copy keeps polling and reports nothing more.
  int polls_at_pause = 0;
  ASSERT_TRUE(controller->await([&](const std::vector<call>& calls, int polls) {
    // Any further report would become the last call and make this condition false.
    if (calls.empty() || calls.back().kind != "bytes" || calls.back().done != 2 * 20480) return false;
    // Remembers the polls at the first sight of the pause. If that was 4, the wait is over at 6,
    // which shows the copy looking at the pause again and again without moving on.
    if (!polls_at_pause) polls_at_pause = polls;
    return polls >= polls_at_pause + 2;
  }));
  auto bytes_while_paused = controller->recorded("bytes");
  EXPECT_EQ(2 * 20480u, bytes_while_paused.back().done);
  // Must come before the join, which would otherwise wait for a copy that stays paused.
  controller->set_pause(false);
  worker.join();
  ASSERT_FALSE(failure) << algorithm_test::what(failure);
  EXPECT_EQ(content, read("dst/p.bin"));
  algorithm_test::expect_progress_reaches(controller->recorded("bytes"), content.size());
}

}  // namespace
