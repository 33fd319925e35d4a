// The pages served while the service's sign-in waits for its second factor: the token page, the
// token submission and the request to send the token by SMS.
#include "client/vfs/entry_points.h"
#include "service/web/handlers/handlers.h"
#include "service/web/handlers/page_operations.h"
#include "utils/settings/settings_groups.h"
#include "utils/text_conversion.h"

namespace {

// Renders the token page and carries the user's input back to the waiting sign-in through the
// shared ISyncService2FA object. The plain page and the SMS page share RenderTwoFactorPage and
// differ in one template flag. The SMS handler first takes the filed request text and sends it to
// the cloud as the login, while the verify handler delivers the typed token and redirects.
// SetTwoFactor has to come before the SMS and verify handlers, which fail with E_UNEXPECTED
// without the object.
constexpr unsigned long long verify_redirect_delay = 3;

}  // namespace

HRESULT CHttpRequestHandler2FABaseImpl::SetTwoFactor(ISyncService2FA* two_factor) {
  if (two_factor_.p != two_factor) two_factor_ = two_factor;
  return S_OK;
}

HRESULT CHttpRequestHandler2FABaseImpl::RenderTwoFactorPage(IHttpRequest* request, IHttpResponse* response,
                                                            bool sms_requested) {
  std::wstring server_url;
  HRESULT hr = TakeText([&](LPWSTR* out) { return request->GetServerUrl(out); }, server_url);
  if (FAILED(hr)) return hr;
  std::shared_ptr<html_template_engine::html_template> page;
  if (FAILED(hr = LoadPageTemplate(L"2fa.html", page))) return hr;
  if (FAILED(hr = SetPageVariable(page.get(), "server_url", server_url.c_str()))) return hr;
  if (FAILED(hr = SetPageVariable(page.get(), "header1", L"Two - Factor Authentication"))) return hr;
  // The page can be rendered without the rendezvous object; the previous error is then simply left
  // unset in the template.
  if (two_factor_) {
    std::wstring previous;
    if (FAILED(hr = TakeText([&](LPWSTR* out) { return two_factor_->GetPrevErrorMessage(out); }, previous)))
      return hr;
    if (FAILED(hr = SetPageVariable(page.get(), "prev_error_message", previous.c_str()))) return hr;
  }
  if (sms_requested && FAILED(hr = SetPageFlagVariable(page.get(), "sms_requested", true))) return hr;
  return RenderPage(page.get(), response);
}

STDMETHODIMP CHttpRequestHandler2FAImpl::HandleRequest(IHttpRequest* request, IHttpResponse* response) {
  if (!request || !response) return E_INVALIDARG;
  return RenderTwoFactorPage(request, response, false);
}

STDMETHODIMP CHttpRequestHandler2FARequestSMSImpl::HandleRequest(IHttpRequest* request, IHttpResponse* response) {
  if (!request || !response) return E_INVALIDARG;
  if (!two_factor_) return E_UNEXPECTED;
  vfs::connection_settings connection;
  vfs::proxy_settings proxy;
  // Loading settings can throw, and a C++ exception must not leave a COM method, so it becomes an
  // HRESULT here.
  try {
    LoadClientSettings(connection);
    LoadProxySettings(proxy);
  } catch (const std::exception&) {
    return E_FAIL;
  }
  std::wstring login;
  HRESULT hr = TakeText([&](LPWSTR* out) { return two_factor_->GetRequestText(out); }, login);
  if (FAILED(hr)) return hr;
  try {
    vfs::quillmere()->request_authy_token_via_sms(utils::wstring_to_utf8(login), proxy, connection);
  } catch (const std::exception&) {
    // The page looks the same whether the cloud sent the SMS or not.
  }
  return RenderTwoFactorPage(request, response, true);
}

STDMETHODIMP CHttpRequestHandler2FAVerifyImpl::HandleRequest(IHttpRequest* request, IHttpResponse* response) {
  if (!two_factor_) return E_UNEXPECTED;
  if (!request || !response) return E_INVALIDARG;
  std::wstring token;
  HRESULT hr = TakeText([&](LPWSTR* out) { return request->GetArgument(L"2fa_token", out); }, token);
  if (FAILED(hr)) return hr;
  // SetToken stores the token and returns without waiting for the sign-in to try it, so the
  // outcome is not known when the redirect is written. A refusal can reach the user later as the
  // previous error message on the token page.
  two_factor_->SetToken(token.c_str());
  return RenderRedirect(request, response, verify_redirect_delay);
}
