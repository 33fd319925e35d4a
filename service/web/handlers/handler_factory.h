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
                                       public IHttpRequestHandlerFactory {
 public:
  BEGIN_COM_MAP(CHttpRequestHandlerFactoryImpl)
  COM_INTERFACE_ENTRY(IHttpRequestHandlerFactory)
  END_COM_MAP()

  // Either may be null; always S_OK.
  HRESULT Initialize(ISyncManager* sync_manager, ISyncService2FA* two_factor);

  // Every path but "/signin" needs a session: without one a GET is sent to "/signin" (303) and
  // anything else refused (403). A path that changes something acts only for a POST carrying the
  // session's "csrf_token" (else 403). While a sign-in waits for its token only the two-factor
  // pages are served; every other path is a file of the template folder.
  STDMETHOD(CreateHandler)(IHttpRequest* request, IHttpRequestHandler** handler) override;

  web_sessions& sessions() { return *sessions_; }

 private:
  ATL::CComPtr<ISyncManager> sync_manager_;
  ATL::CComPtr<ISyncService2FA> two_factor_;
  std::shared_ptr<web_sessions> sessions_ = std::make_shared<web_sessions>();
};
