// The web interface signed in, over loopback: routing with and without a pending token, plain
// files from the template folder, the task list and the task actions.
#include "service/web/handlers/tests/web_test_support.h"

#include <future>
#include <regex>
#include <thread>

#include "service/web/handlers/page_operations.h"

namespace {

using namespace web_test;
using namespace std::chrono_literals;

// Sends HTTP requests as a signed-in client and compares status, headers and body with what the
// templates should give. Each test fills manager_ with tasks, a summary or log paths, and the
// pages are built from these. Actions leave their calls in manager_->log, where both their order
// and their absence can be checked. List pages are read back through rows, one text for each task.
// The last test leaves the server out and calls HandleRequest on bare handler objects.
class WebPages : public WebInterface {
 protected:
  void SetUp() override {
    WebInterface::SetUp();
    sign_in();
  }
  // Pages carry absolute links, so the expected text needs the port of this run.
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/quillmere"; }
  // The rows of the list page as their texts between "[row " and "]".
  static std::vector<std::string> rows(const std::string& body) {
    std::vector<std::string> found;
    // A match ends at the first closing bracket, so a row's text must not hold one. The save-as
    // row starts with "[saveas " and is therefore not counted as a task.
    std::regex row("\\[row ([^\\]]*)\\]");
    // The iterators refer to both body and row, so the expression has to be a named object that
    // lives as long as the loop.
    for (auto it = std::sregex_iterator(body.begin(), body.end(), row); it != std::sregex_iterator(); ++it)
      found.push_back((*it)[1]);
    return found;
  }
};

// The same session asks for paths before and during a token wait, because the wait changes what a
// path means: "/start" is an action at first and a plain file later, while "/verify2fa" goes the
// other way.
TEST_F(WebPages, RoutingIsExactAndCaseSensitiveAndTheTokenWaitShowsOnlyItsPages) {
  write("Edit", "file Edit");
  // This file shares its name with an action, so the body tells which of the two answered.
  write("start", "file start");
  write("sub/a.js", "alert(1)");
  write("style.css", "body{}");
  struct route_case {
    const char* target;
    int status;
    const char* body_start;  // "" : an empty body
    const char* type;        // nullptr: not looked at
  };
  const route_case signed_in[] = {
      {"", 200, "LIST", "text/html"},
      {"/", 200, "LIST", "text/html"},
      {"/Edit", 200, "file Edit", "application/octet-stream"},
      {"/edit/", 200, "", nullptr},
      {"/Start", 200, "", nullptr},
      {"/start", 403, "", nullptr},  // a changing path wants a POST with the token
      {"/sub/a.js", 200, "alert(1)", "application/x-javascript js"},
      {"/style.css", 200, "body{}", "text/css"},
      {"/verify2fa", 200, "", nullptr},  // no token is awaited: a file name
      {"/2fa_request_sms", 200, "", nullptr},
      {"/signin", 200, "SIGNIN", "text/html"},
  };
  // During the wait the task paths are not routed. "/start" sends the file of that name and
  // "/viewlog" finds no such file, while "/verify2fa" now counts as a changing path and refuses a
  // GET.
  const route_case token_pending[] = {
      {"", 200, "TWOFACTOR", "text/html"},
      {"/", 200, "TWOFACTOR", "text/html"},
      {"/start", 200, "file start", "application/octet-stream"},
      {"/Edit", 200, "file Edit", nullptr},
      {"/viewlog?id=A", 200, "", nullptr},
      {"/verify2fa", 403, "", nullptr},
  };
  auto check = [&](const route_case& c) {
    SCOPED_TRACE(c.target);
    answer a = get(c.target, cookie_);
    EXPECT_EQ(a.status, c.status);
    // An empty start needs its own check, because every body begins with the empty string and a
    // prefix test would prove nothing.
    if (*c.body_start) {
      EXPECT_EQ(a.body.rfind(c.body_start, 0), 0u) << a.body;
    } else {
      EXPECT_EQ(a.body, "");
    }
    if (c.type) {
      EXPECT_EQ(a.headers["Content-Type"], c.type);
    }
  };
  for (const auto& c : signed_in) check(c);
  // The second table is valid only between this call and SetToken below.
  auto waiting = wait_for_token(L"half-open");
  for (const auto& c : token_pending) check(c);
  two_factor_->SetToken(L"done");
  // Getting the result makes sure the wait is over before the list page is asked for again.
  EXPECT_EQ(waiting.get(), L"done");
  check(signed_in[0]);
  // "/start" was requested in both tables, yet no task action may have run.
  EXPECT_TRUE(manager_->log->empty());
}

TEST_F(WebPages, AFileOfExactlyOneMebibyteIsOneFullPieceThenAnEmptyRead) {
  // The size equals one full piece, so the first read cannot show that the file has ended. Only a
  // further read that brings nothing does, which is the "write 0" expected below.
  std::string big(1048576, 'x');
  // Scattered letters make lost or shifted data visible: offset 0 gets 'a', offset 4099 gets 'r'
  // (4099 % 26 is 17) and offset 8198 gets 'i'.
  for (std::size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>('a' + i % 26);
  write("big.bin", big);
  answer a = get("/big.bin", cookie_);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.headers["Content-Length"], "1048576");
  // Compared as a bool so that a mismatch does not print a mebibyte of text.
  EXPECT_TRUE(a.body == big);

  ATL::CComObject<CRecordingResponse>* response = nullptr;
  auto held = make(response);
  EXPECT_EQ(S_OK, SendFileToResponse(win::path(L"T:\\web\\big.bin"), response));
  EXPECT_EQ(response->calls, (std::vector<std::string>{"header Content-Type: application/octet-stream",
                                                       "begin 0 1048576", "write 1048576", "write 0", "end"}));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), SendFileToResponse(win::path(L"T:\\web\\none.bin"), response));
}

TEST_F(WebPages, TheListShowsTheSummaryEveryTaskAndTheSaveAsRow) {
  // No task has been added yet, so the figures in the heading must come from the summary and not
  // from counting rows.
  manager_->summary.uCount = 3;
  manager_->summary.uInProgress = 1;
  manager_->summary.uFailed = 1;
  answer a = get("/", cookie_);
  EXPECT_NE(a.body.find("title=Quillmere Sync Service h1=Synchronization task list "
                        "h2=Total tasks: 3    Running: 1    Failed: 1\n"),
            std::string::npos)
      << a.body;
  EXPECT_NE(a.body.find("url=" + base_url() + " title="), std::string::npos);

  struct count_case {
    int tasks;
    bool save_as;
  };
  for (const auto& c : {count_case{0, false}, count_case{0, true}, count_case{1, true}, count_case{3, false},
                        count_case{3, true}}) {
    SCOPED_TRACE(std::to_string(c.tasks) + (c.save_as ? " with save-as" : ""));
    // The tasks of the case before must go, or the row count would include them.
    manager_->tasks.clear();
    for (int i = 0; i < c.tasks; ++i) {
      // The save-as task sits between the others in the sync manager's list.
      if (c.save_as && i == 1) {
        auto* s = manager_->add_task(L"SAVEAS");
        s->type = syncManagerBindingType_save_as;
        s->name = L"Save As";
      }
      auto* t = manager_->add_task(L"T" + std::to_wstring(i));
      t->name = L"Task " + std::to_wstring(i);
      t->source = L"C:\\Data\\" + std::to_wstring(i);
      t->destination = L"/Backup/" + std::to_wstring(i);
      t->type_text = L"Backup";
      t->state_text = L"Idle";
    }
    // The loop reaches i == 1 only with two or more tasks. With none or one, the save-as task is
    // added here, at the end of the list.
    if (c.save_as && c.tasks < 2) {
      auto* s = manager_->add_task(L"SAVEAS");
      s->type = syncManagerBindingType_save_as;
      s->name = L"Save As";
    }
    answer page = get("/", cookie_);
    auto listed = rows(page.body);
    // An ASSERT, because the loop below indexes listed by task number.
    ASSERT_EQ(listed.size(), static_cast<std::size_t>(c.tasks)) << page.body;
    for (int i = 0; i < c.tasks; ++i) {
      std::string n = std::to_string(i);
      EXPECT_EQ(listed[i], "url=" + base_url() + " id=T" + n + " class=stopped name=Task " + n +
                               " state=Idle type=Backup up=0 bytes down=0 bytes from=C:\\Data\\" + n + " to=/Backup/" +
                               n + " csrf=" + csrf_);
    }
    // The save-as row is in the page either way. Without such a task its fields are all empty,
    // while with one the sizes read "0 bytes" and the name is filled in.
    const std::string save_as_row = c.save_as ? "[saveas id= class= name=Save As state= type= up=0 bytes down=0 bytes from= to=]"
                                              : "[saveas id= class= name= state= type= up= down= from= to=]";
    EXPECT_NE(page.body.find(save_as_row), std::string::npos) << page.body;
  }
}

TEST_F(WebPages, RenderedPagesLeaveNoFileBehind) {
  manager_->add_task(L"A");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get("/", cookie_).body.rfind("LIST", 0), 0u);
  auto html_files = [&] {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(private_root() + "/tmp"))
      count += entry.path().extension() == ".html";
    return count;
  };
  // The answer is complete before the handler deletes its file: wait for the deletion.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (html_files() != 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  // The wait above also ends after ten seconds, so this check tells a finished deletion from a
  // timeout.
  EXPECT_EQ(html_files(), 0);
}

TEST_F(WebPages, StatesShowTheirProgressAndTheirClasses) {
  // The percentage follows the state: in progress, starting and paused show it, the other states
  // here do not. The class also depends on the paused flag: a running task with the flag set gets
  // "paused" and a stopped one "stopped_paused", but the paused state without the flag gets no
  // class.
  struct state_case {
    tagSyncManagerBindingState state;
    BOOL paused;
    const wchar_t* text;
    const char* shown;
    const char* state_class;
  } cases[] = {
      {syncManagerBindingState_in_progress, FALSE, L"In Progress", "In Progress (42%)", ""},
      {syncManagerBindingState_starting, FALSE, L"Starting", "Starting (42%)", ""},
      {syncManagerBindingState_paused, FALSE, L"Paused", "Paused (42%)", ""},
      {syncManagerBindingState_failed, FALSE, L"Failed", "Failed", "stopped"},
      {syncManagerBindingState_disabled, FALSE, L"Paused", "Paused", "stopped"},
      {syncManagerBindingState_idle, FALSE, L"", "", "stopped"},
      {syncManagerBindingState_stopped, TRUE, L"Stopped", "Stopped", "stopped_paused"},
      {syncManagerBindingState_in_progress, TRUE, L"In Progress", "In Progress (42%)", "paused"},
      {syncManagerBindingState_wait_for_connection, FALSE, L"Waiting for connection...", "Waiting for connection...",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    manager_->tasks.clear();
    auto* t = manager_->add_task(L"A");
    t->state = c.state;
    t->paused = c.paused;
    t->state_text = c.text;
    // Set for every state, so a missing percentage is the page's choice and not a lack of data.
    t->progress = 42;
    // 1536 bytes are 1.5 times 1024 and show as "1.50 KB", while 5 << 20 bytes are a whole number
    // of megabytes and show as "5 MB" without decimals.
    t->uploaded = 1536;
    t->downloaded = 5u << 20;
    auto listed = rows(get("/", cookie_).body);
    ASSERT_EQ(listed.size(), 1u);
    // The " type=" after the state pins its end, so "Failed (42%)" would not pass for "Failed".
    EXPECT_NE(listed[0].find(std::string(" class=") + c.state_class + " name= state=" + c.shown + " type="),
              std::string::npos)
        << listed[0];
    EXPECT_NE(listed[0].find("up=1.50 KB down=5 MB"), std::string::npos) << listed[0];
  }
}

// The summary's total counts the tasks the list shows: the built-in save-as task, which the sync
// manager counts too, has its own row and is no task of the user's.
TEST_F(WebPages, TheTotalLeavesOutTheSaveAsTask) {
  struct total_case {
    int tasks;
    bool save_as;
    // The space at the end keeps "2 " from matching a longer number such as 23.
    const char* total;
  } cases[] = {{0, true, "Total tasks: 0 "}, {2, true, "Total tasks: 2 "}, {2, false, "Total tasks: 2 "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    manager_->tasks.clear();
    for (int i = 0; i < c.tasks; ++i) manager_->add_task(L"T" + std::to_wstring(i));
    if (c.save_as) manager_->add_task(L"SAVEAS")->type = syncManagerBindingType_save_as;
    // The manager's count includes the save-as task: with two tasks and save-as it is 3, and the
    // page must still say 2.
    manager_->summary.uCount = static_cast<UINT>(c.tasks + (c.save_as ? 1 : 0));
    const std::string body = get("/", cookie_).body;
    EXPECT_NE(body.find(std::string("h2=") + c.total), std::string::npos) << body;
    EXPECT_EQ(rows(body).size(), static_cast<std::size_t>(c.tasks));
  }
}

// A task of one item lists the item's own source and destination, as its edit page shows them, not
// the folders around them.
TEST_F(WebPages, TheListNamesATasksItemBelowItsFolders) {
  struct path_case {
    const wchar_t* source;
    const wchar_t* destination;
    // An empty name and a missing one are separate cases, and both must leave the folders as they
    // are. For "C:\" the item is joined without a second backslash.
    const wchar_t* item;  // nullptr: the task gives no item name
    const char* from;
    const char* to;
  } cases[] = {
      {L"C:\\home", L"Quillmere", L"WebSrc", "C:\\home\\WebSrc", "Quillmere\\WebSrc"},
      {L"C:\\", L"Quillmere\\Backups", L"Docs", "C:\\Docs", "Quillmere\\Backups\\Docs"},
      {L"Quillmere\\Music", L"T:\\data", L"Album", "Quillmere\\Music\\Album", "T:\\data\\Album"},
      {L"C:\\Data", L"Quillmere\\Data", L"", "C:\\Data", "Quillmere\\Data"},
      {L"C:\\Data", L"Quillmere\\Data", nullptr, "C:\\Data", "Quillmere\\Data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    manager_->tasks.clear();
    auto* t = manager_->add_task(L"A");
    t->source = c.source;
    t->destination = c.destination;
    if (c.item) t->more_details[syncManagerBindingDetails_item_name] = c.item;
    auto listed = rows(get("/", cookie_).body);
    ASSERT_EQ(listed.size(), 1u);
    // The " csrf=" that follows pins the end of the destination, so an item name wrongly added to
    // it would not match.
    EXPECT_NE(listed[0].find(std::string(" from=") + c.from + " to=" + c.to + " csrf="), std::string::npos) << listed[0];
  }
}

TEST_F(WebPages, OneFailingTaskCallSendsNothing) {
  for (const char* method : {"GetDetails", "GetId", "GetProgressInfo", "GetState", "IsPaused", "GetType"}) {
    SCOPED_TRACE(method);
    manager_->tasks.clear();
    manager_->add_task(L"A");
    // A comes first and works, so an empty body shows that a page already begun is dropped whole
    // when a later task fails. The status stays 200 all the same.
    manager_->add_task(L"B")->failing = method;
    answer a = get("/", cookie_);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "");
  }
}

TEST_F(WebPages, ActionsChangeTheNamedTasksInOrderThenRedirect) {
  for (const wchar_t* id : {L"A", L"B", L"C"}) manager_->add_task(id);
  const std::string redirect = "REDIRECT url=" + base_url() + " delay=1 csrf=" + csrf_;
  // The cases run on one set of tasks and build on each other. In "id=B&id=X&id=C" B is removed
  // before the unknown X ends the walk, so C is left for the next case, and there is no redirect
  // although something changed.
  struct action_case {
    const char* target;
    const char* form;
    std::vector<std::string> log;
    bool redirects;
  } cases[] = {
      {"/pause", "id=A&id=B", {"pause A", "pause B"}, true},
      {"/resume", "id=B", {"resume B"}, true},
      {"/stop", "id=C", {"stop 0 1 C"}, true},
      {"/start", "id=A&id=C", {"start A", "start C"}, true},
      {"/stop", "id=X&id=A", {}, false},  // an unknown first id changes nothing
      {"/pause", "", {}, false},          // no id at all
      {"/remove", "id=B&id=X&id=C", {"remove B"}, false},
      {"/remove", "id=C", {"remove C"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + "?" + c.form);
    // Each case compares the whole log, so the calls of the one before must be gone.
    manager_->log->clear();
    answer a = act(c.target, c.form);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(*manager_->log, c.log);
    EXPECT_EQ(a.body, c.redirects ? redirect : "");
  }
  // A failing start stops at its task: later ids are not acted on.
  manager_->task(0)->start_result = E_FAIL;
  manager_->log->clear();
  manager_->add_task(L"D");
  EXPECT_EQ(act("/start", "id=A&id=D").body, "");
  // The failing call itself is logged, and D is missing because the walk ended at A.
  EXPECT_EQ(*manager_->log, std::vector<std::string>{"start A"});
}

TEST_F(WebPages, TheLogOfTheFirstNamedTaskIsSent) {
  manager_->add_task(L"A");
  manager_->add_task(L"B");
  std::filesystem::create_directories(host("logs"));
  std::ofstream(host("logs/task_log_1.log")) << "log of A\r\n";
  std::ofstream(host("logs/task_log_2.log")) << "log of B\r\n";
  manager_->log_paths[L"A"] = L"T:\\logs\\task_log_1.log";
  manager_->log_paths[L"B"] = L"T:\\logs\\task_log_2.log";
  answer a = get("/viewlog?id=A&id=B", cookie_);
  EXPECT_EQ(a.body, "log of A\r\n");
  EXPECT_EQ(a.headers["Content-Type"], "text/plain;charset=utf-8");
  EXPECT_EQ(get("/viewlog?id=B", cookie_).body, "log of B\r\n");
  // X is no task and has no log path, so nothing is sent.
  EXPECT_EQ(get("/viewlog?id=X", cookie_).body, "");
  // Here the task is known and its path is given, but there is no file at that path; the answer is
  // an empty body too.
  manager_->log_paths[L"A"] = L"T:\\logs\\missing.log";
  EXPECT_EQ(get("/viewlog?id=A", cookie_).body, "");
}

TEST_F(WebPages, APageWithoutOneOfItsVariablesIsNotSent) {
  manager_->add_task(L"A");
  // This template names only the delay, not the address and token the usual redirect page shows.
  // The page is built after the action, so the pause stays done although no page arrives.
  write("redirect.html", "REDIRECT delay={var%redirect_delay%}");
  answer a = act("/pause", "id=A");
  EXPECT_EQ(*manager_->log, std::vector<std::string>{"pause A"}) << "the action is done";
  EXPECT_EQ(a.body, "");
  // The blocks for the table and its rows are there, but the row names only one of the task's
  // variables. Task A makes sure that a row has to be filled.
  write("list.html", "LIST {block%tasks_table%}{block%task_row%}{var%task_name%}{endblock%task_row%}{endblock%tasks_table%}");
  EXPECT_EQ(get("/", cookie_).body, "");
}

// Built on ComBalance and not on WebInterface, so no sign-in or server gives the handlers their
// service objects.
class HandlerMembers : public ComBalance {};

TEST_F(HandlerMembers, HandlersWithoutTheirServiceObjectRefuseFirst) {
  ATL::CComObject<CPathRequest>* request = nullptr;
  auto request_holder = make(request);
  ATL::CComObject<CRecordingResponse>* response = nullptr;
  auto response_holder = make(response);
  // The first argument is a null pointer used only for its type, from which decltype picks the
  // handler class to create. It is never dereferenced.
  auto run = [&](auto* tag, IHttpRequest* r, IHttpResponse* w) {
    using handler_type = std::remove_pointer_t<decltype(tag)>;
    ATL::CComObject<handler_type>* handler = nullptr;
    auto holder = make(handler);
    return handler->HandleRequest(r, w);
  };
  // The request and response are null as well, so E_UNEXPECTED shows that the service object is
  // checked before the arguments.
  EXPECT_EQ(E_UNEXPECTED, run(static_cast<CHttpRequestHandlerTaskListImpl*>(nullptr), nullptr, nullptr));
  EXPECT_EQ(E_UNEXPECTED, run(static_cast<CHttpRequestHandlerPauseTaskImpl*>(nullptr), request, response));
  EXPECT_EQ(E_UNEXPECTED, run(static_cast<CHttpRequestHandlerViewLogImpl*>(nullptr), request, response));
  EXPECT_EQ(E_UNEXPECTED, run(static_cast<CHttpRequestHandler2FAVerifyImpl*>(nullptr), nullptr, nullptr));
  EXPECT_EQ(E_UNEXPECTED, run(static_cast<CHttpRequestHandler2FARequestSMSImpl*>(nullptr), request, response));
  // These two handlers have no service object set either, yet they answer for the null argument:
  // the response is missing in the first call and the request in the second.
  EXPECT_EQ(E_INVALIDARG, run(static_cast<CHttpRequestHandlerBaseImpl*>(nullptr), request, nullptr));
  EXPECT_EQ(E_INVALIDARG, run(static_cast<CHttpRequestHandler2FAImpl*>(nullptr), nullptr, response));
  // None of the handlers given this response may have written to it before refusing.
  EXPECT_TRUE(response->calls.empty());
}

}  // namespace
