// Directory trees between cloud folders, over in-memory doubles of the cloud classes: whole-tree
// moves on the server, level copies on the server, and the client-side path for folders of
// different kinds or inside shares.
#include "client/tests/algorithm_test_support.h"
#include "client/tests/cloud_doubles.h"
#include "client/vfs/algorithms/directory_algorithms.h"
#include "client/vfs/algorithms/item_lists.h"

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include <algorithm>
#include <gtest/gtest.h>

namespace {

using algorithm_test::call;
using algorithm_test::recording_controller;
using strings = std::vector<std::string>;
using names = std::vector<std::wstring>;

template <class Folder>
struct cloud_tree {
  cloud_double::service server;
  boost::shared_ptr<Folder> from = boost::make_shared<Folder>(server, L"from");
  boost::shared_ptr<vfs::directory> tree;

  // from/T: a.txt, S1/b.txt, S2 (empty).
  cloud_tree() {
    tree = from->add_folder(L"T");
    auto t = dynamic_cast<cloud_double::directory_base*>(tree.get());
    t->add(L"a.txt", "aaaa");
    auto s1 = dynamic_cast<cloud_double::directory_base*>(t->add_folder(L"S1").get());
    s1->add(L"b.txt", "bbbbbbbb");
    t->add_folder(L"S2");
  }
};

cloud_double::directory_base& base(const boost::shared_ptr<vfs::directory>& d) {
  return dynamic_cast<cloud_double::directory_base&>(*d);
}

bool logged(const strings& log, const std::string& request) {
  return std::find(log.begin(), log.end(), request) != log.end();
}

TEST(CloudTrees, AMoveBetweenCloudFoldersIsOneRequest) {
  cloud_tree<cloud_double::plain_folder> t;
  auto to = boost::make_shared<cloud_double::plain_folder>(t.server, L"to");
  auto controller = boost::make_shared<recording_controller>();
  auto moved = vfs::move_directory(t.tree, t.from, to, controller);
  EXPECT_EQ(strings{"move folder T"}, t.server.log_copy());
  EXPECT_EQ(names{}, t.from->names());
  EXPECT_EQ((names{L"S1", L"S2", L"a.txt"}), base(moved).names());
  EXPECT_TRUE(controller->recorded("notify").empty());
  EXPECT_TRUE(controller->recorded("bytes").empty());
}

// The service refuses the whole-tree move (the name exists there, for it); each level is then
// copied on the server and its source removed once everything below it has moved.
TEST(CloudTrees, AMoveDoneByServerCopiesRemovesItsSource) {
  cloud_tree<cloud_double::plain_folder> t;
  t.server.moves_meet_names = true;
  auto to = boost::make_shared<cloud_double::plain_folder>(t.server, L"to");
  auto controller = boost::make_shared<recording_controller>();
  auto result = vfs::move_directory(t.tree, t.from, to, controller);
  auto log = t.server.log_copy();
  EXPECT_TRUE(logged(log, "copy folder T recursive=0"));
  EXPECT_TRUE(logged(log, "copy folder S1 recursive=0"));
  EXPECT_TRUE(logged(log, "delete S1"));
  EXPECT_TRUE(logged(log, "delete S2"));
  EXPECT_EQ("delete T", log.back());
  EXPECT_EQ(names{}, t.from->names());
  auto& copied = base(result);
  EXPECT_EQ((names{L"S1", L"S2", L"a.txt"}), copied.names());
  EXPECT_EQ("bbbbbbbb", boost::dynamic_pointer_cast<cloud_double::plain_file>(copied.folder(L"S1")->find(L"b.txt"))->content());
  int removals = 0;
  for (const auto& n : controller->recorded("notify")) removals += n.code == 14;
  EXPECT_EQ(3, removals);
  algorithm_test::expect_progress_reaches(controller->recorded("count"), 4);
}

TEST(CloudTrees, ASkippedSubfolderKeepsItsSourceAndItsParent) {
  cloud_tree<cloud_double::plain_folder> t;
  t.server.moves_meet_names = true;
  t.server.failing_copy = L"S1";
  auto to = boost::make_shared<cloud_double::plain_folder>(t.server, L"to");
  auto controller = boost::make_shared<recording_controller>();
  controller->yesno_answer = [](const call& c) { return c.code == 3; };
  vfs::move_directory(t.tree, t.from, to, controller);
  auto log = t.server.log_copy();
  EXPECT_FALSE(logged(log, "delete S1"));
  EXPECT_FALSE(logged(log, "delete T"));
  EXPECT_TRUE(logged(log, "delete S2"));
  // S1 with its file stays where it was, and so does T, which holds it.
  auto& source = base(t.tree);
  ASSERT_TRUE(source.folder(L"S1"));
  EXPECT_TRUE(source.folder(L"S1")->find(L"b.txt"));
  EXPECT_EQ(names{L"T"}, t.from->names());
  auto retries = controller->recorded("retry");
  ASSERT_EQ(1u, retries.size());
  EXPECT_EQ(13, retries[0].code);
}

// A server-side level copy of a move that fails and is not skipped ends the move before any source
// is deleted: the whole tree is still at its source.
TEST(CloudTrees, AMoveWhoseServerCopyFailsDeletesNothing) {
  for (const wchar_t* failing : {L"T", L"S1"}) {
    SCOPED_TRACE(cloud_double::utf8(failing));
    cloud_tree<cloud_double::plain_folder> t;
    t.server.moves_meet_names = true;
    t.server.failing_copy = failing;
    auto to = boost::make_shared<cloud_double::plain_folder>(t.server, L"to");
    auto controller = boost::make_shared<recording_controller>();  // no retry, no skip
    EXPECT_THROW(vfs::move_directory(t.tree, t.from, to, controller), vfs::folder_busy_exception);
    for (const auto& request : t.server.log_copy()) EXPECT_NE(0u, request.rfind("delete", 0)) << request;
    EXPECT_EQ(names{L"T"}, t.from->names());
    auto& source = base(t.tree);
    EXPECT_EQ((names{L"S1", L"S2", L"a.txt"}), source.names());
    EXPECT_TRUE(source.folder(L"S1")->find(L"b.txt"));
    EXPECT_TRUE(controller->recorded("notify").empty());
  }
}

// The name exists in the target for the service's move and copy alike: the level is merged on the
// client after one question, and its source goes once everything in it has moved.
TEST(CloudTrees, AMoveIntoAnExistingFolderMergesAndRemovesItsSource) {
  cloud_tree<cloud_double::plain_folder> t;
  t.server.moves_meet_names = true;
  auto to = boost::make_shared<cloud_double::plain_folder>(t.server, L"to");
  base(to->add_folder(L"T")).add(L"old.txt", "kept");
  auto controller = boost::make_shared<recording_controller>();
  controller->yesno_answer = [](const call& c) { return c.code == 2; };
  auto result = vfs::move_directory(t.tree, t.from, to, controller);
  EXPECT_EQ(names{}, t.from->names());
  auto& merged = base(result);
  EXPECT_EQ((names{L"S1", L"S2", L"a.txt", L"old.txt"}), merged.names());
  EXPECT_EQ("kept", boost::dynamic_pointer_cast<cloud_double::plain_file>(merged.find(L"old.txt"))->content());
  EXPECT_TRUE(merged.folder(L"S1")->find(L"b.txt"));
  auto questions = controller->recorded("yesno");
  ASSERT_EQ(1u, questions.size());
  EXPECT_EQ(2, questions[0].code);
  EXPECT_EQ("delete T", t.server.log_copy().back());
  algorithm_test::expect_progress_reaches(controller->recorded("count"), 4);
}

TEST(CloudTrees, FoldersOfDifferentKindsOrInsideSharesGoThroughTheClient) {
  {
    cloud_tree<cloud_double::secure_folder> t;
    auto to = boost::make_shared<cloud_double::plain_folder>(t.server, L"to");
    auto controller = boost::make_shared<recording_controller>();
    vfs::copy_directory(t.tree, to, controller);
    auto log = t.server.log_copy();
    EXPECT_FALSE(logged(log, "copy folder T recursive=0"));
    EXPECT_TRUE(logged(log, "mkdir T"));
    EXPECT_TRUE(logged(log, "mkdir S1"));
    EXPECT_EQ((names{L"S1", L"S2", L"a.txt"}), to->folder(L"T")->names());
    algorithm_test::expect_progress_reaches(controller->recorded("bytes"), 12);
    algorithm_test::expect_progress_reaches(controller->recorded("count"), 4);
  }
  {
    cloud_tree<cloud_double::plain_folder> t;
    auto to = boost::make_shared<cloud_double::shared_folder>(t.server, L"to");
    auto controller = boost::make_shared<recording_controller>();
    vfs::move_directory(t.tree, t.from, to, controller);
    auto log = t.server.log_copy();
    EXPECT_FALSE(logged(log, "move folder T"));
    EXPECT_TRUE(logged(log, "mkdir T"));
    EXPECT_EQ(names{}, t.from->names());
    EXPECT_EQ((names{L"S1", L"S2", L"a.txt"}), to->folder(L"T")->names());
  }
}

TEST(CloudTrees, AMergeIntoAnExistingFolderIsAskedOnce) {
  for (bool answer : {true, false}) {
    SCOPED_TRACE(answer ? "merge" : "refuse");
    cloud_tree<cloud_double::secure_folder> t;  // client-side path
    auto to = boost::make_shared<cloud_double::plain_folder>(t.server, L"to");
    auto existing = dynamic_cast<cloud_double::directory_base*>(to->add_folder(L"T").get());
    existing->add_folder(L"S1");
    auto controller = boost::make_shared<recording_controller>();
    controller->yesno_answer = [&](const call&) { return answer; };
    if (answer)
      vfs::copy_directory(t.tree, to, controller);
    else
      EXPECT_THROW(vfs::copy_directory(t.tree, to, controller), vfs::item_already_exists_exception);
    auto questions = controller->recorded("yesno");
    ASSERT_EQ(1u, questions.size());  // not again for S1, which exists too
    EXPECT_EQ(2, questions[0].code);
    EXPECT_EQ(answer ? (names{L"S1", L"S2", L"a.txt"}) : (names{L"S1"}), to->folder(L"T")->names());
  }
}

TEST(CloudTrees, ASelectionMovedBetweenCloudFoldersIsNotListedFirst) {
  cloud_tree<cloud_double::plain_folder> t;
  auto file = t.from->add(L"f.txt", "ff");
  auto to = boost::make_shared<cloud_double::plain_folder>(t.server, L"to");
  auto controller = boost::make_shared<recording_controller>();
  vfs::move_items(vfs::item_list{t.tree, file}, t.from, to, controller, 0);
  EXPECT_EQ((strings{"move f.txt overwrite=0", "move folder T"}), t.server.log_copy());
  // Each folder counts as one item of size 0.
  algorithm_test::expect_progress_reaches(controller->recorded("count"), 2);
  EXPECT_EQ(2u, controller->recorded("bytes").back().done);
}

}  // namespace
