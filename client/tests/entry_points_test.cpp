// The exported entry points, called from a program that links the shared client library alone.
#include "client/vfs/entry_points.h"

#include "client/vfs/exceptions.h"
#include "client/vfs/local/tests/local_test_support.h"
#include "utils/exceptions.h"

#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

namespace {

// The L: drive and the make_folder, write, exists and host helpers come from the base class. Tests
// that need only the factories, the item ids or the data holder use plain TEST instead.
class EntryPoints : public local_test::LocalDrive {};

TEST(EntryPointsFactories, EveryCallAnswersTheSameProvider) {
  EXPECT_EQ(vfs::local().get(), vfs::local().get());
  EXPECT_EQ(vfs::quillmere().get(), vfs::quillmere().get());
  EXPECT_NE(vfs::local().get(), vfs::quillmere().get());
}

TEST(EntryPointsFactories, ThreadsCallingAtOnceShareOneObject) {
  constexpr int threads = 8;
  // Holds every worker until all eight have arrived, so the factory calls overlap instead of
  // running one after another.
  std::barrier start(threads);
  std::vector<vfs::client*> seen(threads);
  std::vector<vfs::client*> seen_cloud(threads);
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    // The index is captured by value because the loop keeps changing it. Each worker writes only
    // its own slot, so the vectors need no lock.
    workers.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = vfs::local().get();
      seen_cloud[i] = vfs::quillmere().get();
    });
  }
  // Joining comes before the comparison so that all slots are written, and because destroying a
  // joinable std::thread ends the program.
  for (auto& worker : workers) worker.join();
  for (int i = 1; i < threads; ++i) {
    EXPECT_EQ(seen[0], seen[i]);
    EXPECT_EQ(seen_cloud[0], seen_cloud[i]);
  }
}

// Which provider answered: the local one builds a directory with the local flag; the cloud one
// needs a signed-in session, which no test here has.
enum class provider { local, cloud };

// A normal return counts as local, so a cloud call that succeeded would be reported as local too.
// Exceptions of other types pass through and fail the test.
provider answered_by(const std::function<void()>& call) {
  try {
    call();
    return provider::local;
  } catch (const vfs::session_not_started_exception& e) {
    EXPECT_STREQ("Session not started", e.what());
    return provider::cloud;
  }
}

TEST_F(EntryPoints, PathsChooseTheirProvider) {
  make_folder("share/sub");
  make_folder("d");
  // The share mapping lasts as long as this object, so it has to stay in scope until the loop
  // below has run.
  win::scoped_drive share(L"\\\\server\\share", host("share"));
  const std::wstring volume = win::find_drive(L"L:")->volume_path();
  struct path_case {
    std::wstring path;
    provider expected;
  };
  // Drive letters in either case, share paths and volume paths go to the local provider. A leading
  // "/" goes to the cloud, and so does a bare name such as "Documents".
  std::vector<path_case> cases = {
      {L"L:\\d", provider::local},
      {L"L:\\", provider::local},
      {L"l:\\d", provider::local},
      {L"\\\\server\\share", provider::local},
      {L"\\\\server\\share\\sub", provider::local},
      {volume + L"d", provider::local},
      {L"/", provider::cloud},
      {L"/Documents", provider::cloud},
      {L"/Documents/Work", provider::cloud},
      {L"Documents", provider::cloud},
  };
  for (const auto& c : cases) {
    // Stays null when the call throws, so it is examined only for local answers.
    boost::shared_ptr<vfs::directory> result;
    provider got = answered_by([&] { result = vfs::get_directory(win::path(c.path), true); });
    EXPECT_EQ(c.expected, got) << std::string(c.path.begin(), c.path.end());
    if (got == provider::local) {
      ASSERT_TRUE(result);
      // 0x28 is 0x20 plus 0x08: both bits must be set, and the mask ignores the rest.
      EXPECT_EQ(0x28, result->get_attributes() & 0x28);
    }
  }
}

TEST_F(EntryPoints, CreateDirectoriesRecursiveChoosesTheSameWay) {
  EXPECT_TRUE(vfs::create_directories_recursive(win::path(L"L:\\x\\y\\z")));
  EXPECT_TRUE(exists("x/y/z"));
  // With all three levels already there, the result is false rather than an exception.
  EXPECT_FALSE(vfs::create_directories_recursive(win::path(L"L:\\x\\y\\z")));
  EXPECT_EQ(provider::cloud, answered_by([] { vfs::create_directories_recursive(win::path(L"/new/folder")); }));
}

// The exceptions are thrown inside the shared library and caught here, so their type information
// must match across the module boundary. FAIL() returns from the test, so a call that doesn't
// throw also skips the later checks.
TEST_F(EntryPoints, LocalFailuresAreCaughtByTypeInAnotherModule) {
  try {
    vfs::get_directory(win::path(L"L:\\missing"), false);
    FAIL();
  } catch (const vfs::item_not_found_exception& e) {
    EXPECT_STREQ("Local item not found: L:\\missing", e.what());
  }
  write("f.txt", "abc");
  write("g.txt", "def");
  auto root = vfs::get_directory(win::path(L"L:\\"), false);
  try {
    root->rename_item(L"f.txt", L"g.txt");
    FAIL();
  } catch (const vfs::item_already_exists_exception& e) {
    EXPECT_FALSE(e.is_flagged());
  }
  try {
    root->get_item(L"nothing", false);
    FAIL();
  } catch (const vfs::filesystem_exception& e) {
    // Caught through a base class, the object must still be of its derived type.
    EXPECT_NE(nullptr, dynamic_cast<const vfs::item_not_found_exception*>(&e));
  }
  try {
    root->move(nullptr);
    FAIL();
  } catch (const vfs::runtime_exception& e) {
    EXPECT_NE(nullptr, dynamic_cast<const vfs::argument_exception*>(&e));
  }
  try {
    vfs::local()->logoff();
    FAIL();
  } catch (const vfs::exception& e) {
    EXPECT_STREQ("vfs_local::logoff(): Operation Not Implemented", e.what());
  }
  // Utility failures that have no local kind stay utility failures.
  write("plain");
  // "plain" is a file, so no folder can be created below it.
  EXPECT_THROW(vfs::create_directories_recursive(win::path(L"L:\\plain\\below")), utils::utils_exception);
}

TEST_F(EntryPoints, FilesWorkThroughTheLibrary) {
  auto root = vfs::get_directory(win::path(L"L:\\"), false);
  auto f = root->open_file(L"w.bin", 6, 3, "");
  EXPECT_EQ(3, f->write("abc", 3));
  f->close(1600000000, false);
  // Looked up again after close, so the size and the time given to close are read from a fresh
  // item.
  auto again = boost::dynamic_pointer_cast<vfs::file>(root->get_item(L"w.bin", false));
  ASSERT_TRUE(again);
  EXPECT_EQ(3, again->get_size());
  EXPECT_EQ(1600000000, again->get_modification_time(false));
  EXPECT_EQ(0x20, again->get_attributes());
  auto listed = root->get_items();
  ASSERT_EQ(1u, listed->size());  // the copy it was written through is gone
  EXPECT_EQ("w.bin", listed->front()->get_id(true).get());
}

// The text order differs from the field order: kind, name, user, access, session. So {"file", "S",
// "a.txt", "9", "7"} becomes "file:a.txt:7:9:S". Empty parts keep their separators, which is why
// five empty parts give "::::".
TEST(EntryPointsItemIds, JoinAndSplitInTheirOrder) {
  struct id_case {
    vfs::helper::parts_of_item_id parts;  // kind, session, name, access, user
    std::string id;
  };
  std::vector<id_case> cases = {
      {{"dir", "S", "N", "", "U"}, "dir:N:U::S"},
      {{"file", "S", "a.txt", "9", "7"}, "file:a.txt:7:9:S"},
      {{"dir", "", "N", "", "U"}, "dir:N:U::"},
      {{"", "", "", "", ""}, "::::"},
      {{"file", "sess", "\xc3\xa9t\xc3\xa9", "", "42"}, "file:\xc3\xa9t\xc3\xa9:42::sess"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.id, vfs::helper::generate_item_id(c.parts).get());
    auto split = vfs::helper::split_item_id(c.id);
    ASSERT_TRUE(split) << c.id;
    EXPECT_EQ(c.parts.kind, split->kind) << c.id;
    EXPECT_EQ(c.parts.session_id, split->session_id) << c.id;
    EXPECT_EQ(c.parts.name, split->name) << c.id;
    EXPECT_EQ(c.parts.access_id, split->access_id) << c.id;
    EXPECT_EQ(c.parts.user_id, split->user_id) << c.id;
  }
}

TEST(EntryPointsItemIds, OnlyFivePiecesSplit) {
  // Five pieces need exactly four colons: "a:b:c:d" has three and ":::::" has five.
  for (const char* id : {"", "a", "a:b:c:d", "a:b:c:d:e:f", "dir:a:b:N:U::S", ":::::"}) {
    EXPECT_FALSE(vfs::helper::split_item_id(id)) << id;
  }
  // A name with ":" joins into a text that no longer splits.
  vfs::helper::parts_of_item_id parts{"file", "S", "a:b", "", "U"};
  // The colon in the name isn't escaped: the text is "file:a:b:U::S", which has six pieces.
  EXPECT_FALSE(vfs::helper::split_item_id(vfs::helper::generate_item_id(parts).get()));
}

TEST(EntryPointsSafeData, EmptyHolderGivesADefaultValue) {
  vfs::safe_data_between_modules<std::string> empty;
  EXPECT_EQ("", empty.get());
  auto notes = vfs::local()->get_notifications();
  EXPECT_TRUE(notes.get().empty());
  auto temp = vfs::get_temp_directory().get();
  EXPECT_FALSE(temp.empty());
}

}  // namespace
