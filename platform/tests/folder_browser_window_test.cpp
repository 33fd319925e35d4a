// The folder browser shown as a window when no script is set: driven as a user drives it (tree,
// keys, typed names, buttons) from another thread and from another process, with the callback's
// messages in their order and its requests acting on the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tests/files_test_support.h"
#include "platform/ui/session/drive.h"
#include "platform/windows.h"
#include "testing/process/child_process.h"
#include "testing/ui/driver.h"

namespace {

using namespace std::chrono_literals;
namespace ui = qm_testing::ui;

// Hides items whose names hold "hidden".
class hiding_filter final : public IFolderFilter {
 public:
  // Same contract as any COM object: a known IID gets a counted reference, another one gets null
  // and E_NOINTERFACE.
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
  // The count is only kept for the test to read; reaching zero frees nothing.
  STDMETHODIMP_(ULONG) Release() override { return --refs; }  // lives on the test's stack
  // Called on the browser's thread, not the test's, so the list of asked paths is written under
  // the lock. The full path is built first, from the folder's ID list and the item's relative one.
  STDMETHODIMP ShouldShow(IShellFolder*, PCIDLIST_ABSOLUTE pidl_folder, PCUITEMID_CHILD item) override {
    PIDLIST_ABSOLUTE full = ILCombine(pidl_folder, item);
    wchar_t path[MAX_PATH] = {};
    SHGetPathFromIDListW(full, path);
    ILFree(full);
    std::lock_guard guard(lock);
    asked.push_back(path);
    return std::wstring(path).find(L"hidden") != std::wstring::npos ? S_FALSE : S_OK;
  }
  STDMETHODIMP GetEnumFlags(IShellFolder*, PCIDLIST_ABSOLUTE, HWND*, DWORD*) override { return S_OK; }
  std::mutex lock;
  std::vector<std::wstring> asked;
  std::atomic<ULONG> refs{0};
};

std::wstring path_of(LPARAM pidl) {
  wchar_t path[MAX_PATH] = {};
  // "(none)" stands both for a null list, as after a cancel, and for one that has no file system
  // path.
  if (!pidl || !SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(pidl), path)) return L"(none)";
  return path;
}

// What the callback saw, and what it does.
struct callback_log {
  // Guards messages: the callback adds to them on the browser's thread while the test reads them
  // from its own.
  std::mutex lock;
  std::vector<std::wstring> messages;
  hiding_filter filter;
  const wchar_t* initial = nullptr;  // BFFM_SETSELECTIONW (a path) at BFFM_INITIALIZED
  const wchar_t* status = nullptr;   // BFFM_SETSTATUSTEXTW at BFFM_INITIALIZED
  std::wstring disable_ok_for;       // BFFM_ENABLEOK FALSE while this is selected
  int validate_answer = 1;
  // Set at BFFM_INITIALIZED, so a test can compare the window the callback was given with the one
  // found on the screen.
  HWND window = nullptr;
  void add(std::wstring line) {
    std::lock_guard guard(lock);
    messages.push_back(std::move(line));
  }
  // Gives a copy made under the lock, so a test can look through it while the browser is still
  // running.
  std::vector<std::wstring> seen() {
    std::lock_guard guard(lock);
    return messages;
  }
};

int callback(HWND window, UINT message, LPARAM lParam, LPARAM data) {
  auto& log = *reinterpret_cast<callback_log*>(data);
  switch (message) {
    case BFFM_IUNKNOWN:
      log.add(lParam ? L"IUNKNOWN" : L"IUNKNOWN null");
      if (lParam) {
        IFolderFilterSite* site = nullptr;
        // The site's reference is returned right after the filter is set. Without a site the
        // filter stays unset, and the tests that expect a hidden folder would then fail.
        if (SUCCEEDED(reinterpret_cast<IUnknown*>(lParam)->QueryInterface(IID_IFolderFilterSite, reinterpret_cast<void**>(&site)))) {
          site->SetFilter(&log.filter);
          site->Release();
        }
      }
      break;
    case BFFM_INITIALIZED:
      log.add(L"INITIALIZED");
      log.window = window;
      // Sent from inside the callback, on the window's own thread, so the selection is made and
      // its SELCHANGED logged before the status text is set.
      if (log.initial) SendMessageW(window, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(log.initial));
      if (log.status) SendMessageW(window, BFFM_SETSTATUSTEXTW, 0, reinterpret_cast<LPARAM>(log.status));
      break;
    case BFFM_SELCHANGED:
      log.add(L"SELCHANGED " + path_of(lParam));
      // OK follows each selection: it goes off when disable_ok_for is selected and comes back on
      // with the next other item, so nothing has to turn it on separately.
      SendMessageW(window, BFFM_ENABLEOK, 0, path_of(lParam) != log.disable_ok_for);
      break;
    case BFFM_VALIDATEFAILEDW:
      log.add(L"VALIDATEFAILED " + std::wstring(reinterpret_cast<LPCWSTR>(lParam)));
      // The one message here whose return value decides something: zero closes the browser with no
      // answer, non-zero leaves it open.
      return log.validate_answer;
    default: break;
  }
  return 0;
}

// The rows the tree shows, two blanks of indent a level.
std::vector<std::wstring> rows_of(HWND tree) {
  std::vector<std::wstring> rows;
  // Starts at the root and follows the visible order, so children of a collapsed folder are left
  // out. That is how the tests tell whether a folder is expanded.
  for (auto item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)); item;
       item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXTVISIBLE, reinterpret_cast<LPARAM>(item)))) {
    int depth = 0;
    // Climbs to the root and counts the parents. For 2024 under Photos under Docs the count is 2,
    // which gives four blanks of indent.
    for (auto up = item; (up = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_PARENT, reinterpret_cast<LPARAM>(up))));)
      ++depth;
    wchar_t text[MAX_PATH] = {};
    TVITEMW info{};
    info.mask = TVIF_TEXT;
    info.hItem = item;
    info.pszText = text;
    info.cchTextMax = MAX_PATH;
    // The tree copies its text into the buffer given here. The tree belongs to another thread of
    // this same process, so the pointers are valid for it.
    SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&info));
    rows.push_back(std::wstring(2 * depth, L' ') + text);
  }
  return rows;
}

std::wstring selected_text(HWND tree) {
  TVITEMW info{};
  wchar_t text[MAX_PATH] = {};
  info.mask = TVIF_TEXT;
  // The caret item is the tree's selected item.
  info.hItem = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
  info.pszText = text;
  info.cchTextMax = MAX_PATH;
  // No selected item, or one whose text cannot be read, gives "(none)" rather than an empty
  // string.
  if (!info.hItem || !SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&info))) return L"(none)";
  return text;
}

// Whether the window's thread has taken the input given so far.
bool settled(HWND window) { return win::ui::wait_input_taken(window, 5000); }

// Clicks the row of the tree that shows the text.
void click_row(HWND tree, const std::wstring& text) {
  // Walks the visible rows as rows_of does and takes the first whose text matches exactly. A row
  // below a collapsed folder is not found, so the caller has to expand its parents first.
  for (auto item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)); item;
       item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXTVISIBLE, reinterpret_cast<LPARAM>(item)))) {
    wchar_t shown[MAX_PATH] = {};
    TVITEMW info{};
    info.mask = TVIF_TEXT;
    info.hItem = item;
    info.pszText = shown;
    info.cchTextMax = MAX_PATH;
    SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&info));
    if (text != shown) continue;
    // TVM_GETITEMRECT reads the item's handle from the start of the rectangle it will fill, so the
    // handle is written there before the call.
    RECT r{};
    *reinterpret_cast<HTREEITEM*>(&r) = item;
    // TRUE asks for the rectangle of the text alone, so the click at its middle lands on the label
    // and not on the expand button. An ASSERT that fails here leaves only this helper; the test
    // itself goes on.
    ASSERT_TRUE(SendMessageW(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r)));
    ui::click_at(tree, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    // The click is handled on the browser's thread, so the selection can be read only after that
    // thread has taken the input.
    ASSERT_TRUE(settled(tree));
    return;
  }
  ADD_FAILURE() << "no row shows " << win::wide_to_utf8(text);
}

class FolderBrowserWindow : public TempDrive {
 protected:
  // Resetting leaves no script behind, which is what makes the browser show a window. COM is not
  // initialized here, because the browser runs on a thread that does this for itself.
  void SetUp() override {
    TempDrive::SetUp();
    win::shell::reset_file_dialogs();
    make_folder("Docs/hidden");
    make_folder("Docs/Photos/2024");
    make_folder("Docs/Music");
    write("Docs/a.txt");
  }
  void TearDown() override {
    // answer() takes the result out of the future and leaves it invalid, so this branch is for a
    // test that stopped early or timed out. Waiting for no time at all just asks whether the
    // thread has finished.
    if (browsing_.valid() && browsing_.wait_for(0s) != std::future_status::ready) {
      ADD_FAILURE() << "the browser is still open";
      if (HWND left = ui::wait_for_window(L"#32770", L"Browse For Folder", 1s)) PostMessageW(left, WM_CLOSE, 0, 0);
      // The drive must not be taken away while the browser's thread may still be using it.
      browsing_.wait();
    }
    TempDrive::TearDown();
  }

  // Opens the browser on a thread of its own, rooted at T:\Docs, owned by a window of that thread
  // (owner_); the browser's window.
  HWND open(UINT flags, callback_log& log) {
    // Set again for each browser, because some tests open several in one fixture and would
    // otherwise see the name or owner of the one before.
    display_name_ = L"untouched";
    owner_ = nullptr;
    // The browser is modal and holds its thread until it closes, so it needs a thread other than
    // the one that drives it. The log is captured by reference and must outlive the browser: call
    // answer() before the log goes out of scope.
    browsing_ = std::async(std::launch::async, [this, flags, &log] {
      // COM is initialized per thread, so this has to happen here and be undone on this same
      // thread at the end.
      CoInitialize(nullptr);
      HWND owner = CreateWindowExW(0, L"Static", L"Owner", WS_POPUP | WS_VISIBLE, 10, 10, 600, 500, nullptr, nullptr,
                                   nullptr, nullptr);
      // Published before the browser is shown, so the test can read it once it has found the
      // window.
      owner_ = owner;
      PIDLIST_ABSOLUTE root = nullptr;
      SHParseDisplayName(L"T:\\Docs", nullptr, &root, 0, nullptr);
      BROWSEINFOW info{};
      wchar_t name[MAX_PATH] = L"untouched";
      info.hwndOwner = owner;
      info.pidlRoot = root;
      info.pszDisplayName = name;
      info.lpszTitle = L"Choose the folder to sync";
      info.ulFlags = flags;
      info.lpfn = callback;
      info.lParam = reinterpret_cast<LPARAM>(&log);
      PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
      // The path is copied out before the list is freed.
      const std::wstring path = path_of(reinterpret_cast<LPARAM>(chosen));
      // Written on this thread without a lock; tests read it only after answer(), whose get()
      // makes the write visible to them.
      display_name_ = name;
      ILFree(chosen);
      ILFree(root);
      // Has to be read after the browser returns and before the owner is destroyed, as a destroyed
      // window cannot report its state.
      owner_enabled_after_ = IsWindowEnabled(owner);
      DestroyWindow(owner);
      CoUninitialize();
      return path;
    });
    HWND window = ui::wait_for_window(L"#32770", L"Browse For Folder", 5s);
    // The window can be found before it has finished starting up. Waiting for it to go idle lets
    // the first messages and selections happen before a test looks at them.
    if (window) EXPECT_TRUE(ui::wait_idle(window));
    return window;
  }
  // The answer once the browser has closed.
  std::wstring answer() {
    // On a timeout the future is left as it was, so TearDown can still find the open browser and
    // close it. Otherwise get() empties the future, so this works once for each open().
    if (browsing_.wait_for(5s) != std::future_status::ready) return L"(still open)";
    return browsing_.get();
  }

  std::future<std::wstring> browsing_;
  std::wstring display_name_;
  std::atomic<HWND> owner_{nullptr};
  bool owner_enabled_after_ = false;
};

TEST_F(FolderBrowserWindow, TheUserMovesThroughTheTreeWithKeysAndOkAnswersTheSelection) {
  callback_log log;
  HWND window = open(BIF_NEWDIALOGSTYLE | BIF_NONEWFOLDERBUTTON, log);
  ASSERT_NE(window, nullptr) << "no browser window was shown";
  // open() has waited for the window to go idle, so BFFM_INITIALIZED has already stored its
  // handle.
  EXPECT_EQ(log.window, window);
  EXPECT_EQ(GetWindow(window, GW_OWNER), owner_.load());
  EXPECT_FALSE(IsWindowEnabled(owner_)) << "a modal dialog disables its owner";
  EXPECT_EQ(ui::text(ui::child(window, win::shell::folder_browser_title_id)), L"Choose the folder to sync");
  // BIF_NONEWFOLDERBUTTON takes the button away, and without BIF_EDITBOX there is no edit field;
  // neither control exists at all.
  EXPECT_EQ(ui::child(window, win::shell::folder_browser_new_folder_id), nullptr);
  EXPECT_EQ(ui::child(window, win::shell::folder_browser_edit_id), nullptr);
  HWND tree = ui::child(window, win::shell::folder_browser_tree_id);
  ASSERT_NE(tree, nullptr) << ui::dump(window);
  EXPECT_EQ(ui::class_name(tree), L"SysTreeView32");
  // The filter hid one folder; the file is not listed.
  EXPECT_EQ(rows_of(tree), (std::vector<std::wstring>{L"Docs", L"  Music", L"  Photos"}));
  EXPECT_EQ(selected_text(tree), L"Docs");

  // The keys go to the tree, so it gets the focus first. From Docs, two Downs pass Music and stop
  // at Photos.
  ASSERT_TRUE(ui::focus(tree));
  ui::press(tree, VK_DOWN);
  ui::press(tree, VK_DOWN);
  ui::press(tree, VK_RIGHT);  // expands Photos
  ui::press(tree, VK_RIGHT);  // into its first child
  // Key presses are input for another thread, and reading the tree before they are taken could
  // show an older state.
  ASSERT_TRUE(settled(tree));
  EXPECT_EQ(rows_of(tree), (std::vector<std::wstring>{L"Docs", L"  Music", L"  Photos", L"    2024"}));
  EXPECT_EQ(selected_text(tree), L"2024");
  ui::press(tree, VK_LEFT);  // back to the parent
  ASSERT_TRUE(settled(tree));
  EXPECT_EQ(selected_text(tree), L"Photos");
  ui::click(ui::child(window, IDOK));

  EXPECT_EQ(answer(), L"T:\\Docs\\Photos");
  EXPECT_EQ(display_name_, L"Photos");
  EXPECT_TRUE(owner_enabled_after_);
  // Five selections are told: Docs at the start, Music and Photos by Down, 2024 by the second
  // Right, Photos again by Left. The first Right only expands Photos and so adds no message.
  EXPECT_EQ(log.seen(), (std::vector<std::wstring>{L"IUNKNOWN", L"INITIALIZED", L"SELCHANGED T:\\Docs",
                                                   L"SELCHANGED T:\\Docs\\Music", L"SELCHANGED T:\\Docs\\Photos",
                                                   L"SELCHANGED T:\\Docs\\Photos\\2024",
                                                   L"SELCHANGED T:\\Docs\\Photos", L"IUNKNOWN null"}));
  // Read without the filter's lock, which is fine only because answer() has already waited for the
  // browser's thread to finish.
  std::vector<std::wstring> asked = log.filter.asked;
  // Sorted so that the test does not depend on the order of asking. Capitals and digits sort
  // before small letters, which puts hidden last. Music and Photos\2024 were each asked about
  // once, and a.txt not at all.
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::wstring>{L"T:\\Docs\\Music", L"T:\\Docs\\Photos", L"T:\\Docs\\Photos\\2024",
                                              L"T:\\Docs\\hidden"}));
  EXPECT_EQ(log.filter.refs, 0u) << "the browser let the filter go";
  const auto records = win::shell::recorded_file_dialogs();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].title, L"Choose the folder to sync");
  // The owner has been destroyed by now, so its handle is only checked for being non-null.
  EXPECT_NE(records[0].owner, nullptr);
  EXPECT_EQ(records[0].result, S_OK);
}

TEST_F(FolderBrowserWindow, CancelEscAndClosingAnswerNothing) {
  const struct {
    const char* what;
    // Plain function pointers are enough, since the lambdas below capture nothing.
    void (*act)(HWND window, HWND tree);
  } cases[] = {
      {"Cancel", [](HWND window, HWND) { ui::click(ui::child(window, IDCANCEL)); }},
      {"Esc", [](HWND, HWND tree) {
         ui::focus(tree);
         ui::press(tree, VK_ESCAPE);
       }},
      {"closed", [](HWND window, HWND) { PostMessageW(window, WM_CLOSE, 0, 0); }},
  };
  for (const auto& c : cases) {
    callback_log log;
    HWND window = open(BIF_NEWDIALOGSTYLE, log);
    ASSERT_NE(window, nullptr) << c.what;
    HWND tree = ui::child(window, win::shell::folder_browser_tree_id);
    ASSERT_NE(tree, nullptr) << c.what;
    // Moves the selection off the root first, so the case shows that a selection already made is
    // dropped when the browser is cancelled.
    ui::press(tree, VK_DOWN);
    c.act(window, tree);
    EXPECT_EQ(answer(), L"(none)") << c.what;
    EXPECT_EQ(display_name_, L"untouched") << c.what;
    // Cancelling still ends with the null message, the same as choosing a folder does.
    EXPECT_EQ(log.seen().back(), L"IUNKNOWN null") << c.what;
    EXPECT_FALSE(IsWindow(window)) << c.what;
  }
}

TEST_F(FolderBrowserWindow, TheCallbacksSelectionStatusAndOkButtonActOnTheWindow) {
  callback_log log;
  // Two levels below the root, so the tree has to expand Photos to show it.
  log.initial = L"T:\\Docs\\Photos\\2024";
  log.status = L"Only some folders may be chosen";
  log.disable_ok_for = L"T:\\Docs\\Music";
  HWND window = open(BIF_NEWDIALOGSTYLE, log);
  ASSERT_NE(window, nullptr);
  HWND tree = ui::child(window, win::shell::folder_browser_tree_id);
  HWND ok = ui::child(window, IDOK);
  ASSERT_NE(tree, nullptr);
  // The selection set at BFFM_INITIALIZED is the tree's, its parents expanded.
  EXPECT_EQ(selected_text(tree), L"2024");
  EXPECT_EQ(rows_of(tree), (std::vector<std::wstring>{L"Docs", L"  Music", L"  Photos", L"    2024"}));
  HWND status = ui::child(window, win::shell::folder_browser_status_id);
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(IsWindowVisible(status));
  EXPECT_EQ(ui::text(status), L"Only some folders may be chosen");
  // The button is there by default; only BIF_NONEWFOLDERBUTTON removes it.
  EXPECT_NE(ui::child(window, win::shell::folder_browser_new_folder_id), nullptr);

  click_row(tree, L"Music");
  EXPECT_EQ(selected_text(tree), L"Music");
  EXPECT_FALSE(IsWindowEnabled(ok)) << "the callback turned OK off for this folder";
  ui::press(tree, 0x0D);  // Enter takes nothing while OK is off
  // Waits until Enter has been taken; without this the window could still be there merely because
  // the key had not arrived yet.
  ASSERT_TRUE(settled(window));
  EXPECT_TRUE(IsWindow(window));
  click_row(tree, L"Photos");
  EXPECT_TRUE(IsWindowEnabled(ok));
  // A selection the callback asks for later moves the tree too, by path or by ID list.
  SendMessageW(window, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(L"T:\\Docs\\Music"));
  // SendMessageW returns only when the window has handled the request, so no settling is needed
  // here, unlike after a click.
  EXPECT_EQ(selected_text(tree), L"Music");
  PIDLIST_ABSOLUTE photos = nullptr;
  ASSERT_EQ(SHParseDisplayName(L"T:\\Docs\\Photos", nullptr, &photos, 0, nullptr), S_OK);
  SendMessageW(window, BFFM_SETSELECTIONW, FALSE, reinterpret_cast<LPARAM>(photos));
  // The list can go at once, because the message that used it has already been handled.
  ILFree(photos);
  EXPECT_EQ(selected_text(tree), L"Photos");
  // The request names an existing folder, yet the selection stays on Photos and no SELCHANGED is
  // sent.
  SendMessageW(window, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(L"T:\\Docs\\hidden"));
  EXPECT_EQ(selected_text(tree), L"Photos") << "an item the filter hid is not in the tree";
  ui::click(ok);
  EXPECT_EQ(answer(), L"T:\\Docs\\Photos");
  // Five changes: 2024 from BFFM_INITIALIZED, Music and Photos by click, Music by path, Photos by
  // ID list. The initial selection takes the place of the root's, so Docs is never told.
  EXPECT_EQ(log.seen(), (std::vector<std::wstring>{L"IUNKNOWN", L"INITIALIZED", L"SELCHANGED T:\\Docs\\Photos\\2024",
                                                   L"SELCHANGED T:\\Docs\\Music", L"SELCHANGED T:\\Docs\\Photos",
                                                   L"SELCHANGED T:\\Docs\\Music", L"SELCHANGED T:\\Docs\\Photos",
                                                   L"IUNKNOWN null"}))
      << "each change told once, whoever made it";
}

TEST_F(FolderBrowserWindow, ATypedNameIsTakenBelowTheSelectionAndOneThatDoesNotParseAsksTheCallback) {
  const struct {
    const char* what;
    int answer;
    std::wstring result;
  } cases[] = {{"non-zero keeps the browser open", 1, L"T:\\Docs\\Photos\\2024"}, {"zero ends it with nothing", 0, L"(none)"}};
  for (const auto& c : cases) {
    callback_log log;
    log.validate_answer = c.answer;
    // BIF_USENEWUI includes BIF_EDITBOX, which brings the edit field; BIF_VALIDATE makes a name
    // that does not parse go to the callback.
    HWND window = open(BIF_USENEWUI | BIF_VALIDATE, log);
    ASSERT_NE(window, nullptr) << c.what;
    HWND edit = ui::child(window, win::shell::folder_browser_edit_id);
    ASSERT_NE(edit, nullptr) << c.what;
    EXPECT_EQ(ui::text(edit), L"Docs") << "the selection's name";
    ui::type(edit, L"No such folder");  // the name shown is selected, so typing replaces it
    ui::click(ui::child(window, IDOK));
    // With zero the window closes on the failed name, so the case ends here. The log is read after
    // answer(), when the message is sure to be in it.
    if (c.answer == 0) {
      EXPECT_EQ(answer(), c.result) << c.what;
      // The callback gets the text as typed, not joined with the selected folder. It is at index
      // 3, after IUNKNOWN, INITIALIZED and the SELCHANGED for Docs.
      EXPECT_EQ(log.seen().at(3), L"VALIDATEFAILED No such folder") << c.what;
      continue;
    }
    ASSERT_TRUE(settled(window));
    EXPECT_TRUE(IsWindow(window)) << c.what;
    EXPECT_EQ(log.seen().at(3), L"VALIDATEFAILED No such folder") << c.what;
    // The field is emptied so that none of the failed name is left in front of the new one.
    // Photos\2024 is then looked up below the selection, which is still Docs.
    SetWindowTextW(edit, L"");
    ui::type(edit, L"Photos\\2024");
    ui::press(edit, 0x0D);  // Enter is OK
    EXPECT_EQ(answer(), c.result) << c.what;
    EXPECT_EQ(display_name_, L"2024") << c.what;
    // Index 4 comes right after the failed name: a typed name that parses is selected, and so told
    // to the callback, before the browser closes.
    EXPECT_EQ(log.seen().at(4), L"SELCHANGED T:\\Docs\\Photos\\2024") << c.what;
  }
}

TEST_F(FolderBrowserWindow, MakeNewFolderMakesOneInTheSelectionAndSelectsIt) {
  callback_log log;
  HWND window = open(BIF_NEWDIALOGSTYLE, log);
  ASSERT_NE(window, nullptr);
  HWND tree = ui::child(window, win::shell::folder_browser_tree_id);
  // The new folder goes into whatever is selected, so Music is chosen first; otherwise it would be
  // made in Docs.
  click_row(tree, L"Music");
  ui::click(ui::child(window, win::shell::folder_browser_new_folder_id));
  ASSERT_TRUE(settled(window));
  EXPECT_EQ(selected_text(tree), L"New folder");
  ui::click(ui::child(window, IDOK));
  EXPECT_EQ(answer(), L"T:\\Docs\\Music\\New folder");
  // Checked on the host's disk as well, so a row that exists only in the tree would not pass.
  EXPECT_TRUE(std::filesystem::is_directory(host("Docs/Music/New folder")));
}

TEST_F(FolderBrowserWindow, FilesAreListedAndTakenUnderIncludeFiles) {
  callback_log log;
  HWND window = open(BIF_NEWDIALOGSTYLE | BIF_BROWSEINCLUDEFILES, log);
  ASSERT_NE(window, nullptr);
  HWND tree = ui::child(window, win::shell::folder_browser_tree_id);
  EXPECT_EQ(rows_of(tree), (std::vector<std::wstring>{L"Docs", L"  Music", L"  Photos", L"  a.txt"}))
      << "folders first, then files";
  // The same click_row works for a file, since a file is a row of the tree like a folder.
  click_row(tree, L"a.txt");
  ui::click(ui::child(window, IDOK));
  EXPECT_EQ(answer(), L"T:\\Docs\\a.txt");
  EXPECT_EQ(display_name_, L"a.txt");
}

// Another process shows the browser; this one answers it through the session port, as the run's
// `ui` program does: an item chosen in the tree, a name typed, Esc.
TEST_F(FolderBrowserWindow, AnotherProcessAnswersTheBrowserThroughTheSessionPort) {
  // The flags are text because they go on the helper's command line: 0x40 is BIF_NEWDIALOGSTYLE,
  // and 0x50 adds BIF_EDITBOX, which the typed name needs.
  const struct {
    const char* what;
    const char* flags;
    std::string answer;
  } cases[] = {{"a tree item chosen, OK clicked", "0x40", "answer T:\\Docs\\Photos name Photos"},
               {"a name typed, Enter", "0x50", "answer T:\\Docs\\Music name Music"},
               {"Esc", "0x40", "answer (none)"}};
  for (const auto& c : cases) {
    qm_testing::child_process helper({QM_FOLDER_BROWSER_HELPER, host_, "T:\\Docs", c.flags});
    // The helper's line is awaited before the window is looked for, and a helper that does not
    // start fails here with an empty string instead of "showing".
    ASSERT_EQ(helper.read_line_within(10s).value_or(""), "showing") << c.what;
    HWND window = ui::wait_for_window(L"#32770", L"Browse For Folder", 10s);
    ASSERT_NE(window, nullptr) << c.what;
    DWORD process = 0;
    // Makes sure that the window found is the helper's, as a browser left open by this process
    // would have the same class and title.
    GetWindowThreadProcessId(window, &process);
    EXPECT_EQ(process, static_cast<DWORD>(helper.pid())) << c.what;
    const std::string what = c.what;
    // The action is picked by the case's label, so changing a label in the table means changing
    // the comparison here too.
    if (what == "Esc") {
      EXPECT_TRUE(win::ui::drive_key(window, VK_ESCAPE)) << GetLastError();
    } else if (what.rfind("a tree", 0) == 0) {
      // Rows are not walked here as in click_row: those messages carry pointers into this process,
      // which mean nothing in the helper's.
      ASSERT_TRUE(win::ui::drive_choose(window, L"Photos")) << GetLastError();
      EXPECT_TRUE(win::ui::drive_click(ui::child(window, IDOK))) << GetLastError();
    } else {
      HWND edit = ui::child(window, win::shell::folder_browser_edit_id);
      ASSERT_NE(edit, nullptr);
      ASSERT_TRUE(win::ui::drive_type(edit, L"Music")) << GetLastError();
      // The key is given to the browser's window and not to the edit field, and Enter there still
      // acts as OK.
      EXPECT_TRUE(win::ui::drive_key(window, 0x0D)) << GetLastError();
    }
    // Without a line in ten seconds the comparison is made with "(nothing)", which differs from
    // "(none)", the helper's answer for a cancelled browser.
    EXPECT_EQ(helper.read_line_within(10s).value_or("(nothing)"), c.answer) << c.what;
    helper.close_stdin();
    // A helper that has not exited in time counts as -1, so it fails the check just as a bad exit
    // code does.
    EXPECT_EQ(helper.wait_exit_within(10s).value_or(-1), 0) << c.what;
  }
}

}  // namespace
