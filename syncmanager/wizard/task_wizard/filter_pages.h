// What a task takes and where it comes from: the filter page over every task of the wizard, the
// manager of custom wildcard lists, and the page that gives several new tasks one destination.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "syncmanager/wizard/task_wizard/filter_resources.h"
#include "syncmanager/wizard/task_wizard/step_pages.h"
#include "utils/ui/controls.h"
#include "utils/ui/global_dialog.h"
#include "utils/ui/list_view_impl.h"

namespace task_wizard {

// The filter kinds as the filter page groups them: one bit per box.
namespace filter_bits {
constexpr std::uint16_t documents = 0x0001, images = 0x0002, music = 0x0004, videos = 0x0008, hidden = 0x0010,
                        old_items = 0x0020, new_items = 0x0040, small_items = 0x0080, large_items = 0x0100,
                        temp = 0x0200, custom = 0x0400, system = 0x0800, reparse_point = 0x1000;
}

// One task's filters as the page reads them, or every task's folded together.
struct FILTER_PAGE_VALUES {
  bool include = false;
  bool include_equal = true;
  std::uint16_t include_all = 0, include_some = 0;
  std::uint16_t exclude_all = 0, exclude_some = 0;
  std::wstring include_list;
  bool include_list_equal = true;
  std::wstring exclude_list;
  bool exclude_list_equal = true;
  std::uint32_t new_time = 0;
  bool new_time_equal = true;
  std::uint32_t old_time = 0;
  bool old_time_equal = true;
  std::uint64_t small_size = 0;
  bool small_size_equal = true;
  std::uint64_t large_size = 0;
  bool large_size_equal = true;
};

// The bit of a stored filter's kind on its side, 0 for a kind the page does not show there.
std::uint16_t FilterKindBit(bool allow, int type);
// One task's filters, in list order (the all-tasks masks hold the task's bits).
HRESULT ReadTaskFilters(ISyncTaskFiltersArray* filters, FILTER_PAGE_VALUES& values);
// Folds the tasks' views: the last task's values, equal flags, AND and OR of the bits.
FILTER_PAGE_VALUES FoldTaskFilters(const std::vector<FILTER_PAGE_VALUES>& tasks);
// "a, b and c" of the list "a;b;c".
std::wstring FormatCustomFilterSummary(const std::wstring& list);
// Appends one filter per expression of the ";"-separated list: "<d>" a folder pattern, "<f>" a
// file pattern, an expression with a "\" or "/" a path pattern.
HRESULT AddCustomFilters(ISyncTaskFiltersArray* filters, const std::wstring& list, bool allow, bool enabled);
// The number and unit index that show a time (Seconds, Minutes, Hours, Days) or a size (Bytes, KB,
// MB, GB) in the largest unit that divides it.
void TimeInUnits(std::uint32_t seconds, std::uint32_t& number, int& unit);
void SizeInUnits(std::uint64_t bytes, std::uint64_t& number, int& unit);

// Installs the filter and multiple-sources pages in their places (done once when a program links them).
void InstallFilterPages();

}  // namespace task_wizard

// One list of wildcard expressions, one per row, edited in place; shown once in the session.
class CDialogCustomFilterManager
    : public Common::UI::CGlobalDialog<CDialogCustomFilterManager, Common::UI::CUIDialog<CDialogCustomFilterManager>> {
 public:
  using Base = Common::UI::CGlobalDialog<CDialogCustomFilterManager, Common::UI::CUIDialog<CDialogCustomFilterManager>>;
  enum { IDD = task_wizard::IDD_CUSTOM_FILTER_MANAGER };
  static constexpr wchar_t k_key[] = L"Quillmere_CustomFilterManager";
  static constexpr int k_max_expression = 255;

  explicit CDialogCustomFilterManager(std::wstring expressions)
      : Base(k_key), m_strExpressions(std::move(expressions)) {}

  BEGIN_MSG_MAP(CDialogCustomFilterManager)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_ID_HANDLER(IDOK, OnOk)
    COMMAND_ID_HANDLER(IDCANCEL, OnClose)
    NOTIFY_HANDLER(task_wizard::IDC_FILTER_LIST, NM_DBLCLK, OnDoubleClick)
    NOTIFY_HANDLER(task_wizard::IDC_FILTER_LIST, LVN_BEGINLABELEDITW, OnBeginLabelEdit)
    NOTIFY_HANDLER(task_wizard::IDC_FILTER_LIST, LVN_ENDLABELEDITW, OnEndLabelEdit)
    NOTIFY_HANDLER(task_wizard::IDC_FILTER_LIST, LVN_KEYDOWN, OnListKeyDown)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  // The list: given to the constructor, the collected rows once the dialog closed.
  std::wstring m_strExpressions;
  CListViewImpl m_list;

  void FillList();
  void CollectList();

  LRESULT OnInitDialog(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
  LRESULT OnOk(WORD, WORD, HWND, BOOL&);
  LRESULT OnClose(WORD, WORD, HWND, BOOL&);
  LRESULT OnDoubleClick(int, LPNMHDR header, BOOL&);
  LRESULT OnBeginLabelEdit(int, LPNMHDR header, BOOL&);
  LRESULT OnEndLabelEdit(int, LPNMHDR header, BOOL&);
  LRESULT OnListKeyDown(int, LPNMHDR header, BOOL&);

 private:
  int AddRow(int index, const std::wstring& text, LPARAM data);
  LPARAM RowData(int index);
};

class CSyncWizardStepFilter : public CSyncWizardStepPage<CSyncWizardStepFilter> {
 public:
  enum { IDD = task_wizard::IDD_STEP_FILTER };

  CSyncWizardStepFilter() { m_dwTitleID = task_wizard::IDS_TITLE_FILTER_SYNC; }

  BEGIN_MSG_MAP(CSyncWizardStepFilter)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    CHAIN_MSG_MAP(PageBase)
    CHAIN_MSG_MAP(DialogBase)
  END_MSG_MAP()

  std::wstring m_strExcludeList, m_strIncludeList;
  Common::UI::CUrlStatic m_excludeLink, m_includeLink;
  // Whether each value shows one value for every task (no marker over it).
  bool m_bExcludeListEqual = true, m_bIncludeListEqual = true, m_bOldTimeEqual = true, m_bNewTimeEqual = true,
       m_bSmallSizeEqual = true, m_bLargeSizeEqual = true;

  STDMETHOD(Show)(UINT command) override;
  STDMETHOD(Apply)() override;
  STDMETHOD(OnWizardNext)(int* page) override;
  HRESULT GetControlValues(Common::UI::CControlValueMap& values) override;

  HRESULT CollectFilters(task_wizard::FILTER_PAGE_VALUES& values);
  HRESULT LoadFilters();
  void UpdateIncludeExclude();
  void UpdateValueRow(int box);
  void SetCustomFilterText(const std::wstring& text, bool include);
  bool CheckValues();
  HRESULT SaveFilters();

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL& handled);
  // Boxes, radio buttons, links and markers; other commands go on to the page's bases.
  LRESULT OnCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled);
  void ToggleBox(int id);
  void ManageList(bool include);
  void MarkerClicked(int control);

 private:
  // A row's number times its unit; false when the edit holds no number or it does not fit.
  bool RowTime(int value, int unit, std::int64_t& seconds);
  bool RowSize(int value, int unit, std::uint64_t& bytes);
  bool RowValue(int value, int unit, const std::uint64_t (&units)[4], std::uint64_t limit, std::uint64_t& result);
  bool& EqualFlag(int control);
};

class CSyncWizardStepMultipleSrcDst : public CSyncWizardStepPage<CSyncWizardStepMultipleSrcDst> {
 public:
  enum { IDD = task_wizard::IDD_STEP_MULTIPLE_SOURCES };

  CSyncWizardStepMultipleSrcDst() { m_dwTitleID = task_wizard::IDS_TITLE_MULTIPLE_SOURCES; }

  BEGIN_MSG_MAP(CSyncWizardStepMultipleSrcDst)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_CTLCOLOREDIT, OnFieldColor)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnFieldColor)
    COMMAND_HANDLER(task_wizard::IDC_SELECT_TO, BN_CLICKED, OnSelectFolder)
    CHAIN_MSG_MAP(PageBase)
    CHAIN_MSG_MAP(DialogBase)
  END_MSG_MAP()

  STDMETHOD(Show)(UINT command) override;
  STDMETHOD(Apply)() override;
  STDMETHOD(OnWizardNext)(int* page) override;
  STDMETHOD(OnWizardBack)(int*) override { return E_NOTIMPL; }
  // Always written: no values for the change detection.
  HRESULT GetControlValues(Common::UI::CControlValueMap&) override { return S_OK; }

  // Whether the tasks' sources and the destination make tasks; mixed sources are told in a box.
  bool CheckPaths();
  // The destination of a task with that source under the common folder.
  static std::wstring DestinationOf(const std::wstring& folder, const std::wstring& source);

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnFieldColor(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled);
  LRESULT OnSelectFolder(WORD, WORD, HWND, BOOL&);
};
