// The operation callbacks driven as a user would: the question boxes and their button sets for one
// file and for several items, "Apply to all", the callback without user interface, the caching
// percentages in the progress dialog, the notification count and the download's overwrite rule.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/shell_message_box.h"
#include "platform/shell/progress_dialog.h"
#include "platform/tests/com_test_support.h"
#include "platform/tests/ui_test_support.h"
#include "platform/windows.h"
#include "shellext/integration/operation_callbacks.h"
#include "shellext/namespace/quillmere_module.h"
#include "shellutils/resource.h"
#include "testing/ui/driver.h"

namespace {

namespace driver = qm_testing::ui;
using namespace std::chrono_literals;

// What a question box showed, and the button the test pressed in it.
struct seen_box {
  // Set only by the handler that answer_next installs, so it stays false when no box came up.
  bool shown = false;
  std::wstring text;
  // Control IDs in the order of the box's child windows, without the "Apply to all" check box;
  // comparing them with a row checks the order too.
  std::vector<int> buttons;
  HWND owner = nullptr;
};

// Gives each test COM, a module and a visible owner window. A question returns only after its box
// is answered, so a test queues the button with answer_next before it asks.
class OperationCallbacks : public ComBalance {
 protected:
  void SetUp() override {
    ComBalance::SetUp();
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    win::reset_message_boxes();
    // The module sits in an optional so that it is built after CoInitialize and destroyed before
    // CoUninitialize; a plain member would outlive both calls.
    module_.emplace();
    owner_ = ui_test::top(L"Explorer", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  }
  void TearDown() override {
    // A handler left over from a test holds a reference to a seen_box on that test's stack, which
    // is gone by now, so it must not run any more.
    win::ui::clear_dialog_idle_handlers();
    DestroyWindow(owner_);
    module_.reset();
    CoUninitialize();
    ComBalance::TearDown();
  }

  // The caller owns the one reference returned and has to release it. A failed creation is only
  // recorded, and the null pointer is still handed back, hence the ASSERT_NE in tests that go on
  // to use it.
  template <class T = CNSEDropOperationCBImpl>
  INSEOperationCB* make(BOOL several, BOOL no_ui = FALSE) {
    INSEOperationCB* cb = nullptr;
    EXPECT_EQ(CreateOperationCB<T>(owner_, FALSE, no_ui, several, nse_progress_kind::copying, &cb), S_OK);
    return cb;
  }

  // Answers the next question box with the button (ticking "Apply to all" first when asked).
  void answer_next(seen_box& seen, int button, bool apply_to_all = false) {
    // The button and the flag are copied, but seen is held by reference and has to live until the
    // box has been answered.
    win::ui::add_dialog_idle_handler([&seen, button, apply_to_all](HWND box) {
      seen.shown = true;
      seen.text = driver::text(GetDlgItem(box, IDC_MESSAGE_TEXT));
      seen.owner = GetWindow(box, GW_OWNER);
      // Walks the direct children from the first sibling on. The check box has the window class
      // "Button" as well, so only its ID keeps it out of the list.
      for (HWND b = GetWindow(box, GW_CHILD); b; b = GetWindow(b, GW_HWNDNEXT)) {
        const int id = GetDlgCtrlID(b);
        if (driver::class_name(b) == L"Button" && id != IDC_APPLY_TO_ALL) seen.buttons.push_back(id);
      }
      // The tick has to come first, because pressing the button ends the box.
      if (apply_to_all) driver::click(GetDlgItem(box, IDC_APPLY_TO_ALL));
      driver::click(GetDlgItem(box, button));
      return true;
    });
  }

  driver::strict_policy policy_;
  std::optional<CQuillmereModule> module_;
  HWND owner_ = nullptr;
};

// The initialiser order is low word, then high word: both times share the high word 1 and differ
// only by 100 against 200 in the low word.
const FILETIME k_older{100, 1};
const FILETIME k_newer{200, 1};

TEST_F(OperationCallbacks, QuestionsOfOneFileAndOfSeveralItemsOfferTheirButtonSetsAndMapTheAnswers) {
  // The first three values are passed on as the kind number of AskReplace (0, 1 and 2), so their
  // order matters. The last one only selects AskOverwrite and never reaches AskReplace as a
  // number.
  enum kind { replace_file, new_version, merge, overwrite };
  const struct row {
    BOOL several;
    kind question;
    int button;
    std::vector<int> buttons;
    // No and Cancel both leave the answer FALSE; only the result tells them apart, S_OK for No and
    // the cancelled error for Cancel.
    HRESULT result;
    BOOL yes;
    // Null leaves the wording of that row unchecked.
    const wchar_t* text;
  } rows[] = {
      {FALSE, replace_file, IDYES, {IDYES, IDNO}, S_OK, TRUE,
       L"File 'a.txt' already exists.\nDo you wish to overwrite destination file?"},
      {FALSE, replace_file, IDNO, {IDYES, IDNO}, S_OK, FALSE, nullptr},
      {TRUE, replace_file, IDCANCEL, {IDYES, IDNO, IDCANCEL}, HRESULT_FROM_WIN32(ERROR_CANCELLED), FALSE, nullptr},
      {TRUE, new_version, IDYES, {IDYES, IDNO, IDCANCEL}, S_OK, TRUE,
       L"File with name 'a.txt' already exists. Do you wish to create new version of file?"},
      {FALSE, merge, IDNO, {IDYES, IDNO}, S_OK, FALSE, L"Directory with name 'a.txt' already exists. Merge directory?"},
      {FALSE, overwrite, IDYES, {IDYES, IDNO}, S_OK, TRUE,
       L"File 'a.txt' already exists in destination folder 'Docs'.\nDo you wish to overwrite destination file?"},
      {TRUE, overwrite, IDCANCEL, {IDYES, IDNO, IDCANCEL}, HRESULT_FROM_WIN32(ERROR_CANCELLED), FALSE, nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "several " << r.several << " question " << r.question << " button " << r.button);
    // Whether there are several items is fixed when the callback is created, so each row needs its
    // own callback.
    INSEOperationCB* cb = make(r.several);
    ASSERT_NE(cb, nullptr);
    HWND dialog = nullptr;
    ASSERT_EQ(cb->GetOwnerWindow(&dialog), S_OK);
    seen_box seen;
    answer_next(seen, r.button);
    // Starting at 2, neither TRUE nor FALSE, proves that the call wrote the answer, even when it
    // returns the cancelled error.
    BOOL yes = 2;
    const HRESULT hr = r.question == overwrite ? cb->AskOverwrite(L"a.txt", L"Docs", k_newer, k_older, &yes)
                                               : cb->AskReplace(static_cast<int>(r.question), L"a.txt", L"Docs", &yes);
    EXPECT_EQ(hr, r.result);
    EXPECT_EQ(yes, r.yes);
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(seen.buttons, r.buttons);
    EXPECT_EQ(seen.owner, dialog) << "the box belongs to the progress dialog";
    if (r.text) {
      EXPECT_EQ(seen.text, r.text);
    }
    cb->Release();
  }
}

// These boxes are scripted rather than clicked: script_message_boxes supplies the answer
// beforehand, and the recording afterwards shows style, owner, text and caption.
TEST_F(OperationCallbacks, RetryQuestionsAreShellBoxesWithRetryCancelOrAbortRetryIgnore) {
  const struct row {
    BOOL several;
    int answer;
    // 0x25 is MB_RETRYCANCEL (5) with MB_ICONQUESTION (0x20), used for one file; 0x22 is
    // MB_ABORTRETRYIGNORE (2) with the same icon, used for several items.
    UINT style;
    // Ignore succeeds with retry FALSE, so the remaining items can go on, while Cancel and Abort
    // return the cancelled error. IDOK belongs to neither button set and gives E_FAIL.
    HRESULT result;
    BOOL retry;
  } rows[] = {
      {FALSE, IDRETRY, 0x25, S_OK, TRUE},
      {FALSE, IDCANCEL, 0x25, HRESULT_FROM_WIN32(ERROR_CANCELLED), FALSE},
      {TRUE, IDRETRY, 0x22, S_OK, TRUE},
      {TRUE, IDIGNORE, 0x22, S_OK, FALSE},
      {TRUE, IDABORT, 0x22, HRESULT_FROM_WIN32(ERROR_CANCELLED), FALSE},
      {TRUE, IDOK, 0x22, E_FAIL, FALSE},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "several " << r.several << " answer " << r.answer);
    // Clears the previous row's recording, as exactly one box is expected below.
    win::reset_message_boxes();
    win::script_message_boxes({r.answer});
    INSEOperationCB* cb = make(r.several);
    ASSERT_NE(cb, nullptr);
    HWND dialog = nullptr;
    cb->GetOwnerWindow(&dialog);
    BOOL retry = 2;
    EXPECT_EQ(cb->AskRetry(3, L"a.txt", nullptr, L"Folder is busy", &retry), r.result);
    EXPECT_EQ(retry, r.retry);
    const auto boxes = win::recorded_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].style, r.style);
    EXPECT_EQ(boxes[0].owner, dialog);
    EXPECT_EQ(boxes[0].text, L"Error occurred during the operation with item 'a.txt':\nFolder is busy");
    EXPECT_EQ(boxes[0].caption, GetNamespaceDisplayName());
    cb->Release();
  }
  // A missing item or error text is an invalid argument, whereas a missing place for the answer is
  // E_POINTER. No answer is scripted for these calls.
  INSEOperationCB* cb = make(FALSE);
  BOOL retry = FALSE;
  EXPECT_EQ(cb->AskRetry(0, nullptr, nullptr, L"x", &retry), E_INVALIDARG);
  EXPECT_EQ(cb->AskRetry(0, L"a", nullptr, nullptr, &retry), E_INVALIDARG);
  EXPECT_EQ(cb->AskRetry(0, L"a", nullptr, L"x", nullptr), E_POINTER);
  cb->Release();
}

// The remembered answer belongs to one kind of question: a ticked Yes for kind 0 settles later
// questions of kind 0, while kind 1 still brings up its box.
TEST_F(OperationCallbacks, ApplyToAllAnswersLaterOverwriteQuestionsWithTheSameButtonSetWithoutABox) {
  INSEOperationCB* cb = make(TRUE);
  ASSERT_NE(cb, nullptr);
  seen_box first;
  answer_next(first, IDYES, true);
  BOOL yes = FALSE;
  EXPECT_EQ(cb->AskReplace(0, L"a.txt", nullptr, &yes), S_OK);
  EXPECT_TRUE(first.shown);
  EXPECT_TRUE(yes);
  // The overwrite question shares the replace question's number: answered at once.
  yes = FALSE;
  // The source is the older file here, so TRUE can only come from the remembered Yes and not from
  // a comparison of the times.
  EXPECT_EQ(cb->AskOverwrite(L"b.txt", L"Docs", k_older, k_newer, &yes), S_OK);
  EXPECT_TRUE(yes);
  EXPECT_FALSE(win::ui::dialog_idle_handlers_pending());
  // Another question (a new version) asks.
  seen_box other;
  answer_next(other, IDNO);
  // The answer variable still holds TRUE from the question before, so FALSE shows that the No of
  // this box arrived.
  EXPECT_EQ(cb->AskReplace(1, L"c.txt", nullptr, &yes), S_OK);
  EXPECT_TRUE(other.shown);
  EXPECT_FALSE(yes);
  // Kind 3 never asks.
  yes = FALSE;
  EXPECT_EQ(cb->AskReplace(3, L"d.txt", nullptr, &yes), S_OK);
  EXPECT_TRUE(yes);
  cb->Release();

  // A new operation forgets the remembered answer.
  INSEOperationCB* next = make(TRUE);
  seen_box again;
  answer_next(again, IDNO);
  EXPECT_EQ(next->AskReplace(0, L"a.txt", nullptr, &yes), S_OK);
  EXPECT_TRUE(again.shown);
  next->Release();
}

// Without user interface there is no progress dialog and the questions succeed with FALSE, so a
// caller sees "no, go on" rather than a cancellation. Only ShowError still reaches the user.
TEST_F(OperationCallbacks, WithoutUserInterfaceQuestionsAnswerFalseButErrorsStillShowOwnedByTheForegroundWindow) {
  INSEOperationCB* cb = make(TRUE, TRUE);
  ASSERT_NE(cb, nullptr);
  BOOL value = 2;
  EXPECT_EQ(cb->AskReplace(0, L"a", nullptr, &value), S_OK);
  EXPECT_FALSE(value);
  value = 2;
  // With user interface, kind 3 is answered TRUE unasked; the rule for running without one takes
  // precedence.
  EXPECT_EQ(cb->AskReplace(3, L"a", nullptr, &value), S_OK);
  EXPECT_FALSE(value) << "kind 3 too";
  value = 2;
  EXPECT_EQ(cb->AskOverwrite(L"a", L"b", k_newer, k_older, &value), S_OK);
  EXPECT_FALSE(value);
  value = 2;
  EXPECT_EQ(cb->AskRetry(0, L"a", nullptr, L"e", &value), S_OK);
  EXPECT_FALSE(value);
  value = 2;
  EXPECT_EQ(cb->HasUserCancelled(&value), S_OK);
  EXPECT_FALSE(value);
  value = 2;
  EXPECT_EQ(cb->IsPaused(&value), S_OK);
  EXPECT_FALSE(value);
  EXPECT_EQ(cb->SetCurrentItem(L"Docs\\a", nullptr), S_OK);
  EXPECT_EQ(cb->SetSizeProgress(1, 2), S_OK);
  EXPECT_EQ(cb->SetCachingProgress(1, 3), S_OK);
  // A non-null dummy pointer, never dereferenced, shows that AskKey clears the key.
  LPWSTR key = reinterpret_cast<LPWSTR>(1);
  EXPECT_EQ(cb->AskKey(0, L"a", nullptr, L"e", &key), S_OK);
  EXPECT_EQ(key, nullptr);
  EXPECT_TRUE(win::recorded_message_boxes().empty());
  EXPECT_FALSE(win::ui::dialog_idle_handlers_pending());
  HWND window = nullptr;
  EXPECT_EQ(cb->GetOwnerWindow(&window), E_UNEXPECTED) << "no progress dialog";
  EXPECT_EQ(cb->PauseTimer(), E_UNEXPECTED);

  // With no dialog to own the error box, the foreground window takes that part. The check below
  // compares with GetForegroundWindow rather than owner_, so it does not depend on the system
  // granting this request.
  SetForegroundWindow(owner_);
  win::script_message_boxes({IDOK});
  EXPECT_EQ(cb->ShowError(L"The server refused"), S_OK);
  const auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].owner, GetForegroundWindow());
  EXPECT_EQ(boxes[0].text, L"The server refused");
  // The icon flag alone means a single OK button, since MB_OK is 0.
  EXPECT_EQ(boxes[0].style, static_cast<UINT>(MB_ICONERROR));
  cb->Release();
}

TEST_F(OperationCallbacks, CachingAndHashPercentagesShowInTheProgressDialog) {
  INSEOperationCB* cb = make(FALSE);
  ASSERT_NE(cb, nullptr);
  HWND dialog = nullptr;
  ASSERT_EQ(cb->GetOwnerWindow(&dialog), S_OK);
  // Joins the three lines so that a search finds a text whichever line shows it.
  const auto lines = [&] {
    std::wstring all;
    for (int id : {IDC_PROGRESS_LINE1, IDC_PROGRESS_LINE2, IDC_PROGRESS_LINE3}) all += driver::text(GetDlgItem(dialog, id)) + L"|";
    return all;
  };
  const std::wstring before = lines();
  EXPECT_EQ(cb->SetCachingProgress(5, 0), S_OK);
  // Lets the dialog work off what is pending first; otherwise an unwanted change could appear only
  // after the comparison.
  driver::wait_idle(dialog);
  EXPECT_EQ(lines(), before) << "a total of 0 changes nothing";
  // Percentages are cut off, not rounded: 1 of 3 gives 33, and 2 of 3 below gives 66 rather than
  // 67.
  EXPECT_EQ(cb->SetCachingProgress(1, 3), S_OK);
  EXPECT_TRUE(driver::wait_until([&] { return lines().find(L"Caching (33%)") != std::wstring::npos; }, 2s))
      << driver::dump(dialog);
  EXPECT_EQ(cb->SetHashProgress(2, 3), S_OK);
  EXPECT_TRUE(driver::wait_until([&] { return lines().find(L"Hash calculation (66%)") != std::wstring::npos; }, 2s))
      << driver::dump(dialog);
  cb->Release();
  EXPECT_TRUE(driver::wait_until([&] { return !IsWindow(dialog); }, 5s)) << "the last release stops the dialog";
}

TEST_F(OperationCallbacks, TheFilterCountsOnlyConfiguredNotificationsDirectlyInsideTheFolderComparedWithCase) {
  INSEOperationCB* cb = make(TRUE, TRUE);
  INSEOpCBNotificationFilter* filter = nullptr;
  // The filter is a second interface of the same callback, and QueryInterface adds a reference, so
  // both pointers are released at the end.
  ASSERT_EQ(cb->QueryInterface(IID_INSEOpCBNotificationFilter, reinterpret_cast<void**>(&filter)), S_OK);
  const auto notify_all = [&] {
    // Each note that must not count misses just one condition: b.txt the status, c.txt the
    // operation, d.txt the case of the parent, and e.txt the depth, as its operation 15 is
    // configured.
    const struct note {
      int status, operation;
      const wchar_t* path;
    } notes[] = {
        {0, 2, L"Quillmere\\Docs\\a.txt"},      // counted
        {0, 14, L"Quillmere\\Docs\\Sub"},       // counted
        {-1, 2, L"Quillmere\\Docs\\b.txt"},     // an error
        {0, 0, L"Quillmere\\Docs\\c.txt"},      // a copy
        {0, 3, L"Quillmere\\docs\\d.txt"},      // the parent differs in case
        {0, 15, L"Quillmere\\Docs\\Sub\\e.txt"}, // deeper
        {0, 3, L"Quillmere\\Docs\\f.txt"},      // counted
    };
    for (const note& n : notes) EXPECT_EQ(cb->Notify(n.status, n.operation, n.path, nullptr), S_OK);
  };
  int count = -1;
  notify_all();
  EXPECT_EQ(filter->GetCount(&count), S_OK);
  EXPECT_EQ(count, 0) << "nothing counts before Enable";
  filter->SetFolder(L"Quillmere\\Docs");
  filter->AddStatus(0);
  // Operation 2 is added twice on purpose; a.txt must still count once.
  for (int operation : {2, 14, 15, 3, 2}) filter->AddOperation(operation);
  filter->Enable(TRUE);
  notify_all();
  filter->GetCount(&count);
  // Three are a.txt, Sub and f.txt of the second round; the first round, sent before Enable, adds
  // nothing afterwards.
  EXPECT_EQ(count, 3);
  EXPECT_EQ(filter->GetCount(nullptr), E_POINTER);
  filter->Release();
  cb->Release();
}

TEST_F(OperationCallbacks, TheDownloadCallbackOverwritesOnlyWithANewerSourceAndNamesTheComputer) {
  INSEOperationCB* cb = nullptr;
  ASSERT_EQ(CreateDownloadOperationCB(owner_, FALSE, FALSE, &cb), S_OK);
  // The source must be strictly newer, so equal times answer FALSE. The last row needs both words:
  // {0, 2} is 2^33 ticks and {0xFFFFFFFF, 1} is 2^33 - 1, so the source is newer by one tick
  // although its low word is smaller.
  const struct row {
    FILETIME source, destination;
    BOOL yes;
  } rows[] = {{k_newer, k_older, TRUE}, {k_older, k_older, FALSE}, {k_older, k_newer, FALSE}, {{0, 2}, {0xFFFFFFFF, 1}, TRUE}};
  for (const row& r : rows) {
    BOOL yes = 2;
    // This callback decides by the times alone, so null names are accepted and no box appears.
    EXPECT_EQ(cb->AskOverwrite(nullptr, nullptr, r.source, r.destination, &yes), S_OK);
    EXPECT_EQ(yes, r.yes);
  }
  EXPECT_EQ(cb->AskOverwrite(L"a", L"b", k_newer, k_older, nullptr), E_POINTER);
  EXPECT_FALSE(win::ui::dialog_idle_handlers_pending());
  EXPECT_EQ(cb->SetCurrentItem(L"Quillmere\\Docs\\a.txt", L"C:\\Users\\ann\\Downloads"), S_OK);
  EXPECT_EQ(cb->SetCurrentItem(nullptr, nullptr), E_INVALIDARG);
  cb->Release();
}

}  // namespace
