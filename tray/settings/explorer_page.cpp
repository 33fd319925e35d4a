// The Stream page: the players common to all types of a kind, found through the shell utilities'
// association sets, and the stream settings saved as typed.
#include "tray/settings/explorer_page.h"

#include <vector>

#include "tray/settings/settings_page_common.h"
#include "utils/product_text/product_text_macros.h"
#include "utils/settings/settings_groups.h"
#include "utils/split_string.h"

using namespace tray_settings;

namespace {

// Fills an audio and a video list with the applications that can open all the types typed beside
// them, and stores the choices. FindCommonStreamHandlers intersects the handler sets of the types,
// FillStreamPlayerCombo shows the result and hands the set to the page, and SaveSettings looks the
// selected row up in that set. A list and its set therefore have to be replaced together. A null
// set means that no choice could be offered, and saving then keeps the stored player.
constexpr int kToolTipWidth = 500;

// The extra character holds the terminator, so an empty window gives an empty string.
std::wstring WindowText(HWND window) {
  std::vector<wchar_t> text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1);
  ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
  return text.data();
}

// A text a handler hands out in task memory, taken into a string and freed.
template <class Call>
HRESULT TakeText(Call call, std::wstring& out) {
  LPWSTR text = nullptr;
  const HRESULT hr = call(&text);
  // Written even when the call fails: the text is then normally null and out becomes empty, so
  // callers must check the result.
  out = text ? text : L"";
  if (text) ::CoTaskMemFree(text);
  return hr;
}

}  // namespace

// Gives S_OK with a set the caller must release, S_FALSE with null when known types share no
// application, and an error for an unknown type or a list without types.
HRESULT FindCommonStreamHandlers(const std::wstring& types, IShellUtilsFileAssociations** handlers) {
  if (!handlers) return E_POINTER;
  *handlers = nullptr;
  std::vector<std::wstring> pieces;
  utils::split_string(types, pieces, {L",", L";", L" "});
  ATL::CComPtr<IShellUtilsFileAssociations> current;
  // Tells "nothing in common" from "no type seen yet", as current is null in both cases. Without
  // it the next type would start a new set.
  bool shared_none = false;
  for (const std::wstring& type : pieces) {
    // Separators in a row, as in ".mp3, .wav", can leave an empty piece, which is no type.
    if (type.empty()) continue;
    // A type the system does not know fails the look-up, wherever it stands in the list: its set
    // would hold no more than the "Open with" entry that every unknown type gets.
    HKEY known = nullptr;
    // The flag stops the fall-back to the class for unknown types, which would make every look-up
    // succeed. The key only proves that the type exists and is closed at once.
    HRESULT hr = AssocQueryKeyW(ASSOCF_INIT_IGNOREUNKNOWN, ASSOCKEY_CLASS, type.c_str(), nullptr, &known);
    if (FAILED(hr)) return hr;
    ::RegCloseKey(known);
    ATL::CComPtr<IShellUtilsFileAssociations> found;
    hr = ShellUtils::GetFileAssociations(type.c_str(), 0, nullptr, IID_IShellUtilsFileAssociations,
                                         reinterpret_cast<void**>(&found));
    if (FAILED(hr)) return hr;
    // Stands after the look-ups on purpose: if the first two types share nothing and the third is
    // unknown, the result is still the third one's error, not S_FALSE.
    if (shared_none) continue;
    // The first type's whole set is the starting point, so a single type keeps all its handlers.
    if (!current) {
      current = found;
      continue;
    }
    ATL::CComPtr<IShellUtilsFileAssociations> common;
    hr = ShellUtils::FindCommonHandlersInFileAssociations(current, found, nullptr, IID_IShellUtilsFileAssociations,
                                                          reinterpret_cast<void**>(&common));
    // The shell utilities answer E_FAIL for known types that share no application: the list is
    // then empty, which is no failure of the look-up.
    if (hr == E_FAIL) {
      shared_none = true;
      current.Release();
      continue;
    }
    if (FAILED(hr)) return hr;
    current = common;
  }
  if (shared_none) return S_FALSE;
  // Reached only when no piece held a type, as with an empty text or one of separators alone.
  if (!current) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  *handlers = current.Detach();
  return S_OK;
}

// On entry *handlers must be null or a reference the page owns. It is released and the list
// emptied before the look-up, so no old row or set survives a failure.
HRESULT FillStreamPlayerCombo(const std::wstring& types, const std::wstring& application, HWND list,
                              IShellUtilsFileAssociations** handlers) {
  if (!handlers) return E_POINTER;
  if (*handlers) {
    (*handlers)->Release();
    *handlers = nullptr;
  }
  ::SendMessageW(list, CB_RESETCONTENT, 0, 0);
  ATL::CComPtr<IShellUtilsFileAssociations> set;
  HRESULT hr = FindCommonStreamHandlers(types, &set);
  // S_FALSE is no failure and passes this test; the null set is caught further down.
  if (FAILED(hr)) {
    ::SendMessageW(list, CB_SETCUEBANNER, 0,
                   reinterpret_cast<LPARAM>(L"There are no applications associated with all types"));
    return hr;
  }
  ::SendMessageW(list, CB_SETCUEBANNER, 0, reinterpret_cast<LPARAM>(L"Select application"));
  // Types that share no application: nothing to choose, and nothing kept, so that saving leaves
  // the stored player as it is.
  if (!set) return S_FALSE;
  unsigned count = 0;
  hr = set->GetCount(&count);
  if (FAILED(hr)) return hr;
  // The set reaches *handlers only after the last row is added. An error on the way leaves it
  // null, and saving then does not touch the stored player.
  for (unsigned i = 0; i < count; ++i) {
    ATL::CComPtr<IShellUtilsFileAssocHandler> handler;
    hr = set->GetHandler(i, IID_IShellUtilsFileAssocHandler, reinterpret_cast<void**>(&handler));
    if (FAILED(hr)) return hr;
    std::wstring ui_name, name;
    hr = TakeText([&](LPWSTR* text) { return handler->GetUIName(text); }, ui_name);
    if (FAILED(hr)) return hr;
    hr = TakeText([&](LPWSTR* text) { return handler->GetName(text); }, name);
    if (FAILED(hr)) return hr;
    const LRESULT at = ::SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(ui_name.c_str()));
    // A negative result means the row was not added. The stored player is searched for inside the
    // handler's name, not in the display name shown in the list.
    if (at >= 0 && name.find(application) != std::wstring::npos)
      ::SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
  }
  *handlers = set.Detach();
  return S_OK;
}

CSettingsExplorerPage::CSettingsExplorerPage() {
  RegisterSettingsResources();
  m_dwTitleID = IDS_EXPLORER_TITLE;
}

LRESULT CSettingsExplorerPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  tooltip = CreatePageToolTip(m_hWnd);
  // A tooltip wraps its text onto several lines only once it has a maximum width.
  if (tooltip) ::SendMessageW(tooltip, TTM_SETMAXTIPWIDTH, 0, kToolTipWidth);
  AddPageToolTip(tooltip, m_hWnd, GetDlgItem(IDC_AUDIO_TYPES), IDS_STREAM_TYPES_TOOLTIP);
  AddPageToolTip(tooltip, m_hWnd, GetDlgItem(IDC_AUDIO_PLAYER), IDS_STREAM_PLAYER_TOOLTIP);
  AddPageToolTip(tooltip, m_hWnd, GetDlgItem(IDC_VIDEO_TYPES), IDS_STREAM_TYPES_TOOLTIP);
  AddPageToolTip(tooltip, m_hWnd, GetDlgItem(IDC_VIDEO_PLAYER), IDS_STREAM_PLAYER_TOOLTIP);
  if (tooltip) ::SendMessageW(tooltip, TTM_ACTIVATE, TRUE, 0);
  LoadSettings();
  return TRUE;
}

LRESULT CSettingsExplorerPage::OnStyleChanging(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  KeepControlParent(wParam, lParam);
  // Leaves the message unhandled, so that default processing still follows.
  handled = FALSE;
  return 0;
}

void CSettingsExplorerPage::LoadSettings() {
  CExplorerSettings& settings = ModuleSettings().Explorer;
  ::CheckDlgButton(m_hWnd, IDC_STREAM_DEFAULT, settings.StreamDefault.GetValue() == 1 ? BST_CHECKED : BST_UNCHECKED);
  const std::wstring audio = settings.StreamTypesAudio.GetValue().GetString();
  const std::wstring video = settings.StreamTypesVideo.GetValue().GetString();
  ::SetDlgItemTextW(m_hWnd, IDC_AUDIO_TYPES, audio.c_str());
  ::SetDlgItemTextW(m_hWnd, IDC_VIDEO_TYPES, video.c_str());
  // The result is not needed: on a failure the list is left with a cue text that says so, and the
  // page still opens.
  FillStreamPlayerCombo(audio, settings.AssocAppAudio.GetValue().GetString(), GetDlgItem(IDC_AUDIO_PLAYER),
                        &audio_handlers);
  FillStreamPlayerCombo(video, settings.AssocAppVideo.GetValue().GetString(), GetDlgItem(IDC_VIDEO_PLAYER),
                        &video_handlers);
  // Set last, so that change notifications raised while the edits are being filled do not start
  // look-ups of their own.
  loaded = true;
}

// Runs the look-up again for the text as it stands, so a half-typed type can empty the list until
// it is complete. The stored player, not a choice made since, decides the new selection.
LRESULT CSettingsExplorerPage::OnTypesChanged(WORD, WORD id, HWND edit, BOOL&) {
  if (!loaded) return 0;
  CExplorerSettings& settings = ModuleSettings().Explorer;
  const std::wstring types = WindowText(edit);
  if (id == IDC_AUDIO_TYPES)
    FillStreamPlayerCombo(types, settings.AssocAppAudio.GetValue().GetString(), GetDlgItem(IDC_AUDIO_PLAYER),
                          &audio_handlers);
  else
    FillStreamPlayerCombo(types, settings.AssocAppVideo.GetValue().GetString(), GetDlgItem(IDC_VIDEO_PLAYER),
                          &video_handlers);
  return 0;
}

STDMETHODIMP CSettingsExplorerPage::Apply() {
  // Without a window there are no controls to read, and the settings stay as they are.
  if (!m_hWnd) return S_OK;
  SaveSettings();
  return S_OK;
}

void CSettingsExplorerPage::SaveSettings() {
  CExplorerSettings& settings = ModuleSettings().Explorer;
  settings.StreamDefault.WriteValue(::IsDlgButtonChecked(m_hWnd, IDC_STREAM_DEFAULT) == BST_CHECKED ? 1 : 0);
  settings.StreamTypesAudio.WriteValue(ATL::CStringW(WindowText(GetDlgItem(IDC_AUDIO_TYPES)).c_str()));
  settings.StreamTypesVideo.WriteValue(ATL::CStringW(WindowText(GetDlgItem(IDC_VIDEO_TYPES)).c_str()));
  // The set pointers are borrowed from the page without a reference of their own; value refers to
  // the setting itself, so writing through it changes the stored player.
  const struct {
    int list;
    IShellUtilsFileAssociations* handlers;
    CRegistryString& value;
  } players[] = {{IDC_AUDIO_PLAYER, audio_handlers, settings.AssocAppAudio},
                 {IDC_VIDEO_PLAYER, video_handlers, settings.AssocAppVideo}};
  for (const auto& player : players) {
    // No set means that the user had nothing to choose from, which must not erase the stored
    // player.
    if (!player.handlers) continue;
    const LRESULT selected = ::SendMessageW(GetDlgItem(player.list), CB_GETCURSEL, 0, 0);
    // Here a set was offered and no row is selected, so the stored player is cleared.
    if (selected < 0) {
      player.value.WriteValue(ATL::CStringW(L""));
      continue;
    }
    ATL::CComPtr<IShellUtilsFileAssocHandler> handler;
    // The row number serves directly as the index into the set, so the list has to keep the set's
    // order. If the handler or its name cannot be had, the old value stays.
    if (FAILED(player.handlers->GetHandler(static_cast<unsigned>(selected), IID_IShellUtilsFileAssocHandler,
                                           reinterpret_cast<void**>(&handler))))
      continue;
    std::wstring name;
    if (FAILED(TakeText([&](LPWSTR* text) { return handler->GetName(text); }, name))) continue;
    // Stores the handler's name rather than its display name, as that is what the list is matched
    // against when it is filled again.
    player.value.WriteValue(ATL::CStringW(name.c_str()));
  }
}
