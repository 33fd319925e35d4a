// The item sheet's Permissions page: the access of the selected items (public, hidden, private),
// optionally over their whole folder trees, and for folders only four folder permissions with
// three states each; applied through the sheet's values behind the apply progress.
#pragma once

#include <memory>

#include "platform/atl/atlcom.h"
#include "shellext/propsheets/async_progress.h"
#include "shellext/propsheets/item_page_support.h"
#include "shellext/propsheets/item_pages_resources.h"
#include "utils/ui/property_sheet.h"

class CPropertiesPermissionsDlg : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                                  public Common::UI::CCustomBackgroundDialog<CPropertiesPermissionsDlg>,
                                  public Common::UI::CPropertyPageBase<CPropertiesPermissionsDlg>,
                                  public IAsyncPropertyEventHandler {
 public:
  using Base = Common::UI::CCustomBackgroundDialog<CPropertiesPermissionsDlg>;
  enum { IDD = item_pages::IDD_PERMISSIONS };

  CPropertiesPermissionsDlg();
  ~CPropertiesPermissionsDlg() override;

  BEGIN_COM_MAP(CPropertiesPermissionsDlg)
    COM_INTERFACE_ENTRY(IPropertyPage)
    COM_INTERFACE_ENTRY(IAsyncPropertyEventHandler)
  END_COM_MAP()

  BEGIN_MSG_MAP(CPropertiesPermissionsDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_STYLECHANGING, OnStyleChanging)
    MESSAGE_HANDLER(item_pages::WM_PROPERTY_LOAD, OnPropertyLoad)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    CHAIN_MSG_MAP(Base)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

  // Set by the sheet before activation: the selection holds folders only; and the sheet window.
  void SetFolder(bool folder) { folder_ = folder; }
  void SetSheetWindow(HWND sheet) { sheet_ = sheet; }
  // A test's own progress dialogs.
  void SetProgressMaker(CAsyncPropertyProgress::dialog_maker maker);

  STDMETHOD(Apply)() override;
  HRESULT GetControlValues(Common::UI::CControlValueMap& values) override;

  STDMETHOD(OnLoadBegin)(int id) override { return notifier_.Post(m_hWnd, 1, id); }
  STDMETHOD(OnLoadEnd)(int id) override { return notifier_.Post(m_hWnd, 2, id); }
  STDMETHOD(OnApplyBegin)(int id) override;
  STDMETHOD(OnApplyProgress)(int id, unsigned done, unsigned total) override;
  STDMETHOD(OnApplyEnd)(int id) override;
  STDMETHOD(OnError)(int id, HRESULT hr) override;

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnStyleChanging(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnPropertyLoad(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCommand(UINT, WPARAM, LPARAM, BOOL&);
  IAsyncPropertiesList* List();
  HRESULT ShowAccess();
  HRESULT ShowFolderPermissions();
  int ChosenAccess() const;
  // Whether the user cancelled in the progress dialog (under the handler lock).
  bool CancelledByUser();
  // Cancels every value's work, stops the progress and ends the apply's wait.
  HRESULT CancelApply();

  bool folder_ = false;
  bool editable_ = true;
  // The folder permissions were shown from a loaded value, so writing the boxes back means what
  // they show.
  bool permissions_loaded_ = false;
  HWND sheet_ = nullptr;
  HANDLE apply_done_ = nullptr;
  std::unique_ptr<CAsyncPropertyProgress> progress_;
  item_pages::LoadNotifier notifier_;
  ATL::CComPtr<IAsyncPropertiesList> list_;
};
