// Operations on cloud items run as the desktop runs them: jobs on their own threads against the
// emulator while the calling window thread keeps dispatching, the answers of delete, copy and
// move, the download's sync check with the fake tray, a cancelled restore and a WM_QUIT during
// the wait.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/kernel/threads.h"
#include "platform/shell/explorer_command.h"
#include "platform/shell/host/shell_host.h"
#include "platform/shell/progress_dialog.h"
#include "platform/tests/ui_test_support.h"
#include "shellext/integration/operation_callbacks.h"
#include "shellext/integration/operations.h"
#include "shellext/integration/tests/cancelling_user.h"
#include "shellext/namespace/directory_item.h"
#include "shellext/namespace/tests/cloud_account_fixture.h"
#include "testing/ui/driver.h"

namespace {

using namespace qm_namespace_test;
namespace driver = qm_testing::ui;
using namespace std::chrono_literals;

// The child ID lists of items below the root, freed at the end.
struct child_ids {
  // Each entry is a list of its own made by ILClone, owned here and freed by the destructor.
  std::vector<PITEMID_CHILD> ids;
  child_ids() = default;
  // A copy would hold the same pointers, and both destructors would free them.
  child_ids(const child_ids&) = delete;
  child_ids& operator=(const child_ids&) = delete;
  ~child_ids() {
    for (auto id : ids) CoTaskMemFree(id);
  }
  // The operations take pointers to constant IDs; the cast passes the vector's own array without
  // copying, so the pointer is good only until the vector grows.
  PCUITEMID_CHILD* data() { return const_cast<PCUITEMID_CHILD*>(ids.data()); }
  UINT count() const { return static_cast<UINT>(ids.size()); }
};

// Starts each test with a.txt and b.txt in Docs and with four empty folders, so that each copy or
// move within one test can have a target of its own and the results do not mix.
class Operations : public CloudAccount {
 protected:
  void SetUp() override {
    CloudAccount::SetUp();
    // A fatal failure in the base class only leaves its own SetUp, so without this check the steps
    // below would run on a half-built account.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    owner_ = ui_test::top(L"Explorer", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    docs_ = emulator_.add_folder(k_ann, "0", "Docs");
    a_ = emulator_.add_file(k_ann, docs_, "a.txt", "alpha");
    b_ = emulator_.add_file(k_ann, docs_, "b.txt", "bravo");
    dest_ = emulator_.add_folder(k_ann, "0", "Dest");
    other_ = emulator_.add_folder(k_ann, "0", "Other");
    moved_ = emulator_.add_folder(k_ann, "0", "Moved");
    later_ = emulator_.add_folder(k_ann, "0", "Later");
    sign_in(k_ann);
    held<INSEObjectFactory> factory;
    ASSERT_EQ(module_->GetObjectFactory(factory.put()), S_OK);
    ASSERT_EQ(factory->CreateOperation(&operation_), S_OK);
  }
  void TearDown() override {
    // The pointer is null when SetUp stopped early. The test's own reference goes before the wait
    // below, which ends when the module's lock count reaches zero.
    if (operation_) operation_->Release();
    // Jobs that were not waited for end by themselves; their objects go with them.
    EXPECT_TRUE(driver::wait_until([] { return ATL::_pAtlModule->GetLockCount() == 0; }, 10s));
    DestroyWindow(owner_);
    CoUninitialize();
    CloudAccount::TearDown();
  }

  // Returns nothing because the ASSERT macros need a void function; the IDs come back through out.
  // A failure ends only this helper and leaves out with fewer IDs than paths.
  void ids_of(child_ids& out, const std::vector<std::wstring>& paths) {
    for (const auto& path : paths) {
      held<INSEItem> item(at(path));
      PITEMID_CHILD relative = nullptr;
      ASSERT_TRUE(item.p);
      // The item's list below the root: its last ID is the child of its folder.
      ASSERT_EQ(item->GetChildIDList(&relative), S_OK);
      // For Docs\a.txt the list holds an ID for Docs and one for a.txt, and only the latter is
      // wanted. ILFindLastID points into the list, so the ID is cloned before the list is freed.
      out.ids.push_back(reinterpret_cast<PITEMID_CHILD>(ILClone(ILFindLastID(reinterpret_cast<LPCITEMIDLIST>(relative)))));
      CoTaskMemFree(relative);
    }
  }
  // Asks the emulator, so the tests see what reached the service. Sorting makes the result
  // independent of the order in which it lists children.
  std::vector<std::string> names_in(const std::string& folder_id) {
    std::vector<std::string> out;
    for (const auto& item : emulator_.children(k_ann, folder_id)) out.push_back(item.name);
    std::sort(out.begin(), out.end());
    return out;
  }

  HWND owner_ = nullptr;
  INSEOperation* operation_ = nullptr;
  // IDs the emulator gave the files and folders, used to look at them without going through the
  // namespace.
  std::string a_, b_, dest_, other_, moved_, later_;
};

TEST_F(Operations, DeleteToTheTrashAnswersSOkWhenEveryItemWentAndTwoWhenOneWasRefused) {
  child_ids ids;
  ids_of(ids, {L"Docs\\a.txt", L"Docs\\b.txt"});
  held<INSEDirectory> docs(folder_at(L"Docs"));
  EXPECT_EQ(operation_->Delete(owner_, docs.p, ids.data(), ids.count(), TRUE, FALSE), S_OK);
  EXPECT_TRUE(names_in(docs_).empty());
  EXPECT_EQ(emulator_.trash(k_ann).size(), 2u);

  // One of two refused by the service; the user ignores it in the retry question.
  emulator_.add_file(k_ann, docs_, "c.txt", "charlie");
  emulator_.add_file(k_ann, docs_, "d.txt", "delta");
  child_ids more;
  ids_of(more, {L"Docs\\c.txt", L"Docs\\d.txt"});
  // The refusal meets one of the two trash requests, so one file goes and the other stays. The
  // test checks only how many are left, not which.
  qm_testing::fault refused;
  refused.kind = qm_testing::fault_kind::service_error;
  refused.path = "file/trash.json";
  refused.http_status = 403;
  emulator_.add_fault(refused);
  win::reset_message_boxes();
  win::script_message_boxes({IDIGNORE});
  // 2 is a success code: SUCCEEDED holds for it, so a caller has to compare with S_OK to notice
  // that an item was left out.
  EXPECT_EQ(operation_->Delete(owner_, docs.p, more.data(), more.count(), TRUE, FALSE), static_cast<HRESULT>(2));
  EXPECT_EQ(names_in(docs_).size(), 1u);
  const auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].style, 0x22u) << "several items: Abort, Retry, Ignore";
}

TEST_F(Operations, CopyAndMoveAnswerSOkWhenEveryItemWasConfirmedAndCopyWithoutWaitingAnswersAtOnce) {
  child_ids ids;
  ids_of(ids, {L"Docs\\a.txt", L"Docs\\b.txt"});
  held<INSEDirectory> docs(folder_at(L"Docs")), dest(folder_at(L"Dest"));
  // With the wait flag the call returns after the job has ended, which is why the folders can be
  // compared right away.
  EXPECT_EQ(operation_->Copy(owner_, docs.p, ids.data(), ids.count(), dest.p, nse_copy_flags::wait, FALSE), S_OK);
  EXPECT_EQ(names_in(dest_), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(names_in(docs_), (std::vector<std::string>{"a.txt", "b.txt"}));

  // A copy that one item does not survive: the user ignores its failure, the answer is 2.
  const std::string other = other_;
  held<INSEDirectory> other_folder(folder_at(L"Other"));
  qm_testing::fault refused;
  refused.kind = qm_testing::fault_kind::service_error;
  refused.path = "file/move_copy.json";
  refused.http_status = 403;
  emulator_.add_fault(refused);
  win::reset_message_boxes();
  win::script_message_boxes({IDIGNORE});
  EXPECT_EQ(operation_->Copy(owner_, docs.p, ids.data(), ids.count(), other_folder.p, nse_copy_flags::wait | 4, FALSE),
            static_cast<HRESULT>(2));
  // Ignoring the failure skips that one item only; the other one is still copied.
  EXPECT_EQ(names_in(other).size(), 1u);

  // Move: both leave Docs.
  const std::string moved = moved_;
  held<INSEDirectory> moved_folder(folder_at(L"Moved"));
  EXPECT_EQ(operation_->Move(owner_, docs.p, ids.data(), ids.count(), moved_folder.p, nse_copy_flags::wait), S_OK);
  EXPECT_EQ(names_in(moved), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_TRUE(names_in(docs_).empty());

  // Without the wait flag the call answers once the job runs, long before the slow copy ends.
  const std::string later = later_;
  held<INSEDirectory> later_folder(folder_at(L"Later"));
  child_ids moved_ids;
  // Looked up after the move, because the file now lives below Moved and the copy starts from that
  // folder.
  ids_of(moved_ids, {L"Moved\\a.txt"});
  qm_testing::fault slow;
  slow.kind = qm_testing::fault_kind::delay;
  slow.path = "file/move_copy.json";
  // The copy is slow enough that the call's own work, on a loaded machine or a sanitizer build,
  // stays well inside it.
  slow.wait = 2000ms;
  emulator_.add_fault(slow);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(operation_->Copy(owner_, moved_folder.p, moved_ids.data(), moved_ids.count(), later_folder.p, 0, FALSE), S_OK);
  // The request alone is held for 2000 ms, so an answer within 1500 ms shows that the call did not
  // wait for the copy.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  // Still empty because the delayed request has not finished; the wait that follows shows the job
  // completing without its caller.
  EXPECT_TRUE(names_in(later).empty());
  EXPECT_TRUE(driver::wait_until([&] { return names_in(later).size() == 1; }, 10s));
}

TEST_F(Operations, OpenWithoutAHandlerIsRefusedBeforeAnyJob) {
  child_ids ids;
  ids_of(ids, {L"Docs\\a.txt"});
  held<INSEDirectory> docs(folder_at(L"Docs"));
  // Finding the item and the folder may already have asked the service, so the record is cleared
  // just before the call under test.
  emulator_.clear_requests();
  EXPECT_EQ(operation_->Open(owner_, docs.p, ids.data(), ids.count(), nullptr), E_INVALIDARG);
  EXPECT_TRUE(emulator_.requests().empty()) << "not even the folder was refreshed";
  EXPECT_EQ(operation_->Delete(owner_, nullptr, ids.data(), ids.count(), TRUE, FALSE), E_INVALIDARG);
}

TEST_F(Operations, ACancelledRestoreAnswersEAbortAndStopsBeforeTheNextItem) {
  // Fills the trash through the directory model instead of the operation under test, so that only
  // the restore runs as a job.
  const auto docs = boost::dynamic_pointer_cast<vfs::directory>(cloud_->get_root_directory()->get_item(L"Docs", false));
  docs->delete_item(docs->get_item(L"a.txt", false), true);
  docs->delete_item(docs->get_item(L"b.txt", false), true);
  held<INSEDirectory> trash(folder_at(L"Trash"));
  ASSERT_TRUE(trash.p);
  child_ids ids;
  ids_of(ids, {L"Trash\\a.txt", L"Trash\\b.txt"});
  {
    // The user lives only in this block and is gone before the trash is examined.
    qm_integration_test::cancelling_user user(emulator_);
    EXPECT_EQ(operation_->Restore(owner_, trash.p, ids.data(), ids.count()), E_ABORT);
  }
  // E_ABORT does not mean that nothing happened: the item restored before the cancellation stays
  // restored.
  const auto trashed = emulator_.trash(k_ann);
  ASSERT_EQ(trashed.size(), 1u) << "a.txt restored, b.txt left in the trash";
  EXPECT_EQ(trashed[0].name, "b.txt");
}

TEST_F(Operations, AWmQuitDuringTheWaitAnswersEPendingTheJobFinishesAndTheQuitIsLeftOnce) {
  child_ids ids;
  ids_of(ids, {L"Docs\\a.txt"});
  held<INSEDirectory> docs(folder_at(L"Docs")), dest(folder_at(L"Dest"));
  qm_testing::fault slow;
  slow.kind = qm_testing::fault_kind::delay;
  slow.path = "file/move_copy.json";
  slow.wait = 500ms;
  emulator_.add_fault(slow);
  // With a null window the message goes to this thread's own queue, so it is already there when
  // Copy starts to wait. The 500 ms delay keeps the job running at that moment, and 7 is an exit
  // code to recognise later.
  PostMessageW(nullptr, WM_QUIT, 7, 0);
  // E_PENDING is a failure code, yet the copy is not cancelled; the last check of the test sees
  // the file arrive.
  EXPECT_EQ(operation_->Copy(owner_, docs.p, ids.data(), ids.count(), dest.p, nse_copy_flags::wait, FALSE), E_PENDING);
  int quits = 0;
  WPARAM code = 0;
  MSG msg;
  // PeekMessage empties the queue without blocking and goes on past a WM_QUIT, so a quit posted
  // twice would be counted twice.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      ++quits;
      code = msg.wParam;
      continue;
    }
    DispatchMessageW(&msg);
  }
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(code, 7u);
  EXPECT_TRUE(driver::wait_until([&] { return names_in(dest_).size() == 1; }, 10s)) << "the job went on";
}

TEST_F(Operations, TheFileManagersWindowThreadKeepsAnsweringWhileALargeCopyRuns) {
  // 50 << 20 makes 52,428,800 bytes.
  const std::string big = emulator_.add_file(k_ann, docs_, "big.bin", std::string(50u << 20, 'x'));
  child_ids ids;
  ids_of(ids, {L"Docs\\big.bin"});
  held<INSEDirectory> docs(folder_at(L"Docs")), dest(folder_at(L"Dest"));
  qm_testing::fault slow;
  slow.kind = qm_testing::fault_kind::delay;
  slow.path = "file/move_copy.json";
  slow.wait = 1000ms;
  emulator_.add_fault(slow);
  // The file manager's window thread: the headless host, whose process object the job holds.
  driver::ui_thread window_thread;
  std::unique_ptr<win::shell::host::shell_host> host;
  std::vector<std::string> journal;
  // Windows belong to the thread that created them, so the host is made on the window thread here
  // and destroyed there at the end. The handle travels back as the LRESULT that run returns.
  const HWND window = reinterpret_cast<HWND>(window_thread.run([&] {
    host = std::make_unique<win::shell::host::shell_host>([&](const std::string& line) { journal.push_back(line); });
    return reinterpret_cast<LRESULT>(host->window());
  }));
  ASSERT_TRUE(window);
  std::atomic<HRESULT> copied{E_FAIL};
  std::atomic<bool> done{false};
  // run returns only when its function has ended, so a further thread makes the call and this one
  // stays free to send messages to the window.
  std::thread caller([&] {
    // Copy runs on the window's own thread, so messages are answered meanwhile only if its wait
    // keeps dispatching.
    copied = static_cast<HRESULT>(window_thread.run([&] {
      return static_cast<LRESULT>(
          operation_->Copy(window, docs.p, ids.data(), ids.count(), dest.p, nse_copy_flags::wait, FALSE));
    }));
    done = true;
  });
  // While the job runs, the window answers what is sent to it (and so keeps painting).
  int answered = 0;
  // Five answers with pauses of 20 ms need little more than 100 ms, well within the 1000 ms delay.
  // A send gives up after 500 ms, and the loop also ends once the copy is done, so a blocked
  // thread shows as fewer than five.
  while (!done && answered < 5) {
    DWORD_PTR result = 0;
    if (SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 500, &result)) ++answered;
    std::this_thread::sleep_for(20ms);
  }
  // Joined before the checks: the thread uses locals of this test, and destroying a thread that is
  // still joinable would end the program.
  caller.join();
  EXPECT_EQ(answered, 5) << "the window thread stopped answering during the copy";
  EXPECT_EQ(copied.load(), S_OK);
  EXPECT_EQ(names_in(dest_), std::vector<std::string>{"big.bin"});
  // The host ends once the job's thread has let go of its process object.
  window_thread.run([&] {
    host.reset();
    return LRESULT{0};
  });
}


TEST_F(Operations, EmptyTrashRunsOnTheCallingThreadAndShowsAFailureInTheErrorBox) {
  const auto docs = boost::dynamic_pointer_cast<vfs::directory>(cloud_->get_root_directory()->get_item(L"Docs", false));
  docs->delete_item(docs->get_item(L"a.txt", false), true);
  ASSERT_EQ(emulator_.trash(k_ann).size(), 1u);
  win::reset_message_boxes();
  EXPECT_EQ(operation_->EmptyTrash(owner_), S_OK);
  EXPECT_TRUE(emulator_.trash(k_ann).empty());
  EXPECT_TRUE(win::recorded_message_boxes().empty()) << "no question of its own";

  // Puts something into the trash again, so that the refused request leaves a visible remainder.
  docs->delete_item(docs->get_item(L"b.txt", false), true);
  qm_testing::fault refused;
  refused.kind = qm_testing::fault_kind::service_error;
  refused.path = "folder/trash.json";
  // Limits the fault to the DELETE request on this path.
  refused.method = "DELETE";
  refused.http_status = 403;
  refused.message = "Not allowed";
  emulator_.add_fault(refused);
  win::script_message_boxes({IDOK});
  // No job stands between, so the failure comes back as the result as well as in a box, which
  // belongs to the window passed in.
  EXPECT_EQ(operation_->EmptyTrash(owner_), E_FAIL);
  const auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].owner, owner_);
  EXPECT_EQ(boxes[0].style, static_cast<UINT>(MB_ICONERROR));
  EXPECT_EQ(boxes[0].caption, GetNamespaceDisplayName());
  EXPECT_EQ(emulator_.trash(k_ann).size(), 1u);
}

}  // namespace
