// The page templates the service ships: each holds exactly the variables its handlers fill, and
// each renders through the real handlers with realistic values.
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "service/html_template/html_template.h"
#include "service/web/handlers/task_property_exports.h"
#include "service/web/handlers/tests/cloud_account.h"
#include "service/web/handlers/tests/task_page_variables.h"
#include "service/web/handlers/tests/task_property_fakes.h"
#include "service/web/handlers/tests/web_test_support.h"

namespace {

using namespace web_test;
using namespace property_fakes;

// The folder of the shipped templates, set by the build and used without a trailing slash.
const std::string shipped = QM_WEB_TEMPLATES;

// Opened in binary mode so that the text equals the served bytes exactly. A file that cannot be
// opened reads as empty text.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every name a variable tag or an if-tag of the file uses.
std::set<std::string> used_names(const std::string& text) {
  std::set<std::string> names;
  // The second group is the name up to the next percent sign: {var%title%} gives "title" and
  // {if%!signin_failed%} gives "!signin_failed".
  std::regex tag("\\{(var|if)%([^%]*)%\\}");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), tag); it != std::sregex_iterator(); ++it) {
    std::string name = (*it)[2];
    // A leading exclamation mark belongs to the condition and not to the name, so both forms of an
    // if-tag count as the same variable.
    if (!name.empty() && name[0] == '!') name.erase(0, 1);
    names.insert(name);
  }
  return names;
}

// What the handlers fill in one template: names at page level, and names inside blocks, each block
// given by its path from the page. A change to a handler's variables has to be repeated here.
struct page_contract {
  const char* file;
  std::vector<std::string> top;
  // block path ("tasks_table/task_row") -> its variables
  std::vector<std::pair<std::string, std::vector<std::string>>> blocks;
};

std::vector<page_contract> contracts() {
  const std::vector<std::string> row = {"task_name", "task_state", "task_type", "task_uploaded",
                                        "task_downloaded", "task_from", "task_to"};
  // Listed tasks have three variables more than the save-as row: HandleRequest sets server_url
  // only on the rows it lists, and FillTaskRow leaves out the id and the state class for the
  // save-as type.
  std::vector<std::string> task_row = row;
  for (const char* extra : {"server_url", "task_id", "task_state_hidden"}) task_row.push_back(extra);
  return {
      {"list.html", {"server_url", "title", "header1", "header2", "csrf_token"},
       {{"tasks_table/task_row", task_row}, {"tasks_table/save_as_task_row", row}}},
      {"info.html", task_page::info_variables(), {}},
      {"redirect.html", {"server_url", "redirect_delay"}, {}},
      {"2fa.html", {"server_url", "header1", "prev_error_message", "sms_requested", "csrf_token"}, {}},
      {"signin.html", {"server_url", "signin_failed", "signin_wait"}, {}},
  };
}

// The real handlers over loopback, with the shipped folder as the template folder.
class ShippedPagesServed : public WebInterface {
 protected:
  // The base class comes first, because the cloud sign-in writes settings and needs the test's
  // private hives in place. The table in use before is kept for TearDown. The shipped folder is
  // mapped to S: so that the service can be given a drive path to it.
  void SetUp() override {
    WebInterface::SetUp();
    exports_ = std::make_unique<recording_exports>();
    previous_ = SetTaskPropertyExports(exports_->table());
    cloud_.sign_in();
    sign_in();
    shipped_drive_ = std::make_unique<win::scoped_drive>(L"S:", shipped);
    set_template_folder(L"S:\\");
  }
  void TearDown() override {
    cloud_.stop();
    // The earlier table goes back before the recorder is destroyed, so the process is not left
    // with a table made by an object that is gone.
    SetTaskPropertyExports(previous_);
    exports_.reset();
    shipped_drive_.reset();
    WebInterface::TearDown();
  }
  // Takes the answer by value because operator[] on its headers may insert an entry. Searching
  // backwards from position 0 tests only the start of the body. No variable tag or if-tag may be
  // left in the text.
  void expect_page(answer a, const std::vector<std::string>& shown) {
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.headers["Content-Type"], "text/html");
    EXPECT_EQ(a.body.rfind("<!DOCTYPE html>", 0), 0u) << a.body.substr(0, 200);
    EXPECT_EQ(a.body.find("{var%"), std::string::npos);
    EXPECT_EQ(a.body.find("{if%"), std::string::npos);
    for (const auto& text : shown) EXPECT_NE(a.body.find(text), std::string::npos) << text;
  }

  cloud_account cloud_;
  std::unique_ptr<recording_exports> exports_;
  task_property_exports previous_;
  std::unique_ptr<win::scoped_drive> shipped_drive_;
};

// Checks both directions: every name in the contract must be found in the parsed template, and
// every name used in the file's text must be in the contract.
TEST_F(ShippedPagesServed, EachTemplateHoldsExactlyTheVariablesItsHandlersFill) {
  for (const auto& contract : contracts()) {
    SCOPED_TRACE(contract.file);
    const std::string path = shipped + "/" + contract.file;
    // The same file is used twice: parsed here through the mapped drive, and read as plain text
    // through its own path for the search for unknown names.
    auto page = html_template_engine::load_template(win::path(L"S:\\" + utils::utf8_to_wstring(contract.file)));
    std::set<std::string> expected;
    for (const auto& name : contract.top) {
      expected.insert(name);
      EXPECT_NO_THROW(page->variable(name)) << name;
    }
    for (const auto& [block_path, names] : contract.blocks) {
      // Walks the path one step at a time, taking the first instance of each block:
      // "tasks_table/task_row" goes from the page to the first table and from there to its first
      // row.
      std::shared_ptr<html_template_engine::html_node> node = page;
      std::stringstream steps(block_path);
      std::string step;
      while (std::getline(steps, step, '/')) node = node->block(step)->get(0);
      for (const auto& name : names) {
        expected.insert(name);
        EXPECT_NO_THROW(node->variable(name)) << block_path << " " << name;
      }
    }
    // Nothing the handlers never fill: such a tag would always show empty.
    for (const auto& name : used_names(file_text(path))) EXPECT_TRUE(expected.count(name)) << name;
  }
}

// Fills the fake sync manager, the recorded task and the cloud account with values that can be
// recognised, then requests page after page and looks for those values in the answers.
TEST_F(ShippedPagesServed, EveryPageRendersWithRealisticValues) {
  auto* save_as = manager_->add_task(L"SAVEAS");
  save_as->type = syncManagerBindingType_save_as;
  save_as->name = L"Save As";
  auto* binding = manager_->add_task(L"{4F1C}");
  // The ampersand and the angle brackets show whether the pages escape a name: it must appear as
  // Photos &amp; &lt;Videos&gt;.
  binding->name = L"Photos & <Videos>";
  binding->state = syncManagerBindingState_in_progress;
  binding->state_text = L"In Progress";
  // Together with the in-progress state this makes the list show "In Progress (42%)".
  binding->progress = 42;
  binding->source = L"C:\\Users\\me\\Photos";
  binding->destination = L"/Backup/Photos";
  binding->type_text = L"Backup";
  binding->more_details = {{syncManagerBindingDetails_last_start, L"12/13/2026 10:00 PM"},
                           {syncManagerBindingDetails_next_start, L"12/14/2026 10:00 PM"}};
  auto* task = exports_->task(L"{4F1C}");
  task->paths->from = L"C:\\Users\\me\\Photos";
  task->paths->to = L"/Backup/Photos";
  task->paths->name = L"Photos & <Videos>";
  task->schedule->type = 3;
  task->schedule->start_mask = 0x3E;
  // 79200 seconds are 22 hours after midnight, which the edit page must show as 22:00:00.
  task->schedule->start[1] = 79200;
  task->filters->items = {make_filter(3, false, true), make_filter(8, false, true, L"*.tmp;~*")};
  task->notification->cc = L"team@example.com";

  expect_page(get("/", cookie_), {"Photos &amp; &lt;Videos&gt;", "In Progress (42%)", "C:\\Users\\me\\Photos",
                                  "Save As", "Total tasks: 0", csrf_});
  // %7B and %7D are the encoded braces, so the id asked for is {4F1C}. The page draws on several
  // sources: the fake task, its recorded properties and the e-mail address of the cloud account.
  expect_page(get("/edit?id=%7B4F1C%7D", cookie_),
              {"Photos &amp; &lt;Videos&gt;", "{4F1C}", "22:00:00", "*.tmp;~*", "team@example.com", cloud_.email,
               "12/13/2026 10:00 PM", "<title>Quillmere Sync Service </title>"});
  expect_page(get("/newtask", cookie_), {"New task", csrf_});
  expect_page(act("/start", "id=%7B4F1C%7D"), {"Done."});
  expect_page(act("/editsave", "id=%7B4F1C%7D&task_custom_name_value=Photos"), {"Done."});
  expect_page(get("/signin", ""), {"Sign in"});

  // The style sheet and the script come from the same folder.
  answer css = get("/style.css", cookie_);
  EXPECT_EQ(css.headers["Content-Type"], "text/css");
  // Compared with the file byte for byte, so the style sheet must be served unchanged.
  EXPECT_EQ(css.body, file_text(shipped + "/style.css"));
  answer script = get("/script.js", cookie_);
  EXPECT_EQ(script.body, file_text(shipped + "/script.js"));

  // From here on a token is being waited for, and the address that showed the task list before
  // answers with the two-factor page instead.
  auto waiting = wait_for_token(L"owner@example.com");
  two_factor_->SetPrevErrorMessage(L"The token <123> was wrong");
  expect_page(get("/", cookie_), {"Two - Factor Authentication", "The token &lt;123&gt; was wrong"});
  expect_page(act("/2fa_request_sms", ""), {"A text message with the token was requested"});
  expect_page(act("/verify2fa", "2fa_token=246810"), {"Done."});
  // The wait ends with exactly the token posted to /verify2fa.
  EXPECT_EQ(waiting.get(), L"246810");
}

}  // namespace

namespace {

// The task form's check goes out by fetch, and a form body made by the browser would carry
// "; charset=UTF-8" after its type, which the service does not read as a form: the script sends the
// text under the bare type.
TEST_F(ShippedPagesServed, TheTaskFormsCheckIsSentAsAFormTheServiceReads) {
  const std::string script = file_text(shipped + "/script.js");
  const auto call = script.find("fetch(base + \"/validate\"");
  ASSERT_NE(call, std::string::npos);
  // Cuts out the text from the call up to its first ".then(", so that the body and the header are
  // looked for in this request and not elsewhere in the script.
  const std::string request = script.substr(call, script.find(".then(", call) - call);
  EXPECT_NE(request.find("body: check.toString()"), std::string::npos) << request;
  EXPECT_NE(request.find("headers: { \"Content-Type\": \"application/x-www-form-urlencoded\" }"), std::string::npos)
      << request;

  // The empty address and task lists are valid input, and the form token is included, so the
  // content type is the only thing that differs between the two cases.
  const std::string form = "action=edit&cc=&task_ids=&csrf_token=" + csrf_;
  const struct {
    const char* type;
    bool answered;
  } cases[] = {
      {"application/x-www-form-urlencoded", true},
      {"application/x-www-form-urlencoded;charset=UTF-8", false},
  };
  for (const auto& c : cases) {
    // The request is written out by hand so that the content type reaches the service exactly as
    // given in the case.
    answer a = send("POST /quillmere/validate HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie_ +
                    "\r\nContent-Type: " + c.type + "\r\nContent-Length: " + std::to_string(form.size()) +
                    "\r\n\r\n" + form);
    // Compares in both directions: the bare type must get an answer that begins with a true
    // result, and the type with a charset must not.
    EXPECT_EQ(a.body.rfind("{\"result\": true", 0) == 0, c.answered) << c.type << ": " << a.body;
  }
}

}  // namespace
