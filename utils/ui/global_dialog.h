// Dialogs that exist at most once in the user's session, whichever process opens them: the marker
// window and properties that make an open one findable, the search over every process's top-level
// windows, and the hand-over of its result through a named mutex and an 8-byte shared block.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/windows.h"
#include "utils/ui/ui_window.h"

namespace Common::UI {

// Window properties of an open single-instance dialog: its marker window and its id.
inline constexpr wchar_t k_global_dialog_marker_prop[] = L"prop_global_dialog_prop";
inline constexpr wchar_t k_global_dialog_id_prop[] = L"prop_global_dialog_key";
// Prefixes of the kernel objects of one showing, followed by its id.
inline constexpr wchar_t k_global_dialog_mutex_prefix[] = L"Local\\mutex_global_dialog";
inline constexpr wchar_t k_global_dialog_block_prefix[] = L"Local\\shared_mem_global_dialog";

// The hidden child whose text is the dialog's key; its stored text is read across processes
// without its thread.
class CGlobalDialogMarker : public CUIWindow {};

// The prefix followed by the id as an unsigned 32-bit number in lower-case hexadecimal.
std::wstring MakeGlobalDialogObjectName(int id, const wchar_t* prefix);

// How long a second request waits for the open dialog's thread to take its request to come
// forward before it reports that dialog as not answering, in milliseconds.
inline constexpr UINT k_global_dialog_answer_ms = 10000;

// The top-level window of any process of the session that shows the dialog with exactly this key
// (case matters); null when there is none. Markers are read without their threads, so a busy or
// hung dialog holds up no look-up.
HWND FindGlobalDialogWindow(const std::wstring& key);

// Waits for the dialog found in another process to end and answers its result: the owner (may be
// null) is disabled meanwhile and this thread's messages are served. -1 after a WM_QUIT (posted
// again for the caller's own loop) or a failure, which is shown in a box; -1 without a box when
// the dialog closed before it could be waited for.
INT_PTR WaitForGlobalDialogResult(HWND found, HWND owner);

// A second request for the dialog with the key: brings the open one to the front (flashing) and
// answers its result as WaitForGlobalDialogResult does; an open one whose thread does not take the
// request within k_global_dialog_answer_ms is reported in a box and answers -1. Nothing when none
// is open, nor when the one found closed just then (its marks and kernel objects gone, its result
// with them): the caller then shows the dialog itself.
std::optional<INT_PTR> JoinOpenGlobalDialog(const std::wstring& key, HWND owner);

namespace detail {

// Shows a dialog under a fresh id: draws the id into `id`, holds the showing's mutex while `show`
// runs and leaves its result in the shared block before letting waiters in. -1 on a failure,
// which is shown in a box after the mutex is given back.
INT_PTR ShowGlobalDialog(int& id, const std::function<INT_PTR()>& show);
// Marks an initialised dialog: creates the marker when it has no window yet and sets both
// properties.
void MarkGlobalDialog(HWND dialog, CGlobalDialogMarker& marker, const std::wstring& key, int id);
// Takes the marks away again when the dialog is destroyed.
void UnmarkGlobalDialog(HWND dialog, CGlobalDialogMarker& marker);

}  // namespace detail

// A dialog shown at most once in the session: a second request, from this process or another,
// brings the open one to the front and answers its result.
template <class T, class TBase>
class CGlobalDialog : public TBase {
 public:
  explicit CGlobalDialog(std::wstring key) : m_strDialogKey(std::move(key)) {}

  BEGIN_MSG_MAP(CGlobalDialog)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnGlobalDialogDestroy)
    CHAIN_MSG_MAP(TBase)
  END_MSG_MAP()

  // The result of this dialog, or of the one with the same key already open elsewhere; -1 on a
  // failure.
  INT_PTR DoModal(HWND owner = nullptr) {
    if (std::optional<INT_PTR> shared = JoinOpenGlobalDialog(m_strDialogKey, owner)) return *shared;
    return detail::ShowGlobalDialog(m_nDialogId, [&] { return TBase::DoModal(owner); });
  }

  // Derived dialogs call this first from their own WM_INITDIALOG handler.
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL& handled) {
    detail::MarkGlobalDialog(this->m_hWnd, m_marker, m_strDialogKey, m_nDialogId);
    handled = FALSE;
    return TRUE;
  }
  LRESULT OnGlobalDialogDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    detail::UnmarkGlobalDialog(this->m_hWnd, m_marker);
    handled = FALSE;
    return 0;
  }

  const std::wstring& GetDialogKey() const { return m_strDialogKey; }
  int GetDialogId() const { return m_nDialogId; }

 protected:
  int m_nDialogId = 0;
  std::wstring m_strDialogKey;
  CGlobalDialogMarker m_marker;
};

}  // namespace Common::UI
