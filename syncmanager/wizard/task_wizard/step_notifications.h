// The notifications page of the task wizard: whether the tasks send e-mail after a run, for which
// results, to whom (the account's own address, optionally its owner) and to which copy addresses.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <boost/thread/thread.hpp>

#include "syncmanager/wizard/task_wizard/step_pages.h"
#include "syncmanager/wizard/task_wizard/step_schedule_resources.h"

namespace task_wizard {

// The addresses of a copy list cut at ";", "," and blanks (empty pieces skipped); false when a
// piece is shorter than five bytes or is not one address.
bool ParseEmailList(const std::wstring& text, std::vector<std::string>& addresses);

// Waits between two tries of the account lookup, in seconds; it must stay an interruption point of
// the thread library. Tests put their own clock in; the previous one is answered, and an empty one
// gives back the thread's sleep.
using lookup_pause = std::function<void(int seconds)>;
lookup_pause SetLookupPause(lookup_pause pause);

constexpr UINT WM_ACCOUNT_LOOKED_UP = WM_USER + 211;

}  // namespace task_wizard

class CSyncWizardStepNotifications : public CSyncWizardStepPage<CSyncWizardStepNotifications> {
 public:
  enum { IDD = task_wizard::IDD_NOTIFICATIONS };

  Common::UI::CStaticEx m_note;
  std::mutex m_lock;
  std::string m_email;     // the account's address, UTF-8
  bool m_bAccountUser = false;
  boost::thread m_lookup;

  CSyncWizardStepNotifications() { m_dwTitleID = task_wizard::IDS_TITLE_NOTIFICATIONS; }
  ~CSyncWizardStepNotifications();

  BEGIN_MSG_MAP(CSyncWizardStepNotifications)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(task_wizard::WM_ACCOUNT_LOOKED_UP, OnLookedUp)
    COMMAND_HANDLER(task_wizard::IDC_NOTIFY_ENABLED, BN_CLICKED, OnToggleAndUpdate)
    COMMAND_HANDLER(task_wizard::IDC_NOTIFY_SUCCESS, BN_CLICKED, OnToggleAndUpdate)
    COMMAND_HANDLER(task_wizard::IDC_NOTIFY_OWNER, BN_CLICKED, OnToggleOwner)
    COMMAND_HANDLER(task_wizard::IDC_NOTIFY_EMPTY, BN_CLICKED, OnToggle)
    COMMAND_HANDLER(task_wizard::IDC_NOTIFY_FAILED, BN_CLICKED, OnToggle)
    COMMAND_HANDLER(task_wizard::IDC_NOTIFY_STOPPED, BN_CLICKED, OnToggle)
    COMMAND_HANDLER(task_wizard::IDC_NOTIFY_WARNINGS, BN_CLICKED, OnToggle)
    COMMAND_HANDLER(task_wizard::IDC_NOTIFY_ERRORS, BN_CLICKED, OnToggle)
    COMMAND_ID_HANDLER(task_wizard::IDC_CC_ADDRESSES + task_wizard::k_marker_id_offset, OnMarkerClicked)
    CHAIN_MSG_MAP(PageBase)
    CHAIN_MSG_MAP(DialogBase)
  END_MSG_MAP()

  STDMETHOD(Show)(UINT command) override;
  STDMETHOD(Apply)() override;
  HRESULT GetControlValues(Common::UI::CControlValueMap& values) override;

  HRESULT LoadNotifications(bool lookup);
  void LookupOwnerAddress(HWND page);
  void UpdateToText();
  void UpdateControls();
  bool CheckValues();
  HRESULT SaveNotifications();
  bool CcMarkerShown();

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnLookedUp(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnToggle(WORD, WORD id, HWND, BOOL&);
  LRESULT OnToggleAndUpdate(WORD, WORD id, HWND, BOOL&);
  LRESULT OnToggleOwner(WORD, WORD id, HWND, BOOL&);
  LRESULT OnMarkerClicked(WORD, WORD, HWND, BOOL&);
};
