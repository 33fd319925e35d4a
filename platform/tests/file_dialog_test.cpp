// The scripted file dialogs: made by class, their settings as Show records them, the filter
// asked for offered items, the event handlers for picks, results and cancellation; the save
// dialog's proposed name, default folder and extension, typed names and the overwrite question.
#include <gtest/gtest.h>

#include <atomic>
#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/com/storage_modes.h"
#include "platform/tests/files_test_support.h"
#include "platform/windows.h"

namespace {

using win::shell::file_dialog_step;

// Hides names that hold "hidden"; answers each OnFileOk from a list, noting the selection.
class test_handler final : public IFileDialogEvents, public IShellItemFilter {
 public:
  // Used up from the front, one for each OnFileOk call; once the list is empty, picks are accepted
  // with S_OK.
  std::vector<HRESULT> answers;
  std::vector<std::wstring> selections;

  // The object has two interface bases, so each answer needs its own static_cast to point at the
  // right vtable. IUnknown shares the pointer of IFileDialogEvents, because COM wants one stable
  // identity for an object. An unknown interface sets the output to null and takes no reference.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == win::iid_of<IFileDialogEvents>())
      *ppv = static_cast<IFileDialogEvents*>(this);
    else if (riid == win::iid_of<IShellItemFilter>())
      *ppv = static_cast<IShellItemFilter*>(this);
    else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }  // lives on the test's stack

  // The dialog calls this for a pick whose item it could find, before the pick becomes the result.
  // S_OK accepts it; the tests show both S_FALSE and E_FAIL sending the dialog on to the next
  // step. The checks here are EXPECT because a gtest ASSERT needs a function that returns void.
  STDMETHODIMP OnFileOk(IFileDialog* dialog) override {
    IShellItem* current = nullptr;
    EXPECT_EQ(dialog->GetCurrentSelection(&current), S_OK);
    LPWSTR name = nullptr;
    current->GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING, &name);
    // The string is copied into the vector before CoTaskMemFree releases the buffer, which belongs
    // to the caller.
    selections.push_back(name);
    CoTaskMemFree(name);
    current->Release();
    HRESULT answer = answers.empty() ? S_OK : answers.front();
    if (!answers.empty()) answers.erase(answers.begin());
    return answer;
  }
  STDMETHODIMP OnFolderChanging(IFileDialog*, IShellItem*) override { return S_OK; }
  STDMETHODIMP OnFolderChange(IFileDialog*) override { return S_OK; }
  STDMETHODIMP OnSelectionChange(IFileDialog*) override { return S_OK; }
  STDMETHODIMP OnShareViolation(IFileDialog*, IShellItem*, FDE_SHAREVIOLATION_RESPONSE*) override { return S_OK; }
  STDMETHODIMP OnTypeChange(IFileDialog*) override { return S_OK; }
  STDMETHODIMP OnOverwrite(IFileDialog*, IShellItem*, FDE_OVERWRITE_RESPONSE*) override { return S_OK; }

  // S_OK shows the item and S_FALSE hides it. The test is on the whole parsing name, so "hidden"
  // in a parent folder would hide an item too.
  STDMETHODIMP IncludeItem(IShellItem* item) override {
    LPWSTR name = nullptr;
    item->GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING, &name);
    bool hide = std::wstring(name).find(L"hidden") != std::wstring::npos;
    CoTaskMemFree(name);
    return hide ? S_FALSE : S_OK;
  }
  STDMETHODIMP GetEnumFlagsForItem(IShellItem*, SHCONTF*) override { return S_OK; }

  // Starts at 0 because the test itself holds no counted reference. A return to 0 therefore means
  // that the dialog has given back what it took.
  std::atomic<ULONG> refs{0};
};

class FileDialog : public TempDrive {
 protected:
  void SetUp() override {
    TempDrive::SetUp();
    // S_OK rather than S_FALSE is required: S_FALSE would mean that COM was already initialized on
    // this thread, left over from elsewhere.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    // The script and the records are kept outside the dialog objects, so they are cleared both
    // here and in TearDown to keep one test's steps out of the next.
    win::shell::reset_file_dialogs();
    make_folder("Docs");
    make_folder("hidden");
    write("Docs/a.txt");
    ASSERT_EQ(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                               reinterpret_cast<void**>(&dialog_)),
              S_OK);
  }
  void TearDown() override {
    if (dialog_) {
      // Release returns the references that remain; 0 shows that the test and the helpers leaked
      // none. The dialog has to go before CoUninitialize.
      EXPECT_EQ(dialog_->Release(), 0u);
    }
    win::shell::reset_file_dialogs();
    CoUninitialize();
    TempDrive::TearDown();
  }

  // The parsing name of a dialog's result, "<none>" without one.
  static std::wstring result_of(IFileDialog* dialog) {
    IShellItem* result = nullptr;
    // A failed GetResult hands over no item, so there is nothing to release on this path.
    if (FAILED(dialog->GetResult(&result))) return L"<none>";
    LPWSTR name = nullptr;
    result->GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING, &name);
    // The name is copied first, then both the buffer and the item are given back; a leaked item
    // could keep other objects alive past the test.
    std::wstring copy = name;
    CoTaskMemFree(name);
    result->Release();
    return copy;
  }
  std::wstring result_name() { return result_of(dialog_); }

  // Stays null if SetUp stops early, which is why TearDown tests it before releasing.
  IFileOpenDialog* dialog_ = nullptr;
};

TEST_F(FileDialog, ShowRecordsItsSettingsAndFollowsTheScript) {
  IShellItem* folder = nullptr;
  ASSERT_EQ(SHCreateItemFromParsingName(L"T:\\Docs", nullptr, IID_IShellItem, reinterpret_cast<void**>(&folder)), S_OK);
  constexpr GUID client = win::guid_from_text("11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(dialog_->SetOptions(FOS_PICKFOLDERS), S_OK);
  FILEOPENDIALOGOPTIONS options = 0;
  EXPECT_EQ(dialog_->GetOptions(&options), S_OK);
  EXPECT_EQ(options, FOS_PICKFOLDERS);
  EXPECT_EQ(dialog_->SetTitle(L"Choose"), S_OK);
  EXPECT_EQ(dialog_->SetOkButtonLabel(L"Select Folder"), S_OK);
  EXPECT_EQ(dialog_->SetClientGuid(client), S_OK);
  EXPECT_EQ(dialog_->SetFolder(folder), S_OK);
  // The test gives up its own reference at once. The record read after Show still names T:\Docs,
  // so the dialog does not depend on the caller keeping the item.
  folder->Release();

  test_handler handler;
  // Answers to the picks in turn: a.txt gets S_FALSE, Docs gets E_FAIL, and hidden gets S_OK. The
  // pick of T:\nothing uses up no answer, because it fails before the handler is called.
  handler.answers = {S_FALSE, E_FAIL, S_OK};
  DWORD cookie = 0;
  ASSERT_EQ(dialog_->SetFilter(&handler), S_OK);
  ASSERT_EQ(dialog_->Advise(&handler, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  // Show works through these steps in order. An offer asks the filter and records its answer; a
  // pick goes to the event handler. The accepted fourth pick ends the Show, leaving the last one
  // in the script.
  win::shell::script_file_dialogs({{file_dialog_step::offer, L"T:\\Docs"},
                                   {file_dialog_step::offer, L"T:\\hidden"},
                                   {file_dialog_step::offer, L"T:\\nothing"},
                                   {file_dialog_step::pick, L"T:\\Docs\\a.txt"},
                                   {file_dialog_step::pick, L"T:\\Docs"},
                                   {file_dialog_step::pick, L"T:\\nothing"},
                                   {file_dialog_step::pick, L"T:\\hidden"},
                                   {file_dialog_step::pick, L"T:\\Docs"}});
  HWND owner = reinterpret_cast<HWND>(0x1234);
  EXPECT_EQ(dialog_->Show(owner), S_OK);
  // The filter answered S_FALSE for this very folder when it was offered, yet picking it works:
  // the filter decides on offers, not on picks.
  EXPECT_EQ(result_name(), L"T:\\hidden") << "the first pick a handler accepts";
  EXPECT_EQ(handler.selections, (std::vector<std::wstring>{L"T:\\Docs\\a.txt", L"T:\\Docs", L"T:\\hidden"}));

  auto records = win::shell::recorded_file_dialogs();
  ASSERT_EQ(records.size(), 1u);
  const auto& r = records[0];
  EXPECT_EQ(r.owner, owner);
  EXPECT_EQ(r.title, L"Choose");
  EXPECT_EQ(r.ok_label, L"Select Folder");
  EXPECT_EQ(r.options, FOS_PICKFOLDERS);
  EXPECT_EQ(r.folder, L"T:\\Docs");
  EXPECT_EQ(r.client_guid, client);
  EXPECT_EQ(r.result, S_OK);
  // Each offer is recorded with what came of it. A path that does not exist gets a file-not-found
  // code in place of a filter answer.
  EXPECT_EQ(r.offered, (std::vector<std::pair<std::wstring, HRESULT>>{
                           {L"T:\\Docs", S_OK}, {L"T:\\hidden", S_FALSE}, {L"T:\\nothing", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)}}));
  EXPECT_EQ(r.picked, (std::vector<std::pair<std::wstring, HRESULT>>{{L"T:\\Docs\\a.txt", S_FALSE},
                                                                     {L"T:\\Docs", E_FAIL},
                                                                     {L"T:\\nothing", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
                                                                     {L"T:\\hidden", S_OK}}));

  // The step after the accepted pick waits for the next Show, which the handler no longer hears.
  EXPECT_EQ(dialog_->Unadvise(cookie), S_OK);
  // A cookie is good for one Unadvise; the second use is refused as an invalid argument.
  EXPECT_EQ(dialog_->Unadvise(cookie), E_INVALIDARG);
  EXPECT_EQ(dialog_->Show(nullptr), S_OK);
  EXPECT_EQ(result_name(), L"T:\\Docs");
  EXPECT_EQ(handler.selections.size(), 3u);
  EXPECT_EQ(dialog_->SetFilter(nullptr), S_OK);
  // Unadvise and SetFilter(nullptr) must both have released the handler by now. It lives on this
  // function's stack, while the dialog lives on until TearDown.
  EXPECT_EQ(handler.refs.load(), 0u) << "the dialog let go of the handler";
}

TEST_F(FileDialog, CancellingLeavesNoResult) {
  const HRESULT cancelled = HRESULT_FROM_WIN32(ERROR_CANCELLED);
  // HRESULT_FROM_WIN32 puts the Win32 code under 0x80070000; ERROR_CANCELLED is 1223, or 0x4C7,
  // which gives 0x800704C7.
  EXPECT_EQ(cancelled, static_cast<HRESULT>(0x800704C7));
  win::shell::script_file_dialogs({{file_dialog_step::offer, L"T:\\Docs"}, {file_dialog_step::cancel, L""},
                                   {file_dialog_step::pick, L"T:\\Docs"}});
  EXPECT_EQ(dialog_->Show(nullptr), cancelled);
  EXPECT_EQ(result_name(), L"<none>");
  // Starting from a non-null pointer proves that the failing GetResult writes null itself, rather
  // than leaving the variable alone.
  IShellItem* none = reinterpret_cast<IShellItem*>(1);
  EXPECT_EQ(dialog_->GetResult(&none), E_UNEXPECTED);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(dialog_->Show(nullptr), S_OK) << "the pick after the cancel belongs to the next Show";
  EXPECT_EQ(dialog_->Show(nullptr), cancelled) << "a script that runs out cancels";
  EXPECT_EQ(result_name(), L"<none>") << "a new Show forgets the last result";
  // Cancelled and accepted Shows alike leave a record, so three Shows give three.
  auto records = win::shell::recorded_file_dialogs();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].offered.size(), 1u);
  EXPECT_EQ(records[0].offered[0].second, S_OK) << "no filter shows everything";
  EXPECT_EQ(records[0].folder, L"") << "no folder set";
}

TEST_F(FileDialog, ArgumentsAreChecked) {
  EXPECT_EQ(dialog_->SetFolder(nullptr), E_INVALIDARG);
  EXPECT_EQ(dialog_->GetOptions(nullptr), E_POINTER);
  EXPECT_EQ(dialog_->Advise(nullptr, nullptr), E_INVALIDARG);
  IShellItem* folder = reinterpret_cast<IShellItem*>(1);
  // With neither a folder nor a default folder set there is nothing to answer. The non-null start
  // value again shows that the output is cleared.
  EXPECT_EQ(dialog_->GetFolder(&folder), E_UNEXPECTED);
  EXPECT_EQ(folder, nullptr);
  IFileDialogEvents* events = nullptr;
  EXPECT_EQ(dialog_->QueryInterface(win::iid_of<IFileDialogEvents>(), reinterpret_cast<void**>(&events)), E_NOINTERFACE);
}

TEST_F(FileDialog, TheOpenDialogAnswersForTheCommonInterfaceButNotTheSaveOne) {
  IFileDialog* common = nullptr;
  ASSERT_EQ(dialog_->QueryInterface(win::iid_of<IFileDialog>(), reinterpret_cast<void**>(&common)), S_OK);
  // Both pointers must be the same object seen through the base interface. The query took a
  // reference of its own, released just below so that TearDown still sees the count reach 0.
  EXPECT_EQ(static_cast<IFileDialog*>(dialog_), common);
  common->Release();
  IFileSaveDialog* save = reinterpret_cast<IFileSaveDialog*>(1);
  EXPECT_EQ(dialog_->QueryInterface(IID_IFileSaveDialog, reinterpret_cast<void**>(&save)), E_NOINTERFACE);
  EXPECT_EQ(save, nullptr);
}

class FileSaveDialog : public FileDialog {
 protected:
  // The base SetUp comes first because it initializes COM and makes T:\Docs with a.txt in it. The
  // open dialog it creates stays alive beside the save dialog.
  void SetUp() override {
    FileDialog::SetUp();
    ASSERT_EQ(CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileSaveDialog,
                               reinterpret_cast<void**>(&save_)),
              S_OK);
    win::reset_message_boxes();
  }
  void TearDown() override {
    // The save dialog is released before the base TearDown, which ends COM for this thread.
    if (save_) {
      EXPECT_EQ(save_->Release(), 0u);
    }
    win::reset_message_boxes();
    FileDialog::TearDown();
  }
  std::wstring saved_name() { return result_of(save_); }
  // The folder set as the default one through its shell item.
  void default_folder(const wchar_t* path) {
    IShellItem* folder = nullptr;
    ASSERT_EQ(SHCreateItemFromParsingName(path, nullptr, IID_IShellItem, reinterpret_cast<void**>(&folder)), S_OK);
    // The helper's own reference is dropped right after the call, so the dialog has to hold on to
    // the folder by itself.
    EXPECT_EQ(save_->SetDefaultFolder(folder), S_OK);
    folder->Release();
  }

  IFileSaveDialog* save_ = nullptr;
};

TEST_F(FileSaveDialog, AcceptingTheProposedNameSavesItInTheDefaultFolderWithTheDefaultExtension) {
  constexpr GUID client = win::guid_from_text("C9094E5B-FC7E-4730-BDBD-D2057EAFFF08");
  EXPECT_EQ(save_->SetClientGuid(client), S_OK);
  // These flags are 0x2, 0x4 and 0x40, which add up to the 0x46 expected in the record below.
  EXPECT_EQ(save_->SetOptions(FOS_OVERWRITEPROMPT | FOS_STRICTFILETYPES | FOS_FORCEFILESYSTEM), S_OK);
  EXPECT_EQ(save_->SetTitle(L"Create shortcut"), S_OK);
  EXPECT_EQ(save_->SetFileName(L"Start task (Photos)"), S_OK);
  EXPECT_EQ(save_->SetDefaultExtension(L"lnk"), S_OK);
  default_folder(L"T:\\Docs");
  LPWSTR name = nullptr;
  ASSERT_EQ(save_->GetFileName(&name), S_OK);
  EXPECT_STREQ(name, L"Start task (Photos)");
  CoTaskMemFree(name);
  IShellItem* shown = nullptr;
  ASSERT_EQ(save_->GetFolder(&shown), S_OK) << "the default folder stands in for an unset folder";
  shown->Release();

  win::shell::script_file_dialogs({{file_dialog_step::pick, L""}});
  HWND owner = reinterpret_cast<HWND>(0x4321);
  EXPECT_EQ(save_->Show(owner), S_OK);
  // The result is put together from three settings: the default folder T:\Docs, the proposed name,
  // and the default extension "lnk" with a dot in front of it.
  EXPECT_EQ(saved_name(), L"T:\\Docs\\Start task (Photos).lnk") << "a file that does not exist yet";
  EXPECT_FALSE(std::filesystem::exists(host("Docs/Start task (Photos).lnk"))) << "the dialog makes no file";
  IShellItem* result = nullptr;
  // A result item can name a file that is not on disk. The save dialog only reports where to
  // write; creating the file is up to its caller.
  ASSERT_EQ(save_->GetResult(&result), S_OK);
  LPWSTR path = nullptr;
  ASSERT_EQ(result->GetDisplayName(SIGDN_FILESYSPATH, &path), S_OK);
  EXPECT_STREQ(path, L"T:\\Docs\\Start task (Photos).lnk");
  CoTaskMemFree(path);
  result->Release();

  const auto records = win::shell::recorded_file_dialogs();
  ASSERT_EQ(records.size(), 1u);
  const auto& r = records[0];
  EXPECT_EQ(r.owner, owner);
  EXPECT_EQ(r.client_guid, client);
  EXPECT_EQ(r.options, 0x46u);
  EXPECT_EQ(r.title, L"Create shortcut");
  EXPECT_EQ(r.file_name, L"Start task (Photos)");
  EXPECT_EQ(r.default_extension, L"lnk");
  EXPECT_EQ(r.default_folder, L"T:\\Docs");
  EXPECT_EQ(r.folder, L"T:\\Docs");
  EXPECT_EQ(r.result, S_OK);
  // The overwrite prompt is on, but the target does not exist, so no question is asked.
  EXPECT_TRUE(win::recorded_message_boxes().empty());
}

TEST_F(FileSaveDialog, TypedNamesGoIntoTheFolderShownAndKeepTheirOwnExtension) {
  default_folder(L"T:\\");
  IShellItem* folder = nullptr;
  ASSERT_EQ(SHCreateItemFromParsingName(L"T:\\Docs", nullptr, IID_IShellItem, reinterpret_cast<void**>(&folder)), S_OK);
  EXPECT_EQ(save_->SetFolder(folder), S_OK) << "the folder set wins over the default one";
  folder->Release();
  // The extension is given here with its dot and in the earlier test without one; either way the
  // result has a single dot, as in plain.lnk.
  EXPECT_EQ(save_->SetDefaultExtension(L".lnk"), S_OK);
  // A bare name lands in the folder shown, while a full path is kept as typed. The default
  // extension is added only where the name has none: notes.txt stays as it is, and T:\hidden\x
  // becomes T:\hidden\x.lnk.
  struct row {
    const wchar_t* typed;
    const wchar_t* saved;
  } rows[] = {
      {L"notes.txt", L"T:\\Docs\\notes.txt"},
      {L"plain", L"T:\\Docs\\plain.lnk"},
      {L"T:\\other.lnk", L"T:\\other.lnk"},
      {L"T:\\hidden\\x", L"T:\\hidden\\x.lnk"},
  };
  for (const auto& r : rows) {
    // Narrowing each wchar_t to a char works because the typed names are plain ASCII; the text
    // only labels a failure.
    SCOPED_TRACE(std::string(r.typed, r.typed + std::wcslen(r.typed)));
    win::shell::script_file_dialogs({{file_dialog_step::pick, r.typed}});
    EXPECT_EQ(save_->Show(nullptr), S_OK);
    EXPECT_EQ(saved_name(), r.saved);
  }
}

TEST_F(FileSaveDialog, AMissingFolderWarnsAndAnExistingFileIsReplacedOnlyAfterYes) {
  EXPECT_EQ(save_->SetOptions(FOS_OVERWRITEPROMPT), S_OK);
  EXPECT_EQ(save_->SetTitle(L"Save it"), S_OK);
  // The warning takes the first answer, the two questions the others.
  win::script_message_boxes({IDOK, IDNO, IDYES});
  win::shell::script_file_dialogs({{file_dialog_step::pick, L"T:\\nowhere\\a.txt"},
                                   {file_dialog_step::pick, L"T:\\Docs\\a.txt"},
                                   {file_dialog_step::pick, L"T:\\Docs\\a.txt"}});
  // One Show goes through all three picks. The missing folder brings a warning, answered IDOK;
  // a.txt brings a question, answered IDNO; the same pick again is answered IDYES and accepted. A
  // refused pick does not close the dialog.
  EXPECT_EQ(save_->Show(nullptr), S_OK);
  EXPECT_EQ(saved_name(), L"T:\\Docs\\a.txt");
  const auto records = win::shell::recorded_file_dialogs();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].picked, (std::vector<std::pair<std::wstring, HRESULT>>{
                                   {L"T:\\nowhere\\a.txt", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
                                   {L"T:\\Docs\\a.txt", HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)},
                                   {L"T:\\Docs\\a.txt", S_OK}}));
  const auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 3u);
  // The dialog's title is reused as the caption of its message boxes.
  EXPECT_EQ(boxes[0].caption, L"Save it");
  EXPECT_EQ(boxes[0].text, L"T:\\nowhere\\a.txt\nPath does not exist.\nCheck the path and try again.");
  // The question shows just the file name, whereas the warning about a missing folder shows the
  // full path.
  EXPECT_EQ(boxes[1].text, L"a.txt already exists.\nDo you want to replace it?");
  EXPECT_EQ(boxes[2].style, static_cast<UINT>(MB_YESNO | MB_ICONWARNING));

  // Without the option an existing file is taken as it is; cancelling answers the cancel code.
  EXPECT_EQ(save_->SetOptions(0), S_OK);
  win::shell::script_file_dialogs({{file_dialog_step::pick, L"T:\\Docs\\a.txt"}, {file_dialog_step::cancel, L""}});
  EXPECT_EQ(save_->Show(nullptr), S_OK);
  // The count is still 3 because the records were not reset: without FOS_OVERWRITEPROMPT the pick
  // asked no further question.
  EXPECT_EQ(win::recorded_message_boxes().size(), 3u);
  EXPECT_EQ(save_->Show(nullptr), HRESULT_FROM_WIN32(ERROR_CANCELLED));
  // The cancelled Show also drops the result that the Show before it had set.
  EXPECT_EQ(saved_name(), L"<none>");
}

TEST_F(FileSaveDialog, WithoutAFolderABareNameIsRefusedAndAnEmptyNameWithNoProposalToo) {
  win::shell::script_file_dialogs({{file_dialog_step::pick, L"bare.txt"}, {file_dialog_step::pick, L""}});
  // Neither pick is accepted, so the script runs out, and a script that runs out counts as
  // cancelling.
  EXPECT_EQ(save_->Show(nullptr), HRESULT_FROM_WIN32(ERROR_CANCELLED));
  const auto records = win::shell::recorded_file_dialogs();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].picked, (std::vector<std::pair<std::wstring, HRESULT>>{
                                   {L"bare.txt", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)}, {L"", E_INVALIDARG}}));
  // Having no proposed name is no failure: GetFileName answers S_OK and overwrites the non-null
  // start value with null.
  LPWSTR name = reinterpret_cast<LPWSTR>(1);
  EXPECT_EQ(save_->GetFileName(&name), S_OK);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(save_->SetDefaultFolder(nullptr), E_INVALIDARG);
}

TEST_F(FileSaveDialog, ABindContextAskingToCreateNamesAFileYetToBeMadeInAFolderThatIsThere) {
  // The smart pointer releases the context when the test body ends, which is before TearDown
  // uninitializes COM.
  ATL::CComPtr<IBindCtx> context;
  ASSERT_EQ(CreateBindCtx(0, &context), S_OK);
  BIND_OPTS options{};
  options.cbStruct = sizeof(options);
  // This mode, passed along in the bind context, is what lets the parser make an item for a file
  // that does not exist yet.
  options.grfMode = STGM_CREATE;
  ASSERT_EQ(context->SetBindOptions(&options), S_OK);
  // The first two rows differ only in the context, and so does their outcome. The third shows that
  // the parent folder must exist even with the context; the last, that an existing file is still
  // found.
  struct row {
    const wchar_t* name;
    bool with_context;
    HRESULT made;
  } rows[] = {
      {L"T:\\Docs\\new.txt", true, S_OK},
      {L"T:\\Docs\\new.txt", false, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {L"T:\\missing\\new.txt", true, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
      {L"T:\\Docs\\a.txt", true, S_OK},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.name, r.name + std::wcslen(r.name)));
    // Declared inside the loop so that each row starts from a null pointer; an item from an
    // earlier row is released before the next call fills it.
    ATL::CComPtr<IShellItem> item;
    const HRESULT hr = SHCreateItemFromParsingName(r.name, r.with_context ? context.p : nullptr, IID_IShellItem,
                                                   reinterpret_cast<void**>(&item));
    EXPECT_EQ(hr, r.made);
    if (FAILED(hr)) continue;
    SFGAOF attributes = 0;
    // S_FALSE is the right answer, not a failure: three attributes were asked for and the item has
    // only two of them, since it is no folder.
    EXPECT_EQ(item->GetAttributes(SFGAO_FILESYSTEM | SFGAO_STREAM | SFGAO_FOLDER, &attributes), S_FALSE);
    EXPECT_EQ(attributes, SFGAO_FILESYSTEM | SFGAO_STREAM) << "a file, not a folder";
  }
}

}  // namespace
