// The base of the extension's handlers for the shell's own property sheets: one page from a dialog
// of the module, its messages routed to the handler's message map, its life tied to the handler.
#pragma once

#include <cwchar>
#include <string>

#include "platform/atl/atlwin.h"
#include "platform/shell/shell_sheet_ext.h"
#include "platform/windows.h"

namespace propsheets {

// Messages of list boxes and of dragging minimised windows, which a dialog procedure answers with
// its own result.
constexpr UINT k_wm_vkeytoitem = 0x002E;
constexpr UINT k_wm_chartoitem = 0x002F;
constexpr UINT k_wm_querydragicon = 0x0037;

// The page functions of "Comctl32.dll", looked up on first use and kept for every later call.
HPROPSHEETPAGE CreateShellSheetPage(PROPSHEETPAGEW* page);
BOOL DestroyShellSheetPage(HPROPSHEETPAGE page);
// The module that holds the handlers' dialogs and texts.
HINSTANCE ShellSheetModule();
// A string of the module with the product's names put in.
std::wstring ShellSheetString(UINT id);

}  // namespace propsheets

// T supplies: IDD (its dialog), k_title (its title string), k_added (what AddPages answers when the
// page was taken) and a message map. The handler's COM object supplies AddRef and Release; the
// page holds one reference on it from PSPCB_ADDREF (or PSPCB_CREATE when none came) to
// PSPCB_RELEASE, so the handler outlives its page.
template <class T>
class CShellPropertyPage : public IShellPropSheetExt {
 public:
  static constexpr std::size_t k_title_chars = 80;

  STDMETHOD(AddPages)(LPFNSVADDPROPSHEETPAGE add, LPARAM lParam) override {
    return AddPage(add, lParam, propsheets::ShellSheetString(T::k_title));
  }
  STDMETHOD(ReplacePage)(EXPPS, LPFNSVADDPROPSHEETPAGE, LPARAM) override { return E_NOTIMPL; }

  HWND PageWindow() const { return m_hWnd; }
  const wchar_t* Title() const { return m_title; }
  bool ReferenceTaken() const { return m_referenced; }
  const ATL::_ATL_MSG* GetCurrentMessage() const { return m_pCurrentMsg; }

  // The page's dialog procedure: T's own when it declares one, else this.
  static INT_PTR DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    T* self = nullptr;
    if (message == WM_INITDIALOG) {
      const auto* page = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
      self = page ? reinterpret_cast<T*>(page->lParam) : nullptr;
      if (!self) return FALSE;
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      self->m_hWnd = window;
    } else {
      self = reinterpret_cast<T*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    }
    if (!self) return FALSE;
    ATL::_ATL_MSG current{};
    current.hwnd = window;
    current.message = message;
    current.wParam = wParam;
    current.lParam = lParam;
    const ATL::_ATL_MSG* outer = self->m_pCurrentMsg;
    self->m_pCurrentMsg = &current;
    LRESULT result = message == WM_INITDIALOG ? TRUE : 0;
    const BOOL handled = self->ProcessWindowMessage(window, message, wParam, lParam, result, 0);
    self->m_pCurrentMsg = outer;
    if (message == WM_NCDESTROY) {
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      self->m_hWnd = nullptr;
    }
    if (!handled) return FALSE;
    if (ReturnsResultItself(message)) return static_cast<INT_PTR>(result);
    SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
    return TRUE;
  }

  static UINT PageCallback(HWND, UINT message, PROPSHEETPAGEW* page) {
    T* page_object = page ? reinterpret_cast<T*>(page->lParam) : nullptr;
    if (!page_object) return 0;
    CShellPropertyPage* self = page_object;
    switch (message) {
      case PSPCB_ADDREF:
        self->AddRef();
        self->m_referenced = true;
        return 0;
      case PSPCB_RELEASE:
        if (self->m_referenced) {
          self->m_referenced = false;
          self->Release();
        }
        return 0;
      case PSPCB_CREATE:
        if (!self->m_referenced) {
          self->AddRef();
          self->m_referenced = true;
        }
        return 1;
      default:
        return 0;
    }
  }

  // Messages whose answer is the procedure's own result rather than DWLP_MSGRESULT.
  static bool ReturnsResultItself(UINT message) {
    return message == propsheets::k_wm_vkeytoitem || message == propsheets::k_wm_chartoitem ||
           message == propsheets::k_wm_querydragicon ||
           message == WM_COMPAREITEM || message == WM_INITDIALOG ||
           (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC);
  }

 protected:
  CShellPropertyPage() = default;
  CShellPropertyPage(const CShellPropertyPage&) = delete;
  CShellPropertyPage& operator=(const CShellPropertyPage&) = delete;
  virtual ~CShellPropertyPage() = default;

  // Builds the page with this title (cut to 79 characters) and hands it to the sheet's callback;
  // a page the callback refuses is destroyed.
  HRESULT AddPage(LPFNSVADDPROPSHEETPAGE add, LPARAM lParam, const std::wstring& title) {
    std::wmemset(m_title, 0, k_title_chars);
    title.copy(m_title, k_title_chars - 1);
    PROPSHEETPAGEW page{};
    page.dwSize = sizeof(page);
    page.dwFlags = PSP_USETITLE | PSP_USECALLBACK;
    page.hInstance = propsheets::ShellSheetModule();
    page.pszTemplate = MAKEINTRESOURCEW(T::IDD);
    page.pszTitle = m_title;
    page.pfnDlgProc = &T::DialogProc;
    page.lParam = reinterpret_cast<LPARAM>(static_cast<T*>(this));
    page.pfnCallback = &T::PageCallback;
    HPROPSHEETPAGE made = propsheets::CreateShellSheetPage(&page);
    if (!made) return E_OUTOFMEMORY;
    if (!add || !add(made, lParam)) {
      propsheets::DestroyShellSheetPage(made);
      return E_FAIL;
    }
    return T::k_added;
  }

  HWND m_hWnd = nullptr;

 private:
  wchar_t m_title[k_title_chars] = {};
  const ATL::_ATL_MSG* m_pCurrentMsg = nullptr;
  bool m_referenced = false;
};
