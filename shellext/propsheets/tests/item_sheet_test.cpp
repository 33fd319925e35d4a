// The item property sheet against the cloud emulator: the value lists of its
// pages, the pages and title each selection gets, the start page, its key, and
// OK, Apply and Cancel over the pages.
#include "shellext/propsheets/item_sheet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/propvariant.h"
#include "platform/shell/associations.h"
#include "shellext/propsheets/item_page_factories.h"
#include "shellext/propsheets/stand_in_page.h"
#include "shellext/propsheets/tests/selection_fixture.h"
#include "testing/ui/driver.h"

namespace {

using namespace propsheets_test;
using namespace item_sheet;
namespace driver = qm_testing::ui;

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// A handler that takes every event and forgets it.
class quiet_handler : public IAsyncPropertyEventHandler {
 public:
  STDMETHOD(QueryInterface)(REFIID iid, void** out) override {
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IAsyncPropertyEventHandler)) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override { return 2; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  STDMETHOD(OnLoadBegin)(int) override { return S_OK; }
  STDMETHOD(OnLoadEnd)(int) override { return S_OK; }
  STDMETHOD(OnApplyBegin)(int) override { return S_OK; }
  STDMETHOD(OnApplyProgress)(int, unsigned, unsigned) override { return S_OK; }
  STDMETHOD(OnApplyEnd)(int) override { return S_OK; }
  STDMETHOD(OnError)(int, HRESULT) override { return S_OK; }
};

class ItemSheet : public Selection {
 protected:
  void SetUp() override {
    Selection::SetUp();
    if (HasFatalFailure()) return;
    win::shell::seed_associations();
    emulator_.add_file(k_ann, "0", "notes.txt", "notes");
    const std::string keys = emulator_.add_folder(k_ann, "0", "Keys");
    for (const char* name : {"ab", "c", "a", "bc"}) emulator_.add_file(k_ann, keys, name, "1");
    prepare_account();
    TakeStandInLog();
    // The sheet is judged with recording pages in every place.
    for (int kind = 0; kind < k_page_kinds; ++kind) {
      SetStandInApplyResult(static_cast<page_kind>(kind), S_OK);
      SetPageMaker(static_cast<page_kind>(kind), &CreateStandInPage);
    }
  }
  void TearDown() override {
    for (int kind = 0; kind < k_page_kinds; ++kind) SetPageMaker(static_cast<page_kind>(kind), nullptr);
    Selection::TearDown();
  }

  // What a sheet showed: its title, its tabs, the selected tab.
  struct shown_sheet {
    std::string title;
    std::vector<std::string> tabs;
    int selected = -1;
    HRESULT init = E_FAIL;
  };

  shown_sheet open(const std::wstring& folder, const std::vector<std::wstring>& names, int start = 0) {
    held<INSEItemArray> items(selection(folder, names));
    held<INSEDirectory> directory(parent(folder));
    std::wstring key;
    EXPECT_EQ(CNSEItemsPropSheet::BuildDialogKey(directory.p, items.p, key), S_OK);
    shown_sheet out;
    {
      CNSEItemsPropSheet sheet(nullptr, key, directory.p, items.p, start);
      (void)SheetResources();
      if (!sheet.Create(nullptr)) {
        ADD_FAILURE() << "the sheet's window was not made";
        return out;
      }
      out.init = sheet.InitResult();
      out.title = narrow(driver::text(sheet.m_hWnd));
      HWND tabs = driver::child(sheet.m_hWnd, IDC_TABS);
      const auto count = static_cast<int>(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0));
      for (int i = 0; i < count; ++i) {
        wchar_t text[64] = {};
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = text;
        item.cchTextMax = 64;
        SendMessageW(tabs, TCM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
        out.tabs.push_back(narrow(text));
      }
      out.selected = static_cast<int>(SendMessageW(tabs, TCM_GETCURSEL, 0, 0));
      sheet.DestroyWindow();
    }
    return out;
  }
};

TEST_F(ItemSheet, EachPageKindHasItsOwnValuesForItsIds) {
  held<INSEItemArray> items(selection(L"", {L"README"}));
  held<INSEDirectory> directory(parent(L""));
  quiet_handler handler;
  const struct {
    page_kind kind;
    std::size_t count;
  } cases[] = {{general_files, 16}, {general_folders, 14}, {permissions, 3}, {links, 2},
               {versions, 2},       {sharing, 0},          {sync_backup, 0}};
  std::set<IAsyncProperty*> seen;
  std::vector<ATL::CComPtr<IAsyncPropertiesList>> lists;
  for (const auto& c : cases) {
    ATL::CComPtr<IAsyncPropertiesList> list;
    ASSERT_EQ(MakeValueList(c.kind, directory.p, items.p, &handler, &list), S_OK);
    EXPECT_EQ(ValueIdsOf(c.kind).size(), c.count) << c.kind;
    std::set<int> ids(ValueIdsOf(c.kind).begin(), ValueIdsOf(c.kind).end());
    EXPECT_EQ(ids.size(), c.count) << "no id twice in kind " << c.kind;
    for (int id : ValueIdsOf(c.kind)) {
      ATL::CComPtr<IAsyncProperty> value;
      ASSERT_EQ(list->GetProperty(static_cast<unsigned>(id), reinterpret_cast<void**>(&value)), S_OK) << id;
      int answered = -1;
      EXPECT_EQ(value->GetId(&answered), S_OK);
      EXPECT_EQ(answered, id);
      EXPECT_TRUE(seen.insert(value.p).second) << "value " << id << " of kind " << c.kind << " is shared";
    }
    lists.push_back(list);
  }
  // The General and Permissions pages each have an items count, and both count
  // the same.
  auto count_of = [&](std::size_t list) {
    ATL::CComPtr<IAsyncProperty> value;
    lists[list]->GetProperty(property_id::items_count, reinterpret_cast<void**>(&value));
    PROPVARIANT v;
    PropVariantInit(&v);
    EXPECT_EQ(value->GetValue(&v), S_OK);
    const ULONG count = v.ulVal;
    PropVariantClear(&v);
    return count;
  };
  EXPECT_EQ(count_of(0), 1u);
  EXPECT_EQ(count_of(2), 1u);
  EXPECT_EQ(MakeItemValue(18, directory.p, items.p, nullptr), E_POINTER);
  ATL::CComPtr<IAsyncProperty> none;
  EXPECT_EQ(MakeItemValue(18, directory.p, items.p, &none), E_INVALIDARG);
}

TEST_F(ItemSheet, EachSelectionGetsItsPagesInTabOrderUnderItsTitle) {
  using tabs = std::vector<std::string>;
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
  std::string user = k_ann;
  for (const auto& c : cases) {
    if (c.user != user) sign_in(user = c.user);
    const shown_sheet sheet = open(c.folder, c.names);
    EXPECT_EQ(sheet.init, S_OK) << c.what;
    EXPECT_EQ(sheet.title, c.title) << c.what;
    EXPECT_EQ(sheet.tabs, c.expected) << c.what;
    EXPECT_EQ(sheet.selected, 0) << c.what;
    std::vector<std::string> made;
    for (const auto& line : TakeStandInLog())
      if (line.find(" made") != std::string::npos) made.push_back(line);
    EXPECT_EQ(made, c.made) << c.what;
  }
}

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
  open(L"", {L"README"});
  const auto log = TakeStandInLog();
  const std::vector<std::string> handed{"General (files) SetObjects 1 values 16", "Links SetObjects 1 values 2",
                                        "Versions SetObjects 1 values 2", "Permissions SetObjects 1 values 3"};
  std::vector<std::string> objects;
  for (const auto& line : log)
    if (line.find("SetObjects 1") != std::string::npos) objects.push_back(line);
  EXPECT_EQ(objects, handed);
  // Shown: only the first page; every page let its list go and was released at
  // the end.
  const auto count = [&](const std::string& what) { return std::count(log.begin(), log.end(), what); };
  EXPECT_EQ(count("General (files) Activate"), 1);
  EXPECT_EQ(count("Links Activate"), 0);
  for (const char* page : {"General (files)", "Links", "Versions", "Permissions"})
    EXPECT_EQ(count(std::string(page) + " SetObjects 0"), 1) << page;
  for (const char* page : {"General (files)", "Links", "Versions", "Permissions", "Sync and Backup"})
    EXPECT_EQ(count(std::string(page) + " released"), 1) << page;
}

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
  EXPECT_NE(one, key(L"Keys", {L"a", L"bc"}));
  EXPECT_NE(key(L"", {L"README"}), key(L"Docs", {L"a.txt"}));
  EXPECT_EQ(one.substr(one.size() - 5), L"\\ab\\c");
}

}  // namespace
