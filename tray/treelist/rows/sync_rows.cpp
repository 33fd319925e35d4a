// The sync manager window's rows: the cells, colours, icons and tooltips of a task and of its item
// tasks, and the task commands the window and the task's menu run.
#include "tray/treelist/rows/sync_rows.h"

#include <boost/thread/lock_guard.hpp>

#include "platform/com/namespace_name.h"
#include "shellutils/shellutils.h"
#include "tray/app/interprocess_dialog_helper.h"
#include "tray/app/interprocess_dialogs.h"
#include "tray/settings/max_operations_dialog.h"
#include "tray/syncui/menu/sync_binding_context_menu.h"
#include "tray/syncui/tasks/sync_task_objects.h"
#include "tray/treelist/rows/sync_row_resources.h"
#include "utils/product_text/product_text_macros.h"
#include "utils/settings/settings_groups.h"
#include "utils/ui/ui_text.h"

using namespace sync_rows;

namespace {

// The task's state icons, in the order the binding row keeps them.
enum { kIdle, kFailed, kWarning, kRunning0, kRunning1, kPaused };
// The order must match the enum above: the constructor copies these by position and GetFieldData
// picks by enumerator, so icons_[kPaused], index 5, has to be IDI_PAUSED.
constexpr WORD kStateIcons[] = {IDI_IDLE, IDI_FAILED, IDI_STATE_WARNING, IDI_RUNNING_0, IDI_RUNNING_1, IDI_PAUSED};

constexpr COLORREF kLightRed = RGB(255, 230, 230);
constexpr COLORREF kLightYellow = RGB(255, 255, 180);

// Takes over a string the COM side allocated: the characters are copied first, then the memory is
// freed, so the caller must not touch the pointer again. A null pointer gives an empty string, and
// freeing null does nothing.
std::wstring TakeText(LPWSTR text) {
  std::wstring out = text ? text : L"";
  ::CoTaskMemFree(text);
  return out;
}

// A speed as the shell utilities write it; false when it does not format.
bool SpeedText(ULONGLONG speed, int bits, std::wstring& text) {
  LPWSTR formatted = nullptr;
  // Success without a string counts as a failure too. The output is written only when true is
  // returned, so callers test the result before using it.
  if (FAILED(ShellUtils::SpeedToString(static_cast<LONGLONG>(speed), bits, &formatted)) || !formatted) return false;
  text = TakeText(formatted);
  return true;
}

bool SizeText(ULONGLONG bytes, std::wstring& text) {
  LPWSTR formatted = nullptr;
  if (FAILED(ShellUtils::SizeToString(static_cast<LONGLONG>(bytes), 0, 4, 1, &formatted)) || !formatted) return false;
  text = TakeText(formatted);
  return true;
}

// Wider than the states that animate (2 to 5): 8, which is drawn as paused, and the waiting states
// 9, 10 and 12 to 14 also count as running.
bool IsRunningState(int state) { return state != 0 && state != 1 && state != 6 && state != 7; }

}  // namespace

// ---- The task's row.

CTreeListBindingItem::CTreeListBindingItem(ISyncManager* manager, ISyncManagerBinding* binding, int speed_mode,
                                           int speed_bits)
    : manager_(manager), binding_(binding), speed_mode_(speed_mode), speed_bits_(speed_bits) {
  // The row holds its own references, given back in the destructor. The other methods use binding_
  // without a null test, so a working row needs a real binding.
  if (manager_) manager_->AddRef();
  if (binding_) binding_->AddRef();
  // The handles are shared between rows, so the destructor leaves them alone. The first load also
  // registers the row strings that GetToolTip needs later.
  for (int i = 0; i < 6; ++i) icons_[i] = LoadSharedRowIcon(kStateIcons[i]);
}

CTreeListBindingItem::~CTreeListBindingItem() {
  if (binding_) binding_->Release();
  if (manager_) manager_->Release();
}

// Used when a command or a question such as IsRunning fails. Painting calls such as GetFieldData
// hand back the error code instead, so that drawing a row opens no box.
void CTreeListBindingItem::ShowFailure() { ShowErrorInfoMessageBox(GetNamespaceDisplayName().c_str(), binding_); }

// The kind decides which structure GetFieldData casts its argument to, without a check: 1 is
// FieldDataText, 3 is FieldDataProgress and 5 is FieldDataSize. The two methods have to change
// together.
HRESULT CTreeListBindingItem::GetFieldType(int column, int* kind) {
  if (!kind) return E_POINTER;
  if (column < 0 || column > 6) return E_FAIL;
  tagSyncManagerBindingState state{};
  const HRESULT hr = binding_->GetState(&state);
  if (FAILED(hr)) return hr;
  switch (column) {
    // States 2, 3 and 8 show a progress bar and the others a text. GetFieldData repeats this test
    // for column 1 and must keep the same three states.
    case 1:
      *kind = state == 2 || state == 3 || state == 8 ? 3 : 1;
      break;
    case 2:
    case 3:
      *kind = 5;
      break;
    default:
      *kind = 1;
  }
  return S_OK;
}

HRESULT CTreeListBindingItem::GetFieldData(int column, FieldDataBase* value) {
  if (!value) return E_FAIL;
  if (column < 0 || column > 6) return E_INVALIDARG;
  tagSyncManagerBindingState state{};
  tagSyncManagerBindingType type{};
  tagSyncManagerBindingResult result{};
  // The reads are chained so that the first failure is the one returned. They come before the
  // column switch because the colours below apply to the whole row.
  HRESULT hr = binding_->GetState(&state);
  if (SUCCEEDED(hr)) hr = binding_->GetType(&type);
  if (SUCCEEDED(hr)) hr = binding_->GetLastResult(&result);
  if (FAILED(hr)) return hr;

  // Later lines win over earlier ones: state 9 with result 7 ends light red, while state 7 with
  // result 5 ends light yellow. When no line matches, the colours passed in stay as they were.
  if (type == syncManagerBindingType_save_as) value->text_colour = ::GetSysColor(COLOR_GRAYTEXT);
  if (state == 7) value->background_colour = kLightRed;
  if (state == 9 || state == 10) value->background_colour = kLightYellow;
  if (result == 5) value->background_colour = kLightYellow;
  if (result == 7) value->background_colour = kLightRed;

  std::wstring text;
  switch (column) {
    case 0: {
      auto* cell = static_cast<FieldDataText*>(value);
      if (!GetDetails(syncManagerBindingDetails_name, text)) return E_FAIL;
      // Read quietly: a cell shows no box, whatever fails.
      BOOL hidden = FALSE;
      if (FAILED(binding_->IsHidden(&hidden))) hidden = FALSE;
      // The star marks the same tasks for which IsShown answers FALSE.
      if (hidden || type == syncManagerBindingType_save_as) text += L"*";
      cell->text = text.c_str();
      const int s = state, r = result;
      // The first match wins, so current activity hides the last result: state 3 with result 7
      // still shows the moving arrows, though the background is red. State 9 with result 7 gets
      // the failed icon, not the warning. State 11 is left out of the warning range and looks idle
      // unless the result is 5 or 7.
      if (s >= 2 && s <= 5)
        cell->icon = icons_[cell->animation_frame == 1 ? kRunning1 : kRunning0];
      else if (s == 8)
        cell->icon = icons_[kPaused];
      else if (s == 7 || r == 7)
        cell->icon = icons_[kFailed];
      else if ((s >= 9 && s <= 14 && s != 11) || r == 5)
        cell->icon = icons_[kWarning];
      else
        cell->icon = icons_[kIdle];
      return S_OK;
    }
    case 1: {
      // From here on the argument is a progress structure, so the text states have to return
      // before the cast below.
      if (state != 2 && state != 3 && state != 8) {
        if (!GetDetails(syncManagerBindingDetails_state, text)) return E_FAIL;
        static_cast<FieldDataText*>(value)->text = text.c_str();
        return S_OK;
      }
      SYNC_MANAGER_BINDING_PROGRESS_INFO info{};
      hr = binding_->GetProgressInfo(&info);
      if (FAILED(hr)) return hr;
      auto* bar = static_cast<FieldDataProgress*>(value);
      bar->minimum = 0;
      bar->maximum = 100;
      bar->position = static_cast<int>(info.uProgress);
      bar->paused = state == 8;
      int mode = 0, bits = 0;
      {
        // Both values are copied under one lock so they belong to the same SetSpeedDisplay call.
        // The lock is released before the formatting calls.
        boost::lock_guard<boost::mutex> guard(speed_lock_);
        mode = speed_mode_;
        bits = speed_bits_;
      }
      // A nonzero mode shows the averages, zero the current speeds.
      const ULONGLONG download = mode ? info.uAverageDownloadSpeed : info.uCurrentDownloadSpeed;
      const ULONGLONG upload = mode ? info.uAverageUploadSpeed : info.uCurrentUploadSpeed;
      std::wstring down_text, up_text;
      // A direction that is zero or does not format is left out: with a download speed and no
      // upload the label reads "DL speed: ..." alone. With neither, the bar gets an empty label.
      const bool down = download && SpeedText(download, bits, down_text);
      const bool up = upload && SpeedText(upload, bits, up_text);
      if (down && up)
        text = L"DL: " + down_text + L"; UL: " + up_text;
      else if (down)
        text = L"DL speed: " + down_text;
      else if (up)
        text = L"UL Speed: " + up_text;
      bar->text = text.c_str();
      return S_OK;
    }
    case 2:
    case 3: {
      SYNC_MANAGER_BINDING_PROGRESS_INFO info{};
      hr = binding_->GetProgressInfo(&info);
      if (FAILED(hr)) return hr;
      static_cast<FieldDataSize*>(value)->bytes = column == 2 ? info.uLastSyncUploadedBytes : info.uLastSyncDownloadedBytes;
      return S_OK;
    }
    case 4:
      if (!GetDetails(syncManagerBindingDetails_type, text)) return E_FAIL;
      static_cast<FieldDataText*>(value)->text = text.c_str();
      return S_OK;
    // Only columns 5 (source) and 6 (destination) get here, because the range check above removed
    // the rest.
    default: {
      std::wstring folder, item;
      if (!GetDetails(column == 5 ? syncManagerBindingDetails_source : syncManagerBindingDetails_destination, folder) ||
          !GetDetails(syncManagerBindingDetails_item_name, item))
        return E_FAIL;
      auto* cell = static_cast<FieldDataText*>(value);
      cell->text = JoinTaskPath(folder, item).c_str();
      cell->path_ellipsis = 1;
      return S_OK;
    }
  }
}

// TRUE with an empty text is the answer for columns without a tooltip of their own. Column 1
// answers FALSE instead when its state needs no explanation.
BOOL CTreeListBindingItem::GetToolTip(POINT, int column, ATL::CStringW& text) {
  text.Empty();
  if (column == 1) {
    tagSyncManagerBindingState state{};
    if (FAILED(binding_->GetState(&state))) return FALSE;
    switch (state) {
      case 9: text = LoadStringExpanded(SyncRowModule(), IDS_TIP_PASSWORD).c_str(); return TRUE;
      // The loading step expands macros, which this string needs for its %APP_NAME%.
      case 10: text = LoadStringExpanded(SyncRowModule(), IDS_TIP_CONNECTION).c_str(); return TRUE;
      case 12: text = LoadStringExpanded(SyncRowModule(), IDS_TIP_MAINTENANCE).c_str(); return TRUE;
      case 13: text = L"Too many connections"; return TRUE;
      case 14: text = L"Folder is busy"; return TRUE;
      default: return FALSE;
    }
  }
  if (column == 5 || column == 6) {
    std::wstring folder, item;
    if (!GetDetails(column == 5 ? syncManagerBindingDetails_source : syncManagerBindingDetails_destination, folder) ||
        !GetDetails(syncManagerBindingDetails_item_name, item))
      return FALSE;
    text = JoinTaskPath(folder, item).c_str();
    return TRUE;
  }
  return TRUE;
}

// Only the icon column in states 2 to 5 moves; otherwise the answer is S_FALSE with frame 0.
// GetFieldData draws frame 1 with kRunning1 and other values with kRunning0.
HRESULT CTreeListBindingItem::GetAnimationFrame(int column, int* frame, BOOL advance) {
  if (!frame) return E_POINTER;
  *frame = 0;
  if (column != 0) return S_FALSE;
  tagSyncManagerBindingState state{};
  const HRESULT hr = binding_->GetState(&state);
  if (FAILED(hr)) return hr;
  if (state < 2 || state > 5) return S_FALSE;
  // The counter flips between 0 and 1 only when asked to advance, so asking again for a repaint
  // gives the same frame.
  if (advance) animation_counter_ = animation_counter_ ? 0 : 1;
  *frame = animation_counter_;
  return S_OK;
}

// A type that cannot be read counts as having no check box, and no error is shown.
BOOL CTreeListBindingItem::HasCheckBox() {
  tagSyncManagerBindingType type{};
  if (FAILED(binding_->GetType(&type))) return FALSE;
  return type != syncManagerBindingType_save_as;
}

// Unlike the quiet read in GetFieldData, a failure here is reported to the user, and the task then
// counts as not hidden.
BOOL CTreeListBindingItem::IsHidden() {
  BOOL hidden = FALSE;
  if (FAILED(binding_->IsHidden(&hidden))) {
    ShowFailure();
    return FALSE;
  }
  return hidden;
}

BOOL CTreeListBindingItem::IsPinned() {
  tagSyncManagerBindingType type{};
  return SUCCEEDED(binding_->GetType(&type)) && type == syncManagerBindingType_save_as;
}

// When either read fails the row stays visible, so a task does not vanish from the list because of
// an error.
BOOL CTreeListBindingItem::IsShown() {
  tagSyncManagerBindingType type{};
  BOOL hidden = FALSE;
  if (FAILED(binding_->GetType(&type)) || FAILED(binding_->IsHidden(&hidden))) return TRUE;
  return !(type == syncManagerBindingType_save_as || hidden);
}

HRESULT CTreeListBindingItem::GetContextMenu(int, IContextMenu** menu) {
  if (!menu) return E_POINTER;
  *menu = nullptr;
  ATL::CComObject<CSyncBindingContextMenu>* object = nullptr;
  HRESULT hr = ATL::CComObject<CSyncBindingContextMenu>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  // A new ATL object starts with no references. Holding one here keeps it alive through Initialize
  // and releases it if that call throws or the query below fails.
  ATL::CComPtr<IUnknown> held(object->GetUnknown());
  // Throws boost::bad_weak_ptr for a row no longer shared: a menu over it would outlive it.
  object->Initialize(owner_window, boost::static_pointer_cast<CTreeListBindingItem>(shared_from_this()),
                     ModuleSettings().Sync.AllowAnyMaxSimultaneousOperations.GetValue() != 0);
  // The caller receives its own reference; the one in held ends with this function.
  return held->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(menu));
}

BOOL CTreeListBindingItem::IsRunning() {
  tagSyncManagerBindingState state{};
  if (FAILED(binding_->GetState(&state))) {
    ShowFailure();
    return FALSE;
  }
  return IsRunningState(state);
}

// Asks the binding directly instead of comparing the state with 8.
BOOL CTreeListBindingItem::IsPaused() {
  BOOL paused = FALSE;
  if (FAILED(binding_->IsPaused(&paused))) {
    ShowFailure();
    return FALSE;
  }
  return paused;
}

// A failed read answers TRUE here, while the two backup questions below answer FALSE.
BOOL CTreeListBindingItem::IsSaveAsTask() {
  tagSyncManagerBindingType type{};
  if (FAILED(binding_->GetType(&type))) {
    ShowFailure();
    return TRUE;
  }
  return type == syncManagerBindingType_save_as;
}

// An exact match: a backup from a media device is a separate type and answers FALSE here.
BOOL CTreeListBindingItem::IsBackupTask() {
  tagSyncManagerBindingType type{};
  if (FAILED(binding_->GetType(&type))) {
    ShowFailure();
    return FALSE;
  }
  return type == syncManagerBindingType_backup;
}

BOOL CTreeListBindingItem::IsMediaBackupTask() {
  tagSyncManagerBindingType type{};
  if (FAILED(binding_->GetType(&type))) {
    ShowFailure();
    return FALSE;
  }
  return type == syncManagerBindingType_backup_from_mtp;
}

HRESULT CTreeListBindingItem::StartSync() {
  const HRESULT hr = binding_->StartSync();
  if (FAILED(hr)) ShowFailure();
  return hr;
}

// The reason passed is always the manual one, so this is for stops the user asks for.
HRESULT CTreeListBindingItem::StopSync(BOOL delayed) {
  const HRESULT hr = binding_->StopSync(delayed, syncManagerStopReason_manually);
  if (FAILED(hr)) ShowFailure();
  return hr;
}

HRESULT CTreeListBindingItem::Pause(BOOL pause) {
  const HRESULT hr = binding_->Pause(pause);
  if (FAILED(hr)) ShowFailure();
  return hr;
}

// Shows no error box and leaves the text unchanged on failure. TakeText frees the answer, so
// callers own only the copy.
BOOL CTreeListBindingItem::GetDetails(tagSyncManagerBindingDetails detail, std::wstring& text) {
  LPWSTR answer = nullptr;
  if (FAILED(binding_->GetDetails(detail, &answer))) return FALSE;
  text = TakeText(answer);
  return TRUE;
}

HRESULT CTreeListBindingItem::GetLastProcessingDir(std::wstring& text) {
  LPWSTR answer = nullptr;
  const HRESULT hr = binding_->GetLastProcessingDir(&answer);
  if (FAILED(hr)) return hr;
  text = TakeText(answer);
  return hr;
}

// Editing and exporting run the same wizard; only the mode differs, 0 to edit and 1 to export.
HRESULT CTreeListBindingItem::EditTask(HWND owner) { return RunWizard(owner, 0); }
HRESULT CTreeListBindingItem::ExportTask(HWND owner) { return RunWizard(owner, 1); }

HRESULT CTreeListBindingItem::RunWizard(HWND owner, int mode) {
  ATL::CComObject<CSyncManagerBindingArrayImpl>* array = nullptr;
  HRESULT hr = CSyncManagerBindingArrayImpl::Create(&array);
  if (FAILED(hr)) return hr;
  // Keeps the one-task array alive while the binding is added and the wizard works on it.
  ATL::CComPtr<IComPtrArray> tasks(array);
  hr = array->Add(binding_);
  if (FAILED(hr)) return hr;
  return RunTaskWizard(manager_, mode, tasks, owner);
}

// Takes an array so that one wizard can serve several tasks; RunWizard passes a single one. Errors
// come only from setting the wizard up: once it has been shown the answer is S_OK, however the
// user closed it.
HRESULT RunTaskWizard(ISyncManager* manager, int mode, IComPtrArray* tasks, HWND owner) {
  ATL::CComObject<CInterprocessSyncTaskWizardImpl>* wizard = nullptr;
  HRESULT hr = CInterprocessSyncTaskWizardImpl::Create(&wizard);
  if (FAILED(hr)) return hr;
  ATL::CComPtr<IUnknown> held(wizard->GetUnknown());
  hr = wizard->InitializeEdit(manager, mode, tasks);
  if (FAILED(hr)) return hr;
  ATL::CComPtr<IInterprocessDialog> dialog;
  hr = held->QueryInterface(&dialog);
  if (FAILED(hr)) return hr;
  // Shows the wizard, disables the owner's top-level window and serves this thread's messages
  // until the wizard ends, then brings the owner to the front; its result is not used.
  CInterprocessDialogHelper helper(dialog);
  // The owner is disabled while the wizard runs, which must not happen to the desktop window, so
  // the desktop is replaced by no owner.
  helper.DoModal(owner && owner != ::GetDesktopWindow() ? owner : nullptr);
  return S_OK;
}

HRESULT CTreeListBindingItem::StartRestore() {
  tagSyncManagerBindingType type{};
  HRESULT hr = binding_->GetType(&type);
  if (FAILED(hr)) return hr;
  // Only the plain backup type can be restored; a media device backup is refused here as well.
  if (type != syncManagerBindingType_backup) return E_UNEXPECTED;
  ATL::CComPtr<ISyncManagerBackupBinding> backup;
  if (FAILED(binding_->QueryInterface(win::iid_of<ISyncManagerBackupBinding>(), reinterpret_cast<void**>(&backup))) ||
      !backup)
    return E_FAIL;
  return backup->RestoreFromBackup();
}

// Reads the task's name and present limit, lets the user change the limit and writes it back.
// Failures are returned without an error box.
HRESULT CTreeListBindingItem::SetMaxSimultaneousOperations() {
  std::wstring name;
  LPWSTR answer = nullptr;
  HRESULT hr = binding_->GetDetails(syncManagerBindingDetails_item_name, &answer);
  if (FAILED(hr)) return hr;
  name = TakeText(answer);
  UINT count = 0;
  hr = binding_->GetMaxThreads(&count);
  if (FAILED(hr)) return hr;
  CSetMaxSimultaneousOperations dialog;
  dialog.m_strTaskName = name;
  dialog.m_uCount = count;
  // Closing the dialog without OK is not an error and leaves the limit unchanged.
  if (dialog.DoModal(::GetActiveWindow()) != IDOK) return S_OK;
  UINT chosen = dialog.m_uCount;
  // The limit is kept within 1 to 100 whatever the dialog returns: 0 becomes 1 and 250 becomes
  // 100.
  if (chosen == 0) chosen = 1;
  if (chosen > 100) chosen = 100;
  return binding_->SetMaxThreads(chosen);
}

void CTreeListBindingItem::SetSpeedDisplay(int mode, int bits) {
  // Held until the children are updated too, so two calls at once cannot leave the task and its
  // items with different settings. The order is this lock, then the children's lock, then each
  // item's own speed lock; code taking them the other way round could deadlock.
  boost::lock_guard<boost::mutex> guard(speed_lock_);
  speed_mode_ = mode;
  speed_bits_ = bits;
  boost::lock_guard<boost::recursive_mutex> children_guard(lock);
  // The cast skips children that are not item tasks.
  for (const auto& child : children)
    if (auto* task = dynamic_cast<CTreeListTaskItem*>(child.get())) task->SetSpeedDisplay(mode, bits);
}

// ---- An item task's row.

namespace {

constexpr WORD kOtherFrames[] = {IDI_OTHER_0, IDI_OTHER_1};
// The resource numbers are not in sequence; the order follows the drawing, whose arrow tip climbs
// from 0.35 to 0.25 to 0.15. The array lengths must agree with the frame counts in
// CTreeListTaskItem::GetAnimationFrame.
constexpr WORD kUploadFrames[] = {IDI_UPLOAD_0, IDI_UPLOAD_1, IDI_UPLOAD_2};
constexpr WORD kDownloadFrames[] = {IDI_DOWNLOAD_0, IDI_DOWNLOAD_1, IDI_DOWNLOAD_2};

// Only operations 1 to 3 use the frame. An upload or download frame outside 0 to 2 falls back to
// the first picture, so the index stays inside the array. An unknown operation gets the plain
// sheet.
WORD OperationIcon(int operation, int frame) {
  switch (operation) {
    case 1: return kOtherFrames[frame ? 1 : 0];
    case 2: return kUploadFrames[frame >= 0 && frame <= 2 ? frame : 0];
    case 3: return kDownloadFrames[frame >= 0 && frame <= 2 ? frame : 0];
    case 4:
    case 5: return IDI_DELETE_FILE;
    case 6:
    case 7: return IDI_CREATE_FOLDER;
    case 8:
    case 9: return IDI_DELETE_FOLDER;
    default: return IDI_NO_OPERATION;
  }
}

}  // namespace

CTreeListTaskItem::CTreeListTaskItem(ISyncManagerBinding* binding, ISyncManagerTask* task, int speed_mode,
                                     int speed_bits)
    : binding_(binding), task_(task), speed_mode_(speed_mode), speed_bits_(speed_bits) {
  if (binding_) binding_->AddRef();
  if (task_) task_->AddRef();
  // The item's state texts are read from the string table, possibly before an icon has been
  // loaded, so the registration cannot be left to LoadSharedRowIcon. Repeated calls do no further
  // work.
  RegisterSyncRowResources();
}

CTreeListTaskItem::~CTreeListTaskItem() {
  if (task_) task_->Release();
  if (binding_) binding_->Release();
}

// The task's row calls this while holding its own speed lock and the children's lock, so nothing
// here may call back into that row.
void CTreeListTaskItem::SetSpeedDisplay(int mode, int bits) {
  boost::lock_guard<boost::mutex> guard(speed_lock_);
  speed_mode_ = mode;
  speed_bits_ = bits;
}

HRESULT CTreeListTaskItem::GetFieldType(int column, int* kind) {
  if (!kind) return E_POINTER;
  if (column < 0 || column > 6) return E_FAIL;
  int status = 0;
  const HRESULT hr = task_->GetState(&status);
  if (FAILED(hr)) {
    // Unlike the task's row, an item whose state cannot be read reports it with an error box.
    ShowErrorInfoMessageBox(GetNamespaceDisplayName().c_str(), task_);
    return hr;
  }
  switch (column) {
    // States 3, 4 and 5 (canceled, failed, completed) are final and shown as text; the others get
    // a bar. GetFieldData makes the same split before its casts.
    case 1:
      *kind = status == 3 || status == 4 || status == 5 ? 1 : 3;
      break;
    case 2:
    case 3:
      *kind = 5;
      break;
    default:
      *kind = 1;
  }
  return S_OK;
}

// Joins the task's source folder (column 5) or destination folder (other values) with the item's
// relative path. The cell and its tooltip both use it, so they show the same path.
HRESULT CTreeListTaskItem::PathCell(int column, std::wstring& text) {
  LPWSTR relative = nullptr;
  HRESULT hr = task_->GetRelativePath(&relative);
  if (FAILED(hr)) return hr;
  const std::wstring path = TakeText(relative);
  LPWSTR folder = nullptr;
  hr = binding_->GetDetails(column == 5 ? syncManagerBindingDetails_source : syncManagerBindingDetails_destination,
                            &folder);
  if (FAILED(hr)) return hr;
  text = JoinTaskPath(TakeText(folder), path);
  return S_OK;
}

HRESULT CTreeListTaskItem::GetFieldData(int column, FieldDataBase* value) {
  if (!value) return E_FAIL;
  if (column < 0 || column > 6) return E_NOTIMPL;
  HRESULT hr = S_OK;
  switch (column) {
    case 0: {
      auto* cell = static_cast<FieldDataText*>(value);
      LPWSTR relative = nullptr;
      hr = task_->GetRelativePath(&relative);
      if (FAILED(hr)) return hr;
      const std::wstring path = TakeText(relative);
      // Only the last part of the path is shown: for "docs\a.txt" the cut is at 4 and the cell
      // reads "a.txt". A path without a separator is shown whole.
      const std::size_t cut = path.find_last_of(L"\\/");
      cell->text = (cut == std::wstring::npos ? path : path.substr(cut + 1)).c_str();
      int operation = 0;
      hr = task_->GetAction(&operation);
      if (FAILED(hr)) return hr;
      cell->icon = LoadSharedRowIcon(OperationIcon(operation, cell->animation_frame));
      return S_OK;
    }
    case 1: {
      int status = 0;
      hr = task_->GetState(&status);
      if (FAILED(hr)) return hr;
      if (status == 3 || status == 4 || status == 5) {
        static_cast<FieldDataText*>(value)->text =
            LoadStringExpanded(SyncRowModule(), status == 3 ? IDS_ITEM_CANCELED : status == 4 ? IDS_ITEM_FAILED : IDS_ITEM_COMPLETED)
                .c_str();
        return S_OK;
      }
      auto* bar = static_cast<FieldDataProgress*>(value);
      if (status == 7 || status == 8 || status == 9) {
        // The second progress value of the item task (caching, reading the cache, hashing); the
        // bar itself stays empty.
        int percent = 0;
        // Hashing (state 9) reads progress value 2, the two cache states read value 1, and the
        // ordinary transfer below reads value 0.
        hr = task_->GetProgress(status == 9 ? 2 : 1, &percent);
        if (FAILED(hr)) return hr;
        const UINT id = status == 7 ? IDS_ITEM_CACHING : status == 8 ? IDS_ITEM_READ_CACHE : IDS_ITEM_HASHING;
        bar->minimum = bar->maximum = bar->position = 0;
        // With 42 percent in state 7, "Caching (%u%%)" becomes "Caching (42%)".
        bar->text = FillString(id, {std::to_wstring(static_cast<unsigned>(percent))}).c_str();
        return S_OK;
      }
      int mode = 0, bits = 0;
      {
        // The task's row may change these from SetSpeedDisplay, so both are copied together under
        // the lock.
        boost::lock_guard<boost::mutex> guard(speed_lock_);
        mode = speed_mode_;
        bits = speed_bits_;
      }
      int percent = 0;
      hr = task_->GetProgress(0, &percent);
      if (FAILED(hr)) return hr;
      bar->minimum = 0;
      bar->maximum = 100;
      bar->position = percent;
      ULONGLONG done = 0, speed = 0, total = 0;
      hr = task_->GetDoneBytes(&done);
      if (SUCCEEDED(hr)) hr = task_->GetSpeed(mode, &speed);
      if (SUCCEEDED(hr)) hr = task_->GetTotalBytes(&total);
      if (FAILED(hr)) return hr;
      std::wstring done_text, total_text, speed_text;
      // If either size does not format, the label is left as it was passed in and the bar still
      // shows its position.
      if (SizeText(done, done_text) && SizeText(total, total_text)) {
        std::wstring text = FillString(IDS_ITEM_DONE_OF_TOTAL, {done_text, total_text});
        // The speed is added only when it is nonzero and formats, so a stalled item reads just "3
        // MB of 8 MB".
        if (speed && SpeedText(speed, bits, speed_text)) text += L" (" + speed_text + L")";
        bar->text = text.c_str();
      }
      return S_OK;
    }
    case 2:
    case 3: {
      int operation = 0;
      hr = task_->GetAction(&operation);
      if (FAILED(hr)) return hr;
      // Column 2 counts only for uploads (operation 2) and column 3 only for downloads (operation
      // 3). For other operations the size is not written and the value passed in stands, still
      // with S_OK.
      if (operation == (column == 2 ? 2 : 3)) {
        ULONGLONG done = 0;
        hr = task_->GetDoneBytes(&done);
        if (FAILED(hr)) return hr;
        static_cast<FieldDataSize*>(value)->bytes = done;
      }
      return S_OK;
    }
    case 4: {
      LPWSTR type = nullptr;
      // The type belongs to the whole task, so an item repeats what its task's row shows.
      hr = binding_->GetDetails(syncManagerBindingDetails_type, &type);
      if (FAILED(hr)) return hr;
      static_cast<FieldDataText*>(value)->text = TakeText(type).c_str();
      return S_OK;
    }
    default: {
      std::wstring text;
      hr = PathCell(column, text);
      if (FAILED(hr)) return hr;
      auto* cell = static_cast<FieldDataText*>(value);
      cell->text = text.c_str();
      cell->path_ellipsis = 1;
      return S_OK;
    }
  }
}

BOOL CTreeListTaskItem::GetToolTip(POINT, int column, ATL::CStringW& text) {
  text.Empty();
  // Only the two path columns have a tooltip; the others succeed with an empty text.
  if (column != 5 && column != 6) return TRUE;
  std::wstring path;
  if (FAILED(PathCell(column, path))) return FALSE;
  text = path.c_str();
  return TRUE;
}

HRESULT CTreeListTaskItem::GetAnimationFrame(int column, int* frame, BOOL advance) {
  if (!frame) return E_POINTER;
  *frame = 0;
  if (column != 0) return S_FALSE;
  int operation = 0;
  // A failed read simply means no animation, where the task's row would return the error.
  if (FAILED(task_->GetAction(&operation))) return S_FALSE;
  // Two frames for operation 1, three for uploads and downloads, none for the rest.
  const int frames = operation == 1 ? 2 : operation == 2 || operation == 3 ? 3 : 0;
  if (!frames) return S_FALSE;
  // Uploads run 0, 1, 2, 0. The counter outlives a change of operation, so the line below reports
  // 0 when a leftover 2 meets an operation with only two frames.
  if (advance) animation_counter_ = (animation_counter_ + 1) % frames;
  *frame = animation_counter_ < frames ? animation_counter_ : 0;
  return S_OK;
}
