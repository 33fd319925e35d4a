// The folder browser played from the script: the callback's messages in order, the filter site and
// the filter's answers, selection and the OK button set from the callback, typed names that do not
// parse, cancellation and the ID list it answers.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/tests/files_test_support.h"
#include "platform/windows.h"

namespace {

using win::shell::file_dialog_step;

// Hides items whose names hold "hidden"; counts what it was asked.
class hiding_filter final : public IFolderFilter {
 public:
  // Answers for the two interfaces the object has and hands out a counted reference; another IID
  // gets a null pointer and E_NOINTERFACE.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IFolderFilter) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IFolderFilter*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  // Nothing is deleted at zero, so a test can still read refs once the browser has returned.
  STDMETHODIMP_(ULONG) Release() override { return --refs; }  // lives on the test's stack
  STDMETHODIMP ShouldShow(IShellFolder* folder, PCIDLIST_ABSOLUTE pidl_folder, PCUITEMID_CHILD item) override {
    EXPECT_NE(folder, nullptr);
    // The item's ID list is relative to its folder, so the two are joined to get a full path. The
    // joined list is a new allocation and is freed as soon as the path is taken.
    PIDLIST_ABSOLUTE full = ILCombine(pidl_folder, item);
    wchar_t path[MAX_PATH] = {};
    SHGetPathFromIDListW(full, path);
    ILFree(full);
    asked.push_back(path);
    // S_FALSE hides the item and S_OK shows it. The search covers the whole path, so an item below
    // a folder named "hidden" would be hidden too.
    return std::wstring(path).find(L"hidden") != std::wstring::npos ? S_FALSE : S_OK;
  }
  STDMETHODIMP GetEnumFlags(IShellFolder*, PCIDLIST_ABSOLUTE, HWND*, DWORD*) override { return S_OK; }
  std::vector<std::wstring> asked;
  std::atomic<ULONG> refs{0};
};

// What the callback saw, and what it does on each message.
struct callback_log {
  std::vector<std::wstring> messages;
  hiding_filter filter;
  const wchar_t* initial = nullptr;  // set with BFFM_SETSELECTIONW at BFFM_INITIALIZED
  std::wstring disable_ok_for;        // BFFM_ENABLEOK FALSE when this is selected
  // Returned for BFFM_VALIDATEFAILEDW: non-zero keeps the browser going, zero ends it.
  int validate_answer = 1;
  bool site_seen = false;
};

std::wstring path_of(LPARAM pidl) {
  wchar_t path[MAX_PATH] = {};
  // A null ID list, which is what a cancelled browser answers, and a list with no file system path
  // both become "(none)".
  if (!pidl || !SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(pidl), path)) return L"(none)";
  return path;
}

int callback(HWND window, UINT message, LPARAM lParam, LPARAM data) {
  auto& log = *reinterpret_cast<callback_log*>(data);
  switch (message) {
    // Comes with an object at the start and with null at the end, so the filter can only be set on
    // the first of the two.
    case BFFM_IUNKNOWN:
      log.messages.push_back(lParam ? L"IUNKNOWN" : L"IUNKNOWN null");
      if (lParam) {
        IFolderFilterSite* site = nullptr;
        EXPECT_EQ(reinterpret_cast<IUnknown*>(lParam)->QueryInterface(IID_IFolderFilterSite, reinterpret_cast<void**>(&site)), S_OK);
        if (site) {
          EXPECT_EQ(site->SetFilter(&log.filter), S_OK);
          // QueryInterface gave a reference of its own, which is returned once the filter is set.
          site->Release();
          log.site_seen = true;
        }
      }
      break;
    case BFFM_INITIALIZED:
      log.messages.push_back(L"INITIALIZED");
      EXPECT_TRUE(IsWindow(window));
      // A scripted browser has a real window that takes messages but is not shown.
      EXPECT_FALSE(IsWindowVisible(window));
      // TRUE says that lParam is a path string; FALSE would make it an ID list. The SELCHANGED
      // this causes is logged after INITIALIZED, because that line is already pushed.
      if (log.initial) SendMessageW(window, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(log.initial));
      break;
    case BFFM_SELCHANGED:
      log.messages.push_back(L"SELCHANGED " + path_of(lParam));
      // The button's state goes in lParam. With disable_ok_for set to T:\Docs\Photos, selecting
      // that folder sends 0 and turns OK off, and selecting T:\Docs sends 1 and turns it on again.
      SendMessageW(window, BFFM_ENABLEOK, 0, path_of(lParam) != log.disable_ok_for);
      break;
    case BFFM_VALIDATEFAILEDW:
      log.messages.push_back(L"VALIDATEFAILED " + std::wstring(reinterpret_cast<LPCWSTR>(lParam)));
      return log.validate_answer;
    default: break;
  }
  return 0;
}

class FolderBrowser : public TempDrive {
 protected:
  // The drive has to exist before folders are made on it. S_OK is demanded of CoInitialize because
  // it answers S_FALSE when the thread is already initialized, which would mean that an earlier
  // test left COM open.
  void SetUp() override {
    TempDrive::SetUp();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    win::shell::reset_file_dialogs();
    make_folder("Docs");
    make_folder("Docs/hidden");
    make_folder("Docs/Photos");
    write("Docs/a.txt");
  }
  void TearDown() override {
    win::shell::reset_file_dialogs();
    CoUninitialize();
    TempDrive::TearDown();
  }
  // Browses with the flags; the answer's path, or "(none)".
  std::wstring browse(UINT flags, callback_log& log) {
    BROWSEINFOW info{};
    // A marker: if it is still there afterwards, the browser wrote no display name.
    wchar_t name[MAX_PATH] = L"untouched";
    info.pszDisplayName = name;
    info.lpszTitle = L"Choose the folder to sync";
    info.ulFlags = flags;
    info.lpfn = callback;
    info.lParam = reinterpret_cast<LPARAM>(&log);
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
    display_name = name;
    const std::wstring path = path_of(reinterpret_cast<LPARAM>(chosen));
    // The caller owns the returned list. It is freed after its path is copied out, and on a cancel
    // the pointer is null, which ILFree accepts.
    ILFree(chosen);
    return path;
  }
  std::wstring display_name;
};

TEST_F(FolderBrowser, TheFilterHidesItemsAndAPickIsAnswered) {
  // An offer asks whether the browser would list the item and a pick tries to take it, so the
  // three offers probe the listing before the last step ends the run.
  win::shell::script_file_dialogs({{file_dialog_step::offer, L"T:\\Docs\\Photos"},
                                   {file_dialog_step::offer, L"T:\\Docs\\hidden"},
                                   {file_dialog_step::offer, L"T:\\Docs\\a.txt"},
                                   {file_dialog_step::pick, L"T:\\Docs\\Photos"}});
  callback_log log;
  log.initial = L"T:\\Docs";
  EXPECT_EQ(browse(BIF_NEWDIALOGSTYLE | BIF_NONEWFOLDERBUTTON, log), L"T:\\Docs\\Photos");
  EXPECT_EQ(display_name, L"Photos");
  EXPECT_TRUE(log.site_seen);
  // The first SELCHANGED comes from the selection set at BFFM_INITIALIZED and the second from the
  // pick. The three offers select nothing and so add no message.
  EXPECT_EQ(log.messages, (std::vector<std::wstring>{L"IUNKNOWN", L"INITIALIZED", L"SELCHANGED T:\\Docs",
                                                     L"SELCHANGED T:\\Docs\\Photos", L"IUNKNOWN null"}));
  const auto records = win::shell::recorded_file_dialogs();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].title, L"Choose the folder to sync");
  EXPECT_EQ(records[0].options, static_cast<FILEOPENDIALOGOPTIONS>(BIF_NEWDIALOGSTYLE | BIF_NONEWFOLDERBUTTON));
  ASSERT_EQ(records[0].offered.size(), 3u);
  EXPECT_EQ(records[0].offered[0].second, S_OK);
  EXPECT_EQ(records[0].offered[1].second, S_FALSE) << "the filter hid it";
  EXPECT_EQ(records[0].offered[2].second, S_FALSE) << "files are not listed without BIF_BROWSEINCLUDEFILES";
  // Only two of the three offers reach the filter: a.txt is refused for being a file before the
  // filter is asked.
  EXPECT_EQ(log.filter.asked, (std::vector<std::wstring>{L"T:\\Docs\\Photos", L"T:\\Docs\\hidden"}));
  EXPECT_EQ(log.filter.refs, 0u) << "the browser let the filter go";
}

TEST_F(FolderBrowser, FilesAreOfferedUnderIncludeFiles) {
  win::shell::script_file_dialogs({{file_dialog_step::offer, L"T:\\Docs\\a.txt"}, {file_dialog_step::pick, L"T:\\Docs\\a.txt"}});
  callback_log log;
  EXPECT_EQ(browse(BIF_NEWDIALOGSTYLE | BIF_BROWSEINCLUDEFILES, log), L"T:\\Docs\\a.txt");
  EXPECT_EQ(win::shell::recorded_file_dialogs()[0].offered[0].second, S_OK);
  // With files included, a.txt passes the browser's own check and now goes on to the filter.
  EXPECT_EQ(log.filter.asked.size(), 1u);
}

TEST_F(FolderBrowser, ATypedNameThatDoesNotParseAsksTheCallback) {
  const struct {
    const char* what;
    int answer;
    std::wstring result;
  } cases[] = {{"non-zero keeps the browser for the next step", 1, L"T:\\Docs"},
               {"zero ends it with nothing", 0, L"(none)"}};
  for (const auto& c : cases) {
    // Each case starts from a clean script and record. In the zero case the browser ends at the
    // first pick, so the second step never gets its turn.
    win::shell::reset_file_dialogs();
    win::shell::script_file_dialogs({{file_dialog_step::pick, L"T:\\No such folder"}, {file_dialog_step::pick, L"T:\\Docs"}});
    callback_log log;
    log.validate_answer = c.answer;
    EXPECT_EQ(browse(BIF_USENEWUI | BIF_VALIDATE, log), c.result) << c.what;
    // Three messages come before the failed name, so it is at index 3.
    EXPECT_EQ(log.messages[3], L"VALIDATEFAILED T:\\No such folder") << c.what;
    if (c.answer == 0) { EXPECT_EQ(display_name, L"untouched") << c.what; }
  }
}

TEST_F(FolderBrowser, OkDisabledByTheCallbackRefusesThePickAndCancelGivesNull) {
  win::shell::script_file_dialogs({{file_dialog_step::pick, L"T:\\Docs\\Photos"}, {file_dialog_step::cancel, L""}});
  callback_log log;
  // The pick first selects Photos, the callback answers that SELCHANGED by turning OK off, and the
  // pick is then refused.
  log.disable_ok_for = L"T:\\Docs\\Photos";
  EXPECT_EQ(browse(BIF_NEWDIALOGSTYLE, log), L"(none)");
  const auto records = win::shell::recorded_file_dialogs();
  ASSERT_EQ(records[0].picked.size(), 1u);
  // A refused pick is recorded with its error and does not end the browser; the cancel step after
  // it does.
  EXPECT_EQ(records[0].picked[0].second, E_ACCESSDENIED);
  EXPECT_EQ(records[0].result, HRESULT_FROM_WIN32(ERROR_CANCELLED));
  // The closing null message comes on a cancel too, so a callback can rely on it to drop what it
  // took from the site.
  EXPECT_EQ(log.messages.back(), L"IUNKNOWN null");
  // An empty script cancels at once.
  callback_log quiet;
  EXPECT_EQ(browse(BIF_NEWDIALOGSTYLE, quiet), L"(none)");
  EXPECT_EQ(SHBrowseForFolderW(nullptr), nullptr);
}

}  // namespace
