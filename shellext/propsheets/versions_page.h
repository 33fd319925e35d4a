// The item sheet's Versions page: the stored versions of one file in a list with a details pane,
// opened with the default program, downloaded under a proposed name, deleted but for the initial
// one; or, with versioning off for the account, a link to the account settings.
#pragma once

#include <memory>

#include "platform/atl/atlcom.h"
#include "shellext/namespace/item_model.h"
#include "shellext/propsheets/item_page_support.h"
#include "shellext/propsheets/item_pages_resources.h"
#include "utils/ui/details_pane.h"
#include "utils/ui/list_view_impl.h"
#include "utils/ui/map_dialog_pixels.h"
#include "utils/ui/property_sheet.h"

class CPropertiesVersionsDlg : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                               public Common::UI::CCustomBackgroundDialog<CPropertiesVersionsDlg>,
                               public Common::UI::CPropertyPageBase<CPropertiesVersionsDlg>,
                               public IAsyncPropertyEventHandler {
 public:
  using Base = Common::UI::CCustomBackgroundDialog<CPropertiesVersionsDlg>;
  enum { IDD = item_pages::IDD_VERSIONS };

  CPropertiesVersionsDlg();
  ~CPropertiesVersionsDlg() override;

  BEGIN_COM_MAP(CPropertiesVersionsDlg)
    COM_INTERFACE_ENTRY(IPropertyPage)
    COM_INTERFACE_ENTRY(IAsyncPropertyEventHandler)
  END_COM_MAP()

  BEGIN_MSG_MAP(CPropertiesVersionsDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_STYLECHANGING, OnStyleChanging)
    MESSAGE_HANDLER(item_pages::WM_PROPERTY_LOAD, OnPropertyLoad)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    NOTIFY_HANDLER(item_pages::IDC_VERSIONS_LIST, LVN_ITEMCHANGED, OnItemChanged)
    NOTIFY_HANDLER(item_pages::IDC_VERSIONS_LIST, NM_DBLCLK, OnDoubleClick)
    NOTIFY_HANDLER(item_pages::IDC_VERSIONS_LIST, LVN_KEYDOWN, OnKeyDown)
    CHAIN_MSG_MAP(Base)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

  // Set by the sheet before activation.
  void SetSheetWindow(HWND sheet) { sheet_ = sheet; }
  void SetItems(INSEDirectory* folder, INSEItemArray* items);

  STDMETHOD(Apply)() override { return S_OK; }

  STDMETHOD(OnLoadBegin)(int id) override { return notifier_.Post(m_hWnd, 1, id); }
  STDMETHOD(OnLoadEnd)(int id) override { return notifier_.Post(m_hWnd, 2, id); }
  STDMETHOD(OnApplyBegin)(int) override { return E_NOTIMPL; }
  STDMETHOD(OnApplyProgress)(int, unsigned, unsigned) override { return E_NOTIMPL; }
  STDMETHOD(OnApplyEnd)(int) override { return E_NOTIMPL; }
  STDMETHOD(OnError)(int, HRESULT) override { return E_NOTIMPL; }

  // The actions on version i: open with the default program, download under a chosen name, delete.
  HRESULT OpenVersion(int index);
  HRESULT DownloadVersion(int index);
  HRESULT DeleteVersion(int index);
  HRESULT ShowAccountSettings();

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnStyleChanging(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnPropertyLoad(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCommand(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnItemChanged(int, LPNMHDR, BOOL&);
  LRESULT OnDoubleClick(int, LPNMHDR, BOOL&);
  LRESULT OnKeyDown(int, LPNMHDR, BOOL&);
  IAsyncPropertiesList* List();
  void ShowVersioning();
  void FillList();
  void ShowDetails(int index);
  HRESULT Versions(INSEFileVersionInfoArray** versions);
  HRESULT FindVersion(int index, INSEFileVersionInfo** version);
  void SetTitle(const std::wstring& text);

  HWND sheet_ = nullptr;
  INSEDirectory* folder_ = nullptr;
  INSEItemArray* items_ = nullptr;
  Common::UI::CMapDialogPixels pixels_;
  Common::UI::CDetailsPane pane_;
  Common::UI::CUrlStatic link_;
  CListViewImpl list_view_;
  item_pages::LoadNotifier notifier_;
  ATL::CComPtr<IAsyncPropertiesList> list_;
};
