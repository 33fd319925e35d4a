// Copying and moving single files where cloud folders take part, over in-memory doubles of the
// cloud classes: the server-side requests, their conflicts and refusals, and the stream uploads
// and downloads between the cloud and the local disk.
#include "client/tests/algorithm_test_support.h"
#include "client/tests/cloud_doubles.h"
#include "client/vfs/entry_points.h"
#include "client/vfs/algorithms/file_algorithms.h"
#include "client/vfs/local/tests/local_test_support.h"

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

namespace {

using algorithm_test::call;
using algorithm_test::recording_controller;
using strings = std::vector<std::string>;

// Runs single-file copies and moves against in-memory cloud folders and the test drive, then
// judges them from several sides. The request log of the service shows which route was taken and
// in what order, the files show the outcome, and the recording controller shows the questions,
// notices and progress. The two fixture folders share one service, so their requests end up in one
// log; tests that need a log or failure setting of their own build a separate service. Failures
// are set on the service, and answers on the controller, before the call under test.
class CloudFileAlgorithms : public local_test::LocalDrive {
 protected:
  void SetUp() override {
    LocalDrive::SetUp();
    controller = boost::make_shared<recording_controller>();
    source_dir = boost::make_shared<cloud_double::plain_folder>(server, L"from");
    target_dir = boost::make_shared<cloud_double::plain_folder>(server, L"to");
  }
  // Takes plain doubles only: the cast to a reference throws std::bad_cast for another class.
  static int opens(const boost::shared_ptr<vfs::file>& f) { return dynamic_cast<cloud_double::plain_file&>(*f).opens; }
  // Whatever is not a plain file is taken for a secure one, so the argument must be one of these
  // two doubles and not null. A test that passes the result of find therefore relies on the file
  // being there.
  static std::string content(const boost::shared_ptr<vfs::file>& f) {
    if (auto plain = boost::dynamic_pointer_cast<cloud_double::plain_file>(f)) return plain->content();
    return boost::dynamic_pointer_cast<cloud_double::secure_file>(f)->content();
  }

  // Declared before the folders built on it, so it is constructed earlier and destroyed after the
  // fixture has let go of them.
  cloud_double::service server;
  boost::shared_ptr<recording_controller> controller;
  boost::shared_ptr<cloud_double::plain_folder> source_dir;
  boost::shared_ptr<cloud_double::plain_folder> target_dir;
};

TEST_F(CloudFileAlgorithms, CloudFoldersOfOneKindCopyOnTheServer) {
  auto source = source_dir->add(L"a.txt", "server copy");
  auto result = vfs::copy_file(source, target_dir, controller, true);
  EXPECT_EQ(strings{"copy a.txt overwrite=0"}, server.log_copy());
  EXPECT_EQ(0, opens(source));  // no data through the client
  EXPECT_EQ("server copy", content(result));
  auto notices = controller->recorded("notify");
  ASSERT_EQ(1u, notices.size());
  // Code 1 marks a copy made by the server; a copy through the streams reports 0, as the table in
  // the next test shows.
  EXPECT_EQ(1, notices[0].code);
  auto bytes = controller->recorded("bytes");
  // With no data passing through the client there are no steps in between: one report at 0 and one
  // at the full 11 bytes of "server copy".
  ASSERT_EQ(2u, bytes.size());
  EXPECT_EQ(0u, bytes[0].done);
  algorithm_test::expect_progress_reaches(bytes, 11);
}

TEST_F(CloudFileAlgorithms, ARenamingCopyOrADifferentKindGoesThroughTheStreams) {
  struct row {
    const char* what;
    bool secure_source;
    bool secure_target;
    std::wstring new_name;
    bool on_server;
  };
  // The server route needs both folders of one kind and an unchanged name. Giving the source's own
  // name explicitly still counts as unchanged, and an empty name means keeping it.
  const row rows[] = {
      {"same name", false, false, L"a.txt", true},
      {"new name", false, false, L"b.txt", false},
      {"secure into plain", true, false, L"", false},
      {"plain into secure", false, true, L"", false},
      {"secure into secure", true, true, L"", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // A fresh service per row keeps log[0] the first request of that row and leaves the target
    // empty, so no conflict interferes.
    cloud_double::service s;
    boost::shared_ptr<cloud_double::directory_base> from, to;
    boost::shared_ptr<vfs::directory> to_dir;
    auto plain_from = boost::make_shared<cloud_double::plain_folder>(s, L"from");
    auto secure_from = boost::make_shared<cloud_double::secure_folder>(s, L"from");
    auto plain_to = boost::make_shared<cloud_double::plain_folder>(s, L"to");
    auto secure_to = boost::make_shared<cloud_double::secure_folder>(s, L"to");
    auto source = r.secure_source ? secure_from->add(L"a.txt", "data") : plain_from->add(L"a.txt", "data");
    // Both branches are cast to the common base because the conditional operator needs one result
    // type.
    to_dir = r.secure_target ? boost::static_pointer_cast<vfs::directory>(secure_to)
                             : boost::static_pointer_cast<vfs::directory>(plain_to);
    auto c = boost::make_shared<recording_controller>();
    auto result = vfs::copy_file2(source, to_dir, r.new_name, c, true);
    const std::wstring expected_name = r.new_name.empty() ? L"a.txt" : r.new_name;
    EXPECT_EQ(expected_name, result->get_name().get());
    EXPECT_EQ("data", content(result));
    auto log = s.log_copy();
    ASSERT_FALSE(log.empty());
    // A find with rfind at position 0 is a prefix test: the stream route must begin by creating
    // the target with the 4 bytes of "data", and whatever follows the size in that entry is left
    // open.
    if (r.on_server)
      EXPECT_EQ("copy a.txt overwrite=0", log[0]);
    else
      EXPECT_EQ(0u, log[0].rfind("create " + cloud_double::utf8(expected_name) + " mode=6 size=4", 0)) << log[0];
    EXPECT_EQ(r.on_server ? 1 : 0, c->recorded("notify").at(0).code);
  }
}

TEST_F(CloudFileAlgorithms, AServerConflictIsAskedOnceOrReplacedAtOnce) {
  struct row {
    bool ask_overwrite;
    bool answer;
    strings requests;
    int questions;
    bool replaced;
  };
  // The first request goes out with overwrite=0 in all three rows, so the conflict is discovered
  // by the server's refusal and not by a lookup. A second request with overwrite=1 follows a
  // "yes", or follows at once when asking is switched off; a "no" ends in the exception.
  const row rows[] = {
      {true, true, {"copy a.txt overwrite=0", "copy a.txt overwrite=1"}, 1, true},
      {true, false, {"copy a.txt overwrite=0"}, 1, false},
      {false, false, {"copy a.txt overwrite=0", "copy a.txt overwrite=1"}, 0, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << "ask " << r.ask_overwrite << " answer " << r.answer);
    cloud_double::service s;
    auto from = boost::make_shared<cloud_double::plain_folder>(s, L"from");
    auto to = boost::make_shared<cloud_double::plain_folder>(s, L"to");
    auto source = from->add(L"a.txt", "new");
    to->add(L"a.txt", "old");
    auto c = boost::make_shared<recording_controller>();
    c->yesno_answer = [&](const call&) { return r.answer; };
    if (r.replaced)
      vfs::copy_file(source, to, c, r.ask_overwrite);
    else
      EXPECT_THROW(vfs::copy_file(source, to, c, r.ask_overwrite), vfs::item_already_exists_exception);
    EXPECT_EQ(r.requests, s.log_copy());
    auto questions = c->recorded("yesno");
    ASSERT_EQ(static_cast<std::size_t>(r.questions), questions.size());
    // The account's versioning cannot be read (no cloud session in this program): overwrite.
    if (r.questions) {
      EXPECT_EQ(0, questions[0].code);
    }
    // Looked up in the target folder and not taken from the result, so the refused row can be
    // checked too: there the old content must have survived.
    EXPECT_EQ(r.replaced ? "new" : "old", content(to->find(L"a.txt")));
  }
}

TEST_F(CloudFileAlgorithms, AMoveTheServerRefusesBecomesACopyAndADeletion) {
  auto source = source_dir->add(L"m.txt", "moved by the client");
  // This setting makes the service turn down the move request as well, which forces the client to
  // carry the data itself.
  server.refuse_copies = true;
  auto result = vfs::move_file(source, source_dir, target_dir, controller, true);
  // The order protects the data: the source is deleted after the commit, so a complete file exists
  // at one of the two places throughout. The size is the 19 characters of the content.
  EXPECT_EQ((strings{"move m.txt overwrite=0", "create m.txt mode=6 size=19 hash=", "commit m.txt", "delete m.txt"}),
            server.log_copy());
  EXPECT_FALSE(source_dir->find(L"m.txt"));
  EXPECT_EQ("moved by the client", content(target_dir->find(L"m.txt")));
  auto notices = controller->recorded("notify");
  // The fallback reports its two halves separately, the stream copy as 0 and the deletion of the
  // source as 2.
  ASSERT_EQ(2u, notices.size());
  EXPECT_EQ(0, notices[0].code);
  EXPECT_EQ(2, notices[1].code);
  algorithm_test::expect_progress_reaches(controller->recorded("bytes"), 19);
}

TEST_F(CloudFileAlgorithms, PositionFailuresRepeatWithoutAQuestionAndBusyFoldersAsk) {
  // A download the service rejects for its position starts over, as often as it happens.
  make_folder("down");
  auto source = source_dir->add(L"p.txt", "position");
  server.positioning_failures = 3;
  vfs::copy_file(source, vfs::get_directory(L"L:\\down", false), controller, true);
  // Three rejected openings and the one that succeeds.
  EXPECT_EQ(4, opens(source));
  EXPECT_EQ("position", read("down/p.txt"));
  EXPECT_TRUE(controller->recorded("retry").empty());

  // Ten restarts are the most: the eleventh rejection reaches the caller, still without a question.
  struct bound { int failures; bool copied; int expected_opens; };
  // The first opening is not a restart, so ten restarts allow 11 openings. Ten failures use up ten
  // of them and the last succeeds; with 11 or 25 failures all 11 are rejected and the exception
  // comes out.
  for (const bound& b : {bound{10, true, 11}, bound{11, false, 11}, bound{25, false, 11}}) {
    SCOPED_TRACE(b.failures);
    // A new name for each bound gives a new file with its own opening count, and avoids a name
    // conflict in the local folder.
    auto bounded = source_dir->add(L"b" + std::to_wstring(b.failures) + L".txt", "bounded");
    server.positioning_failures = b.failures;
    auto c = boost::make_shared<recording_controller>();
    if (b.copied) {
      vfs::copy_file(bounded, vfs::get_directory(L"L:\\down", false), c, true);
    } else {
      EXPECT_THROW(vfs::copy_file(bounded, vfs::get_directory(L"L:\\down", false), c, true),
                   vfs::file_positioning_exception);
    }
    EXPECT_EQ(b.expected_opens, opens(bounded));
    EXPECT_TRUE(c->recorded("retry").empty());
    server.positioning_failures = 0;
  }

  // A separate service, so that the two requests counted below are those of this copy alone.
  cloud_double::service busy;
  auto from = boost::make_shared<cloud_double::plain_folder>(busy, L"from");
  auto to = boost::make_shared<cloud_double::plain_folder>(busy, L"to");
  busy.busy_failures = 1;
  auto c = boost::make_shared<recording_controller>();
  // Agrees to operation 0 only; a retry offered under another code would be declined and the copy
  // would fail.
  c->retry_answer = [](const call& q) { return q.code == 0; };
  vfs::copy_file(from->add(L"b.txt", "y"), to, c, true);
  EXPECT_EQ(2u, busy.log_copy().size());
  auto retries = c->recorded("retry");
  ASSERT_EQ(1u, retries.size());
  EXPECT_EQ("Folder busy", retries[0].error);

  // Declined in the request step, the busy folder is offered once more by the file step.
  cloud_double::service declined;
  auto from2 = boost::make_shared<cloud_double::plain_folder>(declined, L"from");
  auto to2 = boost::make_shared<cloud_double::plain_folder>(declined, L"to");
  declined.busy_failures = 1;
  auto d = boost::make_shared<recording_controller>();
  int asked = 0;
  // Declines the first offer and accepts the second. The service is busy for one request, so the
  // repeat started by the file step goes through.
  d->retry_answer = [&](const call&) { return ++asked == 2; };
  vfs::copy_file(from2->add(L"c.txt", "z"), to2, d, true);
  EXPECT_EQ(2, asked);
  EXPECT_EQ("z", content(to2->find(L"c.txt")));
}

TEST_F(CloudFileAlgorithms, AnUploadReadsTheLocalFileOnceAndADownloadKeepsTheTime) {
  make_folder("up");
  write("up/u.txt", "hello upload");
  auto local_file = boost::dynamic_pointer_cast<vfs::file>(vfs::get_directory(L"L:\\up", false)->get_item(L"u.txt", true));
  auto uploaded = vfs::copy_file(local_file, target_dir, controller, true);
  EXPECT_EQ("hello upload", content(uploaded));
  // No pass over the file before the upload: the creation carries no hash, and no hashing
  // progress comes before the copy's own.
  EXPECT_EQ("create u.txt mode=6 size=12 hash=", server.log_copy().at(0));
  const auto bytes = controller->recorded("bytes");
  ASSERT_FALSE(bytes.empty());
  // A hashing pass would have reported its own bytes earlier, and the first figure would then not
  // have to be the copy's starting 0.
  EXPECT_EQ(0u, bytes.front().done);

  auto remote = source_dir->add(L"d.txt", "downloaded", 1700000000);
  vfs::copy_file(remote, vfs::get_directory(L"L:\\up", false), controller, true);
  EXPECT_EQ("downloaded", read("up/d.txt"));
  // The file is looked up by its path instead of using what copy_file returned, so the time
  // compared is the one found on the local side.
  auto local_copy = boost::dynamic_pointer_cast<vfs::file>(vfs::get_directory(L"L:\\up", false)->get_item(L"d.txt", true));
  EXPECT_EQ(1700000000, local_copy->get_modification_time(false));
}

TEST_F(CloudFileAlgorithms, ACancelledUploadRemovesTheFileTheServiceHadJustCreated) {
  make_folder("up");
  write("up/big.bin", std::string(100000, 'b'));
  // 40960 is well below the 100000 bytes of the file, so the cancellation falls after the creation
  // request and before the upload is complete.
  controller->on_bytes = [&](const call& c) {
    if (c.done >= 40960) controller->cancel = true;
  };
  auto local_file = boost::dynamic_pointer_cast<vfs::file>(vfs::get_directory(L"L:\\up", false)->get_item(L"big.bin", true));
  EXPECT_THROW(vfs::copy_file(local_file, target_dir, controller, true), vfs::algorithm_cancel_exception);
  auto log = server.log_copy();
  // Exactly two requests: the creation and its removal, with no commit between them.
  ASSERT_EQ(2u, log.size());
  EXPECT_EQ(0u, log[0].rfind("create big.bin", 0));
  EXPECT_EQ("delete big.bin", log[1]);
  EXPECT_FALSE(target_dir->find(L"big.bin"));
  EXPECT_TRUE(exists("up/big.bin"));
}

TEST_F(CloudFileAlgorithms, AStreamConflictInACloudFolderReplacesTheExistingFile) {
  target_dir->add(L"r.txt", "old");
  make_folder("up");
  write("up/r.txt", "new content");
  auto local_file = boost::dynamic_pointer_cast<vfs::file>(vfs::get_directory(L"L:\\up", false)->get_item(L"r.txt", true));
  // A conflict met while streaming is put as question 0, the same code as a conflict reported for
  // a server copy, and one "yes" is enough to replace the file.
  controller->yesno_answer = [](const call&) { return true; };
  vfs::copy_file(local_file, target_dir, controller, true);
  auto questions = controller->recorded("yesno");
  ASSERT_EQ(1u, questions.size());
  EXPECT_EQ(0, questions[0].code);
  EXPECT_EQ("new content", content(target_dir->find(L"r.txt")));
}

}  // namespace
