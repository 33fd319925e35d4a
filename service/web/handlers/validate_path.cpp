// "/validate": the check the task-properties page runs before it posts: source and destination
// of a new task, the e-mail copy list, and whether any of the edited tasks is busy.
#include <string>
#include <vector>

#include "service/web/handlers/handlers.h"
#include "service/web/handlers/new_task_paths.h"
#include "service/web/handlers/task_form_fields.h"
#include "utils/text_conversion.h"

namespace {

// Answers the form's check with a JSON verdict, a message and a busy flag, and changes no task. A
// "create" action has its two paths checked, while any other action has its task ids looked up for
// a busy one. The copy list is checked afterwards in both cases, but not once a refusal is set, so
// the user sees the first problem found. An empty refusal text is what marks the form as accepted.
const wchar_t* const bad_copy_list =
    L"Incorrect format of CC field. There must be one or more valid email addresses separated by comma, semicolon "
    L"or space.";
const wchar_t* const all_fine = L"Everything is ok. You can create a task with this parameters.";
const wchar_t* const check_failed = L"An error occurred during validation. Error: ";

bool is_busy(tagSyncManagerBindingState state) {
  switch (state) {
    case syncManagerBindingState_starting:
    case syncManagerBindingState_in_progress:
    case syncManagerBindingState_stopping:
    case syncManagerBindingState_disabling:
    case syncManagerBindingState_wait_for_user_interaction:
    case syncManagerBindingState_wait_for_connection:
    case syncManagerBindingState_wait_server_on_maintenance:
    case syncManagerBindingState_wait_too_many_connections:
    case syncManagerBindingState_wait_folder_or_file_busy:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Answers S_OK if a listed task is busy and S_FALSE if none is; both are success codes, so the
// result must be compared with S_OK. The walk stops at the first busy task or the first failed
// lookup.
HRESULT CHttpRequestHandlerValidatePathImpl::IsAnyTaskBusy(const std::wstring& task_ids) {
  if (!sync_manager_) return E_UNEXPECTED;
  if (task_ids.empty()) return E_INVALIDARG;
  try {
    std::size_t start = 0;
    while (start <= task_ids.size()) {
      std::size_t end = task_ids.find(L',', start);
      // For "3,7" the first pass finds the comma at 1, takes "3" and moves to 2; the second finds
      // no comma, takes "7" and leaves the loop.
      std::wstring id = task_ids.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
      ATL::CComPtr<ISyncManagerBinding> binding;
      HRESULT hr = sync_manager_->GetBindingById(id.c_str(), &binding);
      if (FAILED(hr)) return hr;
      tagSyncManagerBindingState state = syncManagerBindingState_idle;
      if (FAILED(hr = binding->GetState(&state))) return hr;
      if (is_busy(state)) return S_OK;
      if (end == std::wstring::npos) break;
      start = end + 1;
    }
    return S_FALSE;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

STDMETHODIMP CHttpRequestHandlerValidatePathImpl::HandleRequest(IHttpRequest* request, IHttpResponse* response) {
  if (!sync_manager_) return E_UNEXPECTED;
  if (!request || !response) return E_INVALIDARG;
  std::wstring action, cc;
  HRESULT hr;
  if (FAILED(hr = GetFormArgument(request, L"action", action))) return hr;
  if (FAILED(hr = GetFormArgument(request, L"cc", cc))) return hr;
  BOOL in_progress = FALSE;
  std::wstring refusal;
  try {
    if (action == L"create") {
      std::wstring from, to;
      if (FAILED(hr = GetFormArgument(request, L"from", from))) return hr;
      if (FAILED(hr = GetFormArgument(request, L"to", to))) return hr;
      // A null answer means the paths are fine; otherwise the returned text becomes the refusal.
      if (const wchar_t* text = CheckNewTaskPaths(from, to)) refusal = text;
    } else {
      std::wstring ids;
      if (FAILED(hr = GetFormArgument(request, L"task_ids", ids))) return hr;
      in_progress = IsAnyTaskBusy(ids) == S_OK;
    }
    std::vector<std::string> addresses;
    if (refusal.empty() && !cc.empty() && !CheckEmailList(utils::wstring_to_utf8(cc), addresses))
      refusal = bad_copy_list;
  } catch (const std::exception& error) {
    // The error's text is inserted as text, never read as a format.
    refusal = check_failed;
    // The conversion of the error text can throw as well, and an exception from inside a catch
    // block would leave the COM method, so it has its own guard.
    try {
      refusal += utils::utf8_to_wstring(error.what());
    } catch (const std::exception&) {
      return E_FAIL;
    }
  }
  if (!refusal.empty()) return WriteJsonResult(FALSE, refusal.c_str(), FALSE, response);
  return WriteJsonResult(TRUE, all_fine, in_progress, response);
}
