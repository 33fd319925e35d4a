// The cloud drive's own property sheet: the handler the shell finds under the namespace's class,
// and its one "General" page with the account, the space figures and the chart.
#pragma once

#include <memory>

#include <boost/shared_ptr.hpp>

#include "client/vfs/records.h"
#include "platform/atl/atlcom.h"
#include "shellext/propsheets/pie_chart.h"
#include "shellext/propsheets/shell_property_page.h"
#include "shellext/propsheets/sheet_handlers.h"
#include "utils/ui/controls.h"

// Resource numbers of the page.
enum : UINT {
  IDD_PROPERTIES_DRIVE = 350,
  IDC_DRIVE_ICON = 351,
  IDC_DRIVE_NAME = 352,
  IDC_DRIVE_USER = 354,
  IDC_DRIVE_PLAN = 355,
  IDC_DRIVE_USED_BYTES = 357,
  IDC_DRIVE_USED_SHORT = 358,
  IDC_DRIVE_FREE_BYTES = 359,
  IDC_DRIVE_FREE_SHORT = 360,
  IDC_DRIVE_CAPACITY_BYTES = 362,
  IDC_DRIVE_CAPACITY_SHORT = 363,
  IDC_DRIVE_CHART = 364,
  IDC_DRIVE_SYNC_MANAGER = 365,
  IDC_DRIVE_ACCOUNT_LINK = 926,
  IDC_DRIVE_FREE_LABEL = 932,
  IDC_DRIVE_FREE_LEGEND = 933,
  IDC_DRIVE_USED_LABEL = 934,
  IDC_DRIVE_USED_LEGEND = 935,
  IDC_DRIVE_CAPACITY_LABEL = 936,
  IDB_DRIVE_USED_LEGEND = 2100,
  IDB_DRIVE_FREE_LEGEND = 2101,
  IDS_DRIVE_GENERAL = 1051,
  IDS_DRIVE_UNLIMITED = 1052,
  IDS_DRIVE_ERROR = 1053,
};

class CPropertiesDriveGeneralDlg : public CShellPropertyPage<CPropertiesDriveGeneralDlg> {
 public:
  enum { IDD = IDD_PROPERTIES_DRIVE };
  static constexpr UINT k_title = IDS_DRIVE_GENERAL;
  static constexpr HRESULT k_added = 1;
  static constexpr UINT k_refresh = WM_USER + 1;

  BEGIN_MSG_MAP(CPropertiesDriveGeneralDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(k_refresh, OnRefresh)
    COMMAND_HANDLER(IDC_DRIVE_SYNC_MANAGER, BN_CLICKED, OnSyncManager)
    COMMAND_ID_HANDLER(IDC_DRIVE_ACCOUNT_LINK, OnAccountLink)
  END_MSG_MAP()

  HRESULT LoadAccountInfo();
  void LayoutUnlimited();
  bool Unlimited() const { return m_unlimited; }
  const CPieChart& Chart() const { return m_chart; }
  HBITMAP Legend(int index) const { return m_legends[index]; }

  // Whether an account level has no space limit (levels 10 to 15).
  static bool IsUnlimitedLevel(int level) { return static_cast<unsigned>(level - 10) <= 5; }
  // The chart's value: used per mille of the total, 0 for a total of 0.
  static UINT ChartValue(std::int64_t used, std::int64_t total);

 protected:
  CPropertiesDriveGeneralDlg();
  ~CPropertiesDriveGeneralDlg() override;

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnRefresh(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSyncManager(WORD, WORD, HWND, BOOL&);
  LRESULT OnAccountLink(WORD, WORD, HWND, BOOL&);
  void Refresh();

  boost::shared_ptr<vfs::user_info> m_user;
  std::shared_ptr<vfs::storage_info> m_storage;
  bool m_unlimited = false;
  CPieChart m_chart;
  Common::UI::CUrlStatic m_link;
  // The legends' squares of used and free space, the page's own.
  HBITMAP m_legends[2] = {nullptr, nullptr};
};

// The handler object: the page is its own, so the page's references keep it alive.
class CPropertiesDriveDlg : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                            public CPropertiesDriveGeneralDlg,
                            public IShellExtInit {
 public:
  BEGIN_COM_MAP(CPropertiesDriveDlg)
  COM_INTERFACE_ENTRY(IShellPropSheetExt)
  COM_INTERFACE_ENTRY(IShellExtInit)
  END_COM_MAP()

  STDMETHOD(Initialize)(PCIDLIST_ABSOLUTE, IDataObject*, HKEY) override { return S_OK; }
};


