// "/validate": the check the task-properties page runs before it posts: source and destination
// of a new task, the e-mail copy list, and whether any of the edited tasks is busy.
#include <string>
#include <vector>

#include "client/vfs/entry_points.h"
#include "client/vfs/exceptions.h"
#include "service/web/handlers/handlers.h"
#include "service/web/handlers/task_form_fields.h"
#include "utils/filesystem/filesystem.h"
#include "utils/text_conversion.h"

namespace {

const wchar_t* const empty_paths = L"From/To fields can not be empty";
const wchar_t* const different_names = L"The name of source and destination folder/file should be the same.";
const wchar_t* const source_missing = L"Path in From field not exists.";
const wchar_t* const destination_missing = L"Path in To field not exists.";
const wchar_t* const both_local = L"In one of fields (From or To) should be a Quillmere Quillmere path.";
const wchar_t* const both_cloud = L"In one of fields (From or To) should be a Local path.";
const wchar_t* const bad_copy_list =
    L"Incorrect format of CC field. There must be one or more valid email addresses separated by comma, semicolon "
    L"or space.";
const wchar_t* const all_fine = L"Everything is ok. You can create a task with this parameters.";
const wchar_t* const check_failed = L"An error occurred during validation. Error: ";

constexpr int local_item_attribute = 0x20;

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

// The folder a path names, or null when it does not exist.
boost::shared_ptr<vfs::directory> find_directory(const win::path& path) {
  try {
    return vfs::get_directory(path, true);
  } catch (const vfs::item_not_found_exception&) {
    return nullptr;
  }
}

// The item of a folder with the name, or null. A miss in the folder's cached listing is asked of
// the service once before it is believed: another client may have made the item since the listing
// was read, and the user would otherwise be told for minutes that it does not exist.
boost::shared_ptr<vfs::item> find_item(const boost::shared_ptr<vfs::directory>& folder, const std::wstring& name) {
  for (bool refresh : {false, true}) {
    try {
      if (auto item = folder->get_item(name, refresh)) return item;
    } catch (const vfs::item_not_found_exception&) {
    }
  }
  return nullptr;
}

// The refusal of a new task's two paths, or null when they are usable. Lookups that fail for
// another reason than a missing item throw on.
const wchar_t* check_new_task_paths(const std::wstring& from_text, const std::wstring& to_text) {
  if (from_text.empty() || to_text.empty()) return empty_paths;
  const win::path from(from_text), to(to_text);
  boost::shared_ptr<vfs::directory> source_folder;
  if (!utils::filesystem::is_root_path(from)) {
    if (from.filename() != to.filename()) return different_names;
    source_folder = find_directory(from.parent_path());
    if (!source_folder) return source_missing;
    if (!find_item(source_folder, from.filename().wstring())) return source_missing;
  } else {
    source_folder = find_directory(from);
    if (!source_folder) return source_missing;
  }
  // The destination itself is made by the task's first run; its parent must be there.
  boost::shared_ptr<vfs::directory> destination_parent = find_directory(to.parent_path());
  if (!destination_parent) return destination_missing;
  const bool source_local = (source_folder->get_attributes() & local_item_attribute) != 0;
  const bool destination_local = (destination_parent->get_attributes() & local_item_attribute) != 0;
  if (source_local && destination_local) return both_local;
  if (!source_local && !destination_local) return both_cloud;
  return nullptr;
}

}  // namespace

HRESULT CHttpRequestHandlerValidatePathImpl::IsAnyTaskBusy(const std::wstring& task_ids) {
  if (!sync_manager_) return E_UNEXPECTED;
  if (task_ids.empty()) return E_INVALIDARG;
  try {
    std::size_t start = 0;
    while (start <= task_ids.size()) {
      std::size_t end = task_ids.find(L',', start);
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
      if (const wchar_t* text = check_new_task_paths(from, to)) refusal = text;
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
    try {
      refusal += utils::utf8_to_wstring(error.what());
    } catch (const std::exception&) {
      return E_FAIL;
    }
  }
  if (!refusal.empty()) return WriteJsonResult(FALSE, refusal.c_str(), FALSE, response);
  return WriteJsonResult(TRUE, all_fine, in_progress, response);
}
