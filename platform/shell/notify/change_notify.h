// Shell change notifications: SHChangeNotify, the registrations of windows that want them
// (SHChangeNotifyRegister), and the session journal through which other processes' notifications
// reach this process's registrations.
#pragma once

#include <string>
#include <vector>

#include "platform/shell/id_list.h"

// Events (SHChangeNotify's wEventId, a registration's mask).
constexpr LONG SHCNE_RENAMEITEM = 0x00000001;
constexpr LONG SHCNE_CREATE = 0x00000002;
constexpr LONG SHCNE_DELETE = 0x00000004;
constexpr LONG SHCNE_MKDIR = 0x00000008;
constexpr LONG SHCNE_RMDIR = 0x00000010;
constexpr LONG SHCNE_MEDIAINSERTED = 0x00000020;
constexpr LONG SHCNE_MEDIAREMOVED = 0x00000040;
constexpr LONG SHCNE_DRIVEREMOVED = 0x00000080;
constexpr LONG SHCNE_DRIVEADD = 0x00000100;
constexpr LONG SHCNE_NETSHARE = 0x00000200;
constexpr LONG SHCNE_NETUNSHARE = 0x00000400;
constexpr LONG SHCNE_ATTRIBUTES = 0x00000800;
constexpr LONG SHCNE_UPDATEDIR = 0x00001000;
constexpr LONG SHCNE_UPDATEITEM = 0x00002000;
constexpr LONG SHCNE_SERVERDISCONNECT = 0x00004000;
constexpr LONG SHCNE_UPDATEIMAGE = 0x00008000;
constexpr LONG SHCNE_DRIVEADDGUI = 0x00010000;
constexpr LONG SHCNE_RENAMEFOLDER = 0x00020000;
constexpr LONG SHCNE_FREESPACE = 0x00040000;
constexpr LONG SHCNE_ASSOCCHANGED = 0x08000000;
constexpr LONG SHCNE_ALLEVENTS = 0x7FFFFFFF;

// How the items are given, and whether the call waits for delivery.
constexpr UINT SHCNF_IDLIST = 0x0000;
constexpr UINT SHCNF_PATHA = 0x0001;
constexpr UINT SHCNF_DWORD = 0x0003;
constexpr UINT SHCNF_PATHW = 0x0005;
constexpr UINT SHCNF_TYPE = 0x00FF;
constexpr UINT SHCNF_FLUSH = 0x1000;
constexpr UINT SHCNF_FLUSHNOWAIT = 0x3000;
constexpr UINT SHCNF_NOTIFYRECURSIVE = 0x10000;

// Sources a registration listens to, and the delivery form.
constexpr int SHCNRF_InterruptLevel = 0x0001;
constexpr int SHCNRF_ShellLevel = 0x0002;
constexpr int SHCNRF_RecursiveInterrupt = 0x1000;
constexpr int SHCNRF_NewDelivery = 0x8000;

struct SHChangeNotifyEntry {
  PCIDLIST_ABSOLUTE pidl;
  BOOL fRecursive;
};

// Records the notification and posts it to every registration it concerns, in this process at
// once and in the session's other processes through the journal; no window procedure runs inside
// the call. Paths (SHCNF_PATHW, SHCNF_PATHA as UTF-8) are turned into ID lists; a path that no
// longer exists is named by its parent's list and its last element. An event reaches a
// registration whose mask holds it when one of its items is the registered folder or lies below
// it (the immediate level only unless the entry is recursive), or, with SHCNF_NOTIFYRECURSIVE,
// when the registered folder lies below the item. Notifications without items reach every
// registration of the event. SHCNF_DWORD and other item forms are recorded, not delivered.
void SHChangeNotify(LONG wEventId, UINT uFlags, LPCVOID dwItem1, LPCVOID dwItem2);

// Registers the window for the events on the entries (copied). Each notification is posted as
// wMsg: with SHCNRF_NewDelivery wParam is a handle for SHChangeNotification_Lock and lParam this
// process's id; otherwise wParam points to the two item lists (valid until 64 later notifications
// of the old form have been posted) and lParam is the event. 0 when no window, entries or events
// are given.
ULONG SHChangeNotifyRegister(HWND hwnd, int fSources, LONG fEvents, UINT wMsg, int cEntries,
                             const SHChangeNotifyEntry* pshcne);
// FALSE for an unknown registration.
BOOL SHChangeNotifyDeregister(ULONG ulID);

// The two lists (either may be null) and the event of a delivered notification; the handle given
// to SHChangeNotification_Unlock frees them. Null for an unknown or already unlocked handle, or a
// process id other than this process's.
HANDLE SHChangeNotification_Lock(HANDLE hChange, DWORD dwProcId, PIDLIST_ABSOLUTE** pppidl, LONG* plEvent);
BOOL SHChangeNotification_Unlock(HANDLE hLock);

namespace win::shell {

struct change_notification {
  LONG event;
  UINT flags;
  std::vector<BYTE> item1, item2;  // the lists with their terminators; empty for none
  std::wstring name1, name2;       // the lists' parsing names, where the layer has one
};

// Every SHChangeNotify of this process since the last reset, oldest first.
std::vector<change_notification> recorded_change_notifications();
void reset_change_notifications();

}  // namespace win::shell
