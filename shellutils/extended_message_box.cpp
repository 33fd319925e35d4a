// The extended message box: the system message box's button sets and icons in a dialog of the
// library's own, with an "Apply to all" check box whose answers later questions of the same number
// take without asking again.
#include <map>
#include <utility>
#include <vector>

#include "platform/atl/atlcom.h"
#include "platform/atl/atlwin.h"
#include "shellutils/extended_message_box.h"
#include "shellutils/own_strings.h"
#include "shellutils/resource.h"
#include "shellutils/shellutils.h"

namespace {

struct button {
  int id;
  UINT text;
};

// The buttons of a type, left to right; a type outside the system's sets has none.
std::vector<button> buttons_of(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OK: return {{IDOK, IDS_BUTTON_OK}};
    case MB_OKCANCEL: return {{IDOK, IDS_BUTTON_OK}, {IDCANCEL, IDS_BUTTON_CANCEL}};
    case MB_ABORTRETRYIGNORE:
      return {{IDABORT, IDS_BUTTON_ABORT}, {IDRETRY, IDS_BUTTON_RETRY}, {IDIGNORE, IDS_BUTTON_IGNORE}};
    case MB_YESNOCANCEL: return {{IDYES, IDS_BUTTON_YES}, {IDNO, IDS_BUTTON_NO}, {IDCANCEL, IDS_BUTTON_CANCEL}};
    case MB_YESNO: return {{IDYES, IDS_BUTTON_YES}, {IDNO, IDS_BUTTON_NO}};
    case MB_RETRYCANCEL: return {{IDRETRY, IDS_BUTTON_RETRY}, {IDCANCEL, IDS_BUTTON_CANCEL}};
    case MB_CANCELTRYCONTINUE:
      return {{IDCANCEL, IDS_BUTTON_CANCEL}, {IDTRYAGAIN, IDS_BUTTON_TRY_AGAIN}, {IDCONTINUE, IDS_BUTTON_CONTINUE}};
    default: return {};
  }
}

// Only these bits choose the icon.
constexpr UINT k_icon_bits = 0xF0;

LPCWSTR icon_of(UINT type) {
  switch (type & k_icon_bits) {
    case MB_ICONHAND: return IDI_HAND;
    case MB_ICONQUESTION: return IDI_QUESTION;
    case MB_ICONEXCLAMATION: return IDI_EXCLAMATION;
    case MB_ICONASTERISK: return IDI_ASTERISK;
    default: return nullptr;
  }
}

// Only the set's own buttons and Esc (IDCANCEL) answer: Enter in a dialog without a default button
// reports IDOK, and a box never answers with a button it did not offer.
bool offered(const std::vector<button>& buttons, int id) {
  if (id == IDCANCEL) return true;
  for (const auto& b : buttons)
    if (b.id == id) return true;
  return false;
}

class CExtendedMessageBoxImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                                              public ATL::CDialogImpl<CExtendedMessageBoxImpl>,
                                              public IShellUtilsExtendedMessageBox {
 public:
  enum { IDD = IDD_EXTENDED_MESSAGE_BOX };

  BEGIN_COM_MAP(CExtendedMessageBoxImpl)
    COM_INTERFACE_ENTRY(IShellUtilsExtendedMessageBox)
  END_COM_MAP()

  BEGIN_MSG_MAP(CExtendedMessageBoxImpl)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
  END_MSG_MAP()

  STDMETHOD(Reset)(BOOL showApplyToAll) override {
    remembered_.clear();
    show_apply_to_all_ = showApplyToAll != FALSE;
    return S_OK;
  }

  STDMETHOD(Show)(HWND owner, LPCWSTR caption, LPCWSTR text, UINT type, int question, int* result) override {
    if (!caption || !text) return E_INVALIDARG;
    caption_ = caption;
    text_ = text;
    type_ = type;
    question_ = question;
    buttons_ = buttons_of(type);
    const int answer = remembered_answer();
    if (answer != 0) {
      if (result) *result = answer;
      return S_OK;
    }
    const INT_PTR ended = DoModal(owner);
    if (result) *result = ended == -1 ? -1 : static_cast<int>(ended);
    return S_OK;
  }

 private:
  // The remembered answer of the current question when it fits the current set, else 0.
  int remembered_answer() const {
    const auto found = remembered_.find(question_);
    if (found == remembered_.end()) return 0;
    const auto [id, type] = found->second;
    if (id == 0 || (type & MB_TYPEMASK) != (type_ & MB_TYPEMASK)) return 0;
    for (const auto& b : buttons_)
      if (b.id == id) return id;
    return 0;
  }

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
    CenterWindow();
    SetWindowTextW(m_hWnd, caption_.c_str());
    SetDlgItemTextW(m_hWnd, IDC_MESSAGE_TEXT, text_.c_str());

    HDC screen = ::GetDC(nullptr);
    const int dx = GetDeviceCaps(screen, LOGPIXELSX);
    const int dy = GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    const int width = 90 * dx / 96;
    const int height = 23 * dy / 96;
    const int gap = 5 * dx / 96;
    const int top = client.bottom - 7 * dy / 96 - height;
    int left = client.right - 7 * dx / 96 - width - static_cast<int>(buttons_.size() - 1) * (width + gap);
    const HFONT font = GetFont();
    std::vector<HWND> made;
    for (const auto& b : buttons_) {
      const std::wstring label = shellutils::own_string(b.text);
      HWND control = CreateWindowExW(0, L"BUTTON", label.c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                                     left, top, width, height, m_hWnd,
                                     reinterpret_cast<HMENU>(static_cast<UINT_PTR>(b.id)), shellutils::own_module(),
                                     nullptr);
      if (control) ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
      made.push_back(control);
      left += width + gap;
    }

    if (LPCWSTR icon = icon_of(type_))
      SendDlgItemMessageW(m_hWnd, IDC_MESSAGE_ICON, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, icon)), 0);
    ::ShowWindow(::GetDlgItem(m_hWnd, IDC_APPLY_TO_ALL), show_apply_to_all_ ? SW_SHOW : SW_HIDE);

    const std::size_t chosen = (type_ & MB_DEFMASK) >> 8;
    if (chosen < made.size() && made[chosen]) {
      ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(made[chosen]), TRUE);
      return FALSE;
    }
    return TRUE;
  }

  LRESULT OnCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    const int id = LOWORD(wParam);
    if (!offered(buttons_, id)) {
      handled = FALSE;
      return 0;
    }
    if (::IsDlgButtonChecked(m_hWnd, IDC_APPLY_TO_ALL) == BST_CHECKED &&
        remembered_.find(question_) == remembered_.end()) {
      remembered_[question_] = {static_cast<WORD>(id), type_};
    }
    EndDialog(id);
    return 0;
  }

  std::wstring caption_, text_;
  UINT type_ = 0;
  int question_ = 0;
  bool show_apply_to_all_ = false;
  std::vector<button> buttons_;
  // By question number: the button answered and the type it was answered under.
  std::map<int, std::pair<WORD, UINT>> remembered_;
};

}  // namespace

namespace ShellUtils {

HRESULT CreateExtendedMessageBox(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  ATL::CComObject<CExtendedMessageBoxImpl>* made = nullptr;
  if (FAILED(ATL::CComObject<CExtendedMessageBoxImpl>::CreateInstance(&made)) || !made) return E_OUTOFMEMORY;
  ATL::CComPtr<IUnknown> held(made->GetUnknown());
  return made->QueryInterface(iid, object);
}

}  // namespace ShellUtils
