// The display texts of tasks through GetDetails and the text of single filters: names, folders,
// states, types, schedules with weekday grouping, filter lists, results, and the texts the run
// loggers get without installing anything.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include <boost/make_shared.hpp>

#include "platform/tests/com_test_support.h"
#include "platform/tests/scoped_time_zone.h"
#include "syncmanager/api/binding/binding_object.h"
#include "syncmanager/api/task_texts.h"
#include "syncmanager/logger/logger_services.h"
#include "syncmanager/logger/tests/run_logger_support.h"

namespace {

using run_logger_test::fake_schedule;
using run_logger_test::make_filter;

// A task with what the texts read beyond what the loggers read.
class text_task : public run_logger_test::fake_binding {
 public:
  // The names stay narrow strings although the expected texts are wide, so the values set here
  // also go through a conversion on their way into the text.
  std::string custom_name;
  // State 1 is the one state whose text the rows below vary by last_result, so it is a neutral
  // default for cases that look at other texts.
  int state = 1;
  std::string device_id;
  // In seconds, and read together with mode 2: the case with 9000 expects "every 2 hours", so a
  // part of an hour is dropped.
  std::int64_t full_sync_rate = 0;
  std::int64_t next_start = 0;
  std::int64_t next_stop = 0;

  std::string get_custom_name() override { return custom_name; }
  int get_sync_state() override { return state; }
  std::string get_device_id() override { return device_id; }
  std::int64_t get_permanent_full_sync_rate() override { return full_sync_rate; }
  std::int64_t get_next_occurence_time() override { return next_start; }
  std::int64_t get_next_stop_time() override { return next_stop; }
};

// Portable devices by identifier, as the devices area would name them.
class device_table {
 public:
  // Installs itself as the device name lookup for its lifetime. The lookup is shared state behind
  // task_texts, so the table has to be declared before the first text is asked for and must stay
  // in scope until the last one.
  explicit device_table(std::map<std::wstring, std::wstring> names) : names_(std::move(names)) {
    // The lambda holds this, so the object must stay at its address while installed. The setter
    // hands back the lookup it replaces, which is kept for the destructor.
    previous_ = task_texts::SetDeviceNameLookup([this](LPCWSTR id, LPWSTR* name) {
      asked.push_back(id);
      const auto found = names_.find(id);
      if (found == names_.end()) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
      // The copy comes from the COM task allocator, so whoever asked for the name has to release
      // it with CoTaskMemFree.
      return SHStrDupW(found->second.c_str(), name);
    });
  }
  // Puts the earlier lookup back, so that no lambda pointing at a destroyed table stays installed
  // for the next test.
  ~device_table() { task_texts::SetDeviceNameLookup(previous_); }
  // A copy would not be the object the lambda points to, and its destructor would restore the
  // previous lookup a second time.
  device_table(const device_table&) = delete;
  device_table& operator=(const device_table&) = delete;

  std::vector<std::wstring> asked;

 private:
  std::map<std::wstring, std::wstring> names_;
  task_texts::device_name_lookup previous_;
};

// One call's outcome. has_text keeps a null pointer apart from an empty string, which text alone
// would show alike: an empty item name gives L"" with has_text true, kind 13 gives null.
struct answer {
  HRESULT hr;
  std::wstring text;
  bool has_text;
};

// Goes through the COM object as a client would: wraps the task, asks for one kind of text, copies
// it and releases it. The checks here are EXPECT because gtest's ASSERT macros can't be used in a
// function that returns a value.
answer details_of(const boost::shared_ptr<sync::binding>& task, int kind) {
  ATL::CComPtr<ISyncManagerBinding> object;
  EXPECT_EQ(::CreateBindingObject(task, &object), S_OK);
  // Starts as a non-null junk pointer, so a null afterwards proves that GetDetails cleared the
  // output itself, even when it fails.
  LPWSTR text = reinterpret_cast<LPWSTR>(1);
  // Braced initializers are evaluated left to right, so text != nullptr is read after GetDetails
  // has written the pointer. Parentheses around a constructor call would not promise that order.
  answer a{object->GetDetails(static_cast<tagSyncManagerBindingDetails>(kind), &text), L"", text != nullptr};
  if (text) a.text = text;
  // CoTaskMemFree accepts null, so the cases without a text need no branch.
  CoTaskMemFree(text);
  return a;
}

// Builds a type 2 schedule. Bit n of a mask stands for day n with Sunday as 0, so 2 | 4 | 32 is
// Monday, Tuesday and Friday. Times are seconds after midnight.
boost::shared_ptr<fake_schedule> daily(std::uint16_t mask, std::function<std::int64_t(int)> start,
                                       std::uint16_t stop_mask = 0, std::int64_t stop = 0) {
  auto s = boost::make_shared<fake_schedule>();
  s->type = 2;
  s->week_mask = mask;
  s->stop_week_mask = stop_mask;
  // All seven days get a time, also those outside the masks, so a text that ignored the mask would
  // show extra days.
  for (int day = 0; day < 7; ++day) {
    s->starts[day] = start(day);
    s->stops[day] = stop;
  }
  return s;
}

// A schedule without days or times. Types 0 and 1 read as "Very often" and "Hourly", and 3 is
// refused. The delay is in seconds, so 600 reads as 10 minutes.
boost::shared_ptr<fake_schedule> of_type(int type, bool on_idle = false, std::int64_t delay = 0) {
  auto s = boost::make_shared<fake_schedule>();
  s->type = type;
  s->on_idle = on_idle;
  s->on_idle_delay = delay;
  return s;
}

struct text_case {
  const char* what;
  int kind;
  // Runs on a freshly built task before the text is asked for, so a case states only what differs
  // from the defaults.
  std::function<void(text_task&)> setup;
  HRESULT hr;
  const wchar_t* text;  // null: no text handed out
};

class TaskTexts : public ComBalance {
 protected:
  // Each case gets its own task, so nothing set by one reaches the next. The checks are EXPECT, so
  // one wrong text doesn't hide the cases after it, and the trace names the case that failed.
  void run(std::initializer_list<text_case> cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      auto task = boost::make_shared<text_task>();
      c.setup(*task);
      const answer a = details_of(task, c.kind);
      EXPECT_EQ(a.hr, c.hr);
      // A null expectation means the output pointer itself must be null, whatever the result code;
      // an expected L"" still demands an allocated string.
      if (c.text) {
        EXPECT_TRUE(a.has_text);
        EXPECT_EQ(a.text, c.text);
      } else {
        EXPECT_FALSE(a.has_text) << "no text is handed out";
      }
    }
  }
};

TEST_F(TaskTexts, NamesComeFromTheCustomNameTheTypeTheItemTheDeviceOrTheSource) {
  device_table devices(std::map<std::wstring, std::wstring>{{L"usb#phone1", L"Phone"}, {L"\\\\?\\usb#tablet", L"Tablet"}});
  run({
      {"a custom name wins", 0, [](text_task& t) { t.custom_name = "My task"; t.type = sync::binding::save_as; }, S_OK,
       L"My task"},
      {"the save-as task", 0, [](text_task& t) { t.type = sync::binding::save_as; }, S_OK, L"Save As"},
      {"the item name", 0, [](text_task& t) { t.item_name = L"Work"; }, S_OK, L"Work"},
      {"a device with an item", 0,
       [](text_task& t) {
         t.type = sync::binding::media_backup;
         t.item_name = L"DCIM";
         // The identifier cut out here is usb#phone1, which the table names Phone. The item name
         // comes first and the device follows in parentheses.
         t.device_id = "\\\\?\\usb#phone1\\Phone\\DCIM";
       },
       S_OK, L"DCIM (Phone)"},
      {"a device alone", 0,
       [](text_task& t) {
         t.type = sync::binding::media_backup;
         t.device_id = "\\\\?\\usb#phone1\\Phone";
       },
       S_OK, L"Phone"},
      {"a device path without a folder is the identifier", 0,
       [](text_task& t) {
         t.type = sync::binding::media_backup;
         t.device_id = "\\\\?\\usb#tablet";
       },
       S_OK, L"Tablet"},
      {"a device path without its prefix", 0,
       [](text_task& t) {
         t.type = sync::binding::media_backup;
         // Fails with E_UNEXPECTED although the table knows usb#phone1, which shows that the
         // missing prefix is refused before any name could be used.
         t.device_id = "usb#phone1\\Phone";
       },
       E_UNEXPECTED, nullptr},
      {"an unknown device", 0,
       [](text_task& t) {
         t.type = sync::binding::media_backup;
         // The identifier parses, but the table has no entry, and the lookup's own error code
         // reaches the caller unchanged.
         t.device_id = "\\\\?\\usb#gone\\Phone";
       },
       HRESULT_FROM_WIN32(ERROR_NOT_FOUND), nullptr},
      {"a UNC source", 0, [](text_task& t) { t.source = L"\\\\server\\share\\Photos"; }, S_OK, L"Photos (\\\\server\\share)"},
      {"a drive root whole", 0, [](text_task& t) { t.source = L"D:\\"; }, S_OK, L"D:\\"},
      {"a folder by its last element", 0, [](text_task& t) { t.source = L"C:\\Data\\Photos"; }, S_OK, L"Photos"},
      {"a source on a missing device", 0, [](text_task& t) { t.source_device_missing = true; }, S_OK,
       L"<Device not found>"},
  });
}

// Kinds 1 and 2 are the source and destination. A missing device is turned into a placeholder text
// with S_OK, while any other read failure keeps its code and gives no text.
TEST_F(TaskTexts, FoldersAreExchangedForARestoreAndDevicesShowTheirName) {
  device_table devices(std::map<std::wstring, std::wstring>{{L"usb#phone1", L"Phone"}});
  run({
      {"source as stored", 1, [](text_task& t) { t.source = L"C:\\A"; }, S_OK, L"C:\\A"},
      {"destination as stored", 2, [](text_task&) {}, S_OK, L"/Backup"},
      {"a restore's source is its destination", 1,
       [](text_task& t) {
         // The restore type alone swaps the two sides; the task still stores its source and
         // destination the usual way round.
         t.type = sync::binding::restore;
         t.source = L"C:\\A";
       },
       S_OK, L"/Backup"},
      {"a restore's destination is its source", 2,
       [](text_task& t) {
         t.type = sync::binding::restore;
         t.source = L"C:\\A";
       },
       S_OK, L"C:\\A"},
      {"a device's folder up to the parent", 1,
       [](text_task& t) {
         t.type = sync::binding::media_backup;
         t.device_id = "\\\\?\\usb#phone1\\Phone\\DCIM\\Camera";
       },
       S_OK, L"Phone\\Phone\\DCIM"},
      {"a missing device's destination", 2, [](text_task& t) { t.device_missing = true; }, S_OK, L"<Device not found>"},
      {"another failure is kept", 2, [](text_task& t) { t.destination_unreadable = true; }, E_FAIL, nullptr},
      {"the item name as stored", 11, [](text_task& t) { t.item_name = L"Work"; }, S_OK, L"Work"},
      {"an empty item name", 11, [](text_task&) {}, S_OK, L""},
      {"a kind outside the list", 13, [](text_task&) {}, S_OK, nullptr},
  });
}

TEST_F(TaskTexts, StatesTypesAndResultsReadFromTheirTables) {
  struct state_row {
    int state;
    int last_result;
    const wchar_t* text;
  } states[] = {
      {0, 0, L"Paused"},       {1, 1, L"Succeeded"},   {1, 5, L"Succeeded with warnings"},
      {1, 7, L"Finished with errors"},                {1, 4, L"Idle"},
      {2, 0, L"Starting"},     {3, 0, L"In Progress"}, {4, 0, L"Stopping"},
      {5, 0, L"Pausing"},      {6, 0, L"Stopped"},     {7, 0, L"Failed"},
      {8, 0, L"Paused"},       {9, 0, L"Waiting for user interaction..."},
      {10, 0, L"Stopping"},    {11, 0, L"Waiting for connection..."},
      {12, 0, L"Waiting. Server may be undergoing maintenance..."},
      {13, 0, L"Wait. Too many connections"},          {14, 0, L"Wait. Folder is busy"},
      {15, 0, nullptr},
  };
  // Only state 1 appears with several results. Result 4 reads "Idle" there, while the result text
  // of kind 7 calls the same value "Failed". State 15 has no entry and gives S_OK with a null
  // text.
  for (const auto& row : states) {
    SCOPED_TRACE(row.state);
    auto task = boost::make_shared<text_task>();
    task->state = row.state;
    task->last_result = row.last_result;
    const answer a = details_of(task, 3);
    EXPECT_EQ(a.hr, S_OK);
    // Compares presence first, so a row with a null text never reaches the string comparison,
    // which would read through null.
    EXPECT_EQ(a.has_text, row.text != nullptr);
    if (row.text) {
      EXPECT_EQ(a.text, row.text);
    }
  }

  // Values at both ends, 0 and 8, read "Unknown" instead of failing, unlike a state outside its
  // table, which gives no text.
  const std::map<int, std::wstring> types = {{0, L"Unknown"},          {1, L"Save As"}, {2, L"Synchronization"},
                                             {3, L"Backup"},           {4, L"Media Backup"}, {5, L"Move"},
                                             {6, L"One way mirror"},   {7, L"Restore"}, {8, L"Unknown"}};
  for (const auto& [type, text] : types) {
    auto task = boost::make_shared<text_task>();
    task->type = type;
    EXPECT_EQ(details_of(task, 4).text, text) << type;
  }

  struct result_row {
    int result;
    int reason;
    const wchar_t* plain;
    const wchar_t* with_reason;
  } results[] = {
      {0, 0, L"Not performed", L"Not performed"},
      {1, 0, L"Succeeded", L"Succeeded"},
      {2, 1, L"Stopped", L"Stopped by user"},
      {2, 2, L"Stopped", L"Stopped on schedule"},
      {2, 3, L"Stopped", L"Stopped on logout"},
      {2, 4, L"Stopped", L"Stopped on reboot"},
      {2, 9, L"Stopped", L"Stopped"},
      {3, 1, L"Stopped", L"Stopped"},
      {4, 0, L"Failed", L"Failed"},
      {5, 0, L"Succeeded with warnings", L"Succeeded with warnings"},
      {7, 0, L"Finished with errors", L"Finished with errors"},
      {8, 0, L"Unknown", L"Unknown"},
  };
  // Kind 7 is the plain result and kind 8 adds the stop reason. The reason counts for result 2
  // only: result 3 with reason 1 stays "Stopped", and so does result 2 with the unlisted reason 9.
  for (const auto& row : results) {
    // Packs both numbers into one trace value: 23 is result 2 with reason 3.
    SCOPED_TRACE(row.result * 10 + row.reason);
    auto task = boost::make_shared<text_task>();
    task->last_result = row.result;
    task->stop_reason = row.reason;
    EXPECT_EQ(details_of(task, 7).text, row.plain);
    EXPECT_EQ(details_of(task, 8).text, row.with_reason);
  }
  // Result 6 stands outside the table because only the beginning of its text is compared.
  auto again = boost::make_shared<text_task>();
  again->last_result = 6;
  EXPECT_TRUE(details_of(again, 7).text.starts_with(L"Failed again. The task start period is increased to 30 minutes"));
}

TEST_F(TaskTexts, SchedulesTellTheirModeTypeDaysAndIdleCondition) {
  // Day 5 is Friday, at 18 * 3600 = 64800 seconds or 6:00 PM; the other days are at 32400 or 9:00
  // AM.
  const auto nine_to_six = [](int day) { return day == 5 ? 18 * 3600 : 9 * 3600; };
  run({
      {"manual", 5, [](text_task& t) { t.mode = 0; }, S_OK, L"Manual"},
      {"continuous", 5, [](text_task& t) { t.mode = 2; }, S_OK, L"Continuously (Immediately)"},
      {"continuous with full syncs", 5,
       [](text_task& t) {
         t.mode = 2;
         t.full_sync_rate = 9000;
       },
       S_OK, L"Continuously (Immediately, start full sync every 2 hours)"},
      {"scheduled without a schedule", 5, [](text_task& t) { t.mode = 1; }, E_INVALIDARG, nullptr},
      {"an unknown mode", 5, [](text_task& t) { t.mode = 3; }, E_INVALIDARG, nullptr},
      {"an unknown schedule type", 5,
       [](text_task& t) {
         t.mode = 1;
         t.schedules = {of_type(3)};
       },
       E_INVALIDARG, nullptr},
      {"very often", 5,
       [](text_task& t) {
         t.mode = 1;
         t.schedules = {of_type(0)};
       },
       S_OK, L"Continuously (Very often)"},
      {"hourly when idle for 10 minutes", 5,
       [](text_task& t) {
         t.mode = 1;
         t.schedules = {of_type(1, true, 600)};
       },
       S_OK, L"Hourly when the computer has been idle for 10 minutes"},
      {"idle for an hour", 5,
       [](text_task& t) {
         t.mode = 1;
         // The idle delay is told in the largest unit that divides it evenly: 3600 gives 1 hour,
         // 600 gives 10 minutes, and 90 is no whole minute and stays in seconds.
         t.schedules = {of_type(1, true, 3600)};
       },
       S_OK, L"Hourly when the computer has been idle for 1 hour"},
      {"idle for 90 seconds", 5,
       [](text_task& t) {
         t.mode = 1;
         t.schedules = {of_type(0, true, 90)};
       },
       S_OK, L"Continuously (Very often) when the computer has been idle for 90 seconds"},
      {"idle for 0", 5,
       [](text_task& t) {
         t.mode = 1;
         // Zero divides evenly by an hour, so it reads as "0 hours", in the plural.
         t.schedules = {of_type(1, true, 0)};
       },
       S_OK, L"Hourly when the computer has been idle for 0 hours"},
      {"weekdays grouped by time", 5,
       [&](text_task& t) {
         t.mode = 1;
         // Monday and Tuesday share a time and are listed together before it; Friday forms its own
         // group.
         t.schedules = {daily(2 | 4 | 32, nine_to_six)};
       },
       S_OK, L"Daily (Mo, Tu at 9:00 AM, Fr at 6:00 PM)"},
      {"every day", 5,
       [](text_task& t) {
         t.mode = 1;
         t.schedules = {daily(127, [](int) { return 6 * 3600; })};
       },
       S_OK, L"Daily (Every day at 6:00 AM)"},
      {"no days at all", 5,
       [](text_task& t) {
         t.mode = 1;
         // An empty mask is not an error: the parentheses stay and hold nothing.
         t.schedules = {daily(0, [](int) { return 0; })};
       },
       S_OK, L"Daily ()"},
      {"start and stop", 5,
       [](text_task& t) {
         t.mode = 1;
         // Stop days 1 | 64 are Sunday and Saturday, and 81000 seconds is 10:30 PM. With stop days
         // present the text gains its "Start:" and "Stop:" labels.
         t.schedules = {daily(127, [](int) { return 6 * 3600; }, 1 | 64, 22 * 3600 + 30 * 60)};
       },
       S_OK, L"Daily (Start: Every day at 6:00 AM; Stop: Su, Sa at 10:30 PM)"},
      {"only the first schedule counts", 5,
       [](text_task& t) {
         t.mode = 1;
         t.schedules = {of_type(1), of_type(0)};
       },
       S_OK, L"Hourly"},
  });
}

TEST_F(TaskTexts, WeekdaysGroupInTheOrderOfTheirFirstDay) {
  // Days 0, 3 and 6 share 100 and the others 200, so a group need not be consecutive days. The
  // group holding day 0 comes first because of that day, not because its time is smaller.
  const auto groups =
      task_texts::GroupWeekdaysByTime(0x7F, [](int day) { return day % 3 == 0 ? std::int64_t(100) : std::int64_t(200); });
  // Must be ASSERT, since the lines below index into both groups.
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].days, (std::vector<int>{0, 3, 6}));
  EXPECT_EQ(groups[0].time, 100);
  EXPECT_EQ(groups[1].days, (std::vector<int>{1, 2, 4, 5}));
  EXPECT_TRUE(task_texts::GroupWeekdaysByTime(0, [](int) { return std::int64_t(0); }).empty());
  // Covers both readings of twelve: second 0 is 12:00 AM, and 12 * 3600 + 59 * 60 = 46740 is 12:59
  // PM.
  EXPECT_EQ(task_texts::FormatDailyTimes(1 | 8, [](int day) { return day == 0 ? 0 : 12 * 3600 + 59 * 60; }),
            L"Su at 12:00 AM, We at 12:59 PM");
  EXPECT_EQ(task_texts::FormatTimeOfDay(86400 + 9 * 3600), L"9:00 AM") << "a value past midnight is taken within its day";
}

TEST_F(TaskTexts, FilterListsJoinIncludesAndExcludes) {
  using sync::filter;
  run({
      {"documents and images except hidden and temporary", 6,
       [](text_task& t) {
         // Includes and excludes are interleaved here, yet the text gathers each kind in its
         // stored order. The first two arguments are enabled and include, so the music filter is
         // off and leaves no trace.
         t.filters = {make_filter(true, true, filter::documents, "", 0, 0), make_filter(true, false, filter::hidden, "", 0, 0),
                      make_filter(true, true, filter::images, "", 0, 0), make_filter(true, false, filter::temp, "", 0, 0),
                      make_filter(false, true, filter::music, "", 0, 0)};
       },
       S_OK, L"Documents and images (Except hidden and temporary)"},
      {"only an exclusion", 6, [](text_task& t) { t.filters = {make_filter(true, false, filter::hidden, "", 0, 0)}; }, S_OK,
       L"All files (Except hidden)"},
      {"no enabled filter", 6, [](text_task& t) { t.filters = {make_filter(false, false, filter::hidden, "", 0, 0)}; }, S_OK,
       L"All files"},
      {"three includes", 6,
       [](text_task& t) {
         t.filters = {make_filter(true, true, filter::documents, "", 0, 0), make_filter(true, true, filter::images, "", 0, 0),
                      make_filter(true, true, filter::music, "", 0, 0)};
       },
       S_OK, L"Documents, images and music"},
      {"a pattern", 6, [](text_task& t) { t.filters = {make_filter(true, true, filter::name_regex, "^.*\\.txt$", 0, 0)}; },
       S_OK, L"*.txt"},
  });
}

TEST_F(TaskTexts, OneFilterReadsByItsType) {
  // The restore windows are written in local time, so the zone is fixed. 1700000000 is 22:13:20
  // UTC and reads 23:13:20 in winter; 1719792000 is midnight UTC and reads 02:00:00 in summer.
  qm_test::scoped_time_zone zone("Europe/Berlin");
  using sync::filter;
  struct row {
    int type;
    // Shown as a wildcard: the anchors go, .* becomes * and an escaped character loses its
    // backslash, so ^.*\.tmp$ reads *.tmp.
    std::string regexp;
    std::int64_t timestamp;
    // Bytes for the size filters, told in the largest unit that divides evenly: 1536 stays in
    // Bytes, 5242880 is 5 MB. For the restore ranges this field carries the end of the window.
    std::int64_t size;
    const wchar_t* text;
  } rows[] = {
      {filter::hidden, "", 0, 0, L"hidden"},
      {filter::temp, "", 0, 0, L"temporary"},
      {filter::videos, "", 0, 0, L"videos"},
      {filter::name_regex, "^.*\\.tmp$", 0, 0, L"*.tmp"},
      {filter::path_regex, "^docs\\\\.*$", 0, 0, L"docs\\*"},
      {filter::old_items, "", 86400, 0, L"older than 1 day"},
      {filter::old_items, "", 120, 0, L"older than 2 minutes"},
      {filter::new_items, "", 7200, 0, L"newer than 2 hours"},
      {filter::new_items, "", 61, 0, L"newer than 61 seconds"},
      {filter::new_items, "", 60, 0, L"newer than 1 minute"},
      {filter::small_items, "", 0, 1, L"smaller than 1 Byte"},
      {filter::small_items, "", 0, 1536, L"smaller than 1536 Bytes"},
      {filter::small_items, "", 0, 0, L"smaller than 0 GB"},
      {filter::small_items, "", 0, 5242880, L"smaller than 5 MB"},
      {filter::large_items, "", 0, 3072, L"bigger than 3 KB"},
      {filter::large_items, "", 0, 3LL << 30, L"bigger than 3 GB"},
      {filter::system, "", 0, 0, L"system"},
      {filter::reparse_point, "", 0, 0, L"with reparse point"},
      {filter::dir_name_regex, "^tmp$", 0, 0, L"<d>tmp"},
      {filter::file_path_regex, "^a.*b$", 0, 0, L"<f>a*b"},
      {filter::restore_range, "", 1700000000, 1700003600, L"out of time window 11/14/23 23:13:20 - 11/15/23 00:13:20"},
      {filter::restore_range_versions, "", 1719792000, 1719795600,
       L"out of time window 07/01/24 02:00:00 - 07/01/24 03:00:00"},
      {99, "", 0, 0, L""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    LPWSTR text = nullptr;
    // The include flag follows the parity of the type, so the rows mix both and the text must not
    // depend on it.
    ASSERT_EQ(::FormatFilterText(make_filter(true, r.type % 2 == 0, r.type, r.regexp, r.timestamp, r.size), &text), S_OK);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, r.text);
    CoTaskMemFree(text);
  }
  // Junk again, to show that a refused filter, here a disabled one, still clears the output.
  LPWSTR text = reinterpret_cast<LPWSTR>(1);
  EXPECT_EQ(::FormatFilterText(make_filter(false, true, filter::hidden, "", 0, 0), &text), E_UNEXPECTED);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(::FormatFilterText(make_filter(true, true, filter::hidden, "", 0, 0), nullptr), E_POINTER);
}

TEST_F(TaskTexts, TheLoggersGetTheRealFilterTextsAndBindingObjects) {
  LPWSTR text = nullptr;
  // Calls the entry points in sync, the ones the loggers use, with no setup before them, so a
  // placeholder answer there would fail the comparison.
  ASSERT_EQ(sync::FormatFilterText(make_filter(true, false, sync::filter::temp, "", 0, 0), &text), S_OK);
  EXPECT_STREQ(text, L"temporary");
  CoTaskMemFree(text);

  auto task = boost::make_shared<text_task>();
  task->type = sync::binding::backup;
  ATL::CComPtr<ISyncManagerBinding> object;
  ASSERT_EQ(sync::CreateBindingObject(task, &object), S_OK);
  // CComQIPtr asks the object for the backup interface and stays null when it isn't supported, so
  // its truth value is the check.
  ATL::CComQIPtr<ISyncManagerBackupBinding> backup(object);
  EXPECT_TRUE(backup) << "a backup task's own class";
}

}  // namespace
