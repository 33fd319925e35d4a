// The gallery's scenes of what tasks take and where they come from: the filter page over one task
// and over two tasks that differ, the custom filter manager, and the multiple-sources page, each
// page in a window the size of the wizard's page area.
#include <functional>
#include <string>
#include <vector>

#include "syncmanager/api/task_properties.h"
#include "syncmanager/wizard/task_wizard/filter_pages.h"
#include "testing/ui/gallery/scenes.h"

namespace {

// Builds sync tasks in memory with chosen filters, hands them to a wizard page and pictures that
// page in a plain host window. Three of the scenes go through `show_page`, which packs the tasks
// into one array, activates the page over it, passes the host window to the capture and then tears
// the page down; the fourth opens the filter manager dialog directly. Queued messages are drained
// before each picture, so that pending paints are done, and again after the window is destroyed,
// so that little is left over for the next scene.
void run_messages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// `value` is read for types 10 to 13 alone: {FALSE, 10, 5400, nullptr} ends in SetTime(5400) and
// {FALSE, 12, 3072, nullptr} in SetSize(3072). For other types it is ignored, and a null
// `wildcard` is not passed on.
struct sample_filter {
  BOOL allow;
  int type;
  long long value;
  const wchar_t* wildcard;
};

// Returns null when the task can't be created, which `show_page` skips. A property the task
// doesn't give leaves its pointer null, and that part of the setup is passed over.
ATL::CComPtr<ISyncTaskProperties> sample_task(int type, const wchar_t* from, std::vector<sample_filter> filters) {
  ATL::CComPtr<ISyncTaskProperties> task;
  if (FAILED(CreateTaskPropertiesObject(task))) return task;
  ATL::CComPtr<ISyncTaskTypeProperty> kind;
  ATL::CComPtr<ISyncTaskSrcDstProperty> paths;
  ATL::CComPtr<ISyncTaskFiltersArray> list;
  task->GetProperty(win::iid_of<ISyncTaskTypeProperty>(), reinterpret_cast<void**>(&kind));
  task->GetProperty(win::iid_of<ISyncTaskSrcDstProperty>(), reinterpret_cast<void**>(&paths));
  task->GetProperty(win::iid_of<ISyncTaskFiltersArray>(), reinterpret_cast<void**>(&list));
  if (kind) kind->SetType(type);
  if (paths) paths->SetFrom(from);
  if (!list) return task;
  // Drops whatever filters a new task starts with, so that the picture depends on the rows given
  // here alone.
  list->Clear();
  for (const auto& f : filters) {
    ATL::CComPtr<ISyncTaskFilterProperty> filter;
    if (FAILED(CreateSyncTaskFilterPropertyObject(&filter))) continue;
    filter->SetAllow(f.allow);
    filter->SetType(f.type);
    if (f.type == 10 || f.type == 11) filter->SetTime(static_cast<int>(f.value));
    if (f.type == 12 || f.type == 13) filter->SetSize(f.value);
    if (f.wildcard) filter->SetWildcard(f.wildcard);
    list->Add(filter);
  }
  return task;
}

// Shows the page over the tasks in a window of the wizard's page area and takes its picture.
template <class Page>
void show_page(const qm_testing::ui::capture& take, std::vector<ATL::CComPtr<ISyncTaskProperties>> tasks) {
  ATL::CComObject<CSyncTaskPropertiesArrayImpl>* array = nullptr;
  if (FAILED(ATL::CComObject<CSyncTaskPropertiesArrayImpl>::CreateInstance(&array))) return;
  // CreateInstance hands back an object with a reference count of zero; this pointer takes the
  // first reference and frees the array on every later return.
  ATL::CComPtr<ISyncTaskPropertiesArray> held(array);
  for (const auto& task : tasks)
    if (task) array->Add(task);
  ATL::CComObject<Page>* made = nullptr;
  if (FAILED(ATL::CComObject<Page>::CreateInstance(&made))) return;
  ATL::CComPtr<IPropertyPage> page(made);
  // The wizard's page area, scaled to the screen's DPI as the wizard scales itself.
  HDC screen = ::GetDC(nullptr);
  const int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen) ::ReleaseDC(nullptr, screen);
  // Whole-number scaling rounds down: at 144 DPI the area is 997 by 549 pixels, from 997.5 and
  // 549.
  const RECT place{0, 0, 665 * dpi / 96, 366 * dpi / 96};
  RECT frame = place;
  ::AdjustWindowRectEx(&frame, WS_OVERLAPPED | WS_CAPTION, FALSE, 0);
  HWND host = ::CreateWindowExW(0, L"Static", L"Task wizard page", WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 0, 0,
                                frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, nullptr, nullptr);
  if (!host) return;
  // The page gets one object, the array, however many tasks it holds.
  IUnknown* objects[] = {held};
  if (SUCCEEDED(page->SetObjects(1, objects)) && SUCCEEDED(page->Activate(host, &place, TRUE))) {
    page->Show(SW_SHOW);
    run_messages();
    take(host);
    page->Deactivate();
  }
  ::DestroyWindow(host);
  run_messages();
}

void filter_one_task(const qm_testing::ui::capture& take) {
  show_page<CSyncWizardStepFilter>(
      take, {sample_task(0, L"S:\\docs",
                         {{FALSE, 0, 0, nullptr},
                          {FALSE, 3, 0, nullptr},
                          {FALSE, 10, 5400, nullptr},
                          {FALSE, 12, 3072, nullptr},
                          {FALSE, 8, 0, L"*.bak"},
                          {FALSE, 14, 0, L"Temp"},
                          {FALSE, 9, 0, L"C:\\Data\\*.log"}})});
}

// The tasks share the type 4 filter, differ in the values of types 10 and 13 (1048576 against
// 2097152) and in the wildcard of type 8, and only the first has type 7.
void filter_two_tasks(const qm_testing::ui::capture& take) {
  show_page<CSyncWizardStepFilter>(
      take, {sample_task(1, L"S:\\docs", {{TRUE, 4, 0, nullptr}, {TRUE, 7, 0, nullptr}, {FALSE, 10, 86400, nullptr},
                                          {FALSE, 13, 1 << 20, nullptr}, {TRUE, 8, 0, L"*.txt"}}),
             sample_task(1, L"S:\\music", {{TRUE, 4, 0, nullptr}, {FALSE, 10, 172800, nullptr},
                                           {FALSE, 13, 2 << 20, nullptr}, {TRUE, 8, 0, L"*.md"}})});
}

void multiple_sources(const qm_testing::ui::capture& take) {
  show_page<CSyncWizardStepMultipleSrcDst>(
      take, {sample_task(0, L"S:\\A", {}), sample_task(0, L"R:\\B", {}), sample_task(0, L"S:\\C", {})});
}

void custom_filter_manager(const qm_testing::ui::capture& take) {
  // The list mixes a bare wildcard, entries marked <d> and <f>, a full path, and an empty item
  // between two semicolons.
  CDialogCustomFilterManager manager(L"*.tmp;<d>Temp;;C:\\Data\\*.log;<f>x?.txt");
  if (!manager.Create(nullptr)) return;
  ::ShowWindow(manager, SW_SHOW);
  run_messages();
  take(manager);
  ::DestroyWindow(manager);
  run_messages();
}

const qm_testing::ui::scene_registration g_filter_one{"task_wizard-step_filter-one_task", filter_one_task};
const qm_testing::ui::scene_registration g_filter_two{"task_wizard-step_filter-two_tasks", filter_two_tasks};
const qm_testing::ui::scene_registration g_manager{"task_wizard-custom_filter_manager", custom_filter_manager};
const qm_testing::ui::scene_registration g_sources{"task_wizard-step_multiple_sources", multiple_sources};

}  // namespace
