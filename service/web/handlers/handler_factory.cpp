// Routing of the web interface's requests: sign-in gate, forged-change guard, two-factor gate and
// the tables of paths.
#include "service/web/handlers/handler_factory.h"

#include <string_view>
#include <type_traits>

#include "service/http_server/http_request.h"
#include "service/web/handlers/handlers.h"
#include "utils/text_conversion.h"

namespace {

// What the factory hands to the handler it makes.
struct handler_context {
  // Both pointers are borrowed from the factory's own references and last only for the call that
  // builds the handler; either may be null, as Initialize allows.
  ISyncManager* sync_manager;
  ISyncService2FA* two_factor;
  std::wstring csrf_token;
};

using creator = HRESULT (*)(const handler_context&, IHttpRequestHandler**);

// Makes the handler with the one service object it needs: the two-factor pages the two-factor
// state, every other handler the sync manager.
template <class T>
HRESULT create_handler(const handler_context& context, IHttpRequestHandler** handler) {
  ATL::CComObject<T>* made = nullptr;
  HRESULT hr = ATL::CComObject<T>::CreateInstance(&made);
  if (FAILED(hr)) return hr;
  // CreateInstance hands back an object with no references, so this one keeps it alive during the
  // set-up and destroys it if QueryInterface fails. On success the caller's reference is the one
  // that remains.
  ATL::CComPtr<IUnknown> held(made->GetUnknown());
  // The choice has to be made at compile time: SetTwoFactor exists only in the two-factor base, so
  // a plain if would not compile for the other handlers.
  if constexpr (std::is_base_of_v<CHttpRequestHandler2FABaseImpl, T>)
    made->SetTwoFactor(context.two_factor);
  else
    made->SetSyncManager(context.sync_manager);
  made->SetCsrfToken(context.csrf_token);
  return made->QueryInterface(handler);
}

// A refusal is a handler too: making it succeeds, and the status reaches the response only when
// its HandleRequest runs.
HRESULT create_refusal(USHORT status, const wchar_t* reason, std::wstring location, IHttpRequestHandler** handler) {
  ATL::CComObject<CHttpRequestHandlerRefusalImpl>* made = nullptr;
  HRESULT hr = ATL::CComObject<CHttpRequestHandlerRefusalImpl>::CreateInstance(&made);
  if (FAILED(hr)) return hr;
  ATL::CComPtr<IUnknown> held(made->GetUnknown());
  made->SetStatus(status, reason, std::move(location));
  return made->QueryInterface(handler);
}

// A path that changes something is guarded: only a POST with the session's form token reaches it.
struct route {
  // A view is enough because the tables below fill it from string literals, which last as long as
  // the program.
  std::wstring_view path;
  creator create;
  bool changes;
};

// Used instead of the task table while a token is awaited, so "/start" finds no entry then and is
// treated as a file name, not as an action.
const route two_factor_routes[] = {
    {L"", &create_handler<CHttpRequestHandler2FAImpl>, false},
    {L"/verify2fa", &create_handler<CHttpRequestHandler2FAVerifyImpl>, true},
    {L"/2fa_request_sms", &create_handler<CHttpRequestHandler2FARequestSMSImpl>, true},
};

// The last column is what makes CreateHandler ask for the form token, so a new path that acts on
// tasks must say true. "/edit" and "/newtask" only show a form; the changes come in through
// "/editsave" and "/createnewtask".
const route task_routes[] = {
    {L"", &create_handler<CHttpRequestHandlerTaskListImpl>, false},
    {L"/remove", &create_handler<CHttpRequestHandlerRemoveTaskImpl>, true},
    {L"/start", &create_handler<CHttpRequestHandlerStartTaskImpl>, true},
    {L"/stop", &create_handler<CHttpRequestHandlerStopTaskImpl>, true},
    {L"/pause", &create_handler<CHttpRequestHandlerPauseTaskImpl>, true},
    {L"/resume", &create_handler<CHttpRequestHandlerResumeTaskImpl>, true},
    {L"/viewlog", &create_handler<CHttpRequestHandlerViewLogImpl>, false},
    {L"/edit", &create_handler<CHttpRequestHandlerEditImpl>, false},
    {L"/newtask", &create_handler<CHttpRequestHandlerNewTaskImpl>, false},
    {L"/editsave", &create_handler<CHttpRequestHandlerEditSaveImpl>, true},
    {L"/createnewtask", &create_handler<CHttpRequestHandlerCreateNewTaskImpl>, true},
    {L"/validate", &create_handler<CHttpRequestHandlerValidatePathImpl>, false},
};

// The match is exact and case-sensitive: "/Edit" finds nothing and gets null. The table's length
// is deduced, so a row can be added without changing a count.
template <std::size_t N>
const route* find_route(const route (&table)[N], const std::wstring& path) {
  for (const auto& entry : table)
    if (entry.path == path) return &entry;
  return nullptr;
}

// A POST whose "csrf_token" is the session's and which carries the secret of a tab the session
// was signed in from.
bool carries_session_token(IHttpRequest* request, const web_session& session) {
  // The method comes first, so a token and secret sent with a GET never count.
  if (RequestMethod(request) != http_server::http_request::method_post) return false;
  std::wstring token, secret;
  if (FAILED(TakeText([&](LPWSTR* out) { return request->GetArgument(L"csrf_token", out); }, token))) return false;
  if (FAILED(TakeText([&](LPWSTR* out) { return request->GetArgument(k_tab_secret_field, out); }, secret)))
    return false;
  // Both comparisons run, so the time taken does not tell which one failed.
  const bool token_ok = tokens_equal(utils::wstring_to_utf8(token), session.csrf_token);
  const bool secret_ok = tokens_equal(utils::wstring_to_utf8(secret), session.tab_secret);
  return token_ok && secret_ok;
}

// Kept out of the route tables because its handler needs the session store and the session's id,
// which handler_context does not carry.
HRESULT create_sign_out(const std::shared_ptr<web_sessions>& sessions, const web_session& session,
                        IHttpRequestHandler** handler) {
  ATL::CComObject<CHttpRequestHandlerSignOutImpl>* made = nullptr;
  HRESULT hr = ATL::CComObject<CHttpRequestHandlerSignOutImpl>::CreateInstance(&made);
  if (FAILED(hr)) return hr;
  ATL::CComPtr<IUnknown> held(made->GetUnknown());
  made->SetSession(sessions, session.id);
  return made->QueryInterface(handler);
}

constexpr std::wstring_view sign_out_path = L"/signout";

HRESULT refuse(IHttpRequestHandler** handler) { return create_refusal(403, L"Forbidden", std::wstring(), handler); }

}  // namespace

HRESULT CHttpRequestHandlerFactoryImpl::Initialize(ISyncManager* sync_manager, ISyncService2FA* two_factor) {
  // Handlers take over these pointers when they are made, so a later call affects only handlers
  // made after it.
  if (sync_manager_.p != sync_manager) sync_manager_ = sync_manager;
  if (two_factor_.p != two_factor) two_factor_ = two_factor;
  return S_OK;
}

STDMETHODIMP CHttpRequestHandlerFactoryImpl::CreateHandler(IHttpRequest* request, IHttpRequestHandler** handler) {
  if (!request) return E_INVALIDARG;
  if (!handler) return E_POINTER;
  *handler = nullptr;
  ATL::CComPtr<IHttpRequest> held(request);
  std::wstring path;
  HRESULT hr = TakeText([&](LPWSTR* out) { return request->GetPath(out); }, path);
  if (FAILED(hr)) return hr;

  // This must come before the session check: a browser without a session is redirected here, and
  // would otherwise be redirected again without end.
  if (path == L"/signin") {
    ATL::CComObject<CHttpRequestHandlerSignInImpl>* made = nullptr;
    hr = ATL::CComObject<CHttpRequestHandlerSignInImpl>::CreateInstance(&made);
    if (FAILED(hr)) return hr;
    ATL::CComPtr<IUnknown> made_holder(made->GetUnknown());
    made->SetSessions(sessions_);
    return made->QueryInterface(handler);
  }

  std::wstring cookies;
  // A request without cookies simply has no session.
  TakeText([&](LPWSTR* out) { return request->GetHeader(L"Cookie", out); }, cookies);
  web_session session;
  if (!sessions_->find(cookies, session)) {
    // Only a GET is redirected, since a browser follows a 303 with a GET and a posted form would
    // be lost on the way.
    if (RequestMethod(request) != http_server::http_request::method_get) return refuse(handler);
    std::wstring server_url;
    hr = TakeText([&](LPWSTR* out) { return request->GetServerUrl(out); }, server_url);
    if (FAILED(hr)) return hr;
    return create_refusal(303, L"See Other", server_url_join(server_url, L"/signin"), handler);
  }

  // Decided before the two-factor gate, so a user can sign out while a token is still awaited.
  if (path == sign_out_path) {
    if (!carries_session_token(request, session)) return refuse(handler);
    return create_sign_out(sessions_, session, handler);
  }
  // Asked afresh for each request. Only S_OK counts as pending; any other result, or no two-factor
  // object, selects the task routes.
  const bool pending = two_factor_ && two_factor_->IsPending() == S_OK;
  const route* found = pending ? find_route(two_factor_routes, path) : find_route(task_routes, path);
  // For example, a GET of "/remove" stops here with 403, while a GET of "/edit" passes with the
  // session alone.
  if (found && found->changes && !carries_session_token(request, session)) return refuse(handler);

  handler_context context{sync_manager_, two_factor_, utils::utf8_to_wstring(session.csrf_token)};
  if (found && found->create) return found->create(context, handler);
  // Paths in neither the chosen table nor the cases above end here, behind the session check, so
  // template files are not served before sign-in.
  return create_handler<CHttpRequestHandlerBaseImpl>(context, handler);
}

STDMETHODIMP CHttpRequestHandlerFactoryImpl::AdmitRequest(IHttpRequest* head, HTTP_BODY_LIMITS* limits) {
  if (!head) return E_INVALIDARG;
  if (!limits) return E_POINTER;
  *limits = HTTP_BODY_LIMITS{0, 64, 4 * 1024, 0, 0, FALSE};
  std::wstring path;
  // The no-body limits are already set, so a failure here leaves the strictest ones in place.
  HRESULT hr = TakeText([&](LPWSTR* out) { return head->GetPath(out); }, path);
  if (FAILED(hr)) return hr;
  // Tested before the session, so a signed-in browser also gets the small limits on this path.
  if (path == L"/signin") {
    *limits = HTTP_BODY_LIMITS{sign_in_body_limit, 16, 1024, 4, 1024, FALSE};
    return S_OK;
  }
  std::wstring cookies;
  TakeText([&](LPWSTR* out) { return head->GetHeader(L"Cookie", out); }, cookies);
  web_session session;
  // This lookup only sizes the body. CreateHandler looks the session up again, so one that ends in
  // between is still turned away there.
  if (sessions_->find(cookies, session)) *limits = HTTP_BODY_LIMITS{form_body_limit, 4096, 32 * 1024, 512, 1024, FALSE};
  return S_OK;
}
