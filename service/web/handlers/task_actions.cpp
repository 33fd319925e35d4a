// The task actions of the web interface (start, stop, pause, resume, remove, view log), the JSON
// answer of checks and the check of e-mail address lists.
#include <regex>

#include "client/transport/request_encoding.h"
#include "service/web/handlers/handlers.h"
#include "service/web/handlers/page_operations.h"
#include "utils/text_conversion.h"

namespace {

constexpr unsigned long long action_redirect_delay = 1;

}  // namespace

// The loop shared by the task actions: each id is resolved to its binding and handed to Act, which
// the action's class supplies. The first failure ends the request without a redirect and nothing
// is rolled back: if the second of three ids is unknown, the first task has already been acted on
// and the third has not.
STDMETHODIMP CHttpRequestHandlerTaskActionImpl::HandleRequest(IHttpRequest* request, IHttpResponse* response) {
  if (!sync_manager_) return E_UNEXPECTED;
  if (!request || !response) return E_INVALIDARG;
  std::vector<std::wstring> ids;
  HRESULT hr = GetArgumentValues(request, L"id", ids);
  if (FAILED(hr)) return hr;
  for (const auto& id : ids) {
    ATL::CComPtr<ISyncManagerBinding> binding;
    if (FAILED(hr = sync_manager_->GetBindingById(id.c_str(), &binding))) return hr;
    if (FAILED(hr = Act(binding))) return hr;
  }
  return RenderRedirect(request, response, action_redirect_delay);
}

HRESULT CHttpRequestHandlerStartTaskImpl::Act(ISyncManagerBinding* binding) { return binding->StartSync(); }

// The stop is passed on with the manual reason, since it comes from the user's request on the
// page.
HRESULT CHttpRequestHandlerStopTaskImpl::Act(ISyncManagerBinding* binding) {
  return binding->StopSync(FALSE, syncManagerStopReason_manually);
}

// Pausing and resuming are the same call on the binding and differ only in the flag.
HRESULT CHttpRequestHandlerPauseTaskImpl::Act(ISyncManagerBinding* binding) { return binding->Pause(TRUE); }

HRESULT CHttpRequestHandlerResumeTaskImpl::Act(ISyncManagerBinding* binding) { return binding->Pause(FALSE); }

// Removal goes through the manager and not the binding itself; HandleRequest has checked
// `sync_manager_` before it calls Act.
HRESULT CHttpRequestHandlerRemoveTaskImpl::Act(ISyncManagerBinding* binding) {
  return sync_manager_->RemoveBinding(binding);
}

// Works on a single id and answers with the file itself, not a redirect. The request supplies only
// the id; the path comes from the manager. A log that does not exist yields the "file not found"
// code of SendFileToResponse.
STDMETHODIMP CHttpRequestHandlerViewLogImpl::HandleRequest(IHttpRequest* request, IHttpResponse* response) {
  if (!sync_manager_) return E_UNEXPECTED;
  if (!request || !response) return E_INVALIDARG;
  std::wstring id;
  HRESULT hr = TakeText([&](LPWSTR* out) { return request->GetArgument(L"id", out); }, id);
  if (FAILED(hr)) return hr;
  ATL::CComPtr<ISyncManagerBinding> binding;
  if (FAILED(hr = sync_manager_->GetBindingById(id.c_str(), &binding))) return hr;
  std::wstring log;
  hr = TakeText([&](LPWSTR* out) { return sync_manager_->GetBindingLogPath(binding, out); }, log);
  if (FAILED(hr)) return hr;
  return SendFileToResponse(win::path(log), response);
}

// Builds the whole answer before touching the response, so a failed conversion sends nothing. A
// true result with no description and nothing in progress gives {"result": true, "inprogress":
// false}; a description is escaped and added as a third member, and a null one leaves that member
// out.
HRESULT WriteJsonResult(BOOL result, LPCWSTR description, BOOL in_progress, IHttpResponse* response) {
  if (!response) return E_INVALIDARG;
  ATL::CComPtr<IHttpResponse> held(response);
  std::string text;
  try {
    text = std::string("{\"result\": ") + (result ? "true" : "false") +
           ", \"inprogress\": " + (in_progress ? "true" : "false");
    if (description) text += ", \"description\": \"" + vfs_quillmere::transport::escape_json_text(utils::wstring_to_utf8(description)) + "\"";
    text += "}";
  } catch (const std::exception&) {
    return E_FAIL;
  }
  HRESULT hr = response->AddHeader(L"Content-Type", L"text/plain");
  if (FAILED(hr)) return hr;
  // The length is counted in UTF-8 bytes, which is what Write sends, not in characters of the
  // description.
  if (FAILED(hr = response->BeginWrite(FALSE, text.size()))) return hr;
  if (FAILED(hr = response->Write(reinterpret_cast<const BYTE*>(text.data()), static_cast<ULONG>(text.size()))))
    return hr;
  return response->EndWrite();
}

bool CheckEmailList(const std::string& text, std::vector<std::string>& addresses) {
  static const std::regex address("^[^@,; ]+@[^@,; ]+\\.[^@,; ]+$", std::regex::ECMAScript);
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find_first_of(";, ", start);
    std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!piece.empty()) {
      if (piece.size() < 5 || !std::regex_match(piece, address)) return false;
      addresses.push_back(piece);
    }
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}
