// Task files: properties saved into a tree, written to a file, read back and loaded; what reading
// makes of missing, odd and hand-written values; the types that cannot be written; the file's form.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "syncmanager/api/task_file.h"
#include "syncmanager/api/tests/properties_test_support.h"

using boost::property_tree::wptree;
using qm_test::new_filter;
using qm_test::new_task_properties;
using qm_test::part_of;
using qm_test::take_text;

namespace {

// Sends task properties through the task file format and compares what arrives with what was sent.
// Save turns an object into a tree, WriteSyncTaskFile and ReadSyncTaskFile carry that tree through
// XML, and Load fills another object from it; values_of then flattens an object into plain structs
// that compare with ==. Some tests enter halfway, handing load_xml hand-written XML or looking at
// the saved tree directly. The fixture supplies the private registry, the cleared message boxes
// and the folder for the file on disk.
struct filter_values {
  int type;
  BOOL allow, enabled;
  std::wstring regex;
  int time;
  LONGLONG size;
  bool operator==(const filter_values&) const = default;
};

// Everything of a properties object that a task file carries.
struct file_values {
  int type, flags;
  std::wstring from, to;
  int schedule_type;
  // The schedule members with initial values keep them when the schedule's type does not write the
  // setting, since values_of then skips the getter. A setting the file leaves out therefore cannot
  // make two objects differ. With type 2, for example, the idle values are read, but both masks
  // stay 0 and times stays empty.
  BOOL on_idle = FALSE;
  int on_idle_delay = 0;
  BYTE week_mask = 0, stop_week_mask = 0;
  std::vector<int> times;  // the fourteen daily start and stop times
  BOOL stop_delayed = TRUE;
  int full_sync_rate = 0;
  std::vector<filter_values> filters;
  BOOL notify;
  int notify_flags;
  int logging_flags;
  BOOL cache;
  LONGLONG cache_size;
  bool operator==(const file_values&) const = default;
};

// Google Test finds this by its name and argument type and calls it when a comparison fails. It
// prints a short summary, so two objects that differ in a path or a size, for example, can print
// the same line.
void PrintTo(const file_values& v, std::ostream* os) {
  *os << "type " << v.type << " flags " << v.flags << " schedule " << v.schedule_type << " filters "
      << v.filters.size() << " notify " << v.notify_flags;
}

// Reads what the file keeps; schedule values only where the schedule's type writes them.
file_values values_of(ISyncTaskProperties* properties) {
  file_values v{};
  auto type = part_of<ISyncTaskTypeProperty>(properties);
  type->GetType(&v.type);
  type->GetFlags(&v.flags);
  auto paths = part_of<ISyncTaskSrcDstProperty>(properties);
  // One pointer serves all the text getters in this method. take_text frees each text before the
  // next getter overwrites the pointer, so that order has to stay.
  LPWSTR text = nullptr;
  paths->GetFrom(&text);
  v.from = take_text(text);
  paths->GetTo(&text);
  v.to = take_text(text);
  auto schedule = part_of<ISyncTaskScheduleProperty>(properties);
  schedule->GetType(&v.schedule_type);
  if (v.schedule_type >= 1 && v.schedule_type <= 4) schedule->GetOnIdle(&v.on_idle, &v.on_idle_delay);
  if (v.schedule_type == 4) schedule->GetPermanentFullSyncRate(&v.full_sync_rate);
  if (v.schedule_type == 3) {
    schedule->GetDailyWeekMask(&v.week_mask);
    schedule->GetDailyStopWeekMask(&v.stop_week_mask);
    // The getters take a day as a mask bit, so the loop runs through 1, 2, 4 up to 64 and stops at
    // 128. Each of the seven turns pushes the start and then the stop time, giving fourteen
    // entries.
    for (int bit = 1; bit < 128; bit <<= 1) {
      int start = 0, stop = 0;
      schedule->GetDailyStartTime(&start, bit);
      schedule->GetDailyStopTime(&stop, bit);
      v.times.push_back(start);
      v.times.push_back(stop);
    }
    schedule->GetStopDelayed(&v.stop_delayed);
  }
  auto filters = part_of<ISyncTaskFiltersArray>(properties);
  UINT count = 0;
  filters->GetCount(&count);
  for (UINT i = 0; i < count; ++i) {
    // Declared inside the loop, the pointer is empty when GetAt fills it and releases its filter
    // at the end of each turn.
    ATL::CComPtr<ISyncTaskFilterProperty> f;
    EXPECT_EQ(filters->GetAt(i, win::iid_of<ISyncTaskFilterProperty>(), reinterpret_cast<void**>(&f)), S_OK);
    filter_values fv{};
    f->GetType(&fv.type);
    f->GetAllow(&fv.allow);
    f->GetEnabled(&fv.enabled);
    f->GetRegex(&text);
    fv.regex = take_text(text);
    f->GetTime(&fv.time);
    f->GetSize(&fv.size);
    v.filters.push_back(fv);
  }
  auto notification = part_of<ISyncTaskNotification>(properties);
  notification->GetEnabled(&v.notify);
  notification->GetFlags(&v.notify_flags);
  auto options = part_of<ISyncTaskOptions>(properties);
  options->GetLoggingFlags(&v.logging_flags);
  options->GetUploadCacheEnabled(&v.cache);
  options->GetUploadCacheMaxSize(&v.cache_size);
  return v;
}

// Wraps a tree in a storage object that shares it with the caller. After Save, the caller reads
// the result through its own pointer to the tree. CreateInstance returns an object with no
// reference yet, so the smart pointer takes the first one before Init is called.
ATL::CComPtr<ISyncTaskPropertiesStorage> storage_over(std::shared_ptr<wptree> tree) {
  ATL::CComObject<CSyncTaskPropertiesStoragePTreeImpl>* made = nullptr;
  EXPECT_EQ(ATL::CComObject<CSyncTaskPropertiesStoragePTreeImpl>::CreateInstance(&made), S_OK);
  ATL::CComPtr<ISyncTaskPropertiesStorage> held(made);
  EXPECT_EQ(made->Init(std::move(tree)), S_OK);
  return held;
}

// Loads a "properties" element given as XML text into the object.
HRESULT load_xml(const std::string& properties_xml, ISyncTaskProperties* properties) {
  std::istringstream in("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + properties_xml);
  wptree file = ReadSyncTaskFile(in);
  // The storage works on the inside of the "properties" element, so that element is copied out of
  // the parsed file. The XML passed in must have it as its root, or get_child throws.
  auto element = std::make_shared<wptree>(file.get_child(L"properties"));
  return storage_over(element)->Load(properties);
}

class task_file : public PropertiesWithRegistry {
 protected:
  // The base SetUp has to run first because it fills hive_. The task file lies in that folder, so
  // the base TearDown removes it along with the hives.
  void SetUp() override {
    PropertiesWithRegistry::SetUp();
    file_ = hive_ + "/tasks.xml";
  }

  // Saves the objects as a task file on disk and loads every "properties" of it into new objects.
  std::vector<ATL::CComPtr<ISyncTaskProperties>> through_file(const std::vector<ISyncTaskProperties*>& tasks) {
    wptree file;
    wptree& root = file.put_child(k_sync_task_file_root, wptree());
    for (auto* task : tasks) {
      auto element = std::make_shared<wptree>();
      EXPECT_EQ(storage_over(element)->Save(task), S_OK);
      // add_child appends another element with the same key. put_child would replace the earlier
      // "properties", and just the last task would be left in the file.
      root.add_child(L"properties", *element);
    }
    {
      // The inner block closes the stream, and so flushes it, before the same file is opened for
      // reading. Binary mode keeps the bytes as written.
      std::ofstream out(file_, std::ios::binary);
      WriteSyncTaskFile(out, file);
    }
    std::ifstream in(file_, std::ios::binary);
    wptree read = ReadSyncTaskFile(in);
    std::vector<ATL::CComPtr<ISyncTaskProperties>> loaded;
    for (const auto& [key, element] : read.get_child(k_sync_task_file_root)) {
      EXPECT_EQ(key, L"properties");
      auto properties = new_task_properties();
      EXPECT_EQ(storage_over(std::make_shared<wptree>(element))->Load(properties), S_OK);
      loaded.push_back(properties);
    }
    return loaded;
  }

  std::string file_;
};

// Each case changes a new object, sends it through the file and expects the same values_of
// afterwards. A type or path that reading or writing alters on purpose does not fit this table and
// has its own test below.
TEST_F(task_file, saved_tasks_come_back_from_the_file_as_they_were) {
  struct Case {
    const char* name;
    std::function<void(ISyncTaskProperties*)> setup;
  };
  auto schedule_of = [](ISyncTaskProperties* p) { return part_of<ISyncTaskScheduleProperty>(p); };
  const Case cases[] = {
      {"defaults", [](ISyncTaskProperties*) {}},
      {"sync, flags 0, manual",
       [&](ISyncTaskProperties* p) {
         part_of<ISyncTaskTypeProperty>(p)->SetType(1);
         part_of<ISyncTaskTypeProperty>(p)->SetFlags(0);
         schedule_of(p)->SetType(0);
       }},
      {"move, flags 1, permanent on idle",
       [&](ISyncTaskProperties* p) {
         part_of<ISyncTaskTypeProperty>(p)->SetType(3);
         part_of<ISyncTaskTypeProperty>(p)->SetFlags(1);
         schedule_of(p)->SetType(1);
         schedule_of(p)->SetOnIdle(TRUE, 300);
       }},
      {"mirror, flags 3, hourly",
       [&](ISyncTaskProperties* p) {
         part_of<ISyncTaskTypeProperty>(p)->SetType(4);
         part_of<ISyncTaskTypeProperty>(p)->SetFlags(3);
         schedule_of(p)->SetType(2);
         schedule_of(p)->SetOnIdle(FALSE, 60);
       }},
      {"daily with every value and a negative start",
       [&](ISyncTaskProperties* p) {
         auto s = schedule_of(p);
         s->SetType(3);
         s->SetOnIdle(TRUE, 45);
         // The two masks share no bit: 0x55 is bits 0, 2, 4 and 6, and 0x2A is bits 1, 3 and 5.
         // Swapping them, or writing one twice, would show.
         s->SetDailyWeekMask(0x55);
         s->SetDailyStopWeekMask(0x2A);
         for (int day = 0; day < 7; ++day) {
           // All fourteen times differ, so a mixed-up day or a start taken for a stop is noticed.
           // Starts run 1, 1001, -3600, 3001 up to 6001, and stops run from 86399 down to 86393.
           s->SetDailyStartTime(day == 2 ? -3600 : day * 1000 + 1, 1 << day);
           s->SetDailyStopTime(86399 - day, 1 << day);
         }
         s->SetStopDelayed(FALSE);
       }},
      {"permanent tracking with its full-sync rate",
       [&](ISyncTaskProperties* p) {
         schedule_of(p)->SetType(4);
         schedule_of(p)->SetOnIdle(TRUE, 7);
         schedule_of(p)->SetPermanentFullSyncRate(7200);
       }},
      {"paths, notification bits, logging and upload cache",
       [&](ISyncTaskProperties* p) {
         part_of<ISyncTaskSrcDstProperty>(p)->SetFrom(L"C:\\Users\\me\\Docs & <Notes>");
         // The last folder here equals the source's last folder. With any other ending, loading
         // would append the source's folder and the comparison would fail.
         part_of<ISyncTaskSrcDstProperty>(p)->SetTo(L"Quillmere\\Backup\\Docs & <Notes>");
         part_of<ISyncTaskNotification>(p)->SetEnabled(TRUE);
         // 0x70F sets seven bits, as many as there are email keys in the notifications element.
         part_of<ISyncTaskNotification>(p)->SetFlags(0x70F);
         part_of<ISyncTaskOptions>(p)->SetLoggingFlags(2);
         part_of<ISyncTaskOptions>(p)->SetUploadCacheEnabled(TRUE);
         // 5368709120 is 5 times 2 to the 30th, more than 32 bits can hold, so a size narrowed on
         // the way would come back different.
         part_of<ISyncTaskOptions>(p)->SetUploadCacheMaxSize(5368709120LL);
       }},
      {"notification bits one at a time: 0x200",
       [&](ISyncTaskProperties* p) { part_of<ISyncTaskNotification>(p)->SetFlags(0x200); }},
      {"notification bits one at a time: 0x004",
       [&](ISyncTaskProperties* p) { part_of<ISyncTaskNotification>(p)->SetFlags(0x004); }},
      {"every filter word with its value",
       [&](ISyncTaskProperties* p) {
         auto filters = part_of<ISyncTaskFiltersArray>(p);
         filters->Clear();
         for (int type = 0; type <= 17; ++type) {
           // The remainders by 2 and by 3 vary the two switches independently. Types 0 to 3
           // already give all four combinations of allow and enabled.
           auto f = new_filter(type, type % 2 ? TRUE : FALSE, type % 3 ? TRUE : FALSE);
           // Each filter gets the one value that belongs to its type: a regex for 8, 9 and 14 to
           // 17, a time for 10 and 11, a size for 12 and 13. Types 0 to 7 carry none.
           if (type == 8 || type == 9 || type >= 14) f->SetRegex((L"^.*\\.t" + std::to_wstring(type) + L"$").c_str());
           if (type == 10 || type == 11) f->SetTime(type == 10 ? 86400 : -5);
           if (type == 12) f->SetSize(1024);
           if (type == 13) f->SetSize(5368709120LL);
           filters->Add(f);
         }
       }},
  };
  for (const auto& c : cases) {
    auto original = new_task_properties();
    c.setup(original);
    auto loaded = through_file({original});
    ASSERT_EQ(loaded.size(), 1u) << c.name;
    file_values want = values_of(original);
    // The destination names the source's folder: one that does not is completed on reading.
    EXPECT_EQ(values_of(loaded[0]), want) << c.name;
  }
}

// The type changes on the way from reverse_backup to backup, so this task cannot be checked with
// the equality used above. The source paths identify the two tasks and so prove their order.
TEST_F(task_file, tasks_keep_their_order_and_a_restore_comes_back_as_a_backup) {
  auto first = new_task_properties(), second = new_task_properties();
  part_of<ISyncTaskTypeProperty>(first)->SetType(syncTaskTypeSM_reverse_backup);
  part_of<ISyncTaskSrcDstProperty>(first)->SetFrom(L"C:\\one");
  part_of<ISyncTaskSrcDstProperty>(second)->SetFrom(L"C:\\two");
  auto loaded = through_file({first, second});
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(values_of(loaded[0]).type, syncTaskTypeSM_backup);
  EXPECT_EQ(values_of(loaded[0]).from, L"C:\\one");
  EXPECT_EQ(values_of(loaded[1]).from, L"C:\\two");
}

TEST_F(task_file, a_type_alone_takes_every_default_and_replaces_the_filters) {
  auto properties = new_task_properties();
  // Flags, Cc and name are set beforehand to separate two outcomes. A value the format knows falls
  // back to its default when its key is missing, so flags 2 becomes 0, while Cc and name are not
  // part of the file and survive.
  part_of<ISyncTaskTypeProperty>(properties)->SetFlags(2);
  part_of<ISyncTaskNotification>(properties)->SetCc(L"boss@example.com");
  part_of<ISyncTaskSrcDstProperty>(properties)->SetName(L"Kept name");
  ASSERT_EQ(load_xml("<properties><type>sync</type></properties>", properties), S_OK);
  file_values v = values_of(properties);
  EXPECT_EQ(v.type, 1);
  EXPECT_EQ(v.flags, 0) << "flag keys that are missing are false";
  EXPECT_EQ(v.from, L"");
  EXPECT_EQ(v.to, L"");
  EXPECT_EQ(v.schedule_type, -1) << "no schedule word leaves the schedule";
  EXPECT_EQ(v.filters.size(), 0u) << "the file lists every filter the task has; it has none";
  EXPECT_EQ(v.notify, FALSE);
  // 0x300 is 0x100 plus 0x200, the two notification bits that count as set when their keys are
  // missing. The other five count as clear.
  EXPECT_EQ(v.notify_flags, 0x300);
  EXPECT_EQ(v.logging_flags, 0);
  EXPECT_EQ(v.cache, FALSE);
  EXPECT_EQ(v.cache_size, 0);
  LPWSTR text = nullptr;
  part_of<ISyncTaskNotification>(properties)->GetCc(&text);
  EXPECT_EQ(take_text(text), L"boss@example.com") << "not in the file, so left alone";
  part_of<ISyncTaskSrcDstProperty>(properties)->GetName(&text);
  EXPECT_EQ(take_text(text), L"Kept name");
}

TEST_F(task_file, a_task_without_the_default_exclusions_does_not_get_them_back) {
  // The user dropped the hidden and system exclusions and kept temp.
  auto original = new_task_properties();
  auto filters = part_of<ISyncTaskFiltersArray>(original);
  // The new object that through_file loads into starts with the default exclusions again. Load
  // therefore has to empty the list before adding the file's filters; merging them would bring the
  // dropped ones back.
  filters->Clear();
  filters->Add(new_filter(3, FALSE, TRUE));
  auto loaded = through_file({original});
  ASSERT_EQ(loaded.size(), 1u);
  auto v = values_of(loaded[0]);
  ASSERT_EQ(v.filters.size(), 1u) << "hidden and system items would silently stop being backed up";
  EXPECT_EQ(v.filters[0].type, 3);
}

// The two keys have opposite defaults, which separates a word read as false from one not
// understood. "0" gives false for both, while "yes" gives each key its own default, false and
// true.
TEST_F(task_file, reading_understands_four_boolean_words_and_only_exact_filter_words) {
  struct Case {
    const char* value;
    bool success_flag;  // email_on_success, default false
    bool owner_flag;    // email_to_account_owner, default true
  } cases[] = {
      {"true", true, true}, {"1", true, true}, {"false", false, false},
      {"0", false, false},  {"yes", false, true}, {"", false, true}, {"TRUE", false, true},
  };
  for (const auto& c : cases) {
    auto properties = new_task_properties();
    std::string v = c.value;
    ASSERT_EQ(load_xml("<properties><notifications><email_on_success>" + v + "</email_on_success><email_to_account_owner>" +
                           v + "</email_to_account_owner></notifications></properties>",
                       properties),
              S_OK);
    int flags = values_of(properties).notify_flags;
    EXPECT_EQ((flags & 0x1) != 0, c.success_flag) << c.value;
    EXPECT_EQ((flags & 0x100) != 0, c.owner_flag) << c.value;
  }

  auto properties = new_task_properties();
  ASSERT_EQ(load_xml("<properties>"
                     "<filter><enabled>1</enabled><allow>0</allow><type>Hidden</type></filter>"
                     "<filter><enabled>true</enabled><allow>true</allow></filter>"
                     "<filter><enabled>true</enabled><allow>false</allow><type>small_items</type>"
                     "<size>5368709120</size></filter>"
                     "<filter><type>old_items</type><time>abc</time></filter>"
                     "<filter><type>new_items</type><time>99999999999</time></filter>"
                     "<filter><type>file_name_regex</type><regex>^.*\\.tmp$</regex><regex>second</regex></filter>"
                     "</properties>",
                     properties),
            S_OK);
  auto filters = values_of(properties).filters;
  ASSERT_EQ(filters.size(), 4u) << "\"Hidden\" and a filter without a type are dropped";
  // The initializer order is type, allow, enabled, regex, time, size, whereas the XML has enabled
  // before allow. This entry is the small_items filter: type 12, not allowed, enabled.
  EXPECT_EQ(filters[0], (filter_values{12, FALSE, TRUE, L"", 0, 5368709120LL}));
  EXPECT_EQ(filters[1], (filter_values{10, FALSE, FALSE, L"", 0, 0})) << "an unreadable number is missing";
  // 99999999999 is above 2147483647, the largest 32-bit int. The time becomes 0, not the low bits
  // of the number.
  EXPECT_EQ(filters[2], (filter_values{11, FALSE, FALSE, L"", 0, 0})) << "a time beyond 32 bits is missing";
  EXPECT_EQ(filters[3], (filter_values{16, FALSE, FALSE, L"^.*\\.tmp$", 0, 0})) << "the first key counts";
}

TEST_F(task_file, the_destination_ends_in_the_sources_folder_and_variables_expand) {
  ::setenv("QM_TASK_FILE_DOCS", "C:\\Users\\me", 1);
  // Loading appends the source's last folder unless the destination already ends in it, and the
  // comparison is case-sensitive: "docs" does not count as "Docs", so "Docs" is added below it. An
  // empty source adds nothing, an empty destination becomes just the folder, and an unset variable
  // stays in the path as text.
  struct Case {
    const char* from;
    const char* to;
    const wchar_t* want_from;
    const wchar_t* want_to;
  } cases[] = {
      {"C:\\Docs", "D:\\Backup", L"C:\\Docs", L"D:\\Backup\\Docs"},
      {"C:\\Docs", "D:\\Backup\\Docs", L"C:\\Docs", L"D:\\Backup\\Docs"},
      {"C:\\Docs", "D:\\Backup\\docs", L"C:\\Docs", L"D:\\Backup\\docs\\Docs"},
      {"%QM_TASK_FILE_DOCS%\\Docs", "%QM_TASK_FILE_DOCS%\\Backup", L"C:\\Users\\me\\Docs", L"C:\\Users\\me\\Backup\\Docs"},
      {"%QM_TASK_FILE_UNSET%\\Docs", "", L"%QM_TASK_FILE_UNSET%\\Docs", L"Docs"},
      {"", "D:\\Backup", L"", L"D:\\Backup"},
  };
  for (const auto& c : cases) {
    auto properties = new_task_properties();
    ASSERT_EQ(load_xml(std::string("<properties><from>") + c.from + "</from><to>" + c.to + "</to></properties>",
                       properties),
              S_OK);
    auto v = values_of(properties);
    EXPECT_EQ(v.from, c.want_from) << c.from;
    EXPECT_EQ(v.to, c.want_to) << c.from << " -> " << c.to;
  }
  ::unsetenv("QM_TASK_FILE_DOCS");
}

TEST_F(task_file, a_path_that_cannot_expand_is_reported_and_fails) {
  auto properties = new_task_properties();
  std::string huge(40000, 'x');
  EXPECT_EQ(load_xml("<properties><from>" + huge + "</from></properties>", properties), E_FAIL);
  auto boxes = win::recorded_message_boxes();
  // SetUp cleared the recorded boxes, so a count of one means that this load reported its failure
  // exactly once.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find(L"The filename or extension is too long."), std::wstring::npos) << boxes[0].text;
  EXPECT_EQ(boxes[0].caption, L"Quillmere");
  EXPECT_EQ(boxes[0].style, static_cast<UINT>(MB_ICONERROR));
}

TEST_F(task_file, types_without_a_word_are_refused_before_anything_is_written) {
  for (int type : {int(syncTaskTypeSM_backup_from_mtp), 6, -1}) {
    auto properties = new_task_properties();
    part_of<ISyncTaskTypeProperty>(properties)->SetType(type);
    auto tree = std::make_shared<wptree>();
    EXPECT_EQ(storage_over(tree)->Save(properties), E_INVALIDARG) << type;
    // The type is checked before the first write, so a refused Save leaves the caller's tree empty
    // and not half filled.
    EXPECT_TRUE(tree->empty()) << type;
  }
  auto storage = storage_over(std::make_shared<wptree>());
  EXPECT_EQ(storage->Save(nullptr), E_INVALIDARG);
  EXPECT_EQ(storage->Load(nullptr), E_INVALIDARG);
}

TEST_F(task_file, an_unknown_schedule_word_leaves_the_schedule_and_an_empty_one_is_saved_bare) {
  auto properties = new_task_properties();
  part_of<ISyncTaskScheduleProperty>(properties)->SetType(2);
  // "Daily" is not a schedule word, and then the rest of the element is ignored too. Type 2 stays,
  // and on_idle remains FALSE although the file says true.
  ASSERT_EQ(load_xml("<properties><schedule><type>Daily</type><on_idle>true</on_idle></schedule></properties>",
                     properties),
            S_OK);
  // The variables start with values the checks below would reject, so a getter that wrote nothing
  // could not pass unnoticed.
  BOOL on_idle = TRUE;
  int delay = -1, type = -1;
  part_of<ISyncTaskScheduleProperty>(properties)->GetType(&type);
  part_of<ISyncTaskScheduleProperty>(properties)->GetOnIdle(&on_idle, &delay);
  EXPECT_EQ(type, 2);
  EXPECT_EQ(on_idle, FALSE);

  auto fresh = new_task_properties();
  auto tree = std::make_shared<wptree>();
  ASSERT_EQ(storage_over(tree)->Save(fresh), S_OK);
  EXPECT_TRUE(tree->get_child(L"schedule").empty()) << "type -1 has no word";
  EXPECT_EQ(tree->get_child(L"schedule").data(), L"");
}

TEST_F(task_file, the_file_is_utf8_with_a_declaration_line_and_no_indentation) {
  auto properties = new_task_properties();
  part_of<ISyncTaskTypeProperty>(properties)->SetType(1);
  part_of<ISyncTaskTypeProperty>(properties)->SetFlags(3);
  part_of<ISyncTaskSrcDstProperty>(properties)->SetFrom(L"C:\\Ünïcode & <more>");
  // This destination does not end in the source's folder, yet the expected text has it unchanged:
  // completing it is left to loading, not saving.
  part_of<ISyncTaskSrcDstProperty>(properties)->SetTo(L"D:\\Backup");
  part_of<ISyncTaskScheduleProperty>(properties)->SetType(2);
  part_of<ISyncTaskScheduleProperty>(properties)->SetOnIdle(TRUE, -30);
  auto filters = part_of<ISyncTaskFiltersArray>(properties);
  filters->Clear();
  auto large = new_filter(13, FALSE, TRUE);
  large->SetSize(5368709120LL);
  filters->Add(large);
  auto names = new_filter(16, TRUE, FALSE);
  names->SetRegex(L"^a&b$");
  filters->Add(names);
  // 0x401 is 0x1 plus 0x400, which appear in the expected text as email_on_success and
  // email_on_finished_with_errors. The other five keys are still written, each as false.
  part_of<ISyncTaskNotification>(properties)->SetFlags(0x401);
  part_of<ISyncTaskOptions>(properties)->SetLoggingFlags(1);

  auto element = std::make_shared<wptree>();
  ASSERT_EQ(storage_over(element)->Save(properties), S_OK);
  wptree file;
  file.put_child(k_sync_task_file_root, wptree()).add_child(L"properties", *element);
  std::ostringstream out;
  WriteSyncTaskFile(out, file);
  // The comparison is byte for byte, so key order and spacing are fixed as well. The literal is
  // split before "code" because a hex escape takes in every hex digit that follows, and "c" is
  // one. Each filter shows just the value of its own type, and the hourly schedule has no daily
  // keys.
  EXPECT_EQ(out.str(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<quillmere_sync_tasks><properties><type>sync</type>"
            "<delete_if_exist_on_move>true</delete_if_exist_on_move>"
            "<process_only_newer_files>true</process_only_newer_files>"
            "<from>C:\\\xC3\x9Cn\xC3\xAF" "code &amp; &lt;more&gt;</from><to>D:\\Backup</to>"
            "<schedule><type>hourly</type><on_idle>true</on_idle><on_idle_delay>-30</on_idle_delay></schedule>"
            "<filter><enabled>true</enabled><allow>false</allow><type>large_items</type><size>5368709120</size></filter>"
            "<filter><enabled>false</enabled><allow>true</allow><type>file_name_regex</type><regex>^a&amp;b$</regex></filter>"
            "<notifications><enabled>false</enabled><email_on_success>true</email_on_success>"
            "<email_on_success_no_processed>false</email_on_success_no_processed>"
            "<email_to_account_owner>false</email_to_account_owner>"
            "<email_on_success_with_warnings>false</email_on_success_with_warnings>"
            "<email_on_finished_with_errors>true</email_on_finished_with_errors>"
            "<email_on_failure>false</email_on_failure><email_on_stop>false</email_on_stop></notifications>"
            "<logging><item_locked_as_warning>true</item_locked_as_warning>"
            "<access_denied_as_warning>false</access_denied_as_warning></logging>"
            "<upload_cache><enabled>false</enabled><max_size>0</max_size></upload_cache>"
            "</properties></quillmere_sync_tasks>");
}

}  // namespace
