// The factory of the web interface's handlers: the sign-in gate, the guard against forged
// changes, the two-factor gate and the routing of paths to handlers.
#pragma once

#include <memory>

#include "platform/atl/atlcom.h"
#include "service/web/handlers/two_factor.h"
#include "service/web/handlers/web_sessions.h"
#include "service/web/interfaces.h"
#include "syncmanager/api/sync_manager.h"

// Lives as long as the HTTP server; its sessions last as long as it does.
class CHttpRequestHandlerFactoryImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                                       public IHttpRequestHandlerFactory,
                                       public IHttpRequestAdmission {
 public:
  BEGIN_COM_MAP(CHttpRequestHandlerFactoryImpl)
  COM_INTERFACE_ENTRY(IHttpRequestHandlerFactory)
  COM_INTERFACE_ENTRY(IHttpRequestAdmission)
  END_COM_MAP()

  // Body limits, from the smallest: a request without a session sends no body (its refusal needs
  // none), the sign-in form a few fields, a signed-in form at most the task pages' fields. No page
  // takes uploaded files.
  static constexpr ULONGLONG sign_in_body_limit = 4 * 1024;
  static constexpr ULONGLONG form_body_limit = 64 * 1024;

  // Either may be null; always S_OK.
  HRESULT Initialize(ISyncManager* sync_manager, ISyncService2FA* two_factor);

  // Every path but "/signin" needs a session: without one a GET is sent to "/signin" (303) and
  // anything else refused (403). A path that changes something acts only for a POST carrying the
  // session's "csrf_token" and its tab's secret (else 403). While a sign-in waits for its token
  // only the two-factor pages are served; every other path is a file of the template folder.
  STDMETHOD(CreateHandler)(IHttpRequest* request, IHttpRequestHandler** handler) override;
  // From the head alone: the sign-in form's limits for "/signin", the form limits for a live
  // session, and no body at all otherwise. Called on the receive thread; touches only the
  // sessions, which are locked.
  STDMETHOD(AdmitRequest)(IHttpRequest* head, HTTP_BODY_LIMITS* limits) override;

  web_sessions& sessions() { return *sessions_; }

 private:
  ATL::CComPtr<ISyncManager> sync_manager_;
  ATL::CComPtr<ISyncService2FA> two_factor_;
  std::shared_ptr<web_sessions> sessions_ = std::make_shared<web_sessions>();
};
