// What the wizard's pages share outside their template: strings, the marker's place and the
// access to one task's sub-object.
#include "syncmanager/wizard/task_wizard/wizard_page.h"

#include "syncmanager/wizard/task_wizard/task_wizard_resources.h"

namespace task_wizard {

// Loads the wizard's strings, works out where a marker sits over a control, and reaches into the
// tasks a page was given. TaskCount and TaskProperty both go through TaskArray, which takes the
// first object that answers as a task array. Nothing is kept between calls.
std::wstring LoadWizardString(UINT id) {
  const HINSTANCE module = ATL::detail::module_of(&qm_task_wizard_resources);
  wchar_t buffer[1024] = {};
  const int length = ::LoadStringW(module, id, buffer, 1024);
  return length > 0 ? std::wstring(buffer, static_cast<std::size_t>(length)) : std::wstring();
}

RECT MarkerRectangle(HWND page, HWND control) {
  RECT rect{};
  ::GetWindowRect(control, &rect);
  ::MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&rect), 2);
  // Fallback used when there is no device context or the font cannot be measured.
  int height = 13;
  if (HDC dc = ::GetDC(page)) {
    HGDIOBJ previous = ::SelectObject(dc, ::GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICW metrics{};
    if (::GetTextMetricsW(dc, &metrics)) height = metrics.tmHeight;
    ::SelectObject(dc, previous);
    ::ReleaseDC(page, dc);
  }
  // A control 23 high with a line of 13 moves the top down by (23 - 13) / 2 = 5. Left and right
  // stay the control's.
  const int top = rect.top + ((rect.bottom - rect.top) - height) / 2;
  rect.top = top;
  rect.bottom = top + height;
  return rect;
}

namespace {

ATL::CComPtr<ISyncTaskPropertiesArray> TaskArray(IUnknown** objects, ULONG count) {
  ATL::CComPtr<ISyncTaskPropertiesArray> tasks;
  for (ULONG i = 0; i < count && !tasks; ++i)
    if (objects && objects[i]) objects[i]->QueryInterface(win::iid_of<ISyncTaskPropertiesArray>(), reinterpret_cast<void**>(&tasks));
  return tasks;
}

}  // namespace

UINT TaskCount(IUnknown** objects, ULONG count) {
  auto tasks = TaskArray(objects, count);
  UINT total = 0;
  // A missing array and a failed count both read as no tasks.
  if (!tasks || FAILED(tasks->GetCount(&total))) return 0;
  return total;
}

HRESULT TaskProperty(IUnknown** objects, ULONG count, int index, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ATL::CComPtr<ISyncTaskPropertiesArray> tasks = TaskArray(objects, count);
  if (!tasks) return E_NOINTERFACE;
  UINT total = 0;
  HRESULT hr = tasks->GetCount(&total);
  if (FAILED(hr)) return hr;
  // The negative check comes first, because the cast would turn -1 into a huge index.
  if (index < 0 || static_cast<UINT>(index) >= total) return E_FAIL;
  ATL::CComPtr<ISyncTaskProperties> task;
  hr = tasks->GetAt(static_cast<UINT>(index), &task);
  if (FAILED(hr)) return hr;
  return task->GetProperty(iid, out);
}

}  // namespace task_wizard
