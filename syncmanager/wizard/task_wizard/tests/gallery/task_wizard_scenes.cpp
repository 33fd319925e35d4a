// The sync task wizard's scenes of the gallery: the frame with a sample page in the new-task layout
// (on the source page) and in the properties layout for two tasks, with the wizard's icon and
// pictures.
#include <string>

#include "platform/atl/atlcom.h"
#include "platform/kernel/string_resources.h"
#include "platform/ui/image/gdiplus.h"
#include "platform/ui/resources/dialog_template.h"
#include "syncmanager/api/task_properties.h"
#include "syncmanager/wizard/task_wizard/sync_task_wizard.h"
#include "testing/ui/gallery/scenes.h"

namespace {

constexpr WORD IDD_SAMPLE_PAGE = 9620;
constexpr UINT IDS_SAMPLE_TITLE = 9720;

win::ui::dialog_template sample_page() {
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

const win::resource_table g_scene_resources{win::ui::dialog_resource(IDD_SAMPLE_PAGE, sample_page())};
const win::string_table g_scene_strings{
    {IDS_SAMPLE_TITLE, L"Select task type"},
    {IDS_SAMPLE_TITLE + 1, L"Select files to synchronize"},
    {IDS_SAMPLE_TITLE + 2, L"Task type, source and destination"},
};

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

void install_sample_pages() {
  using task_wizard::page_kind;
  for (int kind = 0; kind <= static_cast<int>(page_kind::options); ++kind) {
    DWORD title = IDS_SAMPLE_TITLE;
    if (static_cast<page_kind>(kind) == page_kind::source_destination) title = IDS_SAMPLE_TITLE + 1;
    if (static_cast<page_kind>(kind) == page_kind::type_and_path) title = IDS_SAMPLE_TITLE + 2;
    task_wizard::SetPageMaker(static_cast<page_kind>(kind), [title](bool dirty, IPropertyPage** out) {
      ATL::CComObject<SamplePage>* page = nullptr;
      HRESULT hr = ATL::CComObject<SamplePage>::CreateInstance(&page);
      if (FAILED(hr)) return hr;
      page->m_dwTitleID = title;
      page->m_bDirty = dirty ? TRUE : FALSE;
      page->AddRef();
      *out = page;
      return S_OK;
    });
  }
}

void run_messages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void show_wizard(const qm_testing::ui::capture& take, bool properties_layout) {
  install_sample_pages();
  // The host starts GDI+ before the wizard draws its pictures, as the tray program does.
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR gdiplus = 0;
  const bool started = GdiplusStartup(&gdiplus, &input, nullptr) == Gdiplus::Ok;
  {
    CSyncTaskWizard wizard;
    wizard.LoadIcons();
    ATL::CComPtr<ISyncTaskPropertiesArray> tasks;
    if (properties_layout) {
      CreateSyncTaskPropertiesArrayFromPaths({L"S:\\docs", L"S:\\music"}, 0, &tasks);
      wizard.m_nMode = 1;
      wizard.m_bPropertiesLayout = true;
    } else {
      CreateEmptySyncTaskPropertiesArray(&tasks);
      wizard.m_nMode = 2;
      wizard.m_bStartOnSecondPage = true;
    }
    wizard.m_spTaskProperties = tasks;
    if (wizard.Create(nullptr)) {
      ShowWindow(wizard, SW_SHOW);
      run_messages();
      take(wizard);
      DestroyWindow(wizard);
      run_messages();
    }
  }
  if (started) GdiplusShutdown(gdiplus);
  for (int kind = 0; kind <= static_cast<int>(task_wizard::page_kind::options); ++kind)
    task_wizard::SetPageMaker(static_cast<task_wizard::page_kind>(kind), {});
}

const qm_testing::ui::scene_registration g_new_task{"task_wizard-new_task",
                                                    [](const auto& take) { show_wizard(take, false); }};
const qm_testing::ui::scene_registration g_properties{"task_wizard-properties",
                                                      [](const auto& take) { show_wizard(take, true); }};

}  // namespace
