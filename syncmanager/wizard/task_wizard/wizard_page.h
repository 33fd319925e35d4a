// The task wizard's pages: the navigation interface the frame asks where Back and Next lead, and
// the page base every step page shares (the framework's property page with its snapshot, the
// tasks' sub-objects, the multiple-values markers over controls and the tooltips).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/atl/atlbase.h"
#include "platform/atl/atlcom.h"
#include "platform/com/unknown.h"
#include "platform/windows.h"
#include "syncmanager/api/task_properties.h"
#include "utils/ui/over_control_marker.h"
#include "utils/ui/property_sheet.h"

// Where a page leads: S_FALSE stays, a failure goes on in page order, S_OK goes to *page when it is
// a page's index. The frame sets *page to -1 before asking.
struct IWizardPage : IUnknown {
  STDMETHOD(OnWizardBack)(int* page) PURE;
  STDMETHOD(OnWizardNext)(int* page) PURE;
};
QM_DECLARE_IID(IWizardPage, "12346743-9B13-447B-811E-500EAB4F2476");

namespace task_wizard {

// The marker's text, its tooltip and the distance of its id from the control's.
constexpr UINT IDS_MULTIPLE_VALUES = 3715;
constexpr UINT IDS_MULTIPLE_VALUES_TIP = 3722;
constexpr int k_marker_id_offset = 10000;

// The text of a string of the module that holds the wizard; empty when it has none.
std::wstring LoadWizardString(UINT id);
// The marker's place over a control of the page: the control's rectangle in the page's client
// coordinates with one line of the stock GUI font as its height, centred on the control.
RECT MarkerRectangle(HWND page, HWND control);
// The sub-object `iid` of task `index` of the first object that is a task-properties array.
HRESULT TaskProperty(IUnknown** objects, ULONG count, int index, REFIID iid, void** out);
// The number of tasks of the first object that is a task-properties array; 0 without one.
UINT TaskCount(IUnknown** objects, ULONG count);

}  // namespace task_wizard

template <class T>
class CSyncTaskWizardPropertyPageImpl : public Common::UI::CPropertyPageBase<T>, public IWizardPage {
 public:
  struct marker_entry {
    int control_id;
    std::shared_ptr<Common::UI::COverControlCommandMarker> marker;
  };
  std::map<int, marker_entry> m_markers;
  HWND m_hToolTip = nullptr;

  ~CSyncTaskWizardPropertyPageImpl() {
    m_markers.clear();
    if (m_hToolTip && ::IsWindow(m_hToolTip)) ::DestroyWindow(m_hToolTip);
  }

  BEGIN_MSG_MAP(CSyncTaskWizardPropertyPageImpl)
    MESSAGE_HANDLER(WM_STYLECHANGING, OnStyleChanging)
    MESSAGE_HANDLER(WM_MOUSEMOVE, OnRelayMouse)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnRelayMouse)
    MESSAGE_HANDLER(WM_LBUTTONUP, OnRelayMouse)
    MESSAGE_HANDLER(WM_RBUTTONDOWN, OnRelayMouse)
    MESSAGE_HANDLER(WM_RBUTTONUP, OnRelayMouse)
    MESSAGE_HANDLER(WM_MBUTTONDOWN, OnRelayMouse)
    MESSAGE_HANDLER(WM_MBUTTONUP, OnRelayMouse)
    MESSAGE_HANDLER(WM_INITDIALOG, OnPageInitDialog)
  END_MSG_MAP()

  // Pages that do not steer answer E_NOTIMPL: the frame goes on in page order.
  STDMETHOD(OnWizardBack)(int*) override { return E_NOTIMPL; }
  STDMETHOD(OnWizardNext)(int*) override { return E_NOTIMPL; }

  HRESULT GetTaskProperty(int index, REFIID iid, void** out) {
    return task_wizard::TaskProperty(this->m_ppUnk, this->m_nObjects, index, iid, out);
  }
  UINT GetTaskCount() { return task_wizard::TaskCount(this->m_ppUnk, this->m_nObjects); }
  template <class I>
  HRESULT GetTaskProperty(int index, ATL::CComPtr<I>& out) {
    out.Release();
    return GetTaskProperty(index, win::iid_of<I>(), reinterpret_cast<void**>(&out));
  }

  bool ShowMultipleValuesMarker(int id) {
    HWND page = static_cast<T*>(this)->m_hWnd;
    HWND control = ::GetDlgItem(page, id);
    if (!control || !::IsWindow(control)) return false;
    auto found = m_markers.find(id);
    if (found == m_markers.end()) {
      auto marker = std::make_shared<Common::UI::COverControlCommandMarker>();
      const RECT place = task_wizard::MarkerRectangle(page, control);
      if (!marker->CreateMarkerWindow(page, place, task_wizard::LoadWizardString(task_wizard::IDS_MULTIPLE_VALUES),
                                      static_cast<UINT>(id + task_wizard::k_marker_id_offset)))
        return false;
      AddToolTip(marker->m_hWnd, task_wizard::LoadWizardString(task_wizard::IDS_MULTIPLE_VALUES_TIP));
      found = m_markers.emplace(id, marker_entry{id, marker}).first;
    }
    auto& marker = *found->second.marker;
    if (!marker.m_hWnd || !::IsWindow(marker.m_hWnd)) return false;
    ::ShowWindow(control, SW_HIDE);
    ::ShowWindow(marker.m_hWnd, SW_SHOW);
    marker.m_bVisible = true;
    return true;
  }

  bool HideMultipleValuesMarker(int id) {
    HWND control = ::GetDlgItem(static_cast<T*>(this)->m_hWnd, id);
    if (!control || !::IsWindow(control)) return false;
    auto found = m_markers.find(id);
    if (found == m_markers.end()) return false;
    auto& marker = *found->second.marker;
    if (marker.m_hWnd) ::ShowWindow(marker.m_hWnd, SW_HIDE);
    marker.m_bVisible = false;
    ::ShowWindow(control, SW_SHOW);
    ::SetFocus(control);
    return true;
  }

  bool EnableMultipleValuesMarker(int id, bool enable) {
    HWND control = ::GetDlgItem(static_cast<T*>(this)->m_hWnd, id);
    if (!control || !::IsWindow(control)) return false;
    auto found = m_markers.find(id);
    if (found == m_markers.end()) return false;
    HWND marker = found->second.marker->m_hWnd;
    if (!marker || !::IsWindow(marker)) return false;
    ::EnableWindow(marker, enable ? TRUE : FALSE);
    return true;
  }

  void AddToolTip(HWND control, const std::wstring& text) {
    HWND page = static_cast<T*>(this)->m_hWnd;
    if (page && ::IsWindow(page) && !m_hToolTip)
      m_hToolTip = ::CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                                     CW_USEDEFAULT, CW_USEDEFAULT, page, nullptr, ATL::detail::module_of(reinterpret_cast<const void*>(&task_wizard::LoadWizardString)),
                                     nullptr);
    if (!control || !::IsWindow(control) || !m_hToolTip) return;
    TOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = page;
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = const_cast<LPWSTR>(text.c_str());
    ::SendMessageW(m_hToolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }

  // A page stays a control parent whatever its extended style is set to, so that the dialog
  // manager's Tab and arrow keys keep walking into the page's controls from the wizard.
  LRESULT OnStyleChanging(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
    if (static_cast<int>(static_cast<LONG_PTR>(wParam)) != GWL_EXSTYLE) return 1;
    if (auto* change = reinterpret_cast<STYLESTRUCT*>(lParam)) change->styleNew |= WS_EX_CONTROLPARENT;
    return 0;
  }
  LRESULT OnRelayMouse(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
    if (m_hToolTip) {
      MSG msg{};
      msg.hwnd = static_cast<T*>(this)->m_hWnd;
      msg.message = message;
      msg.wParam = wParam;
      msg.lParam = lParam;
      ::SendMessageW(m_hToolTip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
    }
    return 0;
  }
  LRESULT OnPageInitDialog(UINT, WPARAM, LPARAM, BOOL& handled) {
    handled = FALSE;
    return 0;
  }
};
