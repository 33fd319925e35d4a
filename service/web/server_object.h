// The web layer's server object and the dispatch that hands each request to a handler made by
// the service's handler factory.
#pragma once

#include <memory>
#include <string>

#include "platform/atl/atlcom.h"
#include "platform/com/error_info.h"
#include "service/http_server/http_server.h"
#include "service/web/interfaces.h"

class held_answers;

// Called by the server for every request: wraps request and response, asks the factory for a
// handler and runs it. Every answer carries the headers that keep pages out of frames and caches,
// whatever the handler sets; any failure on the way answers 500 "Internal Server Error".
class CHttpServerRequestHandler : public http_server::http_request_handler {
 public:
  // Asks the factory for its admission here, once: the factory's reference count is not for the
  // receive thread, which calls admit.
  explicit CHttpServerRequestHandler(IHttpRequestHandlerFactory* factory);

  void handle(std::shared_ptr<http_server::http_request> request,
              std::shared_ptr<http_server::http_response> response) override;
  // The factory's IHttpRequestAdmission decides from the head (wrapped for this call only, on
  // the calling thread); a factory without it takes every body unlimited, and a failed
  // admission throws, so the request is answered 500.
  http_server::body_limits admit(http_server::http_request& head) override;
  // The steps of handle; a failed step throws with its text.
  void dispatch(const std::shared_ptr<http_server::http_request>& request,
                const std::shared_ptr<http_server::http_response>& response);

 private:
  ATL::CComPtr<IHttpRequestHandlerFactory> factory_;
  ATL::CComPtr<IHttpRequestAdmission> admission_;
  // Answers held back by handlers; they go out at the latest when the server stops.
  std::shared_ptr<held_answers> held_;
};

// The reason of a failed Start or Stop is read from the object itself through its IErrorInfo.
class CHttpServerImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                        public IHttpServer,
                        public IErrorInfo {
 public:
  BEGIN_COM_MAP(CHttpServerImpl)
  COM_INTERFACE_ENTRY(IHttpServer)
  COM_INTERFACE_ENTRY(IErrorInfo)
  END_COM_MAP()

  // A server still running when the object goes is stopped first: its threads use it.
  void FinalRelease();

  STDMETHOD(Start)(LPCWSTR address, USHORT port, USHORT thread_count, IHttpRequestHandlerFactory* factory) override;
  STDMETHOD(Stop)() override;

  STDMETHOD(GetGUID)(GUID* guid) override;
  STDMETHOD(GetSource)(BSTR* source) override;
  STDMETHOD(GetDescription)(BSTR* description) override;
  STDMETHOD(GetHelpFile)(BSTR* help_file) override;
  STDMETHOD(GetHelpContext)(DWORD* help_context) override;

 private:
  http_server::http_server server_;
  ATL::CComPtr<IHttpRequestHandlerFactory> factory_;
  std::wstring error_;
  bool running_ = false;
};
