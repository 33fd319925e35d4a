// What the sync task wizard's gallery scenes share: sample pages in the places of pages built
// elsewhere, sample tasks, and the wizard opened on a page and pictured.
#pragma once

#include <functional>
#include <string>

#include "platform/atl/atlcom.h"
#include "platform/kernel/string_resources.h"
#include "platform/ui/image/gdiplus.h"
#include "platform/ui/resources/dialog_template.h"
#include "syncmanager/api/task_properties.h"
#include "syncmanager/wizard/task_wizard/step_pages.h"
#include "syncmanager/wizard/task_wizard/sync_task_wizard.h"
#include "testing/ui/gallery/scenes.h"

namespace task_wizard_scenes {

inline constexpr WORD IDD_SAMPLE_PAGE = 9620;
inline constexpr UINT IDS_SAMPLE_TITLE = 9720;

// Sizes and positions are in dialog units, not pixels. DS_CONTROL and WS_EX_CONTROLPARENT let the
// Tab key move through the page's controls as part of the dialog around it, and DS_SETFONT is what
// makes the point size and face count.
inline win::ui::dialog_template sample_page() {
  win::ui::dialog_template d;
  d.style = DS_SETFONT | WS_CHILD | DS_CONTROL;
  d.ex_style = WS_EX_CONTROLPARENT;
  d.cx = 300;
  d.cy = 120;
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  const DWORD child = WS_CHILD | WS_VISIBLE;
  d.controls = {
      {1001, L"Static", L"Folder:", 12, 14, 60, 10, child, 0, 0, {}},
      {1036, L"Edit", L"S:\\docs", 76, 12, 200, 14, child | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0, 0, {}},
      {1037, L"Button", L"Keep the last versions", 76, 34, 150, 10, child | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 0, {}},
  };
  return d;
}

// An inline variable has one instance in the program, so the template is set up once however many
// scene files include it.
inline const win::resource_table g_scene_resources{win::ui::dialog_resource(IDD_SAMPLE_PAGE, sample_page())};
inline const win::string_table g_scene_strings{
    {IDS_SAMPLE_TITLE, L"Select task type"},
    {IDS_SAMPLE_TITLE + 1, L"Select files to synchronize"},
    {IDS_SAMPLE_TITLE + 2, L"Task type, source and destination"},
};

// A message goes to the wizard page base first and reaches the background base only if the first
// leaves it unhandled.
class SamplePage : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                   public CSyncTaskWizardPropertyPageImpl<SamplePage>,
                   public Common::UI::CCustomBackgroundDialog<SamplePage> {
 public:
  enum { IDD = IDD_SAMPLE_PAGE };
  SamplePage() { m_nBackgroundMode = 1; }
  BEGIN_COM_MAP(SamplePage)
    COM_INTERFACE_ENTRY(IPropertyPage)
    COM_INTERFACE_ENTRY(IWizardPage)
  END_COM_MAP()
  BEGIN_MSG_MAP(SamplePage)
    CHAIN_MSG_MAP(CSyncTaskWizardPropertyPageImpl<SamplePage>)
    CHAIN_MSG_MAP(Common::UI::CCustomBackgroundDialog<SamplePage>)
  END_MSG_MAP()
};

// Walks the page kinds by number from 0, so `options` has to stay the last of them for every kind
// to get a maker. Titles are 9721 for `source_destination`, 9722 for `type_and_path` and 9720 for
// the rest.
inline void install_sample_pages() {
  using task_wizard::page_kind;
  for (int kind = 0; kind <= static_cast<int>(page_kind::options); ++kind) {
    DWORD title = IDS_SAMPLE_TITLE;
    if (static_cast<page_kind>(kind) == page_kind::source_destination) title = IDS_SAMPLE_TITLE + 1;
    if (static_cast<page_kind>(kind) == page_kind::type_and_path) title = IDS_SAMPLE_TITLE + 2;
    // `title` is captured by value because the maker is called after this loop has ended.
    task_wizard::SetPageMaker(static_cast<page_kind>(kind), [title](bool dirty, IPropertyPage** out) {
      ATL::CComObject<SamplePage>* page = nullptr;
      HRESULT hr = ATL::CComObject<SamplePage>::CreateInstance(&page);
      if (FAILED(hr)) return hr;
      page->m_dwTitleID = title;
      page->m_bDirty = dirty ? TRUE : FALSE;
      // A new object has a reference count of zero; this reference is the one the caller receives
      // and must release.
      page->AddRef();
      *out = page;
      return S_OK;
    });
  }
}

inline void run_messages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// The wizard's own step pages in their places, sample pages in the others.
struct step_scene {
  bool properties_layout;
  // Zero stays on the page the wizard opens with. The number depends on the layout: the schedule
  // scenes use 2 in the properties layout and 3 in the other.
  int page;
  // The tasks the wizard shows.
  std::function<void(ISyncTaskPropertiesArray** tasks)> tasks;
};

inline ATL::CComPtr<ISyncTaskProperties> sample_task(int type, const wchar_t* from, const wchar_t* to, const wchar_t* name) {
  ATL::CComPtr<ISyncTaskProperties> task;
  if (FAILED(CreateTaskPropertiesObject(task))) return task;
  ATL::CComPtr<ISyncTaskTypeProperty> kind;
  ATL::CComPtr<ISyncTaskSrcDstProperty> paths;
  task->GetProperty(win::iid_of<ISyncTaskTypeProperty>(), reinterpret_cast<void**>(&kind));
  task->GetProperty(win::iid_of<ISyncTaskSrcDstProperty>(), reinterpret_cast<void**>(&paths));
  if (kind) kind->SetType(type);
  if (paths) {
    paths->SetFrom(from);
    paths->SetTo(to);
    paths->SetName(name);
  }
  return task;
}

// Null tasks are left out. The caller receives the array's one remaining reference; if the array
// can't be created, `*out` is not written.
inline void sample_tasks(std::initializer_list<ATL::CComPtr<ISyncTaskProperties>> tasks, ISyncTaskPropertiesArray** out) {
  ATL::CComObject<CSyncTaskPropertiesArrayImpl>* array = nullptr;
  if (FAILED(ATL::CComObject<CSyncTaskPropertiesArrayImpl>::CreateInstance(&array))) return;
  ATL::CComPtr<ISyncTaskPropertiesArray> held(array);
  for (const auto& task : tasks)
    if (task) array->Add(task);
  *out = held.Detach();
}

// `task` must not be null, as it is used at once. A task without options is left as it was.
inline void set_cache(ISyncTaskProperties* task, BOOL own, LONGLONG size) {
  ATL::CComPtr<ISyncTaskOptions> options;
  task->GetProperty(win::iid_of<ISyncTaskOptions>(), reinterpret_cast<void**>(&options));
  if (!options) return;
  options->SetUploadCacheEnabled(own);
  options->SetUploadCacheMaxSize(size);
}


// Opens the wizard as `prepare` sets it up, on the page given, and takes its picture; sample pages
// stand in the places, or only in those of pages built elsewhere. The wizard's own pages are put
// back in their places afterwards.
inline void show(const qm_testing::ui::capture& take, bool step_pages, const std::function<void(CSyncTaskWizard&)>& prepare,
          int page) {
  install_sample_pages();
  // Has to follow the sample pages, since the later maker for a kind takes the place of the
  // earlier one.
  if (step_pages) task_wizard::InstallStepPages();
  // The host starts GDI+ before the wizard draws its pictures, as the tray program does.
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR gdiplus = 0;
  const bool started = GdiplusStartup(&gdiplus, &input, nullptr) == Gdiplus::Ok;
  {
    // The inner block ends the wizard's life before GDI+ is shut down, so that pictures it holds
    // are released while the library still runs.
    CSyncTaskWizard wizard;
    wizard.LoadIcons();
    prepare(wizard);
    // `prepare` must have set the tasks; without them no window is opened and no picture is taken,
    // but the clean-up below still runs.
    if (wizard.m_spTaskProperties && wizard.Create(nullptr)) {
      ShowWindow(wizard, SW_SHOW);
      run_messages();
      if (page > 0) wizard.SetActivePage(page);
      // Lets the page just switched to paint before the capture.
      run_messages();
      take(wizard);
      DestroyWindow(wizard);
      run_messages();
    }
  }
  if (started) GdiplusShutdown(gdiplus);
  for (int kind = 0; kind <= static_cast<int>(task_wizard::page_kind::options); ++kind)
    task_wizard::SetPageMaker(static_cast<task_wizard::page_kind>(kind), {});
  task_wizard::InstallStepPages();
}

// The callback may capture `scene` by reference because `show` calls it before returning. If the
// scene yields no array, `tasks` stays null and `show` skips the picture.
inline void show_step_page(const qm_testing::ui::capture& take, const step_scene& scene) {
  show(take, true, [&](CSyncTaskWizard& wizard) {
    ATL::CComPtr<ISyncTaskPropertiesArray> tasks;
    scene.tasks(&tasks);
    wizard.m_nMode = scene.properties_layout ? 1 : 2;
    wizard.m_bPropertiesLayout = scene.properties_layout;
    wizard.m_spTaskProperties = tasks;
  }, scene.page);
}

}  // namespace task_wizard_scenes
