// Test support for the web interface's handlers: private hives and temporary folders, a template
// folder on drive T:, a recording sync manager with its tasks, a started server with the real
// factory on a loopback port, and a signed-in browser's requests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/files/drives.h"
#include "platform/tests/com_test_support.h"
#include "platform/tests/http_test_client.h"
#include "platform/tests/private_environment.h"
#include "platform/windows.h"
#include "service/web/handlers/handler_factory.h"
#include "service/web/handlers/handlers.h"
#include "service/web/server_object.h"
#include "servicecontroller/service_store.h"
#include "syncmanager/api/com_ptr_array.h"
#include "utils/text_conversion.h"

namespace web_test {

// The tests' folders and the temporary bodies counted by WebUnderLoad both lie under this root, in
// its tmp folder.
inline const std::string& private_root() { return qm_test::private_environment_root("qm-web-handlers"); }

// What the fakes were asked to do, in order ("pause A", "remove B", ...).
using call_log = std::shared_ptr<std::vector<std::string>>;

// One task as the sync manager shows it. A method named in `failing` answers E_FAIL. Its references
// are counted atomically: the receive thread may still drop its own after the answer has reached
// the test, which may then drop the task.
class CFakeBinding : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ISyncManagerBinding {
 public:
  // QueryInterface answers for ISyncManagerBinding and IUnknown alone; a handler asking for
  // another interface gets E_NOINTERFACE.
  BEGIN_COM_MAP(CFakeBinding)
  COM_INTERFACE_ENTRY(ISyncManagerBinding)
  END_COM_MAP()

  std::wstring id, name, source, destination, state_text, type_text;
  std::map<int, std::wstring> more_details;  // further kinds of GetDetails; any other kind is E_INVALIDARG
  tagSyncManagerBindingType type = syncManagerBindingType_sync;
  tagSyncManagerBindingState state = syncManagerBindingState_idle;
  UINT progress = 0;
  ULONGLONG uploaded = 0, downloaded = 0;
  BOOL paused = FALSE;
  // What StartSync answers after it has been recorded, so a test can see the call and its failure
  // together.
  HRESULT start_result = S_OK;
  // Holds one method name, such as "GetState". Only methods that call fails look at it, so naming
  // StartSync, StopSync or Pause here has no effect.
  std::string failing;
  // Shared with the manager, which sets it in add_task. It is null for a task made in another way,
  // and record then does nothing.
  call_log log;

  // Appends the task's id to the action, so pausing task A gives "pause A".
  void record(const std::string& what) {
    if (log) log->push_back(what + " " + utils::wstring_to_utf8(id));
  }
  // Compares the text, not the pointers. With failing left empty no method name matches and the
  // call goes through.
  HRESULT fails(const char* method) { return failing == method ? E_FAIL : S_OK; }

  STDMETHODIMP StartSync() override {
    record("start");
    return start_result;
  }
  STDMETHODIMP StopSync(BOOL delayed, tagSyncManagerStopReason reason) override {
    // Both arguments are written as numbers: a delayed stop with reason 2 of task A is logged as
    // "stop 1 2 A".
    record("stop " + std::to_string(delayed) + " " + std::to_string(reason));
    return S_OK;
  }
  STDMETHODIMP IsEqual(ISyncManagerBinding*, BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP GetId(LPWSTR* out) override {
    if (FAILED(fails("GetId"))) return E_FAIL;
    // The copy is allocated with the COM task allocator, so the caller has to free it with
    // CoTaskMemFree. The same holds for the strings from GetDetails.
    return SHStrDupW(id.c_str(), out);
  }
  STDMETHODIMP GetSrcPath(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP GetDstPath(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP GetItemName(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP GetType(tagSyncManagerBindingType* out) override {
    // On failure the caller's variable is left as it was, as in the other getters here.
    if (FAILED(fails("GetType"))) return E_FAIL;
    *out = type;
    return S_OK;
  }
  STDMETHODIMP GetMode(tagSyncManagerBindingMode*) override { return E_NOTIMPL; }
  STDMETHODIMP GetState(tagSyncManagerBindingState* out) override {
    if (FAILED(fails("GetState"))) return E_FAIL;
    *out = state;
    return S_OK;
  }
  STDMETHODIMP GetLastResult(tagSyncManagerBindingResult*) override { return E_NOTIMPL; }
  STDMETHODIMP GetStopReason(tagSyncManagerBindingStopReason*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTasks(IComPtrArray**) override { return E_NOTIMPL; }
  STDMETHODIMP IsPaused(BOOL* out) override {
    if (FAILED(fails("IsPaused"))) return E_FAIL;
    *out = paused;
    return S_OK;
  }
  STDMETHODIMP Pause(BOOL pause) override {
    record(pause ? "pause" : "resume");
    // The new state is kept, so a page built after the action sees it through IsPaused.
    paused = pause;
    return S_OK;
  }
  STDMETHODIMP GetProgressInfo(SYNC_MANAGER_BINDING_PROGRESS_INFO* out) override {
    if (FAILED(fails("GetProgressInfo"))) return E_FAIL;
    *out = {};
    // Only three members are filled in; the rest are zero from the line above and not left
    // undefined.
    out->uProgress = progress;
    out->uLastSyncUploadedBytes = uploaded;
    out->uLastSyncDownloadedBytes = downloaded;
    return S_OK;
  }
  // The five common kinds come from fields of their own. Any other kind is looked up in
  // more_details, so a test can add one without changing this class.
  STDMETHODIMP GetDetails(tagSyncManagerBindingDetails kind, LPWSTR* out) override {
    if (FAILED(fails("GetDetails"))) return E_FAIL;
    switch (kind) {
      case syncManagerBindingDetails_name: return SHStrDupW(name.c_str(), out);
      case syncManagerBindingDetails_source: return SHStrDupW(source.c_str(), out);
      case syncManagerBindingDetails_destination: return SHStrDupW(destination.c_str(), out);
      case syncManagerBindingDetails_state: return SHStrDupW(state_text.c_str(), out);
      case syncManagerBindingDetails_type: return SHStrDupW(type_text.c_str(), out);
      default: {
        auto found = more_details.find(kind);
        return found == more_details.end() ? E_INVALIDARG : SHStrDupW(found->second.c_str(), out);
      }
    }
  }
  // These methods have no fake behaviour. Code that starts to call one gets E_NOTIMPL, and the
  // method then needs a body here.
  STDMETHODIMP GetLastProcessingDir(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP SetMaxThreads(UINT) override { return E_NOTIMPL; }
  STDMETHODIMP GetMaxThreads(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetDirection(tagSyncManagerBindingDirection*) override { return E_NOTIMPL; }
  STDMETHODIMP DoUserInteraction() override { return E_NOTIMPL; }
  STDMETHODIMP BlockFile(LPCWSTR, UINT) override { return E_NOTIMPL; }
  STDMETHODIMP UnblockFile(LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP SetHidden(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP IsHidden(BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP SetPermanentFullSyncRate(UINT) override { return E_NOTIMPL; }
  STDMETHODIMP GetPermanentFullSyncRate(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetLog(ISyncManagerBindingLog**) override { return E_NOTIMPL; }
  STDMETHODIMP InProgress(BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP ShowSource() override { return E_NOTIMPL; }
  STDMETHODIMP ShowDestination() override { return E_NOTIMPL; }
};

// The sync manager over a list of fake tasks (the save-as task among them when it has one).
class CFakeSyncManager : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public ISyncManager {
 public:
  BEGIN_COM_MAP(CFakeSyncManager)
  COM_INTERFACE_ENTRY(ISyncManager)
  END_COM_MAP()

  std::vector<ATL::CComPtr<ISyncManagerBinding>> tasks;
  // Handed out as it stands by GetSummary. It is not worked out from the tasks, so a test that
  // needs matching numbers has to set them.
  SYNC_MANAGER_SUMMARY summary{};
  std::map<std::wstring, std::wstring> log_paths;  // task id -> text log
  // Made once and passed on to each task, so the calls on the manager and on its tasks end up in
  // one list in the order they came.
  call_log log = std::make_shared<std::vector<std::string>>();

  // Returns a plain pointer for setting up the task; the reference belongs to tasks, and the
  // pointer is good only while the task is in that list or held elsewhere.
  CFakeBinding* add_task(const std::wstring& id) {
    ATL::CComObject<CFakeBinding>* made = nullptr;
    // ATL creates the object with a reference count of zero; the CComPtr stored in tasks takes the
    // first reference.
    ATL::CComObject<CFakeBinding>::CreateInstance(&made);
    made->id = id;
    made->log = log;
    tasks.emplace_back(made);
    return made;
  }
  // The cast relies on tasks holding nothing but CFakeBinding objects, as add_task puts there. The
  // index is not checked.
  CFakeBinding* task(std::size_t index) { return static_cast<CFakeBinding*>(tasks[index].p); }

  STDMETHODIMP Initialize() override { return E_NOTIMPL; }
  STDMETHODIMP Uninitialize(int) override { return E_NOTIMPL; }
  STDMETHODIMP GetState(int*) override { return E_NOTIMPL; }
  STDMETHODIMP GetBindings(IComPtrArray** out) override {
    ATL::CComObject<CComPtrArrayImpl>* array = nullptr;
    HRESULT hr = ATL::CComObject<CComPtrArrayImpl>::CreateInstance(&array);
    if (FAILED(hr)) return hr;
    // Owns the array while it is filled; Detach then passes that reference to the caller, who has
    // to release it.
    ATL::CComPtr<IComPtrArray> held(array);
    for (auto& t : tasks) array->Add(t);
    *out = held.Detach();
    return S_OK;
  }
  STDMETHODIMP GetSaveAsBinding(REFIID iid, void** out) override {
    for (auto& t : tasks) {
      tagSyncManagerBindingType type;
      t->GetType(&type);
      // The first task of the save-as type wins. QueryInterface adds the reference the caller will
      // release.
      if (type == syncManagerBindingType_save_as) return t->QueryInterface(iid, out);
    }
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  STDMETHODIMP GetBindingsByPath(LPCWSTR, IComPtrArray**) override { return E_NOTIMPL; }
  STDMETHODIMP GetBindingById(LPCWSTR id, ISyncManagerBinding** out) override {
    // A null id is an error in the call, while an unknown id gives "not found", so a handler can
    // tell the two apart.
    if (!id) return E_INVALIDARG;
    for (auto& t : tasks)
      if (static_cast<CFakeBinding*>(t.p)->id == id) return t->QueryInterface(out);
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  STDMETHODIMP IsBindingPath(LPCWSTR, BOOL*) override { return E_NOTIMPL; }
  // Finds the task by its pointer and not by its id. One that is no longer in the list gives
  // E_INVALIDARG and is not logged.
  STDMETHODIMP RemoveBinding(ISyncManagerBinding* binding) override {
    for (auto it = tasks.begin(); it != tasks.end(); ++it) {
      if (it->p == binding) {
        // Logged before the erase, which may drop the last reference and destroy the task whose id
        // is read here.
        log->push_back("remove " + utils::wstring_to_utf8(static_cast<CFakeBinding*>(binding)->id));
        tasks.erase(it);
        // Returns at once, because the erase has made the iterator invalid.
        return S_OK;
      }
    }
    return E_INVALIDARG;
  }
  STDMETHODIMP OpenBindingLog(ISyncManagerBinding*) override { return E_NOTIMPL; }
  STDMETHODIMP GetBindingLogPath(ISyncManagerBinding* binding, LPWSTR* out) override {
    auto it = log_paths.find(static_cast<CFakeBinding*>(binding)->id);
    // A task without an entry in log_paths counts as one without a text log.
    if (it == log_paths.end()) return E_FAIL;
    return SHStrDupW(it->second.c_str(), out);
  }
  STDMETHODIMP PauseAll(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP Reserved() override { return S_OK; }
  STDMETHODIMP GetSummary(SYNC_MANAGER_SUMMARY* out) override {
    *out = summary;
    return S_OK;
  }
  STDMETHODIMP SetCallback(ISyncManagerCallback*) override { return E_NOTIMPL; }
  STDMETHODIMP CreateNewBindingWizard(LPCWSTR, ISyncManagerNewBindingWizard**) override { return E_NOTIMPL; }
  STDMETHODIMP CreateBackupFromMTPWizard(LPCWSTR, ISyncManagerBackupFromMTPWizard**) override { return E_NOTIMPL; }
  STDMETHODIMP CreateEditBindingWizard(LPCWSTR, ISyncManagerEditBindingWizard**) override { return E_NOTIMPL; }
  STDMETHODIMP FindGlobalDialog(LPCWSTR, HWND*) override { return E_NOTIMPL; }
  STDMETHODIMP ShowSyncManager(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP ShowBinding(ISyncManagerBinding*) override { return E_NOTIMPL; }
  STDMETHODIMP NotifyEventAll(int) override { return E_NOTIMPL; }
  STDMETHODIMP RefreshUI() override { return E_NOTIMPL; }
  STDMETHODIMP SetServiceMode(BOOL) override { return E_NOTIMPL; }
};

// One answer, split into its parts.
struct answer {
  // Stays 0 when there was no usable status line, for instance when the connection closed without
  // an answer.
  int status = 0;
  std::string reason;
  // Names are kept as sent and looked up with exact case. Reading a missing one with [] gives an
  // empty string and adds it to the map.
  std::map<std::string, std::string> headers;
  // Every Set-Cookie value in the order sent (`headers` keeps the first of a name).
  std::vector<std::string> cookies;
  std::string body;
};

// The "name=value" of the named cookie among those an answer set; empty when it set none.
inline std::string set_cookie(const answer& a, const std::string& name) {
  // The equals sign is part of the comparison, so a name that is merely the beginning of another
  // does not match it.
  for (const auto& cookie : a.cookies)
    if (cookie.rfind(name + "=", 0) == 0) return cookie.substr(0, cookie.find(';'));
  return std::string();
}

// Splits at the first empty line and then goes through the head line by line. Without an empty
// line the whole text is taken as the head and the body is empty. The body is kept as received.
inline answer parse_answer(const std::string& text) {
  answer a;
  auto head_end = text.find("\r\n\r\n");
  std::string head = text.substr(0, head_end);
  a.body = head_end == std::string::npos ? "" : text.substr(head_end + 4);
  auto line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  // In "HTTP/1.1 303 See Other" the code is the three characters from position 9 and the reason
  // starts at 13. A shorter line is not taken apart and leaves the status at 0.
  if (status_line.size() > 12) {
    a.status = std::stoi(status_line.substr(9, 3));
    a.reason = status_line.substr(13);
  }
  // Starts after the status line, or at the end of the head when there is nothing more, so that
  // the loop does not run.
  std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
  while (at < head.size()) {
    auto end = head.find("\r\n", at);
    std::string line = head.substr(at, end == std::string::npos ? std::string::npos : end - at);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      // Skips the colon and the one space expected after it. emplace does not replace an earlier
      // entry, so a second Set-Cookie is found only in cookies.
      a.headers.emplace(line.substr(0, colon), line.substr(colon + 2));
      if (line.substr(0, colon) == "Set-Cookie") a.cookies.push_back(line.substr(colon + 2));
    }
    // The last header has no line break left, as the head was cut before the empty line.
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return a;
}

using qm_test::form_encode;

// Private hives per test, drive T: over a fresh template folder, the service's account, and a
// started server on "http://127.0.0.1:<port>/quillmere" whose factory has the fake sync manager
// and a real two-factor object.
class WebInterface : public ComBalance {
 protected:
  // The mixed case gives the sign-in test something to differ in.
  static constexpr const char* user = "Owner@Example.com";
  // The space and the quotation marks have to survive form encoding and decoding, so an error
  // there makes every sign-in fail.
  static constexpr const char* password = "s3cret \"pw\"";

  // Settings, pages and account are in place before the server starts. A failed ASSERT leaves this
  // function and the test body is skipped, but TearDown still runs and has to cope with what was
  // not yet made.
  void SetUp() override {
    ComBalance::SetUp();
    folder_ = private_root() + "/tmp/web-XXXXXX";
    // mkdtemp replaces the X letters in folder_ itself, so from here on the member holds the real
    // name.
    ASSERT_TRUE(::mkdtemp(folder_.data()));
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
    // The template folder is one level below the drive's root, which leaves room for files that
    // are on the drive but outside the folder.
    std::filesystem::create_directories(folder_ + "/drive/web");
    drive_ = std::make_unique<win::scoped_drive>(L"T:", folder_ + "/drive");
    set_template_folder(L"T:\\web");
    write_pages();
    CSyncServiceLoginSettings login;
    login.UserName.SetValue(ATL::CStringW(utils::utf8_to_wstring(user).c_str()));
    login.Password.SetValue(ATL::CStringW(utils::utf8_to_wstring(password).c_str()));

    ASSERT_EQ(S_OK, ATL::CComObject<CFakeSyncManager>::CreateInstance(&manager_));
    // The new object has no reference yet; this holder takes the first and keeps the plain pointer
    // manager_ usable.
    manager_holder_ = manager_->GetUnknown();
    ATL::CComObject<CSyncService2FAImpl>* two_factor = nullptr;
    ASSERT_EQ(S_OK, ATL::CComObject<CSyncService2FAImpl>::CreateInstance(&two_factor));
    two_factor->QueryInterface(&two_factor_);
    ASSERT_EQ(S_OK, ATL::CComObject<CHttpRequestHandlerFactoryImpl>::CreateInstance(&factory_));
    factory_holder_ = factory_->GetUnknown();
    // The factory gets the fake manager and the two-factor object here, before the server is given
    // the factory.
    ASSERT_EQ(S_OK, factory_->Initialize(manager_, two_factor_));
    // The session store reads the fixture's now_, so sessions and failures age only when a test
    // moves it. The function refers to this fixture, and TearDown therefore stops the server and
    // lets the factory go first.
    factory_->sessions().set_clock([this] { return now_; });
    // Refusals held back by milliseconds only, so that tests of other things stay quick.
    factory_->sessions().set_failure_delays(std::chrono::milliseconds(1), std::chrono::milliseconds(8));

    ATL::CComObject<CHttpServerImpl>* server = nullptr;
    ASSERT_EQ(S_OK, ATL::CComObject<CHttpServerImpl>::CreateInstance(&server));
    server->QueryInterface(&server_);
    // Another process may take the port between its choice and the start, so up to 20 ports are
    // tried. The first success returns, and the failure below is reached only when all of them
    // were refused.
    for (int attempt = 0; attempt < 20; ++attempt) {
      port_ = qm_test::unused_port();
      if (server_->Start(L"http://127.0.0.1/quillmere", port_, 1, factory_) == S_OK) return;
    }
    FAIL() << "no free port";
  }
  // The server is stopped first, since its requests still use the factory, the manager and the
  // two-factor object. Those are released next, then the drive is unmapped before its folder is
  // deleted, and the base comes last, when the references held here are gone.
  void TearDown() override {
    // Null when SetUp failed before the server was made.
    if (server_) {
      EXPECT_EQ(S_OK, server_->Stop());
    }
    server_.Release();
    factory_holder_.Release();
    two_factor_.Release();
    manager_holder_.Release();
    drive_.reset();
    // With an error code remove_all does not throw, so a file left behind does not fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    ComBalance::TearDown();
  }

  // Defined at the end of the header, after the page texts it writes.
  void write_pages() const;

  // Static and free of server state, so a test can also change the folder while the server is
  // running.
  static void set_template_folder(const std::wstring& folder) {
    CSyncServiceHttpSettings().HtmlTemplateDirectory.SetValue(ATL::CStringW(folder.c_str()));
  }
  // A file of the template folder.
  void write(const std::string& relative, const std::string& content) const {
    // Writes through the folder behind T:\web and creates missing subfolders. A file of the same
    // name is replaced, which is how a test swaps in a page of its own.
    auto target = std::filesystem::path(folder_ + "/drive/web") / relative;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << content;
  }
  // A path in the root of the mapped drive: "secret.txt" here is T:\secret.txt, outside the
  // template folder T:\web.
  std::string host(const std::string& relative) const { return folder_ + "/drive/" + relative; }

  // Sends the request as is; the answer split.
  answer send(const std::string& request) { return parse_answer(qm_test::exchange(port_, request)); }
  // An empty cookie means that no Cookie header is sent at all, which is not the same as sending
  // an empty one.
  answer get(const std::string& target, const std::string& cookie) {
    return send("GET /quillmere" + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") + "\r\n");
  }
  // The form is sent as given, so values with special characters must go through form_encode
  // first. The length is counted in bytes.
  answer post(const std::string& target, const std::string& form, const std::string& cookie) {
    return send("POST /quillmere" + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") +
                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(form.size()) +
                "\r\n\r\n" + form);
  }
  // Sends no cookie, so the server sees a browser with neither a session nor a device cookie.
  answer sign_in_as(const std::string& name, const std::string& secret) {
    return post("/signin", "user=" + form_encode(name) + "&password=" + form_encode(secret), "");
  }
  // Signs in as the service's account; keeps the cookies ("qm_session=…", "qm_device=…"), the tab's
  // secret that the sign-in hands over in its redirect's fragment, and the form token.
  void sign_in() {
    // The ASSERTs here leave only this function. A calling test goes on with whatever values were
    // set before, and its later failures follow from the first one.
    answer a = sign_in_as(user, password);
    ASSERT_EQ(a.status, 303);
    cookie_ = set_cookie(a, "qm_session");
    device_ = set_cookie(a, "qm_device");
    const std::string& location = a.headers["Location"];
    auto fragment = location.find("#tab_secret=");
    ASSERT_NE(fragment, std::string::npos) << location;
    // "#tab_secret=" is 12 characters long; what follows it to the end of the URL is the secret.
    secret_ = location.substr(fragment + 12);
    // The list page carries the session's token in its top-level "csrf_token".
    answer list = get("/", cookie_);
    // Finds the first "csrf=", which the test's list page has at its very start. A test that
    // replaces list.html must keep that text ahead of any other.
    auto at = list.body.find("csrf=");
    ASSERT_NE(at, std::string::npos) << list.body;
    // Skips the five characters of "csrf=" and takes the 32 of the token.
    csrf_ = list.body.substr(at + 5, 32);
  }
  // A sign-in thread waiting in RequestToken (until the test delivers a token); waits until the
  // request is filed.
  std::future<std::wstring> wait_for_token(const wchar_t* request_text) {
    // The thread gets a reference of its own, so the object outlives the wait even if the fixture
    // lets go of it.
    ATL::CComPtr<ISyncService2FA> object = two_factor_;
    // The future of std::async waits in its destructor, so the test must see to it that
    // RequestToken returns before the future is dropped. The request text is not copied and has to
    // stay valid until then.
    auto waiting = std::async(std::launch::async, [object, request_text] {
      LPWSTR token = nullptr;
      object->RequestToken(request_text, &token);
      // A request that ended without a token gives an empty string.
      std::wstring copy = token ? token : L"";
      CoTaskMemFree(token);
      return copy;
    });
    // Looks again for up to ten seconds, since the thread needs a moment to file its request; the
    // check after the loop reports it if that did not happen.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (two_factor_->IsPending() != S_OK && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_EQ(S_OK, two_factor_->IsPending());
    return waiting;
  }
  // A signed-in POST carrying the session's token and the tab's secret.
  answer act(const std::string& target, const std::string& form) {
    // The separator is added only when the form has content: "id=A" becomes
    // "id=A&csrf_token=…&tab_secret=…", while an empty form starts directly with the token.
    return post(target, form + (form.empty() ? "" : "&") + "csrf_token=" + csrf_ + "&tab_secret=" + secret_, cookie_);
  }

  std::string folder_;
  std::unique_ptr<win::scoped_drive> drive_;
  // A plain pointer for reaching the fake's own members; manager_holder_ keeps the object alive,
  // and after TearDown the pointer must not be used.
  ATL::CComObject<CFakeSyncManager>* manager_ = nullptr;
  ATL::CComPtr<IUnknown> manager_holder_;
  ATL::CComPtr<ISyncService2FA> two_factor_;
  // Paired with factory_holder_ in the same way. Tests use it to reach sessions().
  ATL::CComObject<CHttpRequestHandlerFactoryImpl>* factory_ = nullptr;
  ATL::CComPtr<IUnknown> factory_holder_;
  ATL::CComPtr<IHttpServer> server_;
  unsigned short port_ = 0;
  // Starts at the real time and then stands still until a test moves it.
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
  // The browser's session cookie and its device cookie ("qm_device=…", kept across sign-outs).
  std::string cookie_, csrf_, secret_, device_;
};

}  // namespace web_test

namespace web_test {

// A response that only records what it is asked to do.
class CRecordingResponse : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IHttpResponse {
 public:
  BEGIN_COM_MAP(CRecordingResponse)
  COM_INTERFACE_ENTRY(IHttpResponse)
  END_COM_MAP()

  std::vector<std::string> calls;  // "status 403 Forbidden", "header Content-Type: …", "begin 0 10", "write 10", "end"
  // The data of all Write calls joined together, whatever sizes they came in.
  std::string body;

  STDMETHODIMP SetStatus(USHORT status, LPCWSTR reason) override {
    calls.push_back("status " + std::to_string(status) + " " + utils::wstring_to_utf8(reason));
    return S_OK;
  }
  STDMETHODIMP AddHeader(LPCWSTR name, LPCWSTR value) override {
    calls.push_back("header " + utils::wstring_to_utf8(name) + ": " + utils::wstring_to_utf8(value));
    return S_OK;
  }
  STDMETHODIMP BeginWrite(BOOL chunked, ULONGLONG length) override {
    // The mode and length are only noted, and nothing compares them with what is written later; a
    // test that cares has to check calls.
    calls.push_back("begin " + std::to_string(chunked) + " " + std::to_string(length));
    return S_OK;
  }
  STDMETHODIMP Write(const BYTE* data, ULONG size) override {
    calls.push_back("write " + std::to_string(size));
    // The size is given explicitly, so zero bytes in the data are kept.
    body.append(reinterpret_cast<const char*>(data), size);
    return S_OK;
  }
  STDMETHODIMP EndWrite() override {
    calls.push_back("end");
    return S_OK;
  }
};

// A request with a path of the test's choosing and nothing else.
class CPathRequest : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IHttpRequest {
 public:
  BEGIN_COM_MAP(CPathRequest)
  COM_INTERFACE_ENTRY(IHttpRequest)
  END_COM_MAP()

  std::wstring path;
  // Looked up by exact name, so a test must spell a header as the code under test asks for it, for
  // example "Cookie".
  std::map<std::wstring, std::wstring> headers;

  STDMETHODIMP GetHeader(LPCWSTR name, LPWSTR* out) override {
    auto found = headers.find(name);
    // A missing header is an error code and not an empty string.
    return found == headers.end() ? HRESULT_FROM_WIN32(ERROR_NOT_FOUND) : SHStrDupW(found->second.c_str(), out);
  }
  // There is no form, so arguments and files are reported as not found, like a header that is not
  // there.
  STDMETHODIMP GetArgument(LPCWSTR, LPWSTR*) override { return HRESULT_FROM_WIN32(ERROR_NOT_FOUND); }
  STDMETHODIMP GetArguments(LPCWSTR, SAFEARRAY**) override { return HRESULT_FROM_WIN32(ERROR_NOT_FOUND); }
  STDMETHODIMP GetFile(LPCWSTR, IHttpRequestFile**) override { return HRESULT_FROM_WIN32(ERROR_NOT_FOUND); }
  STDMETHODIMP GetPath(LPWSTR* out) override { return SHStrDupW(path.c_str(), out); }
  // A fixed address that only serves to build links; no connection is made to it.
  STDMETHODIMP GetServerUrl(LPWSTR* out) override { return SHStrDupW(L"http://127.0.0.1:1/quillmere", out); }
};

// Makes a COM object and returns the reference that keeps it alive, while made gives access to the
// concrete class. The result has to be stored in a variable: dropped at once, it would destroy the
// object and leave made pointing at nothing.
template <class T>
ATL::CComPtr<IUnknown> make(ATL::CComObject<T>*& made) {
  made = nullptr;
  EXPECT_EQ(S_OK, ATL::CComObject<T>::CreateInstance(&made));
  return ATL::CComPtr<IUnknown>(made->GetUnknown());
}

// The pages of these tests: every variable the handlers set, each shown after a name of its own.
inline const char* const list_page =
    "LIST csrf={var%csrf_token%} url={var%server_url%} title={var%title%} h1={var%header1%} "
    "h2={var%header2%}\n{block%tasks_table%}{block%task_row%}[row url={var%server_url%} id={var%task_id%} "
    "class={var%task_state_hidden%} name={var%task_name%} state={var%task_state%} type={var%task_type%} "
    "up={var%task_uploaded%} down={var%task_downloaded%} from={var%task_from%} to={var%task_to%} "
    "csrf={var%csrf_token%}]\n{endblock%task_row%}{block%save_as_task_row%}[saveas id={var%task_id%} "
    "class={var%task_state_hidden%} name={var%task_name%} state={var%task_state%} type={var%task_type%} "
    "up={var%task_uploaded%} down={var%task_downloaded%} from={var%task_from%} to={var%task_to%}]\n"
    "{endblock%save_as_task_row%}{endblock%tasks_table%}";
// Shows the three values a redirect page receives, so a test can compare the whole body with one
// string.
inline const char* const redirect_page =
    "REDIRECT url={var%server_url%} delay={var%redirect_delay%} csrf={var%csrf_token%}";
// An unset variable leaves an empty place after its name, which makes a missing error message or
// SMS flag visible in the body.
inline const char* const two_factor_page =
    "TWOFACTOR url={var%server_url%} h1={var%header1%} prev={var%prev_error_message%} sms={var%sms_requested%} "
    "csrf={var%csrf_token%}";
// The sign-in tests compare this text in full, so a change here has to be made there too.
inline const char* const sign_in_page = "SIGNIN url={var%server_url%} failed={var%signin_failed%}";

}  // namespace web_test

// Marked inline because it is defined in a header outside its class; without that, two test files
// including it would clash when linked.
inline void web_test::WebInterface::write_pages() const {
  write("list.html", list_page);
  write("redirect.html", redirect_page);
  write("2fa.html", two_factor_page);
  write("signin.html", sign_in_page);
}
