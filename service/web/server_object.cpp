// Starting and stopping the HTTP server for the web layer, and the dispatch of every request to
// the handler the factory makes for it.
#include "service/web/server_object.h"

#include <stdexcept>

#include "service/web/request_objects.h"
#include "service/web/response_object.h"
#include "utils/text_conversion.h"

void CHttpServerRequestHandler::dispatch(const std::shared_ptr<http_server::http_request>& request,
                                         const std::shared_ptr<http_server::http_response>& response) {
  ATL::CComObject<CHttpRequestImpl>* request_object = nullptr;
  if (FAILED(ATL::CComObject<CHttpRequestImpl>::CreateInstance(&request_object)))
    throw std::runtime_error("Can't create request object");
  ATL::CComPtr<IUnknown> request_owner(request_object->GetUnknown());
  if (FAILED(request_object->Initialize(request))) throw std::runtime_error("Can't initilize request object");
  ATL::CComPtr<IHttpRequest> http_request;
  if (FAILED(request_object->QueryInterface(&http_request))) throw std::runtime_error("Can't get request object");

  ATL::CComObject<CHttpResponseImpl>* response_object = nullptr;
  if (FAILED(ATL::CComObject<CHttpResponseImpl>::CreateInstance(&response_object)))
    throw std::runtime_error("Can't create response object");
  ATL::CComPtr<IUnknown> response_owner(response_object->GetUnknown());
  if (FAILED(response_object->Initialize(response))) throw std::runtime_error("Can't initilize response object");
  ATL::CComPtr<IHttpResponse> http_response;
  if (FAILED(response_object->QueryInterface(&http_response))) throw std::runtime_error("Can't get response object");

  ATL::CComPtr<IHttpRequestHandler> handler;
  // A success without a handler would leave nothing to call.
  if (FAILED(factory_->CreateHandler(http_request, &handler)) || !handler)
    throw std::runtime_error("Request handler function return an error");
  handler->HandleRequest(http_request, http_response);
}

void CHttpServerRequestHandler::handle(std::shared_ptr<http_server::http_request> request,
                                       std::shared_ptr<http_server::http_response> response) {
  try {
    dispatch(request, response);
  } catch (const std::exception&) {
    if (response) response->set_status(500, "Internal Server Error");
  }
}

void CHttpServerImpl::FinalRelease() {
  if (!running_) return;
  try {
    server_.terminate();
  } catch (const std::exception&) {
  }
}

STDMETHODIMP CHttpServerImpl::Start(LPCWSTR address, USHORT port, USHORT thread_count,
                                    IHttpRequestHandlerFactory* factory) {
  error_.clear();
  if (!address || !factory) return E_INVALIDARG;
  try {
    if (factory_.p != factory) factory_ = factory;
    auto dispatch = std::make_shared<CHttpServerRequestHandler>(factory_);
    server_.start(utils::wstring_to_utf8(address), port, thread_count, dispatch);
    running_ = true;
    return S_OK;
  } catch (const std::exception& e) {
    error_ = utils::utf8_to_wstring(e.what());
    return E_FAIL;
  }
}

STDMETHODIMP CHttpServerImpl::Stop() {
  error_.clear();
  try {
    server_.terminate();
    running_ = false;
    return S_OK;
  } catch (const std::exception& e) {
    error_ = utils::utf8_to_wstring(e.what());
    return E_FAIL;
  }
}

STDMETHODIMP CHttpServerImpl::GetGUID(GUID* guid) {
  if (!guid) return E_POINTER;
  *guid = win::iid_of<IHttpServer>();
  return S_OK;
}

STDMETHODIMP CHttpServerImpl::GetSource(BSTR*) { return E_NOTIMPL; }

STDMETHODIMP CHttpServerImpl::GetDescription(BSTR* description) {
  if (!description) return E_POINTER;
  *description = SysAllocStringLen(error_.data(), static_cast<UINT>(error_.size()));
  return *description ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CHttpServerImpl::GetHelpFile(BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CHttpServerImpl::GetHelpContext(DWORD*) { return E_NOTIMPL; }
