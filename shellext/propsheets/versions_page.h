// The item sheet's Versions page: the stored versions of one file in a list with a details pane,
// opened with the default program, downloaded under a proposed name, deleted but for the initial
// one; or, with versioning off for the account, a link to the account settings.
#pragma once

#include "shellext/namespace/item_model.h"
#include "shellext/propsheets/item_page.h"
#include "shellext/propsheets/item_pages_resources.h"
#include "utils/ui/details_pane.h"
#include "utils/ui/list_view_impl.h"
#include "utils/ui/map_dialog_pixels.h"

class CPropertiesVersionsDlg : public CItemValuePage<CPropertiesVersionsDlg> {
 public:
  using PageBase = CItemValuePage<CPropertiesVersionsDlg>;
  enum { IDD = item_pages::IDD_VERSIONS };

  CPropertiesVersionsDlg();

  QM_ITEM_VALUE_PAGE_COM_MAP(CPropertiesVersionsDlg)

  BEGIN_MSG_MAP(CPropertiesVersionsDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(item_sheet::WM_VALUE_EVENT, OnValueEvent)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    NOTIFY_HANDLER(item_pages::IDC_VERSIONS_LIST, LVN_ITEMCHANGED, OnItemChanged)
    NOTIFY_HANDLER(item_pages::IDC_VERSIONS_LIST, NM_DBLCLK, OnDoubleClick)
    NOTIFY_HANDLER(item_pages::IDC_VERSIONS_LIST, LVN_KEYDOWN, OnKeyDown)
    CHAIN_MSG_MAP(PageBase)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

  // The parent folder and the selection (one file).
  void SetContext(const item_sheet::page_context& context) override;

  // Nothing to write: every action goes to the cloud at once.
  STDMETHOD(Apply)() override { return S_OK; }

  // The actions on version i: open with the default program, download under a chosen name, delete.
  HRESULT OpenVersion(int index);
  HRESULT DownloadVersion(int index);
  HRESULT DeleteVersion(int index);
  HRESULT ShowAccountSettings();

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnValueEvent(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCommand(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnItemChanged(int, LPNMHDR, BOOL&);
  LRESULT OnDoubleClick(int, LPNMHDR, BOOL&);
  LRESULT OnKeyDown(int, LPNMHDR, BOOL&);
  void ShowVersioning();
  void FillList();
  void ShowDetails(int index);
  HRESULT Versions(INSEFileVersionInfoArray** versions);
  HRESULT FindVersion(int index, INSEFileVersionInfo** version);
  void SetTitle(const std::wstring& text);

  ATL::CComPtr<INSEDirectory> folder_;
  ATL::CComPtr<INSEItemArray> items_;
  Common::UI::CMapDialogPixels pixels_;
  Common::UI::CDetailsPane pane_;
  Common::UI::CUrlStatic link_;
  CListViewImpl list_view_;
};
