// The notifications page: e-mail after a run for every task at once, with three-state boxes and
// the "Multiple values" marker where the tasks differ, the account's address looked up on a worker
// thread that pauses between failed tries, and the copy list checked and joined.
#include "syncmanager/wizard/task_wizard/step_notifications.h"

#include <algorithm>
#include <regex>

#include "client/vfs/entry_points.h"
#include "syncmanager/wizard/task_wizard/task_wizard_resources.h"
#include "utils/text_conversion.h"
#include "utils/ui/map_dialog_pixels.h"

using namespace task_wizard;

namespace {

// The result boxes and their flag bits; the owner box is a flag too.
struct flag_box {
  int id;
  int bit;
};
constexpr flag_box k_flag_boxes[] = {{IDC_NOTIFY_OWNER, 0x0100},   {IDC_NOTIFY_SUCCESS, 0x0001},
                                     {IDC_NOTIFY_EMPTY, 0x0200},   {IDC_NOTIFY_WARNINGS, 0x0008},
                                     {IDC_NOTIFY_ERRORS, 0x0400},  {IDC_NOTIFY_FAILED, 0x0002},
                                     {IDC_NOTIFY_STOPPED, 0x0004}};
// The results one of which must be chosen while notifications are on.
constexpr int k_results[] = {IDC_NOTIFY_SUCCESS, IDC_NOTIFY_WARNINGS, IDC_NOTIFY_ERRORS, IDC_NOTIFY_FAILED,
                             IDC_NOTIFY_STOPPED};
// The box that turns notifications on is not in this list: it has to stay usable when the rest is
// disabled. IDC_NOTIFY_EMPTY gets a further condition in UpdateControls.
constexpr int k_enabled_with_notifications[] = {IDC_NOTIFY_OWNER,   IDC_NOTIFY_SUCCESS, IDC_NOTIFY_EMPTY,
                                                IDC_NOTIFY_WARNINGS, IDC_NOTIFY_ERRORS, IDC_NOTIFY_FAILED,
                                                IDC_NOTIFY_STOPPED, IDC_TO_ADDRESS,     IDC_CC_ADDRESSES,
                                                IDC_TO_LABEL,       IDC_CC_LABEL,       IDC_NOTIFY_WHEN};

// Guards the installed pause, which the lookup thread reads while another thread may replace it.
std::mutex g_pause_lock;
// Hold g_pause_lock while using the returned reference.
lookup_pause& installed_pause() {
  static lookup_pause pause;
  return pause;
}

// The installed function is copied under the lock and called after its release, so a long wait
// does not block SetLookupPause. With none installed the thread sleeps in boost's sleep_for, which
// is an interruption point, so closing the page need not wait out the pause.
void pause_between_tries(int seconds) {
  lookup_pause pause;
  {
    std::lock_guard<std::mutex> guard(g_pause_lock);
    pause = installed_pause();
  }
  if (pause) return pause(seconds);
  boost::this_thread::sleep_for(boost::chrono::seconds(seconds));
}

// Gives the rectangle in the parent's client coordinates, which SetWindowPos expects for a child
// window.
RECT child_rect(HWND parent, HWND child) {
  RECT r{};
  ::GetWindowRect(child, &r);
  ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

}  // namespace

namespace task_wizard {

bool ParseEmailList(const std::wstring& text, std::vector<std::string>& addresses) {
  static const std::regex address("^[^@,; ]+@[^@,; ]+\\.[^@,; ]+$");
  addresses.clear();
  const std::string list = utils::wstring_to_utf8(text);
  std::size_t begin = 0;
  while (begin <= list.size()) {
    const std::size_t end = std::min(list.find_first_of(";, ", begin), list.size());
    const std::string piece = list.substr(begin, end - begin);
    begin = end + 1;
    if (piece.empty()) continue;
    if (piece.size() < 5 || !std::regex_match(piece, address)) {
      addresses.clear();
      return false;
    }
    addresses.push_back(piece);
  }
  return true;
}

// Returns the former function so that the caller can put it back. Installing an empty one restores
// the plain sleep. A wait already begun is not affected, as the thread works on its own copy.
lookup_pause SetLookupPause(lookup_pause pause) {
  std::lock_guard<std::mutex> guard(g_pause_lock);
  lookup_pause previous = installed_pause();
  installed_pause() = std::move(pause);
  return previous;
}

}  // namespace task_wizard

CSyncWizardStepNotifications::~CSyncWizardStepNotifications() {
  // The lookup sees the interruption at its next interruption point; a request under way ends first.
  m_lookup.interrupt();
  // The thread writes to this object's members, so they must not go away before it has ended.
  if (m_lookup.joinable()) m_lookup.join();
}

LRESULT CSyncWizardStepNotifications::OnInitDialog(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  if (!qm_task_wizard_schedule_resources) return FALSE;
  const std::wstring cue = LoadStepString(IDS_CC_CUE);
  ::SendDlgItemMessageW(m_hWnd, IDC_CC_ADDRESSES, EM_SETCUEBANNER, 0, reinterpret_cast<LPARAM>(cue.c_str()));
  m_note.SubclassWindow(GetDlgItem(IDC_CONTINUOUS_NOTE));
  ::SendMessageW(m_note.m_hWnd, WM_SETFONT, SendMessage(WM_GETFONT, 0, 0), 0);
  m_note.m_bBold = TRUE;
  m_note.CreateControlFont();
  // Loading comes first because UpdateControls reads the box states it sets. If loading fails, the
  // lookup is not started either.
  if (SUCCEEDED(LoadNotifications(true))) UpdateControls();
  return TRUE;
}

// Only asks the thread to stop; waiting for it is left to the destructor, so closing the window is
// not held up by a request under way.
LRESULT CSyncWizardStepNotifications::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  // Nothing can take the answer any more: the lookup stops at its next interruption point.
  m_lookup.interrupt();
  handled = FALSE;
  return 0;
}

// Reads every task before touching a control, so a failed read leaves the page as it was. Each
// task is compared with the one before it, which is enough: if any two tasks differ, some
// neighbours differ as well. OnInitDialog passes true to start the address lookup, Show passes
// false.
HRESULT CSyncWizardStepNotifications::LoadNotifications(bool lookup) {
  const UINT count = GetTaskCount();
  if (count == 0) return E_UNEXPECTED;
  bool all_continuous = true, same_enabled = true, same_cc = true;
  // Starts with all bits set and loses each bit in which two neighbours differ. With flags 0x0103
  // and 0x0101 the difference is 0x0002, so only the IDC_NOTIFY_FAILED box turns indeterminate.
  int same_bits = ~0;
  BOOL enabled = FALSE;
  int flags = 0;
  std::wstring cc;
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<ISyncTaskNotification> notification;
    HRESULT hr = GetTaskProperty(static_cast<int>(i), notification);
    if (FAILED(hr)) return hr;
    // One task of another kind settles the answer, so later schedules are not read.
    if (all_continuous) {
      ATL::CComPtr<ISyncTaskScheduleProperty> schedule;
      int kind = 0;
      if (FAILED(hr = GetTaskProperty(static_cast<int>(i), schedule)) || FAILED(hr = schedule->GetType(&kind))) return hr;
      all_continuous = kind == 1;
    }
    BOOL e = FALSE;
    int f = 0;
    LPWSTR text = nullptr;
    if (FAILED(hr = notification->GetEnabled(&e)) || FAILED(hr = notification->GetFlags(&f)) ||
        FAILED(hr = notification->GetCc(&text)))
      return hr;
    std::wstring c = text ? text : L"";
    ::CoTaskMemFree(text);
    if (i > 0) {
      // A BOOL may hold any non-zero value for true, so the two are compared as truth values.
      same_enabled = same_enabled && (e != FALSE) == (enabled != FALSE);
      same_bits &= ~(f ^ flags);
      same_cc = same_cc && c == cc;
    }
    enabled = e;
    flags = f;
    cc = std::move(c);
  }
  ::ShowWindow(GetDlgItem(IDC_CONTINUOUS_NOTE), all_continuous ? SW_SHOW : SW_HIDE);
  HWND box = GetDlgItem(IDC_NOTIFY_ENABLED);
  // Kind 1 tasks have notifications turned off when saving, so if all are of that kind and agree,
  // the box is cleared and locked.
  if (all_continuous && same_enabled) {
    ::EnableWindow(box, FALSE);
    ::CheckDlgButton(m_hWnd, IDC_NOTIFY_ENABLED, BST_UNCHECKED);
  } else {
    ::EnableWindow(box, TRUE);
    ::CheckDlgButton(m_hWnd, IDC_NOTIFY_ENABLED,
                     same_enabled ? (enabled ? BST_CHECKED : BST_UNCHECKED) : BST_INDETERMINATE);
  }
  // flags now holds the last task's value, which is as good as any other for a bit on which all
  // agree.
  for (const auto& b : k_flag_boxes)
    ::CheckDlgButton(m_hWnd, b.id, (same_bits & b.bit) ? ((flags & b.bit) ? BST_CHECKED : BST_UNCHECKED) : BST_INDETERMINATE);
  if (same_cc) {
    ::SetDlgItemTextW(m_hWnd, IDC_CC_ADDRESSES, cc.c_str());
  } else {
    // Differing lists are not put into the field: a click on the marker gives an empty one.
    ::SetDlgItemTextW(m_hWnd, IDC_CC_ADDRESSES, L"");
    ShowMultipleValuesMarker(IDC_CC_ADDRESSES);
  }
  // A finished thread stays joinable until it is joined, which only the destructor does. The
  // lookup therefore starts at most once per page object.
  if (lookup && !m_lookup.joinable()) {
    ::SetDlgItemTextW(m_hWnd, IDC_TO_ADDRESS, L"Loading...");
    // The handle is copied here so that the thread does not read m_hWnd while the window's own
    // thread may change it.
    HWND page = m_hWnd;
    m_lookup = boost::thread([this, page] { LookupOwnerAddress(page); });
  }
  return S_OK;
}

// Runs on the worker thread and repeats until an answer arrives or it is interrupted. It touches
// no control: the result goes into members under m_lock, and a posted message lets the window's
// thread display it.
void CSyncWizardStepNotifications::LookupOwnerAddress(HWND page) {
  // Failed tries wait 1, 2, 4 ... and at most 30 seconds before the next.
  int pause = 1;
  for (;;) {
    try {
      boost::this_thread::interruption_point();
      auto client = vfs::quillmere();
      const auto info = client->get_user_info_ex();
      // An interruption that came during the request takes effect here, before the members are
      // written.
      boost::this_thread::interruption_point();
      {
        std::lock_guard<std::mutex> guard(m_lock);
        // A null answer counts as a result, not as a failed try: the address becomes empty and no
        // new try follows.
        m_email = info ? info->email : std::string();
        m_bAccountUser = info && info->is_account_user;
      }
      boost::this_thread::interruption_point();
      ::PostMessageW(page, WM_ACCOUNT_LOOKED_UP, 0, 0);
      return;
    } catch (const boost::thread_interrupted&) {
      return;
    } catch (const std::exception&) {
    }
    try {
      pause_between_tries(pause);
    } catch (const boost::thread_interrupted&) {
      return;
    }
    // Doubling gives 1, 2, 4, 8, 16 and then 30, since 32 is over the limit.
    pause = std::min(pause * 2, 30);
  }
}

LRESULT CSyncWizardStepNotifications::OnLookedUp(UINT, WPARAM, LPARAM, BOOL&) {
  UpdateToText();
  UpdateControls();
  return 0;
}

// Copies the values under the lock and releases it before calling into the window, so the lookup
// thread is not kept waiting. The owner suffix needs a fully checked box; an indeterminate one
// does not add it.
void CSyncWizardStepNotifications::UpdateToText() {
  std::wstring text;
  bool account_user = false;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    text = utils::utf8_to_wstring(m_email);
    account_user = m_bAccountUser;
  }
  if (account_user && ::IsDlgButtonChecked(m_hWnd, IDC_NOTIFY_OWNER) == BST_CHECKED) text += L" and to account owner";
  ::SetDlgItemTextW(m_hWnd, IDC_TO_ADDRESS, text.c_str());
}

// Brings visibility, layout and enabled states in line with the boxes and the account. Positions
// are worked out from the owner box, which itself does not move, so repeated calls give the same
// layout.
void CSyncWizardStepNotifications::UpdateControls() {
  bool account_user = false;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    account_user = m_bAccountUser;
  }
  HWND owner = GetDlgItem(IDC_NOTIFY_OWNER);
  if (account_user) {
    ::ShowWindow(owner, SW_SHOW);
    const Common::UI::CMapDialogPixels scale;
    const RECT o = child_rect(m_hWnd, owner);
    const auto place = [&](int id, LONG x, LONG y) {
      ::SetWindowPos(GetDlgItem(id), nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    };
    // Scaled distances are cut to whole pixels: 10 at a factor of 1.25 becomes 12.
    const auto sx = [&](int pixels) { return static_cast<LONG>(pixels * scale.m_dFactorX); };
    const auto sy = [&](int pixels) { return static_cast<LONG>(pixels * scale.m_dFactorY); };
    place(IDC_TO_ADDRESS, o.left, o.bottom + sy(10));
    place(IDC_TO_LABEL, o.left - sx(30), o.bottom + sy(13));
    // Read again after the move above, as the copy list hangs on the address's new place. At a
    // factor of 1 and an owner box ending at 100, the address sits at 110 and the copy list at
    // 140, their labels at 113 and 143.
    const RECT to = child_rect(m_hWnd, GetDlgItem(IDC_TO_ADDRESS));
    place(IDC_CC_ADDRESSES, to.left, to.top + sy(30));
    place(IDC_CC_LABEL, to.left - sx(30), to.top + sy(33));
    // A marker over the copy list follows its field.
    const auto found = m_markers.find(IDC_CC_ADDRESSES);
    if (found != m_markers.end() && found->second.marker->m_hWnd) {
      const RECT marker = MarkerRectangle(m_hWnd, GetDlgItem(IDC_CC_ADDRESSES));
      ::SetWindowPos(found->second.marker->m_hWnd, nullptr, marker.left, marker.top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  } else {
    ::ShowWindow(owner, SW_HIDE);
  }
  // Indeterminate counts as on, because some of the tasks do notify.
  const bool on = ::IsDlgButtonChecked(m_hWnd, IDC_NOTIFY_ENABLED) != BST_UNCHECKED;
  for (int id : k_enabled_with_notifications) ::EnableWindow(GetDlgItem(id), on ? TRUE : FALSE);
  EnableMultipleValuesMarker(IDC_CC_ADDRESSES, on);
  // Must follow the loop, which has just enabled this box along with the others: it is usable only
  // while the success box is not cleared.
  if (on)
    ::EnableWindow(GetDlgItem(IDC_NOTIFY_EMPTY),
                   ::IsDlgButtonChecked(m_hWnd, IDC_NOTIFY_SUCCESS) != BST_UNCHECKED ? TRUE : FALSE);
}

bool CSyncWizardStepNotifications::CcMarkerShown() {
  const auto found = m_markers.find(IDC_CC_ADDRESSES);
  return found != m_markers.end() && found->second.marker && found->second.marker->m_bVisible;
}

// An indeterminate box becomes checked, and after that clicks switch between checked and
// unchecked. A click never brings back the indeterminate state, which only loading sets.
LRESULT CSyncWizardStepNotifications::OnToggle(WORD, WORD id, HWND, BOOL&) {
  ::CheckDlgButton(m_hWnd, id, ::IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
  return 0;
}

LRESULT CSyncWizardStepNotifications::OnToggleAndUpdate(WORD code, WORD id, HWND control, BOOL& handled) {
  OnToggle(code, id, control, handled);
  UpdateControls();
  return 0;
}

LRESULT CSyncWizardStepNotifications::OnToggleOwner(WORD code, WORD id, HWND control, BOOL& handled) {
  OnToggle(code, id, control, handled);
  UpdateToText();
  return 0;
}

// With the marker gone, saving takes the field's text for the copy lists, even when it is empty.
LRESULT CSyncWizardStepNotifications::OnMarkerClicked(WORD, WORD, HWND, BOOL&) {
  HideMultipleValuesMarker(IDC_CC_ADDRESSES);
  return 0;
}

STDMETHODIMP CSyncWizardStepNotifications::Show(UINT command) {
  if (m_hWnd && command != SW_HIDE) {
    ::EnableWindow(::GetDlgItem(::GetParent(m_hWnd), IDC_NEXT), FALSE);
    const UINT count = GetTaskCount();
    if (count == 0) return E_FAIL;
    m_dwTitleID = count == 1 ? IDS_TITLE_NOTIFICATIONS : IDS_TITLE_NOTIFICATIONS_TASKS;
    // A schedule changed on an earlier page decides which tasks can notify.
    LoadNotifications(false);
    UpdateControls();
  }
  return PageBase::Show(command);
}

// Stores the raw button states, so indeterminate (2) stays distinct from unchecked (0) and checked
// (1). The To text is left out because the lookup fills it, not the user.
HRESULT CSyncWizardStepNotifications::GetControlValues(Common::UI::CControlValueMap& values) {
  if (!m_hWnd) return S_OK;
  for (int id : {IDC_NOTIFY_ENABLED, IDC_NOTIFY_OWNER, IDC_NOTIFY_SUCCESS, IDC_NOTIFY_EMPTY, IDC_NOTIFY_WARNINGS,
                 IDC_NOTIFY_ERRORS, IDC_NOTIFY_FAILED, IDC_NOTIFY_STOPPED})
    values.SetAt(static_cast<UINT>(id), ATL::CComVariant(static_cast<LONG>(::IsDlgButtonChecked(m_hWnd, id))));
  values.SetAt(IDC_CC_ADDRESSES, ATL::CComVariant(ControlText(m_hWnd, IDC_CC_ADDRESSES).c_str()));
  return S_OK;
}

// An unchanged page passes without further checks. A copy list that was typed in must be valid
// even with notifications off. With them on, at least one of k_results must be checked or
// indeterminate; the owner and empty boxes alone do not suffice.
bool CSyncWizardStepNotifications::CheckValues() {
  if (!Dirty()) return true;
  std::vector<std::string> addresses;
  const std::wstring cc = ControlText(m_hWnd, IDC_CC_ADDRESSES);
  if (!cc.empty() && !ParseEmailList(cc, addresses)) return false;
  if (::IsDlgButtonChecked(m_hWnd, IDC_NOTIFY_ENABLED) == BST_UNCHECKED) return true;
  return std::any_of(std::begin(k_results), std::end(k_results),
                     [&](int id) { return ::IsDlgButtonChecked(m_hWnd, id) != BST_UNCHECKED; });
}

STDMETHODIMP CSyncWizardStepNotifications::Apply() {
  if (!m_hWnd) return S_OK;
  if (!CheckValues()) {
    ShowIncorrectData(m_dwTitleID, L"");
    return E_FAIL;
  }
  if (!Dirty()) return S_OK;
  return SaveNotifications();
}

// Writes the page to every task, where an indeterminate box means that the task keeps its own
// value. The first failure ends the loop, with earlier tasks already changed.
HRESULT CSyncWizardStepNotifications::SaveNotifications() {
  const UINT enabled = ::IsDlgButtonChecked(m_hWnd, IDC_NOTIFY_ENABLED);
  std::vector<std::string> addresses;
  // An emptied field clears the lists; under the marker each task keeps its own.
  const bool write_cc = !CcMarkerShown() && ParseEmailList(ControlText(m_hWnd, IDC_CC_ADDRESSES), addresses);
  std::string joined;
  for (const auto& a : addresses) joined += (joined.empty() ? "" : ";") + a;
  const std::wstring cc = utils::utf8_to_wstring(joined);
  const UINT count = GetTaskCount();
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<ISyncTaskNotification> notification;
    ATL::CComPtr<ISyncTaskScheduleProperty> schedule;
    HRESULT hr = GetTaskProperty(static_cast<int>(i), notification);
    if (SUCCEEDED(hr)) hr = GetTaskProperty(static_cast<int>(i), schedule);
    int kind = 0;
    if (FAILED(hr) || FAILED(hr = schedule->GetType(&kind))) return hr;
    // Such a task gets notifications off and no flags whatever the boxes say; its copy list is
    // left alone.
    if (kind == 1) {
      if (FAILED(hr = notification->SetEnabled(FALSE)) || FAILED(hr = notification->SetFlags(0))) return hr;
      continue;
    }
    if (enabled != BST_INDETERMINATE && FAILED(hr = notification->SetEnabled(enabled == BST_CHECKED ? TRUE : FALSE)))
      return hr;
    // Starting from the task's own flags keeps bits that have no box or whose box is
    // indeterminate. With 0x1001 stored, success unchecked, failed checked and the rest
    // indeterminate, the result is 0x1002.
    int flags = 0;
    if (FAILED(hr = notification->GetFlags(&flags))) return hr;
    for (const auto& b : k_flag_boxes) {
      const UINT state = ::IsDlgButtonChecked(m_hWnd, b.id);
      if (state == BST_CHECKED) flags |= b.bit;
      if (state == BST_UNCHECKED) flags &= ~b.bit;
    }
    if (FAILED(hr = notification->SetFlags(flags))) return hr;
    if (write_cc && FAILED(hr = notification->SetCc(cc.c_str()))) return hr;
  }
  return S_OK;
}
