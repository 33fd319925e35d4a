// The item property sheet against the cloud emulator: the value lists of its
// pages, the pages and title each selection gets, the start page, its key, and
// OK, Apply and Cancel over the pages.
#include "shellext/propsheets/item_sheet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/com/propvariant.h"
#include "platform/shell/associations.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/queue/queue.h"
#include "platform/ui/render/render.h"
#include "platform/shell/context_menu.h"
#include "platform/shell/host/verbs.h"
#include "platform/shell/id_list.h"
#include "platform/shell/shell_threads.h"
#include "shellext/integration/tests/cloud_menu_fixture.h"
#include "shellext/propsheets/general_pages.h"
#include "shellext/propsheets/item_page_factories.h"
#include "shellext/propsheets/tests/stand_in_page.h"
#include "shellext/propsheets/tests/selection_fixture.h"
#include "shellext/propsheets/tests/sheet_menus_fixture.h"
#include "platform/tests/shell_host_driver.h"
#include "testing/ui/driver.h"

namespace {

using namespace propsheets_test;
using namespace item_sheet;
namespace driver = qm_testing::ui;

// Copies the text one wide character to one byte, so a character beyond the byte range is cut.
// That does for the plain names, titles and labels compared and printed in these tests, and for
// nothing else.
std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The visible windows of any process with exactly this title.
int windows_titled(const std::wstring& title) {
  // EnumWindows hands its callback a single LPARAM, and a lambda that captures could not serve as
  // the callback, so the title and the count travel together in this struct by address.
  struct search {
    std::wstring title;
    int found = 0;
  } s{title, 0};
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<search*>(param);
        // A hidden window with the title is not counted. The comparison is of the whole text, so a
        // longer title that contains this one does not match.
        if (IsWindowVisible(window) && driver::text(window) == s->title) ++s->found;
        // TRUE keeps the enumeration going. Stopping at the first match would make two sheets with
        // one title look like one.
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// A handler that takes every event and forgets it.
class quiet_handler : public IAsyncPropertyEventHandler {
 public:
  // Answers the two interfaces the handler has and clears the out pointer for any other. No
  // reference is added for the caller, which is harmless while AddRef and Release count nothing.
  STDMETHOD(QueryInterface)(REFIID iid, void** out) override {
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IAsyncPropertyEventHandler)) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are constants because the handler is a local variable of a test: Release must not
  // delete it, and it must outlive the lists it was given to.
  STDMETHOD_(ULONG, AddRef)() override { return 2; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  STDMETHOD(OnLoadBegin)(int) override { return S_OK; }
  STDMETHOD(OnLoadEnd)(int) override { return S_OK; }
  STDMETHOD(OnApplyBegin)(int) override { return S_OK; }
  STDMETHOD(OnApplyProgress)(int, unsigned, unsigned) override { return S_OK; }
  STDMETHOD(OnApplyEnd)(int) override { return S_OK; }
  STDMETHOD(OnError)(int, HRESULT) override { return S_OK; }
};

// Puts a recording page in the place of each page kind, so that a test reads from the log which
// pages a sheet made, filled, applied and released instead of looking into real pages.
class ItemSheet : public Selection {
 protected:
  void SetUp() override {
    Selection::SetUp();
    // A fatal failure in the base set-up leaves that function alone, so without this check the
    // lines below would work on an account that was never set up.
    if (HasFatalFailure()) return;
    win::shell::seed_associations();
    emulator_.add_file(k_ann, "0", "notes.txt", "notes");
    const std::string keys = emulator_.add_folder(k_ann, "0", "Keys");
    // The names are picked for the key test: "ab" with "c" and "a" with "bc" give the same text,
    // "abc", when they are joined without a separator.
    for (const char* name : {"ab", "c", "a", "bc"}) emulator_.add_file(k_ann, keys, name, "1");
    prepare_account();
    // Taking the log also empties it, so a test starts without lines left by the one before. The
    // loops that gather lines over several takes rely on the same behaviour.
    TakeStandInLog();
    // The sheet is judged with recording pages in every place.
    for (int kind = 0; kind < k_page_kinds; ++kind) {
      // An apply result set by an earlier test would still hold here, so each kind goes back to
      // success before its maker is set.
      SetStandInApplyResult(static_cast<page_kind>(kind), S_OK);
      SetPageMaker(static_cast<page_kind>(kind), &CreateStandInPage);
    }
  }
  void TearDown() override {
    // The makers are not part of the fixture object and would outlast it. A null maker takes the
    // recording page out again, and the real page is made from then on.
    for (int kind = 0; kind < k_page_kinds; ++kind) SetPageMaker(static_cast<page_kind>(kind), nullptr);
    Selection::TearDown();
  }

  // What a sheet showed: its title, its tabs, the selected tab.
  struct shown_sheet {
    std::string title;
    std::vector<std::string> tabs;
    // The starting values of the tab and of init are ones that no test expects, so a sheet that
    // could not be made fails the comparisons instead of passing by accident.
    int selected = -1;
    HRESULT init = E_FAIL;
  };

  // Makes a sheet on the calling thread, reads its title and tabs through window messages and
  // destroys it before returning. No message loop runs. After the call the log therefore holds the
  // whole life of the pages, from made to released.
  shown_sheet open(const std::wstring& folder, const std::vector<std::wstring>& names, int start = 0) {
    held<INSEItemArray> items(selection(folder, names));
    held<INSEDirectory> directory(parent(folder));
    std::wstring key;
    // The key is built from the same directory and items that the sheet receives, as the sheet
    // takes it ready made in its constructor.
    EXPECT_EQ(CNSEItemsPropSheet::BuildDialogKey(directory.p, items.p, key), S_OK);
    shown_sheet out;
    {
      CNSEItemsPropSheet sheet(nullptr, key, directory.p, items.p, start);
      (void)SheetResources();
      // An ASSERT cannot be used in a function that returns a value, so the failure is added by
      // hand and the untouched result goes back, with init still E_FAIL.
      if (!sheet.Create(nullptr)) {
        ADD_FAILURE() << "the sheet's window was not made";
        return out;
      }
      out.init = sheet.InitResult();
      out.title = narrow(driver::text(sheet.m_hWnd));
      HWND tabs = driver::child(sheet.m_hWnd, IDC_TABS);
      const auto count = static_cast<int>(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0));
      for (int i = 0; i < count; ++i) {
        // The buffer's length and cchTextMax must stay equal, since the second is what tells the
        // tab control how much it may write. The buffer is new and zeroed for each tab, so no text
        // carries over.
        wchar_t text[64] = {};
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = text;
        item.cchTextMax = 64;
        SendMessageW(tabs, TCM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
        out.tabs.push_back(narrow(text));
      }
      // The answer is a position counted from 0 among the tabs this selection has, not a page
      // kind. It is -1 when no tab is selected.
      out.selected = static_cast<int>(SendMessageW(tabs, TCM_GETCURSEL, 0, 0));
      // The window goes while the sheet object still exists, so the messages sent during its
      // destruction reach a live object.
      sheet.DestroyWindow();
    }
    return out;
  }
};

// Makes the value list of each page kind for one file and checks three things: the number of ids,
// that each id leads to a value that answers with that same id, and that no two lists share a
// value object.
TEST_F(ItemSheet, EachPageKindHasItsOwnValuesForItsIds) {
  held<INSEItemArray> items(selection(L"", {L"README"}));
  held<INSEDirectory> directory(parent(L""));
  quiet_handler handler;
  const struct {
    page_kind kind;
    std::size_t count;
  } cases[] = {{general_files, 16}, {general_folders, 14}, {permissions, 3}, {links, 2},
               {versions, 2},       {sharing, 0},          {sync_backup, 0}};
  // Holds bare addresses and no references. They prove that two values are different objects just
  // as long as the earlier values still exist.
  std::set<IAsyncProperty*> seen;
  // Keeps each list to the end of the test. Were a list released after its round, a later value
  // could be given a freed address and be reported as shared. The count check below also reads
  // from these lists again.
  std::vector<ATL::CComPtr<IAsyncPropertiesList>> lists;
  for (const auto& c : cases) {
    ATL::CComPtr<IAsyncPropertiesList> list;
    ASSERT_EQ(MakeValueList(c.kind, directory.p, items.p, &handler, &list), S_OK);
    EXPECT_EQ(ValueIdsOf(c.kind).size(), c.count) << c.kind;
    // A set drops repeats, so a list of 16 ids with one of them twice would leave 15 here and fail
    // the next check. The iterators come from two calls, which requires ValueIdsOf to return the
    // same container both times.
    std::set<int> ids(ValueIdsOf(c.kind).begin(), ValueIdsOf(c.kind).end());
    EXPECT_EQ(ids.size(), c.count) << "no id twice in kind " << c.kind;
    for (int id : ValueIdsOf(c.kind)) {
      ATL::CComPtr<IAsyncProperty> value;
      ASSERT_EQ(list->GetProperty(static_cast<unsigned>(id), reinterpret_cast<void**>(&value)), S_OK) << id;
      // Starts at -1, so a GetId that reports success without writing an answer is noticed.
      int answered = -1;
      EXPECT_EQ(value->GetId(&answered), S_OK);
      EXPECT_EQ(answered, id);
      // The second part of insert's result is false when the address is already in the set, which
      // means that an earlier id or an earlier kind handed out the same object.
      EXPECT_TRUE(seen.insert(value.p).second) << "value " << id << " of kind " << c.kind << " is shared";
    }
    lists.push_back(list);
  }
  // The General and Permissions pages each have an items count, and both count
  // the same.
  auto count_of = [&](std::size_t list) {
    ATL::CComPtr<IAsyncProperty> value;
    // The argument picks a list by its place in the cases table: 0 is general_files and 2 is
    // permissions. Reordering that table changes what is compared below.
    lists[list]->GetProperty(property_id::items_count, reinterpret_cast<void**>(&value));
    PROPVARIANT v;
    PropVariantInit(&v);
    EXPECT_EQ(value->GetValue(&v), S_OK);
    // The number is copied out first, because clearing the variant wipes its value.
    const ULONG count = v.ulVal;
    PropVariantClear(&v);
    return count;
  };
  EXPECT_EQ(count_of(0), 1u);
  EXPECT_EQ(count_of(2), 1u);
  // Both calls pass the id 18, which no item value has. With a null out pointer the answer is
  // E_POINTER and with a good one E_INVALIDARG, so the pointer has to be checked before the id.
  EXPECT_EQ(MakeItemValue(18, directory.p, items.p, nullptr), E_POINTER);
  ATL::CComPtr<IAsyncProperty> none;
  EXPECT_EQ(MakeItemValue(18, directory.p, items.p, &none), E_INVALIDARG);
}

TEST_F(ItemSheet, EachSelectionGetsItsPagesInTabOrderUnderItsTitle) {
  using tabs = std::vector<std::string>;
  // The tabs and the log lines are listed apart because the two orders differ: for README the
  // Permissions tab stands second, yet its page is made last. The end of a line tells what the
  // page was made for, such as "folders-only" for a single folder and "not-folders-only" as soon
  // as a file is among the items.
  const struct {
    const char* what;
    std::string user;
    std::wstring folder;
    std::vector<std::wstring> names;
    std::string title;
    tabs expected;
    std::vector<std::string> made;
  } cases[] = {
      {"one file",
       k_ann,
       L"",
       {L"README"},
       "README Properties",
       {"General", "Permissions", "Links", "Versions", "Sync and Backup"},
       {"General (files) made", "Links made file", "Sync and Backup made folder items", "Versions made folder items",
        "Permissions made not-folders-only"}},
      {"one file in a secure folder",
       k_ann,
       L"Secure",
       {L"inside.txt"},
       "inside.txt Properties",
       {"General", "Permissions", "Versions", "Sync and Backup"},
       {"General (files) made", "Sync and Backup made folder items", "Versions made folder items",
        "Permissions made not-folders-only"}},
      {"a file in the trash",
       k_ann,
       L"Trash",
       {L"old.txt"},
       "old.txt Properties",
       {"General"},
       {"General (files) made"}},
      {"two files",
       k_ann,
       L"",
       {L"README", L"notes.txt"},
       "README, ... Properties",
       {"General", "Permissions", "Sync and Backup"},
       {"General (files) made", "Sync and Backup made folder items", "Permissions made not-folders-only"}},
      {"a file and a folder",
       k_ann,
       L"",
       {L"Docs", L"README"},
       "Docs, ... Properties",
       {"General", "Permissions", "Sync and Backup"},
       {"General (folders) made", "Sync and Backup made folder items", "Permissions made not-folders-only"}},
      {"one shareable folder",
       k_ben,
       L"",
       {L"Team"},
       "Team Properties",
       {"General", "Permissions", "Links", "Sharing", "Sync and Backup"},
       {"General (folders) made", "Links made folder", "Sharing made folder items", "Sync and Backup made folder items",
        "Permissions made folders-only"}},
      {"a secure folder",
       k_ann,
       L"",
       {L"Secure"},
       "Secure Properties",
       {"General", "Permissions", "Sync and Backup"},
       {"General (folders) made", "Sync and Backup made folder items", "Permissions made folders-only"}},
      {"several items with a deleted one",
       k_ann,
       L"Trash",
       {L"old.txt", L"Old"},
       "old.txt, ... Properties",
       {"General"},
       {"General (folders) made"}},
  };
  // The callback receives the id of the secure folder and puts inside.txt into it, which gives the
  // second case its file.
  unlock_secure_folder([&](const std::string& secure) { emulator_.add_file(k_ann, secure, "inside.txt", "inside"); });
  // The unlocked folder is listed before its file is named.
  held<INSEDirectory> secure(folder_at(L"Secure"));
  // The listing is asked for again until the file appears in it. Selecting inside.txt by name
  // before that would find nothing to select.
  ASSERT_TRUE(driver::wait_until([&] {
    const auto listed = names(secure.p);
    return std::find(listed.begin(), listed.end(), L"inside.txt") != listed.end();
  }));
  std::string user = k_ann;
  for (const auto& c : cases) {
    // Signs in just when the account changes and notes the new one in the same expression. In the
    // order of the table that happens twice: to k_ben for Team, and back to k_ann for the cases
    // after it.
    if (c.user != user) sign_in(user = c.user);
    const shown_sheet sheet = open(c.folder, c.names);
    EXPECT_EQ(sheet.init, S_OK) << c.what;
    EXPECT_EQ(sheet.title, c.title) << c.what;
    EXPECT_EQ(sheet.tabs, c.expected) << c.what;
    EXPECT_EQ(sheet.selected, 0) << c.what;
    std::vector<std::string> made;
    // The take drops this case's other lines too, such as those for SetObjects and releases, so
    // the next case starts with an empty log.
    for (const auto& line : TakeStandInLog())
      if (line.find(" made") != std::string::npos) made.push_back(line);
    EXPECT_EQ(made, c.made) << c.what;
  }
}

// The start value names a page, not a position. Tab 3 is Versions for README and Sharing for Team,
// so the sheet has to look the page up among the tabs it made. A page the selection lacks, and the
// unknown value 77, both end at tab 0.
TEST_F(ItemSheet, TheStartPageIsTheAskedOneWhenTheSelectionHasIt) {
  const struct {
    std::string user;
    std::wstring name;
    int start;
    int selected;
  } cases[] = {
      {k_ann, L"README", start_page::sharing, 0},     {k_ann, L"README", start_page::permissions, 1},
      {k_ann, L"README", start_page::links, 2},       {k_ann, L"README", start_page::versions, 3},
      {k_ann, L"README", start_page::sync_backup, 4}, {k_ann, L"README", 77, 0},
      {k_ben, L"Team", start_page::sharing, 3},       {k_ben, L"Team", start_page::general, 0},
  };
  std::string user = k_ann;
  for (const auto& c : cases) {
    if (c.user != user) sign_in(user = c.user);
    EXPECT_EQ(open(L"", {c.name}, c.start).selected, c.selected) << narrow(c.name) << " at " << c.start;
  }
}

TEST_F(ItemSheet, TheListsReachThePagesAndGoWithTheSheet) {
  // The returned description is not needed. The call is made for its log, which is complete
  // because the sheet is already destroyed on return.
  open(L"", {L"README"});
  const auto log = TakeStandInLog();
  // The numbers are the sizes of the value lists by kind: 16, 2, 2 and 3. Sync and Backup does not
  // appear, as its kind has no values. The order is that in which the pages were made, so
  // Permissions is last.
  const std::vector<std::string> handed{"General (files) SetObjects 1 values 16", "Links SetObjects 1 values 2",
                                        "Versions SetObjects 1 values 2", "Permissions SetObjects 1 values 3"};
  std::vector<std::string> objects;
  for (const auto& line : log)
    if (line.find("SetObjects 1") != std::string::npos) objects.push_back(line);
  EXPECT_EQ(objects, handed);
  // Shown: only the first page; every page let its list go and was released at
  // the end.
  const auto count = [&](const std::string& what) { return std::count(log.begin(), log.end(), what); };
  // The count compares whole lines, so the text must match the log line exactly. Links stands for
  // the pages that were never brought to the front.
  EXPECT_EQ(count("General (files) Activate"), 1);
  EXPECT_EQ(count("Links Activate"), 0);
  for (const char* page : {"General (files)", "Links", "Versions", "Permissions"})
    EXPECT_EQ(count(std::string(page) + " SetObjects 0"), 1) << page;
  // Sync and Backup is in this loop and not in the one above: it got no list that it could give
  // back, but it has to be released like the others.
  for (const char* page : {"General (files)", "Links", "Versions", "Permissions", "Sync and Backup"})
    EXPECT_EQ(count(std::string(page) + " released"), 1) << page;
}

// Two requests for one selection must meet at one sheet, and two different selections must not.
// The key decides both, so it is checked for its order, its separators and its folder.
TEST_F(ItemSheet, KeysFollowTheFolderAndTheSortedNamesAndNeverJoinTwoSelections) {
  const auto key = [&](const std::wstring& folder, const std::vector<std::wstring>& names) {
    held<INSEItemArray> items(selection(folder, names));
    held<INSEDirectory> directory(parent(folder));
    std::wstring out;
    EXPECT_EQ(CNSEItemsPropSheet::BuildDialogKey(directory.p, items.p, out), S_OK);
    return out;
  };
  const std::wstring one = key(L"Keys", {L"ab", L"c"});
  EXPECT_EQ(one, key(L"Keys", {L"c", L"ab"}));
  // Joined without a separator both selections would read "abc". With a backslash before each name
  // they end in "\ab\c" and "\a\bc".
  EXPECT_NE(one, key(L"Keys", {L"a", L"bc"}));
  EXPECT_NE(key(L"", {L"README"}), key(L"Docs", {L"a.txt"}));
  // The last five characters are exactly "\ab\c". A key shorter than five would make the
  // subtraction wrap round, and substr would throw.
  EXPECT_EQ(one.substr(one.size() - 5), L"\\ab\\c");
}


// ---- the General pages ----

using namespace general_page;
using namespace std::chrono_literals;

// Serves this thread's messages until the condition holds; false at the time-out.
bool pump_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
  // The deadline is fixed once, so a steady flow of messages does not push it back.
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    MSG msg;
    // The queue is emptied before the condition is looked at. A value that arrives by message is
    // thus taken in first, and the condition is tested at least once even with a time-out of zero.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    // Sleeps until new input comes or 10 ms have passed. The short limit is for conditions that
    // come true on another thread without any message to this one.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

// IsWindowVisible is true just when all the parents are visible as well, so the sheet must have
// been shown first. A control that does not exist reads as hidden.
bool visible(HWND page, int id) { return IsWindowVisible(driver::child(page, id)) != FALSE; }
bool enabled(HWND page, int id) { return IsWindowEnabled(driver::child(page, id)) != FALSE; }
// A control that does not exist has no style bits and reads as editable, so a wrong id shows up as
// an editable field.
bool read_only(HWND page, int id) { return (GetWindowLongPtrW(driver::child(page, id), GWL_STYLE) & ES_READONLY) != 0; }
// Gives the top edge in the page's own client coordinates, the same ones MapDialogRect yields. The
// rectangle is passed as its two corner points, hence the 2.
int top_of(HWND page, int id) {
  RECT r{};
  GetWindowRect(driver::child(page, id), &r);
  MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&r), 2);
  return r.top;
}

// The General page the sheet made last, kept for the test while its sheet is open.
std::atomic<IPropertyPage*> g_general{nullptr};
// A page maker that makes the real General page of the asked kind and notes it for the test. The
// noted pointer holds no reference, so it dangles once the sheet has released the page.
HRESULT RecordGeneral(page_kind kind, const page_context& context, IPropertyPage** page) {
  const HRESULT hr = kind == general_files ? CreateGeneralFilesPage(context, page)
                                           : CreateGeneralFoldersPage(context, page);
  // The variable is atomic because a running sheet makes its page on its own thread while the test
  // reads the pointer from another. A failed make leaves null here, not the page before it.
  g_general = SUCCEEDED(hr) ? *page : nullptr;
  return hr;
}

// A sheet run as the extension runs it: on a thread of its own, until it closes.
class running_sheet {
 public:
  running_sheet(INSEDirectory* folder, INSEItemArray* items, int start = 0) : folder_(folder), items_(items) {
    // The thread is started in the body and not in the initializer list: it writes to ended_ and
    // result_, which are declared after thread_ and must be initialized before it runs.
    thread_ = std::thread([this, start] {
      CoInitialize(nullptr);
      result_ = RunItemsSheet(nullptr, folder_, items_, start);
      CoUninitialize();
      // Set last, after the result is stored and COM is closed down, so a test that has seen
      // ended() may read result() at once.
      ended_ = true;
    });
  }
  // A std::thread that is still joinable ends the program when it is destroyed. Closing here also
  // covers a test that left early on a failed assertion.
  ~running_sheet() { close(); }
  // Keeps the window it found, since close() needs it to send the cancel.
  HWND find(const std::wstring& title) { return window_ = driver::wait_for_window(L"", title, 10s); }
  bool ended(std::chrono::milliseconds patience = 10s) {
    return driver::wait_until([&] { return ended_.load(); }, patience);
  }
  void close() {
    if (!thread_.joinable()) return;
    // The cancel is posted, not sent, so this thread does not wait inside the sheet's handler. If
    // find() was never called there is no window to cancel, and the join below waits until the
    // sheet ends for another reason, as the second request for an open selection does.
    if (!ended_ && window_ && IsWindow(window_)) PostMessageW(window_, WM_COMMAND, IDCANCEL, 0);
    thread_.join();
  }
  INT_PTR result() const { return result_; }

 private:
  // These hold references of their own: the callers create the folder and the items as local
  // variables and let them go while the sheet's thread still uses them.
  ATL::CComPtr<INSEDirectory> folder_;
  ATL::CComPtr<INSEItemArray> items_;
  std::thread thread_;
  std::atomic<bool> ended_{false};
  // Starts at -2, a value no test expects, so a result read before the end is not taken for IDOK
  // or IDCANCEL.
  std::atomic<INT_PTR> result_{-2};
  HWND window_ = nullptr;
};

class GeneralPages : public ItemSheet {
 protected:
  // The base goes first because it sets the recording page for every kind. The real General pages
  // then replace two of them, and the base's tear-down clears these along with the rest.
  void SetUp() override {
    ItemSheet::SetUp();
    SetPageMaker(general_files, &RecordGeneral);
    SetPageMaker(general_folders, &RecordGeneral);
  }
  // A sheet open on this thread, its General page shown.
  struct open_sheet {
    // Members are destroyed in reverse order, so the sheet goes before the folder and the items it
    // was given.
    held<INSEItemArray> items;
    held<INSEDirectory> folder;
    std::unique_ptr<CNSEItemsPropSheet> sheet;
    HWND page = nullptr;
    // Runs before any member is destroyed, so the window goes while the sheet, the folder and the
    // items still exist. A sheet whose window was never made is skipped.
    ~open_sheet() {
      if (sheet && sheet->m_hWnd) sheet->DestroyWindow();
    }
  };
  std::unique_ptr<open_sheet> show(const std::wstring& folder, const std::vector<std::wstring>& names) {
    auto out = std::make_unique<open_sheet>();
    // Writing the pointer member directly stores the returned pointer as it is, with no extra
    // AddRef.
    out->items.p = selection(folder, names);
    out->folder.p = parent(folder);
    std::wstring key;
    CNSEItemsPropSheet::BuildDialogKey(out->folder.p, out->items.p, key);
    out->sheet = std::make_unique<CNSEItemsPropSheet>(nullptr, key, out->folder.p, out->items.p, 0);
    (void)SheetResources();
    EXPECT_NE(out->sheet->Create(nullptr), nullptr);
    // Without this the page search below and each later visible() check would answer no, because a
    // child of a hidden window is not visible.
    out->sheet->ShowWindow(SW_SHOW);
    // The page has no id to ask for, so it is recognised among the sheet's direct children: it is
    // visible and contains the name field of either General page.
    for (HWND w = GetWindow(out->sheet->m_hWnd, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT))
      if (IsWindowVisible(w) && (driver::child(w, IDC_FILE_NAME) || driver::child(w, IDC_FOLDER_NAME))) out->page = w;
    EXPECT_NE(out->page, nullptr);
    return out;
  }
  static std::wstring text_of(HWND page, int id) { return driver::text(driver::child(page, id)); }
  static bool loaded(HWND page, int id) {
    const std::wstring t = text_of(page, id);
    return !t.empty() && t != L"Loading...";
  }
};

// Each case names the rows its selection should show, and the last check measures how far the
// description moved up into the space of the hidden rows.
TEST_F(GeneralPages, RowsFollowTheSelectionOnThePageOfFiles) {
  const struct {
    const char* what;
    std::wstring folder;
    std::vector<std::wstring> names;
    bool name_editable, dates, deletion, password, description_enabled;
    const char* name;
  } cases[] = {
      {"one file", L"", {L"README"}, true, true, false, true, true, "README"},
      {"two files", L"", {L"README", L"notes.txt"}, false, false, false, false, true, "2 Files, 0 Folders"},
      {"a file in the trash", L"Trash", {L"old.txt"}, false, true, true, false, false, "old.txt"},
  };
  for (const auto& c : cases) {
    auto open = show(c.folder, c.names);
    HWND page = open->page;
    ASSERT_NE(page, nullptr) << c.what;
    // The cast is not checked at run time. It holds because selections without a folder get the
    // general_files page; a folder in the table would need the other class.
    auto* object = static_cast<CPropertiesGeneralFileDlg*>(g_general.load());
    // The sheet lives on this very thread, so its messages must be served here while waiting. A
    // wait that just sleeps would keep the values from arriving.
    ASSERT_TRUE(pump_until([&] {
      return object->Loaded(property_id::name) && object->Loaded(property_id::description);
    })) << c.what;
    EXPECT_EQ(!read_only(page, IDC_FILE_NAME), c.name_editable) << c.what;
    EXPECT_EQ(visible(page, IDC_FILE_DATE), c.dates) << c.what;
    EXPECT_EQ(visible(page, IDC_FILE_DELETED), c.deletion) << c.what;
    EXPECT_EQ(visible(page, IDC_FILE_PASSWORD), c.password) << c.what;
    EXPECT_EQ(enabled(page, IDC_FILE_DESC), c.description_enabled) << c.what;
    for (int id : {IDC_FILE_PRICE_LABEL, IDC_FILE_FREE, IDC_FILE_PRICED, IDC_FILE_PRICE})
      EXPECT_FALSE(visible(page, id)) << c.what << ": the price row is never shown";
    EXPECT_EQ(narrow(text_of(page, IDC_FILE_NAME)), c.name) << c.what;
    // The description sits right under what is left: 26 for the price, then the rows hidden.
    const int expected_shift = 26 + (c.dates ? 0 : 50) + (c.deletion ? 0 : (c.dates ? 18 : 0)) + (c.password ? 0 : 26);
    // This rectangle is in dialog units and the shifts are in pixels. MapDialogRect converts it by
    // the page's font before the shift is taken off.
    RECT placed{11, 166, 55, 174};
    MapDialogRect(page, &placed);
    EXPECT_EQ(top_of(page, IDC_FILE_DESC_LABEL), placed.top - expected_shift) << c.what;
  }
}

// The same check for the page that any selection with a folder gets, here with the rows for
// contents, size and deletion.
TEST_F(GeneralPages, RowsFollowTheSelectionOnThePageOfFolders) {
  const struct {
    const char* what;
    std::wstring folder;
    std::vector<std::wstring> names;
    bool name_editable, contains, created, deletion, size, description_enabled;
    // Has a default, so just the special folder in the last case has to state it.
    bool description_shown = true;
  } cases[] = {
      {"one folder", L"", {L"Docs"}, true, true, true, false, true, true},
      {"a folder and a file", L"", {L"Docs", L"README"}, false, false, false, false, true, true},
      {"a deleted folder", L"Trash", {L"Old"}, false, false, true, true, false, false},
      {"several deleted items", L"Trash", {L"Old", L"old.txt"}, false, false, false, false, false, false},
      // A special folder shows only what every item has: no description and no dates.
      {"a special folder", L"", {L"Trash"}, false, true, false, false, true, true, false},
  };
  for (const auto& c : cases) {
    auto open = show(c.folder, c.names);
    HWND page = open->page;
    ASSERT_NE(page, nullptr) << c.what;
    auto* object = static_cast<CPropertiesGeneralFolderDlg*>(g_general.load());
    // The description is awaited even where its row is hidden, so the checks below run after the
    // page has worked out its layout.
    ASSERT_TRUE(pump_until([&] {
      return object->Loaded(property_id::type) && object->Loaded(property_id::description);
    })) << c.what;
    EXPECT_EQ(!read_only(page, IDC_FOLDER_NAME), c.name_editable) << c.what;
    EXPECT_EQ(visible(page, IDC_FOLDER_CONTAINS), c.contains) << c.what;
    EXPECT_EQ(visible(page, IDC_FOLDER_CREATED), c.created) << c.what;
    EXPECT_EQ(visible(page, IDC_FOLDER_DELETED), c.deletion) << c.what;
    EXPECT_EQ(visible(page, IDC_FOLDER_SIZE), c.size) << c.what;
    EXPECT_EQ(enabled(page, IDC_FOLDER_DESC), c.description_enabled) << c.what;
    for (int id : {IDC_FOLDER_DESC_LABEL, IDC_FOLDER_DESC})
      EXPECT_EQ(visible(page, id), c.description_shown) << c.what;
    if (!c.size) {
      // Empty text is different from "Loading...": the row was not merely hidden while a value was
      // on its way.
      EXPECT_EQ(text_of(page, IDC_FOLDER_SIZE), L"") << c.what << ": the size is never asked for";
      // Of the cases above this one holds for the deleted folder alone: its dates are shown and
      // its size is not. Both rectangles are in screen coordinates, so they are compared without
      // mapping.
      if (c.created) {
        RECT label{}, line{};
        GetWindowRect(driver::child(page, IDC_FOLDER_LOCATION_LABEL), &label);
        GetWindowRect(driver::child(page, IDC_FOLDER_LINE2), &line);
        EXPECT_EQ(line.top, label.bottom + 10) << c.what;
      }
    }
  }
}

// Hands values straight to the pages through ShowValue instead of waiting for the account's own,
// so the numbers on the screen are known beforehand.
TEST_F(GeneralPages, SizesAndCountsAreShownAsTheirRowsSay) {
  auto one = show(L"", {L"Docs"});
  ASSERT_NE(g_general, nullptr);
  auto* folder_page = static_cast<CPropertiesGeneralFolderDlg*>(g_general.load());
  PROPVARIANT v;
  PropVariantInit(&v);
  // The size value is a vector of three numbers: the bytes, the files and the folders. Here that
  // is 2048 bytes, 5 files and 3 folders.
  v.vt = VT_VECTOR | VT_UI8;
  v.cauh.cElems = 3;
  // PropVariantClear frees the array with CoTaskMemFree at the end of the test, so it has to come
  // from the matching allocator.
  v.cauh.pElems = static_cast<ULARGE_INTEGER*>(CoTaskMemAlloc(3 * sizeof(ULARGE_INTEGER)));
  v.cauh.pElems[0].QuadPart = 2048;
  v.cauh.pElems[1].QuadPart = 5;
  v.cauh.pElems[2].QuadPart = 3;
  EXPECT_EQ(folder_page->ShowValue(property_id::size, v), S_OK);
  // For a single folder the count of 3 includes the folder itself, so the row says 2. The mixed
  // selection below gets the same value and shows all 3.
  EXPECT_EQ(text_of(one->page, IDC_FOLDER_CONTAINS), L"5 Files, 2 Folders");
  EXPECT_EQ(text_of(one->page, IDC_FOLDER_SIZE), SizeText(2048));
  // Looks for the opening bracket and the first digit of the byte count and no further, so the
  // check does not depend on the separator between thousands.
  EXPECT_NE(SizeText(2048).find(L"(2"), std::wstring::npos) << narrow(SizeText(2048));
  PROPVARIANT wrong;
  PropVariantInit(&wrong);
  wrong.vt = VT_UI4;
  // A known id with a variant of the wrong type is refused, and so is the unknown id 99 on the
  // next line.
  EXPECT_EQ(folder_page->ShowValue(property_id::size, wrong), E_INVALIDARG);
  EXPECT_EQ(folder_page->ShowValue(99, wrong), E_INVALIDARG);
  // The first sheet is closed before the next one is shown, because g_general moves on to the new
  // page and folder_page is not to be used after this.
  one.reset();

  auto mixed = show(L"", {L"Docs", L"README"});
  EXPECT_EQ(static_cast<CPropertiesGeneralFolderDlg*>(g_general.load())->ShowValue(property_id::size, v), S_OK);
  EXPECT_EQ(text_of(mixed->page, IDC_FOLDER_NAME), L"5 Files, 3 Folders");
  mixed.reset();

  auto file = show(L"", {L"README"});
  auto* file_page = static_cast<CPropertiesGeneralFileDlg*>(g_general.load());
  EXPECT_EQ(file_page->ShowValue(property_id::size, v), S_OK);
  EXPECT_EQ(text_of(file->page, IDC_FILE_SIZE), SizeText(2048));
  // Prices: a negative one shows 0 with no choice, zero is "Free", any other "$".
  const struct {
    double price;
    UINT free, priced;
    const wchar_t* text;
  } prices[] = {{-1.0, BST_UNCHECKED, BST_UNCHECKED, L"0.00"},
                {0.0, BST_CHECKED, BST_UNCHECKED, L"0.00"},
                {12.5, BST_UNCHECKED, BST_CHECKED, L"12.50"}};
  for (const auto& p : prices) {
    PROPVARIANT price;
    PropVariantInit(&price);
    price.vt = VT_R8;
    price.dblVal = p.price;
    // The same page takes all three prices in turn, so each one must also undo the choice that the
    // price before it made: 12.5 has to clear the "Free" set by 0.
    EXPECT_EQ(file_page->ShowValue(property_id::price, price), S_OK);
    EXPECT_EQ(IsDlgButtonChecked(file->page, IDC_FILE_FREE), p.free) << p.price;
    EXPECT_EQ(IsDlgButtonChecked(file->page, IDC_FILE_PRICED), p.priced) << p.price;
    EXPECT_EQ(text_of(file->page, IDC_FILE_PRICE), p.text) << p.price;
  }
  // The variant was shown on three pages and still owns its array, so it is cleared once, after
  // the last use.
  PropVariantClear(&v);
}

TEST_F(GeneralPages, ThePriceEditTakesDigitsAndTwoDecimals) {
  // The edit needs a parent that is a window of this thread. A popup that is never shown is
  // enough, since the keys are sent and not typed by input.
  HWND parent = CreateWindowExW(0, L"Static", L"", WS_POPUP, 0, 0, 200, 50, nullptr, nullptr, nullptr, nullptr);
  HWND edit = CreateWindowExW(0, L"Edit", L"", WS_CHILD | WS_VISIBLE, 0, 0, 100, 20, parent, nullptr, nullptr, nullptr);
  CEditCurrency price;
  // From here on the edit's messages go through the object under test, which decides on each
  // character before the edit sees it.
  ASSERT_TRUE(price.SubclassWindow(edit));
  // A case gives the text, the selection, the keys and the result. ".501" after "12" stops at
  // "12.50" because a third decimal is refused, and a comma in "12.5" is refused as a second
  // separator. "3" typed in front of "12.50" is taken, as the limit concerns the decimals. "7"
  // over the whole selected text replaces it.
  const struct {
    const wchar_t* before;
    int start, end;
    const wchar_t* typed;
    const wchar_t* after;
  } cases[] = {
      {L"12", 2, 2, L".50", L"12.50"}, {L"12", 2, 2, L".501", L"12.50"}, {L"12.5", 4, 4, L",", L"12.5"},
      {L"12", 2, 2, L",5", L"12,5"},   {L"12", 2, 2, L"a$-", L"12"},    {L"12.50", 0, 5, L"7", L"7"},
      {L"12.50", 0, 0, L"3", L"312.50"}, {L"1.", 2, 2, L"999", L"1.99"}, {L"12", 2, 2, L"\b", L"1"},
  };
  for (const auto& c : cases) {
    SetWindowTextW(edit, c.before);
    SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(c.start), c.end);
    // The characters go one at a time and each is judged against the text the one before left
    // behind. That is why "1." takes two of the three nines.
    for (const wchar_t* p = c.typed; *p; ++p) SendMessageW(edit, WM_CHAR, *p, 0);
    EXPECT_EQ(driver::text(edit), c.after) << narrow(c.before) << " + " << narrow(c.typed);
  }
  // Comma and point both separate the decimals when the text is read. Text that is not one whole
  // number counts as 0, so "1.2.3" does not become 1.2.
  const struct {
    const wchar_t* text;
    double value;
  } reads[] = {{L"12,50", 12.5}, {L"12.5", 12.5}, {L"", 0.0}, {L"1.2.3", 0.0}, {L"abc", 0.0}, {L"7", 7.0}};
  for (const auto& r : reads) {
    SetWindowTextW(edit, r.text);
    EXPECT_DOUBLE_EQ(price.GetValue(), r.value) << narrow(r.text);
  }
  price.SetValue(3.5);
  EXPECT_EQ(driver::text(edit), L"3.50");
  // Gives the edit its own window procedure back while both it and the object exist. Destroying
  // the parent afterwards destroys the edit too.
  price.UnsubclassWindow(TRUE);
  DestroyWindow(parent);
}


// Runs the action on the window's thread and answers its result.
LRESULT on_thread_of(HWND window, const std::function<LRESULT()>& action) {
  // The result stays 0 if the call could not be made, and the failed expectation is recorded. Page
  // objects belong to the sheet's thread, so the tests question them through this function.
  LRESULT result = 0;
  EXPECT_TRUE(win::ui::call_on_window_thread(window, action, &result));
  return result;
}

// Runs the sheet on a thread of its own and works it by clicks and keys, as the user would, then
// compares what reached the emulator.
class AppliedGeneralPages : public GeneralPages {
 protected:
  // The sheet of the selection running on its thread, its General page's values all there.
  std::unique_ptr<running_sheet> run(const std::wstring& folder, const std::vector<std::wstring>& names,
                                     const std::wstring& title) {
    // Cleared before the new sheet starts. A pointer left by the sheet before would let all_loaded
    // question a page that no longer exists.
    g_general = nullptr;
    held<INSEItemArray> items(selection(folder, names));
    held<INSEDirectory> directory(parent(folder));
    auto sheet = std::make_unique<running_sheet>(directory.p, items.p);
    window_ = sheet->find(title);
    EXPECT_NE(window_, nullptr) << narrow(title);
    return sheet;
  }
  template <class Page>
  bool all_loaded(std::initializer_list<int> ids) {
    // Each attempt reads the page pointer again, because the page may not be made yet. The ids are
    // then checked together in one call on the sheet's thread. The template argument must be the
    // class of the page really shown, as the cast is unchecked.
    return driver::wait_until([&] {
      IPropertyPage* page = g_general.load();
      if (!page || !window_) return false;
      return on_thread_of(window_, [&] {
               for (int id : ids)
                 if (!static_cast<Page*>(page)->Loaded(id)) return LRESULT{0};
               return LRESULT{1};
             }) == 1;
    }, 10s);
  }
  // Replaces the edit's text as a user does: everything selected, then typed over.
  void retype(int id, const std::wstring& text) {
    HWND edit = driver::child(window_, id);
    // A failed assertion in here leaves retype and not the test that called it, which goes on with
    // its next line.
    ASSERT_NE(edit, nullptr) << id;
    driver::click(edit);
    // The click is input: it is taken once the edit holds the focus.
    ASSERT_TRUE(driver::wait_until([&] {
      // GetFocus answers for the calling thread's own input queue, so it has to be called on the
      // edit's thread. Asked from the test's thread it would not report this edit.
      return on_thread_of(edit, [] { return reinterpret_cast<LRESULT>(GetFocus()); }) ==
             reinterpret_cast<LRESULT>(edit);
    }));
    ASSERT_TRUE(driver::wait_idle(edit));
    // With everything selected the first typed character replaces the old text. Without it the new
    // text would be inserted where the click put the caret.
    SendMessageW(edit, EM_SETSEL, 0, -1);
    driver::type(edit, text);
    // Typed keys are handled on the sheet's thread some time after they are produced, so the text
    // is awaited and not read once.
    ASSERT_TRUE(driver::wait_until([&] { return driver::text(edit) == text; })) << narrow(driver::text(edit));
  }
  HWND window_ = nullptr;
};

// Reduces the recorded requests to those that write a name or settings, in the order they came,
// and notes whether a password or a description was sent along. A password saved alone reads
// "file/filesettings.json password". Other requests, such as listings, are left out.
std::vector<std::string> saves(const std::vector<qm_testing::logged_request>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests)
    if (r.path == "file/rename.json" || r.path == "file/filesettings.json" || r.path == "folder/rename.json" ||
        r.path == "folder/filesettings.json")
      out.push_back(r.path + (r.args.count("file_password") ? " password" : "") +
                    (r.args.count("description") ? " description" : ""));
  return out;
}

// The values to wait for when one file is selected. At namespace scope the array behind the list
// lives as long as the program, so the list may be passed around freely.
const std::initializer_list<int> k_file_values{property_id::name, property_id::description, property_id::password,
                                               property_id::price};

// Changes two values at once and closes with OK, then looks for both in the emulator.
TEST_F(AppliedGeneralPages, ARenameAndADescriptionAreWrittenOnOk) {
  auto sheet = run(L"", {L"README"}, L"README Properties");
  ASSERT_TRUE(all_loaded<CPropertiesGeneralFileDlg>(k_file_values));
  EXPECT_FALSE(IsWindowEnabled(driver::child(window_, IDC_APPLY))) << "Apply starts disabled";
  retype(IDC_FILE_NAME, L"READ2");
  EXPECT_TRUE(driver::wait_until([&] { return IsWindowEnabled(driver::child(window_, IDC_APPLY)) != FALSE; }))
      << "a change the user typed enables Apply";
  retype(IDC_FILE_DESC, L"hello");
  driver::click(driver::child(window_, IDOK));
  ASSERT_TRUE(sheet->ended());
  EXPECT_EQ(sheet->result(), IDOK);
  const auto renamed = emulator_.find(k_ann, "READ2");
  ASSERT_TRUE(renamed.has_value());
  EXPECT_EQ(renamed->description, "hello");
  // The old name has to be gone as well, which tells a rename from a copy.
  EXPECT_FALSE(emulator_.find(k_ann, "README").has_value());
}

TEST_F(AppliedGeneralPages, SeveralFilesTakeTheDescriptionOnApplyAndStayOpen) {
  auto sheet = run(L"", {L"README", L"notes.txt"}, L"README, ... Properties");
  ASSERT_TRUE(all_loaded<CPropertiesGeneralFileDlg>({property_id::name, property_id::description}));
  retype(IDC_FILE_DESC, L"for both");
  ASSERT_TRUE(driver::wait_until([&] { return IsWindowEnabled(driver::child(window_, IDC_APPLY)) != FALSE; }));
  // Loading the page made requests of its own. They are cleared so that the checks below see just
  // what Apply caused.
  emulator_.clear_requests();
  driver::click(driver::child(window_, IDC_APPLY));
  EXPECT_TRUE(driver::wait_until([&] {
    // The result of find is used without a check, which is fine as long as both files keep their
    // names. This test changes no name.
    return emulator_.find(k_ann, "README")->description == "for both" &&
           emulator_.find(k_ann, "notes.txt")->description == "for both";
  }));
  EXPECT_TRUE(driver::wait_until([&] { return !IsWindowEnabled(driver::child(window_, IDC_APPLY)); }))
      << "an apply that went through disables Apply";
  // The short wait is meant to run out: an end within it would be the failure.
  EXPECT_FALSE(sheet->ended(100ms)) << "Apply never closes the sheet";
  for (const auto& save : saves(emulator_.requests()))
    EXPECT_EQ(save.find("password"), std::string::npos) << "no password for several files: " << save;
  EXPECT_EQ(emulator_.request_count("file/rename.json"), 0) << "the name of several files is never written";
}

// Of the fields typed into by these tests the password is the one whose change does not enable
// Apply. OK has to write it all the same, so it cannot go by the state of the button.
TEST_F(AppliedGeneralPages, ANewPasswordAloneLeavesApplyDisabledButOkWritesIt) {
  auto sheet = run(L"", {L"README"}, L"README Properties");
  ASSERT_TRUE(all_loaded<CPropertiesGeneralFileDlg>(k_file_values));
  retype(IDC_FILE_PASSWORD, L"s3cret");
  ASSERT_TRUE(driver::wait_until([&] { return driver::text(driver::child(window_, IDC_FILE_PASSWORD)) == L"s3cret"; }));
  EXPECT_FALSE(IsWindowEnabled(driver::child(window_, IDC_APPLY)));
  emulator_.clear_requests();
  driver::click(driver::child(window_, IDOK));
  ASSERT_TRUE(sheet->ended());
  // The comparison is with the whole list: one request, with the password and without a
  // description, and no rename beside it.
  EXPECT_EQ(saves(emulator_.requests()), std::vector<std::string>{"file/filesettings.json password"});
}

// Separates two questions, whether the page calls itself dirty and whether any of its values was
// changed. A worker may be started for the second alone.
TEST_F(AppliedGeneralPages, ApplyWithValuesThatMerelyArrivedStartsNoWorker) {
  auto sheet = run(L"", {L"README"}, L"README Properties");
  ASSERT_TRUE(all_loaded<CPropertiesGeneralFileDlg>(k_file_values));
  emulator_.clear_requests();
  IPropertyPage* page = g_general.load();
  // The snapshot was taken before the values came: the page is dirty, its values are not.
  EXPECT_EQ(on_thread_of(window_, [&] { return static_cast<LRESULT>(page->IsPageDirty()); }), S_OK);
  EXPECT_EQ(on_thread_of(window_, [&] { return static_cast<LRESULT>(page->Apply()); }), S_OK);
  // Apply's S_OK alone does not tell whether a worker ran, so the page's own count of started
  // applies is compared with 0.
  EXPECT_EQ(on_thread_of(window_, [&] {
              return static_cast<LRESULT>(static_cast<CPropertiesGeneralFileDlg*>(page)->AppliesStarted());
            }),
            0);
  driver::click(driver::child(window_, IDOK));
  ASSERT_TRUE(sheet->ended());
  EXPECT_TRUE(saves(emulator_.requests()).empty());
}

TEST_F(AppliedGeneralPages, AValueThatNeverLoadedIsNeverWritten) {
  // The file's settings cannot be read: description, price and password keep "Loading...".
  qm_testing::fault f;
  // The fault is bound to reading the file's settings, and the large count keeps further attempts
  // failing too. The name comes from elsewhere and still loads.
  f.method = "GET";
  f.path = "file/info.json";
  f.times = 1000;
  emulator_.add_fault(f);
  auto sheet = run(L"", {L"README"}, L"README Properties");
  // Waits for the name alone. Waiting for the whole of k_file_values would run into the time-out,
  // as the other three do not arrive here.
  ASSERT_TRUE(all_loaded<CPropertiesGeneralFileDlg>({property_id::name}));
  ASSERT_TRUE(driver::wait_until([&] {
    return driver::text(driver::child(window_, IDC_FILE_PASSWORD)) == L"Loading..." &&
           driver::text(driver::child(window_, IDC_FILE_DESC)) == L"Loading...";
  }));
  retype(IDC_FILE_NAME, L"Renamed");
  ASSERT_TRUE(driver::wait_until([&] { return driver::text(driver::child(window_, IDC_FILE_NAME)) == L"Renamed"; }));
  emulator_.clear_requests();
  driver::click(driver::child(window_, IDOK));
  ASSERT_TRUE(sheet->ended());
  EXPECT_EQ(sheet->result(), IDOK);
  // Just the rename may be sent. A settings request would mean that the placeholder text was about
  // to be saved as the description or the password.
  EXPECT_EQ(saves(emulator_.requests()), std::vector<std::string>{"file/rename.json"});
  ASSERT_TRUE(emulator_.find(k_ann, "Renamed").has_value());
  EXPECT_EQ(emulator_.find(k_ann, "Renamed")->description, "");
  emulator_.clear_faults();
}

TEST_F(AppliedGeneralPages, ACancelInTheApplyProgressCancelsThePropertyWork) {
  auto sheet = run(L"", {L"README"}, L"README Properties");
  ASSERT_TRUE(all_loaded<CPropertiesGeneralFileDlg>(k_file_values));
  qm_testing::fault slow;
  // Two seconds hold the rename long enough for the progress dialog to appear and for its Cancel
  // to be clicked while the work is still running.
  slow.kind = qm_testing::fault_kind::delay;
  slow.path = "file/rename.json";
  slow.wait = 2s;
  emulator_.add_fault(slow);
  retype(IDC_FILE_NAME, L"Slow");
  ASSERT_TRUE(driver::wait_until([&] { return IsWindowEnabled(driver::child(window_, IDC_APPLY)) != FALSE; }));
  driver::click(driver::child(window_, IDC_APPLY));
  HWND progress = driver::wait_for_window(L"", L"Applying properties...", 10s);
  ASSERT_NE(progress, nullptr);
  driver::click(driver::child(progress, IDCANCEL));
  // The rename's next report sees the cancel: the work is cancelled and the progress goes.
  ASSERT_TRUE(driver::wait_until([&] { return !IsWindow(progress); }, 15s));
  IPropertyPage* page = g_general.load();
  // The dialog may be gone before the page has counted the cancel, so the count is awaited, and it
  // is read on the sheet's thread.
  EXPECT_TRUE(driver::wait_until([&] {
    return on_thread_of(window_, [&] {
             return static_cast<LRESULT>(static_cast<CPropertiesGeneralFileDlg*>(page)->AppliesCancelled());
           }) == 1;
  }));
  EXPECT_FALSE(sheet->ended(100ms)) << "Apply never closes the sheet";
  emulator_.clear_faults();
}

// Takes the place of the maker of the progress dialog and always fails, with the out pointer
// cleared as a failing COM call must leave it.
HRESULT RefuseProgressDialog(REFIID, void** out) {
  if (out) *out = nullptr;
  return E_OUTOFMEMORY;
}

// Without its progress dialog an apply still ends once every value was written: OK closes the
// sheet, Apply goes back to disabled.
TEST_F(AppliedGeneralPages, AnApplyWhoseProgressCannotBeShownStillEndsWhenItsValuesAreWritten) {
  // The two cases differ in the page class and in the button, because the end shows differently:
  // OK ends the sheet's thread, while Apply leaves the sheet open and disables its button.
  const struct {
    const char* what;
    std::vector<std::wstring> names;
    std::wstring title;
    bool files;
    int control, button;
  } cases[] = {
      {"a file renamed with OK", {L"README"}, L"README Properties", true, IDC_FILE_NAME, IDOK},
      {"a folder's description with Apply", {L"Docs"}, L"Docs Properties", false, IDC_FOLDER_DESC, IDC_APPLY},
  };
  for (const auto& c : cases) {
    auto sheet = run(L"", c.names, c.title);
    ASSERT_NE(window_, nullptr) << c.what;
    const bool loaded = c.files ? all_loaded<CPropertiesGeneralFileDlg>(k_file_values)
                                : all_loaded<CPropertiesGeneralFolderDlg>({property_id::name, property_id::description});
    ASSERT_TRUE(loaded) << c.what;
    IPropertyPage* page = g_general.load();
    // The handle is read before the click. After OK the page may already be gone, and reading its
    // member then would touch freed memory.
    HANDLE done = c.files ? static_cast<CPropertiesGeneralFileDlg*>(page)->m_hApplyDone
                          : static_cast<CPropertiesGeneralFolderDlg*>(page)->m_hApplyDone;
    retype(c.control, L"Written");
    ASSERT_TRUE(driver::wait_until([&] { return IsWindowEnabled(driver::child(window_, IDC_APPLY)) != FALSE; }))
        << c.what;
    // The maker is a default for the whole process. The one before it is kept and put back
    // straight after the wait, so that later sheets have their dialog again.
    const auto previous = CAsyncPropertyProgress::SetDefaultDialogMaker(&RefuseProgressDialog);
    const unsigned shown = CAsyncPropertyProgress::DialogsShown();
    driver::click(driver::child(window_, c.button));
    const bool ended = c.button == IDOK
                           ? sheet->ended()
                           : driver::wait_until([&] { return !IsWindowEnabled(driver::child(window_, IDC_APPLY)); });
    // A wait that never ends is let go, so that the sheet can close.
    if (!ended) SetEvent(done);
    CAsyncPropertyProgress::SetDefaultDialogMaker(previous);
    EXPECT_TRUE(ended) << c.what << ": the apply never ended";
    // The counter runs on from earlier dialogs, so it is compared with its value before the click
    // and not with 0.
    EXPECT_EQ(CAsyncPropertyProgress::DialogsShown(), shown) << c.what;
    if (c.files) {
      EXPECT_TRUE(emulator_.find(k_ann, "Written").has_value()) << c.what;
    } else {
      EXPECT_EQ(emulator_.find(k_ann, "Docs")->description, "Written") << c.what;
      EXPECT_FALSE(sheet->ended(100ms)) << c.what << ": Apply never closes the sheet";
    }
  }
}

// ---- the sheet's buttons and its single instance ----

class RunningSheet : public ItemSheet {
 protected:
  // The local pointers are released when this returns, while the sheet's thread runs on with the
  // references that running_sheet took.
  std::unique_ptr<running_sheet> start(const std::wstring& folder, const std::vector<std::wstring>& names) {
    held<INSEItemArray> items(selection(folder, names));
    held<INSEDirectory> directory(parent(folder));
    return std::make_unique<running_sheet>(directory.p, items.p);
  }
  // Keeps both the "Apply" and the "Apply failed" lines in their order, so a test sees which pages
  // were asked and where the asking stopped.
  static std::vector<std::string> applies(const std::vector<std::string>& log) {
    std::vector<std::string> out;
    for (const auto& line : log)
      if (line.find(" Apply") != std::string::npos) out.push_back(line);
    return out;
  }
};

TEST_F(RunningSheet, OkKeepsTheSheetOpenWhileAPageFailsAndCancelAsksNoPage) {
  // Permissions is the second tab of README, so there is one page in front of it that succeeds and
  // three behind it that must not be asked.
  SetStandInApplyResult(permissions, E_ACCESSDENIED);
  auto sheet = start(L"", {L"README"});
  HWND window = sheet->find(L"README Properties");
  ASSERT_NE(window, nullptr);
  TakeStandInLog();
  driver::click(driver::child(window, IDOK));
  std::vector<std::string> log;
  ASSERT_TRUE(driver::wait_until([&] {
    // A take empties the log, so the lines are gathered over the attempts. Comparing a single take
    // could miss the first page's line.
    for (auto& line : applies(TakeStandInLog())) log.push_back(line);
    return log.size() >= 2;
  }));
  // Links, Versions and Sync and Backup are missing because the first page that fails ends the
  // round.
  EXPECT_EQ(log, (std::vector<std::string>{"General (files) Apply", "Permissions Apply failed"}));
  EXPECT_FALSE(sheet->ended(200ms)) << "a page that failed keeps the sheet open";
  SetStandInApplyResult(permissions, S_OK);
  // Lines from the failed OK must not be counted against the Cancel that follows.
  TakeStandInLog();
  driver::click(driver::child(window, IDCANCEL));
  ASSERT_TRUE(sheet->ended());
  EXPECT_EQ(sheet->result(), IDCANCEL);
  EXPECT_TRUE(applies(TakeStandInLog()).empty()) << "Cancel asks no page";
}

TEST_F(RunningSheet, OkAppliesEveryPageInTabOrderAndClosesWhenAllWent) {
  auto sheet = start(L"", {L"README"});
  HWND window = sheet->find(L"README Properties");
  ASSERT_NE(window, nullptr);
  // Links is the third tab, so the first round should stop after three lines.
  SetStandInApplyResult(links, E_FAIL);
  TakeStandInLog();
  driver::click(driver::child(window, IDOK));
  std::vector<std::string> log;
  ASSERT_TRUE(driver::wait_until([&] {
    for (auto& line : applies(TakeStandInLog())) log.push_back(line);
    return log.size() >= 3;
  }));
  EXPECT_EQ(log, (std::vector<std::string>{"General (files) Apply", "Permissions Apply", "Links Apply failed"}));
  EXPECT_FALSE(sheet->ended(100ms));
  SetStandInApplyResult(links, S_OK);
  // The second OK begins again at the first page: General and Permissions are asked once more
  // although they went through in the round before.
  driver::click(driver::child(window, IDOK));
  ASSERT_TRUE(sheet->ended());
  EXPECT_EQ(sheet->result(), IDOK);
  log.clear();
  for (auto& line : applies(TakeStandInLog())) log.push_back(line);
  EXPECT_EQ(log, (std::vector<std::string>{"General (files) Apply", "Permissions Apply", "Links Apply",
                                          "Versions Apply", "Sync and Backup Apply"}));
}

// The sheet as pictured shows its page whole: the page lies over the tab control's body, which
// is painted under it, so the page's part of the sheet's picture is the page's own picture.
TEST_F(RunningSheet, TheSheetsPictureShowsThePageOverTheTabControl) {
  auto sheet = start(L"", {L"README"});
  HWND window = sheet->find(L"README Properties");
  ASSERT_NE(window, nullptr);
  HWND tabs = driver::child(window, item_sheet::IDC_TABS);
  ASSERT_NE(tabs, nullptr);
  HWND page = nullptr;
  ASSERT_TRUE(driver::wait_until([&] {
    // The page is told from the sheet's other children by its window class: #32770 is the class
    // Windows gives to dialogs.
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
      if (child != tabs && IsWindowVisible(child) && driver::class_name(child) == L"#32770") page = child;
    return page != nullptr;
  }));
  // Values still arriving change the page: both pictures are taken once it has settled.
  win::ui::rendering whole, alone, again;
  // The page is drawn before and after the sheet. If both pictures are equal it did not change in
  // between, so the sheet's picture shows the same state. Otherwise all three are taken anew.
  ASSERT_TRUE(driver::wait_until([&] {
    driver::wait_idle(window);
    return win::ui::render_window_pixels(page, alone) && win::ui::render_window_pixels(window, whole) &&
           win::ui::render_window_pixels(page, again) && alone.pixels == again.pixels;
  }));
  RECT frame{}, inner{};
  GetWindowRect(window, &frame);
  GetWindowRect(page, &inner);
  // The page's offset is measured from the outer corner of the window, as the sheet's picture
  // includes its frame and title bar.
  const int left = inner.left - frame.left, top = inner.top - frame.top;
  ASSERT_GT(alone.width, 100);
  // These two bounds are assertions that end the test, because the loops below would otherwise
  // read past the end of the sheet's pixels.
  ASSERT_LE(left + alone.width, whole.width);
  ASSERT_LE(top + alone.height, whole.height);
  int differing = 0;
  // Pixels are stored row by row, so the point x, y of the page is compared with the point left +
  // x, top + y of the sheet, each with its own picture's width.
  for (int y = 0; y < alone.height; ++y)
    for (int x = 0; x < alone.width; ++x)
      if (alone.pixels[static_cast<std::size_t>(y) * alone.width + x] !=
          whole.pixels[static_cast<std::size_t>(top + y) * whole.width + left + x])
        ++differing;
  EXPECT_EQ(differing, 0) << "of " << alone.width * alone.height << " pixels of the page";
  // The page is not blank: its own picture has its text on the page's ground.
  EXPECT_GT(std::count_if(alone.pixels.begin(), alone.pixels.end(),
                          [&](std::uint32_t p) { return p != alone.pixels.back(); }),
            100);
  driver::click(driver::child(window, IDCANCEL));
  ASSERT_TRUE(sheet->ended());
}

TEST_F(RunningSheet, TheSameSelectionTwiceGivesOneSheetBroughtForwardAndBothEndTogether) {
  auto first = start(L"Keys", {L"ab", L"c"});
  HWND window = first->find(L"ab, ... Properties");
  ASSERT_NE(window, nullptr);
  // The record of flashes keeps growing, so its length is noted and a longer one means a new
  // flash.
  const auto flashes_before = win::ui::recorded_flashes().size();
  // The names come in the other order on purpose: the key sorts them, so this is the same
  // selection as the first.
  auto second = start(L"Keys", {L"c", L"ab"});
  ASSERT_TRUE(driver::wait_until([&] { return win::ui::recorded_flashes().size() > flashes_before; }))
      << "the open sheet is brought forward with a flash";
  const auto flash = win::ui::recorded_flashes().back();
  EXPECT_EQ(flash.hwnd, window);
  EXPECT_EQ(flash.flags, FLASHW_CAPTION);
  EXPECT_EQ(flash.count, 6u);
  EXPECT_EQ(flash.timeout, 100u);
  EXPECT_EQ(windows_titled(L"ab, ... Properties"), 1);
  EXPECT_FALSE(second->ended(100ms)) << "the second request waits for the first sheet";
  // Other names that join to the same text are another selection: a sheet of their own.
  auto other = start(L"Keys", {L"a", L"bc"});
  HWND other_window = other->find(L"a, ... Properties");
  ASSERT_NE(other_window, nullptr);
  EXPECT_NE(other_window, window);
  // The sheets lie one over the other: the last one opened is closed first.
  driver::click(driver::child(other_window, IDCANCEL));
  ASSERT_TRUE(other->ended());
  EXPECT_FALSE(first->ended(100ms));
  driver::click(driver::child(window, IDCANCEL));
  ASSERT_TRUE(first->ended());
  ASSERT_TRUE(second->ended()) << "the waiting request ends with the sheet";
  // The waiting request had no sheet to click in, and still returns a definite result to its
  // caller.
  EXPECT_EQ(second->result(), IDCANCEL);
}

TEST_F(RunningSheet, ASheetClosedWhileAValueLoadsLeavesNothingBehind) {
  // Puts the real General page back for files. The recording page does not show how a load in
  // progress is broken off.
  SetPageMaker(general_files, nullptr);
  qm_testing::fault slow;
  slow.kind = qm_testing::fault_kind::delay;
  slow.path = "file/info.json";
  slow.wait = 1s;
  slow.times = 5;
  emulator_.add_fault(slow);
  auto sheet = start(L"", {L"README"});
  HWND window = sheet->find(L"README Properties");
  ASSERT_NE(window, nullptr);
  // The cancel must hit a load that is already under way, so the test waits until the emulator has
  // seen the request.
  ASSERT_TRUE(driver::wait_until([&] { return emulator_.request_count("file/info.json") > 0; }));
  driver::click(driver::child(window, IDCANCEL));
  ASSERT_TRUE(sheet->ended());
  // The sheet and its page are gone; the values' workers ended with them, so nothing more is asked.
  const int asked = emulator_.request_count("file/info.json");
  // This wait is expected to run out. At 1.5 s it is longer than the 1 s delay, so a worker that
  // outlived the sheet would have time to get its late answer and ask again.
  EXPECT_FALSE(driver::wait_until([&] { return emulator_.request_count("file/info.json") > asked; }, 1500ms));
  emulator_.clear_faults();
}

// ---- the callers open the real sheet ----

// The file manager's menus over the extension's folders, with the real sheet and recording pages
// behind them.
class Callers : public SheetMenus {
 protected:
  // Recording pages are enough here, as these tests ask which tab is open and not what it holds.
  page_maker maker_of_pages() const override { return &CreateStandInPage; }
  // The sheet titled so, on another thread: the text of its selected tab; then it is closed.
  std::string selected_tab_then_close(const std::wstring& title) {
    HWND sheet = driver::wait_for_window(L"", title, 10s);
    // The failure is returned as text, so the caller's comparison prints the title that was
    // missing next to the tab it expected.
    if (!sheet) return "no sheet " + narrow(title);
    EXPECT_NE(GetWindowThreadProcessId(sheet, nullptr), GetCurrentThreadId()) << "the sheet has a thread of its own";
    const auto selected = SendMessageW(driver::child(sheet, IDC_TABS), TCM_GETCURSEL, 0, 0);
    const std::wstring text = tab_text(sheet, static_cast<int>(selected));
    PostMessageW(sheet, WM_COMMAND, IDCANCEL, 0);
    // Waits until the window is gone. The next sheet may have the same title, and looking for it
    // too early would find this one.
    EXPECT_TRUE(driver::wait_until([&] { return !IsWindow(sheet); }, 10s));
    return narrow(text);
  }
};

TEST_F(Callers, TheMenusOpenTheSheetOnItsThreadAtTheirPages) {
  prepare_account();
  held<IShellFolder2> docs(folder(L"Docs"));
  ASSERT_TRUE(SUCCEEDED(item_menu(docs.p, {L"a.txt"})));
  // A verb is either a name or a number carried in the pointer itself, and the table uses both
  // forms for the same menu.
  const struct {
    LPCSTR verb;
    const char* tab;
  } items[] = {{"properties", "General"}, {MAKEINTRESOURCEA(16 + 24), "Links"}, {MAKEINTRESOURCEA(16 + 23), "Versions"}};
  for (const auto& c : items) {
    // The call returns while the sheet is still open on its own thread, which is what lets the
    // next line find and close it.
    EXPECT_EQ(invoke(menu_, c.verb), S_OK) << c.tab;
    EXPECT_EQ(selected_tab_then_close(L"a.txt Properties"), c.tab);
  }
  // The background menu's sharing command for a folder without a Sharing page opens General; its
  // sync command opens Sync and Backup.
  ASSERT_TRUE(SUCCEEDED(background_menu(docs.p)));
  EXPECT_EQ(invoke(menu_, MAKEINTRESOURCEA(2)), S_OK);
  EXPECT_EQ(selected_tab_then_close(L"Docs Properties"), "General");
  EXPECT_EQ(invoke(menu_, MAKEINTRESOURCEA(3)), S_OK);
  EXPECT_EQ(selected_tab_then_close(L"Docs Properties"), "Sync and Backup");
  EXPECT_TRUE(sheets().empty()) << "the recorder is out of the way";
}

TEST_F(Callers, ShareOfAShareableFolderOpensItsSharingPage) {
  emulator_.add_folder(k_ben, "0", "Team");
  sign_in(k_ben);
  held<IShellFolder2> root(folder(L""));
  ASSERT_TRUE(SUCCEEDED(item_menu(root.p, {L"Team"})));
  // The command goes through the item menu here; the next test reaches the same page from the
  // command bar.
  EXPECT_EQ(invoke(menu_, MAKEINTRESOURCEA(16 + 22)), S_OK);
  EXPECT_EQ(selected_tab_then_close(L"Team Properties"), "Sharing");
}

TEST_F(Callers, TheCommandBarsShareOpensTheSheetOfAShareableFolderAtItsSharingPage) {
  emulator_.add_folder(k_ben, "0", "Team");
  sign_in(k_ben);
  held<IShellFolder2> root(folder(L""));
  PIDLIST_RELATIVE team = child(root.p, L"Team");
  held<IShellItemArray> selection;
  // The item's id list is relative to the root and one level deep, so it can serve as a child id,
  // and the array is made from it together with the root folder.
  ASSERT_EQ(SHCreateShellItemArray(nullptr, root.p, 1, reinterpret_cast<PCUITEMID_CHILD_ARRAY>(&team), selection.put()),
            S_OK);
  // The id list belongs to the test. The array is made by now and the list is not used again.
  ILFree(reinterpret_cast<PIDLIST_ABSOLUTE>(team));
  std::vector<win::shell::host::command_entry> bar;
  ASSERT_EQ(win::shell::host::read_command_bar(root.p, owner_, nullptr, selection.p, bar), S_OK);
  const auto share = std::find_if(bar.begin(), bar.end(), [](const auto& e) { return e.title == L"Share"; });
  // Ends the test if the bar has no such command, since the lines below use the found entry.
  ASSERT_NE(share, bar.end());
  EXPECT_EQ(share->state, ECS_ENABLED);
  EXPECT_EQ(share->command->Invoke(selection.p, nullptr), S_OK);
  EXPECT_EQ(selected_tab_then_close(L"Team Properties"), "Sharing");
  EXPECT_TRUE(sheets().empty()) << "the recorder is out of the way";
}

// Repeats the single sheet rule across two processes: this one opens the sheet and a second host
// asks for the same selection.
TEST_F(Callers, TheSameSelectionFromASecondHostBringsTheOpenSheetForwardAndWaitsForIt) {
  prepare_account();
  held<IShellFolder2> docs(folder(L"Docs"));
  ASSERT_TRUE(SUCCEEDED(item_menu(docs.p, {L"a.txt"})));
  ASSERT_EQ(invoke(menu_, "properties"), S_OK);
  HWND sheet = driver::wait_for_window(L"", L"a.txt Properties", 10s);
  ASSERT_NE(sheet, nullptr);
  // Noted before the second host is started, so the flash it causes cannot be missed.
  const auto flashes_before = win::ui::recorded_flashes().size();
  // The second host finds the extension through its registration and the account through the
  // settings it shares with this process.
  set_text(L"Software\\Classes\\CLSID\\{5FA947B5-650A-4374-8A9A-5EFA4F126834}\\InprocServer32",
           win::from_host_path(QM_EXTENSION_LIBRARY).wstring());
  // Started after the registration is written, because the new process looks the extension up
  // there.
  shell_test::host_driver other(QM_SHELLHOST);
  const std::wstring drive(qm_namespace_test::k_drive);
  const shell_test::answer browsed = other.run("browse " + narrow(drive) + "\\Docs");
  ASSERT_TRUE(browsed.ok) << browsed.failure;
  // The host's commands build on one another: the menu is made for an item of the folder browsed
  // before, and the invoke below uses that menu.
  const shell_test::answer built = other.run("menu --own a.txt");
  ASSERT_TRUE(built.ok) << built.failure << ::testing::PrintToString(built.lines);
  const shell_test::answer invoked = other.run("invoke properties");
  ASSERT_TRUE(invoked.ok) << invoked.failure << ::testing::PrintToString(invoked.lines);
  ASSERT_TRUE(driver::wait_until([&] { return win::ui::recorded_flashes().size() > flashes_before; }, 20s))
      << "the open sheet is brought forward with a flash";
  const auto flash = win::ui::recorded_flashes().back();
  EXPECT_EQ(flash.hwnd, sheet);
  EXPECT_EQ(flash.count, 6u);
  EXPECT_EQ(flash.timeout, 100u);
  // The second host's request waits for this sheet: the host, told to quit, keeps its thread.
  const shell_test::answer quit = other.run("quit");
  ASSERT_TRUE(quit.ok) << quit.failure;
  const shell_test::answer waiting =
      other.read_until([](const std::string& line) { return line == "waiting-for-threads"; });
  ASSERT_TRUE(waiting.ok) << waiting.failure;
  // The process must still be running after 300 ms. An exit within that time would mean that its
  // request did not wait for the sheet.
  EXPECT_FALSE(other.process().wait_exit_within(300ms)) << "the second request returned before the sheet closed";
  EXPECT_EQ(windows_titled(L"a.txt Properties"), 1) << "one sheet for the selection";
  PostMessageW(sheet, WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(driver::wait_until([&] { return !IsWindow(sheet); }, 10s));
  // Any line that starts with "exited" ends the reading, so one with further text is caught as
  // well. The check on the last line then demands the bare word.
  const shell_test::answer ended = other.read_until([](const std::string& line) { return line.rfind("exited", 0) == 0; });
  ASSERT_TRUE(ended.ok) << ended.failure;
  EXPECT_EQ(ended.lines.back(), "exited") << "the second request returned with the sheet";
  EXPECT_EQ(other.process().wait_exit(), 0);
}

}  // namespace
