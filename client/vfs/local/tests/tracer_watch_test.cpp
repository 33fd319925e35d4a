// The local tracer over a real folder watch: changes below the folder, skipped folders.
#include "client/vfs/local/directory.h"

#include "local_test_support.h"
#include "tracer_test_support.h"
#include "utils/exceptions.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using local_test::flatten;
using local_test::kinds;

// Runs the tracer against a real folder on the mapped drive L: and waits for the changes to be
// reported. The tests that wait create their tracer before changing anything, because watching
// starts when the tracer is built. Changes are made through the host folder or through the
// directory object. The polling helper hands the time returned by one call to the next and gathers
// the pairs, so later waits in a test carry on from earlier ones.
class LocalTracerWatch : public local_test::LocalDrive {
 protected:
  // Polls until `wanted` is among the changes collected so far, for at most five seconds.
  bool await(vfs::directory_tracer& tracer, std::int64_t& since, kinds& collected, bool skip_directories,
             const std::pair<int, std::wstring>& wanted) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      std::int64_t now = 0;
      // Starts as true so that the check after the call also proves that get_changes wrote the
      // flag.
      bool flag = true;
      auto changes = tracer.get_changes(since, &now, skip_directories, &flag);
      EXPECT_FALSE(flag);
      since = now;
      for (const auto& change : flatten(*changes)) collected.push_back(change);
      // Searches everything gathered so far, because an earlier wait may already have collected
      // the wanted pair.
      for (const auto& change : collected)
        if (change == wanted) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

TEST_F(LocalTracerWatch, ReportsChangesBelowTheFolder) {
  make_folder("w/sub");
  auto folder = boost::make_shared<vfs_local::directory>(win::path(L"L:\\w"));
  auto tracer = boost::dynamic_pointer_cast<vfs::traceable_directory>(folder)->create_tracer();
  ASSERT_TRUE(tracer);
  std::int64_t since = 0;
  kinds collected;
  write("w/sub/file.txt", "x");
  EXPECT_TRUE(await(*tracer, since, collected, false, {0, L"sub\\file.txt"}));
  make_folder("w/newdir");
  write("w/plain.txt", "y");
  // A fresh list holds only what was polled with skipping on, so the loop at the end judges
  // nothing else.
  kinds files_only;
  EXPECT_TRUE(await(*tracer, since, files_only, true, {0, L"plain.txt"}));
  for (const auto& change : files_only) EXPECT_NE(L"newdir", change.second);
}

TEST_F(LocalTracerWatch, ReportsRenamesAndRemovals) {
  make_folder("w");
  write("w/a.txt");
  write("w/c.txt");
  auto folder = boost::make_shared<vfs_local::directory>(win::path(L"L:\\w"));
  auto tracer = folder->create_tracer();
  std::int64_t since = 0;
  kinds collected;
  folder->rename_item(L"a.txt", L"b.txt");
  EXPECT_TRUE(await(*tracer, since, collected, true, {2, L"b.txt"}));
  folder->delete_item(L"c.txt", false);
  EXPECT_TRUE(await(*tracer, since, collected, true, {1, L"c.txt"}));
}

TEST_F(LocalTracerWatch, AMissingFolderCannotBeTraced) {
  make_folder("gone");
  auto folder = boost::make_shared<vfs_local::directory>(win::path(L"L:\\gone"));
  // Removed only after the directory object exists, so the failure comes from create_tracer and
  // not from the constructor.
  std::filesystem::remove(host("gone"));
  // The folder's long form cannot be found: the utility failure passes as it is.
  EXPECT_THROW(folder->create_tracer(), utils::utils_exception);
}

}  // namespace
