// The item property sheet: its window over the framework's single-instance property sheet, the
// sheet of a selection with its choice of pages, its key, and the thread each sheet runs on.
#pragma once

#include <string>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/ui/controls/tab.h"
#include "shellext/propsheets/item_page.h"
#include "utils/ui/global_dialog.h"
#include "utils/ui/property_sheet.h"

struct IDataObject;

namespace item_sheet {

constexpr WORD IDD_ITEM_SHEET = 500;
constexpr int IDC_TABS = 501;
constexpr int IDC_APPLY = 502;
constexpr WORD IDI_SEVERAL_ITEMS = 2000;

// The pages a selection gets, in the order they are made, with what the sheet tells them.
struct page_choice {
  std::vector<page_kind> kinds;  // made in this order
  bool folders_only = false;
  bool has_folder = false;
};
// Judges the selection of the folder's items as the page table says. The counting of files and
// folders fails the choice when an item cannot be read.
HRESULT ChoosePages(INSEDirectory* folder, INSEItemArray* items, page_choice* choice);
// The kinds in the order the sheet adds them (its tabs).
std::vector<page_kind> TabOrder(const std::vector<page_kind>& made);

}  // namespace item_sheet

class CNSEPropertySheet
    : public Common::UI::CGlobalDialog<CNSEPropertySheet, Common::UI::CPropertySheetBase<CNSEPropertySheet>> {
 public:
  using Base = Common::UI::CGlobalDialog<CNSEPropertySheet, Common::UI::CPropertySheetBase<CNSEPropertySheet>>;
  using SheetBase = Common::UI::CPropertySheetBase<CNSEPropertySheet>;
  enum { IDD = item_sheet::IDD_ITEM_SHEET };

  CNSEPropertySheet(HWND center_on, std::wstring key) : Base(std::move(key)), m_hWndCenter(center_on) {}
  ~CNSEPropertySheet() override = default;

  BEGIN_MSG_MAP(CNSEPropertySheet)
    MESSAGE_HANDLER(WM_PRINT, OnPrint)
    NOTIFY_HANDLER(item_sheet::IDC_TABS, TCN_SELCHANGE, OnTabChanged)
    COMMAND_HANDLER(IDOK, BN_CLICKED, OnOK)
    COMMAND_HANDLER(IDCANCEL, BN_CLICKED, OnCancel)
    COMMAND_HANDLER(item_sheet::IDC_APPLY, BN_CLICKED, OnApply)
    MESSAGE_HANDLER(item_sheet::WM_PAGE_CHANGED, OnPageChanged)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  // Appends the page and a tab with its title; GetPageInfo's failure leaves the page without one.
  HRESULT AddPage(IPropertyPage* page, int* index) override;
  // E_INVALIDARG for an index past the tabs; else the page shown and its tab selected.
  HRESULT SetActivePage(int index) override;
  // The tab control's body: its rectangle shrunk by 1, the top below the rows of tabs and 10 more.
  HRESULT GetPageRect(int index, RECT* rect) override;

  LRESULT OnPrint(UINT, WPARAM wParam, LPARAM lParam, BOOL&);
  LRESULT OnTabChanged(int, LPNMHDR, BOOL&);
  LRESULT OnOK(WORD, WORD, HWND, BOOL&);
  LRESULT OnCancel(WORD, WORD, HWND, BOOL&);
  LRESULT OnApply(WORD, WORD, HWND, BOOL&);
  LRESULT OnPageChanged(UINT, WPARAM wParam, LPARAM, BOOL&);

 protected:
  HWND m_hWndCenter = nullptr;
};

class CNSEItemsPropSheet : public CNSEPropertySheet {
 public:
  CNSEItemsPropSheet(HWND owner, std::wstring key, INSEDirectory* folder, INSEItemArray* items, int start_page);
  ~CNSEItemsPropSheet() override;

  BEGIN_MSG_MAP(CNSEItemsPropSheet)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    CHAIN_MSG_MAP(CNSEPropertySheet)
  END_MSG_MAP()

  // The folder's address-bar name followed by the items' names in ascending order, each name led
  // by a backslash (no name holds one), so that different selections never share a key.
  static HRESULT BuildDialogKey(INSEDirectory* folder, INSEItemArray* items, std::wstring& key);

  LRESULT OnInitDialog(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);

  // The result of the initialisation (S_OK or its first failure), for tests.
  HRESULT InitResult() const { return m_initResult; }

 private:
  HRESULT SetTitle();
  void SetIcons();
  HRESULT MakePages();

  HWND m_hWndOwner = nullptr;
  ATL::CComPtr<INSEDirectory> m_spFolder;
  ATL::CComPtr<INSEItemArray> m_spItems;
  int m_nStartPage = 0;
  HICON m_hSmallIcon = nullptr, m_hBigIcon = nullptr;
  bool m_bOwnIcons = false;
  HRESULT m_initResult = S_OK;
};

namespace item_sheet {

// The sheet's dialog resources (named so that they come with the sheet into a program).
const void* SheetResources();

// Runs the sheet of the items on this thread (the sheet's thread) and answers the dialog's result.
INT_PTR RunItemsSheet(HWND owner, INSEDirectory* folder, INSEItemArray* items, int start_page);

}  // namespace item_sheet

namespace nse {
// Starts the sheet's thread for the selection (owner, the folder of the items, the items as a data
// object, the start page code): S_OK when it started, E_FAIL when not.
HRESULT StartItemsPropertySheet(HWND owner, INSEDirectory* folder, IDataObject* data, UINT page);
}  // namespace nse
