// The task list page: the summary line, one row per task and the row of the save-as task.
#include <cwchar>

#include "service/web/handlers/handlers.h"
#include "service/web/handlers/page_operations.h"
#include "service/web/handlers/resource.h"
#include "shellutils/shellutils.h"
#include "syncmanager/api/com_ptr_array.h"
#include "utils/product_text/product_text_macros.h"

namespace {

using html_template_engine::html_block;

// The unsigned byte count is cast to the signed type passed to SizeToString, so a count of 2^63 or
// more would arrive there as a negative number.
HRESULT size_text(ULONGLONG bytes, std::wstring& text) {
  return TakeText([&](LPWSTR* out) { return ShellUtils::SizeToString(static_cast<LONGLONG>(bytes), 0, 4, 1, out); },
                  text);
}

// The kind travels as an int and is cast to the enumeration here without a check, so callers must
// pass one of the syncManagerBindingDetails_ constants, as FillTaskRow does.
HRESULT details(ISyncManagerBinding* binding, int kind, std::wstring& text) {
  return TakeText(
      [&](LPWSTR* out) { return binding->GetDetails(static_cast<tagSyncManagerBindingDetails>(kind), out); }, text);
}

// States whose text is followed by a percentage. A paused transfer is among them, so its
// percentage stays visible; in a state not listed here the text stands alone.
bool shows_progress(int state) {
  return state == syncManagerBindingState_starting || state == syncManagerBindingState_in_progress ||
         state == syncManagerBindingState_paused;
}

// No state is in both this list and shows_progress, so a row with a percentage never gets the
// "stopped" class. A state in neither list gets no class from here.
bool counts_as_stopped(int state) {
  return state == syncManagerBindingState_disabled || state == syncManagerBindingState_idle ||
         state == syncManagerBindingState_stopped || state == syncManagerBindingState_failed;
}

}  // namespace

// Reads everything from the binding before it writes the first variable, so a failed read leaves
// the row as it was. A failed write can leave it half filled; HandleRequest then gives up the
// whole page.
HRESULT CHttpRequestHandlerTaskListImpl::FillTaskRow(html_block* row, ISyncManagerBinding* binding) {
  if (!row || !binding) return E_INVALIDARG;
  try {
    std::wstring name, state_text, type_text, from, to, id;
    HRESULT hr;
    // These five details are required: the first that fails ends the row with its error, unlike
    // the item name further down, which may be missing.
    if (FAILED(hr = details(binding, syncManagerBindingDetails_name, name))) return hr;
    if (FAILED(hr = details(binding, syncManagerBindingDetails_state, state_text))) return hr;
    if (FAILED(hr = details(binding, syncManagerBindingDetails_type, type_text))) return hr;
    if (FAILED(hr = details(binding, syncManagerBindingDetails_source, from))) return hr;
    if (FAILED(hr = details(binding, syncManagerBindingDetails_destination, to))) return hr;
    // Kinds 1 and 2 are the folders around a task's item; the list names the item itself, as the
    // task's edit page does. A task without an item name shows its folders.
    std::wstring item;
    if (SUCCEEDED(details(binding, syncManagerBindingDetails_item_name, item)) && !item.empty()) {
      for (std::wstring* path : {&from, &to})
        *path = path->empty() || path->back() == L'\\' ? *path + item : *path + L'\\' + item;
    }
    if (FAILED(hr = TakeText([&](LPWSTR* out) { return binding->GetId(out); }, id))) return hr;
    SYNC_MANAGER_BINDING_PROGRESS_INFO progress{};
    if (FAILED(hr = binding->GetProgressInfo(&progress))) return hr;
    std::wstring uploaded, downloaded;
    if (FAILED(hr = size_text(progress.uLastSyncUploadedBytes, uploaded))) return hr;
    if (FAILED(hr = size_text(progress.uLastSyncDownloadedBytes, downloaded))) return hr;
    tagSyncManagerBindingState state = syncManagerBindingState_idle;
    if (FAILED(hr = binding->GetState(&state))) return hr;
    std::wstring shown_state = state_text;
    // The text "In Progress" with a progress of 42 shows as "In Progress (42%)".
    if (shows_progress(state)) shown_state += L" (" + std::to_wstring(progress.uProgress) + L"%)";
    std::wstring state_class = counts_as_stopped(state) ? L"stopped" : L"";
    BOOL paused = FALSE;
    if (FAILED(hr = binding->IsPaused(&paused))) return hr;
    // The pause flag is asked for separately from the state, so both can apply: a stopped task
    // that is paused gets "stopped_paused", a running one that is paused "paused", and a running
    // one that is not paused an empty class.
    if (paused) state_class = state_class.empty() ? L"paused" : state_class + L"_paused";
    tagSyncManagerBindingType type = syncManagerBindingType_sync;
    if (FAILED(hr = binding->GetType(&type))) return hr;

    // The save-as row takes neither an id nor a state class, so these two are set for the other
    // types only.
    if (type != syncManagerBindingType_save_as) {
      if (FAILED(hr = SetPageVariable(row, "task_id", id.c_str()))) return hr;
      if (FAILED(hr = SetPageVariable(row, "task_state_hidden", state_class.c_str()))) return hr;
    }
    // The table points at the local strings instead of copying them, so it must not be used beyond
    // this call.
    const std::pair<const char*, const std::wstring*> values[] = {
        {"task_name", &name},         {"task_state", &shown_state},   {"task_type", &type_text},
        {"task_uploaded", &uploaded}, {"task_downloaded", &downloaded}, {"task_from", &from},
        {"task_to", &to},
    };
    for (const auto& [variable, value] : values)
      if (FAILED(hr = SetPageVariable(row, variable, value->c_str()))) return hr;
    // The result of this last variable is the result of the row, so S_OK means that every variable
    // before it was set as well.
    return SetCsrfVariable(row);
  } catch (const std::exception&) {
    // Exceptions from the strings or the template engine end here as E_FAIL, so that none crosses
    // the COM boundary to the caller.
    return E_FAIL;
  }
}

// Builds the page in memory and touches the response only in the final RenderPage, so any failure
// before that returns its error with nothing written.
STDMETHODIMP CHttpRequestHandlerTaskListImpl::HandleRequest(IHttpRequest* request, IHttpResponse* response) {
  if (!sync_manager_) return E_UNEXPECTED;
  if (!request || !response) return E_INVALIDARG;
  try {
    std::wstring server_url;
    HRESULT hr = TakeText([&](LPWSTR* out) { return request->GetServerUrl(out); }, server_url);
    if (FAILED(hr)) return hr;
    std::shared_ptr<html_template_engine::html_template> page;
    if (FAILED(hr = LoadPageTemplate(L"list.html", page))) return hr;
    if (FAILED(hr = SetPageVariable(page.get(), "server_url", server_url.c_str()))) return hr;
    if (FAILED(hr = SetPageVariable(page.get(), "title", LoadStringExpanded(IDS_WEB_TITLE).c_str()))) return hr;
    if (FAILED(hr = SetPageVariable(page.get(), "header1", LoadStringExpanded(IDS_WEB_TASK_LIST_HEADER).c_str())))
      return hr;

    SYNC_MANAGER_SUMMARY summary{};
    if (FAILED(hr = sync_manager_->GetSummary(&summary))) return hr;

    auto table = page->block("tasks_table")->get(0);
    auto rows = table->block("task_row");

    // The save-as task is optional: if the call fails or gives no object, its row is not filled
    // and the total below is not reduced.
    ATL::CComPtr<ISyncManagerBinding> save_as;
    if (SUCCEEDED(sync_manager_->GetSaveAsBinding(win::iid_of<ISyncManagerBinding>(),
                                                  reinterpret_cast<void**>(&save_as))) &&
        save_as) {
      if (FAILED(hr = FillTaskRow(table->block("save_as_task_row")->get(0).get(), save_as))) return hr;
    }
    // The sync manager counts its built-in save-as task too, which has a row of its own and is no
    // task of the user's: the total counts the tasks listed, so an empty list says 0.
    const UINT total = save_as && summary.uCount > 0 ? summary.uCount - 1 : summary.uCount;
    std::wstring format = LoadFormatExpanded(IDS_WEB_TASK_LIST_SUMMARY);
    wchar_t header2[512];
    // The format comes from a string resource and must take exactly these three numbers in this
    // order: total, in progress, failed. The buffer holds 511 characters and the terminator.
    std::swprintf(header2, 512, format.c_str(), total, summary.uInProgress, summary.uFailed);
    if (FAILED(hr = SetPageVariable(page.get(), "header2", header2))) return hr;

    ATL::CComPtr<IComPtrArray> bindings;
    if (FAILED(hr = sync_manager_->GetBindings(&bindings))) return hr;
    UINT count = 0;
    if (FAILED(hr = bindings->GetCount(&count))) return hr;
    // Counts the rows filled, apart from the index i, because the save-as task is skipped. With
    // the tasks A, save-as, B, A takes row 0 and B row 1.
    std::size_t listed = 0;
    for (UINT i = 0; i < count; ++i) {
      // Declared inside the loop so that each round starts with an empty pointer for GetAt to fill
      // and releases its task at the end.
      ATL::CComPtr<ISyncManagerBinding> binding;
      if (FAILED(hr = bindings->GetAt(i, win::iid_of<ISyncManagerBinding>(), reinterpret_cast<void**>(&binding))))
        return hr;
      tagSyncManagerBindingType type = syncManagerBindingType_sync;
      if (FAILED(hr = binding->GetType(&type))) return hr;
      // Skipped before a row is taken, so that no blank row is left behind for it.
      if (type == syncManagerBindingType_save_as) continue;
      // Rows that the template already holds are used up first; more are added only once there are
      // more tasks than rows.
      auto row = listed < rows->size() ? rows->get(listed) : rows->add();
      // Set here and not in FillTaskRow, which also fills the save-as row, where this variable is
      // not set.
      if (FAILED(hr = SetPageVariable(row.get(), "server_url", server_url.c_str()))) return hr;
      if (FAILED(hr = FillTaskRow(row.get(), binding))) return hr;
      ++listed;
    }
    // Without tasks the template's own row is still there, unfilled, so it is hidden.
    if (listed == 0) rows->get(0)->set_hidden(true);
    return RenderPage(page.get(), response);
  } catch (const std::exception&) {
    return E_FAIL;
  }
}
