// The binding objects: task operations with their value mappings, texts, progress, the task log,
// the folder display in Explorer and the restore of a backup.
#include "syncmanager/api/binding/binding_object.h"

#include <exception>
#include <new>

#include "platform/com/activation.h"
#include "platform/com/allocators.h"
#include "platform/com/namespace_name.h"
#include "platform/shell/shell_folder.h"
#include "shellutils/progress_dialog.h"
#include "shellutils/shellutils.h"
#include "syncmanager/api/binding/binding_ui_services.h"
#include "syncmanager/api/message_box.h"
#include "syncmanager/api/resource.h"
#include "syncmanager/api/task_object.h"
#include "syncmanager/api/task_texts.h"
#include "syncmanager/engine/schedule.h"
#include "syncmanager/engine/task.h"
#include "syncmanager/logger/binding_log.h"
#include "syncmanager/logger/task_log_database.h"
#include "utils/exceptions.h"
#include "utils/filesystem/filesystem.h"
#include "utils/product_text/product_text_macros.h"
#include "utils/text_conversion.h"

namespace {

// Both identifiers keep their braces because cloud_parsing_name puts them straight after "::", the
// form in which the shell reads a class id inside a parsing name.
constexpr wchar_t k_computer_folder[] = L"{20D04FE0-3AEA-1069-A2D8-08002B30309D}";
constexpr wchar_t k_cloud_namespace[] = L"{5FA947B5-650A-4374-8A9A-5EFA4F126834}";

// Engine sync type 1..7 as the host's type.
constexpr int k_types[] = {-1, syncManagerBindingType_save_as, syncManagerBindingType_sync,
                           syncManagerBindingType_backup, syncManagerBindingType_backup_from_mtp,
                           syncManagerBindingType_move, syncManagerBindingType_one_way_mirror,
                           syncManagerBindingType_reverse_backup};

// The cloud form of a joined path: the namespace below the computer folder, then the path without
// its first element (the drive's display name).
std::wstring cloud_parsing_name(const std::wstring& joined) {
  // Either slash ends the first element. "Drive\docs\a.txt" gives the rest "docs\a.txt" and so a
  // name ending in "}\docs\a.txt". A path without a separator leaves the rest empty, and the name
  // ends with the backslash after the namespace.
  const std::size_t first = joined.find_first_of(L"\\/");
  const std::wstring rest = first == std::wstring::npos ? std::wstring() : joined.substr(first + 1);
  return std::wstring(L"::") + k_computer_folder + L"\\::" + k_cloud_namespace + L"\\" + rest;
}

// Takes over a string allocated with the COM task allocator: copies it, then frees it, so the
// caller must not use the pointer again. Null gives an empty string, and CoTaskMemFree accepts
// null as well.
std::wstring take_text(LPWSTR text) {
  std::wstring copy = text ? text : L"";
  CoTaskMemFree(text);
  return copy;
}

// Runs on the thread that show starts, so there is no caller to report to. Failures end it
// silently, except for a missing item, which gets a message box. The by-value pointer keeps the
// binding alive for as long as the function runs.
void display(ATL::CComPtr<CSyncManagerBindingImpl> self, bool source) {
  LPWSTR folder = nullptr;
  LPWSTR item = nullptr;
  if (FAILED(source ? self->GetSrcPath(&folder) : self->GetDstPath(&folder))) return;
  const std::wstring folder_text = take_text(folder);
  if (FAILED(self->GetItemName(&item))) return;
  const std::wstring item_text = take_text(item);
  std::wstring joined = folder_text;
  // Without an item name the folder itself is what gets shown.
  if (!item_text.empty()) joined = (win::path(folder_text) / win::path(item_text)).wstring();

  ATL::CComPtr<IShellUtilsSimpleProgressDialog> dialog;
  if (FAILED(binding_ui::CreateProgressDialog(win::iid_of<IShellUtilsSimpleProgressDialog>(),
                                              reinterpret_cast<void**>(&dialog))) ||
      !dialog) {
    return;
  }
  try {
    const std::wstring title = LoadStringExpanded(IDS_SHORTCUT_OPENING);
    std::wstring target = LoadStringExpanded(IDS_SHORTCUT_TARGET);
    const std::size_t slot = target.find(L"%s");
    // The path goes in by replacing the two characters of the placeholder, not by formatting, so a
    // percent sign in a folder name stays as it is. A text without the placeholder is shown
    // unchanged.
    if (slot != std::wstring::npos) target.replace(slot, 2, joined);
    if (FAILED(dialog->SetTitle(title.c_str())) || FAILED(dialog->SetLine(1, title.c_str(), FALSE)) ||
        FAILED(dialog->SetLine(2, target.c_str(), TRUE)) || FAILED(dialog->Start(nullptr, FALSE))) {
      return;
    }
  } catch (const std::exception&) {
    return;
  }

  tagSyncManagerBindingDirection direction = syncManagerBindingDirection_to_quillmere;
  if (FAILED(self->GetDirection(&direction))) return;
  // True when the side asked for is the cloud side. With direction from_quillmere the source is in
  // the cloud, so source gives true == true. With to_quillmere the destination is, so a
  // destination request gives false == false, also true. The two other combinations are local.
  const bool cloud = (direction == syncManagerBindingDirection_from_quillmere) == source;
  // Not const, because ParseDisplayName takes a writable buffer. The joined text is kept apart for
  // the message below.
  std::wstring name = cloud ? cloud_parsing_name(joined) : joined;

  ATL::CComPtr<IShellFolder> desktop;
  if (FAILED(SHGetDesktopFolder(&desktop))) return;
  PIDLIST_RELATIVE list = nullptr;
  const HRESULT parsed = desktop->ParseDisplayName(nullptr, nullptr, name.data(), nullptr, &list, nullptr);
  // Only this code is reported to the user; other parse failures close the dialog without a
  // message.
  if (parsed == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
    HWND owner = nullptr;
    dialog->GetWindow(&owner);
    // Shows the joined path, as the parsing name would confront the user with class ids.
    ShowShellMessageBox(owner, L"Item not found\n%s", GetNamespaceDisplayName().c_str(), MB_ICONERROR, joined.c_str());
  } else if (SUCCEEDED(parsed)) {
    // With a count of zero the shell takes the list as one complete item, opens its parent folder
    // and selects the item there. The list was parsed from the desktop, so it is complete. It
    // belongs to this function and is freed afterwards.
    SHOpenFolderAndSelectItems(list, 0, nullptr, 0);
    ILFree(list);
  }
}

}  // namespace

// Runs the body and turns a standard exception into E_FAIL, keeping its text for GetDescription.
// It does not clear an older text, so methods that check arguments or call other methods first
// clear last_error_ themselves and wrap only the engine calls.
template <class Body>
HRESULT CSyncManagerBindingImpl::catching(Body&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    last_error_ = e.what();
    return E_FAIL;
  }
}

// The usual frame for a method: the old error text goes first, so that a text found after the call
// comes from this call. Calling another guarded method from inside a body clears the text again.
template <class Body>
HRESULT CSyncManagerBindingImpl::guarded(Body&& body) {
  last_error_.clear();
  return catching(std::forward<Body>(body));
}

// SHStrDupW allocates with the COM task allocator, so the receiver frees the result with
// CoTaskMemFree, as take_text does.
HRESULT CSyncManagerBindingImpl::hand_out(const std::wstring& text, LPWSTR* out) {
  return SHStrDupW(text.c_str(), out);
}

// Must succeed before the methods that work on the task are called, since they use task_ without a
// null check. A null argument is refused and leaves the task held so far in place.
HRESULT CSyncManagerBindingImpl::SetBinding(const boost::shared_ptr<sync::binding>& task) {
  last_error_.clear();
  if (!task) return E_INVALIDARG;
  task_ = task;
  return S_OK;
}

STDMETHODIMP CSyncManagerBindingImpl::StartSync() {
  return guarded([&] {
    task_->start_sync(true);
    return S_OK;
  });
}

STDMETHODIMP CSyncManagerBindingImpl::StopSync(BOOL bDelayed, tagSyncManagerStopReason stopReason) {
  return guarded([&] {
    // Reasons 1 to 4 pass through with their numbers; any other value, such as 7, reaches the
    // engine as 0.
    const int reason = stopReason >= 1 && stopReason <= 4 ? static_cast<int>(stopReason) : 0;
    task_->stop_sync(true, bDelayed != FALSE, reason);
    return S_OK;
  });
}

STDMETHODIMP CSyncManagerBindingImpl::IsEqual(ISyncManagerBinding* pRight, BOOL* pbEqual) {
  last_error_.clear();
  if (!pRight || !pbEqual) return E_INVALIDARG;
  // Holds a reference of its own, so the other object stays alive during the comparison.
  ATL::CComPtr<ISyncManagerBinding> held(pRight);
  *pbEqual = FALSE;
  // Only another object of this class exposes its task. A different implementation of the
  // interface is refused, with the answer already set to FALSE.
  auto* other = dynamic_cast<CSyncManagerBindingImpl*>(pRight);
  if (!other) return E_INVALIDARG;
  return catching([&] {
    // Two objects over the same task are equal without asking for ids, and so are two without a
    // task. Separate task objects are equal when their ids match; if only one side has a task, the
    // answer stays FALSE.
    if (task_ == other->task_ || (task_ && other->task_ && task_->get_id() == other->task_->get_id())) *pbEqual = TRUE;
    return S_OK;
  });
}

STDMETHODIMP CSyncManagerBindingImpl::GetId(LPWSTR* ppszId) {
  return guarded([&] {
    if (!ppszId) return E_POINTER;
    return hand_out(utils::utf8_to_wstring(task_->get_id()), ppszId);
  });
}

STDMETHODIMP CSyncManagerBindingImpl::GetSrcPath(LPWSTR* ppszPath) {
  return guarded([&] { return ppszPath ? hand_out(task_->get_src_path().wstring(), ppszPath) : E_POINTER; });
}

STDMETHODIMP CSyncManagerBindingImpl::GetDstPath(LPWSTR* ppszPath) {
  return guarded([&] { return ppszPath ? hand_out(task_->get_dst_path().wstring(), ppszPath) : E_POINTER; });
}

STDMETHODIMP CSyncManagerBindingImpl::GetItemName(LPWSTR* ppszName) {
  return guarded([&] { return ppszName ? hand_out(task_->get_item_name().wstring(), ppszName) : E_POINTER; });
}

STDMETHODIMP CSyncManagerBindingImpl::GetType(tagSyncManagerBindingType* pType) {
  return guarded([&] {
    if (!pType) return E_POINTER;
    const int type = task_->get_type();
    // The engine's number is an index into the table, so type 3 becomes the host's backup type.
    // The range test keeps the filler at index 0 from being read. For a type outside 1 to 7 the
    // caller's value stays as it was, with S_OK.
    if (type >= 1 && type <= 7) *pType = static_cast<tagSyncManagerBindingType>(k_types[type]);
    return S_OK;
  });
}

STDMETHODIMP CSyncManagerBindingImpl::GetMode(tagSyncManagerBindingMode* pMode) {
  return guarded([&] {
    if (!pMode) return E_POINTER;
    switch (task_->get_mode()) {
      case 0:
        *pMode = syncManagerBindingMode_manual;
        break;
      case 2:
        *pMode = syncManagerBindingMode_permanent;
        break;
      // Engine mode 1 runs by schedule, and the host's mode then depends on the kind of schedule.
      // Only the first schedule counts, and its types 0 to 2 must have the same numbers as the
      // host's modes. With no schedule the caller's value is left alone.
      case 1: {
        const sync::schedule_list schedules = task_->get_schedules();
        if (schedules.empty()) break;
        const int type = schedules.front()->get_type();
        if (type >= 0 && type <= 2) *pMode = static_cast<tagSyncManagerBindingMode>(type);
        break;
      }
      default:
        break;
    }
    return S_OK;
  });
}

STDMETHODIMP CSyncManagerBindingImpl::GetState(tagSyncManagerBindingState* pState) {
  return guarded([&] {
    if (!pState) return E_POINTER;
    // States 10 and 11 are matched by name before the range test, so they never reach the cast.
    // The other values from 0 to 14 are cast and must keep equal numbers in the engine and the
    // host's enumeration. A state outside the range leaves *pState untouched.
    const int state = task_->get_sync_state();
    if (state == 10) {
      *pState = syncManagerBindingState_stopping_delayed;
    } else if (state == 11) {
      *pState = syncManagerBindingState_wait_for_connection;
    } else if (state >= 0 && state <= 14) {
      *pState = static_cast<tagSyncManagerBindingState>(state);
    }
    return S_OK;
  });
}

STDMETHODIMP CSyncManagerBindingImpl::GetLastResult(tagSyncManagerBindingResult* pResult) {
  return guarded([&] {
    if (!pResult) return E_POINTER;
    // Works like GetState: results 3 and 6 are named one by one, the rest of 0 to 7 is cast, and
    // an unknown result leaves the caller's value.
    const int result = task_->get_last_sync_result();
    if (result == 3) {
      *pResult = syncManagerBindingResult_stopped;
    } else if (result == 6) {
      *pResult = syncManagerBindingResult_failed;
    } else if (result >= 0 && result <= 7) {
      *pResult = static_cast<tagSyncManagerBindingResult>(result);
    }
    return S_OK;
  });
}

STDMETHODIMP CSyncManagerBindingImpl::GetStopReason(tagSyncManagerBindingStopReason* pReason) {
  return guarded([&] {
    if (!pReason) return E_POINTER;
    const int reason = task_->get_last_stop_sync_reason();
    if (reason >= 0 && reason <= 4) *pReason = static_cast<tagSyncManagerBindingStopReason>(reason);
    return S_OK;
  });
}

STDMETHODIMP CSyncManagerBindingImpl::GetTasks(IComPtrArray** ppTasks) {
  last_error_.clear();
  if (!ppTasks) return E_POINTER;
  *ppTasks = nullptr;
  tagSyncManagerBindingDirection direction = syncManagerBindingDirection_to_quillmere;
  // Asked for before the tasks are read, because each task object is given the direction when it
  // is added.
  HRESULT hr = GetDirection(&direction);
  if (FAILED(hr)) return hr;
  sync::task_list tasks;
  hr = catching([&] {
    tasks = task_->get_sync_tasks();
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  ATL::CComObject<CSyncManagerTaskArrayImpl>* array = nullptr;
  if (FAILED(ATL::CComObject<CSyncManagerTaskArrayImpl>::CreateInstance(&array)) || !array) return E_OUTOFMEMORY;
  // CreateInstance returns an object with a reference count of zero. This pointer takes the first
  // reference, so an early return below destroys the array and the tasks added to it, and *ppTasks
  // stays null.
  ATL::CComPtr<IComPtrArray> held(array);
  for (const auto& task : tasks) {
    hr = array->AddTask(task, direction);
    if (FAILED(hr)) return hr;
  }
  *ppTasks = held.Detach();
  return S_OK;
}

STDMETHODIMP CSyncManagerBindingImpl::IsPaused(BOOL* pPaused) {
  return guarded([&] {
    if (!pPaused) return E_POINTER;
    *pPaused = task_->get_enabled() ? FALSE : TRUE;
    return S_OK;
  });
}

STDMETHODIMP CSyncManagerBindingImpl::Pause(BOOL bPause) {
  return guarded([&] {
    task_->pause(bPause != FALSE);
    return S_OK;
  });
}

STDMETHODIMP CSyncManagerBindingImpl::GetProgressInfo(SYNC_MANAGER_BINDING_PROGRESS_INFO* pInfo) {
  last_error_.clear();
  if (!pInfo) return E_POINTER;
  // Collected per side in locals first: which side is the upload is known only once the direction
  // has been read, after the engine's figures.
  std::uint64_t destination_bytes = 0, source_bytes = 0;
  std::uint64_t destination_speed = 0, source_speed = 0, destination_average = 0, source_average = 0;
  HRESULT hr = catching([&] {
    sync::progress_block block{};
    task_->get_sync_progress_info(block);
    double weight = 0;
    static_assert(sizeof(weight) == sizeof(block[1]));
    // The second slot carries the bits of a double, not an integer value. They are copied
    // unchanged, because a cast would convert the bit pattern as a number. The assertion above
    // guarantees that the sizes match.
    std::memcpy(&weight, &block[1], sizeof weight);
    pInfo->uProgress = static_cast<UINT>(block[0]);
    pInfo->uCreatedItemsDst = static_cast<ULONGLONG>(block[4]);
    pInfo->uCreatedItemsSrc = static_cast<ULONGLONG>(block[5]);
    pInfo->uRemovedItemsDst = static_cast<ULONGLONG>(block[6]);
    pInfo->uRemovedItemsSrc = static_cast<ULONGLONG>(block[7]);
    pInfo->uSkippedTasks = static_cast<ULONGLONG>(block[8]);
    pInfo->uFailedTasks = static_cast<ULONGLONG>(block[9]);
    // Three parts make up the bytes of a side: the engine's counter in the block, the transferred
    // bytes kept for the last sync, and below, what the listed tasks have done so far.
    destination_bytes = static_cast<std::uint64_t>(block[2]) +
                        static_cast<std::uint64_t>(task_->get_last_sync_transferred_bytes_dst());
    source_bytes = static_cast<std::uint64_t>(block[3]) +
                   static_cast<std::uint64_t>(task_->get_last_sync_transferred_bytes_src());
    double progress_sum = 0;
    for (const auto& task : task_->get_sync_tasks()) {
      const int operation = task->get_operation();
      // Copies and moves to the destination count for that side, copies to the source for the
      // other. The remaining operations carry no bytes or speed here but still add to the progress
      // sum.
      if (operation == sync::copy_file_to_destination || operation == sync::move_file_to_destination) {
        destination_bytes += static_cast<std::uint64_t>(task->get_done_bytes());
        destination_speed += static_cast<std::uint64_t>(task->get_speed(false));
        destination_average += static_cast<std::uint64_t>(task->get_speed(true));
      } else if (operation == sync::copy_file_to_source) {
        source_bytes += static_cast<std::uint64_t>(task->get_done_bytes());
        source_speed += static_cast<std::uint64_t>(task->get_speed(false));
        source_average += static_cast<std::uint64_t>(task->get_speed(true));
      }
      progress_sum += task->get_progress(0);
    }
    // Adds the share of the listed tasks to the engine's percentage. With a weight of 8, a task at
    // 100 is worth 12.5 points; two tasks at 50 and 30 sum to 80 and add 0.8 * 12.5 = 10, so 20
    // becomes 30. Fractions are cut off, and a weight of zero is skipped to avoid dividing by it.
    if (weight != 0) pInfo->uProgress += static_cast<UINT>((progress_sum / 100.0) * (100.0 / weight));
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  tagSyncManagerBindingDirection direction = syncManagerBindingDirection_to_quillmere;
  // GetDirection clears last_error_, which loses nothing here: a failure above has already
  // returned.
  hr = GetDirection(&direction);
  if (FAILED(hr)) return hr;
  // With a local destination, what arrives there was downloaded and what arrives at the source was
  // uploaded; otherwise the roles are swapped.
  const bool local_destination = direction == syncManagerBindingDirection_from_quillmere;
  pInfo->uLastSyncUploadedBytes = local_destination ? source_bytes : destination_bytes;
  pInfo->uLastSyncDownloadedBytes = local_destination ? destination_bytes : source_bytes;
  pInfo->uCurrentUploadSpeed = local_destination ? source_speed : destination_speed;
  pInfo->uCurrentDownloadSpeed = local_destination ? destination_speed : source_speed;
  pInfo->uAverageUploadSpeed = local_destination ? source_average : destination_average;
  pInfo->uAverageDownloadSpeed = local_destination ? destination_average : source_average;
  return S_OK;
}

// Writes to out only when both conversions succeed.
HRESULT CSyncManagerBindingImpl::date_text(std::int64_t seconds, std::wstring& out) {
  DATE date = 0;
  HRESULT hr = ShellUtils::TimeToDate(seconds, &date);
  if (FAILED(hr)) return hr;
  LPWSTR text = nullptr;
  hr = ShellUtils::DateToString(date, &text);
  if (FAILED(hr)) return hr;
  out = take_text(text);
  return S_OK;
}

// Builds the text for one kind of detail. S_FALSE means the kind is unknown, which GetDetails
// turns into success without a text, while E_FAIL means the detail has no value at present.
// Exceptions are left to the catching call in GetDetails.
HRESULT CSyncManagerBindingImpl::details_text(int kind, std::wstring& out) {
  sync::binding& task = *task_;
  switch (kind) {
    case syncManagerBindingDetails_name:
      return task_texts::FormatBindingDisplayName(task, out);
    case syncManagerBindingDetails_source:
    case syncManagerBindingDetails_destination:
      return task_texts::FormatFolderText(task, kind == syncManagerBindingDetails_source, out);
    case syncManagerBindingDetails_state: {
      const int state = task.get_sync_state();
      // The last result is passed on only in state 1; in other states the formatter gets 0.
      return task_texts::FormatStateText(state, state == 1 ? task.get_last_sync_result() : 0, out);
    }
    case syncManagerBindingDetails_type:
      out = task_texts::FormatTypeText(task.get_type());
      return S_OK;
    case syncManagerBindingDetails_schedule:
      return task_texts::FormatScheduleText(task, out);
    case syncManagerBindingDetails_filters:
      return task_texts::FormatFiltersText(task, out);
    case syncManagerBindingDetails_last_result:
    case syncManagerBindingDetails_last_result_ex: {
      const int result = task.get_last_sync_result();
      const bool with_reason = kind == syncManagerBindingDetails_last_result_ex;
      // A stop reason goes along only for the extended kind and only with result 2; otherwise it
      // is 0.
      out = task_texts::FormatResultText(result, with_reason && result == 2 ? task.get_last_stop_sync_reason() : 0,
                                         with_reason);
      return S_OK;
    }
    case syncManagerBindingDetails_last_start: {
      const std::int64_t time = task.get_last_sync_time();
      BOOL running = FALSE;
      const HRESULT hr = InProgress(&running);
      if (FAILED(hr)) return hr;
      // A stored time alone is not enough. With result 0 it counts only while a sync is running,
      // so a time with result 0 on an idle task gives E_FAIL, and the same time during a run gives
      // its date.
      if (time == 0 || (task.get_last_sync_result() == 0 && !running)) return E_FAIL;
      return date_text(time, out);
    }
    case syncManagerBindingDetails_next_start:
    case syncManagerBindingDetails_next_stop: {
      // Start and stop times come from a schedule, so other modes, and a task with an empty
      // schedule list, have none.
      if (task.get_mode() != 1) return E_FAIL;
      const sync::schedule_list schedules = task.get_schedules();
      if (schedules.empty()) return E_FAIL;
      const int type = schedules.front()->get_type();
      std::int64_t time = 0;
      if (kind == syncManagerBindingDetails_next_start) {
        // A schedule of type 0 has a next start only after result 6, which GetLastResult reports
        // as failed.
        if (type == 0 && task.get_last_sync_result() != 6) return E_FAIL;
        time = task.get_next_occurence_time();
      } else {
        // Only type 2 schedules have a time at which they stop.
        if (type != 2) return E_FAIL;
        time = task.get_next_stop_time();
      }
      if (time == 0) return E_FAIL;
      return date_text(time, out);
    }
    case syncManagerBindingDetails_item_name:
      out = task.get_item_name().wstring();
      return S_OK;
    default:
      return S_FALSE;
  }
}

STDMETHODIMP CSyncManagerBindingImpl::GetDetails(tagSyncManagerBindingDetails detailId, LPWSTR* ppszOut) {
  last_error_.clear();
  if (!ppszOut) return E_POINTER;
  *ppszOut = nullptr;
  std::wstring text;
  const HRESULT hr = catching([&] { return details_text(detailId, text); });
  // Kinds unknown to details_text end in S_OK with a null string, so a host must check the pointer
  // as well as the result.
  if (hr != S_OK) return hr == S_FALSE ? S_OK : hr;
  return hand_out(text, ppszOut);
}

STDMETHODIMP CSyncManagerBindingImpl::GetLastProcessingDir(LPWSTR* ppszOut) {
  if (!ppszOut) return E_POINTER;
  return guarded([&] {
    std::wstring folder;
    // This overload fills in a folder text; the one used by GetProgressInfo fills the block of
    // counters.
    task_->get_sync_progress_info(folder);
    return hand_out(folder, ppszOut);
  });
}

STDMETHODIMP CSyncManagerBindingImpl::SetMaxThreads(UINT uThreads) {
  return guarded([&] {
    task_->set_sym_tasks_count(static_cast<int>(uThreads));
    return S_OK;
  });
}

STDMETHODIMP CSyncManagerBindingImpl::GetMaxThreads(UINT* puThreads) {
  return guarded([&] {
    if (!puThreads) return E_POINTER;
    *puThreads = static_cast<UINT>(task_->get_sym_tasks_count());
    return S_OK;
  });
}

STDMETHODIMP CSyncManagerBindingImpl::GetDirection(tagSyncManagerBindingDirection* pDirection) {
  return guarded([&] {
    if (!pDirection) return E_POINTER;
    *pDirection = syncManagerBindingDirection_to_quillmere;
    try {
      // A local destination means that the data comes from the cloud. The check throws when the
      // destination's device is missing, and that too counts as local, so unplugging a drive does
      // not turn a download into an upload for display, GetTasks and GetProgressInfo.
      if (utils::filesystem::is_local_path(task_->get_dst_path())) *pDirection = syncManagerBindingDirection_from_quillmere;
    } catch (const utils::device_not_found_exception&) {
      *pDirection = syncManagerBindingDirection_from_quillmere;
    }
    return S_OK;
  });
}

STDMETHODIMP CSyncManagerBindingImpl::DoUserInteraction() {
  return guarded([&] {
    task_->do_user_interaction(false);
    return S_OK;
  });
}

// A null path would reach the task as a text read from nowhere: refused before it does.
STDMETHODIMP CSyncManagerBindingImpl::BlockFile(LPCWSTR pszFilePath, UINT uTimeOut) {
  return guarded([&] {
    if (!pszFilePath) return E_POINTER;
    task_->block_file(win::path(pszFilePath), static_cast<int>(uTimeOut));
    return S_OK;
  });
}

STDMETHODIMP CSyncManagerBindingImpl::UnblockFile(LPCWSTR pszFilePath) {
  return guarded([&] {
    if (!pszFilePath) return E_POINTER;
    task_->unblock_file(win::path(pszFilePath));
    return S_OK;
  });
}

STDMETHODIMP CSyncManagerBindingImpl::SetHidden(BOOL bHidden) {
  return guarded([&] {
    task_->set_hidden(bHidden != FALSE);
    return S_OK;
  });
}

STDMETHODIMP CSyncManagerBindingImpl::IsHidden(BOOL* pHidden) {
  return guarded([&] {
    if (!pHidden) return E_POINTER;
    *pHidden = task_->get_hidden() ? TRUE : FALSE;
    return S_OK;
  });
}

STDMETHODIMP CSyncManagerBindingImpl::SetPermanentFullSyncRate(UINT lRateInSeconds) {
  return guarded([&] {
    task_->set_permanent_full_sync_rate(lRateInSeconds);
    return S_OK;
  });
}

STDMETHODIMP CSyncManagerBindingImpl::GetPermanentFullSyncRate(UINT* pRateInSeconds) {
  return guarded([&] {
    if (!pRateInSeconds) return E_POINTER;
    *pRateInSeconds = static_cast<UINT>(task_->get_permanent_full_sync_rate());
    return S_OK;
  });
}

STDMETHODIMP CSyncManagerBindingImpl::GetLog(ISyncManagerBindingLog** ppBindingLog) {
  if (!ppBindingLog) return E_POINTER;
  *ppBindingLog = nullptr;
  ATL::CComObject<CSyncManagerBindingLogImpl>* log = nullptr;
  if (FAILED(ATL::CComObject<CSyncManagerBindingLogImpl>::CreateInstance(&log)) || !log) return E_OUTOFMEMORY;
  // Takes the first reference to the new log object, so it is destroyed if an exception ends the
  // body before Detach.
  ATL::CComPtr<ISyncManagerBindingLog> held(log);
  return catching([&] {
    const std::string log_id = task_->get_last_sync_log_id();
    // Set before the database is opened, so the log object has its id even when opening fails.
    log->SetLogId(log_id);
    // A log that cannot be opened gives a browser that answers E_FAIL to everything.
    try {
      log->SetDatabase(sync::OpenTaskLogDatabase(log_id));
    } catch (const std::exception&) {
    }
    *ppBindingLog = held.Detach();
    return S_OK;
  });
}

STDMETHODIMP CSyncManagerBindingImpl::InProgress(BOOL* pInProgress) {
  if (!pInProgress) return E_POINTER;
  *pInProgress = FALSE;
  // GetState leaves the value alone for an engine state it does not know, so it needs a defined
  // start value.
  tagSyncManagerBindingState state = syncManagerBindingState_disabled;
  const HRESULT hr = GetState(&state);
  if (FAILED(hr)) return hr;
  // Relies on the order of the enumeration: every state numbered from starting to disabling counts
  // as in progress, including one added between them later.
  if (state >= syncManagerBindingState_starting && state <= syncManagerBindingState_disabling) *pInProgress = TRUE;
  return S_OK;
}

// S_OK means only that the thread was started, not that a folder was opened. The work is done on a
// thread of its own so that the host's call returns at once.
HRESULT CSyncManagerBindingImpl::show(bool source) {
  // The thread holds the object, so a host may release it at once.
  ATL::CComPtr<CSyncManagerBindingImpl> self(this);
  try {
    auto thread = std::make_shared<std::thread>([self, source] {
      // COM is set up per thread, and the shell calls in display need it. The uninitialize below
      // runs only after a successful initialize, as the two must be paired.
      const HRESULT com = CoInitialize(nullptr);
      display(self, source);
      if (SUCCEEDED(com)) CoUninitialize();
    });
    // Detached before it is stored: destroying a std::thread that is still joinable ends the
    // process, and display_thread_ may be replaced by a later call or go away with the object.
    thread->detach();
    display_thread_ = std::move(thread);
  } catch (const std::exception&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

STDMETHODIMP CSyncManagerBindingImpl::ShowSource() { return show(true); }

STDMETHODIMP CSyncManagerBindingImpl::ShowDestination() { return show(false); }

// Together with the next four methods this has the shape of IErrorInfo, so the binding describes
// its own last error.
STDMETHODIMP CSyncManagerBindingImpl::GetGUID(GUID* pGUID) {
  if (!pGUID) return E_POINTER;
  *pGUID = win::iid_of<ISyncManagerBinding>();
  return S_OK;
}

STDMETHODIMP CSyncManagerBindingImpl::GetSource(BSTR*) { return E_NOTIMPL; }

// Hands out the text kept by catching. With no error recorded the result is an empty string, not
// null. The caller frees it with SysFreeString, unlike the other texts, which come from the COM
// task allocator.
STDMETHODIMP CSyncManagerBindingImpl::GetDescription(BSTR* pBstrDescription) {
  if (!pBstrDescription) return E_POINTER;
  *pBstrDescription = SysAllocString(utils::utf8_to_wstring(last_error_).c_str());
  return *pBstrDescription ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CSyncManagerBindingImpl::GetHelpFile(BSTR*) { return S_OK; }

STDMETHODIMP CSyncManagerBindingImpl::GetHelpContext(DWORD*) { return S_OK; }

STDMETHODIMP CSyncManagerBackupBindingImpl::RestoreFromBackup() {
  last_error_.clear();
  binding_ui::restore_request request;
  request.key = L"RestoreFromBackupWizard";
  // The dialog gets a binding object of its own over the same task, so both objects work on one
  // engine task.
  HRESULT hr = ::CreateBindingObject(task_, &request.task);
  if (FAILED(hr)) return hr;
  binding_ui::restore_choice choice;
  // Only the answer 1 starts a restore. Any other answer ends the call with S_OK and leaves the
  // task alone, so S_OK does not tell the host that a restore has begun.
  if (binding_ui::RunRestoreDialog(request, choice) != 1) return S_OK;
  return catching([&] {
    // The reverse run is started only on a task of the backup type; others get E_UNEXPECTED, after
    // the dialog has closed.
    if (task_->get_type() != sync::binding::backup) return E_UNEXPECTED;
    task_->start_reverse_backup(win::path(choice.folder), choice.earliest, choice.latest, choice.use_versions);
    return S_OK;
  });
}

STDMETHODIMP CSyncManagerSaveAsBindingImpl::IsFileBlocked(LPCWSTR pszFilePath, BOOL* pbBlocked) {
  return guarded([&] {
    if (!pszFilePath || !pbBlocked) return E_POINTER;
    *pbBlocked = task_->is_file_blocked(win::path(pszFilePath)) ? TRUE : FALSE;
    return S_OK;
  });
}

// A save-as binding reports itself as hidden whatever SetHidden has stored in the task, and the
// task is not asked.
STDMETHODIMP CSyncManagerSaveAsBindingImpl::IsHidden(BOOL* pHidden) {
  last_error_.clear();
  if (!pHidden) return E_POINTER;
  *pHidden = TRUE;
  return S_OK;
}

// A null pointer is refused before the task is asked for its id, and a standard exception from the
// task or the conversion becomes E_FAIL.
STDMETHODIMP CSyncManagerBackupFromMTPBindingImpl::GetDeviceId(LPWSTR* ppszDeviceId) {
  if (!ppszDeviceId) return E_POINTER;
  try {
    return hand_out(utils::utf8_to_wstring(task_->get_device_id()), ppszDeviceId);
  } catch (const std::exception&) {
    return E_FAIL;
  }
}
