// The base of the web handlers: plain files served from the template folder, and the page steps
// every handler shares; the sign-in page and the answers to refused requests.
#include "service/web/handlers/handlers.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "service/http_server/http_request.h"
#include "service/web/handlers/page_operations.h"
#include "utils/filesystem/filesystem.h"
#include "utils/text_conversion.h"

int RequestMethod(IHttpRequest* request) {
  ATL::CComQIPtr<IHttpRequestMethod> method_source(request);
  int method = http_server::http_request::method_other;
  if (!method_source || FAILED(method_source->GetMethod(&method))) return http_server::http_request::method_other;
  return method;
}

bool StaticFilePath(const win::path& folder, const std::wstring& request_path, win::path& file) {
  // Without a folder the path would be read from the drive's root: nothing is served then.
  if (folder.empty()) return false;
  std::vector<std::wstring> kept;
  std::size_t start = 0;
  while (start <= request_path.size()) {
    std::size_t end = request_path.find_first_of(L"/\\", start);
    std::wstring name = request_path.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    if (name == L"..") {
      if (kept.empty()) return false;
      kept.pop_back();
    } else if (name.find(L':') != std::wstring::npos) {
      // A drive or a stream name would make the rest a path of its own.
      return false;
    } else if (!name.empty() && name != L".") {
      kept.push_back(name);
    }
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  if (kept.empty()) return false;
  file = folder;
  for (const auto& name : kept) file /= win::path(name);
  return true;
}

HRESULT CHttpRequestHandlerBaseImpl::SetSyncManager(ISyncManager* sync_manager) {
  if (sync_manager_.p != sync_manager) sync_manager_ = sync_manager;
  return S_OK;
}

STDMETHODIMP CHttpRequestHandlerBaseImpl::HandleRequest(IHttpRequest* request, IHttpResponse* response) {
  if (!request || !response) return E_INVALIDARG;
  ATL::CComPtr<IHttpRequest> held_request(request);
  ATL::CComPtr<IHttpResponse> held_response(response);
  std::wstring path;
  HRESULT hr = TakeText([&](LPWSTR* out) { return request->GetPath(out); }, path);
  if (FAILED(hr)) return hr;
  win::path folder;
  hr = GetTemplateDirectory(folder);
  if (FAILED(hr)) return hr;
  win::path file;
  if (!StaticFilePath(folder, path, file)) return S_OK;
  try {
    if (!utils::filesystem::exists(file)) return S_OK;
  } catch (const std::exception&) {
    return S_OK;
  }
  return SendFileToResponse(file, response);
}

HRESULT CHttpRequestHandlerBaseImpl::SetCsrfVariable(html_template_engine::html_node* node) {
  return SetOptionalPageVariable(node, k_csrf_variable, csrf_token_.c_str());
}

HRESULT CHttpRequestHandlerBaseImpl::RenderPage(html_template_engine::html_template* page, IHttpResponse* response) {
  HRESULT hr = SetCsrfVariable(page);
  if (FAILED(hr)) return hr;
  return RenderPageToResponse(page, response);
}

HRESULT CHttpRequestHandlerBaseImpl::RenderRedirect(IHttpRequest* request, IHttpResponse* response,
                                                    unsigned long long delay) {
  std::wstring server_url;
  HRESULT hr = TakeText([&](LPWSTR* out) { return request->GetServerUrl(out); }, server_url);
  if (FAILED(hr)) return hr;
  std::shared_ptr<html_template_engine::html_template> page;
  hr = LoadPageTemplate(L"redirect.html", page);
  if (FAILED(hr)) return hr;
  hr = SetPageVariable(page.get(), "server_url", server_url.c_str());
  if (FAILED(hr)) return hr;
  hr = SetPageNumberVariable(page.get(), "redirect_delay", delay);
  if (FAILED(hr)) return hr;
  return RenderPage(page.get(), response);
}

bool SameOriginPost(IHttpRequest* request) {
  std::wstring origin, fetch_site, host, server_url;
  const bool has_origin = SUCCEEDED(TakeText([&](LPWSTR* out) { return request->GetHeader(L"Origin", out); }, origin));
  const bool has_fetch_site =
      SUCCEEDED(TakeText([&](LPWSTR* out) { return request->GetHeader(L"Sec-Fetch-Site", out); }, fetch_site));
  if (has_fetch_site && fetch_site != L"same-origin" && fetch_site != L"none") return false;
  if (!has_origin) return true;
  if (FAILED(TakeText([&](LPWSTR* out) { return request->GetHeader(L"Host", out); }, host))) return false;
  if (FAILED(TakeText([&](LPWSTR* out) { return request->GetServerUrl(out); }, server_url))) return false;
  auto scheme_end = server_url.find(L"://");
  if (scheme_end == std::wstring::npos || host.empty()) return false;
  return ascii_iequals(origin, server_url.substr(0, scheme_end + 3) + host);
}

namespace {

// The sign-in page; after a wrong password with "signin_failed" set, and for an attempt that was not
// looked at with "signin_wait" telling when to try again.
HRESULT WriteSignInPage(const std::wstring& server_url, bool failed, const std::wstring& wait_message,
                        IHttpResponse* response) {
  std::shared_ptr<html_template_engine::html_template> page;
  HRESULT hr = LoadPageTemplate(L"signin.html", page);
  if (FAILED(hr)) return hr;
  hr = SetOptionalPageVariable(page.get(), "server_url", server_url.c_str());
  if (FAILED(hr)) return hr;
  hr = SetOptionalPageVariable(page.get(), "signin_failed", failed ? L"1" : L"");
  if (FAILED(hr)) return hr;
  hr = SetOptionalPageVariable(page.get(), "signin_wait", wait_message.c_str());
  if (FAILED(hr)) return hr;
  return RenderPageToResponse(page.get(), response);
}

// Whole seconds, at least one: what "try again in" and Retry-After say.
unsigned long long WaitSeconds(std::chrono::milliseconds wait) {
  return std::max<unsigned long long>(1, static_cast<unsigned long long>((wait.count() + 999) / 1000));
}

// Writes what became of an attempt that was looked at, or refused without a look. A refusal's answer
// is held back by its delay when `hold_refusal` and the response can hold it.
HRESULT AnswerSignIn(web_sessions& sessions, const web_sessions::outcome& outcome, const std::wstring& server_url,
                     const std::string& previous_session, IHttpResponse* response, bool hold_refusal) {
  HRESULT hr = S_OK;
  switch (outcome.result) {
    case web_sessions::sign_in_result::admitted: {
      // A browser that came with a session leaves it behind: it is not kept for whoever else holds
      // that cookie.
      if (!previous_session.empty()) sessions.end(previous_session);
      // The session's cookie first: a client that reads one cookie takes that one.
      hr = response->AddHeader(L"Set-Cookie", session_cookie_header(outcome.made.id, server_url).c_str());
      if (FAILED(hr)) return hr;
      hr = response->AddHeader(L"Set-Cookie", device_cookie_header(outcome.device, server_url).c_str());
      if (FAILED(hr)) return hr;
      // The fragment never leaves the browser: the task list's script moves the secret into the
      // tab's own storage and takes it off the address.
      std::wstring location = server_url_join(server_url, L"/") + L"#" + k_tab_secret_field + L"=" +
                              utils::utf8_to_wstring(outcome.made.tab_secret);
      hr = response->AddHeader(L"Location", location.c_str());
      if (FAILED(hr)) return hr;
      return response->SetStatus(303, L"See Other");
    }
    case web_sessions::sign_in_result::refused: {
      // The refusal goes out late; the line's next turn comes no sooner, so whoever waits for this
      // answer before guessing again finds the turn due.
      ATL::CComQIPtr<IHttpResponseHold> hold(response);
      if (hold_refusal && hold && outcome.wait.count() > 0) hold->HoldFor(static_cast<ULONG>(outcome.wait.count()));
      hr = response->SetStatus(403, L"Forbidden");
      if (FAILED(hr)) return hr;
      return WriteSignInPage(server_url, true, L"", response);
    }
    case web_sessions::sign_in_result::waiting:
    case web_sessions::sign_in_result::too_many: {
      const auto seconds = WaitSeconds(outcome.wait);
      hr = response->AddHeader(L"Retry-After", std::to_wstring(seconds).c_str());
      if (FAILED(hr)) return hr;
      hr = response->SetStatus(429, L"Too Many Requests");
      if (FAILED(hr)) return hr;
      return WriteSignInPage(server_url,
                             false, L"Too many failed sign-ins; try again in " + std::to_wstring(seconds) + L" s",
                             response);
    }
  }
  return E_UNEXPECTED;
}

// An attempt waiting for its turn in its line: asked on the server's sender thread when the turn
// should have come, it is checked then, or asks to be asked again. Released unasked (the server
// stops), it leaves its line.
class CSignInTurn : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IHttpLateAnswer {
 public:
  BEGIN_COM_MAP(CSignInTurn)
  COM_INTERFACE_ENTRY(IHttpLateAnswer)
  END_COM_MAP()

  void FinalRelease() {
    if (sessions) sessions->leave_line(tried);
  }

  STDMETHOD(Answer)(IHttpResponse* response, ULONG* again) override {
    if (!response) return E_INVALIDARG;
    if (!again) return E_POINTER;
    *again = 0;
    web_sessions::outcome outcome;
    try {
      outcome = sessions->sign_in_when_due(tried);
    } catch (const std::exception&) {
      return response->SetStatus(500, L"Internal Server Error");
    }
    if (outcome.result == web_sessions::sign_in_result::waiting) {
      *again = static_cast<ULONG>(std::max<long long>(1, outcome.wait.count()));
      return S_OK;
    }
    return AnswerSignIn(*sessions, outcome, server_url, previous_session, response, false);
  }

  std::shared_ptr<web_sessions> sessions;
  web_sessions::attempt tried;
  std::wstring server_url;
  std::string previous_session;
};

}  // namespace

STDMETHODIMP CHttpRequestHandlerSignInImpl::HandleRequest(IHttpRequest* request, IHttpResponse* response) {
  if (!request || !response) return E_INVALIDARG;
  if (!sessions_) return E_UNEXPECTED;
  if (RequestMethod(request) != http_server::http_request::method_post)
    return RenderSignInPage(request, response, false);
  // A page of another site (another port of this host among them) may not try passwords, nor
  // make the real user wait for its failures.
  if (!SameOriginPost(request)) return response->SetStatus(403, L"Forbidden");

  web_sessions::attempt tried;
  std::wstring server_url, cookies;
  // A missing field is an empty one: it fails like a wrong value and counts against the limit.
  TakeText([&](LPWSTR* out) { return request->GetArgument(L"user", out); }, tried.user);
  TakeText([&](LPWSTR* out) { return request->GetArgument(L"password", out); }, tried.password);
  TakeText([&](LPWSTR* out) { return request->GetHeader(L"Cookie", out); }, cookies);
  HRESULT hr = TakeText([&](LPWSTR* out) { return request->GetServerUrl(out); }, server_url);
  if (FAILED(hr)) return hr;
  tried.device = cookie_value(cookies, k_device_cookie);
  const std::string previous_session = cookie_value(cookies, k_session_cookie);

  web_sessions::outcome outcome;
  try {
    outcome = sessions_->sign_in(tried);
  } catch (const std::exception&) {
    return E_FAIL;
  }
  if (outcome.result == web_sessions::sign_in_result::waiting) {
    // Its turn is awaited on the server's sender thread, not on this one, which goes on with the
    // next request.
    ATL::CComObject<CSignInTurn>* turn = nullptr;
    ATL::CComPtr<IHttpLateAnswer> late;
    ATL::CComQIPtr<IHttpResponseHold> hold(response);
    if (hold && SUCCEEDED(ATL::CComObject<CSignInTurn>::CreateInstance(&turn))) {
      turn->sessions = sessions_;
      turn->tried = tried;
      turn->server_url = server_url;
      turn->previous_session = previous_session;
      turn->QueryInterface(&late);
      // From here the turn object leaves the line when it goes.
      tried.in_line = false;
      if (SUCCEEDED(hold->AnswerLater(static_cast<ULONG>(outcome.wait.count()), late))) return S_OK;
    } else {
      sessions_->leave_line(tried);
    }
    // No place to wait in: refused like the attempts beyond those waiting.
    outcome.result = web_sessions::sign_in_result::too_many;
  }
  return AnswerSignIn(*sessions_, outcome, server_url, previous_session, response, true);
}

STDMETHODIMP CHttpRequestHandlerSignOutImpl::HandleRequest(IHttpRequest* request, IHttpResponse* response) {
  if (!request || !response) return E_INVALIDARG;
  if (!sessions_) return E_UNEXPECTED;
  sessions_->end(session_id_);
  std::wstring server_url;
  HRESULT hr = TakeText([&](LPWSTR* out) { return request->GetServerUrl(out); }, server_url);
  if (FAILED(hr)) return hr;
  hr = response->AddHeader(L"Set-Cookie", session_cookie_header(std::string(), server_url).c_str());
  if (FAILED(hr)) return hr;
  hr = response->AddHeader(L"Location", server_url_join(server_url, L"/signin").c_str());
  if (FAILED(hr)) return hr;
  return response->SetStatus(303, L"See Other");
}

HRESULT CHttpRequestHandlerSignInImpl::RenderSignInPage(IHttpRequest* request, IHttpResponse* response,
                                                        bool failed) {
  std::wstring server_url;
  HRESULT hr = TakeText([&](LPWSTR* out) { return request->GetServerUrl(out); }, server_url);
  if (FAILED(hr)) return hr;
  return WriteSignInPage(server_url, failed, L"", response);
}

void CHttpRequestHandlerRefusalImpl::SetStatus(USHORT status, const wchar_t* reason, std::wstring location) {
  status_ = status;
  reason_ = reason;
  location_ = std::move(location);
}

STDMETHODIMP CHttpRequestHandlerRefusalImpl::HandleRequest(IHttpRequest* request, IHttpResponse* response) {
  if (!request || !response) return E_INVALIDARG;
  if (!location_.empty()) {
    HRESULT hr = response->AddHeader(L"Location", location_.c_str());
    if (FAILED(hr)) return hr;
  }
  return response->SetStatus(status_, reason_.c_str());
}

HRESULT GetArgumentValues(IHttpRequest* request, const wchar_t* name, std::vector<std::wstring>& values) {
  if (!request || !name) return E_INVALIDARG;
  SAFEARRAY* array = nullptr;
  HRESULT hr = request->GetArguments(name, &array);
  if (FAILED(hr)) return hr;
  LONG lower = 0, upper = -1;
  if (SUCCEEDED(hr = SafeArrayGetLBound(array, 1, &lower))) hr = SafeArrayGetUBound(array, 1, &upper);
  for (LONG i = lower; SUCCEEDED(hr) && i <= upper; ++i) {
    ATL::CComBSTR value;
    if (SUCCEEDED(hr = SafeArrayGetElement(array, &i, &value))) values.emplace_back(value.m_str ? value.m_str : L"");
  }
  SafeArrayDestroy(array);
  return hr;
}
