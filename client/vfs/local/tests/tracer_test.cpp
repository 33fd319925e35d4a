// The local tracer's change lists: kinds, duplicates and skipped folders.
#include "client/vfs/local/tracer.h"

#include "local_test_support.h"
#include "tracer_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using local_test::flatten;
using local_test::kinds;

// Checks how raw watch records become the model's change list, without running a real watch. The
// table test passes hand-made records with skipping off, so the watched path is never looked up
// and no drive has to be mapped. The folder test needs the drive L: of its fixture, because with
// skipping on the conversion asks the file system which names are folders. Both compare flattened
// (kind, name) pairs, so the order of the list counts too.
struct conversion_case {
  const char* label;
  std::vector<vfs_local::change_record> records;
  kinds expected;
};

TEST(LocalTracerChanges, ActionsBecomeKindsAndDuplicatesCollapse) {
  std::vector<conversion_case> cases = {
      {"each action", {{1, L"a"}, {2, L"b"}, {3, L"c"}, {4, L"d"}}, {{0, L"a"}, {1, L"b"}, {2, L"c"}, {3, L"d"}}},
      {"same kind and name twice", {{4, L"a.txt"}, {4, L"a.txt"}}, {{3, L"a.txt"}}},
      {"same name, other kinds", {{1, L"a.txt"}, {4, L"a.txt"}, {4, L"a.txt"}}, {{0, L"a.txt"}, {3, L"a.txt"}}},
      {"names compared as paths", {{4, L"sub\\a.txt"}, {4, L"sub/a.txt"}}, {{3, L"sub\\a.txt"}}},
      {"case counts", {{4, L"A.txt"}, {4, L"a.txt"}}, {{3, L"A.txt"}, {3, L"a.txt"}}},
      {"unknown action", {{7, L"x"}, {1, L"y"}}, {{0, L"y"}}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    auto list = vfs_local::convert_changes(c.records, win::path(L"L:\\none"), false);
    ASSERT_TRUE(list) << c.label;
    EXPECT_EQ(c.expected, flatten(*list)) << c.label;
  }
}

class LocalTracerFolders : public local_test::LocalDrive {};

TEST_F(LocalTracerFolders, SkipsExistingFoldersOnlyWhenAsked) {
  make_folder("w/sub");
  write("w/file.txt");
  // "gone" is never created, so its attribute lookup fails and it does not count as a folder. Its
  // removal record must therefore survive even with skipping on.
  std::vector<vfs_local::change_record> records = {{1, L"sub"}, {1, L"file.txt"}, {2, L"gone"}};
  auto all = vfs_local::convert_changes(records, win::path(L"L:\\w"), false);
  EXPECT_EQ((kinds{{0, L"sub"}, {0, L"file.txt"}, {1, L"gone"}}), flatten(*all));
  auto files = vfs_local::convert_changes(records, win::path(L"L:\\w"), true);
  EXPECT_EQ((kinds{{0, L"file.txt"}, {1, L"gone"}}), flatten(*files));
}

}  // namespace
