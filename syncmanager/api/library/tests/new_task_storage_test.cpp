// Saving properties as a new task through the sync manager core: the path combination check, cloud
// paths renamed to the drive, a duplicate of an existing task (either direction, any case) and a
// task whose destination overlaps, each answered Yes or No through scripted message boxes, and
// what a service, which cannot ask, gets instead.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/core/errors.h"
#include "platform/files/drives.h"
#include "utils/exceptions.h"
#include "syncmanager/api/library/tests/core_test_support.h"

namespace {

using namespace storage_test;

// An arbitrary value used only for comparison: the tests check it against the owner recorded for
// each message box, which shows that the window given to Init reaches the question.
const HWND owner = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x5150));

class new_task_storage : public core_fixture {
 protected:
  // Saves the properties through a storage without a task, as the export does for new tasks.
  HRESULT save_new(ISyncTaskProperties* properties, boost::shared_ptr<sync::binding>* made = nullptr) {
    // CreateInstance returns an object whose reference count is still zero. The smart pointer
    // below has to take the first reference before Init and Save run, and it releases the object
    // when the helper returns.
    ATL::CComObject<CSyncTaskPropertiesStorageBindingImpl>* storage = nullptr;
    EXPECT_EQ(S_OK, ATL::CComObject<CSyncTaskPropertiesStorageBindingImpl>::CreateInstance(&storage));
    ATL::CComPtr<ISyncTaskPropertiesStorage> held(storage);
    storage->Init(owner, nullptr, 0, nullptr);
    HRESULT hr = storage->Save(properties);
    // The binding is read whatever Save answered, so a test of a refusal can also check that the
    // storage holds no task.
    if (made) *made = storage->GetBinding();
    return hr;
  }
  // The flags are fixed at 2 because these tests vary only the type, the two paths and the name.
  static ATL::CComPtr<ISyncTaskProperties> properties_for(int type, const wchar_t* from, const wchar_t* to,
                                                          const wchar_t* name = L"") {
    auto properties = qm_test::new_task_properties();
    set_type(properties, type, 2);
    set_paths(properties, from, to, name);
    return properties;
  }
};

TEST_F(new_task_storage, ANewTaskIsMadeOfThePropertiesTypeWithItsCloudPathOnTheDrive) {
  boost::shared_ptr<sync::binding> made;
  // Both paths end in the same element, Docs. It is split off as the item name, so S:\Data\Docs is
  // stored as S:\Data, and Other\y\Docs becomes Cloud\y once its first element is replaced by the
  // drive's name.
  EXPECT_EQ(S_OK, save_new(properties_for(syncTaskTypeSM_move, L"S:\\Data\\Docs", L"Other\\y\\Docs", L"Mine"), &made));
  ASSERT_TRUE(made);
  auto tasks = user_tasks();
  ASSERT_EQ(1u, tasks.size());
  EXPECT_EQ(made, tasks.front()) << "the storage keeps the task it made";
  EXPECT_EQ(sync::binding::move, made->get_type());
  EXPECT_EQ("S:\\Data", made->get_src_path().string());
  EXPECT_EQ("Cloud\\y", made->get_dst_path().string()) << "another first element becomes the drive's name";
  EXPECT_EQ("Docs", made->get_item_name().string());
  EXPECT_EQ("Mine", made->get_custom_name());
  EXPECT_TRUE(win::recorded_message_boxes().empty());
}

TEST_F(new_task_storage, PathsMustBeOneLocalAndOneInTheCloud) {
  // The first three rows have no local and cloud pair: both sides local, both in the cloud, or
  // both empty. They fail with a message. The last two do pair a local path with a cloud one, but
  // the cloud side is a single element with nothing below it, and that is refused as a bad
  // argument without a message.
  struct row {
    const wchar_t* from;
    const wchar_t* to;
    HRESULT result;
    bool shown;
  } rows[] = {
      {L"S:\\Data\\Docs", L"S:\\Other\\Docs", E_FAIL, true},
      {L"Cloud\\x\\Docs", L"Other\\y\\Docs", E_FAIL, true},
      {L"", L"", E_FAIL, true},
      {L"S:\\Data\\Docs", L"Other", E_INVALIDARG, false},
      {L"Docs", L"S:\\Data\\Docs", E_INVALIDARG, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(win::path(r.from).string() + " -> " + win::path(r.to).string());
    // Clearing the record for each row makes the count below the number of boxes this one save has
    // shown.
    win::reset_message_boxes();
    EXPECT_EQ(r.result, save_new(properties_for(syncTaskTypeSM_backup, r.from, r.to)));
    auto boxes = win::recorded_message_boxes();
    ASSERT_EQ(r.shown ? 1u : 0u, boxes.size());
    if (r.shown) {
      EXPECT_EQ(L"Invalid combination of paths in the fields From and To.", boxes[0].text);
      EXPECT_EQ(owner, boxes[0].owner);
      EXPECT_EQ(L"Cloud", boxes[0].caption);
      EXPECT_EQ(static_cast<UINT>(MB_ICONERROR), boxes[0].style);
    }
    // This also keeps the rows independent: a task left behind by one row could turn the next save
    // into a duplicate or a conflict.
    EXPECT_TRUE(user_tasks().empty()) << "no task is made";
  }
}

TEST_F(new_task_storage, ADuplicateInEitherDirectionAndAnyCaseIsOverwrittenOnYesAndLeftOnNo) {
  // Parent folders and item name are given apart here, so the task stands for S:\Data\Docs to
  // Cloud\x\Docs, the pair that every row below has to match.
  auto existing = core_task(sync::binding::backup, L"S:\\Data", L"Cloud\\x", L"Docs");
  // The rows give the same pair as stored, in another case, with the sides swapped, and with
  // another first cloud element. In the last one Other\x\Docs is taken as Cloud\x\Docs and so
  // meets the existing task.
  struct row {
    const wchar_t* from;
    const wchar_t* to;
  } rows[] = {
      {L"S:\\Data\\Docs", L"Cloud\\x\\Docs"},
      {L"s:\\DATA\\docs", L"cloud\\X\\DOCS"},
      {L"Cloud\\x\\Docs", L"S:\\Data\\Docs"},
      {L"S:\\Data\\Docs", L"Other\\x\\Docs"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(win::path(r.from).string() + " -> " + win::path(r.to).string());
    // Each row starts from the same task: a Yes before wrote the row's own paths into it.
    existing->set_type(sync::binding::backup);
    existing->set_custom_name("");
    existing->set_src_path(win::path(L"S:\\Data"));
    existing->set_dst_path(win::path(L"Cloud\\x"));
    existing->set_item_name(win::path(L"Docs"));
    win::reset_message_boxes();
    win::script_message_boxes({IDNO});
    // Answering No is not an error: the save still reports S_OK, so only the untouched task shows
    // that nothing was written.
    EXPECT_EQ(S_OK, save_new(properties_for(syncTaskTypeSM_synchronize, r.from, r.to, L"Overwritten")));
    auto boxes = win::recorded_message_boxes();
    ASSERT_EQ(1u, boxes.size());
    // The question is built from the row's own strings. For the last row it therefore names
    // Other\x\Docs, although the match was made with the drive's name in place of Other.
    EXPECT_EQ(std::wstring(L"Task with such source and destination already exists.\nFrom: ") + r.from + L"\nTo: " + r.to +
                  L"\n\nDo you want to overwrite the existing task?\nYES to overwrite.\nNO to ignore this task.",
              boxes[0].text)
        << "the paths as typed";
    EXPECT_EQ(static_cast<UINT>(MB_YESNO | MB_ICONEXCLAMATION), boxes[0].style);
    EXPECT_EQ(owner, boxes[0].owner);
    EXPECT_EQ(sync::binding::backup, existing->get_type()) << "No writes nothing";
    EXPECT_EQ("", existing->get_custom_name());
    EXPECT_EQ(1u, user_tasks().size());

    // The No pass changed nothing, so the Yes pass meets the same duplicate. The record is cleared
    // again so that the final count covers this save alone.
    win::reset_message_boxes();
    win::script_message_boxes({IDYES});
    boost::shared_ptr<sync::binding> written;
    EXPECT_EQ(S_OK, save_new(properties_for(syncTaskTypeSM_synchronize, r.from, r.to, L"Overwritten"), &written));
    // This compares pointers: the storage must hand back the very task that was there, not an
    // equal copy.
    EXPECT_EQ(existing, written) << "Yes writes into the existing task";
    EXPECT_EQ(sync::binding::synchronization, existing->get_type()) << "and gives it the properties' type";
    EXPECT_EQ("Overwritten", existing->get_custom_name());
    EXPECT_EQ(1u, user_tasks().size()) << "no task is added";
    EXPECT_EQ(1u, win::recorded_message_boxes().size());
  }
}

TEST_F(new_task_storage, AServiceCannotBeAskedSoADuplicateIsRefusedAsExisting) {
  auto existing = core_task(sync::binding::backup, L"S:\\Data", L"Cloud\\x", L"Docs");
  win::mark_service_process(true);
  // Yes is scripted although no question may appear. If a box were shown after all, the answer
  // would lead to an overwrite, and the checks of type and name below would notice it.
  win::script_message_boxes({IDYES});
  boost::shared_ptr<sync::binding> made;
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS),
            save_new(properties_for(syncTaskTypeSM_synchronize, L"S:\\Data\\Docs", L"Cloud\\x\\Docs", L"New"), &made));
  // Pins the number a caller receives: ERROR_ALREADY_EXISTS is 183, or 0xB7, and the macro adds
  // the failure bit and the Win32 facility, which gives 0x800700B7.
  EXPECT_EQ(static_cast<HRESULT>(0x800700B7), HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(made);
  EXPECT_EQ(1u, user_tasks().size()) << "nothing is made";
  EXPECT_EQ(sync::binding::backup, existing->get_type()) << "nor overwritten";
  EXPECT_EQ("", existing->get_custom_name());
  EXPECT_TRUE(win::recorded_message_boxes().empty());
}

TEST_F(new_task_storage, AnOverlappingDestinationAsksAboutTheConflict) {
  core_task(sync::binding::backup, L"S:\\Data", L"Cloud\\x", L"Docs");
  // The order of the rows matters because they share one database. The two No rows leave the
  // single existing task, and only then does the Yes row raise the count to 2.
  struct row {
    const wchar_t* to;
    int answer;
    HRESULT result;
    std::size_t tasks_after;
  } rows[] = {
      {L"Cloud\\x\\Docs\\Inner", IDNO, S_OK, 1},  // the new destination inside the existing one
      {L"Cloud\\x", IDNO, S_OK, 1},               // the existing destination inside the new one
      {L"Cloud\\x\\Docs\\Inner", IDYES, S_OK, 2},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(win::path(r.to).string());
    win::reset_message_boxes();
    win::script_message_boxes({r.answer});
    // The source is the existing task's own in every row, so only the destination decides what is
    // asked. A No is again reported as S_OK.
    EXPECT_EQ(r.result, save_new(properties_for(syncTaskTypeSM_backup, L"S:\\Data\\Docs", r.to)));
    auto boxes = win::recorded_message_boxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(std::wstring(L"This task may have a conflict with another existing task.\nFrom: S:\\Data\\Docs\nTo: ") + r.to +
                  L"\n\nAre you sure you want to continue saving the parameters of this task?",
              boxes[0].text);
    EXPECT_EQ(static_cast<UINT>(MB_YESNO | MB_ICONEXCLAMATION), boxes[0].style);
    EXPECT_EQ(r.tasks_after, user_tasks().size());
  }

  // Unrelated destinations and other sources ask nothing.
  win::reset_message_boxes();
  // Same source, but Cloud\z\Docs neither contains Cloud\x\Docs nor lies inside it.
  EXPECT_EQ(S_OK, save_new(properties_for(syncTaskTypeSM_backup, L"S:\\Data\\Docs", L"Cloud\\z\\Docs")));
  // Here the destination does lie inside the existing Cloud\x\Docs, but the source is another
  // folder, so an overlap of destinations alone is not enough for the question.
  EXPECT_EQ(S_OK, save_new(properties_for(syncTaskTypeSM_backup, L"S:\\Elsewhere", L"Cloud\\x\\Docs\\Inner2")));
  EXPECT_TRUE(win::recorded_message_boxes().empty());
  // Two tasks were left by the rows above, and these two saves add one each.
  EXPECT_EQ(4u, user_tasks().size());
}

TEST_F(new_task_storage, InAServiceTheConflictQuestionCountsAsYes) {
  core_task(sync::binding::backup, L"S:\\Data", L"Cloud\\x", L"Docs");
  win::mark_service_process(true);
  // The destination lies inside the existing one, which asks the question in an ordinary process.
  // A service goes on and makes the task, whereas it refuses a duplicate.
  EXPECT_EQ(S_OK, save_new(properties_for(syncTaskTypeSM_backup, L"S:\\Data\\Docs", L"Cloud\\x\\Docs\\Inner")));
  EXPECT_EQ(2u, user_tasks().size());
  EXPECT_TRUE(win::recorded_message_boxes().empty());
}

TEST_F(new_task_storage, ATaskOnADriveThatIsGoneDoesNotBlockNewTasks) {
  make_folder("usb");
  // Held by pointer so that the drive can be taken away in the middle of the test, after the task
  // on it has been made.
  auto drive = std::make_unique<win::scoped_drive>(L"Q:", host("usb"));
  auto unplugged = core_task(sync::binding::backup, L"Q:\\Photos", L"Cloud\\x", L"Docs");
  drive.reset();
  // Confirms the setup: reading this task's source really throws now. Without this the save below
  // could succeed without having met the failing path at all.
  ASSERT_THROW(unplugged->get_src_path(), utils::device_not_found_exception);
  boost::shared_ptr<sync::binding> made;
  EXPECT_EQ(S_OK, save_new(properties_for(syncTaskTypeSM_backup, L"S:\\Data\\Docs", L"Cloud\\y\\Docs"), &made));
  EXPECT_TRUE(made);
  // The unplugged task still counts: it is passed over, not removed.
  EXPECT_EQ(2u, user_tasks().size());
  EXPECT_TRUE(win::recorded_message_boxes().empty());
}

TEST_F(new_task_storage, AnUnknownTypeIsRefusedWithoutMakingATask) {
  // The paths are a valid pair and the database holds no task, so the type number is the only
  // reason left for a refusal. One number is positive and one negative.
  EXPECT_EQ(E_INVALIDARG, save_new(properties_for(6, L"S:\\Data\\Docs", L"Cloud\\x\\Docs")));
  EXPECT_EQ(E_INVALIDARG, save_new(properties_for(-1, L"S:\\Data\\Docs", L"Cloud\\x\\Docs")));
  EXPECT_TRUE(user_tasks().empty());
}

}  // namespace
