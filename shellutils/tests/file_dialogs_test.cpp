// The open and save dialog exports played from the file dialogs' script, with the dialogs' own
// boxes answered as a user would: picks, cancels, the replace question and a missing folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/tests/files_test_support.h"
#include "platform/tests/ui_test_support.h"
#include "shellutils/shellutils.h"
#include "testing/ui/driver.h"

namespace {

namespace driver = qm_testing::ui;
using win::shell::file_dialog_step;

// Each label is followed by its pattern, with a null after every string. The last explicit null
// plus the literal's own terminator form the empty string that ends the list.
const wchar_t k_filter[] = L"Task files\0*.qmtask\0All files\0*.*\0";

// The dialog script, the message boxes and the idle handlers are shared outside the fixture, so
// they are cleared around each test. A test scripts the dialog's steps, queues answers for its
// boxes, runs an export and then reads what was recorded.
class FileDialogs : public TempDrive {
 protected:
  void SetUp() override {
    TempDrive::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be checked
    // here before files and windows are made.
    if (HasFatalFailure()) return;
    win::shell::reset_file_dialogs();
    win::reset_message_boxes();
    make_folder("docs");
    write("docs/old.txt");
    owner = ui_test::top(L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  }
  void TearDown() override {
    DestroyWindow(owner);
    win::ui::clear_dialog_idle_handlers();
    win::shell::reset_file_dialogs();
    win::reset_message_boxes();
    // Living ATL objects normally hold a lock on the module, so a count above zero means something
    // was left unreleased.
    EXPECT_EQ(ATL::_pAtlModule->GetLockCount(), 0);
    TempDrive::TearDown();
  }

  driver::strict_policy policy;
  HWND owner = nullptr;
};

// A box the dialog asks is answered by clicking the button, once it is open.
void answer_box(int button, std::vector<std::wstring>& texts) {
  // The handler runs later, while the export is still waiting on its dialog. It keeps a reference
  // to texts, so the vector must outlive the handler; button is copied.
  win::ui::add_dialog_idle_handler([button, &texts](HWND box) {
    // The text is read before the click, because the click can close the box.
    texts.push_back(driver::text(GetDlgItem(box, 0xFFFF)));
    driver::click(GetDlgItem(box, button));
    return true;
  });
}

TEST_F(FileDialogs, TheScriptsPicksCancelsAndBoxesGiveTheExportsAnswers) {
  using export_function = HRESULT (*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPWSTR*);
  const struct {
    const char* what;
    export_function run;
    std::vector<file_dialog_step> steps;
    std::vector<int> boxes;  // buttons clicked in the boxes asked, in order
    HRESULT result;
    // Compared only when result is S_OK; the failing rows leave it empty.
    std::wstring path;
  } cases[] = {
      {"a pick returns its path", ShellUtils::OpenFileDialog, {{file_dialog_step::pick, L"T:\\docs\\old.txt"}}, {}, S_OK,
       L"T:\\docs\\old.txt"},
      {"cancel", ShellUtils::OpenFileDialog, {{file_dialog_step::cancel, L""}}, {}, E_FAIL, L""},
      {"a missing folder brings the box and the dialog stays", ShellUtils::OpenFileDialog,
       {{file_dialog_step::pick, L"T:\\gone\\new.txt"}, {file_dialog_step::pick, L"T:\\docs\\new.txt"}}, {IDOK}, S_OK,
       L"T:\\docs\\new.txt"},
      {"a new file is saved without a question", ShellUtils::SaveFileDialog,
       {{file_dialog_step::pick, L"T:\\docs\\new.txt"}}, {}, S_OK, L"T:\\docs\\new.txt"},
      {"replacing: No keeps the dialog, Yes takes the file", ShellUtils::SaveFileDialog,
       {{file_dialog_step::pick, L"T:\\docs\\old.txt"}, {file_dialog_step::pick, L"T:\\docs\\old.txt"}}, {IDNO, IDYES},
       S_OK, L"T:\\docs\\old.txt"},
      {"replacing: No, then cancel", ShellUtils::SaveFileDialog,
       {{file_dialog_step::pick, L"T:\\docs\\old.txt"}, {file_dialog_step::cancel, L""}}, {IDNO}, E_FAIL, L""},
      {"saving needs no existing folder", ShellUtils::SaveFileDialog, {{file_dialog_step::pick, L"T:\\gone\\new.txt"}},
       {}, S_OK, L"T:\\gone\\new.txt"},
      {"the script ran out", ShellUtils::SaveFileDialog, {}, {}, E_FAIL, L""},
  };
  for (const auto& c : cases) {
    // Records must start empty for each row, since the check below expects exactly one dialog per
    // row.
    win::shell::reset_file_dialogs();
    win::reset_message_boxes();
    win::shell::script_file_dialogs(c.steps);
    std::vector<std::wstring> box_texts;
    // The answers are queued before the export is called, as it does not return until the dialog
    // is done. The replace row queues IDNO and then IDYES, one for each pick of old.txt.
    for (int button : c.boxes) answer_box(button, box_texts);
    // A marker that is not null and is never dereferenced. It tells an output left alone from one
    // that was set to null.
    LPWSTR untouched = reinterpret_cast<LPWSTR>(0x1);
    LPWSTR path = untouched;
    EXPECT_EQ(c.run(owner, L"Choose a file", L"T:\\docs\\start.txt", k_filter, &path), c.result)
        << c.what;
    // Only a successful call hands out memory to free; after a failure path still holds the
    // marker, which must not reach CoTaskMemFree.
    if (c.result == S_OK) {
      EXPECT_EQ(std::wstring(path), c.path) << c.what;
      CoTaskMemFree(path);
    } else {
      EXPECT_EQ(path, untouched) << c.what;
    }
    EXPECT_EQ(box_texts.size(), c.boxes.size()) << c.what;
    for (const auto& text : box_texts) EXPECT_NE(text.find(L".txt"), std::wstring::npos) << c.what << ": the box names the file";
    // A handler still waiting means that an expected box did not open.
    EXPECT_FALSE(win::ui::dialog_idle_handlers_pending()) << c.what;
    // The checks above do not stop the test, so a leftover handler would otherwise answer a box of
    // the next row.
    win::ui::clear_dialog_idle_handlers();
    const auto records = win::shell::recorded_file_dialogs();
    // One record even in rows with two picks: a refused pick keeps the same dialog open. The
    // assertion also guards the reads of records[0].
    ASSERT_EQ(records.size(), 1u) << c.what;
    const bool open = c.run == ShellUtils::OpenFileDialog;
    // The two values differ only in bit 0x800, which is set for opening and not for saving.
    EXPECT_EQ(records[0].options, open ? 0x80802u : 0x80002u) << c.what;
    EXPECT_EQ(records[0].title, L"Choose a file");
    EXPECT_EQ(records[0].owner, owner);
    EXPECT_EQ(records[0].filter_index, 1u);
    // This is the name the caller proposed, not the one picked by the script.
    EXPECT_EQ(records[0].file_name, L"T:\\docs\\start.txt");
    EXPECT_EQ(records[0].filters, (std::vector<std::pair<std::wstring, std::wstring>>{
                                      {L"Task files", L"*.qmtask"}, {L"All files", L"*.*"}}));
  }
}

TEST_F(FileDialogs, ANullOutPointerOrANameTooLongForTheBufferShowsNoDialog) {
  // The two cancels are for the two calls further down that do reach a dialog; the four refused
  // calls should use none.
  win::shell::script_file_dialogs({{file_dialog_step::cancel, L""}, {file_dialog_step::cancel, L""}});
  EXPECT_EQ(ShellUtils::OpenFileDialog(nullptr, L"t", nullptr, k_filter, nullptr), E_POINTER);
  EXPECT_EQ(ShellUtils::SaveFileDialog(nullptr, L"t", nullptr, k_filter, nullptr), E_POINTER);
  LPWSTR path = nullptr;
  // With its terminator this name takes 66561 characters, one more than the longest accepted name
  // of 66559 plus terminator, which takes 66560.
  const std::wstring too_long(66560, L'n');
  EXPECT_EQ(ShellUtils::SaveFileDialog(nullptr, L"t", too_long.c_str(), k_filter, &path), E_INVALIDARG);
  EXPECT_EQ(ShellUtils::OpenFileDialog(nullptr, L"t", too_long.c_str(), k_filter, &path), E_INVALIDARG);
  EXPECT_TRUE(win::shell::recorded_file_dialogs().empty());
  // The longest name that fits goes to the dialog whole; no name leaves the field empty.
  const std::wstring longest(66559, L'n');
  EXPECT_EQ(ShellUtils::SaveFileDialog(nullptr, L"t", longest.c_str(), k_filter, &path), E_FAIL);
  EXPECT_EQ(ShellUtils::OpenFileDialog(nullptr, L"t", nullptr, k_filter, &path), E_FAIL);
  const auto records = win::shell::recorded_file_dialogs();
  // E_FAIL alone would not prove that a dialog was shown with these names, so the records are
  // counted and compared.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].file_name, longest);
  EXPECT_EQ(records[1].file_name, L"");
  EXPECT_EQ(path, nullptr);
}

}  // namespace
