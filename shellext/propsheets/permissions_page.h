// The item sheet's Permissions page: the access of the selected items (public, hidden, private),
// optionally over their whole folder trees, and for folders only four folder permissions with
// three states each; applied through the sheet's values behind the apply progress.
#pragma once

#include "shellext/propsheets/general_pages.h"
#include "shellext/propsheets/item_pages_resources.h"

class CPropertiesPermissionsDlg : public CGeneralPageBase<CPropertiesPermissionsDlg> {
 public:
  using Base = CGeneralPageBase<CPropertiesPermissionsDlg>;
  enum { IDD = item_pages::IDD_PERMISSIONS };

  CPropertiesPermissionsDlg();

  QM_ITEM_VALUE_PAGE_COM_MAP(CPropertiesPermissionsDlg)

  BEGIN_MSG_MAP(CPropertiesPermissionsDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    CHAIN_MSG_MAP(Base)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

  // The selection holds folders only.
  void SetContext(const item_sheet::page_context& context) override;

  STDMETHOD(Apply)() override;
  HRESULT GetControlValues(Common::UI::CControlValueMap& values) override;
  // A failing value also looks for the user's cancel.
  STDMETHOD(OnError)(int id, HRESULT hr) override;

  // What the value events do (called by the base).
  void ShowLoading(int id);
  void ShowValue(int id, const PROPVARIANT& value);

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCommand(UINT, WPARAM, LPARAM, BOOL&);
  int ChosenAccess() const;

  bool folder_ = false;
};
