// The type and path page of existing tasks: the type, source and destination shown read-only with
// "Multiple values" where tasks differ, and the name of a single task that may be changed.
#include "syncmanager/wizard/task_wizard/step_pages.h"

#include <optional>
#include <vector>

#include "syncmanager/wizard/task_wizard/task_wizard_resources.h"

using namespace task_wizard;

namespace {

// Takes ownership of a string allocated with CoTaskMemAlloc: it is copied, then freed, and the
// caller must not use the pointer again. Null gives an empty string.
std::wstring take_text(LPWSTR text) {
  std::wstring result = text ? text : L"";
  ::CoTaskMemFree(text);
  return result;
}

// The value every entry has, compared exactly; nothing when they differ or there are none.
template <class V>
std::optional<V> common_value(const std::vector<V>& values) {
  // An absent result and an empty common text stay distinct: two tasks with empty names give an
  // empty string, not "Multiple values".
  if (values.empty()) return std::nullopt;
  for (const auto& value : values)
    if (value != values.front()) return std::nullopt;
  return values.front();
}

// Gives the string id of a type's name, or 0 for a number without one. OnInitDialog then leaves
// the type field empty.
UINT type_name(int type) {
  switch (type) {
    case 0:
    case 5: return IDS_NAME_BACKUP;
    case 1: return IDS_NAME_SYNCHRONIZATION;
    case 3: return IDS_NAME_MOVE;
    case 4: return IDS_NAME_MIRROR;
    default: return 0;
  }
}

}  // namespace

STDMETHODIMP CSyncWizardStepTypeAndPath::Activate(HWND parent, LPCRECT rect, BOOL modal) {
  if (GetTaskCount() == 0) return E_FAIL;
  return PageBase::Activate(parent, rect, modal);
}

LRESULT CSyncWizardStepTypeAndPath::OnInitDialog(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  ::SendMessageW(GetDlgItem(IDC_TASK_NAME), EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(L"Short name for the task"));
  // The lists don't run in parallel. Each task adds a type, but one without the path property adds
  // no texts, so three tasks can give three types and two names. Each list is therefore compared
  // only within itself.
  std::vector<int> types;
  std::vector<std::wstring> sources, destinations, names;
  const UINT count = GetTaskCount();
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<ISyncTaskTypeProperty> type;
    ATL::CComPtr<ISyncTaskSrcDstProperty> paths;
    // Stays -1 when the task has no type property, so such a task differs from one with a known
    // type.
    int value = -1;
    if (SUCCEEDED(GetTaskProperty(static_cast<int>(i), type))) type->GetType(&value);
    types.push_back(value);
    if (FAILED(GetTaskProperty(static_cast<int>(i), paths))) continue;
    LPWSTR text = nullptr;
    paths->GetFrom(&text);
    sources.push_back(take_text(text));
    // Cleared before the next call because take_text has just freed the old string. If GetTo
    // failed without writing to it, the same memory would be read and freed twice.
    text = nullptr;
    paths->GetTo(&text);
    destinations.push_back(take_text(text));
    text = nullptr;
    paths->GetName(&text);
    names.push_back(take_text(text));
  }
  const std::wstring multiple = LoadWizardString(IDS_MULTIPLE_VALUES);
  const auto type = common_value(types);
  const UINT name_id = type ? type_name(*type) : 0;
  ::SetDlgItemTextW(m_hWnd, IDC_TYPE, !type ? multiple.c_str() : name_id ? LoadStepString(name_id).c_str() : L"");
  const auto source = common_value(sources), destination = common_value(destinations), name = common_value(names);
  ::SetDlgItemTextW(m_hWnd, IDC_FROM, (source ? *source : multiple).c_str());
  ::SetDlgItemTextW(m_hWnd, IDC_TO, (destination ? *destination : multiple).c_str());
  ::SetDlgItemTextW(m_hWnd, IDC_TASK_NAME, (name ? *name : multiple).c_str());
  // The box now shows the "Multiple values" text, which is no name to edit. This also happens when
  // no task gave a name.
  if (!name) ::EnableWindow(GetDlgItem(IDC_TASK_NAME), FALSE);
  return TRUE;
}

// Handles a control colour message: wParam is the device context, lParam the control, and the
// result the background brush. Controls other than the three read-only fields are left to default
// handling.
LRESULT CSyncWizardStepTypeAndPath::OnFieldColor(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  HWND field = reinterpret_cast<HWND>(lParam);
  if (field != GetDlgItem(IDC_TYPE) && field != GetDlgItem(IDC_FROM) && field != GetDlgItem(IDC_TO)) {
    handled = FALSE;
    return 0;
  }
  return WindowColoredField(reinterpret_cast<HDC>(wParam));
}

STDMETHODIMP CSyncWizardStepTypeAndPath::Show(UINT command) {
  if (m_hWnd && command != SW_HIDE) {
    ::EnableWindow(::GetDlgItem(Wizard(), IDC_BACK), FALSE);
    m_dwTitleID = GetTaskCount() > 1 ? IDS_TITLE_TYPES_AND_PATHS : IDS_TITLE_TYPE_AND_PATH;
  }
  return PageBase::Show(command);
}

STDMETHODIMP CSyncWizardStepTypeAndPath::Apply() {
  if (!m_hWnd || !Dirty()) return S_OK;
  // Several tasks keep their own names.
  if (GetTaskCount() != 1) return S_OK;
  ATL::CComPtr<ISyncTaskSrcDstProperty> paths;
  HRESULT hr = GetTaskProperty(0, paths);
  if (FAILED(hr)) return hr;
  LPWSTR stored = nullptr;
  // A stored name that can't be read ends the call before anything is written.
  if (FAILED(hr = paths->GetName(&stored))) return hr;
  const std::wstring name = ControlText(m_hWnd, IDC_TASK_NAME);
  // An unchanged name isn't set again, even if the page is marked dirty.
  if (take_text(stored) == name) return S_OK;
  return paths->SetName(name.c_str());
}

HRESULT CSyncWizardStepTypeAndPath::GetControlValues(Common::UI::CControlValueMap& values) {
  if (!m_hWnd) return S_OK;
  values.SetAt(IDC_TASK_NAME, ATL::CComVariant(ControlText(m_hWnd, IDC_TASK_NAME).c_str()));
  return S_OK;
}
