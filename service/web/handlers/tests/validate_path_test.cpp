// "/validate" over loopback: the paths of a new task on drive T: and in the emulator's cloud, the
// e-mail copy list, and whether the edited tasks are busy.
#include "service/web/handlers/tests/cloud_account.h"
#include "service/web/handlers/tests/web_test_support.h"

namespace {

using namespace web_test;

std::string json(bool result, bool in_progress, const std::string& description) {
  return std::string("{\"result\": ") + (result ? "true" : "false") + ", \"inprogress\": " +
         (in_progress ? "true" : "false") + ", \"description\": \"" + description + "\"}";
}

const std::string fine = "Everything is ok. You can create a task with this parameters.";
const std::string bad_cc =
    "Incorrect format of CC field. There must be one or more valid email addresses separated by comma, semicolon or "
    "space.";

class ValidatePath : public WebInterface {
 protected:
  void SetUp() override {
    WebInterface::SetUp();
    for (const char* folder : {"data/Docs", "data/Music", "other"}) std::filesystem::create_directories(host(folder));
    std::ofstream(host("data/file.txt")) << "text";
    cloud_.sign_in();
    backup_ = cloud_.emulator.add_folder(cloud_.user, "0", "Backup");
    cloud_.emulator.add_folder(cloud_.user, "0", "Music");
    auto docs = cloud_.emulator.add_folder(cloud_.user, "0", "CloudDocs");
    cloud_.emulator.add_folder(cloud_.user, docs, "Docs");
    sign_in();
  }
  void TearDown() override {
    cloud_.stop();
    WebInterface::TearDown();
  }
  answer check_new(const std::string& from, const std::string& to, const std::string& cc = "") {
    return act("/validate", "action=create&cc=" + form_encode(cc) + "&from=" + form_encode(from) +
                                "&to=" + form_encode(to));
  }

  cloud_account cloud_;
  std::string backup_;
};

TEST_F(ValidatePath, NewTaskPathsAnswerEachDescriptionExactly) {
  struct path_case {
    const char* from;
    const char* to;
    const char* cc;
    bool result;
    std::string description;
  } cases[] = {
      {"", "/Backup/Docs", "", false, "From/To fields can not be empty"},
      {"T:\\data\\Docs", "", "", false, "From/To fields can not be empty"},
      {"T:\\data\\Docs", "/Backup/Other", "", false,
       "The name of source and destination folder/file should be the same."},
      {"T:\\data\\Docs", "/Backup/docs", "", false,
       "The name of source and destination folder/file should be the same."},
      {"T:\\data\\Missing", "/Backup/Missing", "", false, "Path in From field not exists."},
      {"T:\\nowhere\\Docs", "/Backup/Docs", "", false, "Path in From field not exists."},
      {"/CloudDocs/None", "T:\\other\\None", "", false, "Path in From field not exists."},
      {"T:\\data\\Docs", "/Nowhere/Docs", "", false, "Path in To field not exists."},
      {"T:\\data\\Docs", "T:\\nowhere\\Docs", "", false, "Path in To field not exists."},
      {"T:\\data\\Docs", "T:\\other\\Docs", "", false,
       "In one of fields (From or To) should be a Quillmere path."},
      {"/CloudDocs/Docs", "/Backup/Docs", "", false, "In one of fields (From or To) should be a Local path."},
      // The destination itself need not exist; its parent must.
      {"T:\\data\\Docs", "/Backup/Docs", "", true, fine},
      {"T:\\data\\file.txt", "/Backup/file.txt", "", true, fine},
      {"/Music", "T:\\data\\Music", "", true, fine},
      // A drive root skips the name comparison and is looked up itself.
      {"T:\\", "/Backup/Anything", "", true, fine},
      {"T:\\data\\Docs", "/Backup/Docs", "me@example.com; you@example.org,them@example.net", true, fine},
      {"T:\\data\\Docs", "/Backup/Docs", "me@example", false, bad_cc},
      {"T:\\data\\Docs", "/Backup/Docs", "a@b.c", true, fine},
      {"T:\\data\\Docs", "/Backup/Docs", "a@b", false, bad_cc},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to + " cc " + c.cc);
    answer a = check_new(c.from, c.to, c.cc);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.headers["Content-Type"], "text/plain");
    EXPECT_EQ(a.body, json(c.result, false, c.description));
  }
  // Nothing was made in the cloud by looking.
  EXPECT_FALSE(cloud_.emulator.find(cloud_.user, "Backup/Docs"));
  EXPECT_FALSE(cloud_.emulator.find(cloud_.user, "Nowhere"));
}

// Folders another client makes while the service runs pass the check at once, though the service
// listed their parents before: a name the cached listing misses is asked of the service.
TEST_F(ValidatePath, CloudFoldersMadeElsewherePassAtOnce) {
  const std::string missing = json(false, false, "Path in From field not exists.");
  // The top folder's listing and a subfolder's are read and cached.
  EXPECT_EQ(check_new("/Music", "T:\\data\\Music").body, json(true, false, fine));
  EXPECT_EQ(check_new("/CloudDocs/Later", "T:\\other\\Later").body, missing);
  cloud_.emulator.add_folder(cloud_.user, "0", "Fresh");
  cloud_.emulator.add_folder(cloud_.user, cloud_.emulator.find(cloud_.user, "CloudDocs")->id, "Later");
  EXPECT_EQ(check_new("/Fresh", "T:\\data\\Fresh").body, json(true, false, fine));
  EXPECT_EQ(check_new("/CloudDocs/Later", "T:\\other\\Later").body, json(true, false, fine));
  EXPECT_EQ(check_new("T:\\data\\Docs", "/Fresh/Docs").body, json(true, false, fine));
  // A name that is missing on the service stays missing.
  EXPECT_EQ(check_new("/Stale", "T:\\data\\Stale").body, missing);
}

TEST_F(ValidatePath, AFailingCloudLookupReportsItsErrorText) {
  cloud_.sign_out();
  answer a = check_new("T:\\data\\Docs", "/Backup/Docs");
  const std::string prefix = "{\"result\": false, \"inprogress\": false, \"description\": \"An error occurred during "
                             "validation. Error: ";
  EXPECT_EQ(a.body.rfind(prefix, 0), 0u) << a.body;
  EXPECT_GT(a.body.size(), prefix.size() + 2);
}

TEST_F(ValidatePath, ExistingTasksReportWhetherAnyIsBusy) {
  for (int state = 0; state <= 15; ++state) {
    SCOPED_TRACE(state);
    manager_->tasks.clear();
    manager_->add_task(L"A")->state = syncManagerBindingState_idle;
    manager_->add_task(L"B")->state = static_cast<tagSyncManagerBindingState>(state);
    const bool busy = state == 2 || state == 3 || state == 4 || state == 5 || state == 9 || state == 10 ||
                      state == 12 || state == 13 || state == 14;
    EXPECT_EQ(act("/validate", "action=edit&cc=&task_ids=A,B").body, json(true, busy, fine));
  }
  manager_->tasks.clear();
  manager_->add_task(L"A")->state = syncManagerBindingState_in_progress;
  manager_->add_task(L"B")->state = syncManagerBindingState_idle;
  struct ids_case {
    const char* form;
    std::string body;
  } cases[] = {
      {"action=edit&cc=&task_ids=B,A", json(true, true, fine)},
      {"action=Create&cc=&task_ids=A", json(true, true, fine)},
      // The walk stops at a task that does not exist, even before a busy one.
      {"action=edit&cc=&task_ids=Z", json(true, false, fine)},
      {"action=edit&cc=&task_ids=B,Z,A", json(true, false, fine)},
      {"action=edit&cc=&task_ids=", json(true, false, fine)},
      // The copy list is checked for existing tasks too, and a refusal is never in progress.
      {"action=edit&cc=not-an-address&task_ids=A", json(false, false, bad_cc)},
      // Without a required argument there is no answer at all.
      {"action=edit&task_ids=A", ""},
      {"cc=&task_ids=A", ""},
      {"action=edit&cc=", ""},
      {"action=create&cc=&from=T%3A%5Cdata%5CDocs", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    EXPECT_EQ(act("/validate", c.form).body, c.body);
  }
  EXPECT_TRUE(manager_->log->empty());
}

TEST_F(ValidatePath, IsAnyTaskBusyAnswersItsCodes) {
  manager_->add_task(L"A")->state = syncManagerBindingState_wait_for_connection;
  manager_->add_task(L"B")->state = syncManagerBindingState_paused;
  ATL::CComObject<CHttpRequestHandlerValidatePathImpl>* handler = nullptr;
  auto held = make(handler);
  EXPECT_EQ(E_UNEXPECTED, handler->IsAnyTaskBusy(L"A"));
  handler->SetSyncManager(manager_);
  EXPECT_EQ(E_INVALIDARG, handler->IsAnyTaskBusy(L""));
  EXPECT_EQ(S_OK, handler->IsAnyTaskBusy(L"B,A"));
  EXPECT_EQ(S_FALSE, handler->IsAnyTaskBusy(L"B"));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NOT_FOUND), handler->IsAnyTaskBusy(L"Z,A"));
  manager_->task(1)->failing = "GetState";
  EXPECT_EQ(E_FAIL, handler->IsAnyTaskBusy(L"B,A"));

  // Without "cc" the handler writes nothing and says why.
  ATL::CComObject<CRecordingResponse>* response = nullptr;
  auto response_held = make(response);
  ATL::CComObject<CPathRequest>* request = nullptr;
  auto request_held = make(request);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NOT_FOUND), handler->HandleRequest(request, response));
  EXPECT_TRUE(response->calls.empty());
}

}  // namespace
