// The request handlers of the service's web interface: the base that serves plain files from the
// template folder, the task list, the task actions, the two-factor pages and the sign-in.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/atl/atlcom.h"
#include "platform/com/allocators.h"
#include "service/html_template/html_template.h"
#include "service/web/handlers/two_factor.h"
#include "service/web/handlers/web_sessions.h"
#include "service/web/interfaces.h"
#include "syncmanager/api/com_ptr_array.h"
#include "syncmanager/api/sync_manager.h"
#include "syncmanager/api/task_properties.h"

// Serves the file the request path names below the template folder; every other handler derives
// from it. One object per request, used on the receive thread only.
class CHttpRequestHandlerBaseImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                                    public IHttpRequestHandler {
 public:
  BEGIN_COM_MAP(CHttpRequestHandlerBaseImpl)
  COM_INTERFACE_ENTRY(IHttpRequestHandler)
  END_COM_MAP()

  virtual ~CHttpRequestHandlerBaseImpl() = default;

  HRESULT SetSyncManager(ISyncManager* sync_manager);
  // The token of the caller's session, which the pages put into their forms.
  void SetCsrfToken(const std::wstring& token) { csrf_token_ = token; }

  STDMETHOD(HandleRequest)(IHttpRequest* request, IHttpResponse* response) override;

 protected:
  // Gives the node the session's token where it has the variable for it.
  HRESULT SetCsrfVariable(html_template_engine::html_node* node);
  // The page with the session's token at its top level, rendered into the response.
  HRESULT RenderPage(html_template_engine::html_template* page, IHttpResponse* response);
  // Loads "redirect.html", sets "server_url" and the delay and renders it.
  HRESULT RenderRedirect(IHttpRequest* request, IHttpResponse* response, unsigned long long delay);

  ATL::CComPtr<ISyncManager> sync_manager_;
  std::wstring csrf_token_;
};

// The file below the template folder that a request path names, or false when nothing may be
// served: no template folder set, or a path that would leave it.
bool StaticFilePath(const win::path& folder, const std::wstring& request_path, win::path& file);

class CHttpRequestHandlerTaskListImpl : public CHttpRequestHandlerBaseImpl {
 public:
  STDMETHOD(HandleRequest)(IHttpRequest* request, IHttpResponse* response) override;
  HRESULT FillTaskRow(html_template_engine::html_block* row, ISyncManagerBinding* binding);
};

// The five handlers that change the tasks named by every "id" argument, in order.
class CHttpRequestHandlerTaskActionImpl : public CHttpRequestHandlerBaseImpl {
 public:
  STDMETHOD(HandleRequest)(IHttpRequest* request, IHttpResponse* response) override;

 protected:
  virtual HRESULT Act(ISyncManagerBinding* binding) = 0;
};

class CHttpRequestHandlerStartTaskImpl : public CHttpRequestHandlerTaskActionImpl {
 protected:
  HRESULT Act(ISyncManagerBinding* binding) override;
};

class CHttpRequestHandlerStopTaskImpl : public CHttpRequestHandlerTaskActionImpl {
 protected:
  HRESULT Act(ISyncManagerBinding* binding) override;
};

class CHttpRequestHandlerPauseTaskImpl : public CHttpRequestHandlerTaskActionImpl {
 protected:
  HRESULT Act(ISyncManagerBinding* binding) override;
};

class CHttpRequestHandlerResumeTaskImpl : public CHttpRequestHandlerTaskActionImpl {
 protected:
  HRESULT Act(ISyncManagerBinding* binding) override;
};

class CHttpRequestHandlerRemoveTaskImpl : public CHttpRequestHandlerTaskActionImpl {
 protected:
  HRESULT Act(ISyncManagerBinding* binding) override;
};

// Sends the text log of the task the first "id" names.
class CHttpRequestHandlerViewLogImpl : public CHttpRequestHandlerBaseImpl {
 public:
  STDMETHOD(HandleRequest)(IHttpRequest* request, IHttpResponse* response) override;
};

// "/edit": the task-properties page ("info.html") for the tasks every "id" names; every section
// folds the selected tasks into one record, showing the last task's values.
class CHttpRequestHandlerEditImpl : public CHttpRequestHandlerBaseImpl {
 public:
  STDMETHOD(HandleRequest)(IHttpRequest* request, IHttpResponse* response) override;

  // `bindings` is null on the page of a new task.
  virtual HRESULT FillTypeSection(html_template_engine::html_template* page, IComPtrArray* bindings,
                                  ISyncTaskPropertiesArray* properties);
  virtual HRESULT FillScheduleSection(html_template_engine::html_template* page, ISyncTaskPropertiesArray* properties);
  virtual HRESULT FillDailyScheduleSection(html_template_engine::html_template* page,
                                           ISyncTaskPropertiesArray* properties);
  virtual HRESULT FillPermanentScheduleSection(html_template_engine::html_template* page,
                                               ISyncTaskPropertiesArray* properties);
  virtual HRESULT FillFilterSection(html_template_engine::html_template* page, ISyncTaskPropertiesArray* properties);
  virtual HRESULT FillNotificationSection(html_template_engine::html_template* page,
                                          ISyncTaskPropertiesArray* properties);

 protected:
  // The type, the two paths and the name with their same-flags; the type's same-flag only when
  // `with_type_same`.
  HRESULT SetTypeAndPathVariables(html_template_engine::html_template* page, ISyncTaskPropertiesArray* properties,
                                  bool with_type_same);
};

// "/newtask": the same page for a task that does not exist yet, with the defaults of a new task.
class CHttpRequestHandlerNewTaskImpl : public CHttpRequestHandlerEditImpl {
 public:
  HRESULT FillTypeSection(html_template_engine::html_template* page, IComPtrArray* bindings,
                          ISyncTaskPropertiesArray* properties) override;
};

// "/editsave": applies the posted page to every selected task and saves them; without any "id"
// the form makes a new task.
class CHttpRequestHandlerEditSaveImpl : public CHttpRequestHandlerBaseImpl {
 public:
  STDMETHOD(HandleRequest)(IHttpRequest* request, IHttpResponse* response) override;

  // The type of an existing task never changes.
  virtual HRESULT ApplyTypeFromForm(ISyncTaskTypeProperty* type, IHttpRequest* request);
  // Only the name of an existing task, and only when it differs.
  virtual HRESULT ApplyPathsFromForm(ISyncTaskSrcDstProperty* paths, IHttpRequest* request);

  HRESULT ApplyFormToTask(ISyncTaskProperties* task, IHttpRequest* request);
  HRESULT ApplyScheduleFromForm(ISyncTaskScheduleProperty* schedule, IHttpRequest* request);
  HRESULT ApplyFiltersFromForm(ISyncTaskFiltersArray* filters, IHttpRequest* request);
  HRESULT ApplyNotificationsFromForm(ISyncTaskNotification* notification, IHttpRequest* request);
};

// "/createnewtask": the posted page with its type, source, destination and name as a new task.
class CHttpRequestHandlerCreateNewTaskImpl : public CHttpRequestHandlerEditSaveImpl {
 public:
  // A posted source and destination that "/validate" refuses are refused here too, before any
  // task is made: E_INVALIDARG, or E_FAIL when the check itself failed; nothing saved, no page.
  STDMETHOD(HandleRequest)(IHttpRequest* request, IHttpResponse* response) override;
  HRESULT ApplyTypeFromForm(ISyncTaskTypeProperty* type, IHttpRequest* request) override;
  HRESULT ApplyPathsFromForm(ISyncTaskSrcDstProperty* paths, IHttpRequest* request) override;
};

// "/validate": whether the page's input is usable, as a JSON answer; changes nothing.
class CHttpRequestHandlerValidatePathImpl : public CHttpRequestHandlerBaseImpl {
 public:
  STDMETHOD(HandleRequest)(IHttpRequest* request, IHttpResponse* response) override;
  // S_OK when a task of the ","-separated list is starting, running, stopping, pausing or
  // waiting; S_FALSE when none is. A failure (an id no task has, among others) ends the walk and
  // counts as not busy.
  HRESULT IsAnyTaskBusy(const std::wstring& task_ids);
};

// The base of the three pages served while a sign-in waits for its token.
class CHttpRequestHandler2FABaseImpl : public CHttpRequestHandlerBaseImpl {
 public:
  HRESULT SetTwoFactor(ISyncService2FA* two_factor);

 protected:
  // "2fa.html" with its header, the previous error and, after an SMS request, "sms_requested".
  HRESULT RenderTwoFactorPage(IHttpRequest* request, IHttpResponse* response, bool sms_requested);

  ATL::CComPtr<ISyncService2FA> two_factor_;
};

class CHttpRequestHandler2FAImpl : public CHttpRequestHandler2FABaseImpl {
 public:
  STDMETHOD(HandleRequest)(IHttpRequest* request, IHttpResponse* response) override;
};

class CHttpRequestHandler2FAVerifyImpl : public CHttpRequestHandler2FABaseImpl {
 public:
  STDMETHOD(HandleRequest)(IHttpRequest* request, IHttpResponse* response) override;
};

class CHttpRequestHandler2FARequestSMSImpl : public CHttpRequestHandler2FABaseImpl {
 public:
  STDMETHOD(HandleRequest)(IHttpRequest* request, IHttpResponse* response) override;
};

// "/signin": the page "signin.html" and the check of its posted "user" and "password".
// The sign-in page and its form. A post that a browser sent from a page of another origin is
// refused before its fields are looked at, and does not count as a failure. Success answers 303
// to the task list with the tab's secret in the fragment, which the browser keeps to itself.
class CHttpRequestHandlerSignInImpl : public CHttpRequestHandlerBaseImpl {
 public:
  void SetSessions(std::shared_ptr<web_sessions> sessions) { sessions_ = std::move(sessions); }
  STDMETHOD(HandleRequest)(IHttpRequest* request, IHttpResponse* response) override;

 private:
  HRESULT RenderSignInPage(IHttpRequest* request, IHttpResponse* response, bool failed);

  std::shared_ptr<web_sessions> sessions_;
};

// Ends the caller's session and sends the browser to the sign-in page without its cookie.
class CHttpRequestHandlerSignOutImpl : public CHttpRequestHandlerBaseImpl {
 public:
  void SetSession(std::shared_ptr<web_sessions> sessions, std::string session_id) {
    sessions_ = std::move(sessions);
    session_id_ = std::move(session_id);
  }
  STDMETHOD(HandleRequest)(IHttpRequest* request, IHttpResponse* response) override;

 private:
  std::shared_ptr<web_sessions> sessions_;
  std::string session_id_;
};

// Whether a sign-in post comes from the interface's own pages, as far as a browser tells: an
// "Origin" must name the scheme of the server URL and the host the request was sent to, and a
// "Sec-Fetch-Site" must be "same-origin" or "none". A client that sends neither is not a browser
// page and passes.
bool SameOriginPost(IHttpRequest* request);

// Answers a refused request with a status alone (and a Location for a redirect).
class CHttpRequestHandlerRefusalImpl : public CHttpRequestHandlerBaseImpl {
 public:
  void SetStatus(USHORT status, const wchar_t* reason, std::wstring location = std::wstring());
  STDMETHOD(HandleRequest)(IHttpRequest* request, IHttpResponse* response) override;

 private:
  USHORT status_ = 403;
  std::wstring reason_ = L"Forbidden";
  std::wstring location_;
};

// The JSON answer of a check: {"result": …, "inprogress": …[, "description": "…"]}, the
// description escaped as a JSON string; a null description leaves that member out.
HRESULT WriteJsonResult(BOOL result, LPCWSTR description, BOOL in_progress, IHttpResponse* response);

// Addresses separated by ";", "," or " "; true when every non-empty one is valid. Valid ones are
// appended in order until the first invalid one.
bool CheckEmailList(const std::string& text, std::vector<std::string>& addresses);

// Every value of a request argument, in the order received; the request's failure (0x80070490
// for an absent argument) otherwise.
HRESULT GetArgumentValues(IHttpRequest* request, const wchar_t* name, std::vector<std::wstring>& values);

// Every "id" of the request, each task looked up and added to a new binding list in the order
// given; `header` becomes the display name of the last one. No "id" at all leaves the list null;
// the first failing lookup is returned.
HRESULT SelectTasks(ISyncManager* sync_manager, IHttpRequest* request, ATL::CComPtr<IComPtrArray>& bindings,
                    std::wstring& header, std::size_t& count);
// The properties of the selected tasks, or of one new task when the list is null.
HRESULT LoadSelectedProperties(IComPtrArray* bindings, ATL::CComPtr<ISyncTaskPropertiesArray>& properties);

// The request's method (IHttpRequestMethod), 0 when the request object does not tell.
int RequestMethod(IHttpRequest* request);
// Runs a call that hands out a task-memory string and keeps a copy of it; the call's result.
template <class Call>
HRESULT TakeText(Call call, std::wstring& out) {
  LPWSTR text = nullptr;
  HRESULT hr = call(&text);
  if (SUCCEEDED(hr)) out = text ? text : L"";
  CoTaskMemFree(text);
  return hr;
}
