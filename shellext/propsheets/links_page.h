// The item sheet's Links page: a file's link, download, stream and edit links, or a folder's link
// with the links and download links of its files, shown read-only as they are computed.
#pragma once

#include "platform/atl/atlcom.h"
#include "shellext/propsheets/item_page_support.h"
#include "shellext/propsheets/item_pages_resources.h"
#include "utils/ui/property_sheet.h"

class CPropertiesLinksDlg : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                            public Common::UI::CCustomBackgroundDialog<CPropertiesLinksDlg>,
                            public Common::UI::CPropertyPageBase<CPropertiesLinksDlg>,
                            public IAsyncPropertyEventHandler {
 public:
  using Base = Common::UI::CCustomBackgroundDialog<CPropertiesLinksDlg>;
  enum { IDD = item_pages::IDD_LINKS };

  CPropertiesLinksDlg();

  BEGIN_COM_MAP(CPropertiesLinksDlg)
    COM_INTERFACE_ENTRY(IPropertyPage)
    COM_INTERFACE_ENTRY(IAsyncPropertyEventHandler)
  END_COM_MAP()

  BEGIN_MSG_MAP(CPropertiesLinksDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_STYLECHANGING, OnStyleChanging)
    MESSAGE_HANDLER(item_pages::WM_PROPERTY_LOAD, OnPropertyLoad)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    CHAIN_MSG_MAP(Base)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

  // Set by the sheet before activation: the selected item is a folder.
  void SetFolder(bool folder) { folder_ = folder; }

  STDMETHOD(Apply)() override { return S_OK; }

  STDMETHOD(OnLoadBegin)(int id) override { return notifier_.Post(m_hWnd, 1, id); }
  STDMETHOD(OnLoadEnd)(int id) override { return notifier_.Post(m_hWnd, 2, id); }
  STDMETHOD(OnApplyBegin)(int) override { return E_NOTIMPL; }
  STDMETHOD(OnApplyProgress)(int, unsigned, unsigned) override { return E_NOTIMPL; }
  STDMETHOD(OnApplyEnd)(int) override { return E_NOTIMPL; }
  STDMETHOD(OnError)(int id, HRESULT hr) override;

  // Puts the id's value into its controls; E_FAIL for a value of another type.
  HRESULT ShowValue(int id);

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnStyleChanging(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnPropertyLoad(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCommand(UINT, WPARAM, LPARAM, BOOL&);
  IAsyncPropertiesList* List();
  void Request(int id);
  void ShowFailure(int id);

  bool folder_ = false;
  item_pages::LoadNotifier notifier_;
  ATL::CComPtr<IAsyncPropertiesList> list_;
};
