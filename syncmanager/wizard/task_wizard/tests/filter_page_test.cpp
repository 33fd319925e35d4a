// The filter page hosted as the wizard hosts it, over tasks' properties: stored filters against the
// boxes, radio buttons, values, units and lists it shows, and what the user does against the
// filters each task holds after Apply; the pure helpers of lists, kinds and units.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/com/shell_message_box.h"
#include "platform/tests/ui_test_support.h"
#include "syncmanager/api/tests/properties_test_support.h"
#include "syncmanager/wizard/task_wizard/filter_pages.h"
#include "platform/ui/render/render.h"
#include "syncmanager/engine/binding_worker.h"
#include "syncmanager/wizard/task_wizard/task_wizard_resources.h"
#include "syncmanager/wizard/task_wizard/tests/task_wizard_test_fixture.h"
#include "testing/ui/driver.h"
#include "utils/text_conversion.h"

namespace {

using namespace task_wizard;
using namespace std::chrono_literals;
namespace driver = qm_testing::ui;

// A stored filter: side, type, enabled flag, and its value (time, size or wildcard).
struct stored {
  stored() = default;
  // The defaults let a table row name just what matters: {false, 0} is an enabled exclusion of
  // hidden files, {false, 10, true, 5400} one by an age of 5400 seconds.
  stored(bool a, int t, bool e = true, long long n = 0, std::wstring w = {})
      : allow(a), type(t), enabled(e), number(n), wildcard(std::move(w)) {}
  bool allow = false;
  int type = 0;
  bool enabled = true;
  long long number = 0;
  std::wstring wildcard;
};

// Indexed by the filter's type, so the order is fixed: 4 to 7 are groups of files, 10 to 13 carry
// a number, and 8, 9 and 14 to 17 carry a wildcard.
constexpr const wchar_t* k_type_names[] = {L"hidden",      L"system",      L"reparse_point", L"temp",
                                           L"documents",   L"images",      L"music",         L"videos",
                                           L"name",        L"path",        L"old",           L"new",
                                           L"small",       L"large",       L"dir_name",      L"dir_path",
                                           L"file_name",   L"file_path"};

// "+documents" for an enabled allow filter, "-hidden" for an enabled exclusion, "~" when disabled,
// then the value.
std::string describe(const stored& f) {
  // For example, {false, 16, false, 0, L"x?.tmp"} becomes "~-file_name x?.tmp" and {false, 10,
  // true, 5400} becomes "-old 5400".
  std::wstring text = f.enabled ? (f.allow ? L"+" : L"-") : (f.allow ? L"~+" : L"~-");
  text += f.type >= 0 && f.type < 18 ? k_type_names[f.type] : L"?";
  // A number is printed for these four types alone, because filters_of puts GetSize's answer into
  // the field for the remaining types too.
  if (f.type >= 10 && f.type <= 13) text += L" " + std::to_wstring(f.number);
  if (!f.wildcard.empty()) text += L" " + f.wildcard;
  return utils::wstring_to_utf8(text);
}

ATL::CComPtr<ISyncTaskProperties> task_with(int type, const std::vector<stored>& filters) {
  auto task = qm_test::new_task_properties();
  qm_test::part_of<ISyncTaskTypeProperty>(task)->SetType(type);
  auto list = qm_test::part_of<ISyncTaskFiltersArray>(task);
  // Clearing first makes the list hold exactly the filters given, whatever a new properties object
  // starts with.
  list->Clear();
  for (const auto& f : filters) {
    auto filter = qm_test::new_filter(f.type, f.allow ? TRUE : FALSE, f.enabled ? TRUE : FALSE);
    // Time and size go through separate setters chosen by type, so a number given with another
    // type is ignored.
    if (f.type == 10 || f.type == 11) filter->SetTime(static_cast<int>(f.number));
    if (f.type == 12 || f.type == 13) filter->SetSize(f.number);
    if (!f.wildcard.empty()) filter->SetWildcard(f.wildcard.c_str());
    list->Add(filter);
  }
  return task;
}

// Reads a task's filters back as text in the list's order, so a comparison checks the order of
// writing along with the content.
std::vector<std::string> filters_of(ISyncTaskProperties* task) {
  std::vector<std::string> result;
  auto list = qm_test::part_of<ISyncTaskFiltersArray>(task);
  UINT count = 0;
  list->GetCount(&count);
  for (UINT i = 0; i < count; ++i) {
    // Declared inside the loop, because ATL expects a CComPtr to be empty when its address is
    // taken, and each round then starts with a fresh one.
    ATL::CComPtr<ISyncTaskFilterProperty> filter;
    list->GetAt(i, win::iid_of<ISyncTaskFilterProperty>(), reinterpret_cast<void**>(&filter));
    stored f{};
    BOOL allow = FALSE, enabled = FALSE;
    filter->GetAllow(&allow);
    filter->GetEnabled(&enabled);
    filter->GetType(&f.type);
    f.allow = allow != FALSE;
    f.enabled = enabled != FALSE;
    int seconds = 0;
    LONGLONG bytes = 0;
    filter->GetTime(&seconds);
    filter->GetSize(&bytes);
    f.number = f.type == 10 || f.type == 11 ? seconds : bytes;
    if (f.type == 8 || f.type == 9 || f.type >= 14) {
      LPWSTR text = nullptr;
      filter->GetWildcard(&text);
      f.wildcard = qm_test::take_text(text);
    }
    result.push_back(describe(f));
  }
  return result;
}

// The page on its own user-interface thread in a host window, over the tasks given.
class hosted_page {
 public:
  // Builds the task array and the page, then hosts the page in the order a property page expects:
  // objects, activation, show. Tests that apply a page nobody touched pass true for dirty.
  hosted_page(const std::vector<ATL::CComPtr<ISyncTaskProperties>>& tasks, bool dirty) {
    ATL::CComObject<CSyncTaskPropertiesArrayImpl>* array = nullptr;
    EXPECT_EQ(ATL::CComObject<CSyncTaskPropertiesArrayImpl>::CreateInstance(&array), S_OK);
    // CreateInstance returns an object with a reference count of zero, so a smart pointer takes it
    // before anything else uses it; the page is held the same way.
    tasks_ = array;
    for (const auto& task : tasks) array->Add(task);
    EXPECT_EQ(ATL::CComObject<CSyncWizardStepFilter>::CreateInstance(&page), S_OK);
    held_ = page;
    page->m_bDirty = dirty ? TRUE : FALSE;
    IUnknown* objects[] = {tasks_};
    // The helper hands back the work's result, so the work has finished when run returns; that is
    // what allows the lambda to refer to the local objects array.
    thread_.run([&] {
      host_ = ui_test::top(L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
      // The wizard's page area is 665 by 366 pixels.
      ::SetWindowPos(host_, nullptr, 0, 0, 700, 440, SWP_NOZORDER | SWP_NOACTIVATE);
      RECT place{0, 0, 665, 366};
      EXPECT_EQ(held_->SetObjects(1, objects), S_OK);
      EXPECT_EQ(held_->Activate(host_, &place, TRUE), S_OK);
      EXPECT_EQ(held_->Show(SW_SHOW), S_OK);
      return 0;
    });
  }
  ~hosted_page() {
    // A window can be destroyed only by the thread that created it, so the teardown runs there
    // too, the page before its host.
    thread_.run([&] {
      held_->Deactivate();
      ::DestroyWindow(host_);
      return 0;
    });
  }

  HWND control(int id) { return ::GetDlgItem(page->m_hWnd, id); }
  UINT state(int id) { return static_cast<UINT>(::SendMessageW(control(id), BM_GETCHECK, 0, 0)); }
  bool visible(int id) { return ::IsWindowVisible(control(id)) != FALSE; }
  bool enabled(int id) { return ::IsWindowEnabled(control(id)) != FALSE; }
  // A marker carries the id of the control it stands for plus a fixed offset. There may be no such
  // window, so marker_shown checks the handle first.
  HWND marker(int id) { return ::GetDlgItem(page->m_hWnd, id + k_marker_id_offset); }
  bool marker_shown(int id) { return marker(id) && ::IsWindowVisible(marker(id)); }
  std::wstring unit(int id) {
    HWND box = control(id);
    const LRESULT chosen = ::SendMessageW(box, CB_GETCURSEL, 0, 0);
    // Zeroed, so the answer is an empty string when nothing is chosen and the box copies no text.
    wchar_t text[32] = {};
    ::SendMessageW(box, CB_GETLBTEXT, static_cast<WPARAM>(chosen), reinterpret_cast<LPARAM>(text));
    return text;
  }
  // A click of the user, waited for until the box changed.
  void click(int id) {
    // The wait is for a change from the earlier state, so this helper does not suit a radio button
    // that is already checked, whose state a click leaves as it is.
    const UINT before = state(id);
    driver::click(control(id));
    EXPECT_TRUE(driver::wait_until([&] { return state(id) != before; })) << id;
  }
  void set_text(int id, const std::wstring& text) {
    ::SendMessageW(control(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  // Index 0 to 3 is Seconds, Minutes, Hours, Days in the age units and Bytes, KB, MB, GB in the
  // size units. A failed assertion here leaves this helper, not the calling test.
  void choose(int id, int index) {
    ASSERT_TRUE(driver::select(control(id), index));
    ASSERT_TRUE(driver::wait_until([&] { return ::SendMessageW(control(id), CB_GETCURSEL, 0, 0) == index; }));
  }
  HRESULT run(const std::function<HRESULT()>& work) {
    // The HRESULT travels as an LRESULT; the cast back to 32 bits restores failure codes such as
    // E_FAIL.
    return static_cast<HRESULT>(thread_.run([&] { return static_cast<LRESULT>(work()); }));
  }
  HRESULT apply() { return run([&] { return held_->Apply(); }); }
  ISyncTaskProperties* task(UINT index) {
    ISyncTaskProperties* found = nullptr;
    tasks_->GetAt(index, &found);
    // The reference from GetAt is given back at once. The array keeps the task alive, so the
    // pointer is good while this object lives and the caller must not release it.
    found->Release();
    return found;
  }

  ATL::CComObject<CSyncWizardStepFilter>* page = nullptr;

 private:
  // Declared first, so it is destroyed last, after the page and the array have been released.
  driver::ui_thread thread_;
  ATL::CComPtr<ISyncTaskPropertiesArray> tasks_;
  ATL::CComPtr<IPropertyPage> held_;
  HWND host_ = nullptr;
};

class FilterPage : public ::testing::Test {
 protected:
  // The record of message boxes is shared by the tests of the process, so it is emptied before and
  // after each one.
  void SetUp() override { win::reset_message_boxes(); }
  void TearDown() override { win::reset_message_boxes(); }
  std::vector<win::message_box_call> boxes() {
    // Reads and empties the record, so each call answers the boxes shown since the previous one.
    auto all = win::recorded_message_boxes();
    win::reset_message_boxes();
    return all;
  }
};

// A table row lists just the boxes that are not unchecked; going through this list also proves the
// others to be unchecked.
constexpr int k_all_boxes[] = {IDC_TEMP,    IDC_EXCLUDE_CUSTOM, IDC_HIDDEN,  IDC_OLDER,   IDC_DOCUMENTS,
                               IDC_IMAGES,  IDC_MUSIC,          IDC_VIDEOS,  IDC_INCLUDE_CUSTOM, IDC_SYSTEM,
                               IDC_NEWER,   IDC_BIGGER,         IDC_REPARSE_POINT, IDC_SMALLER};

// Stored filters of one or two tasks against what the page shows, and what Apply then writes.
TEST_F(FilterPage, StoredFiltersAreShownFoldedOverTheTasksAndWrittenBack) {
  const struct {
    const char* what;
    std::vector<std::vector<stored>> tasks;
    int radio;                                // 0: none checked
    std::vector<std::pair<int, UINT>> boxes;  // the others unchecked
    std::function<void(hosted_page&)> act;
    HRESULT applied;
    // In the order Apply writes, not the stored one: an age of type 10 stored before one of type
    // 11 comes back as "-new 60", "-old 5400". A box left indeterminate keeps its filter on the
    // task that had it, ahead of the checked kinds: "+videos", "+documents".
    std::vector<std::vector<std::string>> after;
  } cases[] = {
      {"documents included, hidden excluded",
       {{{true, 4}, {false, 0}}},
       IDC_INCLUDE,
       {{IDC_DOCUMENTS, BST_CHECKED}, {IDC_HIDDEN, BST_CHECKED}},
       nullptr,
       S_OK,
       {{"+documents", "-hidden"}}},
      {"an allowed temp and an excluded images kind are not shown and go",
       {{{true, 3}, {false, 5}, {false, 0}}},
       IDC_EXCLUDE,
       {{IDC_HIDDEN, BST_CHECKED}},
       nullptr,
       S_OK,
       {{"-hidden"}}},
      {"videos on one of two tasks stays there only, enabled with Include",
       {{{true, 4}, {true, 7, false}}, {{true, 4}}},
       IDC_INCLUDE,
       {{IDC_DOCUMENTS, BST_CHECKED}, {IDC_VIDEOS, BST_INDETERMINATE}},
       nullptr,
       S_OK,
       {{"+videos", "+documents"}, {"+documents"}}},
      {"videos on one of two tasks, made on for both",
       {{{true, 4}, {true, 7}}, {{true, 4}}},
       IDC_INCLUDE,
       {{IDC_DOCUMENTS, BST_CHECKED}, {IDC_VIDEOS, BST_INDETERMINATE}},
       [](hosted_page& page) { page.click(IDC_VIDEOS); },
       S_OK,
       {{"+documents", "+videos"}, {"+documents", "+videos"}}},
      {"differing include flags check no radio button and write nothing",
       {{{true, 4}}, {{false, 0}}},
       0,
       {{IDC_DOCUMENTS, BST_INDETERMINATE}, {IDC_HIDDEN, BST_INDETERMINATE}},
       nullptr,
       E_FAIL,
       {{"+documents"}, {"-hidden"}}},
      {"differing include flags, Exclude chosen",
       {{{true, 4}}, {{false, 0}}},
       0,
       {{IDC_DOCUMENTS, BST_INDETERMINATE}, {IDC_HIDDEN, BST_INDETERMINATE}},
       [](hosted_page& page) {
         // With Exclude chosen, the first task's documents filter is kept but disabled, hence
         // "~+documents" in the result.
         driver::click(page.control(IDC_EXCLUDE));
         EXPECT_TRUE(driver::wait_until([&] { return page.state(IDC_EXCLUDE) == BST_CHECKED; }));
       },
       S_OK,
       {{"~+documents"}, {"-hidden"}}},
      {"every plain exclusion and the values",
       {{{false, 3}, {false, 0}, {false, 1}, {false, 2}, {false, 10, true, 5400}, {false, 11, true, 60},
         {false, 12, true, 1536}, {false, 13, true, 3LL << 30}}},
       IDC_EXCLUDE,
       {{IDC_TEMP, BST_CHECKED}, {IDC_HIDDEN, BST_CHECKED}, {IDC_SYSTEM, BST_CHECKED}, {IDC_REPARSE_POINT, BST_CHECKED},
        {IDC_OLDER, BST_CHECKED}, {IDC_NEWER, BST_CHECKED}, {IDC_SMALLER, BST_CHECKED}, {IDC_BIGGER, BST_CHECKED}},
       nullptr,
       S_OK,
       {{"-temp", "-hidden", "-system", "-reparse_point", "-new 60", "-old 5400", "-small 1536", "-large 3221225472"}}},
      {"custom lists on both sides; the exclude list is off while Include is chosen",
       {{{true, 8, true, 0, L"*.txt"}, {true, 14, true, 0, L"Docs"}, {false, 16, false, 0, L"x?.tmp"}}},
       IDC_INCLUDE,
       {{IDC_INCLUDE_CUSTOM, BST_CHECKED}, {IDC_EXCLUDE_CUSTOM, BST_CHECKED}},
       nullptr,
       S_OK,
       {{"+name *.txt", "+dir_name Docs", "~-file_name x?.tmp"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ATL::CComPtr<ISyncTaskProperties>> tasks;
    for (const auto& filters : c.tasks) tasks.push_back(task_with(0, filters));
    hosted_page page(tasks, true);
    EXPECT_EQ(page.state(IDC_INCLUDE), c.radio == IDC_INCLUDE ? BST_CHECKED : BST_UNCHECKED);
    EXPECT_EQ(page.state(IDC_EXCLUDE), c.radio == IDC_EXCLUDE ? BST_CHECKED : BST_UNCHECKED);
    for (int id : k_all_boxes) {
      UINT expected = BST_UNCHECKED;
      for (const auto& [box, state] : c.boxes)
        if (box == id) expected = state;
      EXPECT_EQ(page.state(id), expected) << "box " << id;
    }
    // The halves follow the radio buttons.
    EXPECT_EQ(page.enabled(IDC_DOCUMENTS), c.radio == IDC_INCLUDE);
    // With no radio button checked, c.radio is 0 and both halves are expected to be disabled.
    EXPECT_EQ(page.enabled(IDC_TEMP), c.radio == IDC_EXCLUDE);
    if (c.act) c.act(page);
    // The answer is scripted beforehand, so a message that Apply may show does not wait for a
    // user. What such a message says is compared in AgeAndSizeChecks.
    win::script_message_boxes({IDOK});
    EXPECT_EQ(page.apply(), c.applied);
    win::reset_message_boxes();
    for (std::size_t i = 0; i < c.after.size(); ++i)
      EXPECT_EQ(filters_of(page.task(static_cast<UINT>(i))), c.after[i]) << "task " << i;
  }
}

// Times and sizes in their largest unit; a value the tasks differ on under its marker.
TEST_F(FilterPage, ValuesShowInTheirLargestUnitOrUnderTheMarker) {
  const struct {
    // Parallel lists with one entry per task; a size of 0 stands for a task without the size
    // filter.
    std::vector<long long> old_times, small_sizes;
    // The largest unit that divides the value without a remainder is expected: 5400 seconds are 90
    // minutes but not whole hours, 604800 seconds are 7 days, and 1536 bytes are not a whole
    // number of KB.
    const wchar_t *old_number, *old_unit, *small_number, *small_unit;  // null: the marker
  } cases[] = {
      {{5400}, {1536}, L"90", L"Minutes", L"1536", L"Bytes"},
      {{604800}, {3072}, L"7", L"Days", L"3", L"KB"},
      {{7200}, {0}, L"2", L"Hours", L"0", L"MB"},
      {{59}, {5LL << 30}, L"59", L"Seconds", L"5", L"GB"},
      {{86400, 172800}, {1024, 1024}, nullptr, nullptr, L"1", L"KB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.old_times.front());
    std::vector<ATL::CComPtr<ISyncTaskProperties>> tasks;
    for (std::size_t i = 0; i < c.old_times.size(); ++i) {
      std::vector<stored> filters{{false, 10, true, c.old_times[i]}};
      if (c.small_sizes[i]) filters.push_back({false, 12, true, c.small_sizes[i]});
      tasks.push_back(task_with(1, filters));
    }
    hosted_page page(tasks, false);
    if (c.old_number) {
      EXPECT_EQ(driver::text(page.control(IDC_OLDER_VALUE)), c.old_number);
      EXPECT_EQ(page.unit(IDC_OLDER_UNIT), c.old_unit);
      EXPECT_FALSE(page.marker_shown(IDC_OLDER_VALUE));
      EXPECT_TRUE(page.visible(IDC_OLDER_UNIT));
    } else {
      // The marker takes the place of the whole row: number, spin control and unit.
      EXPECT_TRUE(page.marker_shown(IDC_OLDER_VALUE));
      EXPECT_EQ(driver::text(page.marker(IDC_OLDER_VALUE)), L"Multiple values");
      EXPECT_FALSE(page.visible(IDC_OLDER_VALUE));
      EXPECT_FALSE(page.visible(IDC_OLDER_SPIN));
      EXPECT_FALSE(page.visible(IDC_OLDER_UNIT));
    }
    EXPECT_EQ(driver::text(page.control(IDC_SMALLER_VALUE)), c.small_number);
    EXPECT_EQ(page.unit(IDC_SMALLER_UNIT), c.small_unit);
    // A value row is open only while its box is checked.
    EXPECT_TRUE(page.enabled(IDC_OLDER_UNIT));
    EXPECT_EQ(page.enabled(IDC_SMALLER_VALUE), c.small_sizes.front() != 0);
    EXPECT_FALSE(page.enabled(IDC_BIGGER_VALUE));
    EXPECT_EQ(page.unit(IDC_BIGGER_UNIT), L"MB");
  }
}

// The checks of ages and sizes, on Next (silent) and on Apply (the page's message).
TEST_F(FilterPage, AgeAndSizeChecks) {
  const struct {
    const char* what;
    // Fills in the page as a user would. A unit not chosen stays at its default, days for ages and
    // MB for sizes.
    std::function<void(hosted_page&)> set;
    bool passes;
  } cases[] = {
      {"older than 1 day, newer than 24 hours",
       [](hosted_page& p) {
         // Both limits come to 86400 seconds. As exclusions they drop files older than the one and
         // newer than the other, so there is no span of ages left between them.
         p.click(IDC_OLDER), p.set_text(IDC_OLDER_VALUE, L"1"), p.choose(IDC_OLDER_UNIT, 3);
         p.click(IDC_NEWER), p.set_text(IDC_NEWER_VALUE, L"24"), p.choose(IDC_NEWER_UNIT, 2);
       },
       false},
      {"older than 2 days, newer than 24 hours",
       [](hosted_page& p) {
         // 172800 against 86400 seconds leaves the ages between one and two days, so this passes.
         p.click(IDC_OLDER), p.set_text(IDC_OLDER_VALUE, L"2"), p.choose(IDC_OLDER_UNIT, 3);
         p.click(IDC_NEWER), p.set_text(IDC_NEWER_VALUE, L"24"), p.choose(IDC_NEWER_UNIT, 2);
       },
       true},
      {"older than 1 day, newer than 2 days",
       [](hosted_page& p) {
         p.click(IDC_OLDER), p.set_text(IDC_OLDER_VALUE, L"1");
         p.click(IDC_NEWER), p.set_text(IDC_NEWER_VALUE, L"2");
       },
       false},
      {"older than 0 days", [](hosted_page& p) { p.click(IDC_OLDER), p.set_text(IDC_OLDER_VALUE, L"0"); }, false},
      {"newer than 0 seconds",
       [](hosted_page& p) { p.click(IDC_NEWER), p.set_text(IDC_NEWER_VALUE, L"0"), p.choose(IDC_NEWER_UNIT, 0); },
       false},
      {"older than more days than a filter holds",
       [](hosted_page& p) { p.click(IDC_OLDER), p.set_text(IDC_OLDER_VALUE, L"99999999"); }, false},
      {"smaller than 0 KB",
       [](hosted_page& p) { p.click(IDC_SMALLER), p.set_text(IDC_SMALLER_VALUE, L"0"), p.choose(IDC_SMALLER_UNIT, 1); },
       false},
      {"smaller than 1 byte",
       [](hosted_page& p) { p.click(IDC_SMALLER), p.set_text(IDC_SMALLER_VALUE, L"1"), p.choose(IDC_SMALLER_UNIT, 0); },
       true},
      {"smaller than 5 MB, bigger than 5 MB",
       [](hosted_page& p) {
         // Equal limits leave no size between them, just as with the ages above.
         p.click(IDC_SMALLER), p.set_text(IDC_SMALLER_VALUE, L"5");
         p.click(IDC_BIGGER), p.set_text(IDC_BIGGER_VALUE, L"5");
       },
       false},
      {"bigger than an empty number", [](hosted_page& p) { p.click(IDC_BIGGER), p.set_text(IDC_BIGGER_VALUE, L""); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The stored exclusion gives the failing cases something to compare: if Apply cleared or
    // rewrote the list before its checks, it could be seen here.
    auto task = task_with(0, {{false, 0}});
    hosted_page page({task}, true);
    c.set(page);
    int target = -1;
    // S_FALSE keeps the wizard on the page, while E_NOTIMPL lets it go on to the next one.
    EXPECT_EQ(page.run([&] { return page.page->OnWizardNext(&target); }), c.passes ? E_NOTIMPL : S_FALSE);
    // Reading the boxes also empties the record, so those counted below come from Apply alone.
    EXPECT_TRUE(boxes().empty()) << "Next tells nothing";
    win::script_message_boxes({IDOK});
    EXPECT_EQ(page.apply(), c.passes ? S_OK : E_FAIL);
    const auto shown = boxes();
    if (c.passes) {
      EXPECT_TRUE(shown.empty());
      continue;
    }
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, L"Incorrect data on step 'Set up filter for your backup'");
    EXPECT_EQ(shown[0].style, static_cast<UINT>(MB_ICONEXCLAMATION));
    EXPECT_EQ(filters_of(task), std::vector<std::string>{"-hidden"}) << "nothing written";
  }
}

// Lists set on the page become filters of their kinds; an empty list writes none.
TEST_F(FilterPage, CustomListsBecomeFiltersOfTheirKinds) {
  const struct {
    const wchar_t* list;
    bool include;
    std::vector<std::string> after;
  } cases[] = {
      {L"*.bak;<d>Temp;C:\\Data\\*.log;<f>x?.txt", false,
       {"-name *.bak", "-dir_name Temp", "-path C:\\Data\\*.log", "-file_name x?.txt", "-hidden"}},
      {L";;*.tmp;;", false, {"-name *.tmp", "-hidden"}},
      {L"<d>C:\\Temp\\*;<f>/docs/*.md", false, {"-dir_path C:\\Temp\\*", "-file_path /docs/*.md", "-hidden"}},
      {L"", true, {"-hidden"}},
      {L"*.doc", true, {"+name *.doc", "-hidden"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utils::wstring_to_utf8(c.list));
    auto task = task_with(0, {{false, 0}});
    hosted_page page({task}, true);
    // The task holds nothing but an exclusion, so the page opens with Exclude chosen, and the
    // Include half has to be opened before its box can be clicked.
    if (c.include) {
      driver::click(page.control(IDC_INCLUDE));
      ASSERT_TRUE(driver::wait_until([&] { return page.enabled(IDC_INCLUDE_CUSTOM); }));
    }
    const int box = c.include ? IDC_INCLUDE_CUSTOM : IDC_EXCLUDE_CUSTOM;
    // The list is set directly in place of the manager dialog, on the page's own thread because
    // the call changes the page's windows.
    page.run([&] {
      page.page->SetCustomFilterText(c.list, c.include);
      return S_OK;
    });
    page.click(box);
    EXPECT_TRUE(page.enabled(c.include ? IDC_INCLUDE_LINK : IDC_EXCLUDE_LINK));
    EXPECT_EQ(page.apply(), S_OK);
    // The hidden exclusion is still there after Include was chosen: it is not tied to the Exclude
    // side.
    EXPECT_EQ(filters_of(task), c.after);
  }
}

// A value or list the tasks differ on keeps each task's own while its marker is shown; clicked,
// the marker gives way to the row and the row's value is written for every task.
TEST_F(FilterPage, AMarkerLeftAloneKeepsEachTasksOwnValue) {
  // Both tasks have the same three kinds with different values, so their boxes are checked rather
  // than indeterminate while the values are under markers.
  auto first = task_with(0, {{false, 10, true, 86400}, {false, 13, true, 1 << 20}, {false, 8, true, 0, L"*.a"}});
  auto second = task_with(0, {{false, 10, true, 172800}, {false, 13, true, 2 << 20}, {false, 8, true, 0, L"*.b;*.c"}});
  {
    hosted_page page({first, second}, false);
    EXPECT_TRUE(page.marker_shown(IDC_OLDER_VALUE));
    EXPECT_TRUE(page.marker_shown(IDC_BIGGER_VALUE));
    EXPECT_TRUE(page.marker_shown(IDC_EXCLUDE_LIST));
    EXPECT_FALSE(page.visible(IDC_EXCLUDE_LINK));
    EXPECT_EQ(page.state(IDC_OLDER), BST_CHECKED);
    page.click(IDC_HIDDEN);
    EXPECT_EQ(page.apply(), S_OK);
  }
  // 86400 and 1 << 20 = 1048576 come back unchanged for the first task, 172800 and 2 << 20 =
  // 2097152 for the second; the newly checked exclusion is added to both.
  EXPECT_EQ(filters_of(first), (std::vector<std::string>{"-name *.a", "-hidden", "-old 86400", "-large 1048576"}));
  EXPECT_EQ(filters_of(second),
            (std::vector<std::string>{"-name *.b", "-name *.c", "-hidden", "-old 172800", "-large 2097152"}));
  {
    // A second page over the tasks as the first one left them, so "-hidden" is part of the results
    // below as well.
    hosted_page page({first, second}, false);
    // The marker's command, as its click sends it.
    page.run([&] {
      ::SendMessageW(page.page->m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_OLDER_VALUE + k_marker_id_offset, 0),
                     reinterpret_cast<LPARAM>(page.marker(IDC_OLDER_VALUE)));
      return S_OK;
    });
    EXPECT_FALSE(page.marker_shown(IDC_OLDER_VALUE));
    EXPECT_TRUE(page.visible(IDC_OLDER_VALUE));
    EXPECT_TRUE(page.visible(IDC_OLDER_UNIT));
    // Once the marker has gone, the row shows a default and not the value of either task, which
    // are 1 and 2 days.
    EXPECT_EQ(driver::text(page.control(IDC_OLDER_VALUE)), L"7") << "the row's own value";
    page.set_text(IDC_OLDER_VALUE, L"3");
    EXPECT_EQ(page.apply(), S_OK);
  }
  // 3 days are 259200 seconds, now for both tasks, while the size and the list, whose markers were
  // not touched, still differ.
  EXPECT_EQ(filters_of(first), (std::vector<std::string>{"-name *.a", "-hidden", "-old 259200", "-large 1048576"}));
  EXPECT_EQ(filters_of(second),
            (std::vector<std::string>{"-name *.b", "-name *.c", "-hidden", "-old 259200", "-large 2097152"}));
}

// The page's title follows the tasks' type; the list's summary, its height and its link.
TEST_F(FilterPage, TitlesAndListDisplay) {
  // Types 0 and 5 share the backup title, 1 and 7 the sync one; tasks of different types get the
  // title for several tasks.
  const struct {
    std::vector<int> types;
    UINT title;
  } titles[] = {{{0}, IDS_TITLE_FILTER_BACKUP}, {{5}, IDS_TITLE_FILTER_BACKUP}, {{1}, IDS_TITLE_FILTER_SYNC},
                {{3}, IDS_TITLE_FILTER_MOVE},   {{4}, IDS_TITLE_FILTER_MIRROR}, {{7}, IDS_TITLE_FILTER_SYNC},
                {{0, 1}, IDS_TITLE_FILTER_TASKS}};
  for (const auto& t : titles) {
    std::vector<ATL::CComPtr<ISyncTaskProperties>> tasks;
    for (int type : t.types) tasks.push_back(task_with(type, {}));
    hosted_page page(tasks, false);
    EXPECT_EQ(page.page->m_dwTitleID, t.title) << t.types.front() << " of " << t.types.size();
  }
  auto task = task_with(0, {{false, 8, true, 0, L"*.tmp"}, {false, 8, true, 0, L"*.bak"}, {false, 8, true, 0, L"*.old"}});
  hosted_page page({task}, false);
  EXPECT_EQ(driver::text(page.control(IDC_EXCLUDE_LIST)), L"*.tmp, *.bak and *.old");
  // The link says Manage for a list with entries and Add for an empty one; one page shows both.
  EXPECT_EQ(driver::text(page.control(IDC_EXCLUDE_LINK)), L"Manage custom filters");
  EXPECT_EQ(driver::text(page.control(IDC_INCLUDE_LINK)), L"Add custom filters");
  RECT label{}, link{};
  ::GetWindowRect(page.control(IDC_INCLUDE_LIST), &label);
  ::GetWindowRect(page.control(IDC_INCLUDE_LINK), &link);
  // An empty list takes up no height, so its link moves up to 5 pixels below the label's top.
  EXPECT_EQ(label.bottom - label.top, 0);
  EXPECT_EQ(link.top, label.bottom + 5);
  // Five long expressions do not fit three lines: the shown text ends in an ellipsis.
  const std::wstring longer =
      L"C:\\Users\\Somebody\\Documents\\Projects\\Archive\\*.backup;"
      L"C:\\Users\\Somebody\\Documents\\Projects\\Archive\\*.old;"
      L"C:\\Users\\Somebody\\Documents\\Projects\\Archive\\*.previous;"
      L"C:\\Users\\Somebody\\Documents\\Projects\\Archive\\*.copy;"
      L"C:\\Users\\Somebody\\Documents\\Projects\\Archive\\*.saved";
  page.run([&] {
    page.page->SetCustomFilterText(longer, false);
    return S_OK;
  });
  const std::wstring shown = driver::text(page.control(IDC_EXCLUDE_LIST));
  ASSERT_GT(shown.size(), 3u);
  EXPECT_EQ(shown.substr(shown.size() - 3), L"...");
  EXPECT_LT(shown.size(), FormatCustomFilterSummary(longer).size());
  EXPECT_EQ(page.page->m_strExcludeList, longer) << "the list itself stays whole";
  ::GetWindowRect(page.control(IDC_EXCLUDE_LIST), &label);
  ::GetWindowRect(page.control(IDC_EXCLUDE_LINK), &link);
  // The label has been resized for the long text, and the link has moved with it, keeping the
  // distance of 5 pixels.
  EXPECT_EQ(link.top, label.bottom + 5);
}

TEST(FilterHelpers, SummariesKindsAndUnits) {
  EXPECT_EQ(FormatCustomFilterSummary(L"*.tmp;*.bak;*.old"), L"*.tmp, *.bak and *.old");
  EXPECT_EQ(FormatCustomFilterSummary(L"*.tmp"), L"*.tmp");
  EXPECT_EQ(FormatCustomFilterSummary(L"a;b"), L"a and b");
  const struct {
    bool allow;
    int type;
    // Zero means that the page has no box for the combination, such as an allowed temp filter or
    // an excluded images filter. Wildcard types share the custom bit, as 15 and 17 show here.
    std::uint16_t bit;
  } kinds[] = {{true, 4, filter_bits::documents}, {true, 7, filter_bits::videos}, {true, 17, filter_bits::custom},
               {true, 3, 0},  {true, 10, 0}, {false, 5, 0}, {false, 0, filter_bits::hidden},
               {false, 2, filter_bits::reparse_point}, {false, 13, filter_bits::large_items}, {false, 15, filter_bits::custom}};
  for (const auto& k : kinds) EXPECT_EQ(FilterKindBit(k.allow, k.type), k.bit) << k.allow << " " << k.type;
  const struct {
    std::uint32_t seconds, number;
    // Numbered like the entries of the unit boxes. 61 seconds stay seconds, 3600 become 1 hour,
    // and 0, which every unit divides, is given in days.
    int unit;
  } times[] = {{5400, 90, 1}, {604800, 7, 3}, {0, 0, 3}, {3600, 1, 2}, {61, 61, 0}};
  for (const auto& t : times) {
    // Start values that no row expects, so an output left unwritten fails the comparison.
    std::uint32_t number = 99;
    int unit = -1;
    TimeInUnits(t.seconds, number, unit);
    EXPECT_EQ(number, t.number) << t.seconds;
    EXPECT_EQ(unit, t.unit) << t.seconds;
  }
  const struct {
    std::uint64_t bytes, number;
    int unit;
  } sizes[] = {{1536, 1536, 0}, {3072, 3, 1}, {0, 0, 2}, {100ull << 20, 100, 2}, {2ull << 30, 2, 3}};
  for (const auto& s : sizes) {
    std::uint64_t number = 99;
    int unit = -1;
    SizeInUnits(s.bytes, number, unit);
    EXPECT_EQ(number, s.number) << s.bytes;
    EXPECT_EQ(unit, s.unit) << s.bytes;
  }
}

// Through the edit launcher over a task of the task database: an exclude list typed into the
// custom filter manager and the hidden files ignored are stored, and the engine's run then leaves the
// excluded files local.
class FilterPageInTheWizard : public task_wizard_test::real_pages_fixture {
 protected:
  void SetUp() override {
    real_pages_fixture::SetUp();
    // A failed assertion in the base SetUp returns from that function alone, so it has to be
    // looked for before the folders are made.
    if (HasFatalFailure()) return;
    make_folder("photos/sub");
    write("photos/a.txt", "alpha");
    // A .bak file lies at both levels, so the run shows that the name filter also reaches into
    // subfolders.
    write("photos/b.bak", "old alpha");
    write("photos/sub/c.txt", "gamma");
    write("photos/sub/d.bak", "old gamma");
  }
};

TEST_F(FilterPageInTheWizard, AnExcludeListTypedInTheManagerKeepsFilesLocal) {
  // The engine's own worker runs the task (the task takes its worker when it is made).
  struct engine_workers {
    // The initialiser installs the factory and keeps the one it replaced, so this object must
    // exist before core_task makes the task.
    decltype(sync::set_binding_worker_factory({})) previous = sync::set_binding_worker_factory(sync::binding_worker_factory());
    ~engine_workers() { sync::set_binding_worker_factory(previous); }
  } workers;
  auto task = core_task(sync::binding::backup, L"S:\\", L"Cloud\\Team", L"photos");
  ASSERT_TRUE(task);
  first = show_edit({task}, L"Filters");
  HWND wizard = wait_wizard(L"Task properties");
  ASSERT_NE(wizard, nullptr);
  HWND page = nullptr;
  // The filter page is found by one of its controls, not by its index. Four presses are the limit,
  // so a missing page ends in the assertion below.
  for (int step = 0; step < 4 && !page; ++step) {
    next_page(wizard);
    page = visible_page_with(wizard, IDC_EXCLUDE_LINK);
  }
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(header_of(wizard), L"Set up filter for your backup");
  EXPECT_EQ(::IsDlgButtonChecked(page, IDC_EXCLUDE), static_cast<UINT>(BST_CHECKED));
  EXPECT_EQ(::IsDlgButtonChecked(page, IDC_HIDDEN), static_cast<UINT>(BST_UNCHECKED));
  HWND link = ::GetDlgItem(page, IDC_EXCLUDE_LINK);
  EXPECT_EQ(driver::text(link), L"Add custom filters");
  // The custom box first, then the manager through its link.
  driver::click(::GetDlgItem(page, IDC_EXCLUDE_CUSTOM));
  // The link is disabled until its box is checked, and a click before that would be lost.
  ASSERT_TRUE(driver::wait_until([&] { return ::IsWindowEnabled(link) != FALSE; }));
  // Clicked where its text is drawn (a link places its text when it paints).
  win::ui::rendering seen;
  ASSERT_TRUE(win::ui::render_window_pixels(link, seen));
  RECT link_place{};
  ::GetClientRect(link, &link_place);
  driver::click_at(link, {8, link_place.bottom / 2});
  HWND manager = driver::wait_for_window(L"", L"Custom filter manager");
  ASSERT_NE(manager, nullptr);
  driver::wait_idle(manager);
  HWND list = ::GetDlgItem(manager, IDC_FILTER_LIST);
  RECT row{};
  // LVM_GETITEMRECT reads the wanted part of the row from left before it fills the rectangle, so
  // the field is set before the call.
  row.left = LVIR_BOUNDS;
  ::SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
  driver::double_click_at(list, {(row.left + row.right) / 2, (row.top + row.bottom) / 2});
  HWND edit = nullptr;
  // The edit control appears some time after the double click, so the message is repeated until it
  // returns a handle, which the condition stores.
  ASSERT_TRUE(driver::wait_until([&] { return (edit = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETEDITCONTROL, 0, 0))) != nullptr; }));
  driver::type(edit, L"*.bak");
  driver::press(edit, VK_RETURN);
  ASSERT_TRUE(driver::wait_until([&] { return ::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) == 2; }));
  // The manager is closed with its Cancel id, and the typed expression is kept nevertheless, as
  // the page's list shows next.
  driver::click(::GetDlgItem(manager, IDCANCEL));
  ASSERT_TRUE(driver::wait_until([&] { return driver::text(::GetDlgItem(page, IDC_EXCLUDE_LIST)) == L"*.bak"; }));
  EXPECT_EQ(driver::text(link), L"Manage custom filters");
  HWND hidden = ::GetDlgItem(page, IDC_HIDDEN);
  driver::click(hidden);
  ASSERT_TRUE(driver::wait_until([&] { return ::SendMessageW(hidden, BM_GETCHECK, 0, 0) == BST_CHECKED; }));
  press(wizard, IDC_FINISH);
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(first.get(), IDC_FINISH);

  // The task is looked up again and loaded into fresh properties, so what is compared is what was
  // stored, not what the wizard held.
  auto stored_task = user_task(L"photos");
  ASSERT_TRUE(stored_task);
  auto properties = qm_test::new_task_properties();
  ASSERT_EQ(load_from(stored_task, properties), S_OK);
  EXPECT_EQ(filters_of(properties), (std::vector<std::string>{"-name *.bak", "-hidden"}));

  run_task(stored_task);
  EXPECT_EQ(cloud_text("Team/photos/a.txt"), "alpha");
  EXPECT_EQ(cloud_text("Team/photos/sub/c.txt"), "gamma");
  EXPECT_EQ(cloud_text("Team/photos/b.bak"), "(missing)");
  EXPECT_EQ(cloud_text("Team/photos/sub/d.bak"), "(missing)");
}

// Two tasks of the task database in the edit launcher's wizard: what the filter page shows of
// their stored filters, what the user does, and the filters each task holds after Finish.
TEST_F(FilterPageInTheWizard, TwoStoredTasksThroughTheEditLauncher) {
  make_folder("A");
  make_folder("B");
  const struct {
    const char* what;
    std::vector<stored> first, second;
    int radio;  // 0: none
    std::vector<std::pair<int, UINT>> boxes;
    int marker;  // a control under its marker, 0 for none
    // Hidden and system are clicked because they can be used whichever radio button is checked,
    // even with none.
    int click;   // the box the user clicks
    bool finishes;
    std::vector<std::string> first_after, second_after;
  } cases[] = {
      {"videos on one task only",
       {{true, 4}, {true, 7}},
       {{true, 4}},
       IDC_INCLUDE,
       {{IDC_DOCUMENTS, BST_CHECKED}, {IDC_VIDEOS, BST_INDETERMINATE}, {IDC_HIDDEN, BST_UNCHECKED}},
       0,
       IDC_HIDDEN,
       true,
       {"+videos", "+documents", "-hidden"},
       {"+documents", "-hidden"}},
      {"differing include flags: Finish writes nothing",
       {{true, 4}},
       {{false, 0}},
       0,
       {{IDC_DOCUMENTS, BST_INDETERMINATE}, {IDC_HIDDEN, BST_INDETERMINATE}},
       0,
       IDC_SYSTEM,
       false,
       {"+documents"},
       {"-hidden"}},
      {"ages that differ keep each task's own",
       {{false, 10, true, 86400}, {false, 0}},
       {{false, 10, true, 172800}, {false, 0}},
       IDC_EXCLUDE,
       {{IDC_OLDER, BST_CHECKED}, {IDC_HIDDEN, BST_CHECKED}},
       IDC_OLDER_VALUE,
       IDC_SYSTEM,
       true,
       {"-hidden", "-system", "-old 86400"},
       {"-hidden", "-system", "-old 172800"}},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto first_task = core_task(sync::binding::backup, L"S:\\", L"Cloud\\Team", L"A");
    auto second_task = core_task(sync::binding::backup, L"S:\\", L"Cloud\\Team", L"B");
    for (const auto& [task, filters] : {std::pair{first_task, c.first}, std::pair{second_task, c.second}}) {
      // The task's own properties are loaded first and just their filter list is replaced, so the
      // rest is saved back as it was loaded.
      auto properties = qm_test::new_task_properties();
      ASSERT_EQ(load_from(task, properties), S_OK);
      auto stored_filters = task_with(0, filters);
      auto list = qm_test::part_of<ISyncTaskFiltersArray>(properties);
      list->Clear();
      auto wanted = qm_test::part_of<ISyncTaskFiltersArray>(stored_filters);
      UINT count = 0;
      wanted->GetCount(&count);
      for (UINT i = 0; i < count; ++i) {
        ATL::CComPtr<IUnknown> filter;
        wanted->GetAt(i, win::iid_of<ISyncTaskFilterProperty>(), reinterpret_cast<void**>(&filter));
        list->Add(filter);
      }
      // The filters must be stored before the wizard opens, since it shows what the tasks hold.
      ASSERT_EQ(save_into(task, properties), S_OK);
    }
    win::reset_message_boxes();
    first = show_edit({first_task, second_task}, L"TwoTasks" + std::to_wstring(++row));
    HWND wizard = wait_wizard(L"Properties of multiple tasks");
    ASSERT_NE(wizard, nullptr);
    HWND page = nullptr;
    for (int step = 0; step < 4 && !page; ++step) {
      next_page(wizard);
      page = visible_page_with(wizard, IDC_EXCLUDE_LINK);
    }
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(header_of(wizard), L"Set up filter for multiple tasks");
    EXPECT_EQ(::IsDlgButtonChecked(page, IDC_INCLUDE), static_cast<UINT>(c.radio == IDC_INCLUDE ? BST_CHECKED : BST_UNCHECKED));
    EXPECT_EQ(::IsDlgButtonChecked(page, IDC_EXCLUDE), static_cast<UINT>(c.radio == IDC_EXCLUDE ? BST_CHECKED : BST_UNCHECKED));
    for (const auto& [box, state] : c.boxes) EXPECT_EQ(::IsDlgButtonChecked(page, box), state) << box;
    if (c.marker) {
      HWND marker = ::GetDlgItem(page, c.marker + k_marker_id_offset);
      EXPECT_TRUE(marker && ::IsWindowVisible(marker));
    }
    HWND box = ::GetDlgItem(page, c.click);
    const LRESULT before = ::SendMessageW(box, BM_GETCHECK, 0, 0);
    driver::click(box);
    ASSERT_TRUE(driver::wait_until([&] { return ::SendMessageW(box, BM_GETCHECK, 0, 0) != before; }));
    press(wizard, IDC_FINISH);
    if (c.finishes) {
      ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
      EXPECT_EQ(first.get(), IDC_FINISH);
    } else {
      driver::wait_idle(wizard);
      // Half a second without a result is taken as the wizard staying open. It is then cancelled,
      // so that the next case starts with no wizard left.
      EXPECT_EQ(first.wait_for(500ms), std::future_status::timeout) << "the wizard stays";
      press(wizard, IDCANCEL);
      ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
      EXPECT_EQ(first.get(), IDCANCEL);
    }
    for (const auto& [task, after] : {std::pair{first_task, c.first_after}, std::pair{second_task, c.second_after}}) {
      auto properties = qm_test::new_task_properties();
      ASSERT_EQ(load_from(task, properties), S_OK);
      EXPECT_EQ(filters_of(properties), after) << utils::wstring_to_utf8(task->get_item_name().wstring());
    }
    // Both tasks are removed, because the next case creates tasks for the same folders A and B.
    ASSERT_EQ(core->RemoveBinding(first_task), S_OK);
    ASSERT_EQ(core->RemoveBinding(second_task), S_OK);
  }
}

}  // namespace
