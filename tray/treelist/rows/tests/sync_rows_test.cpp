// The sync manager window's rows over scripted tasks: colours, icons, state texts and tooltips by
// state and last result; the Save As task in the list; the item-task rows by operation and status;
// the edit and export wizards run modally; the maximum operations dialog and the stored count.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "platform/tests/com_test_support.h"
#include "platform/tests/private_environment.h"
#include "shellutils/shellutils.h"
#include "testing/ui/driver.h"
#include "tray/app/tests/scripted_sync_manager.h"
#include "tray/settings/settings_resources.h"
#include "tray/treelist/rows/sync_row_resources.h"
#include "tray/treelist/rows/sync_rows.h"
#include "tray/treelist/tests/tree_list_test_support.h"

namespace {

namespace driver = qm_testing::ui;
using namespace sync_rows;
using tray_test::item_task;
using tray_test::task;

// The row backgrounds expected by last result: result 7 or 4 gives light red and result 5 light
// yellow. States 9 and 10 are light yellow even with result 1.
constexpr COLORREF kLightRed = RGB(255, 230, 230), kLightYellow = RGB(255, 255, 180);

// Expected speed texts come from the shell helper itself rather than from literals, so the tests
// don't depend on its number format. The helper allocates the text, which must be freed here; a
// null answer becomes an empty text.
std::wstring speed(ULONGLONG value, int bits) {
  LPWSTR text = nullptr;
  EXPECT_EQ(ShellUtils::SpeedToString(static_cast<LONGLONG>(value), bits, &text), S_OK);
  std::wstring out = text ? text : L"";
  CoTaskMemFree(text);
  return out;
}

std::wstring size(ULONGLONG value) {
  LPWSTR text = nullptr;
  EXPECT_EQ(ShellUtils::SizeToString(static_cast<LONGLONG>(value), 0, 4, 1, &text), S_OK);
  std::wstring out = text ? text : L"";
  CoTaskMemFree(text);
  return out;
}

// A task with every value the row reads.
std::unique_ptr<task> scripted_task(const wchar_t* id, int type, int state, int result) {
  auto t = std::make_unique<task>(id, type);
  t->state = state;
  t->last_result = result;
  t->hidden = FALSE;
  // Only state 8 counts as paused, so the paused flag of the state bar can be checked against the
  // state alone.
  t->paused = state == 8;
  t->source = L"C:\\Photos";
  t->destination = L"\\Quillmere\\Backup";
  // The task row adds the item name to both folders, giving C:\Photos\2026. Item-task rows leave
  // it out and add their own relative path to the same folders.
  t->item_name = L"2026";
  t->details[syncManagerBindingDetails_name] = {S_OK, std::wstring(L"Task ") + id};
  t->details[syncManagerBindingDetails_state] = {S_OK, L"State text"};
  t->details[syncManagerBindingDetails_type] = {S_OK, L"Backup"};
  SYNC_MANAGER_BINDING_PROGRESS_INFO info{};
  // Progress 40 is read against a maximum of 100. One byte count is filled and the other zero, so
  // a single task covers both a size cell with text and an empty one.
  info.uProgress = 40;
  info.uLastSyncUploadedBytes = 2048;
  info.uLastSyncDownloadedBytes = 0;
  t->progress = info;
  return t;
}

// The value stays null when the type read fails, so a test has to check hr before it looks into
// the value. Starting at E_FAIL keeps an unread cell from passing as a good one.
struct cell {
  std::unique_ptr<FieldDataBase> value;
  int kind = 0;
  HRESULT hr = E_FAIL;
};

// Reads a cell in the order the row needs: first its kind, then a value object made for that kind,
// then the data put into it. The kind decides the object's class, and the static casts in the
// tests depend on it.
cell read_cell(CTreeListItemBase& row, int column) {
  cell c;
  c.hr = row.GetFieldType(column, &c.kind);
  if (FAILED(c.hr)) return c;
  EXPECT_EQ(CreateFieldData(&row, c.kind, column, &c.value), S_OK);
  c.hr = row.GetFieldData(column, c.value.get());
  return c;
}

// The rows' icons are shared for the program's life: loaded before any test counts GDI objects.
struct SharedIcons : ::testing::Environment {
  void SetUp() override { LoadSharedRowIcon(IDI_IDLE); }
};
// Registration happens while statics are initialised, ahead of the first test. GoogleTest takes
// ownership of the environment and deletes it, so nothing here may free it; the variable exists
// only to make the call happen.
const auto* const kSharedIcons = ::testing::AddGlobalTestEnvironment(new SharedIcons);

class SyncRows : public ::testing::Test {
 protected:
  driver::strict_policy policy;
  void SetUp() override {
    // The record of message boxes outlives a single test, so it is emptied here to let each test
    // count its boxes from zero.
    win::reset_message_boxes();
    RegisterSyncRowResources();
  }
  // The row keeps plain pointers to the manager and the task, so a test must declare the task
  // before the row, to have the row destroyed first. The manager is a fixture member and outlives
  // the test body's locals.
  boost::shared_ptr<CTreeListBindingItem> row_of(task& t, int mode = 0, int bits = 0) {
    return boost::shared_ptr<CTreeListBindingItem>(new CTreeListBindingItem(&manager, &t, mode, bits));
  }
  tray_test::sync_manager manager;
};

TEST_F(SyncRows, TheIconsAreDrawnAndDistinct) {
  const WORD ids[] = {IDI_IDLE, IDI_RUNNING_0, IDI_RUNNING_1, IDI_PAUSED, IDI_FAILED, IDI_STATE_WARNING,
                      IDI_NO_OPERATION, IDI_OTHER_0, IDI_OTHER_1, IDI_UPLOAD_0, IDI_UPLOAD_1, IDI_UPLOAD_2,
                      IDI_DOWNLOAD_0, IDI_DOWNLOAD_1, IDI_DOWNLOAD_2, IDI_DELETE_FILE, IDI_CREATE_FOLDER,
                      IDI_DELETE_FOLDER};
  // Collecting the handles in a set shows up two numbers that share one picture: the 18 numbers
  // must give 18 different handles.
  std::set<HICON> seen;
  for (WORD id : ids) {
    HICON icon = LoadSharedRowIcon(id);
    EXPECT_NE(icon, nullptr) << id;
    EXPECT_EQ(LoadSharedRowIcon(id), icon) << "one shared handle per number";
    seen.insert(icon);
  }
  EXPECT_EQ(seen.size(), std::size(ids));
}

// State × last result: the background, the name's icon (by frame), the state cell and its tooltip.
TEST_F(SyncRows, ColoursIconsStateCellsAndTooltipsFollowStateAndLastResult) {
  // Read at run time because the window colour depends on the user's system colours.
  const COLORREF plain = GetSysColor(COLOR_WINDOW);
  const struct {
    int state, result, frame;
    COLORREF background;
    WORD icon;
    int state_kind;
    const wchar_t* tooltip;  // null: no tooltip
  } cases[] = {
      {1, 1, 0, plain, IDI_IDLE, 1, nullptr},
      {1, 7, 0, kLightRed, IDI_FAILED, 1, nullptr},
      {1, 5, 0, kLightYellow, IDI_STATE_WARNING, 1, nullptr},
      {0, 0, 0, plain, IDI_IDLE, 1, nullptr},
      {6, 2, 0, plain, IDI_IDLE, 1, nullptr},
      {7, 4, 0, kLightRed, IDI_FAILED, 1, nullptr},
      {7, 5, 0, kLightYellow, IDI_FAILED, 1, nullptr},
      {2, 1, 0, plain, IDI_RUNNING_0, 3, nullptr},
      {3, 7, 1, kLightRed, IDI_RUNNING_1, 3, nullptr},
      {4, 0, 1, plain, IDI_RUNNING_1, 1, nullptr},
      {5, 0, 0, plain, IDI_RUNNING_0, 1, nullptr},
      {8, 1, 0, plain, IDI_PAUSED, 3, nullptr},
      {8, 7, 0, kLightRed, IDI_PAUSED, 3, nullptr},
      {9, 1, 0, kLightYellow, IDI_STATE_WARNING, 1,
       L"'Secure Files' folder requires a password. Double-click on this task to show window for entering a "
       L"password."},
      {10, 1, 0, kLightYellow, IDI_STATE_WARNING, 1,
       L"Connection to Quillmere server was interrupted. Waiting for the restoration of connection."},
      {11, 1, 0, plain, IDI_IDLE, 1, nullptr},
      {12, 1, 0, plain, IDI_STATE_WARNING, 1,
       L"Server may be undergoing maintenance. In a few minutes the task will continue to run."},
      {13, 5, 0, kLightYellow, IDI_STATE_WARNING, 1, L"Too many connections"},
      {14, 7, 0, kLightRed, IDI_FAILED, 1, L"Folder is busy"},
      {14, 1, 0, plain, IDI_STATE_WARNING, 1, L"Folder is busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << " result " << c.result);
    auto t = scripted_task(L"1", syncManagerBindingType_sync, c.state, c.result);
    auto row = row_of(*t);
    int frame = -1;
    const HRESULT animated = row->GetAnimationFrame(0, &frame, FALSE);
    // Only states 2 to 5 are animated. The others answer S_FALSE, which is still a success code,
    // so FAILED would not tell them apart.
    EXPECT_EQ(animated, c.state >= 2 && c.state <= 5 ? S_OK : S_FALSE);
    // The call above passes FALSE and must leave the counter alone, otherwise the frame 0 cases
    // would show the second icon. Passing TRUE moves it on by one, so state 3 then shows
    // IDI_RUNNING_1.
    if (c.frame) row->GetAnimationFrame(0, &frame, TRUE);
    cell name = read_cell(*row, 0);
    ASSERT_EQ(name.hr, S_OK);
    const auto& text = static_cast<FieldDataText&>(*name.value);
    EXPECT_EQ(std::wstring(text.text), L"Task 1");
    EXPECT_EQ(text.icon, LoadSharedRowIcon(c.icon));
    EXPECT_EQ(text.background_colour, c.background);
    EXPECT_EQ(text.text_colour, GetSysColor(COLOR_WINDOWTEXT));
    // Column 0 was checked above; the remaining six must carry the same background, since each
    // cell brings its own colour and one that differs would break the row's stripe.
    for (int column = 1; column <= 6; ++column) {
      cell other = read_cell(*row, column);
      ASSERT_EQ(other.hr, S_OK) << column;
      EXPECT_EQ(other.value->background_colour, c.background) << "the whole row, column " << column;
    }
    cell state = read_cell(*row, 1);
    EXPECT_EQ(state.kind, c.state_kind);
    if (c.state_kind == 1) { EXPECT_EQ(std::wstring(static_cast<FieldDataText&>(*state.value).text), L"State text"); }
    if (c.state_kind == 3) {
      const auto& bar = static_cast<FieldDataProgress&>(*state.value);
      EXPECT_EQ(bar.position, 40);
      EXPECT_EQ(bar.maximum, 100);
      EXPECT_EQ(bar.paused, c.state == 8 ? 1 : 0);
    }
    ATL::CStringW tip;
    // Column 1 has a tooltip only in states 9, 10, 12, 13 and 14; in the rest the answer must be
    // FALSE, not an empty text.
    const BOOL shown = row->GetToolTip(POINT{}, 1, tip);
    EXPECT_EQ(shown != FALSE, c.tooltip != nullptr);
    if (c.tooltip) { EXPECT_EQ(std::wstring(tip), c.tooltip); }
  }
}

TEST_F(SyncRows, TheOtherCellsShowSizesTypeAndBothPathsWithTheirTooltips) {
  auto t = scripted_task(L"1", syncManagerBindingType_backup, 1, 1);
  auto row = row_of(*t);
  EXPECT_EQ(read_cell(*row, 2).kind, 5);
  // The cell returned by read_cell is a temporary that lives to the end of the whole expression,
  // so its value may be read here, but no reference to it may be kept.
  EXPECT_EQ(static_cast<FieldDataSize&>(*read_cell(*row, 2).value).bytes, 2048u);
  EXPECT_EQ(row->GetText(2), ATL::CStringW(size(2048).c_str()));
  EXPECT_EQ(row->GetText(3), ATL::CStringW(L"")) << "no bytes: an empty cell";
  EXPECT_EQ(row->GetText(4), ATL::CStringW(L"Backup"));
  EXPECT_EQ(row->GetText(5), ATL::CStringW(L"C:\\Photos\\2026"));
  EXPECT_EQ(row->GetText(6), ATL::CStringW(L"\\Quillmere\\Backup\\2026"));
  // Path cells are shortened when drawn, which is why their tooltip gives the full path.
  EXPECT_EQ(static_cast<FieldDataText&>(*read_cell(*row, 5).value).path_ellipsis, 1);
  ATL::CStringW tip;
  EXPECT_TRUE(row->GetToolTip(POINT{}, 6, tip));
  EXPECT_EQ(tip, ATL::CStringW(L"\\Quillmere\\Backup\\2026"));
  // A size cell without bytes still answers TRUE, and it must clear the text left in tip by the
  // path column before.
  EXPECT_TRUE(row->GetToolTip(POINT{}, 3, tip));
  EXPECT_TRUE(tip.IsEmpty());
  // The same row object shows the change at once, because it asks the task again for every cell.
  t->item_name.clear();
  EXPECT_EQ(row->GetText(5), ATL::CStringW(L"C:\\Photos")) << "an empty item name adds nothing";
  int kind = 0;
  // Column 7 is one past the last. Type and data answer it with different codes, and a null value
  // object is refused with E_FAIL.
  EXPECT_EQ(row->GetFieldType(7, &kind), E_FAIL);
  FieldDataText value(0);
  EXPECT_EQ(row->GetFieldData(7, &value), E_INVALIDARG);
  EXPECT_EQ(row->GetFieldData(0, nullptr), E_FAIL);
  // The task's own code is not passed on here: a name that can't be read turns into E_FAIL,
  // whereas a failing state read below comes through unchanged as E_NOTIMPL.
  t->details[syncManagerBindingDetails_name] = {E_ACCESSDENIED, L""};
  EXPECT_EQ(row->GetFieldData(0, &value), E_FAIL);
  t->state.reset();
  EXPECT_EQ(row->GetFieldType(0, &kind), E_NOTIMPL) << "a failing state read is the answer";
  EXPECT_TRUE(win::recorded_message_boxes().empty()) << "cells show no boxes";
}

// The speeds of a running task in its state cell, by display mode, in bytes or bits.
TEST_F(SyncRows, TheStateBarOfARunningTaskCarriesItsSpeeds) {
  const struct {
    int mode, bits;
    ULONGLONG current_down, current_up, average_down, average_up;
    std::wstring expected;
  } cases[] = {
      {0, 0, 1000, 2000, 5, 6, L"DL: " + speed(1000, 0) + L"; UL: " + speed(2000, 0)},
      {1, 0, 1000, 2000, 5000, 0, L"DL speed: " + speed(5000, 0)},
      {1, 1, 1000, 2000, 0, 7000, L"UL Speed: " + speed(7000, 1)},
      {0, 1, 3000, 0, 0, 0, L"DL speed: " + speed(3000, 1)},
      {0, 0, 0, 0, 5000, 5000, L""},
      {1, 0, 9, 9, 0, 0, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.expected));
    auto t = scripted_task(L"1", syncManagerBindingType_sync, 3, 1);
    // Starting from a copy of the scripted progress keeps the position of 40 and the byte counts,
    // so only the speeds differ from case to case.
    SYNC_MANAGER_BINDING_PROGRESS_INFO info = *t->progress;
    info.uCurrentDownloadSpeed = c.current_down;
    info.uCurrentUploadSpeed = c.current_up;
    info.uAverageDownloadSpeed = c.average_down;
    info.uAverageUploadSpeed = c.average_up;
    t->progress = info;
    // The row is built with the opposite mode, 1 for a case of mode 0, so the expected text can
    // only appear if SetSpeedDisplay really replaced it.
    auto row = row_of(*t, 1 - c.mode, c.bits);
    row->SetSpeedDisplay(c.mode, c.bits);
    cell state = read_cell(*row, 1);
    ASSERT_EQ(state.kind, 3);
    EXPECT_EQ(std::wstring(static_cast<FieldDataProgress&>(*state.value).text), c.expected);
  }
}

// The Save As task in a real tree list: grey with "*", pinned first, no check box, and not listed
// while the filter hides hidden tasks; a hidden task likewise, but with a check box.
class SyncRowsInList : public tree_list_test::TreeListFixture {
 protected:
  void SetUp() override {
    tree_list_test::TreeListFixture::SetUp();
    win::reset_message_boxes();
    make_list(700, 300);
    // Seven columns, 0 to 6, match the columns a task row answers; a further one would ask the row
    // for a type it refuses.
    for (int i = 0; i < 7; ++i) tree.InsertColumn(i, L"Column", 90);
  }
  // The tasks outlive the list, whose rows hold them until it is destroyed at tear-down.
  task* keep(std::unique_ptr<task> t) {
    // The vector may move its unique_ptrs as it grows, but the tasks themselves stay where they
    // are, so the returned pointer remains good for the rows.
    tasks.push_back(std::move(t));
    return tasks.back().get();
  }
  tray_test::sync_manager manager;
  std::vector<std::unique_ptr<task>> tasks;
};

TEST_F(SyncRowsInList, TheSaveAsTaskIsGreyStarredPinnedUncheckedAndFilteredOut) {
  task* save_as = keep(scripted_task(L"s", syncManagerBindingType_save_as, 1, 1));
  save_as->details[syncManagerBindingDetails_name] = {S_OK, L"Save As"};
  task* plain = keep(scripted_task(L"a", syncManagerBindingType_sync, 1, 1));
  plain->details[syncManagerBindingDetails_name] = {S_OK, L"Archive"};
  task* hidden = keep(scripted_task(L"h", syncManagerBindingType_sync, 1, 1));
  hidden->details[syncManagerBindingDetails_name] = {S_OK, L"Album"};
  hidden->hidden = TRUE;
  // Save As is inserted last and would also sort last by name, so finding it at position 0 shows
  // that pinning put it there. Each row pointer is kept to compare identity, not just text.
  CTreeListItemBase::Ptr rows[] = {
      CTreeListItemBase::Ptr(new CTreeListBindingItem(&manager, plain, 0, 0)),
      CTreeListItemBase::Ptr(new CTreeListBindingItem(&manager, hidden, 0, 0)),
      CTreeListItemBase::Ptr(new CTreeListBindingItem(&manager, save_as, 0, 0)),
  };
  for (auto& r : rows) tree.InsertItem(nullptr, r);
  tree.SortByColumn(0, TRUE);
  refresh();
  ASSERT_EQ(tree.rows.size(), 3u) << "the filter is off";
  EXPECT_EQ(tree.rows[0], rows[2]) << "Save As first in every sort";
  EXPECT_EQ(tree.rows[0]->GetText(0), ATL::CStringW(L"Save As*"));
  // Hidden tasks get the star too, but not the pin: Album stands before Archive by name alone.
  EXPECT_EQ(tree.rows[1]->GetText(0), ATL::CStringW(L"Album*"));
  EXPECT_EQ(tree.rows[2]->GetText(0), ATL::CStringW(L"Archive"));
  // Descending order would turn the whole list round, so this catches a pin that is only a side
  // effect of the ascending comparison.
  tree.SortByColumn(0, FALSE);
  refresh();
  EXPECT_EQ(tree.rows[0], rows[2]) << "also when descending";
  cell name = read_cell(*rows[2], 0);
  // Grey marks the Save As row; the plain row keeps the normal window text colour.
  EXPECT_EQ(name.value->text_colour, GetSysColor(COLOR_GRAYTEXT));
  EXPECT_EQ(read_cell(*rows[0], 0).value->text_colour, GetSysColor(COLOR_WINDOWTEXT));
  EXPECT_FALSE(rows[2]->HasCheckBox());
  EXPECT_TRUE(rows[1]->HasCheckBox());
  EXPECT_TRUE(rows[2]->IsPinned());
  EXPECT_FALSE(rows[0]->IsPinned());

  // Of the three rows only Archive is left, since both Save As and the hidden Album are filtered
  // out.
  tree.SetHideFiltered(TRUE);
  refresh();
  ASSERT_EQ(tree.rows.size(), 1u);
  EXPECT_EQ(tree.rows[0], rows[0]);
  // Album has a check box of its own, yet checking all must pass over it while the filter hides
  // it, so one checked row is expected and not two.
  tree.SetAllChecked(TRUE);
  std::list<CTreeListItemBase::Ptr> checked;
  tree.GetCheckedItems(checked);
  EXPECT_EQ(checked.size(), 1u) << "hidden tasks are not checked from the header";
  EXPECT_TRUE(win::recorded_message_boxes().empty());
}

// Item-task rows by operation: the name, the icon of each frame, the frames' count and the cells of
// the bytes done.
TEST_F(SyncRows, ItemRowsShowTheirOperationIconFramesAndDoneBytes) {
  auto parent = scripted_task(L"1", syncManagerBindingType_sync, 3, 1);
  // Actions 4 and 5, 6 and 7, and 8 and 9 share an icon in pairs, while 0 and 10 both fall to the
  // no-operation icon. Only 2 and 3 put the done bytes in a cell.
  const struct {
    int action;
    std::vector<WORD> frames;  // the icon of each frame in turn, the first again after the last
    bool uploaded, downloaded;
  } cases[] = {
      {2, {IDI_UPLOAD_0, IDI_UPLOAD_1, IDI_UPLOAD_2}, true, false},
      {3, {IDI_DOWNLOAD_0, IDI_DOWNLOAD_1, IDI_DOWNLOAD_2}, false, true},
      {1, {IDI_OTHER_0, IDI_OTHER_1}, false, false},
      {4, {IDI_DELETE_FILE}, false, false},
      {5, {IDI_DELETE_FILE}, false, false},
      {6, {IDI_CREATE_FOLDER}, false, false},
      {7, {IDI_CREATE_FOLDER}, false, false},
      {8, {IDI_DELETE_FOLDER}, false, false},
      {9, {IDI_DELETE_FOLDER}, false, false},
      {10, {IDI_NO_OPERATION}, false, false},
      {0, {IDI_NO_OPERATION}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    item_task item(L"Summer\\beach.jpg");
    item.status = 0;
    item.action = c.action;
    item.progress[0] = 25;
    item.done = 4096;
    item.total = 16384;
    item.speed = 0;
    item.average_speed = 0;
    CTreeListTaskItem row(parent.get(), &item, 0, 0);
    // Runs one step past the last frame to see the wrap: an upload shows frames 0, 1, 2 and then 0
    // again. A still icon is read twice and must not change.
    for (std::size_t i = 0; i <= c.frames.size(); ++i) {
      cell name = read_cell(row, 0);
      ASSERT_EQ(name.hr, S_OK);
      // The name cell shows only the last part of the item's relative path, while the path cells
      // below join the whole of it to the task's folders.
      EXPECT_EQ(std::wstring(static_cast<FieldDataText&>(*name.value).text), L"beach.jpg");
      EXPECT_EQ(static_cast<FieldDataText&>(*name.value).icon, LoadSharedRowIcon(c.frames[i % c.frames.size()]))
          << "frame " << i;
      int frame = 0;
      // Each pass moves the row's counter on, so the next pass expects the next icon. Operations
      // with a single icon answer S_FALSE.
      EXPECT_EQ(row.GetAnimationFrame(0, &frame, TRUE), c.frames.size() > 1 ? S_OK : S_FALSE);
    }
    EXPECT_EQ(row.GetText(2), ATL::CStringW(c.uploaded ? size(4096).c_str() : L""));
    EXPECT_EQ(row.GetText(3), ATL::CStringW(c.downloaded ? size(4096).c_str() : L""));
    EXPECT_EQ(row.GetText(4), ATL::CStringW(L"Backup"));
    EXPECT_EQ(row.GetText(5), ATL::CStringW(L"C:\\Photos\\Summer\\beach.jpg"));
    EXPECT_EQ(row.GetText(6), ATL::CStringW(L"\\Quillmere\\Backup\\Summer\\beach.jpg"));
    EXPECT_FALSE(row.HasCheckBox());
    // The one reference left is the one held by the living row; a higher count would mean that a
    // cell read took a reference and did not give it back.
    EXPECT_EQ(item.refs(), 1u);
  }
  EXPECT_EQ(parent->refs(), 0u) << "the rows let go of their task";
}

// Item-task rows by status: texts for the finished ones, empty bars with a percentage for caching,
// reading the cache and hashing, else a bar at the progress with the bytes and the speed.
TEST_F(SyncRows, ItemRowsShowTheirStatus) {
  auto parent = scripted_task(L"1", syncManagerBindingType_sync, 3, 1);
  const std::wstring done_of_total = size(4096) + L" of " + size(16384);
  const struct {
    int status, mode;
    int kind;
    std::wstring text;
    // The maximum stands before the position. Both are 0 in the caching and hashing cases, which
    // makes the bar empty and leaves the percentage to the text.
    int maximum, position;
  } cases[] = {
      {3, 0, 1, L"Canceled", 0, 0},
      {4, 0, 1, L"Failed", 0, 0},
      {5, 0, 1, L"Completed", 0, 0},
      {7, 0, 3, L"Caching (61%)", 0, 0},
      {8, 0, 3, L"Read cache (61%)", 0, 0},
      {9, 0, 3, L"Hash calculation (72%)", 0, 0},
      {0, 0, 3, done_of_total + L" (" + speed(512, 1) + L")", 100, 25},
      {6, 1, 3, done_of_total, 100, 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    item_task item(L"a.txt");
    item.status = c.status;
    item.action = 2;
    // The three progress slots hold different numbers so that reading the wrong one shows: 25
    // moves the ordinary bar, 61 serves statuses 7 and 8, and 72 serves status 9.
    item.progress[0] = 25;
    item.progress[1] = 61;
    item.progress[2] = 72;
    item.done = 4096;
    item.total = 16384;
    item.speed = 512;
    // With an average of 0, mode 1 has no speed to show, so the status 6 case expects the bytes
    // without brackets, although the current speed is 512.
    item.average_speed = 0;
    CTreeListTaskItem row(parent.get(), &item, 1, 0);
    // Overrides the mode 1 and bytes given to the constructor, so the expected speed of 512 in
    // bits depends on this call.
    row.SetSpeedDisplay(c.mode, 1);
    cell state = read_cell(row, 1);
    ASSERT_EQ(state.hr, S_OK);
    ASSERT_EQ(state.kind, c.kind);
    if (c.kind == 1) {
      EXPECT_EQ(std::wstring(static_cast<FieldDataText&>(*state.value).text), c.text);
      continue;
    }
    const auto& bar = static_cast<FieldDataProgress&>(*state.value);
    EXPECT_EQ(std::wstring(bar.text), c.text);
    EXPECT_EQ(bar.minimum, 0);
    EXPECT_EQ(bar.maximum, c.maximum);
    EXPECT_EQ(bar.position, c.position);
  }
  EXPECT_TRUE(win::recorded_message_boxes().empty());
}

TEST_F(SyncRows, AFailingStatusReadShowsTheErrorBox) {
  auto parent = scripted_task(L"1", syncManagerBindingType_sync, 3, 1);
  item_task item(L"a.txt");
  // The item has no status or action yet, so reading either fails with E_NOTIMPL.
  CTreeListTaskItem row(parent.get(), &item, 0, 0);
  item.error.description = L"The item task is gone";
  // The answer has to be queued before the call that raises the box, since no user is there to
  // press OK.
  win::script_message_boxes({IDOK});
  int kind = 0;
  EXPECT_EQ(row.GetFieldType(1, &kind), E_NOTIMPL);
  const auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"The item task is gone");
  EXPECT_EQ(boxes[0].caption, GetNamespaceDisplayName());
  EXPECT_EQ(boxes[0].style & MB_ICONERROR, static_cast<UINT>(MB_ICONERROR));
  FieldDataText text(0);
  // The name is set before the operation is asked for, so a failure there leaves a usable text in
  // the value. Unlike the status read, it adds no second box, as the count below checks.
  EXPECT_EQ(row.GetFieldData(0, &text), E_NOTIMPL) << "the operation cannot be read";
  EXPECT_EQ(std::wstring(text.text), L"a.txt") << "the name stays set";
  EXPECT_EQ(win::recorded_message_boxes().size(), 1u);
  item.status = 4;
  EXPECT_EQ(row.GetFieldType(1, &kind), S_OK);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(row.GetFieldType(7, &kind), E_FAIL);
  FieldDataText value(0);
  // An item row answers E_NOTIMPL for the data of an unknown column, where a task row answers
  // E_INVALIDARG.
  EXPECT_EQ(row.GetFieldData(7, &value), E_NOTIMPL);
  win::reset_message_boxes();
}

TEST_F(SyncRows, SpeedSettingsReachTheItemRowsOfATask) {
  auto t = scripted_task(L"1", syncManagerBindingType_sync, 3, 1);
  auto row = row_of(*t, 0, 0);
  item_task item(L"a.txt");
  item.status = 0;
  item.action = 2;
  item.progress[0] = 10;
  item.done = 100;
  item.total = 1000;
  item.speed = 300;
  item.average_speed = 700;
  auto child = boost::shared_ptr<CTreeListTaskItem>(new CTreeListTaskItem(t.get(), &item, 0, 0));
  // The child is put straight into the list of children, without a tree control: SetSpeedDisplay
  // on the task row walks that list, and that is all the test needs.
  row->children.push_back(child);
  const std::wstring base = size(100) + L" of " + size(1000);
  const auto bar_text = [&] { return std::wstring(static_cast<FieldDataProgress&>(*read_cell(*child, 1).value).text); };
  EXPECT_EQ(bar_text(), base + L" (" + speed(300, 0) + L")");
  // One call on the parent changes both settings of the child: from the current 300 in bytes to
  // the average 700 in bits.
  row->SetSpeedDisplay(1, 1);
  EXPECT_EQ(bar_text(), base + L" (" + speed(700, 1) + L")");
  // The item is declared after the row and so destroyed before it. Without clearing the children,
  // the row would still hold the child, which would then let go of an item that no longer exists.
  row->children.clear();
}

// The task commands: their failures in the error box, the restore of a backup task.
TEST_F(SyncRows, CommandsAnswerTheTaskAndShowItsFailures) {
  auto t = scripted_task(L"1", syncManagerBindingType_backup, 3, 1);
  auto row = row_of(*t);
  EXPECT_TRUE(row->IsRunning());
  EXPECT_TRUE(row->IsBackupTask());
  EXPECT_FALSE(row->IsSaveAsTask());
  EXPECT_FALSE(row->IsMediaBackupTask());
  EXPECT_EQ(row->StartRestore(), S_OK);
  EXPECT_EQ(t->calls.back(), "RestoreFromBackup");
  // The code of the failing call reaches the caller unchanged, and the box shows the task's own
  // description of the error.
  t->pause_answer = E_ACCESSDENIED;
  t->error.description = L"The task cannot pause now";
  win::script_message_boxes({IDOK});
  EXPECT_EQ(row->Pause(TRUE), E_ACCESSDENIED);
  ASSERT_EQ(win::recorded_message_boxes().size(), 1u);
  EXPECT_EQ(win::recorded_message_boxes()[0].text, L"The task cannot pause now");
  std::wstring text;
  // A detail that can't be read is reported only by the FALSE answer, so the box count stays at
  // the one from Pause.
  t->details[syncManagerBindingDetails_schedule] = {E_FAIL, L""};
  EXPECT_FALSE(row->GetDetails(syncManagerBindingDetails_schedule, text));
  EXPECT_EQ(win::recorded_message_boxes().size(), 1u) << "details show no box";
  t->error.description.clear();
  t->state = 6;
  EXPECT_FALSE(row->IsRunning());
  // A state that can't be read counts as not running, the same answer as for state 6.
  t->state.reset();
  EXPECT_FALSE(row->IsRunning());
  auto sync = scripted_task(L"2", syncManagerBindingType_sync, 1, 1);
  // Restore is refused for a task that is not a backup, with E_UNEXPECTED.
  EXPECT_EQ(row_of(*sync)->StartRestore(), E_UNEXPECTED);
  std::wstring dir;
  EXPECT_EQ(row->GetLastProcessingDir(dir), E_NOTIMPL);
  t->last_dir = L"C:\\Photos\\May";
  EXPECT_EQ(row->GetLastProcessingDir(dir), S_OK);
  EXPECT_EQ(dir, L"C:\\Photos\\May");
}

// The wizard: the task handed to the sync manager's edit wizard in mode 0 (edit) or 1 (export); the
// owner disabled while it runs and its thread serving messages; enabled again after.
class SyncRowWizard : public ComBalance {
 protected:
  void SetUp() override {
    qm_test::private_environment_root("tray-sync-rows");
    ComBalance::SetUp();
  }
  void TearDown() override {
    // The module may still be locked for a moment after the test body ends, so the wait comes
    // before the base class tears down.
    EXPECT_TRUE(tray_test::await_module_unlocked());
    ComBalance::TearDown();
  }
  CQuillmere_TrayModule module_;
  tray_test::sync_manager manager_;
};

// Three threads take part: the window's thread runs the wizard command, the command thread waits
// for its result, and the test thread stays free to look at the owner and then end the wizard.
TEST_F(SyncRowWizard, EditAndExportRunTheWizardModallyOverTheOwner) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    manager_.record.calls.clear();
    manager_.script = {false, true, 1};
    auto t = scripted_task(L"7", syncManagerBindingType_backup, 1, 1);
    HWND owner = nullptr, inner = nullptr;
    std::atomic<bool> done{false};
    HRESULT result = E_FAIL;
    {
      driver::ui_thread ui([&] {
        // COM is set up per thread, so the window's thread needs its own call, balanced by
        // CoUninitialize on the same thread at the end.
        CoInitialize(nullptr);
        owner = CreateWindowExW(0, L"Static", L"Manager window", WS_POPUP | WS_CAPTION | WS_VISIBLE, 50, 50, 400, 300,
                                nullptr, nullptr, nullptr, nullptr);
        // The command is given this child, not the top-level window, so the checks on the owner
        // show that the wizard finds its way up to the window it must disable.
        inner = CreateWindowExW(0, L"Static", L"list", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100, owner, nullptr, nullptr,
                                nullptr);
      });
      HWND wizard = nullptr;
      // The command runs on the window's thread, as the row's menu runs it.
      std::thread command([&] {
        result = static_cast<HRESULT>(ui.run([&] {
          // The row is made and released on the window's thread within the call, so the task's
          // count is back to 0 once the command has ended.
          boost::shared_ptr<CTreeListBindingItem> row(new CTreeListBindingItem(&manager_, t.get(), 0, 0));
          const HRESULT hr = mode == 0 ? row->EditTask(inner) : row->ExportTask(inner);
          return static_cast<LRESULT>(hr);
        }));
        done = true;
      });
      wizard = manager_.record.await_window();
      ASSERT_NE(wizard, nullptr);
      EXPECT_TRUE(driver::wait_until([&] { return !::IsWindowEnabled(owner); })) << "the owner is disabled";
      EXPECT_TRUE(driver::wait_idle(owner)) << "the owner's thread still serves its messages";
      EXPECT_FALSE(done.load());
      // However late the wizard's window opened, it is brought forward.
      EXPECT_TRUE(driver::wait_until([&] {
        const auto calls = manager_.record.all();
        return std::find(calls.begin(), calls.end(), "front 0") != calls.end();
      }));
      // Ending the wizard must come before the join, because the command thread returns only after
      // the wizard has closed. The plain result variable is read only after the join.
      manager_.record.end();
      command.join();
      EXPECT_EQ(result, S_OK);
      EXPECT_TRUE(::IsWindowEnabled(owner));
      EXPECT_EQ(manager_.record.all(),
                (std::vector<std::string>{"CreateEditBindingWizard", "AddBinding 7",
                                          "EditShow null " + std::to_string(mode), "front 0"}));
      // A window can be destroyed only by the thread that created it, so this has to run there as
      // well.
      ui.run([&] {
        DestroyWindow(owner);
        CoUninitialize();
        return 0;
      });
    }
    EXPECT_EQ(t->refs(), 0u);
  }
}

// The maximum operations command: the task's item name and count shown, the count the user ends
// with stored.
TEST_F(SyncRows, MaxOperationsShowsTheItemNameAndStoresTheCorrectedCount) {
  // Counts outside 1 to 100 are moved to the nearer end: 0 becomes 1, while 101 and 250 both
  // become 100.
  const struct {
    const wchar_t* typed;
    const wchar_t* corrected;
    UINT stored;
  } cases[] = {{L"0", L"1", 1}, {L"101", L"100", 100}, {L"250", L"100", 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.typed)));
    auto t = scripted_task(L"1", syncManagerBindingType_sync, 1, 1);
    t->details[syncManagerBindingDetails_item_name] = {S_OK, L"Holiday"};
    t->max_threads = 4;
    HRESULT result = E_FAIL;
    std::atomic<bool> ended{false};
    // The dialog is modal and holds its thread until it closes, so the command gets a thread of
    // its own while the test works the dialog. The temporary row lives until the call returns.
    std::thread command([&] {
      result = row_of(*t)->SetMaxSimultaneousOperations();
      ended = true;
    });
    HWND dialog = driver::wait_for_window(L"", L"Set max simultaneous operations");
    ASSERT_NE(dialog, nullptr);
    driver::wait_idle(dialog);
    EXPECT_EQ(driver::text(driver::child(dialog, tray_settings::IDC_TASK_NAME)), L"Holiday");
    HWND edit = driver::child(dialog, tray_settings::IDC_MAX_OPERATIONS);
    EXPECT_EQ(driver::text(edit), L"4");
    ::SendMessageW(edit, EM_SETSEL, 0, -1);
    // The old count is selected just before, so the typed text replaces it; without that, typing 0
    // could leave 40 or 04 instead of 0.
    driver::type(edit, c.typed);
    EXPECT_TRUE(driver::wait_until([&] { return driver::text(edit) == c.typed; }));
    // The first OK only corrects the text and the second one stores it. The single recorded call
    // at the end shows that nothing was stored on the first.
    driver::click(driver::child(dialog, IDOK));
    EXPECT_TRUE(driver::wait_until([&] { return driver::text(edit) == c.corrected; }));
    EXPECT_FALSE(ended.load()) << "a corrected count keeps the dialog open";
    driver::click(driver::child(dialog, IDOK));
    command.join();
    EXPECT_EQ(result, S_OK);
    EXPECT_EQ(t->calls, std::vector<std::string>{"SetMaxThreads " + std::to_string(c.stored)});
  }
}

}  // namespace
