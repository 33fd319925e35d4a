// The context menu of a task row in the sync manager window (menu 551): built for the task's
// current state, it runs the chosen command on that task, including the manual-start shortcut.
#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "platform/atl/atlbase.h"
#include "platform/atl/atlcom.h"
#include "platform/shell/context_menu.h"

class CTreeListBindingItem;

namespace sync_menu {

constexpr WORD IDR_TASK_MENU = 551;

// The menu's commands.
constexpr UINT ID_START = 1;
constexpr UINT ID_STOP = 2;
constexpr UINT ID_RESUME = 3;
constexpr UINT ID_PAUSE = 4;
constexpr UINT ID_EDIT = 5;
constexpr UINT ID_REMOVE = 6;
constexpr UINT ID_VIEW_LOG = 7;
constexpr UINT ID_EXPORT = 8;
constexpr UINT ID_DELAYED_STOP = 9;
constexpr UINT ID_ONE_OPERATION = 32800;
constexpr UINT ID_TWO_OPERATIONS = 32801;
constexpr UINT ID_THREE_OPERATIONS = 32802;
// The last two are swapped: 32804 sets four operations and 32803 five.
constexpr UINT ID_FIVE_OPERATIONS = 32803;
constexpr UINT ID_FOUR_OPERATIONS = 32804;
constexpr UINT ID_START_RESTORE = 32810;
constexpr UINT ID_HIDDEN = 32818;
constexpr UINT ID_SET_MAX_OPERATIONS = 32824;
constexpr UINT ID_SHOW_SOURCE = 32859;
constexpr UINT ID_SHOW_DESTINATION = 32860;
constexpr UINT ID_CREATE_SHORTCUT = 32862;

constexpr UINT IDS_REMOVE_QUESTION = 3212;
constexpr UINT IDS_RUNNING_CHANGE_QUESTION = 3719;
constexpr UINT IDS_SHORTCUT_TITLE = 1716;

// The save dialog's own remembered place for shortcuts.
inline constexpr GUID kShortcutDialogGuid = win::guid_from_text("C9094E5B-FC7E-4730-BDBD-D2057EAFFF08");

// Registers menu 551 and the menu's strings under the module that links it (once).
void RegisterSyncMenuResources();

}  // namespace sync_menu

class CSyncBindingContextMenu : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IContextMenu {
 public:
  BEGIN_COM_MAP(CSyncBindingContextMenu)
    COM_INTERFACE_ENTRY(IContextMenu)
  END_COM_MAP()

  // owner: the tree list's window, whose parent is the sync manager window. free_operations: the
  // Sync setting that lets any number of simultaneous operations be typed.
  void Initialize(HWND owner, const boost::shared_ptr<CTreeListBindingItem>& row, BOOL free_operations);

  STDMETHOD(QueryContextMenu)(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast, UINT uFlags) override;
  STDMETHOD(InvokeCommand)(CMINVOKECOMMANDINFO* pici) override;
  STDMETHOD(GetCommandString)(UINT_PTR, UINT, UINT*, CHAR*, UINT) override { return S_OK; }

  HRESULT ToggleHidden();
  HRESULT RemoveTask();
  HRESULT SetMaxOperations(UINT count);
  HRESULT CreateManualStartShortcut();

 private:
  HRESULT RunCommand(CTreeListBindingItem& row, UINT id);
  // The failing object's error in a box captioned with the drive's name; answers hr.
  static HRESULT Shown(HRESULT hr, IUnknown* object);
  HWND ManagerWindow() const;

  HWND owner_ = nullptr;
  boost::weak_ptr<CTreeListBindingItem> row_;
  BOOL free_operations_ = FALSE;
};
