// The wizard's step pages that make and describe a task: the task type, the source and
// destination of one new task, the type and paths of existing tasks, and the task options.
#pragma once

#include <string>

#include "platform/atl/atlcom.h"
#include "syncmanager/wizard/task_wizard/desc_combo_box.h"
#include "syncmanager/wizard/task_wizard/step_resources.h"
#include "syncmanager/wizard/task_wizard/wizard_page.h"
#include "utils/ui/controls.h"

namespace task_wizard {

// The window text of a dialog's control.
std::wstring ControlText(HWND dialog, int id);
// Answers a read-only or editable path field's colour message with the window colour.
LRESULT WindowColoredField(HDC dc);

// Lets the user pick a path with the shared open dialog (its memory by `client`, `mode` of
// exOpenFileDialogMode, the title string, the start folder when one is given); false when cancelled
// or failed.
bool PickPath(HWND owner, const GUID& client, DWORD mode, UINT title, const std::wstring& folder, std::wstring& chosen);
// The pickers' memories: a cloud folder and a local folder to write to.
constexpr GUID k_cloud_destination_picker = win::guid_from_text("DADC34C2-081A-4097-8199-6B9D4C764C8B");
constexpr GUID k_local_destination_picker = win::guid_from_text("09800964-406A-4F89-BAB1-13C0A40FD7E3");

// Installs the pages' makers in the wizard's page places (done once when a program links them).
void InstallStepPages();

}  // namespace task_wizard

// The shared frame of the step pages: a COM page of the page base on a custom background that
// shows the wizard's picture under it.
template <class T>
class CSyncWizardStepPage : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                            public CSyncTaskWizardPropertyPageImpl<T>,
                            public Common::UI::CCustomBackgroundDialog<T> {
 public:
  using PageBase = CSyncTaskWizardPropertyPageImpl<T>;
  using DialogBase = Common::UI::CCustomBackgroundDialog<T>;

  CSyncWizardStepPage() { this->m_nBackgroundMode = 1; }

  BEGIN_COM_MAP(CSyncWizardStepPage)
    COM_INTERFACE_ENTRY(IPropertyPage)
    COM_INTERFACE_ENTRY(IWizardPage)
  END_COM_MAP()

  bool Dirty() { return this->IsPageDirty() == S_OK; }
  // The wizard window that holds the page.
  HWND Wizard() { return ::GetParent(static_cast<T*>(this)->m_hWnd); }
};

class CSyncWizardStepTaskType : public CSyncWizardStepPage<CSyncWizardStepTaskType> {
 public:
  enum { IDD = task_wizard::IDD_STEP_TASK_TYPE };

  Common::UI::CExDescComboBox m_types;
  Common::UI::CStaticImage m_banner;

  CSyncWizardStepTaskType() { m_dwTitleID = task_wizard::IDS_TITLE_TASK_TYPE; }

  BEGIN_MSG_MAP(CSyncWizardStepTaskType)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    CHAIN_MSG_MAP(PageBase)
    CHAIN_MSG_MAP(DialogBase)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

  STDMETHOD(Activate)(HWND parent, LPCRECT rect, BOOL modal) override;
  STDMETHOD(Show)(UINT command) override;
  STDMETHOD(Apply)() override;
  STDMETHOD(OnWizardNext)(int* page) override;
  HRESULT GetControlValues(Common::UI::CControlValueMap& values) override;

  // The entry that shows a task type, and the type an entry writes.
  static int EntryOfType(int type);
  static int TypeOfEntry(int entry);

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL& handled);
};

class CSyncWizardStepSrcDst : public CSyncWizardStepPage<CSyncWizardStepSrcDst> {
 public:
  enum { IDD = task_wizard::IDD_STEP_SRC_DST };

  BEGIN_MSG_MAP(CSyncWizardStepSrcDst)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_CTLCOLOREDIT, OnFieldColor)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnFieldColor)
    COMMAND_HANDLER(task_wizard::IDC_SELECT_FROM, BN_CLICKED, OnPickFolderSource)
    COMMAND_ID_HANDLER(task_wizard::ID_SELECT_SOURCE_FOLDER, OnPickFolderSource)
    COMMAND_ID_HANDLER(task_wizard::ID_SELECT_SOURCE_FILE, OnPickFileSource)
    COMMAND_HANDLER(task_wizard::IDC_SELECT_TO, BN_CLICKED, OnPickDestination)
    NOTIFY_HANDLER(task_wizard::IDC_SELECT_FROM, BCN_DROPDOWN, OnSourceDropDown)
    CHAIN_MSG_MAP(PageBase)
    CHAIN_MSG_MAP(DialogBase)
  END_MSG_MAP()

  STDMETHOD(Activate)(HWND parent, LPCRECT rect, BOOL modal) override;
  STDMETHOD(Show)(UINT command) override;
  STDMETHOD(Apply)() override;
  STDMETHOD(OnWizardNext)(int* page) override;
  STDMETHOD(OnWizardBack)(int*) override { return E_NOTIMPL; }
  HRESULT GetControlValues(Common::UI::CControlValueMap& values) override;

  // Whether the page's values make a task; the reason when one can be told.
  bool Validate(std::wstring& error);
  // Whether the path exists and is a folder; a cloud failure other than a missing item is shown.
  static void PathExists(const std::wstring& path, bool& exists, bool& folder);
  // What the source's name proposes for the task, empty for no proposal.
  static std::wstring ProposedName(const std::wstring& source);
  // The destination after a source was picked: emptied when both are on the same side, else the
  // destination's folder joined with the source's last element (a root source keeps it).
  static std::wstring DestinationForSource(const std::wstring& source, const std::wstring& destination);
  // The picked destination folder joined with the source's last element (unless a root source).
  static std::wstring DestinationInFolder(const std::wstring& folder, const std::wstring& source);

  void ProposeName();
  void PickSource(bool files);

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnFieldColor(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled);
  LRESULT OnPickFolderSource(WORD, WORD, HWND, BOOL&);
  LRESULT OnPickFileSource(WORD, WORD, HWND, BOOL&);
  LRESULT OnPickDestination(WORD, WORD, HWND, BOOL&);
  LRESULT OnSourceDropDown(int, LPNMHDR header, BOOL&);
};

class CSyncWizardStepTypeAndPath : public CSyncWizardStepPage<CSyncWizardStepTypeAndPath> {
 public:
  enum { IDD = task_wizard::IDD_STEP_TYPE_AND_PATH };

  BEGIN_MSG_MAP(CSyncWizardStepTypeAndPath)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_CTLCOLOREDIT, OnFieldColor)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnFieldColor)
    CHAIN_MSG_MAP(PageBase)
    CHAIN_MSG_MAP(DialogBase)
  END_MSG_MAP()

  STDMETHOD(Activate)(HWND parent, LPCRECT rect, BOOL modal) override;
  STDMETHOD(Show)(UINT command) override;
  STDMETHOD(Apply)() override;
  HRESULT GetControlValues(Common::UI::CControlValueMap& values) override;

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnFieldColor(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled);
};

class CSyncWizardStepOptions : public CSyncWizardStepPage<CSyncWizardStepOptions> {
 public:
  enum { IDD = task_wizard::IDD_STEP_OPTIONS };

  CSyncWizardStepOptions() { m_dwTitleID = task_wizard::IDS_TITLE_TYPE_AND_PATH; }

  BEGIN_MSG_MAP(CSyncWizardStepOptions)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_HANDLER(task_wizard::IDC_ITEM_LOCKED_WARNING, BN_CLICKED, OnToggle)
    COMMAND_HANDLER(task_wizard::IDC_ACCESS_DENIED_WARNING, BN_CLICKED, OnToggle)
    COMMAND_HANDLER(task_wizard::IDC_DELETE_EXISTING_SOURCE, BN_CLICKED, OnToggle)
    COMMAND_HANDLER(task_wizard::IDC_ONLY_NEWER, BN_CLICKED, OnToggle)
    COMMAND_HANDLER(task_wizard::IDC_USE_APP_SETTINGS, BN_CLICKED, OnToggleCache)
    COMMAND_HANDLER(task_wizard::IDC_CACHE_ALL_FILES, BN_CLICKED, OnToggleCache)
    COMMAND_HANDLER(task_wizard::IDC_CACHE_SIZE + task_wizard::k_marker_id_offset, 0, OnMarkerClicked)
    CHAIN_MSG_MAP(PageBase)
    CHAIN_MSG_MAP(DialogBase)
  END_MSG_MAP()

  STDMETHOD(Show)(UINT command) override;
  STDMETHOD(Apply)() override;
  HRESULT GetControlValues(Common::UI::CControlValueMap& values) override;

  // The number and unit (0 Bytes, 1 KB, 2 MB, 3 GB) that show a size.
  static void SizeInUnits(LONGLONG bytes, LONGLONG& number, int& unit);

  void Load();
  void UpdateEnabledStates();

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnToggle(WORD, WORD id, HWND, BOOL&);
  LRESULT OnToggleCache(WORD, WORD id, HWND, BOOL&);
  LRESULT OnMarkerClicked(WORD, WORD, HWND, BOOL&);
};
