// The item sheet's "Sync and Backup" page: the sync tasks page for cloud items, the paths it asks
// for being the items' paths in the drive's namespace.
#pragma once

#include <string>
#include <vector>

#include "shellext/namespace/item_model.h"
#include "shellext/propsheets/item_page.h"
#include "shellext/propsheets/sync_tasks_page.h"

enum : UINT { IDD_SYNC_ITEM_PAGE = 700 };

class CPropertiesSyncQMDlg : public CItemPropertyPage<CPropertiesSyncQMDlg> {
 public:
  using PageBase = CItemPropertyPage<CPropertiesSyncQMDlg>;
  enum { IDD = IDD_SYNC_ITEM_PAGE };

  CPropertiesSyncQMDlg();

  QM_ITEM_PAGE_COM_MAP(CPropertiesSyncQMDlg)

  BEGIN_MSG_MAP(CPropertiesSyncQMDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    CHAIN_MSG_MAP(PageBase)
  END_MSG_MAP()

  void SetContext(const item_sheet::page_context& context) override;
  // Everything the page changes the tray does at once: nothing is left to apply.
  STDMETHOD(Apply)() override { return S_OK; }

  // The folder's path (display name with the flag 0x4000) joined with each selected item's name.
  HRESULT CollectPaths(std::vector<std::wstring>& paths);
  CPropertiesSyncCommonDlg& Page() { return m_page; }

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);

  ATL::CComPtr<INSEDirectory> m_folder;
  ATL::CComPtr<INSEItemArray> m_items;
  CPropertiesSyncCommonDlg m_page;
};
