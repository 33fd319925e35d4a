// Starting and stopping the HTTP server for the web layer, the admission of each request from its
// head, and the dispatch of every request to the handler the factory makes for it.
#include "service/web/server_object.h"

#include <limits>
#include <stdexcept>
#include <utility>

#include "service/web/request_objects.h"
#include "service/web/response_object.h"
#include "utils/text_conversion.h"

namespace {

// Sent with every answer: no page of the interface may be framed by another site, sniffed into
// another type, or kept by a cache (pages carry form tokens).
const std::pair<const char*, const char*> protective_headers[] = {
    {"X-Frame-Options", "DENY"},
    {"Content-Security-Policy", "frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Cache-Control", "no-store"},
};

// Both admit and dispatch wrap their requests here. A failed step throws with its own text, which
// handle turns into a 500 answer.
ATL::CComPtr<IHttpRequest> wrap_request(const std::shared_ptr<http_server::http_request>& request) {
  ATL::CComObject<CHttpRequestImpl>* request_object = nullptr;
  if (FAILED(ATL::CComObject<CHttpRequestImpl>::CreateInstance(&request_object)))
    throw std::runtime_error("Can't create request object");
  // A new object has no references yet; this owner frees it if a step below throws.
  ATL::CComPtr<IUnknown> request_owner(request_object->GetUnknown());
  if (FAILED(request_object->Initialize(request))) throw std::runtime_error("Can't initilize request object");
  ATL::CComPtr<IHttpRequest> http_request;
  if (FAILED(request_object->QueryInterface(&http_request))) throw std::runtime_error("Can't get request object");
  return http_request;
}

// An interface's "no limit" as the library's.
std::size_t limit_of(ULONG value) {
  // 4294967295 becomes SIZE_MAX, so an unlimited ULONG does not turn into a real limit where
  // size_t is wider; 1000 stays 1000.
  return value == std::numeric_limits<ULONG>::max() ? SIZE_MAX : static_cast<std::size_t>(value);
}

}  // namespace

CHttpServerRequestHandler::CHttpServerRequestHandler(IHttpRequestHandlerFactory* factory)
    : factory_(factory), held_(std::make_shared<held_answers>()) {
  // On failure admission_ stays null, which admit takes as no limits.
  if (factory_) factory_->QueryInterface(&admission_);
}

http_server::body_limits CHttpServerRequestHandler::admit(http_server::http_request& head) {
  if (!admission_) return {};
  // The head is lent for this call only: the wrapper does not own it.
  auto http_request = wrap_request(std::shared_ptr<http_server::http_request>(std::shared_ptr<void>(), &head));
  // Filled in as unlimited, so whatever the admission leaves alone stays unlimited.
  HTTP_BODY_LIMITS limits = {std::numeric_limits<ULONGLONG>::max(), std::numeric_limits<ULONG>::max(),
                             std::numeric_limits<ULONG>::max(),     std::numeric_limits<ULONG>::max(),
                             std::numeric_limits<ULONG>::max(),     TRUE};
  if (FAILED(admission_->AdmitRequest(http_request, &limits))) throw std::runtime_error("Request admission failed");
  http_server::body_limits admitted;
  admitted.max_body = limits.MaxBody;
  admitted.max_arguments = limit_of(limits.MaxArguments);
  admitted.max_field = limit_of(limits.MaxFieldSize);
  admitted.max_parts = limit_of(limits.MaxParts);
  admitted.max_part_header = limit_of(limits.MaxPartHeaderSize);
  admitted.accept_files = limits.AcceptFiles != FALSE;
  return admitted;
}

void CHttpServerRequestHandler::dispatch(const std::shared_ptr<http_server::http_request>& request,
                                         const std::shared_ptr<http_server::http_response>& response) {
  ATL::CComPtr<IHttpRequest> http_request = wrap_request(request);

  ATL::CComObject<CHttpResponseImpl>* response_object = nullptr;
  if (FAILED(ATL::CComObject<CHttpResponseImpl>::CreateInstance(&response_object)))
    throw std::runtime_error("Can't create response object");
  ATL::CComPtr<IUnknown> response_owner(response_object->GetUnknown());
  // Passing held_ is what lets handlers use HoldFor and AnswerLater.
  if (FAILED(response_object->Initialize(response, held_))) throw std::runtime_error("Can't initilize response object");
  ATL::CComPtr<IHttpResponse> http_response;
  if (FAILED(response_object->QueryInterface(&http_response))) throw std::runtime_error("Can't get response object");

  ATL::CComPtr<IHttpRequestHandler> handler;
  // A success without a handler would leave nothing to call.
  if (FAILED(factory_->CreateHandler(http_request, &handler)) || !handler)
    throw std::runtime_error("Request handler function return an error");
  // The result is not looked at: the response goes as the handler left it. When the local pointers
  // go, the wrapper's last release lets the response go or passes it to the held answers, unless
  // the handler kept a reference.
  handler->HandleRequest(http_request, http_response);
}

void CHttpServerRequestHandler::handle(std::shared_ptr<http_server::http_request> request,
                                       std::shared_ptr<http_server::http_response> response) {
  try {
    // First: the first value of a header is the one sent, so no handler can weaken them.
    if (response)
      for (const auto& [name, value] : protective_headers) response->set_header(name, value);
    dispatch(request, response);
  } catch (const std::exception&) {
    // Replaces any status set before the failure; the protective headers are in place already.
    // With a null response there is nothing to answer.
    if (response) response->set_status(500, "Internal Server Error");
  }
}

void CHttpServerImpl::FinalRelease() {
  // Nothing to stop if the server never started or was stopped. An exception from terminate ends
  // here, as a release has nobody to report it to.
  if (!running_) return;
  try {
    server_.terminate();
  } catch (const std::exception&) {
  }
}

STDMETHODIMP CHttpServerImpl::Start(LPCWSTR address, USHORT port, USHORT thread_count,
                                    IHttpRequestHandlerFactory* factory) {
  // Emptied before the argument checks, so E_INVALIDARG leaves no text of an earlier failure
  // behind.
  error_.clear();
  if (!address || !factory) return E_INVALIDARG;
  try {
    if (factory_.p != factory) factory_ = factory;
    // A new dispatcher for each start asks the factory for its admission anew and has held answers
    // of its own.
    auto dispatch = std::make_shared<CHttpServerRequestHandler>(factory_);
    server_.start(utils::wstring_to_utf8(address), port, thread_count, dispatch);
    // Set only once start has returned, so a failed first start gives FinalRelease nothing to
    // stop.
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
    // Stays true when terminate throws, so FinalRelease tries once more.
    running_ = false;
    return S_OK;
  } catch (const std::exception& e) {
    error_ = utils::utf8_to_wstring(e.what());
    return E_FAIL;
  }
}

// By the convention of IErrorInfo, this names the interface that the error belongs to.
STDMETHODIMP CHttpServerImpl::GetGUID(GUID* guid) {
  if (!guid) return E_POINTER;
  *guid = win::iid_of<IHttpServer>();
  return S_OK;
}

STDMETHODIMP CHttpServerImpl::GetSource(BSTR*) { return E_NOTIMPL; }

STDMETHODIMP CHttpServerImpl::GetDescription(BSTR* description) {
  if (!description) return E_POINTER;
  *description = SysAllocStringLen(error_.data(), static_cast<UINT>(error_.size()));
  // An empty text still gives a non-null BSTR, so S_OK with no characters means there was no
  // error; null means the allocation failed. The caller frees the string.
  return *description ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CHttpServerImpl::GetHelpFile(BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CHttpServerImpl::GetHelpContext(DWORD*) { return E_NOTIMPL; }
