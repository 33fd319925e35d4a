// The item sheet's Links page: a file's link, download, stream and edit links, or a folder's link
// with the links and download links of its files, shown read-only as they are computed.
#pragma once

#include "shellext/propsheets/item_page.h"
#include "shellext/propsheets/item_pages_resources.h"

class CPropertiesLinksDlg : public CItemValuePage<CPropertiesLinksDlg> {
 public:
  using PageBase = CItemValuePage<CPropertiesLinksDlg>;
  enum { IDD = item_pages::IDD_LINKS };

  CPropertiesLinksDlg();

  QM_ITEM_VALUE_PAGE_COM_MAP(CPropertiesLinksDlg)

  BEGIN_MSG_MAP(CPropertiesLinksDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(item_sheet::WM_VALUE_EVENT, OnValueEvent)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    CHAIN_MSG_MAP(PageBase)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

  // The selected item is a folder.
  void SetContext(const item_sheet::page_context& context) override;

  // Nothing to write: the links are only shown.
  STDMETHOD(Apply)() override { return S_OK; }
  // A link that could not be computed says so in its controls.
  STDMETHOD(OnError)(int id, HRESULT hr) override;

  // Puts the id's value into its controls; E_FAIL for a value of another type.
  HRESULT ShowValue(int id);

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnValueEvent(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCommand(UINT, WPARAM, LPARAM, BOOL&);
  void Request(int id);
  void ShowFailure(int id);

  bool folder_ = false;
};
