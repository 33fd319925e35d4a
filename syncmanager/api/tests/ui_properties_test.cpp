// Task properties folded for the hosts' forms: same flags, last values, masks of all and of some
// tasks, filter summaries with their patterns and limits, and the argument and failure rules.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "syncmanager/api/tests/properties_test_support.h"
#include "syncmanager/api/ui_properties.h"

using namespace SyncManager::Helper;
using qm_test::new_filter;
using qm_test::new_task_properties;
using qm_test::part_of;

namespace {

using setup_fn = std::function<void(ISyncTaskProperties*)>;

// Builds arrays of tasks from setup functions, so a test case can be a plain row of data. Each
// setup function writes through the sub-objects of one task, and the folding functions later read
// the same sub-objects back.
class ui_properties : public ComBalance {
 protected:
  // An array of new tasks, each set up by its function.
  static ATL::CComPtr<ISyncTaskPropertiesArray> tasks(const std::vector<setup_fn>& setups) {
    // A new ATL object starts with a reference count of zero, so held takes the first reference.
    // The raw pointer is used for Add and stays valid only as long as held lives.
    ATL::CComObject<CSyncTaskPropertiesArrayImpl>* array = nullptr;
    EXPECT_EQ(ATL::CComObject<CSyncTaskPropertiesArrayImpl>::CreateInstance(&array), S_OK);
    ATL::CComPtr<ISyncTaskPropertiesArray> held(array);
    for (const auto& setup : setups) {
      auto task = new_task_properties();
      // An empty function leaves the task as new_task_properties made it, which is how the failure
      // test gets a task that reads without error.
      if (setup) setup(task);
      EXPECT_EQ(array->Add(task), S_OK);
    }
    return held;
  }

  static setup_fn names(const wchar_t* from, const wchar_t* to, const wchar_t* name, int type) {
    // The capture copies the pointers and not the texts, so callers must pass strings that outlive
    // the function, such as literals.
    return [=](ISyncTaskProperties* p) {
      auto paths = part_of<ISyncTaskSrcDstProperty>(p);
      paths->SetFrom(from);
      paths->SetTo(to);
      paths->SetName(name);
      part_of<ISyncTaskTypeProperty>(p)->SetType(type);
    };
  }

  static setup_fn filters(std::vector<ATL::CComPtr<ISyncTaskFilterProperty>> list) {
    // The captured list holds a reference to each filter until the setup function is destroyed.
    // Clearing first makes the array hold just the given filters, whatever a new task starts with.
    return [list](ISyncTaskProperties* p) {
      auto array = part_of<ISyncTaskFiltersArray>(p);
      array->Clear();
      for (const auto& f : list) array->Add(f);
    };
  }

  static ATL::CComPtr<ISyncTaskFilterProperty> pattern(int type, BOOL allow, const wchar_t* wildcard, BOOL enabled = TRUE) {
    auto f = new_filter(type, allow, enabled);
    f->SetWildcard(wildcard);
    return f;
  }
  static ATL::CComPtr<ISyncTaskFilterProperty> limit(int type, LONGLONG value, BOOL enabled = TRUE) {
    // Limits are made with allow off because the summary reads ages and sizes only from filters
    // that do not allow.
    auto f = new_filter(type, FALSE, enabled);
    // The setter must match the getter the summary uses: types 10 and 11 are read back with
    // GetTime as an int, the others with GetSize as a 64-bit value.
    if (type == 10 || type == 11) f->SetTime(static_cast<int>(value));
    else f->SetSize(value);
    return f;
  }
};

// With three targets y, z, y the first and the last agree, yet the flag must be 0, because the
// step from y to z already clears it and nothing sets it again.
TEST_F(ui_properties, type_record_keeps_the_last_values_and_compares_texts_exactly) {
  struct Case {
    const char* name;
    std::vector<setup_fn> setups;
    // The fields go in pairs of flag and value: type, from, to, name. The null pointers only fill
    // the places of the texts.
    TYPE_UI_PROPERTIES want;  // texts compared separately
    const wchar_t *from, *to, *name_text;
  } cases[] = {
      {"one task", {names(L"C:\\a", L"D:\\b", L"Task", 3)}, {1, 3, 1, nullptr, 1, nullptr, 1, nullptr}, L"C:\\a", L"D:\\b", L"Task"},
      {"names differ in case",
       {names(L"C:\\a", L"D:\\b", L"task", 3), names(L"C:\\a", L"D:\\b", L"Task", 3)},
       {1, 3, 1, nullptr, 1, nullptr, 0, nullptr}, L"C:\\a", L"D:\\b", L"Task"},
      {"types and sources differ, last wins",
       {names(L"C:\\a", L"D:\\b", L"T", 0), names(L"C:\\A", L"D:\\b", L"T", 4)},
       {0, 4, 0, nullptr, 1, nullptr, 1, nullptr}, L"C:\\A", L"D:\\b", L"T"},
      {"a difference in the middle counts",
       {names(L"x", L"y", L"n", 1), names(L"x", L"z", L"n", 1), names(L"x", L"y", L"n", 1)},
       {1, 1, 1, nullptr, 0, nullptr, 1, nullptr}, L"x", L"y", L"n"},
  };
  for (const auto& c : cases) {
    TYPE_UI_PROPERTIES r{};
    // ASSERT ends the test on failure, since the texts read below are only set when the call
    // succeeds.
    ASSERT_EQ(GetTypePropertiesForUI(tasks(c.setups), &r), S_OK) << c.name;
    EXPECT_EQ(r.bTypeSame, c.want.bTypeSame) << c.name;
    EXPECT_EQ(r.nType, c.want.nType) << c.name;
    EXPECT_EQ(r.bFromSame, c.want.bFromSame) << c.name;
    EXPECT_EQ(r.bToSame, c.want.bToSame) << c.name;
    EXPECT_EQ(r.bNameSame, c.want.bNameSame) << c.name;
    EXPECT_EQ(std::wstring(r.bstrFrom), c.from) << c.name;
    EXPECT_EQ(std::wstring(r.bstrTo), c.to) << c.name;
    EXPECT_EQ(std::wstring(r.bstrName), c.name_text) << c.name;
    // The three texts belong to the caller once the call has succeeded, so each row frees its own.
    SysFreeString(r.bstrFrom);
    SysFreeString(r.bstrTo);
    SysFreeString(r.bstrName);
  }
}

TEST_F(ui_properties, schedule_records_fold_values_and_day_masks) {
  // The stop mask and the times are set for both tasks in one go, so a single pair of tasks serves
  // all three schedule records.
  auto schedule = [](int type, BOOL idle, int delay, int rate, BYTE start_mask, BYTE stop_mask, int monday_start) {
    return setup_fn([=](ISyncTaskProperties* p) {
      auto s = part_of<ISyncTaskScheduleProperty>(p);
      s->SetType(type);
      s->SetOnIdle(idle, delay);
      s->SetPermanentFullSyncRate(rate);
      s->SetDailyWeekMask(start_mask);
      s->SetDailyStopWeekMask(stop_mask);
      // Walks the seven day bits 1, 2, 4 up to 64; bit 128 is outside the week.
      for (int bit = 1; bit < 128; bit <<= 1) {
        // Only the day with bit 2, index 1 in the records, gets a start time that differs between
        // the two tasks.
        s->SetDailyStartTime(bit == 2 ? monday_start : 3600, bit);
        // Adding the bit gives every day its own stop time, so a value stored under the wrong day
        // would be noticed.
        s->SetDailyStopTime(7200 + bit, bit);
      }
    });
  };
  auto list = tasks({schedule(3, TRUE, 60, 600, 0x03, 0x7F, 100), schedule(4, TRUE, 90, 600, 0x06, 0x01, 200)});

  SCHEDULE_UI_PROPERTIES s{};
  ASSERT_EQ(GetSchedulePropertiesForUI(list, &s), S_OK);
  // The types are 3 and then 4: the last one is reported and the flag is cleared.
  EXPECT_EQ(s.nType, 4);
  EXPECT_EQ(s.bTypeSame, 0);
  EXPECT_EQ(s.bOnIdle, TRUE);
  EXPECT_EQ(s.bOnIdleSame, 1);
  EXPECT_EQ(s.nOnIdleDelay, 90);
  EXPECT_EQ(s.bOnIdleDelaySame, 0);

  SCHEDULE_DAILY_UI_PROPERTIES d{};
  ASSERT_EQ(GetScheduleDailyPropertiesForUI(list, &d), S_OK);
  // The start masks are 0x03 and 0x06. They share 0x02, together they cover 0x07, and what is left
  // for the mixed mask is 0x05.
  EXPECT_EQ(d.byStartDays, 0x02);
  EXPECT_EQ(d.byStartDaysMixed, 0x05);
  // The stop masks 0x7F and 0x01 share only 0x01, which leaves the other six days, 0x7E, as mixed.
  EXPECT_EQ(d.byStopDays, 0x01);
  EXPECT_EQ(d.byStopDaysMixed, 0x7E);
  for (int day = 0; day < 7; ++day) {
    EXPECT_EQ(d.bStartTimeSame[day], day == 1 ? 0 : 1) << day;
    EXPECT_EQ(d.nStartTime[day], day == 1 ? 200 : 3600) << day;
    EXPECT_EQ(d.bStopTimeSame[day], 1) << day;
    EXPECT_EQ(d.nStopTime[day], 7200 + (1 << day)) << day;
  }

  // The same list read a third time: the types differ as before, while the rate of 600 is common
  // to both tasks.
  SCHEDULE_PERMANENT_UI_PROPERTIES p{};
  ASSERT_EQ(GetSchedulePermanentPropertiesForUI(list, &p), S_OK);
  EXPECT_EQ(p.nType, 4);
  EXPECT_EQ(p.bTypeSame, 0);
  EXPECT_EQ(p.nFullSyncRate, 600);
  EXPECT_EQ(p.bFullSyncRateSame, 1);
}

TEST_F(ui_properties, notification_bits_copy_lists_and_very_often_tasks) {
  // The schedule type is set along with the notification, because the very often flag is worked
  // out from the schedules and not from the flags.
  auto notify = [](BOOL on, int flags, const wchar_t* cc, int schedule_type) {
    return setup_fn([=](ISyncTaskProperties* p) {
      auto n = part_of<ISyncTaskNotification>(p);
      n->SetEnabled(on);
      n->SetFlags(flags);
      n->SetCc(cc);
      part_of<ISyncTaskScheduleProperty>(p)->SetType(schedule_type);
    });
  };
  struct Case {
    const char* name;
    std::vector<setup_fn> setups;
    int all_very_often, cc_same, enabled_same;
    // Both arrays follow the order of the flag table in the implementation: 0x1, 0x200, 0x100,
    // 0x8, 0x400, 0x2, 0x4. A value is the masked bit itself and not 1, so 0x70F yields all seven
    // bits.
    int bits[7], bits_same[7];
  } cases[] = {
      {"equal copy lists, every task permanent",
       {notify(TRUE, 0x70F, L"a@x", 1), notify(TRUE, 0x70F, L"a@x", 1)},
       1, 1, 1, {0x1, 0x200, 0x100, 0x8, 0x400, 0x2, 0x4}, {1, 1, 1, 1, 1, 1, 1}},
      {"different copy lists, one task hourly",
       {notify(FALSE, 0x201, L"a@x", 1), notify(TRUE, 0x204, L"A@x", 2)},
       0, 0, 0, {0, 0x200, 0, 0, 0, 0, 0x4}, {0, 1, 1, 1, 1, 1, 0}},
      {"the first task decides very often",
       {notify(TRUE, 0, L"", 2), notify(TRUE, 0, L"", 1)},
       0, 1, 1, {0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1}},
  };
  // In the second row 0x201 and 0x204 share 0x200, so that bit stays the same, while 0x1 is lost
  // and 0x4 appears, which clears both of their flags. In the third row the first task has type 2,
  // and the type 1 that follows must not turn the very often flag on again.
  for (const auto& c : cases) {
    NOTIFICATIONS_UI_PROPERTIES r{};
    ASSERT_EQ(GetNotificationsPropertiesForUI(tasks(c.setups), &r), S_OK) << c.name;
    EXPECT_EQ(r.bAllVeryOften, c.all_very_often) << c.name;
    EXPECT_EQ(r.bCcSame, c.cc_same) << c.name;
    EXPECT_EQ(r.bEnabledSame, c.enabled_same) << c.name;
    // The fields are listed in table order so that index i means the same bit here, in the flags
    // below and in the expected arrays.
    const int values[7] = {r.nOnSuccess, r.nOnSuccessNoProcessed, r.nToAccountOwner, r.nOnSuccessWithWarnings,
                           r.nOnFinishedWithErrors, r.nOnFailure, r.nOnStop};
    const int same[7] = {r.bOnSuccessSame, r.bOnSuccessNoProcessedSame, r.bToAccountOwnerSame,
                         r.bOnSuccessWithWarningsSame, r.bOnFinishedWithErrorsSame, r.bOnFailureSame, r.bOnStopSame};
    for (int i = 0; i < 7; ++i) {
      EXPECT_EQ(values[i], c.bits[i]) << c.name << " bit " << i;
      EXPECT_EQ(same[i], c.bits_same[i]) << c.name << " bit " << i;
    }
    SysFreeString(r.bstrCc);
  }
}

TEST_F(ui_properties, filter_summaries_give_masks_patterns_and_limits) {
  struct Case {
    const char* name;
    std::vector<setup_fn> setups;
    int include, include_same;
    // The first mask of each pair holds bits that every task sets, the second those that only some
    // set. With one task the second is therefore 0.
    WORD include_all, include_some, exclude_all, exclude_some;
    const wchar_t *include_patterns, *exclude_patterns;
    // Type 11 fills newer and type 10 older; type 12 fills smaller and type 13 bigger.
    int newer, older;
    LONGLONG smaller, bigger;
  } cases[] = {
      {"hidden and temp excluded with a file pattern",
       {filters({new_filter(0, FALSE, TRUE), new_filter(3, FALSE, TRUE), pattern(16, FALSE, L"*.tmp")})},
       0, 1, 0, 0, 0x10 | 0x200 | 0x400, 0, L"", L"<f>*.tmp", 0, 0, 0, 0},
      {"folder and name patterns to include",
       {filters({pattern(14, TRUE, L"photos"), pattern(8, TRUE, L"*.jpg")})},
       1, 1, 0x400, 0, 0, 0, L"<d>photos;*.jpg", L"", 0, 0, 0, 0},
      {"the same patterns to exclude",
       {filters({pattern(14, FALSE, L"photos"), pattern(8, FALSE, L"*.jpg")})},
       0, 1, 0, 0, 0x400, 0, L"", L"<d>photos;*.jpg", 0, 0, 0, 0},
      {"a disabled age still gives its limit",
       {filters({limit(10, 3600, FALSE), pattern(17, FALSE, L"", TRUE), pattern(15, TRUE, L"x", FALSE)})},
       0, 1, 0, 0, 0x400, 0, L"<d>x", L"", 0, 3600, 0, 0},
      {"every kind once, and an unknown type",
       {filters({new_filter(4, TRUE, TRUE), new_filter(5, TRUE, TRUE), new_filter(6, TRUE, TRUE),
                 new_filter(7, TRUE, TRUE), new_filter(0, TRUE, TRUE), new_filter(1, FALSE, TRUE),
                 new_filter(2, FALSE, TRUE), limit(11, 60), limit(12, 10), limit(13, 5368709120LL),
                 new_filter(4, FALSE, TRUE), new_filter(18, FALSE, TRUE)})},
       1, 1, 0xF, 0, 0x800 | 0x1000 | 0x40 | 0x80 | 0x100, 0, L"", L"", 60, 0, 10, 5368709120LL},
      {"masks of two tasks",
       {filters({new_filter(4, TRUE, TRUE), new_filter(5, TRUE, TRUE), new_filter(0, FALSE, TRUE)}),
        filters({new_filter(5, TRUE, TRUE), new_filter(6, TRUE, TRUE)})},
       1, 1, 0x2, 0x5, 0, 0x10, L"", L"", 0, 0, 0, 0},
  };
  // The row with the disabled age shows that mask and details are separate. The age gives 3600 but
  // no bit, the enabled pattern with an empty wildcard gives 0x400 but no text, and the disabled
  // pattern gives its text but neither a bit nor the include flag.
  for (const auto& c : cases) {
    FILTER_UI_PROPERTIES r{};
    ASSERT_EQ(GetFilterPropertiesForUI(tasks(c.setups), &r), S_OK) << c.name;
    EXPECT_EQ(r.bInclude, c.include) << c.name;
    EXPECT_EQ(r.bIncludeSame, c.include_same) << c.name;
    // For the two tasks of the last row the include masks are 0x3 and 0x6, so 0x2 is common and
    // 0x5 is mixed.
    EXPECT_EQ(r.wIncludeFlags, c.include_all) << c.name;
    EXPECT_EQ(r.wIncludeFlagsMixed, c.include_some) << c.name;
    // In the row with every kind, the allowing filter of type 0, the excluding filter of type 4
    // and the unknown type 18 must add nothing to either mask.
    EXPECT_EQ(r.wExcludeFlags, c.exclude_all) << c.name;
    EXPECT_EQ(r.wExcludeFlagsMixed, c.exclude_some) << c.name;
    EXPECT_EQ(std::wstring(r.bstrIncludeCustom), c.include_patterns) << c.name;
    EXPECT_EQ(std::wstring(r.bstrExcludeCustom), c.exclude_patterns) << c.name;
    EXPECT_EQ(r.nNewerThan, c.newer) << c.name;
    EXPECT_EQ(r.nOlderThan, c.older) << c.name;
    EXPECT_EQ(r.llSmallerThan, c.smaller) << c.name;
    // The row with 5368709120 needs more than 32 bits, so it would show a size cut down to an int
    // on the way.
    EXPECT_EQ(r.llBiggerThan, c.bigger) << c.name;
    SysFreeString(r.bstrIncludeCustom);
    SysFreeString(r.bstrExcludeCustom);
  }
}

TEST_F(ui_properties, limits_and_patterns_fold_as_values) {
  FILTER_UI_PROPERTIES r{};
  ASSERT_EQ(GetFilterPropertiesForUI(tasks({filters({limit(10, 3600), pattern(16, FALSE, L"*.a")}),
                                            filters({limit(10, 7200), pattern(16, FALSE, L"*.a")})}),
                                     &r),
            S_OK);
  // Ages of 3600 and 7200 are not merged into a range: the last one is reported with its flag
  // cleared.
  EXPECT_EQ(r.nOlderThan, 7200);
  EXPECT_EQ(r.bOlderThanSame, 0);
  // Neither task has a filter of type 11, so both give 0, and two missing limits count as the
  // same.
  EXPECT_EQ(r.bNewerThanSame, 1);
  EXPECT_EQ(r.bExcludeCustomSame, 1);
  EXPECT_EQ(r.bIncludeCustomSame, 1);
  SysFreeString(r.bstrIncludeCustom);
  SysFreeString(r.bstrExcludeCustom);
}

// Runs one of the six functions over an array with a record of its kind.
using runner = std::function<HRESULT(ISyncTaskPropertiesArray*, bool null_record, std::vector<BSTR>& texts)>;

// The record type is deduced from the function pointer, so functions with different records fit
// into one table of runners.
template <class Record>
runner run_with(HRESULT (*fn)(ISyncTaskPropertiesArray*, Record*)) {
  return [fn](ISyncTaskPropertiesArray* a, bool null_record, std::vector<BSTR>&) {
    Record r;
    // A known byte pattern makes any write to the record visible, even one that stores zeros.
    std::memset(&r, 0x5A, sizeof(r));
    HRESULT hr = fn(a, null_record ? nullptr : &r);
    // A failure leaves the record as it was.
    if (FAILED(hr) && !null_record) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
      for (std::size_t i = 0; i < sizeof(r); ++i) EXPECT_EQ(bytes[i], 0x5A) << "byte " << i;
    }
    return hr;
  };
}

TEST_F(ui_properties, arguments_empty_arrays_and_failing_tasks) {
  struct Case {
    const char* name;
    runner run;
  } cases[] = {
      {"type", run_with(GetTypePropertiesForUI)},
      {"schedule", run_with(GetSchedulePropertiesForUI)},
      {"daily", run_with(GetScheduleDailyPropertiesForUI)},
      {"permanent", run_with(GetSchedulePermanentPropertiesForUI)},
      {"notifications", run_with(GetNotificationsPropertiesForUI)},
  };
  // The second task has no sub-objects at all.
  ATL::CComObject<CSyncTaskPropertiesImpl>* bare = nullptr;
  // Asking this task for any part gives E_NOINTERFACE, which the folding functions must hand on
  // unchanged.
  ASSERT_EQ(ATL::CComObject<CSyncTaskPropertiesImpl>::CreateInstance(&bare), S_OK);
  ATL::CComPtr<ISyncTaskProperties> bare_held(bare);
  // One empty setup function makes one usable task. The bare task comes after it, so the failure
  // happens when a first task has already been folded.
  auto failing = tasks({nullptr});
  ASSERT_EQ(static_cast<CSyncTaskPropertiesArrayImpl*>(failing.p)->Add(bare), S_OK);
  auto empty = tasks({});
  std::vector<BSTR> texts;
  for (const auto& c : cases) {
    EXPECT_EQ(c.run(nullptr, false, texts), E_INVALIDARG) << c.name;
    // The failing array shows the order of the checks: the null record must be reported before any
    // task is read, or the result would be E_NOINTERFACE.
    EXPECT_EQ(c.run(failing, true, texts), E_POINTER) << c.name;
    EXPECT_EQ(c.run(empty, false, texts), E_INVALIDARG) << c.name;
    // The runner also checks here that the good first task left no trace in the record.
    EXPECT_EQ(c.run(failing, false, texts), E_NOINTERFACE) << c.name;
  }

  FILTER_UI_PROPERTIES r;
  // The filter function is tested apart from the table, because it accepts an empty array and
  // zeroes its record before it reads the tasks.
  EXPECT_EQ(GetFilterPropertiesForUI(nullptr, &r), E_INVALIDARG);
  EXPECT_EQ(GetFilterPropertiesForUI(empty, nullptr), E_POINTER);
  std::memset(&r, 0x5A, sizeof(r));
  EXPECT_EQ(GetFilterPropertiesForUI(failing, &r), E_NOINTERFACE);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
  for (std::size_t i = 0; i < sizeof(r); ++i) ASSERT_EQ(bytes[i], 0) << "a failure leaves the filter record zero";

  // No tasks is a success for filters. The result comes from the starting values of the folds:
  // zeros, empty texts and every same flag at 1.
  ASSERT_EQ(GetFilterPropertiesForUI(empty, &r), S_OK);
  EXPECT_EQ(r.bInclude, 0);
  EXPECT_EQ(r.bIncludeSame, 1);
  EXPECT_EQ(r.wIncludeFlags | r.wIncludeFlagsMixed | r.wExcludeFlags | r.wExcludeFlagsMixed, 0);
  // An empty text must still be an allocated string and not null, since it is turned into a
  // std::wstring below.
  ASSERT_NE(r.bstrIncludeCustom, nullptr);
  ASSERT_NE(r.bstrExcludeCustom, nullptr);
  EXPECT_EQ(std::wstring(r.bstrIncludeCustom), L"");
  EXPECT_EQ(r.bIncludeCustomSame + r.bExcludeCustomSame + r.bNewerThanSame + r.bOlderThanSame +
                r.bSmallerThanSame + r.bBiggerThanSame,
            6);
  EXPECT_EQ(r.nNewerThan + r.nOlderThan + r.llSmallerThan + r.llBiggerThan, 0);
  SysFreeString(r.bstrIncludeCustom);
  SysFreeString(r.bstrExcludeCustom);
}

}  // namespace
