// GetOpenFileNameW and GetSaveFileNameW played from the file dialogs' script: picks, cancels,
// the missing-folder refusal, the replace prompt answered yes and no, and a buffer too small.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tests/files_test_support.h"
#include "platform/windows.h"

namespace {

using win::shell::file_dialog_step;

// Larger than 0xFFFF on purpose of the too-long path test: a path that overflows this buffer needs
// a count that no longer fits in 16 bits, so the capped value can be checked.
constexpr DWORD k_buffer = 66560;
// Pairs of label and pattern, each string ended by a null. The literal's own terminator follows
// the last written \0, giving the empty string that closes the list.
const wchar_t k_filter[] = L"Text files\0*.txt\0All files\0*.*\0";

// Gives each test a zeroed, valid request on a drive that holds docs and docs/old.txt, with the
// dialog script and the message boxes reset before and after. Tests change only the fields they
// are about.
class FileNameDialogs : public TempDrive {
 protected:
  void SetUp() override {
    TempDrive::SetUp();
    win::shell::reset_file_dialogs();
    win::reset_message_boxes();
    make_folder("docs");
    write("docs/old.txt");
    // Sized before lpstrFile takes data(). The pointer stays good only while the vector is not
    // reallocated, so tests write into it in place and never resize it.
    buffer_.assign(k_buffer, L'\0');
    ofn_ = {};
    ofn_.lStructSize = sizeof ofn_;
    ofn_.hwndOwner = reinterpret_cast<HWND>(0x10040);
    ofn_.lpstrFilter = k_filter;
    ofn_.nFilterIndex = 1;
    ofn_.lpstrFile = buffer_.data();
    ofn_.nMaxFile = k_buffer;
    ofn_.lpstrInitialDir = L"T:\\docs";
  }
  void TearDown() override {
    win::shell::reset_file_dialogs();
    win::reset_message_boxes();
    TempDrive::TearDown();
  }

  std::vector<wchar_t> buffer_;
  OPENFILENAMEW ofn_{};
};

TEST_F(FileNameDialogs, TheScriptAnswersAsAUserWould) {
  struct row {
    const char* what;
    bool save;
    DWORD flags;
    std::vector<file_dialog_step> steps;
    // Answers for the replace prompts, used in order. The refusal rows leave this empty although a
    // box is shown, since that box offers only OK.
    std::vector<int> box_answers;
    BOOL result;
    std::wstring file;              // the path handed back
    std::vector<UINT> box_styles;   // the boxes asked, in order
  };
  // The styles tell the two boxes apart: only the replace prompt has Yes and No. The checks below
  // use this value to choose which text and caption to expect.
  const UINT refusal = MB_OK | MB_ICONWARNING, replace = MB_YESNO | MB_ICONWARNING;
  // Flags 0x80802 and 0x80002 differ only in bit 0x800, and the rows tie that bit to the refusal
  // of a missing folder. A refusal or IDNO keeps the dialog open and moves on to the next step,
  // while a cancel or an empty script ends it with FALSE. The cancel row has a spare pick after
  // the cancel, which would turn the result TRUE if the dialog read on.
  for (const row& r : std::vector<row>{
           {"pick a new file", true, 0x80802, {{file_dialog_step::pick, L"T:\\docs\\new.txt"}}, {}, TRUE,
            L"T:\\docs\\new.txt", {}},
           {"cancel", true, 0x80802, {{file_dialog_step::cancel, L""}, {file_dialog_step::pick, L"T:\\docs\\new.txt"}},
            {}, FALSE, L"", {}},
           {"no script left", false, 0x80002, {}, {}, FALSE, L"", {}},
           {"a missing folder is refused and the dialog stays", true, 0x80802,
            {{file_dialog_step::pick, L"T:\\gone\\new.txt"}, {file_dialog_step::pick, L"T:\\docs\\new.txt"}}, {}, TRUE,
            L"T:\\docs\\new.txt", {refusal}},
           {"a missing folder, then cancel", false, 0x80802,
            {{file_dialog_step::pick, L"T:\\gone\\new.txt"}, {file_dialog_step::cancel, L""}}, {}, FALSE, L"", {refusal}},
           {"without the flag a missing folder is taken", true, 0x80002, {{file_dialog_step::pick, L"T:\\gone\\new.txt"}},
            {}, TRUE, L"T:\\gone\\new.txt", {}},
           {"replace answered yes", true, 0x80802, {{file_dialog_step::pick, L"T:\\docs\\old.txt"}}, {IDYES}, TRUE,
            L"T:\\docs\\old.txt", {replace}},
           {"replace answered no, then another file", true, 0x80002,
            {{file_dialog_step::pick, L"T:\\docs\\old.txt"}, {file_dialog_step::pick, L"T:\\docs\\other.txt"}}, {IDNO},
            TRUE, L"T:\\docs\\other.txt", {replace}},
           {"replace answered no, then yes", true, 0x80802,
            {{file_dialog_step::pick, L"T:\\docs\\old.txt"}, {file_dialog_step::pick, L"T:\\docs\\old.txt"}},
            {IDNO, IDYES}, TRUE, L"T:\\docs\\old.txt", {replace, replace}},
           {"replace answered no, then cancel", true, 0x80802,
            {{file_dialog_step::pick, L"T:\\docs\\old.txt"}, {file_dialog_step::cancel, L""}}, {IDNO}, FALSE, L"",
            {replace}},
           {"opening an existing file asks nothing", false, 0x80802, {{file_dialog_step::pick, L"T:\\docs\\old.txt"}},
            {}, TRUE, L"T:\\docs\\old.txt", {}},
       }) {
    SCOPED_TRACE(r.what);
    // Rows share the global script and records. Without a fresh start, the pick left over from the
    // cancel row could reach the next one, and the count of one record below would not hold.
    win::shell::reset_file_dialogs();
    win::reset_message_boxes();
    win::shell::script_file_dialogs(r.steps);
    win::script_message_boxes(r.box_answers);
    // The text in the buffer on entry is taken as the proposed name, so the path from the row
    // before must go. Filling in place keeps lpstrFile valid.
    std::fill(buffer_.begin(), buffer_.end(), L'\0');
    ofn_.Flags = r.flags;
    BOOL result = r.save ? GetSaveFileNameW(&ofn_) : GetOpenFileNameW(&ofn_);
    EXPECT_EQ(result, r.result);
    // Zero is expected for the FALSE rows too: a cancel is not an error, and this is how a caller
    // tells it from a failed call.
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    // After FALSE the buffer is not examined, so the empty file in those rows stands for no path
    // rather than for checked content.
    if (r.result) {
      EXPECT_EQ(std::wstring(buffer_.data()), r.file);
    }
    auto boxes = win::recorded_message_boxes();
    // Must stop on a mismatch, because the loop indexes both lists with one counter.
    ASSERT_EQ(boxes.size(), r.box_styles.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      EXPECT_EQ(boxes[i].style, r.box_styles[i]);
      EXPECT_EQ(boxes[i].owner, ofn_.hwndOwner);
      if (r.box_styles[i] == replace) {
        // The prompt names the file without its folder, whereas the refusal is searched for the
        // full path. The name is fixed here because old.txt is the only existing file the rows
        // save over.
        EXPECT_EQ(boxes[i].text, L"old.txt already exists.\nDo you want to replace it?");
        EXPECT_EQ(boxes[i].caption, L"Confirm Save As");
      } else {
        EXPECT_NE(boxes[i].text.find(L"T:\\gone\\new.txt"), std::wstring::npos) << "names the path";
        EXPECT_EQ(boxes[i].caption, r.save ? L"Save As" : L"Open");
      }
    }
    auto records = win::shell::recorded_file_dialogs();
    // One call makes one record, however many steps it used up.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].options, r.flags);
    // The record keeps a cancel as an HRESULT, though the caller sees only FALSE and an extended
    // error of 0.
    EXPECT_EQ(records[0].result, r.result ? S_OK : HRESULT_FROM_WIN32(ERROR_CANCELLED));
  }
}

TEST_F(FileNameDialogs, TheRecordHoldsTheRequest) {
  win::shell::script_file_dialogs({{file_dialog_step::cancel, L""}});
  // Text placed in the buffer before the call is the proposed name, which the record should show
  // as file_name. The scripted cancel lets the call end without a pick.
  std::wcscpy(buffer_.data(), L"proposed.txt");
  ofn_.Flags = 0x80802;
  ofn_.lpstrTitle = L"Export the log";
  EXPECT_FALSE(GetSaveFileNameW(&ofn_));
  auto records = win::shell::recorded_file_dialogs();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].owner, ofn_.hwndOwner);
  EXPECT_EQ(records[0].title, L"Export the log");
  EXPECT_EQ(records[0].folder, L"T:\\docs");
  EXPECT_EQ(records[0].file_name, L"proposed.txt");
  EXPECT_EQ(records[0].filter_index, 1u);
  using pairs = std::vector<std::pair<std::wstring, std::wstring>>;
  EXPECT_EQ(records[0].filters, (pairs{{L"Text files", L"*.txt"}, {L"All files", L"*.*"}}));
}

// Offsets count characters from the start of the path. In T:\docs\report.final.txt the name starts
// at 8 and the last dot is at 20, so the extension is at 21; the earlier dot at 14 does not count.
// A name ending in a dot gives 0, unlike a name with no dot, which gives the terminator's index.
TEST_F(FileNameDialogs, TheTakenPathIsSplitForTheCaller) {
  struct row {
    const wchar_t* path;
    WORD offset, extension;
    const wchar_t* title;
  };
  for (const row& r : std::initializer_list<row>{
           {L"T:\\docs\\report.final.txt", 8, 21, L"report.final.txt"},
           {L"T:\\docs\\README", 8, 14, L"README"},  // no extension: the terminator
           {L"T:\\docs\\odd.", 8, 0, L"odd."},
           {L"T:\\d.x\\plain", 7, 12, L"plain"},     // a dot in a folder is no extension
       }) {
    wchar_t title[8];
    ofn_.lpstrFileTitle = title;
    ofn_.nMaxFileTitle = 8;
    // With no other flag set, T:\d.x\plain can be picked although the test makes no such folder.
    ofn_.Flags = OFN_EXPLORER;
    win::shell::script_file_dialogs({{file_dialog_step::pick, r.path}});
    ASSERT_TRUE(GetOpenFileNameW(&ofn_)) << r.path;
    EXPECT_EQ(ofn_.nFileOffset, r.offset) << r.path;
    EXPECT_EQ(ofn_.nFileExtension, r.extension) << r.path;
    // Eight characters leave room for seven and the terminator, so report.final.txt comes back as
    // "report." while README fits whole.
    EXPECT_EQ(std::wstring(title), std::wstring(r.title).substr(0, 7)) << "cut to the title's buffer";
  }
}

TEST_F(FileNameDialogs, APathLongerThanTheBufferIsRefused) {
  // 8 + 66560 + 4 characters, so 66573 with the terminator: too long for the buffer and also above
  // 0xFFFF.
  std::wstring long_path = L"T:\\docs\\" + std::wstring(k_buffer, L'a') + L".txt";
  struct row {
    std::wstring path;
    DWORD buffer;
    BOOL result;
  };
  for (const row& r : std::vector<row>{{long_path, k_buffer, FALSE},
                                       {L"T:\\docs\\abc.txt", 16, TRUE},  // 15 characters and the terminator
                                       {L"T:\\docs\\abcd.txt", 16, FALSE}}) {
    ofn_.nMaxFile = r.buffer;
    ofn_.Flags = 0x80802;
    // A refused call leaves a count in the first character, which the next row would otherwise
    // pass in as a proposed name.
    buffer_[0] = L'\0';
    win::shell::script_file_dialogs({{file_dialog_step::pick, r.path}});
    EXPECT_EQ(GetSaveFileNameW(&ofn_), r.result) << r.buffer;
    if (r.result) {
      EXPECT_EQ(CommDlgExtendedError(), 0u);
      EXPECT_EQ(std::wstring(buffer_.data()), r.path);
    } else {
      EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
      // The count includes the terminator and is capped at 0xFFFF: abcd.txt gives 16 + 1 = 17, and
      // the long path gives 65535 instead of 66573.
      EXPECT_EQ(static_cast<DWORD>(buffer_[0]), std::min<DWORD>(static_cast<DWORD>(r.path.size() + 1), 0xFFFF))
          << "the characters needed";
    }
  }
}

TEST_F(FileNameDialogs, BadStructuresAreRefused) {
  // A good pick is waiting, so FALSE below comes from the check of the structure and not from an
  // empty script.
  win::shell::script_file_dialogs({{file_dialog_step::pick, L"T:\\docs\\new.txt"}});
  ofn_.lStructSize = sizeof ofn_ - 4;
  EXPECT_FALSE(GetOpenFileNameW(&ofn_));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE);
  EXPECT_FALSE(GetOpenFileNameW(nullptr));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE);
  // The size is made right again so that the zero nMaxFile is the only thing left to refuse. A
  // null pointer, by contrast, reports the same error as a wrong size.
  ofn_.lStructSize = sizeof ofn_;
  ofn_.nMaxFile = 0;
  EXPECT_FALSE(GetSaveFileNameW(&ofn_));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_INITIALIZATION);
  EXPECT_TRUE(win::shell::recorded_file_dialogs().empty()) << "nothing was shown";
}

// A name typed into a namespace folder: the folder parses it for a new file (the bind context's
// mode exactly STGM_CREATE) and names the path taken; a refusal keeps the dialog open.
TEST_F(FileNameDialogs, ANameTypedIntoANamespaceFolderIsParsedThereForANewFile) {
  const CLSID cloud = win::guid_from_text("5FA947B5-650A-4374-8A9A-5EFA4F126834");
  // The handler gets what follows the folder's own identifier: empty for the folder itself,
  // otherwise a name with its leading backslash. Only Notes.txt is known; other names fail with
  // file not found.
  win::shell::register_namespace(cloud, [](const std::wstring& rest, win::shell::namespace_item& out) {
    if (rest.empty()) out = {L"Cloud", SFGAO_FOLDER};
    else if (rest == L"\\Notes.txt") out = {L"Notes.txt", SFGAO_STREAM};
    else return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    return S_OK;
  });
  // The last part repeats the identifier in cloud, and the two must change together or the handler
  // is not reached.
  const std::wstring folder = L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{5FA947B5-650A-4374-8A9A-5EFA4F126834}";
  win::shell::script_file_dialogs({{file_dialog_step::pick, folder + L"\\missing.txt"},
                                   {file_dialog_step::pick, folder + L"\\Notes.txt"}});
  ofn_.Flags = 0x80002;
  EXPECT_TRUE(GetSaveFileNameW(&ofn_));
  EXPECT_EQ(std::wstring(buffer_.data()), folder + L"\\Notes.txt");
  const auto records = win::shell::recorded_file_dialogs();
  ASSERT_EQ(records.size(), 1u);
  // Refused picks are kept beside the accepted one, in the order tried, each with the HRESULT its
  // parse gave.
  ASSERT_EQ(records[0].picked.size(), 2u);
  EXPECT_EQ(records[0].picked[0].second, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(records[0].picked[1].second, S_OK);
  // The open dialog takes such a pick as written.
  win::shell::script_file_dialogs({{file_dialog_step::pick, folder + L"\\missing.txt"}});
  EXPECT_TRUE(GetOpenFileNameW(&ofn_));
  EXPECT_EQ(std::wstring(buffer_.data()), folder + L"\\missing.txt");
  // Replaces the handler with null so that the lambda does not stay registered for later tests.
  win::shell::register_namespace(cloud, nullptr);
}

}  // namespace
