// Local files on a mapped drive: names, times, attributes, copies, moves and the stream.
#include "client/vfs/local/file.h"

#include "client/vfs/algorithm_controller.h"
#include "client/vfs/exceptions.h"
#include "client/vfs/local/directory.h"
#include "client/vfs/local/exceptions.h"
#include "local_test_support.h"
#include "platform/core/handle.h"
#include "platform/files/file_handle.h"
#include "utils/filesystem/file.h"
#include "utils/filesystem/filesystem.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Fixture for files on drive L:. Most tests make the file on the host side, then work on it
// through an object built from its drive path, and read the result back from the host side.
class LocalFile : public local_test::LocalDrive {
 protected:
  // Builds a new object from the path each time and throws if the file is missing. Tests use a
  // second object to read the disk apart from the one that made the change.
  boost::shared_ptr<vfs_local::file> file(const std::wstring& relative) {
    return boost::make_shared<vfs_local::file>(win::path(L"L:\\" + relative));
  }
  boost::shared_ptr<vfs_local::directory> dir(const std::wstring& relative) {
    return boost::make_shared<vfs_local::directory>(win::path(L"L:\\" + relative));
  }
  // Sets the time on the host side, past the class under test, in whole seconds. Negative values
  // are possible and are used below.
  void set_host_mtime(const std::string& relative, time_t seconds) {
    struct utimbuf times = {seconds, seconds};
    // ASSERT_EQ needs a function that returns void. On failure it leaves this helper only, and the
    // calling test goes on.
    ASSERT_EQ(0, ::utime(host(relative).c_str(), &times));
  }
};

TEST_F(LocalFile, ConstructionOfAMissingFileFailsWithItsOwnText) {
  try {
    file(L"nothing.txt");
    FAIL();
  } catch (const vfs_local::item_not_found_exception& e) {
    // The wording differs from that of a missing folder, which begins with "Local item not found".
    EXPECT_STREQ("Item not found: L:\\nothing.txt", e.what());
  }
}

TEST_F(LocalFile, LinksAreAllThePath) {
  // C3 A9 is the UTF-8 form of U+00E9. No literal needs splitting here, because neither "t" nor
  // "." is a hex digit.
  write("\xc3\xa9t\xc3\xa9.txt", "12345");
  auto f = file(L"\u00e9t\u00e9.txt");
  const std::string path = "L:\\\xc3\xa9t\xc3\xa9.txt";
  EXPECT_EQ(L"\u00e9t\u00e9.txt", f->get_name().get());
  EXPECT_EQ("\xc3\xa9t\xc3\xa9.txt", f->get_id(false).get());
  // A local file has no separate addresses, so all seven getters give the full path in UTF-8. The
  // id checked above is the bare name only.
  std::vector<std::function<std::string()>> links = {
      [&] { return f->get_link().get(); },        [&] { return f->get_direct_link().get(); },
      [&] { return f->get_direct_link2().get(); }, [&] { return f->get_stream_link().get(); },
      [&] { return f->get_stream_link2().get(); }, [&] { return f->get_html_embed().get(); },
      [&] { return f->get_edit_link().get(); }};
  for (const auto& link : links) EXPECT_EQ(path, link());
  EXPECT_EQ(2, f->get_type());
  EXPECT_EQ(1, f->get_access());
  EXPECT_EQ(0.0, f->get_price());
  EXPECT_EQ(0, f->get_deletion_time());
  EXPECT_EQ("", f->get_description().get());
  EXPECT_EQ(5, f->get_size());
  EXPECT_EQ(0, f->get_open_mode());
}

TEST_F(LocalFile, ModificationTimesBelowOneHundredBecomeOneHundred) {
  write("t.txt");
  auto f = file(L"t.txt");
  struct time_case {
    time_t stored;
    std::int64_t answered;
  };
  // The answer is the larger of the stored time and 100: 99 gives 100, 100 and 101 stay as they
  // are, and a time before 1970 such as -86400 also gives 100. The file on disk keeps its stored
  // value.
  for (const auto& c : {time_case{50, 100}, time_case{99, 100}, time_case{100, 100}, time_case{101, 101},
                        time_case{-86400, 100}, time_case{1700000000, 1700000000}}) {
    set_host_mtime("t.txt", c.stored);
    // One object serves all the cases because an item built from a path reads the time anew at
    // each call.
    EXPECT_EQ(c.answered, f->get_modification_time(false)) << c.stored;
  }
  set_host_mtime("t.txt", 5);
  // With an open stream the same floor has to hold: the stored 5 is answered as 100.
  f->open(1, 0, "", nullptr);
  EXPECT_EQ(100, f->get_modification_time(true));
  f->close(0, false);
}

TEST_F(LocalFile, AttributesAreSetAndCleared) {
  write("a.txt");
  auto f = file(L"a.txt");
  EXPECT_EQ(0x20, f->get_attributes());
  f->set_attributes(2 | 1);
  EXPECT_EQ(0x20 | 2 | 1, f->get_attributes());
  EXPECT_TRUE(utils::filesystem::is_hidden(win::path(L"L:\\a.txt")));
  // On a file the call replaces the earlier flags: 2 and 1 are not passed, so they go. 0x08, which
  // a folder's value contains, is not taken up either, which leaves 0x20 + 4 = 0x24.
  f->set_attributes(4 | 0x08);
  EXPECT_EQ(0x20 | 4, f->get_attributes());
  // Zero clears the flags that can be set, while 0x20 stays. On a folder the same call would
  // change nothing.
  f->set_attributes(0);
  EXPECT_EQ(0x20, f->get_attributes());
  write("target.txt");
  fs::create_symlink(host("target.txt"), host("link.txt"));
  // The link points to a plain file and answers as a file, with 0x40 added for being a link.
  EXPECT_EQ(0x20 | 0x40, file(L"link.txt")->get_attributes());
}

TEST_F(LocalFile, StreamOperationsNeedAnOpenStream) {
  write("s.txt", "abc");
  auto f = file(L"s.txt");
  char buffer[4];
  // Each of these works on the stream, get_hash() included, so without an open stream they fail
  // alike. Size, times and attributes need none.
  std::vector<std::function<void()>> calls = {
      [&] { f->is_bof(); },        [&] { f->is_eof(); },          [&] { f->get_pos(); },
      [&] { f->seek(0, 0); },      [&] { f->read(buffer, 4); },   [&] { f->write("x", 1); },
      [&] { f->get_hash(); }};
  for (const auto& call : calls) {
    try {
      call();
      ADD_FAILURE() << "no failure";
    } catch (const vfs::filesystem_exception& e) {
      EXPECT_EQ(typeid(vfs_local::filesystem_exception), typeid(e));
      EXPECT_STREQ("stream should be opened", e.what());
    }
  }
  // Closing is the exception: without an open stream it does nothing, so clean-up code may call it
  // at any time.
  EXPECT_NO_THROW(f->close(0, false));
}

TEST_F(LocalFile, ReadsSeeksAndWrites) {
  write("r.txt", "0123456789");
  auto f = file(L"r.txt");
  f->open(1, 0, "", nullptr);
  EXPECT_EQ(1, f->get_open_mode());
  EXPECT_TRUE(f->is_bof());
  EXPECT_FALSE(f->is_eof());
  char buffer[16] = {};
  EXPECT_EQ(4, f->read(buffer, 4));
  EXPECT_EQ("0123", std::string(buffer, 4));
  EXPECT_EQ(4, f->get_pos());
  // The second argument chooses the origin. 2 counts from the end, so -2 leads to 10 - 2 = 8; 1
  // counts from the current position, so the next call leads to 8 + 1 = 9.
  f->seek(-2, 2);
  EXPECT_EQ(8, f->get_pos());
  f->seek(1, 1);
  // Only the last byte is left, so a request for 16 gives 1. A short count near the end is a
  // normal result.
  EXPECT_EQ(1, f->read(buffer, 16));
  EXPECT_EQ('9', buffer[0]);
  EXPECT_TRUE(f->is_eof());
  EXPECT_EQ(10, f->get_size());
  EXPECT_EQ("", f->get_hash().get());  // read in place and not in order: no digest
  try {
    f->open(1, 0, "", nullptr);
    FAIL();
  } catch (const vfs::filesystem_exception& e) {
    EXPECT_STREQ("Stream already opened", e.what());
  }
  // The refused second open left the first stream alone, which is still in its own mode and has to
  // be closed as usual.
  EXPECT_EQ(1, f->get_open_mode());
  f->close(0, false);
  EXPECT_EQ(0, f->get_open_mode());

  f->open(6, 3, "h", nullptr);
  // The file still holds ten digits, yet the stream starts at its end: this mode begins with empty
  // content. After the close only the three new bytes remain.
  EXPECT_TRUE(f->is_eof());
  EXPECT_EQ(3, f->write("new", 3));
  f->close(0, false);
  EXPECT_EQ("new", read("r.txt"));
}

TEST_F(LocalFile, EofRightAfterOpeningAnEmptyFile) {
  write("empty.txt", "");
  auto f = file(L"empty.txt");
  f->open(1, 0, "", nullptr);
  // The end is known from position and size, with no read needed first. In an empty file position
  // 0 is both start and end.
  EXPECT_TRUE(f->is_eof());
  EXPECT_TRUE(f->is_bof());
}

TEST_F(LocalFile, CloseKeepsOrSetsTheModificationTime) {
  make_folder("c");
  auto kept = dir(L"c")->open_file(L"kept.txt", 6, 0, "");
  kept->write("x", 1);
  // A first argument of 0 keeps the time that came from writing; any other value, as in the second
  // half, becomes the file's modification time.
  kept->close(0, false);
  // A new object reads the time from the disk, so the check does not depend on anything the closed
  // item remembers.
  EXPECT_LE(std::abs(file(L"c\\kept.txt")->get_modification_time(false) - static_cast<std::int64_t>(std::time(nullptr))), 5);
  auto stamped = dir(L"c")->open_file(L"stamped.txt", 6, 0, "");
  stamped->write("y", 1);
  stamped->close(1500000000, false);
  EXPECT_EQ(1500000000, file(L"c\\stamped.txt")->get_modification_time(false));
  EXPECT_EQ("y", read("c/stamped.txt"));
}

TEST_F(LocalFile, DiscardLeavesTheFileAsItWas) {
  write("d.txt", "original");
  auto f = file(L"d.txt");
  f->open(6, 0, "", nullptr);
  f->write("replacement", 11);
  // The second argument drops what was written. The old content must survive even though the
  // stream began empty, so writes cannot go straight into the file.
  f->close(0, true);
  EXPECT_EQ("original", read("d.txt"));
  make_folder("n");
  auto created = dir(L"n")->open_file(L"new.txt", 6, 0, "");
  created->write("z", 1);
  created->close(0, true);
  // There is no earlier state to return to for a new file, so discarding leaves no file at all.
  EXPECT_FALSE(exists("n/new.txt"));
}

// A file that open_file makes is written under a private name beside it: the final name shows the
// whole file, with its time, or nothing (a transfer cut part-way, or a process killed meanwhile).
TEST_F(LocalFile, ANewFileShowsUnderItsNameOnlyOnceClosed) {
  make_folder("p");
  auto created = dir(L"p")->open_file(L"new.bin", 6, 0, "");
  created->write("part", 4);
  // Nothing under any name meanwhile: the file system makes nameless files.
  EXPECT_TRUE(std::filesystem::is_empty(host("p")));
  // Meanwhile it answers as the plain local file it will be.
  EXPECT_EQ(L"new.bin", created->get_name().get());
  // No file of this name exists yet, so these answers cannot come from looking up the final path.
  EXPECT_EQ(0x20, created->get_attributes());
  created->write(" and rest", 9);
  // The content and the given time arrive together: the name appears only with this call, and the
  // file then already has its full text and its time.
  created->close(1500000000, false);
  EXPECT_EQ("part and rest", read("p/new.bin"));
  EXPECT_EQ(1500000000, file(L"p\\new.bin")->get_modification_time(false));
  EXPECT_FALSE(exists("p/new.bin.~qmtmp"));
  {
    // The inner scope lets go of the file without a close, as when a transfer is abandoned. That
    // must count as a discard, and neither the final nor the private name may stay behind.
    auto dropped = dir(L"p")->open_file(L"dropped.bin", 6, 0, "");
    dropped->write("part", 4);
  }
  EXPECT_FALSE(exists("p/dropped.bin"));
  EXPECT_FALSE(exists("p/dropped.bin.~qmtmp"));
}

// A new file in a folder that has gone fails with its plain open's text: the private copy it is
// written through is no part of what the user reads.
TEST_F(LocalFile, ANewFileInAVanishedFolderFailsAsItsOwnOpen) {
  make_folder("gone");
  // Built before the folder is removed, since a missing folder cannot be opened as an object.
  auto folder = dir(L"gone");
  std::filesystem::remove(host("gone"));
  try {
    folder->open_file(L"x.txt", 6, 0, "");
    FAIL() << "a file was made in a folder that is gone";
  } catch (const std::exception& e) {
    EXPECT_STREQ("Open file: Local path not found.", e.what()) << typeid(e).name();
  }
  // The failed open must not bring the folder back.
  EXPECT_FALSE(exists("gone"));
}

TEST_F(LocalFile, DroppingAnOpenFileNeverCommits) {
  write("drop.txt", "before");
  {
    auto f = file(L"drop.txt");
    f->open(6, 0, "", nullptr);
    // Written but never closed: leaving the scope has to drop the change. Only close() with its
    // second argument false makes it final, so an early exit by an exception leaves the old
    // content.
    f->write("after", 5);
  }
  EXPECT_EQ("before", read("drop.txt"));
}

TEST_F(LocalFile, ReadsAreNeverTransactionalAndDigestWhatTheyReadInOrder) {
  struct size_case {
    std::uintmax_t size;
    int mode;
    bool allowed;
  };
  const std::uintmax_t gib = 1073741824;
  // Mode 1 is refused at every size, even 10 bytes, while modes 6 and 2 are allowed at 1 GiB. Mode
  // 3 depends on the size: 1073741823 bytes is allowed and 1073741824 is not.
  for (const auto& c : {size_case{gib, 1, false}, size_case{gib - 1, 1, false}, size_case{10, 1, false},
                        size_case{gib, 6, true}, size_case{gib, 2, true}, size_case{gib, 3, false},
                        size_case{gib - 1, 3, true}}) {
    // Emptied first so that each case starts alike. resize_file then sets the size without the
    // test writing a gigabyte of data.
    write("big.bin", "");
    fs::resize_file(host("big.bin"), c.size);
    EXPECT_EQ(c.allowed, vfs_local::file::transactional_open_allowed(win::path(L"L:\\big.bin"), c.mode))
        << c.size << " mode " << c.mode;
  }
  // A missing file gives a plain false here and no exception.
  EXPECT_FALSE(vfs_local::file::transactional_open_allowed(win::path(L"L:\\missing.bin"), 1));

  // Read where it is, through open_file and through open: no copy in the temporary folder, and the
  // digest answered once the content was read from its start to its end.
  const std::string content(70000, 'd');
  write("small.bin", content);
  // Counts the private copies by their extension anywhere below the test's own root. Reading in
  // place must leave this at zero.
  const auto copies = [&] {
    std::size_t n = 0;
    for (const auto& entry : fs::recursive_directory_iterator(local_test::private_root()))
      if (entry.path().extension() == ".~qmtmp") ++n;
    return n;
  };
  auto opened = dir(L"")->open_file(L"small.bin", 1, 0, "");
  auto reopened = file(L"small.bin");
  reopened->open(1, 0, "", nullptr);
  EXPECT_EQ(0u, copies());
  // The same checks run for both ways of opening. The list needs one element type, so the local
  // file pointer is converted to the model's.
  for (const boost::shared_ptr<vfs::file>& f : {opened, boost::shared_ptr<vfs::file>(reopened)}) {
    // Before the content has been read there is no digest, and the answer is an empty text, not a
    // failure.
    EXPECT_EQ("", f->get_hash().get());
    char buffer[20480];
    std::size_t total = 0;
    // The buffer is smaller than the content, so the digest has to build up over several reads:
    // with full ones, 3 * 20480 = 61440 bytes, then 8560. The last read gives 0 and ends the loop.
    for (int n; (n = f->read(buffer, sizeof buffer)) > 0;) total += static_cast<std::size_t>(n);
    EXPECT_EQ(content.size(), total);
    EXPECT_EQ("df4eea01b3695dc7c802e1249a37559f", f->get_hash().get());  // MD5 of the 70000 letters
    f->close(0, false);
  }
  // A read that skipped part of the content digests nothing.
  reopened->open(1, 0, "", nullptr);
  char buffer[1000];
  // Everything from byte 500 to the end is still read, so reaching the end is not enough for a
  // digest: the first 500 bytes are missing from it.
  reopened->seek(500, 0);
  while (reopened->read(buffer, sizeof buffer) > 0) {
  }
  EXPECT_EQ("", reopened->get_hash().get());
  reopened->close(0, false);
}

// open_file asks for a new file: an existing one of that name is a conflict, whatever the mode's
// open-existing bit says (callers then open the existing file itself).
TEST_F(LocalFile, OpenFileOfAnExistingNameIsAConflict) {
  write("e.txt", "keep");
  for (int mode : {6, 14, 2}) {
    try {
      // An empty relative path makes dir() open the root of the drive.
      dir(L"")->open_file(L"e.txt", mode, 4, "");
      ADD_FAILURE() << mode;
    } catch (const vfs::item_already_exists_exception& e) {
      EXPECT_EQ(typeid(vfs_local::item_already_exists_exception), typeid(e));
    }
  }
  // None of the refused opens may have emptied the file, although mode 6 starts with empty content
  // when used on an existing file through open().
  EXPECT_EQ("keep", read("e.txt"));
}

TEST_F(LocalFile, CopiesIntoLocalFolders) {
  make_folder("src");
  make_folder("dst");
  write("src/f.txt", "one");
  auto f = file(L"src\\f.txt");
  // The second argument says whether an existing file may be replaced. The folder is still empty
  // here, so false is enough.
  auto copy = f->copy(dir(L"dst"), false, 0);
  EXPECT_EQ("one", read("dst/f.txt"));
  EXPECT_EQ(win::path(L"L:\\dst\\f.txt"), boost::dynamic_pointer_cast<vfs_local::file>(copy)->get_path());
  // Into the folder that already holds it.
  try {
    // The target would be the source file itself, which counts as an existing name like any other.
    f->copy(dir(L"src"), false, 0);
    FAIL();
  } catch (const vfs::item_already_exists_exception& e) {
    EXPECT_EQ(typeid(vfs_local::item_already_exists_exception), typeid(e));
  }
  // New content in the source makes it visible whether the second copy really replaced the first.
  write("src/f.txt", "two");
  f->copy(dir(L"dst"), true, 0);
  EXPECT_EQ("two", read("dst/f.txt"));
}

TEST_F(LocalFile, MovesIntoLocalFolders) {
  make_folder("src");
  make_folder("dst");
  write("src/m.txt", "moved");
  write("dst/m.txt", "old");
  auto f = file(L"src\\m.txt");
  // The refused move changes neither side, so the same object can be used for the second try,
  // which is allowed to replace.
  EXPECT_THROW(f->move(dir(L"dst"), false), vfs::item_already_exists_exception);
  EXPECT_EQ("old", read("dst/m.txt"));
  auto moved = f->move(dir(L"dst"), true);
  EXPECT_EQ("moved", read("dst/m.txt"));
  EXPECT_FALSE(exists("src/m.txt"));
  // The object keeps its old path, where there is no file any more. The returned item stands for
  // the file in its new place.
  EXPECT_EQ(win::path(L"L:\\src\\m.txt"), f->get_path());
  EXPECT_EQ(L"m.txt", moved->get_name().get());
}

TEST_F(LocalFile, RefusesDestinationsOfOtherProviders) {
  write("x.txt");
  auto f = file(L"x.txt");
  try {
    // A null folder is refused with an argument failure that names the operation and its
    // parameter, before any use of the pointer.
    f->copy(nullptr, false, 0);
    FAIL();
  } catch (const vfs::argument_exception& e) {
    EXPECT_STREQ("vfs_local::copy(dst_dir): Invalid argument", e.what());
  }
  try {
    f->move(nullptr, true);
    FAIL();
  } catch (const vfs::argument_exception& e) {
    EXPECT_STREQ("vfs_local::move(dst_dir): Invalid argument", e.what());
  }
}

TEST_F(LocalFile, SetModificationTimeLeavesTheStreamAlone) {
  write("m.txt", "abc");
  auto f = file(L"m.txt");
  f->set_modification_time(1400000000);
  EXPECT_EQ(1400000000, f->get_modification_time(false));
  f->open(1, 0, "", nullptr);
  // The time is set while the file is being read. The stream must stay open and at its start,
  // which the full read of 3 bytes shows.
  f->set_modification_time(1300000000);
  EXPECT_EQ(1, f->get_open_mode());
  char buffer[3];
  EXPECT_EQ(3, f->read(buffer, 3));
  f->close(0, false);
  // The close was given 0, so it must keep the time set during the read and not put back the one
  // from before the open.
  EXPECT_EQ(1300000000, f->get_modification_time(false));
}

TEST_F(LocalFile, TimesWithAndWithoutStream) {
  write("t.txt", "abc");
  auto f = file(L"t.txt");
  std::int64_t created = f->get_creation_time();
  std::int64_t accessed = f->get_access_time();
  EXPECT_LE(std::abs(created - static_cast<std::int64_t>(std::time(nullptr))), 5);
  // 100 is the lowest value a time is answered with, so anything above it shows that a real time
  // was found.
  EXPECT_GT(accessed, 100);
  f->open(1, 0, "", nullptr);
  // The getters are asked again because an open stream must not stop them from giving a real time.
  EXPECT_GT(f->get_access_time(), 100);
  EXPECT_GT(f->get_creation_time(), 100);
}

TEST_F(LocalFile, RefusesCloudOperationsWithTheirTexts) {
  write("n.txt");
  auto f = file(L"n.txt");
  // A default version is enough, since the two calls that take one refuse it whatever it holds.
  vfs::file::version_info version;
  struct refusal {
    std::function<void()> call;
    const char* text;
  };
  // The texts are matched exactly, with their differences: get_thumbnail() has no "file::" in
  // front, and a few name their parameter in the brackets.
  std::vector<refusal> cases = {
      {[&] { f->set_description("d"); }, "file::set_description(): Operation not implemented"},
      {[&] { f->get_thumbnail(); }, "get_thumbnail(): Operation not implemented"},
      {[&] { f->set_access(2); }, "file::set_access(access): Operation not implemented"},
      {[&] { f->restore(); }, "file::restore(): Operation not implemented"},
      {[&] { f->get_user_access_mode(); }, "file::get_user_access_mode(): Operation not implemented"},
      {[&] { f->set_price(1.5); }, "file::set_price(price): Operation not implemented"},
      {[&] { f->has_password(); }, "file::has_password(): Operation not implemented"},
      {[&] { f->set_password("p"); }, "file::set_password(): Operation not implemented"},
      {[&] { f->get_version(); }, "file::get_version(): Operation not implemented"},
      {[&] { f->get_versions(); }, "file::get_versions(): Operation not implemented"},
      {[&] { f->get_version_file(version); }, "file::get_version_file(): Operation not implemented"},
      {[&] { f->remove_file_version(version); }, "file::remove_file_version(): Operation not implemented"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "answered: " << c.text;
    } catch (const vfs::not_implemented_exception& e) {
      EXPECT_STREQ(c.text, e.what());
    }
  }
}

// A controller that also takes part in file opens.
class recording_controller : public vfs::algorithm_controller, public utils::filesystem::file_callback {
 public:
  // The policy is fixed for the life of the object and is the answer to each question about how to
  // open a file.
  explicit recording_controller(int policy) : policy_(policy) {}
  // Refuses every question, so an operation that asks for a retry or a decision would end and not
  // loop or wait. The remaining controller calls do nothing.
  bool ask_retry(int, std::exception_ptr, boost::shared_ptr<vfs::item>, boost::shared_ptr<vfs::item>) override { return false; }
  bool ask_retry(int, std::exception_ptr, boost::shared_ptr<vfs::item>) override { return false; }
  bool ask_yesno(int, boost::shared_ptr<vfs::item>, boost::shared_ptr<vfs::item>) override { return false; }
  bool ask_yesno(int, boost::shared_ptr<vfs::item>) override { return false; }
  void notify(bool, int, boost::shared_ptr<vfs::item>, boost::shared_ptr<vfs::item>, const win::path&,
              const win::path&) override {}
  void notify(bool, int, boost::shared_ptr<vfs::item>, const win::path&) override {}
  void interruption_point() override {}
  void set_items(boost::shared_ptr<vfs::item>, boost::shared_ptr<vfs::item>, const win::path&, const win::path&) override {}
  void set_item(boost::shared_ptr<vfs::item>, const win::path&) override {}
  void set_progress_bytes(std::uint64_t, std::uint64_t, bool) override {}
  void set_progress_count(std::uint64_t, std::uint64_t) override {}
  bool paused() override { return false; }
  bool encryption_key_required(int, const vfs::encryption_key_required_exception&, boost::shared_ptr<vfs::item>,
                               boost::shared_ptr<vfs::item>) override { return false; }
  bool encryption_key_required(int, const vfs::encryption_key_not_set_exception&, boost::shared_ptr<vfs::item>,
                               boost::shared_ptr<vfs::item>) override { return false; }
  void notify_begin() override {}
  void notify_end() override {}

  // This overload belongs to the file callback, unlike those above, which report on items. It
  // keeps the states in the order they arrive.
  void notify(int state) override { states.push_back(state); }
  void progress(std::int64_t, std::int64_t) override {}
  int get_transaction_policy(std::int64_t, unsigned) override {
    // Counted so that a test can tell that the open asked at all, and how often. Size and mode are
    // ignored in the answer.
    ++policy_questions;
    return policy_;
  }

  std::vector<int> states;
  int policy_questions = 0;

 private:
  int policy_;
};

class plain_policy_controller : public recording_controller {
 public:
  // Fixes the plain policy, so the controller can be made without arguments.
  plain_policy_controller() : recording_controller(utils::filesystem::file_callback::policy_plain) {}
};

TEST_F(LocalFile, AControllerThatIsAFileCallbackTakesPart) {
  write("cb.txt", "abc");
  auto f = file(L"cb.txt");
  auto controller = boost::make_shared<recording_controller>(utils::filesystem::file_callback::policy_plain);
  // Handed over as a controller; the two checks below show that open() also found its callback
  // side and used it.
  f->open(1, 0, "", controller);
  // One open asks for the policy exactly once.
  EXPECT_EQ(1, controller->policy_questions);
  EXPECT_FALSE(controller->states.empty());
  // The plain policy reads in place: no copy, so no digest.
  EXPECT_EQ("", f->get_hash().get());
  // While the stream is open the file shares no ownership of the controller: the test's pointer is
  // the only one that keeps it alive. Callers have to hold on to theirs.
  EXPECT_EQ(1, controller.use_count());
  f->close(0, false);
  EXPECT_EQ(utils::filesystem::file_callback::state_done, controller->states.back());
}

TEST_F(LocalFile, LockedAndDeniedFailuresArriveAsTheModelsKinds) {
  write("locked.txt", "abc");
  // A share mode of 0 keeps every other open out for as long as the handle lives, even one that
  // only reads.
  HANDLE holder = CreateFileW(L"L:\\locked.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, holder);
  auto f = file(L"locked.txt");
  EXPECT_THROW(f->open(1, 0, "", nullptr), vfs::item_locked_exception);
  // A failed open must leave the item without a stream, so that it can be opened again later.
  EXPECT_EQ(0, f->get_open_mode());
  CloseHandle(holder);

  write("ro.txt", "abc");
  auto ro = file(L"ro.txt");
  // The 1 is the read-only flag, which makes Windows deny the open for writing below.
  ro->set_attributes(1);
  // A plain open (the controller's policy) writes the read-only file itself.
  auto controller = boost::make_shared<plain_policy_controller>();
  try {
    // With the policy set to plain, the open reaches the protected file directly, and the denial
    // comes from open() itself and not from a later write or close.
    ro->open(2, 0, "", controller);
    FAIL();
  } catch (const vfs::access_denied_exception& e) {
    EXPECT_EQ(typeid(vfs_local::access_denied_exception), typeid(e));
  }
}

}  // namespace
