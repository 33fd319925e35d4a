// The schedule page of the task wizard and its four sub-pages (continuously, hourly, daily and
// manual): when the tasks run, whether they wait for an idle computer, and the daily start and
// stop times per weekday, for every task of the wizard at once.
#pragma once

#include <string>

#include "syncmanager/wizard/task_wizard/step_pages.h"
#include "syncmanager/wizard/task_wizard/step_schedule_resources.h"
#include "utils/ui/property_sheet.h"

namespace task_wizard {

// Gives every task without a schedule (kind -1) its default one: hourly for a synchronization
// task, else daily from the local time of day now on all days, stopping eight hours later.
HRESULT GiveDefaultSchedules(IUnknown** objects, ULONG count);
// The seconds after midnight of a local time.
inline int SecondsOfDay(const SYSTEMTIME& t) { return t.wHour * 3600 + t.wMinute * 60 + t.wSecond; }
// The number and unit (0 minutes, 1 hours) that show an idle delay in seconds.
void IdleDelayInUnits(int seconds, int& number, int& unit);
// Whether "Immediately" can serve the tasks: none is a synchronization task (or type 2) and every
// source is on a local drive or a share.
bool ImmediateAvailable(IUnknown** objects, ULONG count);

}  // namespace task_wizard

// The sub-page of the kind "Continuously": very often, or immediately with a full sync every few
// hours.
class CSyncWizardStepSchedule_Permanently : public CSyncWizardStepPage<CSyncWizardStepSchedule_Permanently> {
 public:
  enum { IDD = task_wizard::IDD_SCHEDULE_PERMANENTLY };

  Common::UI::CStaticEx m_note;

  BEGIN_MSG_MAP(CSyncWizardStepSchedule_Permanently)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_HANDLER(task_wizard::IDC_VERY_OFTEN, BN_CLICKED, OnChoice)
    COMMAND_HANDLER(task_wizard::IDC_IMMEDIATELY, BN_CLICKED, OnChoice)
    COMMAND_ID_HANDLER(task_wizard::IDC_FULL_SYNC_HOURS + task_wizard::k_marker_id_offset, OnMarkerClicked)
    CHAIN_MSG_MAP(PageBase)
    CHAIN_MSG_MAP(DialogBase)
  END_MSG_MAP()

  STDMETHOD(Show)(UINT command) override;
  STDMETHOD(Apply)() override;
  HRESULT GetControlValues(Common::UI::CControlValueMap& values) override;

  bool Available() { return task_wizard::ImmediateAvailable(m_ppUnk, m_nObjects); }
  // Whether a chosen "Immediately" has a full sync of 1 to 24 hours.
  bool Valid();
  // The kind the choice stands for: 1 very often, 4 immediately, -1 with neither chosen.
  int Choice();
  void UpdateEnabledStates();
  // Turns "Immediately" off (and "Very often" on in its place) where it cannot serve the tasks.
  void ApplyAvailability();

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnChoice(WORD, WORD, HWND, BOOL&);
  LRESULT OnMarkerClicked(WORD, WORD, HWND, BOOL&);
};

// A sub-page that only tells what its kind does.
template <class T, WORD Dialog>
class CSyncWizardStepScheduleNote : public CSyncWizardStepPage<T> {
 public:
  enum { IDD = Dialog };
  BEGIN_MSG_MAP(CSyncWizardStepScheduleNote)
    CHAIN_MSG_MAP(CSyncTaskWizardPropertyPageImpl<T>)
    CHAIN_MSG_MAP(Common::UI::CCustomBackgroundDialog<T>)
  END_MSG_MAP()
  STDMETHOD(Apply)() override { return S_OK; }
};

class CSyncWizardStepSchedule_Hourly
    : public CSyncWizardStepScheduleNote<CSyncWizardStepSchedule_Hourly, task_wizard::IDD_SCHEDULE_HOURLY> {};
class CSyncWizardStepSchedule_Manual
    : public CSyncWizardStepScheduleNote<CSyncWizardStepSchedule_Manual, task_wizard::IDD_SCHEDULE_MANUAL> {};

// The sub-page of the kind "Daily": start and stop days and times per weekday, or one start and
// one stop time for every day, and the delayed stop.
class CSyncWizardStepSchedule_Daily : public CSyncWizardStepPage<CSyncWizardStepSchedule_Daily> {
 public:
  enum { IDD = task_wizard::IDD_SCHEDULE_DAILY };

  BEGIN_MSG_MAP(CSyncWizardStepSchedule_Daily)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    CHAIN_MSG_MAP(PageBase)
    CHAIN_MSG_MAP(DialogBase)
  END_MSG_MAP()

  STDMETHOD(Apply)() override;
  HRESULT GetControlValues(Common::UI::CControlValueMap& values) override;

  HRESULT Load();
  bool Single() { return ::IsDlgButtonChecked(m_hWnd, task_wizard::IDC_SINGLE_VALUE) == BST_CHECKED; }
  void UpdateLayout();
  void UpdatePickers(bool start);
  // Seconds after midnight a picker shows (with its seconds when asked), -1 for a picker that is
  // missing or covered by its marker.
  int ReadPicker(int id, bool with_seconds);
  // Sets a picker to a time of today; a time of a day or more leaves it as it was.
  void ShowTime(int id, int seconds);

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled);
};

// The schedule page: the kind of every task, the idle start, and a small sheet that shows the
// sub-page of the chosen kind to the right of the kinds.
class CSyncWizardStepSchedule
    : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
      public CSyncTaskWizardPropertyPageImpl<CSyncWizardStepSchedule>,
      public Common::UI::CPropertySheetBase<CSyncWizardStepSchedule> {
 public:
  enum { IDD = task_wizard::IDD_SCHEDULE };
  using PageBase = CSyncTaskWizardPropertyPageImpl<CSyncWizardStepSchedule>;
  using SheetBase = Common::UI::CPropertySheetBase<CSyncWizardStepSchedule>;

  enum sub_page { continuously = 0, hourly = 1, daily = 2, manual = 3 };

  CSyncWizardStepSchedule() {
    m_dwTitleID = task_wizard::IDS_TITLE_SCHEDULE_SYNCHRONIZATION;
    m_nBackgroundMode = 1;
  }

  BEGIN_COM_MAP(CSyncWizardStepSchedule)
    COM_INTERFACE_ENTRY(IPropertyPage)
    COM_INTERFACE_ENTRY(IWizardPage)
  END_COM_MAP()

  BEGIN_MSG_MAP(CSyncWizardStepSchedule)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_HANDLER(task_wizard::IDC_KIND_CONTINUOUSLY, BN_CLICKED, OnKind)
    COMMAND_HANDLER(task_wizard::IDC_KIND_HOURLY, BN_CLICKED, OnKind)
    COMMAND_HANDLER(task_wizard::IDC_KIND_DAILY, BN_CLICKED, OnKind)
    COMMAND_HANDLER(task_wizard::IDC_KIND_MANUAL, BN_CLICKED, OnKind)
    COMMAND_HANDLER(task_wizard::IDC_IDLE, BN_CLICKED, OnIdle)
    CHAIN_MSG_MAP(PageBase)
    CHAIN_MSG_MAP(SheetBase)
  END_MSG_MAP()

  STDMETHOD(Show)(UINT command) override;
  STDMETHOD(Apply)() override;
  STDMETHOD(OnWizardNext)(int* page) override;
  STDMETHOD(OnWizardBack)(int*) override { return E_NOTIMPL; }
  HRESULT GetControlValues(Common::UI::CControlValueMap& values) override;
  HRESULT GetPageRect(int index, RECT* rect) override;

  bool Dirty() { return IsPageDirty() == S_OK; }
  HRESULT Load();
  // Shows the sub-page of the checked kind and enables the idle controls by it.
  void SelectKind();
  // The sub-page of the checked kind, -1 with none checked.
  int CheckedSubPage();
  template <class I>
  HRESULT SubPage(int index, ATL::CComPtr<I>& out) {
    out.Release();
    if (index < 0 || static_cast<std::size_t>(index) >= m_pages.GetCount()) return E_FAIL;
    return m_pages[static_cast<std::size_t>(index)].QueryInterface(&out);
  }

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnKind(WORD, WORD, HWND, BOOL&);
  LRESULT OnIdle(WORD, WORD, HWND, BOOL&);

  // The sub-page objects, also held by the sheet.
  ATL::CComObject<CSyncWizardStepSchedule_Permanently>* m_permanently = nullptr;
  ATL::CComObject<CSyncWizardStepSchedule_Daily>* m_daily = nullptr;
};
