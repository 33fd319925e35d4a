// The login pages' shared waits, boxes and update prompt.
#include "tray/login/dialogs/login_page_support.h"

#include "Quillmere_Tray.h"
#include "platform/atl/atlbase.h"
#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "signin/dialogs/login_resources.h"
#include "tray/app/tray_application.h"

namespace login_pages {

// Keeps a page responsive while a login worker runs, and gives the pages their error box, update
// prompt and control helpers. The wait alternates a short join with draining the thread's message
// queue, so handlers can run again inside it; callers therefore disable their controls first.
// IsWindow is asked for each message because a handler may have destroyed the page.
bool WaitForWorker(CLoginBase& login, HWND page) {
  for (;;) {
    if (login.WaitForWorkerFor(1)) return true;
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        ::PostQuitMessage(static_cast<int>(msg.wParam));
        return false;
      }
      if (!page || !::IsWindow(page) || !::IsDialogMessageW(page, &msg)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
    }
  }
}

void ShowError(HWND page, const std::wstring& text, const std::wstring& caption) {
  const std::wstring shown_caption = caption.empty() ? GetNamespaceDisplayName() : caption;
  ShowShellMessageBox(page, text.c_str(), shown_caption.c_str(), MB_ICONERROR);
}

HRESULT OfferUpdate(HWND page) {
  const std::wstring question = LoadLoginStringExpanded(IDS_OUT_OF_DATE);
  const std::wstring caption = GetNamespaceDisplayName();
  // Declining gives E_FAIL rather than E_ABORT, which keeps the sign-in sheet open.
  if (ShowShellMessageBox(page, question.c_str(), caption.c_str(), MB_OKCANCEL | MB_ICONEXCLAMATION) != IDOK)
    return E_FAIL;
  ATL::CComPtr<IQMTrayApplication> application;
  ATL::CComPtr<IUserInterface> user_interface;
  if (FAILED(CreateTrayApplication(L"Quillmere_Tray.Application", &application)) ||
      FAILED(application->GetUserInterface(&user_interface)) || !user_interface)
    return E_FAIL;
  return SUCCEEDED(user_interface->RunUpdate(reinterpret_cast<LONG_PTR>(page), 0)) ? E_ABORT : E_FAIL;
}

// A control that is missing or empty gives an empty string. For five characters the buffer holds
// six, the last for the terminating null, and is then cut to five.
std::wstring ControlText(HWND page, int id) {
  HWND control = ::GetDlgItem(page, id);
  const int length = ::GetWindowTextLengthW(control);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  ::GetWindowTextW(control, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

void EnableChildren(HWND page, BOOL enable) {
  for (HWND child = ::GetWindow(page, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
    ::EnableWindow(child, enable);
}

}  // namespace login_pages
