// Task property objects: the sub-objects a properties object hands out, their defaults, per-day
// schedule values, the filter list, the arrays and their errors, the wildcard conversions, and
// presetting tasks from paths and shell links.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/tests/com_drive_support.h"
#include "platform/tests/com_test_support.h"
#include "platform/windows.h"
#include "syncmanager/api/task_properties.h"

namespace {

template <class I>
ATL::CComPtr<I> part_of(ISyncTaskProperties* properties) {
  ATL::CComPtr<I> part;
  EXPECT_EQ(properties->GetProperty(win::iid_of<I>(), reinterpret_cast<void**>(&part)), S_OK);
  return part;
}

// Without parts, the result is a bare properties object that has no sub-objects to hand out, which
// the refusal tests need.
ATL::CComPtr<ISyncTaskProperties> new_properties(bool with_parts = true) {
  ATL::CComObject<CSyncTaskPropertiesImpl>* made = nullptr;
  EXPECT_EQ(ATL::CComObject<CSyncTaskPropertiesImpl>::CreateInstance(&made), S_OK);
  // The first reference is taken before the sub-objects are made, so a temporary reference taken
  // and dropped on the way cannot bring the count back to zero and delete the object.
  ATL::CComPtr<ISyncTaskProperties> held(made);
  if (with_parts) {
    EXPECT_EQ(CSyncTaskPropertiesImpl::CreateSubProperties(made), S_OK);
  }
  return held;
}

// Creates a T and returns it as interface I. QueryInterface takes the first reference, so the raw
// pointer needs no holder of its own.
template <class T, class I>
ATL::CComPtr<I> make() {
  ATL::CComObject<T>* made = nullptr;
  EXPECT_EQ(ATL::CComObject<T>::CreateInstance(&made), S_OK);
  ATL::CComPtr<I> held;
  EXPECT_EQ(made->QueryInterface(win::iid_of<I>(), reinterpret_cast<void**>(&held)), S_OK);
  return held;
}

// Takes a text handed out by a getter, freeing it; a null text fails the test.
std::wstring take(LPWSTR text) {
  EXPECT_NE(text, nullptr);
  std::wstring copy = text ? text : L"<null>";
  // Freed only after the text has been copied. CoTaskMemFree accepts null, so the failing case
  // needs no branch.
  CoTaskMemFree(text);
  return copy;
}

// Matches the unit of the schedule's start times: 01:02:03 gives (60 + 2) * 60 + 3 = 3723.
int seconds_of_day(const SYSTEMTIME& t) { return (t.wHour * 60 + t.wMinute) * 60 + t.wSecond; }

class task_properties : public ComBalance {};

TEST_F(task_properties, get_property_hands_out_the_sub_object_that_answers) {
  auto properties = new_properties();
  // Each sub-object answers its own interface and no other sub-object's.
  const IID* iids[] = {&win::iid_of<ISyncTaskTypeProperty>(),  &win::iid_of<ISyncTaskSrcDstProperty>(),
                       &win::iid_of<ISyncTaskScheduleProperty>(), &win::iid_of<ISyncTaskFiltersArray>(),
                       &win::iid_of<ISyncTaskNotification>(),  &win::iid_of<ISyncTaskOptions>()};
  // Every sub-object is asked for all six interfaces, which makes 36 queries of which six succeed.
  // Because no two sub-objects answer the same one, a request by interface has a single possible
  // result.
  for (const IID* iid : iids) {
    ATL::CComPtr<IUnknown> part;
    ASSERT_EQ(properties->GetProperty(*iid, reinterpret_cast<void**>(&part)), S_OK);
    for (const IID* other : iids) {
      ATL::CComPtr<IUnknown> again;
      EXPECT_EQ(part->QueryInterface(*other, reinterpret_cast<void**>(&again)), other == iid ? S_OK : E_NOINTERFACE);
    }
  }
  // IUnknown reaches the first sub-object, the type.
  ATL::CComPtr<IUnknown> first;
  // Any COM object answers IUnknown, so this request is settled by the order in which the
  // sub-objects are searched. The check pins the type property as the first.
  ASSERT_EQ(properties->GetProperty(IID_IUnknown, reinterpret_cast<void**>(&first)), S_OK);
  ATL::CComQIPtr<ISyncTaskTypeProperty> type(first);
  EXPECT_TRUE(type);

  struct refusal {
    const char* name;
    const IID* iid;
  };
  // The search covers the sub-objects only, so the properties object does not hand itself out even
  // for an interface it implements.
  const refusal refusals[] = {{"the properties object itself", &win::iid_of<ISyncTaskProperties>()},
                              {"a storage", &win::iid_of<ISyncTaskPropertiesStorage>()},
                              {"the array", &win::iid_of<ISyncTaskPropertiesArray>()}};
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    // Junk on entry, so the null found afterwards shows that a refused request clears the output.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(properties->GetProperty(*r.iid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
  }
  // A null output is reported as E_NOINTERFACE here, whereas the getters of the sub-objects use
  // E_POINTER.
  EXPECT_EQ(properties->GetProperty(win::iid_of<ISyncTaskOptions>(), nullptr), E_NOINTERFACE);

  // With no sub-objects, even the type property, which a complete object always has, is refused.
  auto empty = new_properties(false);
  void* out = nullptr;
  EXPECT_EQ(empty->GetProperty(win::iid_of<ISyncTaskTypeProperty>(), &out), E_NOINTERFACE);
  EXPECT_EQ(CSyncTaskPropertiesImpl::CreateSubProperties(nullptr), E_INVALIDARG);
}

TEST_F(task_properties, every_live_object_holds_the_module) {
  {
    auto properties = new_properties();
    // The properties object, six sub-objects and the three default filters.
    EXPECT_EQ(ATL::_pAtlModule->GetLockCount(), 10);
    // The filter array keeps its own filters alive, so after the owner is gone the count is the
    // array plus its three filters, 4 in all.
    auto filters = part_of<ISyncTaskFiltersArray>(properties);
    properties.Release();
    EXPECT_EQ(ATL::_pAtlModule->GetLockCount(), 4) << "a sub-object held by a caller outlives its owner";
  }
  // Read after the block has ended, when the last smart pointer has let go of the filter array.
  // CComObject locks the module on construction and unlocks it on destruction, so anything above
  // zero would be a leaked object.
  EXPECT_EQ(ATL::_pAtlModule->GetLockCount(), 0);
}

TEST_F(task_properties, a_new_object_describes_a_backup_with_the_default_exclusions) {
  SYSTEMTIME before{}, after{};
  // The default start time is the local time at creation, which the test cannot know exactly.
  // Reading the clock before and after gives the bounds it must lie between.
  GetLocalTime(&before);
  auto properties = new_properties();
  GetLocalTime(&after);

  auto type = part_of<ISyncTaskTypeProperty>(properties);
  int number = -99;
  EXPECT_EQ(type->GetType(&number), S_OK);
  EXPECT_EQ(number, syncTaskTypeSM_backup);
  EXPECT_EQ(type->GetFlags(&number), S_OK);
  EXPECT_EQ(number, 2);

  auto ends = part_of<ISyncTaskSrcDstProperty>(properties);
  LPWSTR text = nullptr;
  // The three getters share one signature, so member pointers let a single loop check them. Each
  // call allocates a new string, which take frees.
  for (auto getter : {&ISyncTaskSrcDstProperty::GetFrom, &ISyncTaskSrcDstProperty::GetTo,
                      &ISyncTaskSrcDstProperty::GetName}) {
    ASSERT_EQ((ends->*getter)(&text), S_OK);
    EXPECT_EQ(take(text), L"");
  }

  auto schedule = part_of<ISyncTaskScheduleProperty>(properties);
  EXPECT_EQ(schedule->GetType(&number), S_OK);
  EXPECT_EQ(number, -1);
  int start[7] = {};
  for (int day = 0; day < 7; ++day) {
    int stop = -1;
    // Days are named by bits, with Sunday as 1 and Saturday as 64, and the output comes before the
    // day in the argument list.
    EXPECT_EQ(schedule->GetDailyStartTime(&start[day], 1 << day), S_OK);
    EXPECT_EQ(schedule->GetDailyStopTime(&stop, 1 << day), S_OK);
    EXPECT_EQ(stop, 0);
    // All seven days must carry the same second, so the clock may be read just once for the whole
    // week.
    EXPECT_EQ(start[day], start[0]) << "day bit " << (1 << day);
  }
  // If midnight falls between the two readings, the first may be 86399 and the second 0, and the
  // bounds would contradict each other. The range check is then left out.
  if (seconds_of_day(before) <= seconds_of_day(after)) {  // not across midnight
    EXPECT_GE(start[0], seconds_of_day(before));
    EXPECT_LE(start[0], seconds_of_day(after));
  }
  // Set to a value that is not the default, so the zero below must have been written by the
  // getter.
  BYTE mask = 9;
  EXPECT_EQ(schedule->GetDailyWeekMask(&mask), S_OK);
  EXPECT_EQ(mask, 0);
  EXPECT_EQ(schedule->GetDailyStopWeekMask(&mask), S_OK);
  EXPECT_EQ(mask, 0);
  BOOL flag = -1;
  int delay = -1;
  EXPECT_EQ(schedule->GetOnIdle(&flag, &delay), S_OK);
  EXPECT_EQ(flag, FALSE);
  EXPECT_EQ(delay, 0);
  EXPECT_EQ(schedule->GetStopDelayed(&flag), S_OK);
  EXPECT_EQ(flag, TRUE);
  EXPECT_EQ(schedule->GetPermanentFullSyncRate(&number), S_OK);
  EXPECT_EQ(number, 3600);

  auto filters = part_of<ISyncTaskFiltersArray>(properties);
  UINT count = 0;
  ASSERT_EQ(filters->GetCount(&count), S_OK);
  ASSERT_EQ(count, 3u);
  // The defaults are not sorted by type. Their order is part of what is checked here, and the
  // filter list test relies on it when it removes the first one.
  const int default_types[] = {3, 0, 1};  // temp, hidden, system
  for (UINT i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    ATL::CComPtr<ISyncTaskFilterProperty> filter;
    ASSERT_EQ(filters->GetAt(i, win::iid_of<ISyncTaskFilterProperty>(), reinterpret_cast<void**>(&filter)), S_OK);
    EXPECT_EQ(filter->GetType(&number), S_OK);
    EXPECT_EQ(number, default_types[i]);
    EXPECT_EQ(filter->GetAllow(&flag), S_OK);
    // Not allowed but enabled, checked two lines below, is what makes an active exclusion; the two
    // flags are independent values.
    EXPECT_EQ(flag, FALSE);
    EXPECT_EQ(filter->GetEnabled(&flag), S_OK);
    EXPECT_EQ(flag, TRUE);
    EXPECT_EQ(filter->GetTime(&number), S_OK);
    EXPECT_EQ(number, 0);
  }

  auto notification = part_of<ISyncTaskNotification>(properties);
  EXPECT_EQ(notification->GetEnabled(&flag), S_OK);
  EXPECT_EQ(flag, FALSE);
  EXPECT_EQ(notification->GetFlags(&number), S_OK);
  EXPECT_EQ(number, 0);
  ASSERT_EQ(notification->GetCc(&text), S_OK);
  EXPECT_EQ(take(text), L"");

  auto options = part_of<ISyncTaskOptions>(properties);
  EXPECT_EQ(options->GetLoggingFlags(&number), S_OK);
  EXPECT_EQ(number, 3);
  EXPECT_EQ(options->GetUploadCacheEnabled(&flag), S_OK);
  EXPECT_EQ(flag, FALSE);
  LONGLONG size = -1;
  EXPECT_EQ(options->GetUploadCacheMaxSize(&size), S_OK);
  EXPECT_EQ(size, 0);
}

TEST_F(task_properties, a_new_filter_is_an_enabled_exclusion_of_type_0) {
  // Made on its own and not taken from a filter array, so these are the values of the filter class
  // itself, before the array sets up its defaults.
  auto filter = make<CSyncTaskFilterPropertyImpl, ISyncTaskFilterProperty>();
  int number = -1;
  BOOL flag = -1;
  LONGLONG size = -1;
  LPWSTR text = nullptr;
  EXPECT_EQ(filter->GetType(&number), S_OK);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(filter->GetAllow(&flag), S_OK);
  EXPECT_EQ(flag, FALSE);
  EXPECT_EQ(filter->GetEnabled(&flag), S_OK);
  EXPECT_EQ(flag, TRUE);
  EXPECT_EQ(filter->GetSize(&size), S_OK);
  EXPECT_EQ(size, 0);
  ASSERT_EQ(filter->GetRegex(&text), S_OK);
  EXPECT_EQ(take(text), L"");
}

TEST_F(task_properties, per_day_values_take_one_day_bit_or_all_seven) {
  struct day_case {
    const char* name;
    int set_bit;
    int expected[7];  // Sunday to Saturday after setting 100 over all 5
  };
  // Only a single day bit or 127, the sum of 1 to 64, has an effect. The value 3 is not split into
  // Sunday and Monday, and -1 is not taken for 127 although its low seven bits are set.
  const day_case cases[] = {
      {"all seven", 127, {100, 100, 100, 100, 100, 100, 100}},
      {"Sunday", 1, {100, 5, 5, 5, 5, 5, 5}},
      {"Wednesday", 8, {5, 5, 5, 100, 5, 5, 5}},
      {"Saturday", 64, {5, 5, 5, 5, 5, 5, 100}},
      {"two bits", 3, {5, 5, 5, 5, 5, 5, 5}},
      {"no bit", 0, {5, 5, 5, 5, 5, 5, 5}},
      {"past Saturday", 128, {5, 5, 5, 5, 5, 5, 5}},
      {"negative", -1, {5, 5, 5, 5, 5, 5, 5}},
  };
  using setter = HRESULT (ISyncTaskScheduleProperty::*)(int, int);
  using getter = HRESULT (ISyncTaskScheduleProperty::*)(int*, int);
  // Start and stop times follow the same rules, so both pairs of methods run through the same
  // table.
  const std::pair<setter, getter> pairs[] = {
      {&ISyncTaskScheduleProperty::SetDailyStartTime, &ISyncTaskScheduleProperty::GetDailyStartTime},
      {&ISyncTaskScheduleProperty::SetDailyStopTime, &ISyncTaskScheduleProperty::GetDailyStopTime}};
  for (auto [set, get] : pairs) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // A new schedule for each case, so a value left by one case cannot satisfy the next.
      auto schedule = make<CSyncTaskSchedulePropertyImpl, ISyncTaskScheduleProperty>();
      ASSERT_EQ((schedule->*set)(5, 127), S_OK);
      // The call succeeds even when the day argument selects nothing. A caller cannot tell from
      // the result that the value was ignored.
      EXPECT_EQ((schedule->*set)(100, c.set_bit), S_OK);
      for (int day = 0; day < 7; ++day) {
        int value = -1;
        EXPECT_EQ((schedule->*get)(&value, 1 << day), S_OK);
        EXPECT_EQ(value, c.expected[day]) << "day " << day;
      }
      // Starts at 1, so the zero must come from the object. Setting a time for a day does not
      // switch that day on in either mask.
      BYTE mask = 1;
      schedule->GetDailyWeekMask(&mask);
      EXPECT_EQ(mask, 0) << "the week masks are separate values";
      schedule->GetDailyStopWeekMask(&mask);
      EXPECT_EQ(mask, 0);
      // Reading takes one day: 127 and other values leave the output alone.
      for (int bit : {127, 3, 0, 128}) {
        // The getter returns S_OK without writing for these arguments, so an untouched output is
        // the only sign. Callers should set it beforehand.
        int untouched = -42;
        EXPECT_EQ((schedule->*get)(&untouched, bit), S_OK);
        EXPECT_EQ(untouched, -42) << "bit " << bit;
      }
    }
  }
}

TEST_F(task_properties, setters_store_values_as_given) {
  auto properties = new_properties();
  auto type = part_of<ISyncTaskTypeProperty>(properties);
  auto schedule = part_of<ISyncTaskScheduleProperty>(properties);
  auto options = part_of<ISyncTaskOptions>(properties);
  auto notification = part_of<ISyncTaskNotification>(properties);
  auto ends = part_of<ISyncTaskSrcDstProperty>(properties);
  // Many of the values here are deliberately odd, because the setters neither check nor adjust
  // what they are given; making sense of the values is left to whoever reads them.
  EXPECT_EQ(type->SetType(77), S_OK);
  EXPECT_EQ(type->SetFlags(-1), S_OK);
  EXPECT_EQ(schedule->SetType(4), S_OK);
  // Includes bit 128, which belongs to none of the seven days, and is still returned whole below.
  EXPECT_EQ(schedule->SetDailyWeekMask(0xFF), S_OK);
  EXPECT_EQ(schedule->SetDailyStopWeekMask(0x41), S_OK);
  // A BOOL of 5 comes back as 5 and is not turned into TRUE, so readers should test it against
  // zero and not compare it with TRUE.
  EXPECT_EQ(schedule->SetOnIdle(5, -30), S_OK);
  EXPECT_EQ(schedule->SetStopDelayed(FALSE), S_OK);
  EXPECT_EQ(schedule->SetPermanentFullSyncRate(0), S_OK);
  EXPECT_EQ(options->SetUploadCacheEnabled(TRUE), S_OK);
  // Does not fit in 32 bits, so it shows that the size is stored at full width. The LL suffix is
  // needed because shifting an int by 40 places is undefined.
  EXPECT_EQ(options->SetUploadCacheMaxSize(1LL << 40), S_OK);
  EXPECT_EQ(options->SetLoggingFlags(0), S_OK);
  EXPECT_EQ(notification->SetFlags(0x70F), S_OK);
  EXPECT_EQ(notification->SetEnabled(TRUE), S_OK);
  EXPECT_EQ(notification->SetCc(L"a@example.org; b@example.org"), S_OK);
  EXPECT_EQ(ends->SetFrom(L"C:\\Users\\me\\Docs"), S_OK);
  EXPECT_EQ(ends->SetTo(L"Cloud\\Docs"), S_OK);
  EXPECT_EQ(ends->SetName(L"Docs \u00e9t\u00e9"), S_OK);

  // What the setters stored is what the same properties object hands out again.
  auto again = part_of<ISyncTaskTypeProperty>(properties);
  int number = 0;
  BYTE mask = 0;
  BOOL flag = 0;
  LONGLONG size = 0;
  LPWSTR text = nullptr;
  again->GetType(&number);
  EXPECT_EQ(number, 77);
  again->GetFlags(&number);
  EXPECT_EQ(number, -1);
  schedule->GetType(&number);
  EXPECT_EQ(number, 4);
  schedule->GetDailyWeekMask(&mask);
  EXPECT_EQ(mask, 0xFF);
  schedule->GetDailyStopWeekMask(&mask);
  EXPECT_EQ(mask, 0x41);
  schedule->GetOnIdle(&flag, &number);
  EXPECT_EQ(flag, 5);
  EXPECT_EQ(number, -30);
  schedule->GetStopDelayed(&flag);
  EXPECT_EQ(flag, FALSE);
  schedule->GetPermanentFullSyncRate(&number);
  EXPECT_EQ(number, 0);
  options->GetUploadCacheEnabled(&flag);
  EXPECT_EQ(flag, TRUE);
  options->GetUploadCacheMaxSize(&size);
  EXPECT_EQ(size, 1LL << 40);
  options->GetLoggingFlags(&number);
  EXPECT_EQ(number, 0);
  notification->GetFlags(&number);
  EXPECT_EQ(number, 0x70F);
  notification->GetEnabled(&flag);
  EXPECT_EQ(flag, TRUE);
  ASSERT_EQ(notification->GetCc(&text), S_OK);
  EXPECT_EQ(take(text), L"a@example.org; b@example.org");
  ASSERT_EQ(ends->GetFrom(&text), S_OK);
  EXPECT_EQ(take(text), L"C:\\Users\\me\\Docs");
  ASSERT_EQ(ends->GetTo(&text), S_OK);
  EXPECT_EQ(take(text), L"Cloud\\Docs");
  ASSERT_EQ(ends->GetName(&text), S_OK);
  EXPECT_EQ(take(text), L"Docs \u00e9t\u00e9");

  // A null text is stored as the empty text, handed out allocated.
  EXPECT_EQ(ends->SetFrom(nullptr), S_OK);
  // Even an empty text is a real allocation, so the caller frees it the same way as any other and
  // needs no special case for null.
  ASSERT_EQ(ends->GetFrom(&text), S_OK);
  EXPECT_EQ(take(text), L"");
  EXPECT_EQ(notification->SetCc(nullptr), S_OK);
  ASSERT_EQ(notification->GetCc(&text), S_OK);
  EXPECT_EQ(take(text), L"");
}

TEST_F(task_properties, every_getter_refuses_a_null_output) {
  auto properties = new_properties();
  auto type = part_of<ISyncTaskTypeProperty>(properties);
  auto ends = part_of<ISyncTaskSrcDstProperty>(properties);
  auto schedule = part_of<ISyncTaskScheduleProperty>(properties);
  auto filters = part_of<ISyncTaskFiltersArray>(properties);
  auto notification = part_of<ISyncTaskNotification>(properties);
  auto options = part_of<ISyncTaskOptions>(properties);
  auto filter = make<CSyncTaskFilterPropertyImpl, ISyncTaskFilterProperty>();
  int number = 0;
  BOOL flag = 0;
  // Each entry passes null for one output, and GetOnIdle appears twice because it has two. The
  // stop time is asked with day 127, which by itself would give S_OK without writing, so E_POINTER
  // there shows that the output is checked before the day.
  const std::pair<const char*, std::function<HRESULT()>> getters[] = {
      {"type", [&] { return type->GetType(nullptr); }},
      {"type flags", [&] { return type->GetFlags(nullptr); }},
      {"from", [&] { return ends->GetFrom(nullptr); }},
      {"to", [&] { return ends->GetTo(nullptr); }},
      {"name", [&] { return ends->GetName(nullptr); }},
      {"schedule type", [&] { return schedule->GetType(nullptr); }},
      {"week mask", [&] { return schedule->GetDailyWeekMask(nullptr); }},
      {"start time", [&] { return schedule->GetDailyStartTime(nullptr, 1); }},
      {"stop week mask", [&] { return schedule->GetDailyStopWeekMask(nullptr); }},
      {"stop time", [&] { return schedule->GetDailyStopTime(nullptr, 127); }},
      {"idle flag", [&] { return schedule->GetOnIdle(nullptr, &number); }},
      {"idle delay", [&] { return schedule->GetOnIdle(&flag, nullptr); }},
      {"full sync rate", [&] { return schedule->GetPermanentFullSyncRate(nullptr); }},
      {"stop delayed", [&] { return schedule->GetStopDelayed(nullptr); }},
      {"filter count", [&] { return filters->GetCount(nullptr); }},
      {"filter type", [&] { return filter->GetType(nullptr); }},
      {"allow", [&] { return filter->GetAllow(nullptr); }},
      {"regex", [&] { return filter->GetRegex(nullptr); }},
      {"wildcard", [&] { return filter->GetWildcard(nullptr); }},
      {"time", [&] { return filter->GetTime(nullptr); }},
      {"size", [&] { return filter->GetSize(nullptr); }},
      {"filter enabled", [&] { return filter->GetEnabled(nullptr); }},
      {"notification enabled", [&] { return notification->GetEnabled(nullptr); }},
      {"notification flags", [&] { return notification->GetFlags(nullptr); }},
      {"cc", [&] { return notification->GetCc(nullptr); }},
      {"logging flags", [&] { return options->GetLoggingFlags(nullptr); }},
      {"upload cache flag", [&] { return options->GetUploadCacheEnabled(nullptr); }},
      {"upload cache size", [&] { return options->GetUploadCacheMaxSize(nullptr); }},
  };
  for (const auto& [name, call] : getters) EXPECT_EQ(call(), E_POINTER) << name;
}

// The slot a virtual method takes in its interface's table, read from the member pointer as the
// platform's C++ ABI lays it out (the table offset plus one).
template <class M>
std::size_t slot_of(M method) {
  // Only the first word of the member pointer is copied, the one that holds the table offset. With
  // 8-byte pointers, slot 5 is stored as 5 * 8 + 1 = 41, and (41 - 1) / 8 gives 5 again.
  std::uintptr_t word = 0;
  std::memcpy(&word, &method, sizeof word);
  return (word - 1) / sizeof(void*);
}

TEST_F(task_properties, the_upload_cache_getter_comes_before_its_setter) {
  // Three IUnknown slots, then the logging flags' setter and getter.
  EXPECT_EQ(slot_of(&ISyncTaskOptions::SetLoggingFlags), 3u);
  // COM callers reach a method by its position in the table and not by its name. Reordering the
  // declarations would still compile here, but would send already built callers to the wrong
  // method.
  EXPECT_EQ(slot_of(&ISyncTaskOptions::GetLoggingFlags), 4u);
  EXPECT_EQ(slot_of(&ISyncTaskOptions::GetUploadCacheEnabled), 5u);
  EXPECT_EQ(slot_of(&ISyncTaskOptions::SetUploadCacheEnabled), 6u);
  // The size pair goes back to setter first, so the reversed order applies to the enabled flag
  // alone.
  EXPECT_EQ(slot_of(&ISyncTaskOptions::SetUploadCacheMaxSize), 7u);
  EXPECT_EQ(slot_of(&ISyncTaskOptions::GetUploadCacheMaxSize), 8u);
}

TEST_F(task_properties, the_filter_list_keeps_order_and_reports_its_index_errors) {
  // A newly made filter array is not empty: it starts with the three default exclusions, which is
  // why index 3 is the first one out of range below.
  auto filters = make<CSyncTaskFiltersArrayImpl, ISyncTaskFiltersArray>();
  // Returns -1 when the filter cannot be fetched, a value that none of the expected types uses.
  auto type_at = [&](UINT index) {
    ATL::CComPtr<ISyncTaskFilterProperty> filter;
    EXPECT_EQ(filters->GetAt(index, win::iid_of<ISyncTaskFilterProperty>(), reinterpret_cast<void**>(&filter)), S_OK);
    int type = -1;
    if (filter) filter->GetType(&type);
    return type;
  };
  void* out = nullptr;
  // The same bad index gives E_FAIL when reading and E_INVALIDARG when removing, and hosts may
  // depend on the difference.
  EXPECT_EQ(filters->GetAt(3, win::iid_of<ISyncTaskFilterProperty>(), &out), E_FAIL);
  EXPECT_EQ(filters->RemoveAt(3), E_INVALIDARG);
  // Here the index is valid and the interface is not, so the element's own refusal comes through.
  EXPECT_EQ(filters->GetAt(0, win::iid_of<ISyncTaskOptions>(), &out), E_NOINTERFACE);

  // Takes out the first default, type 3. The other two move down one place, so types 0 and 1 are
  // now at indexes 0 and 1.
  ASSERT_EQ(filters->RemoveAt(0), S_OK);
  UINT count = 0;
  filters->GetCount(&count);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(type_at(0), 0);  // hidden
  EXPECT_EQ(type_at(1), 1);  // system

  auto added = make<CSyncTaskFilterPropertyImpl, ISyncTaskFilterProperty>();
  added->SetType(8);
  EXPECT_EQ(filters->Add(added), S_OK);
  EXPECT_EQ(filters->Add(nullptr), E_INVALIDARG);
  // A proper COM object that lacks the filter interface. It is refused with a different code than
  // null, and the count checked next shows that neither attempt left an entry behind.
  auto not_a_filter = make<CSyncTaskNotificationImpl, ISyncTaskNotification>();
  EXPECT_EQ(filters->Add(not_a_filter), E_NOINTERFACE);
  filters->GetCount(&count);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(type_at(2), 8);

  // The list holds the same object the caller added, not a copy.
  added->SetType(9);
  EXPECT_EQ(type_at(2), 9);

  // Clearing removes the defaults as well and does not bring them back, so index 0 is out of range
  // afterwards for both reading and removing.
  EXPECT_EQ(filters->Clear(), S_OK);
  filters->GetCount(&count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(filters->GetAt(0, win::iid_of<ISyncTaskFilterProperty>(), &out), E_FAIL);
  EXPECT_EQ(filters->RemoveAt(0), E_INVALIDARG);
}

TEST_F(task_properties, the_properties_array_reports_its_index_errors) {
  ATL::CComPtr<ISyncTaskPropertiesArray> array;
  // Despite the name, the array arrives with one properties object holding the default values, as
  // the count of 1 below shows.
  ASSERT_EQ(CreateEmptySyncTaskPropertiesArray(&array), S_OK);
  EXPECT_EQ(CreateEmptySyncTaskPropertiesArray(nullptr), E_POINTER);
  UINT count = 0;
  ASSERT_EQ(array->GetCount(&count), S_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(array->GetCount(nullptr), E_POINTER);
  ATL::CComPtr<ISyncTaskProperties> properties;
  ASSERT_EQ(array->GetAt(0, &properties), S_OK);
  int type = -1;
  EXPECT_EQ(part_of<ISyncTaskTypeProperty>(properties)->GetType(&type), S_OK);
  EXPECT_EQ(type, syncTaskTypeSM_backup);

  ISyncTaskProperties* none = reinterpret_cast<ISyncTaskProperties*>(0x1);
  // This array reports an index past the end as E_INVALIDARG, where the filter list answers
  // E_FAIL.
  EXPECT_EQ(array->GetAt(1, &none), E_INVALIDARG);
  EXPECT_EQ(array->GetAt(0, nullptr), E_POINTER);

  // The inner cast takes the raw interface pointer out of the smart pointer and the outer one goes
  // down to the class, which gives access to Add. Nothing is checked at run time, so this holds
  // only as long as the factory creates this very class.
  auto* impl = static_cast<CSyncTaskPropertiesArrayImpl*>(static_cast<ISyncTaskPropertiesArray*>(array));
  EXPECT_EQ(impl->Add(nullptr), E_INVALIDARG);
  EXPECT_EQ(impl->Add(new_properties()), S_OK);
  array->GetCount(&count);
  EXPECT_EQ(count, 2u);
}

TEST_F(task_properties, lists_grow_by_half_again) {
  sync_properties::com_list<IUnknown> list;
  // One object is appended again and again, which the list accepts: it does not look for
  // duplicates.
  auto element = make<CSyncTaskOptionsImpl, IUnknown>();
  std::vector<std::size_t> capacities;
  for (int i = 0; i < 13; ++i) {
    ASSERT_EQ(list.append(element), S_OK);
    // Notes a capacity only when it changes, so the vector ends up as the sequence of growth
    // steps.
    if (capacities.empty() || capacities.back() != list.capacity()) capacities.push_back(list.capacity());
  }
  // Each step adds half of the old capacity, rounded down, but at least one: 1 + 1 = 2, 3 + 1 = 4,
  // 4 + 2 = 6, 9 + 4 = 13.
  EXPECT_EQ(capacities, (std::vector<std::size_t>{1, 2, 3, 4, 6, 9, 13}));
  list.remove_at(0);
  EXPECT_EQ(list.size(), 12u);
}

TEST_F(task_properties, wildcards_become_anchored_expressions) {
  // A star becomes .* and a question mark becomes a dot, while characters with a meaning in
  // expressions get a backslash. Curly braces are left as they are, and an empty pattern stays
  // empty instead of becoming ^$.
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"*.txt", L"^.*\\.txt$"},
      {L"a?c", L"^a.c$"},
      {L"a(1)+b", L"^a\\(1\\)\\+b$"},
      {L"x{2}", L"^x{2}$"},
      {L"", L""},
      {L"^$|[]/", L"^\\^\\$\\|\\[\\]\\/$"},
      {L"a\\b", L"^a\\\\b$"},
      {L"\\.", L"^\\\\\\.$"},
  };
  for (auto [pattern, expression] : cases) EXPECT_EQ(WildcardToRegex(pattern), expression) << pattern;
  // Null is treated like the empty pattern, so callers may pass on a text that was never set.
  EXPECT_EQ(WildcardToRegex(nullptr), L"");
}

TEST_F(task_properties, expressions_become_wildcards) {
  // The first and last characters are dropped without being looked at, then the rest is translated
  // back: [a.b] loses its brackets and a.b becomes a?b. Expressions of one or two characters
  // therefore leave nothing.
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"^.*\\.txt$", L"*.txt"},
      {L"^a\\(1\\)\\+b$", L"a(1)+b"},
      {L"^a\\\\b$", L"a\\b"},
      {L"^x{2}$", L"x{2}"},
      {L"^\\\\\\.$", L"\\\\?"},  // a backslash before an escaped character does not survive
      {L"x", L""},
      {L"", L""},
      {L"^$", L""},
      {L"[a.b]", L"a?b"},  // the ends go whatever they are
  };
  for (auto [expression, pattern] : cases) EXPECT_EQ(RegexToWildcard(expression), pattern) << expression;
  EXPECT_EQ(RegexToWildcard(nullptr), L"");
}

TEST_F(task_properties, patterns_without_backslashes_survive_a_round_trip) {
  // Mixes the two wildcards, characters that need escaping, the braces that do not, and plain ones
  // including a non-ASCII letter. The backslash is left out because it does not always survive the
  // way back.
  const std::wstring alphabet = L"ab.?*^$|()[]+/{}- x\u00e9";
  // A fixed seed, so a pattern that fails once turns up again on the next run with the same
  // library.
  std::mt19937 random(20261214);
  // Both bounds are inclusive, hence the minus one for the index into the alphabet.
  std::uniform_int_distribution<std::size_t> length(1, 10), pick(0, alphabet.size() - 1);
  for (int i = 0; i < 3000; ++i) {
    std::wstring pattern;
    for (std::size_t n = length(random); n > 0; --n) pattern += alphabet[pick(random)];
    // A fatal assertion ends the test at the first bad pattern, so one mistake does not produce
    // thousands of messages.
    ASSERT_EQ(RegexToWildcard(WildcardToRegex(pattern.c_str()).c_str()), pattern);
  }
}

TEST_F(task_properties, a_filter_reads_and_writes_its_expression_as_a_wildcard) {
  auto filter = make<CSyncTaskFilterPropertyImpl, ISyncTaskFilterProperty>();
  LPWSTR text = nullptr;
  // The filter holds a single text, the expression. A wildcard is converted when it is set, and
  // GetWildcard converts back when asked.
  ASSERT_EQ(filter->SetWildcard(L"*.tmp"), S_OK);
  ASSERT_EQ(filter->GetRegex(&text), S_OK);
  EXPECT_EQ(take(text), L"^.*\\.tmp$");
  ASSERT_EQ(filter->SetRegex(L"^~\\$.*$"), S_OK);
  ASSERT_EQ(filter->GetWildcard(&text), S_OK);
  // Without its ends the expression is ~\$.*, where the escaped dollar becomes a plain one and .*
  // becomes a star.
  EXPECT_EQ(take(text), L"~$*");
  ASSERT_EQ(filter->GetRegex(&text), S_OK);
  EXPECT_EQ(take(text), L"^~\\$.*$") << "the stored expression is kept as it is";
  // An empty wildcard empties the stored expression; it does not turn into one that matches empty
  // names.
  ASSERT_EQ(filter->SetWildcard(L""), S_OK);
  ASSERT_EQ(filter->GetRegex(&text), S_OK);
  EXPECT_EQ(take(text), L"");
  ASSERT_EQ(filter->GetWildcard(&text), S_OK);
  EXPECT_EQ(take(text), L"");
}

// Presetting tasks from paths on a drive of the test, with COM started on the thread.
class properties_from_paths : public ComOnTempDrive {
 protected:
  // Writes a shell link file through the shell's own link object. An assertion that fails here
  // leaves only this helper, and the calling test goes on.
  void save_link(const wchar_t* link_file, const wchar_t* target) {
    ATL::CComPtr<IShellLinkW> link;
    ASSERT_EQ(link.CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    ASSERT_EQ(link->SetPath(target), S_OK);
    // Saving is done through a second interface of the same link object, so the target set above
    // is what ends up in the file.
    ATL::CComQIPtr<IPersistFile> file(link);
    ASSERT_EQ(file->Save(link_file, TRUE), S_OK);
  }
};

TEST_F(properties_from_paths, each_path_presets_type_and_source) {
  write("target.txt");
  save_link(L"T:\\to target.lnk", L"T:\\target.txt");
  // The target has to exist while the link is written and is deleted afterwards, which leaves a
  // well-formed link that leads nowhere.
  write("gone.txt");
  save_link(L"T:\\to gone.lnk", L"T:\\gone.txt");
  ASSERT_TRUE(DeleteFileW(L"T:\\gone.txt"));
  // Has the link extension but no link content, so the name alone must not decide how the path is
  // treated.
  write("not a link.lnk", "plain text");

  struct path_case {
    const wchar_t* path;
    const wchar_t* source;
  };
  // The path is replaced by the link's target only when the link can be read and its target
  // exists. In the other cases the given path is kept, even for a folder that does not exist.
  const path_case cases[] = {
      {L"T:\\to target.lnk", L"T:\\target.txt"},
      {L"T:\\target.txt", L"T:\\target.txt"},
      {L"T:\\to gone.lnk", L"T:\\to gone.lnk"},  // the target was removed: the link itself
      {L"T:\\not a link.lnk", L"T:\\not a link.lnk"},
      {L"T:\\missing folder", L"T:\\missing folder"},
  };
  std::vector<std::wstring> paths;
  for (const auto& c : cases) paths.push_back(c.path);
  ATL::CComPtr<ISyncTaskPropertiesArray> array;
  ASSERT_EQ(CreateSyncTaskPropertiesArrayFromPaths(paths, syncTaskTypeSM_synchronize, &array), S_OK);
  UINT count = 0;
  ASSERT_EQ(array->GetCount(&count), S_OK);
  // One object for each path: a link that cannot be followed does not shorten the array, so index
  // i always belongs to case i.
  ASSERT_EQ(count, std::size(cases));
  for (UINT i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    ATL::CComPtr<ISyncTaskProperties> properties;
    ASSERT_EQ(array->GetAt(i, &properties), S_OK);
    int type = -1;
    part_of<ISyncTaskTypeProperty>(properties)->GetType(&type);
    EXPECT_EQ(type, syncTaskTypeSM_synchronize);
    auto ends = part_of<ISyncTaskSrcDstProperty>(properties);
    LPWSTR text = nullptr;
    ASSERT_EQ(ends->GetFrom(&text), S_OK);
    EXPECT_EQ(take(text), cases[i].source);
    ASSERT_EQ(ends->GetTo(&text), S_OK);
    EXPECT_EQ(take(text), L"") << "nothing else is preset";
  }
}

TEST_F(properties_from_paths, an_empty_list_gives_an_empty_array_and_failures_hand_out_nothing) {
  ATL::CComPtr<ISyncTaskPropertiesArray> array;
  // No paths means no objects, in contrast to CreateEmptySyncTaskPropertiesArray, which supplies
  // one with default values.
  ASSERT_EQ(CreateSyncTaskPropertiesArrayFromPaths({}, syncTaskTypeSM_backup, &array), S_OK);
  UINT count = 9;
  array->GetCount(&count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(CreateSyncTaskPropertiesArrayFromPaths({L"T:\\x"}, 1, nullptr), E_POINTER);
}

TEST_F(properties_from_paths, the_storage_loads_into_a_given_object_and_never_saves) {
  ATL::CComObject<CSyncTaskPropertiesStorageFilepathImpl>* made = nullptr;
  ASSERT_EQ(ATL::CComObject<CSyncTaskPropertiesStorageFilepathImpl>::CreateInstance(&made), S_OK);
  ATL::CComPtr<ISyncTaskPropertiesStorage> storage(made);
  // Init gives the storage its path and type. The properties object receives them only when Load
  // is called.
  made->Init(L"T:\\folder", syncTaskTypeSM_move);
  auto properties = new_properties();
  EXPECT_EQ(storage->Load(nullptr), E_INVALIDARG);
  // Saving is refused even for a complete properties object, because this storage is only a source
  // of preset values.
  EXPECT_EQ(storage->Save(properties), E_NOTIMPL);
  // Load fills an object that the caller already owns and creates none itself, so the sub-objects
  // must exist beforehand.
  ASSERT_EQ(storage->Load(properties), S_OK);
  int type = -1;
  part_of<ISyncTaskTypeProperty>(properties)->GetType(&type);
  EXPECT_EQ(type, syncTaskTypeSM_move);
  // An object without sub-objects cannot take the values.
  EXPECT_EQ(storage->Load(new_properties(false)), E_NOINTERFACE);
}

}  // namespace
