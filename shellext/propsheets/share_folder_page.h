// The item sheet's Sharing page: whether a folder is shared, the accounts it is shared with and
// their permission, sharing with another address, changing a permission and removing an account;
// every change goes to the cloud at once.
#pragma once

#include "shellext/namespace/item_model.h"
#include "shellext/propsheets/item_page.h"
#include "shellext/propsheets/item_pages_resources.h"
#include "utils/ui/list_view_impl.h"

// The users' list view: Enter, Space, Delete and the menu key also reach the page.
class CShareUserList : public CListViewImpl {
 public:
  BEGIN_MSG_MAP(CShareUserList)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
    CHAIN_MSG_MAP(CListViewImpl)
  END_MSG_MAP()

  void OnFinalMessage(HWND) override {}

 private:
  LRESULT OnKeyDown(UINT, WPARAM, LPARAM, BOOL&);
};

class CPropertiesShareFolderDlg : public CItemPropertyPage<CPropertiesShareFolderDlg> {
 public:
  using PageBase = CItemPropertyPage<CPropertiesShareFolderDlg>;
  enum { IDD = item_pages::IDD_SHARE_FOLDER };

  CPropertiesShareFolderDlg();
  ~CPropertiesShareFolderDlg() override;

  QM_ITEM_PAGE_COM_MAP(CPropertiesShareFolderDlg)

  BEGIN_MSG_MAP(CPropertiesShareFolderDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialogMessage)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
    NOTIFY_HANDLER(item_pages::IDC_SHARE_USERS, NM_RCLICK, OnRightClick)
    COMMAND_HANDLER(item_pages::IDC_SHARE_ADD, BN_CLICKED, OnAddClicked)
    CHAIN_MSG_MAP(PageBase)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

  // The folder of the selection and the selection (item 0 is the shared folder).
  void SetContext(const item_sheet::page_context& context) override;

  STDMETHOD(Apply)() override { return S_OK; }

  HRESULT OnInitDialog();
  HRESULT UpdateShareState();
  HRESULT FillUsers(BOOL refresh);
  HRESULT OnAddUser();
  HRESULT ShowUserMenu(int index, const POINT* point);
  HRESULT RemoveUser(INSEShareWith* user);

 private:
  LRESULT OnInitDialogMessage(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnKeyDown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnRightClick(int, LPNMHDR, BOOL&);
  LRESULT OnAddClicked(WORD, WORD, HWND, BOOL&);
  HRESULT Shareable(INSEShareable** shareable);
  HRESULT Entry(int index, INSEShareWith** user);
  bool ListHasFocus() const;

  ATL::CComPtr<IUnknown> folder_;
  ATL::CComPtr<INSEItemArray> items_;
  INSEShareWithArray* users_ = nullptr;
  CShareUserList user_list_;
};
