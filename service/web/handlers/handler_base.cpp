// The base of the web handlers: plain files served from the template folder, and the page steps
// every handler shares; the sign-in page and the answers to refused requests.
#include "service/web/handlers/handlers.h"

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

STDMETHODIMP CHttpRequestHandlerSignInImpl::HandleRequest(IHttpRequest* request, IHttpResponse* response) {
  if (!request || !response) return E_INVALIDARG;
  if (!sessions_) return E_UNEXPECTED;
  if (RequestMethod(request) != http_server::http_request::method_post)
    return RenderSignInPage(request, response, false);
  // A page of another site (another port of this host among them) may not try passwords, nor
  // make the real user wait for its failures.
  if (!SameOriginPost(request)) return response->SetStatus(403, L"Forbidden");

  std::wstring user, password, server_url;
  // A missing field is an empty one: it fails like a wrong value and counts against the limit.
  TakeText([&](LPWSTR* out) { return request->GetArgument(L"user", out); }, user);
  TakeText([&](LPWSTR* out) { return request->GetArgument(L"password", out); }, password);
  HRESULT hr = TakeText([&](LPWSTR* out) { return request->GetServerUrl(out); }, server_url);
  if (FAILED(hr)) return hr;

  web_session made;
  web_sessions::sign_in_result result;
  std::chrono::milliseconds answer_delay{0};
  try {
    result = sessions_->sign_in(user, password, made, &answer_delay);
  } catch (const std::exception&) {
    return E_FAIL;
  }
  switch (result) {
    case web_sessions::sign_in_result::admitted: {
      // A browser that came with a session leaves it behind: it is not kept for whoever else
      // holds that cookie.
      std::wstring cookies;
      TakeText([&](LPWSTR* out) { return request->GetHeader(L"Cookie", out); }, cookies);
      std::string previous = cookie_value(cookies, k_session_cookie);
      if (!previous.empty()) sessions_->end(previous);
      hr = response->AddHeader(L"Set-Cookie", session_cookie_header(made.id, server_url).c_str());
      if (FAILED(hr)) return hr;
      // The fragment never leaves the browser: the task list's script moves the secret into the
      // tab's own storage and takes it off the address.
      std::wstring location =
          server_url_join(server_url, L"/") + L"#" + k_tab_secret_field + L"=" + utils::utf8_to_wstring(made.tab_secret);
      hr = response->AddHeader(L"Location", location.c_str());
      if (FAILED(hr)) return hr;
      return response->SetStatus(303, L"See Other");
    }
    case web_sessions::sign_in_result::refused: {
      // The refusal goes out late, so guessing is slow, but this thread goes on with the next
      // request at once: the right password posted meanwhile is let in without waiting.
      ATL::CComQIPtr<IHttpResponseHold> hold(response);
      if (hold && answer_delay.count() > 0) hold->HoldFor(static_cast<ULONG>(answer_delay.count()));
      hr = response->SetStatus(403, L"Forbidden");
      break;
    }
  }
  if (FAILED(hr)) return hr;
  return RenderSignInPage(request, response, true);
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
  std::shared_ptr<html_template_engine::html_template> page;
  hr = LoadPageTemplate(L"signin.html", page);
  if (FAILED(hr)) return hr;
  hr = SetOptionalPageVariable(page.get(), "server_url", server_url.c_str());
  if (FAILED(hr)) return hr;
  hr = SetOptionalPageVariable(page.get(), "signin_failed", failed ? L"1" : L"");
  if (FAILED(hr)) return hr;
  return RenderPageToResponse(page.get(), response);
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
