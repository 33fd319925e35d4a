// Task properties loaded from and saved into real tasks of a task database: round trips per task
// type, schedule kind and filter type, the masks, the paths and item name, cloud paths, a busy
// task, refused filter expressions, and the arrays built from tasks.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "platform/com/namespace_name.h"
#include "syncmanager/api/library/binding_storage.h"
#include "syncmanager/api/library/tests/storage_test_support.h"
#include "syncmanager/engine/filter.h"

namespace {

using namespace storage_test;

// The five refused lists mark the edges of the table. Task types run from 0 to 5, so -1 and 6 lie
// just outside; sync types run from 2 to 7, so 1 and 8 do. The two numberings nearly run in
// parallel, except that the first two are crossed: 0 goes with 3 and 1 with 2.
TEST_F(storage_fixture, TypesTranslateBothWaysAndTheSaveAsTaskHasNoCounterpart) {
  struct row {
    int task_type;
    int sync_type;
  } rows[] = {{0, 3}, {1, 2}, {2, 4}, {3, 5}, {4, 6}, {5, 7}};
  for (const auto& r : rows) {
    // Starting at -1 catches a translation that returns true without writing its result. The
    // second call is covered as well: out then holds the row's sync type, which differs from the
    // task type in each row.
    int out = -1;
    EXPECT_TRUE(binding_storage::task_type_to_sync_type(r.task_type, out));
    EXPECT_EQ(r.sync_type, out);
    EXPECT_TRUE(binding_storage::sync_type_to_task_type(r.sync_type, out));
    EXPECT_EQ(r.task_type, out);
  }
  int out = -1;
  for (int none : {-1, 6, 100}) EXPECT_FALSE(binding_storage::task_type_to_sync_type(none, out)) << none;
  for (int none : {0, 1, 8}) EXPECT_FALSE(binding_storage::sync_type_to_task_type(none, out)) << none;
  // Types 0 to 17 exist on both sides, as the filter round trip further down shows, so 18 is the
  // first one past the end.
  for (int none : {18, 19, 20, -1}) EXPECT_FALSE(binding_storage::row_type_to_filter_type(none, out)) << none;
  for (int none : {18, 20, -1}) EXPECT_FALSE(binding_storage::filter_type_to_row_type(none, out)) << none;
}

// The path is rewritten in place. Everything up to the first separator of either kind gives way to
// "Cloud", while the separators themselves stay as they were: "Other/x\Docs" becomes
// "Cloud/x\Docs". A path that begins with a separator has an empty first element and gets the name
// put in front. A lone name must match exactly, so "Cloud" passes and "cloud" does not. Drive
// letter and server paths are refused.
TEST_F(storage_fixture, CloudPathsTakeTheDrivesNameAsFirstElement) {
  struct row {
    const wchar_t* input;
    HRESULT result;
    const wchar_t* output;
  } rows[] = {
      {L"Other\\x\\Docs", S_OK, L"Cloud\\x\\Docs"},
      {L"Cloud\\x", S_OK, L"Cloud\\x"},
      {L"\\x\\Docs", S_OK, L"Cloud\\x\\Docs"},
      {L"/x/Docs", S_OK, L"Cloud/x/Docs"},
      {L"Other/x\\Docs", S_OK, L"Cloud/x\\Docs"},
      {L"::{20D04FE0}:", S_OK, L"Cloud"},
      {L"Cloud", S_OK, L"Cloud"},
      {L"cloud", E_INVALIDARG, L"cloud"},
      {L"Other", E_INVALIDARG, L"Other"},
      {L"", E_INVALIDARG, L""},
      {L"C:\\Data\\Docs", E_INVALIDARG, L"C:\\Data\\Docs"},
      {L"\\\\server\\share\\Docs", E_INVALIDARG, L"\\\\server\\share\\Docs"},
  };
  for (const auto& r : rows) {
    std::wstring path = r.input;
    EXPECT_EQ(r.result, binding_storage::NormalizeCloudPath(path)) << win::path(r.input).string();
    // This comparison also runs for the refused rows, where it shows that a failed call leaves the
    // text as it was handed in.
    EXPECT_EQ(r.output, path) << win::path(r.input).string();
  }
}

// Each row saves one properties object into a new task and loads a second object from the task
// fetched again by its rid. Three rows end in "Docs" on both sides, so their paths are split on
// saving and must be joined again on loading. The move row ends in different names and is stored
// whole. The mirror row has the cloud side as its source, which covers the opposite direction.
TEST_F(storage_fixture, EachTaskTypeRoundTripsThroughTheTask) {
  struct row {
    int task_type;
    int sync_type;
    const wchar_t* from;
    const wchar_t* to;
  } rows[] = {
      {syncTaskTypeSM_backup, sync::binding::backup, L"S:\\data\\Docs", L"Cloud\\x\\Docs"},
      {syncTaskTypeSM_synchronize, sync::binding::synchronization, L"S:\\data\\Docs", L"Cloud\\x\\Docs"},
      {syncTaskTypeSM_move, sync::binding::move, L"S:\\data\\Docs", L"Cloud\\moved"},
      {syncTaskTypeSM_one_way_mirror, sync::binding::one_way_mirror, L"Cloud\\x\\Docs", L"S:\\data\\Docs"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.task_type);
    auto task = create(r.sync_type);
    auto properties = qm_test::new_task_properties();
    set_type(properties, r.task_type, 3);
    set_paths(properties, r.from, r.to, L"My task");
    auto notification = qm_test::part_of<ISyncTaskNotification>(properties);
    notification->SetEnabled(TRUE);
    // Both bits of 0x101 lie inside the known mask 0x70F, so the value must come back unchanged.
    // The mask test below covers the bits that are cut off.
    notification->SetFlags(0x101);
    // The umlaut makes the text fail to match if a conversion between wide and stored text loses
    // characters.
    notification->SetCc(L"copy@example.com, Jürgen <j@example.com>");
    auto options = qm_test::part_of<ISyncTaskOptions>(properties);
    options->SetLoggingFlags(2);
    options->SetUploadCacheEnabled(TRUE);
    // Five billion is more than 32 bits can hold. Cut to 32 bits it would come back as 705032704.
    options->SetUploadCacheMaxSize(5'000'000'000LL);
    EXPECT_EQ(S_OK, save_into(task, properties));

    auto loaded = qm_test::new_task_properties();
    EXPECT_EQ(S_OK, load_from(reload(rid_of(task)), loaded));
    int type = -1, flags = -1;
    auto type_part = qm_test::part_of<ISyncTaskTypeProperty>(loaded);
    type_part->GetType(&type);
    type_part->GetFlags(&flags);
    EXPECT_EQ(r.task_type, type);
    EXPECT_EQ(3, flags);
    EXPECT_EQ(r.from, from_of(loaded));
    EXPECT_EQ(r.to, to_of(loaded));
    EXPECT_EQ(L"My task", name_of(loaded));
    // Each local starts at a value other than the expected one, so a getter that writes nothing
    // fails its check.
    BOOL enabled = FALSE, cache = FALSE;
    int notify_flags = 0, logging = 0;
    LONGLONG cache_size = 0;
    LPWSTR cc = nullptr;
    auto loaded_notification = qm_test::part_of<ISyncTaskNotification>(loaded);
    loaded_notification->GetEnabled(&enabled);
    loaded_notification->GetFlags(&notify_flags);
    loaded_notification->GetCc(&cc);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(0x101, notify_flags);
    EXPECT_EQ(L"copy@example.com, Jürgen <j@example.com>", qm_test::take_text(cc));
    auto loaded_options = qm_test::part_of<ISyncTaskOptions>(loaded);
    loaded_options->GetLoggingFlags(&logging);
    loaded_options->GetUploadCacheEnabled(&cache);
    loaded_options->GetUploadCacheMaxSize(&cache_size);
    EXPECT_EQ(2, logging);
    EXPECT_TRUE(cache);
    EXPECT_EQ(5'000'000'000LL, cache_size);
    EXPECT_EQ(r.sync_type, reload(rid_of(task))->get_type()) << "a task given to the storage keeps its type";
  }
}

// Saving cuts each value to its known bits instead of refusing it: 0xFFFF & 0x70F gives 0x70F, and
// 0xFF & 3 gives 3. The first half checks the save, the second half the load.
TEST_F(storage_fixture, MasksKeepOnlyTheKnownBits) {
  auto task = create(sync::binding::backup);
  auto properties = qm_test::new_task_properties();
  set_paths(properties, L"S:\\data\\Docs", L"Cloud\\x\\Docs", L"");
  set_type(properties, syncTaskTypeSM_backup, 0xFF);
  qm_test::part_of<ISyncTaskNotification>(properties)->SetFlags(0xFFFF);
  qm_test::part_of<ISyncTaskOptions>(properties)->SetLoggingFlags(0xFF);
  EXPECT_EQ(S_OK, save_into(task, properties));
  const std::string rid = std::to_string(rid_of(task));
  // The column is read with SQL and the task object is asked separately, so the row and the object
  // in memory are both shown to hold the cut value.
  EXPECT_EQ(std::to_string(0x70F), value("SELECT email_notification_flags FROM bindings WHERE rid = " + rid));
  EXPECT_EQ(0x70F, task->get_email_notification_flags());
  EXPECT_EQ(3, task->get_flags());
  EXPECT_EQ(3, task->get_errors_severity());

  // Bits the properties do not know are dropped on the way out too.
  sql("UPDATE bindings SET flags = 0xFF, email_notification_flags = 0xFFFF, errors_severity = 0xFF WHERE rid = " + rid);
  auto loaded = qm_test::new_task_properties();
  // The UPDATE went around the task object, so the task is fetched again for the load to see the
  // extra bits.
  EXPECT_EQ(S_OK, load_from(reload(rid_of(task)), loaded));
  int flags = 0, notify_flags = 0, logging = 0;
  qm_test::part_of<ISyncTaskTypeProperty>(loaded)->GetFlags(&flags);
  qm_test::part_of<ISyncTaskNotification>(loaded)->GetFlags(&notify_flags);
  qm_test::part_of<ISyncTaskOptions>(loaded)->GetLoggingFlags(&logging);
  EXPECT_EQ(3, flags);
  EXPECT_EQ(0x70F, notify_flags);
  EXPECT_EQ(3, logging);
}

// Every kind is saved from an object with all schedule values set. What comes back therefore shows
// which values a kind really stores. Kinds 1 to 3 share mode 1 and are told apart by their
// schedule row; kinds 0 and 4 have modes of their own and no row.
TEST_F(storage_fixture, EachScheduleKindRoundTripsAndSetsTheMode) {
  // Each day has its own start and stop, so a mix-up between days shows. The values include 0 and
  // 86399, the last second of a day. On the last day the stop, 86000, comes before the start,
  // 86399, and both must still be stored as given.
  const int starts[7] = {0, 3600, 7200, 36000, 43200, 50000, 86399};
  const int stops[7] = {60, 3660, 7260, 36060, 43260, 50060, 86000};
  struct row {
    int kind;
    int mode;
    int row_type;  // -1: no schedule row
  } rows[] = {{0, 0, -1}, {1, 1, 0}, {2, 1, 1}, {3, 1, 2}, {4, 2, -1}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.kind);
    auto task = create(sync::binding::backup);
    auto properties = qm_test::new_task_properties();
    set_paths(properties, L"S:\\data\\Docs", L"Cloud\\x\\Docs", L"");
    auto schedule = qm_test::part_of<ISyncTaskScheduleProperty>(properties);
    schedule->SetType(r.kind);
    schedule->SetOnIdle(TRUE, 900);
    // 0x55 sets bits 0, 2, 4 and 6, and 0x2A sets bits 1, 3 and 5. The masks share no bit, so
    // swapping the start and stop masks cannot go unnoticed.
    schedule->SetDailyWeekMask(0x55);
    schedule->SetDailyStopWeekMask(0x2A);
    // 1 << d addresses a single day per call. Times are set for all seven days, including those
    // absent from the masks, and the check at the end expects all seven back.
    for (int d = 0; d < 7; ++d) {
      schedule->SetDailyStartTime(starts[d], 1 << d);
      schedule->SetDailyStopTime(stops[d], 1 << d);
    }
    schedule->SetStopDelayed(FALSE);
    schedule->SetPermanentFullSyncRate(7200);
    EXPECT_EQ(S_OK, save_into(task, properties));

    const std::string rid = std::to_string(rid_of(task));
    EXPECT_EQ(std::to_string(r.mode), value("SELECT mode FROM bindings WHERE rid = " + rid));
    // The new task is saved once here, so a count of exactly 1 also shows that the save leaves no
    // additional row behind.
    EXPECT_EQ(r.row_type < 0 ? 0 : 1, count("SELECT COUNT(*) FROM schedules WHERE binding_id = " + rid));

    auto loaded = qm_test::new_task_properties();
    EXPECT_EQ(S_OK, load_from(reload(rid_of(task)), loaded));
    auto back = qm_test::part_of<ISyncTaskScheduleProperty>(loaded);
    int kind = -2, delay = -1, rate = -1;
    BOOL on_idle = FALSE, stop_delayed = TRUE;
    BYTE mask = 0, stop_mask = 0;
    back->GetType(&kind);
    back->GetOnIdle(&on_idle, &delay);
    back->GetPermanentFullSyncRate(&rate);
    back->GetDailyWeekMask(&mask);
    back->GetDailyStopWeekMask(&stop_mask);
    back->GetStopDelayed(&stop_delayed);
    EXPECT_EQ(r.kind, kind);
    const bool has_row = r.row_type >= 0;
    EXPECT_EQ(has_row, on_idle != FALSE) << "only a schedule row carries the idle condition";
    // The saved object had 900 for every kind. With kinds 0 and 4 there is no row to hold it, so
    // the loaded object reports 0.
    EXPECT_EQ(has_row ? 900 : 0, delay);
    EXPECT_EQ(r.kind == 4 ? 7200 : 3600, rate) << "other kinds keep the object's default rate";
    const bool daily = r.kind == 3;
    // Kinds 1 and 2 do have a row, yet the masks set on the saved object must not come back from
    // it. Only kind 3 returns them.
    EXPECT_EQ(daily ? 0x55 : 0, mask);
    EXPECT_EQ(daily ? 0x2A : 0, stop_mask);
    EXPECT_EQ(daily ? FALSE : TRUE, stop_delayed);
    if (daily) {
      for (int d = 0; d < 7; ++d) {
        int start = -1, stop = -1;
        back->GetDailyStartTime(&start, 1 << d);
        back->GetDailyStopTime(&stop, 1 << d);
        EXPECT_EQ(starts[d], start) << d;
        EXPECT_EQ(stops[d], stop) << d;
      }
    }
  }
}

// The first save, with kind 2, puts the task into mode 1 with one row. Saving a kind outside 0 to
// 4 then succeeds, deletes that row and leaves the mode column at 1.
TEST_F(storage_fixture, NoScheduleChosenRemovesTheRowsAndKeepsTheMode) {
  auto task = create(sync::binding::backup);
  auto properties = qm_test::new_task_properties();
  set_paths(properties, L"S:\\data\\Docs", L"Cloud\\x\\Docs", L"");
  auto schedule = qm_test::part_of<ISyncTaskScheduleProperty>(properties);
  schedule->SetType(2);
  EXPECT_EQ(S_OK, save_into(task, properties));
  const std::string rid = std::to_string(rid_of(task));
  // Without a row to begin with, the zero counts in the loop would prove nothing.
  ASSERT_EQ(1, count("SELECT COUNT(*) FROM schedules WHERE binding_id = " + rid));
  for (int none : {-1, 5, 99}) {
    schedule->SetType(none);
    EXPECT_EQ(S_OK, save_into(task, properties)) << none;
    EXPECT_EQ(0, count("SELECT COUNT(*) FROM schedules WHERE binding_id = " + rid)) << none;
    EXPECT_EQ("1", value("SELECT mode FROM bindings WHERE rid = " + rid)) << none;
  }
}

// One task receives a filter of each type from 0 to 17, in order, and is checked twice: first as
// raw rows, then as loaded objects. The object and row numberings differ: 1 and 2 become 12 and
// 13, 3 to 13 become 1 to 11, and 0 and 14 to 17 stay the same.
TEST_F(storage_fixture, EachFilterTypeRoundTripsWithItsValue) {
  struct row {
    int type;
    int row_type;
    const wchar_t* expression;
    int time;
    LONGLONG size;
    const char* stored_timestamp;
  } rows[] = {
      {0, 0, nullptr, 0, 0, nullptr},
      {1, 12, nullptr, 0, 0, nullptr},
      {2, 13, nullptr, 0, 0, nullptr},
      {3, 1, nullptr, 0, 0, nullptr},
      {4, 2, nullptr, 0, 0, nullptr},
      {5, 3, nullptr, 0, 0, nullptr},
      {6, 4, nullptr, 0, 0, nullptr},
      {7, 5, nullptr, 0, 0, nullptr},
      {8, 6, L"^.*\\.txt$", 0, 0, nullptr},
      {9, 7, L"^Docs\\\\Ä.*$", 0, 0, nullptr},
      {10, 8, nullptr, 86400, 0, "86400"},
      {11, 9, nullptr, static_cast<int>(0xFFFFFFFFu), 0, "4294967295"},
      {12, 10, nullptr, 0, 1024, nullptr},
      {13, 11, nullptr, 0, 9'000'000'000LL, nullptr},
      {14, 14, L"^build$", 0, 0, nullptr},
      {15, 15, L"^a\\\\b$", 0, 0, nullptr},
      {16, 16, L"^~.*$", 0, 0, nullptr},
      {17, 17, L"^x\\\\.*\\.log$", 0, 0, nullptr},
  };
  auto task = create(sync::binding::synchronization);
  const std::string rid = std::to_string(rid_of(task));
  auto properties = qm_test::new_task_properties();
  set_type(properties, syncTaskTypeSM_synchronize, 0);
  set_paths(properties, L"S:\\data\\Docs", L"Cloud\\x\\Docs", L"");
  auto filters = qm_test::part_of<ISyncTaskFiltersArray>(properties);
  // A new properties object already holds three filters. Without this call they would be stored
  // ahead of the table's and shift every index compared below.
  filters->Clear();
  for (const auto& r : rows) {
    // The two remainders cycle independently, so all four pairs of allow and enabled occur: type 0
    // has neither, 1 has both, 2 is only enabled and 3 is only allowed.
    auto filter = qm_test::new_filter(r.type, r.type % 2, r.type % 3 != 0);
    if (r.expression) filter->SetRegex(r.expression);
    filter->SetTime(r.time);
    filter->SetSize(r.size);
    filters->Add(filter);
  }
  EXPECT_EQ(S_OK, save_into(task, properties));
  // Reading by ascending rid relies on rows being added in the array's order, which is what lets
  // stored[i] be compared with rows[i].
  auto stored = rows_of("SELECT type, allow, enabled, timestamp, size FROM filters WHERE binding_id = " + rid +
                        " ORDER BY rid");
  // A fatal check, because the loop below indexes the table by the position of the stored row.
  ASSERT_EQ(std::size(rows), stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const auto& r = rows[i];
    EXPECT_EQ(std::to_string(r.row_type), stored[i][0]) << r.type;
    EXPECT_EQ(std::to_string(r.type % 2), stored[i][1]) << r.type;
    EXPECT_EQ(r.type % 3 != 0 ? "1" : "0", stored[i][2]) << r.type;
    // For type 11 the int has all bits set, which is -1. It must reach the column as 4294967295,
    // and the loaded object must give the same int back.
    if (r.stored_timestamp) {
      EXPECT_EQ(r.stored_timestamp, stored[i][3]) << "the time is taken as unsigned";
    }
    if (r.size) {
      EXPECT_EQ(std::to_string(r.size), stored[i][4]);
    }
  }

  auto loaded = qm_test::new_task_properties();
  EXPECT_EQ(S_OK, load_from(reload(rid_of(task)), loaded));
  auto back = qm_test::part_of<ISyncTaskFiltersArray>(loaded);
  UINT count_loaded = 0;
  back->GetCount(&count_loaded);
  ASSERT_EQ(std::size(rows), count_loaded) << "the three defaults of a new object are replaced";
  for (UINT i = 0; i < count_loaded; ++i) {
    const auto& r = rows[i];
    SCOPED_TRACE(r.type);
    // Declared inside the loop so that it is empty each time: ATL's CComPtr asserts that it holds
    // nothing when its address is taken for an out parameter.
    ATL::CComPtr<ISyncTaskFilterProperty> filter;
    ASSERT_EQ(S_OK, back->GetAt(i, win::iid_of<ISyncTaskFilterProperty>(), reinterpret_cast<void**>(&filter)));
    int type = -1, time = 0;
    BOOL allow = FALSE, enabled = FALSE;
    LONGLONG size = 0;
    LPWSTR regex = nullptr;
    filter->GetType(&type);
    filter->GetAllow(&allow);
    filter->GetEnabled(&enabled);
    filter->GetTime(&time);
    filter->GetSize(&size);
    filter->GetRegex(&regex);
    EXPECT_EQ(r.type, type);
    EXPECT_EQ(r.type % 2, allow);
    EXPECT_EQ(r.type % 3 != 0, enabled != FALSE);
    EXPECT_EQ(r.time, time);
    EXPECT_EQ(r.size, size);
    // A filter that never had an expression set is expected to give an empty text.
    EXPECT_EQ(r.expression ? r.expression : L"", qm_test::take_text(regex));
  }
}

// The same object is counted before and after one load. Going from 3 to 0 shows that loading
// replaces the array even when the task has nothing to put in it.
TEST_F(storage_fixture, ATaskWithoutFiltersLoadsWithoutTheDefaultExclusions) {
  auto task = create(sync::binding::backup);
  sql("DELETE FROM filters WHERE binding_id = " + std::to_string(rid_of(task)));
  auto properties = qm_test::new_task_properties();
  UINT count = 0;
  qm_test::part_of<ISyncTaskFiltersArray>(properties)->GetCount(&count);
  ASSERT_EQ(3u, count) << "a new object starts with three exclusions";
  EXPECT_EQ(S_OK, load_from(reload(rid_of(task)), properties));
  qm_test::part_of<ISyncTaskFiltersArray>(properties)->GetCount(&count);
  EXPECT_EQ(0u, count) << "a task that dropped them must not get them back";
}

// Type 20 has no row type, yet the save succeeds and still adds a row for it. That row has the
// values of a newly made one: type 6, an empty expression, and 0 where the object had 77 and 88.
TEST_F(storage_fixture, AFilterTypeWithoutRowTypeKeepsTheNewRowsDefaults) {
  auto task = create(sync::binding::backup);
  auto properties = qm_test::new_task_properties();
  set_paths(properties, L"S:\\data\\Docs", L"Cloud\\x\\Docs", L"");
  auto filters = qm_test::part_of<ISyncTaskFiltersArray>(properties);
  filters->Clear();
  auto odd = qm_test::new_filter(20, FALSE, FALSE);
  odd->SetRegex(L"([");  // never written, so never compiled
  odd->SetTime(77);
  odd->SetSize(88);
  filters->Add(odd);
  EXPECT_EQ(S_OK, save_into(task, properties));
  EXPECT_EQ((std::vector<std::vector<std::string>>{{"6", "0", "0", "", "0", "0"}}),
            rows_of("SELECT type, allow, enabled, regexp, timestamp, size FROM filters WHERE binding_id = " +
                    std::to_string(rid_of(task))));
}

// Every expression has to compile before the first write. The test changes paths, name,
// notification flags and filters together, with the broken filter last, so a save that wrote as it
// went along would leave a trace in one of the two snapshots.
TEST_F(storage_fixture, AnExpressionThatDoesNotCompileFailsTheSaveBeforeAnythingChanges) {
  auto task = create(sync::binding::backup);
  const std::string rid = std::to_string(rid_of(task));
  auto properties = qm_test::new_task_properties();
  set_paths(properties, L"S:\\data\\Docs", L"Cloud\\x\\Docs", L"Before");
  EXPECT_EQ(S_OK, save_into(task, properties));
  const std::string query = "SELECT type, allow, enabled, regexp FROM filters WHERE binding_id = " + rid + " ORDER BY rid";
  const auto filters_before = rows_of(query);
  ASSERT_EQ(3u, filters_before.size());
  // Selecting all columns lets the later comparison cover the whole task row and not only the
  // values this test changes.
  const auto task_before = rows_of("SELECT * FROM bindings WHERE rid = " + rid);

  auto filters = qm_test::part_of<ISyncTaskFiltersArray>(properties);
  // A valid filter goes in ahead of the broken one. If filters were stored one by one, it would
  // show up as an additional row.
  auto good = qm_test::new_filter(8, FALSE, TRUE);
  good->SetRegex(L"^.*\\.tmp$");
  filters->Add(good);
  auto bad = qm_test::new_filter(17, FALSE, TRUE);
  bad->SetRegex(L"^(unclosed$");
  filters->Add(bad);
  set_paths(properties, L"S:\\data\\Other", L"Cloud\\y\\Other", L"After");
  qm_test::part_of<ISyncTaskNotification>(properties)->SetFlags(0x7);

  EXPECT_EQ(E_FAIL, save_into(task, properties));
  auto boxes = win::recorded_message_boxes();
  // Fatal, because the lines below read boxes[0].
  ASSERT_EQ(1u, boxes.size());
  // Matching only this fragment accepts both "parenthesis" and "parentheses" and keeps the test
  // independent of the exact wording of the message.
  EXPECT_NE(std::wstring::npos, boxes[0].text.find(L"parenthes")) << "the expression's own error is shown";
  EXPECT_EQ(static_cast<UINT>(MB_ICONERROR), boxes[0].style);
  EXPECT_EQ(L"Cloud", boxes[0].caption);
  EXPECT_EQ(filters_before, rows_of(query)) << "no filter row was removed or added";
  EXPECT_EQ(task_before, rows_of("SELECT * FROM bindings WHERE rid = " + rid)) << "nothing else was written";
}

// When the last elements of both paths are equal, that element becomes the item name and both
// paths lose it. The comparison is case-sensitive, so "Docs" and "docs" are stored as whole paths.
// "S:\" has no last name to compare, so it does not match "S". In the second row the first
// element, "Other", is also replaced by the drive's name.
TEST_F(storage_fixture, PathsSplitIntoFolderAndItemWhenBothEndInTheSameName) {
  struct row {
    const wchar_t* from;
    const wchar_t* to;
    const char* src;
    const char* dst;
    const char* item;  // the item name the task ends with; it starts as "kept"
  } rows[] = {
      {L"S:\\Data\\Docs", L"Cloud\\x\\Docs", "S:\\Data", "Cloud\\x", "Docs"},
      {L"S:\\Data\\Docs", L"Other\\x\\Docs", "S:\\Data", "Cloud\\x", "Docs"},
      {L"Cloud\\x\\Docs", L"S:\\Data\\Docs", "Cloud\\x", "S:\\Data", "Docs"},
      {L"S:\\Data\\Docs", L"Cloud\\x\\Papers", "S:\\Data\\Docs", "Cloud\\x\\Papers", "kept"},
      {L"S:\\Data\\Docs", L"Cloud\\x\\docs", "S:\\Data\\Docs", "Cloud\\x\\docs", "kept"},
      {L"S:\\", L"Cloud\\x\\S", "S:\\", "Cloud\\x\\S", "kept"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(win::path(r.from).string() + " -> " + win::path(r.to).string());
    auto task = create(sync::binding::backup);
    // A recognisable starting value tells an item name that was left alone from one that was
    // cleared.
    task->set_item_name(win::path(L"kept"));
    auto properties = qm_test::new_task_properties();
    set_paths(properties, r.from, r.to, L"");
    EXPECT_EQ(S_OK, save_into(task, properties));
    auto stored = reload(rid_of(task));
    EXPECT_EQ(r.src, stored->get_src_path().string());
    EXPECT_EQ(r.dst, stored->get_dst_path().string());
    EXPECT_EQ(r.item, stored->get_item_name().string());
  }
}

// The steps build on one another. The first save splits the paths and gives the task the item name
// "Docs". Only because of that does the second save, with the name "Docs", match what the task
// already shows and write nothing. The third name differs and is stored, umlaut included.
TEST_F(storage_fixture, ACustomNameIsWrittenOnlyWhenItDiffersFromTheShownName) {
  auto task = create(sync::binding::backup);
  auto properties = qm_test::new_task_properties();
  set_paths(properties, L"S:\\Data\\Docs", L"Cloud\\x\\Docs", L"");
  EXPECT_EQ(S_OK, save_into(task, properties));
  EXPECT_EQ("", task->get_custom_name()) << "an empty name equals the empty name of a new task";
  set_paths(properties, L"S:\\Data\\Docs", L"Cloud\\x\\Docs", L"Docs");
  EXPECT_EQ(S_OK, save_into(task, properties));
  EXPECT_EQ("", task->get_custom_name()) << "the name shown already is the item's";
  set_paths(properties, L"S:\\Data\\Docs", L"Cloud\\x\\Docs", L"Größe");
  EXPECT_EQ(S_OK, save_into(task, properties));
  EXPECT_EQ("Größe", task->get_custom_name());
}

// The last argument of save_into decides what happens to a run in progress. With 0 the save fails
// with a message and leaves the row unchanged; with 1 it stops the worker, saves, and starts a
// worker again.
TEST_F(storage_fixture, ARunningSyncRefusesFlagZeroAndIsStoppedByFlagOne) {
  auto task = task_in_service(sync::binding::backup);
  const std::string rid = std::to_string(rid_of(task));
  running = true;
  auto properties = qm_test::new_task_properties();
  set_paths(properties, L"S:\\Data\\Docs", L"Cloud\\x\\Docs", L"Renamed");
  const auto before = rows_of("SELECT * FROM bindings WHERE rid = " + rid);
  EXPECT_EQ(E_FAIL, save_into(task, properties, 0));
  auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ(L"Synchronization is in progress", boxes[0].text);
  EXPECT_EQ(static_cast<UINT>(MB_ICONERROR), boxes[0].style);
  EXPECT_EQ(before, rows_of("SELECT * FROM bindings WHERE rid = " + rid));

  // Discards the calls recorded so far, so that front() below is the first call made by the second
  // save.
  worker_calls.take();
  EXPECT_EQ(S_OK, save_into(task, properties, 1));
  EXPECT_EQ("Renamed", task->get_custom_name());
  const auto calls = worker_calls.take();
  // Fatal, because front() and back() need at least one element. Only the two ends are compared,
  // so calls in between are allowed.
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ("stop force=1 keep=0 alternate=1 reason=0", calls.front()) << "the run is stopped by force";
  EXPECT_EQ("start", calls.back()) << "the task gets its worker back";
  // Ends the pretended run before the fixture is torn down.
  running = false;
}

// Values without a counterpart give E_INVALIDARG: a task type, a mode, a filter row type. A null
// properties object gives the same code. A storage that has no task gives E_UNEXPECTED instead.
TEST_F(storage_fixture, LoadRefusesWhatPropertiesCannotHold) {
  auto properties = qm_test::new_task_properties();
  EXPECT_EQ(E_INVALIDARG, load_from(create(sync::binding::save_as), properties)) << "the save-as task";
  EXPECT_EQ(E_UNEXPECTED, load_from(nullptr, properties)) << "a storage without a task";

  ATL::CComObject<CSyncTaskPropertiesStorageBindingImpl>* storage = nullptr;
  ASSERT_EQ(S_OK, ATL::CComObject<CSyncTaskPropertiesStorageBindingImpl>::CreateInstance(&storage));
  // ATL's CreateInstance returns an object with a reference count of zero, so it needs an owner
  // before it is used. The storage is built by hand here so that a null properties object can be
  // passed to it directly.
  ATL::CComPtr<ISyncTaskPropertiesStorage> held(storage);
  storage->Init(nullptr, create(sync::binding::backup), 0, nullptr);
  EXPECT_EQ(E_INVALIDARG, storage->Load(nullptr));
  EXPECT_EQ(E_INVALIDARG, storage->Save(nullptr));

  auto unknown_mode = create(sync::binding::backup);
  // Modes 0, 1 and 2 are the ones the schedule kinds are stored with, so 7 matches none of them.
  sql("UPDATE bindings SET mode = 7 WHERE rid = " + std::to_string(rid_of(unknown_mode)));
  EXPECT_EQ(E_INVALIDARG, load_from(reload(rid_of(unknown_mode)), properties)) << "an unknown mode";

  auto restore_filter = create(sync::binding::backup);
  auto row = restore_filter->create_filter();
  // Row type 18 is one of those the first test finds untranslatable, and a single such filter
  // makes the whole load fail.
  row->set_type(18);
  EXPECT_EQ(E_INVALIDARG, load_from(restore_filter, properties)) << "a restore-range filter";
  EXPECT_TRUE(win::recorded_message_boxes().empty()) << "refusals show nothing";
}

// Mode 1 says that a schedule row exists, so its absence is treated as damage: the load returns
// E_FAIL and shows a message, unlike the silent refusals in the test above.
TEST_F(storage_fixture, AScheduledTaskWithoutScheduleRowsIsReportedCorrupted) {
  auto task = create(sync::binding::backup);
  sql("UPDATE bindings SET mode = 1 WHERE rid = " + std::to_string(rid_of(task)));
  sql("DELETE FROM schedules");
  auto properties = qm_test::new_task_properties();
  EXPECT_EQ(E_FAIL, load_from(reload(rid_of(task)), properties));
  auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ(L"The task is corrupted. Unable to load schedule information.", boxes[0].text);
  EXPECT_EQ(nullptr, boxes[0].owner);
  EXPECT_EQ(L"Cloud", boxes[0].caption);
  EXPECT_EQ(static_cast<UINT>(MB_ICONERROR), boxes[0].style);

  // Clears the box recorded above; otherwise the final check for an empty list would fail whatever
  // the second load did.
  win::reset_message_boxes();
  win::mark_service_process(true);
  EXPECT_EQ(E_FAIL, load_from(reload(rid_of(task)), properties));
  EXPECT_TRUE(win::recorded_message_boxes().empty()) << "a service shows nothing";
}

// The list is passed by reference and emptied by the call, and the objects come out in its order.
// If one task cannot be loaded, the whole call fails.
TEST_F(storage_fixture, AnArrayFromTasksHoldsOnePropertiesObjectPerTaskOrNone) {
  auto first = create(sync::binding::backup);
  first->set_src_path(win::path(L"S:\\Data"));
  first->set_dst_path(win::path(L"Cloud\\one"));
  auto second = create(sync::binding::synchronization);
  second->set_src_path(win::path(L"Cloud\\two"));
  second->set_dst_path(win::path(L"S:\\Two"));

  // The list holds copies of the shared pointers, so first stays usable after the list has been
  // emptied and goes into another list below.
  std::list<boost::shared_ptr<sync::binding>> tasks{first, second};
  ATL::CComPtr<ISyncTaskPropertiesArray> array;
  ASSERT_EQ(S_OK, CreateSyncTaskPropertiesArray(nullptr, nullptr, tasks, &array));
  EXPECT_TRUE(tasks.empty()) << "the list is taken";
  UINT count = 0;
  array->GetCount(&count);
  ASSERT_EQ(2u, count);
  const wchar_t* expected_from[] = {L"S:\\Data", L"Cloud\\two"};
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<ISyncTaskProperties> properties;
    ASSERT_EQ(S_OK, array->GetAt(i, &properties));
    EXPECT_EQ(expected_from[i], from_of(properties));
  }

  std::list<boost::shared_ptr<sync::binding>> none;
  ATL::CComPtr<ISyncTaskPropertiesArray> empty;
  ASSERT_EQ(S_OK, CreateSyncTaskPropertiesArray(nullptr, nullptr, none, &empty));
  empty->GetCount(&count);
  EXPECT_EQ(0u, count);

  std::list<boost::shared_ptr<sync::binding>> with_save_as{first, create(sync::binding::save_as)};
  // Starts at a non-null dummy value, so that finding null afterwards proves the call wrote it. It
  // is a raw pointer because a smart pointer would try to release address 1.
  ISyncTaskPropertiesArray* failed = reinterpret_cast<ISyncTaskPropertiesArray*>(1);
  EXPECT_EQ(E_INVALIDARG, CreateSyncTaskPropertiesArray(nullptr, nullptr, with_save_as, &failed));
  EXPECT_EQ(nullptr, failed) << "nothing is handed out";
}

}  // namespace
