// The interprocess dialog objects: one showing each, on a thread of the tray, ended by a named
// event that the caller's process holds a handle to.
#include "tray/app/interprocess_dialogs.h"

#include <cstdio>
#include <exception>

#include "platform/com/guid_text.h"
#include "platform/com/namespace_name.h"
#include "platform/kernel/handle_duplication.h"
#include "platform/shell/shell_threads.h"
#include "platform/windows.h"
#include "syncmanager/shared/new_task_wizard_key.h"
#include "tray/app/command_line.h"
#include "tray/app/tray_module.h"
#include "utils/ui/global_dialog.h"

namespace {

constexpr HRESULT k_e_pending = static_cast<HRESULT>(0x8000000A);

// Closes the event and marks the object as not shown.
void drop_event(HANDLE& event) {
  CloseHandle(event);
  event = INVALID_HANDLE_VALUE;
}

// A duplicate of `event` valid in the process of `window`; null when the window or its process is
// gone or the duplication fails.
HANDLE duplicate_for_window(HANDLE event, HWND window) {
  DWORD pid = 0;
  if (!GetWindowThreadProcessId(window, &pid) || pid == 0) return nullptr;
  HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, pid);
  if (!process) return nullptr;
  HANDLE duplicate = nullptr;
  const BOOL made = DuplicateHandle(GetCurrentProcess(), event, process, &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS);
  CloseHandle(process);
  return made ? duplicate : nullptr;
}

}  // namespace

CInterprocessDialogBase::~CInterprocessDialogBase() = default;

STDMETHODIMP CInterprocessDialogBase::ShowDialog(LONG_PTR hWndParent, LONG_PTR* phEvent) {
  HWND parent = reinterpret_cast<HWND>(hWndParent);
  if (!parent || !IsWindow(parent)) return E_INVALIDARG;
  if (m_hEvent != INVALID_HANDLE_VALUE) return k_e_pending;
  m_hWndParent = parent;
  m_nResult = 0;

  GUID id{};
  HRESULT hr = CoCreateGuid(&id);
  if (FAILED(hr)) return hr;
  wchar_t key[39] = {};
  if (StringFromGUID2(id, key, 39) != 39) return E_FAIL;
  m_strKey = key;

  const std::wstring name = L"Local\\" + m_strKey;
  m_hEvent = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
  if (!m_hEvent) {
    m_hEvent = INVALID_HANDLE_VALUE;
    return E_FAIL;
  }
  if (phEvent) {
    HANDLE duplicate = duplicate_for_window(m_hEvent, parent);
    if (!duplicate) {
      drop_event(m_hEvent);
      return E_FAIL;
    }
    *phEvent = reinterpret_cast<LONG_PTR>(duplicate);
  }
  // The thread keeps the tray running and has an apartment of its own for the wizard's objects.
  if (!SHCreateThread(&CInterprocessDialogBase::DialogThread, this, CTF_COINIT | CTF_PROCESS_REF, nullptr)) {
    // The caller's duplicate names an event nobody will signal; its owner closes it.
    drop_event(m_hEvent);
    return E_FAIL;
  }
  // The thread holds the object by now, so the caller may let it go at once.
  m_startBarrier.arrive_and_wait();
  return S_OK;
}

STDMETHODIMP CInterprocessDialogBase::GetDialogResult(int* pResult) {
  if (!pResult) return E_POINTER;
  *pResult = m_nResult;
  return S_OK;
}

DWORD CInterprocessDialogBase::DialogThread(void* parameter) {
  auto* self = static_cast<CInterprocessDialogBase*>(parameter);
  ATL::CComPtr<IInterprocessDialog> held(self);
  self->m_startBarrier.arrive_and_wait();
  try {
    self->RunDialog();
  } catch (const std::exception&) {
    // The caller's wait must end whatever the wizard did.
  }
  // The member keeps the closed value: the object is never shown again. The thread lets the object
  // go before the caller's wait ends, so that a caller whose wait has ended may free what it handed
  // the dialog (its tasks, its sync manager) at once: by then nothing of the dialog holds them.
  const HANDLE event = self->m_hEvent;
  held.Release();
  SetEvent(event);
  CloseHandle(event);
  return 0;
}

HRESULT CInterprocessSyncTaskWizardImpl::Create(ATL::CComObject<CInterprocessSyncTaskWizardImpl>** made) {
  return ATL::CComObject<CInterprocessSyncTaskWizardImpl>::CreateInstance(made);
}

HRESULT CInterprocessSyncTaskWizardImpl::Initialize(ISyncManager* manager, std::vector<std::wstring> paths,
                                                    BOOL bSkipTypeSelection, tagSyncTaskTypeSM type) {
  m_spSyncManager = manager;
  m_paths = std::move(paths);
  m_bSkipTypeSelection = bSkipTypeSelection != FALSE;
  m_type = type;
  return S_OK;
}

HRESULT CInterprocessSyncTaskWizardImpl::InitializeEdit(ISyncManager* manager, int editFlag, IComPtrArray* tasks) {
  m_spSyncManager = manager;
  m_nEditFlag = editFlag;
  m_spTasksToEdit = tasks;
  return S_OK;
}

STDMETHODIMP CInterprocessSyncTaskWizardImpl::GetDialogHWND(LONG_PTR* phDialogWnd) {
  if (!phDialogWnd) return E_POINTER;
  *phDialogWnd = 0;
  if (!m_spSyncManager) return E_UNEXPECTED;
  HWND found = nullptr;
  HRESULT hr = m_spSyncManager->FindGlobalDialog(m_strKey.c_str(), &found);
  // The sync manager shows a new-task wizard under a key of its own, made from the paths, so
  // that a second request for them finds the open one; the wizard is looked up there too.
  UINT editing = 0;
  if (m_spTasksToEdit && FAILED(m_spTasksToEdit->GetCount(&editing))) editing = 0;
  if (SUCCEEDED(hr) && !found && editing == 0)
    hr = m_spSyncManager->FindGlobalDialog(sync_manager_keys::NewBindingWizardKey(m_paths).c_str(), &found);
  *phDialogWnd = reinterpret_cast<LONG_PTR>(found);
  return hr;
}

void CInterprocessSyncTaskWizardImpl::RunDialog() {
  if (!m_spSyncManager) return;
  UINT count = 0;
  if (m_spTasksToEdit && SUCCEEDED(m_spTasksToEdit->GetCount(&count)) && count >= 1) {
    ATL::CComPtr<ISyncManagerEditBindingWizard> wizard;
    if (FAILED(m_spSyncManager->CreateEditBindingWizard(m_strKey.c_str(), &wizard)) || !wizard) return;
    for (UINT i = 0; i < count; ++i) {
      ATL::CComPtr<ISyncManagerBinding> task;
      if (FAILED(m_spTasksToEdit->GetAt(i, win::iid_of<ISyncManagerBinding>(), reinterpret_cast<void**>(&task))) ||
          !task)
        continue;
      wizard->AddBinding(task);
    }
    wizard->Show(nullptr, m_nEditFlag, &m_nResult);
    return;
  }
  ATL::CComPtr<ISyncManagerNewBindingWizard> wizard;
  if (FAILED(m_spSyncManager->CreateNewBindingWizard(m_strKey.c_str(), &wizard)) || !wizard) return;
  if (!m_paths.empty()) {
    for (const std::wstring& path : m_paths) wizard->AddPath(path.c_str());
    wizard->Show(nullptr, m_bSkipTypeSelection ? TRUE : FALSE, m_type, &m_nResult);
  } else {
    // Without paths the user starts from the type selection, with synchronisation preset.
    wizard->Show(nullptr, FALSE, syncTaskTypeSM_synchronize, &m_nResult);
  }
}

HRESULT CInterprocessBackupFromMTPImpl::FinalConstruct() {
  if (CQuillmere_TrayModule* module = CQuillmere_TrayModule::Instance()) m_spSyncManager = module->m_spSyncManager;
  return S_OK;
}

HRESULT CInterprocessBackupFromMTPImpl::Create(ATL::CComObject<CInterprocessBackupFromMTPImpl>** made) {
  return ATL::CComObject<CInterprocessBackupFromMTPImpl>::CreateInstance(made);
}

HRESULT CInterprocessBackupFromMTPImpl::Initialize(ISyncManager* manager, std::wstring deviceId,
                                                   ISyncManagerBackupFromMTPBinding* task, BOOL bAutoPlay) {
  m_spSyncManager = manager;
  m_strDeviceId = std::move(deviceId);
  m_spTask = task;
  m_bAutoPlay = bAutoPlay;
  return S_OK;
}

STDMETHODIMP CInterprocessBackupFromMTPImpl::GetDialogHWND(LONG_PTR* phDialogWnd) {
  if (!phDialogWnd) return E_POINTER;
  *phDialogWnd = reinterpret_cast<LONG_PTR>(Common::UI::FindGlobalDialogWindow(m_strKey));
  return S_OK;
}

STDMETHODIMP CInterprocessBackupFromMTPImpl::GetDialogResult(int* pResult) {
  if (!pResult) return E_POINTER;
  *pResult = m_nResult;
  return m_hrShow.load();
}

void CInterprocessBackupFromMTPImpl::RunDialog() {
  HRESULT hr = m_spSyncManager ? S_OK : E_UNEXPECTED;
  ATL::CComPtr<ISyncManagerBackupFromMTPWizard> wizard;
  if (SUCCEEDED(hr)) hr = m_spSyncManager->CreateBackupFromMTPWizard(m_strKey.c_str(), &wizard);
  if (SUCCEEDED(hr) && !wizard) hr = E_POINTER;
  if (SUCCEEDED(hr)) hr = wizard->Show(nullptr, m_strDeviceId.c_str(), m_bAutoPlay, m_spTask, &m_nResult);
  if (SUCCEEDED(hr)) return;
  m_hrShow = hr;
  // Whoever asked (AutoPlay above all) has nothing on screen: the user learns why here.
  wchar_t text[1024];
  std::swprintf(text, sizeof text / sizeof text[0], L"The backup from the media device cannot be shown: %ls (0x%08X)",
                CommandErrorText(hr).c_str(), static_cast<unsigned>(hr));
  ShowShellMessageBox(nullptr, text, GetNamespaceDisplayName().c_str(), MB_ICONERROR);
}
