// The sync task wizard: which pages a launch shows and in which order, its titles and the
// Import/Export button, the Finish menu, and the save that applies the pages and writes the tasks
// on a worker thread behind a progress dialog; every open wizard of the process can be ended at once.
#pragma once

#include <functional>
#include <list>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "shellutils/extended_message_box.h"
#include "shellutils/progress_dialog.h"
#include "syncmanager/engine/binding.h"
#include "syncmanager/wizard/task_wizard/dialog_wizard.h"
#include "utils/ui/map_dialog_pixels.h"

namespace task_wizard {

// The step pages, each made by the area that owns it.
enum class page_kind { task_type, type_and_path, source_destination, multiple_sources, schedule, filter, notifications, options };
// Makes a page (reference count 0 given to the caller as one reference) with its dirty flag set or
// clear. The previous maker of that kind is answered.
using page_maker = std::function<HRESULT(bool dirty, IPropertyPage** page)>;
page_maker SetPageMaker(page_kind kind, page_maker maker);
// The maker of a page class: a new COM object of it with the dirty flag set or clear.
template <class Page>
page_maker PageMakerOf() {
  return [](bool dirty, IPropertyPage** out) -> HRESULT {
    if (!out) return E_POINTER;
    *out = nullptr;
    ATL::CComObject<Page>* page = nullptr;
    const HRESULT hr = ATL::CComObject<Page>::CreateInstance(&page);
    if (FAILED(hr)) return hr;
    page->m_bDirty = dirty ? TRUE : FALSE;
    page->AddRef();
    *out = page;
    return S_OK;
  };
}

class wizard_file_commands;

}  // namespace task_wizard

class CSyncTaskWizard : public CDialogWizard {
 public:
  int m_nMode = 0;
  bool m_bStartOnSecondPage = false;
  bool m_bPropertiesLayout = false;
  HRESULT m_hrSaveResult = S_OK;
  bool m_bExportOnly = false;
  ATL::CComPtr<ISyncTaskPropertiesArray> m_spTaskProperties;
  std::vector<boost::shared_ptr<sync::binding>> m_tasks;
  ATL::CComPtr<IShellUtilsExtendedMessageBox> m_spMessageBox;
  bool m_bSaveAsDefault = false;
  HICON m_hSmallIcon = nullptr;
  HICON m_hBigIcon = nullptr;
  Common::UI::CMapDialogPixels m_pixels;
  // Tasks written by the last save, and whether the user cancelled it.
  unsigned m_nTasksWritten = 0;
  bool m_bSaveCancelled = false;

  CSyncTaskWizard() = default;
  ~CSyncTaskWizard() override;

  BEGIN_MSG_MAP(CSyncTaskWizard)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    COMMAND_HANDLER(task_wizard::IDC_IMPORT_EXPORT, BN_CLICKED, OnImportExport)
    COMMAND_ID_HANDLER(task_wizard::ID_FINISH, OnFinishCommand)
    COMMAND_ID_HANDLER(task_wizard::ID_FINISH_SAVE_DEFAULT, OnFinishCommand)
    NOTIFY_HANDLER(task_wizard::IDC_FINISH, BCN_DROPDOWN, OnFinishDropDown)
    CHAIN_MSG_MAP(CDialogWizard)
  END_MSG_MAP()

  // Edit mode for existing tasks: their properties, the properties layout.
  HRESULT Initialize(const std::vector<boost::shared_ptr<sync::binding>>& tasks, bool export_only);
  HRESULT LoadIcons();

  // Applies the pages, asks about running tasks, writes the tasks behind a progress dialog and,
  // when asked, the default settings.
  HRESULT ApplyAll() override { return Save(); }
  HRESULT Save();
  void SaveTasksThread(IShellUtilsSimpleProgressDialog* progress);

  // Ends every open wizard of the process with IDCANCEL; from any thread.
  static void CloseAll();

  // Task files: export and import through the file dialogs, and the files themselves. Failures
  // of the file or its XML are shown in a box owned by the wizard.
  HRESULT ExportTasks();
  HRESULT OnImport();
  HRESULT ImportTasks(const std::wstring& path, ISyncTaskPropertiesArray** tasks);
  HRESULT WriteTasks(const std::wstring& path, ISyncTaskPropertiesArray* tasks);
  // The default settings of new tasks in the user's settings folder; silent.
  static std::wstring GetDefaultSettingsPath();
  static HRESULT LoadDefaultSettings(const std::wstring& path, ISyncTaskPropertiesArray** tasks);
  static HRESULT SaveDefaultSettings(const std::wstring& path, ISyncTaskPropertiesArray* tasks);

  LRESULT OnInitDialog(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnImportExport(WORD, WORD, HWND, BOOL&);
  LRESULT OnFinishCommand(WORD, WORD id, HWND, BOOL&);
  LRESULT OnFinishDropDown(int, LPNMHDR header, BOOL&);

 private:
  HRESULT BuildPages();
};

namespace task_wizard {

// Task files and default settings are read and written by their own area, which installs these;
// until then each answers E_NOTIMPL.
struct file_commands {
  std::function<HRESULT(CSyncTaskWizard& wizard)> import_tasks;
  std::function<HRESULT(CSyncTaskWizard& wizard)> export_tasks;
  // Gets its own copy of the tasks' properties: the wizard's may still change.
  std::function<HRESULT(ISyncTaskPropertiesArray* copy)> save_default_settings;
};
file_commands SetFileCommands(file_commands commands);
file_commands GetFileCommands();
// Installs the wizard's own task-file commands and default-settings loader (done once when a
// program links them).
void InstallTaskFiles();

// A copy of every task's properties, made through the task file's keys.
HRESULT CopyTaskProperties(ISyncTaskPropertiesArray* source, ISyncTaskPropertiesArray** copy);
// The file name an export of the tasks proposes.
std::wstring ProposedTaskFileName(ISyncTaskPropertiesArray* tasks, HRESULT& hr);

}  // namespace task_wizard
