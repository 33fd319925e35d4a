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
#include "syncmanager/api/sync_manager.h"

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
class CHttpRequestHandlerSignInImpl : public CHttpRequestHandlerBaseImpl {
 public:
  void SetSessions(std::shared_ptr<web_sessions> sessions) { sessions_ = std::move(sessions); }
  STDMETHOD(HandleRequest)(IHttpRequest* request, IHttpResponse* response) override;

 private:
  HRESULT RenderSignInPage(IHttpRequest* request, IHttpResponse* response, bool failed);

  std::shared_ptr<web_sessions> sessions_;
};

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
