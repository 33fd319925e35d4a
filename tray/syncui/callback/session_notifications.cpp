// The end of a run: the tray notification that tells what it did and the refresh of the file
// manager's view of the cloud folders it changed.
#include <string>

#include "platform/com/namespace_name.h"
#include "platform/shell/id_list.h"
#include "platform/shell/notify/change_notify.h"
#include "platform/shell/shell_folder.h"
#include "tray/app/tray_module.h"
#include "tray/syncui/callback/callback_texts.h"
#include "tray/syncui/callback/sync_manager_callback.h"
#include "tray/traycontroller/tray_notifications.h"
#include "utils/settings/settings_groups.h"

namespace {

// Turns the counters of a finished run into a tray notification and shell change events.
// OnSyncSessionFinished is the entry: the sum of the counters picks the single-item or the summary
// notification, and the shell refresh follows even when notifications are off. Both notifications
// take their title from BuildSessionNotificationTitle and go out through AddBindingNotification.
// RefreshShellAfterSession works out the cloud paths and hands them to NotifyShellPathChanged.
// Strings received from the binding sit in task_text, which frees them at the end of the scope.
struct task_text {
  LPWSTR text = nullptr;
  ~task_text() { CoTaskMemFree(text); }
  // Lets the object stand as an out parameter. Use each object for one call: a second would
  // overwrite the pointer without freeing the first text.
  LPWSTR* operator&() { return &text; }
  std::wstring str() const { return text ? text : L""; }
};

// The element after the last separator.
std::wstring LastElement(const std::wstring& path) {
  const std::size_t at = path.find_last_of(L"\\/");
  return at == std::wstring::npos ? path : path.substr(at + 1);
}

HRESULT AddBindingNotification(ISyncManagerBinding* binding, const std::wstring& title, const std::wstring& text) {
  ATL::CComPtr<ITrayNotification> notification;
  CTrayNotificationBindingImpl* made = nullptr;
  HRESULT hr = CreateTrayNotification<CTrayNotificationBindingImpl>(title.c_str(), text.c_str(), &notification, &made);
  if (FAILED(hr)) return hr;
  // The binding is set before the controller receives the notification. The raw pointer stays
  // valid because the smart pointer holds the same object.
  made->SetBinding(binding);
  CQuillmere_TrayModule* module = CQuillmere_TrayModule::Instance();
  if (!module || !module->m_spTrayController) return E_UNEXPECTED;
  return module->m_spTrayController->AddNotification(notification);
}

}  // namespace

HRESULT BuildSessionNotificationTitle(ISyncManagerBinding* binding, std::wstring& title) {
  if (!binding) return E_INVALIDARG;
  task_text result;
  HRESULT hr = binding->GetDetails(syncManagerBindingDetails_last_result, &result);
  if (FAILED(hr)) return hr;
  tagSyncManagerBindingType type{};
  if (FAILED(hr = binding->GetType(&type))) return hr;
  // This title has a place for the result alone, so the type and name are not asked for.
  if (type == syncManagerBindingType_save_as) {
    title = CallbackFormat(IDS_SESSION_TITLE_SAVE_AS, result.str().c_str());
    return S_OK;
  }
  task_text type_text, name;
  if (FAILED(hr = binding->GetDetails(syncManagerBindingDetails_type, &type_text))) return hr;
  if (FAILED(hr = binding->GetDetails(syncManagerBindingDetails_name, &name))) return hr;
  std::wstring shown = name.str();
  // A name of 32 characters stays whole; one of 40 becomes its first 32 and three dots.
  if (shown.size() > 32) shown = shown.substr(0, 32) + L"...";
  title = CallbackFormat(IDS_SESSION_TITLE, type_text.str().c_str(), shown.c_str(), result.str().c_str());
  return S_OK;
}

HRESULT ShowSingleItemNotification(ISyncManagerBinding* binding, const SYNC_SESSION_STATS* stats) {
  if (!stats) return E_INVALIDARG;
  std::wstring title;
  HRESULT hr = BuildSessionNotificationTitle(binding, title);
  if (FAILED(hr)) return hr;
  const std::wstring name = LastElement(stats->last_item ? stats->last_item : L"");
  const struct {
    ULONGLONG count;
    UINT text;
  } kinds[] = {{stats->uploaded_items, IDS_ITEM_UPLOADED},
               {stats->downloaded_items, IDS_ITEM_DOWNLOADED},
               {stats->removed_local_items, IDS_ITEM_LOCAL_REMOVED},
               {stats->removed_remote_items, IDS_ITEM_REMOTE_REMOVED}};
  std::wstring text;
  // The caller comes here with a sum of 1, so at most one kind can match. No match means that the
  // one was a failed item, and the text stays empty.
  for (const auto& kind : kinds) {
    if (kind.count != 1) continue;
    text = CallbackFormat(kind.text, name.c_str());
    break;
  }
  if (text.empty()) return E_FAIL;  // the one item counted failed
  const ULONGLONG errors = stats->failed_items + stats->other_errors;
  // Errors in other_errors are not part of the caller's sum, so a run with one upload and two of
  // them still comes here and adds "Total errors: 2".
  if (errors > 0) text += L"\nTotal errors: " + std::to_wstring(static_cast<int>(errors));
  return AddBindingNotification(binding, title, text);
}

HRESULT ShowSummaryNotification(ISyncManagerBinding* binding, const SYNC_SESSION_STATS* stats) {
  if (!stats) return E_INVALIDARG;
  std::wstring title;
  HRESULT hr = BuildSessionNotificationTitle(binding, title);
  if (FAILED(hr)) return hr;
  const struct {
    ULONGLONG count;
    UINT one, many;
  } pieces[] = {{stats->uploaded_items, IDS_ONE_UPLOADED, IDS_N_UPLOADED},
                {stats->downloaded_items, IDS_ONE_DOWNLOADED, IDS_N_DOWNLOADED},
                {stats->removed_local_items, IDS_ONE_LOCAL_REMOVED, IDS_N_LOCAL_REMOVED},
                {stats->removed_remote_items, IDS_ONE_REMOTE_REMOVED, IDS_N_REMOTE_REMOVED}};
  std::wstring text;
  // Kinds with a zero count are left out. Three uploads and one local removal read "3 items
  // uploaded, 1 local item removed".
  for (const auto& piece : pieces) {
    if (piece.count == 0) continue;
    if (!text.empty()) text += L", ";
    // "%u" reads a 32-bit argument, so the 64-bit count must be narrowed before it goes through
    // the variable arguments.
    text += piece.count == 1 ? CallbackText(piece.one) : CallbackFormat(piece.many, static_cast<unsigned>(piece.count));
  }
  return AddBindingNotification(binding, title, text);
}

// Swaps the drive's display name at the start of the path for the namespace's parsing name, keeps
// the rest, and sends the event for the resulting item. A path outside the drive gives E_FAIL.
HRESULT NotifyShellPathChanged(LONG event, const std::wstring& path) {
  const std::wstring drive = GetNamespaceDisplayName();
  // An empty drive name would match the start of every path, so it is refused first.
  if (drive.empty() || path.compare(0, drive.size(), drive) != 0) return E_FAIL;
  // The name must end at an element's end: "Quillmere Drive 2\Docs" is no path of "Quillmere Drive".
  if (path.size() > drive.size() && path[drive.size()] != L'\\') return E_FAIL;
  const std::wstring name = L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{5FA947B5-650A-4374-8A9A-5EFA4F126834}" +
                            path.substr(drive.size());
  // S_FALSE, for COM already started on this thread, also needs its CoUninitialize. A failure, as
  // when the thread has another threading model, must not be paired with one, hence the test on
  // the way out.
  const HRESULT initialized = CoInitialize(nullptr);
  PIDLIST_ABSOLUTE list = nullptr;
  const HRESULT hr = SHParseDisplayName(name.c_str(), nullptr, &list, 0, nullptr);
  // SHCNF_FLUSHNOWAIT starts delivery without waiting for the receivers to finish.
  if (SUCCEEDED(hr)) SHChangeNotify(event, SHCNF_IDLIST | SHCNF_FLUSHNOWAIT, list, nullptr);
  ILFree(list);
  if (SUCCEEDED(initialized)) CoUninitialize();
  return hr;
}

HRESULT RefreshShellAfterSession(ISyncManagerBinding* binding, const SYNC_SESSION_STATS* stats) {
  if (!binding || !stats) return E_INVALIDARG;
  // Only changes on the cloud side matter here; a run that just downloaded has nothing to refresh.
  if (stats->uploaded_items == 0 && stats->created_remote_dirs == 0 && stats->removed_remote_items == 0) return S_FALSE;
  const std::wstring relative = stats->last_item ? stats->last_item : L"";
  if (relative.empty()) return S_FALSE;
  tagSyncManagerBindingDirection direction{};
  HRESULT hr = binding->GetDirection(&direction);
  if (FAILED(hr)) return hr;
  task_text cloud;
  // The cloud folder is the source when the task copies from the cloud and the destination
  // otherwise.
  hr = direction == syncManagerBindingDirection_from_quillmere ? binding->GetSrcPath(&cloud) : binding->GetDstPath(&cloud);
  if (FAILED(hr)) return hr;
  std::wstring folder = cloud.str();
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  std::wstring tail = relative;
  while (!tail.empty() && (tail.front() == L'\\' || tail.front() == L'/')) tail.erase(0, 1);
  // Both sides were trimmed, so exactly one separator joins them: "Drive\Docs\" and "\a\b.txt"
  // give "Drive\Docs\a\b.txt".
  const std::wstring item = folder + L"\\" + tail;
  if (FAILED(hr = NotifyShellPathChanged(SHCNE_UPDATEDIR, folder))) return hr;
  const std::size_t cut = item.find_last_of(L"\\/");
  const std::wstring parent = item.substr(0, cut);
  // For an item directly in the task's folder the parent is that folder, which has just been
  // refreshed. In the example above the parent is "Drive\Docs\a" and gets its own event.
  if (parent != folder && FAILED(hr = NotifyShellPathChanged(SHCNE_UPDATEDIR, parent))) return hr;
  return NotifyShellPathChanged(SHCNE_UPDATEITEM, item);
}

STDMETHODIMP CSyncManagerCallbackImpl::OnSyncSessionFinished(ISyncManagerBinding* pBinding, SYNC_SESSION_STATS* pStats) {
  if (!pBinding || !pStats) return S_OK;
  ATL::CComPtr<ISyncManagerBinding> held(pBinding);
  // other_errors is left out, so a run with nothing but those shows no notification.
  const ULONGLONG sum = pStats->uploaded_items + pStats->downloaded_items + pStats->removed_local_items +
                        pStats->removed_remote_items + pStats->failed_items;
  if (ModuleSettings().Sync.Notifications.GetValue() != 0) {
    if (sum == 1)
      ShowSingleItemNotification(pBinding, pStats);
    else if (sum > 1)
      ShowSummaryNotification(pBinding, pStats);
  }
  // Results of the notification and the refresh are dropped: neither failing makes the engine's
  // call fail.
  RefreshShellAfterSession(pBinding, pStats);
  return S_OK;
}
