// The task-properties pages over loopback with recording property objects: "/edit" and "/newtask"
// show the folded settings, "/editsave" and "/createnewtask" apply the posted form and save it.
#include <map>
#include <sstream>

#include "service/web/handlers/tests/cloud_account.h"
#include "service/web/handlers/tests/task_page_variables.h"
#include "service/web/handlers/tests/task_property_fakes.h"
#include "service/web/handlers/tests/web_test_support.h"
#include "service/web/handlers/task_property_exports.h"
#include "syncmanager/api/ui_properties.h"

namespace {

using namespace web_test;
using namespace property_fakes;

// A request whose arguments the test lists, for calling a handler without the server.
class CArgumentsRequest : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IHttpRequest {
 public:
  BEGIN_COM_MAP(CArgumentsRequest)
  COM_INTERFACE_ENTRY(IHttpRequest)
  END_COM_MAP()

  std::vector<std::pair<std::wstring, std::wstring>> arguments;

  STDMETHODIMP GetHeader(LPCWSTR, LPWSTR*) override { return HRESULT_FROM_WIN32(ERROR_NOT_FOUND); }
  // The first argument of that name wins. An argument posted with an empty value is found and
  // returns an empty string, so a handler can tell it from one that was not posted. The copy comes
  // from the COM task allocator and is the caller's to free.
  STDMETHODIMP GetArgument(LPCWSTR name, LPWSTR* out) override {
    for (const auto& [n, v] : arguments)
      if (n == name) return SHStrDupW(v.c_str(), out);
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  // Collects the values of a repeated name, such as several "id" arguments, in the order the test
  // listed them. A name without values is an error and not an empty array, and in that case the
  // out parameter is left untouched.
  STDMETHODIMP GetArguments(LPCWSTR name, SAFEARRAY** out) override {
    std::vector<std::wstring> values;
    for (const auto& [n, v] : arguments)
      if (n == name) values.push_back(v);
    if (values.empty()) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(values.size()));
    for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i) {
      BSTR text = SysAllocString(values[i].c_str());
      // SafeArrayPutElement stores its own copy of a BSTR, so the local string has to be freed
      // after it, or it would leak once for each value.
      SafeArrayPutElement(array, &i, text);
      SysFreeString(text);
    }
    *out = array;
    return S_OK;
  }
  STDMETHODIMP GetFile(LPCWSTR, IHttpRequestFile**) override { return HRESULT_FROM_WIN32(ERROR_NOT_FOUND); }
  STDMETHODIMP GetPath(LPWSTR* out) override { return SHStrDupW(L"", out); }
  STDMETHODIMP GetServerUrl(LPWSTR* out) override { return SHStrDupW(L"http://127.0.0.1:1/quillmere", out); }
};

// The "name=value" lines of the test page.
std::map<std::string, std::string> page_values(const std::string& body) {
  std::map<std::string, std::string> values;
  std::istringstream lines(body);
  std::string line;
  while (std::getline(lines, line)) {
    // Splits at the first equal sign, so a value may contain more of them. The heading line "INFO"
    // has none and is skipped. Values must stay on one line, because a line break would cut them
    // off.
    auto equal = line.find('=');
    if (equal != std::string::npos) values[line.substr(0, equal)] = line.substr(equal + 1);
  }
  return values;
}

// Fixture that replaces the table of property functions behind the handlers with one that logs its
// calls. Tests set up fake tasks, send a request through the server or call a handler directly,
// and then compare the page or redirect as well as the log, which shows which setters ran, in
// which order, and whether a save followed.
class TaskPages : public WebInterface {
 protected:
  void SetUp() override {
    WebInterface::SetUp();
    write("info.html", task_page::info_test_page());
    exports_ = std::make_unique<recording_exports>();
    // The table that was installed before is kept, because TearDown has to put it back for tests
    // that run later in the same process.
    previous_ = SetTaskPropertyExports(exports_->table());
    // A local folder and a cloud folder for the new tasks' paths.
    for (const char* folder : {"data/Docs", "other"}) std::filesystem::create_directories(host(folder));
    // The pages show the account's address as the notification recipient, so an account must be
    // signed in before a page can be filled; without one "/newtask" sends an empty body.
    cloud_.sign_in();
    cloud_.emulator.add_folder(cloud_.user, "0", "Backup");
    sign_in();
  }
  void TearDown() override {
    cloud_.stop();
    // The former table goes back in before exports_ is destroyed, so that the installed functions
    // do not outlive the object they record into.
    SetTaskPropertyExports(previous_);
    exports_.reset();
    response_.Release();
    WebInterface::TearDown();
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/quillmere"; }
  // The complete body expected after an accepted form. It is put together at the time of the call
  // since it contains the port and the token of the running test.
  std::string redirect() const { return "REDIRECT url=" + base_url() + " delay=1 csrf=" + csrf_; }
  std::vector<std::string>& log() { return *exports_->log; }
  // The log lines of one task (those beginning with its label).
  std::vector<std::string> calls_of(const std::string& label) {
    // Tests for the label plus a space at the very start of the line, then strips it: "A SetName
    // docs" becomes "SetName docs". Lines such as "read A" and "save A count=1 flag=1" begin with
    // another word and are left out, so tests look at those through log().
    std::vector<std::string> found;
    for (const auto& line : log())
      if (line.rfind(label + " ", 0) == 0) found.push_back(line.substr(label.size() + 1));
    return found;
  }
  // A task of the sync manager with its display name and properties.
  CFakeTask* add_task(const std::wstring& id, const std::wstring& name) {
    // The same id is registered on two sides: the manager's binding supplies the display name and
    // start texts, the recording exports supply the properties. The name given here is not the
    // name property; a test sets that through paths->name.
    auto* binding = manager_->add_task(id);
    binding->name = name;
    return exports_->task(id);
  }
  // Runs a handler directly to see its HRESULT, which over HTTP would show merely as an empty
  // body. With with_manager false the handler gets no sync manager, which is how the E_UNEXPECTED
  // cases are made.
  template <class T>
  HRESULT call(const std::vector<std::pair<std::wstring, std::wstring>>& arguments, bool with_manager,
               CRecordingResponse*& response) {
    ATL::CComObject<T>* handler = nullptr;
    auto held = make(handler);
    if (with_manager) handler->SetSyncManager(manager_);
    ATL::CComObject<CArgumentsRequest>* request = nullptr;
    auto request_held = make(request);
    request->arguments = arguments;
    ATL::CComObject<CRecordingResponse>* made = nullptr;
    // The member holds the reference that keeps the response alive after this function returns.
    // The raw pointer given to the test is therefore good until the next call replaces the member
    // or TearDown releases it.
    response_ = make(made);
    response = made;
    return handler->HandleRequest(request, made);
  }

  cloud_account cloud_;
  std::unique_ptr<recording_exports> exports_;
  task_property_exports previous_;
  ATL::CComPtr<IUnknown> response_;
};

// Sets a property in every section and expects it in the form the page uses. Markup characters in
// names must arrive escaped, so "<backup>" is expected as "&lt;backup&gt;".
TEST_F(TaskPages, OneTaskShowsItsNameStartTextsIdAndEverySection) {
  auto* task = add_task(L"A", L"Docs <backup>");
  manager_->task(0)->more_details = {{syncManagerBindingDetails_last_start, L"yesterday 10:00"},
                                     {syncManagerBindingDetails_next_start, L"today 22:00"}};
  task->type->type = syncTaskTypeSM_one_way_mirror;
  task->paths->from = L"C:\\Data\\Docs";
  task->paths->to = L"/Backup/Docs";
  task->paths->name = L"Docs <backup>";
  task->schedule->type = 3;
  // Bit n of a mask and slot n of the time arrays mean the same day, counted from Sunday as 0. 1 |
  // 32 is Sunday and Friday, so start[5] = 30600 belongs to Friday and shows as 08:30:00.
  task->schedule->start_mask = 1 | 32;
  task->schedule->start[5] = 30600;
  task->schedule->stop_mask = 32;
  task->schedule->stop[5] = 64800;
  task->schedule->on_idle = TRUE;
  // The idle delay and the rate hold the same 7200 seconds but are shown differently: the delay as
  // "2" with the unit "hours", the rate as a bare "2", since that field is in hours and has no
  // unit.
  task->schedule->idle_delay = 7200;
  task->schedule->rate = 7200;
  // The arguments are the filter's number, include or exclude, enabled, then pattern, seconds and
  // bytes. The two include patterns, of kinds 8 and 9, end up joined as "*.doc;a\b" in one field.
  // The last filter is disabled, and its 1000 bytes must still be shown although its box is empty.
  task->filters->items = {make_filter(4, true, true), make_filter(8, true, true, L"*.doc"),
                          make_filter(9, true, true, L"a\\b"), make_filter(3, false, true),
                          make_filter(11, false, true, L"", 86400), make_filter(13, false, true, L"", 0, 3 << 20),
                          make_filter(12, false, false, L"", 0, 1000)};
  task->notification->enabled = TRUE;
  task->notification->flags = 1 | 4 | 0x100;
  task->notification->cc = L"copy@example.com";

  answer a = get("/edit?id=A", cookie_);
  ASSERT_EQ(a.status, 200);
  auto values = page_values(a.body);
  const std::pair<const char*, std::string> expected[] = {
      {"server_url", base_url()},
      {"title", "Quillmere Sync Service "},
      {"header1", "Task properties"},
      {"header2", "Docs &lt;backup&gt;"},
      {"csrf_token", csrf_},
      {"creating_new_task", ""},
      {"task_type", "mirror"},
      {"task_types_are_same", "1"},
      {"task_from_value", "C:\\Data\\Docs"},
      {"task_to_value", "/Backup/Docs"},
      {"task_custom_name_value", "Docs &lt;backup&gt;"},
      {"task_custom_names_are_same", "1"},
      {"task_last_start", "yesterday 10:00"},
      {"task_next_start", "today 22:00"},
      {"task_id", "A"},
      {"task_ids", "A"},
      {"schedule_type", "daily"},
      {"schedule_types_are_same", "1"},
      {"schedule_start_on_idle", "1"},
      {"schedule_start_on_idle_value", "2"},
      {"schedule_start_on_idle_unit", "hours"},
      {"schedule_sun", "1"},
      {"schedule_mon", ""},
      {"schedule_fri", "1"},
      {"schedule_fri_value", "08:30:00"},
      {"schedule_fri_stop", "1"},
      {"schedule_fri_stop_value", "18:00:00"},
      {"schedule_sat_stop", ""},
      {"schedule_sat_stop_value", "00:00:00"},
      {"schedule_permanent_full_sync_rate_value", "2"},
      {"filter_type", "include"},
      {"filter_include_documents", "1"},
      {"filter_include_images", ""},
      {"filter_include_custom", "1"},
      {"filter_include_custom_value", "*.doc;a\\b"},
      {"filter_exclude_temp", "1"},
      {"filter_exclude_hidden", ""},
      {"filter_exclude_newer", "1"},
      {"filter_exclude_newer_value", "1"},
      {"filter_exclude_newer_unit", "days"},
      {"filter_exclude_bigger", "1"},
      {"filter_exclude_bigger_value", "3"},
      {"filter_exclude_bigger_unit", "mb"},
      {"filter_exclude_smaller", ""},
      {"filter_exclude_smaller_value", "1000"},
      {"filter_exclude_smaller_unit", "bytes"},
      {"notifications_enabled", "1"},
      {"notification_on_success", "1"},
      {"notification_on_sww", ""},
      {"notification_on_fail", ""},
      {"notification_on_stop", "1"},
      {"notifications_to_value", cloud_.email},
      {"notifications_cc_value", "copy@example.com"},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(values[name], value) << name;
  // A single task agrees with itself everywhere.
  for (const auto& [name, value] : values) {
    // Searching for "same" alone also catches "schedule_permanent_full_sync_rate_same", which does
    // not end in "_are_same" like the others.
    if (name.find("same") != std::string::npos) {
      EXPECT_EQ(value, "1") << name;
    }
  }
  // The test page gives each variable a line of its own, so the distinct names must be as many as
  // the variables. A value that brought in another line with an equal sign would raise the count.
  EXPECT_EQ(values.size(), task_page::info_variables().size());
  // Reading changes nothing.
  EXPECT_EQ(log(), (std::vector<std::string>{"read A"}));
}

// The request names B before A although A was added first, so the expected values show that the
// order of the ids in the request decides which task is the last one, not the order in the
// manager.
TEST_F(TaskPages, TwoTasksShowTheLastOnesValuesAndWhereTheyDiffer) {
  auto* a = add_task(L"A", L"First");
  auto* b = add_task(L"B", L"Second");
  a->type->type = syncTaskTypeSM_backup;
  b->type->type = syncTaskTypeSM_move;
  a->paths->from = b->paths->from = L"C:\\Same";
  a->paths->name = L"First";
  b->paths->name = L"Second";
  // Days do not follow the last task as the type does. A comes last and has Tuesday set, yet the
  // page must show Tuesday as off, because B does not have it. Monday is set in both and shows as
  // on, but the differing times in slot 1 make it not the same.
  a->schedule->start_mask = 2 | 4;  // Monday in both, Tuesday in one
  b->schedule->start_mask = 2;
  a->schedule->start[1] = 3600;
  b->schedule->start[1] = 7200;
  // 60 seconds from A, the last task, are expected as "1" and "minutes"; the 120 of B just clears
  // the sameness mark.
  a->filters->items = {make_filter(11, false, true, L"", 60)};
  b->filters->items = {make_filter(11, false, true, L"", 120)};
  // The manager has a last start text for A, but a selection of two must show none, and the single
  // "task_id" stays empty as well.
  manager_->task(0)->more_details = {{syncManagerBindingDetails_last_start, L"never"}};

  auto values = page_values(get("/edit?id=B&id=A", cookie_).body);
  const std::pair<const char*, std::string> expected[] = {
      {"header2", "Multiple tasks"},
      {"task_ids", "B,A"},
      {"task_id", ""},
      {"task_last_start", ""},
      {"task_next_start", ""},
      {"task_type", "backup"},  // the last task of the selection
      {"task_types_are_same", ""},
      {"task_from_are_same", "1"},
      {"task_custom_name_value", "First"},
      {"task_custom_names_are_same", ""},
      {"schedule_mon", "1"},
      {"schedule_mon_are_same", ""},  // on in both, at different times
      {"schedule_tue", ""},
      {"schedule_tue_are_same", ""},  // set in one only, at different times
      {"schedule_wed_are_same", "1"},  // off in both
      {"filter_exclude_newer", "1"},
      {"filter_exclude_newer_value", "1"},
      {"filter_exclude_newer_unit", "minutes"},
      {"filter_exclude_newer_are_same", ""},
      {"filter_exclude_temp_are_same", "1"},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(values[name], value) << name;
  // Both tasks are loaded by one read, in the order of the request.
  EXPECT_EQ(log(), (std::vector<std::string>{"read B,A"}));
}

// The defaults come from the object in exports_->fresh, and the log line "empty" stands for
// getting it. The type counts as not the same here although the source path does, so the page must
// not take these marks to agree with each other.
TEST_F(TaskPages, TheNewTaskPageShowsTheDefaultsOfANewTask) {
  exports_->fresh->type->type = syncTaskTypeSM_backup;
  exports_->fresh->schedule->rate = 3600;
  auto values = page_values(get("/newtask", cookie_).body);
  EXPECT_EQ(values["header2"], "New task");
  EXPECT_EQ(values["creating_new_task"], "1");
  EXPECT_EQ(values["task_type"], "backup");
  EXPECT_EQ(values["task_types_are_same"], "");
  EXPECT_EQ(values["task_ids"], "");
  EXPECT_EQ(values["task_from_are_same"], "1");
  EXPECT_EQ(values["schedule_permanent_full_sync_rate_value"], "1");
  EXPECT_EQ(values["notifications_to_value"], cloud_.email);
  // Changed between two requests to show that the defaults are taken afresh for each page; hence
  // two "empty" lines in the log, and neither a read nor a save.
  exports_->fresh->type->type = syncTaskTypeSM_synchronize;
  EXPECT_EQ(page_values(get("/newtask", cookie_).body)["task_type"], "sync");
  EXPECT_EQ(log(), (std::vector<std::string>{"empty", "empty"}));
}

// Whatever goes wrong while the page is being filled, the client must get status 200 with an empty
// body and not a page that is half filled. One unknown id among good ones is enough to refuse the
// whole request.
TEST_F(TaskPages, APageThatCannotBeFilledIsNotSentAtAll) {
  add_task(L"A", L"First");
  struct refusal {
    const char* what;
    std::function<void()> prepare;
    const char* target;
  } cases[] = {
      {"edit without an id", [] {}, "/edit"},
      {"new task with an id", [] {}, "/newtask?id=A"},
      {"an id no task has", [] {}, "/edit?id=A&id=Z"},
      {"a failing read", [&] { exports_->read_result = E_ACCESSDENIED; }, "/edit?id=A"},
      {"a failing fold", [&] { exports_->task(L"A")->type->failing = "GetType"; exports_->task(L"A")->paths->failing = "GetName"; }, "/edit?id=A"},
      {"a page without task_ids", [&] {
         std::string page = task_page::info_test_page();
         // Removes the complete line, its line break included, so that the page differs from the
         // normal one in nothing but the missing "task_ids" variable.
         page.erase(page.find("task_ids="), std::string("task_ids={var%task_ids%}\n").size());
         write("info.html", page);
       }, "/edit?id=A"},
      {"the account cannot be read", [&] { cloud_.sign_out(); }, "/newtask"},
  };
  // Exports and page are renewed for each row, but the account is not signed in again. The row
  // that signs it out therefore has to stay the last one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    exports_ = std::make_unique<recording_exports>();
    SetTaskPropertyExports(exports_->table());
    write("info.html", task_page::info_test_page());
    // Must follow the renewal above: some rows set failures on the current exports_, and one
    // overwrites the page file, so an earlier call would have its effect replaced.
    c.prepare();
    answer a = get(c.target, cookie_);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "");
  }
}

TEST_F(TaskPages, HandlersAnswerTheirCodesWithoutWritingAnything) {
  add_task(L"A", L"First");
  using args = std::vector<std::pair<std::wstring, std::wstring>>;
  CRecordingResponse* response = nullptr;
  EXPECT_EQ(E_INVALIDARG, call<CHttpRequestHandlerEditImpl>({}, true, response));
  // An empty call list means the handler had not begun to write, so nothing needs to be taken back
  // when it returns an error.
  EXPECT_TRUE(response->calls.empty());
  EXPECT_EQ(E_INVALIDARG, call<CHttpRequestHandlerNewTaskImpl>(args{{L"id", L"A"}}, true, response));
  EXPECT_TRUE(response->calls.empty());
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NOT_FOUND), call<CHttpRequestHandlerEditImpl>(args{{L"id", L"Z"}}, true, response));
  EXPECT_EQ(E_UNEXPECTED, call<CHttpRequestHandlerEditImpl>(args{{L"id", L"A"}}, false, response));
  EXPECT_EQ(E_UNEXPECTED, call<CHttpRequestHandlerEditSaveImpl>(args{{L"id", L"A"}}, false, response));
  // The result of the save has to come out of the handler unchanged, and again with nothing
  // written to the response.
  exports_->save_result = HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS),
            call<CHttpRequestHandlerCreateNewTaskImpl>(
                args{{L"sync_type", L"sync"}, {L"task_from_value", L"T:\\data\\Docs"}, {L"task_to_value", L"/Backup/Docs"},
                     {L"task_custom_name_value", L""}},
                true, response));
  EXPECT_TRUE(response->calls.empty());
  // Paths the check refuses: nothing is saved.
  exports_->save_result = S_OK;
  // The failed save above has left lines in the log. They are cleared so that the empty log
  // expected below can speak for the next call alone.
  log().clear();
  EXPECT_EQ(E_INVALIDARG, call<CHttpRequestHandlerCreateNewTaskImpl>(
                              args{{L"sync_type", L"sync"}, {L"task_from_value", L"T:\\data\\Docs"},
                                   {L"task_to_value", L"/Backup of Documents"}, {L"task_custom_name_value", L""}},
                              true, response));
  EXPECT_TRUE(response->calls.empty());
  // Not even "empty" is logged, so the paths are checked before a new task's properties are
  // fetched.
  EXPECT_TRUE(log().empty());
  exports_->save_result = S_OK;
  // The good case at the end shows that the same direct call does write a page, which gives the
  // empty call lists above their meaning.
  EXPECT_EQ(S_OK, call<CHttpRequestHandlerEditImpl>(args{{L"id", L"A"}}, true, response));
  EXPECT_EQ(response->calls.back(), "end");
  EXPECT_NE(response->body.find("task_id=A\n"), std::string::npos);
}

// Posted forms applied to task A: what each part was asked to change, in order.
TEST_F(TaskPages, EditSaveAppliesEachPostedFieldToTheTask) {
  // The calls are the setters expected on task A, in order; an empty list means the form changed
  // nothing. The idle start is read in seconds unless a unit is posted: 2 hours give 7200, a bare
  // 90 stays 90. An unknown schedule type sets the idle start but no type, while "manual" sets the
  // type and leaves the idle start alone.
  struct save_case {
    const char* what;
    std::function<void(CFakeTask*)> prepare;
    std::string form;
    std::vector<std::string> calls;
  } cases[] = {
      {"an unchanged name calls no SetName", [](CFakeTask* t) { t->paths->name = L"Docs"; },
       "task_custom_name_value=Docs", {}},
      {"a changed name, compared exactly", [](CFakeTask* t) { t->paths->name = L"Docs"; },
       "task_custom_name_value=docs", {"SetName docs"}},
      {"source, destination and type of an existing task stay",
       [](CFakeTask*) {}, "task_custom_name_value=&sync_type=move&task_from_value=C%3A%5CX&task_to_value=%2FX", {}},
      {"no name: nothing of the task changes", [](CFakeTask*) {},
       "schedule_type=hourly&notifications_enabled=true", {}},
      {"manual keeps the idle start", [](CFakeTask*) {},
       "task_custom_name_value=&schedule_type=manual&schedule_start_on_idle=true&schedule_start_on_idle_value=5",
       {"SetType 0"}},
      {"hourly with an idle start of 2 hours", [](CFakeTask*) {},
       "task_custom_name_value=&schedule_type=hourly&schedule_start_on_idle=true"
       "&schedule_start_on_idle_value=2&schedule_start_on_idle_unit=hours",
       {"SetOnIdle 1 7200", "SetType 2"}},
      {"an unknown type still takes the idle start", [](CFakeTask*) {},
       "task_custom_name_value=&schedule_type=weekly&schedule_start_on_idle=True&schedule_start_on_idle_value=90",
       {"SetOnIdle 0 90"}},
      {"very often", [](CFakeTask*) {}, "task_custom_name_value=&schedule_type=very_often", {"SetType 1"}},
      {"permanent with rate 0 stores an hour", [](CFakeTask*) {},
       "task_custom_name_value=&schedule_type=permanent&schedule_permanent_full_sync_rate_value=0",
       {"SetType 4", "SetPermanentFullSyncRate 3600"}},
      {"permanent with 3 hours", [](CFakeTask*) {},
       "task_custom_name_value=&schedule_type=permanent&schedule_permanent_full_sync_rate_value=3",
       {"SetType 4", "SetPermanentFullSyncRate 10800"}},
      {"permanent without a rate fails the step; the later parts are not applied", [](CFakeTask*) {},
       "task_custom_name_value=&schedule_type=permanent&notifications_enabled=true", {}},
      {"daily: only the days posted change, Friday like every day",
       [](CFakeTask* t) {
         // Sunday and Monday start, Saturday stops. Posting Sunday as false and Friday as true
         // turns the start mask 3 into 2 | 32 = 34; Monday is not posted and stays. For the stops,
         // "1" is not "true", so Saturday goes, its missing time becomes 0, and Friday alone
         // leaves 32.
         t->schedule->start_mask = 1 | 2;
         t->schedule->stop_mask = 64;
       },
       "task_custom_name_value=&schedule_type=daily&schedule_sun=false&schedule_sun_value=07:15"
       "&schedule_fri=true&schedule_fri_value=08:30&schedule_fri_stop=true&schedule_fri_stop_value=18:00:30"
       "&schedule_sat_stop=1",
       {"SetType 3", "SetDailyStartTime 26100 1", "SetDailyStartTime 30600 32", "SetDailyStopTime 64830 32",
        "SetDailyStopTime 0 64", "SetDailyWeekMask 34", "SetDailyStopWeekMask 32"}},
      {"notifications: posted names with notifications_on_, only true is true",
       [](CFakeTask* t) {
         // The result 257 is 0x100 | 1: bit 0x100 has no field in the form and survives, success
         // adds 1, and 2 and 8 drop out because "True" and "1" do not count as true. The posted
         // copy address decodes to the one already set, so SetCc is not called.
         t->notification->flags = 0x100 | 2 | 8;
         t->notification->cc = L"a@b.cd";
       },
       "task_custom_name_value=&notifications_enabled=true&notifications_on_success=true"
       "&notifications_on_fail=True&notification_on_stop=true&notifications_on_sww=1&notifications_cc_value=a%40b.cd",
       {"SetEnabled 1", "SetFlags 257"}},
      {"a new copy list", [](CFakeTask*) {},
       "task_custom_name_value=&notifications_enabled=false&notifications_cc_value=x%40y.zz",
       {"SetEnabled 0", "SetCc x@y.zz", "SetFlags 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The manager lives through all rows, so its tasks are cleared before A is added again;
    // otherwise ids from earlier rows would pile up.
    manager_->tasks.clear();
    exports_ = std::make_unique<recording_exports>();
    SetTaskPropertyExports(exports_->table());
    c.prepare(add_task(L"A", L"Docs"));
    answer a = act("/editsave", "id=A&" + c.form);
    // Expected for every row, also for the one whose step fails: the client is redirected and the
    // task is saved with whatever was applied up to then. The list of calls is what shows the
    // failure.
    EXPECT_EQ(a.body, redirect());
    EXPECT_EQ(calls_of("A"), c.calls);
    EXPECT_EQ(log().front(), "read A");
    EXPECT_EQ(log().back(), "save A count=1 flag=1");
  }
}

TEST_F(TaskPages, FiltersAreAppliedStepByStep) {
  // Texts in "after" read number/side/state, with 1 for include and 0 for exclude, followed by ":"
  // and a pattern, "@" and seconds, or "#" and bytes. "11/0/on@172800" is an enabled exclude
  // filter of kind 11 with 2 days.
  struct filter_case {
    const char* what;
    std::vector<ATL::CComPtr<ISyncTaskFilterProperty>> before;
    std::string form;
    std::vector<std::string> after;
  } cases[] = {
      {"include disables, but keeps, the temporary, name and path exclusions",
       {make_filter(3, false, true), make_filter(8, false, true, L"*.tmp"), make_filter(9, false, true, L"a/b"),
        make_filter(0, false, true), make_filter(4, true, true)},
       "filter_type=include",
       {"3/0/off", "8/0/off:*.tmp", "9/0/off:a/b", "0/0/on", "4/1/on"}},
      {"exclude disables the kinds and patterns of the includes",
       {make_filter(4, true, true), make_filter(7, true, true), make_filter(8, true, true, L"x"),
        make_filter(9, true, true, L"y\\z"), make_filter(3, false, true), make_filter(11, true, true)},
       "filter_type=exclude",
       {"4/1/off", "7/1/off", "8/1/off:x", "9/1/off:y\\z", "3/0/on", "11/1/on"}},
      {"custom includes: empty pieces skipped, a separator makes a path pattern",
       {make_filter(8, true, false, L"old"), make_filter(9, true, true, L"o/ld")},
       "filter_type=include&filter_include_custom=true&filter_include_custom_value=" +
           form_encode("*.txt;docs\\*.doc;;a/b"),
       {"8/1/on:*.txt", "9/1/on:docs\\*.doc", "9/1/on:a/b"}},
      {"kinds replace their old filter",
       {make_filter(5, true, true), make_filter(5, false, true)},
       "filter_type=include&filter_include_images=false&filter_include_music=true",
       {"5/0/on", "5/1/off", "6/1/on"}},
      {"the temporary-files filter without filter_type stays as it was",
       {make_filter(3, false, true)},
       "filter_exclude_temp=false",
       {"3/0/on"}},
      {"custom excludes", {make_filter(8, false, true, L"old")},
       "filter_type=exclude&filter_exclude_temp=true&filter_exclude_custom=true&filter_exclude_custom_value=*.bak",
       {"3/0/on", "8/0/on:*.bak"}},
      {"attributes, times and sizes, also without filter_type",
       {make_filter(0, false, true), make_filter(11, false, true, L"", 5)},
       "filter_exclude_hidden=false&filter_exclude_reparse_point=true&filter_exclude_newer=true"
       "&filter_exclude_newer_value=2&filter_exclude_newer_unit=days&filter_exclude_bigger=true"
       "&filter_exclude_bigger_value=5&filter_exclude_bigger_unit=kb&filter_exclude_smaller=false"
       "&filter_exclude_smaller_value=1&filter_exclude_smaller_unit=gb",
       {"0/0/off", "2/0/on", "11/0/on@172800", "12/0/off#1073741824", "13/0/on#5120"}},
      {"a time without its unit fails the step; what came before stays",
       {make_filter(1, false, true)},
       "filter_exclude_system=false&filter_exclude_older=true&filter_exclude_older_value=3",
       {"1/0/off"}},
      {"custom patterns without their value keep the old ones",
       {make_filter(8, true, true, L"keep")},
       "filter_type=include&filter_include_custom=true",
       {"8/1/on:keep"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    manager_->tasks.clear();
    exports_ = std::make_unique<recording_exports>();
    SetTaskPropertyExports(exports_->table());
    auto* task = add_task(L"A", L"Docs");
    // Copies the pointers and not the filters, so the handler works on the very objects of the
    // row. That is fine as long as a row is used once.
    task->filters->items = c.before;
    EXPECT_EQ(act("/editsave", "id=A&task_custom_name_value=&" + c.form).body, redirect());
    // The order counts too. A posted filter takes the place of the old one of the same kind and
    // side by being added at the end: "5/1/off" comes after the untouched "5/0/on", although the
    // include filter stood first before the request.
    EXPECT_EQ(task->filters->describe(), c.after);
  }
}

// The ids are worked through in the order of the form. A is finished before B fails at its name,
// and C is not begun, but the save that follows still covers all three, so what A received is
// kept.
TEST_F(TaskPages, SeveralTasksEachGetTheFormAndAFailureStopsTheRestButNotTheSave) {
  auto* a = add_task(L"A", L"First");
  auto* b = add_task(L"B", L"Second");
  auto* c = add_task(L"C", L"Third");
  a->paths->name = L"First";
  b->paths->failing = "SetName";
  EXPECT_EQ(act("/editsave", "id=A&id=B&id=C&task_custom_name_value=Same&schedule_type=hourly").body, redirect());
  EXPECT_EQ(calls_of("A"), (std::vector<std::string>{"SetName Same", "SetType 2"}));
  EXPECT_EQ(calls_of("B"), std::vector<std::string>{});
  EXPECT_EQ(calls_of("C"), std::vector<std::string>{});
  // -1 is the value the fake schedule starts with, so the type of C was not touched at all.
  EXPECT_EQ(c->schedule->type, -1);
  EXPECT_EQ(log().back(), "save A,B,C count=3 flag=1");

  // Without any id the form becomes a new task.
  log().clear();
  // The log starts with "empty" in place of a read, and the setters run on the object labelled
  // "new". The name is applied just as it is for an existing task.
  EXPECT_EQ(act("/editsave", "task_custom_name_value=Fresh").body, redirect());
  EXPECT_EQ(log(), (std::vector<std::string>{"empty", "new SetName Fresh", "save new count=1 flag=1"}));

  // An id no task has saves nothing.
  log().clear();
  answer a2 = act("/editsave", "id=A&id=Z&task_custom_name_value=x");
  EXPECT_EQ(a2.body, "");
  // The good id A does not help: the unknown one stops the request before anything is read, so
  // there is no "read" line either.
  EXPECT_TRUE(log().empty());
  // Without the form token nothing happens either.
  EXPECT_EQ(post("/editsave", "id=A&task_custom_name_value=x", cookie_).status, 403);
  EXPECT_TRUE(log().empty());
}

TEST_F(TaskPages, CreateNewTaskAppliesTypePathsAndNameThenSavesANewTask) {
  const std::string docs = form_encode("T:\\data\\Docs");
  // These paths pass the check because both end in the same folder name, "Docs", with a local
  // source and a cloud destination. Rows that want a refusal break one of these conditions.
  const std::string usable = "&task_from_value=" + docs + "&task_to_value=%2FBackup%2FDocs";
  // Here the log is the whole log of the request and not just the setters, so it also fixes the
  // order: type, source, destination, name, then the schedule. The type words are matched exactly,
  // which makes "Sync" a backup with type 0, while "sync" gives 1 and "mirror" gives 4.
  struct create_case {
    const char* what;
    std::string form;
    HRESULT save_result;
    std::vector<std::string> log;
    bool redirected;
  } cases[] = {
      {"a mirror task",
       "sync_type=mirror" + usable + "&task_custom_name_value=Mine&schedule_type=manual",
       S_OK,
       {"empty", "new SetType 4", "new SetFrom T:\\data\\Docs", "new SetTo /Backup/Docs", "new SetName Mine",
        "new SetType 0", "save new count=1 flag=1"},
       true},
      {"any other type word is a backup",
       "sync_type=Sync" + usable + "&task_custom_name_value=",
       S_OK,
       {"empty", "new SetType 0", "new SetFrom T:\\data\\Docs", "new SetTo /Backup/Docs", "new SetName",
        "save new count=1 flag=1"},
       true},
      {"without a destination no path is set and the rest of the form is left",
       "sync_type=sync&task_from_value=a&task_custom_name_value=n&schedule_type=hourly",
       S_OK,
       {"empty", "new SetType 1", "save new count=1 flag=1"},
       true},
      {"a duplicate of an existing task: nothing created, no redirect",
       "sync_type=sync" + usable + "&task_custom_name_value=n",
       HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS),
       {"empty", "new SetType 1", "new SetFrom T:\\data\\Docs", "new SetTo /Backup/Docs", "new SetName n",
        "save new count=1 flag=1"},
       false},
      // The paths "/validate" refuses are refused before any task is made.
      {"a destination of another name",
       "sync_type=backup&task_from_value=" + docs + "&task_to_value=" + form_encode("/Backup of Documents") +
           "&task_custom_name_value=",
       S_OK, {}, false},
      {"two local paths",
       "sync_type=sync&task_from_value=" + docs + "&task_to_value=" + form_encode("T:\\other\\Docs") +
           "&task_custom_name_value=",
       S_OK, {}, false},
      {"a missing source",
       "sync_type=sync&task_from_value=" + form_encode("T:\\data\\Gone") + "&task_to_value=%2FBackup%2FGone"
       "&task_custom_name_value=",
       S_OK, {}, false},
      {"empty paths", "sync_type=sync&task_from_value=&task_to_value=&task_custom_name_value=", S_OK, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    exports_ = std::make_unique<recording_exports>();
    exports_->save_result = c.save_result;
    SetTaskPropertyExports(exports_->table());
    answer a = act("/createnewtask", c.form);
    EXPECT_EQ(a.status, 200);
    // The status is 200 either way; the empty body is what tells the client's side that no
    // redirect was given.
    EXPECT_EQ(a.body, c.redirected ? redirect() : "");
    // For the paths that are refused the log must be empty, while a save that fails leaves the
    // full list of setters and the save line.
    EXPECT_EQ(log(), c.log);
  }
}

}  // namespace

namespace {

// The library's own property objects behind the pages: the defaults a new task shows, and a posted
// form as the save receives it.
TEST_F(TaskPages, TheLibrarysPropertyObjectsShowTheirDefaultsAndTakeThePostedForm) {
  // Starts from the library's own table and replaces just the save, so that the objects behind the
  // page and the form are the real ones, and the test can keep what would have been stored.
  task_property_exports exports = DefaultTaskPropertyExports();
  ATL::CComPtr<ISyncTaskPropertiesArray> saved;
  // The lambda writes to a local variable by reference, so this table may be in use no longer than
  // the test body runs. The default table replaces it near the end.
  exports.save = [&](HWND, IComPtrArray* bindings, ISyncTaskPropertiesArray* properties, int flag, IUnknown*) {
    // A new task has no binding in the sync manager yet, so the save gets a null array and must
    // not look into it.
    EXPECT_EQ(bindings, nullptr);
    EXPECT_EQ(flag, 1);
    // Takes a reference of its own, which keeps the properties alive after the handler has let go
    // of them.
    saved = properties;
    return S_OK;
  };
  SetTaskPropertyExports(exports);

  // No task is posted yet, so these are the values the library gives to a new one. The schedule
  // type is expected to be empty, which is none of the words the form can send.
  auto values = page_values(get("/newtask", cookie_).body);
  const std::pair<const char*, std::string> defaults[] = {
      {"task_type", "backup"},          {"schedule_type", ""},          {"schedule_permanent_full_sync_rate_value", "1"},
      {"filter_type", "exclude"},       {"filter_exclude_temp", "1"},   {"filter_exclude_hidden", "1"},
      {"filter_exclude_system", "1"},   {"filter_exclude_custom", ""},  {"notifications_enabled", ""},
      {"creating_new_task", "1"},       {"task_from_value", ""},
  };
  for (const auto& [name, value] : defaults) EXPECT_EQ(values[name], value) << name;

  answer a = act("/createnewtask",
                 "sync_type=sync&task_from_value=" + form_encode("T:\\data\\Docs") +
                     "&task_to_value=%2FBackup%2FDocs&task_custom_name_value=Docs&schedule_type=daily"
                     "&schedule_mon=true&schedule_mon_value=07:45&filter_type=include&filter_include_custom=true"
                     "&filter_include_custom_value=" + form_encode("*.txt;notes/*") +
                     "&filter_exclude_bigger=true&filter_exclude_bigger_value=2&filter_exclude_bigger_unit=gb"
                     "&notifications_enabled=true&notifications_on_fail=true&notifications_cc_value=" +
                     form_encode("team@example.com"));
  EXPECT_EQ(a.body, redirect());
  // The library's objects count references without atomics, and the receive thread drops its own
  // after the answer is out: the next request runs only once it has.
  get("/none", cookie_);
  // Stops the test here if the save was not reached, since everything below reads from this
  // pointer.
  ASSERT_TRUE(saved);
  // The saved task read back through the same folds the page uses.
  namespace helper = SyncManager::Helper;
  helper::TYPE_UI_PROPERTIES type{};
  ASSERT_EQ(S_OK, helper::GetTypePropertiesForUI(saved, &type));
  EXPECT_EQ(type.nType, syncTaskTypeSM_synchronize);
  EXPECT_STREQ(type.bstrFrom, L"T:\\data\\Docs");
  EXPECT_STREQ(type.bstrTo, L"/Backup/Docs");
  EXPECT_STREQ(type.bstrName, L"Docs");
  // The strings that the helper functions fill in belong to the caller and are freed here with
  // SysFreeString, as are those of the filters and the notifications further down.
  SysFreeString(type.bstrFrom);
  SysFreeString(type.bstrTo);
  SysFreeString(type.bstrName);
  helper::SCHEDULE_DAILY_UI_PROPERTIES daily{};
  ASSERT_EQ(S_OK, helper::GetScheduleDailyPropertiesForUI(saved, &daily));
  // Bit 2 and slot 1 are both Monday, and 07:45 is 7 * 3600 + 45 * 60 = 27900 seconds. The other
  // bits of the mask are left unchecked.
  EXPECT_EQ(daily.byStartDays & 2, 2);
  EXPECT_EQ(daily.nStartTime[1], 27900);
  helper::FILTER_UI_PROPERTIES filters{};
  ASSERT_EQ(S_OK, helper::GetFilterPropertiesForUI(saved, &filters));
  EXPECT_TRUE(filters.bInclude);
  // The two patterns were split into filters of different kinds when the form was applied; reading
  // them back must join them with a semicolon in the order they were posted.
  EXPECT_STREQ(filters.bstrIncludeCustom, L"*.txt;notes/*");
  EXPECT_EQ(filters.wExcludeFlags & 0x200, 0);  // the temporary-files exclusion is off in include mode
  EXPECT_EQ(filters.wExcludeFlags & 0x100, 0x100);
  // 2 gb is 2147483648, one more than a 32-bit int can hold, so the shift has to be done on a long
  // long.
  EXPECT_EQ(filters.llBiggerThan, 2LL << 30);
  SysFreeString(filters.bstrIncludeCustom);
  // Freed although the test does not look at it, as the helper may have allocated it;
  // SysFreeString accepts a null pointer.
  SysFreeString(filters.bstrExcludeCustom);
  helper::NOTIFICATIONS_UI_PROPERTIES notifications{};
  ASSERT_EQ(S_OK, helper::GetNotificationsPropertiesForUI(saved, &notifications));
  EXPECT_TRUE(notifications.bEnabled);
  // These members hold the flag's bit and not a plain 1, so failure reads back as 2. Success was
  // not posted and must be 0.
  EXPECT_EQ(notifications.nOnFailure, 2);
  EXPECT_EQ(notifications.nOnSuccess, 0);
  EXPECT_STREQ(notifications.bstrCc, L"team@example.com");
  SysFreeString(notifications.bstrCc);
  // Let go while no request is running, because the count of these objects is not atomic and must
  // not be changed by two threads at a time.
  saved.Release();

  // Without the library's reading and saving of tasks nothing is saved and nothing answered.
  SetTaskPropertyExports(DefaultTaskPropertyExports());
  // The same paths were accepted earlier in this test, so the empty answer comes from the save and
  // not from the path check.
  EXPECT_EQ(act("/createnewtask", "sync_type=sync&task_from_value=" + form_encode("T:\\data\\Docs") +
                                      "&task_to_value=%2FBackup%2FDocs&task_custom_name_value=")
                .body,
            "");
  // The manager knows this id, so the lookup succeeds and the request gets as far as the library's
  // table, where reading the properties fails. The fake properties in exports_ play no part,
  // because that table is not installed now.
  add_task(L"A", L"First");
  EXPECT_EQ(get("/edit?id=A", cookie_).body, "");
}

}  // namespace
